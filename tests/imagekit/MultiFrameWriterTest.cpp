// The multi-frame writer: single-frame files made by pydicom, loaded by the kit, written as one file; pydicom
// reads the result back and compares each frame with its source, dciodvfy checks CT series.
#include "IkDicom.h"
#include "IkMultiFrame.h"
#include "ImageKit.h"

#include "common/DicomFixtures.h"
#include "common/RunTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using dcmfix::Fixture;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on. The do-while makes it a single
// statement that takes a semicolon.
#define REQUIRE_PYDICOM() \
    do { \
        if (!dcmfix::HavePydicom()) GTEST_SKIP() << "python3 with pydicom, numpy and PIL missing"; \
    } while (0)

// CT Image Storage, a class for single slices. A series of them cannot keep this class in a
// multi-frame file and is expected to come out as one of the secondary capture classes below.
constexpr const char* kCtClass = "1.2.840.10008.5.1.4.1.1.2";
// The multi-frame secondary capture classes for 8-bit gray, 16-bit gray and colour; the writer has
// to choose by the samples of the frames.
constexpr const char* kByteSc = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr const char* kWordSc = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* kColourSc = "1.2.840.10008.5.1.4.1.1.7.4";

// Python statements making the fixture a CT slice with the attributes a CT slice carries; `i` is the slice.
QString CtSliceExtra(int i) {
    // The first arg fills %1 with the class, the second fills both places of %2 with the slice
    // number, so slice 3 has instance number 3 and lies at z = 3, one slice thickness from its
    // neighbours. The frame of reference is the same for all slices. The padding value of -2000 is
    // in stored units and is checked again in the written file.
    return QStringLiteral(
               "ds.SOPClassUID='%1'; ds.file_meta.MediaStorageSOPClassUID=ds.SOPClassUID; ds.Modality='CT'\n"
               "ds.FrameOfReferenceUID='1.2.826.0.1.3680043.2.1125.77.1'; ds.PositionReferenceIndicator=''\n"
               "ds.PatientBirthDate=''; ds.PatientSex=''; ds.ReferringPhysicianName=''; ds.StudyID='1'\n"
               "ds.AccessionNumber=''; ds.SeriesNumber=1; ds.InstanceNumber=%2; ds.Manufacturer=''\n"
               "ds.ImageType=['ORIGINAL','PRIMARY','AXIAL']; ds.KVP=''; ds.AcquisitionNumber=1\n"
               "ds.ImagePositionPatient=[0,0,%2]; ds.ImageOrientationPatient=[1,0,0,0,1,0]\n"
               "ds.PixelSpacing=[0.5,0.5]; ds.SliceThickness=1; ds.PatientPosition='HFS'\n"
               "ds.RescaleIntercept=-1024; ds.RescaleSlope=1; ds.PixelPaddingValue=-2000\n")
        .arg(QLatin1String(kCtClass))
        .arg(i);
}

// The `n` single-frame files of the fixture in dir, to be written by dcmfix::WriteAll; "%1" in its values
// expression is the file's number.
std::vector<std::pair<QString, Fixture>> SeriesFiles(const QString& dir, const Fixture& base, int n, bool ct = false) {
    std::vector<std::pair<QString, Fixture>> files;
    for (int i = 0; i < n; ++i) {
        Fixture f = base;
        // Only %1 is replaced. The modulo sign in the Python expressions must keep the space
        // behind it: "% 256" stays as it is, while "%256" would be read as a placeholder.
        f.values = base.values.arg(i);
        // Appended to what the fixture already sets, so a fixture's own extra has to end with a
        // line break or the two statements would run together.
        if (ct) f.extra += CtSliceExtra(i);
        // Four digits with leading zeros, as in slice_0003.dcm, keep the order of the names the
        // same as the order of the slices.
        files.emplace_back(QDir(dir).filePath(QStringLiteral("slice_%1.dcm").arg(i, 4, 10, QLatin1Char('0'))), f);
    }
    return files;
}

// Keeps the order of the files; the read-back compares frame i with path i.
QStringList PathsOf(const std::vector<std::pair<QString, Fixture>>& files) {
    QStringList paths;
    for (const auto& f : files) paths << f.first;
    return paths;
}

