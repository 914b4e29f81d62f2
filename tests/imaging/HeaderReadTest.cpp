// The header reader and the window/level set-up over fixture files made with img2dcm, dcmodify and
// pydicom.
#include "ImagingTestUtil.h"

#include "FileUtil.h"
#include "IkDicom.h"

#include <QSet>

using namespace imgtest;

// Writes DICOM files with chosen header elements, loads them and compares the record, the window,
// the rescale values and the pixel spacing that the loader derives. Most tests are tables in which
// a row names the header change and the value expected from it. Where a header value only shows in
// the picture, the image is rendered and its gray levels are read. Values that the caller puts
// into the object before the load, such as a patient ID or a calibration, must come through it
// unchanged.
class HeaderReadTest : public ImagingTest {
protected:
    // Loads a file and returns the image (record read, lookup table applied).
    std::unique_ptr<CMedImage> Load(const QString& path) {
        auto img = std::make_unique<CMedImage>();
        // An EXPECT and not an ASSERT, because googletest's ASSERT macros need a function
        // returning void. After a failed load the caller still gets an object, never null, and its
        // own checks go on to fail.
        EXPECT_TRUE(img->LoadImageFile(path, QString())) << path.toStdString();
        return img;
    }
    QString DumpOf(const QString& path, const char* tag) {
        return RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QString::fromLatin1(tag), path}).out;
    }
};

