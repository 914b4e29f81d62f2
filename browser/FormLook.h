#pragma once
// What the search and registration forms share: their templates in dialog units, the ground and label colours,
// and the background with its black outline.
#include <QColor>
#include <QPainter>
#include <QRect>

inline const QColor kFormBackground(224, 224, 224);
inline const QColor kLabelBackground(180, 204, 188);

// One control of a template: id, x, y, width, height in dialog units.
struct TemplateRect {
    int id, x, y, w, h;
};

// Dialog units to pixels (x * 1.5, y * 1.625); edges are converted, so neighbours stay flush.
inline QRect Dlu(int x, int y, int w, int h)
{
    const int l = qRound(x * 1.5), t = qRound(y * 1.625);
    return QRect(l, t, qRound((x + w) * 1.5) - l, qRound((y + h) * 1.625) - t);
}

inline void PaintFormBackground(QPainter& p, const QRect& client)
{
    p.fillRect(client, kFormBackground);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(client.adjusted(0, 0, -1, -1));
}
