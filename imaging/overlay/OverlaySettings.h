#pragma once
// Settings the overlay uses while it paints: the grid group of the program's settings snapshot.
#include "ImageSettings.h"

using OverlayGridSettings = tz::GridSettings;

// [DISPLAY] "Grid Gap" (default 30) and "Grid Thickness" (default 1) of the current settings snapshot.
OverlayGridSettings CurrentOverlayGridSettings();
