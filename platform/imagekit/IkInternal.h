// Private to the image kit: the image record behind a handle.
#pragma once

#include "ImageKit.h"

#include <memory>

class DcmFileFormat;

namespace ik::detail {

struct DicomDeleter {
    void operator()(DcmFileFormat* ff) const;
};

struct ImageRec {
    PixelFormat fmt = PixelFormat::Gray8;
    int width = 0;
    int height = 0;
    int significantBits = 8;
    int offset = 0;  // added to signed 16-bit samples to hold them unsigned
    std::vector<uint8_t> pixels;  // rows top first, tightly packed
    QVector<QRgb> palette;
    Resolution res;
    DisplayState display;
    std::unique_ptr<DcmFileFormat, DicomDeleter> dicom;  // dataset without pixel data
    int rowBytes() const { return width * BytesPerPixel(fmt); }
};

ImageRec* Get(Handle h);
Handle Adopt(std::unique_ptr<ImageRec> rec);
// Replaces the record behind a handle (pixels and format), keeping display and dataset.
void ReplacePixels(ImageRec* rec, PixelFormat fmt, int width, int height, std::vector<uint8_t>&& pixels);
std::unique_ptr<DcmFileFormat, DicomDeleter> CloneDicom(const DcmFileFormat* ff);

// TIFF through libtiff.
int LoadTiff(const QString& path, Handle* out);
int SaveTiff(Handle h, const QString& path);

}  // namespace ik::detail
