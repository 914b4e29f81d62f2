#pragma once
// Test helper: runs the database layer over its ODBC back end against the test MariaDB server, through the
// MariaDB ODBC driver registered in an odbcinst.ini of this process (ODBCSYSINI), so no system file is touched.
#include "AppConfig.h"
#include "DbBackend.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace odbctest {

inline constexpr const char* kDriverName = "MariaDB Test";

// The connection string of the tests; the session takes backslashes literally, as SQL Server does.
inline QString ConnectionTemplate()
{
    return QStringLiteral("DRIVER={MariaDB Test};SERVER=%HOST%;PORT=%PORT%;DATABASE=%DATABASE%;UID=%USER%;"
                          "PWD=%PASSWORD%;CHARSET=utf8mb4;"
                          "INITSTMT={SET SESSION sql_mode=CONCAT(@@sql_mode,',NO_BACKSLASH_ESCAPES')}");
}

inline QString FindMariaDbDriver()
{
    const QStringList roots = {QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc"), QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc"),
                               QStringLiteral("/usr/lib/odbc"), QStringLiteral("/usr/lib64")};
    for (const QString& root : roots) {
        const QString path = root + QStringLiteral("/libmaodbc.so");
        if (QFile::exists(path))
            return path;
    }
    const QStringList arch = QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs);
    for (const QString& dir : arch) {
        const QString path = QStringLiteral("/usr/lib/%1/odbc/libmaodbc.so").arg(dir);
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

// Registers the driver once per process; empty on success, else why not.
inline QString RegisterDriver()
{
    static const QString result = [] {
        const QString driver = FindMariaDbDriver();
        if (driver.isEmpty())
            return QStringLiteral("the MariaDB ODBC driver (odbc-mariadb) is not installed");
        static QTemporaryDir dir;
        if (!dir.isValid())
            return QStringLiteral("cannot make a folder for odbcinst.ini");
        QFile ini(dir.filePath(QStringLiteral("odbcinst.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write odbcinst.ini");
        ini.write(QStringLiteral("[%1]\nDriver=%2\n").arg(QLatin1String(kDriverName), driver).toUtf8());
        ini.close();
        ::setenv("ODBCSYSINI", QFile::encodeName(dir.path()).constData(), 1);
        ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
        return QString();
    }();
    return result;
}

// Points the program folder's settings at the ODBC back end: "DB(MySQL,MSSQL)" = MSSQL and the test
// connection string. Returns the kind to construct connections with.
inline int UseOdbcBackEnd()
{
    RegisterDriver();
    if (!qEnvironmentVariableIsEmpty("TESK_ZIRURE_HOME")) {
        const QString ini = GetMainIniPath();
        tz::IniFile::WriteString(ini, QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"), QStringLiteral("MSSQL"));
        tz::IniFile::WriteString(ini, QStringLiteral("SERVER"), QStringLiteral("ODBCCONNECT"), ConnectionTemplate());
    }
    return DB_KIND_MSSQL;
}

} // namespace odbctest
