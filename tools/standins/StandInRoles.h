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
QString OptionText(const QString& key, const QString& def);
// One line "field<TAB>field..." appended to the stand-in log.
void Log(const QStringList& fields);
// Writes the whole file; false with the reason when it could not.
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error);
// 16-bit little-endian samples, a ramp whose seed tells one image from another.
QByteArray RawRamp(int width, int height, int seed);

// An INI text as the capture programs write it: CR LF, 8-bit.
class IniText {
public:
    void Section(const QString& name) { m_text += QLatin1Char('[') + name + QStringLiteral("]\r\n"); }
    void Key(const char* key, const QString& value)
    {
        m_text += QLatin1String(key) + QLatin1Char('=') + value + QStringLiteral("\r\n");
    }
    // Whole or not at all: an import may look at the folder at any moment.
    bool Save(const QString& path, QString* error) const;

private:
    QString m_text;
};

// A text as one dump value: no line breaks and no closing bracket, which would end the value early (UTF-8).
QByteArray DumpText(const QString& text);
// A UID of the "2.25" form: the decimal value of a new random UUID (StandInStella.cpp).
QString NewUid();
// DCMTK's dump2dcm from PATH, writing out from the dump file as explicit VR little endian; false with the reason
// (StandInStella.cpp).
bool RunDump2Dcm(const QString& dumpPath, const QString& out, QString* error);

// RVGCapture SENSOR_FOLDER: the sensor program's result file (StandInRvg.cpp).
int RunRvgCapture(const QStringList& args);
// Stella INPUTDATA_XML: the sensor program that takes its orders from InputData.xml (StandInStella.cpp).
int RunStella(const QStringList& args);
// dcm2stl /i:LIST /o:STL /t:THRESHOLD: the CT program's STL converter (StandInStl.cpp).
int RunDcm2Stl(const QStringList& args);
// A name the 3D-viewer list knows (OnDemand3DApp, Tesk3D, Xelis, VURA, MEGAGEN, R2Gate, InVivoDental; case aside)
// (StandIn3D.cpp).
bool IsViewer3DName(const QString& name);
// The 3D viewer started with a command line: its folder, the files of its reading script, the own viewer's
// "Tesk3DOpen", and what the options have it leave behind: saved projects with their notices, screenshots
// (StandIn3D.cpp).
int RunViewer3D(const QString& name, const QStringList& args);
// Make "ct" and "ct-dcm": the capture folder name under captureTo (its projection twin first under ProjTo), slices
// of width x height; the folder, or empty with *error (StandInCt.cpp).
QString MakeCtCapture(bool dicomSlices, const QString& captureTo, const QString& name, int width, int height,
                      QString* error);
} // namespace standin
