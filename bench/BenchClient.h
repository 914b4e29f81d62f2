#pragma once
// The mariadb client as a peer: what its statements cost without its own start and connection.
#include "BenchStats.h"

#include "common/TestDb.h"

#include "CDBConnection.h"
#include "CDBQuery.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// The mariadb client on the test database, its account in an option file (never on its command line).
struct Client {
    const TestDb& tdb;
    QString optionFile;

    // Runs the statements once; the output into *out when given. Milliseconds from start to end, -1 on failure.
    double Run(const QString& statements, QByteArray* out = nullptr, const QStringList& extra = {},
               const QString& inputFile = QString()) const
    {
        QProcess p;
        if (!out)
            p.setStandardOutputFile(QProcess::nullDevice());
        if (!inputFile.isEmpty())
            p.setStandardInputFile(inputFile);
        QStringList args{QStringLiteral("--defaults-extra-file=") + optionFile, QStringLiteral("--batch"),
                         QStringLiteral("--skip-column-names")};
        args << extra << tdb.database;
        if (!statements.isEmpty())
            args << QStringLiteral("-e") << statements;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("mariadb"), args);
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "mariadb client failed: %s\n", p.readAllStandardError().constData());
            return -1;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        if (out)
            *out = p.readAllStandardOutput();
        return ms;
    }
};

// One client process runs the script once, another runs it copies + 1 times in a row; the difference over copies is
// one run of the script, with the process start, the log-in and the exit cancelled out instead of subtracted as a
// separately measured median (which on a loaded machine can exceed the whole and leave nothing). run gives the
// milliseconds of one client process on a script, -1 on failure. -1 when either run fails; never below 0.
inline double ClientScriptAloneMs(const std::function<double(const QString&)>& run, const QString& script, int copies)
{
    QString body = script.trimmed();
    if (!body.endsWith(QLatin1Char(';')))
        body += QLatin1Char(';');
    QStringList repeated;
    for (int i = 0; i <= copies; ++i)
        repeated << body;
    const double once = run(body);
    const double many = once < 0 ? -1 : run(repeated.join(QLatin1Char('\n')));
    if (once < 0 || many < 0)
        return -1;
    const double ms = (many - once) / copies;
    return ms > 0 ? ms : 0;
}

// The floor of a statement: the median round trip of "SELECT 1" on the program's connection; -1 on failure.
inline double ConnectionFloorMs(CDBConnection& db, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        CDBQuery q(db);
        if (!q.Open(QStringLiteral("SELECT 1")) || !q.MoveNext())
            return -1;
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return Median(times);
}

// The last statement the server's general log recorded as executed while run ran, starting with prefix (on the
// connection threadId only, when given), values inlined where the server inlines them; empty when none or run failed.
inline QString LoggedExecute(CDBConnection& db, const std::function<bool()>& run, const QString& prefix,
                             const QString& threadId = QString())
{
    db.Execute(QStringLiteral("SET GLOBAL log_output = 'TABLE'"));
    db.Execute(QStringLiteral("TRUNCATE TABLE mysql.general_log"));
    db.Execute(QStringLiteral("SET GLOBAL general_log = 1"));
    const bool ran = run();
    db.Execute(QStringLiteral("SET GLOBAL general_log = 0"));
    QString statement;
    CDBQuery q(db);
    QStringList values{prefix + QLatin1Char('%')};
    QString sql = QStringLiteral("SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                                 "WHERE command_type = 'Execute' AND argument LIKE ?");
    if (!threadId.isEmpty()) {
        sql += QStringLiteral(" AND thread_id = ?");
        values << threadId;
    }
    if (ran && q.Open(sql + QStringLiteral(" ORDER BY event_time"), values)) {
        while (q.MoveNext())
            statement = q.GetFieldValue(0);
    }
    db.Execute(QStringLiteral("TRUNCATE TABLE mysql.general_log"));
    return statement;
}
