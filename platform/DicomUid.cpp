/*
 * Keeps one process-wide root behind a mutex and lets DCMTK generate new identifiers under it.
 * SetUidRoot checks a root by the same rules as a whole identifier before storing it.
 */
#include "DicomUid.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QStringList>

#include <mutex>

namespace tz {
namespace {

constexpr char kDefaultRoot[] = "1.2.276.0.7230010.3.1.4";
// Room for the unique part the generator adds after the root.
constexpr int kMaxRootLength = 40;

std::mutex g_rootMutex;
QByteArray g_root = QByteArray(kDefaultRoot);

} // namespace

QString DefaultUidRoot()
{
    return QString::fromLatin1(kDefaultRoot);
}

QString UidRoot()
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return QString::fromLatin1(g_root);
}

bool SetUidRoot(const QString& root)
{
    const QString value = root.trimmed();
    const bool ok = value.isEmpty() || (IsValidUid(value) && value.size() <= kMaxRootLength);
    std::lock_guard<std::mutex> lock(g_rootMutex);
    // A refused root ends up here too and replaces an earlier custom root with the default.
    g_root = ok && !value.isEmpty() ? value.toLatin1() : QByteArray(kDefaultRoot);
    return ok;
}

bool IsValidUid(const QString& uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    for (const QString& part : uid.split(QLatin1Char('.'))) {
        // A lone zero is allowed: 1.0.2 is valid, 1.02 is not.
        if (part.isEmpty() || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
    }
    return true;
}

QByteArray NewUid()
{
    // Copied under the lock, so the characters stay valid while another thread sets a root.
    QByteArray root;
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        root = g_root;
    }
    char buf[100];
    dcmGenerateUniqueIdentifier(buf, root.constData());
    return QByteArray(buf);
}

} // namespace tz
