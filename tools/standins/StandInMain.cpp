// Stand-in for the outside programs that the capture launch starts, for tests and for trying the launch by hand.
// Copy it into a program folder under the outside program's name; it acts by that name (case and ".exe" aside):
//
//   TeskIntro "/" ARGUMENT_INI   starts the program that NowCalled of [Software Info] of the file names (a name or
//                                relative path below the program folder, found without regard to case and with
//                                ".exe" added when missing, or a Windows path), then ends
//   Temperature                  after DelayMs writes Run of [Temperature] in the program folder's ViriVedoza.ini
//                                with the option WriteRun (when given), then lives LifeMs (default 0)
//   StartService                 lives LifeMs (default 0)
//   RVGCapture SENSOR_FOLDER     writes a gray PNG "rvg_%04d.png" (Width x Height, default 64 x 48; option Image:
//                                "0" none, "missing" a name that does not exist) in the folder, after DelayMs its
//                                path as FilePath and Result (option, default "1"; "none": not written) of [Result]
//                                in the folder's CaptureInfo.ini, then lives LifeMs (default 0)
//   Stella INPUTDATA_XML         the sensor program that takes its orders from InputData.xml (read with Qt's DOM):
//                                logs "pid<TAB>Stella<TAB>read<TAB>Patient_ID<TAB>Patient_FirstName<TAB>
//                                Output_Destination", after DelayMs writes Count (default 2) files "P%04d.dcm" (from
//                                P0001) into Output_Destination with dump2dcm (from PATH): 32 x 24 8-bit gray
//                                secondary captures, Modality "IO", one study and one series, Study Date and Time of
//                                now, Series Number 1, Instance Number from 1, Patient's Name and ID from the XML and
//                                no Specific Character Set; Codes (default "T-11180/T-54370,T-11170/T-54210", one
//                                "region/tooth" pair per file, used again from its start past its end) puts the
//                                region's Code Value in an Anatomic Region Sequence item and the tooth's in a Primary
//                                Anatomic Structure Sequence item ("-": no codes; a pair without "/tooth": the region
//                                only). Extra names one more file written beside them; Bad (non-zero) adds
//                                "P9999.dcm" that is no DICOM. Then lives LifeMs (default 0)
//   dcm2stl /i:LIST /o:STL /t:T  the CT program's STL converter: after DelayMs reads LIST (a path a line, CR LF)
//                                and writes to STL an ASCII model: "solid standin", a line "  facet from <path>" for
//                                each listed path that exists, "endsolid standin"; T is not looked at. Fail (non-zero):
//                                writes nothing, exit 1; no /i: or /o:, or LIST unreadable: exit 2, the reason on
//                                standard error
//   a 3D viewer's name           a name holding OnDemand3DApp, Tesk3D, Xelis, VURA, MEGAGEN, R2Gate or InVivoDental
//   with arguments               (case aside; started without arguments it is an idle program as any other name):
//                                logs "pid<TAB>name<TAB>cwd<TAB><current folder>"; for each "/read:<R>" (R in Windows
//                                form) "pid<TAB>name<TAB>read<TAB><listed><TAB><missing>", the counts of the file
//                                lines of R and of those that do not exist, and "pid<TAB>name<TAB>missing<TAB><line>"
//                                for each of these (R unreadable: "pid<TAB>name<TAB>unreadable<TAB>R", exit 3). As a
//                                Tesk3D, after DelayMs, unless the option Open is 0, it sends the registered message
//                                "Tesk3DOpen" (wParam its pid) to the program's socket ($TESK_ZIRURE_SOCKET, else
//                                "tesk-zirure-<uid>") and logs "pid<TAB>name<TAB>sent<TAB>Tesk3DOpen" once answered
//                                (else "not sent: <reason>", exit 3). Then lives LifeMs (default 0)
//   any other name               a capture program, or any program the launch looks for. With the option
//                                CaptureFrom, Make or Send it delivers a capture and then lives LifeMs (default 0),
//                                else it lives LifeMs (default 120000). With the option Lock it holds the
//                                single-instance lock of that name while it lives (a running Tesk-Zirure), exit 3
//                                when another process holds it.
//
// Delivering a capture, as a capture program does: after DelayMs it copies the contents of the folder ProjFrom into
// ProjTo (when given: the projection frames, in place before their capture is), then those of CaptureFrom into
// CaptureTo (the capture folders into the incoming folder; every CaptureInfo.ini last in its folder, since the
// imports take a folder holding one as complete); a From without its To delivers nothing. Then it sends the text
// Send (when given) on the channel "IPC_TEST_SHARED_MEMORY" ($TESK_ZIRURE_IPC_NAMESPACE as the view has it) and
// listens there for up to AwaitMs (default 30000; 0: not at all) until a text holding "[IPC_TESK_END]" or
// "[IPC_TESK_FAIL]" came. It logs "pid<TAB>name<TAB>sent<TAB>text" once its text is out and
// "pid<TAB>name<TAB>recv<TAB>text" for each text received.
//
// Making a capture instead (option Make, with CaptureTo; the From options are not read then): it writes one capture
// folder, Folder (default "<ChartNo>[<yyyyMMddhhmmss>]" of now), under CaptureTo as the capture program would, its
// CaptureInfo.ini last and whole (written beside and renamed), logs "pid<TAB>name<TAB>made<TAB>folder", and goes on
// with Send and AwaitMs as above. Options of every kind: ChartNo (default "P1"), Name ("Stand In"), Width and
// Height (pixels), KVP ("70"), MA ("7"); of the 2D kinds also Sex ("M"), Age ("40"), SpacingX and SpacingY ("0.100").
//   intra-raw   Count (default 2) files "intra_oral_%04d.raw" of 16-bit little-endian samples, Width x Height
//               (default 64 x 48), a ramp of its own per image; [Patient Info] ChartNo, Name, Sex, Age; per image
//               "[Image Info = %02d]" Width, Height, Position (the option Positions, a comma list; default and for
//               images past its end 11, 21, 31, 41, 12, 22, ...), SpacingX, SpacingY, KVP, MA, StudyName (the option,
//               default the image's position); [2D setting] Position "01"
//   intra-jpg   the same with 8-bit gray JPEG files "intra_oral_%04d.jpg"
//   camera      Count (default 2) bitmaps "camera_%04d.bmp" of Width x Height (default 1600 x 1200), gradients
//               made by ImageMagick's convert (from PATH); per image "[Image Info = %02d]" Width, Height, Position
//               (Positions; default 01, 02, 03, ...), SpacingX, SpacingY, KVP, MA; [2D setting] Position "01"
//   tmj         frames "%04dA.raw" (CountA, default 3) and "%04dB.raw" (CountB, default 3; 0: no side-B file) of
//               Width x Height (default 64 x 48); [Patient Info] ChartNo, Name, Sex, Age; [2D setting] ProjCountA and
//               ProjCountB (default CountA and CountB), Width, Height, KVP, MA, SpacingX, SpacingY. With ProjTo, first
//               ProjFrames (default 4) projection frames "%04d.raw" in ProjTo/Folder.
//   ct          a CT capture's slice folder: Count (default 8; 0: none) slices "%04d.raw" of 16-bit little-endian
//               samples, Width x Height (default 32 x 32), a ramp of its own per slice; CaptureInfo.ini with [Recon]
//               NewRecon (the option, default "0"), which names the other sections ("CTsettings", "ReconSettings",
//               "PatientInfo" for "1", else "CT settings", "Recon Settings", "Patient Info"); the CT section DSD
//               ("650"), DSO ("400"), KVP, MA, Exposure_time ("14.0"), Field_of_view ("80"), DAP (default empty),
//               Scout ("0"), ImageType (only when given), Width = ScoutWidth and Height = ScoutHeight (default 24 x
//               16; only with Scouts above 0 or Scout non-zero), ModelScanType (only when given); the Recon section
//               Window_Center ("1000"), Window_Width ("4000"), Rescale_Intercept ("-1000"), Rescale_slope ("1"),
//               Voxel_X, Voxel_Y and Voxel_Z (all the option Voxel, default "0.25"), Volume_X = VolumeX (default
//               Width), Volume_Y = Height, Volume_Z = Count; ModelScan (only when given) in the section named
//               "ReconSettings" whatever NewRecon says (the Recon section itself for "1", else a section of its own
//               with only that key after the Recon section); the patient section ChartNo, Name, Hospital ("Stand-in
//               Clinic"), PhysicianName (only when the option is given), CharacterSet ("ISO_IR 100"),
//               InstitutionAddress ("1 Test Street"). With ProjTo, first the projection twin ProjTo/Folder: ProjFrames
//               (default 4) frames "%04d.raw", then with Camera 1 the face camera's six 48 x 36 24-bit bitmaps
//               "camera/CCW_0004.bmp", "CCW_0016.bmp", "CCW_0061.bmp", "CCW_0120.bmp", "CCW_0128.bmp" and
//               "CCW_0235.bmp", each of one colour whose red is its number modulo 256 (Camera without ProjTo is not
//               made), then its own CaptureInfo.ini (the same Recon, CT and patient keys and the CT section's
//               ImageCount, default ProjFrames, more than there are to play a broken capture; ProjInfo 0: none).
//               Face 1: "Face/0000.trd" (a few lines of text) and a 40 x 30 bitmap "Face/0000.bmp" (FaceBmp 0: no
//               bitmap). Ceph 1: "ceph/0000.raw" (lateral) and "ceph/0001.raw" (frontal) of Width columns x Count
//               rows, ramps of their own
//   ct-dcm      the same with DICOM slices "%04d.dcm" made by dump2dcm (from PATH): 16-bit MONOCHROME2 CT images of
//               Width x Height with the samples the raw slices would have, one study and series, Instance Number
//               from 1, Patient's Name and ID from Name and ChartNo, Pixel Spacing and Slice Thickness Voxel, the
//               Recon section's window and rescale, KVP. Besides them Scouts (default 0) scout frames "%04d.raw"
//               (from 0000) of 16-bit little-endian samples, ScoutWidth x ScoutHeight, ramps of their own (Scouts
//               above 0 with ct is not made: the frames would take the raw slices' names)
//
// Every start appends one line "pid<TAB>name<TAB>arg..." to $TZ_STANDIN_LOG, else to standins.log beside the
// program. Options come from $TZ_STANDIN_INI, else standin.ini beside the program, in the section of the program's
// name without ".exe". The program folder is $TESK_ZIRURE_HOME, else the folder of the stand-in.
// Exit: 0 done, 2 the program to start was not found or did not start, 3 the capture was not delivered (a tree not
// copied or not made, convert or dump2dcm failed, the channel not opened, the text not sent; for Stella the order
// not read or a file not made; for dcm2stl the model not written; for a 3D viewer a reading script unreadable or
// "Tesk3DOpen" not sent; the reason is logged), 4 the log could not be written, 5 no end of the import was heard
// within AwaitMs; dcm2stl's 1 and 2 as above.
#include "IniFile.h"
#include "InstanceLock.h"
#include "StandInRoles.h"
#include "IpcChannel.h"
#include "Paths.h"
#include "Process.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#include <clocale>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

