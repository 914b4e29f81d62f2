#pragma once
// The entry point of user-action records (searches, image views, registrations, edits, deletions).
#include <QString>

void WriteUserActionLog(const QString& action, const QString& detail);
