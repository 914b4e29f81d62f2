/*
 * Keeps one login session for the whole process behind a mutex. Readers get a copy, which later
 * logins or logouts do not change.
 */
#include "LoginSession.h"
#include <mutex>

namespace {
std::mutex g_sessionMutex;
LoginSession g_session;
}

LoginSession CurrentLoginSession()
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    return g_session;
}

void SetLoginSession(const QString& id, const QString& authority)
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    // All fields change under one lock, so no reader sees a new id with an old authority.
    g_session.id = id;
    g_session.authority = authority;
    g_session.valid = true;
}

void ClearLoginSession()
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    g_session = LoginSession();
}

int AuthorityFromText(const QString& text, int def)
{
    if (text == QLatin1String("S"))
        return 1;
    if (text == QLatin1String("N"))
        return 0;
    if (text == QLatin1String("B"))
        return 2;
    return def;
}
