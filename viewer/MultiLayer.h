#pragma once
// The arithmetic of the panoramic multi-layer view, apart from any window: how wide the shown region is, the
// region of one focal layer out of a layer of the layer file, the shown region with its border joined to the
// standard layer, and the shown region written back into the panorama's pixels.
#include <QRect>
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace MultiLayer {

inline constexpr int kLayerCount = 31;     // focal layers in a layer file
inline constexpr int kStandardLayer = 15;  // the layer the panorama itself is made of

// Columns shown of a region: its width when a multiple of 8, else the largest multiple of 8 below it, less 8.
// Under 16 columns this can be 0 or less: such a region cannot be shown (RegionUsable).
int ShownWidth(int regionWidth);
// What the shown width drops of the region: 0 or negative.
inline int WidthCut(int regionWidth) { return ShownWidth(regionWidth) - regionWidth; }
// A region that leaves at least one column and one row to show.
inline bool RegionUsable(int regionWidth, int regionHeight) { return ShownWidth(regionWidth) > 0 && regionHeight > 0; }

// Bytes a layer file of a width x height panorama holds at least: 31 layers of 16-bit values.
inline qint64 LayerFileBytes(int width, int height) { return qint64(kLayerCount) * width * height * 2; }

// The region's values of one layer (width x height values, rows top first), rows top to bottom and columns left
// to right; what lies outside the layer stays 0. out holds region.width() x region.height() values.
void CopyLayerRegion(const uint16_t* layer, int width, int height, const QRect& region, uint16_t* out);

// The layer whose values replace the border of the shown layer, or -1 when the border is the mean of the shown
// layer and the standard layer (every layer but 14 and 16).
int BorderSourceLayer(int layer);

// The shown region of one layer: ShownWidth(regionWidth) columns of each of regionHeight rows of that layer's
// region, the first and last row and column replaced as BorderSourceLayer says. layers holds the 31 region
// buffers (regionWidth x regionHeight each); an empty or short set gives a black region.
std::vector<uint16_t> ComposeLayer(const std::vector<std::vector<uint16_t>>& layers, int layer, int regionWidth,
                                   int regionHeight);

// Writes the shown region (shownWidth x height values) into the panorama's pixels with its top left at
// (left, top); what would fall outside the panorama is left out.
void WriteRegionBack(std::vector<uint16_t>& full, int fullWidth, int fullHeight, int left, int top,
                     const std::vector<uint16_t>& shown, int shownWidth, int height);

} // namespace MultiLayer
