#pragma once
// The nine image kinds a patient search can be restricted to, in their fixed order: the extended search dialog's
// buttons, the keys of section ExtendedSearch of the main INI and the TYPE_CODE each one stands for.
#include <QString>
#include <QStringList>

struct SearchKind {
    const char* iniKey;  // key in [ExtendedSearch]
    const char* code;    // IMAGE.TYPE_CODE
    int buttonId;        // control of the extended search dialog
    const char* text;    // its button text
};

inline constexpr int kSearchKindCount = 9;
inline constexpr const char* kIniAllImage = "All Image";
inline constexpr const char* kIniExtendedSearch = "ExtendedSearch";

inline const SearchKind* SearchKinds()
{
    static const SearchKind kinds[kSearchKindCount] = {
        {"CT", "01", 1283, "CT"},
        {"CT Project", "02", 1286, "CT Project"},
        {"CT Capture", "07", 1202, "CT Capture"},
        {"Panorama", "03", 1284, "PANORAMA"},
        {"Cephalo", "04", 1287, "CEPHALO"},
        {"Intra-Oral Sensor", "05", 1203, "Intra-Oral Sensor"},
        {"Camera", "06", 1285, "CAMERA"},
        {"TMJ", "08", 1201, "TMJ"},
        {"Dynamic-TMJ", "09", 1204, "Dynamic-TMJ"},
    };
    return kinds;
}

// The marks of the search form's button 1022.
inline QString AllImagesMark() { return QString(QChar(0x25B6)); }      // "▶"
inline QString FilteredImagesMark() { return QString(QChar(0x25B7)); } // "▷"
