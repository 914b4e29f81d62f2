// The package tree: folders and files with the room they take on a disc.
#include "DiscRecording.h"

#include <QDir>
#include <QFileInfo>

namespace {
constexpr std::uint64_t kSector = 2048;
}

CBaseObject::CBaseObject(QString path) : m_path(std::move(path)) {}

CBaseObject::~CBaseObject() = default;

QString CBaseObject::GetName() const
{
    const qsizetype cut = std::max(m_path.lastIndexOf(QLatin1Char('/')), m_path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? m_path : m_path.mid(cut + 1);
}

CFileObject::CFileObject(QString path) : CBaseObject(std::move(path)) {}

std::uint64_t CFileObject::GetDiscSize() const
{
    const QFileInfo info(m_path);
    if (!info.exists() || !info.isFile())
        return 0;
    const qint64 size = info.size();
    if (size <= 0)
        return 0;
    // Always one sector more than the data fills: a 2048-byte file counts two.
    return (static_cast<std::uint64_t>(size) / kSector + 1) * kSector;
}

CDirObject::CDirObject(QString path) : CBaseObject(std::move(path))
{
    const QDir dir(m_path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // A link to a folder could lead back up the tree; links count as the files they are.
        if (entry.isDir() && !entry.isSymLink())
            m_folders.push_back(std::make_unique<CDirObject>(entry.filePath()));
        else
            m_files.push_back(std::make_unique<CFileObject>(entry.filePath()));
    }
}

CDirObject::~CDirObject() = default;

std::uint64_t CDirObject::GetDiscSize() const
{
    std::uint64_t total = 0;
    for (const auto& folder : m_folders)
        total += folder->GetDiscSize();
    for (const auto& file : m_files)
        total += file->GetDiscSize();
    return total;
}
