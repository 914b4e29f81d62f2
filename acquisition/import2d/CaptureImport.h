#pragma once
// What every capture import does around its own work: the folders of a capture, the patient of a chart number,
// the store folder, the UIDs, the image row and the patient update, the panels of the view, the progress bar, the
// log lines, and the copy of a stored image sent to a storage node. Callable from the import's job thread: what
// touches a window runs on the GUI thread.
#include "ImageData.h"
#include "SharedRecords.h"

#include <QString>

#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class CViriVedozaView;
class CSelPatForm;
class CImageViewWnd;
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
void LogInfo(CViriVedozaView* view, const QString& text);
// "[ERR]<time stamp> <text>" as plain text (level 0).
void LogError(CViriVedozaView* view, const QString& text);

// ---- patient ----
enum class PatientLookup { Found, Missing, QueryFailed };
// The first record of the selected-patient panel's list with this PATIENT_ID (exact), copied; false when none.
bool FindListedPatient(CViriVedozaView* view, const QString& chartNo, PATIENT_TABLE* patient);
// The patient of a chart number: the selected-patient panel's list first, then the patient row (bound).
PatientLookup FindCapturePatient(CViriVedozaView* view, const QString& chartNo, PATIENT_TABLE* patient,
                                 QString* error = nullptr);
// The refusal of a capture whose patient could not be read ((20,86) with the database error, then the statement),
// is unknown ((19,45)) or whose chart number cannot be a store folder: shown, logged, the view's import flag
// cleared. False when found is Found and the chart number is usable (nothing done).
bool RefuseCapturePatient(CViriVedozaView* view, PatientLookup found, const QString& chartNo, const QString& error);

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
RowWrite InsertCaptureRow(CViriVedozaView* view, const IMAGE_TABLE& row, const CAPTURE_VALUES& values,
                      QString* error = nullptr);
// PATIENT_MATCH 'Y', LAST_STUDY_DATE and LAST_STUDY_DTTM (now).
bool MarkPatientExamined(CViriVedozaView* view, const QString& chartNo, const QString& studyDate,
                         QString* error = nullptr);

// ---- panels (GUI thread, waited for) ----
// The listed patient of the chart number gets the match "Y" and "CURRENT" (and the ticked icon with tickIcon); the
// panel's image list and the viewer take the record when they show that patient.
void ShowStoredImage(CViriVedozaView* view, const IMAGE_TABLE& record, bool tickIcon);
// Only the listed patient's marking of ShowStoredImage.
void MarkListedCurrent(CViriVedozaView* view, const QString& chartNo, bool tickIcon);
// The selected-patient panel (null when the view has none).
CSelPatForm* SelPatForm(CViriVedozaView* view);

// An import's error box (from an import thread it runs on the GUI thread).
void ShowBox(const QString& text, const QString& caption = QString());
// Deletes a file whatever its attributes; true when it is gone.
bool DeleteFileForce(const QString& path);

// ---- progress bar of the toolbar (posted) ----
void BeginProgress(CViriVedozaView* view, int total);
void SetProgressText(CViriVedozaView* view, const QString& text);
void StepProgress(CViriVedozaView* view, const QString& text);
void HideProgress(CViriVedozaView* view);

// ---- hand-outs of a stored image that higher layers install at start-up ----
// Sends a DICOM file to a storage node; true when sent. Unset: nothing is sent (false).
using StoredFileSender = std::function<bool(CViriVedozaView* view, const QString& path, int node)>;
void SetStoredFileSender(StoredFileSender sender);
// Marks the row of a sent image. Unset: nothing.
using SentMarker = std::function<void(CViriVedozaView* view, const QString& sopInstanceUid)>;
void SetSentMarker(SentMarker marker);
// The chart programs' copies of a stored image. Unset: nothing.
using IProExporter = std::function<void(CViriVedozaView* view, CMedImage* image, IMAGE_INFO* info,
                                        const QString& kind, int number)>;
void SetIProExporter(IProExporter exporter);
void ExportToIPro(CViriVedozaView* view, CMedImage* image, IMAGE_INFO* info, const QString& kind, int number);

// The copy of a stored file sent to a storage node: written as copyPath with the stored pixels as they are (with
// utf8Name, patientName in UTF-8 under "ISO_IR 192"), sent, and its row marked. True when sent.
bool SendStoredCopy(CViriVedozaView* view, const QString& storedPath, const QString& copyPath, int node, bool utf8Name,
                    const QString& patientName, const QString& sopInstanceUid);

} // namespace capimport
