// The burn from the media dialog to stand-in recorders (stdio files), read back by xorriso, isoinfo and ImageMagick;
// its stop, its refusals and its messages.
#include "transfer_media/MediaTestCommon.h"

#include "common/SlowPipe.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSemaphore>

namespace {

// P1's package with a Korean-named picture beside the panorama and the annex image.
bool AddKoreanImage(MediaStore& m)
{
    // The image needs both halves: a database row whose folder is written with backslashes, and a
    // DICOM file at the matching slash path under the main root. If the row cannot be added, no
    // file is made and the caller's ASSERT ends the test.
    return m.s.Add(ImportStore::Image("P1", "1.8", "P1\\20240104\\", QString::fromUtf8("홍길동_파노.dcm"), "06", "01",
                                      "20240104")) &&
           m.s.Dicom(m.s.root, QString::fromUtf8("P1/20240104/홍길동_파노.dcm"));
}

QString Disc(const QString& address)
{
    return address.mid(6);
}

}  // namespace

// Burns three images and then reads the medium with outside tools, so the check does not lean on
// the program's own idea of what it wrote. The images come from the main root and from the annex.
TEST(MediaBurn, TheDiscHoldsThePackageAsTheReadersSeeIt)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    ASSERT_TRUE(AddKoreanImage(m));
    const QString address = m.Recorder("cdr");
    // Whatever an earlier run left in the staging folder does not reach the disc.
    ASSERT_TRUE(PutFile(m.Staging() + "/stale.txt", "old"));
    // The path given here preselects pano1.dcm in the burn list, so the two images added below
    // make three rows.
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(Disc(address) + " [Test cdr]"));
    d.Add({"intra.dcm", QString::fromUtf8("홍길동_파노.dcm")});
    ASSERT_EQ(d.dlg.RowCount(false), 3);
    ASSERT_TRUE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
    QStringList updates;
    // The hook must be set before the press. It keeps the action numbers in order of arrival: 4 is
    // the writing of data, and 6 must come last as the completion.
    d.dlg.m_fnOnBurnUpdate = [&](int action) { updates << QString::number(action); };
    d.Click(CBurnCDDlg::IDC_BURN);
    // The burn goes on after the click has returned, so the busy state and the locked buttons can
    // only be seen here, before WaitIdle.
    EXPECT_TRUE(d.dlg.IsBurning());
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled());
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_CLOSE)->isEnabled());
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_EQ(d.Status(), "Completed!");
    EXPECT_EQ(TakeBoxes(), QStringList{"Burn completed successfully!"});
    EXPECT_TRUE(updates.contains("4"));
    EXPECT_EQ(updates.last(), "6");
    EXPECT_TRUE(d.dlg.Button(CBurnCDDlg::IDC_CLOSE)->isEnabled());

    const QString iso = Disc(address);
    const ToolResult ls = RunTool("xorriso", {"-indev", iso, "-find", "/", "-type", "f"});
    ASSERT_EQ(ls.code, 0) << ls.out.toStdString();
    QStringList onDisc;
    // Only quoted paths below /QMZTESK/ are taken, which skips the tool's other output: the line
    // '/QMZTESK/viewer.bin' gives /QMZTESK/viewer.bin. Both lists are sorted before they are
    // compared, so the order in which the tool walks the tree does not matter.
    for (const QRegularExpressionMatch& match : QRegularExpression("'(/QMZTESK/[^']*)'").globalMatch(ls.out))
        onDisc << match.captured(1);
    onDisc.sort();
    // Each image is on the disc twice, as the DICOM file and as a JPEG of the same base name. The
    // date folders of the store are dropped: 20240101, 20240102 and 20240104 all end up in
    // Image/P1.
    QStringList expected{"/QMZTESK/Image/P1/intra.dcm", "/QMZTESK/Image/P1/intra.jpg",
                         "/QMZTESK/Image/P1/pano1.dcm", "/QMZTESK/Image/P1/pano1.jpg",
                         QString::fromUtf8("/QMZTESK/Image/P1/홍길동_파노.dcm"),
                         QString::fromUtf8("/QMZTESK/Image/P1/홍길동_파노.jpg"), "/QMZTESK/Implant/MANUFACTURE/maker.xml",
                         "/QMZTESK/Implant/TEMPLATE/tpl.dat", "/QMZTESK/Implant/USER/mine.dat",
                         "/QMZTESK/ViewerLang.dat", "/QMZTESK/viewer.bin"};
    expected.sort();
    EXPECT_EQ(onDisc, expected) << ls.out.toStdString();

    // Joliet keeps the Korean name and the lower case; the volume carries the date and the patient's name.
    const ToolResult joliet = RunTool("isoinfo", {"-J", "-l", "-i", iso});
    ASSERT_EQ(joliet.code, 0) << joliet.out.toStdString();
    // isoinfo prints no Hangul; xorriso reading the Joliet tree alone (Rock Ridge off) does.
    const ToolResult korean = RunTool("xorriso", {"-rockridge", "off", "-indev", iso, "-find", "/QMZTESK/Image/P1"});
    EXPECT_TRUE(korean.out.contains(QString::fromUtf8("'/QMZTESK/Image/P1/홍길동_파노.dcm'"))) << korean.out.toStdString();
    EXPECT_TRUE(joliet.out.contains("viewer.bin"));
    EXPECT_FALSE(joliet.out.contains("ViriVedoza", Qt::CaseInsensitive)) << "the kit's private files stay home";
    // The volume label is the date and the patient's name up to the caret, so HONG^GILDONG burnt
    // on 5 January 2024 gives 2024_01_05_HONG.
    const ToolResult pvd = RunTool("isoinfo", {"-d", "-i", iso});
    EXPECT_TRUE(pvd.out.contains("Volume id: " + QDate::currentDate().toString("yyyy_MM_dd_") + "HONG"))
        << pvd.out.toStdString();

    // The bytes come back as they were stored; the JPEGs are pictures.
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // xorriso copies nothing out to the disk unless osirrox is switched on, so the option has to
    // come before the extract command.
    const ToolResult x = RunTool("xorriso", {"-osirrox", "on", "-indev", iso, "-extract", "/QMZTESK", out.path()});
    ASSERT_EQ(x.code, 0) << x.out.toStdString();
    EXPECT_EQ(ReadAll(out.filePath("Image/P1/pano1.dcm")), ReadAll(m.s.root + "/P1/20240101/pano1.dcm"));
    EXPECT_EQ(ReadAll(out.filePath("Image/P1/intra.dcm")), ReadAll(m.s.annex + "/P1/20240102/intra.dcm"));
    EXPECT_EQ(ReadAll(out.filePath("viewer.bin")), ReadAll(m.kit + "/viewer.bin"));
    EXPECT_EQ(ReadAll(out.filePath("Implant/USER/mine.dat")), "user");
    for (const char* jpeg : {"Image/P1/pano1.jpg", "Image/P1/intra.jpg"}) {
        // The format string prints the kind and the width, as in "JPEG 512", so the kind is judged
        // by the content and not by the file's ending.
        const ToolResult id = RunTool("identify", {"-format", "%m %w", out.filePath(jpeg)});
        EXPECT_EQ(id.code, 0) << jpeg << id.out.toStdString();
        EXPECT_TRUE(id.out.startsWith("JPEG ")) << jpeg << id.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(m.Staging() + "/stale.txt"));

    // Staged images are in the XML list, once per burn.
    EXPECT_EQ(d.dlg.Xml().documentElement().elementsByTagName("pano1.dcm").size(), 1);
    EXPECT_EQ(d.dlg.Xml().documentElement().elementsByTagName("intra.dcm").size(), 1);
}

