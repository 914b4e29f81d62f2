/*
 * Converts between grey values and client pixels through a fixed-point scale of pixels per bin
 * times 10000. BoxFromWindow turns an image's window into box edges, the drag functions move such
 * edges, and ValuesFromBox reads values back from them. Nothing is kept between calls, so a caller
 * must pass the same area and bin count in both directions.
 */
#include "HistogramMath.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace HistogramMath {

namespace {
int ToInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

int Scale(int areaRight, int bins)
{
    if (areaRight <= 0 || bins <= 0)
        return 0;
    return ToInt(int64_t(areaRight) * 10000 / bins);
}

Values ValuesFromBox(int boxLeft, int boxRight, int areaRight, int bins)
{
    Values v;
    const int scale = Scale(areaRight, bins);
    // The scale truncates to 0 when there are more than 10000 bins per pixel, so this also guards
    // the divisions below.
    if (scale <= 0)
        return v;
    // With areaRight 500 and 1000 bins the scale is 5000, and a box from 3 to 495 reads 0 to 1000.
    // The offsets 3 and 5 match the drag limits of an area that starts at 0.
    v.highest = ToInt((int64_t(boxRight) + 5) * 10000 / scale);
    v.lowest = ToInt((int64_t(boxLeft) - 3) * 10000 / scale);
    v.centre = ToInt(std::llabs(int64_t(v.highest) + v.lowest) / 2);
    v.ok = true;
    return v;
}

Edges BoxFromWindow(int windowWidth, int windowCentre, int areaLeft, int areaRight, int bins)
{
    Edges e;
    const int scale = Scale(areaRight, bins);
    if (scale <= 0)
        return e;
    const int64_t half = windowWidth / 2;
    int64_t hi = int64_t(windowCentre) + half;
    // Halving drops the odd unit, so the upper side takes it: width 401 at centre 500 spans 300 to
    // 701.
    if (windowWidth % 2 != 0)
        hi += 1;
    const int64_t lo = int64_t(windowCentre) - half;
    e.right = ToInt(int64_t(scale) * hi / 10000);
    e.left = ToInt((lo + 2) * scale / 10000);
    if (e.right >= areaRight - 4)
        e.right = areaRight - 5;
    if (e.left <= areaLeft + 2)
        e.left = areaLeft + 3;
    e.ok = true;
    return e;
}

Edges DragBox(int boxLeft, int boxRight, int dx, int areaLeft, int areaRight)
{
    Edges e{boxLeft + dx, boxRight + dx, true};
    // Taken before the clamps so that both can restore it. In an area from 0 to 500, a box
    // 400..480 moved by 30 ends at 415..495. The left clamp runs last and wins when the box is
    // wider than the area.
    const int width = e.right - e.left;
    if (e.right >= areaRight - 4) {
        e.right = areaRight - 5;
        e.left = e.right - width;
    }
    if (e.left <= areaLeft + 2) {
        e.left = areaLeft + 3;
        e.right = e.left + width;
    }
    return e;
}

Edges DragRightEdge(int boxLeft, int boxRight, int dx, int areaRight)
{
    Edges e{boxLeft, boxRight + dx, true};
    if (e.right >= areaRight - 4)
        e.right = areaRight - 5;
    // Runs after the area clamp, so the one-pixel minimum wins if the two conflict.
    if (e.right < e.left + 1)
        e.right = e.left + 1;
    return e;
}

Edges DragLeftEdge(int boxLeft, int boxRight, int dx, int areaLeft)
{
    Edges e{boxLeft + dx, boxRight, true};
    if (e.left <= areaLeft + 2)
        e.left = areaLeft + 3;
    if (e.left > e.right - 1)
        e.left = e.right - 1;
    return e;
}

int BinCount(int bitsPerPixel, int maxValue)
{
    if (bitsPerPixel <= 0)
        return 1;
    // For 12 bits, a largest value of 2000 is reached by 2048 and gives 2000, while 3000 runs the
    // loop out and gives 4096. The limit of 62 keeps the doubling within 64 bits.
    int64_t p = 1;
    for (int i = 0; i < bitsPerPixel && i < 62; ++i) {
        if (p >= maxValue)
            return std::max(1, maxValue);
        p *= 2;
    }
    return std::max(1, ToInt(p));
}

std::vector<uint32_t> CountValues(const std::vector<uint16_t>& pixels, int size)
{
    std::vector<uint32_t> counts(size_t(std::max(0, size)), 0);
    for (uint16_t v : pixels)
        if (v < counts.size())
            ++counts[v];
    return counts;
}

uint32_t MaxCount(const std::vector<uint32_t>& counts, int bins)
{
    uint32_t m = 0;
    const size_t n = std::min(counts.size(), size_t(std::max(0, bins)));
    for (size_t i = 0; i < n; ++i)
        m = std::max(m, counts[i]);
    return m;
}

// Bin i stands where the range box puts value i, whatever the image's smallest value: an offset by it would push
// the bars of a deep image with a high floor out of the area.
int BarX(int i, int clientWidth, int bins)
{
    if (bins <= 0)
        return 3;
    return ToInt(int64_t(i) * (clientWidth - 10) / bins + 3);
}

int BarTop(int areaBottom, uint32_t count, uint32_t maxCount)
{
    if (maxCount == 0)
        return areaBottom - 18;
    // With areaBottom 218 the foot is at 200: the largest count reaches y 0 and half of it y 100.
    return ToInt(areaBottom - (int64_t(areaBottom) - 18) * count / maxCount - 18);
}

int TickX(int k, int clientWidth)
{
    return 3 + k * (clientWidth - 10) / 4;
}

int BarPenWidth(int clientWidth) { return std::max(0, clientWidth / 135); }

int DefaultWidth(int greatestWidth) { return int(0.2 * greatestWidth); }
int DefaultHeight(int greatestHeight) { return int(0.15 * greatestHeight); }
int StoredWidth(int clientWidth) { return clientWidth <= 220 ? 225 : clientWidth; }

} // namespace HistogramMath
