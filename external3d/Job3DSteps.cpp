/*
 * Does the file, script and start-up work that the 3D jobs share, on the job's own thread. On the
 * download side, stored folder texts are checked and made relative, a storage number is turned
 * into a root folder, and slices are copied under a temporary name before they take their final
 * one. On the launch side, script texts are built and written, and the viewer is started through
 * the host. Nothing is kept here between calls: state lives in the JOB3D_CONTEXT passed in, and
 * boxes and log lines go through IJob3DHost. Failures come back as return values, so the caller
 * decides whether the job ends.
 */
#include "Job3DSteps.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "Encoding.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTime>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace job3d {

namespace {
const QString kCrLf = QStringLiteral("\r\n");

// The kernel copies where the file systems allow it (a plain cp does the same).
bool CopyBytes(int in, int out, off_t size)
{
    // The null offsets make the kernel use and advance both descriptors' own positions. That is
    // why the fallback below can simply continue: if 3 MB of 10 were copied before an error, the
    // first read starts at byte 3 MB.
    off_t left = size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0)
            return true;  // the file ended early
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        // File systems that cannot copy in the kernel: plain reads and writes from where it stopped.
        std::vector<char> buffer(1 << 20);
        // The fallback runs to the end of the file and does not consult left again, so it returns
        // from inside this loop.
        for (;;) {
            const ssize_t r = ::read(in, buffer.data(), buffer.size());
            if (r == 0)
                return true;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // A write may take fewer bytes than asked, so the rest of the buffer is offered again
            // from done; a result of 0 counts as failure, which keeps this loop from spinning.
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = ::write(out, buffer.data() + done, size_t(r - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += w;
            }
        }
    }
    return true;
}
} // namespace

int LeadingInt(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+')))
        ++end;
    // Only ASCII digits pass, since isDigit also accepts the digits of other scripts. " -7/20"
    // gives "-7" and so -7; a lone sign or a value beyond int makes toInt fail and yields 0.
    while (end < t.size() && t[end].isDigit() && t[end].unicode() < 128)
        ++end;
    bool ok = false;
    const int v = t.left(end).toInt(&ok);
    return ok ? v : 0;
}

bool RelativeFolder(const QString& filePath, QString* out)
{
    // Checked before any rewriting; on false, out is left untouched.
    if (!tz::store::IsInsideRoot(filePath))
        return false;
    QString p = filePath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Empty and "." levels are dropped, so "CT\.\12\" becomes "CT/12". A path of nothing but such
    // levels gives an empty result and still true; Under then answers with the root itself.
    QStringList levels;
    for (const QString& level : p.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (level != QLatin1String("."))
            levels << level;
    *out = levels.join(QLatin1Char('/'));
    return true;
}

QString Under(const QString& folder, const QString& relative)
{
    return relative.isEmpty() ? folder : tz::JoinPath(folder, relative);
}

bool SameFolder(const QString& a, const QString& b)
{
    // canonicalFilePath is empty for a path that does not exist, so without the emptiness test two
    // missing folders would count as the same one.
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

bool EnsureTempDown(const QString& tempDown)
{
    if (QFileInfo(tempDown).isDir())
        return true;
    // Creates one level only, so the parent must exist. EEXIST covers a folder that appeared
    // between the check above and this call; the mode of an existing folder is not changed.
    return ::mkdir(QFile::encodeName(tempDown).constData(), 0700) == 0 ||
           (errno == EEXIST && QFileInfo(tempDown).isDir());
}

void RemoveTopFilesEndingIn(const QString& folder, const QString& suffix, Qt::CaseSensitivity cs)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names)
        if (name.endsWith(suffix, cs))
            RemoveStoredFile(tz::JoinPath(folder, name));
}

void RemoveTopFiles(const QString& folder)
{
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = tz::JoinPath(folder, name);
        const QFileInfo info(path);
        // isDir follows links, so isSymLink has to be asked first: a link to a folder would
        // otherwise be taken for a sub-folder and stay.
        if (info.isSymLink() || !info.isDir())
            RemoveStoredFile(path);
    }
}

