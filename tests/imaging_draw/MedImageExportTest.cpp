/*
 * Covers the ways an image object leaves the program: raster files, DICOM files, JPEG with patient
 * information, raw pixel buffers and print pages. A test loads a synthetic image, fills in a
 * patient, calls one export and then inspects the result, mostly with outside tools so that the
 * code does not confirm itself. Many checks also look back at the object, because an export may
 * work on changed copies but must leave the object's image, window and patient record as they
 * were. The added page sizes are the exception, as each page call sets them anew.
 */
#include "DrawTestUtil.h"
#include "DicomPatch.h"

#include <QDir>
#include <QFileInfo>

using drawtest::HomeFixture;
using drawtest::ToolOutput;

class MedImageExport : public HomeFixture {
protected:
    // Makes the program's Temp folder as well as the output folder. One test deletes Temp again to
    // see the export manage without it.
    void SetUp() override
    {
        HomeFixture::SetUp();
        QDir(home.path()).mkpath(QStringLiteral("Temp"));
        out = home.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
    }
    // Fills the patient record and marks the dataset as present. It leaves the image alone, so it
    // is used together with Load.
    void Patient(CMedImage& m)
    {
        m.m_bHasDataset = true;
        m.m_Info.PatientName = QStringLiteral("Park^Jisoo");
        m.m_Info.PatientID = QStringLiteral("CH-4711");
        m.m_Info.PatientBirthDate = QStringLiteral("19800101");
        m.m_Info.PatientAge = QStringLiteral("044Y");
        m.m_Info.PatientSex = QStringLiteral("F");
        m.m_Info.StudyDate = QStringLiteral("20240124");
        m.m_Info.StudyTime = QStringLiteral("101112");
        m.m_Info.Modality = QStringLiteral("PX");
        // Millimetres per pixel, two values split by a backslash as DICOM writes them. The
        // resolution of exported files is derived from this.
        m.m_Info.PixelSpacing = QStringLiteral("0.1\\0.1");
        m.m_Info.StudyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1");
        m.m_Info.SeriesInstanceUID = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.2");
    }
    QString out;
};

TEST_F(MedImageExport, RasterFormatsReadBackWithResolution)
{
    CMedImage m;
    Load(m, drawtest::Gray16(64, 32, 2000));
    Patient(m);
    // Centre first, then width. The width of 1000 is compared again at the end of the test.
    m.SetWindowLevel(2000, 1000);
    // 0.1 mm per pixel: 254 pixels per inch, 100 per centimetre.
    struct Case { const char* name; const char* written; const char* format; };
    // The asterisk is removed from the file name, and a .png target keeps its name but holds BMP
    // data. That is why the name asked for, the name written and the format are listed separately.
    const Case cases[] = {{"a*b.jpg", "ab.jpg", "JPEG"}, {"c.tif", "c.tif", "TIFF"}, {"d.bmp", "d.bmp", "BMP"},
                          {"e.png", "e.png", "BMP"}};
    for (const Case& c : cases) {
        const QString target = out + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(m.ExportImageFile(target, false, QString(), false, false, false)) << c.name;
        const QString written = out + QLatin1Char('/') + QString::fromLatin1(c.written);
        ASSERT_TRUE(QFileInfo::exists(written)) << c.written;
        int code = 0;
        // Prints one line such as "JPEG 64 32 254 PixelsPerInch"; the checks below take it apart
        // by its start, middle and end.
        const QString info = ToolOutput(QStringLiteral("identify"),
                                 {QStringLiteral("-format"), QStringLiteral("%m %w %h %[fx:round(resolution.x)] %U"), written}, &code);
        EXPECT_EQ(code, 0) << info.toStdString();
        EXPECT_TRUE(info.startsWith(QString::fromLatin1(c.format))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral(" 64 32 "))) << info.toStdString();
        // Either unit, the same physical resolution.
        const bool perInch = info.endsWith(QStringLiteral("PixelsPerInch"));
        EXPECT_TRUE(perInch || info.endsWith(QStringLiteral("PixelsPerCentimeter"))) << info.toStdString();
        // The blanks on both sides make the number match as a whole field.
        EXPECT_TRUE(info.contains(perInch ? QStringLiteral(" 254 ") : QStringLiteral(" 100 "))) << info.toStdString();
    }
    // The object itself is untouched.
    EXPECT_EQ(ik::ChannelDepth(m.m_hImage), 16);
    EXPECT_EQ(m.m_nWindowWidth, 1000);
}

