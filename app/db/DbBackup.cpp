/*
 * Writes a dated dump of one database below a base folder and clears out dumps older than a week.
 * BackupDatabaseOf prepares folder and name, probes the server and calls the back end's BackupTo;
 * for MySQL that collects host, port and admin account for RunMariaDbDump, which runs the external
 * tool and blocks until it ends. Failures travel as text through the error pointer into
 * m_strBackupError. The date in the file name, not the file's time stamp, decides when
 * PruneOldBackups deletes it.
 */
#include "DbBackup.h"

#include "CDBConnection.h"
#include "CMySQLConnection.h"
#include "DbEnv.h"
#include "DbSettings.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

QString BackupFileName(const QDate& date, int kind)
{
    // Zero padding keeps the name at 25 characters (13 + 8 + 4), as in ViriVedozaDB_20240305.sql.
    // PruneOldBackups relies on that length and on the date's position, so change both together.
    return QString::asprintf("ViriVedozaDB_%04d%02d%02d.%s", date.year(), date.month(), date.day(),
                             kind == DB_KIND_MSSQL ? "bak" : "sql");
}

QString BackupFolderFor(const QString& baseFolder)
{
    const QString folder = tz::JoinPath(tz::ToNativePath(baseFolder), QStringLiteral("DB_Backup"));
    // mkpath also succeeds on an existing folder, and the mode is set again on each call, so a
    // folder made earlier with wider access is narrowed too.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QStringList PruneOldBackups(const QString& backupFolder, const QDateTime& now)
{
    QStringList removed;
    const QDateTime cutOff = now.addSecs(-604800);
    const QFileInfoList entries = QDir(backupFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.size() != 25)
            continue;
        // The tail is date plus extension, such as "20240305.sql", giving year 2024, month 3 and
        // day 5.
        const QString tail = name.right(12);
        bool okYear = false, okMonth = false, okDay = false;
        const int year = tail.mid(0, 4).toInt(&okYear);
        const int month = tail.mid(4, 2).toInt(&okMonth);
        const int day = tail.mid(6, 2).toInt(&okDay);
        if (!okYear || !okMonth || !okDay || year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
            continue;
        // Day 31 of a shorter month runs on into the next month, as the calendar arithmetic does.
        const QDate date = QDate(year, month, 1).addDays(day - 1);
        const QDateTime midnight(date, QTime(0, 0));
        // The age counts from midnight of the named day: at 10:00 on 15 March the cut-off is 10:00
        // on 8 March, so the dump of the 8th goes and that of the 9th stays. A name is reported
        // only if its file was really removed.
        if (midnight.isValid() && midnight < cutOff && QFile::remove(entry.absoluteFilePath()))
            removed << name;
    }
    return removed;
}

QString FindDumpTool()
{
    // Both names are tried in the program folder before the search path, so a mysqldump placed
    // there wins over an installed mariadb-dump.
    for (const char* name : {"mariadb-dump", "mysqldump"}) {
        const QString local = tz::JoinPath(DbProgramFolder(), QString::fromLatin1(name));
        if (QFileInfo(local).isExecutable())
            return local;
    }
    for (const char* name : {"mariadb-dump", "mysqldump"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

namespace {
QString OptionValue(const QString& value)
{
    QString escaped = value;
    // Backslashes are doubled first; the other order would double those just added before quotes.
    // The value a"b\c becomes "a\"b\\c".
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
} // namespace

// Needs a non-null error, which is written on failure only. The temporary folder goes with the
// options file on every return, after the tool has ended.
bool RunMariaDbDump(const QString& host, int port, const QString& user, const QString& password,
                    const QString& database, const QString& filePath, QString* error)
{
    const QString tool = FindDumpTool();
    if (tool.isEmpty()) {
        *error = QStringLiteral("mariadb-dump was not found");
        return false;
    }
    // The password reaches the tool through an option file only its owner can read, never the command line.
    QTemporaryDir privateDir;
    if (!privateDir.isValid()) {
        *error = QStringLiteral("cannot make a private folder for the dump options");
        return false;
    }
    const QString optionPath = privateDir.filePath(QStringLiteral("client.cnf"));
    {
        QFile options(optionPath);
        if (!options.open(QIODevice::WriteOnly)) {
            *error = options.errorString();
            return false;
        }
        // Access is narrowed before the password is written, not after.
        options.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString text = QStringLiteral("[client]\nuser=%1\npassword=%2\nhost=%3\nport=%4\n")
                                 .arg(OptionValue(user), OptionValue(password), OptionValue(host))
                                 .arg(port);
        // The end of this block closes the file, which flushes the text before the tool reads it.
        options.write(text.toUtf8());
    }
    const QString partPath = filePath + QStringLiteral(".part");
    // A partial file left by an interrupted run must not be taken for this run's output.
    QFile::remove(partPath);
    QProcess dump;
    dump.setProgram(tool);
    dump.setProcessEnvironment(tz::ChildEnvironment());
    // The tool accepts --defaults-extra-file only as its first option. TCP is forced because the
    // client would otherwise use a socket for "localhost", and --single-transaction gives
    // transactional tables one consistent snapshot.
    dump.setArguments({QStringLiteral("--defaults-extra-file=") + optionPath, QStringLiteral("--protocol=TCP"),
                       QStringLiteral("--single-transaction"), QStringLiteral("--default-character-set=utf8mb4"),
                       QStringLiteral("--result-file=") + partPath, QStringLiteral("--databases"), database});
    dump.setProcessChannelMode(QProcess::SeparateChannels);
    // The child inherits this mask, so the dump is private from its creation. The mask belongs to
    // the whole process and is therefore put back once the child has started.
    const mode_t oldMask = ::umask(077);
    dump.start();
    const bool started = dump.waitForStarted(30000);
    ::umask(oldMask);
    if (!started) {
        *error = QStringLiteral("mariadb-dump did not start: ") + dump.errorString();
        return false;
    }
    dump.waitForFinished(-1);
    const QString toolErrors = QString::fromLocal8Bit(dump.readAllStandardError()).trimmed();
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        QFile::remove(partPath);
        *error = QStringLiteral("mariadb-dump failed (exit %1): %2").arg(dump.exitCode()).arg(toolErrors);
        return false;
    }
    // The size is also 0 when the file does not exist, so a missing result is caught here too.
    if (QFileInfo(partPath).size() <= 0) {
        QFile::remove(partPath);
        *error = QStringLiteral("mariadb-dump left an empty file");
        return false;
    }
    QFile::setPermissions(partPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QFile::rename does not overwrite, so an earlier dump of the same name has to go first, and
    // only once the new one is complete.
    QFile::remove(filePath);
    if (!QFile::rename(partPath, filePath)) {
        QFile::remove(partPath);
        *error = QStringLiteral("cannot move the dump into place: %1").arg(filePath);
        return false;
    }
    return true;
}

bool CMySQLConnection::BackupTo(const QString& filePath, const QString& database, QString* error)
{
    QByteArray host;
    int port = 3306;
    {
        // Host and port are copied under the lock, which is released before the dump so that a
        // long run does not hold up other users of the connection.
        std::lock_guard<std::recursive_mutex> lock(m_exchange);
        host = m_host;
        port = m_nPort;
    }
    const DbAccount admin = ReadDbAdminAccount();
    return RunMariaDbDump(host.isEmpty() ? QStringLiteral("127.0.0.1") : QString::fromUtf8(host), port, admin.user,
                          admin.password, database, filePath, error);
}

QString CDBConnection::BackupDatabase(const QString& baseFolder)
{
    return BackupDatabaseOf(baseFolder, QStringLiteral("virivedoza"));
}

// Returns the intended path even when the backup failed; callers learn the outcome from
// m_strBackupError, which is empty after success.
QString CDBConnection::BackupDatabaseOf(const QString& baseFolder, const QString& database)
{
    const QString folder = BackupFolderFor(baseFolder);
    const QString path = tz::JoinPath(folder, BackupFileName(QDate::currentDate(), m_nKind));
    QString error;
    // The server must answer first (a lost link is made again here): the dump tool has no bound of its own on a
    // server that stalls.
    if (!m_pBackend)
        m_strBackupError = QStringLiteral("no database back end");
    else if (!m_pBackend->Execute(QStringLiteral("SELECT 1"), {}))
        m_strBackupError = m_pBackend->GetErrorText().isEmpty() ? DbText(19, 84) : m_pBackend->GetErrorText();
    else if (!m_pBackend->BackupTo(path, database, &error))
        m_strBackupError = error;
    else
        m_strBackupError.clear();
    PruneOldBackups(folder, QDateTime::currentDateTime());
    return path;
}
