/*
 * Turns staff passwords into libsodium hash strings, checks typed passwords against the stored
 * value and writes new hashes to table staff. Hashing and checking both ask SodiumReady first and
 * fail when the library could not be initialised. When VerifyStaffPassword sets needsRehash, the
 * typed password is meant to go on to StoreStaffPassword.
 */
#include "StaffPassword.h"

#include "CDBConnection.h"
#include "CDBQuery.h"

#include <sodium.h>

namespace {
bool SodiumReady()
{
    // sodium_init gives 0 on first success and 1 when already initialised, so only a negative
    // value is a failure. The static keeps the result for the whole run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

QString HashStaffPassword(const QString& password)
{
    if (!SodiumReady())
        return QString();
    const QByteArray clear = password.toUtf8();
    // The size includes the terminating zero, so out can be read as a C string.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, clear.constData(), (unsigned long long)clear.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool IsStaffPasswordHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2"));
}

bool VerifyStaffPassword(const QString& stored, const QString& typed, bool* needsRehash)
{
    if (needsRehash)
        *needsRehash = false;
    if (!SodiumReady())
        return false;
    const QByteArray typedBytes = typed.toUtf8();
    if (IsStaffPasswordHash(stored)) {
        const QByteArray hash = stored.toLatin1();
        return crypto_pwhash_str_verify(hash.constData(), typedBytes.constData(), (unsigned long long)typedBytes.size())
            == 0;
    }
    // A clear password left from older data: compared without early exit, then to be rewritten as a hash.
    const QByteArray storedBytes = stored.toUtf8();
    // sodium_memcmp takes one length for both buffers, so differing sizes are ruled out first:
    // "abc" against "abcd" is 3 bytes to 4 and ends here.
    if (storedBytes.size() != typedBytes.size())
        return false;
    const bool equal = sodium_memcmp(storedBytes.constData(), typedBytes.constData(), size_t(typedBytes.size())) == 0;
    if (equal && needsRehash)
        *needsRehash = true;
    return equal;
}

bool StoreStaffPassword(CDBConnection& db, const QString& staffId, const QString& password, const QString& pwDate)
{
    const QString hash = HashStaffPassword(password);
    if (hash.isEmpty())
        return false;
    CDBQuery query(db);
    // An empty pwDate leaves staff_pw_date as it is, so a mere rehash does not make the password
    // look newly changed.
    if (pwDate.isEmpty())
        return query.Execute(QStringLiteral("UPDATE staff SET staff_pwd = ? WHERE staff_id = ?"), {hash, staffId});
    return query.Execute(QStringLiteral("UPDATE staff SET staff_pwd = ?, staff_pw_date = ? WHERE staff_id = ?"),
                         {hash, pwDate, staffId});
}
