// Turning and mirroring a stored DICOM image file from its own pixels, for the viewer's orientation commands.
#pragma once

#include <QString>
#include <functional>

// The operations, numbered as CMedImage::TransformImageFile numbers them.
enum StoredFileTurn : int {
    kTurnClockwise = 1,
    kTurnCounterClockwise = 2,
    kTurnFlipVertical = 3,    // top to bottom
    kTurnFlipHorizontal = 4,  // left to right
};

enum class TurnFileResult {
    Done,
    Unreadable,    // not a single-frame DICOM image we can decode
    WriteFailed,   // the turned copy could not be written beside the original
    ReplaceFailed  // the copy was written but could not take the original's place
};

// Reads the DICOM file, turns its pixels (every other element kept; pixel spacings swapped on a quarter turn),
// writes the result beside it under a temporary name and only then puts it in the original's place, with the
// original's permissions (read-only stays read-only) and hidden mark. Anything but Done leaves the original as it
// was; *error then says why.
TurnFileResult TurnStoredDicomFile(const QString& path, int operation, QString* error = nullptr);

// Replaces a stored file without ever leaving it half written: write(temp) makes the new content under a hidden
// temporary name beside the file (tag names the work in that name), which then takes the file's place in one rename,
// with its mode bits, owner and hidden mark. WriteFailed (write returned false or wrote nothing) and ReplaceFailed
// leave the file as it was and remove the temporary one.
TurnFileResult ReplaceStoredFile(const QString& path, const QString& tag,
                                 const std::function<bool(const QString& temp)>& write);

// The JPEG copy kept beside a stored DICOM file: the same name with ".dcm" at its end made ".jpg" (".DCM" gives
// ".JPG"); empty for a name that does not end in ".dcm".
QString JpegCopyPathOf(const QString& dicomPath);
