#pragma once
// The main configuration file, the interface language and its texts, the device family.
#include <QString>

#include <cstdint>

// <program folder>/ViriVedoza.ini (native path).
QString GetMainIniPath();
// The program folder with a trailing "/".
QString GetExeFolder();
// Creates <program folder>/TempDown; an existing folder stays.
void CreateTempDownFolder();
// Sets the program's DICOM UID root from [DICOM] "DerivedImageUidRoot" of the main configuration file (read at
// start-up and when the program settings are saved). An invalid value leaves the default root; false then.
bool LoadUidRootSetting();

// WritePrivateProfileString (a null value deletes the key, a null key the section); a failure is written into the
// program log with its reason.
bool WriteIniString(const QString& section, const QString& key, const QString& value, const QString& iniPath);
// One write, repeated at once while it fails, at most 200 attempts in all; a write that never succeeded is logged as
// WriteIniString logs it.
bool WriteIniStringRetry(const QString& section, const QString& key, const QString& value, const QString& iniPath);
// The text to write for a value that may be empty: written as "key=", where a null text would delete the key.
inline QString IniValueText(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}
// The decimal text of value ("%d") under section and key, through WriteIniString.
bool WritePrivateProfileInt(const QString& section, int value, const QString& key, const QString& iniPath);
// <program folder>/Keyboard.ini: the on-screen keypad's and keyboard program's settings.
QString GetKeyboardIniPath();
// The number of attempts the last WriteIniStringRetry call of this thread made.
int LastWriteIniStringRetryAttempts();

// Translated text of (section, index) in the selected language; English when the language has none; empty when
// neither has it. At most 259 characters.
QString GetMultiString(int section, int index);
// Selects the language pack by index (0 KOREA ... 11 VIETNAM, see GetLanguageIndex). Unknown indexes keep English.
void InitLangKind(int languageIndex);
// The selected language index, -1 before InitLangKind.
int GetSelectedLanguagePack();

// [LOCAL] "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)" (default "USA") as 0..11; any other value gives 0.
int GetLanguageIndex(const QString& iniPath);
// Index of a language value as GetLanguageIndex gives it; 0 for any other value.
int GetLanguageIndexFor(const QString& languageValue);
bool IsKoreanLanguage(const QString& iniPath);
// Name of a language index ("KOREA" ...), empty outside 0..11.
QString GetLanguageName(int index);
// Specific Character Set (0008,0005) for the configured language (Thai locale: "ISO_IR 192").
QString GetDicomCharacterSet();
QString GetDicomCharacterSetFor(const QString& languageValue);
// Windows font character set number for the system's interface language.
int GetSystemLanguageIndex();
int GetFontCharsetForLangId(std::uint16_t langId);
// Windows language identifier of the system locale (0x0409 for en_US, 0x0412 for ko_KR, ...).
std::uint16_t GetSystemUILanguageId();
// [LOCAL] "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)" as a device mode code, -1 when none.
int GetDeviceMode(const QString& iniPath);
int GetDeviceModeFor(const QString& modeValue);

inline const char* const kLanguageKey = "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)";
inline const char* const kLanguageKeyOld = "LANGUAGE(KOREA,JAPAN,USA)";
inline const char* const kModeKey = "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)";
