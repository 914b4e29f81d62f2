#pragma once
// Shared set-up of the login, frame and view tests: an application object, a temporary program folder,
// recorded message boxes and a scratch database with the program's full schema.
#include "common/ProgramSchema.h"
#include "common/ProgramHome.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "ProgramPanels.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

// The application object, with the program's panels registered as the program does at start-up.
inline QApplication* EnsureApp()
{
    static const bool registered = [] {
        TestApp();
        RegisterProgramPanels();
        return true;
    }();
    Q_UNUSED(registered);
    return &TestApp();
}

// A program folder of its own with an INI file, and a capture channel of this test process's own.
class TempHome : public ProgramHome {
public:
    TempHome()
    {
        EnsureApp();
        qputenv("TESK_ZIRURE_IPC_NAMESPACE", QByteArray::number(QCoreApplication::applicationPid()));
    }
    ~TempHome() { UnlinkTestChannel(); }
    static void UnlinkTestChannel()
    {
        QFile::remove(QStringLiteral("/dev/shm/tz-%1-%2-IPC_TEST_SHARED_MEMORY")
                          .arg(getuid()).arg(QCoreApplication::applicationPid()));
    }
};

// Message boxes are recorded and answered with `answer` (default button when it returns 0).
class RecordBoxes {
public:
    explicit RecordBoxes(int answer = 0)
    {
        tz::SetMessageBoxRecording(true, [answer](const tz::MessageBoxCall& c) {
            return answer ? answer : tz::DefaultButtonId(c.type);
        });
        tz::ClearRecordedMessageBoxes();
    }
    ~RecordBoxes() { tz::SetMessageBoxRecording(false); }
    std::vector<tz::MessageBoxCall> calls() const { return tz::RecordedMessageBoxes(); }
    QStringList Texts() const
    {
        QStringList t;
        for (const auto& c : tz::RecordedMessageBoxes())
            t << c.text;
        return t;
    }
    bool Shown(const QString& text) const
    {
        for (const auto& c : tz::RecordedMessageBoxes())
            if (c.text == text)
                return true;
        return false;
    }
};

// A scratch database with the program's tables at their newest layout.
struct SchemaDb {
    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
    bool ready = false;
    // factsPath: another server than the shared test server (a private one of the test).
    explicit SchemaDb(const QString& factsPath = QString())
        : tdb(true, factsPath)
    {
        EnsureApp();
        qputenv("TESK_ZIRURE_IPC_NAMESPACE", QByteArray::number(QCoreApplication::applicationPid()));
        if (!tdb.ok() || !tdb.Connect(db))
            return;
        ready = CopyProgramSchema(tdb, db);
    }
    ~SchemaDb() { TempHome::UnlinkTestChannel(); }
    bool Exec(const QString& sql, const QStringList& params = {}) { return db.Execute(sql, params); }
    QString Value(const QString& sql, const QStringList& params = {})
    {
        CDBQuery q(db);
        if (!q.Open(sql, params) || !q.MoveNext())
            return QStringLiteral("<none>");
        return q.GetFieldValue(0);
    }
    // The first column of every row.
    QStringList Values(const QString& sql, const QStringList& params = {})
    {
        QStringList values;
        CDBQuery q(db);
        if (q.Open(sql, params))
            while (q.MoveNext())
                values << q.GetFieldValue(0);
        return values;
    }
    int Count(const QString& sql, const QStringList& params = {})
    {
        CDBQuery q(db);
        if (!q.Open(sql, params))
            return -1;
        return int(q.GetRecordCount());
    }
};

inline void WriteFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
