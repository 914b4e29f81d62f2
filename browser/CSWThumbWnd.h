#pragma once
// Thumbnail strip (right), with border and vertical scroll bar.
#include <QWidget>

class QScrollArea;

class CSWThumbWnd : public QWidget {
    Q_OBJECT
public:
    explicit CSWThumbWnd(QWidget* parent = nullptr);
private:
    QScrollArea* m_scroll = nullptr;
};
