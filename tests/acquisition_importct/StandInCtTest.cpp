// The stand-in CT capture program: the slice folders, projection twins, face scans and cephalograms it leaves, read
// back with Python's configparser, the capture file reader of the imports, pydicom, dcmdump, dciodvfy and
// ImageMagick.
#include "acquisition_import2d/IniReadBack.h"
#include "common/RunTool.h"

#include "CaptureInfoFile.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Options = std::vector<std::pair<QString, QString>>;

class StandInCt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        program = tmp.filePath("prog/Tesk-CT_KSN.exe");
        QDir().mkpath(QFileInfo(program).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        slice = tmp.filePath("Temp/slice");
        proj = tmp.filePath("Temp/proj");
    }

    // Runs the capture program with these options (over Make=kind, CaptureTo and no life afterwards); its exit code
    // and what it said.
    ToolResult Make(const QString& kind, const Options& options, const QString& path = QString())
    {
        const QString ini = tmp.filePath("standin.ini");
        QFile::remove(ini);
        Options all{{"Make", kind}, {"CaptureTo", slice}, {"LifeMs", "0"}};
        all.insert(all.end(), options.begin(), options.end());
        for (const auto& [key, value] : all)
            EXPECT_TRUE(tz::IniFile::WriteString(ini, "Tesk-CT_KSN", key, value));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ_STANDIN_INI", ini);
        env.insert("TZ_STANDIN_LOG", tmp.filePath("standins.log"));
        if (!path.isNull())
            env.insert("PATH", path);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, {});
        ToolResult r;
        if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
            r.code = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAll()) + Log();
        return r;
    }
    QString Log() const
    {
        QFile f(tmp.filePath("standins.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Every file below folder, relative to it, sorted.
    static QStringList Tree(const QString& folder)
    {
        QStringList out;
        const QDir root(folder);
        for (const QFileInfo& fi : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (fi.isDir()) {
                for (const QString& inner : Tree(fi.filePath()))
                    out << fi.fileName() + "/" + inner;
            } else {
                out << fi.fileName();
            }
        }
        out.sort();
        return out;
    }
    static QByteArray Bytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir tmp;
    QString program, slice, proj;
};

QStringList Numbered(int count, const char* suffix)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::asprintf("%04d%s", i, suffix);
    return names;
}

} // namespace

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
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folderName = QStringLiteral("P5[2026010%1]").arg(n++);
        Options options{{"Folder", folderName}, {"ChartNo", "P5"}, {"Name", "Ct Name"}, {"Count", "5"},
                        {"Width", "24"},        {"Height", "20"},  {"Voxel", "0.3"}, {"KVP", "90"}};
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
        std::set<QByteArray> slices;
        for (const QString& s : Numbered(5, ".raw")) {
            const QByteArray b = Bytes(QDir(folder).filePath(s));
            EXPECT_EQ(b.size(), 24 * 20 * 2) << s.toStdString();
            std::set<quint16> values;
            for (qsizetype j = 0; j + 1 < b.size(); j += 2)
                values.insert(quint16(uchar(b[j]) | uchar(b[j + 1]) << 8));
            EXPECT_GT(values.size(), 20u) << "a flat slice " << s.toStdString();
            slices.insert(b);
        }
        EXPECT_EQ(slices.size(), 5u);

        const QString info = QDir(folder).filePath("CaptureInfo.ini");
        const QStringList lines = IniLines(info);
        const QString ct = QLatin1String(c.ct), recon = QLatin1String(c.recon), patient = QLatin1String(c.patient);
        QStringList want{"[Recon] NewRecon=" + QString(c.newRecon ? c.newRecon : "0"),
                         "[" + ct + "] DSD=650",
                         "[" + ct + "] DSO=400",
                         "[" + ct + "] KVP=90",
                         "[" + ct + "] MA=7",
                         "[" + ct + "] Exposure_time=14.0",
                         "[" + ct + "] Field_of_view=80",
                         "[" + ct + "] DAP=" + QString(c.dap ? c.dap : ""),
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
        if (c.physician)
            want << "[" + patient + "] PhysicianName=" + QString(c.physician);
        want << "[" + patient + "] CharacterSet=ISO_IR 100"
             << "[" + patient + "] InstitutionAddress=1 Test Street";
        EXPECT_EQ(lines, want);

        // The imports' own reader finds the sections by NewRecon.
        const bool newRecon = capinfo::IsNewRecon(info);
        EXPECT_EQ(newRecon, c.newRecon != nullptr);
        const QString reconSection = capinfo::SectionName(capinfo::Section::Recon, newRecon);
        EXPECT_EQ(capinfo::ReadInt(info, reconSection, "Volume_X", -1), 24);
        EXPECT_EQ(capinfo::ReadInt(info, reconSection, "Volume_Z", -1), 5);
        EXPECT_DOUBLE_EQ(capinfo::ReadDecimal(info, reconSection, "Voxel_X", 256), 0.3);
        EXPECT_EQ(capinfo::ReadText(info, capinfo::SectionName(capinfo::Section::CT, newRecon), "KVP", "", 256), "90");
    }
}

TEST_F(StandInCt, ProjectionTwinFaceScanAndCephalograms)
{
    struct Case {
        const char* name;
        const char* projInfo;  // nullptr: the option not given
        const char* faceBmp;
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
        want.sort();
        EXPECT_EQ(Tree(folder), want);
        EXPECT_GT(QFileInfo(QDir(folder).filePath("Face/0000.trd")).size(), 0);
        if (c.bitmap) {
            const ToolResult id = RunTool("identify", {"-format", "%m %w %h", QDir(folder).filePath("Face/0000.bmp")});
            EXPECT_EQ(id.out.trimmed(), "BMP3 40 30");  // the Windows 3 form
        }
        const QByteArray lateral = Bytes(QDir(folder).filePath("ceph/0000.raw"));
        const QByteArray frontal = Bytes(QDir(folder).filePath("ceph/0001.raw"));
        EXPECT_EQ(lateral.size(), 20 * 6 * 2);
        EXPECT_EQ(frontal.size(), 20 * 6 * 2);
        EXPECT_NE(lateral, frontal);
    }
}

TEST_F(StandInCt, DicomSlicesCarryTheRawSlicesSamples)
{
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

    std::set<QString> sops, studies, series;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QString f = QDir(folder).filePath(QString::asprintf("%04d.dcm", i));
        const QString rawSlice = QDir(rawFolder).filePath(QString::asprintf("%04d.raw", i));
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
        ASSERT_EQ(out.size(), 5) << py.out.toStdString();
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

TEST_F(StandInCt, ACaptureThatCannotBeMadeIsNotDelivered)
{
    struct Case {
        const char* name;
        const char* kind;
        Options options;
        QString path;  // null: PATH as it is
        const char* said;
    } cases[] = {
        {"no dump2dcm", "ct-dcm", {{"Folder", "P9[a]"}, {"Count", "2"}}, tmp.filePath("nothing"),
         "not delivered: dump2dcm did not start"},
        {"a negative count", "ct", {{"Folder", "P9[b]"}, {"Count", "-1"}}, QString(), "not delivered: bad Count -1"},
        {"no size", "ct", {{"Folder", "P9[c]"}, {"Width", "0"}}, QString(), "not delivered: bad size 0 x 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = Make(c.kind, c.options, c.path);
        EXPECT_EQ(r.code, 3) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.said)) << r.out.toStdString();
        // Whatever was begun, no capture file says the folder is complete.
        const QString folder = QDir(slice).filePath(c.options.front().second);
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("CaptureInfo.ini")));
    }
}
