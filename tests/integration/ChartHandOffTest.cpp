// The chart bridge's hand-off: the patient it left in its work folder (or as a reservation order) is stored,
// listed and selected, and the main window brought forward; against scratch databases, files made here and the
// real patient panel and tab window.
#include "DeskTestCommon.h"

#include "AppConfig.h"
#include "CListCtrlPat.h"
#include "CSWMainWnd.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <utility>

namespace {

// A handed-over patient without sex and age (the chart knows only these).
Keys Bare(const QString& applyNo, const QString& id, const QString& name)
{
    // Keys holds its entries in order and may be extended, so a test that needs more columns
    // appends its pairs to this result before writing the file.
    return {{"PATIENT_APPLYNO", applyNo}, {"PATIENT_ID", id}, {"PATIENT_NAME", name}};
}

// The [LOCAL] key of the main ini that picks the source. The tests below expect exactly "INI", an
// empty value or no key to mean the file, exactly "DB" to mean the reservation order, and other
// values to take nothing.
const QString kOcsKey = QStringLiteral("OCS(PACS,KIVO,DB,INI)");

// The desk with the chart bridge's work folder (Chartcall.ini in the program folder) and a tab window.
struct HandOffDesk : DeskOnDb {
    // Handed to the search part of the fixture as a plain pointer. Being a member of the derived
    // struct, it is destroyed before the DeskOnDb base, which is why the destructor takes the
    // pointer back first.
    CSWMainWnd tabs;
    QString work = tz::ProgramFolder() + QStringLiteral("/bridge");
    // Built from work, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    QString handOff = work + QStringLiteral("/Argument.ini");

    // Creates the work folder and names it in [Chart] WorkFolder, the setting that ties the desk
    // to the folder the tests write to. Without SetTabs the checks on which page is in front would
    // have nothing to look at.
    HandOffDesk()
    {
        QDir().mkpath(work);
        tz::IniFile::WriteString(tz::ProgramFolder() + QStringLiteral("/Chartcall.ini"), QStringLiteral("Chart"),
                                 QStringLiteral("WorkFolder"), work);
        f.search->SetTabs(&tabs);
    }
    ~HandOffDesk() { f.search->SetTabs(nullptr); }

