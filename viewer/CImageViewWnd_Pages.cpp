/*
 * Sorts loaded images into arrays by type and position and pages the array of the current view
 * mode through a grid of panes. m_arrLoaded owns the images, while the typed arrays hold extra
 * pointers to them, so emptying those frees nothing. A new image enters through FileImage, which
 * passes it to DistributeImage. Navigation ends in ShowPage, which refuses a page beyond
 * m_nPageCount, so UpdatePageCount has to run first whenever the mode, the grid or an array
 * changes. With windowed memory on, LoadPageImages holds the pixels of about one page and releases
 * the rest of that array.
 */
#include "CImageViewWnd.h"
#include "CImageViewForm.h"
#include "CImageWnd.h"
#include "PixelSpacing.h"
#include "CLoadingDlg.h"
#include "CMedImage.h"
#include "ImageSettings.h"
#include "ViewerBrowser.h"

#include <QElapsedTimer>
#include <algorithm>

// Image arrays, paging, single view and the page memory window.

namespace {

// Panorama is left out because ShowPage handles it in a branch of its own. A mode added here must
// also have an array in ModeArray, as the callers dereference that result without a test.
bool IsGridMode(int mode) {
    return mode == kModeAll || mode == kModeCtCapture || mode == kModeIntra || mode == kModeCamera ||
           mode == kModeCtProjection || mode == kModeCeph || mode == kModeTmj;
}

int IndexOf(const MedImageArray& array, const CMedImage* image) {
    const auto it = std::find(array.begin(), array.end(), image);
    return it == array.end() ? -1 : int(it - array.begin());
}

// Null entries are skipped, and with duplicate UIDs the first one wins.
int IndexOfUid(const MedImageArray& array, const QString& uid) {
    for (size_t i = 0; i < array.size(); ++i)
        if (array[i] && array[i]->m_Info.SOPInstanceUID == uid) return int(i);
    return -1;
}

// Two-digit position sub-code "01".."count" as 1..count; 0 for anything else.
int PositionOf(const QString& sub, int count) {
    // With a count of 14, "03" gives 3, while "00", "15" and "3" give 0. Callers use the result as
    // a condition and then subtract 1 for the array index.
    if (sub.size() != 2 || !sub[0].isDigit() || !sub[1].isDigit()) return 0;
    const int n = sub.toInt();
    return n >= 1 && n <= count ? n : 0;
}

} // namespace

// Never below 1, because the paging code divides by it.
int CImageViewWnd::PageSize() const { return std::max(1, m_nCols * m_nRows); }

MedImageArray* CImageViewWnd::ModeArray(int mode) {
    return const_cast<MedImageArray*>(static_cast<const CImageViewWnd*>(this)->ModeArray(mode));
}

// Modes without an array of their own, such as the consultation board, give null.
const MedImageArray* CImageViewWnd::ModeArray(int mode) const {
    switch (mode) {
    case kModeAll: return &m_arrAll;
    case kModeCtCapture: return &m_arrCtCapture;
    case kModePano: return &m_arrPano;
    case kModeIntra: return &m_arrIntra;
    case kModeCamera: return &m_arrCamera;
    case kModeOverview: return &m_arrLoaded;
    case kModeCtProjection: return &m_arrCtProjection;
    case kModeCeph: return &m_arrCeph;
    case kModeTmj: return &m_arrTmj;
    case kModeCompare: return &m_arrCompare;
    case kModeDynamicTmj: return &m_arrDynTmj;
    default: return nullptr;
    }
}

// Codes that are not listed give null, which leaves such an image in m_arrAll alone.
MedImageArray* CImageViewWnd::TypeArray(const QString& code) {
    if (code == QLatin1String("01")) return &m_arrCtVolume;
    if (code == QLatin1String("07")) return &m_arrCtCapture;
    if (code == QLatin1String("03")) return &m_arrPano;
    if (code == QLatin1String("04")) return &m_arrCeph;
    if (code == QLatin1String("05")) return &m_arrIntra;
    if (code == QLatin1String("06")) return &m_arrCamera;
    if (code == QLatin1String("02")) return &m_arrCtProjection;
    if (code == QLatin1String("08")) return &m_arrTmj;
    if (code == QLatin1String("09")) return &m_arrDynTmj;
    return nullptr;
}

void CImageViewWnd::FileImage(CMedImage* image) {
    if (!image) return;
    m_arrLoaded.push_back(image);
    DistributeImage(image);
}

