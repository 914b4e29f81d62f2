#pragma once
// File downloads over HTTPS only: the peer's certificate and host name are verified (the system's CA store, or a
// CA file given), redirects stay on HTTPS, and the file is written to a temporary file beside the target that
// replaces the target only when the whole body arrived with status 200. Uploads by one POST over HTTPS with the
// same verification.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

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

// One POST: the body and the header lines ("Name: value"; "Name:" drops a header libcurl would add) as given,
// HTTP/1.1, redirects not followed. A proxy comes from the environment (https_proxy, no_proxy) as libcurl reads it.
struct HttpsPost {
    QByteArray body;
    QList<QByteArray> headers;
    QByteArray userAgent;
    int maxHeaderBytes = 2048;  // of the answer's raw headers kept
    int maxBodyBytes = 1024;    // of the answer's body kept; nothing after it is read
    std::function<bool()> cancelled;  // when set, asked while the transfer runs; true stops it
};

struct HttpsAnswer {
    long status = 0;     // 0: no answer came
    QByteArray headers;  // the final answer's status and header lines as they came, cut to maxHeaderBytes
    QByteArray body;     // cut to maxBodyBytes
};

// True when the server answered with a 2xx status. False with *error for a URL that is not https://, a failed
// connection or verification, a time-out, a cancel, or any other status (*answer then holds what came).
bool PostHttps(const QString& url, const HttpsPost& post, const HttpsOptions& options, HttpsAnswer* answer,
               QString* error = nullptr);

// The file SSL_CERT_FILE names, when it is a readable file: a trust store handed over the way OpenSSL takes it
// (a clinic's private CA, a test's CA). Empty otherwise.
QString CaFileFromEnvironment();

} // namespace tz
