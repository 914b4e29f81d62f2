/*
 * Checks the log functions on real files in temporary folders: exact bytes, level tags, appending
 * from many threads, pruning by age, and which file a line goes to. AppendLogLine with true as its
 * last argument creates the file, while WriteLogFile only adds to an existing one, so tests of the
 * latter create the file first. Text is read back through Python, so the encoding is judged by a
 * decoder other than the program's own. A line break is written before each line, not after it, so
 * decoded text split at the breaks begins with an empty piece.
 */
#include "LogFile.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

// A file that cannot be opened gives an empty array, which then fails the caller's comparison.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Decodes the file with Python's own UTF-16 codec (which also consumes the byte-order mark) and returns the text.
QString DecodeWithPython(const QString& path)
{
    QProcess p;
    p.start("python3", {"-c",
                        "import sys\n"
                        "data = open(sys.argv[1], 'rb').read()\n"
                        "assert data[:2] == b'\\xff\\xfe', 'no byte-order mark'\n"
                        "sys.stdout.buffer.write(data.decode('utf-16').encode('utf-8'))\n",
                        path});
    p.waitForFinished(60000);
    // The script also exits with an error when the byte-order mark is missing, so each decoding
    // checks the mark as well.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Makes a one-byte file of a given age; a negative age puts its time in the future.
void Touch(const QString& path, qint64 secondsAgo)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    f.close();
    const QDateTime t = QDateTime::currentDateTime().addSecs(-secondsAgo);
    // The time is set only after the content has been written and closed, since a later write
    // would move it back to now. ReadWrite opens the file without truncating it.
    f.open(QIODevice::ReadWrite);
    f.setFileTime(t, QFileDevice::FileModificationTime);
    f.close();
}

const QRegularExpression kStamp(R"(^\[(ERR|INF)\]\[\d\d:\d\d:\d\d\.\d\d\d\] )");

} // namespace

// Neither the file nor its Log folder exists, and both must still be missing afterwards. An empty
// path has to pass quietly too.
TEST(LogFile, WriteLogFileNeverCreatesAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Log/[2026_01_02][10.0.0.5].txt");
    WriteLogFile("line", 2, path);
    WriteLogFile("line", 2, QString());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(dir.filePath("Log")));
}

TEST(LogFile, ExactBytesOfTwoLinesInANewFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("day.txt");
    ASSERT_TRUE(AppendLogLine(path, QStringLiteral("첫째 line"), true));
    ASSERT_TRUE(AppendLogLine(path, QStringLiteral("second"), true));
    // The lengths are given because the bytes contain zeros, at which a plain C string would end.
    QByteArray expected("\xFF\xFE", 2);
    expected += QByteArray("\r\0\n\0", 4);
    // Low byte first: U+CCAB becomes AB CC and U+C9F8 becomes F8 C9. Seven characters make 14
    // bytes.
    expected += QByteArray("\xAB\xCC\xF8\xC9 \0l\0i\0n\0e\0", 14);
    expected += QByteArray("\r\0\n\0", 4);
    expected += QByteArray("s\0e\0c\0o\0n\0d\0", 12);
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(DecodeWithPython(path), QStringLiteral("\r\n첫째 line\r\nsecond"));
}

