// The drag of a consultation image out to the cephalometric program, between real processes on a real X server:
// the stand-in receiver gets the messages over its local socket and reads the pixels from the clipboard itself.
#include "XServer.h"

#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CephHandOver.h"
#include "MessageBox.h"
#include "ViewerMessages.h"
#include "WindowMessage.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Records the window messages it gets, with whether a drag held the mouse at that moment.
class MessageSink : public QWidget {
public:
    struct Got {
        UINT message;
        WPARAM w;
        bool duringDrag;
    };
    std::vector<Got> got;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            got.push_back({m->message(), m->wParam(), QGuiApplication::overrideCursor() != nullptr});
            return true;
        }
        return QWidget::event(e);
    }
};

struct DragOut : ::testing::Test {
    void SetUp() override
    {
        TestApp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDOK; });
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(dir.isValid());
        socket = dir.filePath(QStringLiteral("ceph.sock"));
        qputenv("TESK_CEPH_SOCKET", socket.toLocal8Bit());
        recordPath = dir.filePath(QStringLiteral("record.txt"));

        // The grid at the screen's top-left corner, 400 by 300, in the consultation mode with two cells; the
        // rest of the screen is no window of ours.
        grid = std::make_unique<CImageViewWnd>();
        grid->setWindowFlag(Qt::FramelessWindowHint);
        grid->m_nViewMode = kModeConsult;
        for (int i = 0; i < 19; ++i)
            if (!grid->m_ConsultCells[size_t(i)]) {
                auto* cell = new CImageWnd(grid.get());
                cell->m_nIndex = i;
                cell->m_nGroup = kPaneConsult;
                grid->m_ConsultCells[size_t(i)] = cell;
            }
        grid->setGeometry(0, 0, 400, 300);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        // A window manager-less server may still place the window; wait until it stands where asked.
        QTRY_COMPARE_WITH_TIMEOUT(grid->mapToGlobal(QPoint(0, 0)), QPoint(0, 0), 10000);
        // Two cells side by side (after the show, whose layout places the board's own).
        grid->m_ConsultRects = {};
        grid->m_ConsultRects[0] = QRect(0, 0, 200, 300);
        grid->m_ConsultRects[1] = QRect(200, 0, 200, 300);
        start = grid->mapToGlobal(QPoint(100, 150));
        QCursor::setPos(start);
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), start, 10000);
    }
    void TearDown() override
    {
        if (receiver) {
            receiver->terminate();
            receiver->waitForFinished(10000);
        }
        if (grid)
            grid->UnbindAllPanes();
        grid.reset();
        delete image;
        qunsetenv("TESK_CEPH_SOCKET");
        tz::SetMessageBoxRecording(false);
    }

    // A DICOM file made by img2dcm (and dcmodify insertions) from a picture, loaded into an image object and shown
    // in consultation cell 0.
    CMedImage* MakeImage(const QImage& picture, const QStringList& inserts = {})
    {
        const QString bmp = dir.filePath(QStringLiteral("src.bmp"));
        const QString dcm = dir.filePath(QStringLiteral("img.dcm"));
        QFile::remove(dcm);
        EXPECT_TRUE(picture.save(bmp));
        ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, dcm});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        if (!inserts.isEmpty()) {
            QStringList args{QStringLiteral("-nb")};
            for (const QString& i : inserts)
                args << QStringLiteral("-i") << i;
            r = RunTool(QStringLiteral("dcmodify"), args << dcm);
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
        }
        image = new CMedImage;
        EXPECT_TRUE(image->LoadImageFile(dcm, QString()));
        grid->m_ConsultCells[0]->SetImage(image, false, false);
        return image;
    }
    static QImage Colours(int w, int h)
    {
        QImage q(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                q.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
        return q;
    }
    // The hand-over bytes of a picture, written out by hand: blue, green, red, alpha per pixel, rows in order.
    static QByteArray BgraOf(const QImage& picture)
    {
        QByteArray out;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                out.append(char(c.blue())).append(char(c.green())).append(char(c.red())).append(char(c.alpha()));
            }
        return out;
    }

    void StartReceiver()
    {
        receiver = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        receiver->setProcessEnvironment(env);
        receiver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        receiver->start(QStringLiteral(TZ_CEPH_RECEIVER), {recordPath});
        ASSERT_TRUE(receiver->waitForStarted(30000));
        QElapsedTimer t;
        t.start();
        while (!receiver->canReadLine() && t.elapsed() < 30000)
            receiver->waitForReadyRead(1000);
        ASSERT_EQ(receiver->readLine().trimmed(), QByteArray("ready"));
    }
    QStringList Record() const
    {
        QFile f(recordPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    std::string RecordText() const { return Record().join(QLatin1Char('|')).toStdString(); }

    // Sent, not posted: a Qt mouse event shares its point with the device until it is delivered, so events
    // queued together would all end up at the last one's position.
    void Send(QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, QPointF(grid->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(grid.get(), &e);
    }
    // Runs the drag with the pointer going through the points and the left button released at the last; the
    // cursor and grab seen while it runs are kept. Returns the milliseconds the drag took.
    qint64 Drag(CMedImage* img, const std::vector<QPoint>& moves, const QPoint& release)
    {
        QTimer::singleShot(50, grid.get(), [=, this] {
            seenCursor = QGuiApplication::overrideCursor() ? *QGuiApplication::overrideCursor() : QCursor();
            hadCursor = QGuiApplication::overrideCursor() != nullptr;
            grabbed = QWidget::mouseGrabber() == grid.get();
            for (const QPoint& p : moves)
                Send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
            Send(QEvent::MouseButtonRelease, release, Qt::LeftButton, Qt::NoButton);
        });
        QElapsedTimer t;
        t.start();
        grid->DragImageOut(img);
        return t.elapsed();
    }

    QTemporaryDir dir;
    QString socket;
    QString recordPath;
    std::unique_ptr<CImageViewWnd> grid;
    std::unique_ptr<QProcess> receiver;
    CMedImage* image = nullptr;
    QPoint start;
    QCursor seenCursor;
    bool hadCursor = false;
    bool grabbed = false;
};

QString Sha(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST_F(DragOut, ReleaseOutsideHandsOverFiveMessagesAndThePixels)
{
    StartReceiver();
    const QImage picture = Colours(1000, 500);
    CMedImage* img = MakeImage(picture);
    ASSERT_FALSE(img->m_bHasPixelSpacing);
    const QPoint outside(1100, 900);
    ASSERT_EQ(QApplication::widgetAt(outside), nullptr);
    Drag(img, {start + QPoint(4, 6), start + QPoint(-10, 10), outside}, outside);

    const QByteArray bytes = BgraOf(picture);
    ASSERT_EQ(bytes.size(), 1000 * 500 * 4);
    EXPECT_EQ(RecordText(), QStringList({"WM_USER+1005 0 0", "WM_USER+1002 1000 0", "WM_USER+1003 500 0",
                                         "WM_USER+1004 2 0", "WM_USER+1006 2498570 0", "WM_USER+1001 0 0",
                                         QStringLiteral("clipboard 2000000 ") + Sha(bytes)})
                                .join(QLatin1Char('|'))
                                .toStdString());
    // While the drag ran: the grid held the mouse and the cursor was the 128 by 64 picture, hot spot top-left.
    EXPECT_TRUE(grabbed);
    ASSERT_TRUE(hadCursor);
    EXPECT_EQ(seenCursor.pixmap().size(), QSize(128, 64));
    EXPECT_EQ(seenCursor.hotSpot(), QPoint(0, 0));
    // Afterwards both are given back.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(DragOut, CalibratedImageHandsOverItsSpacing)
{
    StartReceiver();
    // An odd width: the rows of the BMP and of the picture are padded, the hand-over's are not.
    const QImage picture = Colours(61, 41);
    CMedImage* img = MakeImage(picture);
    // Calibrated as the loader marks an image whose row holds a spacing (0.12345 mm per pixel).
    img->m_bHasPixelSpacing = true;
    img->m_nPixelSpacingX = img->m_nPixelSpacingY = 12345;
    const QPoint outside(900, 700);
    Drag(img, {outside}, outside);
    EXPECT_EQ(RecordText(), QStringList({"WM_USER+1005 0 0", "WM_USER+1002 61 0", "WM_USER+1003 41 0",
                                         "WM_USER+1004 1234 0", "WM_USER+1006 2498570 0", "WM_USER+1001 0 0",
                                         QStringLiteral("clipboard %1 ").arg(61 * 41 * 4) + Sha(BgraOf(picture))})
                                .join(QLatin1Char('|'))
                                .toStdString());
}

TEST_F(DragOut, ReleaseOverACellDropsThereAndSendsNothing)
{
    StartReceiver();
    CMedImage* img = MakeImage(Colours(40, 30));
    std::vector<int> drops;
    grid->m_onDragOutDrop = [&](int cell) { drops.push_back(cell); };
    const QPoint overCell1 = grid->mapToGlobal(QPoint(300, 150));
    Drag(img, {overCell1}, overCell1);
    EXPECT_EQ(drops, std::vector<int>{1});
    // Nothing reached the receiver, not even the notice of leaving the start square (the grid is ours).
    QTest::qWait(300);
    EXPECT_TRUE(Record().isEmpty()) << RecordText();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DragOut, ReleaseOverAnotherWindowOfOursSendsNothing)
{
    StartReceiver();
    CMedImage* img = MakeImage(Colours(40, 30));
    std::vector<int> drops;
    grid->m_onDragOutDrop = [&](int cell) { drops.push_back(cell); };
    QWidget other;
    other.setWindowFlag(Qt::FramelessWindowHint);
    other.setGeometry(700, 100, 200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTRY_COMPARE_WITH_TIMEOUT(other.mapToGlobal(QPoint(0, 0)), QPoint(700, 100), 10000);
    const QPoint overOther(800, 200);
    ASSERT_NE(QApplication::topLevelAt(overOther), nullptr);
    Drag(img, {overOther}, overOther);
    QTest::qWait(300);
    EXPECT_TRUE(drops.empty());
    EXPECT_TRUE(Record().isEmpty()) << RecordText();
}

TEST_F(DragOut, NoReceiverEndsQuietly)
{
    CMedImage* img = MakeImage(Colours(40, 30));
    const QPoint outside(1000, 800);
    const qint64 ms = Drag(img, {outside}, outside);
    EXPECT_LT(ms, 20000);
    EXPECT_FALSE(QFile::exists(recordPath));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(DragOut, OtherEventsAreDeliveredWhileTheDragRuns)
{
    StartReceiver();
    CMedImage* img = MakeImage(Colours(40, 30));
    MessageSink sink;
    const QPoint outside(1000, 800);
    // A message to another widget and a timer, both during the drag; the release is posted only by the third tick
    // of that timer, so the drag ends only if its loop hands them on.
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 3)
            Send(QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton);
    });
    QTimer::singleShot(50, grid.get(), [&] {
        Send(QEvent::MouseMove, outside, Qt::NoButton, Qt::LeftButton);
        tz::PostMessage(&sink, WM_USER + 77, 5, 6);
        ticker.start(10);
    });
    grid->DragImageOut(img);
    ticker.stop();
    EXPECT_GE(ticks, 3);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].message, WM_USER + 77);
    EXPECT_EQ(sink.got[0].w, 5u);
    EXPECT_TRUE(sink.got[0].duringDrag);
    EXPECT_EQ(Record().value(5), QStringLiteral("WM_USER+1001 0 0"));
}

TEST_F(DragOut, NullImageDoesNothing)
{
    StartReceiver();
    grid->DragImageOut(nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QTest::qWait(200);
    EXPECT_TRUE(Record().isEmpty());
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    XServer x;
    if (!x.Start())
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    const int rc = RUN_ALL_TESTS();
    // The application object goes before its display does.
    delete QCoreApplication::instance();
    x.Stop();
    return rc;
}
