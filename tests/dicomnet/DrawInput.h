#pragma once
// Drawing on a pane as staff do: the tool picked in the toolbar's Draw menu, then a drag with the left button.
#include "CToolbarDlg.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <vector>

namespace draw_input {

inline void SendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A drag with the left button through the given client points.
inline void DragThrough(QWidget* w, const std::vector<QPointF>& points)
{
    SendMouse(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < points.size(); ++i)
        SendMouse(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
}

// Draw > the entry with the command, as staff pick a drawing tool.
inline ::testing::AssertionResult ChooseDrawTool(CToolbarDlg* toolbar, int command)
{
    QTest::mouseClick(toolbar->Button(kTbDraw), Qt::LeftButton);
    QMenu* menu = toolbar->DrawMenu();
    if (!menu || !QTest::qWaitFor([&] { return menu->isVisible(); }, 5000))
        return ::testing::AssertionFailure() << "no Draw menu";
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            QCoreApplication::processEvents();
            return ::testing::AssertionSuccess();
        }
    menu->hide();
    return ::testing::AssertionFailure() << "no entry " << command;
}

}  // namespace draw_input
