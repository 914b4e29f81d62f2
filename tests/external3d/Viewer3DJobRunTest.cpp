// A 3D job's logic without a thread: for each viewer kind and variant, what is downloaded and which program or
// module starts, on a CT volume made with the DICOM tools; the saved-project job's hooks; failures and Cancel.
#include "CtSeries.h"
#include "External3DTestCommon.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "Viewer3DJobs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fixture that runs 3D jobs synchronously against a recording host, so a test can inspect program
// starts, message boxes and waits as soon as the run returns. SetUp builds the store once per
// test; Job then makes a fresh context for each run, so runs within one test share only the store,
// the home folder and the hook table.
struct JobRun : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        volume.root = store.path();
        volume.filePath = QStringLiteral("P1\\20240301\\CT3D\\");
        const QString made = ctseries::Make(volume);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        ct = ctseries::Row(volume);
        // The face scan goes into the same folder as the slices, and its row is a copy of the CT
        // row with its own name, type "10" and an image count of one. The kind 9 case uses it as
        // its image.
        QFile face(ctseries::Native(volume) + QStringLiteral("/FACE_1.trd"));
        ASSERT_TRUE(face.open(QIODevice::WriteOnly));
        face.write("face scan\n");
        face.close();
        faceRow = ct;
        faceRow.FILE_NAME = QStringLiteral("FACE_1");
        faceRow.TYPE_CODE = QStringLiteral("10");
        faceRow.IMAGE_NUM = QStringLiteral("1");
        // The hook table is shared by the whole process. It starts blank here so a test sees only
        // the hooks it installs, and TearDown must put the defaults back, or later tests would
        // call lambdas whose captured locals are gone.
        Viewer3DHooks() = VIEWER3D_HOOKS();
    }
    void TearDown() override { Viewer3DHooks() = DefaultViewer3DHooks(); }

    JOB3D_CONTEXT Job(int kind, int variant, const IMAGE_TABLE& image)
    {
        JOB3D_CONTEXT job = e3d::MakeJob(home.path(), store.path());
        // The order matters: the position in this list is the entry number that the project test
        // puts into m_nCur3DViewer. An entry is not a kind: Tesk3D is entry 2 but runs as kind 8
        // or 9. Only Tesk3D names its own module, so the other program starts are expected to
        // carry the default one.
        e3d::SetViewers(job, {{QStringLiteral("C:\\V\\OnDemand3DApp.exe"), {}},
                              {QStringLiteral("C:\\V\\Xelis.exe"), {}},
                              {QStringLiteral("C:\\V\\Tesk3D.exe"), QStringLiteral("TESKMOD")},
                              {QStringLiteral("C:\\V\\VURA3DModule.exe"), {}},
                              {QStringLiteral("C:\\V\\InVivoDental.exe"), {}}});
        job.kind = kind;
        job.variant = variant;
        job.image = image;
        // Both rows are listed whichever image the job opens; the type "02" project row of the
        // first test is not among them.
        job.imageList = {ct, faceRow};
        PATIENT_TABLE p;
        p.PATIENT_ID = QStringLiteral("P1");
        p.PATIENT_NAME = QStringLiteral("Stand In");
        job.patientList = {p};
        job.patient = p;
        return job;
    }
    QString ProgramName(const e3d::ProgramStart& s) const { return QFileInfo(s.program).fileName(); }
    // The arguments by their leading words ("/read:" ... stands for "/read:<path>").
    static QStringList Shape(const QStringList& args)
    {
        // Paths differ from run to run because the folders are temporary, so they are cut off.
        // Other arguments stay whole, so a wrong module or mailslot name still fails the
        // comparison.
        QStringList out;
        for (const QString& a : args)
            out << (a.startsWith(QLatin1String("/read:")) ? QStringLiteral("/read:")
                    : a.startsWith(QLatin1String("/out:")) ? QStringLiteral("/out:")
                                                           : a);
        return out;
    }

    ProgramHome home;
    QTemporaryDir store;
    ctseries::Volume volume;
    IMAGE_TABLE ct, faceRow;
};

} // namespace

