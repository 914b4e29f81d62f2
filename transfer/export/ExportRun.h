#pragma once
// The export worker: the selected stored images of one patient written into a folder outside the store, one file per
// image under the naming scheme; 3D-face, STL and other files copied as they are; CT series as slice folders or one
// multi-frame file. It works on a snapshot taken on the GUI thread and reports through callbacks, so it runs as a job
// of the job runner or directly (tests).
#include "FaceThumbnail.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// One selected row of the export list.
struct EXPORT_ROW {
    int listIndex = 0;  // the row's index in the list (names the multi-frame file)
    QString filePath;   // FILE_PATH: folder below the storage root, "\" at the end
    QString fileName;   // FILE_NAME
    QString typeName;   // TYPE_NAME: "CT_3D", "3D-FACE", "STL", "OTHER" or a 2D type
    QString imageNum;   // IMAGE_NUM: slices of a CT series
    QString storageNum; // STORAGE_NUM
    QString studyDate;  // STUDY_DATE
};

enum EXPORT_FORMAT { kExportDicom = 0, kExportBmp = 1, kExportJpeg = 2, kExportTiff = 3 };

struct EXPORT_REQUEST {
    std::vector<EXPORT_ROW> rows;
    QString patientId;  // the chart number looked up in the dialog
    QString patientName;
    QString patientBirthDate;
    int format = kExportDicom;
    bool hide = false;         // DICOM only: the patient's identity replaced, names without name and ID
    bool multiFrame = false;   // DICOM only: a CT series as one multi-frame file
    bool ctNewSeries = false;  // DICOM only: the answer to the CT question (slices of a new series)
    QString targetFolder;      // native, "/" at the end
    STORE_CONTEXT store;
    bool printHospitalName = false;
    QString hospitalName;
    int saveFileType = 1;      // [SETTING] SaveFileType
    int savePatientInfo = 0;   // [SAVE] SavePatientInfo
    int multilayerExport = 0;  // [SAVE] Multilayer_export
    bool koreanLanguage = true;
    int faceToolWaitMs = 30000;
};

// What the run tells the user. Texts are made on the GUI thread (ExportMessageText).
struct EXPORT_MESSAGE {
    enum Kind {
        ShareFailed,       // a storage share cannot be connected: the run ends
        CtSliceFailed,     // a CT slice cannot be written as a new-series slice: the run ends
        FrameLoadFailed,   // "image load fail": the multi-frame file stops there
        FrameAppendFailed, // "image append fail or already file exist": likewise
        UnknownStorage,    // the row's storage number names no storage: skipped
        NotLoaded,         // the stored image does not load: skipped
        NotWritten,        // a file cannot be written or copied
    };
    Kind kind = NotWritten;
    QString detail;  // the file concerned
    int storageIndex = -1;
    QString reason;  // why the image did not load, as the loader gave it
};

struct EXPORT_RESULT {
    bool ok = true;          // every row was written (the success message)
    bool cancelled = false;  // the cancel flag stopped the run: no final message
    bool aborted = false;    // a share or a CT slice ended the run: no final message, no audit entry
    std::vector<EXPORT_MESSAGE> messages;
    QStringList written;     // native paths of the files written
};

struct EXPORT_CALLBACKS {
    std::function<bool()> isCancelled;                  // polled before each row and each CT slice
    std::function<void(int row)> rowStarted;            // index into request.rows
    std::function<void(int rowsDone)> rowDone;
    std::function<void(int slices)> ctBegin;            // a CT row starts: its slice count
    std::function<void(int done, int slices)> ctStep;
    std::function<void()> ctEnd;
    std::function<void(const EXPORT_MESSAGE&)> tell;    // messages shown at once (the multi-frame ones)
};

// Runs the export; the store's connected flags in request.store are set for shares it connected.
EXPORT_RESULT RunExport(EXPORT_REQUEST& request, const EXPORT_CALLBACKS& callbacks);

// The 3D-face bitmap beside an exported model: the face tool with the size 600 x 480; waits at most waitMs.
bool CreateFacePreview(const QString& model, const QString& bitmap, int waitMs = 30000);

// The text of a message and the final failure text (GUI thread: the language pack).
QString ExportMessageText(const EXPORT_MESSAGE& m, const STORE_CONTEXT& store);
QString ExportFailureText(const EXPORT_RESULT& r, const STORE_CONTEXT& store);
