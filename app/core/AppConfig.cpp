/*
 * Reads and writes INI settings and turns the stored language and device texts into the numbers
 * and names used elsewhere. A language text becomes an index, and the pack selected with
 * InitLangKind then supplies the texts of GetMultiString; the same setting, read separately, picks
 * the DICOM character set. The system locale takes another path, first to a Windows language
 * identifier and then to a font character set number. Failed writes are logged here, and the
 * attempt count of the retrying write is kept per thread.
 */
#include "AppConfig.h"

#include "LanguagePack.h"
#include "LogFile.h"

#include "DicomUid.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QLocale>

QString GetMainIniPath()
{
    return tz::ProgramFolder() + QStringLiteral("/ViriVedoza.ini");
}

QString GetExeFolder()
{
    return tz::ProgramFolder() + QLatin1Char('/');
}

void CreateTempDownFolder()
{
    QDir().mkpath(tz::ProgramFolder() + QStringLiteral("/TempDown"));
}

bool LoadUidRootSetting()
{
    const QString root = GetPrivateProfileString(QStringLiteral("DICOM"), QStringLiteral("DerivedImageUidRoot"),
                                                 QString(), GetMainIniPath());
    return tz::SetUidRoot(root);
}

// Per thread, so a caller reads the count of its own last write even while other threads are
// writing.
static thread_local int t_lastRetryAttempts = 0;

// Belongs straight after the failed write: the reason is fetched from LastWriteError here, not
// passed in.
static void LogIniWriteFailure(const QString& section, const QString& key)
{
    WriteProgramLog(QStringLiteral("INI write of [%1] %2 failed: %3").arg(section, key, tz::IniFile::LastWriteError()));
}

bool WriteIniString(const QString& section, const QString& key, const QString& value, const QString& iniPath)
{
    if (WritePrivateProfileString(section, key, value, iniPath))
        return true;
    LogIniWriteFailure(section, key);
    return false;
}

// The value stands between section and key here, unlike in WriteIniString, so two text arguments
// copied from there do not line up.
bool WritePrivateProfileInt(const QString& section, int value, const QString& key, const QString& iniPath)
{
    return WriteIniString(section, key, QString::number(value), iniPath);
}

QString GetKeyboardIniPath()
{
    return tz::ProgramFolder() + QStringLiteral("/Keyboard.ini");
}

bool WriteIniStringRetry(const QString& section, const QString& key, const QString& value, const QString& iniPath)
{
    for (int attempt = 1; attempt <= 200; ++attempt) {
        // Stored before the try, so success on the third attempt leaves 3 and complete failure
        // leaves 200.
        t_lastRetryAttempts = attempt;
        if (WritePrivateProfileString(section, key, value, iniPath))
            return true;
    }
    // Logged once after the last attempt, so a passing failure that a later attempt overcomes
    // leaves no log entry.
    LogIniWriteFailure(section, key);
    return false;
}

int LastWriteIniStringRetryAttempts()
{
    return t_lastRetryAttempts;
}

QString GetMultiString(int section, int index)
{
    return tz::LanguagePack::Instance().Text(section, index).left(259);
}

void InitLangKind(int languageIndex)
{
    tz::LanguagePack::Instance().Select(languageIndex);
}

int GetSelectedLanguagePack()
{
    return tz::LanguagePack::Instance().Selected();
}

// The position is the language index, so the order must stay: KOREA is 0, USA is 2, VIETNAM is 11.
// The bound 12 is repeated in GetLanguageName and GetLanguageIndexFor and has to change with the
// table.
static const char* const kLanguageNames[] = {"KOREA",  "JAPAN", "USA",   "RUSSIA",   "CHINA",   "TURKISH",
                                             "TAIWAN", "FRANCE", "SPAIN", "PORTUGAL", "GERMANY", "VIETNAM"};

QString GetLanguageName(int index)
{
    if (index < 0 || index >= 12)
        return QString();
    return QString::fromLatin1(kLanguageNames[index]);
}

static QString ReadLanguage(const QString& iniPath, const QString& def)
{
    return GetPrivateProfileString(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), def, iniPath).left(259);
}

// A missing setting and an unknown one differ: without the key the default "USA" gives 2, while an
// unrecognised text gives 0, the index of KOREA.
int GetLanguageIndex(const QString& iniPath)
{
    return GetLanguageIndexFor(ReadLanguage(iniPath, QStringLiteral("USA")));
}

// The comparison is exact and case-sensitive, so "usa" is not found and gives 0.
int GetLanguageIndexFor(const QString& v)
{
    for (int i = 0; i < 12; ++i)
        if (v == QLatin1String(kLanguageNames[i]))
            return i;
    return 0;
}

bool IsKoreanLanguage(const QString& iniPath)
{
    // Compares the text and not the index, because index 0 also stands for unrecognised values.
    return ReadLanguage(iniPath, QStringLiteral("USA")) == QLatin1String("KOREA");
}

QString GetDicomCharacterSetFor(const QString& lang)
{
    if (lang == QLatin1String("USA"))
        return QStringLiteral("ISO 2022 IR 6");
    // The backslash separates the values of a DICOM multi-valued element. A leading one leaves the
    // first value empty, which means the default repertoire, with the Korean set as the second
    // value.
    if (lang == QLatin1String("KOREA"))
        return QStringLiteral("\\ISO 2022 IR 149");
    if (lang == QLatin1String("JAPAN"))
        return QStringLiteral("ISO 2022 IR 87\\ISO 2022 IR 159\\ISO 2022 IR 13\\ISO_IR 13");
    if (lang == QLatin1String("RUSSIA"))
        return QStringLiteral("ISO 2022 IR 144");
    static const char* const utf8Langs[] = {"CHINA", "FRANCE", "SPAIN", "TAIWAN", "PORTUGAL", "GERMANY"};
    for (const char* n : utf8Langs)
        if (lang == QLatin1String(n))
            return QStringLiteral("ISO_IR 192");
    return QStringLiteral("ISO 2022 IR 6");
}

