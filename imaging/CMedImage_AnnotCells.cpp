// Overlay attachment to a window or a film-print cell, and the film-print cell copies of the image.
#include "CMedImage.h"

#include "AppConfig.h"
#include "IkDicom.h"
#include "ImageMarks.h"

#include <QWidget>
#include <cstdlib>
#include <utility>

namespace {

// The per-cell arrays are indexed 0 to 5. Methods that take a cell number test it here before they
// touch an array.
bool ValidCell(int i) { return i >= 0 && i < 6; }

// Runs fn with the image object's main handle standing for another handle, so the readers of the
// main image read that one.
template <class Fn>
void WithImageHandle(CMedImage* image, HIGEAR h, Fn fn)
{
    // h is a local copy, so the second swap puts the main handle back. fn must return normally and
    // leave m_hImage alone: a handle it stored there would be dropped with h.
    std::swap(image->m_hImage, h);
    fn();
    std::swap(image->m_hImage, h);
}

// Gray display of a cell copy loaded from its file: the dataset's rescale and window.
void ApplyCellGrayDisplay(HIGEAR cell)
{
    double slope = 1.0, intercept = 0.0, centre = 0.0, width = 0.0;
    ik::DicomFindNumber(cell, ik::MakeTag(0x0028, 0x1053), &slope);
    ik::DicomFindNumber(cell, ik::MakeTag(0x0028, 0x1052), &intercept);
    // A slope of zero or less is unusable, and the intercept that belongs to it is dropped as
    // well.
    if (slope <= 0.0) {
        slope = 1.0;
        intercept = 0.0;
    }
    if (!ik::DicomFindNumber(cell, ik::MakeTag(0x0028, 0x1050), &centre) || !ik::DicomFindNumber(cell, ik::MakeTag(0x0028, 0x1051), &width) ||
        width < 1.0) {
        // Without a usable window the display covers the whole pixel range, taken through the
        // rescale. For pixels 0 to 4095 with slope 1 and intercept -1024 the centre is 2047.5 -
        // 1024 = 1023.5 and the width 4096; the centre is then cut to 1023.
        int mn = 0, mx = 255;
        ik::MinMax(cell, &mn, &mx);
        mn -= ik::PixelOffset(cell);
        mx -= ik::PixelOffset(cell);
        centre = (mn + mx) / 2.0 * slope + intercept;
        width = std::max(1.0, (mx - mn + 1) * slope);
    }
    ik::DisplayContrast(cell, slope, intercept, int(centre), int(width), 1.0);
}

// The result is a percentage of the fitted zoom, chosen by the type code. Codes not listed use the
// general setting, and 100 leaves the fitted zoom as it is.
unsigned TypeZoomPercent(const CMedImage& m)
{
    if (m.m_strTypeCode == QLatin1String("03")) return m.m_nZoomPercentPano;
    if (m.m_strTypeCode == QLatin1String("05")) return m.m_nZoomPercentIntra;
    if (m.m_strTypeCode == QLatin1String("06")) return m.m_nZoomPercentCamera;
    if (m.m_strTypeCode == QLatin1String("08")) return m.m_nZoomPercentTmj;
    return m.m_nZoomPercent;
}

void SetDisplayZoom(HIGEAR h, double zoom)
{
    if (ik::DisplayState* d = ik::Display(h)) {
        d->zoomX = d->zoomY = zoom;
        d->zoomMode = 17;
    }
}

// The position goes both to the cell's stored record and to the live display state, so the two
// agree. The record is updated even when the handle has no display state.
void SetDisplayScroll(HIGEAR h, ik::ScrollInfo* record, int x, int y)
{
    record->h.pos = x;
    record->v.pos = y;
    if (ik::DisplayState* d = ik::Display(h)) {
        d->scroll.h.pos = x;
        d->scroll.v.pos = y;
    }
}

}  // namespace

// ---------------------------------------------------------------- overlay attachment