TEST_F(MedImageExport, InvalidImageFailsAndKeepsOldTarget)
{
    const QString target = out + QStringLiteral("/old.jpg");
    drawtest::WriteText(target, "previous");
    CMedImage m;
    // Nothing has been loaded into the object. The export has to notice this before it opens the
    // target, whose 8 bytes of old text must survive.
    EXPECT_FALSE(m.ExportImageFile(target, false, QString(), false, false, false));
    EXPECT_EQ(QFileInfo(target).size(), 8);
    EXPECT_FALSE(m.ExportJpegWithInfo(target, QStringLiteral("Clinic")));
    EXPECT_EQ(QFileInfo(target).size(), 8);
    // An unwritable target is a failure, not a success.
    Load(m, drawtest::Gray8(8, 8, 1));
    EXPECT_FALSE(m.ExportImageFile(home.filePath(QStringLiteral("no/such/folder/x.jpg")), false, QString(), false, false, false));
}

TEST_F(MedImageExport, MissingProgramTempFolderFallsBack)
{
    // Removes the folder that SetUp made, so the export has to find another place for its
    // temporary file.
    QDir(home.filePath(QStringLiteral("Temp"))).removeRecursively();
    CMedImage m;
    Load(m, drawtest::Gray8(8, 8, 1));
    EXPECT_TRUE(m.ExportImageFile(out + QStringLiteral("/f.bmp"), false, QString(), false, false, false));
    EXPECT_GT(QFileInfo(out + QStringLiteral("/f.bmp")).size(), 0);
}

TEST_F(MedImageExport, DicomWithHiddenIdentityIsValidAndLeavesRecord)
{
    CMedImage m;
    Load(m, drawtest::Gray8(64, 48, 100));
    Patient(m);
    const QString target = out + QStringLiteral("/hidden.dcm");
    // The fifth argument hides the identity; the sixth, which adds the information band, is off.
    ASSERT_TRUE(m.ExportImageFile(target, true, QStringLiteral("Clinic"), true, true, false));
    const QString dump = ToolOutput(QStringLiteral("dcmdump"), {target});
    EXPECT_TRUE(dump.contains(QStringLiteral("[QMZTESK]"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("[000001]")));
    // The record says 044Y, so this is the fixed hidden age and not the patient's own.
    EXPECT_TRUE(dump.contains(QStringLiteral("[032Y]")));
    EXPECT_FALSE(dump.contains(QStringLiteral("Park")));
    EXPECT_FALSE(dump.contains(QStringLiteral("CH-4711")));
    EXPECT_FALSE(dump.contains(m.m_Info.StudyInstanceUID));
    // DicomPatch::ValidDate rejects this string, and it must not end up in the file as a date.
    EXPECT_FALSE(dump.contains(QStringLiteral("41612879")));
    // The object's own record keeps the patient.
    EXPECT_EQ(m.m_Info.PatientName, QStringLiteral("Park^Jisoo"));
    EXPECT_EQ(m.m_Info.PatientID, QStringLiteral("CH-4711"));

    int code = 0;
    const QString check = ToolOutput(QStringLiteral("dciodvfy"), {target}, &code);
    // The replaced identity values themselves are valid for their value representations.
    for (const QString& line : check.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("Error")) && line.contains(QStringLiteral("Patient")))
            << line.toStdString();

    // Without hiding, the patient is written as is; a JPEG ignores the flag.
    ASSERT_TRUE(m.ExportImageFile(out + QStringLiteral("/plain.dcm"), false, QString(), false, false, false));
    EXPECT_TRUE(ToolOutput(QStringLiteral("dcmdump"), {out + QStringLiteral("/plain.dcm")}).contains(QStringLiteral("CH-4711")));
    // The hide flag is set for a JPEG here, and the record must still keep the real ID.
    ASSERT_TRUE(m.ExportImageFile(out + QStringLiteral("/p.jpg"), false, QString(), false, true, false));
    EXPECT_EQ(m.m_Info.PatientID, QStringLiteral("CH-4711"));
}

TEST_F(MedImageExport, InfoOverlayAddsBandButNotForCt)
{
    CMedImage m;
    Load(m, drawtest::Gray8(200, 100, 128));
    Patient(m);
    const QString with = out + QStringLiteral("/with.jpg");
    // The sixth argument turns the information band on, which makes the file 100 + 70 = 170 rows
    // high.
    ASSERT_TRUE(m.ExportImageFile(with, true, QStringLiteral("Clinic"), true, false, true));
    // 100 rows < 1000: F = 20, a three-line band of 70 rows above the picture.
    EXPECT_EQ(ToolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), with}), QStringLiteral("200 170"));
    EXPECT_EQ(m.m_nAddedPageHeight, 70);

    // Only the modality changes, so the missing band in the next file is due to CT alone.
    m.m_Info.Modality = QStringLiteral("CT");
    const QString ct = out + QStringLiteral("/ct.jpg");
    ASSERT_TRUE(m.ExportImageFile(ct, true, QStringLiteral("Clinic"), true, false, true));
    EXPECT_EQ(ToolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), ct}), QStringLiteral("200 100"));

    // Back to a modality that gets the band, as the record is shared by the whole test.
    m.m_Info.Modality = QStringLiteral("PX");
    const QString media = out + QStringLiteral("/media.jpg");
    // Takes no flags and adds the same band on its own, hence the same 170 rows.
    ASSERT_TRUE(m.ExportJpegWithInfo(media, QStringLiteral("Clinic")));
    EXPECT_EQ(ToolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), media}), QStringLiteral("JPEG 200 170"));
}

