// The copy from the media dialog onto stand-in removable drives (temporary folders).
#include "transfer_media/MediaTestCommon.h"

#include <QLineEdit>

// The file list is compared as a whole, so it also shows that the kit's ViriVedoza.ini and
// viriVEDOZA.KEY stayed at home.
TEST(MediaUsb, ThePackageGoesOntoTheSelectedDriveOnly)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    // The preselected path puts pano1.dcm into the burn list at the start; with intra.dcm added
    // below, two images are staged.
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    // This image is stored in the annex, not on the main root, so the copy has to resolve two
    // storages in one job.
    d.Add({"intra.dcm"});
    ASSERT_TRUE(d.SelectDevice(m.usbB + "/"));
    d.Click(CBurnCDDlg::IDC_COPY);
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_EQ(d.Status(), "Complete");
    EXPECT_EQ(TakeBoxes(), QStringList{"Complete"});
    // With two images the bar counts to 5, and it has to end full.
    EXPECT_EQ(d.dlg.BurnBar()->maximum(), 2 + 3);
    EXPECT_EQ(d.dlg.BurnBar()->value(), 2 + 3);
    EXPECT_EQ(FilesBelow(m.usbB),
              (QStringList{"QMZTESK/Image/P1/intra.dcm", "QMZTESK/Image/P1/intra.jpg", "QMZTESK/Image/P1/pano1.dcm",
                           "QMZTESK/Image/P1/pano1.jpg", "QMZTESK/Implant/MANUFACTURE/maker.xml",
                           "QMZTESK/Implant/TEMPLATE/tpl.dat", "QMZTESK/Implant/USER/mine.dat",
                           "QMZTESK/ViewerLang.dat", "QMZTESK/viewer.bin"}));
    EXPECT_EQ(ReadAll(m.usbB + "/QMZTESK/Image/P1/pano1.dcm"), ReadAll(m.s.root + "/P1/20240101/pano1.dcm"));
    EXPECT_EQ(ReadAll(m.usbB + "/QMZTESK/Image/P1/intra.dcm"), ReadAll(m.s.annex + "/P1/20240102/intra.dcm"));
    EXPECT_EQ(ReadAll(m.usbB + "/QMZTESK/viewer.bin"), ReadAll(m.kit + "/viewer.bin"));
    // identify reads the content, so a DICOM file merely renamed to .jpg would not pass.
    const ToolResult id = RunTool("identify", {"-format", "%m", m.usbB + "/QMZTESK/Image/P1/intra.jpg"});
    EXPECT_EQ(id.out, "JPEG");
    EXPECT_TRUE(FilesBelow(m.usbA).isEmpty()) << "the other drive was not chosen";
    EXPECT_EQ(d.dlg.Xml().documentElement().elementsByTagName("intra.dcm").size(), 1);
    EXPECT_TRUE(d.dlg.Button(CBurnCDDlg::IDC_COPY)->isEnabled()) << "ready for another copy";
}

TEST(MediaUsb, WhatCannotBeWrittenIsNamedAndNeverCalledComplete)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    // A file where the Image folder belongs.
    ASSERT_TRUE(PutFile(m.usbA + "/QMZTESK/Image", "in the way"));
    MediaDialog d(m, "P1", m.s.root + "/P1/20240101/pano1.dcm");
    ASSERT_TRUE(d.Show());
    ASSERT_TRUE(d.SelectDevice(m.usbA + "/"));
    d.Click(CBurnCDDlg::IDC_COPY);
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_NE(d.Status(), "Complete");
    // The status is a fixed text followed by what failed, here the patient's image folder, which
    // cannot be made below a plain file.
    EXPECT_TRUE(d.Status().startsWith(GetMultiString(20, 114))) << d.Status().toStdString();
    EXPECT_TRUE(d.Status().contains("Image/P1")) << d.Status().toStdString();
    // One box for the whole job, with the same words as the status line.
    EXPECT_EQ(TakeBoxes(), QStringList{d.Status()});
    // The rest of the package is there all the same.
    EXPECT_TRUE(QFileInfo::exists(m.usbA + "/QMZTESK/viewer.bin"));
    EXPECT_TRUE(QFileInfo::exists(m.usbA + "/QMZTESK/Implant/USER/mine.dat"));
    EXPECT_EQ(d.dlg.Xml().documentElement().elementsByTagName("pano1.dcm").size(), 0)
        << "an image that was not written is not listed as staged";
}

// No preselected path is given, so the burn list starts empty. The copy still runs and brings the
// kit and the implant library without image files.
TEST(MediaUsb, AnEmptyListStillMakesThePackage)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    MediaDialog d(m);
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.dlg.RowCount(false), 0);
    ASSERT_TRUE(d.SelectDevice(m.usbA + "/"));
    d.Click(CBurnCDDlg::IDC_COPY);
    ASSERT_TRUE(d.WaitIdle());
    EXPECT_EQ(d.Status(), "Complete");
    EXPECT_EQ(FilesBelow(m.usbA),
              (QStringList{"QMZTESK/Implant/MANUFACTURE/maker.xml", "QMZTESK/Implant/TEMPLATE/tpl.dat",
                           "QMZTESK/Implant/USER/mine.dat", "QMZTESK/ViewerLang.dat", "QMZTESK/viewer.bin"}));
}

TEST(MediaUsb, AChartNumberThatIsNoFolderNameIsRefused)
{
    MediaStore m;
    ASSERT_TRUE(m.ready) << m.error.toStdString();
    // Joined to a path, these would climb out of the package or open a further level, so none may
    // serve as a folder name.
    for (const QString& id : {QStringLiteral("../P1"), QStringLiteral("a/b"), QStringLiteral("..")}) {
        SCOPED_TRACE(id.toStdString());
        MediaDialog d(m, id);
        ASSERT_TRUE(d.Show());
        ASSERT_TRUE(d.SelectDevice(m.usbA + "/"));
        // The handlers are called directly, so the refusal has to come from them and not from the
        // state of a button.
        d.dlg.OnBnClickedCopy();
        d.dlg.OnBnClickedBurn();
        EXPECT_FALSE(d.dlg.IsBusy());
        EXPECT_EQ(d.dlg.XmlFilePath(), "");
        const QStringList boxes = TakeBoxes();
        // One box from the copy and one from the burn, in that order; boxes[0] is the copy's and
        // ends with the refused number.
        ASSERT_EQ(boxes.size(), 2);
        EXPECT_TRUE(boxes[0].startsWith(GetMultiString(20, 113)));
        EXPECT_TRUE(boxes[0].endsWith(id));
        EXPECT_TRUE(FilesBelow(m.usbA).isEmpty());
    }
    // The dialog is not shown here: the path follows from the chart number alone.
    MediaDialog good(m);
    EXPECT_EQ(good.dlg.XmlFilePath(), tz::ToNativePath("E:\\DICOM\\TempDown") + "/P1.xml");
}
