// The worklist query against DCMTK's wlmscpfs (and storescp, which has no worklist model): the association's
// proposal as the peer received it, the query's identifier and character set, every response with its status, the
// names decoded by each response's own character set, and the failures.
#include "WorklistFind.h"

#include "Encoding.h"
#include "common/WorklistPeer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace dicomkit;

namespace {

// Step and Query share this date and the station below, so a step matches the query as built; a
// test then changes the field that should miss.
const QString kDate = QStringLiteral("20240615");
const QString kStation = QStringLiteral("TZSTATION");

WorklistStep Step(const QString& id, const QString& name, const QString& charset = QString())
{
    WorklistStep s;
    s.patientId = id;
    s.name = name;
    s.charset = charset;
    s.stationAe = kStation;
    s.startDate = kDate;
    s.modality = QStringLiteral("PX");
    return s;
}

// The time is an open range: "000000-" has a start and no end, so it takes in 000000 and 235900
// alike on the one date.
WorklistQuery Query()
{
    WorklistQuery q;
    q.stationAeTitle = kStation;
    q.startDate = kDate;
    q.startTime = QStringLiteral("000000-");
    return q;
}

// outcome is that of Open when the association fails and that of FindWorklist otherwise. responses
// keeps the order of arrival and includes the final response, so a complete query gives the number
// of matches plus one.
struct Answers
{
    Outcome outcome;
    std::vector<FindResponse> responses;
};

// Opens an association with the worklist contexts, queries, releases.
Answers Ask(WorklistPeer& peer, const WorklistQuery& q, const QString& callingAe = kStation)
{
    Answers run;
    Association a(WorklistAssociationConfig(QStringLiteral("127.0.0.1"), peer.Port(), peer.AeTitle(), callingAe));
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns Answers. The contexts are proposed before Open, which sends them in the
    // association request.
    EXPECT_TRUE(ProposeWorklistContexts(a));
    run.outcome = a.Open();
    if (!run.outcome.Ok())
        return run;
    run.outcome = FindWorklist(a, q, [&run](const FindResponse& r) {
        run.responses.push_back(r);
        return true;
    });
    // FindWorklist can leave the association closed, after an abort or a lost peer, and then there
    // is nothing to release. The result of Release is dropped so that the outcome stays the
    // query's.
    if (a.IsOpen())
        a.Release();
    return run;
}

// The pending responses' values of one tag, sorted.
QStringList Values(const Answers& run, uint32_t tag)
{
    // The final response is left out. A key without a value adds an empty string, which sorts
    // first; sorting makes the comparison independent of the order in which the answers arrive.
    QStringList out;
    for (const FindResponse& r : run.responses)
        if (r.pending)
            out << r.Value(tag);
    out.sort();
    return out;
}

// The lines of the last block of the peer's debug output between the two marks (the probes that saw the peer
// listen come first), each trimmed and without its "D: " or "I: " mark.
QStringList Lines(const QString& output, const QString& from, const QString& to)
{
    // lastIndexOf picks the newest block, and the closing mark is searched for after it, so an
    // older block's closing mark cannot match. The result starts with the opening mark and stops
    // before the closing one; a missing mark gives an empty list.
    const int start = output.lastIndexOf(from);
    const int end = output.indexOf(to, start + 1);
    QStringList out;
    if (start < 0 || end < 0)
        return out;
    for (QString line : output.mid(start, end - start).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        // A log mark is one letter and a colon: "D: Presentation Contexts:" becomes "Presentation
        // Contexts:". A line such as "Context ID: 1" has no colon at index 1 and stays whole.
        if (line.size() > 2 && line.at(1) == QLatin1Char(':'))
            line = line.mid(2).trimmed();
        out << line;
    }
    return out;
}

const uint32_t kPatientName = DicomTag(0x0010, 0x0010);
const uint32_t kPatientId = DicomTag(0x0010, 0x0020);

} // namespace

