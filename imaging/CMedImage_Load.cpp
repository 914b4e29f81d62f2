// Image files into the image object: DICOM and raster loading, the display lookup table from the
// modality and VOI values, side copies and thumbnails, and the multi-layer companion test.
#include "CMedImage.h"
#include "ViewGeometry.h"

#include "AppConfig.h"
#include "LogFile.h"
#include "ImageSettings.h"
#include "IkDicom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Brings an image file into m_hImage and prepares it for display. A full load reads the file,
// fills the record, sets the window and spacing members, applies the background and keeps
// duplicates for later use; the quick load stops after the record and background. ApplyLutTo is
// the shared core for the main image and the cell images, and writes its results into the same
// members for both. The thumbnail and JPEG methods go through the full load, so they replace the
// image this object holds.
constexpr quint32 T(quint16 g, quint16 e) { return ik::MakeTag(g, e); }

// The range is limited before the cast because converting a double outside the int range is
// undefined. The fraction is cut toward zero, so 2.9 becomes 2.
int ClampInt(double v) { return int(std::clamp(v, -2147483648.0, 2147483647.0)); }

}  // namespace

// Depths of 9 to 16 bits count as gray by depth alone. An 8-bit image is gray when each palette
// entry has equal red, green and blue, which an empty palette also satisfies. Other depths count
// as colour.
bool CMedImage::IsGrayscaleHandle(HIGEAR h) {
    int bpp = 0;
    if (!ik::ImageInfo(h, nullptr, nullptr, &bpp)) return false;
    if (bpp >= 9 && bpp <= 16) return true;
    if (bpp != 8) return false;
    for (QRgb c : ik::Palette(h))
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return false;
    return true;
}

bool CMedImage::IsGrayscale() { return IsGrayscaleHandle(m_hImage); }

bool CMedImage::ApplyModalityAndVoiLut() { return ApplyLutTo(m_hImage, true); }

bool CMedImage::ApplyCellModalityAndVoiLut(int cell) {
    // An index outside the six cells is ignored and still reported as success.
    if (cell < 0 || cell > 5) return true;
    // The size, window and rescale members take the values of this cell and no longer describe
    // m_hImage.
    return ApplyLutTo(m_hCellImage[cell], false);
}

// Only the path is used, so the image need not be loaded; a null image simply has no companion.
bool CMedImage::HasMultiLayerFile(const CMedImage* image) {
    if (!image) return false;
    return QFile::exists(MultiLayerFilePath(image->m_strFilePath));
}

// Places four squares of side a along the bottom edge, two from the left and two from the right,
// with a gap g inside each pair. For a width of 2400 and no extension, q is 300, a is 275 and g is
// 50, so the left edges are 0, 325, 1800 and 2125. It needs m_nWidth and m_nHeight, which
// ApplyLutTo sets.
void CMedImage::LayoutZoomAreaSlots() {
    const int q = m_nWidth / 8;
    const int e = tz::ImageSettings::Current()->load.extendedZoomPixel;
    int a, g;
    // A width of 1600 gives q = 200 exactly and still takes the smaller inset and gap.
    if (q > 200) {
        a = q + e - 25;
        g = 50;
    } else {
        a = q + e - 15;
        g = 30;
    }
    const int w = m_nWidth, h = m_nHeight;
    const int lefts[4] = {0, a + g, w - 2 * a - g, w - a};
    for (int i = 0; i < 4; ++i) {
        m_ZoomAreaFrame[i].left = lefts[i];
        m_ZoomAreaFrame[i].top = h - a;
        m_ZoomAreaFrame[i].right = lefts[i] + a;
        m_ZoomAreaFrame[i].bottom = h;
    }
}

