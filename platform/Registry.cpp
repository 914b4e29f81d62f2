/*
 * Keeps settings as text in one INI file and layers per-application profile calls over plain reads
 * and writes by key path. A profile call builds its path from the shared key and application name,
 * then goes through RegReadString or RegWriteString, which work out the file's location afresh
 * each time. SetProfileRegistryKey belongs before the first profile call: the key starts empty, so
 * earlier values would land under another path.
 */
#include "Registry.h"

#include "IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace tz {

QString RegistryFilePath()
{
    const QString env = qEnvironmentVariable("TESK_ZIRURE_REGISTRY");
    if (!env.isEmpty())
        return env;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tesk-zirure/registry.ini");
}

bool RegReadString(const QString& keyPath, const QString& valueName, QString* value)
{
    const QString path = RegistryFilePath();
    // A value that is absent and one that is empty differ in the registry; a sentinel default tells them apart.
    static const QString missing = QStringLiteral("\x01missing\x01");
    const QString v = IniFile::ReadString(path, keyPath, valueName, missing);
    if (v == missing)
        return false;
    // A null value pointer turns the call into a test for existence.
    if (value)
        *value = v;
    return true;
}

bool RegWriteString(const QString& keyPath, const QString& valueName, const QString& value)
{
    const QString path = RegistryFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return IniFile::WriteString(path, keyPath, valueName, value);
}

namespace {
std::mutex g_profileMutex;
QString g_registryKey;
QString g_appName = QStringLiteral("ViriVedoza");
} // namespace

void SetProfileRegistryKey(const QString& registryKey, const QString& appName)
{
    std::lock_guard<std::mutex> g(g_profileMutex);
    g_registryKey = registryKey;
    // An empty name keeps the current one, while the key is replaced even by an empty string.
    if (!appName.isEmpty())
        g_appName = appName;
}

QString ProfileKeyPath(const QString& section)
{
    // One lock covers both parts, so a path cannot mix an old key with a new name.
    std::lock_guard<std::mutex> g(g_profileMutex);
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\") + g_registryKey + QLatin1Char('\\') + g_appName
           + QLatin1Char('\\') + section;
}

QString GetProfileString(const QString& section, const QString& entry, const QString& def)
{
    QString v;
    return RegReadString(ProfileKeyPath(section), entry, &v) ? v : def;
}

int GetProfileInt(const QString& section, const QString& entry, int def)
{
    QString v;
    if (!RegReadString(ProfileKeyPath(section), entry, &v))
        return def;
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    // Text such as " 42 " gives 42; "12px" or a number beyond int gives def.
    return ok ? n : def;
}

bool WriteProfileString(const QString& section, const QString& entry, const QString& value)
{
    return RegWriteString(ProfileKeyPath(section), entry, value);
}

bool WriteProfileInt(const QString& section, const QString& entry, int value)
{
    return RegWriteString(ProfileKeyPath(section), entry, QString::number(value));
}

} // namespace tz
