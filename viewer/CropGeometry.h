#pragma once
// Geometry of a pane's crop frames, kept free of widgets so it can be checked on its own: the FMX layout of 14
// frames along an arch, film-size frames, frames drawn by hand and their mirror, the arch handles, and the names
// the cut makes (patient folder, UIDs).
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace tz::crop {

constexpr int kFmxFrameCount = 14;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kYellow = 0xFFFFFF00u;
constexpr uint32_t kGreen = 0xFF7CFC00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// Millimetres per pixel from a DICOM pixel spacing text (its first value); 0.08 when it reads as 0.
double PixelScale(const QString& spacingText);
// trunc(mm / scale * zoom) client pixels.
int MmToClient(double mm, double scale, double zoom);

struct ArchState {
    std::array<QPoint, 4> points{};   // P0 left end, P1 = P2 control point, P3 right end
    std::array<QRect, 3> handles{};   // 20 by 20 squares around P0, P1 and P3
};

// A 20 by 20 handle square centred on p.
QRect HandleAround(const QPoint& p);

struct FmxLayout {
    std::array<QRect, kFmxFrameCount> frames{};  // client rectangles, upper row 0..6, lower row 7..13
    ArchState arch;
};

// The 14 frames for their client sizes in a client area of width by height, and the arch under the upper row.
FmxLayout LayoutFmx(const std::array<QSize, kFmxFrameCount>& sizes, int width, int height);
uint32_t FmxColor(int frame);
float FmxAngle(int frame);

// Film size (width by height, millimetres) of a size index: 0 57x76, 1 27x54, 3 24x40, 4 22x35, others 31x41.
QSizeF FilmSizeMm(int sizeIndex);
// One or two film frames of size film: both share the top cy - H/2; the first's left edge lies offset pixels left
// of cx, the second's right edge offset pixels right of it.
std::vector<QRect> LayoutFilm(const QSize& film, int offset, int width, int height, int count);

// The frame from start to end, normalised, and its mirror across the client width (x -> width - x).
QRect DrawnRect(const QPoint& start, const QPoint& end);
QRect MirroredRect(const QPoint& start, const QPoint& end, int width);

// A drag of arch handle 0 (left), 1 (middle) or 2 (right) to the pointer: the new arch, the handle displacement d
// and for each frame the factor of d it moves by (0: it stays).
struct ArchDrag {
    ArchState arch;
    QPoint d;
    std::array<double, kFmxFrameCount> factors{};
};
ArchDrag DragArchHandle(const ArchState& arch, int handle, const QPoint& pointer);

// The patient's folder below MULTI_2D: one path part with no separator, no "..", no control character; "_" when
// nothing is left.
QString SafeFolderName(const QString& patientId);

// root + "." + stamp + "." + counter when that is a valid UID of at most 64 characters; empty otherwise.
QString StampedUid(const QString& root, const QString& stamp, int counter);

}  // namespace tz::crop
