#include "DbSettings.h"

#include "DbEnv.h"

#include <QFile>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kServer = QStringLiteral("SERVER");
const QString kPrefix = QStringLiteral("enc:");

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ReadKey(const QString& path, unsigned char* key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.size() != crypto_secretbox_KEYBYTES)
        return false;
    memcpy(key, bytes.constData(), crypto_secretbox_KEYBYTES);
    return true;
}

// The key lives in a file of mode 0600 beside the settings; made on first use.
bool LoadOrCreateKey(unsigned char* key)
{
    if (!SodiumReady())
        return false;
    const QString path = SettingSecretKeyPath();
    if (ReadKey(path, key))
        return true;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char fresh[crypto_secretbox_KEYBYTES];
        crypto_secretbox_keygen(fresh);
        const bool written = ::write(fd, fresh, sizeof fresh) == ssize_t(sizeof fresh);
        ::close(fd);
        sodium_memzero(fresh, sizeof fresh);
        if (!written) {
            ::unlink(native.constData());
            return false;
        }
    }
    return ReadKey(path, key);
}

DbAccount ReadAccount(const QString& userKey, const QString& userDefault, const QString& passwordKey)
{
    DbAccount account;
    account.user = DbIniString(kServer, userKey, userDefault);
    const QString stored = DbIniString(kServer, passwordKey, QString());
    if (stored.startsWith(kPrefix)) {
        account.password = DecryptSettingSecret(stored);
    } else if (!stored.isEmpty()) {
        // A value typed in by hand is taken once and stored encrypted from now on.
        account.password = stored;
        const QString encrypted = EncryptSettingSecret(stored);
        if (!encrypted.isEmpty())
            DbIniWrite(kServer, passwordKey, encrypted);
    }
    return account;
}

void WriteAccount(const DbAccount& account, const QString& userKey, const QString& passwordKey)
{
    DbIniWrite(kServer, userKey, account.user);
    DbIniWrite(kServer, passwordKey, account.password.isEmpty() ? QString() : EncryptSettingSecret(account.password));
}
} // namespace

QString SettingSecretKeyPath()
{
    return DbProgramFolder() + QStringLiteral("/ViriVedoza.key");
}

QString EncryptSettingSecret(const QString& clear)
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!LoadOrCreateKey(key))
        return QString();
    const QByteArray plain = clear.toUtf8();
    QByteArray box(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          (unsigned long long)plain.size(), nonce, key);
    sodium_memzero(key, sizeof key);
    return kPrefix + QString::fromLatin1(box.toBase64());
}

QString DecryptSettingSecret(const QString& stored)
{
    if (!stored.startsWith(kPrefix))
        return QString();
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    if (box.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return QString();
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!LoadOrCreateKey(key))
        return QString();
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherLength = box.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherLength - qsizetype(crypto_secretbox_MACBYTES), '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                              nonce + crypto_secretbox_NONCEBYTES, (unsigned long long)cipherLength,
                                              nonce, key);
    sodium_memzero(key, sizeof key);
    return rc == 0 ? QString::fromUtf8(plain) : QString();
}

DbAccount ReadDbAccount()
{
    return ReadAccount(QStringLiteral("DBUSER"), QStringLiteral("tesk"), QStringLiteral("DBPASSWORD"));
}

void WriteDbAccount(const DbAccount& account)
{
    WriteAccount(account, QStringLiteral("DBUSER"), QStringLiteral("DBPASSWORD"));
}

DbAccount ReadDbAdminAccount()
{
    return ReadAccount(QStringLiteral("DBADMINUSER"), QStringLiteral("root"), QStringLiteral("DBADMINPASSWORD"));
}

void WriteDbAdminAccount(const DbAccount& account)
{
    WriteAccount(account, QStringLiteral("DBADMINUSER"), QStringLiteral("DBADMINPASSWORD"));
}

QString ReadDbServerHost()
{
    return DbIniString(kServer, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
}

int ReadDbServerPort()
{
    return DbIniInt(kServer, QStringLiteral("DBPORT"), 3306);
}

int ReadDbStatementTimeout()
{
    const int seconds = DbIniInt(kServer, QStringLiteral("DBTIMEOUT"), kDefaultDbStatementTimeout);
    return seconds >= 1 ? seconds : kDefaultDbStatementTimeout;
}
