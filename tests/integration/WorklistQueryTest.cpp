// The worklist queries of the order desk against wlmscpfs (and storescp) on a scratch main database: today's steps of
// this station stored as orders with their names intact, the rules that skip a step, the numbers made for steps
// without one, the age an order gets, and the message of every failure.
#include "DeskTestCommon.h"

#include "AppConfig.h"
#include "MessageBox.h"
#include "WorklistQuery.h"
#include "common/WorklistPeer.h"

#include <QTemporaryDir>

#include <thread>

namespace {

// Has to be the day of the desk's clock, which the expected box texts show as 2024-06-15 09:30:00.
// A step dated otherwise counts as another day's and is skipped.
const QString kToday = QStringLiteral("20240615");
// Used twice on purpose: as the station of a step and as the desk's own AE title in the node. A
// step is this station's because the two agree.
const QString kStation = QStringLiteral("TZSTATION");

// Builds a step that passes the filters as it stands: today, this station, modality PX. A test
// then changes just the field whose rule it checks, so a skipped step can be put down to that
// field.
WorklistStep Step(const QString& id, const QString& accession, const QString& name,
                  const QString& charset = QString())
{
    WorklistStep s;
    s.patientId = id;
    s.accession = accession;
    s.name = name;
    s.charset = charset;
    s.stationAe = kStation;
    s.startDate = kToday;
    s.modality = QStringLiteral("PX");
    return s;
}

// Points the desk at a server on the loopback address. Station and modality keep the defaults of
// the struct; a test that wants to filter by modality sets it on the returned node.
WORKLIST_NODE Node(int port, const QString& serverAe = QStringLiteral("WLMSCP"))
{
    WORKLIST_NODE n;
    n.host = QStringLiteral("127.0.0.1");
    n.port = port;
    n.serverAe = serverAe;
    n.myAe = kStation;
    return n;
}

// Keeps the order in which the boxes were recorded, so comparing with a list checks the count and
// the sequence of the messages as well as their wording.
QStringList BoxTexts(const RecordBoxes& boxes)
{
    QStringList out;
    for (const auto& c : boxes.calls())
        out << c.text;
    return out;
}

// Counts the whole table, orders a test has put there itself included: with one seeded order and
// two stored steps the result is 3.
int Orders(DeskOnDb& d)
{
    return DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist"));
}

// The stored order of that number, its twelve worklist columns in a record.
PATIENT_TABLE Stored(DeskOnDb& d, const QString& applyNo)
{
    PATIENT_TABLE o;
    // An order that is not found comes back as a record with the marker as its number and its
    // other columns empty. A check that expects an empty column therefore passes for a missing
    // order too, so its presence has to be proved separately.
    if (ReadOrderForRegistration(d.main(), applyNo, true, &o) != DB_FOUND)
        o.PATIENT_APPLYNO = QStringLiteral("<none>");
    return o;
}

// Goes through the settings file, and a running desk follows the change: the empty-name test
// switches the language between two queries of the same desk and gets different results.
void UseLanguage(const QString& language)
{
    SearchFormOnDb::SetIni(QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), language);
}

} // namespace