TEST_F(JobRun, EachKindAndVariantDownloadsAndStartsItsViewer)
{
    struct Case {
        int kind, variant;
        const char* type;
        const char* program;  // the program started ("" none)
        QStringList shape;
        const char* hook;     // the hook that must have run ("" none)
        bool waits;           // the own viewer's waiting window
    };
    const QString od = DefaultViewerModule(0, 0), xe = DefaultViewerModule(2, 0);
    // Kinds 0 and 8 show the variant's effect: variant 0 passes "/out:", variant 1 leaves it out.
    // Kinds 8 and 9 start the same program, but only 8 waits. Type "02" fetches its data through
    // the project hook, and kinds 5 and 7 end without a start or a hook.
    const Case cases[] = {
        {0, 0, "01", "OnDemand3DApp.exe", {"/read:", "/out:", "/module:" + od}, "", false},
        {0, 1, "01", "OnDemand3DApp.exe", {"/read:", "/module:" + od}, "", false},
        {1, 0, "01", "OnDemand3DApp.exe", {"/read:", "/out:", "/module:" + od}, "", false},
        {0, 1, "02", "OnDemand3DApp.exe", {"/read:", "/module:" + od}, "downloadCTProject", false},
        {2, 0, "01", "Xelis.exe", {"/read:", "/out:", "/module:" + xe, "/mailslot:XELIS"}, "", false},
        {8, 0, "01", "Tesk3D.exe", {"/read:", "/out:", "/module:TESKMOD"}, "", true},
        {8, 1, "01", "Tesk3D.exe", {"/read:", "/module:TESKMOD"}, "", true},
        {9, 0, "10", "Tesk3D.exe", {"/read:", "/out:", "/module:TESKMOD"}, "", false},
        {3, 0, "01", "", {}, "launchVuraModule", false},
        {6, 0, "01", "", {}, "launchInVivoDental", false},
        {5, 0, "01", "", {}, "", false},
        {7, 0, "01", "", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1 variant %2 type %3").arg(c.kind).arg(c.variant).arg(c.type).toStdString());
        // Slices left by the previous case would satisfy the file check in the VURA hook and break
        // the "nothing downloaded" check of kinds 5 and 7.
        QDir(home.filePath(QStringLiteral("TempDown"))).removeRecursively();
        QStringList hooksRun;
        // The lambdas hold this pass's hooksRun by reference, so they have to be installed again
        // for each case. Returning 1 reports a successful download; 0 would stop the launch.
        Viewer3DHooks().downloadCTProject = [&](JOB3D_CONTEXT&, IJob3DHost&) {
            hooksRun << QStringLiteral("downloadCTProject");
            return 1;
        };
        Viewer3DHooks().launchVuraModule = [&](JOB3D_CONTEXT& j, IJob3DHost&) {
            hooksRun << QStringLiteral("launchVuraModule");
            // Checked inside the hook because the order counts: the slices must already be in
            // TempDown when the module is launched.
            EXPECT_TRUE(QFileInfo::exists(j.TempDown() + QStringLiteral("/P1/20240301/CT3D/CT_1_0000.dcm")));
            return true;
        };
        Viewer3DHooks().launchInVivoDental = [&](JOB3D_CONTEXT&, IJob3DHost&) {
            hooksRun << QStringLiteral("launchInVivoDental");
            return true;
        };
        IMAGE_TABLE image = QLatin1String(c.type) == QLatin1String("10") ? faceRow : ct;
        // No PROJ_1 file is put in the store; the downloadCTProject hook takes the place of the
        // real download.
        if (QLatin1String(c.type) == QLatin1String("02")) {
            image.TYPE_CODE = QStringLiteral("02");
            image.FILE_NAME = QStringLiteral("PROJ_1");
        }
        JOB3D_CONTEXT job = Job(c.kind, c.variant, image);
        e3d::RecordingHost host;
        RunViewer3DJob(job, host);
        EXPECT_TRUE(host.m_boxes.empty()) << (host.m_boxes.empty() ? "" : host.m_boxes[0].text.toStdString());
        // An empty list joins to "", which matches a case without a hook, while an unexpected
        // second hook would show up as "a|b" and fail.
        EXPECT_EQ(hooksRun.join('|'), QLatin1String(c.hook));
        if (!*c.program) {
            EXPECT_TRUE(host.m_starts.empty());
            if (c.kind == 5 || c.kind == 7)
                EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("TempDown/P1"))));  // nothing downloaded
            continue;
        }
        // ASSERT rather than EXPECT, since the next lines index m_starts[0].
        ASSERT_EQ(host.m_starts.size(), 1u);
        EXPECT_EQ(ProgramName(host.m_starts[0]), QLatin1String(c.program));
        EXPECT_EQ(Shape(host.m_starts[0].args), c.shape);
        EXPECT_EQ(host.m_waits, c.waits ? 1 : 0);
    }
}