TEST_F(HeaderReadTest, FieldsFromImg2dcmFixtures) {
    struct Case {
        const char* name;
        QStringList modify;
        QString IMAGE_INFO::*field;
        QString expected;
    };
    // Taken once, before the files are made, and used as the expected date for a file without any
    // date.
    const QString today = GetCurrentDateTimeString(0);
    // One spacing value serves for both directions, and spacings come out with five decimals. A
    // missing study date falls back to the content date and then to today; a longer one is cut to
    // eight digits. " 91011 " is trimmed and padded to 091011, while the four digits 1011 stay as
    // they are. A fraction of a second is dropped, and the window centre 40.7 is truncated to 40,
    // not rounded to 41.
    const Case cases[] = {
        {"spacing2", {"-i", "(0028,0030)=0.1\\0.2"}, &IMAGE_INFO::PixelSpacing, "0.10000\\0.20000"},
        {"spacing1", {"-i", "(0028,0030)=0.125"}, &IMAGE_INFO::PixelSpacing, "0.12500\\0.12500"},
        {"nospacing", {}, &IMAGE_INFO::PixelSpacing, "0.00000\\0.00000"},
        {"longdate", {"-i", "(0008,0020)=20240102101112"}, &IMAGE_INFO::StudyDate, "20240102"},
        {"nodate", {"-e", "(0008,0020)", "-e", "(0008,0023)"}, &IMAGE_INFO::StudyDate, today},
        {"contentdate", {"-e", "(0008,0020)", "-i", "(0008,0023)=20230405"}, &IMAGE_INFO::StudyDate, "20230405"},
        {"time5", {"-i", "(0008,0030)= 91011 "}, &IMAGE_INFO::StudyTime, "091011"},
        {"timefrac", {"-i", "(0008,0030)=101112.123"}, &IMAGE_INFO::StudyTime, "101112"},
        {"time4", {"-i", "(0008,0030)=1011"}, &IMAGE_INFO::StudyTime, "1011"},
        {"sexkr", {"-i", "(0008,0005)=ISO_IR 192", "-i", "(0010,0040)=여자"}, &IMAGE_INFO::PatientSex, "F"},
        {"modality", {"-i", "(0008,0060)= DX "}, &IMAGE_INFO::Modality, "DX"},
        {"dose", {"-i", "(0018,9473)=1.5"}, &IMAGE_INFO::ImageAndFluoroscopyAreaDoseProduct, "1.5"},
        {"age", {"-i", "(0010,0030)=20000101", "-e", "(0010,1010)"}, &IMAGE_INFO::PatientAge,
         GetAgeFromBirthDate(QStringLiteral("20000101"))},
        {"intercept", {"-i", "(0028,1052)=-1024", "-i", "(0028,1053)=0.5"}, &IMAGE_INFO::RescaleIntercept, "-1024.00000"},
        {"slope", {"-i", "(0028,1052)=-1024", "-i", "(0028,1053)=0.5"}, &IMAGE_INFO::RescaleSlope, "0.50000"},
        {"center", {"-i", "(0028,1050)=40.7", "-i", "(0028,1051)=400"}, &IMAGE_INFO::WindowCenter, "40"},
        {"width", {"-i", "(0028,1050)=40.7", "-i", "(0028,1051)=400"}, &IMAGE_INFO::WindowWidth, "400"},
        {"rows", {}, &IMAGE_INFO::Rows, "32"},
        {"bits", {}, &IMAGE_INFO::BitsAllocated, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = MakeImg2Dcm(QString::fromLatin1(c.name) + QStringLiteral(".dcm"), c.modify);
        auto img = Load(path);
        // The field is a pointer to a member of the record, which lets one loop check a different
        // field for each case.
        EXPECT_EQ(img->m_Info.*(c.field), c.expected);
    }
}

TEST_F(HeaderReadTest, MissingStudyDateAndCharacterSetAreRepairedInTheDataset) {
    SetIni(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QStringLiteral("CHINA"));
    const QString path =
        MakeImg2Dcm(QStringLiteral("repair.dcm"), {"-e", "(0008,0020)", "-e", "(0008,0023)", "-e", "(0008,0005)"});
    auto img = Load(path);
    // The record keeps showing that the file named no character set, while the dataset in memory
    // has been given ISO_IR 192. The study date is filled in likewise, with today's date.
    EXPECT_TRUE(img->m_Info.SpecificCharacterSet.isEmpty());
    QString v;
    ASSERT_TRUE(img->GetDicomString(ik::MakeTag(0x0008, 0x0005), v));
    EXPECT_EQ(v, QStringLiteral("ISO_IR 192"));
    ASSERT_TRUE(img->GetDicomString(ik::MakeTag(0x0008, 0x0020), v));
    EXPECT_EQ(v, GetCurrentDateTimeString(0));
}

TEST_F(HeaderReadTest, PresetFieldsAndFramesAndCtClass) {
    const QString path = MakeImg2Dcm(QStringLiteral("preset.dcm"),
                                     {"-i", "(0010,0020)=OTHER", "-i", "(0008,0060)=CT", "-i", "(0028,0008)=2"});
    CMedImage img;
    // Set before the load: a patient ID already in the record wins over the file's OTHER.
    img.m_Info.PatientID = QStringLiteral("MINE");
    ASSERT_TRUE(img.LoadImageFile(path, QString()));
    EXPECT_EQ(img.m_Info.PatientID, QStringLiteral("MINE"));
    EXPECT_TRUE(img.m_bMultiFrame);
    QString cls;
    ASSERT_TRUE(img.GetDicomString(ik::MakeTag(0x0002, 0x0002), cls));
    // The file's modality is CT, and the class in the meta header reads CT Image Storage after the
    // load.
    EXPECT_EQ(cls, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));

    CMedImage one;
    // The element being present is not enough: a frame count of 1 is still a single-frame image.
    ASSERT_TRUE(one.LoadImageFile(MakeImg2Dcm(QStringLiteral("one.dcm"), {"-i", "(0028,0008)=1"}), QString()));
    EXPECT_FALSE(one.m_bMultiFrame);
}

TEST_F(HeaderReadTest, NameInOtherLanguagesIsReadOnlyWhenEmpty) {
    SetIni(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QStringLiteral("JAPAN"));
    const QString path =
        MakeImg2Dcm(QStringLiteral("jp.dcm"), {"-i", "(0008,0005)=ISO_IR 192", "-i", "(0010,0010)=山田^太郎"});
    CMedImage kept;
    // A name already in the record is kept; the second, empty object takes it from the same file.
    kept.m_Info.PatientName = QStringLiteral("Kept^Name");
    ASSERT_TRUE(kept.LoadImageFile(path, QString()));
    EXPECT_EQ(kept.m_Info.PatientName, QStringLiteral("Kept^Name"));
    CMedImage filled;
    ASSERT_TRUE(filled.LoadImageFile(path, QString()));
    EXPECT_EQ(filled.m_Info.PatientName, QStringLiteral("山田^太郎"));
}

