#pragma once
// One image pane of the grid.
#include <QWidget>

class CImageWnd : public QWidget {
    Q_OBJECT
public:
    explicit CImageWnd(QWidget* parent = nullptr);
protected:
    void paintEvent(QPaintEvent*) override;
};