TEST_F(JobRun, AFailedDownloadShowsItsMessageAndACancelStartsNothing)
{
    {
        // Removing one slice from the middle of the series makes the copy fail partway. It stays
        // missing until the volume is made again in the last block.
        QFile::remove(ctseries::SlicePath(volume, 3));
        JOB3D_CONTEXT job = Job(0, 0, ct);
        e3d::RecordingHost host;
        RunViewer3DJob(job, host);
        EXPECT_TRUE(host.m_starts.empty());
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, GetMultiString(19, 0));
        EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(19, 1));
    }
    {
        JOB3D_CONTEXT job = Job(0, 0, ct);
        e3d::RecordingHost host;
        // The slice is still missing here, so the empty box list also shows that a cancelled run
        // does not report a failed download.
        host.m_cancelAtPos = 1;
        RunViewer3DJob(job, host);
        EXPECT_TRUE(host.m_starts.empty());
        EXPECT_TRUE(host.m_boxes.empty());
    }
    {
        // A viewer kind whose module is not installed says so.
        JOB3D_CONTEXT job = Job(3, 0, ct);
        // Restores the removed slice, so the one message expected below comes from the launch and
        // not from the download.
        ctseries::Make(volume);
        e3d::RecordingHost host;
        RunViewer3DJob(job, host);
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, GetMultiString(20, 108));
    }
}

TEST_F(JobRun, TheProjectJobRunsTheHooksOfTheCurrentEntrysKind)
{
    struct Case {
        int entry;
        const char* calls;
    };
    // Entries: 0 OnDemand3D, 1 Xelis, 2 Tesk3D, 3 VURA, 4 InVivoDental.
    const Case cases[] = {
        {0, "downloadCTProject|launchProjectViewer 0"}, {1, "downloadCTProject|launchXelisProjectViewer"},
        {2, "downloadTesk3DProject|launchProjectViewer 8"}, {3, "downloadVuraProject|launchVuraModule"},
        {4, ""},
    };
    for (const Case& c : cases) {
        QStringList calls;
        // The download hooks read this by reference, so setting it to 0 later makes the hooks
        // already installed fail.
        int downloadResult = 1;
        VIEWER3D_HOOKS& h = Viewer3DHooks();
        // Builds a download hook that logs its name. The name is captured by value because the
        // parameter ends when dl returns; calls and downloadResult outlive the hooks' use.
        const auto dl = [&](const char* name) {
            return [&calls, &downloadResult, name](JOB3D_CONTEXT&, IJob3DHost&) {
                calls << QLatin1String(name);
                return downloadResult;
            };
        };
        h.downloadCTProject = dl("downloadCTProject");
        h.downloadTesk3DProject = dl("downloadTesk3DProject");
        h.downloadVuraProject = dl("downloadVuraProject");
        // Logging the kind tells apart the two entries that share this hook: entry 0 must arrive
        // as kind 0 and entry 2 as kind 8.
        h.launchProjectViewer = [&](JOB3D_CONTEXT&, IJob3DHost&, int kind) {
            calls << QStringLiteral("launchProjectViewer %1").arg(kind);
            return true;
        };
        h.launchXelisProjectViewer = [&](JOB3D_CONTEXT&, IJob3DHost&) {
            calls << QStringLiteral("launchXelisProjectViewer");
            return true;
        };
        h.launchVuraModule = [&](JOB3D_CONTEXT&, IJob3DHost&) {
            calls << QStringLiteral("launchVuraModule");
            return true;
        };
        // The kind is left at -1, so the hooks expected below can only follow from the current
        // entry set on the next line.
        JOB3D_CONTEXT job = Job(-1, 0, ct);
        job.cfg.m_nCur3DViewer = c.entry;
        e3d::RecordingHost host;
        RunProject3DJob(job, host);
        // The joined text checks the order as well as the names: the download comes first, then
        // the launch. Entry 4 must call neither.
        EXPECT_EQ(calls.join('|'), QLatin1String(c.calls)) << c.entry;
        // A failed download launches nothing (it reported its failure itself).
        calls.clear();
        downloadResult = 0;
        JOB3D_CONTEXT again = Job(-1, 0, ct);
        again.cfg.m_nCur3DViewer = c.entry;
        RunProject3DJob(again, host);
        // None of the download names contains "launch", so this one word covers the three launch
        // hooks. The host is reused, so the box check below covers both runs.
        EXPECT_FALSE(calls.join('|').contains(QLatin1String("launch"))) << c.entry;
        EXPECT_TRUE(host.m_boxes.empty());
    }
}
