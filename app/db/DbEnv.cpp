/*
 * Thin forwarding layer that gives the database code its settings, program folder and texts, so
 * that it depends on these few functions instead of the application's own headers. Settings calls
 * all go to the main ini file.
 */
#include "DbEnv.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "Paths.h"

QString DbProgramFolder()
{
    return tz::ProgramFolder();
}

QString DbMainIniPath()
{
    return GetMainIniPath();
}

QString DbIniString(const QString& section, const QString& key, const QString& def)
{
    return tz::IniFile::ReadString(GetMainIniPath(), section, key, def);
}

int DbIniInt(const QString& section, const QString& key, int def)
{
    return tz::IniFile::ReadInt(GetMainIniPath(), section, key, def);
}

bool DbIniWrite(const QString& section, const QString& key, const QString& value)
{
    return WriteIniStringRetry(section, key, value, GetMainIniPath());
}

QString DbText(int section, int index)
{
    return GetMultiString(section, index);
}
