/*
 * Keeps one process-wide session behind a mutex and passes it in and out as whole copies, so
 * readers never see a half-written one.
 */
#include "Viewer3DSession.h"

#include <mutex>

namespace {
std::mutex g_lock;
VIEWER3D_SESSION& Session()
{
    static VIEWER3D_SESSION session;
    return session;
}
} // namespace

VIEWER3D_SESSION Current3DSession()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return Session();
}

void SetCurrent3DSession(const VIEWER3D_SESSION& session)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Session() = session;
}
