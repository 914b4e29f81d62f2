// Display binding, window/level set-up, pixel spacing and the resolution of saved raster files.
#include "CMedImage.h"
#include "ViewGeometry.h"

#include "IkDicom.h"
#include "ImageSettings.h"

#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace {

// The leading decimal number of a DICOM text (the first value of a multi-valued one), 0 when none.
double LeadingNumber(const QByteArray& text, bool* ok = nullptr) {
    const QByteArray t = text.trimmed();
    char* end = nullptr;
    const double v = std::strtod(t.constData(), &end);
    // When no digits are read, strtod leaves end at the start of the text. It also accepts words
    // such as "inf" and "nan", which the finite test turns away.
    const bool good = end && end != t.constData() && std::isfinite(v);
    if (ok) *ok = good;
    return good ? v : 0.0;
}

// Converting a double outside the int range is undefined in C++, so the limits are tested before
// the cast. The fraction is dropped towards zero: 40.9 gives 40 and -40.9 gives -40. Infinity
// gives 0, not a limit.
int TruncToInt(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return int(v);
}

}  // namespace

void CMedImage::InitDisplay(QWidget* window, bool plainFit) {
    InitDisplay(window, plainFit, *tz::ImageSettings::Current());
}

// Binds the image to a window, works out the starting zoom and scroll range, and passes them to
// the display state. A null window only clears the binding, after which Draw returns false; zoom
// and scroll keep their values.
void CMedImage::InitDisplay(QWidget* window, bool plainFit, const tz::ImageSettings& settings) {
    m_pWnd = window;
    if (!window) return;
    if (ik::DisplayState* d = ik::Display(m_hImage)) {
        d->window = window;
        d->options = 0x202;
    }
    ik::ClearFileAttributes(m_strFilePath);
    const int mode = settings.display.deviceMode;
    // Narrow images in these two modes get the panorama percentage less 13 percent: 100 becomes
    // 87. Otherwise m_nZoomPercentPano keeps the value it had.
    if ((mode == 6 || mode == 7) && m_nWidth < 3000) {
        const int p = settings.display.panoramaDisplay;
        const float k = 0.13f;
        m_nZoomPercentPano = unsigned(int(p - p * k));
    }
    // The smaller ratio makes the whole picture fit: 2000 x 1000 pixels in a 1000 x 800 window
    // give 0.5 and 0.8, so 0.5 is used. Without a valid image size the fit stays 1.0.
    double fit = 1.0;
    const QRect client = window->rect();
    if (m_nWidth > 0 && m_nHeight > 0)
        fit = std::min(double(client.width()) / m_nWidth, double(client.height()) / m_nHeight);
    m_dZoom = fit;
    if (!plainFit) {
        if (m_strTypeCode == QLatin1String("03")) {
            // The percentage scales the fit, not the original size: a fit of 0.5 at 87 percent
            // gives 0.435.
            m_dZoom = fit * m_nZoomPercentPano / 100.0;
        } else if (m_strTypeCode == QLatin1String("05")) {
            m_dZoom = fit * m_nZoomPercentIntra / 100.0;
        } else if (m_strTypeCode == QLatin1String("06")) {
            m_dZoom = fit * m_nZoomPercentCamera / 100.0;
        } else if (m_strTypeCode == QLatin1String("08")) {
            m_dZoom = fit * m_nZoomPercentTmj / 100.0;
        } else if (m_strTypeCode == QLatin1String("04") && m_strTypeCodeSub == QLatin1String("00") && m_nWidth == 1496) {
            const int z = settings.display.oneShotCephZoom.value_or(int(m_nZoomPercent));
            m_dZoom = fit + z / 100.0;
        } else {
            m_dZoom = fit * m_nZoomPercent / 100.0;
        }
    }
    // The scroll range belongs to the new zoom: the overlay attached next takes its scroll from it, and a range
    // left from an earlier zoom would move the overlay's objects off the picture.
    ViewGeometry::ScrollInfo s;
    ViewGeometry::UpdateScrollRange(s, m_nWidth, m_nHeight, m_dZoom, client.width(), client.height());
    m_ScrollInfo.h.min = s.h.minimum;
    m_ScrollInfo.h.max = s.h.maximum;
    m_ScrollInfo.h.pos = 0;
    m_ScrollInfo.h.page = s.h.page;
    m_ScrollInfo.v.min = s.v.minimum;
    m_ScrollInfo.v.max = s.v.maximum;
    m_ScrollInfo.v.pos = 0;
    m_ScrollInfo.v.page = s.v.page;
    // The state is fetched a second time because zoom and scroll are known only now. Without one,
    // the members still hold the values, and Draw sets the zoom and scroll positions again at each
    // paint.
    if (ik::DisplayState* d = ik::Display(m_hImage)) {
        d->zoomX = m_dZoom;
        d->zoomY = m_dZoom;
        d->zoomMode = 0x11;
        d->scroll = m_ScrollInfo;
    }
}

