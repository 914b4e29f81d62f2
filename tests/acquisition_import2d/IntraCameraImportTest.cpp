// Intra-oral and camera captures through the 2D import into the store, the database and the panels, read back with
// pydicom, dciodvfy and ImageMagick.
#include "ImportTestCommon.h"

#include "CImageViewWnd.h"
#include "CSelPatForm.h"
#include "CaptureInfoFile.h"
#include "IntraCameraImport.h"
#include "PatientData.h"
#include "ImageData.h"
#include "FileUtil.h"
#include "common/RunTool.h"

#include <QDate>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>

using imp::CleanErrors;
using imp::Import;
using imp::PyDicom;

namespace {

// Writes small intra-oral and camera captures into the incoming folder, runs
// SearchIncomeFolderForPanoCepIntraCamera over them and compares the image rows, the stored files
// and the patient panel with what was written. IntraCapture and CameraCapture make the input;
// RowsOf reads the rows back by image number, so a row's index can be matched with the image that
// was written. A run that imports is expected to return 0 and a refused one -1, with the reason
// among the recorded message boxes.
struct StoredRow {
    QString uid, study, series, name, path, sub, modality, exam, imageNum;
};

// The image rows of a patient and type, oldest image number first.
std::vector<StoredRow> RowsOf(Import& t, const QString& patient, const QString& type)
{
    std::vector<StoredRow> rows;
    // The number is sorted as a number, so image 3 comes before image 12; the UID settles ties, as
    // when two captures both have an image 0. The path condition keeps other images of the patient
    // out of the counts.
    const QStringList uids = t.e.bdb.Values("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = ? AND TYPE_CODE = ? "
                                            "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED), SOPINSTANCE_UID",
                                            {patient, type});
    for (const QString& uid : uids) {
        // A column name cannot be a bound parameter, so it is put into the text; the names are the
        // literals below, while the UID is bound.
        auto v = [&](const char* column) {
            return t.Db(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(QLatin1String(column)), {uid});
        };
        rows.push_back({uid, v("STUDY_UID"), v("SERIES_UID"), v("FILE_NAME"), v("FILE_PATH"), v("TYPE_CODE_SUB"),
                        v("MODALITY"), v("EXAMNAME"), v("IMAGE_NUM")});
    }
    return rows;
}

QString LastPart(const QString& uid)
{
    return uid.section('.', -1);
}

// An intra-oral capture: raw (or JPEG) images with their sections; numbers are the files' image numbers.
QString IntraCapture(Import& t, const QString& name, const QString& chart, const std::vector<int>& numbers,
                     bool jpeg = false, bool spacing = true)
{
    // The general position 99 and the name From File are there to be passed over: the tests expect
    // each image's own position and the name in the patient's record.
    std::vector<std::pair<QString, QString>> keys{{"Patient Info/ChartNo", chart}, {"Patient Info/Name", "From File"},
                                                  {"2D setting/Position", "99"}};
    for (int n : numbers) {
        // Capture splits a key at its first slash, so image 3 gives the section "Image Info = 03"
        // and the key Width. The number must agree with the one in the file name below, since the
        // section name is derived from the file name.
        const QString s = QString::asprintf("Image Info = %02d/", n);
        keys.push_back({s + "Width", "64"});
        keys.push_back({s + "Height", "48"});
        // The position follows from the number, so a mixed-up section shows: image 0 is at 11,
        // image 1 at 12.
        keys.push_back({s + "Position", QString::number(11 + n)});
        keys.push_back({s + "KVP", "70"});
        keys.push_back({s + "MA", "7"});
        keys.push_back({s + "StudyName", "Bitewing"});
        // Without spacing the keys are absent altogether, not written as zero.
        if (spacing) {
            keys.push_back({s + "SpacingX", "0.1"});
            keys.push_back({s + "SpacingY", "0.125"});
        }
    }
    const QString folder = t.Capture(name, keys);
    for (int n : numbers) {
        if (jpeg) {
            // The gray level is x * 3 + n; with x up to 63 and n up to 12 it reaches 201, so it
            // stays within 8 bits.
            QImage gray(64, 48, QImage::Format_Grayscale8);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    gray.setPixel(x, y, qRgb(x * 3 + n, x * 3 + n, x * 3 + n));
            EXPECT_TRUE(gray.save(QDir(folder).filePath(QString::asprintf("intra_oral_%04d.jpg", n)), "JPG"));
        } else {
            // The number is also the seed, so images of one capture differ in their samples and a
            // test can rebuild the expected ones from the number alone.
            imp::Write(QDir(folder).filePath(QString::asprintf("intra_oral_%04d.raw", n)), imp::RawImage(64, 48, n));
        }
    }
    return folder;
}

// A camera capture of bitmaps made by ImageMagick, one size per photo.
QString CameraCapture(Import& t, const QString& name, const QString& chart, const std::vector<QSize>& sizes)
{
    // The general position 03 differs from that of the first photo, whose own section says 01.
    std::vector<std::pair<QString, QString>> keys{{"Patient Info/ChartNo", chart}, {"Patient Info/Name", "Cam Name"},
                                                  {"Patient Info/Sex", "F"}, {"Patient Info/Age", "041Y"},
                                                  {"2D setting/Position", "03"}};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const QString s = QString::asprintf("Image Info = %02d/", int(i));
        keys.push_back({s + "Width", QString::number(sizes[i].width())});
        keys.push_back({s + "Height", QString::number(sizes[i].height())});
        // Positions go round through 01, 02 and 03, so the fourth photo is 01 again.
        keys.push_back({s + "Position", QString::asprintf("%02d", int(i % 3) + 1)});
        keys.push_back({s + "SpacingX", "0.05"});
        keys.push_back({s + "SpacingY", "0.05"});
    }
    const QString folder = t.Capture(name, keys);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const QString file = QDir(folder).filePath(QString::asprintf("camera_%04d.bmp", int(i)));
        // The BMP3 prefix picks the version 3 bitmap format, whatever ImageMagick would take by
        // default for the extension.
        const ToolResult r = RunTool("convert", {"-size", QStringLiteral("%1x%2").arg(sizes[i].width()).arg(sizes[i].height()),
                                                 "gradient:red-blue", "BMP3:" + file});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
    }
    return folder;
}

