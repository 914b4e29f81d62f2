#include "DicomStore.h"
// (being written)
