// The header rewrites through the work function: real DICOM files in a store, the scratch database, dcmdump and
// pydicom read-backs.
#include "HeaderRewriteTestCommon.h"

#include <QThread>

namespace {

// Runs each kind over a CT of three files and a single-file panorama, then compares tag dumps from
// before and after the run. Because the whole set of differing tags is compared, a stray change to
// another element fails the test just as a missing change does.
TEST(HeaderRewrite, EachKindChangesOnlyItsElementsInEveryFileAndItsRows)
{
    // The tags are the exact set that may differ in each file afterwards. A study date change
    // covers two elements, since date and time are written together.
    struct Case {
        const char* what;
        HeaderRewriteKind kind;
        QStringList tags;
    } cases[] = {
        {"exam name", HeaderRewriteKind::ExamName, {"(0008,1030)"}},
        {"study date", HeaderRewriteKind::StudyDate, {"(0008,0020)", "(0008,0030)"}},
    };
    // A new store for each case keeps the second one from starting on files and rows the first has
    // already rewritten.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveStore s;
        ASSERT_TRUE(s.ready());
        IMAGE_TABLE ct, pano;
        ASSERT_TRUE(MakeCt(s, &ct, 3));
        ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
        QStringList files = CtFiles(s, 3);
        files << s.Path("P1/20240101/pano.dcm");
        std::vector<std::map<QString, QString>> before;
        for (const QString& f : files)
            before.push_back(DumpTags(f));

        // Name, date and time are all filled in for both kinds, so the later checks also prove
        // that the kind alone picks what is written and that the other values in the request are
        // ignored.
        HEADER_REWRITE_REQUEST req = RewriteRequest(s, c.kind, {ct, pano});
        req.examName = "Implant plan";
        req.studyDate = "20230405";
        req.studyTime = "081530";
        QStringList captions;
        const HEADER_REWRITE_RESULT res =
            RunHeaderRewrite(&s.bdb.db, req, [&](int, int total, const QString& caption) {
                // The total counts files, not images: 3 CT files + 1 panorama = 4, although the
                // request holds two images.
                EXPECT_EQ(total, 4);
                captions << caption;
            });

        EXPECT_TRUE(res.reachedEnd);
        EXPECT_TRUE(res.messages.empty());
        // Results are kept per image, so the three CT files yield one UID, in the order of the
        // request.
        EXPECT_EQ(res.updatedUids, QStringList({"1.2.20", "1.2.30"}));
        // Four files give five captions: one with 0 before any file is done, then one as each file
        // is finished, ending at 4 / 4.
        EXPECT_EQ(captions, QStringList({"Rewriting ( 0 / 4 )", "Rewriting ( 1 / 4 )", "Rewriting ( 2 / 4 )",
                                         "Rewriting ( 3 / 4 )", "Rewriting ( 4 / 4 )"}));
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(DifferingTags(before[i], DumpTags(files[i])), c.tags) << files[i].toStdString();
        if (c.kind == HeaderRewriteKind::ExamName) {
            EXPECT_EQ(PyValues("StudyDescription", files), QStringList(4, "Implant plan"));
            for (const char* uid : {"1.2.20", "1.2.30"})
                EXPECT_EQ(s.Column("EXAMNAME", uid), "Implant plan");
            // The column belonging to the other kind must keep the value it had before the run;
            // the date case checks the exam name in the same way.
            EXPECT_EQ(s.Column("STUDY_DATE", "1.2.20"), "20240101");
        } else {
            EXPECT_EQ(PyValues("StudyDate", files), QStringList(4, "20230405"));
            EXPECT_EQ(PyValues("StudyTime", files), QStringList(4, "081530"));
            for (const char* uid : {"1.2.20", "1.2.30"}) {
                EXPECT_EQ(s.Column("STUDY_DATE", uid), "20230405");
                EXPECT_EQ(s.Column("STUDY_TIME", uid), "081530");
            }
            EXPECT_EQ(s.Column("EXAMNAME", "1.2.20"), "Check");
        }
    }
}

