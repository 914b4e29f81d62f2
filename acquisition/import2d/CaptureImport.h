#pragma once
// What every capture import does around its own work: the folders of a capture, the patient of a chart number,
// the store folder, the UIDs, the image row and the patient update, the log lines, and the copy of a stored image
// sent to a storage node. Callable from the import's job thread; the imports take the session, and reach the panels
// and the progress bar through its screen.
#include "ImageData.h"
#include "Session.h"
#include "SharedRecords.h"

#include <QString>

#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class CViriVedozaView;
class CSelPatForm;
class CSWMainWnd;
class CToolbarDlg;
class CMedImage;
struct CONFIG_INFO;
struct IMAGE_INFO;

namespace capimport {

struct CAPTURE_FOLDERS {
    QString work;      // IMAGE_PATH/Temp, or the program folder's Temp with FILE_TYPE 1 (as the hand-off tells it)
    QString incoming;  // work/slice
    QString projRoot;  // work/proj
    QString download;  // TempDown
    QString storeRoot; // the image store of storage "0"
};
CAPTURE_FOLDERS CaptureFolders(const CONFIG_INFO& cfg);

// ---- log ----
// An information line (level 2).
void LogInfo(const CJobSession& js, const QString& text);
// "[ERR]<time stamp> <text>" as plain text (level 0).
void LogError(const CJobSession& js, const QString& text);

// ---- patient ----
enum class PatientLookup { Found, Missing, QueryFailed };
// The patient of a chart number: the selected-patient panel's list first, then the patient row (bound).
PatientLookup FindCapturePatient(const CJobSession& js, const QString& chartNo, PATIENT_TABLE* patient,
                                 QString* error = nullptr);
// The refusal of a capture whose patient could not be read ((20,86) with the database error, then the statement),
// is unknown ((19,45)) or whose chart number cannot be a store folder: shown, logged, the CT import flag
// cleared. False when found is Found and the chart number is usable (nothing done).
bool RefuseCapturePatient(const CJobSession& js, PatientLookup found, const QString& chartNo, const QString& error);

// ---- header ----
// The patient's identity in a capture's header: the chart number and the patient record's name, sex, age, birth
// date, accession number and referring physician.
void FillPatientHeader(IMAGE_INFO* info, const QString& chartNo, const PATIENT_TABLE& patient);
// Study and series date and time from a "yyyyMMddhhmmsszzz" time stamp.
void SetCaptureDates(IMAGE_INFO* info, const QString& stamp);

// ---- store ----
// A chart number that can be exactly one folder level of the store: not empty, no "/" or "\", not "." or "..",
// no control character.
bool IsChartFolderName(const QString& chartNo);
// FILE_PATH of a capture: "<chart>\<date>\<sub>\" (sub "MULTI_2D" or "CT3D").
QString StoreRelativeFolder(const QString& chartNo, const QString& studyDate, const QString& sub);
// The native folder of a relative folder under the store root, created level by level; empty when it could not be
// made.
QString MakeStoreFolder(const QString& storeRoot, const QString& relativeFolder);

// Moves a file, replacing the target; across volumes a copy and a delete. False when it is not moved.
bool MoveCaptureFile(const QString& from, const QString& to);
// What an import moved into the store or made there, so that a failure leaves the capture as the capture program
// left it and nothing of it in the store.
struct CaptureUndo {
    std::vector<std::pair<QString, QString>> moved; // from, to
    QStringList made;
    void Revert();
};

// ---- UIDs ----
// The capture's UIDs under the program's root; each one that would not be a valid UID (a leading zero, longer
// than 64) is replaced by a new unique one.
QString CaptureStudyUid(const QString& stamp, int counter);
// The root and the accession number, when that makes a valid UID; empty otherwise.
QString AccessionStudyUid(const QString& applyNo);
QString CaptureSeriesUid(const QString& studyUid, int seriesNumber);
// secondAndMs: "%02d%03d" of the second and millisecond.
QString CaptureSopUid(const QString& seriesUid, const QString& secondAndMs);

// ---- rows ----
// The acquisition values of a capture's image row.
struct CAPTURE_VALUES {
    QString kvp, ma, exposureTime, dose;
};
// The image row of a stored file from its header: UIDs, patient, series and instance numbers, date, time and
// modality, storage "0".
IMAGE_TABLE CaptureImageRow(const IMAGE_INFO& info, const QString& fileName, const QString& relativeFolder,
                            const QString& typeCode, const QString& typeCodeSub);
// The image row with CAP_STATE '1' and the acquisition values, looked up when the insert's answer was lost; the
// reason in *error when it is not Done.
RowWrite InsertCaptureRow(const CJobSession& js, const IMAGE_TABLE& row, const CAPTURE_VALUES& values,
                      QString* error = nullptr);
// PATIENT_MATCH 'Y', LAST_STUDY_DATE and LAST_STUDY_DTTM (now).
bool MarkPatientExamined(const CJobSession& js, const QString& chartNo, const QString& studyDate,
                         QString* error = nullptr);

// ---- panels ----
// The selected-patient panel of a view (null when the view has none). GUI thread.
CSelPatForm* SelPatForm(CViriVedozaView* view);
// The session's screen over a view's patient panel, toolbar and tab window (what touches them runs on the GUI
// thread).
std::shared_ptr<ISessionScreen> MakePanelScreen(CSelPatForm* form, CToolbarDlg* toolbar, CSWMainWnd* tabs);

// An import's error box, shown by the session's screen.
void ShowBox(const CJobSession& js, const QString& text, const QString& caption = QString());
// Deletes a file whatever its attributes; true when it is gone.
bool DeleteFileForce(const QString& path);

// The chart programs' copies of a stored image, through the session's hand-outs (none without them).
void ExportToCharts(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& kind, int number);

// The copy of a stored file sent to a storage node: written as copyPath with the stored pixels as they are (with
// utf8Name, patientName in UTF-8 under "ISO_IR 192"), sent, and its row marked. True when sent.
bool SendStoredCopy(const CJobSession& js, const QString& storedPath, const QString& copyPath, int node, bool utf8Name,
                    const QString& patientName, const QString& sopInstanceUid);

} // namespace capimport