// Writes `n` single-frame files of the fixture into dir.
QStringList MakeSeries(const QString& dir, const Fixture& base, int n, bool ct = false) {
    // A failed write is reported here and gives an empty list. ASSERT cannot be used in a function
    // that returns a value, so each caller asserts the size of the list before it goes on.
    const std::vector<std::pair<QString, Fixture>> files = SeriesFiles(dir, base, n, ct);
    const QString err = dcmfix::WriteAll(files);
    EXPECT_EQ(err, QString());
    return err.isEmpty() ? PathsOf(files) : QStringList();
}

// The caller owns the handle and deletes it. A failed load is recorded as a test failure but does
// not stop the caller, since ASSERT is not possible in a function with a result.
ik::Handle Load(const QString& path) {
    ik::Handle h = 0;
    EXPECT_EQ(ik::LoadDicomFile(path, &h), 0) << path.toStdString();
    return h;
}

// Loads each file and hands it to the writer; the writer's result for each.
std::vector<int> AddFiles(ik::MultiFrameWriter& w, const QStringList& paths) {
    // A refused frame does not end the loop, so the result has one code per path and a test can
    // check that later frames are refused too.
    std::vector<int> rcs;
    for (const QString& p : paths) {
        const ik::Handle h = Load(p);
        rcs.push_back(w.AddFrame(h));
        // Deleted as soon as the writer has returned, long before Finish: the writer must not
        // depend on the image after AddFrame.
        ik::ImageDelete(h);
    }
    return rcs;
}

// What pydicom reads from a written file, each frame compared with the source file of the same place: the
// stored values, and the values after the modality transform.
struct ReadBack {
    // Stays false until a result line for this file has been parsed, so a crash of the script
    // cannot pass for a result. Tests assert it before they look at the values.
    bool ok = false;
    // The whole output of the run, or the Python traceback of this file if reading it failed.
    QString log;
    QJsonObject o;
    int frames() const { return o.value(QStringLiteral("frames")).toInt(); }
    QString text(const char* key) const { return o.value(QLatin1String(key)).toString(); }
    // One flag per source file, in their order. A missing key gives an empty vector, which differs
    // from the expected vector of n flags and so fails the comparison.
    std::vector<bool> flags(const char* key) const {
        std::vector<bool> out;
        for (const QJsonValue& v : o.value(QLatin1String(key)).toArray()) out.push_back(v.toBool());
        return out;
    }
};