// This only appends and never looks for an existing entry, so running it again for images already
// filed needs emptied arrays first. m_arrLoaded is left to the caller, which lets SortImagesByType
// reuse this method.
void CImageViewWnd::DistributeImage(CMedImage* image) {
    const QString& code = image->m_strTypeCode;
    // CT volumes stay out of m_arrAll, so a search for one there finds nothing.
    if (code == QLatin1String("01")) {
        m_arrCtVolume.push_back(image);
        return;
    }
    m_arrAll.push_back(image);
    if (MedImageArray* typed = TypeArray(code)) typed->push_back(image);
    if (code == QLatin1String("05")) {
        // Sub-code "03" goes to m_arrIntraPos[2], which the consultation board shows in cell 4. An
        // image with an unusable sub-code is still in m_arrIntra but appears in no cell.
        if (const int pos = PositionOf(image->m_strTypeCodeSub, 14)) m_arrIntraPos[size_t(pos - 1)].push_back(image);
    } else if (code == QLatin1String("06")) {
        if (const int pos = PositionOf(image->m_strTypeCodeSub, 3)) m_arrCameraPos[size_t(pos - 1)].push_back(image);
    }
}

// A null image is handed on as well; that is how panes past the end of an array let go of the
// previous page's image.
void CImageViewWnd::PlaceInPane(CImageWnd* pane, CMedImage* image) {
    if (!pane) return;
    pane->SetImage(image, true, false);
    if (image) {
        image->m_bShowInfoText = true;
        DeselectMarks(image);
    }
    pane->update();
}

void CImageViewWnd::DeselectMarks(CMedImage* image) {
    if (image && ik::ImageIsValid(image->m_hImage)) image->DeselectAllMarks();
}

void CImageViewWnd::UpdatePageCount() {
    const int mode = m_nViewMode;
    if (mode == kModeDynamicTmj) {
        // Here a page is one series, so the grid size plays no part.
        m_nPageCount = int(m_arrDynTmj.size());
    } else if (mode == kModeCompare) {
        // Compare has no pages, and m_nPageCount keeps its earlier value.
        if (m_pForm) m_pForm->ShowPageControls(false);
    } else if (IsGridMode(mode) || mode == kModePano) {
        const int n = PageSize();
        const int count = int(ModeArray(mode)->size());
        // Rounds up: 10 images in a 2 by 2 grid give 10 / 4 = 2 plus 1 for the remainder, so 3
        // pages. An empty array gives 0.
        m_nPageCount = count / n + (count % n ? 1 : 0);
    }
    if (m_pForm) m_pForm->SetPageLabel(m_nCurPage, m_nPageCount);
}

// Starts at m_nFirstIndex, which ShowPage must have set. The smaller of page size and pane count
// is used, so a grid larger than the existing panes does not run past them.
void CImageViewWnd::FillGridPage(const MedImageArray& array) {
    const int n = std::min(PageSize(), PaneCount());
    for (int i = 0; i < n; ++i) {
        const int idx = m_nFirstIndex + i;
        PlaceInPane(Pane(i), idx < int(array.size()) ? array[size_t(idx)] : nullptr);
    }
}

