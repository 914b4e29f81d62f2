// The view's dispatcher of channel texts in the real main view: which texts start which import, with which reply
// and busy state, the progress of outside reconstructions, and the 3D-viewer requests.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CToolbarDlg.h"
#include "IniFile.h"
#include "IpcDispatcher.h"
#include "MessageBox.h"
#include "common/DayLog.h"
#include "common/FreePort.h"
#include "common/ViewJobs.h"
#include "CSelPatForm.h"
#include "SignatureUpload.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <mutex>

namespace {

// Sends channel texts through the real view's dispatcher and checks what each one sets off. SetUp
// installs entries that only record their name, so a test calls OnIPCReceive, lets WaitIdle drain
// the view's jobs, and then compares Started() with the session flags and the day log. The list of
// started entries is shared between the import jobs and the test thread and is guarded by the
// lock. A test can hold a 2D import open through release, and TearDown lets it go before it waits.
// The percent and 3D-viewer parsers are also called directly with single texts.
struct Dispatch : ::testing::Test {
    e2e::EndToEnd e;
    IpcEntries entries;
    std::mutex lock;
    QStringList started;  // "<entry>:<kind>"
    // At 1 a 2D import returns at once, at 0 it stays in its loop. It is atomic because the test
    // changes it while a job reads it.
    std::atomic<int> release{1};

    void SetUp() override
    {
        tz::SetMessageBoxRecording(true);
        ASSERT_TRUE(e.Build());
        EXPECT_TRUE(WaitForGreetingImport(e.view));
        // Records before it waits, so a test can see that the import has begun while it is still
        // held. The loop polls every 5 ms and also ends when SleepFor returns false, so a held
        // import can still be left without release.
        entries.import2D = [this](const CJobSession&, const QString& kind, const tz::CancelToken& token) {
            Record("2D:" + kind);
            while (!release && token.SleepFor(5)) {
            }
            return 0;
        };
        // The comma operator records first and then returns 0. These imports get no kind, so
        // nothing follows the colon in their record.
        entries.importCT = [this](const CJobSession&, const tz::CancelToken&) { return Record("CT:"), 0; };
        entries.importMultiCT = [this](const CJobSession&, const tz::CancelToken&) { return Record("MCT0:"), 0; };
        entries.importMultiCT1 = [this](const CJobSession&, const tz::CancelToken&) { return Record("MCT1:"), 0; };
        entries.importMultiTmj = [this](const CJobSession&, const tz::CancelToken&) { return Record("TMJ2:"), 0; };
        // Goes into the same list as the imports, so a comparison also checks that it came before
        // the import.
        entries.releaseTwain = [this](CViriVedozaView*) { Record("twain:"); };
        entries.open3DViewer = [this](CViriVedozaView*, const QString& id, const QString& file) {
            Record("3D:" + id + "|" + file);
        };
        // The view's dispatcher, given the test's entries as the program gives it its own.
        ASSERT_TRUE(InstallIpcDispatcher(e.view, entries));
    }
    void TearDown() override
    {
        // Must come before WaitIdle: a test that stopped early with release at 0 would otherwise
        // leave an import looping while the wait is on it.
        release = 1;
        WaitIdle();
        tz::SetMessageBoxRecording(false);
    }
    void Record(const QString& what)
    {
        std::lock_guard<std::mutex> l(lock);
        started << what;
    }
    // Returns a copy taken under the lock, so the caller compares a list that no job can change
    // meanwhile.
    QStringList Started()
    {
        std::lock_guard<std::mutex> l(lock);
        return started;
    }
    void WaitIdle() { WaitViewJobs(e.view); }
    // Counts the replies in the whole log, including those of earlier texts, so a caller takes the
    // difference of two counts.
    int Replies() const
    {
        int n = 0;
        for (const QString& l : ReadLogLines(e.view->LogFilePath()))
            n += l.contains("IPC Send : [IPC_TESK_RECV]") ? 1 : 0;
        return n;
    }
    // Searches the whole log, so a text received earlier in the day log matches too.
    bool Logged(const QString& text) const
    {
        for (const QString& l : ReadLogLines(e.view->LogFilePath()))
            if (l.contains("IPC RECV : " + text))
                return true;
        return false;
    }
};

} // namespace