// The raw samples of a stored 16-bit file, as pydicom reads them (a short list of the first row).
QString FirstSamples(const QString& file)
{
    // Six samples are enough to tell a filtered image from an untouched one: the ramp with seed 0
    // begins 100, 107, 114, 121, 128, 135.
    return PyDicom(file, "list(d.pixel_array[0][:6])");
}

} // namespace

TEST(CaptureImageNames, NumberAndSectionOfIntraOralAndCameraFiles)
{
    // The section pads the number to two digits but does not cut it, so 3 becomes 03 and 123 stays
    // 123. A name without a number counts as image 0, even one as short as a.bmp, and the
    // extension may be in capitals.
    const struct {
        const char* file;
        int number;
        const char* section;
    } cases[] = {
        {"/x/intra_oral_0012.jpg", 12, "Image Info = 12"}, {"/x/intra_oral_0003.raw", 3, "Image Info = 03"},
        {"camera_0002.bmp", 2, "Image Info = 02"},         {"/x/photo.bmp", 0, "Image Info = 00"},
        {"/x/a.bmp", 0, "Image Info = 00"},                {"camera_0123.BMP", 123, "Image Info = 123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capinfo::ImageNumber(QString::fromLatin1(c.file)), c.number) << c.file;
        EXPECT_EQ(capinfo::ImageSectionName(QString::fromLatin1(c.file)), QLatin1String(c.section)) << c.file;
    }
    EXPECT_EQ(CameraPositionName("01"), "[LEFT]");
    EXPECT_EQ(CameraPositionName("02"), "[CENTER]");
    EXPECT_EQ(CameraPositionName("03"), "[RIGHT]");
    // A position outside the three known ones gives an empty name.
    EXPECT_EQ(CameraPositionName("00"), "");
}

TEST_F(Import, IntraOralCaptureIsOneSeriesWithItsTeethPositions)
{
    const QString folder = IntraCapture(*this, "P1[20261216111111]", "P1", {0, 1});
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);

    // Type 05 is what the import gives intra-oral images; camera photos get 06.
    const std::vector<StoredRow> rows = RowsOf(*this, "P1", "05");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].study, rows[1].study);
    EXPECT_EQ(rows[0].series, rows[1].series);
    // Both images share one study and one series; only the instance UID tells them apart.
    EXPECT_EQ(rows[0].series, rows[0].study + ".1");
    EXPECT_NE(rows[0].uid, rows[1].uid);
    for (size_t i = 0; i < rows.size(); ++i) {
        const StoredRow& r = rows[i];
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(r.sub, QString::number(11 + int(i)));
        EXPECT_EQ(r.imageNum, QString::number(i));
        EXPECT_EQ(r.modality, "IO");
        // The row's exam name is the capture's StudyName, while the file's study description below
        // is Intraoral.
        EXPECT_EQ(r.exam, "Bitewing");
        EXPECT_TRUE(r.name.endsWith(QString::asprintf("_%04d.dcm", int(i))));
        const QString stored = StoreFile(r.path, r.name);
        ASSERT_TRUE(QFileInfo(stored).isFile());
        const QSet<QString> errors = CleanErrors(stored);
        EXPECT_TRUE(errors.isEmpty()) << QStringList(errors.values()).join('\n').toStdString();
        // The patient's own record names the image, not the capture file.
        EXPECT_EQ(PyDicom(stored, "d.InstanceNumber, d.Modality, d.StudyDescription, str(d.PatientName), "
                                  "d.Columns, d.Rows, d.SOPInstanceUID"),
                  QStringLiteral("%1 IO Intraoral Test Patient 64 48 %2").arg(i).arg(r.uid));
        EXPECT_EQ(e2e::DumpValue(stored, "0028,0030"), "0.100\\0.125");
        // Written once, as captured: no filter touched the pixels.
        const QByteArray raw = imp::RawImage(64, 48, int(i));
        // The same seed as IntraCapture used for this image, so these are the samples that were
        // written to the raw file.
        const auto* p = reinterpret_cast<const quint16*>(raw.constData());
        EXPECT_EQ(FirstSamples(stored), QStringLiteral("[%1, %2, %3, %4, %5, %6]")
                                            .arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]).arg(p[4]).arg(p[5]));
    }
    // The sources are gone, the patient is examined and the panel lists both.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("intra_oral_0000.raw")));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("intra_oral_0001.raw")));
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    // The date is that of the run, not the 20261216 in the folder's name.
    EXPECT_EQ(Db("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), QDate::currentDate().toString("yyyyMMdd"));
    QStringList listed;
    // The panel may list other images of the patient, so only the two new ones are picked out.
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        if (r.SOPINSTANCE_UID == rows[0].uid || r.SOPINSTANCE_UID == rows[1].uid)
            listed << r.SOPINSTANCE_UID + " " + r.TYPE_NAME + " " + r.TYPE_NAME_SUB;
    EXPECT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.contains(rows[0].uid + " INTRA_ORAL [11]")) << listed.join('|').toStdString();
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Import, IntraOralDefaultsSettingsAndFilters)
{
    // The clinic's modality, the patient's exam name, no spacing in the capture, and both filters on.
    tz::IniFile::WriteString(mainIni, "Dicom_Intra", "Modality", "DX");
    // The settings are written before the scan, as the import has to find them there.
    tz::IniFile::WriteString(mainIni, "TWAIN", "Smooth", "2");
    tz::IniFile::WriteString(mainIni, "TWAIN", "Sharpen", "1");
    e.bdb.Exec("UPDATE patient SET PATIENT_EXAMNAME = 'Check-up' WHERE PATIENT_ID = 'P1'");
    // The row was changed by SQL behind the form, so the form reads the database again before the
    // import.
    e.tabs->SelPatForm()->ReloadDatabase();
    // The scan knows an intra-oral capture by its image 0; the image numbers go on from there.
    IntraCapture(*this, "P1[20261216111112]", "P1", {0, 3}, false, false);
    EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        ADD_FAILURE() << c.text.toStdString();

    const std::vector<StoredRow> rows = RowsOf(*this, "P1", "05");
    ASSERT_EQ(rows.size(), 2u);
    // Index 1 is the image numbered 3, since the rows come in order of number and the capture has
    // only 0 and 3.
    const QString stored = StoreFile(rows[1].path, rows[1].name);
    EXPECT_TRUE(rows[1].name.endsWith("_0003.dcm"));
    // The description is now the patient's exam name, in place of the Intraoral of the test above.
    EXPECT_EQ(PyDicom(stored, "d.InstanceNumber, d.Modality, d.StudyDescription"), "3 DX Check-up");
    // No spacing in the capture: the file claims none rather than a zero one no measurement could use.
    EXPECT_EQ(e2e::DumpValue(stored, "0028,0030"), "");
    // Written a second time with the filtered pixels.
    const QByteArray raw = imp::RawImage(64, 48, 3);
    const auto* p = reinterpret_cast<const quint16*>(raw.constData());
    // Unfiltered, the row would begin 103, 110, 117. The check asks only that the samples differ,
    // not for particular filtered values.
    EXPECT_NE(FirstSamples(stored), QStringLiteral("[%1, %2, %3, %4, %5, %6]")
                                        .arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]).arg(p[4]).arg(p[5]));
    EXPECT_EQ(rows[0].modality, "DX");
}