// The Burn button works as the stop while a burn runs. The press comes from inside the progress
// hook, which ties it to the first write event instead of to a delay.
TEST(MediaBurn, ASecondPressDuringTheWriteStopsIt)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    // Enough data that the write reports itself more than once, onto a medium that is a pipe read slowly: the write
    // is surely under way when its first progress comes.
    {
        // Files in this folder go into the package, so 12 MiB here makes the image at least that
        // large.
        QFile big(tz::ProgramFolder() + "/Implant/USER/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        QByteArray chunk(1024 * 1024, '\0');
        for (int i = 0; i < 12; ++i) {
            // The value depends on the place in the chunk and on the chunk's number, so the chunks
            // differ. At j = 0 the first chunk holds 0 and the second 7; at j = 512 the first
            // holds 1, because the shifted part has become 1.
            for (qsizetype j = 0; j < chunk.size(); ++j)
                chunk[j] = char((j * 31 + i * 7) ^ (j >> 9));
            ASSERT_EQ(big.write(chunk), chunk.size());
        }
    }
    SlowPipe pipe(m.drives.filePath("slow.pipe"));
    ASSERT_TRUE(pipe.Ready());
    DISC_STAND_IN slow;
    slow.address = "stdio:" + pipe.Path();
    slow.productId = "Test slow";
    RegisterDiscStandIn(slow);
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(pipe.Path() + " [Test slow]"));
    int writes = 0;
    d.dlg.m_fnOnBurnUpdate = [&](int action) {
        // The action is tested first, so only write events are counted. The first one finds 0 and
        // presses the button; a second would raise the count to 2 and fail the check below.
        if (action == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA && writes++ == 0)
            d.Click(CBurnCDDlg::IDC_BURN);
    };
    d.Click(CBurnCDDlg::IDC_BURN);
    ASSERT_TRUE(d.WaitIdle());
    pipe.Join();
    EXPECT_EQ(writes, 1) << "the answer to the first write event stops the write";
    // The big file alone is 12582912 bytes and the image holds more than that, so a lower count
    // means the write was cut off.
    EXPECT_LT(pipe.Drained(), 12LL * 1024 * 1024) << "the write stopped before the image was through";
    const QStringList boxes = TakeBoxes();
    EXPECT_TRUE(boxes.contains("Burning failed")) << boxes.join(" | ").toStdString();
    EXPECT_FALSE(boxes.contains("Burn completed successfully!"));
    EXPECT_NE(d.Status(), "Completed!");
    // Another burn afterwards stages again and completes.
    ASSERT_TRUE(QFile::remove(tz::ProgramFolder() + "/Implant/USER/big.bin"));
    // With the count past 0 the old hook would not press again; the empty function takes it out of
    // the second burn altogether.
    d.dlg.m_fnOnBurnUpdate = {};
    const QString address = m.Recorder("cdr");
    // The new recorder was registered after the dialog was shown, so the list has to be filled
    // again before it can be selected.
    d.dlg.FillDeviceList();
    ASSERT_TRUE(d.SelectDevice(Disc(address) + " [Test cdr]"));
    d.Click(CBurnCDDlg::IDC_BURN);
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_EQ(TakeBoxes(), QStringList{"Burn completed successfully!"});
    EXPECT_EQ(d.Status(), "Completed!");
    // Written for real: the write after a stopped one is no silent no-op.
    EXPECT_GT(QFileInfo(Disc(address)).size(), 0);
}

