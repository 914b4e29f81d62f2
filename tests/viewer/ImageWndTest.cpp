// The image pane on a real image file: window/level and zoom drags, temporary modes, right clicks, the eraser,
// the length tool on an uncalibrated image, click and wheel messages, and what the pane paints.
#include "CImageWnd.h"
#include "AppConfig.h"
#include "CMedImage.h"
#include "ImageMarks.h"
#include "ImageSettings.h"
#include "MessageBox.h"

#include "imaging/ImagingTestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <tuple>

namespace {

// wParam and lParam are kept raw, so the tests cast the value they expect to WPARAM or LPARAM
// before comparing.
struct Msg {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Stands in for the grid: records every window message it is sent.
class Receiver : public QWidget {
public:
    // Messages in order of arrival. Nothing empties the list, so the counts are totals since the
    // receiver was made, and a later check must allow for messages counted earlier in the same
    // test.
    std::vector<Msg> got;
    int Count(UINT message) const
    {
        int n = 0;
        for (const Msg& m : got)
            n += m.message == message ? 1 : 0;
        return n;
    }
    // Searches from the newest message backwards. The pointer goes into got, so it holds only
    // until the next message is added. With no match it is null, which is why the tests establish
    // the count before they use it.
    const Msg* Last(UINT message) const
    {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->message == message)
                return &*it;
        return nullptr;
    }

protected:
    // A window message is stored and reported as handled by returning true. Other events go on to
    // QWidget, so the receiver still shows and paints like a normal parent window.
    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            got.push_back({m->message(), m->wParam(), m->lParam()});
            return true;
        }
        return QWidget::event(e);
    }
};

// sendEvent delivers at once, so the pane has finished handling the event when this returns, and
// the event can live on the stack. button is the one that caused the event, and buttons is what is
// held down after it.
void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent ev(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, mods);
    QApplication::sendEvent(w, &ev);
}