// Each written file with its sources, all in one python run.
std::vector<ReadBack> ReadAllWithPydicom(const std::vector<std::pair<QString, QStringList>>& files) {
    // Each file is read in its own try, so one unreadable file costs only its own result. pydicom
    // gives a single frame without a frame axis, and a[None] adds it so that a[i] works for any
    // count. A source beyond the last frame counts as false. The modality values use the written
    // file's rescale for the frame and the source's own for the source. The marker @@ sets result
    // lines apart from other output.
    static const char* script =
        "import sys, json, warnings, traceback, numpy as np, pydicom\n"
        "from pydicom.pixel_data_handlers.util import apply_modality_lut\n"
        "warnings.simplefilter('ignore')\n"
        "for k,(written,sources) in enumerate(json.loads(sys.argv[1])):\n"
        "  try:\n"
        "    ds=pydicom.dcmread(written); n=int(ds.NumberOfFrames); a=ds.pixel_array\n"
        "    if n==1: a=a[None]\n"
        "    m=apply_modality_lut(a, ds)\n"
        "    raw=[]; mod=[]\n"
        "    for i,p in enumerate(sources):\n"
        "        s=pydicom.dcmread(p); sa=s.pixel_array\n"
        "        raw.append(bool(i<n and a[i].shape==sa.shape and np.array_equal(a[i],sa)))\n"
        "        mod.append(bool(i<n and a[i].shape==sa.shape and np.array_equal(m[i],apply_modality_lut(sa,s))))\n"
        "    print('@@'+json.dumps({'k':k,'frames':n,'frameCount':int(a.shape[0]),'class':str(ds.SOPClassUID),\n"
        "      'metaClass':str(ds.file_meta.MediaStorageSOPClassUID),'syntax':str(ds.file_meta.TransferSyntaxUID),\n"
        "      'name':str(ds.PatientName),'id':str(ds.PatientID),'charset':str(getattr(ds,'SpecificCharacterSet','')),\n"
        "      'pixrep':int(ds.PixelRepresentation),'raw':raw,'modality':mod,\n"
        "      'padding':int(ds.PixelPaddingValue) if 'PixelPaddingValue' in ds else None}))\n"
        "  except Exception:\n"
        "    print('@@'+json.dumps({'k':k,'error':traceback.format_exc()}))\n";
    // The jobs go to the script as one JSON argument, a list of [written, [sources]]; the position
    // in the list comes back as k.
    QJsonArray jobs;
    for (const auto& [written, sources] : files) jobs.append(QJsonArray{written, QJsonArray::fromStringList(sources)});
    std::vector<ReadBack> out(files.size());
    const ToolResult t =
        Python(QString::fromLatin1(script), {QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact))});
    // Every entry starts with the full output, so a run that dies before it prints a result still
    // leaves its message in each log.
    for (ReadBack& r : out) r.log = t.out;
    for (const QString& line : t.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("@@"))) continue;
        const QJsonObject o = QJsonDocument::fromJson(line.mid(2).toUtf8()).object();
        // The default of -1 drops a line without a usable k; a default of 0 would put it in the
        // place of the first file.
        const int k = o.value(QStringLiteral("k")).toInt(-1);
        if (k < 0 || size_t(k) >= out.size()) continue;
        if (o.contains(QStringLiteral("error"))) {
            out[size_t(k)].log = o.value(QStringLiteral("error")).toString();
            continue;
        }
        out[size_t(k)].o = o;
        out[size_t(k)].ok = true;
    }
    return out;
}

// front() is valid because the result has one entry per file asked for, even if Python fails.
ReadBack ReadWithPydicom(const QString& written, const QStringList& sources) {
    return ReadAllWithPydicom({{written, sources}}).front();
}

// A file that cannot be opened gives an empty array, the same as an empty file; the tests compare
// it with contents that are not empty.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and system entries are included so that a working file the writer leaves behind is found
// even if its name starts with a dot.
QStringList FolderEntries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

Fixture Gray(int alloc, int stored, bool isSigned, const char* values) {
    Fixture f;
    f.bitsAllocated = alloc;
    f.bitsStored = stored;
    f.isSigned = isSigned;
    f.values = QString::fromLatin1(values);
    return f;
}

}  // namespace

