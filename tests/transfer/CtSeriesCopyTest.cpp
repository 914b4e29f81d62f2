// Copying a CT series into the store: slices made by ImageMagick, img2dcm and dcmodify, the copies read back by
// dcmdump, pydicom and dciodvfy.
#include "CtSeriesCopy.h"

#include "DicomPatch.h"
#include "ImageKit.h"
#include "JobRunner.h"
#include "common/DcmDumpTags.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Both overloads stand outside the unnamed namespace because GoogleTest finds PrintTo by
// argument-dependent lookup, and QString and QStringList are global types.
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

// Seventeen digits, the form the copy accepts as a stamp. Stored names are this stamp, an
// underscore, a four-digit index from 0000 and ".dcm".
const QString kStamp = QStringLiteral("20240305101112123");

// Slices of one study laid into a folder: one template from ImageMagick and img2dcm (uncompressed, from a BMP),
// copied to each name, then one dcmodify giving each file its own SOP Instance UID.
struct CtFolder {
    // Deleted with all its contents when the CtFolder goes out of scope, so each test, or each
    // case that declares its own CtFolder, starts from an empty folder.
    QTemporaryDir dir;
    ProgramHome home;  // default settings: stored files read-only and hidden
    // Number of the next template. Each Lay call takes a fresh one, so two studies laid into one
    // folder do not share a BMP or a template file.
    int templates = 0;

    QString Path(const QString& rel) const { return dir.filePath(rel); }

    // Returns false at the first step that fails, and the folder may then hold part of the slices.
    // The entries of keys follow the defaults on the img2dcm command line, so "PatientID=OTHER9"
    // replaces SRC1. All files of one call share study, series and Series Number 3, which the
    // expected ".3" in renewed UIDs relies on.
    bool Lay(const QString& folder, const QStringList& names, const QString& study, const QStringList& keys = {})
    {
        // Templates lie at the top of the temporary folder, not in the slice folder, so they are
        // never counted or copied as slices.
        const QString bmp = dir.filePath(QStringLiteral("t%1.bmp").arg(templates));
        // The increment comes after both names are built: the first call uses t0.bmp and t0.dcm,
        // the second t1.bmp and t1.dcm.
        const QString tpl = dir.filePath(QStringLiteral("t%1.dcm").arg(templates++));
        // TrueColor keeps the gray gradient from being stored as a palette picture, and the BMP3
        // prefix picks the older header version that simple BMP readers understand.
        if (RunTool("convert", {"-size", "16x16", "gradient:black-white", "-type", "TrueColor", "BMP3:" + bmp}).code)
            return false;
        QStringList args{"-i", "BMP", bmp, tpl, "-k", "Modality=CT", "-k", "PatientID=SRC1", "-k",
                         "PatientName=SRC^PAT", "-k", "StudyInstanceUID=" + study, "-k", "SeriesNumber=3"};
        for (const QString& k : keys)
            args << "-k" << k;
        if (RunTool("img2dcm", args).code != 0)
            return false;
        // mkpath also succeeds for a folder that exists, which lets a second call add another
        // study to the same one.
        QDir().mkpath(dir.filePath(folder));
        QStringList files;
        for (const QString& n : names) {
            files << dir.filePath(folder + "/" + n);
            // QFile::copy does not overwrite, so laying a name twice into one folder makes Lay
            // fail.
            if (!QFile::copy(tpl, files.last()))
                return false;
        }
        // Without -gin all the copies would carry the template's SOP Instance UID. Without -nb
        // dcmodify would leave a .bak file beside every slice.
        return RunTool("dcmodify", QStringList{"-nb", "-gin"} + files).code == 0;
    }
};

