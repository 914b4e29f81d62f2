// Moving stored images to another patient through the work function: real DICOM files in a store, the scratch
// database, dcmdump read-backs.
#include "ImageMoveTestCommon.h"

#include <QStringDecoder>

namespace {

// Decodes the whole log as UTF-16LE. A file that can't be opened gives an empty string, so a
// missing log fails the caller's text check instead of stopping the run.
QString ReadLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder utf16(QStringDecoder::Utf16LE);
    return utf16(f.readAll());
}

TEST(ImageMove, TwoDImageGoesToTheTargetWithItsIdentityAndRow)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.AddPatient(MakePatient("P1", "OLD^PAT")));
    ASSERT_TRUE(s.AddPatient(Target()));
    const IMAGE_TABLE img = StoredImage("1.2.10", "img1.dcm");
    ASSERT_TRUE(InsertImage(s.bdb.db, img));
    ASSERT_TRUE(s.MakeDicom("P1/20240101/img1.dcm"));
    // Shares the base name of the DICOM file and has to travel with it. The content is plain text,
    // so this companion is moved without being a real picture.
    s.Write("P1/20240101/img1.jpg", "jpeg copy");
    QDir().mkpath(QFileInfo(s.LogPath()).path());
    // Taken before the move, because the source file no longer exists when the tags are compared.
    const auto before = DumpTags(s.Path("P1/20240101/img1.dcm"));

    IMAGE_MOVE_REQUEST req = s.Request({img}, Target());
    std::vector<std::pair<int, QString>> steps;
    const IMAGE_MOVE_RESULT res = RunImageMove(
        s.bdb.db, req, [&](int done, int total, const QString& caption) {
            // One image counts as one step, although two files move.
            EXPECT_EQ(total, 1);
            steps.emplace_back(done, caption);
        });

    EXPECT_TRUE(res.reachedEnd);
    EXPECT_TRUE(res.messages.empty());
    EXPECT_EQ(res.movedUids, QStringList{"1.2.10"});
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), std::make_pair(1, QStringLiteral("Moving ( 1 / 1 )")));
    EXPECT_EQ(s.FilesBelow("P2/20240101"), QStringList({"img1.dcm", "img1.jpg"}));
    EXPECT_FALSE(QFileInfo::exists(s.Path("P1"))); // sources gone, empty folders removed
    // The list is exact: name, ID, birth date, sex and age take the target's values, and a change
    // to any other tag, such as a UID, fails here.
    EXPECT_EQ(DifferingTags(before, DumpTags(s.Path("P2/20240101/img1.dcm"))),
              QStringList({"(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)", "(0010,1010)"}));
    const auto after = DumpTags(s.Path("P2/20240101/img1.dcm"));
    // dcmdump prints text values in square brackets, so including them matches the whole value and
    // not just a part of a longer one.
    EXPECT_TRUE(after.at("(0010,0010)").contains("[NEW^PAT]"));
    EXPECT_TRUE(after.at("(0010,0020)").contains("[P2]"));
    // The row keeps the folder relative to the store, with backslashes and a trailing one,
    // whatever separators the test paths use.
    EXPECT_EQ(s.Column("FILE_PATH", "1.2.10"), "P2\\20240101\\");
    EXPECT_EQ(s.Column("PATIENT_ID", "1.2.10"), "P2");
    // P1 has lost its only image and must read N, while P2 now owns one and must read Y.
    EXPECT_EQ(s.Match("P1"), "N");
    EXPECT_EQ(s.Match("P2"), "Y");
    const QString log = ReadLog(s.LogPath());
    EXPECT_TRUE(log.contains("[MoveFile_Server]" + tz::ToWindowsPath(s.Path("P1/20240101/img1.dcm")) + " to " +
                             tz::ToWindowsPath(s.Path("P2/20240101/img1.dcm"))))
        << log.toStdString();
}

// A CT volume of five slices with its project file and raw projections.
struct CtCase {
    const char* what;
    int fileType;
    const char* newRecon;     // empty: no key
    // Whether proj.ini and the first three projections follow the slices; when false they stay in
    // the source folder.
    bool projectMoves;
};

// Fills the row through a pointer because the ASSERT macros need a function that returns void. The
// row itself is not inserted; each test does that when it is ready.
void WriteCt(MoveStore& s, const CtCase& c, IMAGE_TABLE* row)
{
    *row = StoredImage("1.2.20", "CT_1", "01");
    // Matches the five slice files written below, CT_1_0000.dcm to CT_1_0004.dcm.
    row->IMAGE_NUM = "5";
    row->PROJECTINI = "proj";
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(s.MakeDicom(QString::asprintf("P1/20240101/CT_1_%04d.dcm", k)));
    const bool newNames = QByteArray(c.newRecon) == "1";
    QByteArray ini = QByteArray(c.newRecon).isEmpty() ? "" : "[Recon]\r\nNewRecon=" + QByteArray(c.newRecon) + "\r\n";
    // Both spellings of the section are present, and only the one that fits NewRecon holds the
    // true count. With "1" that is [CTsettings] with 3; with "0" or no key it is [CT settings].
    // Reading the wrong section gives 7 and would take along all seven projections, which the file
    // lists in the test would show.
    ini += newNames ? "[CTsettings]\r\nImageCount=3\r\n[CT settings]\r\nImageCount=7\r\n"
                    : "[CT settings]\r\nImageCount=3\r\n[CTsettings]\r\nImageCount=7\r\n";
    s.Write("P1/20240101/proj.ini", ini);
    for (int i = 0; i < 7; ++i) // only the first three belong to the project
        s.Write(QString::asprintf("P1/20240101/proj_%04d.raw", i));
}

