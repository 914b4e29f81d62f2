#pragma once
// The tables that come with a new database, created from the program's creation script.
#include <QString>
#include <QStringList>

class CDBConnection;

// Statements of the creation script (one table or row each, no database name in them).
QStringList BaseSchemaStatements();
// Runs the creation script in the connection's current database. False on the first failure.
bool CreateBaseSchema(CDBConnection& db, QString* error = nullptr);