// Takes the value from between the brackets of a dcmdump line: "(0010,0020) LO [P77]" gives "P77".
// A missing element gives "<absent>", while an element without a bracketed value gives an empty
// string, so tests can tell the two apart.
QString Tag(const QString& path, const QString& tag)
{
    const auto tags = DumpTags(path, true);
    if (!tags.count(tag))
        return QStringLiteral("<absent>");
    const QString line = tags.at(tag);
    // The last closing bracket is searched for, so a value that holds brackets itself stays whole.
    const int a = line.indexOf('['), b = line.lastIndexOf(']');
    return a >= 0 && b > a ? line.mid(a + 1, b - a - 1) : QString();
}

// Gives an empty array for a file that cannot be opened; a real digest has 32 bytes.
QByteArray Sha(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

// pydicom's reading of the identity and UIDs of a file.
QJsonObject Pydicom(const QString& path)
{
    // A second reader, independent of dcmdump, which decodes the name by the declared character
    // set. json.dumps escapes everything beyond ASCII, so the console encoding cannot alter the
    // names on their way back.
    const ToolResult r = Python(
        "import sys, json, pydicom\n"
        "ds=pydicom.dcmread(sys.argv[1])\n"
        "print(json.dumps({'name':str(ds.PatientName),'id':ds.PatientID,"
        "'charset':str(ds.get('SpecificCharacterSet','')),'study':ds.StudyInstanceUID,"
        "'series':ds.SeriesInstanceUID,'sop':ds.SOPInstanceUID,'msop':ds.file_meta.MediaStorageSOPInstanceUID}))\n",
        {path});
    // The last non-empty line is the JSON, whatever was printed before it. Without usable output
    // the object is empty and its fields read as empty strings.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

// Digits and dots, at most 64 characters, no empty component, none led by a zero.
bool ValidUid(const QString& uid)
{
    // A lone 0 is a valid component but a leading zero is not: "1.2.0" matches, "1.2.007" does
    // not.
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*$"));
    return !uid.isEmpty() && uid.size() <= 64 && form.match(uid).hasMatch();
}

// The base request that tests then alter. It leaves otherPatient at its default, so the name set
// here is not written: the first test still finds SRC^PAT in its copies.
CT_COPY_REQUEST Request(const CtFolder& f, const QString& study, const QString& dest)
{
    CT_COPY_REQUEST r;
    r.sourceFolder = f.Path("src");
    r.studyUid = study;
    r.destFolder = f.Path(dest);
    r.stamp = kStamp;
    r.patientId = "P77";
    r.patientName = "NEW^PAT";
    return r;
}

QStringList StoredNames(const QString& folder)
{
    // Copies are marked hidden under the default settings, hence the Hidden flag. With zero-padded
    // indexes, sorting by name puts slice k at position k, which the tests use to pair copies with
    // sources.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// A folder of two studies: only the reference study's slices are copied, numbered without gaps with the extension
// as the source has it; "Dcm" is counted but neither examined nor copied; the same patient keeps the name.
TEST(CtSeriesCopy, CopiesOnlyTheReferenceStudyNumberedWithoutGaps)
{
    CtFolder f;
    const QString a = "1.2.826.0.1.3680043.9.7777.1", b = "1.2.826.0.1.3680043.9.7777.2";
    ASSERT_TRUE(f.Lay("src", {"s01.dcm", "s03.dcm", "s04.DCM", "s05.Dcm"}, a));
    ASSERT_TRUE(f.Lay("src", {"s02.dcm", "s06.dcm"}, b));
    // A file with another extension: it is in neither the count of 6 nor the 5 examined.
    QFile txt(f.Path("src/notes.txt"));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    txt.write("not a slice");
    txt.close();
    const QStringList copied{"s01.dcm", "s03.dcm", "s04.DCM"};
    std::map<QString, QByteArray> before;
    for (const QString& n : StoredNames(f.Path("src")))
        before[n] = Sha(f.Path("src/" + n));

    // Five names ending in .dcm or .DCM plus s05.Dcm make 6. The walk below examines 5, as it
    // passes over the mixed-case name.
    EXPECT_EQ(CountDicomEntries(f.Path("src")), 6);
    std::vector<int> steps;
    int asked = 0;
    // None of these nested folders exists yet; the copy has to make the whole path.
    CT_COPY_REQUEST req = Request(f, a, "store/P77/20240305/CT3D/101112");
    // Answering false keeps the source UIDs. The counter shows that the question is put once for
    // the series, not once per slice.
    req.alreadyStored = [&](const QString&) { ++asked; return false; };
    const CT_COPY_RESULT r = CopyCtSeries(req, [&](int n) { steps.push_back(n); });

    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.written, 3);
    EXPECT_EQ(r.examined, 5);
    // Progress counts examined slices, including the two of the other study, and so runs to 5
    // although 3 files are written.
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(r.notSaved.isEmpty());
    EXPECT_FALSE(r.renewedUids);
    EXPECT_EQ(asked, 1);
    const QString dest = req.destFolder;
    // s02 belongs to the other study and takes no number, so s03 becomes 0001. The copy of s04.DCM
    // is expected with a lower-case extension.
    EXPECT_EQ(StoredNames(dest), (QStringList{kStamp + "_0000.dcm", kStamp + "_0001.dcm", kStamp + "_0002.dcm"}));
    for (int k = 0; k < copied.size(); ++k) {
        SCOPED_TRACE(copied[k].toStdString());
        const QString src = f.Path("src/" + copied[k]);
        const QString copy = dest + "/" + StoredNames(dest)[k];
        EXPECT_EQ(Tag(copy, "(0010,0020)"), "P77");
        EXPECT_EQ(Tag(copy, "(0010,0010)"), "SRC^PAT");
        EXPECT_EQ(Tag(copy, "(0008,0018)"), Tag(src, "(0008,0018)"));
        EXPECT_EQ(Tag(copy, "(0020,000d)"), a);
        // Only the ID differs from the source.
        EXPECT_EQ(DifferingTags(DumpTags(src), DumpTags(copy)), QStringList{"(0010,0020)"});
        // The template may have errors of its own by dciodvfy's rules; subtracting the source's
        // leaves those the copy added.
        EXPECT_TRUE(DciodvfyErrors(copy).subtract(DciodvfyErrors(src)).isEmpty());
        EXPECT_TRUE(ik::IsFileReadOnly(copy));
        EXPECT_TRUE(ik::IsFileHidden(copy));
    }
    // Covers the slices that were not copied as well, since the digests were taken of every file
    // in the folder.
    for (const auto& [name, sha] : before)
        EXPECT_EQ(Sha(f.Path("src/" + name)), sha) << name.toStdString() << " changed";
}

// Another patient: ID and name written; a name beyond ASCII goes in as UTF-8 with "ISO_IR 192", read by pydicom.
TEST(CtSeriesCopy, OtherPatientGetsIdAndName)
{
    CtFolder f;
    const QString study = "1.2.826.0.1.3680043.9.7777.3";
    ASSERT_TRUE(f.Lay("src", {"a.dcm", "b.dcm"}, study));
    // A plain ASCII identity leaves the character set undeclared. The last row has a plain name,
    // so there the ID alone must bring in "ISO_IR 192".
    const struct {
        QString id;
        QString name;
        QString charset;
    } cases[] = {
        {"P77", "PLAIN^NAME", ""},
        {"P77", QString::fromUtf8("Müller^Hans"), "ISO_IR 192"},
        {"P77", QString::fromUtf8("홍^길동"), "ISO_IR 192"},
        {QString::fromUtf8("P-Ü1"), "PLAIN^NAME", "ISO_IR 192"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.id + " " + c.name).toStdString());
        // A destination of its own for each case (dest0 to dest3), so that the stored names start
        // at 0000 and no earlier copy is listed.
        CT_COPY_REQUEST req = Request(f, study, QStringLiteral("dest%1").arg(n++));
        req.otherPatient = true;
        req.patientName = c.name;
        req.patientId = c.id;
        const CT_COPY_RESULT r = CopyCtSeries(req, {});
        ASSERT_EQ(r.written, 2) << r.error.toStdString();
        // Same order as the sorted copies, so index k names the source whose errors are
        // subtracted.
        const QStringList sources{"a.dcm", "b.dcm"};
        const QStringList copies = StoredNames(req.destFolder);
        for (int k = 0; k < copies.size(); ++k) {
            const QString path = req.destFolder + "/" + copies[k];
            const QJsonObject o = Pydicom(path);
            EXPECT_EQ(o.value("name").toString(), c.name);
            EXPECT_EQ(o.value("id").toString(), c.id);
            EXPECT_EQ(o.value("charset").toString(), c.charset);
            EXPECT_TRUE(DciodvfyErrors(path).subtract(DciodvfyErrors(f.Path("src/" + sources[k]))).isEmpty());
        }
        // Our header reader decodes what we wrote.
        CT_SERIES_REFERENCE ref;
        ASSERT_TRUE(ReadCtReference({req.destFolder + "/" + kStamp + "_0000.dcm"}, &ref, nullptr));
        EXPECT_EQ(ref.patientName, c.name);
        EXPECT_EQ(ref.patientId, c.id);
    }
}

// A first slice stored already: every slice gets new UIDs, study and series shared, instances distinct, all valid
// whatever the Series Number holds and however long the new study UID is; the meta header agrees.
TEST(CtSeriesCopy, StoredFirstSliceRenewsEveryUid)
{
    // With ".3" appended this would have 65 characters, one over the limit of 64, so the series
    // UID cannot simply extend it. The study UID itself is still expected unchanged.
    const QString longStudy = "1.2.826.0.1.3680043.9.7777.123456789.123456789.123456789.123456";  // 63 characters
    // Where the series UID is foreseeable it is the study UID plus the Series Number as a plain
    // number: "007" gives ".7", since a component may not start with zero, and an empty one gives
    // ".0". The thirty-digit number fits no 64-bit integer, so its row demands validity alone.
    const struct {
        const char* seriesNumber;
        QString study;
        QString series;  // expected series UID; empty: any valid one
    } cases[] = {
        {"3", "1.2.826.0.1.3680043.9.8888.1", "1.2.826.0.1.3680043.9.8888.1.3"},
        {"0", "1.2.826.0.1.3680043.9.8888.2", "1.2.826.0.1.3680043.9.8888.2.0"},
        {"007", "1.2.826.0.1.3680043.9.8888.3", "1.2.826.0.1.3680043.9.8888.3.7"},
        {"", "1.2.826.0.1.3680043.9.8888.4", "1.2.826.0.1.3680043.9.8888.4.0"},
        {"123456789012345678901234567890", "1.2.826.0.1.3680043.9.8888.5", ""},
        {"3", longStudy, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("series number [") + c.seriesNumber + "], study " + c.study.toStdString());
        // A new folder for each case, because the Series Number is changed in the source files
        // themselves.
        CtFolder f;
        const QString src = "1.2.826.0.1.3680043.9.7777.4";
        ASSERT_TRUE(f.Lay("src", {"a.dcm", "b.dcm", "c.dcm"}, src));
        for (const QString name : {"a.dcm", "b.dcm", "c.dcm"})
            ASSERT_EQ(RunTool("dcmodify", {"-nb", "-m", QString("(0020,0011)=") + c.seriesNumber, f.Path("src/" + name)}).code, 0);
        CT_COPY_REQUEST req = Request(f, src, QStringLiteral("dest%1").arg(n++));
        QStringList asked;
        // Answering true is what triggers the renewal. The list records which UIDs are asked
        // about: the first slice's, once, even when it is found.
        req.alreadyStored = [&](const QString& sop) { asked << sop; return true; };
        // A fixed UID in place of a generated one makes the expected series and instance UIDs
        // known beforehand.
        req.newStudyUid = [&] { return c.study; };
        const CT_COPY_RESULT r = CopyCtSeries(req, {});
        ASSERT_EQ(r.written, 3) << r.error.toStdString();
        EXPECT_TRUE(r.renewedUids);
        EXPECT_EQ(asked, QStringList{Tag(f.Path("src/a.dcm"), "(0008,0018)")});
        QSet<QString> sops, series;
        QSet<QString> sourceSops;
        for (const QString name : {"a.dcm", "b.dcm", "c.dcm"})
            sourceSops << Tag(f.Path("src/" + name), "(0008,0018)");
        // Instances are numbered from 1 while file names count from 0000: in the first case
        // 0000.dcm gets "1.2.826.0.1.3680043.9.8888.1.3.1".
        int k = 0;
        for (const QString& name : StoredNames(req.destFolder)) {
            SCOPED_TRACE(name.toStdString());
            const QString path = req.destFolder + "/" + name;
            const QString sop = Tag(path, "(0008,0018)");
            EXPECT_EQ(Tag(path, "(0020,000d)"), c.study);
            EXPECT_TRUE(ValidUid(Tag(path, "(0020,000e)"))) << Tag(path, "(0020,000e)").toStdString();
            EXPECT_TRUE(ValidUid(sop)) << sop.toStdString();
            // The meta header repeats the SOP Instance UID outside the data set, and a renewal
            // that changed just one of them would leave the file contradicting itself.
            EXPECT_EQ(Tag(path, "(0002,0003)"), sop);
            if (!c.series.isEmpty()) {
                EXPECT_EQ(Tag(path, "(0020,000e)"), c.series);
                EXPECT_EQ(sop, c.series + "." + QString::number(++k));
            }
            EXPECT_FALSE(sourceSops.contains(sop));
            sops << sop;
            series << Tag(path, "(0020,000e)");
        }
        // Sets drop duplicates, so three entries prove three distinct instances, and one entry a
        // series shared by all.
        EXPECT_EQ(sops.size(), 3);
        EXPECT_EQ(series.size(), 1);
        EXPECT_FALSE(series.contains(c.study));
    }
}

// A slice that cannot be copied (its pixel data cut short) is reported and takes no number; the next one does.
TEST(CtSeriesCopy, UnsavedSliceIsReportedAndNotNumbered)
{
    CtFolder f;
    const QString study = "1.2.826.0.1.3680043.9.7777.5";
    ASSERT_TRUE(f.Lay("src", {"s1.dcm", "s2.dcm", "s3.dcm"}, study));
    {
        QFile s2(f.Path("src/s2.dcm"));
        // 200 bytes are fewer than the 256 that 16 x 16 pixels need at one byte each, so the cut
        // stays within the pixel data and the header still reads.
        ASSERT_TRUE(s2.resize(s2.size() - 200));
    }
    // Sorts before s1.dcm, so the walk meets a file without a readable header before it has found
    // any slice.
    QFile junk(f.Path("src/s0.dcm"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("no DICOM at all");
    junk.close();
    const CT_COPY_REQUEST req = Request(f, study, "dest");
    const CT_COPY_RESULT r = CopyCtSeries(req, {});
    EXPECT_EQ(r.written, 2);
    // The junk file is listed as unreadable and not counted as examined. The cut slice is examined
    // and fails only when it is copied, so it goes into the other list.
    EXPECT_EQ(r.examined, 3);
    EXPECT_EQ(r.notSaved, QStringList{"s2.dcm"});
    EXPECT_EQ(r.unreadable, QStringList{"s0.dcm"});
    EXPECT_EQ(StoredNames(req.destFolder), (QStringList{kStamp + "_0000.dcm", kStamp + "_0001.dcm"}));
    EXPECT_EQ(Tag(req.destFolder + "/" + kStamp + "_0000.dcm", "(0008,0018)"), Tag(f.Path("src/s1.dcm"), "(0008,0018)"));
    // Index 1 holds the third source: the number that s2 failed to use passes to s3.
    EXPECT_EQ(Tag(req.destFolder + "/" + kStamp + "_0001.dcm", "(0008,0018)"), Tag(f.Path("src/s3.dcm"), "(0008,0018)"));
}

// A Patient ID the element or the 256-byte buffer cannot hold, an empty one or a stamp that is no stamp: refused
// before anything is made. 64 characters still go in whole.
TEST(CtSeriesCopy, RefusedRequestsWriteNothing)
{
    CtFolder f;
    const QString study = "1.2.826.0.1.3680043.9.7777.6";
    ASSERT_TRUE(f.Lay("src", {"a.dcm"}, study));
    // "../../escape12345" has 17 characters like a real stamp, so a check of length alone would
    // let it through. The last stamp is all digits but one short, at 16.
    const struct {
        QString id;
        QString stamp;
        bool refused;
    } cases[] = {
        {QString(64, 'A'), kStamp, false},
        {QString(65, 'A'), kStamp, true},
        {QString(300, 'A'), kStamp, true},
        {"", kStamp, true},
        {"P1", "../../escape12345", true},
        {"P1", "2024030510111212", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("id of %1, stamp %2").arg(c.id.size()).arg(c.stamp).toStdString());
        // Two levels that do not exist yet, so a refused request can be recognised by the missing
        // folder.
        CT_COPY_REQUEST req = Request(f, study, QStringLiteral("new%1/CT3D").arg(n++));
        req.patientId = c.id;
        req.stamp = c.stamp;
        int asked = 0;
        req.alreadyStored = [&](const QString&) { ++asked; return false; };
        const CT_COPY_RESULT r = CopyCtSeries(req, {});
        if (c.refused) {
            EXPECT_FALSE(r.error.isEmpty());
            EXPECT_EQ(r.written, 0);
            // The refusal comes before the question whether the first slice is stored, so a bad
            // request causes no lookup.
            EXPECT_EQ(asked, 0);
            EXPECT_FALSE(QFileInfo::exists(req.destFolder));
        } else {
            ASSERT_EQ(r.written, 1) << r.error.toStdString();
            EXPECT_EQ(Tag(req.destFolder + "/" + kStamp + "_0000.dcm", "(0010,0020)"), c.id);
        }
    }
    // From new4/CT3D the two steps up lead to the top of the temporary folder, which is where a
    // file named by that stamp would land.
    EXPECT_EQ(QDir(f.Path(".")).entryList({"escape*"}, QDir::AllEntries).size(), 0);
}

// The token stops the walk between slices; what was written stays numbered.
TEST(CtSeriesCopy, CancelStopsBetweenSlices)
{
    CtFolder f;
    const QString study = "1.2.826.0.1.3680043.9.7777.7";
    ASSERT_TRUE(f.Lay("src", {"a.dcm", "b.dcm", "c.dcm"}, study));
    tz::CancelToken token;
    const CT_COPY_REQUEST req = Request(f, study, "dest");
    // Cancelling from the callback at slice 2 does not undo or skip that slice: two files exist
    // afterwards and the third is not copied.
    const CT_COPY_RESULT r = CopyCtSeries(req, [&](int n) { if (n == 2) token.Cancel(); }, &token);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(StoredNames(req.destFolder), (QStringList{kStamp + "_0000.dcm", kStamp + "_0001.dcm"}));
}

// The reference: the last chosen file that reads; ".trd" files are passed over, unreadable ones named.
TEST(CtSeriesCopy, ReferenceIsTheLastChosenFileThatReads)
{
    CtFolder f;
    ASSERT_TRUE(f.Lay("src", {"a.dcm"}, "1.2.826.0.1.3680043.9.7777.8"));
    ASSERT_TRUE(f.Lay("src", {"b.dcm"}, "1.2.826.0.1.3680043.9.7777.9", {"PatientID=OTHER9"}));
    // The upper-case extension shows that ".trd" is matched without regard to case. broken.dcm has
    // the same content but counts as a failure.
    for (const QString name : {"face.TRD", "broken.dcm"}) {
        QFile junk(f.Path("src/" + name));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("no DICOM");
    }
    // A Latin-1 name declared as such comes back decoded.
    ASSERT_EQ(Python("import sys, pydicom\n"
                     "ds=pydicom.dcmread(sys.argv[1]); ds.SpecificCharacterSet='ISO_IR 100'\n"
                     "ds.PatientName='M\\u00fcller^Anna'; ds.save_as(sys.argv[2])\n",
                     {f.Path("src/a.dcm"), f.Path("src/latin.dcm")})
                  .code,
              0);

    CT_SERIES_REFERENCE ref;
    QStringList failed;
    // The two files that cannot serve come last, so the choice has to fall back to b.dcm, not take
    // the last entry or the first that reads.
    ASSERT_TRUE(ReadCtReference({f.Path("src/a.dcm"), f.Path("src/b.dcm"), f.Path("src/broken.dcm"),
                                 f.Path("src/face.TRD")},
                                &ref, &failed));
    EXPECT_EQ(failed, QStringList{"broken.dcm"});
    EXPECT_EQ(ref.path, f.Path("src/b.dcm"));
    EXPECT_EQ(ref.patientId, "OTHER9");
    EXPECT_EQ(ref.patientName, "SRC^PAT");
    EXPECT_EQ(ref.studyUid, "1.2.826.0.1.3680043.9.7777.9");
    EXPECT_EQ(ref.sopUid, Tag(f.Path("src/b.dcm"), "(0008,0018)"));
    EXPECT_EQ(ref.modality, "CT");

    ASSERT_TRUE(ReadCtReference({f.Path("src/latin.dcm")}, &ref, nullptr));
    EXPECT_EQ(ref.patientName, QString::fromUtf8("Müller^Anna"));

    // Still holds broken.dcm from the first call, which would blur what this one reports.
    failed.clear();
    // With no file that reads the result is false. A path that does not exist is named like an
    // unreadable file, by its file name without the folder.
    EXPECT_FALSE(ReadCtReference({f.Path("src/broken.dcm"), f.Path("src/face.TRD"), f.Path("src/gone.dcm")}, &ref,
                                 &failed));
    EXPECT_EQ(failed, (QStringList{"broken.dcm", "gone.dcm"}));
}

// Renewal in place of a series copied before: new study, one series, distinct instances, meta header in step,
// marks put back; a missing slice is named and makes the result false.
TEST(CtSeriesCopy, RenewInPlace)
{
    CtFolder f;
    const QString study = "1.2.826.0.1.3680043.9.7777.10";
    ASSERT_TRUE(f.Lay("src", {"a.dcm", "b.DCM"}, study));
    const CT_COPY_REQUEST req = Request(f, study, "dest");
    // Makes read-only files first, so the renewal has to lift that mark to write and set it again
    // afterwards.
    ASSERT_EQ(CopyCtSeries(req, {}).written, 2);
    const QString fresh = "1.2.826.0.1.3680043.9.9999.1";
    QStringList failed;
    // The files are found by stamp and count, not by listing the folder: 2 means the indexes 0000
    // and 0001.
    EXPECT_TRUE(RenewCtSeriesUids(req.destFolder, kStamp, 2, fresh, &failed));
    EXPECT_TRUE(failed.isEmpty());
    const QStringList names = StoredNames(req.destFolder);
    ASSERT_EQ(names, (QStringList{kStamp + "_0000.dcm", kStamp + "_0001.dcm"}));
    for (int k = 0; k < 2; ++k) {
        const QString path = req.destFolder + "/" + names[k];
        EXPECT_EQ(Tag(path, "(0020,000d)"), fresh);
        // The 3 is the Series Number the template was given, so the series UID has the same form
        // as in a renewal during copying.
        EXPECT_EQ(Tag(path, "(0020,000e)"), fresh + ".3");
        EXPECT_EQ(Tag(path, "(0008,0018)"), fresh + ".3." + QString::number(k + 1));
        EXPECT_EQ(Tag(path, "(0002,0003)"), Tag(path, "(0008,0018)"));
        EXPECT_EQ(Tag(path, "(0010,0020)"), "P77");
        EXPECT_TRUE(ik::IsFileReadOnly(path));
    }
    // Asking for three when two exist makes index 0002 the missing one.
    EXPECT_FALSE(RenewCtSeriesUids(req.destFolder, kStamp, 3, fresh, &failed));
    EXPECT_EQ(failed, QStringList{kStamp + "_0002.dcm"});
}

// Removal by prefix: other imports' files and the folder stay; read-only, hidden and nested slices go; links are
// never followed; with nothing left the folder goes too.
TEST(DeleteFilesByPrefix, RemovesOneImport)
{
    CtFolder f;
    const QString study = "1.2.826.0.1.3680043.9.7777.11";
    ASSERT_TRUE(f.Lay("src", {"a.dcm", "b.dcm"}, study));
    // Three imports follow: one stamp in ct3d and again in its subfolder 101112, then another
    // stamp in ct3d beside the first.
    CT_COPY_REQUEST req = Request(f, study, "ct3d");
    ASSERT_EQ(CopyCtSeries(req, {}).written, 2);
    req.destFolder = f.Path("ct3d/101112");
    ASSERT_EQ(CopyCtSeries(req, {}).written, 2);
    // Shares its first 14 digits with kStamp and differs in the last three, so the removal must
    // compare the whole prefix to spare these files.
    const QString other = "20240305101112999";
    req.stamp = other;
    req.destFolder = f.Path("ct3d");
    ASSERT_EQ(CopyCtSeries(req, {}).written, 2);
    // Makes sure the marks are really set; otherwise the removal below would not show that it
    // copes with read-only files.
    ASSERT_TRUE(ik::IsFileReadOnly(f.Path("ct3d/" + kStamp + "_0000.dcm")));
    // Outside the folder, reached only through links.
    QDir().mkpath(f.Path("outside"));
    const QString outsideFile = f.Path("outside/" + kStamp + "_0000.dcm");
    ASSERT_TRUE(QFile::copy(f.Path("src/a.dcm"), outsideFile));
    ASSERT_TRUE(QFile::link(f.Path("outside"), f.Path("ct3d/linkdir")));
    // This link's own name carries the prefix, so the link is removed while the file it points to
    // must stay.
    ASSERT_TRUE(QFile::link(outsideFile, f.Path("ct3d/" + kStamp + "_9999.dcm")));

    // False here means that the folder is still there, as other files remain in it. A trailing
    // separator on the folder is accepted.
    EXPECT_FALSE(DeleteFilesByPrefix(f.Path("ct3d") + "/", kStamp));
    EXPECT_EQ(QDir(f.Path("ct3d")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{other + "_0000.dcm", other + "_0001.dcm", "linkdir"}));
    EXPECT_TRUE(QFileInfo::exists(outsideFile));
    // The subfolder held nothing but slices of this import, so it goes once they are gone.
    EXPECT_FALSE(QFileInfo::exists(f.Path("ct3d/101112")));

    // Refusals remove nothing.
    EXPECT_FALSE(DeleteFilesByPrefix("", other));
    EXPECT_FALSE(DeleteFilesByPrefix(f.Path("ct3d"), ""));
    // The folder given is itself a link. Following it would delete the outside file, whose name
    // matches the prefix.
    EXPECT_FALSE(DeleteFilesByPrefix(f.Path("ct3d/linkdir"), kStamp));
    EXPECT_TRUE(QFileInfo::exists(f.Path("ct3d/" + other + "_0000.dcm")));
    EXPECT_TRUE(QFileInfo::exists(outsideFile));

    // QFile::remove takes away the link and not its target. While the link was there the folder
    // could not become empty, and the call below could not return true.
    ASSERT_TRUE(QFile::remove(f.Path("ct3d/linkdir")));
    EXPECT_TRUE(DeleteFilesByPrefix(f.Path("ct3d"), other));
    EXPECT_FALSE(QFileInfo::exists(f.Path("ct3d")));
}
