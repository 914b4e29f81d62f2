// Pane selection, drops on a pane or cell, and the compare view's pick.
#include "CImageViewWnd.h"
#include "AppConfig.h"
#include "CMedImage.h"
#include "CImageWnd.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PointerLoop.h"
#include "ViewerBrowser.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <cstdlib>

// Handles a press on a pane, or on a cell of the consultation board. With add set, a pane is
// toggled and the others keep their state; otherwise it becomes the one active pane. The board
// ignores add and has a single active cell.
void CImageViewWnd::OnCellSelect(int index, bool add)
{
    const bool consult = m_nViewMode == kModeConsult;
    // An index outside the panes (or the cells) selects nothing and clears nothing.
    if (consult ? ConsultCell(index) == nullptr : Pane(index) == nullptr)
        return;
    // Notes where a possible drag begins. OnDropOnCell compares the pressed cell with the cell of
    // the drop and clears the pending flag.
    m_bDropPending = consult || m_nViewMode == kModeCompare;
    m_nPressedCell = index;
    IViewerBrowser* strip = m_pBrowser;
    const bool stripBusy = strip && strip->ThumbClickInProgress();

    if (!consult) {
        CImageWnd* clicked = Pane(index);
        if (add) {
            clicked->m_bActive = !clicked->m_bActive;
            clicked->DrawFrame();
        } else {
            const int n = std::max(1, m_nCols * m_nRows);
            const int current = strip ? strip->CurrentThumb() : 0;
            // The strip is assumed to stand on the same page: with 4 panes and current thumbnail 6
            // the page starts at 4, so pane 1 selects thumbnail 5.
            const int pageStart = current - current % n;
            for (int i = 0; i < PaneCount(); ++i) {
                CImageWnd* pane = m_pPanes[size_t(i)];
                if (i == index) {
                    pane->m_bActive = true;
                    pane->DrawFrame();
                    if (strip) {
                        strip->SetCurrentThumb(pageStart + i);
                        // A selection that comes from a click in the strip does not scroll the
                        // strip during that click.
                        if (!stripBusy)
                            strip->EnsureThumbVisible(pageStart + i + 1);
                        strip->RepaintThumbs();
                    }
                } else {
                    pane->m_bActive = false;
                    pane->DrawFrame();
                }
            }
            RefreshHistogram();
        }
        // An empty pane leaves the current image as it was. With a page that starts at 8, pane 2
        // makes image 10 current.
        if (clicked->Image())
            m_nCurImage = m_nFirstIndex + index;
    } else {
        // The strip follows the pressed cell to the image it shows.
        if (strip) {
            const int shown = m_nConsultShown[size_t(index)];
            const MedImageArray* group = ConsultCellArray(index);
            if (group && shown >= 0 && shown < int(group->size())) {
                strip->EnsureThumbVisible(shown);
                strip->SetCurrentThumb(shown);
            }
        }
        for (int i = 0; i < 19; ++i)
            if (CImageWnd* cell = m_ConsultCells[size_t(i)]) {
                cell->m_bActive = i == index;
                cell->DrawFrame();
            }
    }

    if (m_nViewMode == kModeCompare) {
        // The pick is the image under the pointer, not the one at index. Its pane is kept as the
        // source, so that PlaceComparePick can empty it after a move.
        const QPoint at = mapFromGlobal(QCursor::pos());
        for (int i = 0; i < PaneCount(); ++i) {
            CImageWnd* pane = m_pPanes[size_t(i)];
            if (pane->geometry().contains(at)) {
                m_pComparePick = pane->Image();
                m_nCompareSource = i;
                break;
            }
        }
        // m_nPaneThumb holds the thumbnail that was current when the pane was filled, since
        // compare panes follow no page order.
        if (strip && !stripBusy && index >= 0 && index < int(m_nPaneThumb.size())) {
            strip->SetCurrentThumb(m_nPaneThumb[size_t(index)]);
            strip->EnsureThumbVisible(m_nPaneThumb[size_t(index)]);
            strip->RepaintThumbs();
        }
    }

    // Stays last: the call runs a pointer loop during which this window can be destroyed, so no
    // member may be used after it.
    if (consult)
        RunCellPress(index);
}