TEST(ImageMove, CtVolumeMovesWithItsProjectOnTheStoreMachineOnly)
{
    const CtCase cases[] = {
        {"new section names", 0, "1", true},
        {"old section names", 0, "0", true},
        {"no NewRecon key", 0, "", true},
        {"client machine", 1, "1", false},
    };
    for (const CtCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes the same file names and the same UID, so each needs a store of its
        // own.
        MoveStore s;
        ASSERT_TRUE(s.ready());
        s.cfg.m_nFileType = c.fileType;
        IMAGE_TABLE row;
        WriteCt(s, c, &row);
        ASSERT_TRUE(InsertImage(s.bdb.db, row));
        IMAGE_MOVE_REQUEST req = s.Request({row}, Target());
        QList<int> done;
        const IMAGE_MOVE_RESULT res = RunImageMove(s.bdb.db, req, [&](int d, int total, const QString&) {
            EXPECT_EQ(total, 5);
            done << d;
        });
        EXPECT_TRUE(res.reachedEnd);
        // Seven calls for five slices: the count starts at 0 and 5 is reported twice. The sequence
        // is the same when the project stays behind, so its files add no step.
        EXPECT_EQ(done, QList<int>({0, 1, 2, 3, 4, 5, 5}));
        QStringList moved{"CT_1_0000.dcm", "CT_1_0001.dcm", "CT_1_0002.dcm", "CT_1_0003.dcm", "CT_1_0004.dcm"};
        // Projections beyond the count of 3 stay in every case, even when the project moves.
        QStringList left{"proj_0003.raw", "proj_0004.raw", "proj_0005.raw", "proj_0006.raw"};
        const QStringList project{"proj.ini", "proj_0000.raw", "proj_0001.raw", "proj_0002.raw"};
        (c.projectMoves ? moved : left) << project;
        moved.sort();
        // Needed for the client case, where proj.ini is appended after proj_0006.raw but sorts
        // before it, since '.' comes before '_'.
        left.sort();
        EXPECT_EQ(s.FilesBelow("P2/20240101"), moved);
        EXPECT_EQ(s.FilesBelow("P1/20240101"), left);
        for (int k : {0, 4})
            EXPECT_TRUE(DumpTags(s.Path(QString::asprintf("P2/20240101/CT_1_%04d.dcm", k))).at("(0010,0020)").contains("[P2]"));
        EXPECT_EQ(s.Column("FILE_PATH", "1.2.20"), "P2\\20240101\\");
    }
}

TEST(ImageMove, CtWithADamagedSliceStaysWhole)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE row;
    WriteCt(s, {"damaged", 0, "1", true}, &row);
    // A DICOM file starts with a 128-byte preamble, so 60 bytes leave not even the signature.
    // Slices 0 to 2 are intact and come before the damaged one, yet they must not end up at the
    // target either.
    ASSERT_TRUE(QFile::resize(s.Path("P1/20240101/CT_1_0003.dcm"), 60));
    ASSERT_TRUE(InsertImage(s.bdb.db, row));
    const QStringList sources = s.FilesBelow("P1/20240101");
    IMAGE_MOVE_REQUEST req = s.Request({row}, Target());
    const IMAGE_MOVE_RESULT res = RunImageMove(s.bdb.db, req);

    // Reaching the end means that the run was not cut short; it can be true although an image was
    // kept.
    EXPECT_TRUE(res.reachedEnd);
    EXPECT_EQ(res.keptUids, QStringList{"1.2.20"});
    // Two messages for one image: first the cause, naming the slice, then the outcome for the
    // whole volume. The ASSERT protects the indexing below.
    ASSERT_EQ(res.messages.size(), 2u);
    EXPECT_EQ(res.messages[0].kind, IMAGE_MOVE_MESSAGE::Kind::ReadFailed);
    EXPECT_TRUE(res.messages[0].detail.contains("CT_1_0003.dcm"));
    EXPECT_EQ(res.messages[1].kind, IMAGE_MOVE_MESSAGE::Kind::ImageStays);
    EXPECT_EQ(s.FilesBelow("P1/20240101"), sources);
    EXPECT_EQ(s.FilesBelow("P2/20240101"), QStringList());
    EXPECT_EQ(s.Column("FILE_PATH", "1.2.20"), "P1\\20240101\\");
    EXPECT_EQ(s.Column("PATIENT_ID", "1.2.20"), "P1");
}

