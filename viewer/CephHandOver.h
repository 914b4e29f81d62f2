#pragma once
// Handing one image to the cephalometric program: its pixels on the clipboard under "TeskCeph_Drag", the drag
// cursor made from it, and the short message sequence that reaches the program over its local socket.
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <memory>

class QLocalSocket;

// Pixels as 32-bit ARGB in the order the receiver reads them (blue, green, red, alpha bytes), rows top to bottom,
// width * height * 4 bytes without row padding. Empty for a null image.
QByteArray CephArgbBytes(const QImage& image);

// The drag cursor's size for a w by h image: 64 pixels high, w * 64 / h wide (truncated, at least 1).
QSize CephDragCursorSize(int width, int height);
// The drag cursor's picture: the image scaled into that size over opaque black.
QPixmap CephDragCursorPixmap(const QImage& image);

// The spacing handed over, in 0.0001 mm: the image's x spacing (1/100000 mm) / 10 when calibrated, else 2.
int CephHandOverSpacing(bool hasPixelSpacing, int pixelSpacingX);

// Puts the bytes on the clipboard under the format; an empty text on success, else the text to show
// ("Error OpenClipboard" without a clipboard, "Error RegistClipboard" without data, "Error SetClipboardData"
// when the clipboard does not take them).
QString CephPutOnClipboard(const QByteArray& bytes);

// The receiver's socket: $TESK_CEPH_SOCKET when set, else "tesk-ceph-<uid>".
QString CephReceiverSocketName();

// "WM_USER+1005" for WM_USER + 1005: the name a message travels under.
QString CephMessageName(unsigned message);

// True when the process at the other end of a connected local socket runs as this user.
bool CephPeerIsThisUser(qintptr socketDescriptor);

// One connection to the receiver for the messages of one drag, sent in order. Each send waits for the receiver's
// answer while the GUI thread goes on handling its events (the receiver may read the clipboard meanwhile, which
// this program must serve). Only a receiver running as this user is talked to.
class CephReceiver {
public:
    explicit CephReceiver(QString socketName = CephReceiverSocketName(), int answerTimeoutMs = 5000);
    ~CephReceiver();
    CephReceiver(const CephReceiver&) = delete;
    CephReceiver& operator=(const CephReceiver&) = delete;

    // Sends the message; false (with LastError) when no receiver of this user listens or it does not answer.
    bool Send(unsigned message, quintptr wParam = 0, qintptr lParam = 0);
    QString LastError() const { return m_strError; }

private:
    bool Connect();
    QString m_strName;
    int m_nTimeoutMs;
    std::unique_ptr<QLocalSocket> m_socket;
    QString m_strError;
};
