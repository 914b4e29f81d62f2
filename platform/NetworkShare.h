#pragma once
// Storage roots: a storage folder is a mounted folder. "\\host\share\..." maps below ShareMountRoot() (Paths.h);
// connecting checks that folder, or mounts the share with mount.cifs where this machine allows it (root and
// cifs-utils present).
#include <QString>

namespace tz {

// Result codes in the Windows numbering the callers test.
inline constexpr int kShareOk = 0;
inline constexpr int kShareBadNetPath = 53;     // folder missing and share not mountable
inline constexpr int kShareNotAllowed = 1222;   // the share is not mounted and this machine cannot mount it

// True when the native folder is ready as a storage root: a mount point, or a folder that holds entries.
bool IsStorageFolderReady(const QString& nativeFolder);

// Checks or mounts the share (Windows or native form). Returns one of the codes above; *detail gets a text for the
// log (never the password).
int ConnectShare(const QString& sharePath, const QString& user, const QString& password, QString* detail = nullptr);

// Cancels a connection made by ConnectShare in this process (not forced: a busy mount stays). Shares this
// process did not mount are left alone. Returns kShareOk when nothing of ours stays mounted.
int DisconnectShare(const QString& sharePath, QString* detail = nullptr);

} // namespace tz
