#pragma once
// The working DICOM object a CT series is written through (owned by the main view).
#include <memory>

class DcmFileFormat;

namespace ctdicom {
std::shared_ptr<DcmFileFormat> NewWorkObject();
}