// Pages count from 1. Page 0 is accepted too and is shown as page 1, which is the sole page number
// let through while the count is 0. The sign of scroll moves the thumbnail strip forward or back,
// and 0 leaves it where it is.
void CImageViewWnd::ShowPage(int page, int scroll) {
    if (page < 0 || page > m_nPageCount) return;
    // A layout switch inside the page display may come back here; the outer call finishes the page.
    if (m_bInShowPage) return;
    // A return added between here and the reset at the end would leave the flag set, and every
    // later call would be refused.
    m_bInShowPage = true;
    // The dynamic-TMJ pair shows one series a page, whatever grid the other modes use.
    const int n = m_nViewMode == kModeDynamicTmj ? 1 : PageSize();
    m_nCurPage = page;
    // With 4 images a page, page 3 starts at index 8. Page 0 gives -4, which the next lines turn
    // into the start of page 1.
    m_nFirstIndex = (page - 1) * n;
    if (m_nFirstIndex < 0) {
        m_nFirstIndex = 0;
        m_nCurPage = 1;
    }
    // The panes still hold the old page here, so its images lose their shown mark and highlight
    // now; once the panes are refilled they could no longer be found this way.
    for (CImageWnd* pane : m_pPanes) {
        if (CMedImage* shown = pane ? pane->Image() : nullptr) {
            shown->m_bShown = false;
            if (m_pBrowser) m_pBrowser->SetThumbHighlight(shown, false);
        }
    }
    LayoutPanes();

    const int mode = m_nViewMode;
    if (IsGridMode(mode)) {
        MedImageArray& array = *ModeArray(mode);
        // The pixels are loaded before the panes receive the images.
        if (m_bWindowedMemory) LoadPageImages(m_nFirstIndex, m_nCols, array, m_nRows);
        FillGridPage(array);
        setFocus();
    } else if (mode == kModePano) {
        // The choice depends on m_nCurImage and not on the page number, so callers move
        // m_nCurImage before they call ShowPage.
        const bool multi = m_nCurImage >= 0 && m_nCurImage < int(m_arrPano.size()) &&
                           CMedImage::HasMultiLayerFile(m_arrPano[size_t(m_nCurImage)]);
        if (multi) {
            // The grid is saved on first entry only. Going from one multi-layer image to another
            // would otherwise save the temporary 1 by 2 layout as the one to return to.
            if (!m_bTempLayout) {
                m_nSavedCols = m_nCols;
                m_nSavedRows = m_nRows;
            }
            SetLayout(1, 2, 0, 1);
            m_bTempLayout = true;
            m_nCols = 1;
            m_nRows = 2;
            m_nMultiLayerIndex = m_nCurImage;
            CMedImage* image = m_arrPano[size_t(m_nCurImage)];
            // A window of one image, although the layout has two panes, because the second pane
            // starts empty.
            if (m_bWindowedMemory) LoadPageImages(m_nCurImage, 1, m_arrPano, 1);
            PlaceInPane(Pane(0), image);
            PlaceInPane(Pane(1), nullptr);
        } else {
            if (m_bTempLayout) {
                SetLayout(m_nSavedCols, m_nSavedRows, 0, 0);
                m_bTempLayout = false;
                m_nCols = m_nSavedCols;
                m_nRows = m_nSavedRows;
            }
            m_nMultiLayerIndex = -1;
            if (m_bWindowedMemory) LoadPageImages(m_nFirstIndex, m_nCols, m_arrPano, m_nRows);
            FillGridPage(m_arrPano);
        }
        if (m_pForm) {
            CMedImage* first = Pane(0) ? Pane(0)->Image() : nullptr;
            // Spacing is stored in 1/100000 mm per pixel: 2000 pixels at a spacing of 10000 make
            // 200.0 mm. The size shown belongs to the first pane, and without a positive spacing
            // in both directions it is hidden.
            if (first && first->m_nPixelSpacingX > 0 && first->m_nPixelSpacingY > 0)
                m_pForm->ShowObjectSize(
                    QString::asprintf("%.1f", first->m_nWidth * first->m_nPixelSpacingX / 100000.0),
                    QString::asprintf("%.1f", first->m_nHeight * first->m_nPixelSpacingY / 100000.0));
            else
                m_pForm->HideObjectSize();
        }
    } else if (mode == kModeDynamicTmj) {
        if (m_nFirstIndex < int(m_arrDynTmj.size())) {
            // Both panes of the pair start on the same series.
            m_nDynShown = {m_nFirstIndex, m_nFirstIndex};
            LoadDynamicTmjSeries(m_nFirstIndex);
        } else {
            m_nDynShown = {-1, -1};
            StopPlayersAndFreeFrames();
            PlaceInPane(DynPane(0), nullptr);
            PlaceInPane(DynPane(1), nullptr);
        }
    }

    if (scroll != 0 && m_pBrowser) {
        // Near the end the position stops one short of the limit: at position 8 with a step of 4
        // and a limit of 10 it becomes 9. Going back stops at 0.
        const int step = mode == kModeDynamicTmj ? 1 : n;
        const int limit = m_pBrowser->ThumbScrollLimit();
        int pos = m_pBrowser->ThumbScrollPos();
        if (scroll > 0)
            pos = pos + step > limit ? std::max(0, limit - 1) : pos + step;
        else
            pos = std::max(0, pos - step);
        m_pBrowser->SetThumbScrollPos(pos);
    }
    ApplyOverlayAppearance(false);
    // Has to follow the filling of the panes, because it takes the images from them.
    AutoSharpenPage();
    if (m_pForm) m_pForm->SetPageLabel(m_nCurPage, m_nPageCount);
    if (m_pBrowser) m_pBrowser->RepaintThumbs();
    m_bInShowPage = false;
}