// The two cases end in different places: with nothing selected there is no device at all, while a
// selected drive is a device without recorder data.
TEST(MediaBurn, WithoutARecorderTheBurnEndsWithItsText)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    struct Case {
        bool selectDrive;
        const char* status;
    } cases[] = {{false, "Error: No Device Selected"}, {true, "Error: No Data for selected device"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
        ASSERT_TRUE(d.Show());
        if (c.selectDrive) {
            ASSERT_TRUE(d.SelectDevice(m.usbA + "/"));
        }
        // The button is disabled for both; the press itself still ends safely.
        EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
        // The handler is called directly because a click on a disabled Qt button does nothing and
        // would leave the handler untested.
        d.dlg.OnBnClickedBurn();
        ASSERT_TRUE(d.WaitIdle());
        EXPECT_EQ(d.Status(), c.status);
        EXPECT_TRUE(TakeBoxes().isEmpty());
        EXPECT_TRUE(FilesBelow(m.usbA).isEmpty()) << "a burn never writes to a drive";
    }
}

// The medium holds 1 MiB and one package file alone is 3 MiB. The hook notes an update of any
// kind, so the refusal has to come before the first progress event.
TEST(MediaBurn, APackageOverTheMediumsSpaceIsRefusedBeforeTheWrite)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    ASSERT_TRUE(PutFile(tz::ProgramFolder() + "/Implant/USER/big.bin", RandomBytes(3 * 1024 * 1024, 9)));
    const QString address = m.Recorder("small", IMAPI_PROFILE_TYPE_CD_RECORDABLE, 1024 * 1024);
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(Disc(address) + " [Test small]"));
    bool wrote = false;
    d.dlg.m_fnOnBurnUpdate = [&](int) { wrote = true; };
    d.Click(CBurnCDDlg::IDC_BURN);
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_FALSE(wrote) << "no write was started";
    // Only the start is compared, as the message may go on after the fixed text. The box must then
    // repeat the whole status line.
    EXPECT_TRUE(d.Status().startsWith(GetMultiString(20, 112))) << d.Status().toStdString();
    EXPECT_EQ(TakeBoxes(), QStringList{d.Status()});
    // QFileInfo gives size 0 for a missing file too, so the check holds whether the medium's file
    // is empty or was never made.
    EXPECT_FALSE(QFileInfo(Disc(address)).size() > 0) << "nothing on the medium";
}

