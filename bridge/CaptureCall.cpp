/*
 * Carries out a capture command from start to end: it reads the patient, settles and empties the
 * image output folder, picks the capture program, writes the ini files that program is pointed at,
 * starts it and waits. CallCaptureProgram drives the sequence and the other functions serve it. An
 * output folder passes CaptureOutputRefusal, which needs the store folders from the database,
 * before DeleteFolderFiles may touch it. Windows program names are mapped to real files by
 * CaptureProgramFile and to running processes by SameProgramName, both without regard to case or
 * ".exe".
 */
#include "CaptureCall.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "IniFile.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "PatientHandOff.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kEndLine = QStringLiteral("##### End QMZBridge #####");
// The whole text, brackets and commas included, is the key as it stands in the ini; a shortened
// form would look up another key.
const QString kModeKey = QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)");
// Given in place of an output folder, in whatever case, this word means that no folder is checked,
// emptied or written to Twain.ini.
const QString kNoOutput = QStringLiteral("qmz_db");

enum class Modality { None, CT, Pano, Ceph };

// Compares exactly, so the word must already be in lower case: "CBCT" would give None.
Modality ModalityOf(const QString& lowerWord)
{
    if (lowerWord == QLatin1String("cbct"))
        return Modality::CT;
    if (lowerWord == QLatin1String("pano") || lowerWord == QLatin1String("panorama"))
        return Modality::Pano;
    if (lowerWord == QLatin1String("cephalo") || lowerWord == QLatin1String("ceph"))
        return Modality::Ceph;
    return Modality::None;
}

// The text written under CaptureProgram in Argument.ini; None has no number and gives an empty
// text.
QString CaptureProgramValue(Modality m)
{
    switch (m) {
    case Modality::CT: return QStringLiteral("1");
    case Modality::Pano: return QStringLiteral("2");
    case Modality::Ceph: return QStringLiteral("3");
    case Modality::None: break;
    }
    return QString();
}

// Both sides lose the suffix before the comparison, so "TeskPano.exe" matches a process called
// "teskpano".
bool SameProgramName(const QString& a, const QString& b)
{
    return tz::StripExeSuffix(a).compare(tz::StripExeSuffix(b), Qt::CaseInsensitive) == 0;
}

bool Present(const QString& windowsName)
{
    return !CaptureProgramFile(windowsName).isEmpty();
}

QString ArgumentIniPath() { return tz::ProgramFolder() + QStringLiteral("/Argument.ini"); }
QString TwainIniPath() { return tz::ProgramFolder() + QStringLiteral("/Twain.ini"); }

// A failed write is logged and the caller carries on; no capture is called off because of it.
void WriteIni(const BridgeState& state, const QString& file, const QString& section, const QString& key,
              const QString& value)
{
    QString error;
    if (!tz::IniFile::WriteString(file, section, key, value, &error))
        state.Log(QStringLiteral("Write failed : ") + error);
}

// A path with its links resolved; the part that does not exist yet is appended to its nearest existing folder.
QString Resolved(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString at = absolute;
    QString rest;
    // Climbs one folder at a time until something exists, collecting the missing names in rest.
    // With /data a link to /mnt/x and no "out" in it, /data/out/new climbs to /data with rest
    // "out/new" and gives /mnt/x/out/new.
    while (true) {
        const QFileInfo info(at);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        }
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return absolute;
        rest = rest.isEmpty() ? at.mid(slash + 1) : at.mid(slash + 1) + QLatin1Char('/') + rest;
        at = at.left(slash);
    }
}

// Both paths must already be resolved, as this compares text. The added slash keeps /data/store2
// from counting as inside /data/store, and a folder is not inside itself.
bool IsInside(const QString& path, const QString& folder)
{
    if (folder == QLatin1String("/"))
        return path != folder;
    return path.startsWith(folder + QLatin1Char('/'));
}