QString g_self;   // this copy's full path
QString g_name;   // its file name

QString Beside(const char* env, const char* file)
{
    const QByteArray v = qgetenv(env);
    return v.isEmpty() ? QFileInfo(g_self).absoluteDir().filePath(QString::fromLatin1(file)) : QString::fromLocal8Bit(v);
}

void Log(const QStringList& fields)
{
    const QByteArray line = fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    // One write per line, so a reader never takes half a line for a whole one.
    const int fd = ::open(QFile::encodeName(Beside("TZ_STANDIN_LOG", "standins.log")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::write(fd, line.constData(), size_t(line.size())) != line.size())
        std::_Exit(4);
    ::close(fd);
}

int Option(const QString& key, int def)
{
    return tz::IniFile::ReadInt(Beside("TZ_STANDIN_INI", "standin.ini"), tz::StripExeSuffix(g_name), key, def);
}

QString OptionText(const QString& key)
{
    return tz::IniFile::ReadString(Beside("TZ_STANDIN_INI", "standin.ini"), tz::StripExeSuffix(g_name), key);
}

QString ProgramFolder()
{
    const QByteArray home = qgetenv("TESK_ZIRURE_HOME");
    return home.isEmpty() ? QFileInfo(g_self).absolutePath() : QString::fromLocal8Bit(home);
}

// The entry of folder named name without regard to case; empty when none.
QString FindEntry(const QString& folder, const QString& name)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(e);
    return QString();
}

