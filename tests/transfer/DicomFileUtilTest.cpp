// The capture and download file utilities: the capture copy re-saved under its final name, the UTF-8 patient name
// and the STL conversion through a stand-in converter. Fixtures are written by pydicom; the results are read back by
// dcmdump and pydicom.
#include "DicomFileUtil.h"

#include "CMainFrame.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "JobRunner.h"
#include "ProgramPanels.h"
#include "StlConvert.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <unistd.h>
#include <ostream>
#include <vector>

// Runs the re-save, the patient name change and the STL conversion on real files in temporary
// folders and checks what is left on disk. Most tests walk a table of cases: build the input, note
// its bytes or the folder listing, make the call, then compare contents, listing and error text.
// The conversion tests start small shell scripts that leave args.txt or a pid file, which tells
// the test what was started and how. The last test sends the same conversion through a job and
// pumps the event loop until the toolbar has its final state. The printing overloads let gtest
// show Qt strings as text when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

// A small DICOM file with the capture's private element, in a chosen encoding. Empty text on success.
enum class Encoding { ImplicitWithMeta, ImplicitNoMeta, ExplicitBigEndian, ExplicitLittleLatin1 };

// Runs an inline Python script with the path, the encoding's name and the private text as
// arguments. On failure the script's output is returned, so a caller comparing with QString() sees
// the Python error in the test log.
QString WriteFixture(const QString& path, Encoding e, const QString& privateText = QStringLiteral("child of 1.2.3"))
{
    // The umlaut is passed as a Python escape so that the script stays plain ASCII and survives
    // fromLatin1. For 'nometa' the file meta is left out and write_like_original is true, because
    // pydicom would otherwise insist on a complete meta header.
    static const char* script =
        "import sys, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import generate_uid\n"
        "path, enc, text = sys.argv[1], sys.argv[2], sys.argv[3]\n"
        "ds = Dataset()\n"
        "ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'; ds.SOPInstanceUID = generate_uid()\n"
        "ds.StudyInstanceUID = generate_uid(); ds.SeriesInstanceUID = generate_uid(); ds.Modality = 'IO'\n"
        "ds.PatientName = 'Old^Name'; ds.PatientID = 'P1'\n"
        "if enc == 'latin1':\n"
        "    ds.SpecificCharacterSet = 'ISO_IR 100'; ds.StudyDescription = 'M\\u00fcller Aufnahme'\n"
        "ds.add_new(0x00290010, 'LO', 'IsChild'); ds.add_new(0x00291000, 'LO', text)\n"
        "ds.Rows = 4; ds.Columns = 5; ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'\n"
        "ds.BitsAllocated = 16; ds.BitsStored = 12; ds.HighBit = 11; ds.PixelRepresentation = 0\n"
        "ds.PixelData = bytes(range(40))\n"
        "ts = {'implicit': '1.2.840.10008.1.2', 'nometa': '1.2.840.10008.1.2', 'big': '1.2.840.10008.1.2.2',\n"
        "      'latin1': '1.2.840.10008.1.2.1'}[enc]\n"
        "ds.is_implicit_VR = ts == '1.2.840.10008.1.2'; ds.is_little_endian = ts != '1.2.840.10008.1.2.2'\n"
        "if enc != 'nometa':\n"
        "    m = FileMetaDataset(); m.MediaStorageSOPClassUID = ds.SOPClassUID\n"
        "    m.MediaStorageSOPInstanceUID = ds.SOPInstanceUID; m.TransferSyntaxUID = ts; ds.file_meta = m\n"
        "ds.save_as(path, write_like_original=(enc == 'nometa'))\n";
    // Indexed by the enum's value, so the order must follow Encoding, and each word must be one
    // the script's transfer syntax table knows.
    const char* names[] = {"implicit", "nometa", "big", "latin1"};
    const ToolResult r = Python(QString::fromLatin1(script), {path, QString::fromLatin1(names[int(e)]), privateText});
    return r.code == 0 && QFileInfo(path).size() > 0 ? QString() : r.out;
}