// Nine steps go in and three come out as new orders: A-K1, A-U1 and A-N1. The other six each break
// one rule (exam, no numbers, known order, known patient, other day, other station). With the
// seeded A-OLD the table ends at four orders.
TEST(WorklistQuery, ModalityWorklistStoresTodaysNewStepsWithTheirNamesIntact)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // The interface language decides whether an empty name skips a step. With USA set, the Korean
    // and Japanese names below also have to survive through the character set of the response, not
    // through a Korean interface.
    UseLanguage(QStringLiteral("USA"));
    // Known already: an order of that number, and a patient who carries one.
    ASSERT_TRUE(DeskOnDb::AddOrder(d.main(), DeskOnDb::Order(QStringLiteral("A-OLD"), QStringLiteral("O1"),
                                                             QStringLiteral("Stored Name"))));
    // A-PAT is carried by a patient and by no order, so only a look into the patient table can
    // skip the step that brings this number.
    PATIENT_TABLE patient = MakePatient(QStringLiteral("R1"), QStringLiteral("Registered"));
    patient.PATIENT_APPLYNO = QStringLiteral("A-PAT");
    ASSERT_TRUE(InsertPatient(d.main(), patient, QStringLiteral("2024-06-01 10:00:00")));

    WorklistPeer peer;
    // The character set has an empty first value and ISO 2022 IR 149 as its second: the default
    // repertoire first, Korean switched in by escape sequences.
    WorklistStep korean = Step(QStringLiteral("K1"), QStringLiteral("A-K1"), QStringLiteral("홍^길동"),
                               QStringLiteral("\\ISO 2022 IR 149"));
    korean.sex = QStringLiteral("M");
    korean.birthDate = QStringLiteral("19890301");
    korean.referringPhysician = QStringLiteral("김^의사");
    korean.procedureDescription = QStringLiteral("파노라마");
    korean.studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.501");
    // ISO_IR 192 is UTF-8, so one worklist holds two encodings and each response has to be decoded
    // by its own character set.
    WorklistStep unicode = Step(QStringLiteral("U1"), QStringLiteral("A-U1"), QStringLiteral("田中^太郎"),
                                QStringLiteral("ISO_IR 192"));
    // The apostrophes here and in the doctor's name would end a string literal if the values were
    // pasted into the SQL text.
    unicode.procedureDescription = QStringLiteral("Pano O'Brien");
    unicode.referringPhysician = QStringLiteral("O'Neil^Pat");
    // Half past five in the afternoon, well after the clock's 09:30: a step counts by its day,
    // even when its time is still to come.
    unicode.startTime = QStringLiteral("173000");
    // Differs from the steps that are stored only in its exam, a periapical one, and A-X1 is
    // missing from the expected numbers for that reason.
    WorklistStep periapical = Step(QStringLiteral("X1"), QStringLiteral("A-X1"), QStringLiteral("Peri^Apical"));
    periapical.procedureDescription = QStringLiteral("Periapical 11-13");
    // Neither chart number nor accession number: nothing identifies the step and it is skipped.
    // The next step shows that an accession number alone is enough for the modality worklist.
    WorklistStep nothing = Step(QString(), QString(), QStringLiteral("No^Numbers"));
    WorklistStep numberOnly = Step(QString(), QStringLiteral("A-N1"), QStringLiteral("Number^Only"));
    // Same number as the seeded order but another name. A known number is left as it is and not
    // updated, so Stored Name has to be there afterwards.
    WorklistStep known = Step(QStringLiteral("O1"), QStringLiteral("A-OLD"), QStringLiteral("Changed^Name"));
    WorklistStep knownPatient = Step(QStringLiteral("R1"), QStringLiteral("A-PAT"), QStringLiteral("Registered"));
    // Midnight of the following day, the nearest moment that is no longer today.
    WorklistStep otherDay = Step(QStringLiteral("D1"), QStringLiteral("A-D1"), QStringLiteral("Tomorrow^Only"));
    otherDay.startDate = QStringLiteral("20240616");
    otherDay.startTime = QStringLiteral("000000");
    WorklistStep otherStation = Step(QStringLiteral("S1"), QStringLiteral("A-S1"), QStringLiteral("Other^Station"));
    otherStation.stationAe = QStringLiteral("ELSEWHERE");
    ASSERT_TRUE(peer.Add({korean, unicode, periapical, nothing, numberOnly, known, knownPatient, otherDay,
                          otherStation}));
    // With -csk the server returns the character set kept in the step's file; the names could not
    // be decoded reliably without it.
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
    d.desk->SetWorklistNode(Node(peer.Port()));

    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));

    EXPECT_TRUE(d.f.boxes.calls().empty()) << BoxTexts(d.f.boxes).join(QLatin1Char('|')).toStdString();
    // Sorted inside the SQL statement, so the comparison does not depend on the order in which the
    // server sent its answers.
    const QStringList numbers = DeskOnDb::Value(d.main(), QStringLiteral(
        "SELECT GROUP_CONCAT(PATIENT_APPLYNO ORDER BY PATIENT_APPLYNO SEPARATOR ',') FROM orderlist")).split(',');
    // Also proves that A-N1 exists, which the check of its empty chart number further down cannot
    // do by itself.
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("A-K1"), QStringLiteral("A-N1"), QStringLiteral("A-OLD"),
                                    QStringLiteral("A-U1")}));

    const PATIENT_TABLE k = Stored(d, QStringLiteral("A-K1"));
    EXPECT_EQ(k.PATIENT_ID, QStringLiteral("K1"));
    EXPECT_EQ(k.PATIENT_NAME, QStringLiteral("홍^길동"));
    EXPECT_EQ(k.PATIENT_SEX, QStringLiteral("M"));
    EXPECT_EQ(k.PATIENT_BIRTH_DATE, QStringLiteral("19890301"));
    // The step brings no age, so it is worked out: born 1989-03-01, birthday already past on
    // 2024-06-15, 2024 - 1989 = 35.
    EXPECT_EQ(k.PATIENT_AGE, QStringLiteral("35"));
    EXPECT_EQ(k.PATIENT_DOCTOR, QStringLiteral("김^의사"));
    EXPECT_EQ(k.PATIENT_EXAMNAME, QStringLiteral("파노라마"));
    EXPECT_EQ(k.PATIENT_IPDOPD, QString());
    EXPECT_EQ(k.INPUT_DATE, kToday);
    EXPECT_EQ(k.STUDY_INSTANCE_UID, QStringLiteral("1.2.826.0.1.3680043.9.7777.501"));

    const PATIENT_TABLE u = Stored(d, QStringLiteral("A-U1"));
    EXPECT_EQ(u.PATIENT_NAME, QStringLiteral("田中^太郎"));
    EXPECT_EQ(u.PATIENT_EXAMNAME, QStringLiteral("Pano O'Brien"));
    EXPECT_EQ(u.PATIENT_DOCTOR, QStringLiteral("O'Neil^Pat"));
    // No age and no birth date: both stay empty.
    EXPECT_EQ(u.PATIENT_AGE, QString());
    EXPECT_EQ(u.PATIENT_BIRTH_DATE, QString());

    EXPECT_EQ(Stored(d, QStringLiteral("A-N1")).PATIENT_ID, QString());
    EXPECT_EQ(Stored(d, QStringLiteral("A-OLD")).PATIENT_NAME, QStringLiteral("Stored Name"));

    // The same steps again: nothing new.
    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));
    // The three new orders are now known by their numbers, just as A-OLD was in the first round,
    // so a repeated poll adds nothing and shows no message.
    EXPECT_EQ(Orders(d), 4);
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

