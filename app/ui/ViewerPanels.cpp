/*
 * Builds the image viewer's widgets: a form holding a grid of black panes, and a row of tool
 * buttons. Each widget looks up the main frame in its constructor and stores itself there, so the
 * frame's pointers follow creation order. The grid keeps the panes it has made and only rearranges
 * them when the layout changes.
 */
#include "ViewerPanels.h"
#include "CMainFrame.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

// Uses the window that contains w when that is a main frame; a null w, or one inside another
// window, falls back to the frame's single instance.
CMainFrame* FindMainFrame(QWidget* w)
{
    if (w) {
        if (auto* f = qobject_cast<CMainFrame*>(w->window()))
            return f;
    }
    return CMainFrame::Instance();
}

CImageWnd::CImageWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageWnd");
    setMinimumSize(20, 20);
    if (auto* f = FindMainFrame(parent))
        f->m_pImageWnd = this;  // the pane created last stays registered
}

void CImageWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(QColor(80, 80, 80));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
    // the reduction the right and bottom edges would fall outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

CImageViewWnd::CImageViewWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewWnd");
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(2);
    if (auto* f = FindMainFrame(parent))
        f->m_pImageViewWnd = this;
    SetLayout(1, 1, 0, 0);
}

// Both counts are clamped to 1 to 8, so there is at least one pane and at most 64 are shown. Panes
// are added when needed and never deleted here: going from 3 by 2 to 1 by 1 hides five of the six.
void CImageViewWnd::SetLayout(int cols, int rows, int flag1, int flag2)
{
    Q_UNUSED(flag1);
    Q_UNUSED(flag2);
    cols = qBound(1, cols, 8);
    rows = qBound(1, rows, 8);
    const size_t need = size_t(cols) * size_t(rows);
    while (m_panes.size() < need)
        m_panes.push_back(new CImageWnd(this));
    // All panes leave the grid first, so none keeps a cell from the previous layout.
    for (auto* pane : m_panes) {
        m_grid->removeWidget(pane);
        pane->hide();
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Panes fill row by row: with 3 columns, row 1 and column 2 take pane 1 * 3 + 2 = 5.
            CImageWnd* pane = m_panes[size_t(r * cols + c)];
            m_grid->addWidget(pane, r, c);
            pane->show();
        }
    // Stores the clamped numbers, so a request for 10 by 0 is kept as 8 by 1.
    m_nCols = cols;
    m_nRows = rows;
}

CImageViewForm::CImageViewForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewForm");
    if (auto* f = FindMainFrame(parent))
        f->m_pImageViewForm = this;
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_pGrid = new CImageViewWnd(this);
    lay->addWidget(m_pGrid);
}

CToolbarDlg::CToolbarDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName("ToolbarDlg");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(200, 204, 196));
    setPalette(pal);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    static const char* const kNames[] = {"Layout", "Zoom", "Pan", "Window", "Measure", "Rotate", "Reset"};
    for (const char* n : kNames) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromLatin1(n));
        b->setObjectName(QStringLiteral("tb_") + QString::fromLatin1(n));
        b->setMinimumSize(48, 48);
        lay->addWidget(b);
        m_buttons.push_back(b);
    }
    // The stretch takes up the spare width and keeps the buttons together at the left.
    lay->addStretch(1);
    resize(800, 60);
    if (auto* f = FindMainFrame(parent))
        f->m_pToolbarDlg = this;
}

// A nonzero single always gives the compact row, while viewerOnly does so only without normal: (0,
// 1, 0) leaves one button, (1, 1, 0) shows them all.
void CToolbarDlg::UpdateButtonsForView(int normal, int viewerOnly, int single)
{
    m_nLastNormal = normal;
    m_nLastViewerOnly = viewerOnly;
    m_nLastSingle = single;
    // In the compact modes only the first button (layout) remains.
    const bool compact = (single || (viewerOnly && !normal));
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setVisible(!compact || i == 0);
}