TEST(MultiFrameWriter, FramesMatchTheirSourceFiles) {
    REQUIRE_PYDICOM();
    // The term with %1 makes the frames of a series differ, here by 31 per file, so frames written
    // in the wrong order or twice do not match their sources.
    Fixture rgb = Gray(8, 8, false, "(x * 9 + y * 5 + c * 80 + %1 * 31) % 256");
    rgb.samples = 3;
    rgb.photometric = QStringLiteral("RGB");
    // The stored values run from -1024 up to at most 1975, so both signs occur and a lost sign
    // shows.
    Fixture signedCt = Gray(16, 16, true, "(x * 37 + y * 101 + %1 * 211) % 3000 - 1024");
    signedCt.extra = QStringLiteral("ds.RescaleIntercept=-1024; ds.RescaleSlope=1\n");
    // A class that holds frames keeps its class and its signed samples.
    Fixture enhancedCt = signedCt;
    enhancedCt.extra += QStringLiteral(
        "ds.SOPClassUID='1.2.840.10008.5.1.4.1.1.2.1'; ds.file_meta.MediaStorageSOPClassUID=ds.SOPClassUID\n");
    // Five frames of 5 x 7 bytes: the pixel data needs its pad byte.
    Fixture oddGray8 = Gray(8, 8, false, "(x * 7 + y * 11 + %1 * 41) % 256");
    oddGray8.rows = 5;
    oddGray8.cols = 7;
    struct Case {
        const char* name;
        Fixture fixture;
        bool ct;               // made a CT slice
        const char* cls;       // class of the written file
        bool sameStored;       // stored values equal the source's (else only the modality values)
    };
    // The secondary capture classes take unsigned samples, so the signed series there are stored
    // shifted and only their modality values can match. With the shift of 32768 a stored -1024
    // becomes 31744; the intercept has to drop from -1024 to -33792 for both to give -2048. The
    // enhanced CT class takes signed samples and keeps them.
    const Case cases[] = {
        {"gray12", Gray(16, 12, false, "(x * 37 + y * 101 + %1 * 211) % 4096"), false, kWordSc, true},
        {"signed16", signedCt, false, kWordSc, false},
        {"ctSigned16", signedCt, true, kWordSc, false},
        {"enhancedCtSigned16", enhancedCt, false, "1.2.840.10008.5.1.4.1.1.2.1", true},
        {"gray8", Gray(8, 8, false, "(x * 7 + y * 11 + %1 * 41) % 256"), false, kByteSc, true},
        {"gray8OddLength", oddGray8, false, kByteSc, true},
        {"rgb", rgb, false, kColourSc, true},
    };
    // Has to be odd for the pad byte case: 5 frames of 35 bytes are 175, while an even number of
    // frames would need no padding.
    constexpr int n = 5;
    // One python run writes every case's slices and one reads every written file back: its start-up costs far
    // more than these small files.
    QTemporaryDir dir;
    std::vector<std::pair<QString, Fixture>> files;
    // series[k] holds the paths of cases[k], and written, filled in the same order below, keeps
    // that index for the read-back.
    std::vector<QStringList> series;
    for (const Case& c : cases) {
        const std::vector<std::pair<QString, Fixture>> one =
            SeriesFiles(dir.filePath(QStringLiteral("%1/src").arg(QLatin1String(c.name))), c.fixture, n, c.ct);
        files.insert(files.end(), one.begin(), one.end());
        series.push_back(PathsOf(one));
    }
    // Each case has its own src folder, as the slices of all cases have the same names; the
    // folders must exist before the files are written.
    for (const auto& f : files) ASSERT_TRUE(QDir().mkpath(QFileInfo(f.first).path()));
    ASSERT_EQ(dcmfix::WriteAll(files), QString());
    std::vector<std::pair<QString, QStringList>> written;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const QStringList& paths = series[k];
        const QString out = dir.filePath(QStringLiteral("%1/out").arg(QLatin1String(c.name)));
        ASSERT_TRUE(QDir().mkpath(out));
        const QString target = QDir(out).filePath(QStringLiteral("series.dcm"));
        {
            // The block destroys the writer before the folder is listed, so whatever it cleans up
            // at the end is done by then.
            ik::MultiFrameWriter w(target);
            EXPECT_EQ(AddFiles(w, paths), std::vector<int>(n, 0)) << w.Error().toStdString();
            EXPECT_EQ(w.FrameCount(), n);
            ASSERT_EQ(w.Finish(), 0) << w.Error().toStdString();
        }
        // Listed before the file "plain" is made in the same folder, which would otherwise appear
        // here.
        EXPECT_EQ(FolderEntries(out), QStringList{QStringLiteral("series.dcm")});
        // Readable as any file made there, not only by its writer.
        QFile plain(QDir(out).filePath(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        // The expected permissions come from a new file made under the same umask, so the check
        // holds whatever umask the test runs with.
        EXPECT_EQ(QFileInfo(target).permissions(), plain.permissions());
        written.emplace_back(target, paths);
    }
    const std::vector<ReadBack> readBack = ReadAllWithPydicom(written);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const ReadBack& r = readBack[k];
        ASSERT_TRUE(r.ok) << r.log.toStdString();
        EXPECT_EQ(r.frames(), n);
        // The count taken from the decoded pixel array, next to the one the header claims above:
        // the two can differ if the pixel data has the wrong length.
        EXPECT_EQ(r.o.value(QStringLiteral("frameCount")).toInt(), n);
        EXPECT_EQ(r.text("class"), QLatin1String(c.cls));
        // The class stands in the file's meta header as well as in the dataset, and the two must
        // agree.
        EXPECT_EQ(r.text("metaClass"), QLatin1String(c.cls));
        // Explicit VR Little Endian, uncompressed, whatever the source.
        EXPECT_EQ(r.text("syntax"), QStringLiteral("1.2.840.10008.1.2.1"));
        EXPECT_EQ(r.flags("modality"), std::vector<bool>(n, true)) << r.log.toStdString();
        // For shifted samples every flag must be false: a true one would mean that the signed
        // values were stored as they were.
        EXPECT_EQ(r.flags("raw"), std::vector<bool>(n, c.sameStored)) << r.log.toStdString();
        if (!c.sameStored) {
            // 0 stands for unsigned samples, which the shift is there to reach.
            EXPECT_EQ(r.o.value(QStringLiteral("pixrep")).toInt(), 0);
        }
        // A padding value given in stored units moves with the samples: -2000 held with the offset of 16 bits.
        if (c.ct) {
            EXPECT_EQ(r.o.value(QStringLiteral("padding")).toInt(), -2000 + 32768) << r.log.toStdString();
        }
    }
}