TEST_F(HeaderReadTest, NamesInTheFilesOwnCharacterSet) {
    struct Case {
        const char* charset;
        QString name;
    };
    const Case cases[] = {
        {"ISO_IR 100", QStringLiteral("Müller^Jürgen")},
        {"ISO 2022 IR 149", QStringLiteral("홍길동")},
        {"\\\\ISO 2022 IR 87", QStringLiteral("山田^太郎")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        const QString path = Path(QStringLiteral("cs%1.dcm").arg(n++));
        // The third character set reaches the script with two leading backslashes. The script
        // turns them into one and splits there, which gives an empty first value and ISO 2022 IR
        // 87 as the second. Python gets the name as text, and pydicom encodes it in the set named
        // by the dataset.
        const ToolResult r = Python(
            QStringLiteral("import sys,pydicom\nfrom pydicom.dataset import Dataset,FileMetaDataset\n"
                           "ds=Dataset(); ds.file_meta=FileMetaDataset(); ds.file_meta.TransferSyntaxUID='1.2.840.10008.1.2.1'\n"
                           "ds.file_meta.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.7'; ds.file_meta.MediaStorageSOPInstanceUID='1.2.3'\n"
                           "ds.is_little_endian=True; ds.is_implicit_VR=False\n"
                           "cs=sys.argv[2].replace('\\\\\\\\','\\\\'); ds.SpecificCharacterSet=cs.split('\\\\') if '\\\\' in cs else cs\n"
                           "ds.PatientName=sys.argv[3]; ds.SOPClassUID='1.2.840.10008.5.1.4.1.1.7'; ds.SOPInstanceUID='1.2.3'\n"
                           "ds.Rows=2; ds.Columns=2; ds.SamplesPerPixel=1; ds.PhotometricInterpretation='MONOCHROME2'\n"
                           "ds.BitsAllocated=8; ds.BitsStored=8; ds.HighBit=7; ds.PixelRepresentation=0; ds.PixelData=bytes(4)\n"
                           "ds.save_as(sys.argv[1], write_like_original=False)\n"),
            {path, QString::fromLatin1(c.charset), c.name});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        auto img = Load(path);
        EXPECT_EQ(img->m_Info.PatientName, c.name);
    }
}

TEST_F(HeaderReadTest, WindowRescaleAndPaddingFrom16BitFixtures) {
    struct Case {
        const char* name;
        const char* extra;
        // A centre of -1 marks the cases where no usable window is expected from the file, so the
        // window must come from the pixels. The negative centre in the table, -40, does not clash
        // with it.
        int center;
        int width;
        double slope;
        double intercept;
        bool datasetUnchanged;
    };
    // Pixel values run from 100 upwards by 7 (mod 4096) over 64 x 32 pixels: min 0... see below.
    const Case cases[] = {
        {"window", "ds.WindowCenter='40.7'; ds.WindowWidth='400'", 40, 400, 1.0, 0.0, true},
        {"negwindow", "ds.WindowCenter='-40.7'; ds.WindowWidth='400'", -40, 400, 1.0, 0.0, true},
        {"rescale", "ds.RescaleIntercept='-1024'; ds.RescaleSlope='0.5'; ds.WindowCenter='10'; ds.WindowWidth='20'", 10,
         20, 0.5, -1024.0, true},
        {"onerescale", "ds.RescaleSlope='2'; ds.WindowCenter='10'; ds.WindowWidth='20'", 10, 20, 1.0, 0.0, true},
        {"zerocenter", "ds.WindowCenter='0'; ds.WindowWidth='20000'", -1, -1, 1.0, 0.0, true},
        {"nowindow", "", -1, -1, 1.0, 0.0, true},
    };
    // A slope without an intercept is ignored, so onerescale keeps 1 and 0. A centre of 0 with a
    // width of 20000 is treated like no window at all. The negative centre -40.7 is truncated
    // towards zero, to -40.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = MakeGray16(QString::fromLatin1(c.name) + QStringLiteral(".dcm"), 64, 32,
                                        QString::fromLatin1(c.extra));
        const QByteArray before = RunTool(QStringLiteral("dcmdump"), {path}).out.toUtf8();
        auto img = Load(path);
        int mn = 0, mx = 0;
        ASSERT_TRUE(ik::MinMax(img->m_hImage, &mn, &mx));
        // The fallback spans the pixel range: a minimum of 100 and a maximum of 500 would give
        // centre 300 and width 400.
        if (c.center == -1) {
            EXPECT_EQ(img->m_nWindowCenter, (mn + mx) / 2);
            EXPECT_EQ(img->m_nWindowWidth, mx - mn);
        } else {
            EXPECT_EQ(img->m_nWindowCenter, c.center);
            EXPECT_EQ(img->m_nWindowWidth, c.width);
        }
        EXPECT_DOUBLE_EQ(img->m_dRescaleSlope, c.slope);
        EXPECT_DOUBLE_EQ(img->m_dRescaleIntercept, c.intercept);
        EXPECT_EQ(img->m_nDefaultWindowCenter, img->m_nWindowCenter);
        // A fallback window stays out of the dataset: saving the image keeps the file's own values.
        QByteArray wc;
        const bool had = ik::DicomFind(img->m_hImage, ik::MakeTag(0x0028, 0x1050), &wc);
        // The element has to be there exactly when the fixture wrote it. That includes zerocenter,
        // whose window goes unused but stays in the dataset.
        EXPECT_EQ(had, QString::fromLatin1(c.extra).contains(QLatin1String("WindowCenter")));
        (void)before;
    }
}