// The folders where file systems are mounted (/proc/self/mountinfo, field 5, octal escapes undone).
QStringList MountPoints()
{
    QStringList out;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray& raw = fields[4];
        QByteArray point;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A blank in a mount point is written as \040, so /mnt/my\040disk becomes "/mnt/my
            // disk". The three digits are skipped here and the backslash by the loop's own step.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        out << QFile::decodeName(point);
    }
    return out;
}

// Goes on after a failure and reports it at the end, so one stubborn entry does not keep the
// others. The device is that of the top folder and is handed down unchanged, which is how a mount
// at any depth is noticed.
bool EmptyFolder(const QString& folder, dev_t device)
{
    bool ok = true;
    // Hidden and System bring in dot files, broken links and sockets; an entry left out of the
    // list would stay behind and make rmdir of its folder fail.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        const QString path = QDir(folder).filePath(e.fileName());
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        // lstat looks at the link itself, so a link to a folder is not taken for a folder: it goes
        // to unlink and its target keeps its contents.
        if (::lstat(native.constData(), &st) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A file system mounted here is not the chart program's output.
            if (st.st_dev != device) {
                ok = false;
                continue;
            }
            // The owner needs read, write and search rights on a sub-folder to list it and remove
            // its entries; the other mode bits are kept.
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                ::chmod(native.constData(), (st.st_mode & 07777) | S_IRWXU);
            // The recursive call stands before ok: the other way round, an earlier failure would
            // short-circuit it and leave this sub-folder full.
            ok = EmptyFolder(path, device) && ok;
            if (::rmdir(native.constData()) != 0)
                ok = false;
        } else if (::unlink(native.constData()) != 0) {
            ok = false;
        }
    }
    return ok;
}

// Waits for the capture program on a job while the GUI keeps running.
void WaitForCaptureProgram(pid_t pid)
{
    QEventLoop loop;
    // The job holds a copy of the pid and waits on it while exec() below serves the window's
    // events; its result handler quits the loop. The loop lives on this stack, so the function
    // must not return before that handler has run.
    const tz::JobHandle job = tz::JobRunner::Instance().Start(
        QStringLiteral("capture program"),
        [pid](tz::JobContext&) {
            tz::WaitForProcess(pid, -1);
            return QVariant();
        },
        &loop, [&loop](const QVariant&) { loop.quit(); });
    if (job.IsValid()) {
        loop.exec();
        return;
    }
    // No job could be made: wait in short steps here, events still served.
    while (tz::WaitForProcess(pid, 100) == tz::WaitResult::Timeout)
        QCoreApplication::processEvents();
}

// Puts the end line into the log for the paths that finish the command; the ProgramMissing return
// does not come through here.
CaptureCallEnd EndCall(const BridgeState& state)
{
    state.Log(kEndLine);
    return CaptureCallEnd::Ended;
}

} // namespace

bool IsCaptureWord(const QString& lowerWord)
{
    return ModalityOf(lowerWord) != Modality::None;
}

QString CaptureProgramFile(const QString& windowsName)
{
    if (windowsName.isEmpty())
        return QString();
    const QDir folder(tz::ProgramFolder());
    // The name as written wins over the looser matches below, which matter because file names here
    // can differ by case alone.
    const QString exact = folder.filePath(windowsName);
    if (QFileInfo(exact).isFile())
        return exact;
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    // The full name first, whatever its case, then the name without ".exe".
    for (const QFileInfo& e : entries)
        if (e.fileName().compare(windowsName, Qt::CaseInsensitive) == 0)
            return e.filePath();
    // For "TeskPano.exe" this second pass accepts "teskpano". Keeping it apart from the first
    // makes a full-name match win wherever the two stand in the listing.
    const QString bare = tz::StripExeSuffix(windowsName);
    for (const QFileInfo& e : entries)
        if (e.fileName().compare(bare, Qt::CaseInsensitive) == 0)
            return e.filePath();
    return QString();
}