TEST(WorklistFind, ThePeerReceivesBothContextsWithTheFiveSyntaxesInOrderAndOurValues)
{
    WorklistPeer peer;
    ASSERT_TRUE(peer.Start({QStringLiteral("-d")}));
    const Answers run = Ask(peer, Query());
    ASSERT_TRUE(run.outcome.Ok()) << run.outcome.Describe().toStdString();

    const QString out = peer.Peer().Output();
    const QStringList rq = Lines(out, QStringLiteral("BEGIN A-ASSOCIATE-RQ"), QStringLiteral("END A-ASSOCIATE-RQ"));
    ASSERT_FALSE(rq.isEmpty()) << out.toStdString();
    QStringList syntaxes;
    for (const char* uid : {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
                            UID_BigEndianExplicitTransferSyntax, UID_JPEGProcess1TransferSyntax,
                            UID_JPEGProcess14SV1TransferSyntax})
        syntaxes << QLatin1Char('=') + QLatin1String(dcmFindNameOfUID(uid));
    QStringList expected;
    // Context IDs proposed by the requesting side are odd in DICOM, so the two contexts get 1 and
    // 3.
    int id = 1;
    for (const char* model : {UID_VerificationSOPClass, UID_FINDModalityWorklistInformationModel}) {
        expected << QStringLiteral("Context ID:        %1 (Proposed)").arg(id)
                 << QStringLiteral("Abstract Syntax: =%1").arg(QLatin1String(dcmFindNameOfUID(model)))
                 << QStringLiteral("Proposed SCP/SCU Role: Default") << QStringLiteral("Proposed Transfer Syntax(es):")
                 << syntaxes;
        id += 2;
    }
    const int from = int(rq.indexOf(QStringLiteral("Presentation Contexts:")));
    ASSERT_GE(from, 0);
    // Each context takes four lines and five syntaxes, so 18 lines in a row after the heading are
    // compared; a swapped syntax or a changed role fails the comparison.
    EXPECT_EQ(rq.mid(from + 1, expected.size()), expected);
    EXPECT_TRUE(rq.contains(QStringLiteral("Their Implementation Class UID:    1.2.840.1014.1.27.1.2")));
    EXPECT_TRUE(rq.contains(QStringLiteral("Their Implementation Version Name: Tesk-Zirure")));
    EXPECT_TRUE(rq.contains(QStringLiteral("Their Max PDU Receive Size:  16384")));
    EXPECT_TRUE(rq.contains(QStringLiteral("Calling Application Name:    TZSTATION")));

    // The identifier: the step's keys, the empty return keys, no character set for ASCII texts.
    const QString identifier = Lines(out, QStringLiteral("I: Find SCP Request Identifiers"),
                                     QStringLiteral("Checking the search mask")).join(QLatin1Char('\n'));
    // Two patterns lack the closing bracket because DICOM pads values to an even length: TZSTATION
    // has nine characters and "000000-" has seven, so a blank follows. The date has eight and is
    // matched whole. The empty return keys are checked by tag and type alone.
    for (const char* key : {"(0008,0050) SH", "(0008,0090) PN", "(0010,0010) PN", "(0010,0020) LO", "(0010,0030) DA",
                            "(0010,0040) CS", "(0020,000d) UI", "(0032,1060) LO", "(0038,0300) LO",
                            "(0040,0001) AE [TZSTATION", "(0040,0002) DA [20240615]", "(0040,0003) TM [000000-"})
        EXPECT_TRUE(identifier.contains(QLatin1String(key))) << key << "\n" << identifier.toStdString();
    EXPECT_FALSE(identifier.contains(QLatin1String("(0008,0005)")));
    // The modality is a key of the step only; nothing outside the worklist model is asked.
    EXPECT_EQ(identifier.count(QLatin1String("(0008,0060) CS")), 1) << identifier.toStdString();
    // Top-level elements are dumped in ascending tag order, so a modality at the top level, in
    // group 0008, would come before the sequence in group 0040. One line placed after it therefore
    // lies inside the step.
    const int sequence = int(identifier.indexOf(QLatin1String("(0040,0100) SQ")));
    EXPECT_GT(identifier.indexOf(QLatin1String("(0008,0060) CS")), sequence) << identifier.toStdString();
    const QString mask = Lines(out, QStringLiteral("Checking the search mask"), QStringLiteral("Expanded Find SCP"))
                             .join(QLatin1Char('\n'));
    EXPECT_FALSE(mask.contains(QLatin1String("Unsupported"))) << mask.toStdString();
    // Without a station name the key is left out.
    EXPECT_FALSE(identifier.contains(QLatin1String("(0040,0010)")));
}

