/*
 * Looks up the current settings snapshot on every call and returns its grid group by value.
 */
#include "OverlaySettings.h"

OverlayGridSettings CurrentOverlayGridSettings()
{
    return tz::ImageSettings::Current()->grid;
}
