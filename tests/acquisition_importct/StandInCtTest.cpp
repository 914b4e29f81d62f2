// The stand-in CT capture program: the slice folders, scout frames, projection twins, camera bitmaps, face scans and
// cephalograms it leaves, read back with Python's configparser, the capture file reader of the imports, pydicom,
// dcmdump, dciodvfy and ImageMagick; and the stand-in STL converter the model-scan import runs.
#include "acquisition_import2d/IniReadBack.h"
#include "common/RunTool.h"

#include "CaptureInfoFile.h"
#include "IniFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Options = std::vector<std::pair<QString, QString>>;

// Each test gets a fresh fixture object, so the copied program, its option file, its log and both
// output folders live in a temporary folder of their own. Within one test, repeated Make calls
// share the log and the output folders, which is why the cases use different folder names.
class StandInCt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // unusable temporary folder or without its copy of the program.
        ASSERT_TRUE(tmp.isValid());
        program = tmp.filePath("prog/Tesk-CT_KSN.exe");
        // QFile::copy does not create missing folders, so "prog" must exist before the copy below.
        QDir().mkpath(QFileInfo(program).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), program));
        // QFile::copy carries the source's permissions over; setting them here keeps the copy
        // runnable and removable whatever the built file has.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Only the paths are set. Neither folder is created here, so whatever a test finds below
        // them was made by the program, and a check that a folder does not exist means something.
        slice = tmp.filePath("Temp/slice");
        proj = tmp.filePath("Temp/proj");
    }

    // Runs the capture program with these options (over Make=kind, CaptureTo and no life afterwards); its exit code
    // and what it said.
    ToolResult Make(const QString& kind, const Options& options, const QString& path = QString())
    {
        const QString ini = tmp.filePath("standin.ini");
        // Options of an earlier Make in the same test must not linger. The camera test, for
        // instance, gives Camera=1 in its first case and leaves it out in the second, which would
        // otherwise still see the 1.
        QFile::remove(ini);
        Options all{{"Make", kind}, {"CaptureTo", slice}, {"LifeMs", "0"}};
        // The caller's options follow the three defaults, so one that repeats a key, LifeMs for
        // example, is written after the default.
        all.insert(all.end(), options.begin(), options.end());
        for (const auto& [key, value] : all)
            EXPECT_TRUE(tz::IniFile::WriteString(ini, "Tesk-CT_KSN", key, value));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program gets no arguments; it is told where its options and log are through these
        // two variables, added to a copy of the test's own environment.
        env.insert("TZ_STANDIN_INI", ini);
        env.insert("TZ_STANDIN_LOG", tmp.filePath("standins.log"));
        // The test is for null, not empty: a default-constructed QString keeps the inherited PATH,
        // while an empty but non-null one would replace it with nothing.
        if (!path.isNull())
            env.insert("PATH", path);
        QProcess p;
        p.setProcessEnvironment(env);
        // With the channels merged, the single readAll below also returns what was written to
        // standard error.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, {});
        ToolResult r;
        // After a failed start, a crash or two minutes without an end, the code keeps its initial
        // value, and the output gathered so far is still returned for the failure message.
        if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
            r.code = p.exitCode();
        // The log is never cleared between calls, so in a loop it also holds the lines of earlier
        // cases. An expectation on this text should look for something only its own call can
        // write, such as its folder name or a distinct message.
        r.out = QString::fromLocal8Bit(p.readAll()) + Log();
        return r;
    }
    // Gives a null string while no log exists, so appending it to the program's output adds
    // nothing.
    QString Log() const
    {
        QFile f(tmp.filePath("standins.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Every file below folder, relative to it, sorted.
    static QStringList Tree(const QString& folder)
    {
        // Only files end up in the list. A folder without files leaves no trace in it, and a root
        // that does not exist gives an empty list, so use QFileInfo::exists where the folder
        // itself matters.
        QStringList out;
        const QDir root(folder);
        // Hidden entries are included so that a stray dot file also breaks an exact comparison.
        for (const QFileInfo& fi : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (fi.isDir()) {
                for (const QString& inner : Tree(fi.filePath()))
                    out << fi.fileName() + "/" + inner;
            } else {
                out << fi.fileName();
            }
        }
        // Sorting goes by character code: digits, then capitals, then small letters. "0005.raw"
        // therefore comes before "CaptureInfo.ini", that before "Face/0000.trd", and
        // "ceph/0000.raw" comes last. Expected lists must be in this order too.
        out.sort();
        return out;
    }
    static QByteArray Bytes(const QString& path)
    {
        QFile f(path);
        // The marker keeps a missing file apart from an empty one. Its 12 bytes also match none of
        // the sample sizes the tests expect, so a missing slice fails its size check.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    // Its destructor removes the folder with everything in it, so a test has nothing to clean up.
    QTemporaryDir tmp;
    QString program, slice, proj;
};

// Numbered(3, ".raw") gives 0000.raw, 0001.raw and 0002.raw. The padding to four digits makes
// numeric order the sorted order of Tree up to 9999, so the result can be compared without
// sorting.
QStringList Numbered(int count, const char* suffix)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::asprintf("%04d%s", i, suffix);
    return names;
}

} // namespace

// Runs the same capture with and without NewRecon and checks it three ways: the files on disk,
// every line of the capture file in order, and the values found by the reader the imports use.
TEST_F(StandInCt, RawSlicesAndTheCaptureFileInEitherSpelling)
{
    struct Case {
        const char* name;
        const char* newRecon;  // nullptr: the option not given
        const char* ct;
        const char* recon;
        const char* patient;
        const char* physician;  // nullptr: not given
        const char* dap;
    } cases[] = {
        {"default spelling, no physician", nullptr, "CT settings", "Recon Settings", "Patient Info", nullptr, nullptr},
        {"run-together spelling", "1", "CTsettings", "ReconSettings", "PatientInfo", "Dr Who", "12.5"},
    };
    // Both cases write below the same slice folder; the counter gives P5[20260100] and
    // P5[20260101], so neither tree holds the other's files.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folderName = QStringLiteral("P5[2026010%1]").arg(n++);
        Options options{{"Folder", folderName}, {"ChartNo", "P5"}, {"Name", "Ct Name"}, {"Count", "5"},
                        {"Width", "24"},        {"Height", "20"},  {"Voxel", "0.3"}, {"KVP", "90"}};
        // An option that is null in the table is not written at all, so the case exercises the
        // program's own default and not an empty value.
        if (c.newRecon)
            options.emplace_back("NewRecon", c.newRecon);
        if (c.physician)
            options.emplace_back("PhysicianName", c.physician);
        if (c.dap)
            options.emplace_back("DAP", c.dap);
        const ToolResult r = Make("ct", options);
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        const QString folder = QDir(slice).filePath(folderName);
        EXPECT_TRUE(r.out.contains("\tmade\t" + folder)) << r.out.toStdString();

        // The slices: 24 x 20 16-bit samples each, no two alike, and nothing else but the capture file.
        EXPECT_EQ(Tree(folder), Numbered(5, ".raw") + QStringList{"CaptureInfo.ini"});
        // The set keeps equal contents only once, so five entries at the end prove that no two of
        // the five slices are alike.
        std::set<QByteArray> slices;
        for (const QString& s : Numbered(5, ".raw")) {
            const QByteArray b = Bytes(QDir(folder).filePath(s));
            // 24 columns by 20 rows at two bytes a sample make 960 bytes.
            EXPECT_EQ(b.size(), 24 * 20 * 2) << s.toStdString();
            std::set<quint16> values;
            // Samples are put together low byte first: the bytes 0x34 0x12 give 0x1234. The uchar
            // casts stop a byte above 0x7F from being sign-extended and spoiling the high half;
            // the loop bound skips a lone last byte.
            for (qsizetype j = 0; j + 1 < b.size(); j += 2)
                values.insert(quint16(uchar(b[j]) | uchar(b[j + 1]) << 8));
            // At least 21 different values among the 480 samples are asked for, so a constant
            // picture or one of a few steps does not pass.
            EXPECT_GT(values.size(), 20u) << "a flat slice " << s.toStdString();
            slices.insert(b);
        }
        EXPECT_EQ(slices.size(), 5u);

        const QString info = QDir(folder).filePath("CaptureInfo.ini");
        const QStringList lines = IniLines(info);
        const QString ct = QLatin1String(c.ct), recon = QLatin1String(c.recon), patient = QLatin1String(c.patient);
        // The list is compared whole, so order counts as much as content. Volume_X, Volume_Y and
        // Volume_Z come from Width, Height and Count (24, 20, 5), and the single Voxel value fills
        // all three axes. DAP is present even when not given, with an empty value.
        QStringList want{"[Recon] NewRecon=" + QString(c.newRecon ? c.newRecon : "0"),
                         "[" + ct + "] DSD=650",
                         "[" + ct + "] DSO=400",
                         "[" + ct + "] KVP=90",
                         "[" + ct + "] MA=7",
                         "[" + ct + "] Exposure_time=14.0",
                         "[" + ct + "] Field_of_view=80",
                         "[" + ct + "] DAP=" + QString(c.dap ? c.dap : ""),
                         "[" + ct + "] Scout=0",
                         "[" + recon + "] Window_Center=1000",
                         "[" + recon + "] Window_Width=4000",
                         "[" + recon + "] Rescale_Intercept=-1000",
                         "[" + recon + "] Rescale_slope=1",
                         "[" + recon + "] Voxel_X=0.3",
                         "[" + recon + "] Voxel_Y=0.3",
                         "[" + recon + "] Voxel_Z=0.3",
                         "[" + recon + "] Volume_X=24",
                         "[" + recon + "] Volume_Y=20",
                         "[" + recon + "] Volume_Z=5",
                         "[" + patient + "] ChartNo=P5",
                         "[" + patient + "] Name=Ct Name",
                         "[" + patient + "] Hospital=Stand-in Clinic"};
        // Unlike DAP, the physician's key is left out altogether when not given; when given it
        // stands between Hospital and CharacterSet.
        if (c.physician)
            want << "[" + patient + "] PhysicianName=" + QString(c.physician);
        want << "[" + patient + "] CharacterSet=ISO_IR 100"
             << "[" + patient + "] InstitutionAddress=1 Test Street";
        EXPECT_EQ(lines, want);

        // The imports' own reader finds the sections by NewRecon.
        const bool newRecon = capinfo::IsNewRecon(info);
        // This table has NewRecon either absent, which the file records as 0, or "1", so being
        // given and being true are the same here. The scout test passes an explicit "0" and has to
        // compare the text.
        EXPECT_EQ(newRecon, c.newRecon != nullptr);
        const QString reconSection = capinfo::SectionName(capinfo::Section::Recon, newRecon);
        // The fallback of -1 cannot be mistaken for a real size, so a section name in the wrong
        // spelling shows up as a wrong number.
        EXPECT_EQ(capinfo::ReadInt(info, reconSection, "Volume_X", -1), 24);
        EXPECT_EQ(capinfo::ReadInt(info, reconSection, "Volume_Z", -1), 5);
        EXPECT_DOUBLE_EQ(capinfo::ReadDecimal(info, reconSection, "Voxel_X", 256), 0.3);
        EXPECT_EQ(capinfo::ReadText(info, capinfo::SectionName(capinfo::Section::CT, newRecon), "KVP", "", 256), "90");
    }
}