    // Writes the keys as section 0 and replaces whatever the file held, so one call stands for one
    // signal's worth of data from the bridge.
    bool PutHandOff(const Keys& keys) { return Put(handOff, Section(0, keys)); }
    bool Select() { return desk->SelectPatientFromChart(); }
    // The column name is pasted into the statement because SQL cannot bind an identifier; pass
    // only literal column names. The chart number is bound as a value.
    QString Patient(const QString& column, const QString& id)
    {
        return Value(main(), QStringLiteral("SELECT %1 FROM patient WHERE PATIENT_ID = ?").arg(column), {id});
    }
    // "1" when the column of that patient is NULL.
    QString IsNull(const QString& column, const QString& id)
    {
        // IS NULL yields 1 or 0 as a result column, so a test can assert NULL without depending on
        // how Value turns a NULL into text.
        return Value(main(), QStringLiteral("SELECT %1 IS NULL FROM patient WHERE PATIENT_ID = ?").arg(column), {id});
    }
    // Tells the three outcomes apart: 0 for not stored, 1 for stored or updated, 2 or more for a
    // patient inserted a second time.
    int Patients(const QString& id)
    {
        return Count(main(), QStringLiteral("SELECT COUNT(*) FROM patient WHERE PATIENT_ID = ?"), {id});
    }
    // The chart number of the one selected row of the patient list, empty when none or several.
    QString SelectedInList() const
    {
        PATIENT_TABLE r;
        // The record is read only when the list reports exactly one selected row; with any other
        // count its content says nothing.
        return f.panel.form.PatientList()->GetSelectedPatient(&r) == 1 ? r.PATIENT_ID : QString();
    }
    QWidget* Window() const { return f.search->window(); }
    // Reads the Qt window flag, not the real stacking order on the screen, so the answer does not
    // depend on the window manager.
    bool TopMost() const { return Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
};

// A stored row whose values differ from what a bare hand-off would produce: age 35 instead of the
// default 1, and Y instead of N for match and migration state. A value that survives or gets lost
// is therefore visible. Sex and birth date are not set here; the tests that expect F and 19800101
// rely on MakePatient for them.
PATIENT_TABLE Stored(const QString& id, const QString& name)
{
    PATIENT_TABLE p = MakePatient(id, name);
    p.PATIENT_AGE = QStringLiteral("35");
    p.PATIENT_ENAME = QStringLiteral("STORED ENAME");
    p.PATIENT_ADDR = QStringLiteral("Old Road 1");
    p.PATIENT_DOCTOR = QStringLiteral("Dr. Old");
    // The two numbers differ on purpose of the checks: a new patient's second number may end up in
    // PATIENT_PHON1, and equal values would hide such a move.
    p.PATIENT_PHON1 = QStringLiteral("02-111");
    p.PATIENT_PHON2 = QStringLiteral("010-222");
    p.PATIENT_PID = QStringLiteral("800101-2");
    p.PATIENT_EXAMNAME = QStringLiteral("CEPH");
    p.PATIENT_MATCH = QStringLiteral("Y");
    p.MIGRATE_STATE = QStringLiteral("Y");
    p.INPUT_DATE = QStringLiteral("20200101");
    p.LAST_STUDY_DATE = QStringLiteral("20230505");
    return p;
}

// Compares only the start of the text, because a database failure's box carries the server's
// reason after the fixed message. Counting the matches lets a test show that a repeat added no
// box.
int BoxesWith(const RecordBoxes& boxes, const QString& prefix)
{
    int n = 0;
    for (const auto& c : boxes.calls())
        if (c.text.startsWith(prefix))
            ++n;
    return n;
}

// The per-order layout for the length of a test.
struct JapaneseInterface {
    // The language kind outlives the test that sets it, so it is put back in the destructor, which
    // also runs when a failed ASSERT leaves the test early. It returns to 2, not to whatever was
    // set before.
    JapaneseInterface() { InitLangKind(1); }
    ~JapaneseInterface() { InitLangKind(2); }
};

} // namespace

// ---- where the patient comes from ----

TEST(ChartHandOff, TheSourceSettingIsComparedWhole)
{
    // One desk serves all cases, so rows stored by earlier cases stay in the patient table; the
    // numbered ids keep them from satisfying a later check.
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    struct Case {
        const char* ocs;      // nullptr: no such key
        bool stored;
        bool fromOrder;       // the patient is the reservation order's, not the file's
    };
    // A list such as "PACS,INI" is not split, and "ini" in lower case does not match. A missing
    // key and an empty value both behave like "INI".
    const Case cases[] = {
        {"INI", true, false}, {"DB", true, true},       {"PACS,INI", false, false}, {"INI,DB", false, false},
        {"ini", false, false}, {nullptr, true, false},  {"", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ocs ? c.ocs : "<no key>");
        ++n;
        if (c.ocs)
            d.f.SetIni(QStringLiteral("LOCAL"), kOcsKey, QLatin1String(c.ocs));
        else
            tz::IniFile::DeleteKey(GetMainIniPath(), QStringLiteral("LOCAL"), kOcsKey);
        // Each case fills both sources with different patients, for example F2 in the file and R2
        // as the order. With "DB" R2 must be stored and F2 must not, which shows which source was
        // read and not just that something was.
        const QString fileId = QStringLiteral("F%1").arg(n), orderId = QStringLiteral("R%1").arg(n);
        ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H%1").arg(n), fileId, QStringLiteral("File Patient"))));
        ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order(QStringLiteral("A%1").arg(n), orderId,
                                                                         QStringLiteral("Order Patient"))));
        // Another page was in front.
        d.tabs.SelectTab(5, 0, 1);
        // Page 5 must really be in front beforehand, or the later checks for page 0 (taken) and
        // page 5 (nothing taken) would prove nothing.
        ASSERT_EQ(d.tabs.CurrentTab(), 5);

        EXPECT_EQ(d.Select(), c.stored);

        // For a case that stores nothing this is the file's id, used only to check that it did not
        // get into the list.
        const QString id = c.fromOrder ? orderId : fileId;
        // The && binds tighter than the ?:, so this reads as (stored and not from the order) ? 1 :
        // 0. For "INI" that gives 1 here and 0 on the next line, for "DB" the reverse, and for
        // "INI,DB" 0 on both.
        EXPECT_EQ(d.Patients(fileId), c.stored && !c.fromOrder ? 1 : 0);
        EXPECT_EQ(d.Patients(orderId), c.stored && c.fromOrder ? 1 : 0);
        // What was taken is gone; the other source is left alone.
        EXPECT_EQ(QFile::exists(d.handOff), !(c.stored && !c.fromOrder));
        EXPECT_EQ(DeskOnDb::Count(d.reservation(), QStringLiteral("SELECT COUNT(*) FROM orderlist WHERE PATIENT_ID = ?"),
                                  {orderId}),
                  c.stored && c.fromOrder ? 0 : 1);
        if (c.stored) {
            EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), id), c.fromOrder ? "Order Patient" : "File Patient");
            // value(0) gives an empty string on an empty list, so a failure shows up as a mismatch
            // and not as an access out of range. A patient new to the list is expected in its
            // first row.
            EXPECT_EQ(d.f.Listed().value(0), id);
            EXPECT_EQ(d.SelectedInList(), id);
            // The selection reached the panel: the patient is the one shown.
            EXPECT_EQ(d.f.panel.form.CurrentPatientId(), id);
            EXPECT_EQ(d.tabs.CurrentTab(), 0);
        } else {
            EXPECT_FALSE(d.f.Listed().contains(id));
            EXPECT_EQ(d.tabs.CurrentTab(), 5);
        }
        EXPECT_TRUE(d.f.boxes.calls().empty());
        // Both sources are emptied between cases. After the "INI" case order R1 is still waiting;
        // left there, it would stand beside R2 in the "DB" case, and the checks after the loop
        // need both sources empty.
        QFile::remove(d.handOff);
        ASSERT_TRUE(d.reservation().Execute(QStringLiteral("DELETE FROM orderlist")));
    }

    // Nothing handed over: false, nothing shown.
    d.f.SetIni(QStringLiteral("LOCAL"), kOcsKey, QStringLiteral("INI"));
    EXPECT_FALSE(d.Select());
    d.f.SetIni(QStringLiteral("LOCAL"), kOcsKey, QStringLiteral("DB"));
    EXPECT_FALSE(d.Select());
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

