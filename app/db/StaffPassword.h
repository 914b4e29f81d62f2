#pragma once
// Staff passwords are kept as salted hashes in staff.staff_pwd.
#include <QString>

class CDBConnection;

// Salted hash of a password (argon2id, libsodium string form); empty on failure.
QString HashStaffPassword(const QString& password);

// Whether a stored value is one of our hashes (rather than a clear password left from older data).
bool IsStaffPasswordHash(const QString& stored);

// Checks a typed password against the stored value. A clear stored value is compared once;
// *needsRehash is then set so the caller rewrites the row with StoreStaffPassword.
bool VerifyStaffPassword(const QString& stored, const QString& typed, bool* needsRehash = nullptr);

// Writes the hash of password into staff_pwd of staff_id; when pwDate is not empty also staff_pw_date.
bool StoreStaffPassword(CDBConnection& db, const QString& staffId, const QString& password,
                        const QString& pwDate = QString());