void CMedImage::AttachOverlay(QWidget* window)
{
    m_Overlay.Attach(window, false);
    m_Overlay.m_fZoom = float(m_dZoom);
    m_Overlay.UpdateScrollRange();
    // Without a window the overlay keeps the view size it had.
    if (window)
        m_Overlay.SetViewSize(float(window->width()), float(window->height()));
    m_Overlay.SetImageSize(float(m_nWidth), float(m_nHeight));
    SyncOverlayScroll(m_hImage, window, &m_Overlay);
    // The stored spacing is an integer in units of 1/100000, so 10000 becomes 0.1.
    m_Overlay.m_fPixelSpacingX = float(m_nPixelSpacingX) / 100000.0f;
    m_Overlay.m_fPixelSpacingY = float(m_nPixelSpacingY) / 100000.0f;
}

// Does for a film-print cell what AttachOverlay does for the main view. Zoom and scroll come from
// the cell, while image size and pixel spacing remain those of the image object, which the cells
// share.
void CMedImage::AttachOverlayToCell(QWidget* window, int cell)
{
    if (!ValidCell(cell))
        return;
    m_Overlay.Attach(window, false);
    m_Overlay.m_fZoom = float(m_dCellZoom[cell]);
    m_Overlay.UpdateScrollRange();
    if (window)
        m_Overlay.SetViewSize(float(window->width()), float(window->height()));
    m_Overlay.SetImageSize(float(m_nWidth), float(m_nHeight));
    SyncOverlayScroll(m_hCellImage[cell], window, &m_Overlay);
    m_Overlay.m_fPixelSpacingX = float(m_nPixelSpacingX) / 100000.0f;
    m_Overlay.m_fPixelSpacingY = float(m_nPixelSpacingY) / 100000.0f;
}

// ---------------------------------------------------------------- cell geometry

void CMedImage::ZoomCellToFitRect(int cell, MED_RECT* rect)
{
    if (!ValidCell(cell) || !rect || m_nWidth <= 0 || m_nHeight <= 0)
        return;
    const HIGEAR h = m_hCellImage[cell];
    if (ik::DisplayState* d = ik::Display(h)) {
        d->window = m_pWnd;
        d->options = 514;
    }
    const int cw = m_pWnd ? m_pWnd->width() : 0, ch = m_pWnd ? m_pWnd->height() : 0;
    *rect = MED_RECT{0, 0, cw, ch};
    const double zy = double(ch) / m_nHeight, zx = double(cw) / m_nWidth;
    double z = 0.0;
    // The side with the smaller ratio limits the fit. An image of 2000 x 1000 in a window of 800 x
    // 600 has zx = 0.4 and zy = 0.6, so the width decides: the rectangle becomes 800 x 400 and z
    // is 0.4.
    if (zy > zx) {
        rect->right = rect->left + cw;
        rect->bottom = rect->top + int(double(m_nHeight) * cw / m_nWidth);
        z = double(cw) / m_nWidth;
    } else {
        rect->right = rect->left + int(double(m_nWidth) * ch / m_nHeight);
        rect->bottom = rect->top + ch;
        z = double(ch) / m_nHeight;
    }
    // The fit zoom is worked back from the rectangle's whole-pixel height, so it can lie slightly
    // below z. For 2000 x 1001 in the same window the height is cut from 400.4 to 400, which gives
    // 0.3996.
    m_dCellFitZoom[cell] = double(rect->bottom - rect->top) / m_nHeight;
    // The type's percentage changes only the cell zoom: 0.4 at 50 percent becomes 0.2, while the
    // rectangle keeps the full fitted size.
    m_dCellZoom[cell] = z * TypeZoomPercent(*this) / 100.0;
    SetDisplayScroll(h, &m_CellScrollInfo[cell], 0, 0);
    SetDisplayZoom(h, m_dCellZoom[cell]);
}