TEST_F(Import, IntraOralJpegKeepsAnEightBitWindow)
{
    IntraCapture(*this, "P1[20261216111113]", "P1", {0, 12}, true);
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    const std::vector<StoredRow> rows = RowsOf(*this, "P1", "05");
    ASSERT_EQ(rows.size(), 2u);
    const QString stored = StoreFile(rows[1].path, rows[1].name);
    EXPECT_TRUE(rows[1].name.endsWith("_0012.dcm"));
    // Center 128 and width 256 span the 8-bit range of the JPEG. Number 12 also shows that a
    // two-digit image number comes through from the file name.
    EXPECT_EQ(PyDicom(stored, "d.InstanceNumber, d.WindowCenter, d.WindowWidth, d.Columns, d.Rows"), "12 128 256 64 48");
}

TEST_F(Import, EveryIntraOralCaptureHasItsOwnStudy)
{
    // Two captures in one run, then a capture whose first image never arrived: its next image opens a new study
    // rather than joining the capture before it.
    IntraCapture(*this, "P1[20261216111114]", "P1", {0, 1});
    IntraCapture(*this, "P1[20261216111115]", "P1", {0});
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    std::vector<StoredRow> rows = RowsOf(*this, "P1", "05");
    // Two images of the first capture and one of the second.
    ASSERT_EQ(rows.size(), 3u);
    QStringList studies;
    for (const StoredRow& r : rows)
        if (!studies.contains(r.study))
            studies << r.study;
    ASSERT_EQ(studies.size(), 2);
    // The rows come by image number, which mixes the two captures, so the studies are put in order
    // of their last component. It is compared as a number because as text 10 would come before 9.
    std::sort(studies.begin(), studies.end(), [](const QString& a, const QString& b) { return LastPart(a).toInt() < LastPart(b).toInt(); });
    EXPECT_EQ(LastPart(studies[1]).toInt(), LastPart(studies[0]).toInt() + 1);

    const QString folder = IntraCapture(*this, "P1[20261216111116]", "P1", {1});
    // Called directly, as the scan would not recognise a capture that lacks image 0.
    const QString stored = InputImageForIntraOral(JobOf(e.view), QDir(folder).filePath("intra_oral_0001.raw"), "20261216111116000",
                                                  QDir(folder).filePath("CaptureInfo.ini"), 1);
    ASSERT_FALSE(stored.isEmpty());
    const QString study = PyDicom(stored, "d.StudyInstanceUID");
    // The study must be neither of the two from the run before.
    EXPECT_FALSE(studies.contains(study)) << study.toStdString();
    EXPECT_EQ(PyDicom(stored, "d.SeriesInstanceUID"), study + ".1");
}

