#pragma once
// The viewer kit: the folder "Tesk-Viewer" of the program folder, which the CD/DVD/USB dialog puts onto a patient's
// medium. Before each recording its files are refreshed from the program folder; the settings file goes onto the
// medium without the database server, the login and any account, password or share key.
#include <QString>
#include <QStringList>
#include <vector>

struct VIEWER_KIT_FILE {
    QString source;  // name in the program folder
    QString target;  // name in the kit folder
    bool operator==(const VIEWER_KIT_FILE&) const = default;
};

// The kit folder of a program folder.
QString ViewerKitFolder(const QString& programFolder);

// One file a line: source name, a tab (or blanks), kit name. Blank lines and lines starting with '#' or ';' are
// skipped, and so is a line whose names are not single file names.
std::vector<VIEWER_KIT_FILE> ParseViewerKitList(const QString& text);
// The list the program carries.
std::vector<VIEWER_KIT_FILE> ViewerKitList();

// Copies every listed file into the kit folder, each replacing its old copy. A missing source, a missing kit folder
// or a failed copy is skipped without a message. A ".ini" file goes through WriteMediaIni; when that fails the kit
// keeps no copy of it. Returns the kit names written.
QStringList RefreshViewerKit(const QString& programFolder, const std::vector<VIEWER_KIT_FILE>& files);
QStringList RefreshViewerKit(const QString& programFolder);

// Sections and keys that never leave the workstation (names compared without regard to case).
bool IsPrivateIniSection(const QString& section);
bool IsPrivateIniKey(const QString& key);

// Writes target as a copy of the settings file source without its private sections and keys, keeping the file's
// encoding and every other line. False, with nothing left at target, when it cannot be done (source unreadable or
// no text, a write failed).
bool WriteMediaIni(const QString& source, const QString& target, QString* error = nullptr);