// What NowCalled names, as a path of this machine; empty when no such file exists.
QString Resolve(const QString& called)
{
    static const QRegularExpression windows(QStringLiteral("^([A-Za-z]:[\\\\/]|\\\\\\\\)"));
    QString path = windows.match(called).hasMatch()
                       ? tz::ToNativePath(called)
                       : tz::JoinPath(ProgramFolder(), QString(called).replace(QLatin1Char('\\'), QLatin1Char('/')));
    path = QDir::cleanPath(path);
    QString folder = QFileInfo(path).path();
    // Each folder on the way is found without regard to case, as the launch's Windows names expect.
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = folder.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& p : parts) {
        const QString found = QFileInfo::exists(tz::JoinPath(at, p)) ? tz::JoinPath(at, p) : FindEntry(at, p);
        if (found.isEmpty())
            return QString();
        at = found;
    }
    const QString file = QFileInfo(path).fileName();
    for (const QString& candidate : {file, file + QStringLiteral(".exe")}) {
        const QString found = FindEntry(at, candidate);
        if (!found.isEmpty() && QFileInfo(found).isFile())
            return found;
    }
    return QString();
}

int Launcher(const QStringList& args)
{
    if (args.size() < 2 || args.at(0) != QLatin1String("/")) {
        Log({QString::number(::getpid()), g_name, QStringLiteral("bad arguments")});
        return 2;
    }
    const QString called = tz::IniFile::ReadString(args.at(1), QStringLiteral("Software Info"), QStringLiteral("NowCalled"));
    const QString program = Resolve(called);
    if (program.isEmpty()) {
        Log({QString::number(::getpid()), g_name, QStringLiteral("not found: ") + called});
        return 2;
    }
    QString error;
    const pid_t pid = tz::StartProcess(program, {}, QFileInfo(program).absolutePath(), &error);
    if (pid <= 0) {
        Log({QString::number(::getpid()), g_name, QStringLiteral("not started: ") + error});
        return 2;
    }
    return 0;
}

