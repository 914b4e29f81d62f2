// The media dialog over a scratch database and a store of img2dcm files: its controls and lists, adding and
// deleting burn-list rows with the XML list, the preview, the device list, the medium and the capacity display, and
// the texts of the write's progress.
#include "transfer_media/MediaTestCommon.h"

#include <QCheckBox>
#include <QDate>
#include <QHeaderView>
#include <QLineEdit>

namespace {

// The file in which the dialog keeps a patient's XML list: chart number P1 gives P1.xml in the
// native counterpart of the TempDown folder. The tests use it to create that folder beforehand and
// to read back what was saved.
QString XmlPath(const QString& id)
{
    return tz::ToNativePath(QStringLiteral("E:\\DICOM\\TempDown")) + "/" + id + ".xml";
}

}  // namespace

// Checks the dialog as it stands after set-up, by control number. The numbers and the order of the
// columns are what the other code addresses, so a change to either shows up here.
TEST(MediaDialog, TemplateControlsColumnsAndVolumeLabel)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m);
    ASSERT_TRUE(d.Show());
    EXPECT_EQ(d.dlg.windowTitle(), "CD Recording");
    EXPECT_EQ(d.dlg.objectName(), "266");
    // The template's units are scaled by 7/4 in whole numbers: 639 * 7 / 4 is 1118 with the rest
    // cut off, and 336 * 7 / 4 is 588.
    EXPECT_EQ(d.dlg.size(), QSize(639 * 7 / 4, 336 * 7 / 4));
    for (int id : {2, 1000, 1001, 1002, 1378, 1379, 1380, 1381, 1382, 1383, 1384, 1385, 1386, 1387, 1388, 1389, 1390,
                   1391, 1392, 1393, 1394, 1395})
        EXPECT_NE(d.dlg.Control(id), nullptr) << id;
    EXPECT_FALSE(d.dlg.Control(1393)->isVisible()) << "the preview frame is hidden after set-up";
    EXPECT_FALSE(d.dlg.Control(1394)->isVisible());
    // The hidden field still carries the chart number. The casts here are unchecked, so control
    // 1394 has to stay a line edit and 1388 a check box.
    EXPECT_EQ(static_cast<QLineEdit*>(d.dlg.Control(1394))->text(), "P1");
    EXPECT_TRUE(static_cast<QCheckBox*>(d.dlg.Control(1388))->isChecked());
    EXPECT_EQ(d.dlg.Button(1392)->text(), ">>");
    EXPECT_EQ(d.dlg.Button(1001)->text(), "Delete");
    EXPECT_EQ(d.dlg.StaticText(1384), "00:00");
    EXPECT_EQ(d.dlg.StaticText(1386), "");
    EXPECT_EQ(static_cast<QLineEdit*>(d.dlg.Control(1378))->text(),
              QDate::currentDate().toString("yyyy_MM_dd_") + "HONG");

    // Both lists share the first seven headings; the burn list on the right adds the two patient
    // columns at the end.
    const QStringList headings{GetMultiString(4, 34), "FileName", GetMultiString(4, 36), "Time", "Type", "Storage",
                               "FilePath", "PATIENT", "PATIENTNAME"};
    for (bool left : {true, false}) {
        QTreeWidget* list = d.dlg.List(left);
        const int columns = left ? 7 : 9;
        ASSERT_EQ(list->columnCount(), columns);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        for (int c = 0; c < columns; ++c) {
            EXPECT_EQ(list->headerItem()->text(c), headings[c]) << c;
            // Columns 0 to 3 are shown. From 4 on they are hidden but still filled, and the tests
            // below read the storage and the folder of a row from them.
            EXPECT_EQ(list->isColumnHidden(c), c >= 4) << c;
        }
        EXPECT_EQ(list->columnWidth(1), 110);
    }
}