TEST_F(Import, IntraOralOfAnUnknownOrUnusableChartStoresNothing)
{
    // The first chart has no patient row. The second gets one below, so a missing patient cannot
    // be why it is refused; used as a folder name it would lead out of its parent folder.
    for (const QString& chart : {QStringLiteral("NOBODY"), QStringLiteral("../P1")}) {
        SCOPED_TRACE(chart.toStdString());
        tz::ClearRecordedMessageBoxes();
        if (chart.contains('/'))
            e.bdb.Exec("INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES (?, 'Dots')", {chart});
        // The folder is named X, so the chart can come only from CaptureInfo.ini.
        const QString folder = IntraCapture(*this, "X[20261216111117]", chart, {0});
        EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), -1);
        EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '05' AND FILE_PATH LIKE '%MULTI_2D%'"), 0);
        // A refused capture keeps its files, so it can still be imported once the cause is gone.
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("intra_oral_0000.raw")));
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("CaptureInfo.ini")));
        ASSERT_FALSE(tz::RecordedMessageBoxes().empty());
        // The wording is checked only for the unknown chart; for the other one any message will
        // do.
        if (!chart.contains('/')) {
            EXPECT_EQ(tz::RecordedMessageBoxes().front().text, GetMultiString(19, 45));
        }
        // A refused capture stays in the incoming folder, where the next round's scan would meet
        // it again; both rounds also use the same folder name.
        DeleteFolderTree(folder);
        QDir().rmdir(folder);
    }
}

