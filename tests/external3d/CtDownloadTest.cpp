// The CT volume and face scan downloads into TempDown: volumes made by the DICOM toolkit's tools in a store of their
// own, the copies read back by dcmdump, dcmdjpeg and pydicom.
#include "CtSeries.h"
#include "External3DTestCommon.h"

#include "common/DcmDumpTags.h"
#include "common/TestApp.h"

#include "AppConfig.h"
#include "CtDownload.h"
#include "MessageBox.h"
#include "SysUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <sys/stat.h>

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the argument's type.
// QString is a global type here, so these two overloads stand outside the unnamed namespace below;
// with them a failed comparison shows readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

using e3d::FilesIn;
using e3d::LevelOneLines;
using e3d::kExplicitLittle;

// The brackets and the list of countries are part of the key itself, so the whole string must
// match. Language() stores one of the listed names under it in the LOCAL section.
const QString kLanguageKey = QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)");

// What pydicom reads of each file, and how its pixels compare with a reference file's ("-" for none): the rows
// that differ and the rows that are all zero.
QJsonArray ReadBack(const QStringList& pathsAndReferences)
{
    // Arguments are a flat list of pairs: file, reference, file, reference. zip() drops a trailing
    // file without a partner, so "-" has to be passed when there is no reference. The four
    // backslashes become two in Python source and so one in the joined text. Row numbers count
    // from 0. When the shapes differ, diffRows and zeroRows are left out of the object.
    static const char* script =
        "import sys, json, warnings, numpy as np, pydicom\n"
        "warnings.simplefilter('ignore')\n"
        "def text(v):\n"
        "    return '\\\\'.join(str(x) for x in v) if isinstance(v, pydicom.multival.MultiValue) else str(v)\n"
        "out = []\n"
        "for path, ref in zip(sys.argv[1::2], sys.argv[2::2]):\n"
        "    ds = pydicom.dcmread(path)\n"
        "    o = {'ts': str(ds.file_meta.TransferSyntaxUID), 'charset': text(ds.get('SpecificCharacterSet', '')),\n"
        "         'name': str(ds.get('PatientName', '')), 'institution': str(ds.get('InstitutionName', '')),\n"
        "         'description': str(ds.get('StudyDescription', '')),\n"
        "         'lossy': str(ds.get('LossyImageCompression', ''))}\n"
        "    if ref != '-':\n"
        "        a = ds.pixel_array.astype(np.int64); b = pydicom.dcmread(ref).pixel_array.astype(np.int64)\n"
        "        o['sameShape'] = a.shape == b.shape\n"
        "        if a.shape == b.shape:\n"
        "            o['diffRows'] = np.nonzero((a != b).any(axis=1))[0].tolist()\n"
        "            o['zeroRows'] = np.nonzero((a == 0).all(axis=1))[0].tolist()\n"
        "    out.append(o)\n"
        "print(json.dumps(out))\n";
    const ToolResult r = Python(QString::fromLatin1(script), pathsAndReferences);
    // The JSON is the last line printed, so anything printed before it is passed over. With no
    // output at all the array is empty and the callers' size checks fail.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return lines.isEmpty() ? QJsonArray() : QJsonDocument::fromJson(lines.last().toUtf8()).array();
}

// A key that is missing from the object gives an undefined value, whose toArray() is empty. A
// missing list therefore looks the same as a list without rows.
QList<int> Ints(const QJsonValue& v)
{
    QList<int> out;
    for (const QJsonValue& x : v.toArray())
        out << x.toInt();
    return out;
}

// Identity of a file on disk. Rewriting a file in place moves its modification time, and replacing
// it with a new file normally changes the inode, so equal stamps mean that the file was left
// alone.
struct FileStamp {
    ino_t inode = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileStamp& o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};
