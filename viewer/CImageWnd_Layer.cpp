// The multi-layer pick of a panorama: a region of the 31 focal layers of its companion layer file, shown one layer
// at a time (the wheel steps it) and written into the panorama on request.
#include "CImageWnd.h"

#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "IAPController.h"
#include "ImageFilters.h"
#include "LogFile.h"
#include "MultiLayer.h"

#include <QFile>
#include <QPushButton>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The view's day log when the pane sits in the program's grid; the program's day log otherwise.
void LayerLog(CImageWnd* pane, const QString& text, bool error)
{
    // The two logs number their levels differently: an error is 1 for the view's WriteLog and 0
    // for WriteDayLog, other text is 2 and 1. A level passed unchanged from one branch to the
    // other would get a wrong severity.
    if (CImageViewWnd* grid = pane->Grid())
        if (CViriVedozaView* view = grid->View()) {
            view->WriteLog(text, error ? 1 : 2);
            return;
        }
    WriteDayLog(text, error ? 0 : 1);
}

// Reads the layer file from start to end, one layer at a time, and keeps the region of each of the 31 layers.
// The file must hold at least 31 layers of the panorama's size; anything less leaves *layers empty.
bool ReadLayerRegions(const QString& path, int width, int height, const QRect& region,
                      std::vector<std::vector<uint16_t>>* layers, QString* why)
{
    // Cleared before the first check, so a failed read leaves no layers of an earlier region
    // behind.
    layers->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("%1 cannot be opened: %2").arg(path, f.errorString());
        return false;
    }
    const qint64 needed = MultiLayer::LayerFileBytes(width, height);
    if (f.size() < needed) {
        *why = QStringLiteral("%1 holds %2 bytes; 31 layers of %3x%4 need %5")
                   .arg(path)
                   .arg(f.size())
                   .arg(width)
                   .arg(height)
                   .arg(needed);
        return false;
    }
    // Two bytes per pixel, with the cast ahead of the product: 40000x30000x2 is 2,400,000,000,
    // more than an int holds.
    const qint64 layerBytes = qint64(width) * height * 2;
    std::vector<uint16_t> layer(size_t(width) * size_t(height));
    // Filled locally and moved to *layers after the last layer, so a file that fails at layer 20
    // hands over nothing rather than 20 layers.
    std::vector<std::vector<uint16_t>> out(MultiLayer::kLayerCount);
    for (int n = 0; n < MultiLayer::kLayerCount; ++n) {
        char* dst = reinterpret_cast<char*>(layer.data());
        qint64 got = 0;
        // A read may return fewer bytes than asked for, so the rest is requested at dst + got.
        // Both 0 (end) and -1 (error) leave the loop with got too small, which the test below
        // reports.
        while (got < layerBytes) {
            const qint64 r = f.read(dst + got, layerBytes - got);
            if (r <= 0)
                break;
            got += r;
        }
        if (got < layerBytes) {
            *why = QStringLiteral("%1 ends inside layer %2").arg(path).arg(n);
            return false;
        }
        // The samples in the file are little-endian, so only a big-endian machine swaps them:
        // 0x3412 becomes 0x1234. Each layer is swapped once, as the next read overwrites the whole
        // buffer.
        if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
            for (uint16_t& v : layer)
                v = uint16_t((v >> 8) | (v << 8));
        // Only the region is kept. The full-size buffer is reused, so memory holds one whole layer
        // plus 31 regions, not 31 panoramas.
        out[size_t(n)].resize(size_t(region.width()) * size_t(region.height()));
        MultiLayer::CopyLayerRegion(layer.data(), width, height, region, out[size_t(n)].data());
    }
    *layers = std::move(out);
    return true;
}

} // namespace

