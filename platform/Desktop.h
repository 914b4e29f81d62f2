#pragma once
// Opens a file or folder with the desktop's handler for its type (xdg-open, an argument vector: no shell).
// Tests replace the handler.
#include <QString>

#include <functional>

namespace tz {

// False when the handler could not be started.
bool OpenWithDesktop(const QString& path);
// Replaces the handler (null: back to xdg-open).
void SetDesktopHandler(std::function<bool(const QString&)> handler);

} // namespace tz
