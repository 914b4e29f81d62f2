/*
 * Joins a storage root with the path parts of a database row and returns a cleaned native path.
 * Each part passes IsInsideRoot before the join, and an empty string is the only sign of a
 * refusal, so callers must test for it.
 */
#include "ImageStore.h"
#include "Paths.h"

#include <QDir>

namespace tz::store {

bool IsInsideRoot(const QString& part) {
    if (part.startsWith(QLatin1Char('\\')) || part.startsWith(QLatin1Char('/'))) return false;
    if (part.contains(QLatin1Char(':'))) return false;  // a drive or a URL
    QString p = part;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Whole steps are compared, so a name such as "a..b" passes.
    for (const QString& step : p.split(QLatin1Char('/')))
        if (step == QLatin1String("..")) return false;
    return true;
}

QString StoredPath(const QString& root, const QString& filePath, const QString& fileName, const QString& suffix) {
    if (root.trimmed().isEmpty() || fileName.isEmpty()) return QString();
    if (!IsInsideRoot(filePath) || !IsInsideRoot(fileName) || !IsInsideRoot(suffix)) return QString();
    // No separator is put between folder and name; filePath has to bring its own at the end.
    QString rel = filePath + fileName + suffix;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(tz::ToNativePath(root) + QLatin1Char('/') + rel);
}

QString StoredFolder(const QString& root, const QString& filePath) {
    if (root.trimmed().isEmpty() || !IsInsideRoot(filePath)) return QString();
    QString rel = filePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(tz::ToNativePath(root) + QLatin1Char('/') + rel);
}

QString CtSlicePath(const QString& root, const QString& filePath, const QString& fileName, int slice) {
    // Slice 7 gives "_0007.dcm"; the padding is a minimum width, so longer numbers are not cut.
    return StoredPath(root, filePath, fileName, QStringLiteral("_%1.dcm").arg(slice, 4, 10, QLatin1Char('0')));
}

QString FileNameOf(const QString& path) {
    // Without a separator both searches give -1, and the whole text is returned.
    const int at = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(at + 1);
}

} // namespace tz::store