// Ends the two-pane layout of a multi-layer panorama. Navigation calls this before it works out a
// page, since PageSize would otherwise count the temporary 1 by 2 layout.
void CImageViewWnd::RestoreTemporaryLayout() {
    if (!m_bTempLayout) return;
    // Cleared before SetLayout because a layout switch can reach ShowPage, which tests this flag
    // and would restore the grid a second time.
    m_bTempLayout = false;
    SetLayout(m_nSavedCols, m_nSavedRows, 0, 0);
    m_nCols = m_nSavedCols;
    m_nRows = m_nSavedRows;
}

void CImageViewWnd::NextPage() {
    if (m_nCurPage >= m_nPageCount) return;
    RestoreTemporaryLayout();
    m_nCurImage += 1;
    if (m_pBrowser) {
        // With one image a page, the 1-based current page is also the 0-based index of the next
        // image: from page 3 the strip goes to thumbnail 3, the fourth. Larger grids move the
        // strip by a whole page.
        if (m_nCols == 1 && m_nRows == 1)
            m_pBrowser->SetCurrentThumb(m_nCurPage);
        else
            m_pBrowser->SetCurrentThumb(m_pBrowser->CurrentThumb() + PageSize());
    }
    ShowPage(m_nCurPage + 1, 1);
    RefreshHistogram();
}

void CImageViewWnd::PrevPage() {
    if (m_nCurPage <= 1) return;
    RestoreTemporaryLayout();
    m_nCurImage -= 1;
    if (m_pBrowser) {
        // The counterpart of the step in NextPage: from page 3 the previous image is thumbnail 1,
        // hence the 2 subtracted.
        if (m_nCols == 1 && m_nRows == 1)
            m_pBrowser->SetCurrentThumb(m_nCurPage - 2);
        else
            m_pBrowser->SetCurrentThumb(std::max(0, m_pBrowser->CurrentThumb() - PageSize()));
    }
    ShowPage(m_nCurPage - 1, -1);
    RefreshHistogram();
}

// The board has 19 cells: panorama, cephalogram, 14 intraoral positions and 3 camera positions.
// Cell 5 is m_arrIntraPos[3], filled from sub-code "04". A number outside 0 to 18, including -1
// for no cell, gives null.
MedImageArray* CImageViewWnd::ConsultCellArray(int cell) {
    if (cell == 0) return &m_arrPano;
    if (cell == 1) return &m_arrCeph;
    if (cell >= 2 && cell <= 15) return &m_arrIntraPos[size_t(cell - 2)];
    if (cell >= 16 && cell <= 18) return &m_arrCameraPos[size_t(cell - 16)];
    return nullptr;
}

// On the consultation board the index counts within the active cell's own array; in the other
// modes it counts within the array of the mode.
void CImageViewWnd::GoToImage(int index) {
    RestoreTemporaryLayout();
    if (m_nViewMode == kModeOverview) return;
    if (CImageWnd* first = Pane(0)) first->RemoveOverlayObjects();
    if (m_nViewMode == kModeConsult) {
        const int cell = m_nActiveConsultCell;
        MedImageArray* array = ConsultCellArray(cell);
        if (!array || array->empty() || index < 0 || index >= int(array->size())) return;
        // The array test above has already rejected cell numbers outside the board, so this
        // subscript is in range.
        const int old = m_nConsultShown[size_t(cell)];
        if (old >= 0 && old < int(array->size())) {
            (*array)[size_t(old)]->m_bShown = false;
            if (m_pBrowser) m_pBrowser->SetThumbHighlight((*array)[size_t(old)], false);
        }
        m_nConsultShown[size_t(cell)] = index;
        if (m_bWindowedMemory) LoadPageImages(index, 1, *array, 1);
        CMedImage* image = (*array)[size_t(index)];
        if (CImageWnd* c = ConsultCell(cell)) {
            PlaceInPane(c, image);
            c->setFocus();
        }
        // Set after the old image was cleared. When old and new are the same image, the reverse
        // order would leave it marked as not shown.
        image->m_bShown = true;
        if (m_pBrowser) m_pBrowser->SetThumbHighlight(image, true);
        return;
    }
    if (ModeArray(m_nViewMode) == nullptr) return;
    const int n = PageSize();
    m_nCurImage = index;
    // In a 2 by 2 grid, index 6 is on page 2, and the message below selects pane 2 of it. The
    // message comes last because the page must be in place before a pane is selected.
    ShowPage(index / n + 1, 0);
    RefreshHistogram();
    tz::SendMessage(this, WM_PANE_SELECT, WPARAM(index % n), 0);
}

