#pragma once
// A wheel turn where the user's pointer is. Needs Qt's private GUI headers (link Qt6::GuiPrivate).
#include <QCoreApplication>
#include <QWidget>
#include <qpa/qwindowsysteminterface.h>

// A wheel turn where the user's pointer is, delivered as the window system delivers one: the window finds the
// innermost widget under the point, and a turn that widget leaves goes on to its parents.
inline QWidget* WheelAt(QWidget* window, QPoint global, int delta)
{
    QWidget* top = window->window();
    QWidget* under = top->childAt(top->mapFromGlobal(global));
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), QPointF(top->mapFromGlobal(global)),
                                             QPointF(global), QPoint(), QPoint(0, delta));
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
    return under ? under : top;
}
