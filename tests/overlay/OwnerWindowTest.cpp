// The overlay over a real (offscreen) owner window: painting, stored-background repaint and the timer tick.
#include "IAPController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A pane that paints a gray picture, then the overlay over it, the way the image object does.
class Pane : public QWidget {
public:
    IAPController* overlay = nullptr;
    bool storedOnly = false;
    int timerTicks = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (storedOnly) {
            overlay->PaintStored(p);
            return;
        }
        QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(100, 100, 100));
        p.drawImage(0, 0, picture);
        overlay->DrawOnDC(p, picture);
    }
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() == kOverlayTimerId) {
            ++timerTicks;
            overlay->FreeDiscarded();
        }
    }
};

TEST(OverlayOwnerWindow, ObjectsAreComposedOverThePaintedImage)
{
    IAPController c;
    Pane pane;
    pane.overlay = &c;
    pane.resize(200, 120);
    c.Attach(&pane, false);
    c.SetImageSize(200, 120);
    c.SetViewSize(200, 120);
    c.m_fLineWidth = 3;
    c.AddRect(QRect(40, 30, 100, 50), 0xFF0000FF, 0);
    const QImage shot = pane.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(90, 55)), QColor(100, 100, 100));
    EXPECT_EQ(QColor(shot.pixel(40, 55)), QColor(0, 0, 255));
    // the stored background serves a repaint of the overlay alone
    pane.storedOnly = true;
    c.m_objects.front()->Move(20, 0);
    c.Redraw();
    const QImage again = pane.grab().toImage();
    EXPECT_EQ(QColor(again.pixel(30, 55)), QColor(100, 100, 100));
    EXPECT_EQ(QColor(again.pixel(60, 55)), QColor(0, 0, 255));
}

TEST(OverlayOwnerWindow, AttachStartsOneTimerThatReachesTheOwner)
{
    IAPController c;
    Pane pane;
    pane.overlay = &c;
    c.Attach(&pane, false);
    c.Attach(&pane, true);
    const auto timers = pane.findChildren<QTimer*>(QStringLiteral("IAPOverlayTimer"));
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->interval(), 500);
    EXPECT_TRUE(timers[0]->isActive());
    c.AddRect(QRect(0, 0, 10, 10), 1, 0);
    c.RemoveAllObjects();
    ASSERT_EQ(c.m_discarded.size(), 1u);
    QDeadlineTimer deadline(10000);
    while (pane.timerTicks == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_GE(pane.timerTicks, 1);
    EXPECT_TRUE(c.m_discarded.empty());
}

TEST(OverlayOwnerWindow, AttachResetsLoupeAndGridAndClearsWithoutFreeing)
{
    IAPController c;
    Pane pane;
    pane.overlay = &c;
    c.m_bMagnifierOn = true;
    c.m_bGridOn = true;
    c.m_fMagnifierRatio = 5;
    c.m_nMagnifierWidth = 10;
    IAPRect* kept = c.AddRect(QRect(0, 0, 10, 10), 1, 0);
    c.Attach(&pane, true);
    EXPECT_FALSE(c.m_bMagnifierOn);
    EXPECT_FALSE(c.m_bGridOn);
    EXPECT_FLOAT_EQ(c.m_fMagnifierRatio, 2);
    EXPECT_EQ(c.m_nMagnifierWidth, 400);
    EXPECT_TRUE(c.m_bMagnifierEllipse);
    EXPECT_TRUE(c.m_objects.empty());
    EXPECT_EQ(c.m_pCurrentObject, kept);  // the current object stays, and stays alive
    kept->Move(1, 1);
    EXPECT_FLOAT_EQ(kept->m_rect.X, 1);
}

TEST(OverlayOwnerWindow, DestroyedOwnerIsForgotten)
{
    IAPController c;
    {
        Pane pane;
        pane.overlay = &c;
        c.Attach(&pane, false);
    }
    EXPECT_EQ(c.m_hOwnerWnd, nullptr);
    c.AddRect(QRect(0, 0, 10, 10), 1, 0);  // invalidating a gone window does nothing
    c.Redraw();
}

TEST(OverlayObjects, InvisibleObjectStillDrawsButIsNeverHit)
{
    IAPController c;
    c.SetImageSize(100, 100);
    c.SetViewSize(100, 100);
    c.m_fLineWidth = 3;
    IAPRect* r = c.AddRect(QRect(20, 20, 60, 60), 0xFF00FF00, 0);
    r->m_bVisible = false;
    r->m_bSelected = true;
    EXPECT_EQ(c.FindObjectNear(20, 50), nullptr);
    EXPECT_EQ(c.FindObjectAt(-30, 0), nullptr);
    EXPECT_FALSE(r->ContainsPoint(0, 0));
    QImage out(100, 100, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter p(&out);
    c.DrawOnDC(p);
    p.end();
    EXPECT_EQ(QColor(out.pixel(20, 50)).green(), 255);
}

TEST(OverlayObjects, PictureHitsInsideItsTurnedBox)
{
    IAPWorldInterface world;
    IAPImage img(0, 0, QString());
    img.m_pWorld = &world;
    img.m_rect = RectF{0, 0, 40, 10};  // centre (20, 5)
    img.UpdatePath();
    EXPECT_TRUE(img.HitTestOutline(20, 5));  // the whole area counts for a picture
    EXPECT_FALSE(img.HitTest(20, 5));        // not selected
    img.m_bSelected = true;
    EXPECT_TRUE(img.HitTest(20, 5));
    img.m_fAngle = 90;  // now upright: x 15..25, y -15..25
    EXPECT_TRUE(img.HitTest(20, 20));
    EXPECT_FALSE(img.HitTest(35, 5));
    EXPECT_TRUE(img.ContainsPoint(20, -12));
}

TEST(OverlayObjects, PictureRecordCarriesItsPixels)
{
    QImage pic(2, 1, QImage::Format_ARGB32);
    pic.setPixel(0, 0, 0xFF112233);
    pic.setPixel(1, 0, 0x80445566);
    IAPImage img(0, 0, QString());
    img.m_pPicture = pic;
    QByteArray rec;
    ASSERT_EQ(img.Serialize(0, &rec), 280 + 52 + 8);
    EXPECT_EQ(QByteArray(rec.constData()), "IAPImage");
    uint32_t w = 0, px = 0;
    std::memcpy(&w, rec.constData() + 260, 4);
    EXPECT_EQ(w, 2u);
    std::memcpy(&px, rec.constData() + 332, 4);
    EXPECT_EQ(px, 0xFF112233u);
}

}  // namespace