// A file that cannot be examined gets the all-zero stamp, and two such stamps are equal. A caller
// has to make sure that the file existed when the first stamp was taken.
FileStamp StampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Seconds are widened to 64 bits before they are multiplied, so the nanosecond count does not
    // overflow where time_t is narrower. For example, 2 s and 5 ns give 2000000005.
    return {st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Creates the parent folders, then replaces the file's content. The result of mkpath is not looked
// at, since a folder that could not be made shows as a failed open. False also covers a short
// write.
bool WriteText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// GoogleTest builds a new fixture object for every test, so a changed store or home does not carry
// over to the next one.
class CtDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with paths
        // built on an invalid home. TearDown still runs.
        ASSERT_TRUE(home.isValid());
        InitLangKind(2);
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        ForgetLastNetworkShare();
        store = home.filePath(QStringLiteral("store"));
        Language(QStringLiteral("KOREA"));
    }
    void TearDown() override
    {
        tz::SetMessageBoxRecording(false);
        ForgetLastNetworkShare();
    }

    void Language(const QString& value) { home.Set(QStringLiteral("LOCAL"), kLanguageKey, value); }

    // Only describes the volume; ctseries::Make() writes the files. The root is copied from store
    // at this moment, so a test that wants another store must assign it before calling this.
    ctseries::Volume Series(bool lossy = false, int slices = 6)
    {
        ctseries::Volume s;
        s.root = store;
        s.lossy = lossy;
        s.slices = slices;
        return s;
    }

    // A job for the volume with the patient listed in the panel and the volume's row in the image list.
    JOB3D_CONTEXT Job(const ctseries::Volume& s, int fileType = 0)
    {
        JOB3D_CONTEXT job = e3d::MakeJob(home.path(), store, fileType);
        job.image = ctseries::Row(s);
        // The row is held twice, as the job's current image and as the single entry of the image
        // list. They are separate copies: a test that changes one leaves the other as it was, and
        // some tests below rely on that.
        job.imageList.push_back(job.image);
        PATIENT_TABLE p;
        p.Clear();
        p.PATIENT_ID = s.patientId;
        // Hangul cannot be expressed in ISO 8859-1, the character set that the first-slice test
        // finds in its stored slices, so writing this name also calls for a change of character
        // set.
        p.PATIENT_NAME = QStringLiteral("홍길동");
        job.patientList.push_back(p);
        return job;
    }

    // Where a download without an explicit folder is expected to put the volume. A stored path
    // such as "P1\20240301\FACE\" becomes TempDown/P1/20240301/FACE under the home: separators are
    // turned round, and cleanPath drops the closing slash that DestSlice() then adds itself.
    QString Dest(const ctseries::Volume& s) const
    {
        QString rel = s.filePath;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QDir::cleanPath(home.filePath(QStringLiteral("TempDown/") + rel));
    }
    QString DestSlice(const ctseries::Volume& s, int i) const
    {
        return Dest(s) + QLatin1Char('/') + ctseries::SliceName(s, i);
    }

    ProgramHome home;
    // Set in SetUp, once home is known to be valid. Series() and Job() both read it, so it must
    // have the same value for the two calls.
    QString store;
};

} // namespace

// Every slice of a lossy volume is decoded and written uncompressed with the pixels the toolkit's own decoder gives;
// the ear-rod band's slices get the marks and the others none, on a local and on a network store.
TEST_F(CtDownload, LossyVolumeIsWrittenUncompressed)
{
    struct Case {
        int fileType;
        bool band;
    };
    // All four combinations of store kind and band run over the same volume and destination, so
    // each later pass also has to replace the slices of the pass before it.
    const Case cases[] = {{0, false}, {1, false}, {0, true}, {1, true}};
    const ctseries::Volume s = Series(true);
    ASSERT_EQ(ctseries::Make(s), QString());
    // The decoder's reference of every slice.
    QTemporaryDir refs;
    for (int i = 0; i < s.slices; ++i) {
        const ToolResult r = RunTool(QStringLiteral("dcmdjpeg"),
                                     {ctseries::SlicePath(s, i), refs.filePath(QStringLiteral("ref%1.dcm").arg(i))});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
    }
    // Makes sure that the input really is JPEG compressed. With a plain volume the transfer syntax
    // check on the copies would prove nothing.
    ASSERT_TRUE(DumpTags(ctseries::SlicePath(s, 0))[QStringLiteral("(0002,0010)")].contains(
        QLatin1String("JPEGExtended")));
    Language(QStringLiteral("USA"));  // lossy slices never get the named rewrite
    // Slice 3 with a gap of 1 marks slices 2 to 4, and the coordinate 30 blanks rows 29, 30 and
    // 31. Slices and rows both count from 0 in the checks below.
    home.Set(QStringLiteral("3D"), QStringLiteral("EarLodZAxis"), QStringLiteral("3"));
    home.Set(QStringLiteral("3D"), QStringLiteral("EarLodGap"), QStringLiteral("1"));
    home.Set(QStringLiteral("3D"), QStringLiteral("EarLodYCoordinate"), QStringLiteral("30"));

    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("FILE_TYPE %1, band %2").arg(c.fileType).arg(c.band).toStdString());
        home.Set(QStringLiteral("3D"), QStringLiteral("DrawEarLodLine"),
                 c.band ? QStringLiteral("1") : QStringLiteral("0"));
        JOB3D_CONTEXT job = Job(s, c.fileType);
        e3d::RecordingHost host;
        ASSERT_EQ(DownloadCT3D(job, host, QString(), false), 1) << host.m_log.join('\n').toStdString();
        EXPECT_EQ(host.m_range, s.slices);
        // Positions count from 0, so with six slices the last one reported is 5 while the range is
        // 6.
        EXPECT_EQ(host.m_pos, s.slices - 1);
        EXPECT_TRUE(LevelOneLines(host.m_log).isEmpty()) << host.m_log.join('\n').toStdString();

        QStringList args;
        for (int i = 0; i < s.slices; ++i) {
            args << DestSlice(s, i) << refs.filePath(QStringLiteral("ref%1.dcm").arg(i));
            EXPECT_TRUE(DumpTags(DestSlice(s, i))[QStringLiteral("(0002,0010)")].contains(
                QLatin1String("=LittleEndianExplicit")))
                << i;
        }
        const QJsonArray back = ReadBack(args);
        ASSERT_EQ(back.size(), s.slices);
        for (int i = 0; i < s.slices; ++i) {
            SCOPED_TRACE(i);
            const QJsonObject o = back[i].toObject();
            EXPECT_EQ(o["ts"].toString(), kExplicitLittle);
            // The language is USA and the patient is listed, which is the combination that renames
            // slice 0 of a plain volume. Finding the volume's own name shows that the rewrite was
            // left out.
            EXPECT_EQ(o["name"].toString(), s.patientName);
            // Fatal, because with differing shapes the row lists are missing and would be read as
            // empty, which is just what an unmarked slice expects.
            ASSERT_TRUE(o["sameShape"].toBool());
            const bool marked = c.band && i >= 2 && i <= 4;
            const QList<int> band = marked ? QList<int>{29, 30, 31} : QList<int>{};
            // Equal lists for differing and zero rows mean that the marked rows were blanked over
            // their full width and no other row changed. On unmarked slices the empty zero list
            // also shows that the test image has no black row of its own.
            EXPECT_EQ(Ints(o["diffRows"]), band);
            EXPECT_EQ(Ints(o["zeroRows"]), band);
        }
        // An equal count rules out leftovers, such as temporary files, beside the slices.
        EXPECT_EQ(FilesIn(Dest(s)).size(), s.slices);
    }
}

