// Image kit: our imaging layer. Images, lookup tables and the error list are addressed by small
// integer handles (0 = none) so that a stale handle can be tested safely and is never freed twice.
// Pixel rows are kept top row first. DICOM datasets are in IkDicom.h.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QWidget;

namespace ik {

using Handle = quint32;     // image handle, 0 = none
using LutHandle = quint32;  // lookup-table handle, 0 = none

enum class PixelFormat { Gray8, Gray16, Rgb24, Rgba32 };

// One axis of a scroll description: the position is the third int.
struct ScrollHalf {
    int min = 0;
    int max = 0;
    int pos = 0;
    int page = 0;
    int line = 1;
};
struct ScrollInfo {
    ScrollHalf h;
    ScrollHalf v;
};

// Display state of one image.
struct DisplayState {
    QWidget* window = nullptr;
    int options = 0;
    double zoomX = 1.0;
    double zoomY = 1.0;
    int zoomMode = 0;
    ScrollInfo scroll;
    QRgb background = qRgb(0, 0, 0);
    int qualityA = 0;
    int qualityB = 0;
    // gray display transform (modality then window, then contrast as a gamma; 1.0 neutral)
    bool grayParamsSet = false;
    double slope = 1.0;
    double intercept = 0.0;
    int center = 128;
    int width = 256;
    double contrast = 1.0;
    std::vector<uint8_t> grayLut;  // when not empty: index = stored value, replaces the window
    int grayLutInBits = 0;
    // a stored value shown black whatever the window (the dataset's pixel padding value)
    bool hasPadding = false;
    int padding = 0;
    // colour display
    double colorContrast = 1.0;
    double colorBrightness = 0.0;
};

struct Resolution {
    long xNum = 0, xDen = 1, yNum = 0, yDen = 1;
    int unit = 0;  // 2 = per metre, 3 = per inch
};

// Error list shared by the whole process (read and cleared by the image object's logger).
struct ErrorEntry {
    int code = 0;
    QString module;
    int line = 0;
    QString text;  // what went wrong, where the code alone does not say (empty for most entries)
};
void ReportError(int code, const QString& module, int line, const QString& text = QString());
int ErrorCount();
bool ErrorGet(int index, ErrorEntry* entry);
void ErrorClear();

// Error codes.
enum : int {
    kErrNone = 0,
    kErrBadHandle = -1,
    kErrBadArgument = -2,
    kErrFileOpen = -3,
    kErrFileRead = -4,
    kErrFileWrite = -5,
    kErrFormat = -6,
    kErrDecode = -7,
    kErrEncode = -8,
    kErrMemory = -9,
};

// ---- images ----
Handle ImageCreate(PixelFormat fmt, int width, int height);
bool ImageIsValid(Handle h);
void ImageDelete(Handle h);
Handle ImageDuplicate(Handle h);  // pixels, palette, resolution, display and DICOM dataset
bool ImageInfo(Handle h, int* width, int* height, int* bitsPerPixel);
PixelFormat ImageFormat(Handle h);
int ChannelCount(Handle h);  // 1 gray, 3 RGB, 4 RGBA; 0 for an invalid handle
int ChannelDepth(Handle h);  // bits of one channel
int SignificantBits(Handle h);  // 9..16 for 16-bit gray; 1..8 for 8-bit gray (1: a bilevel image of 0 and 1)
int PixelOffset(Handle h);  // added to signed samples to hold them unsigned; 0 for unsigned data
void SetSignificantBits(Handle h, int bits);
// 16-bit gray only: pixels made from a signed image's held values keep its offset (half the significant range).
void SetPixelOffset(Handle h, int offset);
// Gray images whose lowest value is white (DICOM MONOCHROME1): the pixels keep the stored values and
// the display turns the gray levels over after the window, so window values keep their meaning.
bool IsInverseGray(Handle h);
void SetInverseGray(Handle h, bool inverse);
QVector<QRgb> Palette(Handle h);  // empty: gray without palette
void SetPalette(Handle h, const QVector<QRgb>& palette);

// Raw pixel access, rows top first, tightly packed (bytes per pixel x width).
int BytesPerPixel(PixelFormat fmt);
uint8_t* PixelData(Handle h);
int RowBytes(Handle h);
bool RowGet(Handle h, int y, void* dest);
bool RowSet(Handle h, int y, const void* src);

// Builds an image from a pixel block. With bottomUp the block's first row is the image's last.
int ImageFromBlock(PixelFormat fmt, int width, int height, const void* data, size_t bytes,
                   bool bottomUp, Handle* out);
// Loads a header-less file of width x height samples of `bits` (8 or 16) starting at offset.
int LoadRawFile(const QString& path, qint64 offset, int width, int height, int bits, bool bottomUp,
                Handle* out);

Resolution GetResolution(Handle h);
int SetResolution(Handle h, long xNum, long xDen, long yNum, long yDen, int unit);

// ---- processing ----
int FlipVertical(Handle h);
int FlipHorizontal(Handle h);
int Rotate(Handle h, int degrees);  // 90, 180 or 270, clockwise
int Invert(Handle h);
int Resize(Handle h, int width, int height, int interpolation);  // 0 nearest, 1 smooth
int Smooth(Handle h, int kernel);
int UnsharpMask(Handle h, double amount, int radius);
bool MinMax(Handle h, int* minValue, int* maxValue);
int ReduceDepthWithLut(Handle h);   // deep gray -> 8-bit gray through the display transform
int PromoteTo16Gray(Handle h);      // any image -> 16-bit gray
int ConvertToGray8(Handle h);       // colour -> 8-bit gray (mean of the three channels)
int RemapColors(Handle h, const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256]);
int ColorContrastBrightness(Handle h, double contrast, double brightness);  // changes pixels

