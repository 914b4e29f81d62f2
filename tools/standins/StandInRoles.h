#pragma once
// The stand-in's roles that live in files of their own, and the helpers of StandInMain.cpp they share.
#include <QString>
#include <QStringList>

namespace standin {
// The option key of this program's section in the options file; def when absent.
int Option(const QString& key, int def);
QString OptionText(const QString& key);
// $TESK_ZIRURE_HOME, else the stand-in's folder.
QString ProgramFolder();
// One line "field<TAB>field..." appended to the stand-in log.
void Log(const QStringList& fields);

// RVGCapture SENSOR_FOLDER: the sensor program's result file (StandInRvg.cpp).
int RunRvgCapture(const QStringList& args);
// Stella INPUTDATA_XML: the sensor program that takes its orders from InputData.xml (StandInStella.cpp).
int RunStella(const QStringList& args);
} // namespace standin
