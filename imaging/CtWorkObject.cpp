/*
 * Creates an empty DICOM file object where its type is complete.
 */
#include "CtWorkObject.h"

#include <dcmtk/dcmdata/dcfilefo.h>

namespace ctdicom {
std::shared_ptr<DcmFileFormat> NewWorkObject()
{
    return std::make_shared<DcmFileFormat>();
}
} // namespace ctdicom
