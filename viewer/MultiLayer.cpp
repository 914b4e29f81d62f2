/*
 * Builds the picture shown for one focal layer and puts it back into the panorama. CopyLayerRegion
 * cuts a region out of a full layer, ComposeLayer trims such buffers to the shown width and
 * reworks their one-pixel border, and WriteRegionBack copies the result into the full image. The
 * buffers hold 16-bit values row after row without padding, and no state is kept between calls.
 */
#include "MultiLayer.h"

#include <algorithm>
#include <cstring>

namespace MultiLayer {

int ShownWidth(int regionWidth)
{
    if (regionWidth % 8 == 0)
        return regionWidth;
    // Width 100 gives 100 / 8 * 8 - 8 = 88, while 96 stays 96; 15 gives 0, which ComposeLayer
    // rejects.
    return regionWidth / 8 * 8 - 8;
}

void CopyLayerRegion(const uint16_t* layer, int width, int height, const QRect& region, uint16_t* out)
{
    if (!out || region.width() <= 0 || region.height() <= 0)
        return;
    std::fill(out, out + size_t(region.width()) * size_t(region.height()), uint16_t(0));
    if (!layer)
        return;
    const QRect inside = region.intersected(QRect(0, 0, width, height));
    if (inside.isEmpty())
        return;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uint16_t* src = layer + size_t(y) * size_t(width) + size_t(inside.left());
        // Offsets count from the region's own corner: with region.left() = -3, layer column 0
        // lands in output column 3.
        uint16_t* dst = out + size_t(y - region.top()) * size_t(region.width()) + size_t(inside.left() - region.left());
        std::memcpy(dst, src, size_t(inside.width()) * sizeof(uint16_t));
    }
}

int BorderSourceLayer(int layer)
{
    // Integer division gives (14 + 15) / 2 = 14 and (16 + 15) / 2 = 15, so layer 14 keeps its own
    // border and layer 16 takes the standard layer's.
    if (layer == 14 || layer == 16)
        return (layer + kStandardLayer) / 2;
    return -1;
}

std::vector<uint16_t> ComposeLayer(const std::vector<std::vector<uint16_t>>& layers, int layer, int regionWidth,
                                   int regionHeight)
{
    const int w = ShownWidth(regionWidth);
    if (w <= 0 || regionHeight <= 0 || w > regionWidth)
        return {};
    std::vector<uint16_t> shown(size_t(w) * size_t(regionHeight), 0);
    const size_t regionValues = size_t(regionWidth) * size_t(regionHeight);
    // A layer counts as present when its buffer covers the whole region, which keeps the reads
    // below in bounds; source -1 fails here too.
    auto have = [&](int n) { return n >= 0 && n < int(layers.size()) && layers[size_t(n)].size() >= regionValues; };
    if (!have(layer))
        return shown;
    const uint16_t* cur = layers[size_t(layer)].data();
    for (int y = 0; y < regionHeight; ++y)
        std::memcpy(shown.data() + size_t(y) * size_t(w), cur + size_t(y) * size_t(regionWidth),
                    size_t(w) * sizeof(uint16_t));

    const int source = BorderSourceLayer(layer);
    const uint16_t* from = have(source) ? layers[size_t(source)].data() : nullptr;
    const uint16_t* standard = have(kStandardLayer) ? layers[size_t(kStandardLayer)].data() : nullptr;
    // Reads from cur, not shown, so a corner visited by both loops gets the same value twice
    // instead of being averaged again. Source rows are regionWidth apart, shown rows w.
    auto border = [&](int x, int y) {
        const size_t at = size_t(y) * size_t(regionWidth) + size_t(x);
        uint16_t v = cur[at];
        if (source >= 0) {
            if (from)
                v = from[at];
        } else if (standard) {
            // The mean rounds down: 1001 and 1000 give 1000.
            v = uint16_t((unsigned(cur[at]) + unsigned(standard[at])) / 2);
        }
        shown[size_t(y) * size_t(w) + size_t(x)] = v;
    };
    for (int x = 0; x < w; ++x) {
        border(x, 0);
        border(x, regionHeight - 1);
    }
    for (int y = 0; y < regionHeight; ++y) {
        border(0, y);
        border(w - 1, y);
    }
    return shown;
}

void WriteRegionBack(std::vector<uint16_t>& full, int fullWidth, int fullHeight, int left, int top,
                     const std::vector<uint16_t>& shown, int shownWidth, int height)
{
    if (shownWidth <= 0 || height <= 0 || shown.size() < size_t(shownWidth) * size_t(height) ||
        full.size() < size_t(fullWidth) * size_t(fullHeight))
        return;
    const QRect inside = QRect(left, top, shownWidth, height).intersected(QRect(0, 0, fullWidth, fullHeight));
    for (int y = inside.top(); y <= inside.bottom() && !inside.isEmpty(); ++y) {
        // With top = -2 the first row copied is row 2 of shown.
        const uint16_t* src = shown.data() + size_t(y - top) * size_t(shownWidth) + size_t(inside.left() - left);
        std::memcpy(full.data() + size_t(y) * size_t(fullWidth) + size_t(inside.left()), src,
                    size_t(inside.width()) * sizeof(uint16_t));
    }
}

} // namespace MultiLayer
