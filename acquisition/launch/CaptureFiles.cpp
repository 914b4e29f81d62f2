#include "CaptureLaunch.h"

#include "FileUtil.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

// A file (its attributes cleared first) or a folder with its tree; a link goes, not what it points at.
void RemoveEntry(const QFileInfo& e)
{
    if (e.isDir() && !e.isSymLink()) {
        DeleteFolderTree(e.filePath());
        QDir(e.absolutePath()).rmdir(e.fileName());
    } else {
        QFile::setPermissions(e.filePath(), QFile::permissions(e.filePath()) | QFileDevice::WriteOwner);
        QFile::remove(e.filePath());
    }
}

bool IsPendingCapture(const QString& folder)
{
    const QStringList marks = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& m : marks)
        if (m.compare(QLatin1String("CaptureInfo.ini"), Qt::CaseInsensitive) == 0 ||
            m.compare(QLatin1String("Error_CaptureInfo.ini"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The entry of folder named name without regard to case; empty when none.
QString Child(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return QString();
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return tz::JoinPath(folder, e);
    return QString();
}

// Empties a work folder's proj and slice folders but for the pending captures and their projection twins.
void ClearWorkFolder(const QString& temp, QStringList* kept)
{
    const QString slice = Child(temp, QStringLiteral("Slice"));
    const QString proj = Child(temp, QStringLiteral("Proj"));
    QStringList pending;
    if (!slice.isEmpty() && !QFileInfo(slice).isSymLink())
        for (const QFileInfo& e : QDir(slice).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!e.isSymLink() && IsPendingCapture(e.filePath()))
                pending << e.fileName();
    for (const QString& folder : {proj, slice}) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
            continue;
        for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (e.isDir() && !e.isSymLink() && pending.contains(e.fileName())) {
                if (folder == slice)
                    kept->push_back(QDir::toNativeSeparators(e.filePath()));
                continue;
            }
            RemoveEntry(e);
        }
    }
}

} // namespace

QString ProgramFile(const QString& relativeName)
{
    QString rest = relativeName;
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString at = tz::ProgramFolder();
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        const QString found = QFileInfo::exists(tz::JoinPath(at, part)) ? QString() : Child(at, part);
        at = found.isEmpty() ? tz::JoinPath(at, part) : found;
    }
    return at;
}

void ClearFolderContents(const QString& folder)
{
    const QString native = tz::ToNativePath(folder);
    const QFileInfo info(native);
    // A link is neither followed nor emptied: only what lies in the folder itself goes.
    if (native.isEmpty() || !info.isDir() || info.isSymLink())
        return;
    for (const QFileInfo& e : QDir(native).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        RemoveEntry(e);
}

QStringList FreeCaptureDiskSpace(const QString& storePath)
{
    QStringList kept;
    ClearWorkFolder(ProgramFile(QStringLiteral("Temp")), &kept);
    ClearFolderContents(ProgramFile(QStringLiteral("TempDown")));
    if (!storePath.isEmpty()) {
        const QString store = tz::ToNativePath(storePath);
        ClearWorkFolder(Child(store, QStringLiteral("Temp")), &kept);
        ClearFolderContents(Child(store, QStringLiteral("TempDown")));
    }
    return kept;
}

namespace capture {

namespace {
std::mutex g_lock;
DiskFreeSource g_source;
} // namespace

void SetDiskFreeSource(DiskFreeSource source)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_source = std::move(source);
}

std::int64_t DiskFreeMB(const QString& storePath)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_source)
            return g_source(storePath);
    }
    // The volume of the store path (the drive of its first character on the original system).
    return static_cast<std::int64_t>(GetDiskFreeSpaceMBForPath(tz::ToNativePath(storePath)));
}

} // namespace capture
