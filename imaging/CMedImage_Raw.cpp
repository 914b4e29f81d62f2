// Images built from pixels that arrive without a file format: raw capture files and 16-bit buffers.
#include "CMedImage.h"

#include "AppConfig.h"
#include "LogFile.h"
#include "Encoding.h"
#include "ImageSettings.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

// Builds 16-bit grey images from bare samples, taken from a capture file or from a buffer in
// memory. Both loaders check the size, create m_hImage with ik::ImageFromBlock, then set up
// window/level, dataset, contrast and background, and raise m_bLoaded last. DrawEarLodLine copies
// the current image into a buffer, leaves a band black and sends the result back through
// LoadImageFromBuffer, so it shares that setup.
void CMedImage::ApplyBackground(HIGEAR h, COLORREF color) {
    // A COLORREF holds red in its lowest byte and blue in its third, the reverse of QRgb, so the
    // bytes are taken apart one by one: 0x000000FF becomes pure red.
    if (ik::DisplayState* d = ik::Display(h)) d->background = qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The size comes from the record, as the file has no header. Failures return false with
// m_strMessage filled, except for a null record, which leaves the message empty.
bool CMedImage::LoadImageFromRaw(IMAGE_INFO* record, const QString& path, bool autoWindow) {
    auto log = [this](const char* text) { WriteLogFile(QString::fromLatin1(text), 1, m_strLogPath); };
    log("LoadImageFromRaw 1");
    m_strMessage.clear();
    if (!record) return false;
    QWidget* window = m_pWnd;
    m_Info = *record;
    m_strFilePath = path;
    WideToAnsiBuffer(m_strFilePath, m_szFilePathA);

    const int w = record->ImageWidth;
    const int h = record->ImageHeight;
    log("LoadImageFromRaw 2");
    // Odd sides are cropped in memory; the capture file itself stays as the capture wrote it.
    int ew = w, eh = h;
    if (w % 2 == 1) {
        log("LoadImageFromRaw 2-1");
        ew = w - 1;
    } else if (h % 2 == 1) {
        log("LoadImageFromRaw 2-2");
        eh = h - 1;
    } else {
        log("LoadImageFromRaw 2-3");
    }
    log("LoadImageFromRaw 3");
    auto fail = [this](int count) {
        m_strMessage = QStringLiteral("ErrCode=%1\n%2%3").arg(count).arg(GetMultiString(19, 23), m_strFilePath);
        return false;
    };
    // The product is formed in 64 bits so that large sides cannot overflow int. The limit is
    // 268435456 samples: 16384 x 16384 just passes. The cropped sides are tested too, because a
    // width of 1 is cropped to 0.
    if (w <= 0 || h <= 0 || ew <= 0 || eh <= 0 || qint64(w) * h > (qint64(1) << 28)) {
        m_nLastResult = 1;
        return fail(m_nLastResult);
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ik::ReportError(ik::kErrFileOpen, QStringLiteral("raw"), __LINE__);
        m_nLastResult = 1;
        return fail(m_nLastResult);
    }
    // The size comes from the capture's info file; a file that does not hold it is refused before anything of that
    // size is allocated.
    if (f.size() < qint64(w) * h * 2) {
        ik::ReportError(ik::kErrFileRead, QStringLiteral("raw"), __LINE__,
                        QStringLiteral("%1 holds %2 bytes, fewer than the %3 x %4 16-bit samples its capture names")
                            .arg(path).arg(f.size()).arg(w).arg(h));
        m_nLastResult = 1;
        m_strMessage = QStringLiteral("ErrCode=%1\n%2%3\n%4 x %5: %6 bytes")
                           .arg(m_nLastResult).arg(GetMultiString(19, 23), m_strFilePath).arg(w).arg(h).arg(f.size());
        return false;
    }
    std::vector<uint16_t> file(size_t(w) * size_t(h), 0);
    f.read(reinterpret_cast<char*>(file.data()), qint64(file.size() * 2));
    f.close();
    std::vector<uint16_t> px(size_t(ew) * size_t(eh));
    // Rows are copied singly because the file keeps its full row length. With w = 5 and ew = 4,
    // row 2 is read from sample 10 and written at sample 8.
    for (int y = 0; y < eh; ++y)
        std::memcpy(px.data() + size_t(y) * size_t(ew), file.data() + size_t(y) * size_t(w), size_t(ew) * 2);
    // The old handle is given up only after the new samples are in memory, so the refusals above
    // leave m_hImage untouched.
    FreeHandle(m_hImage);
    m_nLastResult = ik::ImageFromBlock(ik::PixelFormat::Gray16, ew, eh, px.data(), px.size() * 2, false, &m_hImage);
    log("LoadImageFromRaw 4");
    if (m_nLastResult != 0) return fail(m_nLastResult);
    log("LoadImageFromRaw 5");
    log("LoadImageFromRaw 6");
    InitWindowLevel();
    log("LoadImageFromRaw 7");
    CreateDicomDataset(record, true);
    log("LoadImageFromRaw 8");
    // The result goes into the caller's record as text; the contrast call below works with the
    // numeric members instead.
    if (autoWindow) {
        int mx = 0, mn = 16383;
        for (uint16_t v : px) {
            mx = std::max<int>(mx, v);
            mn = std::min<int>(mn, v);
        }
        // The centre is the lowest value plus half the span: samples from 200 to 1000 give 600.
        record->WindowCenter = QString::number(mn + (mx - mn) / 2);
        record->WindowWidth = QString::number(mx);
    }
    log("LoadImageFromRaw 9");
    m_nLastResult = ik::DisplayContrast(m_hImage, m_dRescaleSlope, 0.0, m_nWindowCenter, m_nWindowWidth, 1.0);
    log("LoadImageFromRaw 10");
    ApplyBackground(m_hImage, m_crBackground);
    log("LoadImageFromRaw 11");
    if (window)
        if (ik::DisplayState* d = ik::Display(m_hImage)) m_dZoom = d->zoomX;
    log("LoadImageFromRaw 12");
    m_bLoaded = true;
    return true;
}

// Reloads the object from samples in memory. The old image is released before the samples are
// read, so the buffer must not belong to that image. A null record means that the size already in
// m_Info is used.
bool CMedImage::LoadImageFromBuffer(const uint16_t* pixels, IMAGE_INFO* record, bool asIs) {
    QWidget* window = m_pWnd;
    if (record) m_Info = *record;
    const int w = m_Info.ImageWidth;
    const int h = m_Info.ImageHeight;
    // The buffer is made from this image's own pixels (filters, ear-rod line): a MONOCHROME1 image stays one.
    const bool inverseGray = ik::IsInverseGray(m_hImage);
    ReleaseImage(false);
    if (!pixels || w <= 0 || h <= 0 || qint64(w) * h > (qint64(1) << 28)) {
        m_nLastResult = 1;
    } else if (asIs || w % 8 == 0) {
        m_nLastResult = ik::ImageFromBlock(ik::PixelFormat::Gray16, w, h, pixels, size_t(w) * size_t(h) * 2, false,
                                           &m_hImage);
    } else {
        // The row length is rounded up to a multiple of 4, and the added columns on the right are
        // zero: a width of 10 gives rows of 12 samples. Widths divisible by 8 and calls with asIs
        // skip this.
        const int s = (w + 3) / 4 * 4;
        std::vector<uint16_t> padded(size_t(s) * size_t(h), 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(padded.data() + size_t(y) * size_t(s), pixels + size_t(y) * size_t(w), size_t(w) * 2);
        m_nLastResult = ik::ImageFromBlock(ik::PixelFormat::Gray16, s, h, padded.data(), padded.size() * 2, false,
                                           &m_hImage);
    }
    if (m_nLastResult != 0) {
        m_strMessage = QStringLiteral("Image loading failed. filename=%1").arg(m_strFilePath);
        return false;
    }
    // The new image does not carry the flag read before the release, so it is set again before the
    // window is worked out.
    ik::SetInverseGray(m_hImage, inverseGray);
    InitWindowLevel();
    if (record) CreateDicomDataset(record, true);
    ik::DisplayContrast(m_hImage, m_dRescaleSlope, 0.0, m_nWindowCenter, m_nWindowWidth, 1.0);
    m_crBackground = 0;
    ApplyBackground(m_hImage, 0);
    if (window)
        if (ik::DisplayState* d = ik::Display(m_hImage)) m_dZoom = d->zoomX;
    m_bLoaded = true;
    return true;
}

// The temporary pointer returned by Current lives until the call ends, which keeps the settings
// valid for the whole drawing.
void CMedImage::DrawEarLodLine(bool drawMarks) { DrawEarLodLine(drawMarks, *tz::ImageSettings::Current()); }

void CMedImage::DrawEarLodLine(bool drawMarks, const tz::ImageSettings& settings) {
    const int depth = ik::ChannelDepth(m_hImage);
    const int channels = ik::ChannelCount(m_hImage);
    // The held values are copied as they are: a signed image's offset and range go with them.
    const int offset = ik::PixelOffset(m_hImage);
    const int bits = ik::SignificantBits(m_hImage);
    int w = 0, h = 0;
    if (!ik::ImageInfo(m_hImage, &w, &h, nullptr) || w <= 0 || h <= 0) return;
    // A start above the end makes an empty band, so without drawMarks no row is skipped.
    int y0 = 1, y1 = 0;
    if (drawMarks) {
        const int y = settings.raw3d.earLodYCoordinate;
        const int g = settings.raw3d.earLodGap;
        // The band includes both ends: y = 100 with a gap of 5 blacks out rows 95 to 105, which is
        // 11 rows.
        y0 = y - g;
        y1 = y + g;
    }
    std::vector<uint16_t> out(size_t(w) * size_t(h), 0);
    std::vector<uint8_t> row(size_t(ik::RowBytes(m_hImage)));
    const int bpp = ik::BytesPerPixel(ik::ImageFormat(m_hImage));
    for (int y = 0; y < h; ++y) {
        if (y >= y0 && y <= y1) continue;  // the ear-rod band stays black
        ik::RowGet(m_hImage, y, row.data());
        uint16_t* dst = out.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row.data() + size_t(x) * bpp;
            if (depth <= 8 && channels == 1) {
                dst[x] = p[0];
            } else if (depth <= 8 && channels >= 3) {
                // The second channel counts double and the third is left out: 90 and 120 give (90
                // + 240) / 3 = 110.
                dst[x] = uint16_t((p[0] + 2 * p[1]) / 3);
            } else {
                dst[x] = *reinterpret_cast<const uint16_t*>(p);
            }
        }
    }
    // LoadImageFromBuffer takes its size from this record, so the record must match the buffer
    // just filled.
    m_Info.ImageWidth = w;
    m_Info.ImageHeight = h;
    if (!LoadImageFromBuffer(out.data(), &m_Info, true) || offset == 0) return;
    // The reload created a new image, so the bit range and offset read at the start are put back;
    // otherwise shifted signed samples would be taken for plain values.
    ik::SetSignificantBits(m_hImage, bits);
    ik::SetPixelOffset(m_hImage, offset);
}
