/*
 * Builds the file names of exported images. Fields are cleaned first, then PartsOf picks and
 * orders them by pattern number, and Joined adds the underscores, the number and the extension.
 * FreeExportFileName counts up from 0 until a name is not taken on disk; the other functions work
 * on their arguments alone.
 */
#include "ExportNaming.h"

#include <QDir>
#include <QFileInfo>

QString SafeNameComponent(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool bad = c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('/') ||
                         c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('*') ||
                         c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<') ||
                         c == QLatin1Char('>') || c == QLatin1Char('|');
        out += bad ? QLatin1Char('_') : c;
    }
    // Three dots come out as an underscore and a dot: "a...b" becomes "a_.b". A single dot stays.
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    return out;
}

namespace {

EXPORT_NAME_FIELDS Safe(const EXPORT_NAME_FIELDS& f)
{
    return {SafeNameComponent(f.id), SafeNameComponent(f.name), SafeNameComponent(f.date),
            SafeNameComponent(f.type)};
}

// The parts of a name in the order of the pattern, before the number and the extension.
QStringList PartsOf(int saveFileType, const EXPORT_NAME_FIELDS& f, bool withYear)
{
    // Pattern 5 with the year turns chart 12, Kim, 20240131, PANO into 12_Kim_20240131_2024_PANO.
    // An empty field keeps its place and its underscore.
    switch (saveFileType) {
    case 2: return {f.name};
    case 3: return {f.name, f.id};
    case 4: return {f.id};
    case 5:
        if (withYear)
            return {f.id, f.name, f.date, f.date.left(4), f.type};
        return {f.id, f.name, f.date, f.type};
    case 6: return {f.name, f.date};
    case 7: return {f.type, f.id, f.date};
    default: return {f.id, f.name, f.date, f.type};
    }
}

QString Joined(QStringList parts, const QString& number, const QString& ext)
{
    if (!number.isEmpty())
        parts << number;
    return parts.join(QLatin1Char('_')) + QLatin1Char('.') + ext;
}

} // namespace

QString ExportFileName(int saveFileType, const EXPORT_NAME_FIELDS& fields, const QString& ext, int n)
{
    return Joined(PartsOf(saveFileType, Safe(fields), true), n > 0 ? QString::number(n) : QString(),
                  SafeNameComponent(ext));
}

QString HiddenExportFileName(const QString& date, const QString& ext, int n)
{
    return Joined({SafeNameComponent(date)}, n > 0 ? QString::number(n) : QString(), SafeNameComponent(ext));
}

QString FreeExportFileName(const QString& folder, int saveFileType, const EXPORT_NAME_FIELDS& fields,
                           const QString& ext, bool hide)
{
    const QDir dir(folder);
    // Number 0 is the plain name, so the first clash gives "_1". Nothing reserves the name found:
    // the caller has to write the file before asking for the next one.
    for (int n = 0;; ++n) {
        const QString name = hide ? HiddenExportFileName(fields.date, ext, n)
                                  : ExportFileName(saveFileType, fields, ext, n);
        // A dangling link still occupies the name.
        if (!QFileInfo(dir.filePath(name)).exists() && !QFileInfo(dir.filePath(name)).isSymLink())
            return name;
    }
}

QString CtExportFileName(int saveFileType, const EXPORT_NAME_FIELDS& fields, const QString& ext, int number,
                         bool hide)
{
    // The width is a minimum: 7 gives 0007, while 12345 keeps its five digits.
    const QString nnnn = QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
    if (hide)
        return Joined({}, nnnn, SafeNameComponent(ext));
    return Joined(PartsOf(saveFileType, Safe(fields), false), nnnn, SafeNameComponent(ext));
}

QString ExportTargetFolderText(const QString& editText)
{
    QString folder = editText;
    // Turned before the test below, so "D:/Export/" already ends in a backslash and gets no second
    // one.
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('\\');
    return folder;
}
