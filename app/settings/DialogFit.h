#pragma once
// Settings dialogs with more groups than a small screen holds: the groups scroll, the buttons below them stay in
// view, and the window asks for no more than the available area of its screen.
#include <QDialog>
#include <QSize>

class QScrollArea;
class QWidget;

class ScreenFitDialog : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;
    // The whole body and the buttons, limited to the available geometry of the screen the dialog opens on (its
    // parent's, else the one under the pointer) less the window frame; room for a scroll bar is added in a
    // direction that has to scroll.
    QSize sizeHint() const override;
    // Each showing takes the size that fits the screen of that moment (a window's own first sizing stops at two
    // thirds of the screen).
    void setVisible(bool visible) override;

protected:
    // Lays the dialog out as body (in a scroll area without a frame, object name "body") above buttons.
    void SetScrollingBody(QWidget* body, QWidget* buttons);

private:
    QScrollArea* m_scroll = nullptr;
    QWidget* m_buttons = nullptr;
};