// The order of the tests decides when the mode text holds several family names; the search is
// case-sensitive and finds parts of words, so "BREVON-C" counts as BREVON. The name returned may
// belong to no file: the caller has to look it up with CaptureProgramFile.
QString ChooseCaptureProgram(const QString& mode, const QString& lowerWord)
{
    const Modality m = ModalityOf(lowerWord);
    if (m == Modality::None)
        return QString();
    // This family and the next use one program whatever the modality.
    if (mode.contains(QLatin1String("V-LUMA")))
        return QStringLiteral("VLuma-Capture.exe");
    if (mode.contains(QLatin1String("ARC-Z")))
        return QStringLiteral("ArcZ-Capture.exe");
    // With the unit's own program absent the generic one is named: "pano" without
    // Tesk-Pano_BVN.exe gives TeskPano.exe.
    if (mode.contains(QLatin1String("BREVON"))) {
        if (m == Modality::Pano)
            return Present(QStringLiteral("Tesk-Pano_BVN.exe")) ? QStringLiteral("Tesk-Pano_BVN.exe")
                                                                 : QStringLiteral("TeskPano.exe");
        if (m == Modality::Ceph)
            return Present(QStringLiteral("Tesk-Ceph_BVN.exe")) ? QStringLiteral("Tesk-Ceph_BVN.exe")
                                                                 : QStringLiteral("TeskCep.exe");
        return QString();  // the unit takes no CT
    }
    // Reached by every mode that names none of the families above, an empty one included. The
    // combined program, when installed, goes before the per-modality ones, and the generic names
    // come last without a check that they exist.
    if (Present(QStringLiteral("KALSEN-CAPTURE.exe")))
        return QStringLiteral("KALSEN-CAPTURE.exe");
    const QString unit = m == Modality::CT     ? QStringLiteral("Tesk-CT_KSN.exe")
                         : m == Modality::Pano ? QStringLiteral("Tesk-Pano_KSN.exe")
                                               : QStringLiteral("Tesk-Ceph_KSN.exe");
    if (Present(unit))
        return unit;
    return m == Modality::CT     ? QStringLiteral("Tesk-Capture.exe")
           : m == Modality::Pano ? QStringLiteral("TeskPano.exe")
                                 : QStringLiteral("TeskCep.exe");
}

// An empty name or an unreadable process list also gives false, so the answer "not running" can
// mean "not known".
bool BridgeIsProcessRunning(const QString& exeName)
{
    std::vector<tz::ProcessEntry> own;
    if (exeName.isEmpty() || !ListOwnProcesses(&own))
        return false;
    for (const tz::ProcessEntry& e : own)
        if (SameProgramName(e.name, exeName))
            return true;
    return false;
}

bool BridgeTerminateProcessByName(const QString& exeName)
{
    std::vector<tz::ProcessEntry> own;
    if (exeName.isEmpty() || !ListOwnProcesses(&own))
        return false;
    // Stays true when nothing matches. A process that does not end turns it false, but the
    // remaining matches are still ended.
    bool allGone = true;
    for (const tz::ProcessEntry& e : own)
        if (SameProgramName(e.name, exeName) && !EndOwnProcess(e))
            allGone = false;
    return allGone;
}

bool DeleteFolderFiles(const QString& folder)
{
    struct stat st {};
    // stat follows links here, unlike the lstat used for the contents: the named folder may itself
    // be a link, and the device taken is that of the folder it leads to.
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return EmptyFolder(folder, st.st_dev);
}