// The kind outranks the date: ceph.dcm lies in the folder of 1 December 2023 and still comes after
// the panoramas of January 2024, because 04 sorts behind 03.
TEST(MediaDialog, TheImageListLeavesOutCtAndIsOrderedByKindDateTimeAndName)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m);
    ASSERT_TRUE(d.Show());
    EXPECT_EQ(d.Column(true, CBurnCDDlg::kColFileName),
              (QStringList{"pano1.dcm", "pano2.dcm", "ceph.dcm", "intra.dcm"}));
    EXPECT_EQ(d.Column(true, CBurnCDDlg::kColTypeCode), (QStringList{"03", "03", "04", "05"}));
    // The storage code tells where a row's file lies: 0 is the main root and 2 the annex. The
    // preview and the burn depend on it to find intra.dcm.
    EXPECT_EQ(d.Column(true, CBurnCDDlg::kColStorage), (QStringList{"0", "0", "0", "2"}));
    EXPECT_EQ(d.Column(true, CBurnCDDlg::kColTypeName), (QStringList{"PANORAMA", "PANORAMA", "CEPHALO", "INTRA_ORAL"}));
    EXPECT_EQ(d.Column(true, CBurnCDDlg::kColStudyTime)[0], "110000");
    // The column holds only the folder, with backslashes and a closing one; the file name has to
    // be joined to it from its own column.
    EXPECT_EQ(d.Column(true, CBurnCDDlg::kColFilePath)[3], "P1\\20240102\\");
    EXPECT_EQ(d.dlg.RowCount(false), 0);
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());

    // The same store for a dialog without a chart number: nothing is listed and nothing can be burnt.
    MediaDialog none(m, QString(), m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(none.Show());
    EXPECT_EQ(none.dlg.RowCount(true), 0);
    // An image path was passed in, yet it makes no burn row by itself when there is no chart
    // number.
    EXPECT_EQ(none.dlg.RowCount(false), 0);
    EXPECT_FALSE(none.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
    EXPECT_TRUE(TakeBoxes().isEmpty());
}

// Follows the burn list and the XML list side by side. They are filled separately, the rows by Add
// and the elements by AddXmlEntry, but one delete has to clean up both.
TEST(MediaDialog, PreselectionAddDuplicateAndDeleteWithTheXmlList)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    // The delete further down saves P1.xml into this folder, so the folder has to exist by then.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(XmlPath("P1")).path()));
    // The chosen image starts the burn list; another image whose name ends the path ("1.dcm") stays out.
    ASSERT_TRUE(m.s.Add(ImportStore::Image("P1", "1.7", "P1\\20240101\\", "1.dcm", "03", "00", "20240101")));
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    EXPECT_EQ(d.Column(false, CBurnCDDlg::kColFileName), QStringList{"pano1.dcm"});
    EXPECT_EQ(d.dlg.Text(false, 0, CBurnCDDlg::kColPatient), "P1");
    EXPECT_EQ(d.dlg.Text(false, 0, CBurnCDDlg::kColPatientName), "HONG^GILDONG");
    EXPECT_EQ(d.dlg.Text(false, 0, CBurnCDDlg::kColStorage), "0");
    EXPECT_GT(d.dlg.RowDiscSize(0), 0u) << "the row's file is found in its storage";

    // The newest addition at the top; a name already listed adds nothing.
    d.Add({"ceph.dcm"});
    // Of these two only intra.dcm is new. The list grows from pano1 to ceph, pano1 and then to
    // intra, ceph, pano1, and the repeated name does not move its old row.
    d.Add({"intra.dcm", "pano1.dcm"});
    EXPECT_EQ(d.Column(false, CBurnCDDlg::kColFileName), (QStringList{"intra.dcm", "ceph.dcm", "pano1.dcm"}));
    EXPECT_GT(d.dlg.RowDiscSize(0), 0u) << "the annex image's file is found in the annex";

    // Staged images are listed in the XML document; a delete removes every element of the file and writes it.
    d.dlg.AddXmlEntry("intra.dcm");
    d.dlg.AddXmlEntry("1.dcm");
    d.dlg.AddXmlEntry("intra.dcm");
    d.dlg.AddXmlEntry("ceph.dcm");
    const QDomElement root = d.dlg.Xml().documentElement();
    EXPECT_EQ(root.tagName(), "QMZTESK");
    EXPECT_EQ(root.elementsByTagName("intra.dcm").size(), 2);
    const QDomElement first = root.firstChildElement("intra.dcm");
    EXPECT_EQ(first.firstChildElement("FILE_NAME").text(), "intra.dcm");
    EXPECT_EQ(first.firstChildElement("TYPE_NAME").text(), "INTRA_ORAL");
    EXPECT_EQ(first.firstChildElement("TYPE_NAME_SUB").text(), "LOWER");
    // An XML element name must not begin with a digit, so 1.dcm is stored under _1.dcm. Code that
    // looks up an element by file name has to apply the same change.
    EXPECT_EQ(root.elementsByTagName("_1.dcm").size(), 1);

    // Delete works on the selection, so it is narrowed to row 0, which is intra.dcm, before the
    // button is pressed.
    d.dlg.List(false)->clearSelection();
    d.dlg.List(false)->topLevelItem(0)->setSelected(true);
    d.Click(CBurnCDDlg::IDC_DELETE);
    EXPECT_EQ(d.Column(false, CBurnCDDlg::kColFileName), (QStringList{"ceph.dcm", "pano1.dcm"}));
    QDomDocument saved;
    // The list is read back from the disk and not from the dialog, which proves that the delete
    // also saved it. The explicit bool suits a setContent that returns a result object as well as
    // one that returns a plain bool.
    ASSERT_TRUE(bool(saved.setContent(ReadAll(XmlPath("P1")))));
    EXPECT_EQ(saved.documentElement().elementsByTagName("intra.dcm").size(), 0);
    EXPECT_EQ(saved.documentElement().elementsByTagName("ceph.dcm").size(), 1);
    EXPECT_EQ(saved.documentElement().elementsByTagName("_1.dcm").size(), 1);
}