TEST(WorklistFind, TheAssociationValuesAreCutToTheirFields)
{
    // Nothing is connected here. The host goes in with 45 characters and comes out with 40; the
    // called title goes in with 19 and comes out with 16.
    const AssociationConfig c = WorklistAssociationConfig(QString(45, QLatin1Char('h')), 4006,
                                                          QStringLiteral("CALLED_TITLE_LONGER"),
                                                          QStringLiteral("진료실ABCDEFGHIJ"));
    EXPECT_EQ(c.peerAddress, QString(40, QLatin1Char('h')));
    EXPECT_EQ(c.peerPort, 4006);
    EXPECT_EQ(c.calledAeTitle, QStringLiteral("CALLED_TITLE_LON"));
    // Three 3-byte characters and seven letters; an eighth letter would pass 16 bytes.
    EXPECT_EQ(c.callingAeTitle, QStringLiteral("진료실ABCDEFG"));
    EXPECT_EQ(c.maxPduLength, 16384);
    EXPECT_EQ(c.acseTimeoutSec, 45);
    EXPECT_EQ(c.dimseTimeoutSec, 30);
    EXPECT_EQ(c.connectTimeoutSec, 15);
}

TEST(WorklistFind, CutToUtf8BytesKeepsWholeCharacters)
{
    struct Case {
        QString text;
        int bytes;
        QString expected;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, two UTF-16 units
    // The limits lie on both sides of a character's end: two three-byte characters need 6, so 5
    // leaves one of them, and "aé" needs 3, so 2 leaves "a". The emoji at a limit of 3 gives an
    // empty text: cutting stops at the first character that does not fit, so the "x" is not pulled
    // forward.
    const std::vector<Case> cases = {
        {QStringLiteral("abc"), 2, QStringLiteral("ab")},
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("가나"), 5, QStringLiteral("가")},
        {QStringLiteral("가나"), 6, QStringLiteral("가나")},
        {QStringLiteral("aé"), 2, QStringLiteral("a")},
        {emoji + QStringLiteral("x"), 3, QString()},
        {emoji + QStringLiteral("x"), 4, emoji},
        {QString(), 10, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tz::CutToUtf8Bytes(c.text, c.bytes), c.expected) << c.text.toStdString() << " " << c.bytes;
}

TEST(WorklistFind, NamesAreDecodedByEachResponsesOwnCharacterSet)
{
    WorklistPeer peer;
    // K1 and K2 are two Korean forms: the backslash in K1 makes a two-valued character set with an
    // empty first value, while K2 has a single value. A1 names no set and holds ASCII only.
    ASSERT_TRUE(peer.Add({Step(QStringLiteral("K1"), QStringLiteral("홍^길동"), QStringLiteral("\\ISO 2022 IR 149")),
                          // One value, which the toolkit cannot convert: KS X 1001 without designations.
                          Step(QStringLiteral("K2"), QStringLiteral("김^민수"), QStringLiteral("ISO 2022 IR 149")),
                          Step(QStringLiteral("U1"), QStringLiteral("田中^太郎"), QStringLiteral("ISO_IR 192")),
                          Step(QStringLiteral("L1"), QStringLiteral("Müller^Jürgen"), QStringLiteral("ISO_IR 100")),
                          Step(QStringLiteral("A1"), QStringLiteral("Doe^Jane"))}));
    // With -csk the peer returns the character set of each file; without it the answers carry
    // none, and the decoding per response could not be tested.
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
    const Answers run = Ask(peer, Query());
    ASSERT_TRUE(run.outcome.Ok()) << run.outcome.Describe().toStdString();
    ASSERT_EQ(run.responses.size(), 6u);
    std::map<QString, QString> names;
    for (const FindResponse& r : run.responses) {
        if (!r.pending)
            continue;
        // No step may need the Latin-1 fallback, not even A1, which names no character set. L1
        // gets its Latin-1 reading from the set it names.
        EXPECT_FALSE(r.latin1Fallback) << r.Value(kPatientId).toStdString();
        names[r.Value(kPatientId)] = r.Value(kPatientName);
    }
    EXPECT_EQ(names[QStringLiteral("K1")], QStringLiteral("홍^길동"));
    EXPECT_EQ(names[QStringLiteral("K2")], QStringLiteral("김^민수"));
    EXPECT_EQ(names[QStringLiteral("U1")], QStringLiteral("田中^太郎"));
    EXPECT_EQ(names[QStringLiteral("L1")], QStringLiteral("Müller^Jürgen"));
    EXPECT_EQ(names[QStringLiteral("A1")], QStringLiteral("Doe^Jane"));
}

TEST(WorklistFind, TextsWithoutCharacterSetAreReadInTheEncodingTheCallerNames)
{
    const QString name = QStringLiteral("홍길동");
    WorklistPeer peer;
    WorklistStep iso2022 = Step(QStringLiteral("K1"), name, QStringLiteral("\\ISO 2022 IR 149"));
    WorklistStep cp949 = Step(QStringLiteral("K2"), QString());
    cp949.rawName = QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF");
    WorklistStep utf8 = Step(QStringLiteral("U1"), QString());
    utf8.rawName = name.toUtf8();
    ASSERT_TRUE(peer.Add({iso2022, cp949, utf8}));
    // The default of wlmscpfs: no character set in the answers, the bytes as stored.
    ASSERT_TRUE(peer.Start({}));
    // names lists the IDs whose bytes the encoding can read, with the text expected. An ID left
    // out is checked the other way round: its name must not come out right.
    struct Case {
        QByteArray encoding;
        std::map<QString, QString> names;
    } cases[] = {
        // The ISO 2022 file's bytes keep their designation; the order desk drops it.
        {"CP949", {{"K1", QStringLiteral("\x1b$)C") + name}, {"K2", name}}},
        {"UTF-8", {{"U1", name}}},
    };
    for (const Case& c : cases) {
        WorklistQuery q = Query();
        q.textsWithoutCharset = c.encoding;
        const Answers run = Ask(peer, q);
        ASSERT_TRUE(run.outcome.Ok()) << run.outcome.Describe().toStdString();
        ASSERT_EQ(run.responses.size(), 4u);
        for (const FindResponse& r : run.responses) {
            if (!r.pending)
                continue;
            // Expected false even for a step whose bytes are in another encoding: when the caller
            // names an encoding, a garbled reading is not reported as a Latin-1 fallback.
            EXPECT_FALSE(r.latin1Fallback);
            const QString id = r.Value(kPatientId);
            const auto it = c.names.find(id);
            if (it != c.names.end())
                EXPECT_EQ(r.Value(kPatientName), it->second) << c.encoding.constData() << " " << id.toStdString();
            else
                EXPECT_FALSE(r.Value(kPatientName).contains(name)) << c.encoding.constData() << " " << id.toStdString();
        }
    }
}

TEST(WorklistFind, EveryPendingResponseAndTheFinalOneReachTheCallback)
{
    WorklistPeer peer;
    // P9 and P8 must both be left out by the peer, P9 for its station and P8 for its date.
    WorklistStep other = Step(QStringLiteral("P9"), QStringLiteral("Other^Station"));
    other.stationAe = QStringLiteral("ELSEWHERE");
    WorklistStep tomorrow = Step(QStringLiteral("P8"), QStringLiteral("Next^Day"));
    tomorrow.startDate = QStringLiteral("20240616");
    tomorrow.startTime = QStringLiteral("000000");
    WorklistStep first = Step(QStringLiteral("P1"), QStringLiteral("Doe^Jane"));
    first.startTime = QStringLiteral("000000");
    WorklistStep late = Step(QStringLiteral("P2"), QStringLiteral("Roe^Rick"));
    // One minute before midnight checks that the open time range has no upper end. P2 alone has an
    // accession number and a physician, so P1 shows how absent values come back.
    late.startTime = QStringLiteral("235900");
    late.accession = QStringLiteral("ACC2");
    late.referringPhysician = QStringLiteral("Lee^Doctor");
    ASSERT_TRUE(peer.Add({first, late, other, tomorrow}));
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));

    const Answers run = Ask(peer, Query());
    ASSERT_TRUE(run.outcome.Ok()) << run.outcome.Describe().toStdString();
    ASSERT_EQ(run.responses.size(), 3u);
    // Every key is one wlmscpfs supports: no warning status.
    for (int i = 0; i < 2; ++i) {
        const FindResponse& r = run.responses[size_t(i)];
        EXPECT_EQ(r.status, 0xFF00);
        EXPECT_TRUE(r.pending);
        EXPECT_TRUE(r.hasIdentifier);
        EXPECT_EQ(r.affectedSopClass, WorklistFindModel());
        // StepValue reads from the scheduled step's sequence item, where the station title
        // belongs; Value reads the top level of the identifier.
        EXPECT_EQ(r.StepValue(DicomTag(0x0040, 0x0001)), kStation);
    }
    const FindResponse& last = run.responses.back();
    EXPECT_EQ(last.status, 0x0000);
    EXPECT_FALSE(last.pending);
    EXPECT_FALSE(last.hasIdentifier);
    EXPECT_EQ(last.affectedSopClass, WorklistFindModel());
    // Only today's steps of this station, from midnight to the evening.
    EXPECT_EQ(Values(run, kPatientId), (QStringList{QStringLiteral("P1"), QStringLiteral("P2")}));
    // P1's empty value sorts before P2's. Each list is sorted by itself, so equal positions in two
    // lists do not have to mean the same patient.
    EXPECT_EQ(Values(run, DicomTag(0x0008, 0x0050)), (QStringList{QString(), QStringLiteral("ACC2")}));
    EXPECT_EQ(Values(run, DicomTag(0x0008, 0x0090)), (QStringList{QString(), QStringLiteral("Lee^Doctor")}));
}

