#include "CImageWnd.h"

#include <QPainter>

CImageWnd::CImageWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageWnd");
    setMinimumSize(20, 20);
}

void CImageWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(QColor(80, 80, 80));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