// Copies the entries of folder from into folder to (made when missing), files replacing files of the same name.
// In every folder the other files come first, then the sub-folders, then CaptureInfo.ini.
bool CopyTree(const QString& from, const QString& to, QString* error)
{
    const QDir source(from);
    if (!source.exists()) {
        *error = QStringLiteral("no folder ") + from;
        return false;
    }
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("cannot make ") + to;
        return false;
    }
    const auto copyFile = [&](const QString& name) {
        const QString target = QDir(to).filePath(name);
        QFile::remove(target);
        if (QFile::copy(source.filePath(name), target))
            return true;
        *error = QStringLiteral("cannot copy %1 to %2").arg(source.filePath(name), target);
        return false;
    };
    QStringList last;
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (name.compare(QLatin1String("CaptureInfo.ini"), Qt::CaseInsensitive) == 0)
            last << name;
        else if (!copyFile(name))
            return false;
    }
    for (const QString& name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        if (!CopyTree(source.filePath(name), QDir(to).filePath(name), error))
            return false;
    for (const QString& name : last)
        if (!copyFile(name))
            return false;
    return true;
}

int NotDelivered(const QString& reason)
{
    Log({QString::number(::getpid()), g_name, QStringLiteral("not delivered: ") + reason});
    return 3;
}

QString OptionText(const QString& key, const QString& def)
{
    const QString v = OptionText(key);
    return v.isEmpty() ? def : v;
}

bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
}