// With 250 CT files and one panorama the progress must run from 0 to 251 without a gap, a repeat
// or a step back, which a count per image or per batch would not give.
TEST(HeaderRewrite, LargeCtAndAPanoramaCountEveryFile)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE ct, pano;
    ASSERT_TRUE(MakeCt(s, &ct, 250));
    ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::ExamName, {ct, pano});
    req.examName = "Sinus";
    std::vector<int> done;
    QString last;
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&s.bdb.db, req, [&](int d, int, const QString& caption) {
        done.push_back(d);
        last = caption;
    });
    EXPECT_TRUE(res.reachedEnd);
    ASSERT_EQ(done.size(), 252u); // the start and once per file
    for (size_t i = 0; i < done.size(); ++i)
        ASSERT_EQ(done[i], int(i));
    EXPECT_EQ(last, "Rewriting ( 251 / 251 )");
    QStringList files = CtFiles(s, 250);
    files << s.Path("P1/20240101/pano.dcm");
    EXPECT_EQ(PyValues("StudyDescription", files), QStringList(251, "Sinus"));
}

// For an exam name, empty is a value to be written and not a sign to leave the element alone.
// Patient data follows the opposite rule: there an empty field is left out.
TEST(HeaderRewrite, EmptyExamNameEmptiesTheElementAndTheRow)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE pano;
    ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::ExamName, {pano});
    req.examName = "";
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&s.bdb.db, req);
    EXPECT_EQ(res.updatedUids, QStringList{"1.2.30"});
    EXPECT_EQ(PyValues("StudyDescription", {s.Path("P1/20240101/pano.dcm")}), QStringList{""});
    // The element must still be present with zero length. If it had been deleted, at() would throw
    // here.
    EXPECT_TRUE(DumpTags(s.Path("P1/20240101/pano.dcm")).at("(0008,1030)").contains("(no value available)"));
    EXPECT_EQ(s.Column("EXAMNAME", "1.2.30"), "");
}

TEST(HeaderRewrite, WorkCopyOnAClientNeverStays)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    const QString temp = s.bdb.tdb.home() + "/TempDown";
    ASSERT_TRUE(QDir().mkpath(temp));
    // These settings have to be in place before the request is built from the store further down.
    s.cfg.m_nFileType = 1;
    s.cfg.m_strNfsPath = s.root; // a client reads the store through the share
    s.cfg.m_strTempDownPath = temp;
    IMAGE_TABLE ct, pano;
    ASSERT_TRUE(MakeCt(s, &ct, 3));
    ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::StudyDate, {ct, pano});
    req.studyDate = "20220202";
    req.studyTime = "020202";
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&s.bdb.db, req);
    EXPECT_TRUE(res.messages.empty());
    EXPECT_EQ(res.updatedUids, QStringList({"1.2.20", "1.2.30"}));
    // Hidden and system files are listed too, so a leftover work copy with a dot name would also
    // be found.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    QStringList files = CtFiles(s, 3);
    files << s.Path("P1/20240101/pano.dcm");
    EXPECT_EQ(PyValues("StudyDate", files), QStringList(4, "20220202"));
}