// On a plain volume only the slices Z-G..Z+G are decoded and marked; every other slice is the stored file as it is.
TEST_F(CtDownload, EarRodBandMarksOnlyItsSlices)
{
    // With seven slices and the band around slice 3, two untouched slices lie on either side (0
    // and 1, 5 and 6), so a band that is shifted or too wide shows at both ends.
    ctseries::Volume s = Series(false, 7);
    ASSERT_EQ(ctseries::Make(s), QString());
    home.Set(QStringLiteral("3D"), QStringLiteral("DrawEarLodLine"), QStringLiteral("1"));
    home.Set(QStringLiteral("3D"), QStringLiteral("EarLodZAxis"), QStringLiteral("3"));
    home.Set(QStringLiteral("3D"), QStringLiteral("EarLodGap"), QStringLiteral("1"));
    home.Set(QStringLiteral("3D"), QStringLiteral("EarLodYCoordinate"), QStringLiteral("20"));
    JOB3D_CONTEXT job = Job(s);
    e3d::RecordingHost host;
    ASSERT_EQ(DownloadCT3D(job, host, QString(), false), 1) << host.m_log.join('\n').toStdString();

    // The stored slices are uncompressed here, so they serve as the pixel reference directly.
    QStringList args;
    for (int i = 0; i < s.slices; ++i)
        args << DestSlice(s, i) << ctseries::SlicePath(s, i);
    const QJsonArray back = ReadBack(args);
    ASSERT_EQ(back.size(), s.slices);
    for (int i = 0; i < s.slices; ++i) {
        SCOPED_TRACE(i);
        const bool marked = i >= 2 && i <= 4;
        const QJsonObject o = back[i].toObject();
        if (marked) {
            EXPECT_EQ(Ints(o["diffRows"]), (QList<int>{19, 20, 21}));
            EXPECT_EQ(Ints(o["zeroRows"]), (QList<int>{19, 20, 21}));
        } else {
            // Comparing bytes is stricter than comparing pixels: a slice that was parsed and
            // written again could have equal pixels but a changed header.
            EXPECT_EQ(ctseries::Bytes(DestSlice(s, i)), ctseries::Bytes(ctseries::SlicePath(s, i)));
        }
    }
    // The marks are off: no slice is touched.
    home.Set(QStringLiteral("3D"), QStringLiteral("DrawEarLodLine"), QStringLiteral("0"));
    // The destination still holds the marked slices of the first run. They must be replaced by the
    // stored ones, so this also fails if old files are kept.
    JOB3D_CONTEXT again = Job(s);
    ASSERT_EQ(DownloadCT3D(again, host, QString(), false), 1);
    for (int i = 0; i < s.slices; ++i)
        EXPECT_EQ(ctseries::Bytes(DestSlice(s, i)), ctseries::Bytes(ctseries::SlicePath(s, i))) << i;
}