// One ct run with ProjTo, Face and Ceph fills two places: a folder of the same name below proj for
// the projection frames, and Face and ceph subfolders within the slice folder. The second case
// switches off the two optional files.
TEST_F(StandInCt, ProjectionTwinFaceScanAndCephalograms)
{
    struct Case {
        const char* name;
        const char* projInfo;  // nullptr: the option not given
        const char* faceBmp;
        // What the two options above should lead to: whether the twin has its own capture file,
        // and whether the face scan comes with a bitmap.
        bool twinInfo, bitmap;
    } cases[] = {
        {"with every file", nullptr, nullptr, true, true},
        {"no twin capture file, no face bitmap", "0", "0", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folderName = QStringLiteral("P6[x%1]").arg(n++);
        Options options{{"Folder", folderName}, {"ChartNo", "P6"}, {"Count", "6"},  {"Width", "20"},
                        {"Height", "10"},       {"ProjTo", proj},  {"ProjFrames", "3"}, {"Face", "1"},
                        {"Ceph", "1"},          {"NewRecon", "1"}};
        if (c.projInfo)
            options.emplace_back("ProjInfo", c.projInfo);
        if (c.faceBmp)
            options.emplace_back("FaceBmp", c.faceBmp);
        const ToolResult r = Make("ct", options);
        ASSERT_EQ(r.code, 0) << r.out.toStdString();

        // The twin: three frames of a slice's size, and its own capture file counting them.
        const QString twin = QDir(proj).filePath(folderName);
        EXPECT_EQ(Tree(twin), Numbered(3, ".raw") + (c.twinInfo ? QStringList{"CaptureInfo.ini"} : QStringList{}));
        for (const QString& f : Numbered(3, ".raw"))
            EXPECT_EQ(QFileInfo(QDir(twin).filePath(f)).size(), 20 * 10 * 2);
        if (c.twinInfo) {
            const QStringList lines = IniLines(QDir(twin).filePath("CaptureInfo.ini"));
            // The count is that of the projection frames, 3, and not of the 6 slices. NewRecon=1
            // applies to the twin's file as well, hence the section names without a space.
            EXPECT_TRUE(lines.contains("[CTsettings] ImageCount=3")) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines.contains("[Recon] NewRecon=1"));
            EXPECT_TRUE(lines.contains("[PatientInfo] ChartNo=P6"));
        }

        // The slice folder: six slices, the face scan, and two cephalograms of a row per slice.
        const QString folder = QDir(slice).filePath(folderName);
        QStringList want = Numbered(6, ".raw") + QStringList{"CaptureInfo.ini", "Face/0000.trd"};
        if (c.bitmap)
            want << "Face/0000.bmp";
        want << "ceph/0000.raw" << "ceph/0001.raw";
        // The face bitmap was appended after 0000.trd but sorts before it, so the expected list
        // has to be put into Tree's order.
        want.sort();
        EXPECT_EQ(Tree(folder), want);
        EXPECT_GT(QFileInfo(QDir(folder).filePath("Face/0000.trd")).size(), 0);
        if (c.bitmap) {
            const ToolResult id = RunTool("identify", {"-format", "%m %w %h", QDir(folder).filePath("Face/0000.bmp")});
            EXPECT_EQ(id.out.trimmed(), "BMP3 40 30");  // the Windows 3 form
        }
        const QByteArray lateral = Bytes(QDir(folder).filePath("ceph/0000.raw"));
        const QByteArray frontal = Bytes(QDir(folder).filePath("ceph/0001.raw"));
        // Both pictures are Width samples wide and have one row for each slice: 20 x 6 samples of
        // two bytes, 240 bytes. Height, 10 here, plays no part in the size.
        EXPECT_EQ(lateral.size(), 20 * 6 * 2);
        EXPECT_EQ(frontal.size(), 20 * 6 * 2);
        EXPECT_NE(lateral, frontal);
    }
}