TEST(ChartHandOff, AHandOffWithoutChartNumberIsDroppedAsItAlwaysWas)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QString(), QStringLiteral("Nobody"))));
    // False does not tell whether the hand-off is still there: here it is used up without being
    // stored, while a failed statement returns false and keeps the file.
    EXPECT_FALSE(d.Select());
    EXPECT_FALSE(QFile::exists(d.handOff));
    EXPECT_EQ(DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM patient")), 0);
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

// ---- what is stored ----

TEST(ChartHandOff, ANewPatientIsStoredWithDefaultsAndTheStampsOfNow)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    Keys keys = Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("New Patient"));
    // Only the second phone number is given, and no first one. Sex and age are left out as well,
    // so the defaults have to supply them.
    keys.insert(keys.end(), {{"PATIENT_BIRTH_DATE", "19900202"}, {"PATIENT_PHON2", "010-555"}, {"PATIENT_IPDOPD", "I"}});
    ASSERT_TRUE(d.PutHandOff(keys));

    ASSERT_TRUE(d.Select());

    // With neither the hand-off nor a stored row to ask, sex becomes M and age becomes 1.
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_SEX"), "C1"), "M");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_AGE"), "C1"), "1");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_APPLYNO"), "C1"), "H1");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_BIRTH_DATE"), "C1"), "19900202");
    // The second number fills the first one's column when the hand-off has no first number and no
    // stored row supplies one.
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_PHON1"), "C1"), "010-555");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_IPDOPD"), "C1"), "I");
    // The expected moment is a constant, so the test depends on the fixture's fixed clock.
    // INPUT_DATE holds the same moment as date digits only, 20240615.
    EXPECT_EQ(d.Patient(QStringLiteral("INPUT_DTTM"), "C1"), "2024-06-15 09:30:00");
    EXPECT_EQ(d.Patient(QStringLiteral("LAST_STUDY_DTTM"), "C1"), "2024-06-15 09:30:00");
    EXPECT_EQ(d.Patient(QStringLiteral("INPUT_DATE"), "C1"), "20240615");
    EXPECT_EQ(d.Patient(QStringLiteral("MIGRATE_STATE"), "C1"), "N");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_MATCH"), "C1"), "N");
    // Never an order: the hand-off stores the patient only.
    EXPECT_EQ(DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist")), 0);
    // The panel shows the patient as stored (its age it works out from the birth date itself).
    EXPECT_EQ(d.f.panel.form.CurrentPatientId(), "C1");
    EXPECT_EQ(d.f.panel.form.CurrentPatient().PATIENT_SEX, "M");
}