QString GetDicomCharacterSet()
{
    // The Thai locale is tested first and overrides the configured language, as Thai is not among
    // the language names.
    if (QLocale().language() == QLocale::Thai)
        return QStringLiteral("ISO_IR 192");
    // The default here is KOREA, not the USA of GetLanguageIndex, so a missing setting gives
    // "\\ISO 2022 IR 149".
    return GetDicomCharacterSetFor(ReadLanguage(GetMainIniPath(), QStringLiteral("KOREA")));
}

int GetFontCharsetForLangId(std::uint16_t id)
{
    // A Windows language identifier holds the primary language in its low 10 bits and the
    // sublanguage above them: 0x0809 splits into primary 0x09 and sub 2, which gives 0 below.
    const int primary = id & 0x3FF;
    const int sub = id >> 10;
    if (primary == 0x01 && sub >= 1 && sub <= 16)
        return 178;
    if (primary == 0x09 && sub >= 1 && sub <= 13)
        return 0;
    if (primary == 0x0A && sub >= 1 && sub <= 20)
        return 238;
    switch (id) {
    case 0x0404:
    case 0x0C04:
        return 136;
    case 0x0804:
    case 0x1004:
    case 0x1404:
        return 134;
    case 0x0411:
        return 128;
    case 0x0419:
        return 204;
    case 0x0408:
        return 161;
    case 0x040D:
        return 177;
    case 0x041E:
        return 222;
    case 0x041F:
        return 162;
    case 0x042A:
        return 163;
    // Korean (0x0412) ends here, and so does the 0x0000 that GetSystemUILanguageId returns for a
    // language it does not list.
    default:
        return 129;
    }
}

// The territory is consulted only where one language has several identifiers here. Chinese in Hong
// Kong gives 0x0C04, and Chinese in a territory not named below gives 0x0804.
std::uint16_t GetSystemUILanguageId()
{
    const QLocale loc = QLocale::system();
    const QLocale::Territory t = loc.territory();
    switch (loc.language()) {
    case QLocale::Korean:
        return 0x0412;
    case QLocale::Japanese:
        return 0x0411;
    case QLocale::Russian:
        return 0x0419;
    case QLocale::Greek:
        return 0x0408;
    case QLocale::Hebrew:
        return 0x040D;
    case QLocale::Thai:
        return 0x041E;
    case QLocale::Turkish:
        return 0x041F;
    case QLocale::Vietnamese:
        return 0x042A;
    case QLocale::French:
        return 0x040C;
    case QLocale::German:
        return 0x0407;
    case QLocale::Portuguese:
        return t == QLocale::Brazil ? 0x0416 : 0x0816;
    case QLocale::Arabic:
        return t == QLocale::SaudiArabia ? 0x0401 : t == QLocale::Egypt ? 0x0C01 : 0x0401;
    case QLocale::Spanish:
        return t == QLocale::Mexico ? 0x080A : 0x0C0A;
    case QLocale::Chinese:
        if (t == QLocale::Taiwan)
            return 0x0404;
        if (t == QLocale::HongKong)
            return 0x0C04;
        if (t == QLocale::Singapore)
            return 0x1004;
        if (t == QLocale::Macao)
            return 0x1404;
        return 0x0804;
    case QLocale::English:
        switch (t) {
        case QLocale::UnitedKingdom:
            return 0x0809;
        case QLocale::Australia:
            return 0x0C09;
        case QLocale::Canada:
            return 0x1009;
        case QLocale::India:
            return 0x4009;
        default:
            return 0x0409;
        }
    // The C locale, in use when the environment sets no language, counts as US English.
    case QLocale::C:
        return 0x0409;
    default:
        return 0x0000;
    }
}

// Despite the name, the result is a font character set number and not an index into
// kLanguageNames: a Japanese system gives 0x0411 and so 128.
int GetSystemLanguageIndex()
{
    return GetFontCharsetForLangId(GetSystemUILanguageId());
}

int GetDeviceModeFor(const QString& v)
{
    // The first entry contained in the value wins, so a longer name must precede the shorter one
    // inside it. With "V-LUMA" ahead of "V-LUMA_ALL", the value "V-LUMA_ALL" would give 6 instead
    // of 7.
    static const struct {
        const char* text;
        int code;
    } table[] = {{"FALMERO", 0}, {"KALSEN-C", 1}, {"KALSEN", 1},      {"TMJ", 2},    {"BREVON-C", 3},
                 {"BREVON", 3},  {"V-LUMA_ALL", 7}, {"V-LUMA", 6}, {"ARC-Z_ALL", 10}, {"ARC-Z", 9}};
    for (const auto& e : table)
        if (v.contains(QLatin1String(e.text)))
            return e.code;
    return -1;
}

// Without the key the value is empty, contains no table entry and gives -1.
int GetDeviceMode(const QString& iniPath)
{
    return GetDeviceModeFor(
        GetPrivateProfileString(QStringLiteral("LOCAL"), QString::fromLatin1(kModeKey), QString(), iniPath).left(255));
}
