#pragma once
// Acquisitions the program takes itself: the pre-check before a scanner source or a sensor program, and the hand-off
// to a sensor program that takes its orders as InputData.xml and leaves a DICOM series in its output folder.
#include <QString>
#include <QStringList>

#include <functional>

class CSelPatForm;
class CViriVedozaView;

// What the waiting job needs; each job holds its own copy.
class CJobSession;

struct ACQUISITION_WAIT_INFO {
    QString program;      // native path of the acquisition program
    QString inputDataXml; // native path of InputData.xml
    QString outputFolder; // native path
    QString patientId;
    QString patientName;
};

// Refuses (its message shown, false) while a reconstruction runs, a capture program is open (one marked program
// alone is tolerated), not exactly one patient is selected, or the store is short of space.
bool PrepareCapture(CSelPatForm* form);
// The checks, Argument.ini, the output folder and its InputData.xml, then the program started and waited for by a
// job of the view, which imports the series it leaves. Nothing is returned; a refusal shows its message.
void CallCaptureSWWithInputData(CSelPatForm* form, const QString& program);
// The job's work: runs the program with InputData.xml as its one argument, waits for it (until it ends, or the
// program shuts down: then nothing is imported and the files stay), imports the series. 1.
int WaitAcquisitionThreadProc(const CJobSession& js, const ACQUISITION_WAIT_INFO& info, const std::function<bool()>& cancelled);

// The output folder of a call: <base>/slice/<patient ID as one safe component><stamp>, made unique when a folder of
// that name exists already (a second call within the same second).
QString AcquisitionOutputFolder(const QString& base, const QString& patientId, const QString& stamp);
// The document InputData.xml holds for a patient and an output folder (UTF-8 text with its declaration).
QByteArray InputDataXml(const QString& patientId, const QString& patientName, const QString& birthDate,
                        const QString& sex, const QString& applyNo, const QString& outputFolder);

// The running-program walks of the two calls over this user's process names, in the order the system lists them:
// true when a capture program is open.
bool PrepareCaptureFindsProgramOpen(const QStringList& processNames);
bool InputDataCallFindsProgramOpen(const QStringList& processNames);
