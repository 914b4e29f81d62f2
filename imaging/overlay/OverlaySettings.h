#pragma once
// Settings the overlay reads from the main configuration file on every use.

struct OverlayGridSettings {
    int gap = 30;
    int thickness = 1;
};

// [DISPLAY] "Grid Gap" (default 30) and "Grid Thickness" (default 1) of the program's ViriVedoza.ini.
OverlayGridSettings ReadOverlayGridSettings();
