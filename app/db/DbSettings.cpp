#include "DbSettings.h"

#include "DbEnv.h"

#include "LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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

enum class KeyState { Usable, Missing, Unusable };

// Reads the key file; *problem names the file and says what is wrong when it cannot be used.
KeyState ReadKey(const QString& path, unsigned char* key, QString* problem)
{
    auto unusable = [&](const QString& why) {
        if (problem)
            *problem = QStringLiteral("The key file %1 cannot be used: %2.").arg(path, why);
        return KeyState::Unusable;
    };
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return KeyState::Missing;
        return unusable(QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return unusable(QStringLiteral("it is not a file"));
    if (!file.open(QIODevice::ReadOnly))
        return unusable(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    const QByteArray bytes = file.read(crypto_secretbox_KEYBYTES + 1);
    if (bytes.isEmpty())
        return unusable(QStringLiteral("it is empty"));
    if (bytes.size() != crypto_secretbox_KEYBYTES)
        return unusable(QStringLiteral("it holds %1 bytes where a key has %2")
                            .arg(bytes.size() > crypto_secretbox_KEYBYTES ? QStringLiteral("more than %1").arg(crypto_secretbox_KEYBYTES)
                                                                          : QString::number(bytes.size()))
                            .arg(crypto_secretbox_KEYBYTES));
    memcpy(key, bytes.constData(), crypto_secretbox_KEYBYTES);
    return KeyState::Usable;
}

// Each problem goes into the program log once per run (settings are read on every connection).
void LogOnce(const QString& text)
{
    static std::mutex mutex;
    static QSet<QString> logged;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (logged.contains(text))
            return;
        logged.insert(text);
    }
    WriteProgramLog(text);
}

// The key lives in a file of mode 0600 beside the settings. A new key is made only where no file is: a file that
// cannot be used may still hold the key of stored values, so it is reported and left as it is.
bool LoadKey(unsigned char* key, bool createWhenMissing)
{
    if (!SodiumReady())
        return false;
    const QString path = SettingSecretKeyPath();
    QString problem;
    KeyState state = ReadKey(path, key, &problem);
    if (state == KeyState::Missing && createWhenMissing) {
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
                LogOnce(QStringLiteral("The key file %1 could not be written.").arg(path));
                return false;
            }
        }
        state = ReadKey(path, key, &problem);
    }
    if (state == KeyState::Unusable)
        LogOnce(problem);
    else if (state == KeyState::Missing && !createWhenMissing)
        LogOnce(QStringLiteral("An encrypted setting cannot be read: the key file %1 does not exist.").arg(path));
    return state == KeyState::Usable;
}

QString ClearPasswordWarning(const QString& passwordKey)
{
    return QStringLiteral("[SERVER] %1 of %2 is kept in clear: it cannot be encrypted. %3")
        .arg(passwordKey, DbMainIniPath(), SettingSecretKeyProblem());
}

DbAccount ReadAccount(const QString& userKey, const QString& userDefault, const QString& passwordKey)
{
    DbAccount account;
    account.user = DbIniString(kServer, userKey, userDefault);
    const QString stored = DbIniString(kServer, passwordKey, QString());
    if (stored.startsWith(kPrefix)) {
        account.password = DecryptSettingSecret(stored);
    } else if (!stored.isEmpty()) {
        // A value typed in by hand is taken once and stored encrypted from now on. Without a usable key it stays
        // in clear, and that is reported (here in the log; start-up also tells the user).
        account.password = stored;
        const QString encrypted = EncryptSettingSecret(stored);
        if (!encrypted.isEmpty())
            DbIniWrite(kServer, passwordKey, encrypted);
        else
            LogOnce(ClearPasswordWarning(passwordKey));
    }
    return account;
}

void WriteAccount(const DbAccount& account, const QString& userKey, const QString& passwordKey)
{
    DbIniWrite(kServer, userKey, account.user);
    if (account.password.isEmpty()) {
        DbIniWrite(kServer, passwordKey, QString());
        return;
    }
    const QString encrypted = EncryptSettingSecret(account.password);
    if (!encrypted.isEmpty()) {
        DbIniWrite(kServer, passwordKey, encrypted);
        return;
    }
    // Dropping the password would lock the program out of its account (a generated one is known nowhere else):
    // it is kept in clear, and reported.
    DbIniWrite(kServer, passwordKey, account.password);
    LogOnce(ClearPasswordWarning(passwordKey));
}
} // namespace

QString SettingSecretKeyPath()
{
    return DbProgramFolder() + QStringLiteral("/ViriVedoza.key");
}

QString SettingSecretKeyProblem()
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    QString problem;
    const KeyState state = ReadKey(SettingSecretKeyPath(), key, &problem);
    sodium_memzero(key, sizeof key);
    return state == KeyState::Unusable ? problem : QString();
}

QString ReportSettingSecretKeyProblem()
{
    const QString problem = SettingSecretKeyProblem();
    if (problem.isEmpty())
        return QString();
    LogOnce(problem);
    QString text = problem + QStringLiteral("\nPasswords in the settings cannot be encrypted while it stands. Put the right "
                                            "key file back; if it is removed a new key is made, and passwords stored "
                                            "with the old key must be entered again.");
    const QStringList clear = ClearDbPasswordKeys();
    for (const QString& key : clear)
        LogOnce(ClearPasswordWarning(key));
    if (!clear.isEmpty())
        text += QStringLiteral("\n[SERVER] %1 in %2 stays in clear until then.").arg(clear.join(QStringLiteral(", ")), DbMainIniPath());
    return text;
}

