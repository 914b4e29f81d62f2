// Private to the image kit: the image record behind a handle.
#pragma once

#include "ImageKit.h"

#include <cstdint>
#include <memory>
#include <vector>

class DcmDataset;
class DcmFileFormat;
class DcmItem;

namespace ik::detail {

struct DicomDeleter {
    void operator()(DcmFileFormat* ff) const;
};

// Pixel rows shared by an image and its duplicates until one of them is changed: a duplicate kept to
// restore from costs nothing until the image it was taken of changes. Reads go through data(); every
// write goes through mut(), which first gives this holder rows of its own when others still share them.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(std::vector<uint8_t>&& v) { *this = std::move(v); }  // NOLINT: a vector is adopted as it is
    PixelBuffer& operator=(std::vector<uint8_t>&& v);
    // `bytes` rows left as they are: for a buffer written whole before anything reads it.
    static PixelBuffer Uninitialized(size_t bytes);
    static PixelBuffer Filled(size_t bytes, uint8_t value);

    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t& operator[](size_t i) const { return data_.get()[i]; }
    const uint8_t* begin() const { return data_.get(); }
    const uint8_t* end() const { return data_.get() + size_; }
    uint8_t* mut();
    std::vector<uint8_t> vec() const { return std::vector<uint8_t>(begin(), end()); }

private:
    std::shared_ptr<uint8_t> data_;
    size_t size_ = 0;
};

struct ImageRec {
    PixelFormat fmt = PixelFormat::Gray8;
    int width = 0;
    int height = 0;
    int significantBits = 8;
    int offset = 0;  // added to signed 16-bit samples to hold them unsigned
    bool inverseGray = false;  // MONOCHROME1: shown turned over after the window
    PixelBuffer pixels;  // rows top first, tightly packed
    QVector<QRgb> palette;
    Resolution res;
    DisplayState display;
    std::unique_ptr<DcmFileFormat, DicomDeleter> dicom;  // dataset without pixel data
    int rowBytes() const { return width * BytesPerPixel(fmt); }
};

ImageRec* Get(Handle h);
Handle Adopt(std::unique_ptr<ImageRec> rec);
// A new image whose pixels are left for the caller to write, every byte of them; 0 (reported) on failure.
Handle CreateForOverwrite(PixelFormat fmt, int width, int height);
// Replaces the record behind a handle (pixels and format), keeping display and dataset.
void ReplacePixels(ImageRec* rec, PixelFormat fmt, int width, int height, std::vector<uint8_t>&& pixels);
std::unique_ptr<DcmFileFormat, DicomDeleter> CloneDicom(const DcmFileFormat* ff);

// The pixel module elements of an image's stored form, all but the pixel data; removes what a stored
// image of that form must not carry (frames, planar configuration, palette; rescale and window of colour).
void PutPixelModuleHeader(DcmItem* ds, const ImageRec* r);
// The image's pixels as a file stores them, in the host's byte order: signed gray without its offset,
// palette and 32-bit images as 24-bit RGB. Returns the bits allocated to a sample (8 or 16).
int StoredPixels(const ImageRec* r, std::vector<uint8_t>* out);
// Both of the above, the pixel data inserted into the dataset.
void PutPixelModule(DcmDataset* ds, const ImageRec* r);

// One decoded frame before it becomes an image: samples as integers, channels interleaved, rows top first.
struct FrameSamples {
    int width = 0;
    int height = 0;
    int channels = 0;
    int precision = 0;  // bits of one sample as coded
    bool isSigned = false;
    std::vector<int64_t> values;
};

// Decodes frame `frame` (from 0) of `frames` in a JPEG 2000 pixel element; the codestream must have the
// rows, columns and samples the dataset gives. 0 on success; errors go to the error list with a text.
int DecodeJpeg2000Frame(DcmDataset* ds, int frame, int frames, int rows, int cols, int samplesPerPixel,
                        FrameSamples* out);

// What the frame header (SOF0 to SOF15) of a JPEG stream gives.
struct JpegFrameHeader {
    int marker = 0;  // second byte of the marker, 0xC0 to 0xCF
    int precision = 0;  // bits of a sample
    int height = 0;  // lines; 0 when a later DNL segment gives them
    int width = 0;
    int components = 0;
};
// Walks the marker segments of a JPEG stream from its SOI to its frame header, reading nothing at or past
// `size`. Fails with a text at a scan or the end of the image before a frame header, at a segment running
// past the end, and at anything that is not a marker segment (fill bytes, stand-alone markers, stray bytes).
bool FindJpegFrameHeader(const uint8_t* data, size_t size, JpegFrameHeader* out, QString* error);

// Loads a DICOM file as LoadDicomFile does; *isDicom tells whether DCMTK read a dataset with pixel data
// from it (when not, another reader may try the file).
int LoadDicom(const QString& path, Handle* out, bool* isDicom);

// TIFF through libtiff: 0 loaded, kTiffTooLarge for a frame beyond the limit (no other reader may try
// it), 1 for any other failure.
constexpr int kTiffTooLarge = 2;
int LoadTiff(const QString& path, Handle* out);
int SaveTiff(Handle h, const QString& path);

// The 8-bit display value of every 16-bit stored value under a window; kept for the last few windows,
// so the pointer stays good until four other windows have been asked for on the same thread.
const uint8_t* WindowTable(double slope, double intercept, int center, int width, double contrast, int offset);
uint8_t ColorAdjust(int v, double contrast, double brightness);
// The gray level shown for every stored value of a gray image (256 or 65,536 of them): the window or the table set
// instead, MONOCHROME1 turned over, the padding value black. The one source of these levels for painting and for
// the display image; kept for the last few settings on each thread.
const uint8_t* ShownGrayLevels(const ImageRec* r);
// The colour shown for every stored value of a gray or palette image: the gray levels above, or a palette's
// colours adjusted. Kept like them.
const QRgb* ShownColours(const ImageRec* r);

}  // namespace ik::detail