TEST(ChartHandOff, AStoredPatientFillsTheGapsAndKeepsWhatTheHandOffDoesNotWrite)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    // The old stamp of 2020 differs from the fixture's present, so the checks below can tell a
    // refreshed stamp from one left alone.
    ASSERT_TRUE(InsertPatient(d.main(), Stored(QStringLiteral("C1"), QStringLiteral("Kim")),
                              QStringLiteral("2020-01-01 08:00:00")));
    // Listed already, with an older record, among others.
    d.f.panel.form.FillPatientList({Stored(QStringLiteral("C0"), QStringLiteral("Other")),
                                    Stored(QStringLiteral("C1"), QStringLiteral("Kim")),
                                    Stored(QStringLiteral("C2"), QStringLiteral("Another"))});
    Keys keys = Bare(QStringLiteral("H9"), QStringLiteral("C1"), QStringLiteral("Kim Renamed"));
    // An age of "0" counts as not given, while the doctor and the in/out-patient mark are real
    // values that must replace the stored ones.
    keys.insert(keys.end(), {{"PATIENT_AGE", "0"}, {"PATIENT_DOCTOR", "Dr. New"}, {"PATIENT_IPDOPD", "I"}});
    ASSERT_TRUE(d.PutHandOff(keys));

    ASSERT_TRUE(d.Select());

    const auto col = [&d](const char* c) { return d.Patient(QLatin1String(c), QStringLiteral("C1")); };
    EXPECT_EQ(col("PATIENT_NAME"), "Kim Renamed");
    EXPECT_EQ(col("PATIENT_APPLYNO"), "H9");
    EXPECT_EQ(col("PATIENT_DOCTOR"), "Dr. New");
    EXPECT_EQ(col("PATIENT_IPDOPD"), "I");
    // Gaps come from the stored row and are written back.
    EXPECT_EQ(col("PATIENT_AGE"), "35");
    // F is the stored value. The default M applies only when no stored row can fill the gap.
    EXPECT_EQ(col("PATIENT_SEX"), "F");
    EXPECT_EQ(col("PATIENT_BIRTH_DATE"), "19800101");
    EXPECT_EQ(col("PATIENT_ADDR"), "Old Road 1");
    EXPECT_EQ(col("PATIENT_PID"), "800101-2");
    // Unlike with a new patient, the first number is not taken from the second: the hand-off has
    // neither, so both come unchanged from the stored row.
    EXPECT_EQ(col("PATIENT_PHON1"), "02-111");
    EXPECT_EQ(col("PATIENT_PHON2"), "010-222");
    EXPECT_EQ(col("PATIENT_EXAMNAME"), "CEPH");
    // Not the hand-off's to change.
    EXPECT_EQ(col("PATIENT_ENAME"), "STORED ENAME");
    // Y must survive here, although a new patient gets N in this column and in MIGRATE_STATE:
    // those defaults belong to the insert, not to the update.
    EXPECT_EQ(col("PATIENT_MATCH"), "Y");
    EXPECT_EQ(col("MIGRATE_STATE"), "Y");
    EXPECT_EQ(col("LAST_STUDY_DATE"), "20230505");
    // The stamps of now.
    EXPECT_EQ(col("INPUT_DTTM"), "2024-06-15 09:30:00");
    EXPECT_EQ(col("LAST_STUDY_DTTM"), "2024-06-15 09:30:00");
    EXPECT_EQ(col("INPUT_DATE"), "20240615");
    EXPECT_EQ(d.Patients(QStringLiteral("C1")), 1);

    // Overwritten in the list and selected, not listed twice.
    EXPECT_EQ(d.f.Listed(), QStringList({"C0", "C1", "C2"}));
    EXPECT_EQ(d.SelectedInList(), "C1");
    const int row = d.f.panel.form.PatientList()->FindRow(QStringLiteral("C1"));
    // Both of these guards are ASSERTs because the checks after them use the row and then
    // dereference the record.
    ASSERT_GE(row, 0);
    const PATIENT_TABLE* listed = d.f.panel.form.PatientList()->RecordOfRow(row);
    ASSERT_NE(listed, nullptr);
    // The row showed the record with the old name before, so the list must hold the merged
    // patient, gaps filled in, and not just the bare hand-off.
    EXPECT_EQ(listed->PATIENT_NAME, "Kim Renamed");
    EXPECT_EQ(listed->PATIENT_PHON1, "02-111");
    EXPECT_EQ(listed->PATIENT_MATCH, "Y");
    EXPECT_EQ(d.f.panel.form.CurrentPatientId(), "C1");
}

TEST(ChartHandOff, TheAgeComesFromTheStoredPatientWhenTheHandOffHasNone)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    struct Case {
        const char* stored;
        const char* handed;
        const char* result;
    };
    // The handed age wins when its number is above zero, then the stored one under the same
    // condition, and otherwise 1 is used. So handed "-3" over stored "35" gives 35, and handed "0"
    // over stored "-2" gives 1. Text after the digits is dropped: "7 years" is stored as 7.
    const Case cases[] = {
        {"35", "0", "35"}, {"0", "0", "1"}, {"35", "40", "40"}, {"35", "-3", "35"}, {"-2", "0", "1"}, {"", "0", "1"},
        {"35", "7 years", "7"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("stored %1, handed %2").arg(c.stored, c.handed).toStdString());
        // A new chart number for each case makes each one start from its own stored row and not
        // from the age the previous case wrote back.
        const QString id = QStringLiteral("C%1").arg(++n);
        PATIENT_TABLE p = Stored(id, QStringLiteral("Kim"));
        p.PATIENT_AGE = QLatin1String(c.stored);
        ASSERT_TRUE(InsertPatient(d.main(), p, QString()));
        Keys keys = Bare(QStringLiteral("H1"), id, QStringLiteral("Kim"));
        keys.emplace_back("PATIENT_AGE", QLatin1String(c.handed));
        ASSERT_TRUE(d.PutHandOff(keys));
        ASSERT_TRUE(d.Select());
        EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_AGE"), id), c.result);
    }
}