TEST(MultiFrameWriter, KeepsTheFirstFramesPatientAndItsTextEncoding) {
    REQUIRE_PYDICOM();
    QTemporaryDir src, out;
    const QStringList paths = MakeSeries(src.path(), Gray(16, 12, false, "(x + y * 3 + %1) % 4096"), 3);
    ASSERT_EQ(paths.size(), 3);
    const QString target = out.filePath(QStringLiteral("N_0003.dcm"));
    // Latin letters with umlauts and Hangul in one name, so no single-byte character set could
    // hold it; the text survives only if the bytes and the character set named for them are both
    // kept.
    const QString name = QStringLiteral("Müller^Jürgen=김^민준");
    ik::MultiFrameWriter w(target);
    for (int i = 0; i < paths.size(); ++i) {
        const ik::Handle h = Load(paths[i]);
        if (i == 0) {
            // The character set goes into the first frame's dataset along with the UTF-8 name,
            // since a reader decodes the name by it.
            ASSERT_EQ(ik::DicomInsert(h, ik::MakeTag(0x0008, 0x0005), ik::kVrCS, "ISO_IR 192"), 0);
            ASSERT_EQ(ik::DicomInsert(h, ik::MakeTag(0x0010, 0x0010), ik::kVrPN, name.toUtf8()), 0);
        } else {
            // Later frames' datasets do not reach the file.
            ASSERT_EQ(ik::DicomInsert(h, ik::MakeTag(0x0010, 0x0010), ik::kVrPN, "Other^Patient"), 0);
            ASSERT_EQ(ik::DicomInsert(h, ik::MakeTag(0x0010, 0x0020), ik::kVrLO, "P9"), 0);
        }
        EXPECT_EQ(w.AddFrame(h), 0) << w.Error().toStdString();
        ik::ImageDelete(h);
    }
    ASSERT_EQ(w.Finish(), 0) << w.Error().toStdString();
    const ReadBack r = ReadWithPydicom(target, paths);
    ASSERT_TRUE(r.ok) << r.log.toStdString();
    EXPECT_EQ(r.text("name"), name);
    // The first file's own ID; P9 was given to the later frames only.
    EXPECT_EQ(r.text("id"), QStringLiteral("P1"));
    EXPECT_EQ(r.text("charset"), QStringLiteral("ISO_IR 192"));
    // The changed datasets of the later frames do not touch their pixels: all three frames still
    // match their files.
    EXPECT_EQ(r.flags("raw"), std::vector<bool>(3, true));
}