// Fails as a whole only when IMAGE_PATH cannot be queried; then no store folder is known at all,
// and callers must look at ok before relying on the list.
ImageStoreSettings ReadImageStoreSettings()
{
    ImageStoreSettings out;
    CDBConnection db(BridgeDbKind());
    ConnectBridgeDatabase(&db);
    {
        CDBQuery query(db);
        if (!query.Open(QStringLiteral("SELECT IMAGE_PATH FROM setting"))) {
            // The connection's own error goes first, and the query's is used when the connection
            // has none.
            out.error = db.GetDBErrorText().isEmpty() ? query.GetErrorMessage() : db.GetDBErrorText();
            return out;
        }
        // Each row overwrites the root, so the last one stays, while the paths of all rows are
        // kept as store folders to be protected.
        while (query.MoveNext()) {
            out.imageRootPath = query.GetFieldValue(0);
            out.storeFolders << out.imageRootPath;
        }
    }
    // Also true when the table has no rows: the root path is then empty without an error.
    out.ok = true;
    // Older layouts may lack these: what is not there holds no store.
    const struct {
        const char* sql;
        int columns;
    } more[] = {{"SELECT CON_NFS_PATH FROM setting", 1},
                {"SELECT STORAGE_PATH, STORAGE_LOCALPATH FROM storagemgr", 2}};
    for (const auto& q : more) {
        CDBQuery query(db);
        // A query that fails is passed over and does not clear ok.
        if (!query.Open(QLatin1String(q.sql)))
            continue;
        while (query.MoveNext())
            for (int c = 0; c < q.columns; ++c)
                out.storeFolders << query.GetFieldValue(c);
    }
    out.storeFolders.removeAll(QString());
    out.storeFolders.removeDuplicates();
    return out;
}

// An empty result without a box means that the query worked but gave no path.
QString GetImageRootPath()
{
    const ImageStoreSettings store = ReadImageStoreSettings();
    if (!store.ok) {
        ::MessageBox(nullptr, store.error, QStringLiteral("Query setting error"), MB_OK);
        return QString();
    }
    return store.imageRootPath;
}

// The checks run from the target itself outwards: blank, file system root, mount point, then the
// guarded folders. The first reason found is returned, and it becomes part of the message shown to
// the user.
QString CaptureOutputRefusal(const QString& folder, const QStringList& storeFolders)
{
    if (folder.trimmed().isEmpty())
        return QStringLiteral("no folder is named");
    const QString target = Resolved(folder);
    if (target == QLatin1String("/"))
        return QStringLiteral("it is the root of a file system");
    // Mount points are resolved like the target, so the two texts can be compared directly.
    for (const QString& point : MountPoints())
        if (!point.isEmpty() && Resolved(point) == target)
            return QStringLiteral("it is the root of a file system");

    struct Guarded {
        QString path;
        QString what;
        bool insideToo;  // nothing inside it may be emptied either
    };
    std::vector<Guarded> guarded;
    const auto guard = [&guarded](const QString& path, const QString& what, bool insideToo) {
        if (!path.trimmed().isEmpty())
            guarded.push_back({Resolved(path), what, insideToo});
    };
    // For these three a folder inside is allowed: with the home folder /home/u, /home/u/out
    // passes, while /home/u and /home are refused.
    guard(QDir::homePath(), QStringLiteral("the home folder"), false);
    guard(tz::ProgramFolder(), QStringLiteral("the program folder"), false);
    guard(tz::ShareMountRoot(), QStringLiteral("the share mount folder"), false);
    for (const QString& store : storeFolders)
        guard(tz::ToNativePath(store), QStringLiteral("the image store"), true);
    // With a store at /srv/store, /srv/store is refused as the store, /srv because it holds it and
    // /srv/store/Temp because it lies in it; /srv/store2 passes.
    for (const Guarded& g : guarded) {
        if (target == g.path)
            return QStringLiteral("it is ") + g.what;
        if (IsInside(g.path, target))
            return QStringLiteral("it holds ") + g.what;
        if (g.insideToo && IsInside(target, g.path))
            return QStringLiteral("it lies in ") + g.what;
    }
    return QString();
}