TEST(ChartHandOff, AnotherNameIsRefusedWhenTheSettingForbidsItAndTheHandOffGoes)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(InsertPatient(d.main(), Stored(QStringLiteral("C1"), QStringLiteral("Kim")), QString()));
    // With 0, a hand-off whose name differs from the stored one for the same chart number is
    // refused. The end of this test sets 1 and expects the new name to be stored.
    d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), QStringLiteral("0"));
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("Lee"))));
    // The bridge repeats its signal while the box is up.
    int repeats = 0, repeatsTaken = 0;
    // The handler runs where the box would wait for the user, so calling Select() in it re-enters
    // the desk while the outer call is still busy. That inner call has to return false without a
    // box of its own; a second box would call this handler again, and so on.
    tz::SetMessageBoxRecording(true, [&](const tz::MessageBoxCall& c) {
        ++repeats;
        if (d.Select())
            ++repeatsTaken;
        return tz::DefaultButtonId(c.type);
    });

    EXPECT_FALSE(d.Select());

    const auto boxes = d.f.boxes.calls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, GetMultiString(19, 66) + QStringLiteral("\r\nInput failed : ID - C1 / Name - Lee"));
    EXPECT_EQ(boxes[0].type & MB_ICONERROR, unsigned(MB_ICONERROR));
    // One call of the handler means the repeated signal opened no further box, and the zero below
    // means it took nothing either.
    EXPECT_EQ(repeats, 1);
    EXPECT_EQ(repeatsTaken, 0);
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), "C1"), "Kim");
    // The application number is still empty, so the refusal came before any column was written,
    // not just the name.
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_APPLYNO"), "C1"), "");
    EXPECT_FALSE(QFile::exists(d.handOff));
    EXPECT_TRUE(d.f.Listed().isEmpty());
    // Consumed: the next signal finds nothing.
    EXPECT_FALSE(d.Select());
    EXPECT_EQ(d.f.boxes.calls().size(), 1u);

    // The same name passes; with the setting 1 another name does too.
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H2"), QStringLiteral("C1"), QStringLiteral("Kim"))));
    // The setting 0 blocks only a change of name: the same patient with the new number H2 is
    // updated without a box.
    EXPECT_TRUE(d.Select());
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_APPLYNO"), "C1"), "H2");
    d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), QStringLiteral("1"));
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H3"), QStringLiteral("C1"), QStringLiteral("Lee"))));
    EXPECT_TRUE(d.Select());
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), "C1"), "Lee");
    EXPECT_EQ(d.f.boxes.calls().size(), 1u);
}

TEST(ChartHandOff, AHandOffWrittenWhileTheRefusalIsUpIsNotConsumedWithIt)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(InsertPatient(d.main(), Stored(QStringLiteral("C1"), QStringLiteral("Kim")), QString()));
    d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), QStringLiteral("0"));
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("Lee"))));
    // Meanwhile the chart opens the next patient and the bridge writes him over the refused one.
    tz::SetMessageBoxRecording(true, [&](const tz::MessageBoxCall& c) {
        // Replaces the file while the outer Select() still waits on its box. What lies on the disk
        // is then no longer what that call has read, so it must not delete the file merely because
        // the path is the same.
        Put(d.handOff, Section(0, Bare(QStringLiteral("H2"), QStringLiteral("C2"), QStringLiteral("Park Minsu"))));
        return tz::DefaultButtonId(c.type);
    });

    EXPECT_FALSE(d.Select());
    EXPECT_TRUE(QFile::exists(d.handOff));

    // The second patient was never part of the refusal, so the next signal stores and consumes it,
    // and the count of boxes stays at one.
    EXPECT_TRUE(d.Select());
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), "C2"), "Park Minsu");
    EXPECT_FALSE(QFile::exists(d.handOff));
    EXPECT_EQ(d.f.boxes.calls().size(), 1u);
}

TEST(ChartHandOff, OnlySortByImageDateLeavesTheDateColumnsAlone)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    // This setting is about the dates only. A new patient (C1) gets NULL in the three date
    // columns, and an existing one (C2) keeps the values already stored.
    d.f.SetIni(QStringLiteral("SETTING"), QStringLiteral("only_sort_by_image_date"), QStringLiteral("1"));
    ASSERT_TRUE(InsertPatient(d.main(), Stored(QStringLiteral("C2"), QStringLiteral("Kim")),
                              QStringLiteral("2020-01-01 08:00:00")));

    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("New"))));
    ASSERT_TRUE(d.Select());
    // The changed name shows that the update itself still takes place; unchanged dates alone could
    // also mean that nothing was written.
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H2"), QStringLiteral("C2"), QStringLiteral("Kim Lee"))));
    ASSERT_TRUE(d.Select());

    for (const char* column : {"INPUT_DTTM", "LAST_STUDY_DTTM", "INPUT_DATE"})
        EXPECT_EQ(d.IsNull(QLatin1String(column), QStringLiteral("C1")), "1") << column;
    // The other defaults of a new patient are still written under this setting.
    EXPECT_EQ(d.Patient(QStringLiteral("MIGRATE_STATE"), "C1"), "N");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), "C2"), "Kim Lee");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_APPLYNO"), "C2"), "H2");
    EXPECT_EQ(d.Patient(QStringLiteral("INPUT_DTTM"), "C2"), "2020-01-01 08:00:00");
    EXPECT_EQ(d.Patient(QStringLiteral("LAST_STUDY_DTTM"), "C2"), "2020-01-01 08:00:00");
    // This is the value Stored() put in, and it differs from the fixture's present day, 20240615.
    EXPECT_EQ(d.Patient(QStringLiteral("INPUT_DATE"), "C2"), "20200101");
}