// The loads list records each path the preview opens, so its length shows whether a click caused a
// load and its last entry which storage was used.
TEST(MediaDialog, ThePreviewLoadsFromTheRowsStorageAndOnlyOnce)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m);
    ASSERT_TRUE(d.Show());
    d.ClickRow(true, 0);
    EXPECT_EQ(d.loads, QStringList{m.s.root + "/P1/20240101/pano1.dcm"});
    EXPECT_NE(d.dlg.Preview(true)->Image(), nullptr);
    d.ClickRow(true, 0);
    EXPECT_EQ(d.loads.size(), 1) << "the same row twice loads once";
    d.ClickRow(true, 1, Qt::ControlModifier);
    EXPECT_EQ(d.loads.size(), 1) << "a Ctrl-click only selects";
    // Row 3 is intra.dcm, whose storage code leads to the annex instead of the main root.
    d.ClickRow(true, 3);
    EXPECT_EQ(d.loads.last(), m.s.annex + "/P1/20240102/intra.dcm");

    d.Add({"pano2.dcm"});
    // The burn list was empty, so the added image is its row 0. Each list has a preview pane of
    // its own.
    d.ClickRow(false, 0);
    EXPECT_EQ(d.loads.last(), m.s.root + "/P1/20240101/pano2.dcm");
    EXPECT_NE(d.dlg.Preview(false)->Image(), nullptr);

    // A row whose file is gone leaves its pane empty.
    ASSERT_TRUE(QFile::remove(m.s.root + "/P1/20231201/ceph.dcm"));
    // Row 2 is ceph.dcm. The pane still shows the image from row 3 at this point, so a failed load
    // has to clear it and the remembered path as well.
    d.ClickRow(true, 2);
    EXPECT_EQ(d.dlg.Preview(true)->Image(), nullptr);
    EXPECT_EQ(d.dlg.m_strPreviewPath, "");
}