// Patient and output folder are settled first, so a refusal ends the command before any program is
// stopped or started. Twain.ini is switched on just before the start and off again after the wait.
CaptureCallEnd CallCaptureProgram(BridgeState& state, const bridge::CommandLine& line)
{
    state.Log(QStringLiteral("Call capture program"));
    const QString word = line.Word();
    const Modality modality = ModalityOf(word);

    // The keyed form is found in the lower-cased line, its values are taken as written: paths keep their case.
    QString patientIni = line.Field(2);
    // Fields are split at blanks, so a keyed argument or a path with a blank is not found as a
    // file. For "cbct ini_path=/d/a b.ini img_path=/out" field 2 is "ini_path=/d/a", and the text
    // between the keys gives "/d/a b.ini".
    if (!FileExists(patientIni) && line.Lower().contains(QLatin1String("ini_path=")))
        patientIni = line.TextBetween(QStringLiteral("ini_path="), QStringLiteral(" img_path="));
    state.Log(QStringLiteral("Patient ini path : ") + patientIni);

    PatientFieldList patient;
    GetInputInfo(state, tz::ToNativePath(patientIni), patient, false);
    // A capture without a patient id could be stored for nobody.
    if (patient.value(kFieldId).trimmed().isEmpty()) {
        state.Log(QStringLiteral("No patient ID : no capture started"));
        ::MessageBox(nullptr, EmptyPatientIdText(), QString(), MB_OK | MB_ICONEXCLAMATION);
        return EndCall(state);
    }
    WriteArgumentIni(state, patient);

    QString output = line.Field(3);
    // The value runs to the end of the line, so it may contain blanks but img_path= has to come
    // last.
    if (!FileExists(output) && line.Lower().contains(QLatin1String("img_path=")))
        output = line.TextAfter(QStringLiteral("img_path="));
    state.Log(QStringLiteral("Image output path : ") + output);
    // Leaving the folder out is an error; a capture without one has to be asked for with the word
    // in kNoOutput.
    if (output.isEmpty()) {
        const QString text = QStringLiteral("Invalid Imagepath : ");
        ::MessageBox(nullptr, text, QString(), MB_OK | MB_ICONEXCLAMATION);
        state.Log(text);
        return EndCall(state);
    }

    // The database is read at most once per command, on first need, and a failed read is kept too.
    // The folder check and the WorkFolder entry thus see the same settings.
    std::optional<ImageStoreSettings> store;
    const auto storeSettings = [&store]() -> const ImageStoreSettings& {
        if (!store)
            store = ReadImageStoreSettings();
        return *store;
    };

    const bool twainOutput = output.compare(kNoOutput, Qt::CaseInsensitive) != 0;
    QString outputFolder;
    if (twainOutput) {
        outputFolder = QFileInfo(tz::ToNativePath(output)).absoluteFilePath();
        // Tells the user and the log the reason and gives the value that ends the command; it has
        // to be returned by the caller to take effect.
        const auto refuse = [&state](const QString& folder, const QString& reason) {
            const QString text = QStringLiteral("Refused image output folder : ") + folder;
            ::MessageBox(nullptr, text + QStringLiteral("\r\n") + reason + QStringLiteral(": no capture is started."),
                         QString(), MB_OK | MB_ICONEXCLAMATION);
            state.Log(text + QStringLiteral(" (") + reason + QLatin1Char(')'));
            return EndCall(state);
        };
        const ImageStoreSettings& settings = storeSettings();
        // Checked before mkpath, so that nothing is created in a place that is refused.
        QString reason = CaptureOutputRefusal(outputFolder, settings.storeFolders);
        if (!reason.isEmpty())
            return refuse(outputFolder, reason);
        if (!QDir().mkpath(outputFolder) || !QFileInfo(outputFolder).isDir())
            return refuse(outputFolder, QStringLiteral("the folder cannot be made"));
        // Made through links that were not there before: looked at once more where it really is.
        reason = CaptureOutputRefusal(outputFolder, settings.storeFolders);
        if (!reason.isEmpty())
            return refuse(outputFolder, reason);
        // Without the settings the list of store folders was empty and the check above could not
        // recognise the store, so old files are left where they are. Here and after an incomplete
        // emptying the capture still goes on.
        if (!settings.ok)
            state.Log(QStringLiteral("The image store is not known : the output folder is not emptied"));
        else if (!DeleteFolderFiles(outputFolder))
            state.Log(QStringLiteral("Not everything in the output folder could be removed : ") + outputFolder);
    }
    state.Log(QStringLiteral("Save Path : ") + output);

    // At most the first 256 characters take part in the choice.
    const QString mode = tz::IniFile::ReadString(BridgeMainIniPath(), QStringLiteral("LOCAL"), kModeKey).left(256);
    const QString program = ChooseCaptureProgram(mode, word);
    state.Log(QStringLiteral("The EXE file  : ") + program);
    const QString programFile = CaptureProgramFile(program);
    // Also reached with an empty name, as for "cbct" on a BREVON unit. The output folder has been
    // prepared by now, but no running program has been ended and Twain.ini is untouched.
    if (programFile.isEmpty()) {
        state.Log(QStringLiteral("The EXE file does not exist : ") + program);
        return CaptureCallEnd::ProgramMissing;
    }

    const QString argumentIni = ArgumentIniPath();
    const QString software = QStringLiteral("Software Info");
    WriteIni(state, argumentIni, software, QStringLiteral("CaptureProgram"), CaptureProgramValue(modality));
    // An instance already running is ended before the new start; if it does not end, that is
    // logged and the start is tried all the same.
    if (BridgeIsProcessRunning(program)) {
        state.Log(QStringLiteral("Terminate capture program : ") + program);
        if (!BridgeTerminateProcessByName(program))
            state.Log(QStringLiteral("The running capture program did not end : ") + program);
    }
    WriteIni(state, argumentIni, software, QStringLiteral("Called"), program);
    QString imageRoot;
    // A failed read is shown to the user but does not stop the capture.
    if (storeSettings().ok) {
        imageRoot = storeSettings().imageRootPath;
    } else {
        ::MessageBox(nullptr, storeSettings().error, QStringLiteral("Query setting error"), MB_OK);
        state.Log(QStringLiteral("Query setting error : ") + storeSettings().error);
    }
    // The root is used as stored, in Windows form: "D:\img" gives "D:\img\Temp".
    WriteIni(state, argumentIni, software, QStringLiteral("WorkFolder"), imageRoot + QStringLiteral("\\Temp"));

    const QString twainIni = TwainIniPath();
    if (twainOutput) {
        state.Log(QStringLiteral("Twain setting : 1"));
        WriteIni(state, twainIni, QStringLiteral("Twain"), QStringLiteral("Twain"), QStringLiteral("1"));
        WriteIni(state, twainIni, QStringLiteral("Setting"), QStringLiteral("UseTwain"), QStringLiteral("1"));
        // The capture programs here are built for this system: the save path is a native one.
        WriteIni(state, twainIni, QStringLiteral("Setting"), QStringLiteral("savepath"),
                 outputFolder + QStringLiteral("/0000.bmp"));
    }

    QString error;
    // The program gets "/" and the path of Argument.ini as two separate arguments and runs with
    // the program folder as its working folder.
    const pid_t pid = tz::StartProcess(programFile, {QStringLiteral("/"), argumentIni}, tz::ProgramFolder(), &error);
    if (pid > 0) {
        WaitForCaptureProgram(pid);
        state.Log(QStringLiteral("Exit capture program : ") + program);
    } else {
        state.Log(QStringLiteral("The capture program did not start : ") + error);
    }

    // Done whether or not the program started, and without an output folder too, so the switch
    // does not stay on for a later start. UseTwain and savepath keep their values.
    WriteIni(state, twainIni, QStringLiteral("Twain"), QStringLiteral("Twain"), QStringLiteral("0"));
    state.Log(QStringLiteral("Twain setting : 0"));
    return EndCall(state);
}
