// The pure parts of the hand-over to the cephalometric program: pixel bytes, drag cursor, spacing, clipboard,
// socket name, the drop target and the receiver connection over a real local socket.
#include "CImageViewWnd.h"
#include "CephHandOver.h"
#include "ExternalMessages.h"
#include "ViewerMessages.h"
#include "common/TestApp.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A 5 by 3 picture (odd width: a QImage row of 5 RGB888 pixels is padded) with distinct colours and alphas.
QImage SmallColourImage()
{
    // The alpha falls with x and y and stays below 255 except at (0, 0), so a dropped or fixed
    // alpha byte shows up in the comparison.
    QImage img(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            img.setPixel(x, y, qRgba(10 + x * 40, 200 - y * 60, x * 7 + y * 11, 255 - x - y * 5));
    return img;
}

} // namespace

TEST(CephHandOver, BytesAreBgraRowsWithoutPadding)
{
    const QImage img = SmallColourImage();
    // Through a padded 24-bit form too: the bytes must not carry the padding of its rows.
    const QImage padded = img.convertToFormat(QImage::Format_RGB888);
    // QImage aligns its rows to 4 bytes, so 15 bytes of RGB888 take 16. Without this check the
    // padded case could stop testing padding unnoticed.
    ASSERT_GT(padded.bytesPerLine(), 5 * 3);
    for (const QImage& source : {img, padded}) {
        const QByteArray bytes = CephArgbBytes(source);
        // 60 bytes for 15 pixels. This has to be an ASSERT, because the loops below index the
        // array up to byte 59.
        ASSERT_EQ(bytes.size(), 5 * 3 * 4);
        // RGB888 carries no alpha, so for the padded source the expected fourth byte is 255
        // throughout, while the ARGB source keeps its varying alphas.
        const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const QRgb p = argb.pixel(x, y);
                const int at = (y * 5 + x) * 4;
                EXPECT_EQ(uchar(bytes[at]), qBlue(p)) << x << "," << y;
                EXPECT_EQ(uchar(bytes[at + 1]), qGreen(p));
                EXPECT_EQ(uchar(bytes[at + 2]), qRed(p));
                EXPECT_EQ(uchar(bytes[at + 3]), qAlpha(p));
            }
    }
    // One pixel by hand: (2, 1) is red 90, green 140, blue 25, alpha 248.
    const QByteArray bytes = CephArgbBytes(img);
    // Pixel (2, 1) is number 7 in row order, so its bytes start at 28: 19 is blue 25, 8c green
    // 140, 5a red 90 and f8 alpha 248.
    EXPECT_EQ(bytes.mid((1 * 5 + 2) * 4, 4), QByteArray::fromHex("198c5af8"));
    EXPECT_TRUE(CephArgbBytes(QImage()).isEmpty());
}