// The same options are run once as raw slices and once as DICOM, with only the kind and the folder
// differing, so the raw run is the reference for both the pixel data and the capture file.
TEST_F(StandInCt, DicomSlicesCarryTheRawSlicesSamples)
{
    // The window and the intercept differ from the 1000, 4000 and -1000 written when they are not
    // given, so finding them in the DICOM headers shows that the options got there.
    const Options common{{"ChartNo", "P8"},        {"Name", "Dicom Name"},   {"Count", "4"},
                         {"Width", "24"},          {"Height", "16"},         {"Voxel", "0.5"},
                         {"Window_Center", "900"}, {"Window_Width", "3000"}, {"Rescale_Intercept", "-1024"}};
    Options raw = common, dcm = common;
    raw.emplace_back("Folder", "P8[raw]");
    dcm.emplace_back("Folder", "P8[dcm]");
    const ToolResult r1 = Make("ct", raw);
    ASSERT_EQ(r1.code, 0) << r1.out.toStdString();
    const ToolResult r2 = Make("ct-dcm", dcm);
    ASSERT_EQ(r2.code, 0) << r2.out.toStdString();
    const QString rawFolder = QDir(slice).filePath("P8[raw]");
    const QString folder = QDir(slice).filePath("P8[dcm]");
    EXPECT_EQ(Tree(folder), Numbered(4, ".dcm") + QStringList{"CaptureInfo.ini"});
    // The capture file is the one of raw slices.
    QStringList rawLines = IniLines(QDir(rawFolder).filePath("CaptureInfo.ini"));
    QStringList dcmLines = IniLines(QDir(folder).filePath("CaptureInfo.ini"));
    EXPECT_EQ(dcmLines, rawLines);

    // Gathered over all slices and counted after the loop: every slice needs an instance UID of
    // its own, while all four must share one study and one series.
    std::set<QString> sops, studies, series;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QString f = QDir(folder).filePath(QString::asprintf("%04d.dcm", i));
        const QString rawSlice = QDir(rawFolder).filePath(QString::asprintf("%04d.raw", i));
        // The script prints five lines: the header values, whether the decoded pixels equal the
        // raw file, and the three UIDs. They are read by position below, so a print added here
        // must keep the order.
        const ToolResult py = Python(
            "import sys, pydicom\n"
            "d = pydicom.dcmread(sys.argv[1])\n"
            "print(d.SOPClassUID, d.Modality, d.Rows, d.Columns, d.BitsAllocated, d.BitsStored, d.PixelRepresentation,\n"
            "      d.PhotometricInterpretation, d.PatientID, str(d.PatientName), d.InstanceNumber, d.SeriesNumber,\n"
            "      list(map(float, d.PixelSpacing)), float(d.SliceThickness), d.WindowCenter, d.WindowWidth,\n"
            "      d.RescaleIntercept, d.RescaleSlope, d.KVP)\n"
            "print(d.pixel_array.tobytes() == open(sys.argv[2], 'rb').read())\n"
            "print(d.SOPInstanceUID)\nprint(d.StudyInstanceUID)\nprint(d.SeriesInstanceUID)\n",
            {f, rawSlice});
        const QStringList out = py.out.trimmed().split('\n');
        // Fatal on purpose: out[0] to out[4] may only be read once there are five lines, and a
        // Python error message is shown instead.
        ASSERT_EQ(out.size(), 5) << py.out.toStdString();
        // Rows come before columns, so Height 16 precedes Width 24. Instance numbers start at 1
        // while file names start at 0: 0000.dcm is instance 1. The 70 at the end is the KVP
        // written when none is given.
        EXPECT_EQ(out[0], QStringLiteral("1.2.840.10008.5.1.4.1.1.2 CT 16 24 16 16 0 MONOCHROME2 P8 Dicom Name %1 1 "
                                         "[0.5, 0.5] 0.5 900 3000 -1024 1 70")
                              .arg(i + 1));
        EXPECT_EQ(out[1], "True");
        sops.insert(out[2]);
        studies.insert(out[3]);
        series.insert(out[4]);

        // dcmdump writes the pixel data out as it is stored: the raw slice's bytes.
        const QString pixelDir = tmp.filePath(QStringLiteral("pixels%1").arg(i));
        QDir().mkpath(pixelDir);
        const ToolResult dump = RunTool("dcmdump", {"+W", pixelDir, f});
        ASSERT_EQ(dump.code, 0) << dump.out.toStdString();
        const QStringList written = QDir(pixelDir).entryList(QDir::Files);
        ASSERT_EQ(written.size(), 1) << written.join(',').toStdString();
        EXPECT_EQ(Bytes(QDir(pixelDir).filePath(written.front())), Bytes(rawSlice));

        const ToolResult verify = RunTool("dciodvfy", {f});
        // The verdict is taken from lines that begin with "Error", so warnings are tolerated. A
        // validator that never ran would give no such lines either, which is why empty output is
        // checked as a failure of its own.
        QStringList errors;
        for (const QString& line : verify.out.split('\n'))
            if (line.startsWith("Error"))
                errors << line;
        EXPECT_FALSE(verify.out.trimmed().isEmpty()) << "dciodvfy did not run";
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }
    EXPECT_EQ(sops.size(), 4u);
    EXPECT_EQ(studies.size(), 1u);
    EXPECT_EQ(series.size(), 1u);
}