TEST_F(Import, CameraPhotosAreReducedToTheClinicsSize)
{
    const std::vector<QSize> sizes{{1600, 1200}, {1000, 500}, {900, 700}, {3000, 700}, {640, 480}};
    // A height above 600 comes down to 600 and the width follows in proportion, rounded down: 900
    // x 700 gives 900 * 600 / 700 = 771, and 3000 x 700 gives 2571, which may exceed 800. At a
    // height of 600 or less, a width above 800 comes down to 800, so 1000 x 500 becomes 800 x 400.
    // A photo of 640 x 480 is not enlarged.
    const std::vector<QSize> stored{{800, 600}, {800, 400}, {771, 600}, {2571, 600}, {640, 480}};
    const QString folder = CameraCapture(*this, "P1[20261216121212]", "P1", sizes);
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);

    const std::vector<StoredRow> rows = RowsOf(*this, "P1", "06");
    ASSERT_EQ(rows.size(), sizes.size());
    QStringList studies;
    for (size_t i = 0; i < rows.size(); ++i) {
        const StoredRow& r = rows[i];
        SCOPED_TRACE(r.name.toStdString());
        const QString file = StoreFile(r.path, r.name);
        ASSERT_TRUE(QFileInfo(file).isFile());
        EXPECT_EQ(PyDicom(file, "d.Columns, d.Rows"), QStringLiteral("%1 %2").arg(stored[i].width()).arg(stored[i].height()));
        EXPECT_EQ(r.sub, QString::asprintf("%02d", int(i % 3) + 1));
        EXPECT_EQ(r.modality, "IO");
        // The instance UID is the series UID followed by the photo's number, and the series UID
        // ends in 1.
        EXPECT_TRUE(r.uid.endsWith(QStringLiteral(".1.%1").arg(i))) << r.uid.toStdString();
        EXPECT_EQ(r.series, r.study + ".1");
        studies << r.study;
        // The capture file's name and sex; the patient's record for what the viewer knows of him.
        EXPECT_EQ(PyDicom(file, "d.InstanceNumber, d.StudyDescription, str(d.PatientName), d.PatientSex, d.PatientAge"),
                  QStringLiteral("%1 CAMERA Cam Name F 041Y").arg(i));
        const QSet<QString> errors = CleanErrors(file);
        EXPECT_TRUE(errors.isEmpty()) << QStringList(errors.values()).join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QString::asprintf("camera_%04d.bmp", int(i)))));
    }
    // Every photo is a study of its own; the counter grows by one per photo.
    for (int i = 1; i < studies.size(); ++i) {
        EXPECT_NE(studies[i], studies[i - 1]);
        // Comparing neighbours works because the rows are in photo order, which is also the order
        // the counter is expected to follow.
        EXPECT_EQ(LastPart(studies[i]).toInt(), LastPart(studies[i - 1]).toInt() + 1);
    }
    QStringList listed;
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        if (r.TYPE_CODE == "06" && r.SOPINSTANCE_UID == rows[0].uid)
            listed << r.TYPE_NAME + " " + r.TYPE_NAME_SUB;
    // The first photo's own position 01 is shown as LEFT, not the general 03, which would be
    // RIGHT.
    EXPECT_EQ(listed, QStringList{"CAMERA [LEFT]"});
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Import, CameraJpegSettingStoresJpegDataUnderTheDicomName)
{
    tz::IniFile::WriteString(mainIni, "CAMERA", "save_jpg_image", "1");
    tz::IniFile::WriteString(mainIni, "Dicom_Camera", "Modality", "XC");
    CameraCapture(*this, "P1[20261216121213]", "P1", {{1600, 1200}});
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    const std::vector<StoredRow> rows = RowsOf(*this, "P1", "06");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].modality, "XC");
    const QString file = StoreFile(rows[0].path, rows[0].name);
    ASSERT_TRUE(file.endsWith(".dcm"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A JPEG stream begins with the bytes ff d8, whereas a DICOM file has a 128-byte preamble and
    // then DICM.
    EXPECT_EQ(f.read(2).toHex(), "ffd8");
    // The jpeg prefix makes ImageMagick decode by that format and not by the dcm extension.
    const ToolResult id = RunTool("identify", {"-format", "%m %w %h", "jpeg:" + file});
    // The photo keeps its full size here; the same size is stored as 800 x 600 when the setting is
    // off.
    EXPECT_EQ(id.out.trimmed(), "JPEG 1600 1200");
    EXPECT_TRUE(QFileInfo(file).isWritable());
}

TEST_F(Import, CameraHeaderTakesTheViewersPatientOnlyWhenItIsTheSame)
{
    e.bdb.Exec("UPDATE patient SET PATIENT_APPLYNO = 'ACC7', PATIENT_DOCTOR = 'Dr Who', PATIENT_BIRTH_DATE = '19800102' "
               "WHERE PATIENT_ID = 'P1'");
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P2", "Second Patient"), QString()));
    // The page is opened again after the update, so the viewer's patient is P1 with the new values
    // when the import runs.
    ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
    CameraCapture(*this, "P1[20261216121214]", "P1", {{64, 48}});
    CameraCapture(*this, "P2[20261216121215]", "P2", {{64, 48}});
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    const std::vector<StoredRow> p1 = RowsOf(*this, "P1", "06"), p2 = RowsOf(*this, "P2", "06");
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(PyDicom(StoreFile(p1[0].path, p1[0].name), "d.AccessionNumber, d.PatientBirthDate, str(d.ReferringPhysicianName)"),
              "ACC7 19800102 Dr Who");
    // P2 must not inherit the values of P1, who is open in the viewer. repr puts quotes round the
    // empty strings; without them the output would be nothing but blanks, which PyDicom trims
    // away.
    EXPECT_EQ(PyDicom(StoreFile(p2[0].path, p2[0].name),
                      "repr(d.AccessionNumber), repr(d.PatientBirthDate), repr(str(d.ReferringPhysicianName))"),
              "'' '' ''");
}

TEST_F(Import, ShownPatientGetsTheListEntryAndLoadedPatientTheViewer)
{
    // P1's images are in the viewer; P2 is the patient the panel shows.
    PATIENT_TABLE p2 = MakePatient("P2", "Second Patient");
    ASSERT_TRUE(InsertPatient(e.bdb.db, p2, QString()));
    CSelPatForm* form = e.tabs->SelPatForm();
    form->ShowPatientInfo(&p2);
    ASSERT_TRUE(form->HasLoadPatient());
    // Showing P2 in the panel must leave P1 as the loaded patient, otherwise the two roles this
    // test tells apart would fall together.
    ASSERT_EQ(form->LoadPatient().PATIENT_ID, "P1");
    const size_t listedBefore = form->Images().size();
    const size_t loadBefore = form->Grid()->m_LoadList.size();

    IntraCapture(*this, "P1[20261216121216]", "P1", {0});
    IntraCapture(*this, "P2[20261216121217]", "P2", {0});
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    const QString uid1 = RowsOf(*this, "P1", "05").at(0).uid;
    const QString uid2 = RowsOf(*this, "P2", "05").at(0).uid;

    QStringList listed;
    for (const IMAGE_TABLE& r : form->Images())
        listed << r.SOPINSTANCE_UID;
    // Two images were imported but the list grows by one: P2's goes into the panel's list and P1's
    // does not.
    EXPECT_EQ(form->Images().size(), listedBefore + 1);
    EXPECT_TRUE(listed.contains(uid2));
    EXPECT_FALSE(listed.contains(uid1));
    // The viewer loads P1's image at once, with the row's own position.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (CMedImage* image : form->Grid()->m_arrLoaded)
            if (image && image->m_Info.SOPInstanceUID == uid1)
                return true;
        return false;
    }, 20000));
    bool loadedUid2 = false;
    for (CMedImage* image : form->Grid()->m_arrLoaded)
        loadedUid2 = loadedUid2 || (image && image->m_Info.SOPInstanceUID == uid2);
    // Looked at once P1's image is in, so the viewer has had its chance to load; P2's must not be
    // among the loaded images.
    EXPECT_FALSE(loadedUid2);
    EXPECT_GE(form->Grid()->m_LoadList.size(), loadBefore);
}