TEST_F(Dispatch, CaptureTextsStartTheirImportOnceWithTheirReply)
{
    // busyBefore is put into the import flag before the text is sent. The CT text [IPC_FALMERO]
    // with 0 records "CT:" without a reply; the same text with 1 starts nothing and the flag stays
    // 1.
    struct Case {
        const char* text;
        int busyBefore;
        const char* entry;  // nullptr: nothing starts
        bool reply;
        int busyAfter;
    } cases[] = {
        {"[IPC_MULTI_PANO]", 0, "2D:PANO", true, 0},
        {"[IPC_MULTI_CEP_]", 0, "2D:CEP", true, 0},
        {"[IPC_MULTI_CAM_]", 0, "2D:CAM", true, 0},
        {"[IPC_MULTI_INTR]", 0, "2D:INTR", true, 0},
        {"[IPC_FALMERO]", 0, "CT:", false, 0},
        {"[IPC_MULTI_CT__]", 0, "MCT0:", true, 0},
        {"[IPC_MULTI_CT_1]", 0, "MCT1:", true, 0},
        {"[IPC_MULTI_PANO]", 1, nullptr, false, 1},
        {"[IPC_FALMERO]", 1, nullptr, false, 1},
        // Not gated: starts while another import holds the flag, and leaves the flag to its owner.
        {"[IPC_MULTI_TMJ_]", 1, "2D:TMJ", true, 1},
        {"[IPC_MULTI_TMJ2]", 1, "TMJ2:", false, 1},
        {"unrelated text", 0, nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // No import runs between two cases, so the list is cleared here without the lock.
        started.clear();
        e.view->Session().m_bImportBusy = c.busyBefore;
        // Taken before the text is sent; the reply of this case is the growth of the count.
        const int replies = Replies();
        e.view->OnIPCReceive(QLatin1String(c.text));
        WaitIdle();
        EXPECT_EQ(Started(), c.entry ? QStringList{QLatin1String(c.entry)} : QStringList()) << c.text;
        EXPECT_EQ(Replies() - replies, c.reply ? 1 : 0) << c.text;
        EXPECT_EQ(e.view->Session().m_bImportBusy.load(), c.busyAfter) << c.text;
        // Holds for every row: a text that is dropped as busy or not known is still logged as
        // received.
        EXPECT_TRUE(Logged(QLatin1String(c.text))) << c.text;
        // The rows that begin with 1 also end with 1, as nothing in them clears the flag, so it is
        // put back here.
        e.view->Session().m_bImportBusy = 0;
    }
}

// Entries without one of the capture imports are refused when the dispatcher is made, with what is missing in the
// day log; the dispatcher made before stays and still imports.
TEST_F(Dispatch, EntriesWithoutACaptureImportAreRefusedAndNamedInTheLog)
{
    // The text is what the refusal must name for the entry that clear takes away.
    struct Case {
        const char* text;
        void (*clear)(IpcEntries&);
    } cases[] = {
        {"[IPC_MULTI_PANO]", [](IpcEntries& x) { x.import2D = nullptr; }},
        {"[IPC_FALMERO]", [](IpcEntries& x) { x.importCT = nullptr; }},
        {"[IPC_MULTI_CT__]", [](IpcEntries& x) { x.importMultiCT = nullptr; }},
        {"[IPC_MULTI_CT_1]", [](IpcEntries& x) { x.importMultiCT1 = nullptr; }},
        {"[IPC_MULTI_TMJ2]", [](IpcEntries& x) { x.importMultiTmj = nullptr; }},
    };
    EXPECT_TRUE(MissingCaptureEntries(entries).isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A copy, so each row lacks exactly one entry and the fixture's own set stays complete for
        // the next.
        IpcEntries lacking = entries;
        c.clear(lacking);
        // Exactly one text is named per entry. A missing import2D is reported as [IPC_MULTI_PANO]
        // alone, although the same entry also serves the CEP, CAM, INTR and TMJ texts.
        EXPECT_EQ(MissingCaptureEntries(lacking), QStringList{QLatin1String(c.text)});
        EXPECT_FALSE(InstallIpcDispatcher(e.view, lacking));
        // One single line has to carry both the error mark and the text; two separate lines would
        // not count.
        bool named = false;
        for (const QString& l : ReadLogLines(e.view->LogFilePath()))
            named = named || (l.contains("[ERR]") && l.contains("no capture import for " + QLatin1String(c.text)));
        EXPECT_TRUE(named);
    }
    // Still the dispatcher of the full entries.
    started.clear();
    e.view->OnIPCReceive("[IPC_FALMERO]");
    WaitIdle();
    EXPECT_EQ(Started(), QStringList{"CT:"});
}

TEST_F(Dispatch, AnImportStartedWhileOneRunsWaitsForIt)
{
    // Set before the first text, so that the panorama import is certain to be held when the others
    // arrive.
    release = 0;
    e.view->OnIPCReceive("[IPC_MULTI_PANO]");
    // Waits until the panorama import has really begun; only then is it clear which import the
    // next texts meet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Started().size() == 1; }, 10000));
    e.view->OnIPCReceive("[IPC_MULTI_TMJ_]");
    e.view->OnIPCReceive("[IPC_MULTI_CEP_]");  // gated: dropped
    // That nothing started can only be seen after some time: the pause and the event round give a
    // second import the chance to show itself.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(Started(), QStringList{"2D:PANO"});
    EXPECT_EQ(e.view->Session().m_bImportBusy.load(), 1);
    release = 1;
    WaitIdle();
    // The TMJ import was kept and ran after the panorama. The CEP text came while the flag was 1
    // and leaves no trace even after the flag is free.
    EXPECT_EQ(Started(), (QStringList{"2D:PANO", "2D:TMJ"}));
    EXPECT_EQ(e.view->Session().m_bImportBusy.load(), 0);
}

TEST_F(Dispatch, IntraOralReleasesTwainOnlyWhenTheSettingSaysSo)
{
    const QString intraIni = QDir(e.bdb.tdb.home()).filePath("info_INTRA.ini");
    // The null pointer stands for a missing key: the file is removed in each round and then not
    // written again.
    for (const char* value : std::initializer_list<const char*>{"0", "1", nullptr}) {
        started.clear();
        QFile::remove(intraIni);
        if (value)
            tz::IniFile::WriteString(intraIni, "Setting", "ReleaseTwain", value);
        e.view->OnIPCReceive("[IPC_MULTI_INTR]");
        WaitIdle();
        // Only "0" releases, and it does so before the import. A missing key gives the same result
        // as "1".
        const QStringList expect = value && QByteArray(value) == "0" ? QStringList{"twain:", "2D:INTR"}
                                                                     : QStringList{"2D:INTR"};
        EXPECT_EQ(Started(), expect) << (value ? value : "missing");
    }
}

TEST_F(Dispatch, ProgressTextsDriveTheBarAndStartTheImportAtTheEnd)
{
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    e.view->OnIPCReceive("[IPC_PANORECON:57]");
    EXPECT_EQ(toolbar->ProgressText()->text(), "Loading Images ( 57% )");
    EXPECT_EQ(toolbar->ProgressBar()->value(), 57);
    // The two progress texts differ here: both move the bar, but only the second kind appears in
    // the log.
    EXPECT_FALSE(Logged("[IPC_PANORECON:57]"));
    e.view->OnIPCReceive("[IPC_RECON:58]");
    EXPECT_TRUE(Logged("[IPC_RECON:58]"));
    EXPECT_EQ(toolbar->ProgressBar()->value(), 58);
    // Values below 100 never start an import; 57 and 58 have both passed by now.
    EXPECT_TRUE(Started().isEmpty());

    // CT completion by the device's mode.
    for (const char* mode : {"KALSEN-C", "BREVON"}) {
        started.clear();
        e.view->m_Cfg.m_strMode = QLatin1String(mode);
        // Set again for each mode, so both rounds start from a reconstruction that counts as
        // running.
        e.view->Session().m_bCTReconBusy = 1;
        e.view->OnIPCReceive("[IPC_CT__RECON:100]");
        WaitIdle();
        EXPECT_EQ(Started(), QByteArray(mode) == "BREVON" ? QStringList() : QStringList{"MCT1:"}) << mode;
    }
    e.view->Session().m_bCTReconBusy = 0;

    // Panorama completion: the reconstruction has signalled its end; the import starts and the flag is cleared.
    started.clear();
    e.view->Session().m_bPanoReconBusy = 1;
    e.view->Session().m_bReconProgressIsPano = 1;
    e.view->Session().m_strCaptureKind = "PANO";
    // Signalled before the text is sent, so the end of the reconstruction is already there when
    // the 100 arrives.
    e.view->Session().m_hPanoReconDone.Set();
    e.view->OnIPCReceive("[IPC_RECON:100]");
    WaitIdle();
    EXPECT_EQ(Started(), QStringList{"2D:PANO"});
    EXPECT_EQ(e.view->Session().m_bReconProgressIsPano.load(), 0);
    e.view->Session().m_bPanoReconBusy = 0;
}

TEST_F(Dispatch, ThreeDViewerRequestsSplitAtTheLastUnderscore)
{
    // "12345_CT0001.dcm" is cut at its last underscore, so "A_B_CT0001.dcm" keeps "A_B" as the id.
    // Without an underscore the whole text is the id and the file is empty. Without the closing
    // bracket both stay empty, and text around the brackets is ignored.
    struct Case {
        const char* text;
        const char* id;
        const char* file;
    } cases[] = {
        {"[IPC_CALL_3DVIEWER_12345_CT0001.dcm]", "12345", "CT0001.dcm"},
        {"[IPC_CALL_3DVIEWER_12345]", "12345", ""},
        {"[IPC_CALL_3DVIEWER_A_B_CT0001.dcm]", "A_B", "CT0001.dcm"},
        {"[IPC_CALL_3DVIEWER_12345", "", ""},
        {"x[IPC_CALL_3DVIEWER_7_f.dcm] tail", "7", "f.dcm"},
    };
    for (const Case& c : cases) {
        QString id, file;
        Parse3DViewerRequest(QLatin1String(c.text), &id, &file);
        EXPECT_EQ(id, QLatin1String(c.id)) << c.text;
        EXPECT_EQ(file, QLatin1String(c.file)) << c.text;
    }
    e.view->OnIPCReceive("[IPC_CALL_3DVIEWER_12345_CT0001.dcm]");
    // Checked without WaitIdle: the viewer entry has been called by the time OnIPCReceive returns.
    EXPECT_EQ(Started(), QStringList{"3D:12345|CT0001.dcm"});
    // Without a 3D-viewer launch the request is only logged.
    entries.open3DViewer = nullptr;
    // Unlike a capture import, this entry may be missing and the dispatcher is still accepted.
    ASSERT_TRUE(InstallIpcDispatcher(e.view, entries));
    e.view->OnIPCReceive("[IPC_CALL_3DVIEWER_9_x.dcm]");
    // The list was not cleared, so the one record is that of the first request.
    EXPECT_EQ(Started().size(), 1);
}

TEST(DispatchText, ProgressPercentTakesTheLeadingDigits)
{
    // Reading stops at the first character that is no digit, so "12x" gives 12. No digits give 0,
    // and so does a text without its closing bracket, even though it holds 57.
    struct Case {
        const char* text;
        int n;
    } cases[] = {{"[IPC_PANORECON:57]", 57}, {"[IPC_RECON:100]", 100}, {"[IPC_RECON:12x]", 12},
                 {"[IPC_RECON:]", 0},        {"[IPC_RECON:57", 0},    {"[IPC_RECON:abc]", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(QLatin1String(c.text)), c.n) << c.text;
}

TEST_F(Dispatch, SignatureTextUpdatesThePhoneAndSendsTheSignature)
{
    // Starts unsigned, so the "1" at the end can only come from this upload.
    ASSERT_TRUE(e.bdb.Exec("UPDATE patient SET PATIENT_SIGN = NULL WHERE PATIENT_ID = 'P1'"));
    const QString home = e.bdb.tdb.home();
    const QString picture = QDir(home).filePath("sign.png");
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 's'));
    }
    const QString argumentIni = QDir(home).filePath("Argument.ini");
    ASSERT_TRUE(tz::IniFile::CreateUnicodeFile(argumentIni));
    tz::IniFile::WriteString(argumentIni, "Patient Info", "ChartNo", "P1");
    tz::IniFile::WriteString(argumentIni, "Patient Info", "Phone", "010-1234-5678");
    // A loopback address of this process's own: the port is fixed, and other test programs listen on it too.
    const QString address = testnet::OwnLoopbackAddress();
    tz::IniFile::WriteString(QDir(home).filePath("ViriVedoza.ini"), "FaceSendSet", "TCPServerIP", address);
    CSelPatForm* form = e.tabs->SelPatForm();
    form->m_strSignImagePath = picture;
    form->m_strSignSubFolder = "P1_Test Patient\\";
    form->m_strSignFileName = "Clinic_P1_Test Patient.png";
    form->m_strSignPatientID = "P1";

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(address), kSignatureServerPort));
    QByteArray got;
    e.view->OnIPCReceive("[IPC_MULTI_SIGN]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000));
    QTcpSocket* peer = server.nextPendingConnection();
    // The complete stream is 5056 bytes: 4 for the kind, 4 + 17 and 4 + 27 for the texts with
    // their lengths and NULs, and 5000 of picture. That is below the bound of 5060, so a correct
    // stream ends this wait by the sender's close.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        got += peer->readAll();
        return peer->state() == QAbstractSocket::UnconnectedState || got.size() >= 5000 + 60;
    }, 10000));
    // The row is checked only after the job has ended, as the closed connection alone does not
    // show that the database was updated.
    WaitIdle();
    got += peer->readAll();
    SIGNATURE_UPLOAD values{picture, "P1_Test Patient\\", "Clinic_P1_Test Patient.png", "P1"};
    EXPECT_EQ(got, SignatureStreamHeader(values) + QByteArray(5000, 's'));
    EXPECT_EQ(e.bdb.Value("SELECT PATIENT_SIGN FROM patient WHERE PATIENT_ID = 'P1'"), "1");
    EXPECT_EQ(e.bdb.Value("SELECT PATIENT_PHON2 FROM patient WHERE PATIENT_ID = 'P1'"), "010-1234-5678");
    EXPECT_EQ(e.view->Session().m_strCaptureKind, "SIGN");
    EXPECT_EQ(e.view->Session().m_strSignPatientID, "P1");
}