// Three images, of which the middle one lies on a storage that can't be reached. The run ends
// there: the first image keeps its new value, and the third is not touched although its own file
// could be reached.
TEST(HeaderRewrite, UnreachableShareStopsTheRunAfterTheEarlierImages)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE first, away, later;
    ASSERT_TRUE(MakeImage(s, &first, "1.2.31", "first.dcm"));
    ASSERT_TRUE(MakeImage(s, &away, "1.2.32", "away.dcm"));
    ASSERT_TRUE(MakeImage(s, &later, "1.2.33", "later.dcm"));
    // This number ties the image to the storage entry below, whose number is also 5.
    away.STORAGE_NUM = "5";
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::ExamName, {first, away, later});
    // The storage lists run in parallel, so index 0 in each describes the same storage. The host
    // ends in .invalid, a reserved name that never resolves, so the connection fails on any
    // machine.
    req.store.storageNo = {"5"};
    req.store.storagePath = {"\\\\nas.invalid\\img"};
    req.store.storageNickname = {"Away"};
    req.store.storageLocalPath = {"D:\\away"};
    req.store.storageID = {""};
    req.store.storagePwd = {""};
    req.store.storageConnected = {"N"};
    req.examName = "Changed";
    const auto laterBefore = DumpTags(s.Path("P1/20240101/later.dcm"));
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&s.bdb.db, req);

    EXPECT_FALSE(res.reachedEnd);
    ASSERT_EQ(res.messages.size(), 1u);
    EXPECT_EQ(res.messages[0].kind, HEADER_REWRITE_MESSAGE::Kind::ShareFailed);
    // The message gives the position in the storage lists, here 0, and not the storage number 5.
    EXPECT_EQ(res.messages[0].storageIndex, 0);
    EXPECT_TRUE(req.store.ShareFailureText(0).contains("[NFS]"));
    EXPECT_EQ(res.updatedUids, QStringList{"1.2.31"});
    EXPECT_EQ(s.Column("EXAMNAME", "1.2.31"), "Changed");
    EXPECT_EQ(s.Column("EXAMNAME", "1.2.32"), "Check");
    EXPECT_EQ(s.Column("EXAMNAME", "1.2.33"), "Check");
    EXPECT_TRUE(DifferingTags(laterBefore, DumpTags(s.Path("P1/20240101/later.dcm"))).isEmpty());
}

// One bad file holds back the row of its whole image, so the CT's row doesn't claim a name that
// one of its files lacks. The panorama is handled as usual and the run reaches its end.
TEST(HeaderRewrite, ImageWithAnUnreadableFileKeepsItsRowAndTheOthersGoOn)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE ct, pano;
    ASSERT_TRUE(MakeCt(s, &ct, 3));
    ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
    const QString broken = s.Path("P1/20240101/CT_1_0001.dcm");
    // A DICOM file starts with a 128-byte preamble and a 4-byte mark, so after a cut to 60 bytes
    // not even the mark is left.
    ASSERT_TRUE(QFile::resize(broken, 60));
    // Read after the cut, so the comparison at the end is with the broken state and not with the
    // original file.
    const QByteArray brokenBytes = [&] { QFile f(broken); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::ExamName, {ct, pano});
    req.examName = "Changed";
    int steps = 0;
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&s.bdb.db, req, [&](int, int, const QString&) { ++steps; });

    EXPECT_TRUE(res.reachedEnd);
    // The unreadable file still counts as a step: one call at the start plus four files gives 5.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(res.keptUids, QStringList{"1.2.20"});
    EXPECT_EQ(res.updatedUids, QStringList{"1.2.30"});
    // The order matters: first the file that failed, then the image whose row was kept because of
    // it.
    ASSERT_EQ(res.messages.size(), 2u);
    EXPECT_EQ(res.messages[0].kind, HEADER_REWRITE_MESSAGE::Kind::ReadFailed);
    EXPECT_TRUE(res.messages[0].detail.contains("CT_1_0001.dcm"));
    EXPECT_EQ(res.messages[1].kind, HEADER_REWRITE_MESSAGE::Kind::RowKept);
    EXPECT_EQ(s.Column("EXAMNAME", "1.2.20"), "Check");
    EXPECT_EQ(s.Column("EXAMNAME", "1.2.30"), "Changed");
    // The broken file is left as it was, not saved over.
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), brokenBytes);
}

