#include "DbEnv.h"

#include "app/core/AppConfig.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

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