// Works out rescale, window and spacing for h and sets its display. Window values come from the
// dataset when both are usable, otherwise from the sample range. The brightness, contrast and
// rescale members are reset first, so nothing from a previous image leaks into this one.
bool CMedImage::ApplyLutTo(HIGEAR h, bool intraKeys) {
    m_nBrightness = m_nDefaultBrightness;
    m_dContrast = m_dDefaultContrast;
    m_dRescaleIntercept = 0.0;
    m_dRescaleSlope = 1.0;
    bool rescaleFound = true;
    bool windowFound = true;
    ik::ImageInfo(h, &m_nWidth, &m_nHeight, &m_nBitsPerPixel);
    // Pixel values as the file stores them (signed files are held shifted).
    const int offset = ik::PixelOffset(h);
    // The extremes cost a pass over every pixel: they are found only when no window is given.
    int mn = 0, mx = 0;
    bool extremes = false;
    // Runs at most once per call, and removes the offset so that the extremes are in the file's
    // own values.
    const auto findExtremes = [&] {
        if (extremes) return;
        extremes = true;
        ik::MinMax(h, &mn, &mx);
        mn -= offset;
        mx -= offset;
    };
    m_bColor = !IsGrayscaleHandle(h);
    // Colour images leave here: they get neutral brightness and contrast, and no window, rescale
    // or spacing is worked out for them.
    if (m_bColor && ik::ImageIsValid(h)) {
        m_nBrightness = 0;
        m_dContrast = 1.0;
        m_bColorAdjustReady = true;
        ik::DisplayColorContrast(h, m_dContrast, m_nBrightness);
        return true;
    }
    const bool hasDataset = ik::DicomDatasetExists(h);
    if (!m_bColor && hasDataset) {
        // Rescale as stored, into the member and the record.
        auto rescale = [&](quint32 tag, double& member, QString& field) {
            double v = 0;
            if (!ik::DicomFindNumber(h, tag, &v)) return false;
            member = v;
            field = QString::asprintf("%7.5f", v);
            return true;
        };
        rescaleFound = rescale(T(0x0028, 0x1052), m_dRescaleIntercept, m_Info.RescaleIntercept);
        // The call stands before the &&, so the slope is read even when the intercept was missing.
        // The window width below is read the same way.
        rescaleFound = rescale(T(0x0028, 0x1053), m_dRescaleSlope, m_Info.RescaleSlope) && rescaleFound;
        // Window values the dataset gives; a fallback made here is for the display only and is
        // never written into the dataset.
        auto window = [&](quint32 tag, int& member, QString& field) {
            double v = 0;
            if (!ik::DicomFindNumber(h, tag, &v)) return false;
            const int n = ClampInt(v);
            // A value that truncates to 0 or lies beyond 16383 either way counts as not given,
            // leaving the member and the record field untouched.
            if (n == 0 || n < -16383 || n > 16383) return false;
            member = n;
            field = QString::number(n);
            return true;
        };
        windowFound = window(T(0x0028, 0x1050), m_nWindowCenter, m_Info.WindowCenter);
        windowFound = window(T(0x0028, 0x1051), m_nWindowWidth, m_Info.WindowWidth) && windowFound;
        // Rescale is used as a pair: if either value is missing, or the slope is not positive,
        // both fall back to identity. The record keeps the text of whatever was found.
        if (!rescaleFound || (m_dRescaleSlope == 0.0 && m_dRescaleIntercept == 0.0) || m_dRescaleSlope <= 0.0) {
            m_dRescaleSlope = 1.0;
            m_dRescaleIntercept = 0.0;
        }
        const int bits = ik::SignificantBits(h);
        if (!windowFound && ik::ChannelDepth(h) <= 8 && bits < 8) {
            // Samples narrower than a byte (a bilevel image): the window spans exactly their values, the
            // lowest black and the highest white.
            const double tmin = m_dRescaleIntercept;
            // One bit with slope 1 and intercept 0 gives tmin 0 and tmax 1, so the center is 1 and
            // the width 2.
            const double tmax = ((1 << std::max(1, bits)) - 1) * m_dRescaleSlope + m_dRescaleIntercept;
            m_ModalityLut.slope = m_dRescaleSlope;
            m_ModalityLut.intercept = m_dRescaleIntercept;
            m_VoiLut.center = ClampInt(std::floor((tmin + tmax + 1.0) / 2.0));
            m_VoiLut.width = std::max(1, ClampInt(tmax - tmin + 1.0));
            m_nWindowCenter = m_VoiLut.center;
            m_nWindowWidth = m_VoiLut.width;
        } else if (!windowFound) {
            // Deeper images span their real sample range after rescale. Samples from 100 to 4000
            // with slope 1 and intercept -1024 give -924 to 2976, so center 1026 and width 3900.
            // Images of up to 8 bits per channel take 0 to 255 instead: center 127, width 255.
            findExtremes();
            double tmin = 0, tmax = 255;
            if (ik::ChannelDepth(h) > 8) {
                tmin = mn * m_dRescaleSlope + m_dRescaleIntercept;
                tmax = mx * m_dRescaleSlope + m_dRescaleIntercept;
            }
            m_ModalityLut.slope = m_dRescaleSlope;
            m_ModalityLut.intercept = m_dRescaleIntercept;
            m_VoiLut.center = ClampInt((tmin + tmax) / 2.0);
            m_VoiLut.width = std::max(1, ClampInt(tmax - tmin));
            m_nWindowCenter = m_VoiLut.center;
            m_nWindowWidth = m_VoiLut.width;
            if (m_nWindowCenter == 0) m_nWindowCenter = (mn + mx) / 2;
            if (m_nWindowWidth == 1) m_nWindowWidth = mx - mn;
        }
        QByteArray ips;
        // When Pixel Spacing is absent, Imager Pixel Spacing is put in its place in the dataset,
        // before ReadPixelSpacingOf runs below.
        if (!ik::DicomFind(h, T(0x0028, 0x0030), nullptr) && ik::DicomFind(h, T(0x0018, 0x1164), &ips))
            ik::DicomInsert(h, T(0x0028, 0x0030), ik::kVrDS, ips.left(50));
    } else {
        // With no dataset there is no rescale, so the window spans the samples themselves.
        findExtremes();
        m_nWindowCenter = (mn + mx) / 2;
        m_nWindowWidth = mx - mn;
    }
    // A flat image has equal extremes and so a range of 0; the width must be at least 1.
    if (m_nWindowWidth < 1) m_nWindowWidth = 1;
    m_nDefaultWindowCenter = m_nWindowCenter;
    m_nDefaultWindowWidth = m_nWindowWidth;

    ReadPixelSpacingOf(h);
    m_bHasPixelSpacing = m_bDicomPixelSpacing;
    // A spacing already held by the object wins over the one in the file.
    if (m_nPixelSpacingX > 0 || m_nPixelSpacingY > 0) {
        m_bHasPixelSpacing = true;
    } else {
        m_nPixelSpacingX = m_nDicomPixelSpacingRow;
        m_nPixelSpacingY = m_nDicomPixelSpacingCol;
    }
    ik::ApplyPixelPadding(h);
    double highBit = 12;
    if (!ik::DicomFindNumber(h, T(0x0028, 0x0102), &highBit)) highBit = 12;
    // The high bit counts from 0, so 7 means 8 bits and 11 means 12; the clamp keeps the table
    // input between 8 and 16 bits.
    const int inBits = std::clamp(int(highBit) + 1, 8, 16);
    ik::GrayLutParams p;
    p.slope = m_dRescaleSlope;
    p.intercept = m_dRescaleIntercept;
    p.center = m_nWindowCenter;
    p.width = m_nWindowWidth;
    p.contrast = m_dContrast;
    p.offset = offset;
    const tz::LoadSettings load = tz::ImageSettings::Current()->load;
    if (intraKeys && load.intraFixValue == 1 && m_strTypeCode == QLatin1String("05")) {
        m_nDefaultWindowCenter = load.intraWidth;
        m_nDefaultWindowWidth = load.intraCenter;
    }
    // A gray image shows through its window, which replaces any table; the table is built only when the
    // window is refused (a contrast or rescale it cannot use).
    if (m_bColor) {
        ik::ApplyGrayDisplayLut(h, inBits, p);
        ik::DisplayColorContrast(h, m_dContrast, m_nBrightness);
    } else if (ik::DisplayContrast(h, m_dRescaleSlope, m_dRescaleIntercept, m_nDefaultWindowCenter,
                                   std::max(1, m_nDefaultWindowWidth), m_dContrast) != 0) {
        ik::ApplyGrayDisplayLut(h, inBits, p);
    }
    if (ik::DisplayState* d = ik::Display(h)) {
        d->qualityA = 61440;
        d->qualityB = 50;
    }
    return true;
}

