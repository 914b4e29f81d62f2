// The scratch databases most tests get are copied from a template made once per test server: the copy must be the
// schema the creation script and the upgrades make, table for table, key for key and row for row, and a copy must
// not share rows with the template or with another copy.
#include "common/ProgramSchema.h"
#include "common/TestDb.h"

#include <gtest/gtest.h>

namespace {

QStringList Column(CDBConnection& db, const QString& sql, const QStringList& params = {})
{
    QStringList values;
    CDBQuery q(db);
    EXPECT_TRUE(q.Open(sql, params)) << sql.toStdString() << ": " << q.GetErrorMessage().toStdString();
    while (q.MoveNext())
        values << q.GetFieldValue(0);
    return values;
}

// Everything of a database the tests can see: its character set, its tables with their full definition and rows
// (in the order a plain select gives them), its views, triggers, routines and events.
QStringList Describe(CDBConnection& db, const QString& database)
{
    QStringList d;
    d << Column(db, "SELECT CONCAT(DEFAULT_CHARACTER_SET_NAME, ' ', DEFAULT_COLLATION_NAME) FROM "
                    "information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                {database});
    for (const char* kind : {"VIEWS", "TRIGGERS", "ROUTINES", "EVENTS"}) {
        const QString schemaColumn = QString(kind) == "VIEWS" ? "TABLE_SCHEMA"
                                     : QString(kind) == "TRIGGERS" ? "TRIGGER_SCHEMA"
                                     : QString(kind) == "ROUTINES" ? "ROUTINE_SCHEMA"
                                                                   : "EVENT_SCHEMA";
        d << QString(kind) + ": "
                 + Column(db, QString("SELECT COUNT(*) FROM information_schema.%1 WHERE %2 = ?").arg(kind, schemaColumn),
                          {database})
                       .join(',');
    }
    const QStringList tables = Column(db, "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
                                          "ORDER BY TABLE_NAME",
                                      {database});
    for (const QString& t : tables) {
        CDBQuery create(db);
        EXPECT_TRUE(create.Open(QString("SHOW CREATE TABLE `%1`.`%2`").arg(database, t)));
        EXPECT_TRUE(create.MoveNext());
        d << create.GetFieldValue(1);
        const QStringList columns = Column(db, "SELECT CONCAT('`', COLUMN_NAME, '`') FROM information_schema.COLUMNS "
                                               "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                                           {database, t});
        d << Column(db, QString("SELECT JSON_ARRAY(%1) FROM `%2`.`%3`").arg(columns.join(','), database, t));
    }
    return d;
}

TEST(ProgramSchemaCopy, IsWhatTheCreationScriptAndTheUpgradesMake)
{
    TestDb tdb(false);
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    const QString copied = tdb.CreateDatabase();
    ASSERT_FALSE(copied.isEmpty()) << tdb.error.toStdString();
    CDBConnection built(DB_KIND_MYSQL), copy(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(built));
    ASSERT_TRUE(tdb.Connect(copy, copied));
    QString error;
    ASSERT_TRUE(CreateProgramSchema(built, tdb.database, &error)) << error.toStdString();
    ASSERT_TRUE(CopyProgramSchema(tdb, copy, &error)) << error.toStdString();

    const QStringList want = Describe(built, tdb.database);
    const QStringList got = Describe(copy, copied);
    ASSERT_GT(want.size(), 10);  // the tables were read
    EXPECT_TRUE(want.join('\n').contains("\"Unknown\""));  // and their rows
    ASSERT_EQ(got.size(), want.size()) << got.join('\n').toStdString();
    for (qsizetype i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i].toStdString(), want[i].toStdString());
}

// What a test writes into its copy stays there: neither the template nor the next copy sees it.
TEST(ProgramSchemaCopy, CopiesShareNoRows)
{
    TestDb tdb(false);
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    CDBConnection first(DB_KIND_MYSQL), second(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(first));
    QString error;
    ASSERT_TRUE(CopyProgramSchema(tdb, first, &error)) << error.toStdString();
    struct Change {
        const char* table;
        const char* statement;
        const char* count;
    };
    const Change changes[] = {
        {"patient", "INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES ('P1', 'Written')",
         "SELECT COUNT(*) FROM patient WHERE PATIENT_ID = 'P1'"},
        {"image_type", "DELETE FROM image_type WHERE TYPE_CODE = '00'",
         "SELECT COUNT(*) FROM image_type WHERE TYPE_CODE = '00'"},
        {"setting", "UPDATE setting SET HOSPITAL_NAME = 'Written'",
         "SELECT COUNT(*) FROM setting WHERE HOSPITAL_NAME = 'Written'"},
    };
    QStringList before;
    for (const Change& c : changes)
        before << Column(first, c.count).value(0);
    for (const Change& c : changes)
        ASSERT_TRUE(first.Execute(c.statement)) << c.table << ": " << first.GetDBErrorText().toStdString();

    const QString other = tdb.CreateDatabase();
    ASSERT_FALSE(other.isEmpty());
    ASSERT_TRUE(tdb.Connect(second, other));
    ASSERT_TRUE(CopyProgramSchema(tdb, second, &error)) << error.toStdString();
    for (qsizetype i = 0; i < qsizetype(std::size(changes)); ++i) {
        EXPECT_EQ(Column(second, changes[i].count).value(0), before[i]) << changes[i].table;
        EXPECT_NE(Column(first, changes[i].count).value(0), before[i]) << changes[i].table;
    }
}

}  // namespace