// The tab that shows a type alone, and whether it is enabled.
int CImageViewWnd::TabOfType(const QString& code) const {
    // Tab 1 shows all images. It serves types without a tab of their own, such as "01" and "02",
    // and stands in for a tab that is hidden or disabled.
    int tab = 1;
    if (code == QLatin1String("07")) tab = 3;
    else if (code == QLatin1String("03")) tab = 5;
    else if (code == QLatin1String("04")) tab = 6;
    else if (code == QLatin1String("05")) tab = 7;
    else if (code == QLatin1String("06")) tab = 8;
    else if (code == QLatin1String("08")) tab = 9;
    else if (code == QLatin1String("09")) tab = 10;
    // These two tabs follow their visibility in the browser and count as available when there is
    // no browser; tabs from 6 up follow the settings.
    if (tab == 3 || tab == 5) return m_pBrowser && !m_pBrowser->IsTabVisible(tab) ? 1 : tab;
    if (tab >= 6 && !tz::ImageSettings::Current()->viewer.IsTabEnabled(tab)) return 1;
    return tab;
}

// Shows one image of the current mode's array in a 1 by 1 grid. The tab must already be switched,
// because the index refers to the array of the new mode.
void CImageViewWnd::ShowAlone(int firstIndex) {
    // The former grid is kept for the way back in ToggleSingleView. A view that is already 1 by 1
    // must not overwrite it, or there would be no larger grid to return to.
    if (!(m_nCols == 1 && m_nRows == 1)) {
        m_nPrevCols = m_nCols;
        m_nPrevRows = m_nRows;
    }
    m_nFirstIndex = firstIndex;
    SetLayout(1, 1, 0, 0);
    m_nCols = m_nRows = 1;
    m_nFirstIndex = firstIndex;
    // The count must be redone for the new grid first: 10 images in a 2 by 2 grid have 3 pages, so
    // ShowPage would refuse page 8.
    UpdatePageCount();
    ShowPage(firstIndex + 1, 0);
    SetActivePane(0);
}

void CImageViewWnd::SetActivePane(int index) {
    for (CImageWnd* pane : m_pPanes)
        if (pane) pane->m_bActive = false;
    if (CImageWnd* pane = Pane(index)) {
        pane->m_bActive = true;
        pane->DrawFrame();
        pane->update();
    }
}

// Switches between the grid and one image. The index counts within the current mode's array, which
// in the overview is m_arrLoaded; consultation and compare ignore it and zoom the active cell.
void CImageViewWnd::ToggleSingleView(int index) {
    const int mode = m_nViewMode;
    if (mode == kModeConsult || mode == kModeCompare) {
        ToggleCellZoom(m_nActiveConsultCell);
        return;
    }
    if (mode == kModeOverview) {
        if (index < 0 || index >= int(m_arrLoaded.size())) return;
        CMedImage* image = m_arrLoaded[size_t(index)];
        const int tab = TabOfType(image->m_strTypeCode);
        MedImageArray* array = tab == 1 ? &m_arrAll : TypeArray(image->m_strTypeCode);
        // Translates the position in m_arrLoaded to the position in the array behind the target
        // tab. An image that is not in that array, such as a CT volume, falls back to the first
        // entry.
        const int pos = std::max(0, array ? IndexOf(*array, image) : 0);
        if (m_pBrowser) m_pBrowser->SelectTab(tab);
        if (tab == 10) {
            ShowPage(pos + 1, 0);
            return;
        }
        ShowAlone(pos);
        return;
    }
    if (mode == kModeDynamicTmj) {
        if (index < 0 || index >= int(m_arrDynTmj.size())) return;
        if (m_pBrowser) m_pBrowser->SelectTab(10);
        ShowPage(index + 1, 0);
        return;
    }
    if (!ModeArray(mode)) return;
    if (m_nCols == 1 && m_nRows == 1) {
        const int cols = std::max(1, m_nPrevCols), rows = std::max(1, m_nPrevRows);
        const int prev = cols * rows;
        // Returns to the page that holds the image: with a former grid of 6 and index 8, the page
        // starts at 6, is page 2, and pane 2 becomes active.
        const int first = index / prev * prev;
        m_nFirstIndex = first;
        SetLayout(cols, rows, 0, 0);
        m_nFirstIndex = first;
        UpdatePageCount();
        ShowPage(first / prev + 1, 0);
        SetActivePane(index % prev);
    } else {
        ShowAlone(index);
    }
}

