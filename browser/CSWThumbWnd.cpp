#include "CSWThumbWnd.h"
#include "CImageViewWnd.h"
#include "CThumb.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace {
std::vector<CSWThumbWnd*>& Strips()
{
    static std::vector<CSWThumbWnd*> strips;
    return strips;
}
const QColor kBackground(224, 224, 224);
const QColor kCurrentFrame(0, 84, 166);
const QColor kHighlightFrame(255, 96, 0);
}  // namespace

CSWThumbWnd::CSWThumbWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWThumbWnd");
    setAutoFillBackground(false);
    m_pScroll = new QScrollBar(Qt::Vertical, this);
    m_pScroll->setObjectName("thumbScroll");
    m_pScroll->setRange(0, 0);
    m_pScroll->setSingleStep(1);
    connect(m_pScroll, &QScrollBar::valueChanged, this, [this](int v) {
        if (v != m_nTopRow) {
            m_nTopRow = v;
            update();
        }
    });
    Strips().push_back(this);
}

CSWThumbWnd::~CSWThumbWnd()
{
    auto& s = Strips();
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
}

void CSWThumbWnd::ForgetThumbEverywhere(const CThumb* thumb)
{
    for (CSWThumbWnd* w : Strips())
        w->ForgetThumb(thumb);
}

void CSWThumbWnd::ForgetThumb(const CThumb* thumb)
{
    const int i = IndexOf(thumb);
    if (i < 0)
        return;
    m_Thumbs.erase(m_Thumbs.begin() + i);
    if (m_nCurrent == i)
        m_nCurrent = -1;
    else if (m_nCurrent > i)
        --m_nCurrent;
    UpdateScrollRange();
    update();
}

void CSWThumbWnd::AddThumb(CThumb* thumb)
{
    if (!thumb)
        return;
    m_Thumbs.push_back(thumb);
    UpdateScrollRange();
    update();
}

void CSWThumbWnd::ClearThumbs()
{
    m_Thumbs.clear();
    m_nCurrent = 0;
    m_nTopRow = 0;
    m_bScrollable = false;
    UpdateScrollRange();
    repaint();
}

CThumb* CSWThumbWnd::Thumb(int index) const
{
    return index >= 0 && index < Count() ? m_Thumbs[size_t(index)] : nullptr;
}

int CSWThumbWnd::IndexOf(const CThumb* thumb) const
{
    const auto it = std::find(m_Thumbs.begin(), m_Thumbs.end(), thumb);
    return it == m_Thumbs.end() ? -1 : int(it - m_Thumbs.begin());
}

void CSWThumbWnd::SetCurrentIndex(int index)
{
    m_nCurrent = index;
    update();
}

int CSWThumbWnd::TopRowLimit() const
{
    return std::max(0, Count() - m_nVisibleRows);
}

void CSWThumbWnd::SetTopRow(int row)
{
    m_nTopRow = std::clamp(row, 0, TopRowLimit());
    const QSignalBlocker block(m_pScroll);
    m_pScroll->setValue(m_nTopRow);
    update();
}

void CSWThumbWnd::UpdateScrollRange()
{
    m_nVisibleRows = std::max(1, (height() - kTopMargin) / kRowHeight);
    const int limit = TopRowLimit();
    m_bScrollable = limit > 0;
    m_nTopRow = std::clamp(m_nTopRow, 0, limit);
    const QSignalBlocker block(m_pScroll);
    m_pScroll->setRange(0, limit);
    m_pScroll->setPageStep(m_nVisibleRows);
    m_pScroll->setValue(m_nTopRow);
}

void CSWThumbWnd::EnsureVisible(int index)
{
    if (index < 0 || index >= Count())
        return;
    if (index < m_nTopRow || index >= m_nTopRow + m_nVisibleRows)
        SetTopRow(index - (m_nVisibleRows - 1) / 2);
    repaint();
}

void CSWThumbWnd::ScrollToThumb(int index)
{
    if (index < 0 || index >= Count())
        return;
    if (index >= m_nTopRow)
        SetTopRow(std::min(index, TopRowLimit()));
    else
        SetTopRow(std::max(0, index - m_nVisibleRows));
    repaint();
}

