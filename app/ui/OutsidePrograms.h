#pragma once
// Outside programs of the installation (remote support, database switch, user administration, ...), started
// by name from the program folder when present, without waiting.
#include <QString>
#include <QStringList>

// Path of the program in the program folder: the name as given, or without its ".exe"; empty when absent.
QString FindOutsideProgram(const QString& name);
// Starts it when present; false when it is absent or cannot be started.
bool StartOutsideProgram(const QString& name, const QStringList& args = {});
