// Image object: construction, reset, release and destruction.
#include "CMedImage.h"

#include "LogFile.h"
#include "Encoding.h"
#include "ImageSettings.h"
#include "IkDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

void (*CMedImage::s_pfnDeleteThumb)(CThumb*) = nullptr;

// Sets what Reset() leaves alone, such as the zoom-area slots and the dataset flag, then calls it.
// Reset() deletes m_pLogo, which works here because the in-class initializer has already made it
// null.
CMedImage::CMedImage() : m_FileFormat(std::make_unique<DcmFileFormat>()) {
    for (auto& f : m_ZoomAreaFrame) f = ZOOM_AREA_FRAME{};
    m_nPixelSpacingX = 0;
    m_nPixelSpacingY = 0;
    m_bHasDataset = false;
    m_rcUpdate.left = 0;
    m_rcUpdate.top = 0;
    Reset();
}

CMedImage::~CMedImage() {
    // The histogram window keeps acting on this image until told otherwise.
    if (s_pHistogramImage == this) s_pHistogramImage = nullptr;
    // Also frees the thumbnail and the side images of an image whose pixels were released already.
    ReleaseImage(false);
    delete m_pLogo;
    m_pLogo = nullptr;
}

// Frees only the logo. Image handles, the display table and the thumbnail pointer are simply
// overwritten, so an object that holds any of them must go through ReleaseImage(false) first.
// m_ModalityLut, m_VoiLut, m_hCellAux, m_hZoomAreaImage and m_hLayerImage keep their values.
void CMedImage::Reset() {
    m_pWnd = nullptr;
    m_hImage = 0;
    for (auto& h : m_hCellImage) h = 0;
    m_hColorBase = 0;
    m_bLoaded = false;
    m_rcUpdate.right = -1;
    m_rcUpdate.bottom = -1;
    m_bFitted = false;
    m_bHasPixelSpacing = false;
    m_bDicomPixelSpacing = false;
    m_nDicomPixelSpacingRow = 0;
    m_nDicomPixelSpacingCol = 0;
    std::memset(m_szFilePathA, 0, sizeof(m_szFilePathA));
    m_nLastResult = 0;
    m_strMessage.clear();
    m_nWidth = 0;
    m_nHeight = 0;
    m_nBitsPerPixel = 0;
    m_dZoom = 0.0;
    m_dFitZoom = 1.0;
    m_bColor = false;
    m_bColorDisplay = false;
    m_bMultiFrame = false;
    m_nWindowCenter = 0;
    m_nWindowWidth = 0;
    m_nDefaultWindowCenter = 0;
    m_nDefaultWindowWidth = 0;
    m_nBrightness = 0;
    m_nDefaultBrightness = 0;
    m_dContrast = 1.0;
    m_dDefaultContrast = 1.0;
    m_dRescaleSlope = 1.0;
    m_dRescaleIntercept = 1.0;
    m_ScrollInfo.h.pos = 0;
    m_ScrollInfo.v.pos = 0;
    for (auto& s : m_CellScrollInfo) {
        s.h.pos = 0;
        s.v.pos = 0;
    }
    m_bShowWindowText = true;
    m_bToothIdInside = false;
    m_pThumb = nullptr;
    m_strToothId.clear();
    m_Info.Clear();
    m_nZoomPercent = 100;
    m_nZoomPercentPano = 100;
    m_nZoomPercentIntra = 100;
    m_nZoomPercentCamera = 100;
    m_nZoomPercentTmj = 100;
    m_strFilePath.clear();
    m_nImageNum = 0;
    m_nImageNumHalf = 0;
    m_bDropped = false;
    m_bHideMultiLayer = false;
    m_bFilmColoring = false;
    m_bMultiColoring = false;
    m_hLoadedCopy = 0;
    m_hDisplayImage = 0;
    m_hWork1 = 0;
    m_hWork2 = 0;
    m_bPrintZoomArea = tz::ImageSettings::Current()->load.printZoomArea;
    m_hDisplayLut = 0;
    delete m_pLogo;  // owned: a reset object draws the logo afresh
    m_pLogo = nullptr;
    m_bShowOverlay = false;
    m_bShowInfoText = true;
    m_nPrintLayout1 = 0;
    m_nPrintLayout2 = 0;
    // 7 is outside the 0 to 5 that index the six-cell arrays, so check the value before using it
    // as an index.
    m_nCurrentCell = 7;
    m_bColorAdjustReady = false;
    // A calibration belongs to the image it was made on: a reset object must not measure the next
    // image with it.
    m_nPixelSpacingX = 0;
    m_nPixelSpacingY = 0;
}