// A step without accession number gets one made from the clock. Such a number cannot recognise the
// step at the next poll, so the second half checks that the content of the order does.
TEST(WorklistQuery, StepsWithoutNumberGetFreeNumbersAndAreStoredOnce)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // The number the clock gives first (2024-06-15 09:30:00.000) is taken by an order, the next by a patient.
    ASSERT_TRUE(DeskOnDb::AddOrder(d.main(), DeskOnDb::Order(QStringLiteral("0240615093000000"), QStringLiteral("T1"),
                                                             QStringLiteral("Taken"))));
    // A number is free only if neither table holds it. The order takes the one ending in 000 and
    // this patient the one ending in 001, which leaves 002 and 003 for the two steps.
    PATIENT_TABLE patient = MakePatient(QStringLiteral("T2"), QStringLiteral("Taken Too"));
    patient.PATIENT_APPLYNO = QStringLiteral("0240615093000001");
    ASSERT_TRUE(InsertPatient(d.main(), patient, QStringLiteral("2024-06-01 10:00:00")));

    WorklistPeer peer;
    // G1 carries a study UID and G2 only an exam name, so the two ways of finding a stored order
    // again are both exercised.
    WorklistStep withStudy = Step(QStringLiteral("G1"), QString(), QStringLiteral("Gen^One"));
    withStudy.studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.601");
    withStudy.procedureDescription = QStringLiteral("Ceph");
    WorklistStep withoutStudy = Step(QStringLiteral("G2"), QString(), QStringLiteral("Gen^Two"));
    withoutStudy.procedureDescription = QStringLiteral("Pano");
    ASSERT_TRUE(peer.Add({withStudy, withoutStudy}));
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
    d.desk->SetWorklistNode(Node(peer.Port()));

    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));
    EXPECT_TRUE(d.f.boxes.calls().empty()) << BoxTexts(d.f.boxes).join(QLatin1Char('|')).toStdString();
    // The seeded order plus the two steps.
    EXPECT_EQ(Orders(d), 3);
    // Looked up by chart number, because the order number was made during the query and is not
    // known beforehand.
    const QString first = DeskOnDb::Value(d.main(), QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist WHERE PATIENT_ID = ?"),
                                          {QStringLiteral("G1")});
    const QString second = DeskOnDb::Value(d.main(), QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist WHERE PATIENT_ID = ?"),
                                           {QStringLiteral("G2")});
    // Both numbers are the clock's, counted on past the taken ones; which step came first is the server's order.
    EXPECT_NE(first, second);
    // Either step may get either number, so each is checked against the pair, and the check above
    // makes sure they did not get the same one.
    for (const QString& n : {first, second})
        EXPECT_TRUE(n == QStringLiteral("0240615093000002") || n == QStringLiteral("0240615093000003")) << n.toStdString();
    EXPECT_EQ(Stored(d, first).STUDY_INSTANCE_UID, QStringLiteral("1.2.826.0.1.3680043.9.7777.601"));
    EXPECT_EQ(Stored(d, second).PATIENT_EXAMNAME, QStringLiteral("Pano"));

    // The next poll, a quarter of an hour later (other numbers), finds both by chart number, day and study or
    // exam name.
    SetUiClock([] { return QDateTime(QDate(2024, 6, 15), QTime(9, 45)); });
    // At 09:45 the clock would give 0240615094500000, which is free. A search by number alone
    // would therefore store both steps a second time.
    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));
    EXPECT_EQ(Orders(d), 3);
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