TEST(MultiFrameWriter, NeverReplacesAnExistingFile) {
    REQUIRE_PYDICOM();
    QTemporaryDir src, out;
    const QStringList paths = MakeSeries(src.path(), Gray(8, 8, false, "(x + y + %1) % 256"), 2);
    ASSERT_EQ(paths.size(), 2);
    const QString target = out.filePath(QStringLiteral("series.dcm"));
    // Not a DICOM file on purpose: whatever lies at the target is protected, not just an earlier
    // series.
    const QByteArray earlier("an earlier export\n");

    // There before the first frame: refused at once, the file untouched.
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    {
        ik::MultiFrameWriter w(target);
        const ik::Handle h = Load(paths[0]);
        // The refusal comes with the first frame, so a long series is not loaded for nothing.
        EXPECT_NE(w.AddFrame(h), 0);
        ik::ImageDelete(h);
        EXPECT_EQ(w.FrameCount(), 0);
        EXPECT_TRUE(w.Error().contains(target)) << w.Error().toStdString();
        // No frame was taken, so Finish has nothing to write and must fail as well.
        EXPECT_NE(w.Finish(), 0);
    }
    EXPECT_EQ(FileBytes(target), earlier);
    EXPECT_EQ(FolderEntries(out.path()), QStringList{QStringLiteral("series.dcm")});

    // Made while the frames were taken: Finish fails and leaves it as it is.
    ASSERT_TRUE(QFile::remove(target));
    {
        ik::MultiFrameWriter w(target);
        EXPECT_EQ(AddFiles(w, paths), std::vector<int>(2, 0)) << w.Error().toStdString();
        {
            // Creates the target after both frames were accepted. The check made at the first
            // frame cannot see this file, so Finish has to look again.
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        EXPECT_NE(w.Finish(), 0);
        EXPECT_TRUE(w.Error().contains(QStringLiteral("exists already"))) << w.Error().toStdString();
    }
    EXPECT_EQ(FileBytes(target), earlier);
    // The frames taken so far must be gone too: after a failed Finish and the end of the writer
    // only the foreign file is left.
    EXPECT_EQ(FolderEntries(out.path()), QStringList{QStringLiteral("series.dcm")});

    // A second run into the finished file fails on its first frame.
    ASSERT_TRUE(QFile::remove(target));
    {
        ik::MultiFrameWriter w(target);
        EXPECT_EQ(AddFiles(w, paths), std::vector<int>(2, 0));
        ASSERT_EQ(w.Finish(), 0) << w.Error().toStdString();
    }
    const QByteArray first = FileBytes(target);
    {
        ik::MultiFrameWriter w(target);
        // The second frame is refused like the first; the writer does not start afresh after an
        // error. The parentheses keep the comma in the braces from splitting the macro's argument.
        EXPECT_EQ(AddFiles(w, paths), (std::vector<int>{1, 1}));
    }
    EXPECT_EQ(FileBytes(target), first);
}

TEST(MultiFrameWriter, RefusesAFrameUnlikeTheFirstAndKeepsTheOnesBefore) {
    REQUIRE_PYDICOM();
    QTemporaryDir src;
    const QStringList paths = MakeSeries(src.path(), Gray(16, 12, false, "(x * 5 + y * 7 + %1 * 13) % 4096"), 2);
    ASSERT_EQ(paths.size(), 2);
    Fixture wider = Gray(16, 12, false, "(x + y) % 4096");
    // Must differ from the fixture's default width, which the series uses; it is the only change
    // in the shape of the frame.
    wider.cols = 41;
    struct Case {
        const char* name;
        Fixture odd;
    };
    // Each odd file departs from the 16-bit, 12 bits stored, unsigned series in its own way. The
    // last one takes as many bytes per pixel as the series and is unsigned too, yet is refused for
    // its 16 stored bits alone.
    const Case cases[] = {
        {"size", wider},
        {"eightBit", Gray(8, 8, false, "(x + y) % 256")},
        {"signed", Gray(16, 12, true, "x - y")},
        {"sixteenBits", Gray(16, 16, false, "(x * 999 + y) % 65536")},
    };
    std::vector<std::pair<QString, Fixture>> odds;
    for (const Case& c : cases) odds.emplace_back(src.filePath(QStringLiteral("%1.dcm").arg(QLatin1String(c.name))), c.odd);
    ASSERT_EQ(dcmfix::WriteAll(odds), QString());
    QTemporaryDir outs;
    std::vector<std::pair<QString, QStringList>> written;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const QString target = outs.filePath(QStringLiteral("%1-series.dcm").arg(QLatin1String(c.name)));
        // A new writer and target for each case, so that every refusal is tested after two good
        // frames.
        ik::MultiFrameWriter w(target);
        EXPECT_EQ(AddFiles(w, paths), std::vector<int>(2, 0));
        const ik::Handle h = Load(odds[k].first);
        EXPECT_NE(w.AddFrame(h), 0);
        ik::ImageDelete(h);
        EXPECT_TRUE(w.Error().contains(QStringLiteral("differs from the first frame"))) << w.Error().toStdString();
        // Handle 0 stands for no image and is refused without harm to the frames already taken.
        EXPECT_NE(w.AddFrame(0), 0);
        // Neither refusal is counted, and Finish below still succeeds: a refused frame does not
        // spoil the writer.
        EXPECT_EQ(w.FrameCount(), 2);
        ASSERT_EQ(w.Finish(), 0) << w.Error().toStdString();
        written.emplace_back(target, paths);
    }
    const std::vector<ReadBack> readBack = ReadAllWithPydicom(written);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        const ReadBack& r = readBack[k];
        ASSERT_TRUE(r.ok) << r.log.toStdString();
        EXPECT_EQ(r.frames(), 2);
        // Shows that no pixels of the refused frame reached the file, which the count alone would
        // not tell.
        EXPECT_EQ(r.flags("raw"), std::vector<bool>(2, true));
    }
}