// Slice 0 carries the listed patient's name in UTF-8 on a non-Korean interface, with every other text of the slice
// converted too; on a Korean interface, or with no listed patient, it is the stored file.
TEST_F(CtDownload, FirstSliceNameFollowsTheLanguage)
{
    struct Case {
        QString language;
        bool listed;
        bool rewritten;
    };
    // The last case separates the two conditions: the language asks for the rewrite, but no listed
    // patient matches the image.
    const Case cases[] = {{QStringLiteral("USA"), true, true},
                          {QStringLiteral("JAPAN"), true, true},
                          {QStringLiteral("KOREA"), true, false},
                          {QStringLiteral("USA"), false, false}};
    ctseries::Volume s = Series();
    // These accents have different bytes in the two character sets: "í" is the single byte ED in
    // ISO 8859-1 and C3 AD in UTF-8. If just the character set tag were changed, the text would
    // come back garbled.
    s.institutionLatin1 = QStringLiteral("Clínica Dental Señor Müller");
    s.studyDescriptionLatin1 = QStringLiteral("Tomografía de mandíbula");
    ASSERT_EQ(ctseries::Make(s), QString());
    ASSERT_TRUE(DumpTags(ctseries::SlicePath(s, 0))[QStringLiteral("(0008,0005)")].contains(
        QLatin1String("ISO_IR 100")));

    for (const Case& c : cases) {
        SCOPED_TRACE((c.language + (c.listed ? " listed" : " not listed")).toStdString());
        Language(c.language);
        JOB3D_CONTEXT job = Job(s);
        // The image row keeps its patient ID, so the lookup in the patient list finds no match.
        if (!c.listed)
            job.patientList.front().PATIENT_ID = QStringLiteral("OTHER");
        e3d::RecordingHost host;
        ASSERT_EQ(DownloadCT3D(job, host, QString(), false), 1) << host.m_log.join('\n').toStdString();
        // Starts at 1 because slice 0 alone may be rewritten; the others must stay identical in
        // every case.
        for (int i = 1; i < s.slices; ++i)
            EXPECT_EQ(ctseries::Bytes(DestSlice(s, i)), ctseries::Bytes(ctseries::SlicePath(s, i))) << i;
        if (!c.rewritten) {
            EXPECT_EQ(ctseries::Bytes(DestSlice(s, 0)), ctseries::Bytes(ctseries::SlicePath(s, 0)));
            continue;
        }
        // The stored slice is passed as the reference, so the pixels can be compared although the
        // header is expected to differ.
        const QJsonArray back = ReadBack({DestSlice(s, 0), ctseries::SlicePath(s, 0)});
        ASSERT_EQ(back.size(), 1);
        const QJsonObject o = back[0].toObject();
        // ISO_IR 192 is the DICOM term for UTF-8.
        EXPECT_EQ(o["charset"].toString(), "ISO_IR 192");
        EXPECT_EQ(o["name"].toString(), QStringLiteral("홍길동"));
        EXPECT_EQ(o["institution"].toString(), s.institutionLatin1);
        EXPECT_EQ(o["description"].toString(), s.studyDescriptionLatin1);
        EXPECT_EQ(Ints(o["diffRows"]), QList<int>{});
    }
}

// With keepExisting the slices already in the folder stay as they are (same file, same time) and only missing ones
// are copied; the face scan goes along only with a slice that was copied.
TEST_F(CtDownload, KeepExistingCopiesOnlyMissingSlices)
{
    const ctseries::Volume s = Series();
    ASSERT_EQ(ctseries::Make(s), QString());
    const QString caseFolder = home.filePath(QStringLiteral("case"));
    ASSERT_TRUE(QDir().mkpath(caseFolder));
    ASSERT_TRUE(WriteText(home.filePath(QStringLiteral("faces/F_1.trd")), "face scan"));
    JOB3D_CONTEXT job = Job(s);
    job.faceFileName = QStringLiteral("F_1");
    job.facePath = home.filePath(QStringLiteral("faces")) + QLatin1Char('/');
    e3d::RecordingHost host;
    // The folder is still empty, so even with keepExisting every slice counts as missing and is
    // copied. With the face scan that makes 6 + 1 = 7 files.
    ASSERT_EQ(DownloadCT3D(job, host, caseFolder, true), 1) << host.m_log.join('\n').toStdString();
    ASSERT_EQ(FilesIn(caseFolder).size(), s.slices + 1);
    // The scan is taken away so that its presence after a later run tells whether that run copied
    // it.
    ASSERT_TRUE(QFile::remove(caseFolder + QStringLiteral("/F_1.trd")));
    // Taken after the first download, with the file count already checked, so no stamp here stands
    // for a missing file.
    std::map<int, FileStamp> before;
    for (int i = 0; i < s.slices; ++i)
        before[i] = StampOf(caseFolder + QLatin1Char('/') + ctseries::SliceName(s, i));

    // A complete folder: nothing is copied, not even the face scan; the progress still runs through.
    e3d::RecordingHost second;
    ASSERT_EQ(DownloadCT3D(job, second, caseFolder, true), 1);
    EXPECT_EQ(second.m_pos, s.slices - 1);
    // Progress is reported once per slice even when the slice is skipped, so the bar reaches its
    // end on a complete folder.
    EXPECT_EQ(second.m_posCalls, s.slices);
    EXPECT_FALSE(QFile::exists(caseFolder + QStringLiteral("/F_1.trd")));
    for (int i = 0; i < s.slices; ++i)
        EXPECT_TRUE(StampOf(caseFolder + QLatin1Char('/') + ctseries::SliceName(s, i)) == before[i]) << i;
    // With an explicit folder the download has no use for TempDown and must not create it.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("TempDown"))).exists());

    // One slice gone: only that one comes back, with the face scan.
    ASSERT_TRUE(QFile::remove(caseFolder + QLatin1Char('/') + ctseries::SliceName(s, 3)));
    e3d::RecordingHost third;
    ASSERT_EQ(DownloadCT3D(job, third, caseFolder, true), 1);
    for (int i = 0; i < s.slices; ++i) {
        const QString f = caseFolder + QLatin1Char('/') + ctseries::SliceName(s, i);
        if (i == 3)
            EXPECT_EQ(ctseries::Bytes(f), ctseries::Bytes(ctseries::SlicePath(s, i)));
        else
            EXPECT_TRUE(StampOf(f) == before[i]) << i;
    }
    EXPECT_EQ(ctseries::Bytes(caseFolder + QStringLiteral("/F_1.trd")), QByteArray("face scan"));
}