TEST(LogFile, LevelsOfBothWriters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("day.txt");
    ASSERT_TRUE(AppendLogLine(path, FormatViewLogLine("[INF]" + GetViewLogTimeStamp() + " Start APP", 0), true));
    // The same level means different things to the two writers: 1 is INF in the file but ERR in
    // the view. In the file column nullptr means that nothing is written.
    struct Case {
        int level;
        const char* fileWriterTag; // WriteLogFile
        const char* viewWriterTag; // the view's writer
    } cases[] = {{0, "[ERR]", nullptr}, {1, "[INF]", "[ERR]"}, {2, "[INF]", "[INF]"}, {3, nullptr, nullptr}, {-1, nullptr, nullptr}};
    QStringList expectedTags{"[INF]"};
    for (const Case& c : cases) {
        WriteLogFile(QStringLiteral("file %1").arg(c.level), c.level, path);
        if (c.fileWriterTag)
            expectedTags << c.fileWriterTag;
        const QString viewLine = FormatViewLogLine(QStringLiteral("view %1").arg(c.level), c.level);
        // Level 0 returns the text untouched, without tag or time, which is why the start line
        // above brings its own. It must be tested first, because its nullptr does not mean an
        // empty result.
        if (c.level == 0) {
            EXPECT_EQ(viewLine, "view 0");
        } else if (c.viewWriterTag) {
            EXPECT_TRUE(viewLine.startsWith(c.viewWriterTag)) << c.level;
            EXPECT_TRUE(kStamp.match(viewLine).hasMatch()) << viewLine.toStdString();
        } else {
            EXPECT_TRUE(viewLine.isEmpty()) << c.level;
        }
    }
    const QStringList lines = DecodeWithPython(path).split("\r\n");
    // The empty first piece plus four lines: the start line and levels 0, 1 and 2. A line written
    // for 3 or -1 would raise the count.
    ASSERT_EQ(lines.size(), 1 + expectedTags.size());
    EXPECT_EQ(lines[0], "");
    for (int i = 0; i < expectedTags.size(); ++i) {
        EXPECT_TRUE(lines[i + 1].startsWith(expectedTags[i])) << lines[i + 1].toStdString();
        EXPECT_TRUE(kStamp.match(lines[i + 1]).hasMatch()) << lines[i + 1].toStdString();
    }
    EXPECT_TRUE(lines[1].endsWith(" Start APP"));
    EXPECT_TRUE(lines[2].endsWith("] file 0"));
}

TEST(LogFile, ExistingTextIsNeverOverwrittenByTheMark)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.txt");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Two bytes that are not the mark: the writer must leave them alone and only append.
    f.write("AB");
    f.close();
    WriteLogFile("x", 2, path);
    EXPECT_TRUE(ReadAll(path).startsWith("AB\r\0\n\0"));
}

TEST(LogFile, ManyThreadsWriteWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mt.txt");
    ASSERT_TRUE(AppendLogLine(path, "start", true));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                WriteLogFile(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(50, 'z')), 2, path);
        });
    for (auto& th : threads)
        th.join();
    const QStringList lines = DecodeWithPython(path).split("\r\n");
    // The empty first piece, "start", and 8 x 100 thread lines.
    ASSERT_EQ(lines.size(), 2 + 800);
    // Anchored at both ends with exactly 50 z, so a line torn or mixed with another cannot match.
    // The 12 characters are a time such as 12:34:56.789.
    static const QRegularExpression whole(R"(^\[INF\]\[[\d:.]{12}\] thread \d line \d+ z{50}$)");
    for (int i = 2; i < lines.size(); ++i)
        ASSERT_TRUE(whole.match(lines[i]).hasMatch()) << lines[i].toStdString();
}