TEST_F(MedImageExport, ColourPhotoKeepsItsColoursWithInformation)
{
    // Left half red, right half blue: a clinical photo in miniature.
    const int w = 200, h = 100;
    HIGEAR rgb = ik::ImageCreate(ik::PixelFormat::Rgb24, w, h);
    uint8_t* p = ik::PixelData(rgb);
    const int stride = ik::RowBytes(rgb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are addressed by the stride the image reports, since a row may take more than 3
            // * w bytes.
            uint8_t* px = p + y * stride + 3 * x;
            px[0] = x < w / 2 ? 220 : 20;
            px[1] = 20;
            px[2] = x < w / 2 ? 20 : 220;
        }
    CMedImage m;
    Load(m, rgb);
    Patient(m);
    // Load derives this from the channel count; without it the image would be treated as gray and
    // the colour checks would prove nothing.
    ASSERT_TRUE(m.m_bColor);

    struct Case { const char* name; bool media; };
    // Both routes that add information are tried, since each of them could lose the colours on its
    // own.
    for (const Case c : {Case{"info.jpg", false}, Case{"info.tif", false}, Case{"media.jpg", true}}) {
        const QString target = out + QLatin1Char('/') + QString::fromLatin1(c.name);
        if (c.media)
            ASSERT_TRUE(m.ExportJpegWithInfo(target, QStringLiteral("Clinic"))) << c.name;
        else
            ASSERT_TRUE(m.ExportImageFile(target, true, QStringLiteral("Clinic"), true, false, true)) << c.name;
        // The picture sits below the band; probe its last row on both sides.
        const QString info = ToolOutput(QStringLiteral("identify"),
            {QStringLiteral("-format"),
             QStringLiteral("%[colorspace] %[type] %[fx:round(255*p{30,h-3}.r)] %[fx:round(255*p{30,h-3}.b)] "
                            "%[fx:round(255*p{170,h-3}.r)] %[fx:round(255*p{170,h-3}.b)]"),
             target});
        // The fields are colour space, type, then red and blue at column 30 and at column 170. The
        // h in the probe is the height of the exported file, band included, not the variable
        // above.
        const QStringList f = info.split(QLatin1Char(' '));
        // Fatal on purpose, because the fields are read by index afterwards.
        ASSERT_EQ(f.size(), 6) << c.name << ": " << info.toStdString();
        EXPECT_EQ(f[0], QStringLiteral("sRGB")) << c.name;
        EXPECT_NE(f[1], QStringLiteral("Grayscale")) << c.name;
        // The source values are 220 and 20; limits of 180 and 70 leave room for JPEG losses.
        EXPECT_GT(f[2].toInt(), 180) << c.name << ": " << info.toStdString();
        EXPECT_LT(f[3].toInt(), 70) << c.name << ": " << info.toStdString();
        EXPECT_LT(f[4].toInt(), 70) << c.name << ": " << info.toStdString();
        EXPECT_GT(f[5].toInt(), 180) << c.name << ": " << info.toStdString();
    }
    // The DICOM copy with information is a colour image too.
    const QString dcm = out + QStringLiteral("/info.dcm");
    ASSERT_TRUE(m.ExportImageFile(dcm, true, QStringLiteral("Clinic"), true, false, true));
    const QString dump = ToolOutput(QStringLiteral("dcmdump"), {dcm});
    // RGB needs three samples per pixel, so both attributes have to agree.
    EXPECT_TRUE(dump.contains(QStringLiteral("(0028,0004) CS [RGB]"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("(0028,0002) US 3"))) << dump.toStdString();

    // A gray image with information still comes out gray.
    CMedImage gray;
    Load(gray, drawtest::Gray8(200, 100, 128));
    Patient(gray);
    const QString g = out + QStringLiteral("/gray.jpg");
    ASSERT_TRUE(gray.ExportImageFile(g, true, QStringLiteral("Clinic"), true, false, true));
    // The band must not turn a gray picture into a colour file.
    EXPECT_EQ(ToolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%[colorspace]"), g}),
              QStringLiteral("Gray"));
}

TEST_F(MedImageExport, PixelConversions)
{
    CMedImage m;
    HIGEAR rgb = ik::ImageCreate(ik::PixelFormat::Rgb24, 1001, 2);
    uint8_t* p = ik::PixelData(rgb);
    p[0] = 30;
    p[1] = 60;
    p[2] = 91;
    // Takes the address of the handle because the image behind it is replaced by a gray one; the
    // caller goes on with the updated handle and deletes it.
    m.ConvertRgbToGray(&rgb);
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ik::ImageInfo(rgb, &w, &h, &bpp));
    EXPECT_EQ(w, 1001);
    EXPECT_EQ(bpp, 8);
    // The raw width is rounded up to a multiple of 4, from 1001 to 1004, while the image itself
    // stays 1001 wide.
    EXPECT_EQ(m.m_nRawWidth, 1004);
    EXPECT_EQ(m.m_nRawHeight, 2);
    // The plain average, (30 + 60 + 91) / 3 = 60.3, cut to 60. Weighting by brightness would give
    // about 55.
    EXPECT_EQ(ik::PixelData(rgb)[0], 60);
    ik::ImageDelete(rgb);

    Load(m, drawtest::Gray8(3, 2, 128));
    std::vector<uint16_t> buf(6, 1);
    m.CopyPixelsTo16Bit(3, buf.data(), 2);
    // The range 0 to 255 is stretched to 0 to 16383 and the fraction dropped: 128 * 16383 / 255 =
    // 8223.6 becomes 8223.
    EXPECT_EQ(buf[0], 8223);
    drawtest::SetGray8(m.m_hImage, 2, 1, 255);
    m.CopyPixelsTo16Bit(3, buf.data(), 2);
    // Column 2 of row 1 is element 1 * 3 + 2 = 5, and full white reaches the top value exactly.
    EXPECT_EQ(buf[5], 16383);

    m.m_dZoom = 0.3;
    ik::Display(m.m_hImage)->zoomX = 0.3;
    // The caller owns the returned bitmap, which is why it goes straight into a unique_ptr.
    std::unique_ptr<QImage> bmp(m.CreateGdiplusBitmap());
    ASSERT_TRUE(bmp);
    // The bitmap has the full image size in spite of the zoom of 0.3, and the display zoom must
    // read 0.3 again afterwards.
    EXPECT_EQ(bmp->size(), QSize(3, 2));
    EXPECT_DOUBLE_EQ(ik::Display(m.m_hImage)->zoomX, 0.3);
}

