#pragma once
// The logged-in staff member, held in memory. The login also writes [Login] ID and Authority for other
// programs, but this program takes the user and the authority from here.
#include <QString>

struct LoginSession {
    QString id;
    QString authority;  // staff_authority without "(null)"
    bool valid = false;
};

LoginSession CurrentLoginSession();
void SetLoginSession(const QString& id, const QString& authority);
void ClearLoginSession();

// Authority code of an authority text: "S" 1, "N" 0, "B" 2; other texts give def.
int AuthorityFromText(const QString& text, int def);