// Resizes the window itself to the image's proportions, where ZoomCellToFitRect only computes a
// rectangle. The type's zoom percentage plays no part here.
void CMedImage::FitCellWindowToImage(int cell)
{
    if (!ValidCell(cell))
        return;
    // With no window or no image size there is nothing to divide by, so the cell's present zoom is
    // taken as the fitted one.
    if (!m_pWnd || m_nWidth <= 0 || m_nHeight <= 0) {
        m_dFitZoom = m_dCellZoom[cell];
        m_bFitted = true;
        return;
    }
    m_bFitted = true;
    const int cw = m_pWnd->width(), ch = m_pWnd->height();
    double zoom = 0.0;
    // The width is the limit here: a 2000 x 1000 image turns a window of 800 x 600 into 800 x 400
    // at zoom 0.4.
    if (double(cw) / m_nWidth < double(ch) / m_nHeight) {
        m_pWnd->resize(cw, int(double(cw) * m_nHeight / m_nWidth));
        zoom = double(cw) / m_nWidth;
    } else {
        m_pWnd->resize(int(double(ch) * m_nWidth / m_nHeight), ch);
        zoom = double(ch) / m_nHeight;
    }
    const HIGEAR h = m_hCellImage[cell];
    m_dCellZoom[cell] = zoom;
    SetDisplayScroll(h, &m_CellScrollInfo[cell], 0, 0);
    SetDisplayZoom(h, zoom);
    if (ik::DisplayState* d = ik::Display(h)) {
        d->window = nullptr;
        d->options = 514;
    }
    // The window size is read again because the resize above has changed it; cw and ch still hold
    // the old size.
    m_Overlay.SetViewSize(float(m_pWnd->width()), float(m_pWnd->height()));
    m_Overlay.m_fZoom = float(zoom);
    m_Overlay.UpdateScrollRange();
    m_Overlay.Invalidate();
    SyncOverlayScroll(h, m_pWnd, &m_Overlay);
    // BurnShownMarks draws the overlay objects at this zoom when it is above zero, so it also
    // affects saved copies.
    m_dFitZoom = m_dCellZoom[cell];
}

bool CMedImage::ScrollCellBy(QWidget* window, const QPoint& delta)
{
    const int c = m_nCurrentCell;
    if (!ValidCell(c))
        return true;  // no cell shown: nothing to pan
    const HIGEAR h = m_hCellImage[c];
    ik::ScrollInfo& rec = m_CellScrollInfo[c];
    // The live display state is the starting point when there is one; the stored record serves
    // only without it.
    if (const ik::DisplayState* d = ik::Display(h))
        rec = d->scroll;
    int x = rec.h.pos + delta.x(), y = rec.v.pos + delta.y();
    // Panning is limited to the full cell width sideways but to half its height up and down: a
    // cell of 800 x 400 allows -800 to 800 and -200 to 200. The absolute values keep the limits in
    // order for a rectangle with swapped edges.
    const int w = std::abs(m_rcCell[c].right - m_rcCell[c].left);
    const int hh = std::abs(m_rcCell[c].bottom - m_rcCell[c].top) / 2;
    x = std::clamp(x, -w, w);
    y = std::clamp(y, -hh, hh);
    SetDisplayScroll(h, &rec, x, y);
    SyncOverlayScroll(h, window, &m_Overlay);
    m_bFitted = false;
    return true;
}

// ---------------------------------------------------------------- cell copies

bool CMedImage::EnsureCellImageLoaded(int cell)
{
    if (!ValidCell(cell) || m_strFilePath.isEmpty() || m_strCompanionPath.isEmpty())
        return false;
    // The cell becomes the current one before loading, so it stays current even if the load fails.
    // ScrollCellBy pans this cell.
    m_nCurrentCell = cell;
    // A cell already filled is kept as it is; marks drawn on the main image afterwards reach it
    // only after its copy is released or loaded anew.
    if (ik::ImageIsValid(m_hCellImage[cell]) || ik::MarkCount(m_hCellImage[cell]) > 0)
        return true;
    return LoadCellImage(m_strFilePath, m_strCompanionPath, cell);
}

