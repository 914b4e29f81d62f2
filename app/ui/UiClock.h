#pragma once
// Local time as the login, audit and retention code see it; tests replace the source.
#include <QDateTime>
#include <functional>

QDateTime UiNow();
void SetUiClock(std::function<QDateTime()> source);  // empty function restores the system clock
