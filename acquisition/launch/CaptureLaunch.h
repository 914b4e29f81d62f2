#pragma once
// The hand-off of the selected patient to a capture program: the checks (reconstructions, stale capture programs,
// one patient, free disk space, the device self-check), Argument.ini in the program folder, the launcher started
// without waiting, and the free-FOV geometry of the patient's newest panorama for the CT capture programs.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>

class CSelPatForm;
class CToolbarDlg;
class QWidget;
struct PATIENT_TABLE;

// Installs the capture work at start-up: the form's hand-off and free-FOV handlers and the toolbar's capture
// commands.
void InstallCaptureLaunch(CSelPatForm* form, CToolbarDlg* toolbar);

// Hands the form's selected patient to program (a name in the program folder, a relative path below it, a Windows
// path, or a name without extension) and starts the launcher. flag != 0 stops after the stale programs were ended
// (true). False on a refusal (with its message, or silently where the self-check ended it).
bool CallCaptureSW(CSelPatForm* form, const QString& program, int flag);

// The one patient selected in the form's list into patient; none or several selected is told in its box (false).
bool SelectedCapturePatient(CSelPatForm* form, PATIENT_TABLE* patient);

// The low-disk clean-up before a capture: empties TempDown and the work folders' slice and proj folders, in the
// program folder and under the store path, but keeps every capture folder that still holds exposures not yet
// imported (a CaptureInfo.ini or Error_CaptureInfo.ini in it) with its projection twin. Returns the kept folders.
QStringList FreeCaptureDiskSpace(const QString& storePath);

// Refuses (its box shown, true) while the view reconstructs a CT or a panorama.
bool CaptureRefusedForReconstruction(CSelPatForm* form);

// One key of Argument.ini.
struct ArgumentKey {
    QString section;
    const char* key;
    QString value;
};
// Writes the keys in order, each with its retries; true when the last one was written.
bool WriteArgumentKeys(const QString& argumentIni, std::initializer_list<ArgumentKey> keys);
// The work folder the hand-offs announce (WorkFolder of Argument.ini): the 2D import's work folder.
QString CaptureWorkFolder(const CSelPatForm* form);

// The local store's free space before a capture: a warning at 10240 MB or less; at 2048 MB or less the question
// whether to free the work folders (Yes frees them and refuses, with the second notice when asked; No refuses while
// still short). False when the capture must not start.
bool CheckCaptureDiskSpace(QWidget* owner, const QString& storePath, bool noticeAfterFreeing);

// Deletes everything inside folder (files with their attributes cleared, sub-folders with their trees); the folder
// stays. A missing folder, or an entry that cannot be deleted, is passed over.
void ClearFolderContents(const QString& folder);

// The patient's newest panorama's acquisition geometry into the device's parameter files (GeoCal.ini, info_CT.ini)
// and its picture as ./panorama.jpg; the device's default geometry when he has none. 1 when a panorama row was
// found, 0 when none was or the query failed. Nothing is shown.
int PreparePanoFreeFOV(CSelPatForm* form, const QString& patientId);

// Replaces the device text of the form's configuration in memory (the main configuration file keeps its value).
void SetCaptureDeviceName(CSelPatForm* form, const QString& text);

// A file or folder of the program folder named by a relative Windows-form path (".\Temp\Slice", "info_PANO.ini"):
// each part is found without regard to case, as the capture programs' own Windows names are; parts that do not
// exist keep the case given. A native path.
QString ProgramFile(const QString& relativeName);

namespace capture {
// Free megabytes of the volume that holds a store path; tests replace it (an empty function: the real volume).
using DiskFreeSource = std::function<std::int64_t(const QString& storePath)>;
void SetDiskFreeSource(DiskFreeSource source);
std::int64_t DiskFreeMB(const QString& storePath);
} // namespace capture
