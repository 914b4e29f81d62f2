// The export worker run directly (no thread) over a store of DCMTK- and pydicom-made files: formats read back by
// ImageMagick, DICOM copies by dcmdump and pydicom, CT series as slices and as one multi-frame file, copies of face,
// STL and other files, the raw layers, cancel, failures and what they end with.
#include "transfer/ImportTestCommon.h"

#include "ExportRun.h"
#include "ImageSettings.h"
#include "common/DcmDumpTags.h"
#include "common/DicomFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Root of the UIDs in the CT fixtures: slice i has instance root.(1000 + i), and all slices share
// study root.100 and series root.200. The tests compare against these to tell kept identifiers
// from renewed ones.
const char* const kSliceUidRoot = "1.2.826.0.1.3680043.9.7777";

// The text inside the brackets of a dcmdump line; empty when the tag is missing.
QString Value(const std::map<QString, QString>& tags, const char* tag)
{
    const auto it = tags.find(QLatin1String(tag));
    if (it == tags.end())
        return QString();
    const QString& line = it->second;
    // With brackets at positions 16 and 22 this returns the five characters between them. A tag
    // that is present but printed without brackets also gives an empty string, so an empty result
    // does not prove that the tag is missing.
    const qsizetype a = line.indexOf(QLatin1Char('[')), b = line.indexOf(QLatin1Char(']'));
    return a >= 0 && b > a ? line.mid(a + 1, b - a - 1) : QString();
}

QString Identify(const QString& path)
{
    return RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), path}).out.trimmed();
}

// dciodvfy's errors of a written file that its source does not have, one per line; empty when none.
QString NewErrors(const QString& written, const QString& source)
{
    // Errors that the source already has cancel out, so a flaw of the fixture is not blamed on the
    // export. A set has no fixed order, hence the sort before joining.
    QStringList extra = DciodvfyErrors(written).subtract(DciodvfyErrors(source)).values();
    extra.sort();
    return extra.join(QLatin1Char('\n'));
}