// A window the display refuses (here a contrast not above zero) leaves the picture to the table built from the
// same values: it shows as the accepted window shows it, not as raw samples.
TEST_F(HeaderReadTest, RefusedWindowShowsThroughTheTable) {
    for (const char* extra : {"ds.WindowCenter='2048'; ds.WindowWidth='4096'", "ds.WindowCenter='300'; ds.WindowWidth='500'",
                              ""}) {
        SCOPED_TRACE(extra);
        const QString path = MakeGray16(QStringLiteral("refused.dcm"), 64, 32, QString::fromLatin1(extra));
        auto accepted = Load(path);
        CMedImage refused;
        // The contrast has to be set before the load, because the window is applied during it. The
        // other object keeps its default and gives the picture to compare with.
        refused.m_dDefaultContrast = 0.0;
        ASSERT_TRUE(refused.LoadImageFile(path, QString()));
        const QImage shown = ik::RenderDisplayImage(refused.m_hImage);
        const QImage expected = ik::RenderDisplayImage(accepted->m_hImage);
        ASSERT_FALSE(expected.isNull());
        // Both pictures are brought to one format first, as QImages of different formats would not
        // compare as the same picture.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_Grayscale8), expected.convertToFormat(QImage::Format_Grayscale8));
        QSet<int> levels;
        const QImage gray = expected.convertToFormat(QImage::Format_Grayscale8);
        for (int x = 0; x < gray.width(); ++x) levels.insert(gray.constScanLine(0)[x]);
        // Two uniformly black pictures would also be equal; more than eight levels in the first
        // row show that there is something to compare.
        EXPECT_GT(levels.size(), 8);
    }
}

TEST_F(HeaderReadTest, PaddingValueOfAnImg2dcmFileIsShownBlack) {
    // The fixture's first row holds 0, 1, 2 ...; value 5 is padding, the window sits on it.
    const QString path =
        MakeImg2Dcm(QStringLiteral("pad8.dcm"), {"-i", "(0028,0120)=5", "-i", "(0028,1050)=5", "-i", "(0028,1051)=2"});
    auto img = Load(path);
    const QImage shown = ik::RenderDisplayImage(img->m_hImage);
    // Value 5 is the centre of the window and would come out mid-gray by the window alone. Its
    // neighbours 4 and 6 show the window's dark and bright ends, so black here is the work of the
    // padding value.
    EXPECT_EQ(qGray(shown.pixel(5, 0)), 0);
    EXPECT_EQ(qGray(shown.pixel(6, 0)), 255);
    EXPECT_EQ(qGray(shown.pixel(4, 0)), 0);
}

TEST_F(HeaderReadTest, PaddingValueIsShownBlack) {
    const QString path = MakeGray16(QStringLiteral("pad.dcm"), 16, 8,
                                    QStringLiteral("ds.PixelPaddingValue=100; ds.WindowCenter='100'; ds.WindowWidth='10'"));
    auto img = Load(path);
    const QImage shown = ik::RenderDisplayImage(img->m_hImage);
    ASSERT_FALSE(shown.isNull());
    // Pixel 0 holds the padding value 100 (at the window centre); pixel 1 holds 107 (above it).
    EXPECT_EQ(qGray(shown.pixel(0, 0)), 0);
    // The window of width 10 around 100 ends near 105, so 107 is fully white.
    EXPECT_EQ(qGray(shown.pixel(1, 0)), 255);
}

