#pragma once
// A loopback web server for one test: python3's http.server serving a folder, over TLS with a throw-away test CA
// and a server certificate for 127.0.0.1 and localhost (made with the openssl command), or over plain HTTP.
// "/redirect?to=<address>" answers 302 to that address; "/stream?n=<count>" sends count bytes without announcing
// a length. Every request path is appended to a log the test reads ("POST <path>" for a POST). A POST's request
// line with its headers and its body are kept, one pair of files per request; it is answered with the status,
// extra header lines and body the test set (200, none and "ok" unless set).
#include "RunTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

class HttpsTestServer
{
public:
    enum class Mode { Https, PlainHttp };

    explicit HttpsTestServer(Mode mode = Mode::Https) : m_mode(mode) {}
    ~HttpsTestServer() { Stop(); }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Makes the certificates (HTTPS), writes the server script and starts it; *error says why it failed.
    bool Start(QString* error = nullptr)
    {
        if (!m_dir.isValid())
            return Fail(error, QStringLiteral("no temporary folder"));
        QDir().mkpath(Root());
        if (m_mode == Mode::Https && !MakeCertificates(error))
            return false;
        const QString script = m_dir.filePath(QStringLiteral("server.py"));
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(kScript) != qint64(qstrlen(kScript)))
            return Fail(error, QStringLiteral("cannot write the server script"));
        f.close();
        QDir().mkpath(m_dir.filePath(QStringLiteral("posts")));
        QStringList args{script, Root(), LogPath()};
        if (m_mode == Mode::Https)
            args << m_dir.filePath(QStringLiteral("server.pem")) << m_dir.filePath(QStringLiteral("server.key"));
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_proc.waitForStarted(20000))
            return Fail(error, QStringLiteral("python3 did not start"));
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (timer.elapsed() < 30000 && m_proc.state() == QProcess::Running) {
            m_proc.waitForReadyRead(200);
            out += m_proc.readAllStandardOutput();
            const qsizetype at = out.indexOf("PORT ");
            const qsizetype end = at >= 0 ? out.indexOf('\n', at) : -1;
            if (end > at) {
                m_port = out.mid(at + 5, end - at - 5).trimmed().toInt();
                return m_port > 0 || Fail(error, QStringLiteral("no port in: %1").arg(QString::fromUtf8(out)));
            }
        }
        return Fail(error, QStringLiteral("the server did not come up: %1")
                               .arg(QString::fromUtf8(out + m_proc.readAllStandardError())));
    }

    void Stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    int Port() const { return m_port; }
    // "https://127.0.0.1:<port>" (or http://), no trailing slash.
    QString BaseUrl(const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("%1://%2:%3")
            .arg(m_mode == Mode::Https ? QStringLiteral("https") : QStringLiteral("http"), host)
            .arg(m_port);
    }
    QString Url(const QString& path) const { return BaseUrl() + path; }
    // The test CA's certificate (PEM); empty for plain HTTP.
    QString CaFile() const { return m_mode == Mode::Https ? m_dir.filePath(QStringLiteral("ca.pem")) : QString(); }
    // The served folder.
    QString Root() const { return m_dir.filePath(QStringLiteral("www")); }

    // Puts a file into the served folder (relative path, folders made as needed).
    bool PutFile(const QString& relPath, const QByteArray& data) const
    {
        const QString path = Root() + QLatin1Char('/') + relPath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    // Paths of the requests the server has answered (or begun to answer), in order.
    QStringList Requests() const
    {
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // One POST as the server read it.
    struct Post {
        QByteArray head;  // request line and header lines, CR LF after each, as they came
        QByteArray body;
        // The value of the first header of that name (case ignored), empty when there is none.
        QByteArray Header(const QByteArray& name) const
        {
            const QList<QByteArray> lines = head.split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    return line.mid(colon + 1).trimmed();
            }
            return QByteArray();
        }
        // Header names in the order they came.
        QList<QByteArray> HeaderNames() const
        {
            QList<QByteArray> names;
            const QList<QByteArray> lines = head.split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    names << lines[i].left(colon).trimmed();
            }
            return names;
        }
    };
    // The POSTs the server has read, in order.
    std::vector<Post> Posts() const
    {
        std::vector<Post> posts;
        for (int n = 1;; ++n) {
            QFile head(PostFile(n, "head")), body(PostFile(n, "body"));
            // The body file is written last: a request is complete once it is there.
            if (!body.exists() || !head.open(QIODevice::ReadOnly) || !body.open(QIODevice::ReadOnly))
                return posts;
            posts.push_back(Post{head.readAll(), body.readAll()});
        }
    }
    // The answer to the next POSTs: status, extra header lines (each "Name: value"), body.
    bool SetPostAnswer(int status, const QByteArray& body = "ok", const QList<QByteArray>& headerLines = {}) const
    {
        return Write(QStringLiteral("post_status"), QByteArray::number(status))
               && Write(QStringLiteral("post_headers"), headerLines.join("\n"))
               && Write(QStringLiteral("post_answer"), body);
    }