void CImageViewWnd::ShowImageByType(const IMAGE_TABLE& record) {
    RestoreTemporaryLayout();
    const int tab = TabOfType(record.TYPE_CODE);
    MedImageArray* array = tab == 1 ? &m_arrAll : TypeArray(record.TYPE_CODE);
    if (!array) array = &m_arrAll;
    // A record whose UID is not in the array leads to the first image instead of an error.
    const int pos = std::max(0, IndexOfUid(*array, record.SOPINSTANCE_UID));
    if (pos < int(array->size())) {
        CMedImage* image = (*array)[size_t(pos)];
        // The exam name is shown while intraoral images are mixed with other types on tab 1, and
        // hidden on their own tab.
        if (record.TYPE_CODE == QLatin1String("05")) image->m_bShowExamName = tab == 1;
    }
    if (m_pBrowser) {
        m_pBrowser->SelectTab(tab);
        m_pBrowser->SetCurrentThumb(pos);
    }
    m_nCurImage = pos;
    // Follows the tab change, so that the pages are counted for the tab now selected.
    UpdatePageCount();
    const int n = PageSize();
    ShowPage(pos / n + 1, 0);
    tz::SendMessage(this, WM_PANE_SELECT, WPARAM(pos % n), 1);
    if (m_nCols == 1 && m_nRows == 1 && m_bSingleView) ToggleCellZoom(0);
}

void CImageViewWnd::OpenConsultCellInTab(int cell) {
    RestoreTemporaryLayout();
    MedImageArray* array = ConsultCellArray(cell);
    if (!array) return;
    int tab = cell == 0 ? 5 : cell == 1 ? 6 : cell <= 15 ? 7 : 8;
    if (cell >= 2 && cell <= 15)
        for (CMedImage* image : m_arrIntra) image->m_bShowExamName = false;
    const bool enabled = tab == 5 ? (!m_pBrowser || m_pBrowser->IsTabVisible(5))
                                  : tz::ImageSettings::Current()->viewer.IsTabEnabled(tab);
    CMedImage* shown = nullptr;
    const int idx = m_nConsultShown[size_t(cell)];
    if (idx >= 0 && idx < int(array->size())) shown = (*array)[size_t(idx)];
    if (!enabled) tab = 1;
    if (m_pBrowser) m_pBrowser->SelectTab(tab);
    const MedImageArray& target = tab == 1 ? m_arrAll : *TypeArray(tab == 5 ? "03" : tab == 6 ? "04" : tab == 7 ? "05" : "06");
    // The index within a cell is no use in the target array, since the cell holds a single
    // position and the tab the whole type, so the image is looked up again by pointer.
    const int pos = shown ? std::max(0, IndexOf(target, shown)) : 0;
    m_nCurImage = pos;
    ShowAlone(pos);
}

void CImageViewWnd::ToggleActivePaneView() {
    int kind = kPaneGrid, index = -1;
    if (m_nViewMode == kModeConsult) {
        kind = kPaneConsult;
        for (int i = 0; i < 19 && index < 0; ++i)
            if (m_ConsultCells[size_t(i)] && m_ConsultCells[size_t(i)]->m_bActive) index = i;
    } else if (m_nViewMode == kModeDynamicTmj) {
        kind = kPaneDynamic;
        for (int i = 0; i < 2 && index < 0; ++i)
            if (m_DynPanes[size_t(i)] && m_DynPanes[size_t(i)]->m_bActive) index = i;
    } else {
        for (int i = 0; i < PaneCount() && index < 0; ++i)
            if (m_pPanes[size_t(i)] && m_pPanes[size_t(i)]->m_bActive) index = i;
    }
    // With no active pane nothing is sent. If several are active, the first one found is used.
    if (index < 0) return;
    tz::SendMessage(this, WM_PANE_SINGLE_VIEW, WPARAM(kind), LPARAM(index));
}

void CImageViewWnd::ClearTypeArrays() {
    if (m_LoadList.empty()) return;
    EmptyTypeArrays();
}

// Drops pointers and deletes no image. m_arrLoaded and m_arrCtVolume are not touched; callers that
// need them emptied do so themselves.
void CImageViewWnd::EmptyTypeArrays() {
    m_arrCompare.clear();
    m_arrAll.clear();
    m_arrCtCapture.clear();
    m_arrPano.clear();
    m_arrCeph.clear();
    m_arrIntra.clear();
    m_arrCamera.clear();
    m_arrCtProjection.clear();
    m_arrTmj.clear();
    m_arrDynTmj.clear();
    for (auto& a : m_arrIntraPos) a.clear();
    for (auto& a : m_arrCameraPos) a.clear();
    // The stored numbers index the arrays just cleared, so they must not outlive them.
    m_nConsultShown.fill(-1);
    if (m_pBrowser) m_pBrowser->ClearThumbs();
    m_nFirstIndex = 0;
}