// Called from mouseReleaseEvent with the release point; m_ptPress gives the other corner. True
// means the drag became a pick and the release is used up, false lets the release go on to its
// remaining steps.
bool CImageWnd::StartMultiLayerPick(const QPoint& client)
{
    CImageViewWnd* grid = Grid();
    if (m_bMultiLayerActive || !m_pImage || !m_pImage->HasMultiLayerFile() || m_nTool != kToolSelect ||
        m_nMouseMode != kMouseDraw || (m_pOverlay && m_pOverlay->m_pCurrentObject) || m_pImage->m_bLayerView ||
        !grid || grid->m_nRows != 2)
        return false;
    LayerLog(this, QStringLiteral("LB1 multi"), false);

    // The dragged rectangle, clipped to where the image is shown.
    const QPoint press = m_ptPress.toPoint();
    // The smaller coordinate and the absolute difference let the drag run in any direction: a
    // press at (300,200) and a release at (100,250) give a 200x50 rectangle at (100,200).
    const QRectF drag(QPointF(std::min(press.x(), client.x()), std::min(press.y(), client.y())),
                      QSizeF(std::abs(client.x() - press.x()), std::abs(client.y() - press.y())));
    const QRectF display = CMedImage::ImageToClientTransform(m_pImage->m_hImage, rect())
                               .mapRect(QRectF(0, 0, m_pImage->m_nWidth, m_pImage->m_nHeight));
    const QRectF selection = drag.intersected(display);
    // A plain click has an empty selection and ends here. m_bFirstPress is set by mousePressEvent
    // and cleared below, so one press starts at most one pick.
    if (selection.isEmpty() || display.width() <= 0 || m_bLayerLoading || !m_bFirstPress)
        return false;

    // Image pixels per client pixel, taken from the width and used for both axes. A 3000 pixel
    // wide image shown 1000 wide gives 3, so a selection starting 100 from the image's edge and
    // 200 wide becomes left 300, width 600.
    const double scale = m_pImage->m_nWidth / display.width();
    const int left = std::clamp(int((selection.left() - display.left()) * scale), 0, m_pImage->m_nWidth);
    const int top = std::clamp(int((selection.top() - display.top()) * scale), 0, m_pImage->m_nHeight);
    // Cut at the image's edge, so that left + width never exceeds the image and the region can be
    // copied from the layers without reading past a row.
    const int width = std::min(int(selection.width() * scale), m_pImage->m_nWidth - left);
    const int height = std::min(int(selection.height() * scale), m_pImage->m_nHeight - top);
    if (!MultiLayer::RegionUsable(width, height)) {
        // Too narrow to leave a column once cut to a multiple of 8.
        LayerLog(this, QStringLiteral("Multi-Layer region of %1x%2 pixels is too small to show").arg(width).arg(height),
                 true);
        return false;
    }
    // Only a drag that gives a region starts a pick: a click leaves the region shown and its layer as they are.
    m_bMultiLayerActive = true;
    m_nCurrentLayer = MultiLayer::kStandardLayer;
    m_bFirstPress = false;
    m_bLayerLoading = true;
    m_rcLayerClient = selection.toRect();
    m_rcLayerImage = QRect(left, top, width, height);

    QString why;
    if (ReadLayerRegions(CMedImage::MultiLayerFilePath(m_pImage->m_strFilePath), m_pImage->m_nWidth,
                         m_pImage->m_nHeight, m_rcLayerImage, &m_LayerBuffers, &why)) {
        m_nLayerCount = MultiLayer::kLayerCount;
    } else {
        // The region stays black; nothing of it can be applied.
        m_nLayerCount = 0;
        LayerLog(this, QStringLiteral("Multi-Layer file not used: ") + why, true);
    }
    // The region's size must be set before ShowLayer, which returns at once for a size that is not
    // usable.
    m_nRegionWidth = width;
    m_nRegionHeight = height;
    m_bMultiLayerShown = true;
    ShowLayer();
    NotifyChanged();
    m_bLayerLoading = false;
    return true;
}

// Keeps a 16-bit copy of the stored panorama for ApplyLayerToImage. Any failure leaves the copy
// empty with size 0, which makes CanApplyLayer refuse.
void CImageWnd::LoadFullPixels()
{
    if (!m_pImage)
        return;
    const QString path = m_pImage->m_strFilePath;
    // The copy is reused while path and size still match, so regions applied one after another add
    // up in it instead of starting again from the stored pixels.
    if (path == m_strFullPixelsPath && m_nFullWidth == m_pImage->m_nWidth && m_nFullHeight == m_pImage->m_nHeight &&
        !m_FullPixels.empty())
        return;
    // Swapping with an empty vector gives the memory back, which clear() need not do. It happens
    // before the read, so two panoramas are not held at once.
    std::vector<uint16_t>().swap(m_FullPixels);
    m_nFullWidth = m_nFullHeight = 0;
    m_strFullPixelsPath.clear();
    std::vector<uint16_t> pixels;
    int width = 0, height = 0;
    QString error;
    if (!CMedImage::ReadStoredGray16(path, &pixels, &width, &height, &error)) {
        LayerLog(this, QStringLiteral("Multi-Layer panorama pixels: ") + error, true);
        return;
    }
    if (width != m_pImage->m_nWidth || height != m_pImage->m_nHeight) {
        LayerLog(this, QStringLiteral("Multi-Layer panorama pixels: %1 is %2x%3, the image %4x%5")
                           .arg(path)
                           .arg(width)
                           .arg(height)
                           .arg(m_pImage->m_nWidth)
                           .arg(m_pImage->m_nHeight),
                 true);
        return;
    }
    m_FullPixels = std::move(pixels);
    m_nFullWidth = width;
    m_nFullHeight = height;
    m_strFullPixelsPath = path;
}