// Of three steps one is stored. Unlike the modality worklist, which accepts an accession number
// alone, this query skips a step that has no chart number.
TEST(WorklistQuery, AppointmentWorklistStoresTheLocationAndNeedsAChartNumber)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    WorklistPeer peer;
    WorklistStep ward = Step(QStringLiteral("W1"), QStringLiteral("B-W1"), QStringLiteral("Kim^Ward"));
    ward.location = QStringLiteral("R3");
    // 35 bytes long, so a cut at 29 would show in the stored value.
    ward.referringPhysician = QStringLiteral("Lee^Very^Long^Referring^Doctor^Name");
    WorklistStep noChart = Step(QString(), QStringLiteral("B-X1"), QStringLiteral("No^Chart"));
    // Today and on this station like the others; only its modality keeps it out.
    WorklistStep otherModality = Step(QStringLiteral("C1"), QStringLiteral("B-C1"), QStringLiteral("Ct^Only"));
    otherModality.modality = QStringLiteral("CT");
    ASSERT_TRUE(peer.Add({ward, noChart, otherModality}));
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
    WORKLIST_NODE node = Node(peer.Port());
    // Node leaves the modality unset, and here the desk is to ask for PX only.
    node.modality = QStringLiteral("PX");
    d.desk->SetWorklistNode(node);

    EXPECT_TRUE(d.desk->QueryKivoWorklist());

    EXPECT_TRUE(d.f.boxes.calls().empty()) << BoxTexts(d.f.boxes).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Orders(d), 1);
    const PATIENT_TABLE w = Stored(d, QStringLiteral("B-W1"));
    EXPECT_EQ(w.PATIENT_IPDOPD, QStringLiteral("R3"));
    // The appointment system's doctor is read whole (the modality worklist cuts it to 29 bytes).
    EXPECT_EQ(w.PATIENT_DOCTOR, QStringLiteral("Lee^Very^Long^Referring^Doctor^Name"));
    EXPECT_EQ(w.INPUT_DATE, kToday);
}

// One step is queried twice by the same desk and only the language changes in between. USA has to
// come first: it stores nothing, so the step is still new for the second query. The other way
// round the order would be known already and the skip would prove nothing.
TEST(WorklistQuery, AnEmptyNameSkipsAStepOnlyOutsideTheKoreanInterface)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    WorklistPeer peer;
    ASSERT_TRUE(peer.Add({Step(QStringLiteral("E1"), QStringLiteral("A-E1"), QString())}));
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
    d.desk->SetWorklistNode(Node(peer.Port()));

    UseLanguage(QStringLiteral("USA"));
    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));
    EXPECT_EQ(Orders(d), 0);

    UseLanguage(QStringLiteral("KOREA"));
    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));
    EXPECT_EQ(Orders(d), 1);
    // Read by its number, since the order has no name to be recognised by.
    EXPECT_EQ(Stored(d, QStringLiteral("A-E1")).PATIENT_ID, QStringLiteral("E1"));
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

