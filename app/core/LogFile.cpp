/*
 * Appends time-stamped lines to UTF-16 log files that several threads and workstations may write
 * at once, and removes old ones. The writers all end in AppendLogText, which locks the file, marks
 * a new one and writes at its end. WriteLogFile adds only to a file that already exists, while
 * WriteDayLog creates the day's file and its folder. The day log's path is either the one set
 * through SetDayLogPath or one built from program folder, date and local address.
 */
#include "LogFile.h"

#include "Encoding.h"
#include "Paths.h"
#include "SysUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString GetLogTimeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("[HH:mm:ss.zzz]"));
}

QString GetViewLogTimeStamp()
{
    return GetLogTimeStamp();
}

// A single write may take only part of the bytes, so this goes on until nothing is left. An
// interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
// spinning.
static bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// The line break goes before the line, not after it: the file ends right behind its last text, and
// a new file has an empty first line after its mark.
bool AppendLogLine(const QString& logPath, const QString& line, bool createIfMissing)
{
    if (line.isEmpty())
        return false;
    return AppendLogText(logPath, QStringLiteral("\r\n") + line, createIfMissing);
}

bool AppendLogText(const QString& logPath, const QString& text, bool createIfMissing, int createMode)
{
    if (logPath.isEmpty() || text.isEmpty())
        return false;
    // Threads of this process take turns; other processes (workstations sharing the folder) through flock.
    static std::mutex mutex;
    // One mutex serves every path, so writes to different logs also wait for each other.
    std::lock_guard<std::mutex> guard(mutex);
    const QByteArray name = QFile::encodeName(logPath);
    const int flags = O_WRONLY | O_CLOEXEC | (createIfMissing ? O_CREAT : 0);
    const int fd = ::open(name.constData(), flags, mode_t(createMode));
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    bool ok = true;
    struct stat st {};
    // The mark goes only into an empty file, so a file that holds text is never overwritten at its start.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        ok = WriteAll(fd, QByteArrayLiteral("\xFF\xFE"));
    // The end is looked up after the lock is taken, because another process may have lengthened
    // the file since it was opened.
    if (ok && ::lseek(fd, 0, SEEK_END) >= 0)
        ok = WriteAll(fd, tz::ToUtf16LeBytes(text));
    else
        ok = false;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

void WriteLogFile(const QString& text, int level, const QString& logPath)
{
    // The existence of the file works as the switch for this log: without it nothing is written.
    if (logPath.isEmpty() || !QFileInfo::exists(logPath) || QFileInfo(logPath).isDir())
        return;
    QString tag;
    if (level == 0)
        tag = QStringLiteral("[ERR]");
    else if (level == 1 || level == 2)
        tag = QStringLiteral("[INF]");
    else
        return;
    // Passing false keeps a file deleted since the check above from being created again.
    AppendLogLine(logPath, tag + GetLogTimeStamp() + QLatin1Char(' ') + text, false);
}

// The levels differ from those of WriteLogFile: here 0 is plain text without tag or time, 1 is an
// error and 2 is information. Other levels give an empty string.
QString FormatViewLogLine(const QString& text, int level)
{
    switch (level) {
    case 0:
        return text;
    case 1:
        return QStringLiteral("[ERR]") + GetViewLogTimeStamp() + QLatin1Char(' ') + text;
    case 2:
        return QStringLiteral("[INF]") + GetViewLogTimeStamp() + QLatin1Char(' ') + text;
    default:
        return QString();
    }
}

int DeleteOldLogFilesInFolder(const QString& folder, int days)
{
    // Zero or negative days means keep everything, not delete everything.
    if (days <= 0 || folder.isEmpty())
        return 0;
    int deleted = 0;
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& fi : files) {
        if (!fi.fileName().endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        // A file that cannot be opened, or that a writer (another workstation) holds locked, is left alone.
        const QByteArray name = QFile::encodeName(fi.absoluteFilePath());
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a
        // named pipe.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // The shared lock conflicts with the exclusive one AppendLogText holds, and LOCK_NB makes
        // a busy file fail at once instead of waiting.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            continue;
        }
        QDateTime written = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
        if (!written.isValid() || written.date().year() < 1900)
            written = QDateTime::fromSecsSinceEpoch(0);
        // Whole days, rounded down: a file 7 days and 23 hours old has age 7, so with days = 7 it
        // stays until 8 full days have passed.
        const qint64 age = written.secsTo(now) / 86400;
        if (age > days && ::unlink(name.constData()) == 0)
            ++deleted;
        ::close(fd);
    }
    return deleted;
}

// For the folder "/data/" and 7 March 2024 the result is "/data/Log/[2024_03_07][ip].txt", with
// the address given in place of ip. The padding with zeros makes names sort by date.
QString BuildDayLogPath(const QString& storageFolder, int year, int month, int day, const QString& ip)
{
    QString folder = storageFolder;
    while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        folder.chop(1);
    return QStringLiteral("%1/Log/[%2_%3_%4][%5].txt")
        .arg(folder)
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(ip);
}

namespace {
std::mutex g_dayLogMutex;
QString g_dayLogPath;
} // namespace

// An empty path returns DayLogPath to the path it builds itself.
void SetDayLogPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_dayLogMutex);
    g_dayLogPath = path;
}

QString DayLogPath()
{
    {
        std::lock_guard<std::mutex> lock(g_dayLogMutex);
        if (!g_dayLogPath.isEmpty())
            return g_dayLogPath;
    }
    // Built anew on each call, so the log moves to a new file after midnight. The lock is already
    // released here and is not held during the address lookup.
    const QDate today = QDate::currentDate();
    return BuildDayLogPath(tz::ProgramFolder(), today.year(), today.month(), today.day(), GetLocalIPAddress());
}

bool WriteDayLog(const QString& text, int level)
{
    const QString path = DayLogPath();
    // The result is not needed: if the folder cannot be made, opening the file fails and the
    // function returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString tag = level == 0 ? QStringLiteral("[ERR]") : QStringLiteral("[INF]");
    return AppendLogLine(path, tag + GetLogTimeStamp() + QLatin1Char(' ') + text, true);
}

void WriteProgramLog(const QString& text)
{
    // The text goes through "%s" so that percent signs in it are not taken as format directives.
    qWarning("%s", qPrintable(text));
    WriteDayLog(text, 0);
}
