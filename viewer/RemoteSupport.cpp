#include "RemoteSupport.h"

// Stub until the remote-support work lands.
RemoteSupportOutcome RunRemoteSupport(const QString&, const QString&)
{
    RemoteSupportOutcome o;
    o.error = QStringLiteral("not built");
    return o;
}
