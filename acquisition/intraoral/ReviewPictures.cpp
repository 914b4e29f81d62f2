/*
 * Draws the review dialog's buttons, labels, logo and tooth charts into images, with no picture
 * files and no state kept between calls. Each function fills a black image and paints on it;
 * buttons and charts share the state colours of ColoursOf, and all text goes through SmallFont.
 * The chart takes its tooth rectangles from the tooth chart functions, so the picture follows that
 * geometry.
 */
#include "ReviewPictures.h"

#include "ToothChart.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

struct Palette {
    QColor fill, edge, text;
};

// Normal leaves the switch and shares the final return, so every path yields a palette.
Palette ColoursOf(ButtonState state)
{
    switch (state) {
    case ButtonState::Pressed: return {QColor(230, 170, 40), QColor(255, 230, 150), QColor(20, 20, 20)};
    case ButtonState::Focused: return {QColor(70, 110, 170), QColor(200, 220, 255), QColor(255, 255, 255)};
    case ButtonState::Hover: return {QColor(90, 130, 190), QColor(220, 235, 255), QColor(255, 255, 255)};
    case ButtonState::Disabled: return {QColor(45, 45, 50), QColor(80, 80, 85), QColor(120, 120, 120)};
    case ButtonState::Normal: break;
    }
    return {QColor(50, 70, 105), QColor(140, 160, 200), QColor(235, 240, 250)};
}

QFont SmallFont(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    // Qt needs a pixel size above zero, and the callers derive theirs from heights: a button 10
    // high asks for 10 * 9 / 20 = 4 and gets 6.
    f.setPixelSize(std::max(pixels, 6));
    f.setBold(bold);
    return f;
}

} // namespace

QImage CommandPicture(const QString& text, QSize size, ButtonState state)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::black);
    const Palette c = ColoursOf(state);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, c.fill.lighter(130));
    g.setColorAt(1, c.fill);
    p.setBrush(g);
    p.setPen(QPen(c.edge, 1));
    // The half-pixel inset centres the 1 px outline on the border pixels, so it is not cut off at
    // the image edge.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0), 4, 4);
    p.setPen(c.text);
    // A height of 24 gives 10 px; from 32 upwards the size stays at 14.
    p.setFont(SmallFont(std::min(size.height() * 9 / 20, 14), true));
    p.drawText(img.rect(), Qt::AlignCenter, text);
    return img;
}

QImage LabelPicture(const QString& text, QSize size)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setPen(QColor(210, 220, 235));
    // The largest size up to 13 px whose text fits the label.
    int pixels = std::min(size.height() - 2, 13);
    // Stops at 6 px, the floor of SmallFont, even if the text is still too wide.
    while (pixels > 6 && QFontMetrics(SmallFont(pixels)).horizontalAdvance(text) > size.width())
        --pixels;
    p.setFont(SmallFont(pixels));
    p.drawText(img.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return img;
}

QImage LogoPicture(QSize size)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(120, 180, 255));
    p.setFont(SmallFont(size.height() * 2 / 5, true));
    p.drawText(img.rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TESK-ZIRURE"));
    return img;
}

QImage ChartPicture(bool fdi, ButtonState state)
{
    QImage img(fdi ? QSize(400, 128) : QSize(292, 102), QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette c = ColoursOf(state);
    const int count = fdi ? kToothCount : kToothGroupCount;
    for (int i = 0; i < count; ++i) {
        const QRect r = fdi ? FdiToothRect(i) : ToothGroupRect(i);
        // An inset of 1.5 on each side keeps the outline inside the tooth's rectangle and leaves a
        // gap between neighbours.
        const QRectF tooth = QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5);
        QPainterPath path;
        path.addRoundedRect(tooth, tooth.width() / 3, tooth.height() / 5);
        p.fillPath(path, c.fill);
        p.setPen(QPen(c.edge, 1));
        p.drawPath(path);
        p.setPen(c.text);
        p.setFont(SmallFont(fdi ? 9 : 11, true));
        // The loop index becomes the FDI number in one layout; in the other, groups count from 1,
        // so index 0 reads "1".
        const QString label = fdi ? QString::number(ToothIndexToFdi(QString::number(i))) : QString::number(i + 1);
        p.drawText(r, Qt::AlignCenter, label);
    }
    return img;
}
