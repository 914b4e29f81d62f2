#pragma once
// The root of every DICOM unique identifier the program makes, and the identifiers themselves.
#include <QByteArray>
#include <QString>

namespace tz {

// "1.2.276.0.7230010.3.1.4".
QString DefaultUidRoot();

// The root in force: the default until SetUidRoot sets another. Safe from any thread.
QString UidRoot();

// Sets the root (surrounding blanks dropped). An empty text sets the default. A root that is no valid UID, or
// longer than 40 characters (the unique part needs the rest of the 64), is refused: the default is in force
// then, and the result is false.
bool SetUidRoot(const QString& root);

// Digits and dots, 1 to 64 characters, no empty component and none with a leading zero.
bool IsValidUid(const QString& uid);

// A new unique identifier under UidRoot().
QByteArray NewUid();

} // namespace tz