TEST_F(MedImageExport, PrintPageThroughImageObject)
{
    CMedImage m;
    Load(m, drawtest::Gray8(300, 200, 128));
    Patient(m);
    m.m_nPixelSpacingX = 10000;
    // Has to be written before the page is made, so that the ruler setting is in place for it.
    Ini("[SAVE]\r\nRuler=1\r\n");
    HIGEAR page = 0;
    m.PrintImagePage(&page, QStringLiteral("Clinic"), true, false, 0, 0);
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ik::ImageInfo(page, &w, &h, &bpp));
    EXPECT_EQ(m.m_nAddedPageWidth, 70);
    EXPECT_EQ(m.m_nAddedPageHeight, 70 + 70);
    // The added sizes account for the whole growth of the page: 300 + 70 = 370 wide and 200 + 140
    // = 340 high.
    EXPECT_EQ(w, 300 + m.m_nAddedPageWidth);
    EXPECT_EQ(h, 200 + m.m_nAddedPageHeight);
    ik::ImageDelete(page);

    // Cleared because the old handle has just been deleted; the next call creates a page of its
    // own and the test deletes that too.
    page = 0;
    m.PrintImagePageWithInfoLayout(&page, QStringLiteral("Clinic"), true, 300, 300, 0.1f);
    ASSERT_TRUE(ik::ImageInfo(page, &w, &h, &bpp));
    EXPECT_EQ(w, 300);
    // The 70 left by the first page must not linger, since this layout adds nothing to the width.
    EXPECT_EQ(m.m_nAddedPageWidth, 0);
    ik::ImageDelete(page);

    // Works on a duplicate, because the call takes the handle by address and the object's own
    // image must stay intact.
    HIGEAR print = ik::ImageDuplicate(m.m_hImage);
    m.m_strWindowWidthText = QStringLiteral("0");
    m.ComposeDicomPrintImage(&print, QString(), 10.0f);
    EXPECT_TRUE(ik::ImageIsValid(print));
    // A width text of "0" is no usable window, so it is replaced by the loaded image's width of
    // 256.
    EXPECT_EQ(m.m_strWindowWidthText, QStringLiteral("256"));
    ik::ImageDelete(print);
}
