#pragma once
// Database account settings of ViriVedoza.ini. Passwords are stored encrypted (key file beside the
// settings, mode 0600); nothing here is built in. A password typed into the file by hand is encrypted at its first
// read; while the key file cannot be used it stays in clear and that is logged.
#include <QString>
#include <QStringList>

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
// [SERVER] DBCONNECTTIMEOUT (default 10): seconds one connect may take before it fails (MariaDB's connect timeout,
// the ODBC login timeout). A value below 1 gives the default.
int ReadDbConnectTimeout();
inline constexpr int kDefaultDbConnectTimeout = 10;

// Authenticated encryption of a setting value; text form safe for INI files.
QString EncryptSettingSecret(const QString& clear);
// Empty when the value cannot be decrypted with this installation's key.
QString DecryptSettingSecret(const QString& stored);
// A short text (a count) enciphered with the same installation key, in a form short enough for narrow columns:
// base64 of 8 + n bytes, so at most 24 characters for up to 10 bytes of UTF-8. Two sealings of one text differ.
// Empty when the key file cannot be used.
QString SealShortText(const QString& text);
// The text SealShortText was given; empty for anything it did not make with this installation's key (and for the
// seal of an empty text).
QString OpenShortText(const QString& sealed);
// Path of the key file (created 0600 by the first encryption when no file is there).
QString SettingSecretKeyPath();
// Why the key file cannot be used (empty, of the wrong size, unreadable, not a file), naming the file; empty when it
// can be used or does not exist yet. A file that cannot be used is never replaced: it may hold the key of stored
// values. Encryption fails while it stands, and the first failure of each kind goes into the program log.
QString SettingSecretKeyProblem();
// The start-up check: when the key file cannot be used, logs why (and which passwords stay in clear) and returns
// the text to show the user; empty when all is well.
QString ReportSettingSecretKeyProblem();
// The [SERVER] password keys (DBPASSWORD, DBADMINPASSWORD) whose value is in clear.
QStringList ClearDbPasswordKeys();