// ---- the patient list ----

TEST(ChartHandOff, ShowOnePatientListsOnlyTheHandedOverPatient)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    const std::vector<PATIENT_TABLE> earlier = {Stored(QStringLiteral("A1"), QStringLiteral("One")),
                                                Stored(QStringLiteral("A2"), QStringLiteral("Two"))};
    d.f.panel.form.FillPatientList(earlier);

    // Without the setting the patient joins the list at the top.
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("First"))));
    ASSERT_TRUE(d.Select());
    EXPECT_EQ(d.f.Listed(), QStringList({"C1", "A1", "A2"}));

    d.f.SetIni(QStringLiteral("SETTING"), QStringLiteral("showonepatient"), QStringLiteral("1"));
    // Edit mode is switched on by hand so that its end can be seen. It has to outlast a signal
    // that brings nothing and end only when a hand-off is taken.
    d.f.panel.form.m_bEditMode = true;
    // No hand-off: the list stays as it is.
    EXPECT_FALSE(d.Select());
    EXPECT_EQ(d.f.Listed(), QStringList({"C1", "A1", "A2"}));
    EXPECT_TRUE(d.f.panel.form.m_bEditMode);

    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H2"), QStringLiteral("C2"), QStringLiteral("Second"))));
    ASSERT_TRUE(d.Select());
    // The earlier rows, C1 from the first hand-off among them, leave the list; C2 is not just
    // added on top.
    EXPECT_EQ(d.f.Listed(), QStringList({"C2"}));
    EXPECT_EQ(d.SelectedInList(), "C2");
    EXPECT_FALSE(d.f.panel.form.m_bEditMode);
}

// ---- failures ----

TEST(ChartHandOff, AFailedStatementKeepsTheHandOffAndShowsItsBoxOnce)
{
    // Each case damages the schema in a way that lets the work get as far as one chosen statement,
    // then undoes it with repairSql. The number in text is the entry of string table 20 that the
    // box must begin with.
    struct Case {
        const char* what;
        bool stored;           // the patient exists before
        const char* breakSql;
        const char* repairSql;
        int text;
    };
    // Renaming the whole table makes the lookup of the patient fail already (23). Renaming just
    // one date column lets the lookup pass and fails the write: 82 for an unknown patient, 83 for
    // a stored one.
    const Case cases[] = {
        {"read", false, "RENAME TABLE patient TO patient_gone", "RENAME TABLE patient_gone TO patient", 23},
        {"insert", false, "ALTER TABLE patient RENAME COLUMN LAST_STUDY_DTTM TO LAST_STUDY_GONE",
         "ALTER TABLE patient RENAME COLUMN LAST_STUDY_GONE TO LAST_STUDY_DTTM", 82},
        {"update", true, "ALTER TABLE patient RENAME COLUMN LAST_STUDY_DTTM TO LAST_STUDY_GONE",
         "ALTER TABLE patient RENAME COLUMN LAST_STUDY_GONE TO LAST_STUDY_DTTM", 83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new desk for each case, because the desk remembers which failure it has shown. With a
        // shared one the count of boxes, and the hand-off H1 that all cases repeat, would carry
        // over.
        HandOffDesk d;
        ASSERT_TRUE(d.ready);
        if (c.stored) {
            // Has to come before breakSql, since the insert needs the intact table.
            ASSERT_TRUE(InsertPatient(d.main(), Stored(QStringLiteral("C1"), QStringLiteral("Kim")), QString()));
        }
        ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("Kim"))));
        ASSERT_TRUE(d.main().Execute(QLatin1String(c.breakSql)));

        EXPECT_FALSE(d.Select());
        const auto boxes = d.f.boxes.calls();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith(GetMultiString(20, c.text)));
        // The server's reason follows the text.
        EXPECT_GT(boxes[0].text.size(), GetMultiString(20, c.text).size());
        EXPECT_EQ(boxes[0].caption, GetMultiString(20, 22));
        // A failed statement leaves the file for another try, unlike a refused name or a missing
        // chart number, which use it up.
        EXPECT_TRUE(QFile::exists(d.handOff));
        EXPECT_TRUE(d.f.Listed().isEmpty());

        // The bridge's repeat of the same hand-off fails silently.
        EXPECT_FALSE(d.Select());
        EXPECT_EQ(d.f.boxes.calls().size(), 1u);
        EXPECT_TRUE(QFile::exists(d.handOff));

        // Once mended, the next signal stores it and consumes it.
        ASSERT_TRUE(d.main().Execute(QLatin1String(c.repairSql)));
        EXPECT_TRUE(d.Select());
        EXPECT_FALSE(QFile::exists(d.handOff));
        EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_APPLYNO"), "C1"), "H1");
        EXPECT_EQ(d.f.boxes.calls().size(), 1u);
        EXPECT_EQ(d.SelectedInList(), "C1");
    }
}