// Covers a server that sends Korean text without saying so. The bytes then still hold the ISO 2022
// escape sequence that designates the Korean set, and this sequence must not end up in the name
// column.
TEST(WorklistQuery, ARawKoreanDesignationNeverReachesTheDatabase)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    WorklistPeer peer;
    // Stored in the worklist file with ISO 2022 IR 149, whose encoded text contains the escape
    // sequence this test is about.
    WorklistStep raw = Step(QStringLiteral("K7"), QStringLiteral("A-K7"), QStringLiteral("홍길동"),
                            QStringLiteral("\\ISO 2022 IR 149"));
    ASSERT_TRUE(peer.Add(raw));
    // Without -csk the server answers without character set, with the stored bytes.
    ASSERT_TRUE(peer.Start({}));
    d.desk->SetWorklistNode(Node(peer.Port()));

    // The Korean interface reads such bytes in the local code page.
    UseLanguage(QStringLiteral("KOREA"));
    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));
    EXPECT_TRUE(d.f.boxes.calls().empty());
    const PATIENT_TABLE k = Stored(d, QStringLiteral("A-K7"));
    EXPECT_EQ(k.PATIENT_ID, QStringLiteral("K7"));
    // 0x1B is the escape character that opens the designation. The Korean bytes after it read the
    // same in the Korean code page, so with the designation gone the name comes out right.
    EXPECT_FALSE(k.PATIENT_NAME.contains(QLatin1Char('\x1b')));
    EXPECT_EQ(k.PATIENT_NAME, QStringLiteral("홍길동"));
}

// An insert that the database refuses costs one order and not the rest of the worklist.
TEST(WorklistQuery, AFailedInsertIsShownAndTheNextStepIsStillStored)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    WorklistPeer peer;
    WorklistStep tooLong = Step(QStringLiteral("F1"), QStringLiteral("A-F1"), QStringLiteral("Long^Sex"));
    // Nine characters, meant to be too long for the column once it has been narrowed to two below.
    tooLong.sex = QStringLiteral("UNKNOWN-X");
    WorklistStep fine = Step(QStringLiteral("F2"), QStringLiteral("A-F2"), QStringLiteral("Fine^Step"));
    ASSERT_TRUE(peer.Add({tooLong, fine}));
    // A database whose sex column is narrower than the program makes it: values are cut to the program's widths,
    // so this one still fails.
    ASSERT_TRUE(d.main().Execute(QStringLiteral("ALTER TABLE orderlist MODIFY PATIENT_SEX varchar(2) NULL")));
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
    d.desk->SetWorklistNode(Node(peer.Port()));

    // The result tells whether the query could be sent. A failed insert, a failure status and a
    // lost connection leave it true; it is false when no usable association came about.
    EXPECT_TRUE(d.desk->QueryModalityWorklist(QString()));

    const QStringList boxes = BoxTexts(d.f.boxes);
    // One failed insert makes two boxes: first the general message, then the statement that
    // failed. The order of the two is fixed by the checks below.
    ASSERT_EQ(boxes.size(), 2) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes[0], GetMultiString(20, 86));
    // The statement names its columns, so the reader of the box can see what was being stored
    // while the patient's values stay out of it.
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO"))) << boxes[1].toStdString();
    EXPECT_TRUE(boxes[1].contains(QStringLiteral("PATIENT_SEX"))) << boxes[1].toStdString();
    EXPECT_FALSE(boxes[1].contains(QStringLiteral("UNKNOWN-X"))) << "values are bound, never in the text";
    EXPECT_EQ(Orders(d), 1);
    EXPECT_EQ(Stored(d, QStringLiteral("A-F2")).PATIENT_NAME, QStringLiteral("Fine^Step"));
}

// The server accepts the association and then answers the query with a failure status. The box has
// to carry the code as four hexadecimal digits.
TEST(WorklistQuery, AFailureStatusIsShownWithItsCode)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    WorklistPeer peer;
    ASSERT_TRUE(peer.Add(Step(QStringLiteral("P1"), QStringLiteral("A-P1"), QStringLiteral("Doe^Jane"))));
    ASSERT_TRUE(peer.RemoveLockFile()); // the server then refuses every query (A700)
    ASSERT_TRUE(peer.Start());
    d.desk->SetWorklistNode(Node(peer.Port()));

    // True although the server refused: the query itself was sent, and the box reports the rest.
    EXPECT_TRUE(d.desk->QueryKivoWorklist());
    EXPECT_EQ(BoxTexts(d.f.boxes), QStringList{GetMultiString(20, 91).arg(QStringLiteral("A700"))});
    EXPECT_EQ(Orders(d), 0);
}

