#pragma once
// Program folder and the two path forms: native paths ("/") inside the program, the Windows form ("\", "X:\",
// "\\host\share") in stored rows, INI files and hand-off files.
#include <QString>

namespace tz {

// The folder of the running executable, or $TESK_ZIRURE_HOME when set. No trailing "/".
QString ProgramFolder();

// The program folder of the Windows form: "X:\..." drive paths map to <program folder>/drives/X/...
QString DrivesRoot();

// Where "\\host\share\..." is mounted: [LOCAL] ShareMountRoot of ViriVedoza.ini, or $TESK_ZIRURE_SHARES, or
// <program folder>/shares. A share maps to <root>/<host>/<share>.
QString ShareMountRoot();

// Windows form -> native. ".\x" is relative to the program folder; "\\host\share\x" goes below ShareMountRoot();
// "X:\x" below DrivesRoot(); other backslashes become "/". A path that is already native is returned unchanged
// apart from the separators.
QString ToNativePath(const QString& path);

// Native -> Windows form, the reverse of ToNativePath for paths below the share and drive roots; other paths only
// get "\" for "/".
QString ToWindowsPath(const QString& path);

// True for "\\host\share..." and "//host/share..." forms.
bool IsSharePath(const QString& path);

// "\\host\share\rest" -> host, share (both empty when the path is not a share path).
bool SplitSharePath(const QString& path, QString* host, QString* share, QString* rest = nullptr);

// Joins with exactly one "/" between the parts.
QString JoinPath(const QString& a, const QString& b);

} // namespace tz
