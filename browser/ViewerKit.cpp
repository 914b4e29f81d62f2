/*
 * Refreshes the viewer kit folder with files from the program folder, taking private sections and
 * keys out of ini files on the way. RefreshViewerKit walks source and target pairs, by default
 * parsed from a list in the resources; an .ini target goes through WriteMediaIni, the others are
 * copied as they are. Both ways build a dotted ".part" file beside the target and rename it into
 * place, so the target name never shows a half-written file. Stripping works on the part file, and
 * each step reads it afresh because the step before may have changed it.
 */
#include "ViewerKit.h"

#include "BrowserResources.h"
#include "ImageFiles.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <filesystem>
#include <system_error>

namespace {

// Enough passes for any real file; a file that keeps matching after that is given up rather than looped on.
constexpr int kMaxPasses = 1000;

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool RenameOver(const QString& from, const QString& to)
{
    std::error_code ec;
    // std::filesystem::rename replaces an existing target, which QFile::rename refuses to do. The
    // error_code form reports failure without throwing.
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), ec);
    return !ec;
}

QString PrivateSectionIn(const QStringList& sections)
{
    for (const QString& s : sections)
        if (IsPrivateIniSection(s))
            return s;
    // A null string means no private section is left; the caller tests it with isNull().
    return QString();
}

QString PrivateKeyIn(const QStringList& keys)
{
    for (const QString& k : keys)
        if (IsPrivateIniKey(k))
            return k;
    return QString();
}

// Only the first of several same-named sections is ever read; the later ones would still travel in the bytes, so
// a repeated section is rewritten once with the values that count.
bool MergeRepeatedSections(const QString& path, QString* error)
{
    // Names are compared case-folded, but the first spelling is kept for the rewrite. Sections A,
    // b, a, A put "A" into order once.
    QHash<QString, QString> firstName;
    QSet<QString> repeated;
    QStringList order;
    for (const QString& s : tz::IniFile::SectionNames(path)) {
        const QString folded = s.toCaseFolded();
        if (firstName.contains(folded)) {
            if (!repeated.contains(folded))
                order << firstName.value(folded);
            repeated.insert(folded);
        } else {
            firstName.insert(folded, s);
        }
    }
    for (const QString& section : std::as_const(order)) {
        QStringList keys, values;
        QSet<QString> keySeen;
        for (const QString& line : tz::IniFile::SectionLines(path, section)) {
            // Split at the first '=' only, so "A=b=c" gives key "A" and value "b=c".
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const QString key = line.left(eq);
            // The first of several same-named keys counts: "Port=1" followed by "port=2" keeps 1.
            if (keySeen.contains(key.toCaseFolded()))
                continue;
            keySeen.insert(key.toCaseFolded());
            keys << key;
            values << line.mid(eq + 1);
        }
        // Deletes until no section of this name is listed, in any case, since one call need not
        // remove every copy. The keys and values were gathered above because they are gone after
        // this.
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            const QStringList now = tz::IniFile::SectionNames(path);
            bool present = false;
            for (const QString& s : now)
                present = present || s.compare(section, Qt::CaseInsensitive) == 0;
            if (!present)
                break;
            if (!tz::IniFile::DeleteSection(path, section, error))
                return false;
        }
        // Writing the keys creates the section again. Private keys are left out, so a section that
        // held nothing else does not come back.
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (!IsPrivateIniKey(keys[i]) && !tz::IniFile::WriteString(path, section, keys[i], values[i], error))
                return false;
    }
    return true;
}

bool StripPrivateEntries(const QString& path, QString* error)
{
    // Private sections go first, so the merge below has none to write back. The limit is tested
    // only after another match was found: 1000 deletions may succeed, a match after that fails.
    for (int pass = 0;; ++pass) {
        const QString section = PrivateSectionIn(tz::IniFile::SectionNames(path));
        if (section.isNull())
            break;
        if (pass >= kMaxPasses || !tz::IniFile::DeleteSection(path, section, error))
            return false;
    }
    if (!MergeRepeatedSections(path, error))
        return false;
    for (const QString& section : tz::IniFile::SectionNames(path)) {
        // Searches again after each deletion, so a second private key, or a repeat of the same
        // one, is found on the next pass.
        for (int pass = 0;; ++pass) {
            const QString key = PrivateKeyIn(tz::IniFile::KeyNames(path, section));
            if (key.isNull())
                break;
            if (pass >= kMaxPasses || !tz::IniFile::DeleteKey(path, section, key, error))
                return false;
        }
    }
    return true;
}

}  // namespace

QString ViewerKitFolder(const QString& programFolder)
{
    return tz::JoinPath(programFolder, QStringLiteral("Tesk-Viewer"));
}

