// Zoom, fit, window and scroll arithmetic of an image shown in a window.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>

namespace ViewGeometry {

// Zoom percentages of the image types that have their own display zoom.
struct ZoomPercents {
    unsigned other = 100, pano = 100, intra = 100, camera = 100, tmj = 100;
};

struct FitRequest {
    int clientWidth = 0, clientHeight = 0;
    int imageWidth = 0, imageHeight = 0;
    QString typeCode, typeCodeSub;
    ZoomPercents percents;
    int oneShotCephZoom = 36; // [DISPLAY] ONESHOTCEP_ZOOM, in hundredths
    bool plainFit = false;
};

// A camera picture's stored size under the largest width and height (the height is tested first, the quotient
// truncated); the size itself when it fits or a limit is not positive. Never below 1 x 1.
void CameraTargetSize(int width, int height, int maxWidth, int maxHeight, int* outWidth, int* outHeight);

// The smaller of the two axis ratios; 0 when either size is empty.
double PlainFitZoom(int clientWidth, int clientHeight, int imageWidth, int imageHeight);
// Fit zoom adjusted by the image type unless plainFit is set.
double FitZoom(const FitRequest& r);

// One mouse-wheel step. Returns the zoom unchanged when zooming out below 0.001.
double WheelZoom(double zoom, bool zoomIn, bool fastWheel);

// Window values must stay within -16384 .. 16383.
constexpr int kWindowMin = -16384;
constexpr int kWindowMax = 16383;
inline bool WindowValueInRange(int v) { return v >= kWindowMin && v <= kWindowMax; }

// Scroll state of one axis of a displayed image: position 0 shows the left
// (top) edge, maximum = scaled size - client size (never negative).
struct Axis {
    int minimum = 0, maximum = 0, position = 0, page = 0, extra = 0;
};
struct ScrollInfo {
    Axis h, v;
};

// Recomputes the ranges for the scaled image in the client and clamps the positions.
void UpdateScrollRange(ScrollInfo& s, int imageWidth, int imageHeight, double zoom, int clientWidth,
                       int clientHeight);

// Where the image lands in the client: centred while it is smaller than the
// client, otherwise shifted by the scroll position.
QRectF ImageRectInClient(const ScrollInfo& s, int imageWidth, int imageHeight, double zoom,
                         int clientWidth, int clientHeight);

// Client point -> image pixel (fractional) and back.
QPointF ClientToImage(const ScrollInfo& s, QPointF client, int imageWidth, int imageHeight,
                      double zoom, int clientWidth, int clientHeight);

// The same scroll state in the centred form the overlay keeps: range
// symmetric about 0, position 0 = image centre at the client centre.
struct CenteredAxis {
    int minimum = 0, maximum = 0, page = 0, position = 0;
};
CenteredAxis ToCentered(const Axis& a);

} // namespace ViewGeometry