TEST(CephHandOver, CursorIs64HighAndProportionallyWide)
{
    // QPixmap needs a QGuiApplication, so this call comes before the first cursor is made.
    TestApp();
    struct Case {
        // cw is w * 64 / h cut to a whole number: 5 by 3 gives 106.67 and so 106, not 107. A 1 by
        // 500 picture would come to 0 and is held at 1.
        int w, h, cw;
    } cases[] = {{1000, 500, 128}, {300, 600, 32}, {64, 64, 64}, {100, 300, 21}, {5, 3, 106}, {1, 500, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(CephDragCursorSize(c.w, c.h), QSize(c.cw, 64)) << c.w << "x" << c.h;
        QImage img(c.w, c.h, QImage::Format_ARGB32);
        img.fill(qRgba(255, 255, 255, 255));
        EXPECT_EQ(CephDragCursorPixmap(img).size(), QSize(c.cw, 64)) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(CephDragCursorSize(0, 10).isEmpty());
    EXPECT_TRUE(CephDragCursorPixmap(QImage()).isNull());
}

TEST(CephHandOver, CursorIsTheImageOverOpaqueBlack)
{
    TestApp();
    // Left half transparent, right half opaque white: the transparent half shows black, the other white.
    QImage img(200, 100, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so the whole picture is filled before its right half is
    // painted.
    img.fill(Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            img.setPixel(x, y, qRgba(255, 255, 255, 255));
    const QImage cursor = CephDragCursorPixmap(img).toImage();
    ASSERT_EQ(cursor.size(), QSize(128, 64));
    // Scaling 200 to 128 puts the seam at x = 64. The probes at 10 and 120 stay well away from it,
    // where smoothing could mix the halves.
    EXPECT_EQ(cursor.pixel(10, 30), qRgb(0, 0, 0));
    EXPECT_EQ(qAlpha(cursor.pixel(10, 30)), 255);
    EXPECT_EQ(cursor.pixel(120, 30), qRgb(255, 255, 255));
}

TEST(CephHandOver, SpacingIsTwoUncalibratedElseTenthsOfMicrometres)
{
    struct Case {
        bool calibrated;
        int x;
        // Calibrated values are divided by 10 and truncated, so 12345 gives 1234 and 9 gives 0.
        // Uncalibrated, the result is 2 whatever x holds.
        int expect;
    } cases[] = {{false, 0, 2}, {false, 12345, 2}, {true, 12345, 1234}, {true, 9, 0}, {true, 10000, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(CephHandOverSpacing(c.calibrated, c.x), c.expect) << c.calibrated << " " << c.x;
}

TEST(CephHandOver, ClipboardCarriesTheBytesUnderItsFormat)
{
    TestApp();
    const QByteArray bytes = CephArgbBytes(SmallColourImage());
    EXPECT_EQ(CephPutOnClipboard(bytes), QString());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("TeskCeph_Drag")));
    EXPECT_EQ(data->data(QStringLiteral("TeskCeph_Drag")), bytes);
    // Nothing to hand over: the block cannot be made.
    EXPECT_EQ(CephPutOnClipboard(QByteArray()), QStringLiteral("Error RegistClipboard"));
}

TEST(CephHandOver, SocketNameIsThisUsersUnlessSet)
{
    // The variable belongs to the whole process, so its value is kept and put back for the tests
    // that run later.
    const QByteArray saved = qgetenv("TESK_CEPH_SOCKET");
    qunsetenv("TESK_CEPH_SOCKET");
    EXPECT_EQ(CephReceiverSocketName(), QStringLiteral("tesk-ceph-%1").arg(uint(getuid())));
    qputenv("TESK_CEPH_SOCKET", "/tmp/some-dir/ceph.sock");
    EXPECT_EQ(CephReceiverSocketName(), QStringLiteral("/tmp/some-dir/ceph.sock"));
    // A null array means the variable was unset, which differs from set but empty, so each state
    // is restored as it was.
    if (saved.isNull())
        qunsetenv("TESK_CEPH_SOCKET");
    else
        qputenv("TESK_CEPH_SOCKET", saved);
    EXPECT_EQ(CephMessageName(WM_CEPH_DRAG_ENTER), QStringLiteral("WM_USER+1005"));
    EXPECT_EQ(CephMessageName(WM_CEPH_DRAG_DROP), QStringLiteral("WM_USER+1001"));
}

TEST(CephHandOver, DropTargetIsTheLastCellHoldingThePoint)
{
    // The cells left at their default are empty rectangles and must never be chosen as the target.
    std::array<QRect, 19> rects{};
    rects[0] = QRect(0, 0, 100, 100);
    rects[3] = QRect(50, 50, 100, 100);   // overlaps cell 0
    rects[18] = QRect(300, 0, 10, 10);
    EXPECT_EQ(CImageViewWnd::DragOutTarget(rects, {10, 10}), 0);
    // The point lies in cell 0 and in cell 3, which spans 50 to 149 both ways; the higher index
    // wins.
    EXPECT_EQ(CImageViewWnd::DragOutTarget(rects, {60, 60}), 3);
    EXPECT_EQ(CImageViewWnd::DragOutTarget(rects, {305, 5}), 18);
    EXPECT_EQ(CImageViewWnd::DragOutTarget(rects, {200, 5}), -1);
}

TEST(CephHandOver, PeerOfThisUserIsAccepted)
{
    // Both ends of the pair belong to this process, so the peer's user is certain to be the
    // current one.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(CephPeerIsThisUser(fds[0]));
    close(fds[0]);
    close(fds[1]);
    // A descriptor that cannot be asked for its peer counts as a stranger.
    EXPECT_FALSE(CephPeerIsThisUser(-1));
}

TEST(CephHandOver, ReceiverGetsTheMessagesInOrderOverOneConnection)
{
    TestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("ceph.sock"));
    // Declared before the server because its handler holds references to these variables, which
    // must outlive it.
    QStringList got;
    int connections = 0;
    ExternalMessageServer server([&](const ExternalMessage& m) {
        got << QStringLiteral("%1 %2 %3").arg(m.name).arg(m.wParam).arg(m.lParam);
        return 0L;
    });
    ASSERT_TRUE(server.Listen(name)) << server.LastError().toStdString();
    // The server's own QLocalServer is looked up among its children so that the test can count
    // connections as well as messages.
    auto* ls = server.findChild<QLocalServer*>();
    ASSERT_NE(ls, nullptr);
    QObject::connect(ls, &QLocalServer::newConnection, [&] { ++connections; });

    CephReceiver receiver(name);
    EXPECT_TRUE(receiver.Send(WM_CEPH_DRAG_WIDTH, 640, 0));
    EXPECT_TRUE(receiver.Send(WM_CEPH_DRAG_HEIGHT, 480, 0));
    EXPECT_TRUE(receiver.Send(WM_CEPH_DRAG_DROP, 0, 0));
    // The test runs no event loop of its own after the sends, so the messages must have been
    // handled by the time the last Send returns. The order is that of sending, not of the message
    // numbers.
    EXPECT_EQ(got, (QStringList{"WM_USER+1002 640 0", "WM_USER+1003 480 0", "WM_USER+1001 0 0"}));
    EXPECT_EQ(connections, 1);
}

TEST(CephHandOver, NoReceiverFailsAtOnce)
{
    TestApp();
    QTemporaryDir dir;
    CephReceiver receiver(dir.filePath(QStringLiteral("nobody.sock")), 3000);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(receiver.Send(WM_CEPH_DRAG_ENTER));
    EXPECT_FALSE(receiver.LastError().isEmpty());
    // The limit lies below the 3000 ms timeout, so a receiver that waited it out instead of
    // failing on the missing socket would fail here.
    EXPECT_LT(t.elapsed(), 2500);
}

TEST(CephHandOver, SilentReceiverTimesOut)
{
    TestApp();
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("mute.sock"));
    QLocalServer mute;  // accepts, never answers
    ASSERT_TRUE(mute.listen(name));
    CephReceiver receiver(name, 300);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(receiver.Send(WM_CEPH_DRAG_ENTER));
    // The lower bound leaves 50 ms of slack under the 300 ms timeout for timer inaccuracy; the
    // upper one is wide enough for a slow machine.
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 10000);
    // The text tells a timeout from a failed connection, which would also make Send return false.
    EXPECT_TRUE(receiver.LastError().contains(QStringLiteral("no answer")));
}
