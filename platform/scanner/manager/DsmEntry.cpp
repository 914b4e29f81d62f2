// The manager's one export. Everything else in this library is hidden, so it can be unloaded and loaded again.
#include "SourceManager.h"

#define TWAIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

twainmgr::SourceManager& Manager()
{
    static twainmgr::SourceManager manager;
    return manager;
}

} // namespace

TWAIN_EXPORT TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                 TW_UINT16 msg, TW_MEMREF data)
{
    return Manager().Entry(origin, dest, dg, dat, msg, data);
}
