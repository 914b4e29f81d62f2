// The X-ZOR button in the real main view: a scanner source (our source manager over SANE's test backend) takes two
// images into the review dialog, "Save and Exit" stores them; the CS 7600 sensor program's series is stored with
// its tooth positions and sent to the intra-oral storage node.
#include "acquisition_import2d/ImportTestCommon.h"

#include "CToolbarDlg.h"
#include "CTwainImageManagement.h"
#include "CaptureCommands.h"
#include "CaptureLaunch.h"
#include "CSelPatForm.h"
#include "Process.h"
#include "SysUtil.h"
#include "TwainHandOver.h"
#include "ViewerMessages.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using imp::Import;
using imp::PyDicom;

namespace {

// SANE reads its configuration folder once per process: the test backend alone, gray, 8 bits, 50 dpi.
QString SaneConfig()
{
    // Static, so the folder lives until the process ends and stays in place for later tests that
    // use SANE.
    static QTemporaryDir dir;
    static const bool written = [] {
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir.path()));
        imp::Write(dir.filePath("dll.conf"), "test\n");
        // Two devices, so a test can pick test:1 and show that the choice counts. The 40 x 30 mm
        // area and 50 dpi fix the image size checked later.
        imp::Write(dir.filePath("test.conf"), "number_of_devices 2\nmode Gray\ndepth 8\nresolution 50.0\n"
                                              "test-picture \"Color pattern\"\ntl_x 0.0\ntl_y 0.0\nbr_x 40.0\nbr_y 30.0\n");
        return true;
    }();
    (void)written;
    return dir.path();
}

QWidget* TopLevel(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

// Drives the main view's X-ZOR button from the click to the stored images, either through a
// scanner source and the review dialog or through the sensor program. The results are read back
// from the image table, the stored DICOM files and the selection form's list. SetUp narrows the
// process scope to this test's folder, fixes the free disk space and removes pauses; TearDown
// clears the first two. Tests wait with Until and WaitIdle, since scanning and importing go on
// after a click returns.
class Sensor : public Import {
protected:
    void SetUp() override
    {
        // Comes before the base SetUp, so that the configuration variable is in place before
        // anything there could start SANE.
        SaneConfig();
        Import::SetUp();
        // An ASSERT failing in Import::SetUp returns only from that function; without this check
        // the lines below could use a view that was not set up.
        if (HasFatalFailure())
            return;
        toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        ASSERT_NE(toolbar, nullptr);
        commands = dynamic_cast<CaptureCommands*>(toolbar->Acquisition());
        ASSERT_NE(commands, nullptr);
        // Canonical, because the executable paths compared with it may have symbolic links
        // resolved; the closing slash keeps a sibling folder such as home2 from matching. The
        // function below copies the string, since it is kept after SetUp returns.
        const QString prefix = QDir(home).canonicalPath() + QLatin1Char('/');
        SetProcessScope([prefix](const tz::ProcessEntry& p) { return p.exePath.startsWith(prefix); });
        capture::SetDiskFreeSource([](const QString&) { return std::int64_t(500000); });
        CTwain::s_nUnloadPauseMs = 0;
        CTwain::s_nReleasePauseMs = 0;
        CTwainImageManagement::s_nCheckStepMs = 5;
    }
    void TearDown() override
    {
        // SetUp may have stopped early, so both pointers can still be null. The dialog goes before
        // the source manager, and the two hooks are cleared because they would otherwise stay in
        // force beyond this test.
        if (commands)
            commands->DeleteReviewDialog();
        if (toolbar)
            toolbar->UnloadSourceManager();
        SetProcessScope({});
        capture::SetDiskFreeSource({});
        Import::TearDown();
    }
    bool Until(const std::function<bool()>& done, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        // The condition is checked before the clock, so one already met returns at once. qWait
        // runs the event loop; without it timers, window events and posted calls would stand still
        // and the condition might not come true.
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QTest::qWait(10);
        }
        return true;
    }
    CToolbarDlg* toolbar = nullptr;
    CaptureCommands* commands = nullptr;
};

