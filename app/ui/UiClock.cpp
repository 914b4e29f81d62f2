/*
 * Hands out local time from a replaceable source; the source runs after the lock is released, so
 * it may call SetUiClock itself.
 */
#include "UiClock.h"
#include <mutex>

namespace {
std::mutex g_clockMutex;
std::function<QDateTime()> g_clock;
}

QDateTime UiNow()
{
    std::function<QDateTime()> source;
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        source = g_clock;
    }
    return source ? source() : QDateTime::currentDateTime();
}

void SetUiClock(std::function<QDateTime()> source)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(source);
}
