#pragma once
// File downloads over HTTPS only: the peer's certificate and host name are verified (the system's CA store, or a
// CA file given), redirects stay on HTTPS, and the file is written to a temporary file beside the target that
// replaces the target only when the whole body arrived with status 200.
#include <QByteArray>
#include <QString>

namespace tz {

struct HttpsOptions {
    QString caFile;          // extra trust anchors (PEM); empty: the system's store
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 120000;
    qint64 maxBytes = qint64(512) * 1024 * 1024;
};

// False with *error set for a URL that is not https://, a failed connection or verification, a status other
// than 200, a body over maxBytes, or a failed write; the target is then untouched.
bool DownloadHttpsFile(const QString& url, const QString& targetPath, const HttpsOptions& options,
                       QString* error = nullptr);
// The same into memory.
bool DownloadHttps(const QString& url, QByteArray* body, const HttpsOptions& options, QString* error = nullptr);

} // namespace tz
