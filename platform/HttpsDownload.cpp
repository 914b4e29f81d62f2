/*
 * Runs single libcurl transfers over HTTPS: GETs whose body goes to memory or to a file, and a
 * POST that keeps a bounded part of the answer. Both kinds take their handle from NewHttpsTransfer
 * and their verification and time-outs from SetVerifiedHttps. The two downloads each give Fetch a
 * sink, and WriteBody checks status and size before a piece goes there. libcurl reports a stop by
 * a write callback merely as a write error, so these callbacks leave flags in a struct on the
 * caller's stack, which is read after curl_easy_perform returns.
 */
#include "HttpsDownload.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace tz {

namespace {

// Transfers may start on several threads at once; call_once makes the later ones wait until the
// first has finished the process-wide set-up.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address as an error text may show it: without user name or password.
QString ShownUrl(const QString& url)
{
    const QUrl u(url);
    if (!u.isValid())
        return url.left(200);
    return u.toString(QUrl::RemoveUserInfo).left(200);
}

// A null error means the caller wants no text. The public functions also pass an empty text on
// success, which clears an older message.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// What Fetch shares with WriteBody during one transfer. curl is borrowed from Fetch's CurlHandle,
// and the three flags tell apart stops that libcurl reports alike.
struct Transfer {
    CURL* curl = nullptr;
    qint64 maxBytes = 0;
    qint64 received = 0;
    bool tooLarge = false;
    bool wrongStatus = false;
    bool sinkFailed = false;
    std::function<bool(const char*, qint64)> sink;
};

// Returning fewer bytes than were handed in makes libcurl end the transfer with CURLE_WRITE_ERROR,
// so each refusal sets its flag and returns 0.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Only the final answer's body reaches here (libcurl drops the bodies of redirects it follows); an error
    // page is not stored anywhere, so stop at its first byte.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        t->wrongStatus = true;
        return 0;
    }
    // Tested before the sink sees the piece, so the sink never gets more than maxBytes: with a
    // limit of 1000 and 900 received, a piece of 200 is refused whole. This also covers answers
    // that announce no length.
    if (t->received + qint64(n) > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (!t->sink(data, qint64(n))) {
        t->sinkFailed = true;
        return 0;
    }
    t->received += qint64(n);
    return n;
}