// Shrinks a camera picture to the configured size and rewrites its file. LoadImageFile calls it
// before the record and window are read, so these describe the resized image.
void CMedImage::ResizeCameraPicture() {
    const tz::LoadSettings load = tz::ImageSettings::Current()->load;
    if (!load.cameraChangeResolution || load.cameraSaveJpgImage)
        return;
    const int maxW = load.cameraChangeWidth;
    const int maxH = load.cameraChangeHeight;
    int w = 0, h = 0;
    ik::ImageInfo(m_hImage, &w, &h, nullptr);
    if (w <= 0 || h <= 0 || maxW <= 0 || maxH <= 0) return;
    int nw, nh;
    ViewGeometry::CameraTargetSize(w, h, maxW, maxH, &nw, &nh);
    // A picture already at its target size is left alone, so loading it again does not rewrite the
    // file.
    if (nw == w && nh == h) return;
    if (ik::Resize(m_hImage, nw, nh, 0) != 0) return;
    if (!IsGrayscale()) {
        // colour pictures keep their colours
    } else {
        ik::ReduceDepthWithLut(m_hImage);
    }
    ik::SetSaveQuality(100);
    const QFileInfo fi(m_strFilePath);
    QString name = fi.fileName();
    if (name.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive)) name.chop(4);
    const QString temp = fi.dir().filePath(name + QStringLiteral("_temp.dcm"));
    // QFile::rename does not overwrite, so a leftover temporary file would block the move.
    QFile::remove(temp);
    // The original is moved aside, not deleted, before saving. If the move fails, the file stays
    // as it was.
    if (!QFile::rename(m_strFilePath, temp)) return;
    m_nLastResult = ik::SaveFile(m_hImage, m_strFilePath, ik::kFormatDicom);
    if (m_nLastResult == 0) {
        ik::ClearFileAttributes(temp);
        QFile::remove(temp);
    } else {
        // The save failed: whatever it wrote is removed first, so that the original can be renamed
        // back to its own path.
        QFile::remove(m_strFilePath);
        QFile::rename(temp, m_strFilePath);
    }
}

