// The implant-planning link: the work folder read from the program's Config.xml, the case folder with the CT copied
// into it, the hand-off file, the command line, the project chooser.
#include "External3DTestCommon.h"

#include "common/DicomFixtures.h"
#include "common/TestApp.h"

#include "AppConfig.h"
#include "CR2GateDlg.h"
#include "R2GateLink.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The case folder name the tests expect for the job that SetUp builds: patient ID P1, patient name
// Hong, then study date 20240102 and study time 101112 run together. A change to one of those
// fields in SetUp needs the same change here, in kCaseWindows and in Parameters.
const QString kCaseName = QStringLiteral("P1_Hong_20240102101112");
const QByteArray kCaseWindows = "C:\\R2Work\\P1_Hong_20240102101112";
// A raw string, so the path holds a single backslash. The path stands in the second attribute of
// WorkFolder, which is the position the reader goes by, not the attribute's name.
const char* kConfig = R"(<?xml version="1.0" encoding="utf-8"?>
<R2Gate><Settings><WorkFolder Name="Work" Path="C:\R2Work"/></Settings></R2Gate>)";

// Gives the whole command line as one string. Callers wrap it in a one-element list, so a link
// that split it into several arguments would fail the comparison.
QString Parameters(const char* workType)
{
    // The second part is a raw string, so its doubled backslashes are really in the expected text.
    // The command line doubles them, while temp.txt holds the same path with single ones.
    return QStringLiteral("-EXTENDED -TYPE=QMZ_R2CT -VER=1 -WORKTYPE=%1 "
                          R"(-REFERENCE=C:\\R2Work\\P1_Hong_20240102101112\\temp.txt)")
        .arg(QLatin1String(workType));
}

class R2GateTest : public ::testing::Test {
protected:
    // Three CT slices, made once by pydicom and copied into each test's store.
    static void SetUpTestSuite()
    {
        // Made before the pydicom check, so the pointer is set even when no slices are written.
        // SetUp repeats the check and skips each test in that case.
        s_slices = std::make_unique<QTemporaryDir>();
        if (!dcmfix::HavePydicom())
            return;
        dcmfix::Fixture f;
        f.rows = 16;
        f.cols = 16;
        f.extra = QStringLiteral("ds.Modality='CT'; ds.PatientID='P1'; ds.PatientName='Hong'");
        for (int i = 0; i < 3; ++i) {
            // An empty return means the slice was written. ADD_FAILURE records the error without
            // leaving the loop, so each slice that fails is reported.
            const QString error = dcmfix::Write(s_slices->filePath(SliceName(i)), f);
            if (!error.isEmpty())
                ADD_FAILURE() << error.toStdString();
        }
    }
    // Destroying the QTemporaryDir removes the slices from disk at the end of the suite, not at
    // some point during static destruction.
    static void TearDownTestSuite() { s_slices.reset(); }
    // Pads the index to four digits: 1 gives CT_1_0001.dcm. The part before the number has to
    // equal the FILE_NAME set in SetUp, and kAllSlices spells out the same three names.
    static QString SliceName(int i) { return QStringLiteral("CT_1_%1.dcm").arg(i, 4, 10, QLatin1Char('0')); }

