#pragma once
// The database of a benchmark: a server of its own, a scratch database at the program's newest layout, and an
// option file through which the mariadb client reaches the same database.
#include "common/PrivateDbServer.h"
#include "common/ProgramSchema.h"
#include "common/TestDb.h"

#include "CDBConnection.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <memory>

struct BenchDb {
    PrivateDbServer server;
    std::unique_ptr<TestDb> tdb;
    CDBConnection db{DB_KIND_MYSQL};

    // False, with the reason printed, when the server or the schema cannot be had.
    bool Open()
    {
        if (!server.ok()) {
            std::fprintf(stderr, "no database server: %s\n", qPrintable(server.error));
            return false;
        }
        tdb = std::make_unique<TestDb>(true, server.FactsPath());
        QString error;
        if (!tdb->ok() || !tdb->Connect(db) || !CreateProgramSchema(db, tdb->database, &error)) {
            std::fprintf(stderr, "no scratch database: %s %s\n", qPrintable(tdb->error), qPrintable(error));
            return false;
        }
        return true;
    }

    // The client's account and place, readable by the owner only (the password is in it).
    bool WriteClientOptions(const QString& path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "[client]\nuser=" + tdb->user.toUtf8() + "\npassword=" + tdb->password.toUtf8()
                          + "\ndefault-character-set=utf8mb4\n";
        text += tdb->socket.isEmpty()
                    ? "host=" + tdb->host.toUtf8() + "\nport=" + QByteArray::number(tdb->port) + "\n"
                    : "socket=" + tdb->socket.toUtf8() + "\n";
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return f.write(text) == text.size();
    }
};