TEST_F(Import, AFailedRowLeavesNoStoredFileAndKeepsTheSource)
{
    const QString folder = CameraCapture(*this, "P1[20261216121218]", "P1", {{64, 48}});
    // With the table gone under its name, the image row cannot be written, while the capture
    // itself is in order.
    e.bdb.Exec("RENAME TABLE image TO image_away");
    const int rc = SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view));
    // The name is restored before anything is checked, so a failed check cannot leave the test
    // without its image table.
    e.bdb.Exec("RENAME TABLE image_away TO image");
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("camera_0000.bmp")));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("CaptureInfo.ini")));
    QStringList storedFiles;
    // Both extensions are searched in P1's whole tree, and only paths with MULTI_2D count, as the
    // patient may have other images in the store.
    QDirIterator it(QDir(e.store.path()).filePath("P1"), {"*.dcm", "*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.contains("MULTI_2D"))
            storedFiles << f;
    }
    EXPECT_TRUE(storedFiles.isEmpty()) << storedFiles.join('\n').toStdString();
    ASSERT_FALSE(tz::RecordedMessageBoxes().empty());
    // Only the start is compared, so the message may go on with details.
    EXPECT_TRUE(tz::RecordedMessageBoxes().front().text.startsWith(GetMultiString(19, 24)));

    // The capture as it was imports on the next run.
    tz::ClearRecordedMessageBoxes();
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    EXPECT_EQ(RowsOf(*this, "P1", "06").size(), 1u);
}

