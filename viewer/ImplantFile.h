#pragma once
// The implant and crown library pictures carry their sizes in their file names:
// "<number>_<kind>_<total w>_<total h>_<crown w>_<crown h>_<implant w>_<implant h>.png" (millimetres).
#include "SharedRecords.h"

#include <QString>

// The item of a library picture: FilePath as given, Title the kind, Number the leading number, the six sizes by
// name. "Default.png", and a name that does not carry six sizes, keep the built-in sizes of the default picture
// (total 7 x 14.5, crown 7 x 5, implant 5 x 10).
IMPLANT_ITEM ImplantItemFromPath(const QString& path);
// The built-in sizes of the default picture, set on an item.
void SetDefaultImplantSizes(IMPLANT_ITEM& item);