// The connection is lost after the query has been sent and before an answer arrives. Both query
// kinds are run through it, each against a newly started server.
TEST(WorklistQuery, AServerThatStopsAnsweringIsShownOnce)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    WorklistPeer peer;
    ASSERT_TRUE(peer.Add(Step(QStringLiteral("P1"), QStringLiteral("A-P1"), QStringLiteral("Doe^Jane"))));
    int round = 0;
    for (const bool pacs : {true, false}) {
        SCOPED_TRACE(pacs ? "modality worklist" : "appointment system");
        ++round;
        // The record of boxes outlives a pass, so it is emptied here; otherwise the second pass
        // would also count the message of the first.
        tz::ClearRecordedMessageBoxes();
        // One process that sleeps before its first answer: stopping it then drops the association.
        ASSERT_TRUE(peer.Start({QStringLiteral("-v"), QStringLiteral("-s"), QStringLiteral("--sleep-during"),
                                QStringLiteral("20")}));
        d.desk->SetWorklistNode(Node(peer.Port()));
        bool sent = false;
        // As on the polling job: the query runs off the GUI thread.
        std::thread query([&] { sent = pacs ? d.desk->QueryModalityWorklist(QString()) : d.desk->QueryKivoWorklist(); });
        // The server may be stopped only when it is already working on the query. Stopped earlier,
        // it would not have accepted the association, and the desk would show a different message.
        const bool sleeping = peer.Peer().WaitForOutput(QStringLiteral("SLEEPING (during find)"), round);
        peer.Peer().Stop();
        // The join comes before the assertion because ASSERT_TRUE leaves the function on failure,
        // and destroying a thread that is still joinable ends the whole program. It also makes the
        // result written by the thread readable here.
        query.join();
        ASSERT_TRUE(sleeping);
        EXPECT_TRUE(sent);
        EXPECT_EQ(BoxTexts(d.f.boxes), QStringList{GetMultiString(20, 115)});
    }
    EXPECT_EQ(Orders(d), 0);
}

// storescp accepts the association but does not offer the worklist model, so there is no
// presentation context to send the query on. This has its own message (85), different from the one
// for a missing association (84).
TEST(WorklistQuery, AServerWithoutTheWorklistModelIsRefused)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // Declared before the peer, so it is destroyed after it and the server does not lose its
    // output directory while running.
    QTemporaryDir dir;
    DicomPeer storage;
    ASSERT_TRUE(storage.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), dir.path()}));
    d.desk->SetWorklistNode(Node(storage.Port(), QStringLiteral("STORESCP")));

    EXPECT_FALSE(d.desk->QueryModalityWorklist(QString()));
    EXPECT_FALSE(d.desk->QueryKivoWorklist());
    EXPECT_EQ(BoxTexts(d.f.boxes), (QStringList{GetMultiString(20, 85), GetMultiString(20, 85)}));
}

// Two reasons for having no association, a port where nobody listens and a called AE title the
// server rejects, end in the same message with the time in front.
TEST(WorklistQuery, NoServerShowsTheTimedMessage)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // The port is free, so nothing accepts the connection.
    d.desk->SetWorklistNode(Node(DicomPeer::FreePort()));
    EXPECT_FALSE(d.desk->QueryModalityWorklist(QString()));
    // An AE title the server does not know: the association is rejected.
    WorklistPeer peer;
    ASSERT_TRUE(peer.Start());
    d.desk->SetWorklistNode(Node(peer.Port(), QStringLiteral("NOSUCHAE")));
    EXPECT_FALSE(d.desk->QueryKivoWorklist());
    // The time comes from the desk's clock, which the tests hold still, so the text can be
    // compared whole.
    const QString expected = QStringLiteral("[2024-06-15 09:30:00] ") + GetMultiString(20, 84);
    EXPECT_EQ(BoxTexts(d.f.boxes), (QStringList{expected, expected}));
}