std::vector<VIEWER_KIT_FILE> ParseViewerKitList(const QString& text)
{
    std::vector<VIEWER_KIT_FILE> out;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1Char(';')))
            continue;
        // A tab allows blanks inside names: "My Viewer.exe", tab, "viewer.exe" gives two parts.
        // With a blank in place of the tab the line splits into three and is dropped.
        const QStringList parts = t.contains(QLatin1Char('\t')) ? t.split(QLatin1Char('\t'), Qt::SkipEmptyParts)
                                                                 : t.split(blanks, Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        VIEWER_KIT_FILE f{parts[0].trimmed(), parts[1].trimmed()};
        // Both names are later joined to folder paths, so one rejected name drops the whole line.
        if (!IsSafeComponent(f.source) || !IsSafeComponent(f.target))
            continue;
        out.push_back(f);
    }
    return out;
}

std::vector<VIEWER_KIT_FILE> ViewerKitList()
{
    // The resources have to be registered before the ":/" path can be opened. If it cannot be
    // opened the list is empty and a refresh writes nothing.
    InitBrowserResources();
    QFile f(QStringLiteral(":/tz/browser/viewer_kit.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ParseViewerKitList(QString::fromUtf8(f.readAll()));
}

bool IsPrivateIniSection(const QString& section)
{
    // "Loing" is how one older writer spelled the login section.
    const QString s = section.trimmed();
    // Whole names are compared, ignoring case, so a section such as "ServerList" is not matched.
    for (const char* name : {"SERVER", "Login", "Loing"})
        if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool IsPrivateIniKey(const QString& key)
{
    const QString k = key.trimmed().toUpper();
    // These match whole names or endings, so "PATIENT_ID" and "HotKey" are private while "GRID"
    // and "KeyColor" are not. The words below count anywhere in the key, so "SharePath" is private
    // too.
    if (k == QLatin1String("ID") || k.endsWith(QLatin1String("_ID")) || k == QLatin1String("HOSPITALID") ||
        k.endsWith(QLatin1String("KEY")))
        return true;
    for (const char* word : {"PASS", "PWD", "USER", "ACCOUNT", "LOGIN", "SECRET", "TOKEN", "CREDENTIAL", "SHARE"})
        if (k.contains(QLatin1String(word)))
            return true;
    return false;
}

bool WriteMediaIni(const QString& source, const QString& target, QString* error)
{
    SetError(error, QString());
    tz::IniFile::Contents check;
    if (!QFileInfo(source).isFile() || !check.Load(source)) {
        SetError(error, QStringLiteral("%1 cannot be read").arg(source));
        // An older target goes as well, so after a failure no settings file is left under that
        // name.
        QFile::remove(target);
        return false;
    }
    // For "view.ini" the work file is ".view.ini.part" in the same folder, which keeps the final
    // rename within one folder.
    const QString part = QFileInfo(target).dir().filePath(QStringLiteral(".") + QFileInfo(target).fileName() +
                                                          QStringLiteral(".part"));
    // QFile::copy does not overwrite, so a part file left by an interrupted run would make the
    // copy fail.
    QFile::remove(part);
    bool ok = QFile::copy(source, part);
    if (!ok)
        SetError(error, QStringLiteral("%1 cannot be copied to %2").arg(source, part));
    // Runs before the rename, so unstripped settings never appear under the target name.
    ok = ok && StripPrivateEntries(part, error);
    ok = ok && RenameOver(part, target);
    if (!ok) {
        QFile::remove(part);
        // No copy of the settings is better than one that still holds an account.
        QFile::remove(target);
    }
    return ok;
}

QStringList RefreshViewerKit(const QString& programFolder, const std::vector<VIEWER_KIT_FILE>& files)
{
    QStringList written;
    const QString kit = ViewerKitFolder(programFolder);
    // The kit folder is not created here; without it nothing is refreshed.
    if (!QFileInfo(kit).isDir())
        return written;
    for (const VIEWER_KIT_FILE& f : files) {
        const QString source = tz::JoinPath(programFolder, f.source);
        const QString target = tz::JoinPath(kit, f.target);
        // The target's name decides, so a source with another extension is still stripped when it
        // becomes an .ini file.
        if (f.target.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) {
            // A missing source is tested here because WriteMediaIni would delete the target; this
            // way the existing file stays.
            if (QFileInfo(source).isFile() && WriteMediaIni(source, target))
                written << f.target;
            continue;
        }
        if (!QFileInfo(source).isFile())
            continue;
        const QString part = tz::JoinPath(kit, QStringLiteral(".") + f.target + QStringLiteral(".part"));
        QFile::remove(part);
        // If this fails only the part file is removed and the previous target remains, unlike for
        // an ini file.
        if (QFile::copy(source, part) && RenameOver(part, target))
            written << f.target;
        else
            QFile::remove(part);
    }
    return written;
}

QStringList RefreshViewerKit(const QString& programFolder)
{
    return RefreshViewerKit(programFolder, ViewerKitList());
}