// A recorder can only burn and a drive can only be copied to; choosing a device switches the two
// buttons and the fields that go with them.
TEST(MediaDialog, DeviceListHoldsTheRecorderAndTheDrivesAndTheDriveCopiesOnly)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    const QString address = m.Recorder("cdr");
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    const QString recorderText = address.mid(6) + " [Test cdr]";
    QStringList expected{m.usbA + "/", m.usbB + "/", recorderText};
    // The entries are sorted without regard to case. The scratch paths differ from run to run, so
    // the expected order is worked out here and not written down.
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(d.Devices(), expected);
    // A recorder was counted: the first entry is selected, which here is a drive.
    EXPECT_EQ(d.dlg.DeviceCombo()->currentIndex(), 0);

    ASSERT_TRUE(d.SelectDevice(recorderText));
    EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), "700MB CD");
    EXPECT_EQ(d.dlg.MediaKind(), 1);
    EXPECT_TRUE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled());

    ASSERT_TRUE(d.SelectDevice(m.usbB + "/"));
    EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), "USB");
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
    EXPECT_TRUE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled());
    // The volume label and the eject option belong to a disc, so both are locked for a drive.
    EXPECT_FALSE(d.dlg.Control(CBurnCDDlg::IDC_VOLUME_LABEL)->isEnabled());
    EXPECT_FALSE(d.dlg.Control(CBurnCDDlg::IDC_EJECT)->isEnabled());
    // The capacity is the selected drive's own size.
    std::uint64_t total = 0, free = 0;
    ASSERT_TRUE(GetDriveSpace(m.usbB, &total, &free));
    // The shift by 20 gives whole MiB, and the factor below is 1/1024. Up to 1000 the size is
    // shown in MB; above that in GB with two places, so 1000 gives "1000MB", 1010 gives "0.99GB"
    // and 51200 gives "50.00GB".
    const std::uint64_t mib = total >> 20;
    const QString name = mib > 1000 ? QString::asprintf("%.2fGB", double(mib) * 0.0009765625)
                                    : QStringLiteral("%1MB").arg(mib);
    // Only the end is compared, because the part before the slash is the size in use.
    EXPECT_TRUE(d.dlg.StaticText(CBurnCDDlg::IDC_MAX_TEXT).endsWith(" / " + name))
        << d.dlg.StaticText(CBurnCDDlg::IDC_MAX_TEXT).toStdString();
}

TEST(MediaDialog, WithoutRecordersTheDrivesStayUsable)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m);
    ASSERT_TRUE(d.Show());
    EXPECT_EQ(d.Devices(), (QStringList{m.usbA + "/", m.usbB + "/"}));
    EXPECT_EQ(d.dlg.DeviceCombo()->currentIndex(), -1) << "no recorder counted: nothing is selected";
    EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), "");
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled());
    EXPECT_FALSE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled());
    EXPECT_TRUE(d.dlg.isVisible());
    EXPECT_TRUE(TakeBoxes().isEmpty()) << "a machine without recorders is no failure";
    ASSERT_TRUE(d.SelectDevice(m.usbA + "/"));
    EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), "USB");
    // Copy depends on the drive alone here: no image was preselected or added, so the burn list is
    // empty. Burn does ask for a listed image.
    EXPECT_TRUE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled());
}

