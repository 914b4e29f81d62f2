/*
 * Rebuilds the viewer for a layout mode and switches between a layout and a single enlarged cell
 * on a double click. A rebuild clears the thumbnails, resets the loaded images, shows the widgets
 * the mode needs and then fills panes and thumbnails from that mode's image array. The zoom relies
 * on the page, column and row values being current, since it computes the image index from them.
 * Both end by refreshing the form, if there is one, except where the zoom returns early.
 */
#include "CImageViewWnd.h"
#include "CImageViewForm.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "ViewerBrowser.h"

#include <QPushButton>
#include <QLabel>
#include <QSlider>
#include <algorithm>

// Layout-mode switch and cell zoom.

namespace {

// The file name part of a stored path (either separator).
QString FileNameOf(const QString& path)
{
    // lastIndexOf gives -1 for a missing separator, so the larger value is the last separator of
    // either kind. Without any, the cut is -1 and mid(0) returns the whole text; "a\b/c.dcm" is
    // cut at 3 and gives "c.dcm".
    const int cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

} // namespace

// Resets the display state of an image: info text on, marks deselected, shown flag and thumbnail
// highlight off. RebuildCells runs it over the loaded images before filling, and FillConsultCell
// again after placing one, so a newly placed image also ends with the shown flag off.
void CImageViewWnd::PrepareShownImage(CMedImage* image)
{
    if (!image)
        return;
    image->m_bShowInfoText = true;
    DeselectMarks(image);
    image->m_bShown = false;
    if (Browser())
        Browser()->SetThumbHighlight(image, false);
}

void CImageViewWnd::FillConsultCell(int cell, MedImageArray* source, bool infoTexts, bool keepZoom, bool fit,
                                    bool toothNumbers, bool reload)
{
    CImageWnd* pane = ConsultCell(cell);
    if (!pane)
        return;
    // A cell shows only the front image of its array; a null source counts as an empty one.
    CMedImage* image = source && !source->empty() ? source->front() : nullptr;
    if (!image) {
        pane->SetImage(nullptr, infoTexts, keepZoom);
        pane->update();
        // -1 marks an empty cell; a filled one gets 0, the position of the front image in its
        // array.
        m_nConsultShown[size_t(cell)] = -1;
        return;
    }
    // With windowed memory the pixels may have been released, so they are brought back before the
    // image is placed and zoomed.
    if (m_bWindowedMemory && reload)
        image->EnsureImageLoaded();
    if (toothNumbers) {
        // The lookup goes by the bare file name, without folders. When nothing is found the empty
        // result replaces the earlier tooth id.
        image->m_strToothId = QueryExamName(QStringLiteral("FILE_NAME"), FileNameOf(image->m_strFilePath));
        image->m_bShowExamName = true;
    }
    pane->SetImage(image, infoTexts, keepZoom);
    image->ZoomToFit(pane, fit);
    PrepareShownImage(image);
    m_nConsultShown[size_t(cell)] = 0;
    pane->update();
}

// Fills the viewer anew for the given mode, starting at the first page. With noReload set, images
// are placed without loading their pixels again, which matters only with windowed memory.
void CImageViewWnd::RebuildCells(int mode, bool noReload)
{
    if (Browser())
        Browser()->ClearThumbs();
    // This compares the old mode with the new one, so it must come before m_nViewMode is
    // overwritten. Rebuilding within dynamic TMJ mode keeps the players and frames.
    if (m_nViewMode == kModeDynamicTmj && mode != kModeDynamicTmj)
        StopPlayersAndFreeFrames();
    m_nViewMode = mode;
    for (CMedImage* image : m_arrLoaded)
        PrepareShownImage(image);

    auto showGrid = [this](bool show) {
        for (CImageWnd* pane : m_pPanes)
            if (pane)
                pane->setVisible(show);
    };
    auto showConsult = [this](bool show) {
        for (CImageWnd* cell : m_ConsultCells)
            if (cell)
                cell->setVisible(show);
    };
    auto showPair = [this](bool show) {
        for (CImageWnd* pane : m_DynPanes)
            if (pane)
                pane->setVisible(show);
        for (QLabel* label : m_DynLabels)
            if (label)
                label->setVisible(show);
        for (QSlider* slider : m_DynSliders)
            if (slider)
                slider->setVisible(show);
        for (QPushButton* button : m_DynButtons)
            if (button)
                button->setVisible(show);
    };
    // The grid panes are hidden for every mode; the plain grid and compare branches show them
    // again.
    showGrid(false);
    showConsult(mode == kModeConsult);
    showPair(mode == kModeDynamicTmj);

    // The array each plain grid mode pages through.
    MedImageArray* gridArray = nullptr;
    switch (mode) {
    case kModeAll: gridArray = &m_arrAll; break;
    case kModeCtCapture: gridArray = &m_arrCtCapture; break;
    case kModePano: gridArray = &m_arrPano; break;
    case kModeIntra: gridArray = &m_arrIntra; break;
    case kModeCamera: gridArray = &m_arrCamera; break;
    case kModeCtProjection: gridArray = &m_arrCtProjection; break;
    case kModeCeph: gridArray = &m_arrCeph; break;
    case kModeTmj: gridArray = &m_arrTmj; break;
    default: break;
    }

    if (gridArray) {
        MedImageArray& array = *gridArray;
        const int n = int(array.size());
        // At least 1, because the page count below divides by it.
        const int cells = std::max(1, m_nCols * m_nRows);
        showConsult(false);
        m_nFirstIndex = 0;
        if (m_bWindowedMemory && !noReload)
            LoadPageImages(0, m_nCols, array, m_nRows);
        const int panes = std::min(cells, PaneCount());
        int fillTo = panes;
        if (mode == kModePano) {
            const bool multi = m_nCurImage >= 0 && m_nCurImage < n && array[size_t(m_nCurImage)]->HasMultiLayerFile();
            // The index is checked against the array first, as m_nCurImage may be negative or past
            // the end of the panoramas. -1 then stands for the ordinary grid.
            m_nMultiLayerIndex = multi ? m_nCurImage : -1;
            if (m_nMultiLayerIndex != -1) {
                // The layer view takes the second pane: the chosen panorama alone, nothing after it.
                PlaceInPane(Pane(0), array[size_t(m_nMultiLayerIndex)]);
                DeselectMarks(array[size_t(m_nMultiLayerIndex)]);
                if (CImageWnd* second = Pane(1)) {
                    PlaceInPane(second, nullptr);
                    second->update();
                }
                // Skips the fill loop, which would otherwise put the first panoramas over the two
                // panes just set.
                fillTo = 0;
            }
        }
        for (int i = 0; i < fillTo; ++i) {
            CImageWnd* pane = Pane(i);
            // Panes beyond the last image are emptied: with 5 images in a 3 x 2 layout, pane 5
            // gets null.
            CMedImage* image = i < n ? array[size_t(i)] : nullptr;
            PlaceInPane(pane, image);
            if (!image)
                pane->update();
            else if (mode == kModeIntra)
                image->ZoomToFit(pane, false);
        }
        if (CImageWnd* first = Pane(0))
            first->setFocus();
        // Rounds up: 7 images in 4 cells make 1 + 1 = 2 pages, 8 make exactly 2. An empty array
        // gives 0 pages while the current page is still 1.
        m_nPageCount = n / cells + (n % cells ? 1 : 0);
        m_nCurPage = 1;
        if (m_pForm) {
            m_pForm->ShowPageControls(true);
            m_pForm->SetPageLabel(m_nCurPage, m_nPageCount);
        }
        for (CImageWnd* pane : m_pPanes) {
            if (!pane)
                continue;
            pane->show();
            pane->m_bActive = false;
            pane->DrawFrame();
        }
        // Thumbnails cover the whole array, not just the page in view. In intra-oral mode this
        // also costs one name lookup per image.
        for (CMedImage* image : array) {
            if (mode == kModeIntra) {
                image->m_strToothId = QueryExamName(QStringLiteral("FILE_NAME"), FileNameOf(image->m_strFilePath));
                image->m_bShowExamName = false;
            }
            if (Browser())
                Browser()->AddThumb(image);
        }
    } else if (mode == kModeConsult) {
        m_nActiveConsultCell = -1;
        // This setting governs the info texts of cells 2 to 18 only; the panorama and ceph cells
        // pass true regardless.
        const bool info = tz::ImageSettings::Current()->viewer.consultPatientInfo != 0;
        FillConsultCell(0, &m_arrPano, true, false, false, false, !noReload);
        FillConsultCell(1, &m_arrCeph, true, false, false, false, !noReload);
        for (int i = 0; i < 14; ++i)
            FillConsultCell(2 + i, &m_arrIntraPos[size_t(i)], info, true, true, true, !noReload);
        for (int i = 0; i < 3; ++i)
            FillConsultCell(16 + i, &m_arrCameraPos[size_t(i)], info, true, true, false, !noReload);
        if (m_pForm)
            m_pForm->ShowPageControls(false);
    } else if (mode == kModeOverview) {
        showConsult(false);
        for (CMedImage* image : m_arrLoaded) {
            if (Browser())
                Browser()->AddThumb(image);
            PrepareShownImage(image);
        }
        if (Browser()) {
            Browser()->RepaintThumbs();
            // The form reloads the last clicked patient and so refills the viewer; nothing when none was clicked.
            Browser()->ResendCurrentPatient();
        }
    } else if (mode == kModeCompare) {
        if (m_pForm)
            m_pForm->ShowPageControls(false);
        showConsult(false);
        for (CImageWnd* pane : m_pPanes) {
            if (!pane)
                continue;
            pane->show();
            pane->m_bActive = false;
            pane->DrawFrame();
            // Comparison starts with empty panes; the images are offered as thumbnails only.
            pane->SetImage(nullptr, true, false);
            pane->update();
        }
        if (Browser())
            for (CMedImage* image : m_arrAll)
                Browser()->AddThumb(image);
    } else if (mode == kModeDynamicTmj) {
        if (m_arrDynTmj.empty())
            m_nDynShown = {-1, -1};
        // Each entry of the array counts as a page of its own, whatever the grid layout.
        m_nPageCount = int(m_arrDynTmj.size());
        m_nCurPage = 1;
        if (m_pForm) {
            m_pForm->ShowPageControls(true);
            m_pForm->SetPageLabel(m_nCurPage, m_nPageCount);
        }
        if (Browser())
            for (CMedImage* image : m_arrDynTmj)
                Browser()->AddThumb(image);
        for (size_t i = 0; i < m_DynPanes.size(); ++i) {
            CImageWnd* pane = m_DynPanes[i];
            if (!pane)
                continue;
            const bool holds = pane->Image() != nullptr;
            if (m_DynSliders[i])
                m_DynSliders[i]->setEnabled(holds);
            // The buttons lie in one flat array, six per pane: pane 1 owns entries 6 to 11.
            for (size_t b = 0; b < 6; ++b)
                if (QPushButton* button = m_DynButtons[i * 6 + b])
                    button->setEnabled(holds);
            pane->m_bActive = false;
            pane->DrawFrame();
        }
    }
    // Mode 7 and unknown modes fill nothing.

    ApplyOverlayAppearance(false);
    if (m_pForm)
        m_pForm->update();
}

void CImageViewWnd::ToggleCellZoom(int cell)
{
    if (m_nViewMode == kModeConsult) {
        if (m_nConsultSubLayout == 0) {
            OpenConsultCellInTab(cell);
        } else if (m_nPendingSubLayout == -1) {
            // The first double click remembers the sub-layout and opens the cell, the next one
            // restores it. From sub-layout 3, 3 is stored, then ShowConsultPano runs and -1 makes
            // the toggle ready again.
            m_nPendingSubLayout = m_nConsultSubLayout;
            OpenConsultCellInTab(cell);
        } else {
            switch (m_nPendingSubLayout) {
            case 0: ShowConsultAllGroups(); break;
            case 1: ShowConsultIntraOral(); break;
            case 2: ShowConsultCamera(); break;
            case 3: ShowConsultPano(); break;
            case 4: ShowConsultCeph(); break;
            default: break;
            }
            m_nPendingSubLayout = -1;
        }
        if (m_pForm)
            m_pForm->update();
        return;
    }
    const int cells = m_nCols * m_nRows;
    const int pageFirst = (m_nCurPage - 1) * cells;
    if (m_nViewMode == kModeCtProjection) {
        const int index = pageFirst + cell;
        // A double click on a cell past the last projection ends here.
        if (index < 0 || index >= int(m_arrCtProjection.size()))
            return;
        // The 3D start takes the position among the loaded images, not among the projections, so
        // the image is searched by pointer. That position must also lie within m_LoadList.
        const auto found = std::find(m_arrLoaded.begin(), m_arrLoaded.end(), m_arrCtProjection[size_t(index)]);
        if (found == m_arrLoaded.end())
            return;
        const int k = int(found - m_arrLoaded.begin());
        if (k < int(m_LoadList.size()) && m_fnStart3DProject)
            m_fnStart3DProject(k);
        return;
    }
    if (m_bViewerOnly)
        return;
    // With the layout equal to the remembered one, only the single-view flag is flipped and passed
    // to the view; SetLayout is not called here.
    if (m_nCols == m_nPrevCols && m_nRows == m_nPrevRows) {
        m_bSingleView = !m_bSingleView;
        for (CImageWnd* pane : m_pPanes)
            if (pane && pane->m_bActive) {
                m_nFirstIndex = pageFirst + pane->m_nIndex;
                break;
            }
        SetViewSingleImageMode(m_bSingleView);
    } else if (m_bSingleView) {
        // The image under the pane: its page's first image plus the pane, as in the plain zoom below.
        m_nFirstIndex = std::max(0, pageFirst + cell);
        // Setting the previous size to 1 x 1 as well makes the next double click take the branch
        // above, which can switch single view off.
        m_nCols = m_nRows = m_nPrevCols = m_nPrevRows = 1;
        SetLayout(1, 1, false, false);
    } else if (m_nCols == 1 && m_nRows == 1) {
        const int prevCells = std::max(1, m_nPrevCols * m_nPrevRows);
        // Integer division moves back to the first image of its page: index 7 with 4 cells gives 7
        // / 4 * 4 = 4.
        m_nFirstIndex = (m_nFirstIndex / prevCells) * prevCells;
        SetLayout(m_nPrevCols, m_nPrevRows, false, false);
    } else {
        // The size is kept before switching to 1 x 1, so that the branch above can return to it.
        m_nPrevCols = m_nCols;
        m_nPrevRows = m_nRows;
        // The page offset is negative while the current page is 0, hence the lower bound.
        m_nFirstIndex = std::max(0, pageFirst + cell);
        SetLayout(1, 1, false, false);
    }
    if (m_pForm)
        m_pForm->update();
}
