#pragma once
// Set-up of the data-access tests: a scratch database with the program's tables at their newest layout.
#include "common/ProgramSchema.h"
#include "common/TestDb.h"

#include "CDBQuery.h"

#include <gtest/gtest.h>

// The kind of connection the functions run on. The ODBC suite (tests/app_db_odbc) compiles these tests again
// with its back end here; the schema is always made over the native connection, before the switch.
#ifndef TZ_DATA_TEST_KIND
#define TZ_DATA_TEST_KIND DB_KIND_MYSQL
#endif

class DataDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(m_schemaError.isEmpty()) << m_schemaError.toStdString();
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    }

    void Run(const QString& sql, const QStringList& params = {})
    {
        EXPECT_TRUE(db.Execute(sql, params)) << sql.toStdString() << ": " << db.GetDBErrorText().toStdString();
    }

    // First column of the first row; "<none>" when there is no row, "<error>" when the select failed.
    QString Value(const QString& sql, const QStringList& params = {})
    {
        CDBQuery q(db);
        if (!q.Open(sql, params))
            return QStringLiteral("<error>");
        if (!q.MoveNext())
            return QStringLiteral("<none>");
        return q.GetFieldValue(0);
    }

    bool IsNull(const QString& sql, const QStringList& params = {})
    {
        return Value(QStringLiteral("SELECT CASE WHEN (%1) IS NULL THEN 'null' ELSE 'value' END").arg(sql), params)
            == QLatin1String("null");
    }

    TestDb tdb;

private:
    QString MakeSchema()
    {
        CDBConnection native(DB_KIND_MYSQL);
        if (!tdb.ok() || !tdb.Connect(native))
            return QStringLiteral("no scratch database: ") + tdb.error + native.GetDBErrorText();
        QString error;
        if (!CopyProgramSchema(tdb, native, &error))
            return error.isEmpty() ? QStringLiteral("the schema was not made") : error;
        return QString();
    }
    QString m_schemaError = MakeSchema();

protected:
    CDBConnection db{TZ_DATA_TEST_KIND};
};

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