TEST_F(Sensor, ScannerImagesAreReviewedAndStored)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_TWAIN_MANAGER), QDir(home).filePath("TWAIN_32.so")));
    tz::IniFile::WriteString(mainIni, "TWAIN", "UseTwain", "1");
    // The manager stays loaded between images, so one source window takes both.
    tz::IniFile::WriteString(QDir(home).filePath("info_INTRA.ini"), "Setting", "ReleaseTwain", "0");

    // The first press asks for the source: the second test device.
    bool chose = false;
    // The click below does not return while the modal source dialog is open, so a timer has to
    // answer it from inside the dialog's own event loop.
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("TwainSelectSource"))
            return;
        auto* list = dialog->findChild<QListWidget*>("sourceList");
        // Picks by the device name stored with the item, not by row. If it is missing, the dialog
        // is accepted as it stands and the ProductName check further down fails.
        for (int i = 0; list && i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("test:1"))
                list->setCurrentRow(i);
        chose = true;
        dialog->accept();
    });
    pick.start(20);
    QTest::mouseClick(toolbar->Button(kTbXzor), Qt::LeftButton);
    pick.stop();
    ASSERT_TRUE(chose);
    EXPECT_TRUE(commands->SourceChosen());
    EXPECT_EQ(QString::fromLatin1(toolbar->m_srcIdentity.ProductName), QStringLiteral("test:1"));
    QWidget* source = TopLevel("TwainSourceDialog");
    ASSERT_NE(source, nullptr) << "the source's own window is up";

    // One image at 8 bits, one at 16.
    auto* scan = source->findChild<QPushButton*>("scanButton");
    ASSERT_NE(scan, nullptr);
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return commands->ReviewDialog() && commands->ReviewDialog()->m_Records.size() == 1; }));
    auto* depth = source->findChild<QComboBox*>("depth");
    ASSERT_NE(depth, nullptr);
    depth->setCurrentIndex(depth->findText("16"));
    // A click on a disabled button does nothing, so the second scan waits until the button is
    // enabled again.
    ASSERT_TRUE(Until([&] { return scan->isEnabled(); }));
    QTest::mouseClick(scan, Qt::LeftButton);
    CTwainImageManagement* d = commands->ReviewDialog();
    ASSERT_TRUE(Until([&] { return d->m_Records.size() == 2; }));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->m_strChartNo, "P1");
    // Looked at: the source's window and the review dialog with both scans.
    const QImage sourceShot = source->grab().toImage();
    EXPECT_TRUE(sourceShot.save(e2e::ShotFolder() + "/scanner_source.png"));
    EXPECT_TRUE(d->grab().toImage().save(e2e::ShotFolder() + "/scanner_review.png"));
    // 40 x 30 mm at 50 dpi: 78 x 59 pixels, padded to whole rows of 4.
    for (const auto& r : d->m_Records) {
        // 40 / 25.4 * 50 = 78.7 and 30 / 25.4 * 50 = 59.06 are cut to 78 and 59 before
        // HandOverSide works out the padded side.
        EXPECT_EQ(r->width(), HandOverSide(78));
        EXPECT_EQ(r->height(), HandOverSide(59));
    }

    d->OnBnClickedCapturegroup(1428);
    d->m_pList->setCurrentRow(1);
    d->OnBnClickedCapturegroup(1430);
    const QStringList existing = e.bdb.Values("SELECT SOPINSTANCE_UID FROM image");
    QTest::mouseClick(d->Button(IDC_TWAIN_SAVE), Qt::LeftButton);
    // Both parts are needed: when the wait merely gives up, m_nSaving also returns to 0 but the
    // dialog stays visible, so only a confirmed save gets past here.
    ASSERT_TRUE(Until([&] { return !d->isVisible() && !d->m_nSaving; }, 40000)) << "the import confirmed the folder";
    WaitIdle();
    EXPECT_FALSE(toolbar->IsSourceManagerLoaded()) << "the intra-oral import let the manager go";

    const QStringList uids = e.bdb.Values("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '05' "
                                          "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED)");
    ASSERT_EQ(uids.size(), 2);
    for (const QString& uid : uids) {
        EXPECT_FALSE(existing.contains(uid));
        const QString file = StoreFile(Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uid}),
                                       Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid}));
        EXPECT_EQ(PyDicom(file, "d.Columns, d.Rows, d.Modality"),
                  QStringLiteral("%1 %2 IO").arg(HandOverSide(78)).arg(HandOverSide(59)));
        // The colour pattern reaches the stored picture: not one flat value.
        EXPECT_EQ(PyDicom(file, "int(d.pixel_array.max()) > int(d.pixel_array.min())"), "True");
    }
    QStringList listed;
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        if (uids.contains(r.SOPINSTANCE_UID))
            listed << r.TYPE_NAME;
    EXPECT_EQ(listed, (QStringList{"INTRA_ORAL", "INTRA_ORAL"}));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Sensor, WithoutTheSourceManagerTheButtonSaysSo)
{
    tz::IniFile::WriteString(mainIni, "TWAIN", "UseTwain", "1");
    // TWAIN_32.so was not copied in, so loading fails before a source is asked for and no review
    // dialog is made.
    QTest::mouseClick(toolbar->Button(kTbXzor), Qt::LeftButton);
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, "Unable to load Twain Driver.");
    EXPECT_EQ(commands->ReviewDialog(), nullptr);
}

