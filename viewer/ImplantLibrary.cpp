/*
 * Lists the implant library's folders and pictures, reads their names into items and builds the
 * names of new pictures. ParseLibraryName is the common reader: the highest number and the crown
 * and implant templates both come from the items it returns for the files LibraryPictures lists.
 * In the other direction, NewLibraryPicturePath checks the title, formats the name and confirms
 * the folder before it returns a path; it creates no file.
 */
#include "ImplantLibrary.h"

#include "ImplantFile.h"

#include "AppConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

QString ImplantBaseFolder() { return GetExeFolder() + QStringLiteral("Implant/"); }

namespace {

QString FileNameOf(const QString& path)
{
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// Leading number of a text as atof reads it ("5.50abc" is 5.5, "A" is 0).
float LeadingNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(0).trimmed().toFloat() : 0.0f;
}

}  // namespace

// Unlike ImplantItemFromPath, this never falls back to the built-in sizes. A missing size stays 0,
// which LoadLibraryTemplates relies on to tell crowns from implants.
IMPLANT_ITEM ParseLibraryName(const QString& path)
{
    IMPLANT_ITEM item;
    item.FilePath = path;
    QString name = FileNameOf(path);
    // Only a word extension goes, so "..._8.50" without one keeps its last size whole.
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z][A-Za-z0-9]*$"));
    name.remove(extension);
    const QStringList fields = name.split(QLatin1Char('_'));
    // Gives an empty text past the last field, which LeadingNumber then reads as 0, so short names
    // need no separate check.
    auto field = [&fields](int i) { return i < fields.size() ? fields[i] : QString(); };
    item.Number = int(LeadingNumber(field(0).left(4)));
    item.Title = field(1);
    item.TotalWidth = LeadingNumber(field(2));
    item.TotalHeight = LeadingNumber(field(3));
    item.CrownWidth = LeadingNumber(field(4));
    item.CrownHeight = LeadingNumber(field(5));
    item.ImplantWidth = LeadingNumber(field(6));
    item.ImplantHeight = LeadingNumber(field(7));
    return item;
}

QString LibrarySizePattern(const IMPLANT_ITEM& item) { return FormatImplantFileBaseName(item); }

QString LibraryFileName(int number, const IMPLANT_ITEM& item)
{
    // Number 12 becomes "0012_". Four digits match the four characters ParseLibraryName reads
    // back, which holds up to 9999.
    return QString::asprintf("%04d_", number) + LibrarySizePattern(item) + QStringLiteral(".png");
}

IMPLANT_ITEM DefaultLibraryItem()
{
    IMPLANT_ITEM item;
    item.FilePath = ImplantBaseFolder() + QStringLiteral("USER/Default.png");
    item.Title = QStringLiteral("Default");
    SetDefaultImplantSizes(item);
    return item;
}

QStringList LibraryFolderNames(const QString& base, QString* templateFolder)
{
    QStringList names{QStringLiteral("USER")};
    // Cleared first so that a path from an earlier call does not survive when there is no TEMPLATE
    // folder.
    if (templateFolder)
        templateFolder->clear();
    const QDir dir(base);
    const QStringList subs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& sub : subs) {
        // Already in the list as its first entry; ignoring case keeps a folder named "user" from
        // appearing twice.
        if (sub.compare(QStringLiteral("USER"), Qt::CaseInsensitive) == 0)
            continue;
        if (sub.compare(QStringLiteral("TEMPLATE"), Qt::CaseInsensitive) == 0) {
            if (templateFolder)
                *templateFolder = dir.filePath(sub);
            continue;
        }
        names.append(sub);
    }
    return names;
}

QStringList LibraryPictures(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // This test is case-sensitive and matches anywhere in the name, so "MyDefault.png" is left out
    // too.
    for (const QFileInfo& f : files)
        if (!f.fileName().contains(QStringLiteral("Default.png")))
            out.append(f.filePath());
    return out;
}

int HighestLibraryNumber(const QStringList& pictures)
{
    // Starting at 0 means that names without a leading number, which read as 0, never raise the
    // result.
    int highest = 0;
    for (const QString& p : pictures)
        highest = std::max(highest, ParseLibraryName(p).Number);
    return highest;
}

LibraryTemplates LoadLibraryTemplates(const QString& folder)
{
    LibraryTemplates t;
    for (const QString& path : LibraryPictures(folder)) {
        IMPLANT_ITEM item = ParseLibraryName(path);
        item.Number = 0;
        // The crown is tested first, so a picture lacking both sizes counts as an implant
        // template, and one with both is skipped. A full list does not end the loop, because the
        // other kind may still have room.
        if (item.CrownWidth == 0.0f || item.CrownHeight == 0.0f) {
            if (t.implants.size() < size_t(kMaxLibraryTemplates))
                t.implants.push_back(item);
        } else if (item.ImplantWidth == 0.0f || item.ImplantHeight == 0.0f) {
            if (t.crowns.size() < size_t(kMaxLibraryTemplates))
                t.crowns.push_back(item);
        }
    }
    return t;
}

QSizeF ComposedPictureSize(QSizeF crown, QSizeF implant, double overlapFraction, bool noOverlap)
{
    const double width = crown.width() > implant.width() ? crown.width() : implant.width();
    // A crown of 70 x 50 over an implant of 50 x 100 with an overlap fraction of 0.1 gives 70 x
    // 145, or 70 x 150 with noOverlap.
    const double overlap = noOverlap ? 0.0 : overlapFraction * crown.height();
    return {width, crown.height() + implant.height() - overlap};
}

bool IsSafeLibraryTitle(const QString& title, QString* why)
{
    // Always returns false, so a check can store its reason and leave in one statement; why is
    // left unchanged when the title passes.
    auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (title.trimmed().isEmpty())
        return refuse(QStringLiteral("The title is empty."));
    if (title.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("The title may not contain \"..\"."));
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : title) {
        // Control characters cannot be shown in the message, so the word "control" stands in for
        // them.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c))
            return refuse(QStringLiteral("The title may not contain the character \"%1\".")
                              .arg(c.unicode() < 0x20 || c.unicode() == 0x7f ? QStringLiteral("control") : QString(c)));
    }
    return true;
}

QString NewLibraryPicturePath(const QString& folder, int number, const IMPLANT_ITEM& item, QString* why)
{
    if (!IsSafeLibraryTitle(item.Title, why))
        return {};
    const QFileInfo dirInfo(folder);
    // Resolves links and is empty for a folder that does not exist. The path below must be built
    // from this form, since the later check compares the target's folder with it as text.
    const QString canonicalFolder = dirInfo.canonicalFilePath();
    if (canonicalFolder.isEmpty() || !dirInfo.isDir()) {
        if (why)
            *why = QStringLiteral("The folder does not exist.");
        return {};
    }
    const QString path = QDir(canonicalFolder).filePath(LibraryFileName(number, item));
    // The picture must sit directly inside the folder, whatever the name turned out to be.
    const QFileInfo target(path);
    if (QDir::cleanPath(target.absolutePath()) != canonicalFolder || target.fileName().contains(QLatin1Char('/'))) {
        if (why)
            *why = QStringLiteral("The picture would not lie inside the folder.");
        return {};
    }
    return path;
}