bool CMedImage::LoadCellImage(const QString& path, const QString& companionPath, int cell)
{
    if (!ValidCell(cell))
        return false;
    m_strMessage.clear();
    m_strFilePath = path;
    m_strCompanionPath = companionPath;
    if (ik::ImageIsValid(m_hCellImage[cell]))
        ik::ImageDelete(m_hCellImage[cell]);
    // Clearing the handle right after the delete means a failed load leaves an empty cell, not a
    // handle to a deleted image.
    m_hCellImage[cell] = 0;
    // An open main image is duplicated and the file isn't read; only without one does the copy
    // come from the path.
    if (m_hImage) {
        m_hCellImage[cell] = ik::ImageDuplicate(m_hImage);
        // the film shows what the user drew on the image
        QByteArray marks;
        if (mk::ExportMarks(m_hImage, &marks) == 0)
            mk::ImportMarks(m_hCellImage[cell], marks);
        return true;
    }
    HIGEAR loaded = 0;
    m_nLastResult = ik::LoadFile(path, 0, &loaded);
    if (m_nLastResult != 0 || !ik::ImageIsValid(loaded)) {
        const int errors = std::max(1, ik::ErrorCount());
        m_strMessage = QStringLiteral("ErrCnt = %1\r\n%2=%3").arg(errors).arg(GetMultiString(20, 71), m_strFilePath);
        return false;
    }
    m_hCellImage[cell] = loaded;
    ReadCellDicomInfo(cell);
    if (IsCellImageGrayscale(cell))
        ApplyCellGrayDisplay(loaded);
    SetBackgroundColor(m_crBackground);
    if (ik::DisplayState* d = ik::Display(loaded))
        d->background = qRgb(0, 0, 0);
    return true;
}

void CMedImage::ReadCellDicomInfo(int cell)
{
    if (!ValidCell(cell))
        return;
    const HIGEAR h = m_hCellImage[cell];
    m_bHasDataset = ik::DicomDatasetExists(h);
    if (!m_bHasDataset)
        return;
    // The cell read always takes name and ID, leaves the record's character set and the dose alone.
    const QString charset = m_Info.SpecificCharacterSet;
    // ReadDicomInfo fills the shared m_Info, so the values that must survive the cell read are
    // saved before it and put back after it.
    const QString dose = m_Info.ImageAndFluoroscopyAreaDoseProduct;
    const bool multiFrame = m_bMultiFrame;
    m_Info.PatientName.clear();
    m_Info.PatientID.clear();
    WithImageHandle(this, h, [this] { ReadDicomInfo(); });
    m_Info.SpecificCharacterSet = charset;
    m_Info.ImageAndFluoroscopyAreaDoseProduct = dose;
    // A cell read can switch the multi-frame flag on, but not off.
    if (multiFrame)
        m_bMultiFrame = true;
    m_Info.PatientID = m_Info.PatientID.trimmed();
    m_Info.Modality = m_Info.Modality.trimmed();
}

bool CMedImage::IsCellImageGrayscale(int cell)
{
    if (!ValidCell(cell))
        return false;
    bool gray = false;
    WithImageHandle(this, m_hCellImage[cell], [this, &gray] { gray = IsGrayscale(); });
    return gray;
}

void CMedImage::ReleaseCellImages()
{
    for (int i = 0; i < 6; ++i) {
        if (ik::ImageIsValid(m_hCellAux[i]))
            ik::ImageDelete(m_hCellAux[i]);
        if (ik::ImageIsValid(m_hCellImage[i]))
            ik::ImageDelete(m_hCellImage[i]);
        // Zeroed handles make EnsureCellImageLoaded build the copies again on next use.
        m_hCellAux[i] = 0;
        m_hCellImage[i] = 0;
    }
}

// Gray is the plain mean of the three channels: (200, 100, 30) gives 330 / 3 = 110. The
// destination must already have its size; source pixels beyond it are skipped, and destination
// pixels beyond the source keep their value.
void CMedImage::ConvertBitmapToGrayscale(const QImage& source, QImage& destination)
{
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb c = source.valid(x, y) ? source.pixel(x, y) : qRgb(0, 0, 0);
            const int g = (qRed(c) + qGreen(c) + qBlue(c)) / 3;
            if (destination.valid(x, y))
                destination.setPixel(x, y, qRgba(g, g, g, 255));
        }
    }
}