// Composes the current layer for the region, puts it into the companion image and sets that
// image's contrast. m_DisplayBuffer keeps the composed pixels for ApplyLayerToImage.
void CImageWnd::ShowLayer()
{
    if (!m_pImage || !MultiLayer::RegionUsable(m_nRegionWidth, m_nRegionHeight))
        return;
    m_nCurrentLayer = std::clamp(m_nCurrentLayer, 0, MultiLayer::kLayerCount - 1);
    const int width = MultiLayer::ShownWidth(m_nRegionWidth);
    const int height = m_nRegionHeight;
    // Zero or negative: a region 203 wide shown as 200 gives -3. ApplyLayerToImage adds it to the
    // region's width to get back to 200.
    m_nWidthCut = width - m_nRegionWidth;
    m_DisplayBuffer = MultiLayer::ComposeLayer(m_LayerBuffers, m_nCurrentLayer, m_nRegionWidth, m_nRegionHeight);

    // The companion image belongs to the panorama; a region of the same size is written into it in place, so a
    // layer view showing it keeps its handle.
    HIGEAR& companion = m_pImage->m_hLayerImage;
    int cw = 0, ch = 0;
    // The order of the tests matters: ImageInfo fills cw and ch before they are compared, and runs
    // only on a valid 16-bit image.
    const bool reuse = ik::ImageIsValid(companion) && ik::ImageFormat(companion) == ik::PixelFormat::Gray16 &&
                       ik::ImageInfo(companion, &cw, &ch, nullptr) && cw == width && ch == height;
    if (reuse) {
        for (int y = 0; y < height; ++y)
            ik::RowSet(companion, y, m_DisplayBuffer.data() + size_t(y) * size_t(width));
    } else {
        // The handle is zeroed after the delete, and again on failure, so the panorama never keeps
        // the handle of a deleted image.
        ik::ImageDelete(companion);
        companion = 0;
        if (ik::ImageFromBlock(ik::PixelFormat::Gray16, width, height, m_DisplayBuffer.data(),
                               m_DisplayBuffer.size() * sizeof(uint16_t), false, &companion) != 0) {
            companion = 0;
            return;
        }
    }
    // This QImage only wraps m_DisplayBuffer without copying it, so it must not outlive the buffer
    // or a change of its size. It serves the window calculation alone.
    const QImage region(reinterpret_cast<const uchar*>(m_DisplayBuffer.data()), width, height, width * 2,
                        QImage::Format_Grayscale16);
    const ImageFilters::Window window = ImageFilters::AutoWindow(region, 1.0, 0.0);
    ik::DisplayContrast(companion, 1.0, 0.0, window.center, std::max(1, window.width), 1.0);
    m_bOverlayOnly = false;
    update();
}

// An apply needs all 31 layers, a composed region, and a full pixel copy that belongs to this very
// file and size. The path is compared because the pane may have received another image since the
// copy was read.
bool CImageWnd::CanApplyLayer() const
{
    return m_pImage && m_nLayerCount == MultiLayer::kLayerCount &&
           m_LayerBuffers.size() == size_t(MultiLayer::kLayerCount) && !m_DisplayBuffer.empty() &&
           m_strFullPixelsPath == m_pImage->m_strFilePath && m_nFullWidth == m_pImage->m_nWidth &&
           m_nFullHeight == m_pImage->m_nHeight && ik::ImageFormat(m_pImage->m_hImage) == ik::PixelFormat::Gray16;
}

void CImageWnd::ApplyLayerToImage()
{
    if (!CanApplyLayer())
        return;
    m_bLayerApplied = true;
    // The width passed is the shown one, since m_DisplayBuffer has rows of that length. The uncut
    // region width would shift each row against the one before.
    MultiLayer::WriteRegionBack(m_FullPixels, m_nFullWidth, m_nFullHeight, m_rcLayerImage.left(),
                                m_rcLayerImage.top(), m_DisplayBuffer, m_nRegionWidth + m_nWidthCut, m_nRegionHeight);
    m_pImage->ReplaceGray16Pixels(m_FullPixels.data(), m_nFullWidth, m_nFullHeight);
    m_bOverlayOnly = false;
    update();
    m_bLayerApplied = false;
    // With the buffer empty CanApplyLayer answers false, so the same region is not written twice;
    // ShowLayer has to compose it again first.
    std::vector<uint16_t>().swap(m_DisplayBuffer);
}

// Releases the layers' memory. The count of 0 stops the wheel from stepping and CanApplyLayer from
// agreeing; the composed region in m_DisplayBuffer stays.
void CImageWnd::FreeLayerBuffers()
{
    std::vector<std::vector<uint16_t>>().swap(m_LayerBuffers);
    m_nLayerCount = 0;
}

void CImageWnd::CreateKitButton(QWidget* parent, int id, const QRect& rect, const QString& caption, QWidget* after,
                                QPushButton** button)
{
    // The parent owns the button and deletes it; the pointer handed out through button, which may
    // be null, is only a reference.
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::number(id));
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(rect);
    // stackUnder works between siblings only, hence the parent test. Otherwise the button goes on
    // top.
    if (after && after->parentWidget() == parent)
        b->stackUnder(after);
    else
        b->raise();
    b->show();
    if (button)
        *button = b;
}
