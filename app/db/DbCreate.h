#pragma once
// The tables that come with a new database, created from the program's creation scripts.
#include <QString>
#include <QStringList>

class CDBConnection;

// Statements of a creation script (":/db/create_base.sql" or ":/db/create_reservation.sql").
QStringList CreationScriptStatements(const QString& resource);
// Runs the main database's creation script in the connection's current database. False on the first failure.
bool CreateBaseSchema(CDBConnection& db, QString* error = nullptr);
// Same for the order database "reservation".
bool CreateReservationSchema(CDBConnection& db, QString* error = nullptr);