// ---- lookup tables ----
LutHandle LutCreate(int inBits, bool inSigned, int outBits, bool outSigned);
void LutDestroy(LutHandle lut);
bool LutIsValid(LutHandle lut);
std::vector<uint8_t>* LutData(LutHandle lut);
int LutInBits(LutHandle lut);
struct GrayLutParams {
    double slope = 1.0;
    double intercept = 0.0;
    int center = 128;
    int width = 256;
    double contrast = 1.0;
    int offset = 0;  // PixelOffset of the image the table is for
};
int LutBuildGray(const GrayLutParams& p, LutHandle lut);
int ImageGrayLutUpdateFrom(Handle h, LutHandle lut);
// Builds the gray display table of inBits stored bits from p and gives the image its copy; 0 done.
int ApplyGrayDisplayLut(Handle h, int inBits, const GrayLutParams& p);

// ---- display ----
DisplayState* Display(Handle h);  // null for an invalid handle
int DisplayContrast(Handle h, double slope, double intercept, int center, int width, double contrast);
int DisplayColorContrast(Handle h, double contrast, double brightness);
// The image as shown: 8-bit gray after the gray transform, or RGB32 for colour images.
QImage RenderDisplayImage(Handle h);
// Renders an 8-bit gray display image of a 16-bit gray pixel block (the display path, also used by
// the benchmark).
// offset: what was added to each stored value to hold it unsigned (0 for unsigned data).
void WindowGray16(const uint16_t* src, size_t count, uint8_t* dest, double slope, double intercept,
                  int center, int width, double contrast, int offset);
// Paints the image into the client rectangle at the display zoom and scroll position.
void PaintDisplay(Handle h, QPainter& painter, const QRect& client);

// ---- conversion ----
QImage ToQImage(Handle h);  // pixels as they are stored (no display transform)
Handle FromQImage(const QImage& image);

// ---- files ----
enum SaveFormat : int { kFormatBmp = 1, kFormatTiff = 31, kFormatPng = 41, kFormatJpeg = 21, kFormatDicom = 48 };
void SetSaveQuality(int quality);
int SaveQuality();
// The largest frame any reader decodes: bytes of the decoded samples of one frame. A file whose header
// claims more is refused before anything is decoded or allocated for it.
constexpr qint64 kMaxFrameBytes = qint64(512) * 1024 * 1024;
// The limit in force: kMaxFrameBytes unless lowered. The fuzz target lowers it: its inputs of a few
// hundred bytes unfold into legal pictures of hundreds of MB that only slow the run down.
qint64 MaxFrameBytes();
void SetMaxFrameBytes(qint64 bytes);  // kept between 1 MB and kMaxFrameBytes
// Qt's image allocation limit (every QImageReader of the process) set to MaxFrameBytes(): programs call it at
// start, before any picture is read; the kit's loaders set it again before each read.
void ApplyImageAllocationLimit();
// A picture file (any format Qt reads) as LoadFile checks it: null when it cannot be read, or when its header
// claims more than MaxFrameBytes() to decode (the reason reported).
QImage ReadPicture(const QString& path);
// 0 when a frame of width x height pixels of bytesPerPixel bytes is within MaxFrameBytes() (sides from 1);
// otherwise reports kErrFormat with a text giving the size and the limit, and returns 1.
int CheckFrameSize(qint64 width, qint64 height, qint64 bytesPerPixel, const QString& module, int line);

// Loads any supported file: DICOM (by content or extension) through DCMTK, other rasters through Qt.
int LoadFile(const QString& path, int page, Handle* out);
int SaveFile(Handle h, const QString& path, int format);

// ---- file attributes ----
// Read-only is the lack of write permission; hidden is kept in a user extended attribute.
bool ClearFileAttributes(const QString& path);
// Clears the attributes of a file and removes it; true when no file is left at path.
bool RemoveFile(const QString& path);
bool SetFileAttributes(const QString& path, bool readOnly, bool hidden);
bool IsFileReadOnly(const QString& path);
bool IsFileHidden(const QString& path);

// ---- annotation-mark hooks (the mark store plugs in here) ----
void SetMarkCountHook(std::function<int(Handle)> hook);
int MarkCount(Handle h);
void SetImageDeletedHook(std::function<void(Handle)> hook);

}  // namespace ik
