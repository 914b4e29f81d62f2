#pragma once
// Registry values as a per-user INI store with the same key paths: one section per key path
// ("HKEY_CURRENT_USER\Software\..."), one line per value. The store is $TESK_ZIRURE_REGISTRY, or
// $XDG_CONFIG_HOME/tesk-zirure/registry.ini (~/.config when unset).
#include <QString>

namespace tz {

QString RegistryFilePath();
bool RegReadString(const QString& keyPath, const QString& valueName, QString* value);
bool RegWriteString(const QString& keyPath, const QString& valueName, const QString& value);

// The application profile (the framework's profile calls): values under
// HKEY_CURRENT_USER\Software\<registry key>\<application name>\<section>.
void SetProfileRegistryKey(const QString& registryKey, const QString& appName);
QString ProfileKeyPath(const QString& section);
QString GetProfileString(const QString& section, const QString& entry, const QString& def = QString());
int GetProfileInt(const QString& section, const QString& entry, int def);
bool WriteProfileString(const QString& section, const QString& entry, const QString& value);
bool WriteProfileInt(const QString& section, const QString& entry, int value);

} // namespace tz