// Without keepExisting the destination loses its files (its sub-folders stay); on a network store TempDown also
// loses exactly its top-level files ending in "txt" and "trd", and each slice copied is logged.
TEST_F(CtDownload, DestinationAndTempDownAreClearedByStoreKind)
{
    const ctseries::Volume s = Series();
    ASSERT_EQ(ctseries::Make(s), QString());
    const QString tempDown = home.filePath(QStringLiteral("TempDown"));
    // The names probe the rule at its edges. "etxt" has no dot but ends in "txt", so it goes;
    // "c.TXT" stays because case counts; "f.trd.bak" stays because "trd" is not at its end. Of the
    // six files a network store leaves c.TXT, d.dcm and f.trd.bak.
    const QStringList tempFiles{QStringLiteral("a.txt"), QStringLiteral("b.trd"), QStringLiteral("c.TXT"),
                                QStringLiteral("d.dcm"), QStringLiteral("etxt"), QStringLiteral("f.trd.bak")};
    for (int fileType : {0, 1}) {
        SCOPED_TRACE(fileType);
        for (const QString& f : tempFiles)
            ASSERT_TRUE(WriteText(tempDown + QLatin1Char('/') + f, "x"));
        ASSERT_TRUE(WriteText(tempDown + QStringLiteral("/sub/g.txt"), "x"));
        ASSERT_TRUE(WriteText(Dest(s) + QStringLiteral("/old.dcm"), "x"));
        // Qt's directory listings leave out dot files unless hidden entries are asked for, so this
        // file tries the clearing of the destination on that point.
        ASSERT_TRUE(WriteText(Dest(s) + QStringLiteral("/.hidden.txt"), "x"));
        ASSERT_TRUE(WriteText(Dest(s) + QStringLiteral("/keep/inner.dcm"), "x"));
        JOB3D_CONTEXT job = Job(s, fileType);
        e3d::RecordingHost host;
        ASSERT_EQ(DownloadCT3D(job, host, QString(), false), 1) << host.m_log.join('\n').toStdString();

        QStringList expectedTop = fileType == 1 ? QStringList{QStringLiteral("c.TXT"), QStringLiteral("d.dcm"),
                                                              QStringLiteral("f.trd.bak")}
                                                : tempFiles;
        expectedTop.sort();
        EXPECT_EQ(FilesIn(tempDown), expectedTop);
        EXPECT_TRUE(QFile::exists(tempDown + QStringLiteral("/sub/g.txt")));
        EXPECT_TRUE(QFile::exists(Dest(s) + QStringLiteral("/keep/inner.dcm")));
        QStringList slices;
        for (int i = 0; i < s.slices; ++i)
            slices << ctseries::SliceName(s, i);
        EXPECT_EQ(FilesIn(Dest(s)), slices);

        QStringList logged;
        // The prefix is 16 characters long, so mid(16) leaves the bare path of the copied slice.
        for (const QString& line : host.m_log)
            if (line.startsWith(QLatin1String("0 dstFileName : ")))
                logged << line.mid(16);
        // Stays empty for a local store, where no copy is logged.
        QStringList expectedLog;
        if (fileType == 1)
            for (int i = 0; i < s.slices; ++i)
                expectedLog << DestSlice(s, i);
        EXPECT_EQ(logged, expectedLog);
        // Each pass starts without TempDown. After the last pass this also lets the download below
        // create the folder itself, which the permission check depends on.
        QDir(tempDown).removeRecursively();
    }
    // The folder this call makes is the user's alone.
    JOB3D_CONTEXT job = Job(s, 1);
    e3d::RecordingHost host;
    ASSERT_EQ(DownloadCT3D(job, host, QString(), false), 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tempDown).constData(), &st), 0);
    // The mask drops the file type bits. 0700 is read, write and search for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A storage share: unreachable, its "[NFS]" box and nothing copied; reachable, connected once with a log line of the