bool IsHttpsUrl(const QString& url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

using CurlHandle = std::unique_ptr<CURL, void (*)(CURL*)>;

// A handle for one transfer to an https:// address; null, with *error set, for any other address or when none can be
// made. what names the transfer in the error.
CurlHandle NewHttpsTransfer(const QString& url, const QString& what, QString* error)
{
    CurlHandle curl(nullptr, curl_easy_cleanup);
    if (!IsHttpsUrl(url)) {
        SetError(error, QStringLiteral("not an https address: %1").arg(ShownUrl(url)));
        return curl;
    }
    GlobalInit();
    curl.reset(curl_easy_init());
    if (!curl)
        SetError(error, QStringLiteral("the %1 could not be prepared").arg(what));
    return curl;
}

// What every transfer has: HTTPS only, the peer and its host name verified, the time-outs. url and ca must outlive
// the transfer.
void SetVerifiedHttps(CURL* c, const QByteArray& url, const QByteArray& ca, const HttpsOptions& options)
{
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // VERIFYPEER checks the certificate chain, and VERIFYHOST at 2 checks that the certificate is
    // for the host in the address. Either alone would accept a peer the other rejects.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    // libcurl reads 0 as its own default for connecting and as no limit at all for the total, so 0
    // and negative values become 1 ms. The casts matter because curl_easy_setopt is variadic and
    // reads a long.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, options.connectTimeoutMs)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(qMax(1, options.totalTimeoutMs)));
    // Workers call this: no signals for name lookups.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
}

// One GET over HTTPS; the body goes to sink piece by piece. False with *error set on any failure.
bool Fetch(const QString& url, const HttpsOptions& options, const std::function<bool(const char*, qint64)>& sink,
           QString* error)
{
    const CurlHandle curl = NewHttpsTransfer(url, QStringLiteral("download"), error);
    if (!curl)
        return false;
    Transfer t;
    t.curl = curl.get();
    // A negative limit counts as 0, with which WriteBody refuses the first body byte.
    t.maxBytes = options.maxBytes < 0 ? 0 : options.maxBytes;
    t.sink = sink;
    char curlError[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caBytes = options.caFile.isEmpty() ? QByteArray() : QFile::encodeName(options.caFile);
    CURL* c = curl.get();
    SetVerifiedHttps(c, urlBytes, caBytes, options);
    // Redirects have a protocol list of their own. A redirect to plain http fails the transfer, as
    // does a sixth one in a row.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // A length announced beyond the limit is refused before the body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const QString shown = ShownUrl(url);
    // The flags are looked at before rc: after a stop by WriteBody, rc alone would show a write
    // error and hide the cause.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        SetError(error, QStringLiteral("%1: the file is larger than %2 bytes").arg(shown).arg(t.maxBytes));
        return false;
    }
    // An answer without a body, such as a 204, may end with CURLE_OK without WriteBody having seen
    // its status, so it is tested here too.
    if (t.wrongStatus || (rc == CURLE_OK && status != 200)) {
        SetError(error, QStringLiteral("%1: the server answered with status %2").arg(shown).arg(status));
        return false;
    }
    if (t.sinkFailed) {
        SetError(error, QStringLiteral("%1: the download could not be written").arg(shown));
        return false;
    }
    // What remains are libcurl's own failures, such as a refused connection, a bad certificate or
    // a time-out. The error buffer can stay empty, and then the general text for the code is used.
    if (rc != CURLE_OK) {
        const QString why = curlError[0] ? QString::fromLocal8Bit(curlError).trimmed()
                                         : QString::fromLatin1(curl_easy_strerror(rc));
        SetError(error, QStringLiteral("%1: %2").arg(shown, why));
        return false;
    }
    return true;
}

// PostHttps's counterpart to Transfer. The pointers are borrowed from that call and valid only
// while it runs.
struct Answer {
    HttpsAnswer* answer = nullptr;
    int maxHeaderBytes = 0;
    int maxBodyBytes = 0;
    bool stoppedAtLimit = false;
    const std::function<bool()>* cancelled = nullptr;
};

// libcurl calls this repeatedly during the transfer. A result other than 0 aborts it, and
// PostHttps then reports a failure with status 0.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* a = static_cast<Answer*>(user);
    return a->cancelled && *a->cancelled && (*a->cancelled)() ? 1 : 0;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* user)
{
    auto* a = static_cast<Answer*>(user);
    const size_t n = size * count;
    // A new status line (an interim 1xx answer was there before) starts the final answer's headers again.
    if (n >= 5 && memcmp(data, "HTTP/", 5) == 0)
        a->answer->headers.clear();
    // Lines past the limit are cut but still reported as taken, since a smaller count would abort
    // the transfer. With a limit of 2048 and 2000 bytes kept, a line of 100 adds 48 and later ones
    // nothing.
    const qsizetype room = qMax(0, a->maxHeaderBytes) - a->answer->headers.size();
    if (room > 0)
        a->answer->headers.append(data, qMin<qsizetype>(room, qsizetype(n)));
    return n;
}

size_t KeepBody(char* data, size_t size, size_t count, void* user)
{
    auto* a = static_cast<Answer*>(user);
    const size_t n = size * count;
    // With a limit of 1024, two pieces of 600 bytes leave room for 424 of the second, and the
    // transfer stops there. A body of exactly 1024 bytes fits and ends normally.
    const qsizetype room = qMax(0, a->maxBodyBytes) - a->answer->body.size();
    if (qsizetype(n) <= room) {
        a->answer->body.append(data, qsizetype(n));
        return n;
    }
    // The rest of the answer is neither kept nor waited for.
    if (room > 0)
        a->answer->body.append(data, room);
    a->stoppedAtLimit = true;
    return 0;
}

} // namespace