TEST(ChartHandOff, AnotherHandOffThatFailsIsShownAgain)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(d.main().Execute(QStringLiteral("RENAME TABLE patient TO patient_gone")));
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("Kim"))));
    EXPECT_FALSE(d.Select());
    // The same hand-off again: still false, but the count below stays at one.
    EXPECT_FALSE(d.Select());
    EXPECT_EQ(BoxesWith(d.f.boxes, GetMultiString(20, 23)), 1);

    // The bridge writes the next patient over it.
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H22"), QStringLiteral("C22"), QStringLiteral("Park Jisoo"))));
    EXPECT_FALSE(d.Select());
    EXPECT_EQ(BoxesWith(d.f.boxes, GetMultiString(20, 23)), 2);

    // A reservation order is known by its number: kept, shown once.
    d.f.SetIni(QStringLiteral("LOCAL"), kOcsKey, QStringLiteral("DB"));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C3"),
                                                                     QStringLiteral("Lee"))));
    EXPECT_FALSE(d.Select());
    EXPECT_FALSE(d.Select());
    // The total for the whole test: one box for H1, one for H22 and one for the order, although
    // the order was tried twice.
    EXPECT_EQ(BoxesWith(d.f.boxes, GetMultiString(20, 23)), 3);
    EXPECT_EQ(DeskOnDb::Count(d.reservation(), QStringLiteral("SELECT COUNT(*) FROM orderlist")), 1);

    ASSERT_TRUE(d.main().Execute(QStringLiteral("RENAME TABLE patient_gone TO patient")));
    EXPECT_TRUE(d.Select());
    EXPECT_EQ(DeskOnDb::Count(d.reservation(), QStringLiteral("SELECT COUNT(*) FROM orderlist")), 0);
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), "C3"), "Lee");
    // F and 44 come from the order itself. The defaults would have been M and 1.
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_SEX"), "C3"), "F");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_AGE"), "C3"), "44");
}

TEST(ChartHandOff, TheJapaneseHandOffKeepsItsFileUntilThePatientIsStored)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    // Declared after the desk and so destroyed before it: the language kind is already back when
    // the desk goes down.
    JapaneseInterface japanese;
    const QString share = tz::ProgramFolder() + QStringLiteral("/share");
    // In this layout the hand-offs are the numbered Argument files in the share folder, not the
    // single file in the bridge's work folder.
    d.desk->SetNetworkSharePath(share);
    // Adds sex and age to the bare keys, so the age of 30 checked at the end can only come from
    // the file and not from the default.
    const auto complete = [](const char* applyNo, const char* id, const char* name) {
        Keys k = Bare(QLatin1String(applyNo), QLatin1String(id), QLatin1String(name));
        k.insert(k.end(), {{"PATIENT_SEX", "F"}, {"PATIENT_AGE", "30"}});
        return k;
    };
    const QString first = share + QStringLiteral("/Argument_1.ini"), second = share + QStringLiteral("/Argument_2.ini");
    // The first file carries two sections, P1 for the patient to be selected and P2 for a further
    // order. The second file carries only P3.
    ASSERT_TRUE(Put(first, Section(0, complete("P1", "C1", "Ito")) + Section(1, complete("P2", "C2", "Abe"))));
    ASSERT_TRUE(Put(second, Section(0, complete("P3", "C3", "Ono"))));
    // Only the patient insert fails; the orders of the other sections are stored.
    ASSERT_TRUE(d.main().Execute(QStringLiteral("ALTER TABLE patient RENAME COLUMN LAST_STUDY_DTTM TO LAST_STUDY_GONE")));

    EXPECT_FALSE(d.Select());
    // The first file stays because its patient C1 could not be stored. The second has nothing left
    // to store once P3 is in the order table, so it goes.
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_EQ(BoxesWith(d.f.boxes, GetMultiString(20, 82)), 1);
    EXPECT_EQ(DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO IN ('P2', 'P3')")),
              2);

    ASSERT_TRUE(d.main().Execute(QStringLiteral("ALTER TABLE patient RENAME COLUMN LAST_STUDY_GONE TO LAST_STUDY_DTTM")));
    // The file that was kept is enough to finish the job: C1 is stored from it on the next signal,
    // and only then is it removed.
    EXPECT_TRUE(d.Select());
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_NAME"), "C1"), "Ito");
    EXPECT_EQ(d.Patient(QStringLiteral("PATIENT_AGE"), "C1"), "30");
    EXPECT_EQ(BoxesWith(d.f.boxes, GetMultiString(20, 82)), 1);
}