QStringList FilesIn(const QString& folder)
{
    // Hidden files are listed too, so a dot file left behind by the export would break the exact
    // comparisons. A folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Shared ground for the tests: each one puts files into the store, adds their rows to rq, sets the
// options and calls Run(), which works on the test's own thread. The callbacks note the messages
// in told and the row indexes in started; both keep growing over several runs of one test unless
// it clears them.
struct ExportFixture : ::testing::Test {
    ImportStore s;
    QTemporaryDir out;
    QString target;
    EXPORT_REQUEST rq;
    std::vector<EXPORT_MESSAGE> told;
    std::vector<int> started;
    bool cancelAtRow1 = false;

    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works on a store
        // that was not built.
        ASSERT_TRUE(s.ready) << s.error.toStdString();
        ASSERT_TRUE(out.isValid());
        // The folder is only named here and not created. Tests delete it between runs and rely on
        // the export to make it again.
        target = out.path() + QStringLiteral("/Export/");
        rq.patientId = QStringLiteral("1234");
        rq.patientName = QStringLiteral("HONG");
        rq.patientBirthDate = QStringLiteral("19800101");
        rq.targetFolder = target;
        rq.store = STORE_CONTEXT::FromConfig(s.cfg, QString());
        rq.saveFileType = 1;
        rq.faceToolWaitMs = 10000;
        Language("KOREA");
    }

    // The interface language the image object and the request both follow.
    void Language(const char* value)
    {
        // The order matters: the value is written first, then the settings are reloaded, and only
        // then is the index read; without the reload the request would follow the previous
        // language. KOREA comes first in the key's list and so has index 0.
        WritePrivateProfileString("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", value, GetMainIniPath());
        tz::ImageSettings::Reload();
        rq.koreanLanguage = tz::ImageSettings::Current()->language.Index() == 0;
    }

    EXPORT_RESULT Run()
    {
        // The lambdas refer to locals of this call, which is sound because RunExport() returns
        // before they go out of scope. The cancel flag starts as false in each run and is set from
        // rowStarted, that is, once row 1 has already begun.
        EXPORT_CALLBACKS cb;
        bool cancel = false;
        cb.isCancelled = [&] { return cancel; };
        cb.rowStarted = [&](int row) {
            started.push_back(row);
            if (cancelAtRow1 && row == 1)
                cancel = true;
        };
        cb.tell = [&](const EXPORT_MESSAGE& m) { told.push_back(m); };
        return RunExport(rq, cb);
    }

    // A 2D image stored under storage "0" (img2dcm, 64 x 48) and its export row.
    EXPORT_ROW Stored2D(const QString& name, const QString& date = QStringLiteral("20240305"),
                        const QString& type = QStringLiteral("PANO"))
    {
        const QString rel = QStringLiteral("P1/%1/MULTI_2D/").arg(date);
        EXPECT_TRUE(s.Dicom(s.root, rel + name));
        EXPORT_ROW row;
        // The row spells the folder with backslashes, while the file was written through the same
        // path with forward slashes. The two must name the same folder, or the export will not
        // find the image.
        row.filePath = QStringLiteral("P1\\%1\\MULTI_2D\\").arg(date);
        row.fileName = name;
        row.typeName = type;
        row.imageNum = QStringLiteral("1");
        row.storageNum = QStringLiteral("0");
        row.studyDate = date;
        return row;
    }

    // n CT slices (24 x 40, signed 16 bit, Rescale Intercept -1024) of the header patient HDR77 as the store keeps
    // them: <base>_0000.dcm ...; their row.
    EXPORT_ROW StoredCt(int n, const QString& stamp = QStringLiteral("20240305101500123"))
    {
        const QString folder = s.root + QStringLiteral("/P1/20240305/CT3D");
        QDir().mkpath(folder);
        for (int i = 0; i < n; ++i) {
            dcmfix::Fixture f;
            f.bitsStored = 16;
            f.isSigned = true;
            // The term %1 * 7 shifts the values of each slice, so slices in the wrong order or one
            // slice repeated would show up when the pixels are compared. The values start at -1000
            // and stay far inside the signed 16-bit range for the few slices used here.
            f.values = QStringLiteral("(x * 37 + y * 101) % 4096 - 1000 + %1 * 7").arg(i);
            // Slice 0 gets instance UID root.1000 and InstanceNumber 1. The header's patient
            // differs from the request's in ID, name and birth date, so a test can see which of
            // the two a written tag came from.
            f.extra = QStringLiteral(
                          "ds.SOPClassUID='1.2.840.10008.5.1.4.1.1.2'; ds.file_meta.MediaStorageSOPClassUID=ds.SOPClassUID\n"
                          "ds.SOPInstanceUID='%1.%2'; ds.file_meta.MediaStorageSOPInstanceUID=ds.SOPInstanceUID\n"
                          "ds.StudyInstanceUID='%1.100'; ds.SeriesInstanceUID='%1.200'; ds.FrameOfReferenceUID='%1.300'\n"
                          "ds.Modality='CT'; ds.PatientID='HDR77'; ds.PatientName='HDR^NAME '; ds.PatientBirthDate='19700101'\n"
                          "ds.InstanceNumber=%3; ds.RescaleIntercept=-1024; ds.RescaleSlope=1\n"
                          "ds.ImageType=['ORIGINAL','PRIMARY','AXIAL']; ds.SliceThickness='0.3'\n")
                          .arg(QLatin1String(kSliceUidRoot))
                          .arg(1000 + i)
                          .arg(i + 1);
            const QString err =
                dcmfix::Write(folder + QStringLiteral("/%1_%2.dcm").arg(stamp).arg(i, 4, 10, QLatin1Char('0')), f);
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
        EXPORT_ROW row;
        row.filePath = QStringLiteral("P1\\20240305\\CT3D\\");
        // One row stands for the whole series: the file name is only the stamp, without the slice
        // suffix and extension, and imageNum carries the number of slices.
        row.fileName = stamp;
        row.typeName = QStringLiteral("CT_3D");
        row.imageNum = QString::number(n);
        row.storageNum = QStringLiteral("0");
        row.studyDate = QStringLiteral("20240305");
        return row;
    }

    QString Slice(const QString& stamp, int i) const
    {
        // Must build the same path as StoredCt(), since tests use it to delete slices and to find
        // the sources they compare with.
        return s.root + QStringLiteral("/P1/20240305/CT3D/%1_%2.dcm").arg(stamp).arg(i, 4, 10, QLatin1Char('0'));
    }

    // A file of a 3D kind stored under storage "0".
    EXPORT_ROW StoredFile(const QString& name, const QString& type, const QByteArray& bytes,
                          const QString& storage = QStringLiteral("0"))
    {
        // Storage "2" is kept under the annex folder; any other number given here is written below
        // the root.
        const QString base = storage == QLatin1String("2") ? s.annex : s.root;
        const QString path = base + QStringLiteral("/P1/20240305/CT3D/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        EXPORT_ROW row;
        row.filePath = QStringLiteral("P1\\20240305\\CT3D\\");
        // Face rows name their file without the four characters of ".trd", while the other kinds
        // keep the full name.
        row.fileName = type == QLatin1String("3D-FACE") ? name.left(name.size() - 4) : name;
        row.typeName = type;
        row.imageNum = QStringLiteral("1");
        row.storageNum = storage;
        row.studyDate = QStringLiteral("20240305");
        return row;
    }
};

TEST_F(ExportFixture, RasterFormatsAreWhatTheirNamesSay)
{
    const struct {
        int format;
        const char* name;
        const char* magick;
    } cases[] = {
        {kExportBmp, "1234_HONG_20240305_PANO.bmp", "BMP3 64 48"},
        {kExportJpeg, "1234_HONG_20240305_PANO.jpg", "JPEG 64 48"},
        {kExportTiff, "1234_HONG_20240305_PANO.tif", "TIFF 64 48"},
    };
    rq.rows = {Stored2D(QStringLiteral("20240305101500123.dcm"))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each format starts with an empty target, because the check below expects exactly one
        // file in it.
        QDir(target).removeRecursively();
        rq.format = c.format;
        rq.hide = true;  // only DICOM hides
        const EXPORT_RESULT r = Run();
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(FilesIn(target), QStringList{QLatin1String(c.name)});
        EXPECT_EQ(Identify(target + QLatin1String(c.name)), QLatin1String(c.magick));
    }
}

TEST_F(ExportFixture, DicomCopiesCarryTheIdentityOrHideIt)
{
    // Both rows have the same patient and date, so under type 6 they ask for the same name and the
    // second has to take _1. The hidden run repeats this with the date alone.
    rq.rows = {Stored2D(QStringLiteral("20240305101500123.dcm")), Stored2D(QStringLiteral("20240305101500456.dcm"))};
    rq.format = kExportDicom;
    rq.saveFileType = 6;
    EXPORT_RESULT r = Run();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(FilesIn(target), (QStringList{"HONG_20240305.dcm", "HONG_20240305_1.dcm"}));
    const QString source = s.root + QStringLiteral("/P1/20240305/MULTI_2D/20240305101500123.dcm");
    for (const QString& f : FilesIn(target))
        EXPECT_EQ(NewErrors(target + f, source).toStdString(), "") << f.toStdString();

    QDir(target).removeRecursively();
    rq.hide = true;
    r = Run();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(FilesIn(target), (QStringList{"20240305.dcm", "20240305_1.dcm"}));
    // Hiding puts substitute values into the name, ID and age tags, so neither HONG nor 1234
    // remains there.
    const auto tags = DumpTags(target + QStringLiteral("20240305.dcm"));
    EXPECT_EQ(Value(tags, "(0010,0010)"), "QMZTESK");
    EXPECT_EQ(Value(tags, "(0010,0020)"), "000001");
    EXPECT_EQ(Value(tags, "(0010,1010)"), "032Y");
    EXPECT_EQ(NewErrors(target + QStringLiteral("20240305.dcm"), source).toStdString(), "");
}

TEST_F(ExportFixture, AnotherLanguageWritesTheNameInUtf8)
{
    if (!dcmfix::HavePydicom())
        GTEST_SKIP() << "pydicom is not installed";
    rq.rows = {Stored2D(QStringLiteral("20240305101500123.dcm"))};
    rq.format = kExportDicom;
    Language("USA");
    ASSERT_FALSE(rq.koreanLanguage);
    rq.patientName = QStringLiteral("MÜLLER^Jörg 홍");
    // Type 4 names the file by the ID alone, which keeps the non-ASCII name out of the path given
    // to Python.
    rq.saveFileType = 4;
    ASSERT_TRUE(Run().ok);
    const ToolResult py = Python(QStringLiteral("import sys, pydicom\n"
                                                "ds=pydicom.dcmread(sys.argv[1])\n"
                                                "print(ds.SpecificCharacterSet); print(str(ds.PatientName))\n"),
                                 {target + QStringLiteral("1234.dcm")});
    ASSERT_EQ(py.code, 0) << py.out.toStdString();
    EXPECT_EQ(py.out.trimmed().split('\n'), (QStringList{"ISO_IR 192", "MÜLLER^Jörg 홍"}));
}

TEST_F(ExportFixture, CtSlicesKeepOrRenewTheirSeries)
{
    if (!dcmfix::HavePydicom())
        GTEST_SKIP() << "pydicom is not installed";
    rq.rows = {StoredCt(3)};
    rq.format = kExportDicom;
    rq.saveFileType = 4;
    const QString slice0 = Slice(QStringLiteral("20240305101500123"), 0);

    // No: the stored series' identifiers, the export's patient (his name in place of the header's only where the
    // name is written in UTF-8, with another interface language).
    const QString folder = target + QStringLiteral("CT_HDR77/");
    for (const char* language : {"KOREA", "USA"}) {
        SCOPED_TRACE(language);
        QDir(target).removeRecursively();
        Language(language);
        ASSERT_TRUE(Run().ok);
        EXPECT_EQ(FilesIn(folder), (QStringList{"1234_0000.dcm", "1234_0001.dcm", "1234_0002.dcm"}));
        for (int i = 0; i < 3; ++i) {
            const auto tags = DumpTags(folder + QStringLiteral("1234_%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
            EXPECT_EQ(Value(tags, "(0020,000e)"), QLatin1String(kSliceUidRoot) + ".200");
            EXPECT_EQ(Value(tags, "(0008,0018)"), QStringLiteral("%1.%2").arg(QLatin1String(kSliceUidRoot)).arg(1000 + i));
            EXPECT_EQ(Value(tags, "(0010,0010)").trimmed(), rq.koreanLanguage ? "HDR^NAME" : "HONG");
            // The ID stays that of the header in both languages, while the birth date below is the
            // request's 19800101 and not the header's 19700101.
            EXPECT_EQ(Value(tags, "(0010,0020)"), "HDR77");
            EXPECT_EQ(Value(tags, "(0010,0030)"), "19800101");
        }
        EXPECT_EQ(NewErrors(folder + "1234_0001.dcm", slice0).toStdString(), "");
    }
    // The loop ended with USA, so the second half has to switch back.
    Language("KOREA");

    // Yes: one new series for the three, new instances, the header's name.
    QDir(target).removeRecursively();
    rq.ctNewSeries = true;
    ASSERT_TRUE(Run().ok);
    // Sets show both halves of the rule: three slices must collapse to one series UID and spread
    // over three instance UIDs.
    QSet<QString> series, instances;
    for (int i = 0; i < 3; ++i) {
        const auto tags = DumpTags(folder + QStringLiteral("1234_%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
        series << Value(tags, "(0020,000e)");
        instances << Value(tags, "(0008,0018)");
        // DICOM requires the instance UID in the data set to equal the one in the file meta
        // header, so renewing one means renewing both.
        EXPECT_EQ(Value(tags, "(0008,0018)"), Value(tags, "(0002,0003)"));
        EXPECT_EQ(Value(tags, "(0020,000d)"), QLatin1String(kSliceUidRoot) + ".100");
    }
    EXPECT_EQ(series.size(), 1);
    EXPECT_NE(*series.begin(), QLatin1String(kSliceUidRoot) + ".200");
    EXPECT_EQ(instances.size(), 3);
    EXPECT_FALSE(instances.contains(QLatin1String(kSliceUidRoot) + ".1000"));
    EXPECT_EQ(NewErrors(folder + "1234_0002.dcm", slice0).toStdString(), "");
}

TEST_F(ExportFixture, HiddenCtSeriesNamesNeitherPatient)
{
    rq.rows = {StoredCt(2)};
    rq.format = kExportDicom;
    rq.hide = true;
    // Hiding must renew the series UID even when no new series was asked for, since the old one
    // would still lead back to the stored series. The folder is named by the date for the same
    // reason, and not by the header's HDR77.
    for (bool newSeries : {false, true}) {
        SCOPED_TRACE(newSeries);
        QDir(target).removeRecursively();
        rq.ctNewSeries = newSeries;
        ASSERT_TRUE(Run().ok);
        const QString folder = target + QStringLiteral("CT_20240305/");
        EXPECT_EQ(FilesIn(folder), (QStringList{"0000.dcm", "0001.dcm"}));
        const auto tags = DumpTags(folder + QStringLiteral("0001.dcm"));
        EXPECT_EQ(Value(tags, "(0010,0010)"), "QMZTESK");
        EXPECT_EQ(Value(tags, "(0010,0020)"), "000001");
        EXPECT_NE(Value(tags, "(0020,000e)"), QLatin1String(kSliceUidRoot) + ".200");
    }
    // On a client machine too.
    QDir(target).removeRecursively();
    rq.store.fileType = 1;
    rq.ctNewSeries = false;
    ASSERT_TRUE(Run().ok);
    EXPECT_EQ(Value(DumpTags(target + QStringLiteral("CT_20240305/0000.dcm")), "(0010,0010)"), "QMZTESK");
}

TEST_F(ExportFixture, CtSlicesAsPicturesAndTwoSeriesInTwoFolders)
{
    // Both series carry the same patient in their headers and so ask for the same folder. The
    // second gets CT_HDR77_2, which lets the slice numbers begin at 0000 again without touching
    // the first series.
    rq.rows = {StoredCt(2), StoredCt(2, QStringLiteral("20240305111500999"))};
    rq.format = kExportJpeg;
    rq.saveFileType = 2;
    const EXPORT_RESULT r = Run();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(FilesIn(target + QStringLiteral("CT_HDR77")), (QStringList{"HONG_0000.jpg", "HONG_0001.jpg"}));
    EXPECT_EQ(FilesIn(target + QStringLiteral("CT_HDR77_2")), (QStringList{"HONG_0000.jpg", "HONG_0001.jpg"}));
    // The fixture has 24 rows and 40 columns, and identify prints the width first.
    EXPECT_EQ(Identify(target + QStringLiteral("CT_HDR77/HONG_0001.jpg")), "JPEG 40 24");
}

TEST_F(ExportFixture, MultiFrameFileHoldsEverySliceAndIsNeverOverwritten)
{
    if (!dcmfix::HavePydicom())
        GTEST_SKIP() << "pydicom is not installed";
    EXPORT_ROW ct = StoredCt(4);
    // For a multi-frame file the number in the name comes from the row's place in the list, here
    // 3, which gives HONG_0003.dcm. Its folder uses the request's ID, CT_1234, whereas single
    // slices go into a folder with the header's ID.
    ct.listIndex = 3;
    rq.rows = {ct};
    rq.format = kExportDicom;
    rq.multiFrame = true;
    rq.saveFileType = 2;
    EXPORT_RESULT r = Run();
    ASSERT_TRUE(r.ok);
    const QString file = target + QStringLiteral("CT_1234/HONG_0003.dcm");
    ASSERT_TRUE(QFileInfo::exists(file));
    // The script expects the multi-frame file first and then the slices in frame order, as it
    // compares frame i with the i-th path after it.
    QStringList args{file};
    for (int i = 0; i < 4; ++i)
        args << Slice(QStringLiteral("20240305101500123"), i);
    // The frames hold the slices' values as the scanner measured them (after the rescale).
    const ToolResult py = Python(QStringLiteral("import sys, pydicom, numpy as np\n"
                                                "from pydicom.pixel_data_handlers.util import apply_modality_lut as m\n"
                                                "mf=pydicom.dcmread(sys.argv[1]); a=m(mf.pixel_array, mf)\n"
                                                "print(int(mf.NumberOfFrames), str(mf.PatientName).strip(), mf.PatientID)\n"
                                                "for i,p in enumerate(sys.argv[2:]):\n"
                                                "    s=pydicom.dcmread(p)\n"
                                                "    print(i, bool(np.array_equal(a[i], m(s.pixel_array, s))))\n"),
                                 args);
    ASSERT_EQ(py.code, 0) << py.out.toStdString();
    EXPECT_EQ(py.out.trimmed().toStdString(), "4 HDR^NAME HDR77\n0 True\n1 True\n2 True\n3 True");
    EXPECT_EQ(NewErrors(file, Slice(QStringLiteral("20240305101500123"), 0)).toStdString(), "");

    // A second export into the same file fails on its first frame and leaves the file as it was.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // The messages add up over runs, so the list is emptied to make the count below that of the
    // second run alone.
    told.clear();
    r = Run();
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, EXPORT_MESSAGE::FrameAppendFailed);
    EXPECT_EQ(ExportMessageText(told[0], rq.store), "image append fail or already file exist");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(ExportFixture, MultiFrameHidesTheIdentityAndStopsAtAMissingSlice)
{
    rq.rows = {StoredCt(3)};
    // The last of three slices is removed, so two frames are already appended when the load fails.
    // That is why the file is there at the end with a frame count of 2.
    ASSERT_TRUE(QFile::remove(Slice(QStringLiteral("20240305101500123"), 2)));
    rq.format = kExportDicom;
    rq.multiFrame = true;
    rq.hide = true;
    const EXPORT_RESULT r = Run();
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(told.size(), 1u);
    // One message, with the loader's reason naming the slice that is missing.
    const QString text = ExportMessageText(told[0], rq.store);
    EXPECT_TRUE(text.startsWith(QStringLiteral("image load fail\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(Slice(QStringLiteral("20240305101500123"), 2))) << text.toStdString();
    // The frames before the missing slice stay in the file; nothing names the patient.
    const QString file = target + QStringLiteral("CT_20240305/0000.dcm");
    const auto tags = DumpTags(file);
    EXPECT_EQ(Value(tags, "(0028,0008)"), "2");
    EXPECT_EQ(Value(tags, "(0010,0010)"), "QMZTESK");
    EXPECT_EQ(Value(tags, "(0010,0020)"), "000001");
    // The study UID is replaced as well, so that the hidden file cannot be matched with the stored
    // study.
    EXPECT_NE(Value(tags, "(0020,000d)"), QLatin1String(kSliceUidRoot) + ".100");
}

TEST_F(ExportFixture, ACtSliceThatCannotBeWrittenAsNewSeriesEndsTheRun)
{
    EXPORT_ROW ct = StoredCt(3);
    // With the middle slice gone, slice 0 is written, slice 1 fails and the run ends there. This
    // is stricter than a failed 2D row, after which the run goes on with the next one.
    ASSERT_TRUE(QFile::remove(Slice(QStringLiteral("20240305101500123"), 1)));
    rq.rows = {ct, Stored2D(QStringLiteral("20240305101500456.dcm"))};
    rq.format = kExportDicom;
    rq.ctNewSeries = true;
    const EXPORT_RESULT r = Run();
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.cancelled);
    ASSERT_FALSE(r.messages.empty());
    // Only the last message is checked, since others may come before the one that ends the run.
    EXPECT_EQ(r.messages.back().kind, EXPORT_MESSAGE::CtSliceFailed);
    EXPECT_EQ(r.messages.back().detail, Slice(QStringLiteral("20240305101500123"), 1));
    // The first slice stays; the image after the series is never reached.
    EXPECT_EQ(started, std::vector<int>{0});
    EXPECT_EQ(FilesIn(target + QStringLiteral("CT_HDR77")).size(), 1);
}

TEST_F(ExportFixture, FaceStlAndOtherFilesAreCopiedAsTheyAre)
{
    FaceToolStandIn tool(s.home);
    ASSERT_TRUE(tool.Install());
    // The rows cover three ways to find the extension: the face file is written as .trd though its
    // row has no extension, scan.stl keeps its own, and "notes", which has no dot, becomes the
    // extension as a whole. The face file also comes from the annex storage.
    rq.rows = {StoredFile(QStringLiteral("20240305101500123.trd"), QStringLiteral("3D-FACE"), "face", "2"),
               StoredFile(QStringLiteral("scan.stl"), QStringLiteral("STL"), "solid"),
               StoredFile(QStringLiteral("notes"), QStringLiteral("OTHER"), "other")};
    rq.format = kExportJpeg;  // the chosen format does not touch them
    rq.saveFileType = 2;
    const EXPORT_RESULT r = Run();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(FilesIn(target), (QStringList{"HONG.bmp", "HONG.notes", "HONG.stl", "HONG.trd"}));
    QFile face(target + QStringLiteral("HONG.trd"));
    ASSERT_TRUE(face.open(QIODevice::ReadOnly));
    EXPECT_EQ(face.readAll(), "face");
    ASSERT_EQ(tool.Calls().size(), 1u);
    // The tool is given the copy in the target folder, not the stored file, and writes its picture
    // beside that copy under the same base name.
    EXPECT_EQ(tool.Calls()[0], (QStringList{target + "HONG.trd", target + "HONG.bmp", "600", "480"}));

    // Hidden: the names carry the date only.
    QDir(target).removeRecursively();
    // Hiding applies to DICOM exports only, so the format has to change along with the flag, even
    // though these files are copied unchanged.
    rq.format = kExportDicom;
    rq.hide = true;
    ASSERT_TRUE(Run().ok);
    EXPECT_EQ(FilesIn(target), (QStringList{"20240305.bmp", "20240305.notes", "20240305.stl", "20240305.trd"}));
}

TEST_F(ExportFixture, TheFirstRawLayerGoesBesideTheExport)
{
    const EXPORT_ROW row = Stored2D(QStringLiteral("20240305101500123_0001.dcm"));
    const QString folder = s.root + QStringLiteral("/P1/20240305/MULTI_2D/");
    // The layers are found by the stamp before the image's _0001 suffix. File _b is created before
    // _a, so taking the first by creation instead of by name would fail, and the third file
    // belongs to another stamp. Each file holds its own name, which shows below which one was
    // copied.
    for (const char* name : {"20240305101500123_b.raw", "20240305101500123_a.raw", "20240305999999999_a.raw"}) {
        QFile f(folder + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    rq.rows = {row};
    rq.format = kExportBmp;
    rq.saveFileType = 4;
    rq.multilayerExport = 1;
    ASSERT_TRUE(Run().ok);
    EXPECT_EQ(FilesIn(target), (QStringList{"1234.bmp", "1234.raw"}));
    QFile raw(target + QStringLiteral("1234.raw"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), "20240305101500123_a.raw");

    QDir(target).removeRecursively();
    rq.multilayerExport = 0;
    ASSERT_TRUE(Run().ok);
    EXPECT_EQ(FilesIn(target), QStringList{"1234.bmp"});
}

TEST_F(ExportFixture, CancelDuringTheSecondOfFiveStopsAfterIt)
{
    for (int i = 0; i < 5; ++i)
        rq.rows.push_back(Stored2D(QStringLiteral("2024030510150012%1.dcm").arg(i)));
    rq.format = kExportJpeg;
    rq.saveFileType = 4;
    // The request to cancel comes as row 1 starts. That row is still finished, so two files are
    // written and rows 2 to 4 never start.
    cancelAtRow1 = true;
    const EXPORT_RESULT r = Run();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    EXPECT_EQ(FilesIn(target), (QStringList{"1234.jpg", "1234_1.jpg"}));
}

TEST_F(ExportFixture, OneFailedRowEndsWithTheFailureWhateverFollows)
{
    // The image is stored and then deleted, which leaves a row whose file is missing. The next row
    // fails in another way: its file exists, but its storage number is unknown.
    EXPORT_ROW missing = Stored2D(QStringLiteral("20240305101500222.dcm"));
    ASSERT_TRUE(QFile::remove(s.root + QStringLiteral("/P1/20240305/MULTI_2D/20240305101500222.dcm")));
    EXPORT_ROW unknown = Stored2D(QStringLiteral("20240305101500333.dcm"));
    unknown.storageNum = QStringLiteral("9");
    rq.rows = {Stored2D(QStringLiteral("20240305101500111.dcm")), missing, unknown,
               Stored2D(QStringLiteral("20240305101500444.dcm"))};
    rq.format = kExportBmp;
    rq.saveFileType = 4;
    const EXPORT_RESULT r = Run();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cancelled || r.aborted);
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
    // Failed rows use up no number: the fourth row is the second to be written and gets _1.
    EXPECT_EQ(FilesIn(target), (QStringList{"1234.bmp", "1234_1.bmp"}));
    const QString text = ExportFailureText(r, rq.store);
    // The text opens with the general failure line and then names both failed files, so the good
    // row at the end does not hide the earlier failures.
    EXPECT_TRUE(text.startsWith(GetMultiString(20, 64)));
    EXPECT_TRUE(text.contains("20240305101500222.dcm"));
    EXPECT_TRUE(text.contains(GetMultiString(20, 109) + " 20240305101500333.dcm"));
}

TEST_F(ExportFixture, AShareThatCannotBeConnectedEndsTheRun)
{
    EXPORT_ROW far = Stored2D(QStringLiteral("20240305101500222.dcm"));
    // Storage 5 stands for a share that cannot be reached. Unlike the unknown number 9 above,
    // which costs only its own row, this ends the run, so the good third row is not exported and
    // one file remains.
    far.storageNum = QStringLiteral("5");
    rq.rows = {Stored2D(QStringLiteral("20240305101500111.dcm")), far, Stored2D(QStringLiteral("20240305101500444.dcm"))};
    rq.format = kExportBmp;
    const EXPORT_RESULT r = Run();
    EXPECT_TRUE(r.aborted);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].kind, EXPORT_MESSAGE::ShareFailed);
    EXPECT_EQ(ExportMessageText(r.messages[0], rq.store), rq.store.ShareFailureText(1));
    EXPECT_EQ(FilesIn(target).size(), 1);
}

} // namespace
