#pragma once
// What the database layer needs of the program around it: settings file, program folder, texts, log.
#include <QString>

QString DbMainIniPath();
QString DbProgramFolder();
QString DbIniString(const QString& section, const QString& key, const QString& def);
int DbIniInt(const QString& section, const QString& key, int def);
bool DbIniWrite(const QString& section, const QString& key, const QString& value);
// Translated text (section, index) of the language pack.
QString DbText(int section, int index);