// 16-bit little-endian samples, a ramp whose seed tells one image from another.
QByteArray RawRamp(int width, int height, int seed)
{
    QByteArray b(qsizetype(width) * height * 2, Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(b.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 2)
            qToLittleEndian(quint16((x * 7 + y * 13 + seed * 331) % 4000 + 100), p);
    return b;
}

// The position of image i: the option Positions' entry, else the kind's default.
QString PositionOf(int i, bool camera)
{
    const QStringList given = OptionText(QStringLiteral("Positions")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (i < given.size() && !given.at(i).trimmed().isEmpty())
        return given.at(i).trimmed();
    if (camera)
        return QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    return QString::number((i % 4 + 1) * 10 + (i / 4) % 8 + 1);
}

using standin::IniText;

void PatientSection(IniText& ini)
{
    ini.Section(QStringLiteral("Patient Info"));
    ini.Key("ChartNo", OptionText(QStringLiteral("ChartNo"), QStringLiteral("P1")));
    ini.Key("Name", OptionText(QStringLiteral("Name"), QStringLiteral("Stand In")));
    ini.Key("Sex", OptionText(QStringLiteral("Sex"), QStringLiteral("M")));
    ini.Key("Age", OptionText(QStringLiteral("Age"), QStringLiteral("40")));
}

// One bitmap by ImageMagick; false with the reason when it did not come about.
bool ConvertGradient(int width, int height, int i, const QString& path, QString* error)
{
    static const char* const kGradients[] = {"red-blue", "green-yellow", "navy-white", "black-orange"};
    QProcess convert;
    convert.setProcessEnvironment(tz::ChildEnvironment());
    convert.setProcessChannelMode(QProcess::MergedChannels);
    convert.start(QStringLiteral("convert"),
                  {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
                   QStringLiteral("gradient:") + QLatin1String(kGradients[i % 4]), QStringLiteral("BMP3:") + path});
    if (!convert.waitForStarted(20000)) {
        *error = QStringLiteral("convert did not start: ") + convert.errorString();
        return false;
    }
    const bool ended = convert.waitForFinished(120000);
    const QString said = QString::fromLocal8Bit(convert.readAll()).trimmed();
    if (!ended || convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0
        || !QFileInfo(path).isFile()) {
        *error = QStringLiteral("convert failed (%1): %2")
                     .arg(ended ? QString::number(convert.exitCode()) : QStringLiteral("no end"), said);
        if (!ended)
            convert.kill();
        return false;
    }
    return true;
}

// Writes the capture folder of kind under CaptureTo (its projection frames first); its path, or empty with *error.
QString MakeCapture(const QString& kind, QString* error)
{
    const QString to = OptionText(QStringLiteral("CaptureTo"));
    if (to.isEmpty()) {
        *error = QStringLiteral("Make without CaptureTo");
        return QString();
    }
    const bool raw = kind == QLatin1String("intra-raw");
    const bool jpg = kind == QLatin1String("intra-jpg");
    const bool camera = kind == QLatin1String("camera");
    const bool tmj = kind == QLatin1String("tmj");
    const bool ct = kind == QLatin1String("ct") || kind == QLatin1String("ct-dcm");
    if (!raw && !jpg && !camera && !tmj && !ct) {
        *error = QStringLiteral("unknown Make ") + kind;
        return QString();
    }
    const int width = Option(QStringLiteral("Width"), camera ? 1600 : ct ? 32 : 64);
    const int height = Option(QStringLiteral("Height"), camera ? 1200 : ct ? 32 : 48);
    if (width <= 0 || height <= 0) {
        *error = QStringLiteral("bad size %1 x %2").arg(width).arg(height);
        return QString();
    }
    const QString chartNo = OptionText(QStringLiteral("ChartNo"), QStringLiteral("P1"));
    const QString name = OptionText(QStringLiteral("Folder"),
                                    QStringLiteral("%1[%2]").arg(chartNo, QDateTime::currentDateTime().toString(
                                                                              QStringLiteral("yyyyMMddhhmmss"))));
    if (ct)
        return standin::MakeCtCapture(kind == QLatin1String("ct-dcm"), to, name, width, height, error);
    const QString folder = QDir(to).filePath(name);
    const QString kvp = OptionText(QStringLiteral("KVP"), QStringLiteral("70"));
    const QString ma = OptionText(QStringLiteral("MA"), QStringLiteral("7"));
    const QString spacingX = OptionText(QStringLiteral("SpacingX"), QStringLiteral("0.100"));
    const QString spacingY = OptionText(QStringLiteral("SpacingY"), QStringLiteral("0.100"));
    const QString size = QString::number(width), sizeY = QString::number(height);

    IniText ini;
    PatientSection(ini);
    if (tmj) {
        const QString proj = OptionText(QStringLiteral("ProjTo"));
        if (!proj.isEmpty()) {
            const QString projFolder = QDir(proj).filePath(name);
            if (!QDir().mkpath(projFolder)) {
                *error = QStringLiteral("cannot make ") + projFolder;
                return QString();
            }
            const int frames = Option(QStringLiteral("ProjFrames"), 4);
            for (int k = 0; k < frames; ++k)
                if (!WriteWhole(QDir(projFolder).filePath(QStringLiteral("%1.raw").arg(k, 4, 10, QLatin1Char('0'))),
                                RawRamp(width, height, 100 + k), error))
                    return QString();
        }
    }
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make ") + folder;
        return QString();
    }
    if (tmj) {
        const int countA = Option(QStringLiteral("CountA"), 3);
        const int countB = Option(QStringLiteral("CountB"), 3);
        for (const auto& [side, count] : {std::pair{'A', countA}, std::pair{'B', countB}})
            for (int k = 0; k < count; ++k) {
                const QString frame = QStringLiteral("%1%2.raw").arg(k, 4, 10, QLatin1Char('0')).arg(QLatin1Char(side));
                const int seed = (side == 'A' ? 0 : 50) + k;
                if (!WriteWhole(QDir(folder).filePath(frame), RawRamp(width, height, seed), error))
                    return QString();
            }
        ini.Section(QStringLiteral("2D setting"));
        ini.Key("ProjCountA", QString::number(Option(QStringLiteral("ProjCountA"), countA)));
        ini.Key("ProjCountB", QString::number(Option(QStringLiteral("ProjCountB"), countB)));
        ini.Key("Width", size);
        ini.Key("Height", sizeY);
        ini.Key("KVP", kvp);
        ini.Key("MA", ma);
        ini.Key("SpacingX", spacingX);
        ini.Key("SpacingY", spacingY);
    } else {
        const int count = Option(QStringLiteral("Count"), 2);
        for (int i = 0; i < count; ++i) {
            const QString number = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            bool made = false;
            if (raw) {
                made = WriteWhole(QDir(folder).filePath(QStringLiteral("intra_oral_%1.raw").arg(number)),
                                  RawRamp(width, height, i), error);
            } else if (jpg) {
                QImage gray(width, height, QImage::Format_Grayscale8);
                for (int y = 0; y < height; ++y) {
                    uchar* line = gray.scanLine(y);
                    for (int x = 0; x < width; ++x)
                        line[x] = uchar((x * 3 + y * 5 + i * 61) % 256);
                }
                const QString path = QDir(folder).filePath(QStringLiteral("intra_oral_%1.jpg").arg(number));
                made = gray.save(path, "JPEG");
                if (!made)
                    *error = QStringLiteral("cannot write the JPEG file ") + path;
            } else {
                made = ConvertGradient(width, height, i,
                                       QDir(folder).filePath(QStringLiteral("camera_%1.bmp").arg(number)), error);
            }
            if (!made)
                return QString();
            const QString position = PositionOf(i, camera);
            ini.Section(QStringLiteral("Image Info = %1").arg(i, 2, 10, QLatin1Char('0')));
            ini.Key("Width", size);
            ini.Key("Height", sizeY);
            ini.Key("Position", position);
            ini.Key("SpacingX", spacingX);
            ini.Key("SpacingY", spacingY);
            ini.Key("KVP", kvp);
            ini.Key("MA", ma);
            if (!camera)
                ini.Key("StudyName", OptionText(QStringLiteral("StudyName"), position));
        }
        ini.Section(QStringLiteral("2D setting"));
        ini.Key("Position", QStringLiteral("01"));
    }
    if (!ini.Save(QDir(folder).filePath(QStringLiteral("CaptureInfo.ini")), error))
        return QString();
    return folder;
}

// The trees and the text of a capture, then the answers to it.
int DeliverCapture()
{
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
    QString error;
    const QString make = OptionText(QStringLiteral("Make"));
    if (!make.isEmpty()) {
        const QString folder = MakeCapture(make, &error);
        if (folder.isEmpty())
            return NotDelivered(error);
        Log({QString::number(::getpid()), g_name, QStringLiteral("made"), folder});
    }
    for (const auto& [fromKey, toKey] : {std::pair{"ProjFrom", "ProjTo"}, std::pair{"CaptureFrom", "CaptureTo"}}) {
        if (!make.isEmpty())
            break;
        const QString from = OptionText(QLatin1String(fromKey));
        const QString to = OptionText(QLatin1String(toKey));
        if (from.isEmpty())
            continue;
        if (to.isEmpty())
            return NotDelivered(QStringLiteral("%1 without %2").arg(QLatin1String(fromKey), QLatin1String(toKey)));
        if (!CopyTree(from, to, &error))
            return NotDelivered(error);
    }
    const QString text = OptionText(QStringLiteral("Send"));
    if (text.isEmpty())
        return 0;
    tz::IpcChannel channel;
    if (!channel.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY")))
        return NotDelivered(channel.OpenErrorText());
    // Counted from before the send, so an answer that comes at once is not missed.
    uint64_t generation = channel.Generation();
    if (!channel.Send(text, 2000))
        return NotDelivered(QStringLiteral("the text was not sent: ") + text);
    Log({QString::number(::getpid()), g_name, QStringLiteral("sent"), text});
    const int awaitMs = std::max(0, Option(QStringLiteral("AwaitMs"), 30000));
    if (awaitMs == 0)
        return 0;
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = awaitMs; left > 0; left = awaitMs - waited.elapsed()) {
        QString received;
        if (!channel.Wait(&generation, &received, int(left)))
            continue;
        Log({QString::number(::getpid()), g_name, QStringLiteral("recv"), received});
        if (received.contains(QLatin1String("[IPC_TESK_END]")) || received.contains(QLatin1String("[IPC_TESK_FAIL]")))
            return 0;
    }
    return 5;
}

} // namespace

