/*
 * Helpers for paths, dates, folder trees and small files, most of which convert their path to
 * native form before touching the disk. The deleting functions share a few building blocks: a
 * guard against dangerous starting points, a split into folder and mask, a listing that includes
 * hidden entries, and a test that does not take links for folders. Because of that test a link met
 * during a deletion is unlinked as an entry and its target stays. The raw-image functions treat a
 * file as headerless rows of 16-bit pixels.
 */
#include "FileUtil.h"

#include "Paths.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {


qsizetype LastSep(const QString& p)
{
    // lastIndexOf gives -1 for a missing separator, so the larger result is the last one of either
    // kind, or -1 without any.
    return std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
}

QString Native(const QString& p)
{
    return tz::ToNativePath(p);
}

// Refuses the paths a deletion must never start from.
bool SafeRoot(const QString& folder)
{
    // Cleaning comes first so that disguised forms are caught too: "/tmp/.." becomes "/" and
    // "a/.." becomes ".".
    const QString clean = QDir::cleanPath(folder);
    return !folder.trimmed().isEmpty() && clean != QLatin1String("/") && clean != QLatin1String(".");
}

bool LStat(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Rests on lstat, so a link to a folder is not a folder here. The deleting functions then unlink
// it instead of descending into its target.
bool IsRealDir(const QString& path)
{
    struct stat st {};
    return LStat(path, &st) && S_ISDIR(st.st_mode);
}

bool RemoveFileEntry(const QString& path)
{
    // Read-only files go too (unlinking needs no right on the file itself); a link is removed, never followed.
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool RemoveDirEntry(const QString& path)
{
    // rmdir refuses a folder that still has entries; several callers rely on this instead of
    // checking first.
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

QStringList Entries(const QString& folder)
{
    // Hidden and System bring in dot files, sockets and broken links. Left out, they would make a
    // folder look empty and keep it from being removed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Deletes everything inside folder; links are removed as entries and never followed.
void EmptyFolder(const QString& folder, const QString& keepText)
{
    for (const QString& name : Entries(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (IsRealDir(path)) {
            // Applies to sub-folders directly inside the starting folder, as the recursion passes
            // an empty text. With keepText "Old", "Old1" stays with its contents, while "X/Old2"
            // goes along with "X".
            if (!keepText.isEmpty() && name.contains(keepText))
                continue;
            EmptyFolder(path, QString());
            RemoveDirEntry(path);
        } else {
            RemoveFileEntry(path);
        }
    }
}

// Folder part and wildcard part of a pattern; "*.*" means every entry, as on Windows.
void SplitPattern(const QString& pattern, QString* folder, QString* mask)
{
    const QString native = Native(pattern);
    const qsizetype s = native.lastIndexOf(QLatin1Char('/'));
    *folder = s < 0 ? QStringLiteral(".") : (s == 0 ? QStringLiteral("/") : native.left(s));
    *mask = s < 0 ? native : native.mid(s + 1);
    // Taken literally, "*.*" would miss names without a dot.
    if (*mask == QLatin1String("*.*"))
        *mask = QStringLiteral("*");
}

bool HasWildcard(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

QStringList Matches(const QString& folder, const QString& mask)
{
    QDir dir(folder);
    // QDir matches name filters without regard to case unless told otherwise, so "*.tmp" also
    // finds "A.TMP".
    dir.setNameFilters({mask});
    return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Native base ending in "/", and the relative path with "\\" as its only separator.
void SplitBaseAndRelative(const QString& baseFolder, const QString& relativePath, QString* base, QString* rel)
{
    *base = Native(baseFolder);
    if (!base->endsWith(QLatin1Char('/')))
        *base += QLatin1Char('/');
    *rel = relativePath;
    rel->replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

QString GetDigitString(const QString& text)
{
    QString out;
    for (QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('*'))
            out += c;
    return out;
}

QString GetFileExt(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString GetFileNameFromPath(const QString& path)
{
    const qsizetype s = LastSep(path);
    return s < 0 ? path : path.mid(s + 1);
}

// A path without a separator comes back whole, not empty. For "C:\\x\\y.txt" the result is
// "C:\\x\\" with the separator and "C:\\x" without.
QString GetFolderFromPath(const QString& path, bool withSeparator)
{
    const qsizetype s = LastSep(path);
    if (s < 0)
        return path;
    return path.left(withSeparator ? s + 1 : s);
}

// Past the last piece the result is empty, just as for an empty piece; CreateFolderPath uses this
// to end its walk.
QString GetTokenString(const QString& text, QChar separator, int n)
{
    if (n < 1)
        return QString();
    const QStringList parts = text.split(separator);
    return n <= parts.size() ? parts[n - 1] : QString();
}

// Empty text counts as one piece, which agrees with the single empty piece that split gives.
int GetTokenCount(const QString& text, QChar separator)
{
    return static_cast<int>(text.count(separator)) + 1;
}

QByteArray WideToUtf8(const QString& text)
{
    return text.toUtf8();
}

// Leading decimal digits as a number, 0 without digits, kept in 16 bits as the stored dates are.
static int LeadingNumber16(const QString& s)
{
    int n = 0;
    for (QChar c : s) {
        // isDigit also accepts digits of other scripts, which lie above '9' and would spoil the
        // subtraction below.
        if (!c.isDigit() || c.unicode() > '9')
            break;
        n = n * 10 + (c.unicode() - '0');
        // Cutting to 16 bits at each step keeps a long run of digits from overflowing the int.
        n &= 0xFFFF;
    }
    return static_cast<std::int16_t>(n);
}

QString GetAgeFromBirthDate(const QString& birthDate, const QDate& today)
{
    int age = today.year() - LeadingNumber16(birthDate.left(4));
    // Month and day are compared as one number. Someone born 19900615 is 34 by year on 2024-06-14,
    // but 615 > 614 takes one off and gives 33; on the 15th it stays 34.
    if (LeadingNumber16(birthDate.right(4)) > today.month() * 100 + today.day())
        --age;
    return QString::number(age < 0 ? 0 : age);
}

QString GetAgeFromBirthDate(const QString& birthDate)
{
    return GetAgeFromBirthDate(birthDate, QDate::currentDate());
}

// For 2024-03-05 14:07:09.042 the formats give: 0 "20240305", 1 "20240305140709", 2
// "20240305140709042", 3 "240305", 4 "140709", 5 "1407", 6 "2024-03-05 14:07:09", 7 "042", 8
// "202403051407", 9 "09042".
QString GetDateTimeString(int formatIndex, const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    auto n = [](int v, int width) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); };
    switch (formatIndex) {
    case 0:
        return n(d.year(), 4) + n(d.month(), 2) + n(d.day(), 2);
    case 1:
        return n(d.year(), 4) + n(d.month(), 2) + n(d.day(), 2) + n(t.hour(), 2) + n(t.minute(), 2) + n(t.second(), 2);
    case 2:
        return GetDateTimeString(1, when) + n(t.msec(), 3);
    case 3:
        return n(d.year() % 100, 2) + n(d.month(), 2) + n(d.day(), 2);
    case 4:
        return n(t.hour(), 2) + n(t.minute(), 2) + n(t.second(), 2);
    case 5:
        return n(t.hour(), 2) + n(t.minute(), 2);
    case 6:
        return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case 7:
        return n(t.msec(), 3);
    case 8:
        return n(d.year(), 4) + n(d.month(), 2) + n(d.day(), 2) + n(t.hour(), 2) + n(t.minute(), 2);
    case 9:
        return n(t.second(), 2) + n(t.msec(), 3);
    default:
        return QString();
    }
}

QString GetCurrentDateTimeString(int formatIndex)
{
    return GetDateTimeString(formatIndex, QDateTime::currentDateTime());
}

bool IsFileExist(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st {};
    // stat follows links, so a link whose target is missing counts as absent. Folders count as
    // existing.
    return ::stat(QFile::encodeName(Native(path)).constData(), &st) == 0;
}

// Creates one level per piece: base "/data" with "a/b" makes "/data/a" and then "/data/a/b". The
// base itself must exist. The result of mkdir is not examined, as it also fails for a folder that
// is already there. A leading separator makes the first piece empty, and then nothing is created.
bool CreateFolderPath(const QString& baseFolder, const QString& relativePath)
{
    QString current, rel;
    SplitBaseAndRelative(baseFolder, relativePath, &current, &rel);
    for (int n = 1;; ++n) {
        const QString piece = GetTokenString(rel, QLatin1Char('\\'), n);
        // ".." would climb out of the base: it ends the walk like an empty piece.
        if (piece.isEmpty() || piece == QLatin1String(".."))
            break;
        current += piece;
        ::mkdir(QFile::encodeName(current).constData(), 0777);
        current += QLatin1Char('/');
    }
    return true;
}

void DeleteFilesByPattern(const QString& wildcardPath)
{
    if (!SafeRoot(wildcardPath))
        return;
    QString folder, mask;
    SplitPattern(wildcardPath, &folder, &mask);
    for (const QString& name : Matches(folder, mask)) {
        const QString path = folder + QLatin1Char('/') + name;
        // Sub-folders that match the mask stay; links to folders are removed like files.
        if (!IsRealDir(path))
            RemoveFileEntry(path);
    }
}

void DeleteFolderTree(const QString& folder)
{
    DeleteFolderTreeExcept(folder, QString());
}

void DeleteFolderTreeExcept(const QString& folder, const QString& keepText)
{
    const QString native = Native(folder);
    if (!SafeRoot(native) || !QFileInfo(native).isDir())
        return;
    EmptyFolder(QDir::cleanPath(native), keepText);
}

bool DeleteFolderByPattern(const QString& pattern)
{
    if (!SafeRoot(pattern))
        return false;
    QString folder, mask;
    SplitPattern(pattern, &folder, &mask);
    if (!HasWildcard(mask)) {
        // A folder named without wildcard: that folder and its contents, nothing above it.
        const QString target = folder + QLatin1Char('/') + mask;
        // Tested again because the check above saw the pattern before its conversion to a native
        // path.
        if (!SafeRoot(target) || !IsRealDir(target))
            return false;
        EmptyFolder(target, QString());
        return RemoveDirEntry(target);
    }
    if (!SafeRoot(folder))
        return false;
    const QStringList matches = Matches(folder, mask);
    if (matches.isEmpty())
        return false;
    for (const QString& name : matches) {
        const QString path = folder + QLatin1Char('/') + name;
        if (IsRealDir(path)) {
            EmptyFolder(path, QString());
            RemoveDirEntry(path);
        } else {
            RemoveFileEntry(path);
        }
    }
    return RemoveDirEntry(folder);
}

// Works from the deepest level up, so a folder holding nothing but empty folders is empty itself
// when its turn comes. Files are left alone.
static bool RemoveEmptyTree(const QString& folder)
{
    bool hasFile = false;
    for (const QString& name : Entries(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (IsRealDir(path))
            RemoveEmptyTree(path);
        else
            hasFile = true;
    }
    // A sub-folder that had to stay is not recorded in hasFile; rmdir then refuses this folder
    // because it is not empty.
    return !hasFile && RemoveDirEntry(folder);
}

void RemoveEmptySubFolders(const QString& folder)
{
    QString native = Native(folder);
    // With a trailing "/" lstat would follow a link to its target and report a folder. A lone "/"
    // is kept for SafeRoot to refuse.
    while (native.size() > 1 && native.endsWith(QLatin1Char('/')))
        native.chop(1);
    if (!SafeRoot(native) || !IsRealDir(native))
        return;
    RemoveEmptyTree(native);
}

bool RemoveEmptyParentFolders(const QString& baseFolder, const QString& relativePath)
{
    QString base, rel;
    SplitBaseAndRelative(baseFolder, relativePath, &base, &rel);
    if (rel.endsWith(QLatin1Char('\\')))
        rel.chop(1);
    const QStringList pieces = rel.split(QLatin1Char('\\'));
    // The pieces are all checked before the first removal, so a path with an empty, "." or ".."
    // piece removes nothing.
    for (const QString& p : pieces)
        if (p.isEmpty() || p == QLatin1String("..") || p == QLatin1String("."))
            return true;
    // Goes from the deepest folder upwards: base "/d/" with "a/b" tries "/d/a/b" and then "/d/a".
    // The base is never tried, as the count of pieces stops at 1. A folder that is not empty keeps
    // its parents too.
    for (qsizetype i = pieces.size(); i >= 1; --i) {
        const QString folder = base + pieces.mid(0, i).join(QLatin1Char('/'));
        if (IsRealDir(folder) && Entries(folder).isEmpty())
            RemoveDirEntry(folder);
    }
    return true;
}

std::uint32_t GetDiskFreeSpaceMBForPath(const QString& nativePath)
{
    QString p = nativePath;
    // Climbs to the nearest existing parent, so a folder still to be created is answered with the
    // volume it would lie on. At the root the parent equals the path, which ends the climb.
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).absolutePath();
        if (up == p)
            break;
        p = up;
    }
    struct statvfs vfs {};
    if (p.isEmpty() || ::statvfs(QFile::encodeName(p).constData(), &vfs) != 0)
        return 0;
    // Widened before multiplying so that large volumes do not overflow. 262144 free blocks of 4096
    // bytes are 2^30 bytes, which the shift by 20 turns into 1024 MB; the result is capped at the
    // largest 32-bit value.
    const unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bfree) * vfs.f_frsize;
    return static_cast<std::uint32_t>(std::min<unsigned long long>(bytes >> 20, 0xFFFFFFFFULL));
}

std::uint32_t GetDiskFreeSpaceMB(const QString& driveLetter)
{
    if (driveLetter.isEmpty())
        return 0;
    // Only the first character counts, so "D", "D:" and "D:\\data" all ask about "D:\\".
    return GetDiskFreeSpaceMBForPath(tz::ToNativePath(driveLetter.left(1) + QStringLiteral(":\\")));
}

// Empties an existing file and leaves just the three-byte UTF-8 mark. Failure to open is not
// reported.
void CreateUtf8BomFile(const QString& path)
{
    QFile f(Native(path));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("\xEF\xBB\xBF", 3);
}

int CreateUnicodeBomFile(const QString& path)
{
    // Uses the system call directly so that the errno of a failure can be returned.
    const int fd = ::open(QFile::encodeName(Native(path)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // The bytes FF FE mark little-endian UTF-16. errno is read before close, which could overwrite
    // it.
    const int rc = ::write(fd, "\xFF\xFE", 2) == 2 ? 0 : errno;
    ::close(fd);
    return rc;
}

bool PadRawFileRows(const QString& rawPath, int targetWidth, int rowCount, int srcWidth)
{
    if (srcWidth < 0 || targetWidth < 0 || rowCount < 0 || srcWidth > targetWidth)
        return false;
    const QString path = Native(rawPath);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray src = in.read(static_cast<qint64>(srcWidth) * rowCount * 2);
    in.close();
    // A file shorter than expected is filled up with zeros, so the row copies below stay inside
    // the buffer. Bytes beyond the last row were not read and are dropped.
    src.resize(static_cast<qsizetype>(srcWidth) * rowCount * 2, '\0');
    // Starts as zeros, so the right end of each widened row needs no further step. With widths 3
    // and 4, row 1 is copied from byte 6 to byte 8 and bytes 14 and 15 stay zero.
    QByteArray out(static_cast<qsizetype>(targetWidth) * rowCount * 2, '\0');
    for (int r = 0; r < rowCount; ++r)
        memcpy(out.data() + static_cast<qsizetype>(r) * targetWidth * 2, src.constData() + static_cast<qsizetype>(r) * srcWidth * 2,
               static_cast<size_t>(srcWidth) * 2);
    // QSaveFile writes to a temporary file and replaces the original at commit, so an early return
    // leaves the old contents intact.
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size())
        return false;
    return save.commit();
}

int GetRawFileMaxValue(int width, const QString& rawPath, int rowCount)
{
    if (width <= 0 || rowCount <= 0)
        return 0;
    QFile in(Native(rawPath));
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = in.read(static_cast<qint64>(width) * rowCount * 2);
    int maxValue = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    // Pixels are put together low byte first, whatever the machine: the bytes 34 12 give 0x1234,
    // or 4660. An odd last byte is ignored, and a short file is measured as far as it goes.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        maxValue = std::max(maxValue, p[i] | (p[i + 1] << 8));
    return maxValue;
}

void ClearComboBox(QComboBox* box)
{
    if (!box)
        return;
    for (int n = box->count(); n > 0; --n)
        box->removeItem(0);
    // A box that is not editable has no line edit. In an editable one, typed text is separate from
    // the items and is cleared on its own.
    if (box->lineEdit())
        box->lineEdit()->clear();
}
