#pragma once
// Selected-patient panel; a right click in its image list asks the view for the image-management menu.
#include <QWidget>

class CSelPatForm : public QWidget {
    Q_OBJECT
public:
    explicit CSelPatForm(QWidget* parent = nullptr);
protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
};