// What pydicom reads of a file: transfer syntax, whether it had a meta header, character set, the patient name
// (decoded, and its raw bytes as hex without the padding), the study description, the private element's VR and text, and a hash of the
// pixel data.
QJsonObject ReadBack(const QString& path)
{
    // The file is read twice because pydicom converts an element when it is first accessed: ds
    // gives the decoded name, while the untouched raw still holds the name's bytes. force=True
    // lets a file without a preamble be read. The private value can come back as bytes, which is
    // why it is decoded separately.
    static const char* script =
        "import sys, json, hashlib, pydicom\n"
        "ds = pydicom.dcmread(sys.argv[1], force=True)\n"
        "raw = pydicom.dcmread(sys.argv[1], force=True)\n"
        "meta = getattr(ds, 'file_meta', None)\n"
        "o = {'ts': str(meta.TransferSyntaxUID) if meta is not None and 'TransferSyntaxUID' in meta else '',\n"
        "     'charset': str(ds.get('SpecificCharacterSet', '')),\n"
        "     'name': str(ds.get('PatientName', '')), 'id': str(ds.get('PatientID', '')),\n"
        "     'study': str(ds.get('StudyDescription', '')),\n"
        "     'pixels': hashlib.sha1(ds.PixelData).hexdigest() if 'PixelData' in ds else ''}\n"
        "rn = raw.get_item(0x00100010)\n"
        "rb = (rn.value if isinstance(rn.value, bytes) else str(rn.value).encode()) if rn else b''\n"
        "o['nameHex'] = rb.rstrip(b' ').hex()\n"
        "if 0x00291000 in ds:\n"
        "    el = ds[0x00291000]; v = el.value\n"
        "    o['privVR'] = el.VR; o['privText'] = v.decode('latin-1') if isinstance(v, bytes) else str(v)\n"
        "print(json.dumps(o))\n";
    const ToolResult r = Python(QString::fromLatin1(script), {path});
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.trimmed().toUtf8());
    // An ASSERT cannot be used in a function that returns a value. On a failed read the failure is
    // recorded here and an empty object goes back, so the caller's comparisons with non-empty text
    // fail as well.
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return doc.object();
}

// SHA-1 of the fixtures' pixel data, bytes 0..39.
QString PixelHash()
{
    // 4 rows x 5 columns x 2 bytes per 16-bit sample make 40 bytes. The loop has to stay in step
    // with bytes(range(40)) in the fixture script.
    QByteArray pixels;
    for (int i = 0; i < 40; ++i)
        pixels.append(char(i));
    return QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Sha1).toHex());
}

// A file that cannot be opened gives the same empty result as an empty file, so tests that care
// whether a file exists also look at the folder listing or QFile::exists.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden entries are included so that a leftover dot file would show up. The result is sorted by
// name, so expected lists must be written in that order: "x.dcm" comes before "x_temp.dcm".
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const QString kImplicitLE = QStringLiteral("1.2.840.10008.1.2");
const QString kExplicitLE = QStringLiteral("1.2.840.10008.1.2.1");
const QString kExplicitBE = QStringLiteral("1.2.840.10008.1.2.2");

} // namespace

// ---- re-save under the final name ----

