// The client's walk through the manager and SANE's test backend: choosing the source, the source window, scans
// handed over as DIBs (every pixel against scanimage's picture of the same scan), skipped, reset, cancelled and
// failed transfers, the source's request to close, and closing the manager from any state.
#include "ScannerTestCommon.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include <sane/sane.h>

#include <cmath>

using namespace scantest;

namespace {

// Adds the steps a user does by hand: finding widgets of the source window, choosing values and
// scanning. A failed ASSERT in one of the void helpers leaves just that helper; the calling test
// records the failure and runs on.
class ScannerAcquisitionTest : public ScannerTest {
protected:
    // Writes the same entry the selection dialog stores, so a test can start on a given device
    // without the dialog. It has to be called before the client asks for its default source.
    void SetDefaultSource(const QString& name) const
    {
        QDir().mkpath(QFileInfo(DefaultSourceFile()).absolutePath());
        WritePrivateProfileString(QStringLiteral("Sources"), QStringLiteral("Default"), name, DefaultSourceFile());
    }
    // The window's combos carry the SANE option name as their object name, so mode, depth and
    // resolution serve as keys. The result is null when the window has no such combo.
    static QComboBox* Combo(QDialog* window, const char* option)
    {
        return window->findChild<QComboBox*>(QString::fromLatin1(option));
    }
    static QPushButton* Button(QDialog* window, const char* name)
    {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // A missing label gives a marker text, so it shows up as a readable mismatch and not as a null
    // access.
    static QString Status(QDialog* window)
    {
        auto* label = window->findChild<QLabel*>(QStringLiteral("statusLabel"));
        return label ? label->text() : QStringLiteral("<no status label>");
    }
    // Picks value in the source window's combo for option, as a user would.
    static void Choose(QDialog* window, const char* option, const QString& value)
    {
        QComboBox* combo = Combo(window, option);
        ASSERT_NE(combo, nullptr) << option;
        // findText returns -1 for a value that is not offered, and setting that index would
        // silently clear the combo.
        const int index = combo->findText(value);
        ASSERT_GE(index, 0) << option << " offers no " << value.toStdString();
        combo->setCurrentIndex(index);
        // Checked again after the change, since whatever the new index set off could have put the
        // combo back to another value.
        ASSERT_EQ(combo->currentText(), value);
    }
    // Scan, then let the client's window take the source's event. A transfer that ends before the picture is read
    // lets the device finish first (see ScanAndLetTheDeviceFinish).
    static void ScanAndDeliver(ScanClient& client, bool endsEarly = false)
    {
        QDialog* window = client.SourceWindow();
        ASSERT_NE(window, nullptr);
        QPushButton* scan = Button(window, "scanButton");
        ASSERT_NE(scan, nullptr);
        ASSERT_TRUE(scan->isEnabled());
        // Counted before the click, so that a transfer from an earlier scan of the same client
        // does not satisfy the wait. On a second scan the count starts at 1 and the wait ends at
        // 2.
        const size_t offered = client.decided.size();
        if (endsEarly)
            ASSERT_TRUE(ScanAndLetTheDeviceFinish(scan));
        else
            QTest::mouseClick(scan, Qt::LeftButton);
        const QString said = Status(window); // the window may be gone once the transfer is over
        // Waiting runs the event loop, which the source's event needs to reach the client's
        // window. The limit of 30 seconds turns a scan that never arrives into a failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.decided.size() > offered; }, 30000))
            << "no transfer was offered; the source says: " << said.toStdString();
    }
    // The items and the value in force of an option as scanimage -A lists it ("--mode Gray|Color [Gray]").
    static bool ScanimageChoices(const QString& device, const QString& option, QStringList* items, QString* current)
    {
        const ToolResult r = RunTool(QStringLiteral("scanimage"), {QStringLiteral("-d"), device, QStringLiteral("-A")});
        // Captures the choices up to the first blank after the option's name and the bracketed
        // value at the end of the line: "--mode Gray|Color [Gray]" gives "Gray|Color" and "Gray".
        // The multiline option lets ^ and $ match at each of the printed lines.
        const QRegularExpression line(QStringLiteral("^\\s+--%1 (\\S+).*\\[(.*)\\]\\s*$").arg(option),
                                      QRegularExpression::MultilineOption);
        // If the tool fails or prints no such line, the function returns false and leaves items
        // and current as they were.
        const auto m = line.match(r.out);
        if (r.code != 0 || !m.hasMatch())
            return false;
        *items = m.captured(1).split(QLatin1Char('|'));
        *current = m.captured(2);
        return true;
    }
};

// The product name of a source is its SANE device name, such as test:1, so the tests can tell by
// it which device was chosen or opened.
QString Product(const TW_IDENTITY& id)
{
    return IdentityText(id.ProductName);
}

} // namespace

// Runs the dialog twice, first accepted and then cancelled, and after each run compares the
// client's state with the default stored on disk. In between, the manager is unloaded and loaded
// again to show that the choice comes from the file.
TEST_F(ScannerAcquisitionTest, TheSelectionDialogChoosesTheSourceThatBecomesTheDefault)
{
    ScanClient client;
    client.show();
    ASSERT_TRUE(client.LoadSourceManager(&client));

    QString title, preselected;
    QStringList listed;
    // The dialog blocks inside ChooseSourceWithDialog until it is closed, so the driver must exist
    // before that call and work the dialog while it is open.
    ModalDriver choose([&](QDialog* dialog) {
        title = dialog->windowTitle();
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("sourceList"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // Rejecting lets the blocked call return, so a dialog without the expected widgets makes
        // the checks below fail and does not hang the test.
        if (!list || !buttons) {
            dialog->reject();
            return;
        }
        // The device name is read from the item's user data, the form in which scanimage prints it
        // too, and not from the text shown.
        preselected = list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
        for (int i = 0; i < list->count(); ++i) {
            listed << list->item(i)->data(Qt::UserRole).toString();
            if (listed.last() == QLatin1String("test:1"))
                list->setCurrentRow(i);
        }
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(client.ChooseSourceWithDialog());
    EXPECT_TRUE(choose.Done());
    EXPECT_EQ(title, QStringLiteral("Select Source"));
    // Prints one device name per line; dropping empty parts removes the piece after the last line
    // break. The lists are compared as a whole, so the order of the devices counts as well.
    const ToolResult devices = RunTool(QStringLiteral("scanimage"), {QStringLiteral("-f"), QStringLiteral("%d%n")});
    ASSERT_EQ(devices.code, 0) << devices.out.toStdString();
    EXPECT_EQ(listed, devices.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    EXPECT_EQ(preselected, QStringLiteral("test:0")) << "with none chosen yet the first device is the default";
    EXPECT_TRUE(client.m_bSourceSelected);
    EXPECT_EQ(Product(client.m_srcIdentity), QStringLiteral("test:1"));
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Sources"), QStringLiteral("Default"), QString(), DefaultSourceFile()),
              QStringLiteral("test:1"));

    // The choice outlives the manager: loaded afresh, the default is the chosen one, as the toolbar's later
    // starts ask for it.
    client.UnloadSourceManager();
    ASSERT_TRUE(client.LoadSourceManager(&client));
    // Cleared, so that the name found next can only come from the stored default and not from the
    // selection made before the unload.
    client.m_srcIdentity = {};
    client.UseDefaultSource();
    EXPECT_TRUE(client.m_bSourceSelected);
    EXPECT_EQ(Product(client.m_srcIdentity), QStringLiteral("test:1"));
    ASSERT_TRUE(client.StartAcquisition());
    EXPECT_EQ(Product(client.m_srcIdentity), QStringLiteral("test:1")) << "the open source is the chosen one";
    // The dialog is opened again below with the manager open but no source open, as it was the
    // first time.
    client.CloseDataSource();

    // Cancelled: nothing is chosen and the default stays.
    preselected.clear();
    ModalDriver cancel([&](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("sourceList"));
        preselected = list && list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
        // Moves the highlight to the other device before cancelling. A dialog that stored the
        // highlighted row and not the accepted one would change the default and be noticed.
        for (int i = 0; list && i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("test:0"))
                list->setCurrentRow(i);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (buttons)
            buttons->button(QDialogButtonBox::Cancel)->click();
        else
            dialog->reject();
    });
    EXPECT_FALSE(client.ChooseSourceWithDialog());
    EXPECT_TRUE(cancel.Done());
    EXPECT_EQ(preselected, QStringLiteral("test:1")) << "the dialog opens on the default";
    // The flag was true from UseDefaultSource, so a cancelled dialog also withdraws the earlier
    // selection in the client, although the stored default remains.
    EXPECT_FALSE(client.m_bSourceSelected);
    EXPECT_EQ(client.m_lastResult, TWRC_CANCEL);
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Sources"), QStringLiteral("Default"), QString(), DefaultSourceFile()),
              QStringLiteral("test:1"));
}

// Goes through the three ways to a source with no device present: the default, the dialog and a
// direct start. Each must fail cleanly, with the client left without an open source.
TEST_F(ScannerAcquisitionTest, WithoutDevicesThereIsNoDefaultAndNothingToChoose)
{
    ASSERT_TRUE(WriteSaneConfig({}, 0));
    ScanClient client;
    client.show();
    ASSERT_TRUE(client.LoadSourceManager(&client));
    client.UseDefaultSource();
    EXPECT_FALSE(client.m_bSourceSelected);
    // The result code says just that the call failed; the reason, that there is no data source, is
    // in the condition code fetched after it.
    EXPECT_EQ(client.m_lastResult, TWRC_FAILURE);
    EXPECT_EQ(client.m_status.ConditionCode, TWCC_NODS);

    // Both start at values opposite to the expected ones, so the checks cannot pass on values the
    // driver never set.
    int listed = -1;
    bool okEnabled = true;
    ModalDriver driver([&](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("sourceList"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        listed = list ? list->count() : -1;
        okEnabled = buttons && buttons->button(QDialogButtonBox::Ok)->isEnabled();
        dialog->reject();
    });
    EXPECT_FALSE(client.ChooseSourceWithDialog());
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(listed, 0);
    EXPECT_FALSE(okEnabled);
    // Starting without a selection must fail for the same reason and must leave no half-opened
    // source or window behind.
    EXPECT_FALSE(client.StartAcquisition());
    EXPECT_FALSE(client.m_bSourceOpen);
    EXPECT_EQ(client.m_status.ConditionCode, TWCC_NODS);
    EXPECT_EQ(client.SourceWindow(), nullptr);
}

// Compares the window's combos with what scanimage lists for the same device, so the expected
// choices for mode and depth follow the installed backend and are not written down here.
TEST_F(ScannerAcquisitionTest, TheSourceWindowIsModelessAndOffersTheDevicesOwnChoices)
{
    ScanClient client;
    StartOn(client);
    QDialog* window = client.SourceWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // A top-level window that is not modal, with no other modal widget active: the client's own
    // window stays usable while the source is up.
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Window));
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(client.m_bSourceEnabled);
    EXPECT_FALSE(client.m_bModalUI);
    ASSERT_NE(Button(window, "scanButton"), nullptr);
    ASSERT_NE(Button(window, "closeButton"), nullptr);
    EXPECT_EQ(Button(window, "scanButton")->text(), QStringLiteral("Scan"));
    EXPECT_EQ(Button(window, "closeButton")->text(), QStringLiteral("Close"));

    for (const char* option : {"mode", "depth"}) {
        SCOPED_TRACE(option);
        QStringList items;
        QString current;
        ASSERT_TRUE(ScanimageChoices(QStringLiteral("test:0"), QString::fromLatin1(option), &items, &current));
        QComboBox* combo = Combo(window, option);
        ASSERT_NE(combo, nullptr);
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        // Order matters in this comparison: the combo has to list the choices as the device does.
        EXPECT_EQ(offered, items);
        EXPECT_EQ(combo->currentText(), current);
        EXPECT_TRUE(combo->isEnabled());
    }
    // The test device takes any resolution from 1 to 1200 dpi: the usual ones of that range and the one in force.
    QComboBox* resolution = Combo(window, "resolution");
    ASSERT_NE(resolution, nullptr);
    QStringList offered;
    for (int i = 0; i < resolution->count(); ++i)
        offered << resolution->itemText(i);
    // The value in force, 50, is also one of the usual ones and must appear once, not twice.
    EXPECT_EQ(offered, (QStringList{"50", "75", "100", "150", "200", "300", "400", "600", "1200"}));
    EXPECT_EQ(resolution->currentText(), QStringLiteral("50"));

    // A choice reaches the device: scanimage is not asked here, the scan is (see the transfers).
    Choose(window, "mode", QStringLiteral("Color"));
    EXPECT_EQ(Combo(window, "mode")->currentText(), QStringLiteral("Color"));
    EXPECT_TRUE(client.m_bSourceEnabled);
}

// Each row configures the backend, lets scanimage make the reference picture, then runs the same
// scan through the client and compares the announced image info, the DIB header, the palette and
// the pixels. The backend's settings must be the same on both sides, which is why a row carries
// them twice, as configuration lines and as arguments.
TEST_F(ScannerAcquisitionTest, EachScanArrivesAsTheDibOfWhatScanimageReadsFromTheSameDevice)
{
    const struct {
        const char* what;
        const char* mode;
        const char* depth;
        int dpi;
        QStringList conf;          // extra lines of test.conf
        QStringList scanimageArgs; // the same for scanimage
        // Bits per pixel of the DIB, which can differ from the depth scanned: 16-bit colour
        // arrives as 24 bits and line art as 8, while 16-bit gray stays at 16.
        int bitCount;
        int samples;
        int bitsPerSample;
        // False when the height is not known before the scan ends. The image info then announces
        // -1, while the DIB header, checked further down, must hold the real height.
        bool lengthKnown;
    } cases[] = {
        {"gray, 8 bits, grid", "Gray", "8", 50, {}, {}, 8, 1, 8, true},
        {"gray, 8 bits, 100 dpi, colour pattern", "Gray", "8", 100, {"test-picture \"Color pattern\""},
         {"--test-picture", "Color pattern"}, 8, 1, 8, true},
        {"gray, 16 bits, colour pattern", "Gray", "16", 50, {"test-picture \"Color pattern\""},
         {"--test-picture", "Color pattern"}, 16, 1, 16, true},
        {"line art as 8-bit black and white", "Gray", "1", 50, {}, {}, 8, 1, 8, true},
        {"colour, 8 bits", "Color", "8", 50, {"test-picture \"Color pattern\""}, {"--test-picture", "Color pattern"},
         24, 3, 8, true},
        {"colour, 16 bits as their high bytes", "Color", "16", 50, {"test-picture \"Color pattern\""},
         {"--test-picture", "Color pattern"}, 24, 3, 8, true},
        {"colour in three passes", "Color", "8", 50, {"test-picture \"Color pattern\"", "three-pass true"},
         {"--test-picture", "Color pattern", "--three-pass=yes"}, 24, 3, 8, true},
        {"hand-held: the height known only at the end", "Gray", "8", 50, {"hand-scanner true"},
         {"--hand-scanner=yes"}, 8, 1, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteSaneConfig(c.conf));
        // The second device is used, so a source that ignored the stored default and opened the
        // first one would be noticed.
        SetDefaultSource(QStringLiteral("test:1"));
        Pnm expected;
        QString error;
        // Run to its end before the client opens the device, so the two programs do not use it at
        // the same time.
        ASSERT_TRUE(Scanimage(QStringList{"-d", "test:1", "--mode", c.mode, "--depth", c.depth, "--resolution",
                                          QString::number(c.dpi)}
                                  + c.scanimageArgs,
                              expected, &error))
            << error.toStdString();

        ScanClient client;
        StartOn(client);
        EXPECT_EQ(Product(client.m_srcIdentity), QStringLiteral("test:1"));
        QDialog* window = client.SourceWindow();
        ASSERT_NE(window, nullptr);
        Choose(window, "mode", QString::fromLatin1(c.mode));
        Choose(window, "depth", QString::fromLatin1(c.depth));
        Choose(window, "resolution", QString::number(c.dpi));
        ScanAndDeliver(client);

        // decided grows when a transfer is offered, copies only when an image was really handed
        // over. Checking both tells a scan that never arrived from one whose transfer failed.
        ASSERT_EQ(client.decided.size(), 1u);
        ASSERT_EQ(client.copies.size(), 1u) << Status(window).toStdString();
        const TW_IMAGEINFO& info = client.copies[0].info;
        EXPECT_EQ(info.ImageWidth, expected.width);
        EXPECT_EQ(info.ImageLength, c.lengthKnown ? expected.height : -1);
        EXPECT_EQ(info.BitsPerPixel, c.bitCount);
        EXPECT_EQ(info.SamplesPerPixel, c.samples);
        for (int s = 0; s < c.samples; ++s)
            EXPECT_EQ(info.BitsPerSample[s], c.bitsPerSample);
        EXPECT_EQ(info.PixelType, c.samples == 3 ? TWPT_RGB : TWPT_GRAY);
        // Resolutions are fixed-point numbers with a whole and a fractional part, so 50 dpi has to
        // be 50 and 0.
        EXPECT_EQ(info.XResolution.Whole, c.dpi);
        EXPECT_EQ(info.XResolution.Frac, 0);
        EXPECT_EQ(info.YResolution.Whole, c.dpi);
        EXPECT_EQ(info.Compression, TWCP_NONE);
        EXPECT_EQ(info.Planar, 0);

        Dib dib;
        ASSERT_TRUE(ParseDib(client.copies[0].block, dib, &error)) << error.toStdString();
        const BITMAPINFOHEADER& h = dib.header;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, expected.width);
        EXPECT_EQ(h.biHeight, expected.height) << "positive: bottom row first";
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(qsizetype(h.biSizeImage), dib.stride * expected.height);
        // DIB rows are padded to a multiple of four bytes: five pixels of 24 bits fill 15 bytes
        // and take 16. The stride, not the width, therefore gives the image size above.
        EXPECT_EQ(dib.stride % 4, 0);
        // The header counts pixels per metre, and an inch is 0.0254 metres: 50 dpi gives 1968.5
        // and is rounded to 1969, 100 dpi gives 3937.
        EXPECT_EQ(h.biXPelsPerMeter, std::lround(c.dpi / 0.0254));
        EXPECT_EQ(h.biYPelsPerMeter, std::lround(c.dpi / 0.0254));
        // An 8-bit DIB needs its 256 colours; the 16-bit and 24-bit ones hold their values
        // directly and have no palette.
        EXPECT_EQ(h.biClrUsed, c.bitCount == 8 ? 256u : 0u);
        // Entry i must be the gray of level i, so that a pixel's byte is its brightness. Line art
        // uses the same palette.
        for (size_t i = 0; i < dib.palette.size(); ++i) {
            const RGBQUAD& q = dib.palette[i];
            EXPECT_TRUE(q.rgbBlue == i && q.rgbGreen == i && q.rgbRed == i && q.rgbReserved == 0) << "entry " << i;
        }
        QString first;
        EXPECT_EQ(CompareWithPnm(dib, expected, &first), 0) << first.toStdString();

        // Kept loaded (ReleaseTwain 0): the source is still up, its one frame ended, ready for the next scan.
        EXPECT_TRUE(client.IsSourceManagerLoaded());
        EXPECT_TRUE(client.m_bSourceEnabled);
        ASSERT_EQ(client.handled.size(), 1u);
        EXPECT_EQ(client.handled[0].lastResult, TWRC_SUCCESS) << "the transfer was ended";
        // No frame may stay pending, since a waiting one keeps the Scan button disabled, as the
        // test of skipped images shows.
        EXPECT_EQ(client.Pending(), 0);
        EXPECT_TRUE(Button(window, "scanButton")->isEnabled());
        EXPECT_TRUE(Status(window).contains(QString::number(expected.width))) << Status(window).toStdString();
    }
}

