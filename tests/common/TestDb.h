#pragma once
// Test helper: a fresh scratch database on the test server that tools/testdb.sh started (CTest fixture
// "tzdb"), and a temporary program folder whose ViriVedoza.ini names that server and its account.
// Usage: TestDb tdb; ASSERT_TRUE(tdb.ok()) << tdb.error; CDBConnection db; tdb.Connect(db);
// factsPath names another server's facts file (a private server of the test, PrivateDbServer.h).
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "DbSettings.h"
#include "ProgramHome.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>
#include <memory>
#include <vector>

class TestDb {
public:
    explicit TestDb(bool withProgramHome = true, const QString& factsPath = QString())
    {
        if (!ReadFacts(factsPath))
            return;
        if (withProgramHome) {
            m_home = std::make_unique<ProgramHome>();
            if (!m_home->isValid()) {
                error = QStringLiteral("cannot make a temporary program folder");
                return;
            }
            WriteIni();
        }
        database = CreateDatabase();
    }

    ~TestDb()
    {
        CDBConnection admin(DB_KIND_MYSQL);
        if (!admin.Connect(host, QString(), port, user, password))
            return;
        for (const QString& name : m_created)
            admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(name));
    }

    bool ok() const { return error.isEmpty() && !database.isEmpty(); }
    QString home() const { return m_home ? m_home->path() : QString(); }

    // Connects db to the scratch database (or another one) with the test account.
    bool Connect(CDBConnection& db, const QString& name = QString()) const
    {
        return db.Connect(host, name.isEmpty() ? database : name, port, user, password);
    }

    // Another empty database, dropped with this object.
    QString CreateDatabase()
    {
        CDBConnection admin(DB_KIND_MYSQL);
        if (!admin.Connect(host, QString(), port, user, password)) {
            error = QStringLiteral("cannot reach the test server: ") + admin.GetDBErrorText();
            return QString();
        }
        const QString name = QStringLiteral("tzt_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        if (!admin.Execute(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(name))) {
            error = admin.GetDBErrorText();
            return QString();
        }
        m_created.push_back(name);
        return name;
    }

    // Writes [SERVER] IP, DBPORT, DBUSER, the encrypted DBPASSWORD and [HL7] Port 0 (any free port) into the program
    // folder's ViriVedoza.ini.
    void WriteIni() const
    {
        {
            QFile ini(m_home->path() + QStringLiteral("/ViriVedoza.ini"));
            if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                QTextStream out(&ini);
                out << "[SERVER]\r\nIP=" << host << "\r\nDBPORT=" << port << "\r\n";
                // Every main window listens for HL7; a port of its own keeps parallel tests apart.
                out << "[HL7]\r\nPort=0\r\n";
            }
        }
        WriteDbAccount({user, password});
        WriteDbAdminAccount({user, password});
    }

    QString host;
    int port = 0;
    QString socket;
    QString user;
    QString password;
    QString database;
    QString error;

private:
    bool ReadFacts(const QString& factsPath)
    {
        QString path = factsPath.isEmpty() ? qEnvironmentVariable("TZ_TESTDB_FILE") : factsPath;
#ifdef TZ_BINARY_DIR
        if (path.isEmpty())
            path = QStringLiteral(TZ_BINARY_DIR "/testdb/testdb.env");
#endif
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("test database facts %1 missing: is the tzdb fixture running?").arg(path);
            return false;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            if (key == QLatin1String("host"))
                host = value;
            else if (key == QLatin1String("port"))
                port = value.toInt();
            else if (key == QLatin1String("socket"))
                socket = value;
            else if (key == QLatin1String("user"))
                user = value;
            else if (key == QLatin1String("password"))
                password = value;
        }
        if (host.isEmpty() || port <= 0 || user.isEmpty()) {
            error = QStringLiteral("test database facts %1 incomplete").arg(path);
            return false;
        }
        return true;
    }

    std::unique_ptr<ProgramHome> m_home;
    std::vector<QString> m_created;
};
