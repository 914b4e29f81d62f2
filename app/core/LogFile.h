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
// Appends text as it is (UTF-16LE) after setting the byte-order mark of an empty file; a file it creates gets
// createMode. False when nothing was written.
bool AppendLogText(const QString& logPath, const QString& text, bool createIfMissing, int createMode = 0644);
// Deletes "*.txt" files of the folder older than `days` whole days (nothing when days <= 0); returns how many.
int DeleteOldLogFilesInFolder(const QString& folder, int days);
// "<folder>/Log/[YYYY_MM_DD][ip].txt" for a date.
QString BuildDayLogPath(const QString& storageFolder, int year, int month, int day, const QString& ip);

// The day log of this run, for writers with no view at hand (the audit writer): the view names it once it knows
// the main storage; until then (the login) it is today's "<program folder>/Log/[YYYY_MM_DD][ip].txt".
void SetDayLogPath(const QString& path);
QString DayLogPath();
// Appends "[ERR]" (level 0) or "[INF]" (other levels), the time stamp and text to the day log, creating the file
// and its folder when missing. False when nothing was written.
bool WriteDayLog(const QString& text, int level);
// The same day log for code that holds no path (start-up, settings files, the database layer): an "[ERR]" line,
// also written to stderr. Never pass a secret.
void WriteProgramLog(const QString& text);