// The refusal has to come before the device starts: the reason appears in the window, the client
// hears nothing, and a changed depth is enough to scan again.
TEST_F(ScannerAcquisitionTest, AScanThatCannotStartSaysWhyInTheWindowAndOffersNothing)
{
    ScanClient client;
    StartOn(client);
    QDialog* window = client.SourceWindow();
    // Colour line art has no DIB form here.
    Choose(window, "mode", QStringLiteral("Color"));
    Choose(window, "depth", QStringLiteral("1"));
    // Taken before the click, as a started scan would bring a reading thread with it. The
    // comparison allows fewer threads, because one from earlier may end in the meantime.
    const qsizetype threads = ThreadCount();
    QTest::mouseClick(Button(window, "scanButton"), Qt::LeftButton);
    EXPECT_LE(ThreadCount(), threads) << "the device was never started";
    EXPECT_EQ(Status(window), QString::fromUtf8(sane_strstatus(SANE_STATUS_UNSUPPORTED)));
    EXPECT_EQ(client.Pending(), 0);
    // Delivers whatever was posted, so that the empty lists below mean no event was sent and not
    // that one was still waiting in the queue.
    QCoreApplication::processEvents();
    EXPECT_TRUE(client.handled.empty()) << "no source event was posted";
    EXPECT_TRUE(client.decided.empty());
    EXPECT_TRUE(Button(window, "scanButton")->isEnabled());
    EXPECT_TRUE(client.m_bSourceEnabled);

    // Back to a form it has, the same window scans.
    Choose(window, "depth", QStringLiteral("8"));
    ScanAndDeliver(client);
    EXPECT_EQ(client.copies.size(), 1u);
}