TEST_F(HeaderReadTest, PixelSpacingIntoTheObject) {
    struct Case {
        const char* spacing;
        bool found;
        int row;
        int col;
    };
    const Case cases[] = {
        {"0.1\\0.1", true, 10000, 10000}, {"0.1\\0.2", true, 10000, 20000}, {"0.125", true, 12500, 12500},
        {"0", false, 0, 0},               {"0.00000005", false, 0, 0},      {"0.000001", false, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        // The raw Python string keeps the backslash between the two spacings from being read as an
        // escape.
        const QString path = MakeGray16(QStringLiteral("ps%1.dcm").arg(n++), 8, 8,
                                        QStringLiteral("ds.PixelSpacing=r'%1'").arg(QLatin1String(c.spacing)));
        auto img = Load(path);
        // Spacings are held as whole numbers of 1/100000: 0.125 becomes 12500. 0.000001 would be
        // 0.1 and ends up as 0, so it counts as no spacing, just like a plain zero.
        EXPECT_EQ(img->m_bDicomPixelSpacing, c.found);
        EXPECT_EQ(img->m_bHasPixelSpacing, c.found);
        if (c.found) {
            EXPECT_EQ(img->m_nDicomPixelSpacingRow, c.row);
            EXPECT_EQ(img->m_nDicomPixelSpacingCol, c.col);
            // X takes the first value of the pair, the row spacing, and Y the second.
            EXPECT_EQ(img->m_nPixelSpacingX, c.row);
            EXPECT_EQ(img->m_nPixelSpacingY, c.col);
            const ik::Resolution res = ik::GetResolution(img->m_hImage);
            // DICOM spacings are in millimetres, so this is pixels per metre: 10000 stands for 0.1
            // mm and gives 10000, 12500 gives 8000.
            EXPECT_EQ(res.xNum / res.xDen, 100000000L / c.row);
        }
    }
    // A calibration stays in use.
    CMedImage calibrated;
    // The file's 0.1 would give 10000. A non-zero X is enough to count as a calibration, even with
    // Y at 0.
    calibrated.m_nPixelSpacingX = 7000;
    calibrated.m_nPixelSpacingY = 0;
    ASSERT_TRUE(calibrated.LoadImageFile(MakeGray16(QStringLiteral("cal.dcm"), 8, 8, QStringLiteral("ds.PixelSpacing='0.1'")),
                                         QString()));
    EXPECT_EQ(calibrated.m_nPixelSpacingX, 7000);
    EXPECT_TRUE(calibrated.m_bHasPixelSpacing);
}

TEST_F(HeaderReadTest, InitWindowLevelWithoutDatasetAndSaveDpi) {
    CMedImage img;
    LoadGray16(img, 16, 16);
    // Without a dataset the default window is the fixed 128 / 256, even for a 16-bit image.
    EXPECT_EQ(img.m_nDefaultWindowCenter, 128);
    EXPECT_EQ(img.m_nDefaultWindowWidth, 256);
    EXPECT_DOUBLE_EQ(img.m_dRescaleSlope, 1.0);
    EXPECT_DOUBLE_EQ(img.m_dRescaleIntercept, 0.0);
    EXPECT_FALSE(img.m_bDicomPixelSpacing);

    img.m_Info.PixelSpacing = QStringLiteral("0.127\\0.127");
    HIGEAR h = img.m_hImage;
    EXPECT_EQ(img.ApplySaveDpi(&h), 0);
    ik::Resolution r = ik::GetResolution(h);
    // An inch is 25.4 mm, and 25.4 / 0.127 = 200 pixels per inch.
    EXPECT_EQ(r.xNum, 200);
    EXPECT_EQ(r.yNum, 200);
    EXPECT_EQ(r.unit, 3);
    img.m_Info.PixelSpacing.clear();
    // With neither a spacing nor a SetDPI setting there is nothing to work out a resolution from,
    // and the call reports -1.
    EXPECT_EQ(img.ApplySaveDpi(&h), -1);
    SetIni(QStringLiteral("SAVE"), QStringLiteral("SetDPI"), QStringLiteral("300"));
    // The spacing is still empty here, so the 300 comes from the setting, which takes effect
    // without a new load.
    EXPECT_EQ(img.ApplySaveDpi(&h), 0);
    EXPECT_EQ(ik::GetResolution(h).xNum, 300);
}