TEST(ResaveDicomWithChildTag, WritesFinalNameBesideTheTemporaryFile)
{
    struct Case {
        Encoding encoding;
        QString folder;      // below the temporary folder
        QString expectTs;    // transfer syntax of the written file
        QString expectVr;    // VR of (0029,1000) as pydicom reads it
    };
    // Implicit VR stores no VR in the file, so the first two rows show the one the re-save
    // chooses, UT, along with the change to explicit little endian. In the second row the path
    // holds "_temp.dcm" twice: "old_temp.dcm/x_temp.dcm" must become "old_temp.dcm/x.dcm", with
    // the folder's name untouched.
    const Case cases[] = {
        {Encoding::ImplicitWithMeta, "plain", kExplicitLE, "UT"},
        // Only the final "_temp.dcm" of the path is replaced.
        {Encoding::ImplicitNoMeta, "old_temp.dcm", kExplicitLE, "UT"},
        // Any syntax other than implicit VR is kept; the element keeps the VR the file gave it.
        {Encoding::ExplicitBigEndian, "big endian", kExplicitBE, "LO"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(c.folder)));
        const QString temp = dir.filePath(c.folder + "/x_temp.dcm");
        const QString final = dir.filePath(c.folder + "/x.dcm");
        ASSERT_EQ(WriteFixture(temp, c.encoding), QString());
        const QByteArray before = Bytes(temp);

        QString error;
        ASSERT_TRUE(ResaveDicomWithChildTag(temp, &error)) << error.toStdString();
        EXPECT_EQ(Bytes(temp), before) << "the temporary file stays as it was";
        // An exact listing, so an extra working file left in the folder would fail the test too.
        EXPECT_EQ(Entries(dir.filePath(c.folder)), QStringList({"x.dcm", "x_temp.dcm"}));

        const QJsonObject o = ReadBack(final);
        EXPECT_EQ(o["ts"].toString(), c.expectTs);
        EXPECT_EQ(o["privVR"].toString(), c.expectVr);
        EXPECT_EQ(o["privText"].toString(), "child of 1.2.3");
        EXPECT_EQ(o["name"].toString(), "Old^Name");
        EXPECT_EQ(o["pixels"].toString(), PixelHash());

        // A second reader besides pydicom. For an implicit source the dump must contain
        // "(0029,1000) UT [child of 1.2.3]", which checks tag, VR and text in one go.
        const ToolResult dump = RunTool("dcmdump", {final});
        EXPECT_EQ(dump.code, 0) << dump.out.toStdString();
        EXPECT_TRUE(dump.out.contains("(0029,1000) " + c.expectVr + " [child of 1.2.3]")) << dump.out.toStdString();
    }
}

