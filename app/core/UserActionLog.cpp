#include "UserActionLog.h"

void WriteUserActionLog(const QString& action, const QString& detail)
{
    // User actions are audited through the audit log; this entry point keeps the call sites.
    Q_UNUSED(action);
    Q_UNUSED(detail);
}
