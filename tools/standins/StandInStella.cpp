#include "StandInRoles.h"

int standin::RunStella(const QStringList&) { return 2; }