// Follows a press on a board cell until it proves to be a click or a drag. A release near the
// press point ends as a drop on the same cell, and leaving the square starts dragging the image
// out.
void CImageViewWnd::RunCellPress(int index)
{
    if (m_nDrawTool != kToolSelect || m_nMouseMode != kMouseDraw)
        return;
    CImageWnd* active = nullptr;
    int activeCount = 0;
    for (CImageWnd* cell : m_ConsultCells)
        if (cell && cell->m_bActive) {
            active = cell;
            ++activeCount;
        }
    // A drag needs one definite image, so the press is not followed with several active cells or
    // an empty one.
    if (activeCount != 1 || !active->Image())
        return;
    CMedImage* image = active->Image();

    // Another widget may still hold the mouse from the press; it must let go before this window
    // takes over.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    grabMouse();
    // Becomes null if the window is destroyed while the loop runs; it is tested before any member
    // is used.
    QPointer<CImageViewWnd> self(this);
    // Until the left button comes up or the pointer leaves the square around the press point.
    const QPoint start = QCursor::pos();
    PointerLoop press;
    press.onMove = [this, self, start](const QPoint& at) {
        if (self)
            m_bClicked = true;
        // Each axis is tested by itself: 10 pixels to the side still count as a click, 11 end the
        // loop.
        return std::abs(at.x() - start.x()) > 10 || std::abs(at.y() - start.y()) > 10;
    };
    const PointerLoop::Outcome outcome = press.Run(this);
    if (!self)
        return;
    switch (outcome) {
    case PointerLoop::Released:
        // The index is the pressed cell itself, so on the board this just clears the pending drop
        // and asks nothing.
        OnDropOnCell(index);
        m_bClicked = false;
        releaseMouse();
        // The pane never sees this release: its press ends here.
        active->m_bButtonDown = false;
        break;
    case PointerLoop::Ended:
        // The grab has to end before the drag starts, because the drag needs the mouse itself.
        releaseMouse();
        DragImageOut(image);
        break;
    default:
        releaseMouse();
        break;
    }
}

// Ends a press according to the mode: outside the board it first closes an implant placement, on
// the board it may change an image's type, and elsewhere it places a compare pick and refreshes
// the histogram.
void CImageViewWnd::OnDropOnCell(int index)
{
    if (m_nViewMode != kModeConsult) {
        // The end of an implant placement: back to the select tool unless implants are placed one after another.
        for (int i = 0; i < PaneCount(); ++i) {
            CImageWnd* pane = m_pPanes[size_t(i)];
            if (pane->m_nTool != kToolImplant)
                continue;
            if (const CONFIG_INFO* cfg = Config(); cfg && cfg->m_bAddLastImplant)
                m_PaneImplant = pane->ImplantItem();
            // A missing entry counts as 0, which means back to the select tool after one implant.
            if (tz::IniFile::ReadInt(MainIniPath(), QStringLiteral("Implant"), QStringLiteral("ContinuousImplant"), 0)
                != 0) {
                OnAddImplant();
                continue;
            }
            // All panes return to the select tool, not just the one with the implant, which is why
            // the outer loop stops afterwards.
            for (CImageWnd* each : m_pPanes) {
                if (m_pToolbar) {
                    m_pToolbar->ReleaseModeButtons();
                    m_pToolbar->SetModePressed(kTbSelect);
                }
                SetDrawTool(kToolSelect, false);
                each->SetMouseMode(kMouseDraw);
                if (CMedImage* image = each->Image()) {
                    if (each->m_nTool != kToolSelect)
                        image->DeselectAllMarksAndPaint(each);
                    each->SetMouseMode(kMouseDraw);
                    each->SetTool(kToolSelect, false);
                }
            }
            break;
        }
    }

    if (m_nViewMode == kModeConsult) {
        if (!m_bDropPending)
            return;
        m_bDropPending = false;
        // A release on the pressed cell is a plain click and moves nothing.
        if (!m_bConsultOverview || m_nPressedCell == index)
            return;
        if (m_nPressedCell == -1 || index == -1) {
            m_nPressedCell = -1;
            return;
        }
        const QString text = QStringLiteral("%1\n[ %2 ] -> [ %3 ]")
                                 .arg(GetMultiString(18, 67), ConsultCellName(m_nPressedCell), ConsultCellName(index));
        // Moving an image to another cell changes its type, so the user confirms first. From cell
        // 0 to cell 4 the question names Panorama and IntraOral [3].
        if (::MessageBox(this, text, QString(), MB_YESNO) == IDYES)
            ChangeImageType(m_nPressedCell, index);
        return;
    }

    m_bDropPending = false;
    if (m_bViewerOnly && m_nMouseMode == kMouseDraw) {
        if (m_pComparePick)
            PlaceComparePick();
        // Cleared whether or not something was placed, so the next drop cannot reuse an old pick
        // or source pane.
        m_pComparePick = nullptr;
        m_nCompareSource = -1;
    } else if (m_nMouseMode == kMouseZoom) {
        return;
    }

    RefreshHistogram();

    if (m_nViewMode == kModePano && m_bTempLayout) {
        // The layer view is built only while the two-pane layout is up and the first pane holds a
        // multi-layer image marked as loading.
        CImageWnd* first = Pane(0);
        if (first && first->Image() && first->Image()->HasMultiLayerFile() && first->m_bLayerLoading)
            MakeLayerView();
    }
}

