#include "HttpsDownload.h"

// Stub until the download work lands.
namespace tz {
bool DownloadHttpsFile(const QString&, const QString&, const HttpsOptions&, QString* error)
{
    if (error) *error = QStringLiteral("not built");
    return false;
}
bool DownloadHttps(const QString&, QByteArray*, const HttpsOptions&, QString* error)
{
    if (error) *error = QStringLiteral("not built");
    return false;
}
} // namespace tz
