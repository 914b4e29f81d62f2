#pragma once
// A scanned image as the block a native transfer hands over: a packed DIB.
#include "SaneSource.h"

namespace twainmgr {

// 40-byte header (positive height: bottom row first), a 256-entry gray palette for 8-bit gray, then the rows,
// each padded to 4 bytes. Null when the block cannot be had.
TW_HANDLE MakeNativeImage(const Image& image, double xDpi, double yDpi);

} // namespace twainmgr