// Falls through to the general loader when the DICOM reader fails. Only the general loader sets
// m_nLastResult, so callers clear it beforehand.
bool CMedImage::LoadByKit(bool dicomFirst) {
    if (dicomFirst && ik::LoadDicomFile(m_strFilePath, &m_hImage) == 0) return true;
    m_nLastResult = ik::LoadFile(m_strFilePath, 1, &m_hImage);
    return m_nLastResult == 0;
}

// The order of steps matters: the old image is freed, the file loaded, the record filled, and then
// the window step sets m_bColor and the size, which the colour copy and the zoom slots depend on.
// A false return means there is no usable image, with the reason in m_nLastResult.
bool CMedImage::LoadImageFile(const QString& path, const QString& companionPath) {
    auto log = [this](const QString& text) { WriteLogFile(text, 1, m_strLogPath); };
    if (!ik::ClearFileAttributes(path)) log(QStringLiteral("SetFileAttributes Fail ") + path);
    m_strFilePath = path;
    m_strCompanionPath = companionPath;
    const QString ext = m_strFilePath.right(3).toLower();
    FreeHandle(m_hImage);
    m_nLastResult = 0;
    m_strMessage.clear();
    ik::ErrorClear();
    bool loaded;
    if (ext == QLatin1String("dcm")) {
        WideToAnsiBuffer(m_strFilePath, m_szFilePathA);
        loaded = LoadByKit(true);
        if (loaded) m_nLastResult = 0;
        if (loaded && m_strTypeCode == QLatin1String("06")) ResizeCameraPicture();
    } else {
        // "model.stl" becomes "model.jpg", and m_strFilePath keeps naming the picture from here
        // on.
        if (ext == QLatin1String("stl")) {
            // A 3D model shows as the picture stored beside it.
            m_strFilePath.chop(3);
            m_strFilePath += QStringLiteral("jpg");
        }
        WideToAnsiBuffer(m_strFilePath, m_szFilePathA);
        loaded = LoadByKit(false);
    }
    LogImageGearErrors(this);
    if (!loaded || !ik::ImageIsValid(m_hImage)) {
        // A loader may report success yet leave no valid image; the code is made nonzero so that
        // callers testing m_nLastResult see the failure.
        if (m_nLastResult == 0) m_nLastResult = 1;
        log(QStringLiteral("IG_fltr_load_file fail: ") + m_strFilePath);
        // A file that is missing or cannot be decoded is a failed load; the caller tells the user, once.
        if (!m_strFilePath.contains(QLatin1String("mig_"), Qt::CaseInsensitive)) {
            m_strMessage = QStringLiteral("ErrCnt = %1\r\n%2=%3").arg(m_nLastResult).arg(GetMultiString(20, 71), m_strFilePath);
            log(QStringLiteral("LoadImageFile : ") + m_strFilePath);
        }
        return false;
    }
    ReadDicomInfo();
    ApplyModalityAndVoiLut();
    ApplyBackground(m_hImage, m_crBackground);
    if (m_bColor) {
        FreeHandle(m_hColorBase);
        // The colour base is duplicated after the neutral colour settings are in place and gets
        // background 0 instead of the configured colour.
        m_hColorBase = ik::ImageDuplicate(m_hImage);
        ApplyBackground(m_hColorBase, 0);
    }
    m_bLoaded = true;
    FreeHandle(m_hLoadedCopy);
    m_hLoadedCopy = ik::ImageDuplicate(m_hImage);
    ApplyBackground(m_hLoadedCopy, 0);
    // A colouring made before this load is an owned derivative; it goes with the old image.
    if (m_hDisplayImage != m_hImage) FreeHandle(m_hDisplayImage);
    m_hDisplayImage = m_hImage;
    if (m_bPrintZoomArea) LayoutZoomAreaSlots();
    return true;
}