    void SetUp() override
    {
        // A fatal assertion or a skip in SetUp keeps the test body from running, so the tests can
        // take for granted that the folders, Config.xml and stored slices are there.
        ASSERT_TRUE(home.isValid());
        if (!dcmfix::HavePydicom())
            GTEST_SKIP() << "python3-pydicom with numpy is needed for the CT slices";
        job = e3d::MakeJob(home.path(), home.filePath(QStringLiteral("store")));
        // The planning program is not the list's first entry.
        e3d::SetViewers(job, {{QStringLiteral("C:\\OnDemand3D\\OnDemand3DApp.exe"), {}},
                              {QStringLiteral("C:\\Xelis\\Xelis.exe"), {}},
                              {QStringLiteral("C:\\MEGAGEN\\R2Gate\\R2Gate.exe"), {}}});
        // The home folder's drives/C stands in for drive C:, so this is the folder of the
        // R2Gate.exe entry set above. Config.xml is put beside that program because the link looks
        // for it there.
        programFolder = home.filePath(QStringLiteral("drives/C/MEGAGEN/R2Gate"));
        work = home.filePath(QStringLiteral("drives/C/R2Work"));
        caseFolder = work + QLatin1Char('/') + kCaseName;
        // Only the work folder is made, not the case folder. The tests can then tell from the case
        // folder whether a request got as far as creating it.
        ASSERT_TRUE(QDir().mkpath(work));
        ASSERT_TRUE(e3d::PutFile(programFolder + QStringLiteral("/Config.xml"), kConfig));
        job.image.PATIENT_ID = QStringLiteral("P1");
        job.image.STUDY_UID = QStringLiteral("1.2.3");
        job.image.STUDY_DATE = QStringLiteral("20240102");
        job.image.STUDY_TIME = QStringLiteral("101112");
        job.image.FILE_NAME = QStringLiteral("CT_1");
        job.image.FILE_PATH = QStringLiteral("P1\\20240102\\CT\\");
        job.image.STORAGE_NUM = QStringLiteral("0");
        job.image.TYPE_CODE = QStringLiteral("01");
        job.image.IMAGE_NUM = QStringLiteral("3");
        // Filled once the fields above are set, so the list entry carries the same values as
        // job.image.
        job.imageList = {job.image};
        job.patient.PATIENT_ID = QStringLiteral("P1");
        job.patient.PATIENT_NAME = QStringLiteral("Hong");
        // FILE_PATH, written with Windows separators, maps to this folder under the store. The two
        // must agree or the link finds no slices to copy.
        const QString stored = home.filePath(QStringLiteral("store/P1/20240102/CT"));
        ASSERT_TRUE(QDir().mkpath(stored));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(QFile::copy(s_slices->filePath(SliceName(i)), stored + QLatin1Char('/') + SliceName(i)));
        }
    }

    QStringList Slices() const
    {
        // Sorted by name, so the result can be compared directly with kAllSlices. A case folder
        // that does not exist gives an empty list.
        return QDir(caseFolder).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    }
    // Lists files as well as folders, so a stray file left in the work folder also breaks a
    // comparison.
    QStringList WorkEntries() const { return QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
    QByteArray TempTxt() const { return e3d::FileBytes(caseFolder + QStringLiteral("/temp.txt")); }
    // A case folder as an earlier request and the planning program left it.
    void EarlierCase(bool slices, const QStringList& projects, const QByteArray& handOff)
    {
        // A failed assertion in this helper returns only from the helper. The calling test is
        // marked as failed but goes on running.
        ASSERT_TRUE(QDir().mkpath(caseFolder));
        for (int i = 0; slices && i < 3; ++i) {
            // QFile::copy does not overwrite, so the case folder must not hold these slices yet. A
            // test that calls this more than once removes the folder first.
            ASSERT_TRUE(QFile::copy(s_slices->filePath(SliceName(i)), caseFolder + QLatin1Char('/') + SliceName(i)));
        }
        for (const QString& p : projects) {
            ASSERT_TRUE(e3d::PutFile(caseFolder + QLatin1Char('/') + p, "project"));
        }
        // An empty hand-off means that no temp.txt is written, not that an empty one is.
        if (!handOff.isEmpty()) {
            ASSERT_TRUE(e3d::PutFile(caseFolder + QStringLiteral("/temp.txt"), handOff));
        }
    }

    static std::unique_ptr<QTemporaryDir> s_slices;
    // GoogleTest builds a new fixture object for each test, so the home folder, job and host start
    // fresh. Only s_slices is shared between tests.
    ProgramHome home;
    JOB3D_CONTEXT job;
    e3d::RecordingHost host;
    QString programFolder, work, caseFolder;
};
std::unique_ptr<QTemporaryDir> R2GateTest::s_slices;

const QStringList kAllSlices{QStringLiteral("CT_1_0000.dcm"), QStringLiteral("CT_1_0001.dcm"),
                             QStringLiteral("CT_1_0002.dcm")};