void CImageViewWnd::SortImagesByType() {
    // The list holds the old order and then the new one; keep the new one.
    const size_t half = m_LoadList.size() / 2;
    // From a list of 6 records the first 3 are dropped.
    m_LoadList.erase(m_LoadList.begin(), m_LoadList.begin() + long(half));
    MedImageArray order;
    m_arrCtVolume.clear();
    for (const IMAGE_TABLE& record : m_LoadList) {
        const int at = IndexOfUid(m_arrLoaded, record.SOPINSTANCE_UID);
        if (at < 0) continue;
        CMedImage* image = m_arrLoaded[size_t(at)];
        // A record named twice must not add its image twice: m_arrLoaded is replaced by this list,
        // and ReleaseImages would then delete the same image two times.
        if (std::find(order.begin(), order.end(), image) != order.end()) continue;
        order.push_back(image);
        DistributeImage(image);
    }
    // Images the new order does not name stay loaded (and owned) at the end.
    for (CMedImage* image : m_arrLoaded)
        if (std::find(order.begin(), order.end(), image) == order.end()) order.push_back(image);
    m_arrLoaded = order;
    // An image whose pixels were let go between pages keeps the thumbnail it was loaded with.
    for (CMedImage* image : m_arrLoaded) {
        if (ik::ImageIsValid(image->m_hImage)) image->CreateThumbnail();
        if (m_pBrowser) m_pBrowser->AddThumb(image);
    }
    if (m_nViewMode != kModeOverview) {
        UpdatePageCount();
        // Sorting can change the number of pages: someone on page 5 lands on page 3 if only 3
        // remain.
        ShowPage(std::max(1, std::min(m_nCurPage, m_nPageCount)), 0);
    }
}

// The order matters: panes and players let go of the images before these are deleted, and the
// typed arrays hold dangling pointers until EmptyTypeArrays has run, so nothing may read them in
// between.
void CImageViewWnd::ReleaseImages() {
    if (m_LoadList.empty()) return;
    ClearLoadList();
    if (m_pBrowser) {
        m_pBrowser->ClearThumbs();
        m_pBrowser->RepaintThumbs();
    }
    UnbindAllPanes();
    StopPlayersAndFreeFrames();
    for (CMedImage* image : m_arrLoaded) delete image;
    m_arrLoaded.clear();
    m_arrCtVolume.clear();
    EmptyTypeArrays();
    m_nFirstIndex = 0;
    m_nLoadedFrom = m_nLoadedTo = 0;
    // The arrays are members and keep their addresses. Without this reset, LoadPageImages could
    // take new images in the same array for already loaded ones and skip them.
    m_pLoadedArray = nullptr;
}

// The image objects stay; their pixels go. Forgetting the window makes the next LoadPageImages
// load its page again.
void CImageViewWnd::ReleaseAllPixelData() {
    for (CMedImage* image : m_arrLoaded) image->ReleaseImage(true);
    m_nLoadedFrom = m_nLoadedTo = 0;
    m_pLoadedArray = nullptr;
}

int CImageViewWnd::GetTypeImageCount(int mode) const {
    // The compare view picks from all images, so it reports their number and not its own few
    // panes.
    if (mode == kModeCompare) return int(m_arrAll.size());
    if (mode == kModeAll || mode == kModeConsult || mode == kModeUnused) return 0;
    const MedImageArray* array = ModeArray(mode);
    return array ? int(array->size()) : 0;
}

// x and y are in 1/100000 mm per pixel, so 10000 means 0.1 mm. The new spacing goes to every image
// of the type, shown or not.
void CImageViewWnd::ApplyCalibrationToType(const QString& typeCode, int x, int y) {
    MedImageArray* array = TypeArray(typeCode);
    if (!array) return;
    for (CMedImage* image : *array) {
        image->m_bHasPixelSpacing = true;
        image->m_nPixelSpacingX = x;
        image->m_nPixelSpacingY = y;
        UpdateQueryImageInfo(image, Database(), this);
        // The overlay is the image's own: it measures in millimetres per pixel whether or not a pane shows it.
        image->m_Overlay.m_fPixelSpacingX = float(x / 100000.0);
        image->m_Overlay.m_fPixelSpacingY = float(y / 100000.0);
        for (CImageWnd* pane : m_pPanes)
            if (pane && pane->Image() == image) {
                pane->UpdateRulerMarks();
                image->m_Overlay.Redraw();
            }
    }
}

