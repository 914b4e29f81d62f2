/*
 * Passes a picture to another program of the same user: its pixels go on the clipboard in a fixed
 * byte layout, and messages go over a local socket as text lines, each answered by a line.
 * CephReceiver keeps one connection across messages; Send opens it through Connect when needed,
 * which checks the peer's user before anything is written. Failures come back as texts or in
 * m_strError, not as exceptions. The remaining functions work out the drag cursor and the pixel
 * spacing.
 */
#include "CephHandOver.h"
#include "ExternalMessages.h"
#include "ViewerMessages.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

// The result has no header, just width * height * 4 bytes in the order blue, green, red, alpha: an
// opaque red pixel is 0, 0, 255, 255. A null image gives an empty array, which CephPutOnClipboard
// refuses.
QByteArray CephArgbBytes(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage argb = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width();
    const int h = argb.height();
    // The product is widened before multiplying: 30000 x 20000 pixels need 2,400,000,000 bytes,
    // more than an int holds.
    QByteArray bytes(qsizetype(w) * h * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    // Row by row: a QImage row may be padded, the hand-over's rows are not; the byte order is fixed, whatever
    // the machine's.
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = row[x];
            *out++ = uchar(qBlue(p));
            *out++ = uchar(qGreen(p));
            *out++ = uchar(qRed(p));
            *out++ = uchar(qAlpha(p));
        }
    }
    return bytes;
}

// The cursor is 64 high with the width in proportion, rounded down but at least 1: 2000 x 1000
// gives 128 x 64, and 10 x 1000 gives 1 x 64. An empty picture gives an invalid size.
QSize CephDragCursorSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const int w = int(qint64(width) * 64 / height);
    return {w < 1 ? 1 : w, 64};
}

QPixmap CephDragCursorPixmap(const QImage& image)
{
    const QSize size = CephDragCursorSize(image.width(), image.height());
    if (size.isEmpty())
        return {};
    // The canvas has no alpha and starts uninitialised, so the black fill is what shows through
    // transparent parts.
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        // The inner block ends the painter before the canvas is converted.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), image);
    }
    return QPixmap::fromImage(canvas);
}

int CephHandOverSpacing(bool hasPixelSpacing, int pixelSpacingX)
{
    // Integer division drops the remainder: 125 gives 12, and a value from 0 to 9 gives 0. Without
    // a spacing the answer is 2.
    return hasPixelSpacing ? pixelSpacingX / 10 : 2;
}

// Returns an empty text on success, otherwise the error.
QString CephPutOnClipboard(const QByteArray& bytes)
{
    // The clipboard exists only with a GUI application; with none, or a plain QCoreApplication,
    // the cast gives null and the clipboard is not asked for.
    QClipboard* cb = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                                   : nullptr;
    if (!cb)
        return QStringLiteral("Error OpenClipboard");
    if (bytes.isEmpty())
        return QStringLiteral("Error RegistClipboard");
    const QString format = QString::fromLatin1(kCephDragClipboardFormat);
    auto* data = new QMimeData;
    data->setData(format, bytes);
    cb->setMimeData(data, QClipboard::Clipboard);  // the clipboard owns it
    // Reading back shows whether the data was taken; only the size is compared, not the content.
    const QMimeData* now = cb->mimeData(QClipboard::Clipboard);
    if (!now || now->data(format).size() != bytes.size())
        return QStringLiteral("Error SetClipboardData");
    return {};
}

QString CephReceiverSocketName()
{
    // The variable overrides the default, which carries the user id to keep users apart: id 1000
    // gives "tesk-ceph-1000".
    const QString env = qEnvironmentVariable("TESK_CEPH_SOCKET");
    if (!env.isEmpty())
        return env;
    return QStringLiteral("tesk-ceph-%1").arg(uint(getuid()));
}

QString CephMessageName(unsigned message)
{
    // WM_USER + 5 becomes "WM_USER+5"; a number below WM_USER is written in decimal.
    if (message >= WM_USER)
        return QStringLiteral("WM_USER+%1").arg(message - WM_USER);
    return QString::number(message);
}

bool CephPeerIsThisUser(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    // The kernel supplies these credentials, not the peer. A failed query counts as another user.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == getuid();
}

CephReceiver::CephReceiver(QString socketName, int answerTimeoutMs)
    : m_strName(std::move(socketName)), m_nTimeoutMs(answerTimeoutMs)
{
}

CephReceiver::~CephReceiver()
{
    if (m_socket)
        m_socket->abort();
}

bool CephReceiver::Connect()
{
    // A live connection is reused; a dropped one is replaced by a new socket.
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    m_socket = std::make_unique<QLocalSocket>();
    m_socket->connectToServer(m_strName);
    // A local connect is made or refused at once; the wait only covers a full listen queue.
    if (!m_socket->waitForConnected(qMin(m_nTimeoutMs, 1000))) {
        m_strError = QStringLiteral("no receiver on %1: %2").arg(m_strName, m_socket->errorString());
        m_socket.reset();
        return false;
    }
    // The name alone proves nothing (anyone may create a socket of that name in a shared folder first).
    if (!CephPeerIsThisUser(m_socket->socketDescriptor())) {
        m_strError = QStringLiteral("the receiver on %1 runs as another user").arg(m_strName);
        m_socket->abort();
        m_socket.reset();
        return false;
    }
    return true;
}

bool CephReceiver::Send(unsigned message, quintptr wParam, qintptr lParam)
{
    if (!Connect())
        return false;
    ExternalMessage msg;
    msg.kind = ExternalMessage::Registered;
    msg.name = CephMessageName(message);
    msg.wParam = wParam;
    msg.lParam = lParam;
    QLocalSocket* s = m_socket.get();
    s->write(FormatExternalMessage(msg));
    s->flush();

    // Wait for the answer line with the event loop running: the receiver may ask us for the clipboard first.
    QEventLoop wait;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &wait, &QEventLoop::quit);
    QObject::connect(s, &QLocalSocket::readyRead, &wait, [&] {
        // An answer may arrive in pieces, so only a complete line ends the wait.
        if (s->canReadLine())
            wait.quit();
    });
    QObject::connect(s, &QLocalSocket::disconnected, &wait, &QEventLoop::quit);
    QObject::connect(s, &QLocalSocket::errorOccurred, &wait, &QEventLoop::quit);
    timer.start(m_nTimeoutMs);
    // An answer or disconnect that came before the signals were connected would not wake the loop,
    // so both are checked first.
    if (!s->canReadLine() && s->state() == QLocalSocket::ConnectedState)
        wait.exec();
    if (!s->canReadLine()) {
        m_strError = QStringLiteral("no answer to %1 from %2").arg(msg.name, m_strName);
        // The connection is dropped so that a late answer cannot be taken for the reply to the
        // next message.
        m_socket->abort();
        m_socket.reset();
        return false;
    }
    const QByteArray answer = s->readLine().trimmed();
    // A refusal keeps the connection: its line has been read, so the next message starts afresh.
    if (!answer.startsWith("OK")) {
        m_strError = QStringLiteral("%1 refused by %2").arg(msg.name, m_strName);
        return false;
    }
    return true;
}
