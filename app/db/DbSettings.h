#pragma once
// Database account settings of ViriVedoza.ini. Passwords are stored encrypted (key file beside the
// settings, mode 0600); nothing here is built in.
#include <QString>

struct DbAccount {
    QString user;
    QString password;
};

// [SERVER] DBUSER (default "tesk") and DBPASSWORD.
DbAccount ReadDbAccount();
void WriteDbAccount(const DbAccount& account);
// [SERVER] DBADMINUSER (default "root") and DBADMINPASSWORD: the account of the exit backup.
DbAccount ReadDbAdminAccount();
void WriteDbAdminAccount(const DbAccount& account);
// [SERVER] IP (default "127.0.0.1") and DBPORT (default 3306).
QString ReadDbServerHost();
int ReadDbServerPort();
// [SERVER] DBTIMEOUT (default 30): seconds a statement may wait for the server's answer, or for the server to take
// what is sent, before it fails. A value below 1 gives the default.
int ReadDbStatementTimeout();
inline constexpr int kDefaultDbStatementTimeout = 30;

// Authenticated encryption of a setting value; text form safe for INI files.
QString EncryptSettingSecret(const QString& clear);
// Empty when the value cannot be decrypted with this installation's key.
QString DecryptSettingSecret(const QString& stored);
// Path of the key file (created 0600 on first use).
QString SettingSecretKeyPath();
