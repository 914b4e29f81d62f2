#pragma once
// The form that embeds the pane grid.
#include <QWidget>

class CImageViewWnd;

class CImageViewForm : public QWidget {
    Q_OBJECT
public:
    explicit CImageViewForm(QWidget* parent = nullptr);
    CImageViewWnd* Grid() const { return m_pGrid; }
private:
    CImageViewWnd* m_pGrid = nullptr;
};