// root, and not again once flagged.
TEST_F(CtDownload, StorageShares)
{
    // Stands in for mounted shares: below this folder, mnt/s2.invalid/b plays the part of
    // \\s2.invalid\b. Nothing is created for s1.invalid, so that share cannot be reached. The
    // ".invalid" ending is reserved and never names a real host.
    qputenv("TESK_ZIRURE_SHARES", QFile::encodeName(home.filePath(QStringLiteral("mnt"))));
    // Assigned before Series() and Job(), which both take the store from here; the volume is
    // thereby written inside the second share.
    store = home.filePath(QStringLiteral("mnt/s2.invalid/b"));
    ctseries::Volume s = Series();
    ASSERT_EQ(ctseries::Make(s), QString());
    // The storage lists run in parallel: one index describes one storage in all of them. Number
    // "1" is index 0 and number "2" is index 1. The number goes into both copies of the image row,
    // since the job keeps them apart.
    auto withShares = [&](JOB3D_CONTEXT& job, const QString& number) {
        job.image.STORAGE_NUM = number;
        job.imageList.front().STORAGE_NUM = number;
        job.store.storageNo = {QStringLiteral("1"), QStringLiteral("2")};
        job.store.storageNickname = {QStringLiteral("First"), QStringLiteral("Second")};
        job.store.storagePath = {QStringLiteral("\\\\s1.invalid\\a"), QStringLiteral("\\\\s2.invalid\\b")};
        job.store.storageID = {QStringLiteral("u1"), QStringLiteral("u2")};
        job.store.storagePwd = {QStringLiteral("p1"), QStringLiteral("p2")};
        job.store.storageLocalPath = {QStringLiteral("L1"), QStringLiteral("L2")};
        job.store.storageConnected = {QStringLiteral("N"), QStringLiteral("N")};
    };

    JOB3D_CONTEXT bad = Job(s);
    withShares(bad, QStringLiteral("1"));
    e3d::RecordingHost host;
    EXPECT_EQ(DownloadCT3D(bad, host, QString(), false), 0);
    ASSERT_EQ(host.m_boxes.size(), 1u);
    EXPECT_EQ(host.m_boxes[0].text, bad.store.ShareFailureText(0));
    EXPECT_TRUE(host.m_boxes[0].text.contains(QLatin1String("[NFS] \\\\s1.invalid\\a")));
    EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(20, 3));
    // The share is tried before the destination is prepared, so a failed connection leaves no
    // folder behind.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("TempDown"))).exists());

    JOB3D_CONTEXT good = Job(s);
    withShares(good, QStringLiteral("2"));
    e3d::RecordingHost first;
    ASSERT_EQ(DownloadCT3D(good, first, QString(), false), 1) << first.m_log.join('\n').toStdString();
    EXPECT_TRUE(first.m_boxes.empty());
    EXPECT_TRUE(first.m_log.contains(QStringLiteral("0 DownloadCT3D filePathName : ") + QDir::cleanPath(store)))
        << first.m_log.join('\n').toStdString();
    // The download records the connection in the job at the storage's own index and leaves the
    // other entry alone.
    EXPECT_EQ(good.store.storageConnected, (QStringList{QStringLiteral("N"), QStringLiteral("Y")}));
    for (int i = 0; i < s.slices; ++i)
        EXPECT_EQ(ctseries::Bytes(DestSlice(s, i)), ctseries::Bytes(ctseries::SlicePath(s, i))) << i;

    // The same job is used again on purpose: its "Y" flag is what must keep the share from being
    // connected a second time.
    e3d::RecordingHost second;
    ASSERT_EQ(DownloadCT3D(good, second, QString(), false), 1);
    for (const QString& line : second.m_log)
        EXPECT_FALSE(line.contains(QLatin1String("filePathName"))) << line.toStdString();
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // run afterwards.
    qunsetenv("TESK_ZIRURE_SHARES");
}

// A slice that is missing or cannot be decoded, an unknown storage or a folder outside the store fails the download
// with a logged reason; slices copied before stay.
TEST_F(CtDownload, FailuresGiveZero)
{
    struct Case {
        const char* what;
        bool lossy;
        int fileType;
        // Called after the volume is written and the job is built, so it can damage files on disk
        // as well as fields of the job.
        std::function<void(const ctseries::Volume&, JOB3D_CONTEXT&)> spoil;
        int copiedBefore;  // slices left in the destination; -1 when no destination is made
        const char* reason;
    };
    auto garbage = [](int i) {
        // The slice number is captured by value because the returned lambda outlives the call that
        // made it. An ASSERT inside it leaves just the lambda, not the test.
        return [i](const ctseries::Volume& s, JOB3D_CONTEXT&) {
            ASSERT_TRUE(QFile::remove(ctseries::SlicePath(s, i)));
            ASSERT_TRUE(WriteText(ctseries::SlicePath(s, i), "no DICOM at all"));
        };
    };
    auto missing = [](int i) {
        return [i](const ctseries::Volume& s, JOB3D_CONTEXT&) {
            ASSERT_TRUE(QFile::remove(ctseries::SlicePath(s, i)));
        };
    };
    // The garbage in slice 0 belongs to a plain volume under the KOREA setting, where that slice
    // would be copied as it is. The case shows that the first slice must be readable all the same.
    const Case cases[] = {
        {"missing slice, local", false, 0, missing(3), 3, "slice 3 is missing"},
        {"missing slice, network", false, 1, missing(3), 3, "slice 3 is missing"},
        {"unreadable lossy slice", true, 0, garbage(2), 2, "cannot decode"},
        {"unreadable lossy slice, network", true, 1, garbage(2), 2, "cannot decode"},
        {"unreadable first slice", false, 0, garbage(0), 0, "cannot decode"},
        {"unknown storage", false, 0,
         [](const ctseries::Volume&, JOB3D_CONTEXT& job) { job.image.STORAGE_NUM = QStringLiteral("9"); }, -1,
         "no storage numbered \"9\""},
        {"climbing folder", false, 0,
         [](const ctseries::Volume&, JOB3D_CONTEXT& job) {
             // From the store root this goes down into P1, back up to the root and then one level
             // above it.
             job.image.FILE_PATH = QStringLiteral("P1\\..\\..\\");
         },
         -1, "leads outside"},
        {"absolute target folder", false, 0,
         [](const ctseries::Volume&, JOB3D_CONTEXT& job) {
             // Changes the row in the image list and leaves job.image intact, so the folder to
             // read from is still good and the destination is what gets refused.
             job.imageList.front().FILE_PATH = QStringLiteral("/etc/");
         },
         -1, "leads outside"},
        {"file name with a folder", false, 0,
         [](const ctseries::Volume&, JOB3D_CONTEXT& job) { job.image.FILE_NAME = QStringLiteral("../CT_1"); }, -1,
         "no single name"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a store of its own (store0, store1 and so on), since the spoiled files
        // would otherwise disturb the next case. It must be assigned before Series() reads it.
        store = home.filePath(QStringLiteral("store%1").arg(n++));
        // Removed so that a destination found after the download can come from this case alone.
        QDir(home.filePath(QStringLiteral("TempDown"))).removeRecursively();
        const ctseries::Volume s = Series(c.lossy);
        ASSERT_EQ(ctseries::Make(s), QString());
        JOB3D_CONTEXT job = Job(s, c.fileType);
        c.spoil(s, job);
        e3d::RecordingHost host;
        EXPECT_EQ(DownloadCT3D(job, host, QString(), false), 0);
        const QStringList errors = LevelOneLines(host.m_log);
        ASSERT_EQ(errors.size(), 1) << host.m_log.join('\n').toStdString();
        EXPECT_TRUE(errors[0].startsWith(QLatin1String("1 DownloadCT3D : "))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.reason))) << errors[0].toStdString();
        // These failures are told through the log, unlike an unreachable share, which opens a box.
        EXPECT_TRUE(host.m_boxes.empty());
        if (c.copiedBefore < 0) {
            EXPECT_FALSE(QDir(Dest(s)).exists());
            continue;
        }
        // The destination must hold exactly the slices before the failing one: with slice 3
        // missing these are 0, 1 and 2. A partly written file for the failing slice would break
        // the comparison.
        QStringList copied;
        for (int i = 0; i < c.copiedBefore; ++i)
            copied << ctseries::SliceName(s, i);
        EXPECT_EQ(FilesIn(Dest(s)), copied);
    }
}