TEST(LogFile, OldFilesArePrunedByWholeDays)
{
    QTemporaryDir dir;
    const qint64 day = 86400;
    // Age counts in whole days: 30 days and 23 hours is still 30 and stays under a limit of 30,
    // while 31 days and a minute is 31 and goes.
    Touch(dir.filePath("a_30d23h.txt"), 30 * day + 23 * 3600);
    Touch(dir.filePath("b_31d.txt"), 31 * day + 60);
    Touch(dir.filePath("c_future.txt"), -2 * day);
    Touch(dir.filePath("d_old.log"), 90 * day);
    Touch(dir.filePath("E_OLD.TXT"), 90 * day);
    QDir().mkpath(dir.filePath("sub"));
    Touch(dir.filePath("sub/old.txt"), 90 * day);
    // A limit of zero or less switches pruning off; it does not mean that every file is too old.
    EXPECT_EQ(DeleteOldLogFilesInFolder(dir.path(), 0), 0);
    EXPECT_EQ(DeleteOldLogFilesInFolder(dir.path(), -3), 0);
    // The two are b_31d.txt and E_OLD.TXT: the extension matches in any case, while other
    // extensions and subfolders are left alone.
    EXPECT_EQ(DeleteOldLogFilesInFolder(dir.path(), 30), 2);
    EXPECT_TRUE(QFile::exists(dir.filePath("a_30d23h.txt")));
    EXPECT_FALSE(QFile::exists(dir.filePath("b_31d.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("c_future.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("d_old.log")));
    EXPECT_FALSE(QFile::exists(dir.filePath("E_OLD.TXT")));
    EXPECT_TRUE(QFile::exists(dir.filePath("sub/old.txt")));
}

TEST(LogFile, PruningSkipsFilesAWriterHoldsOrThatCannotBeOpened)
{
    QTemporaryDir dir;
    const qint64 day = 86400;
    const QString locked = dir.filePath("locked.txt");
    const QString unreadable = dir.filePath("unreadable.txt");
    const QString plain = dir.filePath("plain.txt");
    for (const QString& p : {locked, unreadable, plain})
        Touch(p, 60 * day);
    // A writer on another workstation holds the file while it appends (the same lock AppendLogLine takes).
    const int writer = ::open(QFile::encodeName(locked).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // A flock lock belongs to the opened file, not to the process, so the pruning in this same
    // process is held off just as another program would be.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    ::chmod(QFile::encodeName(unreadable).constData(), 0);
    // Root can open the file in spite of mode 0, so it is then pruned as well and the expected
    // count rises from 1 to 2.
    const bool canOpenAnyway = ::access(QFile::encodeName(unreadable).constData(), R_OK) == 0; // root

    EXPECT_EQ(DeleteOldLogFilesInFolder(dir.path(), 30), canOpenAnyway ? 2 : 1);
    EXPECT_TRUE(QFile::exists(locked));
    EXPECT_EQ(QFile::exists(unreadable), !canOpenAnyway);
    EXPECT_FALSE(QFile::exists(plain));

    // Once the writer is done the old file goes at the next pruning.
    ::flock(writer, LOCK_UN);
    ::close(writer);
    EXPECT_EQ(DeleteOldLogFilesInFolder(dir.path(), 30), 1);
    EXPECT_FALSE(QFile::exists(locked));
    ::chmod(QFile::encodeName(unreadable).constData(), 0600);
}

TEST(LogFile, DayLogPathAndTimeStamp)
{
    EXPECT_EQ(BuildDayLogPath("/srv/img/", 2026, 3, 7, "10.1.2.3"), "/srv/img/Log/[2026_03_07][10.1.2.3].txt");
    EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\]$)").match(GetLogTimeStamp()).hasMatch());
}

// Lines logged before the view knows the main storage go to today's day log below the program folder; once the view
// names its day log they go there.
TEST(LogFile, ProgramLogGoesToTheProgramFolderUntilTheViewNamesTheDayLog)
{
    QTemporaryDir home;
    // The variable outlives the test, so its old value is kept and put back at the end.
    const QByteArray oldHome = qgetenv("TESK_ZIRURE_HOME");
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    // An empty path clears any day log set earlier in the process and brings back the fallback
    // below the program folder.
    SetDayLogPath(QString());
    const QString early = DayLogPath();
    EXPECT_TRUE(early.startsWith(home.path() + "/Log/[")) << early.toStdString();
    WriteProgramLog("first");
    WriteProgramLog(QStringLiteral("second 키"));
    QTemporaryDir storage;
    const QString viewLog = storage.filePath("Log/[2026_01_02][10.0.0.5].txt");
    // Only the folder is made here. The file itself comes from WriteProgramLog, which, unlike
    // WriteLogFile, creates it.
    ASSERT_TRUE(QDir().mkpath(storage.filePath("Log")));
    SetDayLogPath(viewLog);
    WriteProgramLog("third");
    // Cleared again so that later lines do not go to a temporary folder that is gone by then.
    SetDayLogPath(QString());
    if (oldHome.isEmpty())
        qunsetenv("TESK_ZIRURE_HOME");
    else
        qputenv("TESK_ZIRURE_HOME", oldHome);

    // Dropping empty parts removes the piece before the first break, so the sizes are plain line
    // counts.
    const QStringList earlyLines = DecodeWithPython(early).split("\r\n", Qt::SkipEmptyParts);
    const QStringList viewLines = DecodeWithPython(viewLog).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(earlyLines.size(), 2) << earlyLines.join('|').toStdString();
    ASSERT_EQ(viewLines.size(), 1) << viewLines.join('|').toStdString();
    const QStringList lines = earlyLines + viewLines;
    const char* const texts[] = {"first", "second 키", "third"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(kStamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
        // WriteProgramLog takes no level; its lines carry the ERR tag in both files.
        EXPECT_TRUE(lines[i].startsWith("[ERR]")) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith(QString::fromUtf8(texts[i]))) << lines[i].toStdString();
    }
}