// Each case must end with exit code 3, name its reason, and leave no CaptureInfo.ini, the file
// that marks a folder as complete.
TEST_F(StandInCt, ACaptureThatCannotBeMadeIsNotDelivered)
{
    struct Case {
        const char* name;
        const char* kind;
        Options options;
        // Pointing PATH at a folder that does not exist hides dump2dcm. The capture program itself
        // still starts, because it is run by its full path.
        QString path;  // null: PATH as it is
        // Some texts include sizes the case did not give: with only Width=0 the message says 0 x
        // 32, and with only ScoutHeight=0 it says 24 x 0, the other number being the program's
        // default.
        const char* said;
        bool untouched = false;  // refused before any folder, slice or twin, was made
    } cases[] = {
        {"no dump2dcm", "ct-dcm", {{"Folder", "P9[a]"}, {"Count", "2"}}, tmp.filePath("nothing"),
         "not delivered: dump2dcm did not start"},
        {"a negative count", "ct", {{"Folder", "P9[b]"}, {"Count", "-1"}}, QString(), "not delivered: bad Count -1"},
        {"no size", "ct", {{"Folder", "P9[c]"}, {"Width", "0"}}, QString(), "not delivered: bad size 0 x 32"},
        {"scout frames beside raw slices", "ct", {{"Folder", "P9[d]"}, {"Scouts", "2"}, {"ProjTo", proj}}, QString(),
         "not delivered: Scouts with Make ct", true},
        {"camera bitmaps without a twin", "ct-dcm", {{"Folder", "P9[e]"}, {"Count", "1"}, {"Camera", "1"}}, QString(),
         "not delivered: Camera without ProjTo", true},
        {"no scout size", "ct-dcm", {{"Folder", "P9[f]"}, {"Scouts", "1"}, {"ScoutHeight", "0"}}, QString(),
         "not delivered: bad scout size 24 x 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = Make(c.kind, c.options, c.path);
        EXPECT_EQ(r.code, 3) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.said)) << r.out.toStdString();
        // Whatever was begun, no capture file says the folder is complete.
        const QString folder = QDir(slice).filePath(c.options.front().second);
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("CaptureInfo.ini")));
        if (c.untouched) {
            EXPECT_FALSE(QFileInfo::exists(folder));
            EXPECT_FALSE(QFileInfo::exists(QDir(proj).filePath(c.options.front().second)));
        }
    }
}

