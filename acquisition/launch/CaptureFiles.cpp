#include "CaptureLaunch.h"

#include "FileUtil.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

QString ProgramFile(const QString& relativeName)
{
    QString rest = relativeName;
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString at = tz::ProgramFolder();
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        QString next = tz::JoinPath(at, part);
        if (!QFileInfo::exists(next)) {
            const QStringList entries =
                QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            for (const QString& e : entries)
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    next = tz::JoinPath(at, e);
                    break;
                }
        }
        at = next;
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
    QDir dir(native);
    for (const QFileInfo& e : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (e.isDir() && !e.isSymLink()) {
            DeleteFolderTree(e.filePath());
            dir.rmdir(e.fileName());
        } else {
            QFile::setPermissions(e.filePath(), QFile::permissions(e.filePath()) | QFileDevice::WriteOwner);
            QFile::remove(e.filePath());
        }
    }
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
