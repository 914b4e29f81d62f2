#include "dicom_print_thumbnail.h"
#include "CMedImage.h"
#include "CThumb.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace {
bool IsCtVolume(const CThumb* t) { return t && t->m_strTypeCode == QLatin1String("01"); }
}  // namespace

dicom_print_thumbnail::dicom_print_thumbnail(QWidget* parent) : CSWThumbWnd(parent)
{
    setObjectName("PrintThumbWnd");
}

dicom_print_thumbnail::~dicom_print_thumbnail() = default;

void dicom_print_thumbnail::AddThumb(CThumb* thumb)
{
    // No grid is ever set here, so the browser's tooth-number look-up leaves the thumbnail alone.
    CSWThumbWnd::AddThumb(thumb);
    update();
}

void dicom_print_thumbnail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintStrip(p, false);
}

// ---------------------------------------------------------------- mouse

void dicom_print_thumbnail::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        OnButtonDown(e->position().toPoint());
}

// Neither is anything to the print strip: no drop on a grid, no opening.
void dicom_print_thumbnail::mouseReleaseEvent(QMouseEvent*) {}
void dicom_print_thumbnail::mouseDoubleClickEvent(QMouseEvent*) {}

void dicom_print_thumbnail::OnButtonDown(const QPoint& pt)
{
    setFocus();
    const int row = RowOfY(pt.y(), ScrollY());
    // Off the list the selection still moves: its frame follows at the next paint.
    SelectRow(row);
    if (row < 0 || row >= Count())
        return;
    if (!IsCtVolume(Thumb(row)) && m_onCurrentThumb)
        m_onCurrentThumb(row);
    setFocus();
    repaint();
}

// ---------------------------------------------------------------- wheel

void dicom_print_thumbnail::wheelEvent(QWheelEvent* e)
{
    // A sideways wheel has no vertical turn: nothing to do.
    if (const int delta = e->angleDelta().y())
        OnMouseWheel(delta);
    e->accept();
}

QString dicom_print_thumbnail::SliceBaseOf(const CThumb* thumb)
{
    if (!thumb)
        return {};
    const QString& base = thumb->m_strSliceBase;
    if (base.contains(QLatin1Char('/')) || base.contains(QLatin1Char('\\')))
        return base;
    // The image's own thumbnail keeps only the file name; the image was loaded with the stored base beside it.
    return thumb->m_pImage ? thumb->m_pImage->m_strCompanionPath : QString();
}

bool dicom_print_thumbnail::StepSlice(CThumb* thumb, int delta)
{
    const int slice = delta > 0 ? std::max(thumb->m_nSlice - 10, 0)
                                : std::min(thumb->m_nSlice + 10, thumb->m_nSliceCount - 1);
    thumb->m_nSlice = slice;
    const QString base = SliceBaseOf(thumb);
    if (base.isEmpty() || !QFileInfo::exists(CThumb::SliceFile(base, slice)))
        return false;
    // An unreadable slice file keeps the old thumbnail; either way the strip does not scroll.
    if (std::unique_ptr<CThumb> made = CThumb::MakeSliceThumb(*thumb, base, slice))
        ReplaceWithOwned(CurrentIndex(), std::move(made));  // may free thumb: not read below
    repaint();
    return true;
}

void dicom_print_thumbnail::OnMouseWheel(int delta)
{
    const int current = CurrentIndex();
    if (current >= Count())
        return;
    CThumb* t = Thumb(current);
    if (IsCtVolume(t) && t->m_nSliceCount > 0 && StepSlice(t, delta))
        return;
    if (!Scrollable())
        return;
    const int notches = delta / 120;
    int y = ScrollY();
    if (notches > 0)
        y = std::max(y - kRowHeight, 0);
    else
        y = std::min(y + kRowHeight, (Count() - VisibleRows()) * kRowHeight);
    SetScrollY(y);
    // The bar is put one row past the top one; at the end of the strip it stops at its maximum.
    SetScrollPos(y / kRowHeight + 1);
    repaint();
}