TEST_F(R2GateTest, FirstRequestMakesTheCaseFolderAndStartsNewWork)
{
    RunR2GateLink(job, host);
    EXPECT_TRUE(host.m_boxes.empty());
    EXPECT_EQ(WorkEntries(), QStringList{kCaseName});
    EXPECT_EQ(Slices(), kAllSlices);
    // Without a project the hand-off is a heading line and a path line, both ended by CR LF, and
    // there is no WORK_PATH part.
    EXPECT_EQ(TempTxt(), "OPERATION_PATH\r\n" + kCaseWindows + "\r\n");
    EXPECT_TRUE(host.m_chooserFolders.isEmpty());
    ASSERT_EQ(host.m_starts.size(), 1u);
    // The planning program's own entry, though another viewer comes first in the list.
    EXPECT_EQ(host.m_starts[0].program, programFolder + QStringLiteral("/R2Gate.exe"));
    EXPECT_EQ(host.m_starts[0].args, QStringList{Parameters("NEW")});
    EXPECT_TRUE(host.m_starts[0].workDir.isEmpty());
}

TEST_F(R2GateTest, AgainWithoutProjectCopiesAgainAndKeepsTheHandOff)
{
    RunR2GateLink(job, host);
    ASSERT_EQ(host.m_starts.size(), 1u);
    // Two slices stay behind, so the folder still counts as an earlier case, and the gap shows
    // whether the second request copies the CT again. The odd text in temp.txt shows whether the
    // hand-off was rewritten.
    ASSERT_TRUE(QFile::remove(caseFolder + QLatin1Char('/') + SliceName(1)));
    ASSERT_TRUE(e3d::PutFile(caseFolder + QStringLiteral("/temp.txt"), "as the program left it"));
    ASSERT_TRUE(e3d::PutFile(caseFolder + QStringLiteral("/notes.txt"), "kept"));

    RunR2GateLink(job, host);
    EXPECT_EQ(Slices(), kAllSlices);
    EXPECT_EQ(TempTxt(), QByteArray("as the program left it"));
    EXPECT_EQ(e3d::FileBytes(caseFolder + QStringLiteral("/notes.txt")), QByteArray("kept"));
    EXPECT_TRUE(host.m_chooserFolders.isEmpty());
    ASSERT_EQ(host.m_starts.size(), 2u);
    EXPECT_EQ(host.m_starts[1].args, QStringList{Parameters("NEW")});
    EXPECT_TRUE(host.m_boxes.empty());
}

TEST_F(R2GateTest, CaseFolderWithoutSlicesOrProjectsGetsBoth)
{
    // The folder exists but holds no slices. Unlike in the test above, the old hand-off must then
    // be replaced: "stale" may not survive.
    EarlierCase(false, {}, "stale");
    RunR2GateLink(job, host);
    EXPECT_EQ(Slices(), kAllSlices);
    EXPECT_EQ(TempTxt(), "OPERATION_PATH\r\n" + kCaseWindows + "\r\n");
    ASSERT_EQ(host.m_starts.size(), 1u);
    EXPECT_EQ(host.m_starts[0].args, QStringList{Parameters("NEW")});
}