// Scout frames are raw files numbered from 0000 beside the DICOM slices. The two cases check where
// their size, the image type and the ModelScan key land in the capture file under each spelling of
// the section names.
TEST_F(StandInCt, ScoutFramesImageTypeAndTheModelScanSection)
{
    struct Case {
        const char* name;
        const char* newRecon;
        const char* ct;
        const char* recon;
        const char* scoutWidth;     // nullptr: the option not given
        const char* scoutHeight;
        const char* modelScanType;  // nullptr: not given, no key
        const char* volumeX;        // nullptr: Width
        // Expected results: the scout frame's width and height, then Volume_X. The first case
        // falls back to 24 x 16 and to Width, 20; in the second, VolumeX=40 overrides that same
        // Width.
        int width, height, volume;
    } cases[] = {
        {"spaced spelling, the default scout size", "0", "CT settings", "Recon Settings", nullptr, nullptr, nullptr,
         nullptr, 24, 16, 20},
        {"run-together spelling, a scout size and volume of their own", "1", "CTsettings", "ReconSettings", "28", "12",
         "2", "40", 28, 12, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folderName = QStringLiteral("P7[%1]").arg(QLatin1String(c.newRecon));
        Options options{{"Folder", folderName}, {"ChartNo", "P7"},     {"Count", "2"},     {"Width", "20"},
                        {"Height", "16"},       {"Scout", "1"},        {"Scouts", "3"},    {"ImageType", "3"},
                        {"ModelScan", "1"},     {"NewRecon", c.newRecon}};
        if (c.scoutWidth)
            options.emplace_back("ScoutWidth", c.scoutWidth);
        if (c.scoutHeight)
            options.emplace_back("ScoutHeight", c.scoutHeight);
        if (c.modelScanType)
            options.emplace_back("ModelScanType", c.modelScanType);
        if (c.volumeX)
            options.emplace_back("VolumeX", c.volumeX);
        const ToolResult r = Make("ct-dcm", options);
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        const QString folder = QDir(slice).filePath(folderName);

        // Scout frames and DICOM slices side by side, told apart by their endings.
        EXPECT_EQ(Tree(folder),
                  (QStringList{"0000.dcm", "0000.raw", "0001.dcm", "0001.raw", "0002.raw", "CaptureInfo.ini"}));
        std::set<QByteArray> scouts;
        for (const QString& s : Numbered(3, ".raw")) {
            const QByteArray b = Bytes(QDir(folder).filePath(s));
            // 24 x 16 samples make 768 bytes and 28 x 12 make 672. The slices are 20 x 16, so
            // frames made at the slice size would fail.
            EXPECT_EQ(b.size(), c.width * c.height * 2) << s.toStdString();
            std::set<quint16> values;
            for (qsizetype j = 0; j + 1 < b.size(); j += 2)
                values.insert(quint16(uchar(b[j]) | uchar(b[j + 1]) << 8));
            EXPECT_GT(values.size(), 20u) << "a flat scout " << s.toStdString();
            scouts.insert(b);
        }
        EXPECT_EQ(scouts.size(), 3u);

        const QString info = QDir(folder).filePath("CaptureInfo.ini");
        const QString ct = QLatin1String(c.ct), recon = QLatin1String(c.recon);
        QStringList want{"[Recon] NewRecon=" + QString(c.newRecon),
                         "[" + ct + "] DSD=650",
                         "[" + ct + "] DSO=400",
                         "[" + ct + "] KVP=70",
                         "[" + ct + "] MA=7",
                         "[" + ct + "] Exposure_time=14.0",
                         "[" + ct + "] Field_of_view=80",
                         "[" + ct + "] DAP=",
                         "[" + ct + "] Scout=1",
                         "[" + ct + "] ImageType=3",
                         "[" + ct + "] Width=" + QString::number(c.width),
                         "[" + ct + "] Height=" + QString::number(c.height)};
        if (c.modelScanType)
            want << "[" + ct + "] ModelScanType=" + QLatin1String(c.modelScanType);
        // ModelScan stands under "ReconSettings" in both spellings. With NewRecon=0 that is an
        // extra section after "Recon Settings"; with NewRecon=1 it is the last key of the ordinary
        // one. Its line therefore has the same place in this list either way.
        want << "[" + recon + "] Window_Center=1000"
             << "[" + recon + "] Window_Width=4000"
             << "[" + recon + "] Rescale_Intercept=-1000"
             << "[" + recon + "] Rescale_slope=1"
             << "[" + recon + "] Voxel_X=0.25"
             << "[" + recon + "] Voxel_Y=0.25"
             << "[" + recon + "] Voxel_Z=0.25"
             << "[" + recon + "] Volume_X=" + QString::number(c.volume)
             << "[" + recon + "] Volume_Y=16"
             << "[" + recon + "] Volume_Z=2"
             << "[ReconSettings] ModelScan=1";
        // Wrapping the literal in QLatin1String compares the text; two plain char pointers would
        // be compared by address.
        const QString patient = c.newRecon == QLatin1String("1") ? "PatientInfo" : "Patient Info";
        want << "[" + patient + "] ChartNo=P7"
             << "[" + patient + "] Name=Stand In"
             << "[" + patient + "] Hospital=Stand-in Clinic"
             << "[" + patient + "] CharacterSet=ISO_IR 100"
             << "[" + patient + "] InstitutionAddress=1 Test Street";
        EXPECT_EQ(IniLines(info), want);
        // One "ReconSettings" header: configparser would quietly merge a second one.
        EXPECT_EQ(Bytes(info).count("[ReconSettings]\r\n"), 1);

        // The imports' reader: the scout keys in the CT section, ModelScan in "ReconSettings" whatever NewRecon says.
        const bool newRecon = capinfo::IsNewRecon(info);
        EXPECT_EQ(newRecon, c.newRecon == QLatin1String("1"));
        const QString ctSection = capinfo::SectionName(capinfo::Section::CT, newRecon);
        const QString reconSection = capinfo::SectionName(capinfo::Section::Recon, newRecon);
        EXPECT_EQ(capinfo::ReadInt(info, ctSection, "Scout", -1), 1);
        EXPECT_EQ(capinfo::ReadInt(info, ctSection, "ImageType", -1), 3);
        EXPECT_EQ(capinfo::ReadInt(info, ctSection, "Width", -1), c.width);
        EXPECT_EQ(capinfo::ReadInt(info, ctSection, "Height", -1), c.height);
        // In the first case the key is absent, and the reader's fallback of -1 shows it.
        EXPECT_EQ(capinfo::ReadInt(info, ctSection, "ModelScanType", -1), c.modelScanType ? 2 : -1);
        EXPECT_EQ(capinfo::ReadInt(info, "ReconSettings", "ModelScan", -1), 1);
        EXPECT_EQ(capinfo::ReadInt(info, reconSection, "Volume_X", -1), c.volume);
        // Only the spaced spelling can be checked for the key's absence; with NewRecon=1 the
        // reconstruction section is "ReconSettings" itself and rightly holds it.
        if (!newRecon) {
            EXPECT_EQ(capinfo::ReadInt(info, reconSection, "ModelScan", -1), -1);
        }
    }
}

TEST_F(StandInCt, CameraBitmapsAndTheProjectionCountOfTheTwin)
{
    struct Case {
        const char* name;
        const char* camera;      // nullptr: the option not given
        const char* imageCount;  // nullptr: not given
        // The ImageCount the twin's file should state: the option when given, otherwise the number
        // of frames made. In the first case it says 5 while only 2 frames are on disk.
        int counted;
    } cases[] = {
        {"camera bitmaps, more frames claimed than made", "1", "5", 5},
        {"no camera, the frames as made", nullptr, nullptr, 2},
    };
    // The numbers in the camera file names. The same list gives the expected names, the red value
    // of each picture and the number of different colours.
    const std::vector<int> numbers{4, 16, 61, 120, 128, 235};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folderName = QStringLiteral("P4[cam%1]").arg(n++);
        Options options{{"Folder", folderName}, {"Count", "2"},      {"Width", "20"},
                        {"Height", "10"},       {"ProjTo", proj},    {"ProjFrames", "2"}};
        if (c.camera)
            options.emplace_back("Camera", c.camera);
        if (c.imageCount)
            options.emplace_back("ImageCount", c.imageCount);
        const ToolResult r = Make("ct", options);
        ASSERT_EQ(r.code, 0) << r.out.toStdString();

        const QString twin = QDir(proj).filePath(folderName);
        const QString twinInfo = QDir(twin).filePath("CaptureInfo.ini");
        QStringList want = Numbered(2, ".raw") + QStringList{"CaptureInfo.ini"};
        if (c.camera)
            for (int number : numbers)
                want << QString::asprintf("camera/CCW_%04d.bmp", number);
        want.sort();
        EXPECT_EQ(Tree(twin), want);
        EXPECT_TRUE(IniLines(twinInfo).contains("[CT settings] ImageCount=" + QString::number(c.counted)));
        EXPECT_EQ(capinfo::ReadInt(twinInfo, capinfo::SectionName(capinfo::Section::CT, false), "ImageCount", -1),
                  c.counted);
        // The camera belongs to the twin alone.
        EXPECT_EQ(Tree(QDir(slice).filePath(folderName)), Numbered(2, ".raw") + QStringList{"CaptureInfo.ini"});
        // What follows reads the bitmaps, which the second case does not have.
        if (!c.camera)
            continue;

        std::set<QString> colours;
        for (int number : numbers) {
            SCOPED_TRACE(number);
            const QString bmp = QDir(twin).filePath(QString::asprintf("camera/CCW_%04d.bmp", number));
            // One colour over the whole 48 x 36 picture, in the Windows 3 form at 24 bits a pixel.
            const ToolResult id = RunTool("identify", {"-format", "%m %w %h %k", bmp});
            // The last figure, from %k, is the number of different colours. Being 1, it also makes
            // the single pixel read below stand for the whole picture.
            EXPECT_EQ(id.out.trimmed(), "BMP3 48 36 1");
            const QByteArray header = Bytes(bmp);
            ASSERT_GE(header.size(), 30);
            // Bytes 28 and 29 of a bitmap file hold the bits per pixel, low byte first; the size
            // check above makes both safe to index.
            EXPECT_EQ(uchar(header[28]) | uchar(header[29]) << 8, 24);
            const ToolResult pixel = RunTool("convert", {bmp, "-format", "%[pixel:p{0,0}]", "info:"});
            // ImageMagick may write the colour as rgb(...) or srgb(...), so the "s" is optional.
            // The first group is the red channel.
            const QRegularExpressionMatch m =
                QRegularExpression(R"(^s?rgb\((\d+),(\d+),(\d+)\)$)").match(pixel.out.trimmed());
            ASSERT_TRUE(m.hasMatch()) << pixel.out.toStdString();
            // Red carries the picture's number, 235 for CCW_0235.bmp. All six numbers are below
            // 256, so the remainder changes nothing unless larger ones are added.
            EXPECT_EQ(m.captured(1).toInt(), number % 256);
            colours.insert(pixel.out.trimmed());
            // Written before the capture file that makes the twin complete.
            EXPECT_LE(QFileInfo(bmp).lastModified(), QFileInfo(twinInfo).lastModified());
        }
        EXPECT_EQ(colours.size(), numbers.size());
    }
}