TEST(MediaBurn, AFileThatCannotBeStagedStopsTheBurnAndIsNamed)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    const QString address = m.Recorder("cdr");
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(Disc(address) + " [Test cdr]"));
    d.Add({"ceph.dcm"});
    // The file goes only after its row was added: the list still names it, and the burn first
    // meets the gap while staging.
    ASSERT_TRUE(QFile::remove(m.s.root + "/P1/20231201/ceph.dcm"));
    bool wrote = false;
    d.dlg.m_fnOnBurnUpdate = [&](int) { wrote = true; };
    d.Click(CBurnCDDlg::IDC_BURN);
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(d.Status().startsWith(GetMultiString(20, 111))) << d.Status().toStdString();
    EXPECT_TRUE(d.Status().contains("ceph.dcm")) << d.Status().toStdString();
    EXPECT_EQ(TakeBoxes(), QStringList{d.Status()});
    EXPECT_FALSE(QFileInfo(Disc(address)).size() > 0);
}

// Freezes a copy job at its start with two semaphores and tries the other buttons and three ways
// of closing while it stands still.
TEST(MediaBurn, WhileAJobRunsTheDialogCannotBeClosedAndTheOtherJobNotStarted)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(m.usbA + "/"));
    QSemaphore hold, entered;
    int starts = 0;
    // The hook has to run on the job's own thread: it blocks in acquire until the test releases
    // hold, and on the dialog's thread that release would never be reached.
    d.dlg.m_fnOnJobStarted = [&] {
        ++starts;
        entered.release();
        hold.acquire();
    };
    d.Click(CBurnCDDlg::IDC_COPY);
    // Waiting for the hook makes sure that the job is really running before the state is examined;
    // the limit of ten seconds turns a job that never starts into a failure.
    ASSERT_TRUE(entered.tryAcquire(1, 10000));
    ASSERT_TRUE(d.dlg.IsCopying());
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled());
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
    d.dlg.OnBnClickedCopy();
    d.dlg.OnBnClickedBurn();
    // Drops whatever the two refused presses may have shown, so that the boxes counted below come
    // from the attempts to close alone.
    TakeBoxes();
    // Reject, close and the Escape key reach the dialog by different routes. Each must leave it
    // open and give one box, which makes the three expected below.
    d.dlg.reject();
    d.dlg.close();
    QTest::keyClick(&d.dlg, Qt::Key_Escape);
    EXPECT_TRUE(d.dlg.isVisible());
    const QStringList boxes = TakeBoxes();
    EXPECT_EQ(boxes.size(), 3);
    for (const QString& b : boxes)
        EXPECT_EQ(b, GetMultiString(20, 110));
    hold.release();
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_EQ(starts, 1) << "neither the second Copy nor a Burn started a job";
    EXPECT_EQ(d.Status(), "Complete");
    // The same call that was refused during the job now closes the dialog, so the lock ends with
    // the job.
    d.dlg.reject();
    EXPECT_FALSE(d.dlg.isVisible());
}