bool PostHttps(const QString& url, const HttpsPost& post, const HttpsOptions& options, HttpsAnswer* answer,
               QString* error)
{
    // The caller's answer is reset before anything can fail, so a refused address does not leave
    // an earlier result in it.
    HttpsAnswer got;
    if (answer)
        *answer = got;
    const CurlHandle curl = NewHttpsTransfer(url, QStringLiteral("upload"), error);
    if (!curl)
        return false;
    curl_slist* headerList = nullptr;
    for (const QByteArray& line : post.headers) {
        curl_slist* next = curl_slist_append(headerList, line.constData());
        // A failed append returns null and leaves the old list as it was, so that list must still
        // be freed here.
        if (!next) {
            curl_slist_free_all(headerList);
            SetError(error, QStringLiteral("the upload could not be prepared"));
            return false;
        }
        headerList = next;
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(headerList, curl_slist_free_all);

    Answer a;
    a.answer = &got;
    a.maxHeaderBytes = post.maxHeaderBytes;
    a.maxBodyBytes = post.maxBodyBytes;
    char curlError[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caBytes = options.caFile.isEmpty() ? QByteArray() : QFile::encodeName(options.caFile);
    CURL* c = curl.get();
    SetVerifiedHttps(c, urlBytes, caBytes, options);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    if (!post.userAgent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, post.userAgent.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size lets the body hold NUL bytes. libcurl does not copy POSTFIELDS, so
    // post.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post.body.constData());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &KeepHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    if (post.cancelled) {
        a.cancelled = &post.cancelled;
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &got.status);
    // Reaching the body limit ends in CURLE_WRITE_ERROR by KeepBody's own doing, so it counts as a
    // complete answer.
    const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && a.stoppedAtLimit);
    if (!answered)
        got.status = 0;  // a status line alone, with the answer cut short, is no answer
    // Copied before the status test, so the caller can also read the headers and body of a 404 or
    // of a redirect.
    if (answer)
        *answer = got;
    const QString shown = ShownUrl(url);
    if (!answered) {
        const QString why = curlError[0] ? QString::fromLocal8Bit(curlError).trimmed()
                                         : QString::fromLatin1(curl_easy_strerror(rc));
        SetError(error, QStringLiteral("%1: %2").arg(shown, why));
        return false;
    }
    if (got.status < 200 || got.status > 299) {
        SetError(error, QStringLiteral("%1: the server answered with status %2").arg(shown).arg(got.status));
        return false;
    }
    SetError(error, QString());
    return true;
}

QString CaFileFromEnvironment()
{
    const QString path = qEnvironmentVariable("SSL_CERT_FILE");
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    // Made absolute so that a later change of the current directory does not matter.
    return info.isFile() && info.isReadable() ? info.absoluteFilePath() : QString();
}

bool DownloadHttps(const QString& url, QByteArray* body, const HttpsOptions& options, QString* error)
{
    // Collected apart from *body, which is thus unchanged when the transfer fails halfway.
    QByteArray data;
    const bool ok = Fetch(
        url, options,
        [&data](const char* p, qint64 n) {
            data.append(p, n);
            return true;
        },
        error);
    if (ok) {
        if (body)
            *body = std::move(data);
        SetError(error, QString());
    }
    return ok;
}

bool DownloadHttpsFile(const QString& url, const QString& targetPath, const HttpsOptions& options, QString* error)
{
    // Fetch tests the address too, but only after the temporary file would have been opened.
    if (!IsHttpsUrl(url)) {
        SetError(error, QStringLiteral("not an https address: %1").arg(ShownUrl(url)));
        return false;
    }
    QSaveFile out(targetPath);
    // Never write into the target itself: it changes only by the final rename.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        SetError(error, QStringLiteral("%1 cannot be written: %2").arg(targetPath, out.errorString()));
        return false;
    }
    // A short write counts as a failure: the sink returns false and Fetch stops.
    const bool ok = Fetch(
        url, options, [&out](const char* p, qint64 n) { return out.write(p, n) == n; }, error);
    if (!ok) {
        // Drops the temporary file. Fetch has already set *error.
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        SetError(error, QStringLiteral("%1 cannot be written: %2").arg(targetPath, out.errorString()));
        return false;
    }
    SetError(error, QString());
    return true;
}

} // namespace tz
