#pragma once
// The grid of image panes.
#include "ViewPanels.h"

#include <QWidget>
#include <vector>

class QGridLayout;
class CImageWnd;

class CImageViewWnd : public QWidget, public IImageGridPanel {
    Q_OBJECT
public:
    explicit CImageViewWnd(QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    void SetLayout(int cols, int rows, int flag1, int flag2) override;
    int Columns() const override { return m_nCols; }
    int Rows() const override { return m_nRows; }
    QPoint RememberedLayout() const override { return {m_nRememberX, m_nRememberY}; }
    QPoint Tab11Layout() const override { return {m_nTab11X, m_nTab11Y}; }
    bool Tab2Selected() const override { return m_bTab2 != 0; }
    QWidget* LastCreatedPane() const override;

    int m_nCols = 1;
    int m_nRows = 1;
    int m_nRememberX = -1;  // remembered layout, -1 when none
    int m_nRememberY = -1;
    int m_nTab11X = 1;      // layout kept for tab page 11
    int m_nTab11Y = 1;
    int m_bTab2 = 0;        // the main tab window selected tab 2
private:
    QGridLayout* m_grid = nullptr;
    std::vector<CImageWnd*> m_panes;
};
