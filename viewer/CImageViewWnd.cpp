#include "CImageViewWnd.h"
#include "CImageWnd.h"

#include <QGridLayout>

CImageViewWnd::CImageViewWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewWnd");
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(2);
    SetLayout(1, 1, 0, 0);
}

QWidget* CImageViewWnd::LastCreatedPane() const
{
    return m_panes.empty() ? nullptr : m_panes.back();
}

void CImageViewWnd::SetLayout(int cols, int rows, int flag1, int flag2)
{
    Q_UNUSED(flag1);
    Q_UNUSED(flag2);
    cols = qBound(1, cols, 8);
    rows = qBound(1, rows, 8);
    const size_t need = size_t(cols) * size_t(rows);
    while (m_panes.size() < need)
        m_panes.push_back(new CImageWnd(this));
    for (auto* pane : m_panes) {
        m_grid->removeWidget(pane);
        pane->hide();
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            CImageWnd* pane = m_panes[size_t(r * cols + c)];
            m_grid->addWidget(pane, r, c);
            pane->show();
        }
    m_nCols = cols;
    m_nRows = rows;
}