TEST(ImageMove, FailedRowUpdateTakesEveryFileBack)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE ct;
    WriteCt(s, {"row fails", 0, "1", true}, &ct);
    const IMAGE_TABLE img = StoredImage("1.2.30", "img3.dcm");
    ASSERT_TRUE(s.MakeDicom("P1/20240101/img3.dcm"));
    s.Write("P1/20240101/img3.jpg");
    ASSERT_TRUE(InsertImage(s.bdb.db, ct));
    ASSERT_TRUE(InsertImage(s.bdb.db, img));
    // The server itself refuses the update, as a lost column or a broken table would.
    ASSERT_TRUE(s.bdb.Exec("CREATE TRIGGER refuse_moves BEFORE UPDATE ON image FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no moves today'"));
    // Covers slices, project files and the jpeg copy, so one comparison afterwards shows whether
    // anything was left behind at the target.
    const QStringList sources = s.FilesBelow("P1/20240101");
    IMAGE_MOVE_REQUEST req = s.Request({ct, img}, Target());
    const IMAGE_MOVE_RESULT res = RunImageMove(s.bdb.db, req);

    // The failure of the first image does not end the run: the second is tried too and gets its
    // own message.
    EXPECT_EQ(res.keptUids, QStringList({"1.2.20", "1.2.30"}));
    ASSERT_EQ(res.messages.size(), 2u);
    for (const IMAGE_MOVE_MESSAGE& m : res.messages) {
        EXPECT_EQ(m.kind, IMAGE_MOVE_MESSAGE::Kind::RowFailed);
        // The server's own error text has to reach the message detail.
        EXPECT_TRUE(m.detail.contains("no moves today")) << m.detail.toStdString();
    }
    EXPECT_EQ(s.FilesBelow("P1/20240101"), sources);
    EXPECT_EQ(s.FilesBelow("P2/20240101"), QStringList());
    for (const char* uid : {"1.2.20", "1.2.30"})
        EXPECT_EQ(s.Column("PATIENT_ID", uid), "P1");
}

TEST(ImageMove, FaceWithoutScanIsStillRepointed)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    IMAGE_TABLE face = StoredImage("1.2.40", "face1", "10");
    // Only the preview exists, with no scan file beside it. The missing scan must raise no
    // message, and the row must still follow the preview to P2.
    s.Write("P1/20240101/face1.bmp", "preview");
    ASSERT_TRUE(InsertImage(s.bdb.db, face));
    IMAGE_MOVE_REQUEST req = s.Request({face}, Target());
    const IMAGE_MOVE_RESULT res = RunImageMove(s.bdb.db, req);
    EXPECT_TRUE(res.messages.empty()) << (res.messages.empty() ? "" : res.messages[0].detail.toStdString());
    EXPECT_EQ(res.movedUids, QStringList{"1.2.40"});
    EXPECT_EQ(s.FilesBelow("P2/20240101"), QStringList{"face1.bmp"});
    EXPECT_EQ(s.Column("FILE_PATH", "1.2.40"), "P2\\20240101\\");
}

TEST(ImageMove, NothingMovesWhereNoSafePlaceIsKnown)
{
    // Each case spoils one part of the target path: the storage number has no entry, "../P2" would
    // climb out of the store, and "P\2" would split into two folders on Windows.
    struct Case {
        const char* what;
        QString storage;
        QString targetId;
    } cases[] = {
        {"storage not in the table", "7", "P2"},
        {"ID that is no folder name", "0", "../P2"},
        {"ID with a separator", "0", "P\\2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveStore s;
        ASSERT_TRUE(s.ready());
        IMAGE_TABLE img = StoredImage("1.2.50", "img5.dcm");
        img.STORAGE_NUM = c.storage;
        ASSERT_TRUE(s.MakeDicom("P1/20240101/img5.dcm"));
        ASSERT_TRUE(InsertImage(s.bdb.db, img));
        IMAGE_MOVE_REQUEST req = s.Request({img}, Target(c.targetId));
        const IMAGE_MOVE_RESULT res = RunImageMove(s.bdb.db, req);
        EXPECT_EQ(res.keptUids, QStringList{"1.2.50"});
        ASSERT_FALSE(res.messages.empty());
        // The refusal is the first message, with no read or row failure ahead of it.
        EXPECT_EQ(res.messages.front().kind, IMAGE_MOVE_MESSAGE::Kind::ImageStays);
        EXPECT_EQ(s.FilesBelow("P1/20240101"), QStringList{"img5.dcm"});
        // Looks at the folders directly below the store root, so even an empty folder created for
        // the target would fail the case.
        EXPECT_EQ(QDir(s.root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"P1"});
        EXPECT_EQ(s.Column("PATIENT_ID", "1.2.50"), "P1");
    }
}

} // namespace