// Maps the recorder's profile to the kind 0, 1 or 2, first by asking the dialog directly and then
// through the ways a change reaches it by itself.
TEST(MediaDialog, TheMediumKindFollowsTheRecordersProfile)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    // The preselected image below matters: with an empty burn list the Burn button would stay off
    // whatever the profile, and the check on it would say nothing about the medium.
    const QString address = m.Recorder("drive", IMAPI_PROFILE_TYPE_CD_RECORDABLE);
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(address.mid(6) + " [Test drive]"));
    struct Case {
        int profile;
        // 1 is a CD, 2 a DVD, and 0 a medium that cannot be burnt, which has no text, no capacity
        // and no Burn button.
        int kind;
        const char* text;
    } cases[] = {
        {0x09, 1, "700MB CD"},  {0x0A, 1, "700MB CD"},  {0x11, 2, "4.7GB DVD"}, {0x13, 2, "4.7GB DVD"},
        {0x14, 2, "4.7GB DVD"}, {0x1A, 2, "4.7GB DVD"}, {0x1B, 2, "4.7GB DVD"}, {0x08, 0, ""},
        {0x12, 0, ""},          {0x2B, 0, ""},          {0x41, 0, ""},          {0x00, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_TRUE(SetDiscStandInProfile(address, c.profile));
        // Called by hand so that each case is settled at once and does not wait for the watcher.
        d.dlg.UpdateMediaKind();
        EXPECT_EQ(d.dlg.MediaKind(), c.kind);
        EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), c.text);
        EXPECT_EQ(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled(), c.kind > 0);
        const QString max = d.dlg.StaticText(CBurnCDDlg::IDC_MAX_TEXT);
        if (c.kind == 0)
            EXPECT_TRUE(max.isEmpty()) << max.toStdString();
        else
            EXPECT_TRUE(max.endsWith(c.kind == 1 ? " / 700MB" : " / 4.7GB")) << max.toStdString();
    }
    // A disc taken out and another put in while idle reach the dialog through the media watcher.
    ASSERT_TRUE(SetDiscStandInProfile(address, IMAPI_PROFILE_TYPE_CD_RECORDABLE));
    d.dlg.UpdateMediaKind();
    ASSERT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), "700MB CD");
    // From here UpdateMediaKind is not called; the dialog has to notice the change by itself, and
    // the wait allows 15 seconds for it.
    ASSERT_TRUE(SetDiscStandInProfile(address, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT).isEmpty(); }, 15000));
    ASSERT_TRUE(SetDiscStandInProfile(address, IMAPI_PROFILE_TYPE_DVD_PLUS_R));
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT) == "4.7GB DVD"; }, 15000));
    // The notice itself: a disc change posts WM_MEDIA_CHANGED, a drive added (no media flag) does not.
    ASSERT_TRUE(SetDiscStandInProfile(address, IMAPI_PROFILE_TYPE_CD_RECORDABLE));
    DEV_BROADCAST_VOLUME drive;
    drive.dbcv_flags = 0;
    EXPECT_TRUE(d.dlg.OnDeviceChange(DBT_DEVICEARRIVAL, &drive));
    // Delivers a message that might have been posted by mistake. Without this step the next check
    // would pass simply because nothing had been handled yet.
    QCoreApplication::processEvents();
    EXPECT_NE(d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT), "700MB CD");
    // The flags stay as the structure sets them by default, which stands for a change of disc;
    // only the drive case above sets them to 0.
    DEV_BROADCAST_VOLUME disc;
    EXPECT_TRUE(d.dlg.OnDeviceChange(DBT_DEVICEARRIVAL, &disc));
    // The notice is posted and not handled on the spot, so the text changes only once the event
    // loop has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.dlg.StaticText(CBurnCDDlg::IDC_MEDIA_TEXT) == "700MB CD"; }, 5000));
}