// Loads a DICOM file and its record without window, spacing or duplicates, and does not set
// m_bLoaded.
bool CMedImage::LoadImageFileQuick(const QString& path) {
    m_strFilePath = path;
    WideToAnsiBuffer(m_strFilePath, m_szFilePathA);
    FreeHandle(m_hImage);
    m_nLastResult = 0;
    m_strMessage.clear();
    // Other file types return true with no image loaded, so success here does not promise a valid
    // m_hImage.
    if (m_strFilePath.right(3).toLower() != QLatin1String("dcm")) return true;
    m_nLastResult = ik::LoadFile(m_strFilePath, 1, &m_hImage);
    if (m_nLastResult != 0) {
        if (!m_strFilePath.contains(QLatin1String("mig_"), Qt::CaseInsensitive)) {
            m_strMessage = QStringLiteral("ErrCnt = %1\r\n%2=%3").arg(m_nLastResult).arg(GetMultiString(20, 71), m_strFilePath);
            WriteLogFile(QStringLiteral("LoadImageFile : ") + m_strFilePath, 1, m_strLogPath);
        }
        return false;
    }
    ReadDicomInfo();
    ApplyBackground(m_hImage, m_crBackground);
    return true;
}

bool CMedImage::EnsureImageLoaded() {
    // The companion path is empty for most loads; the image file alone decides.
    if (m_strFilePath.isEmpty()) return false;
    // A valid image, or a handle carrying marks, counts as loaded, which avoids a reload that
    // would discard it.
    if (ik::ImageIsValid(m_hImage) || ik::MarkCount(m_hImage) > 0) return true;
    return LoadImageFile(m_strFilePath, m_strCompanionPath);
}

void CMedImage::WriteThumbnail(const QString& source, const QString& companion, const QString& target) {
    if (LoadImageFile(source, companion) && m_nLastResult == 0 && m_nHeight > 0) {
        // The height becomes 80 and the width follows in proportion: 2400 by 1200 gives 160 by 80.
        // The product is taken in 64 bits so that a wide image cannot overflow, and a very narrow
        // one keeps at least one column.
        m_nLastResult = ik::Resize(m_hImage, std::max(1, int(qint64(m_nWidth) * 80 / m_nHeight)), 80, 1);
        if (m_nLastResult == 0) {
            // Gray images are reduced through their display table before being stored as JPEG.
            if (!m_bColor) ik::ReduceDepthWithLut(m_hImage);
            ik::SetSaveQuality(100);
            m_nLastResult = ik::SaveFile(m_hImage, target, ik::kFormatJpeg);
        }
    }
}

