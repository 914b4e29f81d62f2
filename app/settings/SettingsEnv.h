#pragma once
// What the settings dialogs need of the program environment, in one place.
#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

namespace senv {

QString MainIniPath();                 // ViriVedoza.ini in the program folder
QString ProgramFolder();               // native, no trailing "/"
QString ProgramFile(const QString& n); // a file beside the program
QString Text(int section, int index);  // translated interface text
// A caption from the language pack; the built-in text where no pack (not even the English one) has it.
QString Caption(int section, int index, const char* builtIn);
// A built-in text of our own: Korean when the interface language is Korean, else English.
QString LocalText(const char* korean, const char* english);
int LanguageIndex();                   // interface language index of the main INI
int DeviceMode();                      // device mode code of the main INI

// INI access with the Windows profile rules.
QString ReadIni(const QString& path, const QString& section, const QString& key, const QString& def = QString());
int ReadIniInt(const QString& path, const QString& section, const QString& key, int def);
void WriteIni(const QString& path, const QString& section, const QString& key, const QString& value);
// After a dialog's last write of the main INI: the program's settings snapshot and the DICOM UID root are loaded
// again, so images painted, loaded or made from now on follow the new values.
void MainIniSaved();

// Index of the first item equal to text (case-sensitive), 0 when none matches.
int FindComboStringIndex(const QComboBox* combo, const QString& text);
// Index of the first item equal to text without regard to case, -1 when none.
int FindComboItemNoCase(const QComboBox* combo, const QString& text);

// Modal message box with an OK button; goes through the program's message-box layer.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption = QString());

} // namespace senv