// Takes the handle by reference so that the member itself becomes 0 once its image is deleted.
void CMedImage::FreeHandle(HIGEAR& h) {
    if (ik::ImageIsValid(h)) {
        ik::ImageDelete(h);
        h = 0;
    }
}

// Frees the lookup tables and working images whatever the argument. With keepAnnotated and three
// marks on m_hImage, the main, loaded and display images stay; with keepAnnotated and no marks
// they go but the thumbnail stays; without it the thumbnail goes too.
void CMedImage::ReleaseImage(bool keepAnnotated) {
    m_ModalityLut.slope = 1.0;
    m_ModalityLut.intercept = 0.0;
    if (m_ModalityLut.lut) {
        ik::LutDestroy(m_ModalityLut.lut);
        m_ModalityLut.lut = 0;
    }
    m_ModalityLut.windowLow = 0;
    m_ModalityLut.windowHigh = 0;
    if (m_VoiLut.lut) {
        ik::LutDestroy(m_VoiLut.lut);
        m_VoiLut.lut = 0;
    }
    m_VoiLut.gamma = 1.0;
    m_VoiLut.center = 0;
    m_VoiLut.width = 0;
    if (m_VoiLut.lut2) {
        ik::LutDestroy(m_VoiLut.lut2);
        m_VoiLut.lut2 = 0;
    }
    if (m_hDisplayLut) {
        ik::LutDestroy(m_hDisplayLut);
        m_hDisplayLut = 0;
    }

    // The marks are counted through m_hImage, so this must come before that handle is freed.
    const bool keep = keepAnnotated && ik::MarkCount(m_hImage) > 0;
    if (!keep) {
        // Compare before freeing, because FreeHandle() sets m_hImage to 0. If both held 12, a
        // later comparison would see 0 and 12 and miss that they were the same image.
        const bool alias = m_hDisplayImage == m_hImage;
        FreeHandle(m_hImage);
        FreeHandle(m_hLoadedCopy);
        if (alias)
            m_hDisplayImage = 0;
        else
            FreeHandle(m_hDisplayImage);
    }
    if (!keepAnnotated) {
        if (m_pThumb && s_pfnDeleteThumb) s_pfnDeleteThumb(m_pThumb);
        m_pThumb = nullptr;
    }
    FreeHandle(m_hColorBase);
    FreeHandle(m_hWork1);
    FreeHandle(m_hWork2);
    for (auto& h : m_hCellImage) FreeHandle(h);
    for (auto& h : m_hCellAux) FreeHandle(h);
    FreeHandle(m_hZoomAreaImage);
    FreeHandle(m_hLayerImage);
}

// Both values go through one arg() call, so a %1 inside the message stays as text.
void CMedImage::LogError(const QString& message) {
    WriteLogFile(QStringLiteral("[ERR]%1 %2").arg(GetLogTimeStamp(), message), 0, m_strLogPath);
}

// With a null image the entries are read but not written, and the list is still cleared.
void LogImageGearErrors(CMedImage* image) {
    const int n = ik::ErrorCount();
    for (int i = 0; i < n; ++i) {
        ik::ErrorEntry e;
        if (!ik::ErrorGet(i, &e)) break;
        if (!image) continue;
        WriteLogFile(QStringLiteral("IG Error %1 in Module %2 at Line %3").arg(e.code).arg(e.module).arg(e.line), 1,
                     image->m_strLogPath);
        // What the kit knows beyond the code (a corrupt codestream, an unsupported layout) on a line of its own.
        if (!e.text.isEmpty())
            WriteLogFile(QStringLiteral("IG Error %1 detail: %2").arg(e.code).arg(e.text), 1, image->m_strLogPath);
    }
    ik::ErrorClear();
}

// Copies at most 1023 bytes, leaving the last of the 1024 for the zero. If a three-byte UTF-8
// character starts at byte 1022, n steps back from 1023 to 1022 and the whole character is
// dropped.
void WideToAnsiBuffer(const QString& text, char* buffer) {
    if (!buffer) return;
    const QByteArray bytes = tz::UnicodeToLocal(text);
    // Cut at a character boundary so that the buffer never ends inside a multi-byte sequence.
    int n = std::min<int>(int(bytes.size()), 1023);
    while (n > 0 && n < bytes.size() && (uchar(bytes[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, bytes.constData(), size_t(n));
    buffer[n] = '\0';
}

// The 251 passed to vsnprintf counts the final zero, so at most 250 characters are kept and longer
// text is cut.
void FormatAnsi(char* buffer, const char* format, ...) {
    if (!buffer || !format) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, 251, format, ap);
    va_end(ap);
}
