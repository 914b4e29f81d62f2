#pragma once
// The day log: UTF-16LE with byte-order mark, each line written as CR LF + text. Safe from any thread.
#include <QString>

// "[hh:mm:ss.zzz]" of the local time.
QString GetLogTimeStamp();
QString GetViewLogTimeStamp();

// Appends "[ERR]" (level 0) or "[INF]" (levels 1 and 2) lines with time stamp; writes only into an existing file.
void WriteLogFile(const QString& text, int level, const QString& logPath);

// The view's writer: level 0 writes the text unchanged, 1 "[ERR]", 2 "[INF]"; other levels write nothing.
QString FormatViewLogLine(const QString& text, int level);
// Appends "\r\n" + line (UTF-16LE) after setting the byte-order mark; creates the file only when asked.
// False when nothing was written.
bool AppendLogLine(const QString& logPath, const QString& line, bool createIfMissing);
// Deletes "*.txt" files of the folder older than `days` whole days (nothing when days <= 0); returns how many.
int DeleteOldLogFilesInFolder(const QString& folder, int days);
// "<folder>/Log/[YYYY_MM_DD][ip].txt" for a date.
QString BuildDayLogPath(const QString& storageFolder, int year, int month, int day, const QString& ip);

// The program's day log for code that does not hold its path (start-up, settings files, the database layer). Lines
// written before the view opens the day log are held, and written into it, in order, when it sets the path; each
// line also goes to stderr. Never pass a secret.
void SetProgramLogPath(const QString& logPath);
QString ProgramLogPath();
// Writes "[ERR]<time stamp> text".
void WriteProgramLog(const QString& text);
