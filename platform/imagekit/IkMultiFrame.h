// A multi-frame DICOM file written one frame at a time, the frames kept in a spool file beside the target.
#pragma once

#include "ImageKit.h"

#include <QString>

#include <memory>

namespace ik {

// The first frame's DICOM dataset (as the image carries it) becomes the file's dataset; its pixel format,
// size, significant bits and sign offset hold for every later frame.
//
// A first frame of a single-frame image class (CT, MR, radiography, secondary capture) makes a multi-frame
// secondary capture (byte, word or true colour by the pixels), as those classes cannot hold frames. Gray
// those captures cannot take (MONOCHROME1, bytes of fewer than 8 stored bits) keeps its class. A word file
// keeps its samples unsigned, so signed samples are written with their offset and the rescale intercept
// moved by it: the modality values stay the same.
class MultiFrameWriter {
public:
    explicit MultiFrameWriter(const QString& path);
    ~MultiFrameWriter();  // an unfinished writer leaves neither target nor spool behind
    MultiFrameWriter(const MultiFrameWriter&) = delete;
    MultiFrameWriter& operator=(const MultiFrameWriter&) = delete;

    // 0 when the frame was taken. Non-zero (Error() says why) when the target exists already (checked at
    // the first frame), when the handle is invalid or differs from the first frame, when the frames would
    // pass the size a DICOM element can hold, or when the spool cannot be written. A refused frame leaves
    // the frames before it intact.
    int AddFrame(Handle h);
    int FrameCount() const;
    // Writes the target (explicit little endian, uncompressed) through a temporary file in the same folder,
    // linked into place only while the target is still free. Zero frames: nothing written, non-zero returned.
    int Finish();
    QString Error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace ik