TEST_F(Sensor, TheSensorProgramsSeriesIsStoredWithItsPositionsAndSent)
{
    const QString program = QDir(home).filePath("CS7600/Stella.exe");
    QDir().mkpath(QFileInfo(program).absolutePath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), program));
    // The program must be executable to be started. It sits under home, so the process scope from
    // SetUp covers it.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString options = QDir(home).filePath("CS7600/standin.ini");
    tz::IniFile::WriteString(options, "Stella", "Count", "3");
    // One entry for each of the three images, split by commas; the - stands for no code. They come
    // back below as the sub codes 14, 07 and 00.
    tz::IniFile::WriteString(options, "Stella", "Codes", "T-11180/T-54370,T-11170/T-54210,-");
    // A file that is not an image, to check that the clean-up at the end removes it too.
    tz::IniFile::WriteString(options, "Stella", "Extra", "notes.txt");
    tz::IniFile::WriteString(mainIni, "LOCAL", "SENSOR_CS7600", "1");
    tz::IniFile::WriteString(mainIni, "LOCAL", "STELLA_PATH", program);
    // UseTwain would take the scanner, but the sensor program comes first.
    tz::IniFile::WriteString(mainIni, "TWAIN", "UseTwain", "1");

    DicomPeer peer;
    QTemporaryDir received;
    ASSERT_TRUE(peer.Start("storescp", {"-od", received.path()}));
    // The view was built in SetUp, so its loaded settings are changed in place. Index 3 is the
    // intra-oral node, and its port is read after peer.Start.
    CONFIG_INFO& cfg = e.view->m_Cfg;
    cfg.m_bSendDicom = 1;
    cfg.m_strDicomServerIP[3] = "127.0.0.1";
    cfg.m_nDicomServerPort[3] = peer.Port();
    cfg.m_strDicomServerAE[3] = "STORESCP";
    cfg.m_strDicomMyAE[3] = "TESKCLIENT";
    tz::IniFile::WriteString(mainIni, "Dicom_Setting", "Send Dicom", "1");

    QTest::mouseClick(toolbar->Button(kTbXzor), Qt::LeftButton);
    // The log shows that the program was started; WaitIdle alone might return before anything had
    // begun.
    ASSERT_TRUE(Until([&] { return QFileInfo::exists(QDir(home).filePath("CS7600/standins.log")); }));
    WaitIdle();

    const QStringList subs = e.bdb.Values("SELECT TYPE_CODE_SUB FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '05' "
                                          "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED)");
    EXPECT_EQ(subs, (QStringList{"14", "07", "00"}));
    const QStringList names = e.bdb.Values("SELECT FILE_NAME FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '05' "
                                           "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED)");
    ASSERT_EQ(names.size(), 3);
    EXPECT_TRUE(names[0].endsWith("_0000.dcm"));
    const QString first = StoreFile(Db("SELECT FILE_PATH FROM image WHERE FILE_NAME = ?", {names[0]}), names[0]);
    EXPECT_EQ(PyDicom(first, "d.PatientID, d.InstanceNumber"), "P1 0");
    // Every stored image went to the intra-oral node.
    ASSERT_TRUE(Until([&] { return QDir(received.path()).entryList(QDir::Files).size() == 3; }, 20000));
    // The program's output folder is emptied, its other files included; the folder stays.
    const QDir slice(capimport::CaptureFolders(e.view->m_Cfg).incoming);
    QStringList outputs;
    for (const QString& f : slice.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (f.startsWith("P1["))
            outputs << f;
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_TRUE(QDir(slice.filePath(outputs[0])).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QStringList listed;
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        if (names.contains(r.FILE_NAME))
            listed << r.TYPE_CODE_SUB;
    EXPECT_EQ(listed.size(), 3);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

} // namespace