// With the release setting absent, a finished transfer takes the whole manager down. The test then
// repeats the cycle of loading, starting and scanning on the same client object, which has to work
// from the state the unload left.
TEST_F(ScannerAcquisitionTest, AReleasedManagerIsUnloadedAfterTheTransferAndComesBackForTheNext)
{
    SetReleaseTwain(QString()); // absent: 1
    SetDefaultSource(QStringLiteral("test:1"));
    ScanClient client;
    StartOn(client);
    ScanAndDeliver(client);
    ASSERT_EQ(client.copies.size(), 1u);
    EXPECT_FALSE(client.IsSourceManagerLoaded());
    EXPECT_FALSE(client.m_bDsmOpen);
    EXPECT_FALSE(client.m_bSourceOpen);
    EXPECT_FALSE(client.m_bSourceEnabled);
    EXPECT_EQ(client.SourceWindow(), nullptr);
    // Looks at the process and not at the client's flags: the manager's library must really be
    // gone from memory.
    EXPECT_FALSE(Mapped(ManagerPath()));
    Dib dib;
    QString error;
    // Parsed after the unload on purpose: the block handed over must not depend on memory that
    // went away with the manager.
    EXPECT_TRUE(ParseDib(client.copies[0].block, dib, &error)) << error.toStdString();

    // The next start loads it again, and the default is still the chosen device.
    ASSERT_TRUE(client.LoadSourceManager(&client));
    client.m_srcIdentity = {};
    client.UseDefaultSource();
    EXPECT_EQ(Product(client.m_srcIdentity), QStringLiteral("test:1"));
    ASSERT_TRUE(client.StartAcquisition());
    ScanAndDeliver(client);
    EXPECT_EQ(client.copies.size(), 2u);
    EXPECT_FALSE(client.IsSourceManagerLoaded());
}