private:
    QString PostFile(int n, const char* kind) const
    {
        return m_dir.filePath(QStringLiteral("posts/%1.%2").arg(n).arg(QLatin1String(kind)));
    }
    bool Write(const QString& name, const QByteArray& data) const
    {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }
    QString LogPath() const { return m_dir.filePath(QStringLiteral("requests.log")); }

    static bool Fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

    bool MakeCertificates(QString* error)
    {
        const QString d = m_dir.path() + QLatin1Char('/');
        const QString ext = d + QStringLiteral("server.ext");
        QFile e(ext);
        if (!e.open(QIODevice::WriteOnly))
            return Fail(error, QStringLiteral("cannot write the certificate extensions"));
        e.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        e.close();
        const QString openssl = QStringLiteral("openssl");
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const QList<QStringList> steps{
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                + QStringList{QStringLiteral("-keyout"), d + QStringLiteral("ca.key"), QStringLiteral("-out"),
                              d + QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                              QStringLiteral("-subj"), QStringLiteral("/CN=Throw-away test CA"),
                              QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                              QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            QStringList{QStringLiteral("req")} + ec
                + QStringList{QStringLiteral("-keyout"), d + QStringLiteral("server.key"), QStringLiteral("-out"),
                              d + QStringLiteral("server.csr"), QStringLiteral("-subj"),
                              QStringLiteral("/CN=localhost")},
            QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        d + QStringLiteral("server.csr"), QStringLiteral("-CA"), d + QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), d + QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), d + QStringLiteral("server.pem"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"), ext}};
        for (const QStringList& step : steps) {
            const ToolResult r = RunTool(openssl, step, {}, 60000);
            if (r.code != 0)
                return Fail(error, QStringLiteral("openssl %1 failed: %2").arg(step.first(), r.out));
        }
        return true;
    }

    // argv: folder, request log, [certificate, key]. The TLS handshake runs in the request's own thread, so a
    // client that never finishes it cannot hold up the others.
    static constexpr const char* kScript = R"PY(import os, sys, ssl, functools, threading, http.server
from urllib.parse import unquote
root, log = sys.argv[1], sys.argv[2]
base = os.path.dirname(log)
posts = 0
ctx = None
if len(sys.argv) > 4:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[3], sys.argv[4])
lock = threading.Lock()
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with lock:
            with open(log, 'a') as f:
                f.write(self.path + '\n')
        if self.path.startswith('/redirect?to='):
            self.send_response(302)
            self.send_header('Location', unquote(self.path[len('/redirect?to='):]))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if self.path.startswith('/stream?n='):
            self.send_response(200)
            self.end_headers()
            left = int(self.path[len('/stream?n='):])
            while left > 0:
                part = min(left, 65536)
                self.wfile.write(b'x' * part)
                left -= part
            return
        return super().do_GET()
    def do_POST(self):
        with lock:
            with open(log, 'a') as f:
                f.write('POST ' + self.path + '\n')
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length > 0 else b''
        head = (self.requestline + '\r\n').encode('latin-1')
        for name, value in self.headers.raw_items():
            head += (name + ': ' + value + '\r\n').encode('latin-1')
        with lock:
            global posts
            posts += 1
            n = posts
        with open(os.path.join(base, 'posts', '%d.head' % n), 'wb') as f:
            f.write(head)
        with open(os.path.join(base, 'posts', '%d.body.part' % n), 'wb') as f:
            f.write(body)
        os.rename(os.path.join(base, 'posts', '%d.body.part' % n), os.path.join(base, 'posts', '%d.body' % n))
        status, extra, answer = 200, b'', b'ok'
        if os.path.exists(os.path.join(base, 'post_status')):
            status = int(open(os.path.join(base, 'post_status')).read() or 200)
            extra = open(os.path.join(base, 'post_headers'), 'rb').read()
            answer = open(os.path.join(base, 'post_answer'), 'rb').read()
        self.send_response(status)
        for line in extra.split(b'\n'):
            if b':' in line:
                name, value = line.split(b':', 1)
                self.send_header(name.decode('latin-1').strip(), value.decode('latin-1').strip())
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def get_request(self):
        sock, addr = self.socket.accept()
        if ctx is not None:
            sock = ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr
    def handle_error(self, request, client_address):
        pass
httpd = Server(('127.0.0.1', 0), functools.partial(Handler, directory=root))
print('PORT', httpd.server_address[1], flush=True)
httpd.serve_forever()
)PY";

    Mode m_mode;
    QTemporaryDir m_dir;
    QProcess m_proc;
    int m_port = 0;
};