TEST(WorklistFind, AStationNameOutsideAsciiGoesOutAsUtf8WithItsCharacterSet)
{
    WorklistPeer peer;
    WorklistStep mine = Step(QStringLiteral("S1"), QStringLiteral("Kim^A"), QStringLiteral("ISO_IR 192"));
    mine.stationName = QStringLiteral("진료실1");
    WorklistStep theirs = Step(QStringLiteral("S2"), QStringLiteral("Kim^B"), QStringLiteral("ISO_IR 192"));
    theirs.stationName = QStringLiteral("진료실2");
    ASSERT_TRUE(peer.Add({mine, theirs}));
    ASSERT_TRUE(peer.Start({QStringLiteral("-csk"), QStringLiteral("-v")}));
    WorklistQuery q = Query();
    q.stationName = QStringLiteral("진료실1");
    const Answers run = Ask(peer, q);
    ASSERT_TRUE(run.outcome.Ok()) << run.outcome.Describe().toStdString();
    // wlmscpfs takes the station name as a return key only: both steps come, each with its own.
    EXPECT_EQ(Values(run, kPatientId), (QStringList{QStringLiteral("S1"), QStringLiteral("S2")}));
    for (const FindResponse& r : run.responses)
        if (r.pending)
            EXPECT_EQ(r.StepValue(DicomTag(0x0040, 0x0010)),
                      r.Value(kPatientId) == QStringLiteral("S1") ? mine.stationName : theirs.stationName);
    const QString identifier = Lines(peer.Peer().Output(), QStringLiteral("I: Find SCP Request Identifiers"),
                                     QStringLiteral("Checking the search mask"))
                                   .join(QLatin1Char('\n'));
    // The other keys are ASCII, so the character set is sent because of the station name; the
    // first test has no station name and sends none.
    EXPECT_TRUE(identifier.contains(QStringLiteral("(0008,0005) CS [ISO_IR 192]"))) << identifier.toStdString();
    EXPECT_TRUE(identifier.contains(QStringLiteral("(0040,0010) SH [진료실1"))) << identifier.toStdString();
}