QStringList ClearDbPasswordKeys()
{
    QStringList keys;
    for (const QString& key : {QStringLiteral("DBPASSWORD"), QStringLiteral("DBADMINPASSWORD")}) {
        const QString stored = DbIniString(kServer, key, QString());
        if (!stored.isEmpty() && !stored.startsWith(kPrefix))
            keys << key;
    }
    return keys;
}

QString EncryptSettingSecret(const QString& clear)
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!LoadKey(key, true))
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
    // A key made now could not open what an earlier one locked.
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!LoadKey(key, false))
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

namespace {
// A short seal has no room for a nonce and a MAC of their own. A 4-byte random salt and a 4-byte keyed check of salt
// and text make the stream cipher's 8-byte nonce: a salt that comes again repeats a nonce only for the same text
// (which then shows no more than that two values are equal), and a text changed, or sealed without this key, fails
// the check. Keys derived from the installation key keep the cipher and the check apart from the setting secrets.
constexpr qsizetype kShortSaltBytes = 4;
constexpr qsizetype kShortNonceBytes = crypto_stream_chacha20_NONCEBYTES;
constexpr qsizetype kShortCheckBytes = kShortNonceBytes - kShortSaltBytes;
const char kShortContext[crypto_kdf_CONTEXTBYTES + 1] = "ShortTxt";
static_assert(crypto_secretbox_KEYBYTES == crypto_kdf_KEYBYTES);

struct ShortKeys {
    unsigned char stream[crypto_stream_chacha20_KEYBYTES];
    unsigned char check[crypto_generichash_KEYBYTES];
    ~ShortKeys()
    {
        sodium_memzero(stream, sizeof stream);
        sodium_memzero(check, sizeof check);
    }
};

bool LoadShortKeys(bool createWhenMissing, ShortKeys* keys)
{
    unsigned char master[crypto_kdf_KEYBYTES];
    const bool loaded = LoadKey(master, createWhenMissing);
    if (loaded) {
        crypto_kdf_derive_from_key(keys->stream, sizeof keys->stream, 1, kShortContext, master);
        crypto_kdf_derive_from_key(keys->check, sizeof keys->check, 2, kShortContext, master);
    }
    sodium_memzero(master, sizeof master);
    return loaded;
}

void ShortCheck(const ShortKeys& keys, const unsigned char* salt, const QByteArray& plain, unsigned char* check)
{
    unsigned char hash[crypto_generichash_BYTES_MIN];
    crypto_generichash_state state;
    crypto_generichash_init(&state, keys.check, sizeof keys.check, sizeof hash);
    crypto_generichash_update(&state, salt, kShortSaltBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(plain.constData()),
                              (unsigned long long)plain.size());
    crypto_generichash_final(&state, hash, sizeof hash);
    memcpy(check, hash, kShortCheckBytes);
}

const auto kShortEncoding = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;
} // namespace

QString SealShortText(const QString& text)
{
    ShortKeys keys;
    if (!LoadShortKeys(true, &keys))
        return QString();
    const QByteArray plain = text.toUtf8();
    QByteArray sealed(kShortNonceBytes + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, kShortSaltBytes);
    ShortCheck(keys, nonce, plain, nonce + kShortSaltBytes);
    crypto_stream_chacha20_xor(nonce + kShortNonceBytes, reinterpret_cast<const unsigned char*>(plain.constData()),
                               (unsigned long long)plain.size(), nonce, keys.stream);
    return QString::fromLatin1(sealed.toBase64(kShortEncoding));
}

QString OpenShortText(const QString& sealed)
{
    // Only the exact form SealShortText writes: anything else (the column default "0", stray characters, padding)
    // is refused before the key is read.
    const QByteArray encoded = sealed.toLatin1();
    const QByteArray bytes = QByteArray::fromBase64(encoded);
    if (bytes.size() < kShortNonceBytes || bytes.toBase64(kShortEncoding) != encoded)
        return QString();
    ShortKeys keys;
    if (!LoadShortKeys(false, &keys))
        return QString();
    const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.constData());
    QByteArray plain(bytes.size() - kShortNonceBytes, '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(plain.data()), nonce + kShortNonceBytes,
                               (unsigned long long)plain.size(), nonce, keys.stream);
    unsigned char check[kShortCheckBytes];
    ShortCheck(keys, nonce, plain, check);
    const bool genuine = sodium_memcmp(check, nonce + kShortSaltBytes, kShortCheckBytes) == 0;
    const QString text = genuine ? QString::fromUtf8(plain) : QString();
    sodium_memzero(plain.data(), size_t(plain.size()));
    return text;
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

int ReadDbConnectTimeout()
{
    const int seconds = DbIniInt(kServer, QStringLiteral("DBCONNECTTIMEOUT"), kDefaultDbConnectTimeout);
    return seconds >= 1 ? seconds : kDefaultDbConnectTimeout;
}
