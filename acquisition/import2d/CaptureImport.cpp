#include "CaptureImport.h"