// Refreshes the image size, then picks rescale, window and pixel spacing for gray images.
// InitDisplay computes its fit from the width and height stored here.
bool CMedImage::InitWindowLevel() {
    m_dContrast = 1.0;
    m_dRescaleIntercept = 0.0;
    m_dRescaleSlope = 1.0;
    ik::ImageInfo(m_hImage, &m_nWidth, &m_nHeight, &m_nBitsPerPixel);
    m_bColor = !IsGrayscale();
    // A valid colour image needs no window or rescale, so it leaves here before the window
    // defaults and pixel spacing are touched.
    if (m_bColor && ik::ImageIsValid(m_hImage)) {
        m_nBrightness = 0;
        m_dContrast = 1.0;
        m_bColorDisplay = true;
        return true;
    }
    if (!m_bColor && ik::DicomDatasetExists(m_hImage)) {
        QByteArray v;
        if (ik::DicomFind(m_hImage, ik::MakeTag(0x0028, 0x1052), &v)) m_dRescaleIntercept = LeadingNumber(v);
        if (ik::DicomFind(m_hImage, ik::MakeTag(0x0028, 0x1053), &v)) {
            bool ok = false;
            const double slope = LeadingNumber(v, &ok);
            // A zero slope would flatten the image; it counts as absent.
            if (ok && slope != 0.0) m_dRescaleSlope = slope;
        }
        // Centre and width may hold several values; the first one counts, without its fraction, so
        // "40\400" gives 40.
        if (ik::DicomFind(m_hImage, ik::MakeTag(0x0028, 0x1050), &v)) m_nDefaultWindowCenter = TruncToInt(LeadingNumber(v));
        if (ik::DicomFind(m_hImage, ik::MakeTag(0x0028, 0x1051), &v)) m_nDefaultWindowWidth = TruncToInt(LeadingNumber(v));
    } else {
        // Width 256 around centre 128 spans the full range of 8-bit values.
        m_nDefaultWindowCenter = 128;
        m_nDefaultWindowWidth = 256;
    }
    m_nWindowCenter = m_nDefaultWindowCenter;
    m_nWindowWidth = m_nDefaultWindowWidth;
    if (!m_bDicomPixelSpacing) ReadPixelSpacing();
    m_bHasPixelSpacing = m_bDicomPixelSpacing;
    // A spacing that is already set on either axis takes precedence over the dataset's and counts
    // as present even if the dataset has none.
    if (m_nPixelSpacingX <= 0 && m_nPixelSpacingY <= 0) {
        m_nPixelSpacingX = m_nDicomPixelSpacingRow;
        m_nPixelSpacingY = m_nDicomPixelSpacingCol;
    } else {
        m_bHasPixelSpacing = true;
    }
    ik::DisplayContrast(m_hImage, m_dRescaleSlope, m_dRescaleIntercept, m_nWindowCenter, m_nWindowWidth, m_dContrast);
    return true;
}

void CMedImage::ReadPixelSpacing() { ReadPixelSpacingOf(m_hImage); }

// Stores the spacing as whole units of 0.00001 mm. Every early exit clears the flag and leaves the
// stored numbers alone, so they may be used only while m_bDicomPixelSpacing is true.
void CMedImage::ReadPixelSpacingOf(HIGEAR h) {
    QByteArray text;
    if (!ik::DicomDatasetExists(h) || ik::DicomElementCount(h) == 0 ||
        !ik::DicomFind(h, ik::MakeTag(0x0028, 0x0030), &text)) {
        m_bDicomPixelSpacing = false;
        return;
    }
    const double first = LeadingNumber(text);
    if (!(first > 0.0000001)) {
        m_bDicomPixelSpacing = false;
        return;
    }
    // A single value holds for both axes; the two values of an anisotropic spacing stay apart.
    const int sep = text.lastIndexOf('\\');
    // An unreadable second value becomes 0 and is turned away by the test below. "0.125\0.25"
    // gives 12500 and 25000.
    const double second = sep >= 0 ? LeadingNumber(text.mid(sep + 1)) : first;
    const int row = TruncToInt(first * 100000.0);
    const int col = TruncToInt(second * 100000.0);
    if (row <= 0 || col <= 0) {
        // Below 0.00001 mm nothing can be measured and the resolution would divide by zero.
        m_bDicomPixelSpacing = false;
        return;
    }
    m_bDicomPixelSpacing = true;
    m_nDicomPixelSpacingRow = row;
    m_nDicomPixelSpacingCol = col;
    // The quotient is in pixels per metre: a spacing of 0.125 mm is stored as 12500 and gives
    // 8000.
    ik::SetResolution(h, 100000000L / row, 1, 100000000L / col, 1, 2);
}

int CMedImage::ApplySaveDpi(HIGEAR* image) { return ApplySaveDpi(image, *tz::ImageSettings::Current()); }

int CMedImage::ApplySaveDpi(HIGEAR* image, const tz::ImageSettings& settings) {
    if (!image) return -1;
    const int d = settings.save.setDpi;
    // Any setting other than -1 wins over the image's spacing and holds for both axes.
    if (d != -1) return ik::SetResolution(*image, d, 1, d, 1, 3);
    const QString firstText = m_Info.PixelSpacing.section(QLatin1Char('\\'), 0, 0);
    if (firstText.isEmpty()) return -1;
    const double v = LeadingNumber(firstText.toLatin1());
    if (!(v > 0.0) || m_nWidth <= 0 || m_nHeight <= 0) return -1;
    // 0.03937 is the number of inches in a millimetre, and the pixel count cancels out: 0.1 mm
    // gives about 254.0005, rounded to 254 dots per inch.
    const double hd = std::floor(m_nWidth / (v * m_nWidth * 0.03937) + 0.5);
    const double vd = std::floor(m_nHeight / (v * m_nHeight * 0.03937) + 0.5);
    // The remainder brings the value into the 16-bit range before the cast, which would be
    // undefined for larger numbers. 70000 becomes 4464, and 65536 becomes 0, which is refused
    // below.
    const uint16_t horizontal = uint16_t(std::fmod(hd, 65536.0));
    const uint16_t vertical = uint16_t(std::fmod(vd, 65536.0));
    if (horizontal == 0 || vertical == 0) return -1;
    return ik::SetResolution(*image, horizontal, 1, vertical, 1, 3);
}