bool CMedImage::SaveThumbnailFile(const QString& source, const QString& thumbnailPath) {
    m_strFilePath = source;
    m_strCompanionPath = thumbnailPath;
    WideToAnsiBuffer(m_strFilePath, m_szFilePathA);
    WideToAnsiBuffer(thumbnailPath, m_szTargetPathA);
    // An existing thumbnail is kept and no image is loaded. The return value is true either way;
    // the outcome of a write is in m_nLastResult.
    if (QFile::exists(thumbnailPath)) return true;
    WriteThumbnail(source, thumbnailPath, thumbnailPath);
    ReleaseImage(false);
    return true;
}

bool CMedImage::SaveJpegCopyAndThumbnail(const QString& path, const QString& companionPath, bool copy,
                                         const QString& copyPath) {
    m_strFilePath = path;
    m_strCompanionPath = companionPath;
    // Replaces the last three characters, so the path needs a three-letter extension: "a.dcm"
    // gives "a.jpg".
    m_strJpegPath = path.left(path.size() - 3) + QStringLiteral("jpg");
    m_strJpegFolder = QFileInfo(m_strJpegPath).path();
    WideToAnsiBuffer(m_strFilePath, m_szFilePathA);
    WideToAnsiBuffer(m_strJpegPath, m_szTargetPathA);
    auto makeThumb = [&](const QString& target) { WriteThumbnail(path, companionPath, target); };
    if (tz::ImageSettings::Current()->load.saveGifImage) {
        QString gifPath = m_strJpegPath;
        gifPath.replace(QStringLiteral("jpg"), QStringLiteral("gif"));
        LoadImageFile(path, companionPath);
        if (!QFile::exists(gifPath)) {
            if (!m_bColor) ik::ReduceDepthWithLut(m_hImage);
            if (ik::ImageIsValid(m_hImage)) m_nLastResult = ik::SaveFile(m_hImage, gifPath, ik::kFormatJpeg);
        }
    }
    // The JPEG is made only when absent. The source image is then freed, because the object ends
    // up holding the JPEG instead.
    if (!QFile::exists(m_strJpegPath)) makeThumb(m_strJpegPath);
    FreeHandle(m_hImage);
    QString target = m_strJpegPath;
    if (copy) {
        QString c = copyPath;
        c.replace(QStringLiteral("dcm"), QStringLiteral("jpg"));
        // QFile::copy does not overwrite, so an older copy must go first.
        QFile::remove(c);
        QFile::copy(m_strJpegPath, c);
        target = c;
    }
    // A JPEG that cannot be loaded is rebuilt from the source and loaded once more; the result of
    // that second try is not checked.
    if (ik::LoadFile(target, 1, &m_hImage) != 0) {
        QFile::remove(m_strJpegPath);
        makeThumb(target);
        FreeHandle(m_hImage);
        ik::LoadFile(target, 1, &m_hImage);
    }
    ApplyBackground(m_hImage, m_crBackground);
    if (m_bColor) {
        FreeHandle(m_hColorBase);
        m_hColorBase = ik::ImageDuplicate(m_hImage);
        ApplyBackground(m_hColorBase, 0);
    }
    m_bLoaded = true;
    return true;
}

// Changes the picture in place on disk through a handle of its own, leaving the image held by the
// object alone. It returns true in any case; the save result reaches the caller through image when
// one is given.
bool CMedImage::TransformImageFile(CMedImage* image, const QString& path, int operation) {
    HIGEAR h = 0;
    if (ik::LoadFile(path, 1, &h) == 0) {
        switch (operation) {
        case 1: ik::Rotate(h, 90); break;
        case 2: ik::Rotate(h, 270); break;
        case 3: ik::FlipVertical(h); break;
        case 4: ik::FlipHorizontal(h); break;
        // An unknown operation changes no pixels, but the file is still saved again as JPEG.
        default: break;
        }
        if (ik::ImageIsValid(h)) {
            const int rc = ik::SaveFile(h, path, ik::kFormatJpeg);
            if (image) image->m_nLastResult = rc;
        }
    }
    ik::ImageDelete(h);
    return true;
}