TEST(HeaderRewrite, RefusedRowUpdateIsToldAndTheRowKeepsItsValue)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE pano;
    ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
    // The trigger makes the server refuse each update of an image row with its own text. It is
    // created after the image has been added and affects updates only.
    ASSERT_TRUE(s.bdb.Exec("CREATE TRIGGER refuse_dates BEFORE UPDATE ON image FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no changes today'"));
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::StudyDate, {pano});
    req.studyDate = "20200101";
    req.studyTime = "101010";
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&s.bdb.db, req);
    EXPECT_TRUE(res.updatedUids.isEmpty());
    ASSERT_EQ(res.messages.size(), 1u);
    EXPECT_EQ(res.messages[0].kind, HEADER_REWRITE_MESSAGE::Kind::StatementFailed);
    // The server's own words must reach the message, so that the user can be told why the row was
    // refused.
    EXPECT_TRUE(res.messages[0].detail.contains("no changes today")) << res.messages[0].detail.toStdString();
    EXPECT_EQ(s.Column("STUDY_DATE", "1.2.30"), "20240101");
}

TEST(HeaderRewrite, PatientDataGoesIntoEveryFileAndNoTable)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE ct, pano;
    ASSERT_TRUE(MakeCt(s, &ct, 3));
    ASSERT_TRUE(MakeImage(s, &pano, "1.2.30", "pano.dcm"));
    QStringList files = CtFiles(s, 3);
    files << s.Path("P1/20240101/pano.dcm");
    const auto before = DumpTags(files[0]);
    HEADER_REWRITE_REQUEST req = RewriteRequest(s, HeaderRewriteKind::PatientData, {ct, pano});
    req.patient.PatientID = "P9";
    req.patient.PatientName = QString::fromUtf8("김^민수");
    req.patient.PatientSex = "F";
    req.patient.PatientAge = "45";
    req.patient.PatientBirthDate = "19790315";
    req.patient.ReferringPhysicianName = "DOC^ONE";
    // Patient data is written to the files alone, so this kind has to work with a null database.
    const HEADER_REWRITE_RESULT res = RunHeaderRewrite(nullptr, req);

    EXPECT_TRUE(res.reachedEnd);
    EXPECT_TRUE(res.messages.empty());
    // Images whose files were written are listed here, while updatedUids stays empty because no
    // row was changed.
    EXPECT_EQ(res.rewrittenUids, QStringList({"1.2.20", "1.2.30"}));
    EXPECT_TRUE(res.updatedUids.isEmpty());
    EXPECT_EQ(PyValues("PatientName", files), QStringList(4, QString::fromUtf8("김^민수")));
    EXPECT_EQ(PyValues("PatientID", files), QStringList(4, "P9"));
    // DICOM stores an age as three digits and a unit, so the plain 45 of the request becomes 045Y.
    EXPECT_EQ(PyValues("PatientAge", files), QStringList(4, "045Y"));
    EXPECT_EQ(PyValues("PatientBirthDate", files), QStringList(4, "19790315"));
    EXPECT_EQ(PyValues("PatientSex", files), QStringList(4, "F"));
    EXPECT_EQ(PyValues("ReferringPhysicianName", files), QStringList(4, "DOC^ONE"));
    // Six of the seven tags are the six fields of the request. The seventh, (0008,0005), names the
    // character set, which the Korean patient name needs to be readable.
    EXPECT_EQ(DifferingTags(before, DumpTags(files[0], true)),
              QStringList({"(0008,0005)", "(0008,0090)", "(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)",
                           "(0010,1010)"}));
    EXPECT_EQ(s.Column("PATIENT_ID", "1.2.20"), "P1");
}

// Asks the request for its elements directly, without files or a store. Name, sex and referring
// physician are empty, the age is not a number and 31 February does not exist, so of the six
// fields just the patient ID is left.
TEST(HeaderRewrite, PatientDataLeavesOutWhatIsEmptyOrNoValidValue)
{
    HEADER_REWRITE_REQUEST req;
    req.kind = HeaderRewriteKind::PatientData;
    req.patient.PatientID = "P9";
    req.patient.PatientAge = "forty";
    req.patient.PatientBirthDate = "19790231";
    const std::vector<DicomPatch::ElementText> e = req.Elements();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].group, 0x0010);
    EXPECT_EQ(e[0].element, 0x0020);
    EXPECT_EQ(e[0].value, "P9");
}

} // namespace
