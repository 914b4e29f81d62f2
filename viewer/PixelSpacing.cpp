#include "PixelSpacing.h"

// STUB (measure helper): filled in.
void DownloadQueryImageInfo(CMedImage*, CDBConnection*, QWidget*) {}
void UpdateQueryImageInfo(CMedImage*, CDBConnection*, QWidget*) {}