TEST(WorklistFind, AFailureStatusEndsTheQueryWithOneFinalCallback)
{
    WorklistPeer peer;
    ASSERT_TRUE(peer.Add(Step(QStringLiteral("P1"), QStringLiteral("Doe^Jane"))));
    // wlmscpfs refuses to search a worklist folder that has no lock file. The stored step would
    // match, so the missing file alone causes the failure status.
    ASSERT_TRUE(peer.RemoveLockFile());
    ASSERT_TRUE(peer.Start());
    const Answers run = Ask(peer, Query());
    EXPECT_EQ(run.outcome.kind, OutcomeKind::StatusNotSuccess) << run.outcome.Describe().toStdString();
    EXPECT_EQ(run.outcome.status, 0xA700);
    ASSERT_EQ(run.responses.size(), 1u);
    EXPECT_EQ(run.responses[0].status, 0xA700);
    EXPECT_FALSE(run.responses[0].pending);
}

TEST(WorklistFind, StoppingInTheCallbackAbortsTheAssociation)
{
    WorklistPeer peer;
    ASSERT_TRUE(peer.Add({Step(QStringLiteral("P1"), QStringLiteral("A^A")), Step(QStringLiteral("P2"), QStringLiteral("B^B"))}));
    ASSERT_TRUE(peer.Start());
    Association a(WorklistAssociationConfig(QStringLiteral("127.0.0.1"), peer.Port(), peer.AeTitle(), kStation));
    ASSERT_TRUE(ProposeWorklistContexts(a));
    ASSERT_TRUE(a.Open().Ok());
    int calls = 0;
    // Two steps match, and returning false at the first ends the query: neither the second match
    // nor a final response reaches the callback.
    const Outcome o = FindWorklist(a, Query(), [&calls](const FindResponse&) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    // No final status was received, so the outcome has none. That tells a stopped query from one
    // that the peer refused, which gives StatusNotSuccess.
    EXPECT_EQ(o.kind, OutcomeKind::NoResponse);
    EXPECT_FALSE(o.hasStatus);
    EXPECT_FALSE(a.IsOpen());
}

TEST(WorklistFind, APeerThatStopsBeforeTheFinalResponseEndsTheQueryWithoutStatus)
{
    WorklistPeer peer;
    ASSERT_TRUE(peer.Add(Step(QStringLiteral("P1"), QStringLiteral("Doe^Jane"))));
    // One process that sleeps before its first answer: stopping it then drops the association.
    ASSERT_TRUE(peer.Start({QStringLiteral("-v"), QStringLiteral("-s"), QStringLiteral("--sleep-during"),
                            QStringLiteral("20")}));
    Association a(WorklistAssociationConfig(QStringLiteral("127.0.0.1"), peer.Port(), peer.AeTitle(), kStation));
    ASSERT_TRUE(ProposeWorklistContexts(a));
    ASSERT_TRUE(a.Open().Ok());
    Outcome o;
    int calls = 0;
    // FindWorklist blocks, so it runs in a thread while this one watches the log and stops the
    // peer. o and calls are shared by reference and are read only after the join.
    std::thread query([&] {
        o = FindWorklist(a, Query(), [&calls](const FindResponse&) {
            ++calls;
            return true;
        });
    });
    // The result is kept and asserted after the join: an ASSERT that failed here would leave the
    // function with the thread still joinable, and the thread's destructor would end the program.
    const bool sleeping = peer.Peer().WaitForOutput(QStringLiteral("SLEEPING (during find)"));
    // The sleep of 20 seconds is shorter than the 30 second DIMSE timeout, so it is the dropped
    // connection and not a timeout that ends the query.
    peer.Peer().Stop();
    query.join();
    ASSERT_TRUE(sleeping);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(o.kind, OutcomeKind::NoResponse) << o.Describe().toStdString();
    EXPECT_FALSE(o.hasStatus);
    EXPECT_FALSE(a.IsOpen());
}

TEST(WorklistFind, APeerWithoutTheWorklistModelRefusesItsContext)
{
    // Declared before the peer, so the folder is removed after the peer's destructor has run.
    QTemporaryDir dir;
    DicomPeer storage;
    ASSERT_TRUE(storage.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), dir.path()}));
    Association a(WorklistAssociationConfig(QStringLiteral("127.0.0.1"), storage.Port(), QStringLiteral("STORESCP"),
                                            kStation));
    ASSERT_TRUE(ProposeWorklistContexts(a));
    ASSERT_TRUE(a.Open().Ok());
    // Real context IDs are odd, so 0 can mean not accepted. The association still opens, because
    // contexts are refused one by one and verification is accepted.
    EXPECT_NE(a.FindAccepted(QString::fromLatin1(UID_VerificationSOPClass)).id, 0);
    EXPECT_EQ(a.FindAccepted(WorklistFindModel()).id, 0);
    int calls = 0;
    // The query fails on the missing context without a callback and leaves the association open,
    // which the Release below confirms.
    const Outcome o = FindWorklist(a, Query(), [&calls](const FindResponse&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(o.kind, OutcomeKind::NoPresentationContext);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(a.Release().Ok());
}

TEST(WorklistFind, NoServerFailsTheAssociation)
{
    // FreePort gives a port on which this test starts no server. Proposing the contexts still
    // succeeds, as it needs no peer; the failure appears at Open.
    Association a(WorklistAssociationConfig(QStringLiteral("127.0.0.1"), DicomPeer::FreePort(), QStringLiteral("WLMSCP"),
                                            kStation));
    ASSERT_TRUE(ProposeWorklistContexts(a));
    const Outcome o = a.Open();
    EXPECT_EQ(o.kind, OutcomeKind::AssociationFailed) << o.Describe().toStdString();
    EXPECT_FALSE(a.IsOpen());
}
