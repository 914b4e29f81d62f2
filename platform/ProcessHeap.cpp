/*
 * Hands malloc limits of 256 MiB and 512 MiB to mallopt.
 */
#include "ProcessHeap.h"

#include <malloc.h>

namespace tz {

void ApplyProgramHeapSettings()
{
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

} // namespace tz