TEST(ResaveDicomWithChildTag, OtherNamesAreRefusedAndChangeNothing)
{
    QTemporaryDir dir;
    // Near misses of the "_temp.dcm" ending: no "_temp", the wrong case in either half, and the
    // ending not at the very end. Each file is valid DICOM, so the name is what has to cause the
    // refusal.
    for (const QString name : {"x.dcm", "x_TEMP.dcm", "x_temp.dcm.bak", "x_temp.DCM"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        ASSERT_EQ(WriteFixture(path, Encoding::ImplicitWithMeta), QString());
        const QByteArray before = Bytes(path);
        // Taken anew in each pass because the files of earlier rows stay in the folder.
        const QStringList entries = Entries(dir.path());
        QString error;
        EXPECT_FALSE(ResaveDicomWithChildTag(path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(Bytes(path), before);
        EXPECT_EQ(Entries(dir.path()), entries);
    }
}

TEST(ResaveDicomWithChildTag, UnreadableFileFailsAndTheCallerKeepsItsTemporaryFile)
{
    QTemporaryDir dir;
    QFile garbage(dir.filePath("g_temp.dcm"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is no DICOM file, only a line of text\n");
    garbage.close();
    QFile empty(dir.filePath("e_temp.dcm"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    // Three kinds of bad input whose names all end correctly: plain text, zero bytes and no file
    // at all. The name check is passed, so the failure has to come from reading.
    for (const QString name : {"g_temp.dcm", "e_temp.dcm", "missing_temp.dcm"}) {
        SCOPED_TRACE(name.toStdString());
        const QString temp = dir.filePath(name);
        QString error;
        const bool ok = ResaveDicomWithChildTag(temp, &error);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.isEmpty());
        // The capture import deletes its temporary file only after a re-save that worked.
        if (ok)
            QFile::remove(temp);
    }
    // Neither "g.dcm" nor "e.dcm" was written, both sources are still there, and the missing file
    // was not created.
    EXPECT_EQ(Entries(dir.path()), QStringList({"e_temp.dcm", "g_temp.dcm"}));
}

// ---- UTF-8 patient name ----

TEST(SetDicomPatientNameUtf8, NameIsWrittenAsUtf8WithItsCharacterSet)
{
    struct Case {
        QString name;
        bool samePath;
        Encoding source;
        QString study;  // the source's Latin-1 study description must read the same under the new character set
        QString ts;
    };
    // The rows cover a Korean and an ASCII name, a separate output and writing over the input, and
    // a source with and without a declared character set.
    const Case cases[] = {
        {QStringLiteral("홍길동"), false, Encoding::ExplicitLittleLatin1, QStringLiteral("Müller Aufnahme"), kExplicitLE},
        {QStringLiteral("홍길동"), true, Encoding::ExplicitLittleLatin1, QStringLiteral("Müller Aufnahme"), kExplicitLE},
        {QStringLiteral("Hong^Gildong"), false, Encoding::ExplicitLittleLatin1, QStringLiteral("Müller Aufnahme"),
         kExplicitLE},
        // No character set declared, in its own transfer syntax.
        {QStringLiteral("Hong^Gildong"), false, Encoding::ImplicitWithMeta, QString(), kImplicitLE},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + (c.samePath ? " in place" : " to another path"));
        // The running number keeps the rows' files apart. The second row writes in place, so the
        // final listing has "in1.dcm" but no "out1.dcm".
        const QString input = dir.filePath(QStringLiteral("in%1.dcm").arg(n));
        const QString output = c.samePath ? input : dir.filePath(QStringLiteral("out%1.dcm").arg(n));
        ++n;
        ASSERT_EQ(WriteFixture(input, c.source), QString());
        const QByteArray before = Bytes(input);

        QString error;
        ASSERT_TRUE(SetDicomPatientNameUtf8(input, output, c.name, &error)) << error.toStdString();
        if (!c.samePath) {
            EXPECT_EQ(Bytes(input), before);
        }
        const QJsonObject o = ReadBack(output);
        EXPECT_EQ(o["charset"].toString(), "ISO_IR 192");
        EXPECT_EQ(o["name"].toString(), c.name);
        // Compares the stored bytes, not just the decoded text. The Korean name is three
        // characters of three bytes each; DICOM pads these 9 bytes to an even 10 with a blank,
        // which ReadBack strips before making the hex text.
        EXPECT_EQ(o["nameHex"].toString(), QString::fromLatin1(c.name.toUtf8().toHex()));
        // The umlaut is the single byte FC in Latin-1 but C3 BC in UTF-8, so the description reads
        // the same only if it was re-encoded along with the change of character set.
        EXPECT_EQ(o["study"].toString(), c.study);
        EXPECT_EQ(o["id"].toString(), "P1");
        // Unlike the re-save, this call keeps an implicit VR file implicit, as the last row shows.
        EXPECT_EQ(o["ts"].toString(), c.ts);
        EXPECT_EQ(o["pixels"].toString(), PixelHash());
    }
    // Nothing half-written is left beside the files.
    EXPECT_EQ(Entries(dir.path()), QStringList({"in0.dcm", "in1.dcm", "in2.dcm", "in3.dcm", "out0.dcm", "out2.dcm", "out3.dcm"}));
}

TEST(SetDicomPatientNameUtf8, MissingOrUnreadableInputWritesNoOutput)
{
    QTemporaryDir dir;
    QFile garbage(dir.filePath("garbage.dcm"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not DICOM\n");
    garbage.close();
    for (const QString input : {"missing.dcm", "garbage.dcm"}) {
        SCOPED_TRACE(input.toStdString());
        QString error;
        EXPECT_FALSE(SetDicomPatientNameUtf8(dir.filePath(input), dir.filePath("out.dcm"), "홍길동", &error));
        EXPECT_FALSE(error.isEmpty());
        // Checked after each row: no "out.dcm" and no partial file may appear, whether the input
        // is absent or unreadable.
        EXPECT_EQ(Entries(dir.path()), QStringList({"garbage.dcm"}));
    }
    // In place: the file that could not be read is not destroyed either.
    EXPECT_FALSE(SetDicomPatientNameUtf8(dir.filePath("garbage.dcm"), dir.filePath("garbage.dcm"), "홍길동"));
    EXPECT_EQ(Bytes(dir.filePath("garbage.dcm")), QByteArray("not DICOM\n"));
}

// ---- STL conversion ----

namespace {

// A stand-in converter: records its working folder and each argument on a line of args.txt beside it, writes the
// "/o:" file (STL text, an empty file or nothing) and exits with a given code.
enum class Writes { Stl, Empty, Nothing };

// Builds the script from three parts: recording, writing and exit code. An existing script of the
// same name is replaced. Returns its path, or empty text if the file cannot be opened.
QString WriteConverter(const QString& folder, const QString& name, Writes writes, int exitCode)
{
    const QString path = QDir(folder).filePath(name);
    const QString rec = QDir(folder).filePath("args.txt");
    // The exit code is set separately, so a case can combine a good file with a failing exit, or a
    // clean exit with an empty or absent file.
    const char* write = writes == Writes::Stl     ? "printf 'solid m\\nendsolid m\\n' > \"$out\"\n"
                        : writes == Writes::Empty ? ": > \"$out\"\n"
                                                  : "";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The first line of args.txt is the working folder and truncates an older record; the
    // arguments are then appended one per line, so a path with a blank that was split would show
    // as two lines. "${a#/o:}" strips the prefix: "/o:/d/m.stl" gives "/d/m.stl". QString::arg
    // fills only %1 and leaves printf's %s alone.
    f.write(QStringLiteral("#!/bin/sh\n"
                           "rec='%1'\n"
                           "pwd > \"$rec\"\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$rec\"; done\n"
                           "for a in \"$@\"; do case \"$a\" in /o:*) out=\"${a#/o:}\";; esac; done\n")
                .arg(rec)
                .toUtf8());
    f.write(write);
    f.write(QStringLiteral("exit %1\n").arg(exitCode).toUtf8());
    f.close();
    // The owner's execute bit is added to the existing permissions; without it the script could
    // not be started as a program.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Drops one final line break before splitting, so "a\nb\n" gives two entries and not a third,
// empty one. An absent or empty file gives an empty list.
QStringList Lines(const QString& path)
{
    QString text = QString::fromUtf8(Bytes(path));
    if (text.endsWith('\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// One call of the progress callback. The equality operator is what lets whole vectors of steps be
// compared in a single check.
struct Step {
    int position;
    int range;
    QString caption;
    bool operator==(const Step& o) const { return position == o.position && range == o.range && caption == o.caption; }
};
void PrintTo(const Step& s, std::ostream* os) { *os << '(' << s.position << '/' << s.range << ' ' << s.caption.toStdString() << ')'; }

} // namespace

TEST(ConvertDicomToStl, ArgumentsThresholdAndOutcome)
{
    struct Case {
        int scanType;
        Writes writes;
        int exitCode;
        const char* threshold;
        bool ok;
    };
    // Scan type 1 must give a threshold of -500, types 0 and 2 a threshold of 0. The last three
    // rows each break one condition of success: the exit code is 3 despite a good file, or the
    // exit code is 0 but the output is empty or absent.
    const Case cases[] = {
        {1, Writes::Stl, 0, "/t:-500", true},
        {0, Writes::Stl, 0, "/t:0", true},
        {2, Writes::Stl, 0, "/t:0", true},
        {1, Writes::Stl, 3, "/t:-500", false},
        {0, Writes::Empty, 0, "/t:0", false},
        {0, Writes::Nothing, 0, "/t:0", false},
    };
    ProgramHome home;
    QTemporaryDir dir;
    // A blank and an earlier ".txt" in the path: one argument each, and only the final ".txt" becomes ".stl".
    ASSERT_TRUE(QDir().mkpath(dir.filePath("scan.txt dir")));
    const QString source = dir.filePath("scan.txt dir/CT model.txt");
    const QString output = dir.filePath("scan.txt dir/CT model.stl");
    ASSERT_TRUE(QFile(source).open(QIODevice::WriteOnly));
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("scan type %1, exit %2, writes %3").arg(c.scanType).arg(c.exitCode).arg(int(c.writes)).toStdString());
        // Removed before each row, so an output or argument record from an earlier row cannot pass
        // for one that this row's converter should have made.
        QFile::remove(output);
        QFile::remove(dir.filePath("args.txt"));
        const QString converter = WriteConverter(dir.path(), "dcm2stl", c.writes, c.exitCode);
        std::vector<Step> steps;
        const STL_CONVERT_RESULT r = ConvertDicomToStl(
            source, c.scanType, [&steps](int p, int n, const QString& t) { steps.push_back({p, n, t}); }, converter);

        // Four lines in this order: the working folder, which must be the program folder, then
        // input, output and threshold. The blank in "CT model.txt" must not add a fifth.
        EXPECT_EQ(Lines(dir.filePath("args.txt")),
                  QStringList({home.path(), "/i:" + source, "/o:" + output, QString::fromLatin1(c.threshold)}));
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        // The converter's own code is reported even when the conversion fails: 3 in the fourth
        // row, but 0 in the two rows where only the output is wrong.
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.output, output);
        EXPECT_EQ(r.error.isEmpty(), c.ok);
        const QString last = c.ok ? QStringLiteral("STL Converted!") : QStringLiteral("STL Convert failed");
        // A failure also runs through to 2 of 2, so the bar ends full in both outcomes and only
        // the last caption tells them apart.
        EXPECT_EQ(steps, (std::vector<Step>{{0, 2, "STL Converting..."}, {1, 2, "STL Converting..."}, {2, 2, last}}));
        if (c.ok) {
            EXPECT_EQ(Bytes(output), QByteArray("solid m\nendsolid m\n"));
        }
    }
}

TEST(ConvertDicomToStl, RefusedSourceAndMissingConverterStartNothing)
{
    ProgramHome home;
    QTemporaryDir dir;
    const QString converter = WriteConverter(dir.path(), "dcm2stl", Writes::Stl, 0);
    struct Case {
        QString source;
        QString converter;
        std::vector<int> positions;  // progress positions seen
    };
    // The first three rows are refused by name before any progress is reported. The fourth has a
    // good name but no program to start, so it reports 0 and then goes straight to 2, without the
    // middle step.
    const Case cases[] = {
        // ".stl" in place of ".txt" would be the source itself.
        {dir.filePath("model.dat"), converter, {}},
        {dir.filePath("model.TXT"), converter, {}},
        {dir.filePath("model.txt.bak"), converter, {}},
        {dir.filePath("model.txt"), dir.filePath("no such converter"), {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " " + c.converter.toStdString());
        ASSERT_TRUE(QFile(c.source).open(QIODevice::WriteOnly));
        const QByteArray before = Bytes(c.source);
        std::vector<Step> steps;
        const STL_CONVERT_RESULT r = ConvertDicomToStl(
            c.source, 1, [&steps](int p, int n, const QString& t) { steps.push_back({p, n, t}); }, c.converter);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(r.exitCode, -1);
        // A started converter would have left args.txt in this folder.
        EXPECT_FALSE(QFile::exists(dir.filePath("args.txt"))) << "the converter ran";
        EXPECT_EQ(Bytes(c.source), before);
        std::vector<int> positions;
        for (const Step& s : steps)
            positions.push_back(s.position);
        EXPECT_EQ(positions, c.positions);
        // Refused names report no steps, and back() on an empty vector is undefined.
        if (!steps.empty()) {
            EXPECT_EQ(steps.back().caption, "STL Convert failed");
        }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("model.stl")));
}

TEST(ConvertDicomToStl, ConverterPastItsTimeIsEnded)
{
    ProgramHome home;
    QTemporaryDir dir;
    const QString source = dir.filePath("model.txt");
    ASSERT_TRUE(QFile(source).open(QIODevice::WriteOnly));
    const QString converter = dir.filePath("hanging");
    QFile f(converter);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // exec replaces the shell with sleep under the same process id, so the id written to the file
    // is that of the process still running when the wait runs out, with no child of its own.
    f.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 60\n").arg(dir.filePath("pid")).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);

    std::vector<Step> steps;
    // The last argument shortens the wait to 500, so that the test does not sit through the
    // script's sleep.
    const STL_CONVERT_RESULT r = ConvertDicomToStl(
        source, 0, [&steps](int p, int n, const QString& t) { steps.push_back({p, n, t}); }, converter, 500);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("did not end")) << r.error.toStdString();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), (Step{2, 2, "STL Convert failed"}));
    // An absent or unreadable pid file turns into 0, and the check below stops there. That matters
    // because kill with id 0 addresses the test's own process group.
    const pid_t pid = Bytes(dir.filePath("pid")).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Ended and reaped: the id names no process any more.
    errno = 0;
    // Signal 0 delivers nothing and only looks the id up. A process that ended but was not yet
    // waited for would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The view's toolbar shows the steps a job posts: the real toolbar of a main view without a database.
TEST(ConvertDicomToStl, ToolbarOfTheViewShowsTheProgressFromAJob)
{
    TestApp();
    ProgramHome home;
    // The process id keeps this run's shared memory apart from that of other processes. The
    // removal at the end builds the file name from the same id, so the two must change together.
    qputenv("TESK_ZIRURE_IPC_NAMESPACE", QByteArray::number(QCoreApplication::applicationPid()));
    RegisterProgramPanels();
    QTemporaryDir dir;
    const QString source = dir.filePath("model.txt");
    ASSERT_TRUE(QFile(source).open(QIODevice::WriteOnly));

    CMainFrame frame;
    frame.m_findOutside3DModule = [] { return false; };
    auto* view = new CViriVedozaView(&frame);
    // The frame takes ownership of the view here, so the view is not deleted separately. The
    // pointers between the two are set by hand before the panels are created.
    frame.setCentralWidget(view);
    frame.m_pView = view;
    view->m_pFrame = &frame;
    ASSERT_TRUE(view->CreatePanels());
    auto* toolbar = dynamic_cast<CToolbarDlg*>(view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);

    struct Case {
        int exitCode;
        QString caption;
        bool ok;
    };
    for (const Case& c : {Case{0, "STL Converted!", true}, Case{3, "STL Convert failed", false}}) {
        SCOPED_TRACE(c.caption.toStdString());
        // Both rows use the same toolbar. Hiding the progress and clearing its text makes sure
        // that what is checked afterwards came from this row's job.
        toolbar->ShowProgress(false);
        toolbar->ProgressText()->clear();
        // The program folder's converter, as the capture import runs it.
        ASSERT_FALSE(WriteConverter(home.path(), "dcm2stl", Writes::Stl, c.exitCode).isEmpty());
        bool finished = false;
        QVariant ok;
        // The job's lambda holds the session through a shared pointer and the source by value, so
        // neither depends on this scope. The completion callback refers to the locals finished and
        // ok, which is why the test waits for it below.
        auto js = std::make_shared<const CJobSession>(view->SessionPtr());
        tz::JobRunner::Instance().Start(
            "stl",
            [js, source](tz::JobContext&) { return QVariant(ConvertDicomToStl(*js, source, 1).ok); }, &frame,
            [&](const QVariant& v) {
                finished = true;
                ok = v;
            });
        QElapsedTimer t;
        t.start();
        // No event loop runs in a test, so events are handled here in slices of up to 50 ms until
        // the callback has set the flag, for 60 seconds at the longest.
        while (!finished && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(finished);
        // One more round, so that progress steps still queued when the callback ran reach the
        // toolbar before it is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(ok.toBool(), c.ok);
        // Index 3 is the threshold, after the working folder, "/i:" and "/o:". value() gives empty
        // text for a short list, so a converter that did not run fails the comparison instead of
        // reading out of range.
        EXPECT_EQ(Lines(home.filePath("args.txt")).value(3), "/t:-500");
        // The frame is not shown in this test, so isVisible() would be false regardless;
        // isHidden() tells whether the bar itself was switched on.
        EXPECT_FALSE(toolbar->ProgressBar()->isHidden());
        EXPECT_EQ(toolbar->ProgressBar()->maximum(), 2);
        EXPECT_EQ(toolbar->ProgressBar()->value(), 2);
        EXPECT_EQ(toolbar->ProgressText()->text(), c.caption);
    }
    // Deletes the shared memory file left under this user's and process's id, so that runs do not
    // pile up files in /dev/shm.
    QFile::remove(QStringLiteral("/dev/shm/tz-%1-%2-IPC_TEST_SHARED_MEMORY")
                      .arg(getuid())
                      .arg(QCoreApplication::applicationPid()));
}
