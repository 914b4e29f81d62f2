#pragma once
// The viewer's DICOM send (Image > DICOM send, command 32816) and the image list's send of records: each image
// goes to the storage node of its type, prepared as shown (annotations burned in) as a new DICOM file of its study
// (the viewer's as a derived screen capture in a series of its own, the image list's in the source's series); a CT
// volume goes as its slice files over one association, a dynamic-TMJ record as the frames of the viewer's cine
// panes. Sent images get a mark in their memo when "markdicomsend" is set.
#include "SharedRecords.h"
#include "StoreContext.h"
#include "JobRunner.h"

#include <QString>
#include <QStringList>

#include <vector>

class CImageViewWnd;
class CMedImage;
struct CONFIG_INFO;

// ---- nodes ----
// The storage node of an image type code ("07" 0, "03" 1, "04" 2, "05" 3, "06" 4, "08"/"09" 5); -1 for a type
// without a node of its own (it goes to node 0 without a modality).
int DicomNodeOfType(const QString& typeCode);
// The node of an image-list record: "CT_3D" 6, "DYNAMIC-TMJ" 5, else by its type code as above.
int DicomNodeOfRecord(const IMAGE_TABLE& record);
// A node counts as configured when its server IP, server AE title and own AE title are all set (the port plays
// no part).
bool IsDicomNodeConfigured(const CONFIG_INFO& cfg, int node);
// "Modality" of the node's section in the main settings file; empty for -1 and when not set.
QString DicomNodeModality(const QString& iniPath, int node);

// ---- the 2D preparation ----
struct PreparedDicom
{
    QString path;            // the written file, in the download folder under a name of its own
    QString sourceUid;       // SOP Instance UID of the source image (its row's)
    QString sopInstanceUid;  // the new file's own SOP Instance UID
    QString error;           // why nothing was written
};
// The folder the prepared files are written to: the download folder (TempDown).
QString DicomSendFolder(const CONFIG_INFO& cfg);
// The prepared file's own name for a source file name: "<name less .dcm>_send.dcm"; never the name of the
// viewer's working copy.
QString DicomSendFileName(const QString& sourceName);
// The series the viewer's screen captures of one study go into within one send: made with the first of them.
struct CaptureSeries
{
    QString seriesUid;
    QString seriesNumber;
    int instances = 0;  // written so far
};
// Renders the image as shown (the pane's image with its annotations burned in; without one the source file loaded
// afresh) and writes a new DICOM file of the source's study with a new SOP Instance UID into folder; with
// characterSet the patient name goes as UTF-8 under "ISO_IR 192". A non-empty modality is written into (0008,0060).
// Without capture the file stays in the source's series; with it, it is marked as what it is, a derived screen
// capture with burned-in annotations, in that new series (series number 1000 above the source's). False (error
// set) when no file was written.
bool PrepareDicomForSend(const QString& folder, const QString& sourcePath, CMedImage* shown, const QString& modality,
                         bool characterSet, PreparedDicom* out, CaptureSeries* capture = nullptr);

// ---- commands ----
void OnImageDicomSend(CImageViewWnd* viewer);
// Appends " [Dicom Send]" to the memo of the rows with that SOP Instance UID (one UPDATE, values bound) when
// [Dicom_Setting] "markdicomsend" is set; refresh re-selects the current patient so the panels show the memo.
void MarkDicomSent(CImageViewWnd* viewer, QString uid, int refresh);
// What the image list's send works on, copied on the GUI thread when it starts: the records, the frames of the
// selected cine panes, the storage table and the settings of the moment (store.tempDown: the send folder).
struct DicomSendInput
{
    std::vector<IMAGE_TABLE> records;
    QStringList cineFrames;
    STORE_CONTEXT store;
    bool korean = true;
};
DicomSendInput TakeDicomSendInput(CImageViewWnd* viewer, const std::vector<IMAGE_TABLE>& records);
// The image list's send (any thread; boxes on the GUI thread, progress posted). True when everything was sent.
bool SendDicomAll(CImageViewWnd* viewer, DicomSendInput input, const tz::CancelToken& cancel = tz::CancelToken());
// Starts the send as a job of the job runner (GUI thread); refuses a user without authority first.
tz::JobHandle StartDicomSendAll(CImageViewWnd* viewer, const std::vector<IMAGE_TABLE>& records);
// The last send job started (tests wait for it).
tz::JobHandle LastDicomSendJob();
