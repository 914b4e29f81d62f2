#include "StandInRoles.h"

int standin::RunRvgCapture(const QStringList&) { return 2; }