// A desk that was given no node starts with empty fields and port 0. The two queries then fail at
// different points and show different messages: 84 with the time for the missing server, 46
// without it for the missing port.
TEST(WorklistQuery, WithoutViewOrSetNodeTheNodeIsEmptyAndNothingIsAsked)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    const WORKLIST_NODE n = d.desk->WorklistNode();
    EXPECT_TRUE(n.host.isEmpty() && n.serverAe.isEmpty() && n.myAe.isEmpty() && n.station.isEmpty()
                && n.modality.isEmpty());
    EXPECT_EQ(n.port, 0);
    // No server named: no association.
    EXPECT_FALSE(d.desk->QueryModalityWorklist(QString()));
    // A server without port: the connection cannot be set up.
    d.desk->SetWorklistNode(Node(0));
    EXPECT_FALSE(d.desk->QueryKivoWorklist());
    EXPECT_EQ(BoxTexts(d.f.boxes), (QStringList{QStringLiteral("[2024-06-15 09:30:00] ") + GetMultiString(20, 84),
                                                GetMultiString(20, 46)}));
}

// Checks the age rule by itself, without server or database, with the day passed in so that
// birthdays can be placed exactly.
TEST(WorklistQuery, AgeFollowsTheGivenAgeOrTheBirthDate)
{
    struct Case {
        const char* age;
        const char* birth;
        QDate today;
        WorklistVariant variant;
        const char* expectedAge;
        const char* expectedBirth;
    };
    const QDate june15(2024, 6, 15);
    // A given age wins over the birth date: 002M stays 02M although the birth date would give a
    // number of years. Its first digit goes when a unit follows, and Y goes too, so 035Y becomes
    // 35, while 40 is left alone. Otherwise the years are counted and one is taken off before the
    // birthday: on 15 June 2024, 20000615 gives 24 and 20000616 gives 23. A birth date that is not
    // eight digits is dropped together with the age; 2000-1-1 has eight characters and is still
    // refused.
    const std::vector<Case> cases = {
        {"035Y", "19890301", june15, WorklistVariant::Pacs, "35", "19890301"},
        {"035y", "", june15, WorklistVariant::Kivo, "35", ""},
        {"002M", "20240401", june15, WorklistVariant::Pacs, "02M", "20240401"},
        {"40", "", june15, WorklistVariant::Pacs, "40", ""},
        {"", "20000101", QDate(2024, 1, 1), WorklistVariant::Pacs, "24", "20000101"},
        {"", "20000101", QDate(2023, 12, 31), WorklistVariant::Pacs, "23", "20000101"},
        {"", "20000615", june15, WorklistVariant::Kivo, "24", "20000615"},
        {"", "20000616", june15, WorklistVariant::Kivo, "23", "20000616"},
        // A birth date later this year: -1, which the appointment system's orders store as 1.
        {"", "20240616", june15, WorklistVariant::Pacs, "-1", "20240616"},
        {"", "20240616", june15, WorklistVariant::Kivo, "1", "20240616"},
        {"", "2000011", june15, WorklistVariant::Pacs, "", ""},
        {"", "200001011", june15, WorklistVariant::Pacs, "", ""},
        {"", "2000-1-1", june15, WorklistVariant::Kivo, "", ""},
        {"", "", june15, WorklistVariant::Pacs, "", ""},
    };
    for (const Case& c : cases) {
        const WORKLIST_AGE a = WorklistAge(QLatin1String(c.age), QLatin1String(c.birth), c.today, c.variant);
        EXPECT_EQ(a.age, QLatin1String(c.expectedAge)) << c.age << " " << c.birth;
        EXPECT_EQ(a.birthDate, QLatin1String(c.expectedBirth)) << c.age << " " << c.birth;
    }
}

