/*
 * Turns sizes, points and texts into crop rectangles, arch points and names, keeping no state
 * between calls. LayoutFmx places the frames and the arch, and DragArchHandle takes that arch with
 * a pointer and returns a changed copy plus a movement factor per frame; moving the frames is left
 * to the caller. MirroredRect reuses DrawnRect, and both layouts work from the client area's
 * centre.
 */
#include "CropGeometry.h"

#include "DicomUid.h"

#include <cmath>

namespace tz::crop {

double PixelScale(const QString& spacingText)
{
    // The text before the first backslash counts, so "0.1\0.2" gives 0.1. Empty or unreadable text
    // converts to 0 and so takes the fallback as well.
    const double v = spacingText.section(QLatin1Char('\\'), 0, 0).trimmed().toDouble();
    return v == 0.0 ? 0.08 : v;
}

// Truncates instead of rounding: 31 mm at scale 0.08 and zoom 0.5 is 193.75, giving 193.
int MmToClient(double mm, double scale, double zoom) { return int(std::trunc(mm / scale * zoom)); }

QRect HandleAround(const QPoint& p) { return QRect(p.x() - 10, p.y() - 10, 20, 20); }

FmxLayout LayoutFmx(const std::array<QSize, kFmxFrameCount>& sizes, int width, int height)
{
    auto W = [&](int i) { return sizes[size_t(i)].width(); };
    auto H = [&](int i) { return sizes[size_t(i)].height(); };
    // Both rows take their x positions from the upper row's widths. With every frame 100 wide and
    // width 1000, x becomes 250, 320, 385, 450, 515, 580, 650, so neighbouring frames overlap.
    const int cx = width / 2, cy = height / 2;
    std::array<int, 7> x{};
    x[3] = cx - W(3) / 2;
    x[2] = x[3] - W(2) / 2 - 15;
    x[1] = x[3] - W(2) / 2 - W(1) / 2 - 30;
    x[0] = x[3] - W(2) / 2 - W(1) / 2 - W(0) / 2 - 50;
    x[4] = x[3] + W(3) / 2 + 15;
    x[5] = x[3] + W(3) + 30;
    x[6] = x[3] + W(3) + W(4) / 2 + 50;
    FmxLayout out;
    for (int k = 0; k < 7; ++k) {
        out.frames[size_t(k)] = QRect(x[size_t(k)], cy - H(k), W(k), H(k));
        out.frames[size_t(7 + k)] = QRect(x[size_t(k)], cy, W(7 + k), H(7 + k));
    }
    // Windows edges: right = left + width, bottom = top + height.
    const QRect& f0 = out.frames[0];
    const QRect& f6 = out.frames[6];
    const QPoint p0(f0.left() - 30, f0.top() + f0.height() - 15);
    const QPoint p3(f6.left() + f6.width() + 30, f6.top() + f6.height() - 15);
    const QPoint p1((p0.x() + p3.x()) / 2, p0.y() + 15);
    // The control point is stored twice to fill four points; code that moves it must set both
    // entries.
    out.arch.points = {p0, p1, p1, p3};
    out.arch.handles = {HandleAround(p0), HandleAround(p1), HandleAround(p3)};
    return out;
}

uint32_t FmxColor(int frame)
{
    static const uint32_t row[7] = {kRed, kYellow, kGreen, kBlue, kGreen, kYellow, kRed};
    // Adding 7 before the second modulo keeps the index in range for negative frames: -1 gives 6,
    // and 9 gives 2.
    return row[((frame % 7) + 7) % 7];
}

float FmxAngle(int frame)
{
    const int k = ((frame % 7) + 7) % 7;
    return k < 3 ? 5.0f : k == 3 ? 0.0f : -5.0f;
}

QSizeF FilmSizeMm(int sizeIndex)
{
    switch (sizeIndex) {
    case 0: return {57, 76};
    case 1: return {27, 54};
    case 3: return {24, 40};
    case 4: return {22, 35};
    default: return {31, 41};
    }
}

std::vector<QRect> LayoutFilm(const QSize& film, int offset, int width, int height, int count)
{
    // The two frames stay apart while offset is at least the film width. With cx 500, offset 200
    // and width 100 they start at 300 and 600.
    const int cx = width / 2, cy = height / 2;
    const int top = cy - film.height() / 2;
    std::vector<QRect> out;
    out.emplace_back(cx - offset, top, film.width(), film.height());
    if (count == 2)
        out.emplace_back(cx + offset - film.width(), top, film.width(), film.height());
    return out;
}

QRect DrawnRect(const QPoint& start, const QPoint& end)
{
    const int l = std::min(start.x(), end.x()), r = std::max(start.x(), end.x());
    const int t = std::min(start.y(), end.y()), b = std::max(start.y(), end.y());
    return QRect(l, t, r - l, b - t);
}

QRect MirroredRect(const QPoint& start, const QPoint& end, int width)
{
    // Mirroring swaps left and right, so DrawnRect must sort the points afterwards: x 100 to 180
    // in width 500 becomes 400 to 320, a frame at 320, 80 wide.
    return DrawnRect(QPoint(width - start.x(), start.y()), QPoint(width - end.x(), end.y()));
}

ArchDrag DragArchHandle(const ArchState& arch, int handle, const QPoint& pointer)
{
    ArchDrag out;
    out.arch = arch;
    // An unknown handle returns the arch unchanged, with d and all factors zero.
    if (handle < 0 || handle > 2)
        return out;
    const QRect moved = HandleAround(pointer);
    out.d = moved.topLeft() - arch.handles[size_t(handle)].topLeft();
    out.arch.handles[size_t(handle)] = moved;
    auto& p = out.arch.points;
    auto middle = [&p]() {
        // The point halfway along a quadratic curve from p[0] to p[3] with control point p[1].
        return QPoint((p[0].x() + 2 * p[1].x() + p[3].x()) / 4, (p[0].y() + 2 * p[1].y() + p[3].y()) / 4);
    };
    auto both = [&out](int frame, double f) {
        out.factors[size_t(frame)] = f;
        out.factors[size_t(frame + 7)] = f;
    };
    if (handle == 0) {
        p[0] = pointer;
        out.arch.handles[1] = HandleAround(middle());
        // An end handle moves its own side's columns, most at the end and least at the centre; the
        // three columns beyond keep factor 0.
        both(0, 1.8), both(1, 1.5), both(2, 1.2), both(3, 0.8);
    } else if (handle == 2) {
        p[3] = pointer;
        out.arch.handles[1] = HandleAround(middle());
        both(3, 0.8), both(4, 1.2), both(5, 1.5), both(6, 1.8);
    } else {
        // Solves middle() for the control point, so the curve's midpoint lands on the pointer:
        // ends at 100 and 300 with the pointer at 220 give 240, and (100 + 480 + 300) / 4 is 220.
        const QPoint c(2 * pointer.x() - (p[0].x() + p[3].x()) / 2, 2 * pointer.y() - (p[0].y() + p[3].y()) / 2);
        p[1] = p[2] = c;
        out.factors.fill(1.8);
    }
    return out;
}

QString SafeFolderName(const QString& patientId)
{
    QString out;
    for (const QChar c : patientId) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c == QLatin1Char(':'))
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    // No ".." anywhere and no name of dots alone: the folder never steps out of MULTI_2D.
    out.replace(QStringLiteral(".."), QStringLiteral("__"));
    // Pairs of dots are already underscores here, so a single "." is the one name of dots still
    // possible.
    if (out.isEmpty() || out == QLatin1String("."))
        return QStringLiteral("_");
    return out;
}

QString StampedUid(const QString& root, const QString& stamp, int counter)
{
    const QString uid = QStringLiteral("%1.%2.%3").arg(root, stamp).arg(counter);
    return uid.size() <= 64 && tz::IsValidUid(uid) ? uid : QString();
}

}  // namespace tz::crop