void CImageViewWnd::ClearActivePaneOverlay() {
    // Besides removing the overlay objects, this forgets the memory window, so the next page is
    // loaded afresh.
    m_nLoadedFrom = m_nLoadedTo = 0;
    m_pLoadedArray = nullptr;
    if (CImageWnd* first = Pane(0)) first->RemoveOverlayObjects();
}

void CImageViewWnd::AutoSharpenPage() {
    const auto settings = tz::ImageSettings::Current();
    if (settings->viewer.autoSharpenLevel == 0) return;
    const int level = settings->display.sharpenLevel;
    const int n = std::min(PageSize(), PaneCount());
    for (int i = 0; i < n; ++i) {
        CMedImage* image = Pane(i) ? Pane(i)->Image() : nullptr;
        if (!image || image->m_bAutoSharpened) continue;
        // The mark keeps an image from being sharpened again each time its page is shown, which
        // would add up.
        image->m_bAutoSharpened = true;
        SharpenForPage(image, level);
    }
}

void CImageViewWnd::SharpenForPage(CMedImage* image, int level) {
    ++m_nSharpenCalls;
    if (!image || !ik::ImageIsValid(image->m_hImage)) return;
    // Level 1 sharpens by 1.5, level 2 by 2.0, any other by 3.0 (Sharpen reads the same setting).
    if (level == 2)
        image->SharpenByLevel(2);
    else if (level == 1)
        image->Sharpen();
    else
        image->SharpenByLevel(3);
}

// Keeps the pixels of one page of the array in memory and releases its other images. Here first is
// an image index, not a page number, and cols times rows is the page size.
void CImageViewWnd::LoadPageImages(int first, int cols, MedImageArray& array, int rows) {
    const int n = int(array.size());
    if (n == 0) return;
    const int p = std::max(1, cols * rows);
    // With 10 images and 4 a page, index 5 gives the window 4 to 8, end excluded. Index 9 gives 8
    // to 12, which the branch below moves to 6 to 10, so the last window is full too and still
    // covers the short last page.
    int start = first / p * p;
    int end = start + p;
    if (start <= 0) {
        start = 0;
        end = p;
    } else if (end >= n) {
        end = n;
        start = std::max(0, n - p);
    }
    end = std::min(end, n);
    // Nothing to do only when the window already holds this whole page: a window made for a smaller grid (the
    // compare view's, say) holds the first image of a larger page but not the rest, which would stay blank.
    if (m_pLoadedArray == &array && m_nLoadedFrom <= start && end <= m_nLoadedTo) return;
    m_nLoadedFrom = start;
    m_nLoadedTo = end;
    m_pLoadedArray = &array;
    if (m_pBrowser && m_pBrowser->TakeScrollToCurrent()) m_pBrowser->EnsureThumbVisible(m_nCurImage);
    // Releasing comes before loading, so the old and the new page need not fit in memory together.
    for (int i = 0; i < n; ++i)
        if (i < start || i >= end) array[size_t(i)]->ReleaseImage(true);
    // The loading window appears only when the reload takes longer than a second; it is not pumped.
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    if (m_pLoadingDlg) m_pLoadingDlg->SetProgressRange(quint16(end - start));
    for (int i = start; i < end; ++i) {
        // The flag can be set only when the dialog exists, so no null test is needed here.
        if (shown) m_pLoadingDlg->SetProgressPos(i - start + 1);
        array[size_t(i)]->EnsureImageLoaded();
        if (!shown && m_pLoadingDlg && clock.elapsed() > 1000) {
            shown = true;
            m_pLoadingDlg->m_bBusy = 1;
            m_pLoadingDlg->m_bCancel = 0;
            m_pLoadingDlg->SetProgressPos(0);
            m_pLoadingDlg->show();
            m_pLoadingDlg->repaint();
        }
    }
    if (m_pLoadingDlg) {
        m_pLoadingDlg->m_bBusy = 0;
        m_pLoadingDlg->hide();
    }
}

void CImageViewWnd::SelectFirstImageCell()
{
    for (int i = 0; i < PaneCount(); ++i) {
        if (Pane(i) && Pane(i)->Image()) {
            // Sent as the same message GoToImage uses, so the selection takes the usual route.
            // Without any image nothing is selected.
            tz::SendMessage(this, WM_PANE_SELECT, WPARAM(i), 0);
            return;
        }
    }
}
