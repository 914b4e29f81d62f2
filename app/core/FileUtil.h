#pragma once
// Path, text, folder-tree, date and small file helpers. Paths may use "/" or "\" as separator (both count);
// folders are native paths.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>

class QComboBox;

// Text and path helpers.
QString GetDigitString(const QString& text);           // "0"-"9" and "*" only
QString GetFileExt(const QString& path);               // after the last "."; empty without "."
QString GetFileNameFromPath(const QString& path);      // after the last separator; whole path without one
QString GetFolderFromPath(const QString& path, bool withSeparator);
QString GetTokenString(const QString& text, QChar separator, int n); // n-th piece from 1, empty pieces count
int GetTokenCount(const QString& text, QChar separator);             // separators + 1
QByteArray WideToUtf8(const QString& text);                          // UTF-8 bytes (QByteArray keeps the zero)

// Age in whole years on `today` of an eight-digit birth date (YYYYMMDD) as decimal text; never negative.
QString GetAgeFromBirthDate(const QString& birthDate);
QString GetAgeFromBirthDate(const QString& birthDate, const QDate& today);
// Local date/time in format 0..9 (see the table in FileUtil.cpp); other indexes give an empty string.
QString GetCurrentDateTimeString(int formatIndex);
QString GetDateTimeString(int formatIndex, const QDateTime& when);

// Files and folders. None of them follows a symbolic link out of the folder it works on, and none works on an
// empty path or "/".
bool IsFileExist(const QString& path);
bool CreateFolderPath(const QString& baseFolder, const QString& relativePath);
void DeleteFilesByPattern(const QString& wildcardPath);      // files only; "*" and "?" in the last part
void DeleteFolderTree(const QString& folder);                // everything inside; the folder stays
void DeleteFolderTreeExcept(const QString& folder, const QString& keepText); // keeps sub-folders whose name holds keepText
bool DeleteFolderByPattern(const QString& pattern);          // "dir/*.*": dir and all in it; "dir": dir only
void RemoveEmptySubFolders(const QString& folder);           // the folder included when it holds no file
bool RemoveEmptyParentFolders(const QString& baseFolder, const QString& relativePath);
// Free megabytes of the volume of a drive letter (mapped as in ToNativePath) or of a native path; 0 when unknown.
std::uint32_t GetDiskFreeSpaceMB(const QString& driveLetter);
std::uint32_t GetDiskFreeSpaceMBForPath(const QString& nativePath);
void CreateUtf8BomFile(const QString& path);
int CreateUnicodeBomFile(const QString& path); // 0, or the errno of the failure
// Rewrites a headerless 16-bit raw file so that each of rowCount rows of srcWidth pixels becomes targetWidth wide
// (zero-filled). False (file untouched) when srcWidth > targetWidth or the file cannot be read or written.
bool PadRawFileRows(const QString& rawPath, int targetWidth, int rowCount, int srcWidth);
int GetRawFileMaxValue(int width, const QString& rawPath, int rowCount);

// Removes every item and clears the edit text of an editable box.
void ClearComboBox(QComboBox* box);
