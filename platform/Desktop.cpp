/*
 * Sends a path to the handler that was set or, without one, to xdg-open; the handler is global, so
 * g_lock guards it.
 */
#include "Desktop.h"

#include "Process.h"

#include <mutex>

namespace tz {

namespace {
std::mutex g_lock;
std::function<bool(const QString&)> g_handler;

bool XdgOpen(const QString& path)
{
    const pid_t pid = StartProcess(QStringLiteral("xdg-open"), {path});
    if (pid <= 0)
        return false;
    ReleaseProcess(pid);
    return true;
}
} // namespace

bool OpenWithDesktop(const QString& path)
{
    // Copied so that the handler runs outside the lock and may itself call SetDesktopHandler.
    std::function<bool(const QString&)> handler;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        handler = g_handler;
    }
    return handler ? handler(path) : XdgOpen(path);
}

void SetDesktopHandler(std::function<bool(const QString&)> handler)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_handler = std::move(handler);
}

} // namespace tz
