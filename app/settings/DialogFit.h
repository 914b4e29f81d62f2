#pragma once
// Settings dialogs with more groups than a small screen holds: the groups scroll, the buttons below them stay in
// view, and the window asks for no more than the available area of its screen.
// Use: m_scroll = SetScrollingBody(this, body, buttons); sizeHint() returns FittedDialogSize(this, m_scroll, buttons);
// setVisible(true) calls FitDialogToScreen(this, m_scroll, buttons) before QDialog::setVisible.
#include <QSize>

class QDialog;
class QScrollArea;
class QWidget;

// Lays dlg out as body (in a scroll area without a frame, object name "body") above buttons. Returns the area.
QScrollArea* SetScrollingBody(QDialog* dlg, QWidget* body, QWidget* buttons);

// The size that shows the whole body and the buttons, limited to the available geometry of the screen dlg opens on
// (its parent's, else the one under the pointer) less the window frame (the frame of the last showing, or a usual
// title bar and border before the first); room for a scroll bar is added in a direction that has to scroll.
QSize FittedDialogSize(const QDialog* dlg, const QScrollArea* area, const QWidget* buttons);

// Resizes dlg to FittedDialogSize once its widgets are polished and its layouts have taken in the children shown or
// hidden so far; for the moment just before it is shown (QDialog then centres it within the screen).
void FitDialogToScreen(QDialog* dlg, const QScrollArea* area, const QWidget* buttons);
