// Painting of the image object into its window: picture, information texts, labels, overlay and logo.
#include "CMedImage.h"
#include "CMedImageHelpers.h"
#include "ImageSettings.h"
#include "InfoText.h"
#include "PageCompose.h"
#include "ViewGeometry.h"

#include "ImageMarks.h"

#include "CONFIG_INFO.h"

#include <QPainter>
#include <QWidget>

using namespace MedImageHelpers;

void CMedImage::DrawOutlinedText(QPainter* dc, int x, int y, const QString& text)
{
    if (dc)
        InfoText::DrawOutlined(*dc, x, y, text);
}

bool CMedImage::Draw(QPainter* dc)
{
    // The local pointer keeps this set of settings alive until painting ends, so one paint uses
    // the same values throughout.
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    return Draw(dc, *settings);
}

// Paints from back to front: picture, marks, texts, overlay, logo. It gives false only without a
// window or painter; an image that is not loaded gives true and draws nothing.
bool CMedImage::Draw(QPainter* dc, const tz::ImageSettings& settings)
{
    if (!m_pWnd || !dc)
        return false;
    const int CW = m_pWnd->width(), CH = m_pWnd->height();
    if (!m_bLoaded)
        return true;

    // Cell numbers 0 to 5 select one of the cell images; any other number shows the single image.
    const bool cellMode = m_nCurrentCell >= 0 && m_nCurrentCell < 6;
    HIGEAR shown = 0;
    if (cellMode) {
        shown = m_hCellImage[m_nCurrentCell];
    } else {
        // The display image falls back to the same handle as m_hImage, not to a copy. When both
        // colouring flags are set, multi-colouring wins.
        if (!ik::ImageIsValid(m_hDisplayImage))
            m_hDisplayImage = m_hImage;
        if (IsGrayscale()) {
            if (m_bMultiColoring)
                ApplyMultiColoring();
            else if (m_bFilmColoring)
                ApplyFilmColoring();
        }
        shown = m_hDisplayImage;
    }

    QSize surfaceSize(CW, CH);
    if (cellMode) {
        const MED_RECT& r = m_rcCell[m_nCurrentCell];
        // Only the cell's size is used here: its picture is painted from the painter's origin, not
        // from the cell's position in the window. The lower limit of 1 guards against empty cells.
        surfaceSize = QSize(std::max(1, r.right - r.left), std::max(1, r.bottom - r.top));
    }
    // The state is filled at every paint because the image shown can change between paints, and
    // each handle is looked up for its own state. Only the scroll positions are copied, not the
    // ranges.
    if (ik::DisplayState* d = ik::Display(shown)) {
        d->zoomX = d->zoomY = cellMode ? m_dCellZoom[m_nCurrentCell] : m_dZoom;
        d->zoomMode = 0x11;
        d->window = m_pWnd;
        d->options = 0x202;
        const ik::ScrollInfo& s = cellMode ? m_CellScrollInfo[m_nCurrentCell] : m_ScrollInfo;
        d->scroll.h.pos = s.h.pos;
        d->scroll.v.pos = s.v.pos;
        d->background = ColorRefToRgb(m_crBackground);
    }

    // The overlay keeps what was drawn under it, so it gets a picture of its own; otherwise the picture goes
    // straight to the target.
    QImage surface;
    QPainter own;
    if (m_bShowOverlay) {
        surface = QImage(surfaceSize.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        surface.fill(ColorRefToRgb(m_crBackground));
        own.begin(&surface);
    } else {
        // The save is paired with the restore further down under the same flag, so m_bShowOverlay
        // must not change in between. The restore also lifts the cell's clip from the caller's
        // painter.
        dc->save();
        if (cellMode)
            dc->setClipRect(QRect(QPoint(0, 0), surfaceSize), Qt::IntersectClip);
        // Without a valid image nothing else would cover the old contents. The overlay's surface
        // has already been filled above.
        if (!ik::ImageIsValid(shown))
            dc->fillRect(QRect(QPoint(0, 0), surfaceSize), ColorRefToRgb(m_crBackground));
    }
    QPainter& p = m_bShowOverlay ? own : *dc;
    if (ik::ImageIsValid(shown)) {
        ik::PaintDisplay(shown, p, QRect(QPoint(0, 0), surfaceSize));
        // The annotation marks are part of the image's display.
        const ik::DisplayState* d = ik::Display(shown);
        int iw = 0, ih = 0, bpp = 0;
        ik::ImageInfo(shown, &iw, &ih, &bpp);
        // The marks need the picture's actual position, so the scroll range is computed for this
        // image and surface: 2000 pixels at zoom 0.5 in a width of 800 leave a range of 200. A
        // picture smaller than the surface gets 0.
        ViewGeometry::ScrollInfo s;
        s.h.position = d->scroll.h.pos;
        s.h.maximum = std::max(0, int(iw * d->zoomX) - surfaceSize.width());
        s.v.position = d->scroll.v.pos;
        s.v.maximum = std::max(0, int(ih * d->zoomY) - surfaceSize.height());
        const QRectF r = ViewGeometry::ImageRectInClient(s, iw, ih, d->zoomX, surfaceSize.width(), surfaceSize.height());
        // Scales by the zoom and then shifts to the picture's top left corner, so marks given in
        // image pixels stay on the same spot when the view is zoomed or scrolled.
        mk::Paint(shown, p, QTransform(d->zoomX, 0, 0, d->zoomY, r.left(), r.top()));
    }

    const InfoText::Settings& info = settings.infoText;
    const int S = info.infoTextSize;
    if (m_bShowInfoText) {
        InfoText::ImageState st;
        st.clientWidth = CW;
        st.clientHeight = CH;
        st.zoom = m_dZoom;
        st.windowWidth = m_nWindowWidth;
        st.defaultWindowWidth = m_nDefaultWindowWidth;
        st.windowCenter = m_nWindowCenter;
        st.defaultWindowCenter = m_nDefaultWindowCenter;
        st.showWindowText = m_bShowWindowText;
        st.grayOrColoured = IsGrayscale() || m_bFilmColoring || m_bMultiColoring;
        st.hasDataset = m_bHasDataset;
        st.patientId = m_Info.PatientID;
        st.patientName = m_Info.PatientName;
        st.studyDate = m_Info.StudyDate;
        st.studyTime = m_Info.StudyTime;
        st.patientAge = m_Info.PatientAge;
        st.patientBirthDate = m_Info.PatientBirthDate;
        st.kvp = m_Info.KVP;
        st.tubeCurrent = m_Info.XZorTubeCurrent;
        st.doctor = m_Info.ReferringPhysicianName;
        st.modality = m_Info.Modality;
        st.exposureTime = m_Info.ExposureTime;
        st.dap = m_Info.ImageAndFluoroscopyAreaDoseProduct;
        if (m_pConfig)
            st.hospitalName = m_pConfig->m_strHospitalName;
        const QFont infoFont = InfoText::BoldFont(S), hospital = InfoText::BoldFont(info.hospitalFontSize);
        // Layout decides which texts appear and where; this loop only picks the font and draws
        // them.
        for (const InfoText::Item& item : InfoText::Layout(info, st)) {
            p.setFont(item.font == InfoText::Font::Hospital ? hospital : infoFont);
            InfoText::DrawOutlined(p, item.x, item.y, item.text);
        }
    }
    if (HasMultiLayerFile() && !m_bHideMultiLayer) {
        p.setFont(InfoText::BoldFont(30));
        InfoText::DrawOutlined(p, CW / 2 - 90, 20, QStringLiteral("Multi-Layer"));
    }
    if (m_bShowExamName && !m_strToothId.isEmpty()) {
        p.setFont(InfoText::BoldFont(20));
        // The height follows the lower edge of a centred picture: 1000 pixels at zoom 0.5 in a
        // window 800 high end at 250 + 400 = 650. The inside variant sits 20 pixels higher, at
        // 630.
        if (m_bToothIdInside)
            InfoText::DrawOutlined(p, 0, int((m_nHeight / 2) * m_dZoom + CH / 2 - 20), m_strToothId);
        else
            InfoText::DrawOutlined(p, CW / 2 - m_nHeight / 2 + 13, int((m_nHeight / 2) * m_dZoom + CH / 2),
                                   QStringLiteral("Tooth ID : ") + m_strToothId);
    }
    // The grid flag is the image's; the controller only draws what it is told at paint time.
    m_Overlay.m_bGridOn = m_bGrid;
    // The overlay comes after the texts, so they belong to the picture it keeps.
    if (m_bShowOverlay) {
        m_Overlay.SetGridSettings(settings.grid);
        m_Overlay.DrawOnDC(p, surface);
    }
    if (m_bShowOverlay) {
        // The painter must be finished with the surface before the surface is copied to the
        // target.
        own.end();
        dc->drawImage(QPoint(0, 0), surface);
    } else {
        dc->restore();
    }

    if (settings.display.logoDisplay) {
        // The logo is loaded once and kept, so a changed width setting has no effect here while an
        // image is held. A failed load leaves the pointer null and is tried again at the next
        // paint.
        if (!m_pLogo) {
            const PageCompose::Logo logo = PageCompose::LoadLogo(LogoPath(), settings.page.viewLogoWidth);
            if (logo.loaded()) {
                m_pLogo = new QImage(logo.image);
                m_nLogoWidth = logo.width;
                m_nLogoHeight = logo.height;
            }
        }
        // Drawn on the target after the surface, so the logo lies above the overlay and is not
        // part of what the overlay keeps. It is centred 10 pixels above the bottom edge: 200 x 50
        // in a 1000 x 800 window starts at 400, 740.
        if (m_pLogo)
            dc->drawImage(QRect(CW / 2 - m_nLogoWidth / 2, CH - m_nLogoHeight - 10, m_nLogoWidth, m_nLogoHeight), *m_pLogo);
    }
    return true;
}