namespace standin {
int Option(const QString& key, int def) { return ::Option(key, def); }
QString OptionText(const QString& key) { return ::OptionText(key); }
QString OptionText(const QString& key, const QString& def) { return ::OptionText(key, def); }
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    return ::WriteWhole(path, bytes, error);
}
QByteArray RawRamp(int width, int height, int seed) { return ::RawRamp(width, height, seed); }

bool IniText::Save(const QString& path, QString* error) const
{
    QSaveFile f(path);
    const QByteArray bytes = m_text.toLocal8Bit();
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
}
QString ProgramFolder() { return ::ProgramFolder(); }
void Log(const QStringList& fields) { ::Log(fields); }
} // namespace standin

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    g_self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    g_name = QFileInfo(g_self).fileName();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Log(QStringList{QString::number(::getpid()), g_name} + args);

    const QString role = tz::StripExeSuffix(g_name).toLower();
    if (role == QLatin1String("teskintro"))
        return Launcher(args);
    if (role == QLatin1String("rvgcapture"))
        return standin::RunRvgCapture(args);
    if (role == QLatin1String("stella"))
        return standin::RunStella(args);
    if (role == QLatin1String("dcm2stl"))
        return standin::RunDcm2Stl(args);
    if (!args.isEmpty() && standin::IsViewer3DName(g_name))
        return standin::RunViewer3D(g_name, args);
    int lifeMs = 120000;
    int code = 0;
    if (role == QLatin1String("temperature")) {
        QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
        const QString run = OptionText(QStringLiteral("WriteRun"));
        if (!run.isEmpty())
            tz::IniFile::WriteString(tz::JoinPath(ProgramFolder(), QStringLiteral("ViriVedoza.ini")),
                                     QStringLiteral("Temperature"), QStringLiteral("Run"), run);
        lifeMs = 0;
    } else if (role == QLatin1String("startservice")) {
        lifeMs = 0;
    } else if (!OptionText(QStringLiteral("CaptureFrom")).isEmpty() || !OptionText(QStringLiteral("Make")).isEmpty()
               || !OptionText(QStringLiteral("Send")).isEmpty()) {
        code = DeliverCapture();
        lifeMs = 0;
    }
    std::unique_ptr<tz::InstanceLock> lock;
    if (const QString lockName = OptionText(QStringLiteral("Lock")); !lockName.isEmpty()) {
        lock = std::make_unique<tz::InstanceLock>(lockName);
        if (!lock->TryAcquire())
            return 3;
    }
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("LifeMs"), lifeMs))));
    return code;
}