// Cancel is looked at before each slice: the slices after it are not copied, and the result is 1.
TEST_F(CtDownload, CancelStopsBeforeTheNextSlice)
{
    const ctseries::Volume s = Series();
    ASSERT_EQ(ctseries::Make(s), QString());
    JOB3D_CONTEXT job = Job(s);
    e3d::RecordingHost host;
    // The cancel comes with position 2, which is reported once slice 2 is done. It is noticed
    // before slice 3, so slices 0 to 2 are present.
    host.m_cancelAtPos = 2;
    EXPECT_EQ(DownloadCT3D(job, host, QString(), false), 1);
    EXPECT_EQ(host.m_pos, 2);
    EXPECT_EQ(FilesIn(Dest(s)), (QStringList{ctseries::SliceName(s, 0), ctseries::SliceName(s, 1),
                                             ctseries::SliceName(s, 2)}));

    e3d::RecordingHost early;
    // Cancelled from the start. The three slices of the first run are gone afterwards, so the
    // destination is cleared before cancel is first looked at, and no position is reported.
    early.m_cancel = 1;
    EXPECT_EQ(DownloadCT3D(job, early, QString(), false), 1);
    EXPECT_TRUE(FilesIn(Dest(s)).isEmpty());
    EXPECT_EQ(early.m_posCalls, 0);
}

// The face scan chosen for the CT lies beside the slices; without one, or with one that cannot be read, the volume
// still comes.
TEST_F(CtDownload, FaceScanGoesBesideTheSlices)
{
    struct Case {
        QString faceName;
        bool present;
    };
    // The cases share one destination, so FACE_7.trd from the first must have been cleared when
    // the second and third list the folder.
    const Case cases[] = {{QStringLiteral("FACE_7"), true}, {QString(), false}, {QStringLiteral("GONE"), false}};
    const ctseries::Volume s = Series();
    ASSERT_EQ(ctseries::Make(s), QString());
    ASSERT_TRUE(WriteText(home.filePath(QStringLiteral("faces/FACE_7.trd")), "scan bytes"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faceName.toStdString());
        JOB3D_CONTEXT job = Job(s);
        job.faceFileName = c.faceName;
        job.facePath = home.filePath(QStringLiteral("faces")) + QLatin1Char('/');
        e3d::RecordingHost host;
        ASSERT_EQ(DownloadCT3D(job, host, QString(), false), 1);
        QStringList expected;
        for (int i = 0; i < s.slices; ++i)
            expected << ctseries::SliceName(s, i);
        if (c.present) {
            expected << c.faceName + QStringLiteral(".trd");
            EXPECT_EQ(ctseries::Bytes(Dest(s) + QLatin1Char('/') + c.faceName + QStringLiteral(".trd")),
                      QByteArray("scan bytes"));
        }
        // The scan was appended after the slices, so the list is put in order before it is
        // compared with the folder's listing.
        expected.sort();
        EXPECT_EQ(FilesIn(Dest(s)), expected);
        // A scan that cannot be read must not leave an error line either.
        EXPECT_TRUE(LevelOneLines(host.m_log).isEmpty());
    }
}