TEST_F(R2GateTest, SavedProjectsAreOfferedAndTheAnswerDecides)
{
    struct Case {
        const char* name;
        bool slices;      // the case folder holds the CT already
        int answer;       // 1 IDOK, 2 IDCANCEL
        const char* choice;
        const char* workType;  // null: nothing started
        QByteArray handOff;
    };
    // Cancel has to leave these bytes as they are. New work expects the same bytes too, since its
    // hand-off names only the case folder.
    const QByteArray earlier = "OPERATION_PATH\r\n" + kCaseWindows + "\r\n";
    // Opening b.proj adds a WORK_PATH heading and the project's full Windows path after the
    // operation path, with no line end after it. The start then carries WORKTYPE=OPEN_WORK instead
    // of NEW.
    const Case cases[] = {
        {"new work", true, 1, "", "NEW", earlier},
        {"open a project", true, 1, "b.proj", "OPEN_WORK",
         "OPERATION_PATH\r\n" + kCaseWindows + "\r\nWORK_PATH\r\n" + kCaseWindows + "\\b.proj"},
        {"cancel", true, 2, "", nullptr, earlier},
        {"projects without slices: the CT comes first", false, 2, "", nullptr, earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since EarlierCase cannot copy slices over existing
        // ones and a changed temp.txt would blur the next result.
        QDir(caseFolder).removeRecursively();
        EarlierCase(c.slices, {QStringLiteral("b.proj"), QStringLiteral("A.proj")}, earlier);
        e3d::RecordingHost h;
        h.m_chooserResult = c.answer;
        h.m_chooserChoice = QLatin1String(c.choice);
        RunR2GateLink(job, h);
        // One entry means the chooser was asked exactly once. It gets the folder on the test's
        // disk, not the Windows path written to temp.txt.
        EXPECT_EQ(h.m_chooserFolders, QStringList{caseFolder});
        // Holds for the cancelled cases as well: when slices are missing they are copied before
        // the chooser is shown, so a cancel does not undo the copy.
        EXPECT_EQ(Slices(), kAllSlices);
        EXPECT_EQ(TempTxt(), c.handOff);
        EXPECT_TRUE(h.m_boxes.empty());
        if (!c.workType) {
            EXPECT_TRUE(h.m_starts.empty());
            continue;
        }
        ASSERT_EQ(h.m_starts.size(), 1u);
        EXPECT_EQ(h.m_starts[0].args, QStringList{Parameters(c.workType)});
    }
}

TEST_F(R2GateTest, NoWorkFolderStopsBeforeAnythingIsMade)
{
    struct Case {
        const char* name;
        const char* config;  // null: no Config.xml
        const char* said;    // the box's text
    };
    // A missing file and an unreadable one give the same text. A lone Path attribute is not enough
    // because the value is taken from the second attribute, and an empty second value is refused
    // with the same message.
    const Case cases[] = {
        {"no Config.xml", nullptr, "File Not Found"},
        {"not XML", "<R2Gate><WorkFolder", "File Not Found"},
        {"no WorkFolder element", "<R2Gate><Folder Name=\"Work\" Path=\"C:\\R2Work\"/></R2Gate>",
         "The implant-planning program's Config.xml has no WorkFolder element."},
        {"one attribute only", "<R2Gate><WorkFolder Path=\"C:\\R2Work\"/></R2Gate>",
         "The WorkFolder element of the implant-planning program's Config.xml names no work folder."},
        {"an empty work folder", "<R2Gate><WorkFolder Name=\"Work\" Path=\"\"/></R2Gate>",
         "The WorkFolder element of the implant-planning program's Config.xml names no work folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is ignored on purpose, because the file is already gone after the case that
        // writes none.
        QFile::remove(programFolder + QStringLiteral("/Config.xml"));
        if (c.config) {
            ASSERT_TRUE(e3d::PutFile(programFolder + QStringLiteral("/Config.xml"), c.config));
        }
        e3d::RecordingHost h;
        RunR2GateLink(job, h);
        ASSERT_EQ(h.m_boxes.size(), 1u);
        EXPECT_EQ(h.m_boxes[0].text, QLatin1String(c.said));
        EXPECT_EQ(h.m_boxes[0].caption, GetMultiString(20, 3));
        ASSERT_FALSE(h.m_log.isEmpty());
        EXPECT_TRUE(h.m_log.last().startsWith(QLatin1String("1 ")));
        EXPECT_TRUE(h.m_starts.empty());
        // The work folder itself exists from SetUp, so an empty listing proves that the request
        // stopped before making a case folder.
        EXPECT_TRUE(WorkEntries().isEmpty());
    }
}

TEST_F(R2GateTest, NoPlanningEntryOrNoStartIsReported)
{
    struct Case {
        const char* name;
        std::function<void(JOB3D_CONTEXT&, e3d::RecordingHost&)> setup;
        bool folderMade;
        const char* logged;
    };
    // Both failures show the user the same box, so the log text is what tells them apart. With no
    // planning entry nothing is created, while a failed start comes after the case folder was
    // made.
    const Case cases[] = {
        {"no planning entry",
         [](JOB3D_CONTEXT& j, e3d::RecordingHost&) {
             e3d::SetViewers(j, {{QStringLiteral("C:\\OnDemand3D\\OnDemand3DApp.exe"), {}}});
         },
         false, "no implant-planning program"},
        // Nothing is installed at the configured path.
        {"the program does not start", [](JOB3D_CONTEXT&, e3d::RecordingHost& h) { h.m_reallyStart = true; }, true,
         "did not start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(caseFolder).removeRecursively();
        // The setup function may replace the viewer list, so it works on a copy and the next case
        // gets the fixture's job unchanged.
        JOB3D_CONTEXT j = job;
        e3d::RecordingHost h;
        c.setup(j, h);
        RunR2GateLink(j, h);
        ASSERT_EQ(h.m_boxes.size(), 1u);
        EXPECT_EQ(h.m_boxes[0].text, GetMultiString(20, 108));
        EXPECT_EQ(h.m_boxes[0].caption, GetMultiString(20, 3));
        ASSERT_FALSE(h.m_log.isEmpty());
        EXPECT_TRUE(h.m_log.last().contains(QLatin1String(c.logged))) << h.m_log.last().toStdString();
        EXPECT_EQ(QFileInfo(caseFolder).isDir(), c.folderMade);
    }
}

TEST_F(R2GateTest, CancelDuringTheCopyStartsNothing)
{
    // Set before the request begins. The case folder is still made and stays behind, and a cancel
    // by the user brings up no message box.
    host.m_cancel = 1;
    RunR2GateLink(job, host);
    EXPECT_TRUE(host.m_starts.empty());
    EXPECT_TRUE(host.m_boxes.empty());
    EXPECT_TRUE(QFileInfo(caseFolder).isDir());
}

TEST_F(R2GateTest, CaseFolderIsOneNameInTheWorkFolder)
{
    // A work folder written with a trailing backslash, an ID and a name that hold separators.
    ASSERT_TRUE(e3d::PutFile(programFolder + QStringLiteral("/Config.xml"),
                             "<R2Gate><WorkFolder Name=\"Work\" Path=\"C:\\R2Work\\\"/></R2Gate>"));
    job.image.PATIENT_ID = QStringLiteral("../x");
    job.patient.PATIENT_NAME = QStringLiteral("A/B\\C");
    RunR2GateLink(job, host);
    // The ID "../x" turns into "__x" and the name "A/B\C" into "A_B_C", so no part of either can
    // act as a path step.
    const QString name = QStringLiteral("__x_A_B_C_20240102101112");
    EXPECT_EQ(WorkEntries(), QStringList{name});
    // Lists the level above the work folder. If the ".." had been followed, a folder would turn up
    // here beside the two that SetUp made.
    EXPECT_EQ(QDir(home.filePath(QStringLiteral("drives/C"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("MEGAGEN"), QStringLiteral("R2Work")}));
    // The configured path already ends in a backslash, yet only one may stand between it and the
    // case name. The command line below likewise has one doubled separator, not two.
    EXPECT_EQ(e3d::FileBytes(work + QLatin1Char('/') + name + QStringLiteral("/temp.txt")),
              "OPERATION_PATH\r\nC:\\R2Work\\" + name.toLatin1() + "\r\n");
    ASSERT_EQ(host.m_starts.size(), 1u);
    EXPECT_EQ(host.m_starts[0].args,
              QStringList{QStringLiteral(R"(-EXTENDED -TYPE=QMZ_R2CT -VER=1 -WORKTYPE=NEW -REFERENCE=C:\\R2Work\\)") +
                          name + QStringLiteral(R"(\\temp.txt)")});
}

TEST(R2GateWorkFolder, SecondAttributeInTheFilesOwnOrder)
{
    struct Case {
        const char* name;
        const char* xml;
        const char* work;
    };
    // With attributes Zeta, Path, Alpha and Name the answer is the value of Path, purely because
    // it is written second. The element is the first WorkFolder in document order below the
    // document element, at whatever depth, and a namespace declaration takes up an attribute
    // position.
    const Case cases[] = {
        // Orders a hash would shuffle.
        {"written order", R"(<C><WorkFolder Zeta="z" Path="C:\W" Alpha="a" Name="n"/></C>)", "C:\\W"},
        {"deep below", R"(<C><A><B><WorkFolder k="1" v="D:\Deep"/></B></A></C>)", "D:\\Deep"},
        {"the first of two", R"(<C><WorkFolder a="1" b="first"/><WorkFolder a="2" b="second"/></C>)", "first"},
        {"not the document element", R"(<WorkFolder a="1" b="root"><WorkFolder a="2" b="child"/></WorkFolder>)",
         "child"},
        {"a namespace declaration counts", R"(<C><WorkFolder xmlns:x="urn:x" Path="E:\P"/></C>)", "E:\\P"},
        {"entities", R"(<C><WorkFolder a="1" b="C:\A&amp;B &#xD55C;"/></C>)", "C:\\A&B \xED\x95\x9C"},
        {"UTF-16 file", nullptr, "C:\\Work16"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.xml ? QByteArray(c.xml) : QByteArray();
        if (!c.xml) {
            const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                                "<C><WorkFolder Name=\"W\" Path=\"C:\\Work16\"/></C>");
            // The byte order mark FF FE comes first, followed by the text in little-endian UTF-16
            // to match it.
            bytes = QByteArray("\xFF\xFE", 2) + tz::ToUtf16LeBytes(text);
        }
        ASSERT_TRUE(e3d::PutFile(dir.filePath(QStringLiteral("Config.xml")), bytes));
        // Filled beforehand so that the check below proves a successful read clears the text, not
        // merely that it leaves it alone.
        QString problem = QStringLiteral("stale");
        EXPECT_EQ(ReadR2GateWorkFolder(dir.path(), &problem), QString::fromUtf8(c.work));
        EXPECT_TRUE(problem.isEmpty());
    }
}

TEST(R2GateTempFile, WrittenWholeOrOnlyDeleted)
{
    struct Case {
        const char* name;
        QString operation, workPath;
        bool exists;
        QByteArray bytes;
    };
    // Korean characters in the path show that the hand-off is written as UTF-8; an encoding that
    // could not hold them would change the bytes.
    const QString k = QStringLiteral("C:\\작업\\P1_홍길동_20240102101112");
    // An empty operation path means the old file is deleted and none is written. A project path
    // adds the WORK_PATH part after the operation path.
    const Case cases[] = {
        {"only deleted", QString(), QString(), false, {}},
        {"operation path", k, QString(), true, ("OPERATION_PATH\r\n" + k + "\r\n").toUtf8()},
        {"with a project", k, k + QStringLiteral("\\a.proj"), true,
         ("OPERATION_PATH\r\n" + k + "\r\nWORK_PATH\r\n" + k + "\\a.proj").toUtf8()},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("temp.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier hand-off, read-only.
        ASSERT_TRUE(e3d::PutFile(file, "earlier hand-off that was longer than the new one"));
        // The writer has to get past a read-only file, both when it replaces the hand-off and when
        // it only deletes it. Deleting alone also counts as success and returns true.
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
        EXPECT_TRUE(WriteR2GateTempFile(file, c.operation, c.workPath));
        EXPECT_EQ(QFileInfo::exists(file), c.exists);
        if (c.exists) {
            EXPECT_EQ(e3d::FileBytes(file), c.bytes);
        }
    }
    // Missing parent folders are not created; the call reports failure, so the caller must have
    // made the case folder beforehand.
    EXPECT_FALSE(WriteR2GateTempFile(dir.filePath(QStringLiteral("no/such/folder/temp.txt")), QStringLiteral("C:\\K"),
                                     QString()));
}

// The chooser itself, driven as a user drives it.
class R2GateChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is constructed, so this comes
        // before a test can create a dialog.
        TestApp();
        ASSERT_TRUE(dir.isValid());
        // The extension is matched without regard to case, so c.PROJ is listed, and it must end
        // the name, so b.proj.bak is not.
        for (const char* name : {"b.proj", "A.proj", "c.PROJ", "notes.txt", "b.proj.bak"}) {
            ASSERT_TRUE(e3d::PutFile(dir.filePath(QLatin1String(name)), "x"));
        }
        // A folder whose name fits the pattern; only files may appear in the list.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder.proj"))));
    }
    static QStringList Items(const CR2GateDlg& dlg)
    {
        QStringList out;
        // The controls are found by object name, which is their numeric ID written as text.
        // Renaming one in the dialog breaks these lookups.
        const auto* list = dlg.findChild<QListWidget*>(QStringLiteral("1129"));
        for (int i = 0; list && i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(R2GateChooser, ListsTheProjectsSortedWithItsTexts)
{
    CR2GateDlg dlg;
    dlg.SetProjectFolder(dir.path());
    dlg.show();
    EXPECT_EQ(Items(dlg), (QStringList{QStringLiteral("A.proj"), QStringLiteral("b.proj"), QStringLiteral("c.PROJ")}));
    QStringList texts;
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        texts << l->text();
    // The list's contains compares whole entries, so the line break and the double space are part
    // of what is checked.
    EXPECT_TRUE(texts.contains(QStringLiteral("선택된 환자의 작업 내용을 기록한 프로젝트가 존재합니다\n새 작업 또는  "
                                              "프로젝트를 열어 가상 시술을 진행하시겠습니까?")));
    EXPECT_TRUE(texts.contains(QStringLiteral("* R2GATE에서 열어 볼 프로젝트 파일을 선택해 주십시오.")));
    const std::pair<const char*, QString> buttons[] = {{"1267", QStringLiteral("새작업")},
                                                       {"1268", QStringLiteral("프로젝트 열기")},
                                                       {"1270", QStringLiteral("취소")}};
    for (const auto& [id, text] : buttons) {
        const auto* b = dlg.findChild<QPushButton*>(QLatin1String(id));
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->text(), text);
    }
    dlg.close();

    CR2GateDlg none;
    // A folder that does not exist must give an empty list, and the dialog must still open.
    none.SetProjectFolder(dir.filePath(QStringLiteral("missing")));
    none.show();
    EXPECT_TRUE(Items(none).isEmpty());
}

TEST_F(R2GateChooser, AnswersByButtonAndDoubleClick)
{
    struct Case {
        const char* name;
        std::function<void(CR2GateDlg&)> act;  // run once the dialog is open
        int result;
        const char* choice;
    };
    const auto click = [](CR2GateDlg& d, const char* id) {
        QTest::mouseClick(d.findChild<QPushButton*>(QLatin1String(id)), Qt::LeftButton);
    };
    // Rows follow the sorted list: 0 is A.proj, 1 is b.proj and 2 is c.PROJ.
    const auto select = [](CR2GateDlg& d, int row) {
        auto* list = d.findChild<QListWidget*>(QStringLiteral("1129"));
        list->setCurrentRow(row);
        return list;
    };
    const Case cases[] = {
        {"new work", [&](CR2GateDlg& d) { click(d, "1267"); }, 1, ""},
        {"new work with a project selected",
         [&](CR2GateDlg& d) {
             select(d, 1);
             click(d, "1267");
         },
         1, ""},
        {"open the selected project",
         [&](CR2GateDlg& d) {
             select(d, 1);
             click(d, "1268");
         },
         1, "b.proj"},
        {"open without a selection stays open",
         [&](CR2GateDlg& d) {
             click(d, "1268");
             EXPECT_TRUE(d.isVisible());
             click(d, "1270");
         },
         2, ""},
        {"double click",
         [&](CR2GateDlg& d) {
             QListWidget* list = select(d, 2);
             // The item's rectangle is in viewport coordinates, so the mouse events go to the
             // viewport and not to the list widget itself.
             const QRect r = list->visualItemRect(list->item(2));
             // The first click of the pair, then the second as the system reports it.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
         },
         1, "c.PROJ"},
        {"cancel", [&](CR2GateDlg& d) { click(d, "1270"); }, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CR2GateDlg dlg;
        dlg.SetProjectFolder(dir.path());
        bool acted = false, leftOpen = false;
        // DoModal blocks until the dialog closes, so the action has to be queued beforehand. The
        // zero timer fires once the dialog's event loop runs.
        QTimer::singleShot(0, &dlg, [&] {
            acted = true;
            c.act(dlg);
            // A dialog the action left open must not hang the test.
            if (dlg.isVisible())
                QTimer::singleShot(30000, &dlg, [&] {
                    // Only set up when the action did not close the dialog. After 30 seconds it
                    // closes the dialog and raises leftOpen, which turns a hang into a plain test
                    // failure.
                    leftOpen = true;
                    dlg.done(QDialog::Rejected);
                });
        });
        const int result = dlg.DoModal();
        EXPECT_TRUE(acted);
        EXPECT_FALSE(leftOpen);
        EXPECT_EQ(result, c.result);
        // The text is filled only when a project is opened. New work must give an empty choice
        // even though a row was selected, since the caller tells the two apart by this text alone:
        // both return 1.
        EXPECT_EQ(dlg.GetSelectedText(), QLatin1String(c.choice));
    }
}

} // namespace