// Press at from, one move to `to` with the button held, release there.
void Drag(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    // A move is caused by no button, so the held left button appears only in the buttons argument.
    // A pane that looks at button here would see no drag.
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
    SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

void Click(QWidget* w, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(w, QEvent::MouseButtonPress, p, button, button);
    SendMouse(w, QEvent::MouseButtonRelease, p, button, Qt::NoButton);
}

// The turn is passed as the angle delta, with an empty pixel delta. 120 is one notch of an
// ordinary wheel, and a positive value turns away from the user.
void Wheel(QWidget* w, int delta)
{
    const QPointF p(50, 50);
    QWheelEvent ev(p, w->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    QApplication::sendEvent(w, &ev);
}

// Runs the event loop for ms milliseconds (the pane's timers fire meanwhile).
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls about every 10 ms and returns early once the condition holds. It is evaluated again at the
// end, so a condition that comes true during the last pump still counts.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        Pump(10);
    return done();
}

// Every test starts with a 64 x 48 grayscale image bound to a 200 x 160 pane inside a Receiver.
// The tests send events to the pane, then check the image's fields, the overlay's objects or the
// messages the Receiver stored.
class ImageWndTest : public imgtest::ImagingTest {
protected:
    void SetUp() override
    {
        imgtest::EnsureApp();
        ImagingTest::SetUp();
        InitLangKind(2);
        tz::ImageSettings::Reload();
        const QString path = MakeGray16(QStringLiteral("pane.dcm"), 64, 48);
        // A fatal failure here skips the test body, but TearDown still runs. The receiver is then
        // null, and resetting a null pointer does nothing.
        ASSERT_TRUE(image.LoadImageFile(path, QString()));
        ASSERT_TRUE(image.IsGrayscale());
        receiver = std::make_unique<Receiver>();
        receiver->resize(200, 160);
        pane = new CImageWnd(receiver.get());
        pane->setGeometry(0, 0, 200, 160);
        // Pane messages carry this index, so the right click test expects 3 in wParam.
        pane->m_nIndex = 3;
        receiver->show();
        pane->SetImage(&image, false, false);
    }
    void TearDown() override
    {
        // The receiver goes first because it is the pane's parent and takes the pane with it,
        // while the image the pane points to still exists.
        receiver.reset();
        tz::ImageSettings::Reload();
        ImagingTest::TearDown();
    }
    // The value is written before the reload, so the settings read afterwards include it.
    void Setting(const QString& section, const QString& key, const QString& value)
    {
        SetIni(section, key, value);
        tz::ImageSettings::Reload();
    }

    CMedImage image;  // outlives the pane
    std::unique_ptr<Receiver> receiver;
    CImageWnd* pane = nullptr;
};

TEST_F(ImageWndTest, WindowLevelDragStepsBySensitivity)
{
    struct Case {
        // The expected change is the dragged value times the distance over a divisor, truncated
        // but at least 1. The divisor is 5000, 3000 or 1000 for sensitivity 0, 1 or 2. In the last
        // row 3000 * 2 / 1000 gives 6, so the centre goes to 3006. In the row with 2, -2 the
        // result 50 * 2 / 3000 is below 1, so the centre moves by 1 to 49.
        int sensitivity, width, center, dx, dy, wantWidth, wantCenter;
    } cases[] = {
        {1, 100, 50, 1, 0, 101, 50},       // 100/3000 is raised to a whole step
        {1, 100, 50, -1, 0, 99, 50},
        {1, 100, 50, 1, 1, 100, 51},       // |dx| = |dy|: the centre moves
        {1, 100, 50, 2, -2, 100, 49},
        {0, 9000, 50, 1, 0, 9001, 50},     // 9000/5000 = 1.8, truncated
        {1, 9000, 50, 1, 0, 9003, 50},
        {2, 9000, 50, 1, 0, 9009, 50},
        {2, 100, 3000, 0, 2, 100, 3006},
    };
    pane->SetMouseMode(kMouseWindowLevel);
    for (const Case& c : cases) {
        Setting(QStringLiteral("SETTING"), QStringLiteral("WWLSensitivity"), QString::number(c.sensitivity));
        // Both values are set again for each case, so the result of one drag does not feed the
        // next.
        ASSERT_TRUE(image.SetWindowLevel(c.center, c.width));
        // A marker value: the drag may change it while it runs, but has to put it back by the
        // release.
        ik::Display(image.m_hImage)->qualityA = 7;
        Drag(pane, QPoint(100, 80), QPoint(100 + c.dx, 80 + c.dy));
        EXPECT_EQ(image.m_nWindowWidth, c.wantWidth) << c.sensitivity << " " << c.dx << "," << c.dy;
        EXPECT_EQ(image.m_nWindowCenter, c.wantCenter) << c.sensitivity << " " << c.dx << "," << c.dy;
        EXPECT_EQ(ik::Display(image.m_hImage)->qualityA, 7);  // the drag's fast display is undone
        EXPECT_EQ(pane->m_nMouseMode, kMouseWindowLevel);
    }
}

// The sign of dx picks the direction and its length does not matter: one move of 5 pixels is one
// factor of 1.1. From 0.5 a move to the left gives about 0.4545.
TEST_F(ImageWndTest, ZoomDragStopsBelowTheFloor)
{
    struct Case {
        double zoom;
        int dx;
        double want;
    } cases[] = {
        {0.0009, -5, 0.0009},           // below 0.001 zooming out does nothing
        {0.0009, 5, 0.0009 * 1.1f},     // zooming in still works
        {0.5, -5, 0.5 / 1.1f},
        {0.5, 0, 0.5},                  // no movement, no step
    };
    pane->SetMouseMode(kMouseZoom);
    for (const Case& c : cases) {
        image.m_dZoom = c.zoom;
        Drag(pane, QPoint(100, 80), QPoint(100 + c.dx, 80));
        // The factor has to be the float 1.1f. Dividing 0.5 by the double 1.1 differs by about
        // 1e-8, which is more than the tolerance.
        EXPECT_NEAR(image.m_dZoom, c.want, 1e-9) << c.zoom << " " << c.dx;
        EXPECT_EQ(pane->m_nMouseMode, kMouseZoom);
        EXPECT_FALSE(pane->m_bTempZoom);
    }
}

// A modifier held during a drag replaces the chosen mode for that drag alone. The checks after
// each release make sure that the mode, the tool and the temporary flag are all back.
TEST_F(ImageWndTest, ShiftAndAltDragsRestoreModeAndTool)
{
    // Shift zooms even in pan mode; pan mode is back after the release.
    pane->SetMouseMode(kMousePan);
    const double before = image.m_dZoom;
    Drag(pane, QPoint(100, 80), QPoint(110, 80), Qt::ShiftModifier);
    EXPECT_GT(image.m_dZoom, before);
    EXPECT_EQ(pane->m_nMouseMode, kMousePan);
    EXPECT_EQ(pane->m_nTool, kToolSelect);
    EXPECT_FALSE(pane->m_bTempZoom);

    // Alt pans with the arrow tool chosen: no arrow is drawn, and mode 4 with the arrow is back.
    for (int i = 0; i < 20; ++i)
        image.ZoomByWheel(true, pane);
    // The image has just been zoomed in twenty times, so that it has room to scroll inside the
    // pane. Without that, the pan below would have nothing to move.
    pane->SetTool(kToolArrow, true);
    const int scrollBefore = image.m_ScrollInfo.h.pos;
    Drag(pane, QPoint(100, 80), QPoint(80, 80), Qt::AltModifier);
    // The pointer went from x = 100 to 80. Moving it 20 pixels left raises the horizontal position
    // by 20, one for each pixel.
    EXPECT_EQ(image.m_ScrollInfo.h.pos, scrollBefore + 20);
    EXPECT_EQ(pane->m_nMouseMode, kMouseDraw);
    EXPECT_EQ(pane->m_nTool, kToolArrow);
    EXPECT_FALSE(pane->m_bTempPan);
    // Starts at -1 so that a count that is never filled in cannot pass for zero marks.
    int marks = -1;
    mk::MarkCount(image.m_hImage, &marks);
    EXPECT_EQ(marks, 0);

    // Without a modifier a drag draws the arrow.
    Drag(pane, QPoint(20, 20), QPoint(180, 150));
    mk::MarkCount(image.m_hImage, &marks);
    EXPECT_EQ(marks, 1);
    // Fatal on purpose, since first() on an empty list is not allowed.
    ASSERT_EQ(image.m_AnnotationIds.size(), 1);
    EXPECT_EQ(image.m_AnnotationIds.first(), QString::number(pane->m_nMarkCounter));
}

TEST_F(ImageWndTest, SingleRightClickReportsAfterAbout300ms)
{
    QElapsedTimer t;
    t.start();
    Click(pane, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(receiver->Count(WM_PANE_RBUTTONDOWN), 1);
    // The report must wait, because a second press could still turn this click into a double
    // click.
    EXPECT_EQ(receiver->Count(WM_PANE_RCLICK), 0);
    ASSERT_TRUE(WaitFor([&] { return receiver->Count(WM_PANE_RCLICK) == 1; }, 3000));
    // The bound lies a little under 300 ms to allow for timer tolerance. The clock started before
    // the click, so the measured time cannot be shorter than the pane's wait.
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_EQ(receiver->Last(WM_PANE_RCLICK)->wParam, WPARAM(3));
    EXPECT_EQ(receiver->Count(WM_PANE_RDBLCLK), 0);
}

TEST_F(ImageWndTest, RightDoubleClickSendsOnlyTheUndo)
{
    Click(pane, QPoint(50, 50), Qt::RightButton);
    // The second press reaches the pane both as a press and as a double click before its release.
    // The plain press must not start another single click report.
    SendMouse(pane, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton, Qt::RightButton);
    SendMouse(pane, QEvent::MouseButtonDblClick, QPoint(50, 50), Qt::RightButton, Qt::RightButton);
    SendMouse(pane, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(receiver->Count(WM_PANE_RDBLCLK), 1);
    // More than twice the wait of a single click, so a report still pending would have arrived by
    // now.
    Pump(700);
    EXPECT_EQ(receiver->Count(WM_PANE_RCLICK), 0);
    // The next single click is reported again.
    Click(pane, QPoint(50, 50), Qt::RightButton);
    EXPECT_TRUE(WaitFor([&] { return receiver->Count(WM_PANE_RCLICK) == 1; }, 20000));
}

TEST_F(ImageWndTest, EraserDeletesWhatItsBandOrClickSelects)
{
    IAPController* c = pane->m_pOverlay;
    // The pane works on the image's own overlay, not a copy, so objects added through this pointer
    // are the ones the eraser sees.
    ASSERT_EQ(c, &image.m_Overlay);
    c->AddRect(QRect(20, 20, 30, 30), 0xFFFF0000u, 0.0f);
    IAPObject* kept = c->AddRect(QRect(130, 100, 30, 30), 0xFFFF0000u, 0.0f);
    // Clears any selection left from adding the frames, so what gets erased depends on the band or
    // the click alone.
    c->DeselectAll();
    pane->SetTool(kToolSelect, true);
    pane->m_bErase = true;

    // The band from 10,10 to 80,80 encloses the first frame, which spans 20 to 50 both ways. The
    // second starts at 130,100 and lies outside.
    Drag(pane, QPoint(10, 10), QPoint(80, 80));
    ASSERT_EQ(c->m_objects.size(), 1u);
    EXPECT_EQ(c->m_objects.front(), kept);

    Click(pane, QPoint(185, 20));  // empty space
    ASSERT_EQ(c->m_objects.size(), 1u);

    Click(pane, QPoint(130, 115));  // on the frame's left edge
    EXPECT_TRUE(c->m_objects.empty());
}

TEST_F(ImageWndTest, DeleteKeyRemovesTheSelectedObject)
{
    IAPController* c = pane->m_pOverlay;
    c->AddRect(QRect(130, 100, 30, 30), 0xFFFF0000u, 0.0f);
    c->DeselectAll();
    pane->SetTool(kToolSelect, true);
    Click(pane, QPoint(130, 115));
    // With the eraser off a click only selects, so the object must still be there before the key
    // is sent.
    ASSERT_EQ(c->m_objects.size(), 1u);
    EXPECT_TRUE(c->m_objects.front()->m_bSelected);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Sent straight to the pane, so the test does not depend on which widget has the focus.
    QApplication::sendEvent(pane, &press);
    EXPECT_TRUE(c->m_objects.empty());
}

TEST_F(ImageWndTest, LengthToolRefusesAnUncalibratedImage)
{
    image.m_nPixelSpacingX = 0;
    image.m_nPixelSpacingY = 0;
    pane->SetTool(kToolLength, true);
    Click(pane, QPoint(60, 60));
    const std::vector<tz::MessageBoxCall> shown = tz::RecordedMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    // Checked first because two empty strings would also compare equal in the next line, for
    // instance if the text were missing from the language table.
    EXPECT_FALSE(shown.front().text.isEmpty());
    EXPECT_EQ(shown.front().text, GetMultiString(20, 65));
    EXPECT_TRUE(image.m_AnnotationIds.isEmpty());
    EXPECT_TRUE(image.m_Overlay.m_objects.empty());

    // Calibrated, the same press starts a ruler and lists it.
    image.m_nPixelSpacingX = 10000;
    image.m_nPixelSpacingY = 10000;
    Click(pane, QPoint(60, 60));
    // The recorded boxes add up, so a size still at 1 means the calibrated click raised none.
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    ASSERT_EQ(image.m_Overlay.m_objects.size(), 1u);
    EXPECT_STREQ(image.m_Overlay.m_objects.front()->GetTypeName(), "IAPRulerLabel");
    EXPECT_EQ(image.m_AnnotationIds, QStringList{QStringLiteral("0-")});
}

TEST_F(ImageWndTest, ClicksAndWheelReportToTheirReceivers)
{
    Receiver notify;
    // The second argument receives the single view message, while the double click and the wheel
    // steps go to the parent. Two receivers with separate lists show which of them got what.
    auto* cell = new CImageWnd(receiver.get(), &notify);
    cell->setGeometry(0, 0, 120, 100);
    cell->m_nGroup = kPaneConsult;
    cell->m_nIndex = 5;
    cell->show();
    cell->SetImage(&image, false, false);

    Click(cell, QPoint(40, 40), Qt::MiddleButton);
    ASSERT_EQ(notify.Count(WM_PANE_SINGLE_VIEW), 1);
    EXPECT_EQ(notify.Last(WM_PANE_SINGLE_VIEW)->wParam, WPARAM(kPaneConsult));
    EXPECT_EQ(notify.Last(WM_PANE_SINGLE_VIEW)->lParam, LPARAM(5));
    EXPECT_EQ(receiver->Count(WM_PANE_SINGLE_VIEW), 0);

    SendMouse(cell, QEvent::MouseButtonDblClick, QPoint(40, 40), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(receiver->Count(WM_PANE_DBLCLK), 1);
    EXPECT_EQ(receiver->Last(WM_PANE_DBLCLK)->wParam, WPARAM(5));
    EXPECT_EQ(receiver->Last(WM_PANE_DBLCLK)->lParam, LPARAM(1));  // shown without the viewer's texts

    Wheel(cell, 120);
    Wheel(cell, -120);
    ASSERT_EQ(receiver->Count(WM_CONSULT_STEP), 2);
    // Reads the entry just before the last one, so both wheel steps must be the newest messages.
    // Turning up sends 0 and turning down sends 1.
    EXPECT_EQ(receiver->got[receiver->got.size() - 2].lParam, LPARAM(0));
    EXPECT_EQ(receiver->Last(WM_CONSULT_STEP)->lParam, LPARAM(1));
    EXPECT_EQ(receiver->Last(WM_CONSULT_STEP)->wParam, WPARAM(5));

    // A grid pane's wheel pages nothing; with the fast wheel setting it zooms by 1.4.
    cell->SetImage(nullptr, false, false);
    pane->SetImage(&image, false, false);
    Wheel(pane, 120);
    EXPECT_EQ(receiver->Count(WM_CONSULT_STEP), 2);
    Setting(QStringLiteral("SETTING"), QStringLiteral("MouseWheelEvent"), QStringLiteral("1"));
    const double zoom = image.m_dZoom;
    Wheel(pane, 120);
    EXPECT_NEAR(image.m_dZoom, zoom * 1.4f, 1e-9);
    // The wheel zoom leaves the pane in zoom mode, unlike the Shift drag, which puts the former
    // mode back.
    EXPECT_EQ(pane->m_nMouseMode, kMouseZoom);
}

TEST_F(ImageWndTest, PaintsTheEmptyCellAndTheFrameColours)
{
    auto grabbed = [&](const QString& name) {
        const QString path = Path(name);
        // A fatal assertion cannot be used in a lambda that returns a value, so a failed save is
        // only noted here. The image is then null, and the size check on the empty cell stops the
        // test.
        EXPECT_TRUE(pane->grab().save(path, "PNG"));
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    };
    const int w = pane->width(), h = pane->height(), y = h / 2;

    pane->SetImage(nullptr, false, false);
    QImage empty = grabbed(QStringLiteral("empty.png"));
    // The pixel positions below hold only if the picture has one pixel per widget unit, so a
    // scaled grab has to stop here.
    ASSERT_EQ(empty.size(), pane->size());
    EXPECT_EQ(empty.pixel(0, y), qRgb(0, 0, 0));
    EXPECT_EQ(empty.pixel(w - 1, y), qRgb(0, 0, 0));
    EXPECT_EQ(empty.pixel(w / 2, 0), qRgb(0, 0, 0));
    // Grey already begins at x = 1, so the empty cell's black border is one pixel wide.
    EXPECT_EQ(empty.pixel(1, y), qRgb(192, 192, 192));
    EXPECT_EQ(empty.pixel(w / 2, y), qRgb(192, 192, 192));

    pane->SetImage(&image, false, false);
    pane->m_bActive = false;
    QImage idle = grabbed(QStringLiteral("idle.png"));
    for (int x : {0, 1, w - 2, w - 1})
        EXPECT_EQ(idle.pixel(x, y), qRgb(20, 20, 20)) << x;
    EXPECT_EQ(idle.pixel(w / 2, 1), qRgb(20, 20, 20));

    pane->m_bActive = true;
    pane->DrawFrame();
    QImage active = grabbed(QStringLiteral("active.png"));
    for (int x : {0, 1, w - 2, w - 1})
        EXPECT_EQ(active.pixel(x, y), qRgb(0, 255, 0)) << x;
    EXPECT_EQ(active.pixel(w / 2, h - 1), qRgb(0, 255, 0));
    // Columns 0 and 1 are green and column 2 is not, so the active frame is exactly two pixels
    // wide.
    EXPECT_NE(active.pixel(2, y), qRgb(0, 255, 0));

    // Unbinding returns the pane to the empty cell.
    pane->SetImage(nullptr, false, false);
    QImage again = grabbed(QStringLiteral("again.png"));
    EXPECT_EQ(again.pixel(w / 2, y), qRgb(192, 192, 192));
}

}  // namespace