// A slice count of "0" or no number handles no slice, yet the destination is made and emptied.
TEST_F(CtDownload, NoSliceCountStillPreparesTheDestination)
{
    const ctseries::Volume s = Series();
    ASSERT_EQ(ctseries::Make(s), QString());
    // Text that is no number and a negative count are expected to act like 0: the range becomes 0,
    // not -4.
    for (const QString& count : {QStringLiteral("0"), QStringLiteral("abc"), QString(), QStringLiteral("-4")}) {
        SCOPED_TRACE(count.toStdString());
        // Written again on each pass, so that every count has a file to clear away.
        ASSERT_TRUE(WriteText(Dest(s) + QStringLiteral("/old.dcm"), "x"));
        JOB3D_CONTEXT job = Job(s);
        job.image.IMAGE_NUM = count;
        e3d::RecordingHost host;
        EXPECT_EQ(DownloadCT3D(job, host, QString(), false), 1);
        EXPECT_EQ(host.m_range, 0);
        EXPECT_EQ(host.m_posCalls, 0);
        EXPECT_TRUE(QDir(Dest(s)).exists());
        EXPECT_TRUE(FilesIn(Dest(s)).isEmpty());
    }
}

// The face download: the study's face row names the folder; the scan is copied on a network store, and on a local
// store only over a copy already there; no face row of the study is told in the (19,0) box.
TEST_F(CtDownload, FaceDownload)
{
    const QString faceFolder = store + QStringLiteral("/P1/20240301/FACE");
    ASSERT_TRUE(WriteText(faceFolder + QStringLiteral("/F_2.trd"), "face v1"));
    IMAGE_TABLE face;
    face.STUDY_UID = QStringLiteral("1.2.3.4");
    face.PATIENT_ID = QStringLiteral("P1");
    face.IMAGE_NUM = QStringLiteral("1");
    face.FILE_NAME = QStringLiteral("F_2");
    face.FILE_PATH = QStringLiteral("P1\\20240301\\FACE\\");
    face.STORAGE_NUM = QStringLiteral("0");
    // This code is what marks a row as a face scan for the download; the row changed to "01"
    // further down is not accepted as one.
    face.TYPE_CODE = QStringLiteral("10");
    const QString target = home.filePath(QStringLiteral("TempDown/P1/20240301/FACE/F_2.trd"));

    struct Case {
        const char* what;
        int fileType;
        bool keepExisting;
        QByteArray before;  // the copy already in the destination (empty: none)
        QByteArray after;   // empty: none
    };
    // On a local store the result depends on what remains after clearing. Without keepExisting the
    // old copy is removed first, so there is nothing to refresh and no scan arrives; with it the
    // old copy survives and is overwritten. The call returns 1 either way.
    const Case cases[] = {
        {"network store", 1, false, "", "face v1"},
        {"network store, old copy", 1, true, "old", "face v1"},
        {"local store", 0, false, "", ""},
        {"local store, copy cleared first", 0, false, "old", ""},
        {"local store, old copy kept and refreshed", 0, true, "old", "face v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.filePath(QStringLiteral("TempDown"))).removeRecursively();
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(WriteText(target, c.before));
        }
        JOB3D_CONTEXT job = e3d::MakeJob(home.path(), store, c.fileType);
        job.image = face;
        job.imageList = {face};
        e3d::RecordingHost host;
        EXPECT_EQ(DownloadFace3D(job, host, QString(), c.keepExisting), 1) << host.m_log.join('\n').toStdString();
        EXPECT_TRUE(host.m_boxes.empty());
        EXPECT_EQ(host.m_range, 1);
        // For the single scan the position ends at 1, equal to the range, whereas the volume
        // download ends one below its range.
        EXPECT_EQ(host.m_pos, 1);
        if (c.after.isEmpty()) {
            EXPECT_FALSE(QFile::exists(target));
        } else {
            EXPECT_EQ(ctseries::Bytes(target), c.after);
        }
    }

    // No face row of that study in the image list.
    JOB3D_CONTEXT job = e3d::MakeJob(home.path(), store, 1);
    job.image = face;
    // One row has the right type but another study, the other the right study but another type.
    // Neither may be accepted, so both conditions have to hold together.
    IMAGE_TABLE other = face;
    other.STUDY_UID = QStringLiteral("9.9");
    IMAGE_TABLE ct = face;
    ct.TYPE_CODE = QStringLiteral("01");
    job.imageList = {other, ct};
    e3d::RecordingHost host;
    EXPECT_EQ(DownloadFace3D(job, host, QString(), false), 0);
    ASSERT_EQ(host.m_boxes.size(), 1u);
    EXPECT_EQ(host.m_boxes[0].text, GetMultiString(19, 0));
    EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(19, 1));

    // A scan that cannot be copied on a network store, and an unknown storage, are told the same way.
    for (const QString& storage : {QStringLiteral("0"), QStringLiteral("5")}) {
        SCOPED_TRACE(storage.toStdString());
        JOB3D_CONTEXT j = e3d::MakeJob(home.path(), store, 1);
        j.image = face;
        j.image.STORAGE_NUM = storage;
        // Changed in job.image alone. The list's row still names F_2, which exists in the store,
        // so the expected failure shows that the file name is taken from job.image.
        j.image.FILE_NAME = QStringLiteral("F_MISSING");
        j.imageList = {face};
        e3d::RecordingHost h;
        EXPECT_EQ(DownloadFace3D(j, h, QString(), false), 0);
        ASSERT_EQ(h.m_boxes.size(), 1u);
        EXPECT_EQ(h.m_boxes[0].text, GetMultiString(19, 0));
        EXPECT_EQ(LevelOneLines(h.m_log).size(), 1) << h.m_log.join('\n').toStdString();
    }
}