// A Count of 0 is a valid study, unlike the -1 refused above: the capture file is still written,
// with Volume_Z=0, beside whatever scout frames and face scan were asked for.
TEST_F(StandInCt, AStudyWithoutSlices)
{
    struct Case {
        const char* name;
        const char* scouts;  // nullptr: the option not given
        QStringList files;
        // Serves both as the Scout option passed in and as the value expected in the file.
        const char* scout;
    } cases[] = {
        {"a face scan alone", nullptr, {}, "0"},
        {"scout frames and a face scan", "2", {"0000.raw", "0001.raw"}, "1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folderName = QStringLiteral("P3[none%1]").arg(n++);
        Options options{{"Folder", folderName}, {"Count", "0"}, {"Face", "1"}, {"Scout", c.scout}};
        if (c.scouts)
            options.emplace_back("Scouts", c.scouts);
        // No dump2dcm on the PATH: a study without slices must not need it.
        const ToolResult r = Make("ct-dcm", options, tmp.filePath("nothing"));
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        const QString folder = QDir(slice).filePath(folderName);
        QStringList want = c.files + QStringList{"CaptureInfo.ini", "Face/0000.bmp", "Face/0000.trd"};
        want.sort();
        EXPECT_EQ(Tree(folder), want);
        EXPECT_TRUE(QDir(folder).entryList({"*.dcm"}, QDir::Files).isEmpty());
        const QStringList lines = IniLines(QDir(folder).filePath("CaptureInfo.ini"));
        EXPECT_TRUE(lines.contains("[Recon Settings] Volume_Z=0")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("[CT settings] Scout=" + QString(c.scout))) << lines.join('\n').toStdString();
        // The scout size goes with the scout flag alone.
        EXPECT_EQ(lines.contains("[CT settings] Width=24"), c.scouts != nullptr) << lines.join('\n').toStdString();
    }
}

namespace {

// The CT program's STL converter, a copy of the stand-in named "dcm2stl" in the program folder.
class StandInStl : public StandInCt {
protected:
    void SetUp() override
    {
        // The base has to run first: it creates the "prog" folder the converter is copied into.
        StandInCt::SetUp();
        converter = tmp.filePath("prog/dcm2stl");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), converter));
        QFile::setPermissions(converter, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        models = tmp.filePath("model");
        // The output folder exists before any conversion, so a run that leaves it empty did so by
        // not writing a model.
        ASSERT_TRUE(QDir().mkpath(models));
    }

    struct Run {
        // Stays -1 when the converter does not start, crashes or runs over a minute, which matches
        // none of the codes 0, 1 and 2 the tests expect.
        int code = -1;
        QString err;
    };
    // The options go under "dcm2stl", where Make uses "Tesk-CT_KSN". Without options no file is
    // written, and the variable then names one that does not exist.
    Run Convert(const QStringList& args, const Options& options = {})
    {
        const QString ini = tmp.filePath("standin.ini");
        QFile::remove(ini);
        for (const auto& [key, value] : options)
            EXPECT_TRUE(tz::IniFile::WriteString(ini, "dcm2stl", key, value));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ_STANDIN_INI", ini);
        env.insert("TZ_STANDIN_LOG", tmp.filePath("standins.log"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(converter, args);
        Run r;
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
            r.code = p.exitCode();
        // Only standard error is kept, so the expected messages must arrive there. Unlike Make,
        // this does not append the log; a test that needs it calls Log itself.
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    // A list of the paths as the import writes it: CR LF after each.
    QString List(const QStringList& paths)
    {
        const QString list = tmp.filePath("store/list.txt");
        QDir().mkpath(QFileInfo(list).absolutePath());
        QFile f(list);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QString& p : paths)
            f.write(QFile::encodeName(p) + "\r\n");
        return list;
    }

    QString converter, models;
};

} // namespace

TEST_F(StandInStl, AModelNamingTheListedSlicesThatExist)
{
    const QString study = tmp.filePath("store/P1/20260301/CT3D");
    ASSERT_TRUE(QDir().mkpath(study));
    // Three paths are listed but only the first and third are created below. The space in the
    // third name shows that a line is taken whole and not split at blanks.
    const QStringList paths{QDir(study).filePath("20260301101010123_0000.dcm"),
                            QDir(study).filePath("20260301101010123_0001.dcm"),
                            QDir(study).filePath("slice two_0002.dcm")};
    for (int i : {0, 2}) {
        QFile f(paths[i]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stand-in slice");
    }
    const QString list = List(paths);
    const QString stl = QDir(models).filePath("20260301101010123.stl");
    const Run r = Convert({"/i:" + list, "/o:" + stl, "/t:2"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The model names the two existing slices in list order. The missing one is passed over
    // without an error, as the exit code 0 above shows.
    EXPECT_EQ(Bytes(stl), "solid standin\n  facet from " + QFile::encodeName(paths[0]) + "\n  facet from "
                              + QFile::encodeName(paths[2]) + "\nendsolid standin\n");
    // The log line has the converter's name and then the arguments as given and in their order,
    // separated by tabs; the final newline rules out further arguments.
    EXPECT_TRUE(Log().contains("\tdcm2stl\t/i:" + list + "\t/o:" + stl + "\t/t:2\n")) << Log().toStdString();
}

TEST_F(StandInStl, AConversionThatFailsOrIsMisCalledLeavesNoModel)
{
    // The one listed slice does not exist, but none of the messages expected below is about that;
    // each case fails for the reason in its name.
    const QString list = List({tmp.filePath("store/none_0000.dcm")});
    const QString stl = QDir(models).filePath("m.stl");
    struct Case {
        const char* name;
        QStringList args;
        Options options;
        // 1 stands for a conversion that failed, 2 for a call that could not be carried out: a
        // missing argument or an unreadable list.
        int code;
        const char* said;
    } cases[] = {
        {"the converter fails", {"/i:" + list, "/o:" + stl, "/t:0"}, {{"Fail", "1"}}, 1, "conversion failed"},
        {"no output path", {"/i:" + list, "/t:0"}, {}, 2, "usage: dcm2stl"},
        {"no list path", {"/o:" + stl, "/t:0"}, {}, 2, "usage: dcm2stl"},
        {"a list that cannot be read", {"/i:" + tmp.filePath("store/missing.txt"), "/o:" + stl, "/t:0"}, {}, 2,
         "cannot read the list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = Convert(c.args, c.options);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        // All cases share this folder, so a model left by an earlier one would show here too.
        EXPECT_EQ(Tree(models), QStringList{});
    }
}
