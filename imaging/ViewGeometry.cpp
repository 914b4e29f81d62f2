/*
 * Computes how an image is scaled and placed in a window, keeping no state of its own. A zoom from
 * FitZoom or WheelZoom goes into UpdateScrollRange, which stores the limits in the caller's
 * ScrollInfo; ImageRectInClient reads them, and ClientToImage inverts that rectangle. After a
 * change of zoom, client or image size the range must be updated before either is called.
 */
#include "ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace ViewGeometry {

double PlainFitZoom(int clientWidth, int clientHeight, int imageWidth, int imageHeight)
{
    if (clientWidth <= 0 || clientHeight <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return 0.0;
    return std::min(double(clientWidth) / imageWidth, double(clientHeight) / imageHeight);
}

double FitZoom(const FitRequest& r)
{
    double zoom = PlainFitZoom(r.clientWidth, r.clientHeight, r.imageWidth, r.imageHeight);
    if (r.plainFit)
        return zoom;
    const QString& t = r.typeCode;
    if (t == QLatin1String("03"))
        return zoom * r.percents.pano / 100.0;
    if (t == QLatin1String("05"))
        return zoom * r.percents.intra / 100.0;
    if (t == QLatin1String("06"))
        return zoom * r.percents.camera / 100.0;
    if (t == QLatin1String("08"))
        return zoom * r.percents.tmj / 100.0;
    // This case adds to the fit instead of scaling it: a fit of 0.50 with the default 36 gives
    // 0.86.
    if (t == QLatin1String("04") && r.typeCodeSub == QLatin1String("00") && r.imageWidth == 1496)
        return zoom + r.oneShotCephZoom / 100.0;
    return zoom * r.percents.other / 100.0;
}

double WheelZoom(double zoom, bool zoomIn, bool fastWheel)
{
    // Tested before dividing, so a step may end just below the limit: 0.001 / 1.1 gives about
    // 0.00091, and the next step out changes nothing.
    if (!zoomIn && zoom < 0.001)
        return zoom;
    const float factor = fastWheel ? 1.4f : 1.1f;
    return zoomIn ? zoom * factor : zoom / factor;
}

namespace {
void UpdateAxis(Axis& a, double scaled, int client)
{
    a.minimum = 0;
    a.page = std::max(0, client);
    // 1500.4 scaled in a client of 1000 gives a maximum of 500; a position of 620 is then pulled
    // back to 500.
    a.maximum = std::max(0, static_cast<int>(std::lround(scaled)) - a.page);
    a.position = std::clamp(a.position, 0, a.maximum);
}

double AxisOrigin(const Axis& a, double scaled, int client)
{
    if (scaled <= client)
        return (client - scaled) / 2.0;
    // Clamped again, so a position beyond the range cannot pull the image past its edge.
    return -double(std::clamp(a.position, 0, std::max(0, a.maximum)));
}
} // namespace

void UpdateScrollRange(ScrollInfo& s, int imageWidth, int imageHeight, double zoom, int clientWidth,
                       int clientHeight)
{
    UpdateAxis(s.h, imageWidth * zoom, clientWidth);
    UpdateAxis(s.v, imageHeight * zoom, clientHeight);
}

QRectF ImageRectInClient(const ScrollInfo& s, int imageWidth, int imageHeight, double zoom,
                         int clientWidth, int clientHeight)
{
    const double sw = imageWidth * zoom, sh = imageHeight * zoom;
    return QRectF(AxisOrigin(s.h, sw, clientWidth), AxisOrigin(s.v, sh, clientHeight), sw, sh);
}

QPointF ClientToImage(const ScrollInfo& s, QPointF client, int imageWidth, int imageHeight,
                      double zoom, int clientWidth, int clientHeight)
{
    if (zoom <= 0.0)
        return {};
    const QRectF r = ImageRectInClient(s, imageWidth, imageHeight, zoom, clientWidth, clientHeight);
    return {(client.x() - r.left()) / zoom, (client.y() - r.top()) / zoom};
}

CenteredAxis ToCentered(const Axis& a)
{
    // An odd maximum leaves the extra step on the positive side: 501 gives -250 .. 251.
    const int half = a.maximum / 2;
    return {-half, a.maximum - half, a.page, a.position - half};
}

void CameraTargetSize(int width, int height, int maxWidth, int maxHeight, int* outWidth, int* outHeight)
{
    int w = width, h = height;
    if (maxWidth > 0 && maxHeight > 0 && width > 0 && height > 0) {
        if (height > maxHeight) {
            // 64 bits keep the product from overflowing int. 4000 x 3000 under 1920 x 1080 becomes
            // 1440 x 1080.
            w = int(qint64(width) * maxHeight / height);
            h = maxHeight;
        } else if (width > maxWidth) {
            w = maxWidth;
            h = int(qint64(height) * maxWidth / width);
        }
    }
    *outWidth = std::max(1, w);
    *outHeight = std::max(1, h);
}

} // namespace ViewGeometry