int CSWThumbWnd::StripWidth() const
{
    return width() - (m_pScroll->isVisible() ? m_pScroll->width() : 0);
}

int CSWThumbWnd::RowAt(const QPoint& pos) const
{
    // Integer division as the release handler has always computed it: the top margin belongs to the first row.
    const int row = (pos.y() - kTopMargin) / kRowHeight + m_nTopRow;
    return row >= 0 && row < Count() ? row : -1;
}

QRect CSWThumbWnd::ThumbRect(int index) const
{
    const CThumb* t = Thumb(index);
    const int w = t && t->m_nWidth > 0 ? t->m_nWidth : 122;
    const int h = t && t->m_nHeight > 0 ? t->m_nHeight : 80;
    const int top = kTopMargin + (index - m_nTopRow) * kRowHeight;
    return QRect((StripWidth() - w) / 2, top, w, h);
}

void CSWThumbWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const int last = std::min(Count(), m_nTopRow + m_nVisibleRows + 1);
    for (int i = m_nTopRow; i < last; ++i) {
        const CThumb* t = m_Thumbs[size_t(i)];
        const QRect r = ThumbRect(i);
        if (!t->m_Bitmap.isNull())
            p.drawImage(r, t->m_Bitmap);
        else
            p.fillRect(r, Qt::black);
        p.setPen(Qt::black);
        p.drawText(QRect(0, r.bottom() + 1, StripWidth(), kRowHeight - r.height() - 1), Qt::AlignHCenter | Qt::AlignTop,
                   t->m_strDateLabel);
        if (t->m_bHighlight) {
            p.setPen(QPen(kHighlightFrame, 3));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(-2, -2, 1, 1));
        }
        if (i == m_nCurrent) {
            p.setPen(QPen(kCurrentFrame, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRect(1, r.top() - 6, StripWidth() - 3, kRowHeight - 2));
        }
    }
}

void CSWThumbWnd::resizeEvent(QResizeEvent*)
{
    const int sw = m_pScroll->sizeHint().width();
    m_pScroll->setGeometry(width() - sw, 0, sw, height());
    UpdateScrollRange();
}

void CSWThumbWnd::ShowImageInGrid(int row)
{
    if (m_pGrid) {
        m_pGrid->GoToImage(row);
        m_pGrid->SelectImageInMode11(row);
    }
}

void CSWThumbWnd::ToggleSingleInGrid(int row)
{
    if (m_pGrid)
        m_pGrid->ToggleSingleView(row);
}

void CSWThumbWnd::DropOnGrid(int row)
{
    if (m_pGrid)
        m_pGrid->OnDropOnCell(row);
}

void CSWThumbWnd::PageGrid(bool next)
{
    if (!m_pGrid)
        return;
    if (next)
        m_pGrid->NextPage();
    else
        m_pGrid->PrevPage();
}

void CSWThumbWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int row = RowAt(e->position().toPoint());
    if (row < 0)
        return;
    m_bClicking = true;
    m_nCurrent = row;
    update();
    // A CT volume opens in the 3D viewer from the image list; the grid never shows it.
    if (m_Thumbs[size_t(row)]->m_strTypeCode != QLatin1String("01"))
        ShowImageInGrid(row);
    m_bClicking = false;
}

void CSWThumbWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int row = (int(e->position().y()) - kTopMargin) / kRowHeight + m_nTopRow;
    const bool inList = row >= 0 && row < Count();
    if (inList || (m_pGrid && m_pGrid->m_nViewMode == kModeCompare))
        DropOnGrid(row);
}

void CSWThumbWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int row = RowAt(e->position().toPoint());
    if (row < 0 || m_Thumbs[size_t(row)]->m_strTypeCode == QLatin1String("01"))
        return;
    ToggleSingleInGrid(row);
}

void CSWThumbWnd::wheelEvent(QWheelEvent* e)
{
    const int dy = e->angleDelta().y();
    if (dy != 0)
        PageGrid(dy < 0);
    e->accept();
}
