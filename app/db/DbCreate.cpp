/*
 * Builds the tables of a new database by running SQL scripts embedded as Qt resources.
 * CreateBaseSchema and CreateReservationSchema each pass their script to RunScript, which splits
 * it through CreationScriptStatements and executes the statements in order.
 */
#include "DbCreate.h"

#include "CDBConnection.h"

#include <QFile>

static void InitDbResources()
{
    // The macro has to be used outside any namespace, hence this global helper.
    Q_INIT_RESOURCE(db_resources);
}

QStringList CreationScriptStatements(const QString& resource)
{
    InitDbResources();
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList statements;
    QString current;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        current += line + QLatin1Char('\n');
        // A statement ends only at a line whose last character is a semicolon: "CREATE TABLE a ("
        // and "id INT);" form one statement.
        if (line.endsWith(QLatin1Char(';'))) {
            statements << current.trimmed();
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

static bool RunScript(CDBConnection& db, const QString& resource, QString* error)
{
    const QStringList statements = CreationScriptStatements(resource);
    if (statements.isEmpty()) {
        if (error)
            *error = QStringLiteral("creation script %1 is missing").arg(resource);
        return false;
    }
    // Stops at the first failure; statements already run are not undone here.
    for (const QString& statement : statements) {
        if (!db.Execute(statement)) {
            if (error)
                *error = db.GetDBErrorText();
            return false;
        }
    }
    return true;
}

bool CreateBaseSchema(CDBConnection& db, QString* error)
{
    return RunScript(db, QStringLiteral(":/db/create_base.sql"), error);
}

bool CreateReservationSchema(CDBConnection& db, QString* error)
{
    return RunScript(db, QStringLiteral(":/db/create_reservation.sql"), error);
}
