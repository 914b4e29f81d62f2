/*
 * Reads the settings that capture programs leave in an INI file and marks that file when its
 * capture cannot be imported. IsNewRecon tells which spelling of the section names the file uses,
 * and its answer goes into SectionName, whose result the Read functions take. MarkCaptureFailed
 * writes the reason into the file and then renames it through RenameToErrorFile. Nothing is
 * cached: each read goes back to the file by its path.
 */
#include "CaptureInfoFile.h"

#include "Encoding.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace capinfo {

namespace {

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The decimal point of the capture programs is always ".", whatever locale the program runs in.
locale_t CNumericLocale()
{
    // Created once, on first use, and kept for the life of the program; C++ makes this
    // initialisation thread-safe. Passing it to each conversion leaves the program's global locale
    // alone.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return c;
}

QString FileNameOf(const QString& path)
{
    // Both separators count, so a Windows path is cut correctly on any platform. With neither
    // present both searches give -1, and the whole text is the name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

QString SectionName(Section section, bool newRecon)
{
    switch (section) {
    case Section::CT:
        return newRecon ? QStringLiteral("CTsettings") : QStringLiteral("CT settings");
    case Section::Recon:
        return newRecon ? QStringLiteral("ReconSettings") : QStringLiteral("Recon Settings");
    case Section::TwoD:
        return newRecon ? QStringLiteral("2Dsetting") : QStringLiteral("2D setting");
    case Section::Patient:
        return newRecon ? QStringLiteral("PatientInfo") : QStringLiteral("Patient Info");
    }
    return QString();
}

bool IsNewRecon(const QString& path)
{
    // Compared as text: only exactly "1" selects the new names, while "01", or a missing file or
    // key, means the old ones.
    return ReadText(path, QStringLiteral("Recon"), QStringLiteral("NewRecon"), QStringLiteral("0"), 256) ==
           QLatin1String("1");
}

// Only the last four characters before the last dot count: "C:\cap\img0012.raw" gives 12. A
// shorter name, or one like "pano_123.raw" whose last four are "_123", gives 0, which cannot be
// told from a real "0000".
int ImageNumber(const QString& imageFile)
{
    const QString name = FileNameOf(imageFile);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString digits = (dot < 0 ? name : name.left(dot)).right(4);
    int number = 0;
    if (digits.size() == 4) {
        bool all = true;
        for (const QChar c : digits)
            all = all && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (all)
            number = digits.toInt();
    }
    return number;
}

QString ImageSectionName(const QString& imageFile)
{
    // The number is padded to two digits but not cut: 3 gives "Image Info = 03" and 123 gives
    // "Image Info = 123".
    return QString::asprintf("Image Info = %02d", ImageNumber(imageFile));
}

QString ReadText(const QString& path, const QString& section, const QString& key, const QString& def, int bufferChars)
{
    // The default goes through the same buffer as a value would.
    const QString value = tz::IniFile::ReadString(path, section, key, def);
    // bufferChars counts the terminating zero of a C buffer, so 256 keeps up to 255 characters,
    // and 0 or 1 gives an empty text.
    return tz::CutToChars(value, std::max(0, bufferChars - 1));
}

int ReadInt(const QString& path, const QString& section, const QString& key, int def)
{
    return tz::IniFile::ReadInt(path, section, key, def);
}

// Reads the longest leading number and ignores the rest: "0.25mm" gives 0.25, and "0,25" gives 0
// because the comma ends it. A missing key or a text without a number also gives 0.0, so callers
// cannot tell those from a stored zero.
double ReadDecimal(const QString& path, const QString& section, const QString& key, int bufferChars)
{
    const QByteArray text = ReadText(path, section, key, QString(), bufferChars).toLatin1();
    char* end = nullptr;
    const double value = strtod_l(text.constData(), &end, CNumericLocale());
    return end == text.constData() ? 0.0 : value;
}

bool WriteInt(const QString& path, const QString& section, const QString& key, int value, QString* error)
{
    return tz::IniFile::WriteString(path, section, key, QString::asprintf("%d", value), error);
}

QString ErrorFileName()
{
    return QStringLiteral("Error_CaptureInfo.ini");
}

bool MarkCaptureFailed(const QString& path, const QString& reason, const QString& query, QString* error)
{
    // The new name is what keeps the capture from being imported again, so it is given even when the reason could
    // not be written.
    if (!QFileInfo(path).isFile()) {
        SetError(error, QStringLiteral("%1 does not exist").arg(path));
        return false;
    }
    QString writeError;
    // Written before the renaming, because afterwards path no longer names this file. The query is
    // added only when the reason went in, so writeError keeps the first failure.
    bool written = tz::IniFile::WriteString(path, QStringLiteral("Error"), QStringLiteral("Reason"), reason, &writeError);
    if (written && !query.isEmpty())
        written = tz::IniFile::WriteString(path, QStringLiteral("Error"), QStringLiteral("Query"), query, &writeError);
    if (!RenameToErrorFile(path, error))
        return false;
    // False here comes after a successful renaming: the file already has its error name, and only
    // the explanation in it is incomplete.
    if (!written) {
        SetError(error, writeError);
        return false;
    }
    return true;
}

bool RenameToErrorFile(const QString& path, QString* error)
{
    const QFileInfo source(path);
    if (!source.isFile()) {
        SetError(error, QStringLiteral("%1 does not exist").arg(path));
        return false;
    }
    const QDir folder = source.absoluteDir();
    const QString target = folder.filePath(ErrorFileName());
    // One mark per folder: an older one under another spelling goes as well.
    const QStringList older = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : older) {
        // On a case-sensitive file system "error_captureinfo.ini" can exist beside the target and
        // would not be replaced by the renaming. The source is excepted, as it may itself carry
        // such a spelling and would be deleted before it could be renamed.
        if (name != ErrorFileName() && name.compare(ErrorFileName(), Qt::CaseInsensitive) == 0 &&
            folder.filePath(name) != source.absoluteFilePath())
            QFile::remove(folder.filePath(name));
    }
    // rename() replaces an existing target in one step.
    if (std::rename(QFile::encodeName(source.absoluteFilePath()).constData(), QFile::encodeName(target).constData()) !=
        0) {
        SetError(error, QStringLiteral("%1 could not be renamed to %2: %3")
                            .arg(path, target, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

} // namespace capinfo