TEST_F(Import, CameraOfAnUnknownChartIsRefusedAndNetworkStoreLeavesNoCopy)
{
    const QString folder = CameraCapture(*this, "NOBODY[20261216121219]", "NOBODY", {{64, 48}});
    // The scan finds the folder by its files; the chart in CaptureInfo.ini is what no patient
    // answers to.
    EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), -1);
    ASSERT_FALSE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(tz::RecordedMessageBoxes().front().text, GetMultiString(19, 45));
    EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '06' AND FILE_PATH LIKE '%MULTI_2D%'"), 0);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("camera_0000.bmp")));
    DeleteFolderTree(folder);
    QDir().rmdir(folder);

    // Through the download folder: the photo is stored and no copy of it stays behind.
    tz::ClearRecordedMessageBoxes();
    QTemporaryDir down;
    e.view->m_Cfg.m_strTempDownPath = down.path();
    e.view->m_Cfg.m_nFileType = 1;
    e.view->m_Cfg.m_strNfsPath = e.store.path();
    // The incoming folder depends on the configuration, so it is asked for again after the change.
    // The fixture's member has to follow, because Capture writes below it and the scan would
    // otherwise look elsewhere.
    const QString incoming1 = capimport::CaptureFolders(e.view->m_Cfg).incoming;
    incoming = incoming1;
    QDir().mkpath(incoming);
    CameraCapture(*this, "P1[20261216121220]", "P1", {{64, 48}});
    EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    EXPECT_EQ(RowsOf(*this, "P1", "06").size(), 1u);
    // Hidden files count as well; folders left empty do not.
    EXPECT_TRUE(QDir(down.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    DeleteFolderTree(incoming1);
}