bool CopyOver(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // The type and size are taken from the open descriptor, so they belong to the very file that
    // is copied even if the name is changed meanwhile.
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // The partial copy sits beside the target, which keeps the rename within one folder. A
    // leftover of that name is unlinked first, because O_EXCL refuses to open anything already
    // there, links included.
    const QByteArray part = QFile::encodeName(to + QStringLiteral(".part"));
    ::unlink(part.constData());
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyBytes(in, out, st.st_size);
    ::close(in);
    // close stands first so that it runs even after a failed copy; its result counts because some
    // file systems report a write error only then.
    ok = ::close(out) == 0 && ok;
    if (ok && ::rename(part.constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    ::unlink(part.constData());
    return false;
}

QString SliceName(const QString& base, int i)
{
    // Four digits are the minimum width, not a limit: base "A" gives "A_0007.dcm" for 7 and
    // "A_12345.dcm" for 12345.
    return QStringLiteral("%1_%2.dcm").arg(base).arg(i, 4, 10, QLatin1Char('0'));
}

RootResult ResolveRoot(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, const QString& storageNum,
                       QString* root, bool* connected)
{
    // The flag is read before RootOf runs, so that a share found connected can be told from one
    // this call connected. *connected is written only on Ok; callers must not read it after the
    // other results unless they set it themselves.
    const qsizetype at = job.store.storageNo.indexOf(storageNum);
    const bool wasConnected = at >= 0 && job.store.storageConnected.value(at) == QLatin1String("Y");
    int index = -1;
    switch (job.store.RootOf(storageNum, root, &index)) {
    case STORE_CONTEXT::Root::Ok:
        *connected = index >= 0 && !wasConnected;
        return RootResult::Ok;
    case STORE_CONTEXT::Root::ShareFailed:
        host.ShowMessage(job.store.ShareFailureText(index), GetMultiString(20, 3));
        host.WriteLog(QStringLiteral("%1 : the storage share %2 cannot be connected")
                          .arg(who, job.store.storagePath.value(index)),
                      1);
        return RootResult::ShareFailed;
    case STORE_CONTEXT::Root::Unknown:
        break;
    }
    // Unlike a failed share, an unknown number shows no box, only the log line.
    host.WriteLog(QStringLiteral("%1 : no storage numbered \"%2\"").arg(who, storageNum), 1);
    return RootResult::Unknown;
}

int Fail(IJob3DHost& host, const QString& who, const QString& reason)
{
    host.WriteLog(who + QStringLiteral(" : ") + reason, 1);
    return 0;
}

bool LoadThroughCopy(CMedImage& image, const QString& source, const QString& target, QString* why)
{
    // The image object reads a file by its ending: the copy keeps the slice's name.
    const QFileInfo t(target);
    // For a target "A_0003.dcm" the work file is ".load_A_0003.dcm" in the same folder; it is
    // removed on every path, whether or not the decode succeeds.
    const QString work = tz::JoinPath(t.path(), QStringLiteral(".load_") + t.fileName());
    if (!CopyOver(source, work)) {
        RemoveStoredFile(work);
        *why = QStringLiteral("cannot copy %1").arg(source);
        return false;
    }
    const bool loaded = image.LoadImageFile(work, QString());
    RemoveStoredFile(work);
    if (!loaded) {
        *why = QStringLiteral("cannot decode %1").arg(source)
            + (image.m_strMessage.isEmpty() ? QString() : QStringLiteral("\r\n") + image.m_strMessage);
        image.ReleaseImage(false);
    }
    return loaded;
}

QString ScriptSeparator() { return QString(66, QLatin1Char('#')); }

QString ScriptTimeStamp(StampOrder order)
{
    // The clock is read once, so the three parts belong to one moment. At 14:05:09 the first order
    // gives "140905", the second "140509".
    const QTime now = QTime::currentTime();
    return order == StampOrder::HourSecondMinute
               ? QString::asprintf("%02d%02d%02d", now.hour(), now.second(), now.minute())
               : QString::asprintf("%02d%02d%02d", now.hour(), now.minute(), now.second());
}

QString ScriptFolder(const JOB3D_CONTEXT& job, const QString& filePath)
{
    const QString folder = tz::store::StoredFolder(job.TempDown(), filePath);
    // The empty case is kept apart because appending the slash to it would name the file system's
    // root.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

const IMAGE_TABLE* FindInStudy(const JOB3D_CONTEXT& job, const char* typeCode)
{
    // The result points into job.imageList and holds only as long as that list is not changed.
    for (const IMAGE_TABLE& r : job.imageList)
        if (r.TYPE_CODE == QLatin1String(typeCode) && r.STUDY_UID == job.image.STUDY_UID)
            return &r;
    return nullptr;
}

QString OutputScriptText(const JOB3D_CONTEXT& job, bool bmpOnly)
{
    const QString sep = ScriptSeparator();
    const QString outFolder = job.cfg.m_str3DViewerOutput.isEmpty() ? job.TempDown() : job.cfg.m_str3DViewerOutput;
    return sep + kCrLf + QStringLiteral("CMV_ScriptOutput_Type002") + kCrLf + sep + kCrLf +
           (bmpOnly ? QStringLiteral("BMP") : QStringLiteral("BMP,PROJECT")) + kCrLf +
           QStringLiteral("FOLDER\t\t'Console Application'\t") + tz::ToWindowsPath(outFolder) + kCrLf + sep + kCrLf;
}

bool WriteScript(const QString& path, const QString& text, QString* why)
{
    // Whole or not at all: a viewer that reads a script never sees half of it.
    QDir().mkpath(QFileInfo(path).path());
    // Converted before the file is opened, so the length compared below is that of the encoded
    // bytes, not of the characters. Without commit, QSaveFile discards what was written and an
    // existing script stays.
    const QByteArray bytes = tz::UnicodeToLocal(text);
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    *why = f.errorString();
    return false;
}

void StopNoData(IJob3DHost& host, const QString& reason)
{
    // Logged first, since ShowMessage returns only once the user has answered the box.
    host.WriteLog(reason, 1);
    host.ShowMessage(GetMultiString(19, 0), GetMultiString(19, 1));
}

void StopNotAvailable(IJob3DHost& host, const QString& reason)
{
    host.WriteLog(reason, 1);
    host.ShowMessage(GetMultiString(20, 108), GetMultiString(20, 3));
}

bool StartViewer(const JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, int entry, const QStringList& args)
{
    // entry is used as an index unchecked, so the caller must have found a valid viewer entry
    // before.
    const QString configured = job.cfg.m_strViewerPath[entry];
    const QString program = tz::ResolveProgramFile(configured);
    QString error;
    // An empty program skips the start and leaves error empty, which is why the reason below is
    // chosen by program and not by error.
    if (program.isEmpty() || !host.StartProgram(program, args, QString(), &error)) {
        StopNotAvailable(host, QStringLiteral("%1: the viewer %2 did not start: %3")
                                   .arg(who, configured, program.isEmpty() ? QStringLiteral("no program file") : error));
        return false;
    }
    host.WriteLog(QStringLiteral("%1 started: %2 %3").arg(who, program, args.join(QLatin1Char(' '))), 2);
    return true;
}

} // namespace job3d
