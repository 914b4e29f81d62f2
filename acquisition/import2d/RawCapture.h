#pragma once
// The 16-bit raw images of a 2D capture: sizes derived from a file's length, rows widened to a multiple of 8
// samples, the largest sample, the program's reconstructed panorama made ready for its import, and the gray picture
// of a second exposure.
#include <QImage>
#include <QString>

#include <cstdint>

namespace rawcap {

// The width rounded up to a multiple of 8 (unchanged when it is one already).
int AlignedWidth(int width);
// The size of a panorama whose capture file has no Width: height = projHeight, width = length / height / 2; when
// 2 * width * height is not the length, height + 40 and the width again. False (nothing set) when projHeight is not
// positive, the length is not positive or no width results.
bool DerivePanoramaSize(std::int64_t fileLength, int projHeight, int* width, int* height);
// Rewrites the raw file of width x height samples with every row padded with zero samples on the right to newWidth
// (>= width). The file is replaced only once the new one is complete. False (reason in *error) when the file is
// shorter than width x height samples, cannot be read or written.
bool PadRawImageWidth(const QString& path, int width, int height, int newWidth, QString* error = nullptr);
// The largest 16-bit sample of the first width x height samples; -1 when the file cannot be read or holds fewer.
int GetRawMaxValue(const QString& path, int width, int height);
// The panorama the program's own reconstruction leaves in the incoming folder: "0000.raw" widened to a multiple of
// 8 with the height from [2D setting] Height of the folder's CaptureInfo.ini (default 1316), Width and Height
// written back, and the file renamed to "panorama.raw" (replacing an older one). Both names are found without
// regard to case; a missing CaptureInfo.ini is made with the two keys. The widened image is written beside under
// its new name and 0000.raw removed only after that. False (reason in *error, nothing renamed) when 0000.raw is
// missing or unreadable, the height is not positive, or the file is shorter than one row.
bool PrepareReconstructedPanorama(const QString& incomingFolder, QString* error = nullptr);
// The gray picture of a raw file of width x height samples as 24-bit RGB with equal channels: v * 255 / 16383
// when the file's largest sample is above 255 (255 for samples above 16383), else the low byte of v. A null image
// when the file cannot be read or holds fewer samples.
QImage GrayPictureFromRaw(const QString& path, int width, int height);

} // namespace rawcap