// Each case lists at most one file of a given size on a given recorder and checks the text, the
// bar, its colour and the Burn button together.
TEST(MediaDialog, TheCapacityDisplayCountsTheListedFilesOnTheDisc)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    const QString cd = m.Recorder("cd", IMAPI_PROFILE_TYPE_CD_RECORDABLE);
    const QString dvd = m.Recorder("dvd", IMAPI_PROFILE_TYPE_DVD_PLUS_R);
    const QString none = m.Recorder("none", IMAPI_PROFILE_TYPE_CD_ROM);
    // Sizes count in whole sectors of 2048 bytes and are shown in decimal units, so 1 byte gives
    // "2.0 KB". An empty file adds nothing to the text, but its row still allows a burn.
    struct Case {
        const char* recorder;
        qint64 size;  // bytes of the listed file (sparse); -1: nothing listed
        const char* text;
        // The share of the capacity in percent, cut off and not rounded: 1.5 of 4.7 GB is 31.9 and
        // gives 31. It stops at 100 when the files exceed the medium.
        int bar;
        bool red;
        bool burn;
    } cases[] = {
        {"cd", -1, "700MB", 0, false, false},
        {"cd", 0, "700MB", 0, false, true},
        {"cd", 1, "2.0 KB / 700MB", 0, false, true},
        {"cd", 12300000, "12.3 MB / 700MB", 1, false, true},
        {"cd", 750000000, "750.0 MB / 700MB", 100, true, true},
        {"dvd", 1500000000, "1.5 GB / 4.7GB", 31, false, true},
        {"none", 12300000, "", 0, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recorder) + " " + std::to_string(c.size));
        // The name takes n before the next line raises it, so size0.dcm goes with 9.0. The order
        // of the two lines keeps them paired.
        const QString name = QStringLiteral("size%1.dcm").arg(n);
        const QString uid = QStringLiteral("9.%1").arg(n++);
        if (c.size >= 0) {
            ASSERT_TRUE(m.s.Add(ImportStore::Image("P1", uid, "P1\\sizes\\", name, "06", "00", "20240201")));
            QFile f(m.s.root + "/P1/sizes/" + name);
            QDir().mkpath(m.s.root + "/P1/sizes");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Resizing sets the length without writing data, so even the case of 750 MB is quick
            // where the file system supports sparse files.
            ASSERT_TRUE(f.resize(c.size));
        }
        MediaDialog d(m);
        ASSERT_TRUE(d.Show());
        // The recorder is a plain char pointer; wrapping the literal makes this a comparison of
        // text and not of addresses.
        const QString address = c.recorder == QLatin1String("cd") ? cd : c.recorder == QLatin1String("dvd") ? dvd : none;
        ASSERT_TRUE(d.SelectDevice(address.mid(6) + " [Test " + c.recorder + "]"));
        if (c.size >= 0)
            d.Add({name});
        EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_MAX_TEXT), c.text);
        EXPECT_EQ(d.dlg.CapacityBar()->value(), c.bar);
        EXPECT_EQ(d.dlg.CapacityBar()->property("capacityError").toBool(), c.red);
        EXPECT_EQ(d.dlg.CapacityBar()->palette().color(QPalette::Highlight) == QColor(Qt::red), c.red);
        // Too much data turns the bar red but leaves Burn enabled, as the 750 MB case shows.
        // Nothing listed or a medium of kind 0 disables it.
        EXPECT_EQ(d.dlg.Button(CBurnCDDlg::IDC_BURN)->isEnabled(), c.burn);
        if (c.size >= 0) {
            // The row is taken out so that the next case's dialog starts without it; the file
            // itself stays in the folder.
            ASSERT_TRUE(m.s.sdb.Exec("DELETE FROM image WHERE SOPINSTANCE_UID = ?", {uid}));
        }
    }
}