// Feeds a hand-made response to the reader, so that lengths and combinations of fields can be
// tested that a worklist file would hardly hold. The same response is read for both variants.
TEST(WorklistQuery, AResponseBecomesTheOrdersValuesEachCutToItsField)
{
    using dicomkit::DicomTag;
    dicomkit::FindResponse r;
    r.pending = true;
    r.hasIdentifier = true;
    // Three more than the 127 characters that are kept.
    const QString longId = QString(130, QLatin1Char('9'));
    r.values[DicomTag(0x0010, 0x0020)] = longId;
    r.values[DicomTag(0x0010, 0x0010)] = QString(300, QChar(0xD64D)); // 900 bytes of Hangul
    r.values[DicomTag(0x0010, 0x0040)] = QStringLiteral("\x1b$)CF");
    // Eight characters, of which seven are kept: 035Y000.
    r.values[DicomTag(0x0010, 0x1010)] = QStringLiteral("035Y0000");
    // Body part, with a requested procedure description beside it on the next line. The body part
    // wins as the exam name.
    r.values[DicomTag(0x0018, 0x0015)] = QStringLiteral("JAW");
    r.values[DicomTag(0x0032, 0x1060)] = QStringLiteral("Requested");
    r.values[DicomTag(0x0008, 0x0090)] = QStringLiteral("가나다라마바사아자차카"); // 33 bytes
    r.values[DicomTag(0x0038, 0x0300)] = QStringLiteral("Ward 7");
    // An identifier of 40 characters, cut to 35.
    r.values[DicomTag(0x0008, 0x0096)] = QString(40, QLatin1Char('p'));

    const WORKLIST_RESPONSE pacs = ReadFindResponse(r, WorklistVariant::Pacs);
    EXPECT_EQ(pacs.patientId, QString(127, QLatin1Char('9')));
    EXPECT_EQ(pacs.name, QString(215, QChar(0xD64D))); // 647 bytes hold 215 whole characters
    // The designation in front of the F is taken out before the value is used; otherwise the
    // escape sequence would fill the short field.
    EXPECT_EQ(pacs.sex, QStringLiteral("F"));
    EXPECT_EQ(pacs.age, QStringLiteral("035Y000"));
    EXPECT_EQ(pacs.examName, QStringLiteral("JAW"));
    EXPECT_EQ(pacs.doctor, QStringLiteral("가나다라마바사아자")); // 27 of 29 bytes
    // The response does hold a location, but it is read only for the appointment system, as the
    // Kivo result below shows.
    EXPECT_EQ(pacs.location, QString());
    EXPECT_EQ(pacs.physicianId, QString(35, QLatin1Char('p')));

    const WORKLIST_RESPONSE kivo = ReadFindResponse(r, WorklistVariant::Kivo);
    EXPECT_EQ(kivo.doctor, QStringLiteral("가나다라마바사아자차카"));
    EXPECT_EQ(kivo.location, QStringLiteral("Ward 7"));

    // The fallbacks: study description before body part; the step's performing physician last.
    r.values[DicomTag(0x0008, 0x1030)] = QStringLiteral("Study");
    // With the referring physician gone, the reader has to look at the other doctor fields.
    r.values.erase(DicomTag(0x0008, 0x0090));
    // The performing physician belongs to the scheduled step and is therefore kept apart from the
    // values of the response itself.
    r.stepValues[DicomTag(0x0040, 0x0006)] = QStringLiteral("Step^Doctor");
    const WORKLIST_RESPONSE fallback = ReadFindResponse(r, WorklistVariant::Pacs);
    EXPECT_EQ(fallback.examName, QStringLiteral("Study"));
    EXPECT_EQ(fallback.doctor, QStringLiteral("Step^Doctor"));
    // Added while the step's doctor is still there, so the order is settled: referring, then
    // requesting, then the step's performing physician.
    r.values[DicomTag(0x0032, 0x1032)] = QStringLiteral("Requesting^Doctor");
    EXPECT_EQ(ReadFindResponse(r, WorklistVariant::Pacs).doctor, QStringLiteral("Requesting^Doctor"));
}

// The number is the time as year to millisecond, 17 digits, without the first digit of the year:
// 2024-06-15 09:30:05.123 gives 0240615093005123.
TEST(WorklistQuery, GeneratedNumbersComeFromTheClockAndCountOn)
{
    EXPECT_EQ(GeneratedApplyNo(QDateTime(QDate(2024, 6, 15), QTime(9, 30, 5, 123))), QStringLiteral("0240615093005123"));
    EXPECT_EQ(NextApplyNo(QStringLiteral("0240615093000000")), QStringLiteral("0240615093000001"));
    // Counting on carries from the milliseconds into the seconds, 00999 to 01000, and the leading
    // zero has to survive, so the number keeps its 16 digits.
    EXPECT_EQ(NextApplyNo(QStringLiteral("0240615093000999")), QStringLiteral("0240615093001000"));
}