// Lets the client turn an offered image down in three ways. Skipping and cancelling end the frame,
// while an unknown decision leaves it pending, and the source must be able to scan again in each
// case.
TEST_F(ScannerAcquisitionTest, ASkippedResetOrRefusedImageIsNeverCopied)
{
    const struct {
        const char* what;
        int decision;
        bool frameEnded; // the source holds no transfer afterwards
    } cases[] = {
        {"1: skip this image", 1, true},
        {"2: cancel all", 2, true},
        {"another value: the loop just stops", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanClient client;
        client.decision = c.decision;
        StartOn(client);
        ScanAndDeliver(client, true);
        EXPECT_EQ(client.decided.size(), 1u);
        EXPECT_TRUE(client.copies.empty());
        EXPECT_TRUE(client.m_bSourceEnabled);
        QDialog* window = client.SourceWindow();
        ASSERT_NE(window, nullptr);
        // A frame that was not ended still counts as one pending transfer, and the Scan button
        // stays disabled for as long as it does.
        EXPECT_EQ(client.Pending(), c.frameEnded ? 0 : 1);
        EXPECT_EQ(Button(window, "scanButton")->isEnabled(), c.frameEnded);
        if (!c.frameEnded) {
            // The frame waits until the program ends it.
            TW_PENDINGXFERS pending{};
            // Discards the waiting frame as the program would have to do itself, after which the
            // source is ready again.
            EXPECT_TRUE(client.CallSourceManager(&client.m_appIdentity, &client.m_srcIdentity, DG_CONTROL,
                                                 DAT_PENDINGXFERS, MSG_RESET, &pending));
            EXPECT_EQ(client.Pending(), 0);
            EXPECT_TRUE(Button(window, "scanButton")->isEnabled());
        }
        // The source scans again.
        client.decision = 0;
        // Decision 0 accepts the image, which shows that the refusal before it left the source in
        // working order.
        ScanAndDeliver(client);
        EXPECT_EQ(client.copies.size(), 1u);
    }
}

// Makes the backend's read return a chosen status and follows it to three places: the text in the
// source window, the condition code the client sees and the count of pending transfers. A jam, for
// example, must read as a jam in the window and arrive as TWCC_PAPERJAM.
TEST_F(ScannerAcquisitionTest, ACancelledOrFailedReadIsNeverCopiedAndTheTransferIsEnded)
{
    const struct {
        const char* readStatus; // read-status-code of the test backend
        SANE_Status shown;      // the status text the source window shows
        TW_UINT16 condition;    // fetched after the native transfer: none for a cancel (not a failure)
    } cases[] = {
        {"SANE_STATUS_CANCELLED", SANE_STATUS_CANCELLED, TWCC_SUCCESS},
        {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR, TWCC_OPERATIONERROR},
        {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED, TWCC_PAPERJAM},
        {"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM, TWCC_LOWMEMORY},
        {"SANE_STATUS_ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED, TWCC_DENIED},
        {"SANE_STATUS_UNSUPPORTED", SANE_STATUS_UNSUPPORTED, TWCC_BADVALUE},
        // The end before the first row: a frame without an image.
        {"SANE_STATUS_EOF", SANE_STATUS_IO_ERROR, TWCC_OPERATIONERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readStatus);
        // Written before the client is created, so the backend already has the setting when the
        // source opens the device.
        ASSERT_TRUE(WriteSaneConfig({QStringLiteral("read-status-code \"%1\"").arg(QLatin1String(c.readStatus))}));
        ScanClient client;
        StartOn(client);
        QDialog* window = client.SourceWindow();
        ScanAndDeliver(client, true);
        EXPECT_EQ(client.decided.size(), 1u);
        EXPECT_TRUE(client.copies.empty());
        // Cancelled: ended with MSG_ENDXFER; failed: reset, the failure's condition kept. Either way nothing waits.
        ASSERT_EQ(client.handled.size(), 1u);
        // This result belongs to the call that ended the transfer, so it is success even after a
        // failed read. The cause has to be looked up in the condition.
        EXPECT_EQ(client.handled[0].lastResult, TWRC_SUCCESS);
        EXPECT_EQ(client.handled[0].condition, c.condition);
        EXPECT_EQ(client.Pending(), 0);
        EXPECT_TRUE(client.m_bSourceEnabled);
        EXPECT_TRUE(Button(window, "scanButton")->isEnabled());
        EXPECT_EQ(Status(window), QString::fromUtf8(sane_strstatus(c.shown)));
        // The ended transfer cannot be ended twice.
        TW_PENDINGXFERS pending{};
        EXPECT_FALSE(client.CallSourceManager(&client.m_appIdentity, &client.m_srcIdentity, DG_CONTROL,
                                              DAT_PENDINGXFERS, MSG_ENDXFER, &pending));
        // With nothing pending, a further end is a call out of order and is answered with a
        // sequence error, not accepted silently.
        EXPECT_EQ(client.m_status.ConditionCode, TWCC_SEQERROR);
    }
}

// Hands the same plain Qt events to the client before and after the source is enabled. They must
// be passed back as not handled, and the state of the session must not change.
TEST_F(ScannerAcquisitionTest, OrdinaryEventsAreNotTheSources)
{
    const struct {
        const char* what;
        QEvent::Type type;
    } events[] = {{"enter", QEvent::Enter}, {"a user event", QEvent::User}, {"a polish request", QEvent::PolishRequest}};
    ScanClient client;
    client.show();
    ASSERT_TRUE(client.LoadSourceManager(&client));
    client.UseDefaultSource();
    for (const auto& e : events) {
        SCOPED_TRACE(e.what);
        // Passed straight to ProcessMessage and never posted, so it can live on the stack.
        QEvent event(e.type);
        // Not enabled: the manager is not even asked.
        const TW_UINT16 before = client.m_lastResult;
        EXPECT_FALSE(client.ProcessMessage(&event));
        EXPECT_EQ(client.m_lastResult, before);
    }
    ASSERT_TRUE(client.StartAcquisition());
    for (const auto& e : events) {
        SCOPED_TRACE(e.what);
        QEvent event(e.type);
        EXPECT_FALSE(client.ProcessMessage(&event));
        // Not a failure but the manager's answer that the event is for the application, which is
        // why the condition code stays at success.
        EXPECT_EQ(client.m_lastResult, TWRC_NOTDSEVENT);
        EXPECT_EQ(client.m_status.ConditionCode, TWCC_SUCCESS);
        EXPECT_TRUE(client.IsSourceManagerLoaded());
        EXPECT_TRUE(client.m_bDsmOpen);
        EXPECT_TRUE(client.m_bSourceOpen);
        EXPECT_TRUE(client.m_bSourceEnabled);
        EXPECT_TRUE(client.decided.empty());
        EXPECT_EQ(client.closeRequests, 0);
        ASSERT_NE(client.SourceWindow(), nullptr);
        EXPECT_TRUE(client.SourceWindow()->isVisible());
    }
}

// Closing the window is only a request: the source sends an event, and the client closes the
// source when it takes it. Three ways of closing must lead to the same single request.
TEST_F(ScannerAcquisitionTest, TheSourceAsksToCloseAndTheClientClosesIt)
{
    const struct {
        const char* what;
        std::function<void(QDialog*)> close;
    } ways[] = {
        {"the Close button", [](QDialog* w) { QTest::mouseClick(Button(w, "closeButton"), Qt::LeftButton); }},
        {"the window's frame", [](QDialog* w) { w->close(); }},
        {"Escape", [](QDialog* w) { QTest::keyClick(w, Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        ScanClient client;
        StartOn(client);
        // Turns null when the window is destroyed, so the check further down proves that it was
        // deleted and not just hidden.
        QPointer<QDialog> window = client.SourceWindow();
        way.close(window);
        // The request arrives as an event, so it is not there yet when the click or key returns;
        // the wait runs the loop that delivers it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.closeRequests > 0; }, 10000));
        EXPECT_EQ(client.closeRequests, 1) << "ProcessMessage said true for the request";
        EXPECT_FALSE(client.m_bSourceOpen);
        EXPECT_FALSE(client.m_bSourceEnabled);
        // Just the source goes. The manager stays open, so the next start can open a source
        // without loading anything.
        EXPECT_TRUE(client.m_bDsmOpen);
        EXPECT_TRUE(client.IsSourceManagerLoaded());
        EXPECT_FALSE(window);
        EXPECT_TRUE(client.decided.empty());
        // The source opens again on the next start.
        EXPECT_TRUE(client.StartAcquisition());
        EXPECT_NE(client.SourceWindow(), nullptr);
    }
}

TEST_F(ScannerAcquisitionTest, CloseDsmTakesAnyStateBackToAClosedManager)
{
    // The order matters, because the setup compares steps with >=: Opened also selects, and
    // Enabled also selects and opens. The three steps after Enabled build on an enabled source
    // too, so ClosedBefore makes its first close from there.
    enum Step { Loaded, Selected, Opened, Enabled, ScanWaiting, Transferred, ClosedBefore };
    const struct {
        const char* what;
        Step step;
    } states[] = {
        {"manager open", Loaded},
        {"source chosen", Selected},
        {"source open", Opened},
        {"source enabled", Enabled},
        {"a scan waiting for its transfer", ScanWaiting},
        {"after a transfer", Transferred},
        {"already closed", ClosedBefore},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.what);
        ScanClient client;
        client.show();
        ASSERT_TRUE(client.LoadSourceManager(&client));
        if (s.step >= Selected)
            client.UseDefaultSource();
        if (s.step >= Opened) {
            ASSERT_TRUE(client.OpenDataSource());
        }
        if (s.step >= Enabled) {
            ASSERT_TRUE(client.EnableDataSource());
        }
        if (s.step == ScanWaiting) {
            // The device has finished but no transfer has been awaited, so CloseDSM meets a source
            // that still holds its frame.
            ASSERT_TRUE(ScanAndLetTheDeviceFinish(Button(client.SourceWindow(), "scanButton")));
        }
        if (s.step == Transferred)
            ScanAndDeliver(client);
        if (s.step == ClosedBefore)
            client.CloseDSM();

        // For the last row this is the second close in a row, which must end in the same state as
        // the first.
        client.CloseDSM();
        EXPECT_FALSE(client.m_bDsmOpen);
        EXPECT_FALSE(client.m_bSourceOpen);
        EXPECT_FALSE(client.m_bSourceEnabled);
        EXPECT_TRUE(client.IsSourceManagerLoaded()) << "closed, not unloaded";
        EXPECT_EQ(client.SourceWindow(), nullptr);
        // A source event still on its way finds no enabled source.
        QCoreApplication::processEvents();
        // An event left over from the closed source must not bring in an image: the count is 1 for
        // the row that had its transfer before the close and 0 for the others.
        EXPECT_TRUE(client.copies.size() == (s.step == Transferred ? 1u : 0u));
        EXPECT_FALSE(client.StartAcquisition()) << "nothing opens on a closed manager";
        // The manager itself is closed: it opens again.
        EXPECT_TRUE(client.CallSourceManager(&client.m_appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM,
                                             &client));
        // Pairs the open just above, so that the manager is closed again when the client goes.
        EXPECT_TRUE(client.CallSourceManager(&client.m_appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM,
                                             &client));
    }
}