// Feeds made-up progress records straight into the dialog, so the texts and bars can be checked
// without a recorder or a job.
TEST(MediaDialog, ProgressEventsShowActionsTimesBufferAndProgress)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m);
    ASSERT_TRUE(d.Show());
    // The index is the action number. Entry 4 is empty because the write builds its text from the
    // sector numbers, and the loop below leaves it out.
    const char* texts[] = {"Validating current media...", "Formatting media...", "Initializing hardware...",
                           "Optimizing laser intensity...", nullptr, "Finalizing writing...", "Completed!"};
    for (int action : {0, 1, 2, 3, 5, 6}) {
        BURN_PROGRESS p;
        // The answer 1 lets the write go on.
        EXPECT_EQ(d.dlg.OnBurnUpdate(action, &p), 1);
        EXPECT_EQ(d.Status(), texts[action]) << action;
    }
    BURN_PROGRESS none;
    d.dlg.OnBurnUpdate(99, &none);
    EXPECT_EQ(d.Status(), "Completed!") << "an unknown action changes nothing";

    // All cases run through the same dialog, so each one also has to overwrite what the one before
    // it left on display.
    struct Case {
        int total, remaining, usedBuf, totalBuf, start, count, lastWritten;
        // Seconds become minutes and two-digit seconds: 300 gives 5:00, 125 gives 2:05 and 61
        // gives 1:01. A negative time is shown as 0:00.
        const char* estimated;
        const char* left;
        // The used part of the total in percent, so 512 of 1024 is 50%. With a total of 0 there is
        // nothing to divide by, and the text is "Buffer Empty" even though 3 is reported as used.
        const char* buffer;
        int bufferBar;
        // Progress counts from the start sector: 1100 - 100 is 1000 of 40000, which is 2.5 and is
        // cut to 2%. With nothing written or no sectors the percentage is left out.
        const char* status;
        int bar;
    } cases[] = {
        {300, 125, 512, 1024, 100, 40000, 1100, "5:00", "2:05", "Buffer: 50%", 512, "Progress: 2%", 1000},
        {0, -5, 0, 1024, 0, 40000, 0, "0:00", "0:00", "Buffer Empty", 0, "Progress", 0},
        {61, 1, 3, 0, 0, 0, 0, "1:01", "0:01", "Buffer Empty", 0, "Progress", 0},
        {90, 30, 1024, 1024, 0, 50000, 50000, "1:30", "0:30", "Buffer: 100%", 1024, "Progress: 100%", 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        BURN_PROGRESS p;
        p.totalTime = c.total;
        p.remainingTime = c.remaining;
        p.usedSystemBuffer = c.usedBuf;
        p.totalSystemBuffer = c.totalBuf;
        p.startLba = c.start;
        p.sectorCount = c.count;
        p.lastWrittenLba = c.lastWritten;
        EXPECT_EQ(d.dlg.OnBurnUpdate(4, &p), 1);
        EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_ESTIMATED), c.estimated);
        EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_TIME_LEFT), c.left);
        EXPECT_EQ(d.dlg.StaticText(CBurnCDDlg::IDC_BUFFER_PROGRESS_TEXT), c.buffer);
        EXPECT_EQ(d.dlg.BufferBar()->value(), c.bufferBar);
        EXPECT_EQ(d.Status(), c.status);
        EXPECT_EQ(d.dlg.BurnBar()->value(), c.bar);
        // Without a sector count there is no range to expect, so the maximum is not checked for
        // that case.
        if (c.count) {
            EXPECT_EQ(d.dlg.BurnBar()->maximum(), c.count);
        }
    }

    // A second dialog of the same run with the same sector count still gets its bar's range.
    MediaDialog again(m);
    ASSERT_TRUE(again.Show());
    BURN_PROGRESS p;
    p.sectorCount = 50000;
    p.lastWrittenLba = 25000;
    again.dlg.OnBurnUpdate(4, &p);
    // The first dialog ended on the same count of 50000. If the last count were remembered across
    // dialogs, this bar would keep its default range and could not show 25000.
    EXPECT_EQ(again.dlg.BurnBar()->maximum(), 50000);
    EXPECT_EQ(again.dlg.BurnBar()->value(), 25000);

    // With a stop asked for, every event is answered 0; the status and finish messages fill the status line.
    const QString text = "Creating File System...";
    // The message carries the address of a local string. That works because SendMessage returns
    // only after the dialog has handled it; a posted message could outlive the string.
    tz::SendMessage(&d.dlg, WM_BURN_STATUS, 0, LPARAM(&text));
    EXPECT_EQ(d.Status(), text);
    const QString failed = "Failed IFileSystemImage->CreateResultImage!";
    // E_FAIL is a negative 32-bit value. Going through the unsigned type keeps it from being
    // sign-extended when WPARAM is 64 bits wide.
    tz::SendMessage(&d.dlg, WM_BURN_FINISHED, WPARAM(std::uint32_t(E_FAIL)), LPARAM(&failed));
    EXPECT_EQ(d.Status(), text) << "a failure with its code was shown in its box";
    // Code 0 means success and comes without a text, so the dialog has to supply its own and must
    // not read through the null pointer.
    tz::SendMessage(&d.dlg, WM_BURN_FINISHED, 0, 0);
    EXPECT_EQ(d.Status(), "Burn completed successfully!");
}
