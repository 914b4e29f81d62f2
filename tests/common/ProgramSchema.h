#pragma once
// Test helper: the program's tables at their newest layout in the connection's current database, made as the
// program makes them (the creation script, then every schema upgrade); or copied from a template database that
// was made that way once per test server and program build.
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "CDBSchemaUpdater.h"
#include "DbCreate.h"
#include "TestDb.h"

#include <QCryptographicHash>
#include <QFileInfo>

class NullProgress : public IDbProgress {
public:
    void SetRange(int, int) override {}
    void SetPos(int) override {}
    void SetStep(int) override {}
    void StepIt() override {}
};

inline bool CreateProgramSchema(CDBConnection& db, const QString& database, QString* error = nullptr)
{
    if (!CreateBaseSchema(db, error))
        return false;
    CDBSchemaUpdater up(&db, database);
    up.m_nRefreshDelayMs = 0;
    if (up.CheckSchema() >= 0) {
        NullProgress p;
        if (!up.RunUpgrade(&p)) {
            if (error)
                *error = QStringLiteral("the schema upgrade did not run");
            return false;
        }
    }
    return true;
}

// The template's table that says it is complete; never copied.
inline QString TemplateReadyTable()
{
    return QStringLiteral("zz_template_ready");
}

// The template database's name: it changes with the creation and upgrade scripts and with the test program's
// build, so a template made by older code is never copied.
inline QString ProgramSchemaTemplateName()
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& s : CreationScriptStatements(QStringLiteral(":/db/create_base.sql")))
        hash.addData(s.toUtf8());
    CDBSchemaUpdater up(nullptr, QStringLiteral("tpl"));
    for (int i = 0; i < CDBSchemaUpdater::kProbeCount; ++i)
        hash.addData((up.ProbeText(i) + up.ScriptText(i)).toUtf8());
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QFileInfo program(exe.symLinkTarget());
    hash.addData(program.filePath().toUtf8());
    hash.addData(QByteArray::number(program.lastModified().toMSecsSinceEpoch()));
    hash.addData(QByteArray::number(program.size()));
    return QStringLiteral("tzt_tpl_") + QString::fromLatin1(hash.result().toHex().left(16));
}

// Makes the template database on tdb's server unless it is there and complete. One process makes it; the others
// wait on the server's named lock.
inline bool EnsureProgramSchemaTemplate(const TestDb& tdb, const QString& name, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    CDBConnection admin(DB_KIND_MYSQL);
    if (!tdb.Connect(admin, QStringLiteral("information_schema")))
        return fail(QStringLiteral("cannot reach the test server: ") + admin.GetDBErrorText());
    CDBQuery q(admin);
    if (!q.Open(QStringLiteral("SELECT GET_LOCK(?, 300)"), {name}) || !q.MoveNext() || q.GetFieldValue(0) != "1")
        return fail(QStringLiteral("no lock on the schema template: ") + q.GetErrorMessage());
    q.Close();
    auto ready = [&] {
        CDBQuery r(admin);
        return r.Open(QStringLiteral("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"),
                      {name, TemplateReadyTable()})
            && r.MoveNext();
    };
    bool ok = ready();
    if (!ok) {
        // A template a killed process left half made is made again.
        admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(name));
        ok = admin.Execute(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(name));
        if (!ok && error)
            *error = admin.GetDBErrorText();
        if (ok) {
            CDBConnection tpl(DB_KIND_MYSQL);
            ok = tdb.Connect(tpl, name) && CreateProgramSchema(tpl, name, error)
                && tpl.Execute(QStringLiteral("CREATE TABLE `%1` (done int)").arg(TemplateReadyTable()));
            if (!ok && error && error->isEmpty())
                *error = tpl.GetDBErrorText();
        }
    }
    admin.Execute(QStringLiteral("DO RELEASE_LOCK('%1')").arg(name));
    return ok;
}

// The template's tables in the order they were made, and those that hold rows; read once per process and server.
struct ProgramSchemaTemplate {
    QString server;
    QString name;
    QStringList tables;
    QStringList withRows;
    bool copyable = false;  // no views, triggers or routines
};

inline bool ReadProgramSchemaTemplate(const TestDb& tdb, ProgramSchemaTemplate& tpl, QString* error)
{
    const QString server = tdb.host + QLatin1Char(':') + QString::number(tdb.port);
    const QString name = ProgramSchemaTemplateName();
    if (tpl.server == server && tpl.name == name)
        return true;
    if (!EnsureProgramSchemaTemplate(tdb, name, error))
        return false;
    CDBConnection db(DB_KIND_MYSQL);
    if (!tdb.Connect(db, name)) {
        if (error)
            *error = db.GetDBErrorText();
        return false;
    }
    ProgramSchemaTemplate read;
    CDBQuery q(db);
    auto failed = [&] {
        if (error)
            *error = q.GetErrorMessage();
        return false;
    };
    if (!q.Open(QStringLiteral("SELECT (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND "
                               "TABLE_TYPE <> 'BASE TABLE') + (SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE "
                               "TRIGGER_SCHEMA = ?) + (SELECT COUNT(*) FROM information_schema.ROUTINES WHERE "
                               "ROUTINE_SCHEMA = ?)"),
                {name, name, name})
        || !q.MoveNext())
        return failed();
    read.copyable = q.GetFieldValue(0) == QLatin1String("0");
    if (!q.Open(QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME "
                               "<> ? ORDER BY CREATE_TIME, TABLE_NAME"),
                {name, TemplateReadyTable()}))
        return failed();
    while (q.MoveNext())
        read.tables << q.GetFieldValue(0);
    for (const QString& t : std::as_const(read.tables)) {
        if (!q.Open(QStringLiteral("SELECT 1 FROM `%1` LIMIT 1").arg(t)))
            return failed();
        if (q.MoveNext())
            read.withRows << t;
    }
    if (read.tables.isEmpty()) {
        if (error)
            *error = QStringLiteral("the schema template has no tables");
        return false;
    }
    read.server = server;
    read.name = name;
    tpl = read;
    return true;
}

// The program's schema in db's current database (tdb's scratch database), copied table by table with its rows
// from the template: the same tables, keys and rows as CreateProgramSchema makes, in a fraction of the statements.
// Tests of the schema's creation or upgrade use CreateProgramSchema.
inline bool CopyProgramSchema(const TestDb& tdb, CDBConnection& db, QString* error = nullptr)
{
    static ProgramSchemaTemplate tpl;
    if (!ReadProgramSchemaTemplate(tdb, tpl, error))
        return false;
    // A schema with views, triggers or routines is made the real way: a table copy would leave them out.
    if (!tpl.copyable)
        return CreateProgramSchema(db, tdb.database, error);
    for (const QString& t : std::as_const(tpl.tables)) {
        if (!db.Execute(QStringLiteral("CREATE TABLE `%1` LIKE `%2`.`%1`").arg(t, tpl.name))
            || (tpl.withRows.contains(t)
                && !db.Execute(QStringLiteral("INSERT INTO `%1` SELECT * FROM `%2`.`%1`").arg(t, tpl.name)))) {
            if (error)
                *error = db.GetDBErrorText();
            return false;
        }
    }
    return true;
}
