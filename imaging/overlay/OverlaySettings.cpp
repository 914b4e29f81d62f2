#include "OverlaySettings.h"

#include "IniFile.h"
#include "Paths.h"

OverlayGridSettings ReadOverlayGridSettings()
{
    const QString ini = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("ViriVedoza.ini"));
    OverlayGridSettings s;
    s.gap = GetPrivateProfileInt(QStringLiteral("DISPLAY"), QStringLiteral("Grid Gap"), 30, ini);
    s.thickness = GetPrivateProfileInt(QStringLiteral("DISPLAY"), QStringLiteral("Grid Thickness"), 1, ini);
    return s;
}