// ---- the main window ----

TEST(ChartHandOff, TopMostKeepsTheWindowAboveUntilAWhileAfterTheLastHandOff)
{
    HandOffDesk d;
    ASSERT_TRUE(d.ready);
    d.f.SetIni(QStringLiteral("DISPLAY"), QStringLiteral("TopMost"), QStringLiteral("1"));
    QWidget* window = d.Window();
    window->setGeometry(40, 50, 700, 500);
    window->show();
    // Read back after show(), as the window system may have adjusted the requested rectangle. The
    // comparison at the end needs the real one.
    const QRect placed = window->geometry();

    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("Kim"))));
    ASSERT_TRUE(d.Select());
    EXPECT_TRUE(d.TopMost());
    EXPECT_TRUE(window->isVisible());
    // The handle is copied because the next hand-off gives the desk another job; the copy is the
    // only way to follow the first one to its end.
    const tz::JobHandle firstReset = d.desk->TopMostJob();
    ASSERT_TRUE(firstReset.IsValid());

    // A second hand-off: the first reset is called off, so the window stays above.
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H2"), QStringLiteral("C2"), QStringLiteral("Lee"))));
    ASSERT_TRUE(d.Select());
    const tz::JobHandle secondReset = d.desk->TopMostJob();
    EXPECT_TRUE(firstReset.Token().IsCancelled());
    EXPECT_FALSE(secondReset.Token().IsCancelled());
    // Waits until the cancelled job has ended, then lets queued events run. Only after that would
    // a reset it had wrongly delivered show up in the next check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstReset.IsSettled(); }, 8000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.TopMost());

    // The second reset makes it a normal window again, in its place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.TopMost(); }, 8000));
    // Changing the window flags of a QWidget with setWindowFlags hides it, so after the reset it
    // matters that the window is shown again and has not moved.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), placed);

    // The desk's end calls off a reset still waiting.
    ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H3"), QStringLiteral("C3"), QStringLiteral("Park"))));
    ASSERT_TRUE(d.Select());
    // Taken before MakeDesk(), since the desk that owns the job is replaced there and could not be
    // asked afterwards.
    const tz::JobHandle pending = d.desk->TopMostJob();
    d.MakeDesk();
    // The tab window is connected again after the desk has been rebuilt, so that the fixture is
    // complete for whatever follows.
    d.f.search->SetTabs(&d.tabs);
    EXPECT_TRUE(pending.Token().IsCancelled());

    // The reset's work reports a cancel.
    tz::CancelToken cancelled;
    cancelled.Cancel();
    // Calls the job's function directly with a token cancelled beforehand; false is its answer for
    // a wait that was called off.
    EXPECT_FALSE(COrderDesk::TopMostResetThreadProc(cancelled));
}

TEST(ChartHandOff, WithoutTopMostTheWindowIsBroughtForward)
{
    struct Case {
        const char* maximized;   // [DISPLAY] DisplayMaximized; nullptr: not set
        bool expectMaximized;
    };
    // A missing setting behaves like "1": the window comes back maximized. Only "0" brings it back
    // at normal size.
    const Case cases[] = {{nullptr, true}, {"1", true}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximized ? c.maximized : "<not set>");
        HandOffDesk d;
        ASSERT_TRUE(d.ready);
        if (c.maximized)
            d.f.SetIni(QStringLiteral("DISPLAY"), QStringLiteral("DisplayMaximized"), QLatin1String(c.maximized));
        // Another window is in front; the program's is minimised.
        QWidget other;
        other.setGeometry(10, 10, 200, 150);
        other.show();
        other.activateWindow();
        // Activation is asynchronous, so the test waits until the other window really is active.
        // Otherwise the program's window might be active from the start, and the check further
        // down would pass without the desk doing anything.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
        QWidget* window = d.Window();
        // The normal geometry is set before minimising, so there is a size to return to when
        // maximizing is switched off.
        window->setGeometry(40, 50, 700, 500);
        window->showMinimized();

        ASSERT_TRUE(d.PutHandOff(Bare(QStringLiteral("H1"), QStringLiteral("C1"), QStringLiteral("Kim"))));
        ASSERT_TRUE(d.Select());

        // Polled for the same reason: the window system grants the activation only some time after
        // Select() has returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, 5000));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(window->isMaximized(), c.expectMaximized);
        EXPECT_FALSE(d.TopMost());
        // Without TopMost the window is never put above the others, so there is nothing to undo
        // and no reset job may be started.
        EXPECT_FALSE(d.desk->TopMostJob().IsValid());
    }
}
