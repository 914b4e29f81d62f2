#pragma once
// One press of the import dialog's Input: every new row of the list becomes a stored file of the patient with its
// image row, every stored row gets its type written back. The run works on copies of the rows and reports back
// through callbacks, so it runs as a job; nothing here touches a widget.
#include "SharedRecords.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class CDBConnection;

// One list row as the run reads it (the dialog's columns).
struct IMPORT_ROW {
    int row = -1;
    QString number;       // 0
    QString folder;       // 1: source folder (native), or a CT row's store-relative folder
    QString fileName;     // 2
    QString typeCode;     // 3
    QString typeName;     // 4
    QString typeCodeSub;  // 5
    QString typeIndex;    // 9
    QString sopUid;       // 10
    QString state;        // 11: "NEW", "CURRENT", ...
    QString imageNum;     // 12
};

struct IMPORT_RUN_SETUP {
    PATIENT_TABLE patient;
    QString storeRoot;       // native root of storage "0"
    QString tempDown;        // native local temporary folder
    QString programFolder;   // native; STL.bmp and Other.bmp lie there
    int fileType = 0;        // [LOCAL] FILE_TYPE
    QString hospitalName;
    QString deviceMode;
    bool compress = false;   // [SETTING] Compress
    bool iPro = false;       // [Dicom_Setting] I-Pro
    bool drPad = false;      // [Dicom_Setting] Dr.Pad
    QString mainIniPath;     // camera keys are read from it at the moment of use
    QString logPath;
    std::vector<IMAGE_TYPE> types;
    std::vector<IMPORT_ROW> rows;
};

// What the run tells its dialog. message shows a box and returns when it is closed; setRow changes texts of one row
// (column, text); addRecord hands over the record of a stored file.
struct IMPORT_RUN_SINK {
    std::function<void(const QString& text, const QString& caption)> message;
    std::function<void(int row, const std::vector<std::pair<int, QString>>& columns)> setRow;
    std::function<void(const IMAGE_TABLE& record)> addRecord;
};

struct IMPORT_RUN_RESULT {
    bool reachedMainPass = false;  // the main pass began
    bool endedEarly = false;       // a failed insert of a CT or plain file ended the run
    bool completed = false;        // every row was gone through: the audit entry is written then
    bool changed = false;          // something was registered or written back
    int registered = 0;            // new files stored with their rows
    int chartExports = 0;          // images handed to the chart programs
};

// The run of one Input press. The dialog does the checks that ask the user first (store root, patient, "Unknown").
IMPORT_RUN_RESULT RunImportRegistration(CDBConnection& db, const IMPORT_RUN_SETUP& setup, const IMPORT_RUN_SINK& sink);

// ---- pieces with rules of their own ----
// What a picture's type name sets: Modality, the chart programs' modality and Study Description (examName: the
// patient's exam name, which a CT capture takes when there is one).
struct PICTURE_TYPE_FIELDS {
    QString modality;
    QString chartModality;
    QString studyDescription;
};
PICTURE_TYPE_FIELDS PictureTypeFields(const QString& typeName, const QString& examName);
// path with its last suffix (from the last ".") replaced by newSuffix (given with its dot), compared without case.
QString WithSuffix(const QString& path, const QString& newSuffix);
// True when the PATIENT_ID can name the patient's folder of stored files and a DICOM Patient ID (one safe folder
// name, at most 64 characters).
bool IsUsablePatientId(const QString& patientId);