// Takes a pick from the strip, where row counts within m_arrAll. Nothing is placed yet; that
// happens in PlaceComparePick at the drop.
void CImageViewWnd::SelectImageInMode11(int row)
{
    if (m_nViewMode != kModeCompare || row < 0 || row >= int(m_arrAll.size()))
        return;
    CMedImage* image = m_arrAll[size_t(row)];
    image->m_bShown = false;
    if (m_pBrowser)
        m_pBrowser->SetThumbHighlight(image, false);
    m_pComparePick = image;
}

// Puts the pick into the pane under the pointer, whatever cell index the drop reported.
void CImageViewWnd::PlaceComparePick()
{
    const QPoint at = mapFromGlobal(QCursor::pos());
    int k = -1;
    for (int i = 0; i < PaneCount(); ++i)
        if (m_pPanes[size_t(i)]->geometry().contains(at)) {
            k = i;
            break;
        }
    // Empties the pane and its slot in m_arrCompare together, so that the two keep agreeing.
    const auto emptyPane = [this](int i) {
        if (CImageWnd* pane = Pane(i)) {
            pane->SetImage(nullptr, true, false);
            pane->update();
        }
        if (i >= 0 && i < int(m_arrCompare.size()))
            m_arrCompare[size_t(i)] = nullptr;
    };
    if (k < 0) {
        // Dropped outside every pane: a pick from a pane leaves the compare view, one from the strip is dropped.
        if (m_nCompareSource >= 0)
            emptyPane(m_nCompareSource);
        return;
    }
    // Brings the array to 16 slots. Entries already there stay and new ones are null, so readers
    // of this array must expect nulls.
    m_arrCompare.resize(16, nullptr);
    if (k < 16)
        m_arrCompare[size_t(k)] = m_pComparePick;
    // Dragging from pane to pane is a move, so the source is emptied, except when the image lands
    // where it came from.
    if (m_nCompareSource >= 0 && m_nCompareSource != k)
        emptyPane(m_nCompareSource);
    // The image may lie outside the window LoadPageImages keeps, so its pixels are loaded before
    // the pane gets it.
    if (m_bWindowedMemory && m_pComparePick)
        m_pComparePick->EnsureImageLoaded();
    CImageWnd* pane = Pane(k);
    pane->SetImage(m_pComparePick, true, false);
    if (CMedImage* shown = pane->Image())
        shown->ZoomToFit(pane, false);
    pane->update();
    // Remembered for OnCellSelect, which moves the strip back to this thumbnail when the pane is
    // pressed; -1 stands for no strip.
    if (k < int(m_nPaneThumb.size()))
        m_nPaneThumb[size_t(k)] = m_pBrowser ? m_pBrowser->CurrentThumb() : -1;
}

// Uses the same cell ranges as ConsultCellArray, and the two must change together. Cell 2 is
// IntraOral [1] and cell 15 is IntraOral [14]; a number outside the board gives an empty name.
QString CImageViewWnd::ConsultCellName(int cell)
{
    if (cell == 0)
        return QStringLiteral("Panorama");
    if (cell == 1)
        return QStringLiteral("Cephalo");
    if (cell >= 2 && cell <= 15)
        return QStringLiteral("IntraOral [%1]").arg(cell - 1);
    static const char* const kCameras[3] = {"Camera [LEFT]", "Camera [MIDDLE]", "Camera [RIGHT]"};
    if (cell >= 16 && cell <= 18)
        return QString::fromLatin1(kCameras[cell - 16]);
    return {};
}