TEST(MultiFrameWriter, LeavesNothingWithoutFramesOrWithoutFinish) {
    REQUIRE_PYDICOM();
    QTemporaryDir src, out;
    const QStringList paths = MakeSeries(src.path(), Gray(8, 8, false, "(x + %1) % 256"), 3);
    ASSERT_EQ(paths.size(), 3);
    const QString target = out.filePath(QStringLiteral("series.dcm"));
    {
        ik::MultiFrameWriter w(target);
        // Without a frame there is no size or class to write, so Finish fails with a message and
        // makes no file.
        EXPECT_NE(w.Finish(), 0);
        EXPECT_FALSE(w.Error().isEmpty());
    }
    EXPECT_EQ(FolderEntries(out.path()), QStringList());
    {
        ik::MultiFrameWriter w(target);
        EXPECT_EQ(AddFiles(w, paths), std::vector<int>(3, 0));
        // Even with all frames taken the target does not exist before Finish, so nobody can pick
        // up a half-written series under its name.
        EXPECT_FALSE(QFile::exists(target));
    }
    // The writer was destroyed without Finish; its end must discard the frames and leave the
    // folder empty.
    EXPECT_EQ(FolderEntries(out.path()), QStringList());
}

TEST(MultiFrameWriter, CtSeriesHasNoDciodvfyErrorItsSlicesLack) {
    REQUIRE_PYDICOM();
    QTemporaryDir src, out;
    Fixture ct = Gray(16, 16, true, "(x * 37 + y * 101 + %1 * 211) % 3000 - 1024");
    ct.rows = 32;
    ct.cols = 32;
    const QStringList paths = MakeSeries(src.path(), ct, 4, true);
    ASSERT_EQ(paths.size(), 4);
    // One slice stands for all: they differ only in pixels, instance number and position.
    const QSet<QString> sliceErrors = DciodvfyErrors(paths[0]);
    // The slices must really be CT slices for the comparison to mean something.
    ASSERT_TRUE(RunTool(QStringLiteral("dciodvfy"), {paths[0]}).out.contains(QStringLiteral("CTImage")));
    const QString target = out.filePath(QStringLiteral("series.dcm"));
    ik::MultiFrameWriter w(target);
    EXPECT_EQ(AddFiles(w, paths), std::vector<int>(4, 0));
    ASSERT_EQ(w.Finish(), 0) << w.Error().toStdString();
    const ToolResult written = RunTool(QStringLiteral("dciodvfy"), {target});
    // The validator must have recognised the class of the written file. Otherwise it might check
    // little, and an empty list of errors would prove nothing.
    ASSERT_TRUE(written.out.contains(QStringLiteral("MultiframeGrayscaleWordSCImage"))) << written.out.toStdString();
    // Errors the source slice has already are taken off, so only those the writer brought in are
    // left; the message lists them one per line.
    const QSet<QString> added = DciodvfyErrors(target) - sliceErrors;
    EXPECT_TRUE(added.isEmpty()) << QStringList(added.values()).join(QLatin1Char('\n')).toStdString();
}
