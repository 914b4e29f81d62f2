/*
 * Forwards the settings dialogs' requests to the program's path, language-pack, INI and
 * message-box functions. The functions keep no state of their own, and those that depend on the
 * main INI ask for its path on each call. A dialog reads with ReadIni or ReadIniInt, writes with
 * WriteIni and calls MainIniSaved last, because the reload is done there and not in WriteIni.
 */
#include "SettingsEnv.h"

#include "AppConfig.h"
#include "ImageSettings.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QComboBox>

namespace senv {

QString ProgramFolder()
{
    return tz::ProgramFolder();
}

QString MainIniPath()
{
    return GetMainIniPath();
}

QString ProgramFile(const QString& n)
{
    return tz::JoinPath(tz::ProgramFolder(), n);
}

QString Text(int section, int index)
{
    return GetMultiString(section, index);
}

QString Caption(int section, int index, const char* builtIn)
{
    const QString text = GetMultiString(section, index);
    return text.isEmpty() ? QString::fromUtf8(builtIn) : text;
}

QString LocalText(const char* korean, const char* english)
{
    return QString::fromUtf8(IsKoreanLanguage(GetMainIniPath()) ? korean : english);
}

int LanguageIndex()
{
    return GetLanguageIndex(GetMainIniPath());
}

int DeviceMode()
{
    return GetDeviceMode(GetMainIniPath());
}

QString ReadIni(const QString& path, const QString& section, const QString& key, const QString& def)
{
    return tz::IniFile::ReadString(path, section, key, def);
}

int ReadIniInt(const QString& path, const QString& section, const QString& key, int def)
{
    return tz::IniFile::ReadInt(path, section, key, def);
}

void WriteIni(const QString& path, const QString& section, const QString& key, const QString& value)
{
    WriteIniString(section, key, IniValueText(value), path);
}

void MainIniSaved()
{
    tz::ImageSettings::Reload();
    // The UID root may have been changed in the file by hand since start-up.
    LoadUidRootSetting();
}

// A result of 0 can mean a match on the first item, no match or an empty combo box, so it suits
// callers that want a fallback selection.
int FindComboStringIndex(const QComboBox* combo, const QString& text)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == text)
            return i;
    return 0;
}

// A miss stays distinct from a match on item 0 here, unlike in FindComboStringIndex; "abc" finds
// an item "ABC".
int FindComboItemNoCase(const QComboBox* combo, const QString& text)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void ShowMessage(QWidget* parent, const QString& text, const QString& caption)
{
    ::MessageBox(parent, text, caption, MB_OK);
}

} // namespace senv
