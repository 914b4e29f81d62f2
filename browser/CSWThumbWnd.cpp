#include "CSWThumbWnd.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

CSWThumbWnd::CSWThumbWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWThumbWnd");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::Box);  // border
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(new QWidget(m_scroll));
    lay->addWidget(m_scroll);
}
