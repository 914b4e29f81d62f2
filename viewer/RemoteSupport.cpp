/*
 * Brings a support program up to date and starts it, collecting the result of each stage in one
 * outcome record. RunRemoteSupport reads the installed version and the server settings, fetches
 * the version note, and calls UpdateTool when the note names a higher major version. A failed
 * download or check adds to the error text but does not stop the run: the tool found on disk
 * afterwards is still started. The order matters, since the note supplies both the version to
 * compare and the hash to check.
 */
#include "RemoteSupport.h"

#include "HttpsDownload.h"
#include "IniFile.h"
#include "Process.h"
#include "SysUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>

namespace {

const char* const kToolName = "TeamViewerQS.exe";
const char* const kNoteName = "TeamViewerQS.ini";

void AddError(RemoteSupportOutcome* o, const QString& text)
{
    // Several stages can fail in one run, so their texts are joined with "; " and the earlier ones
    // are kept.
    o->error = o->error.isEmpty() ? text : o->error + QStringLiteral("; ") + text;
}

QString FileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The file is hashed from the device rather than loaded whole. An unreadable file gives an
    // empty string, which cannot equal the 64 digits that UpdateTool requires.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Downloads the new tool beside the old one, checks it against the note's hash and puts it in place. The old
// tool stays as it is unless every step succeeded.
void UpdateTool(const QString& url, const QString& toolPath, const QString& expectedSha,
                const tz::HttpsOptions& options, RemoteSupportOutcome* o)
{
    static const QRegularExpression hexSha(QStringLiteral("^[0-9a-f]{64}$"));
    // Only lower-case digits match, so the caller lowers the note's text first. Checking before
    // the download avoids fetching a file that could not be verified.
    if (!hexSha.match(expectedSha).hasMatch()) {
        AddError(o, QStringLiteral("the version note gives no valid sha256: the support tool is not updated"));
        return;
    }
    const QFileInfo tool(toolPath);
    // Placed in the tool's own folder so that the later rename stays within one file system;
    // rename(2) cannot move a file across two.
    QTemporaryFile temp(tool.absolutePath() + QStringLiteral("/.") + tool.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        AddError(o, QStringLiteral("no temporary file beside %1: %2").arg(toolPath, temp.errorString()));
        return;
    }
    const QString tempPath = temp.fileName();
    // Closing keeps the file on disk for the download to fill by name. Until auto-removal is
    // switched off, each early return deletes it when temp goes out of scope.
    temp.close();
    QString error;
    if (!tz::DownloadHttpsFile(url, tempPath, options, &error)) {
        AddError(o, QStringLiteral("the support tool was not downloaded: %1").arg(error));
        return;
    }
    const QString actual = FileSha256(tempPath);
    if (actual != expectedSha) {
        AddError(o, QStringLiteral("the downloaded support tool does not match the version note's sha256 "
                                   "(got %1): it is not used")
                        .arg(actual.isEmpty() ? QStringLiteral("none") : actual));
        return;
    }
    o->toolFetched = true;
    // A temporary file is created without execute permission, so it is set here (rwxr-xr-x) before
    // the file takes the tool's name.
    if (!QFile::setPermissions(tempPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        AddError(o, QStringLiteral("the downloaded support tool cannot be made executable"));
        return;
    }
    // rename(2) replaces the old file in one step, also while an older copy still runs.
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(toolPath).constData()) != 0) {
        AddError(o, QStringLiteral("the support tool cannot be replaced: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    // The rename has used up the temporary name, so nothing is left for the destructor to remove.
    temp.setAutoRemove(false);
    o->toolReplaced = true;
}

} // namespace

RemoteSupportOutcome RunRemoteSupport(const QString& programFolder, const QString& iniPath)
{
    RemoteSupportOutcome o;
    const QDir folder(programFolder);
    const QString toolPath = folder.filePath(QLatin1String(kToolName));
    const QString notePath = folder.filePath(QLatin1String(kNoteName));

    std::uint16_t major = 0;
    // A missing tool leaves major at 0, so a note offering version 1 or higher leads to a
    // download.
    if (QFileInfo::exists(toolPath))
        GetModuleVersionString2(toolPath, &major, nullptr, nullptr, nullptr);
    o.installedMajor = major;

    QString server = tz::IniFile::ReadString(iniPath, QStringLiteral("RemoteSupport"), QStringLiteral("Server"))
                         .trimmed();
    // The paths below add their own leading slash; a setting that ends in "//" loses both.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    tz::HttpsOptions options;
    QString caFile = tz::IniFile::ReadString(iniPath, QStringLiteral("RemoteSupport"), QStringLiteral("CAFile"))
                         .trimmed();
    // A relative path is taken from the program folder, not from the process's current directory.
    if (!caFile.isEmpty() && QFileInfo(caFile).isRelative())
        caFile = folder.filePath(caFile);
    options.caFile = caFile;

    // Without a server, or with one we cannot verify, nothing is fetched: the tool as it is starts.
    bool download = false;
    if (server.isEmpty()) {
        // no server configured: nothing to fetch
    } else if (!server.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        AddError(&o, QStringLiteral("the support server is not an https address: nothing is downloaded"));
    } else {
        download = true;
    }

    if (download) {
        tz::HttpsOptions noteOptions = options;
        // The limit is set on a copy, so it applies to the small note and not to the tool's
        // download.
        noteOptions.maxBytes = 64 * 1024;
        QString error;
        o.noteFetched = tz::DownloadHttpsFile(server + QStringLiteral("/img/") + QLatin1String(kNoteName), notePath,
                                              noteOptions, &error);
        if (!o.noteFetched)
            AddError(&o, QStringLiteral("the version note was not downloaded: %1").arg(error));
    }

    // Read even when nothing was downloaded, so a note already on disk still sets availableMajor.
    const tz::IniFile::Contents note = tz::IniFile::ReadAll(notePath);
    o.availableMajor = note.Int(QStringLiteral("info"), QStringLiteral("available_version"), 12);
    // Without available_version the default 12 applies: an installed 11 is updated, an installed
    // 12 is left alone.
    if (download && o.installedMajor < o.availableMajor) {
        const QString sha = note.String(QStringLiteral("info"), QStringLiteral("sha256")).trimmed().toLower();
        UpdateTool(server + QStringLiteral("/img/") + QLatin1String(kToolName), toolPath, sha, options, &o);
    }

    // Looked up only now, so that a tool just put in place by UpdateTool is seen.
    const QFileInfo tool(toolPath);
    if (!tool.exists()) {
        AddError(&o, QStringLiteral("there is no support tool %1").arg(toolPath));
        return o;
    }
    if (!tool.isFile() || !tool.isExecutable()) {
        AddError(&o, QStringLiteral("the support tool %1 is not executable").arg(toolPath));
        return o;
    }
    QString error;
    const pid_t pid = tz::StartProcess(toolPath, QStringList(), folder.absolutePath(), &error);
    if (pid <= 0) {
        AddError(&o, QStringLiteral("the support tool did not start: %1").arg(error));
        return o;
    }
    tz::ReleaseProcess(pid);
    // error may still hold the text of a failed download here, so a caller has to look at both
    // fields.
    o.started = true;
    return o;
}
