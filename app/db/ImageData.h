#pragma once
// Rows of table image (joined with image_type where a record asks for it), the studies of a patient, and the
// image rows the retention works on.
#include "DataAccess.h"
#include "SharedRecords.h"

#include <functional>
#include <vector>

// Which of a patient's images a list takes (the browser loads CT volumes, CT projections and the others in
// turn, or all of them by date).
enum class ImageGroup {
    All,           // every kind; by study date and time, file name, then kind
    CtVolumes,     // TYPE_CODE '01'; by study date and time, file name always newest first
    CtProjections, // TYPE_CODE '02', read from image alone (type "02"/"00" CT_PROJECT, no PROJECTINI)
    Others,        // neither '01' nor '02'; by kind ascending, then study date and time, file name
};

struct STUDY_ROW {
    QString STUDY_UID;
    QString STUDY_DATE;
    int count = 0; // image rows of the study
};

// What the project clean-up reads of an image row.
struct PROJECT_ROW {
    QString FILE_PATH;
    QString STORAGE_NUM;
    QString PROJECTINI;
};

// What the retention reads of an image (or deleteimage) row.
struct RETENTION_ROW {
    QString FILE_NAME;
    QString FILE_PATH;
    QString STORAGE_NUM;
    QString PROJECTINI;
    QString TYPE_CODE;
    QString SOPINSTANCE_UID;
    QString date; // STUDY_DATE of image, DELETE_DATE of deleteimage
};

// A patient's image rows of one group, joined with their image_type rows (a row whose type pair has no
// image_type row is left out), newest first or oldest first.
bool ReadPatientImages(CDBConnection& db, const QString& patientId, ImageGroup group, bool newestFirst,
                       std::vector<IMAGE_TABLE>* images, QString* error = nullptr);
// The statement ReadPatientImages runs (one bound value: the patient id).
QString PatientImagesSql(ImageGroup group, bool newestFirst);
// A patient's images of one group as the import dialog lists them: CT volumes, CT projections and the others as
// ReadPatientImages oldest first, but CT volumes with FILE_NAME ascending too.
bool ReadImportListImages(CDBConnection& db, const QString& patientId, ImageGroup group,
                          std::vector<IMAGE_TABLE>* images, QString* error = nullptr);
// Every image_type row by TYPE_CODE, TYPE_CODE_SUB.
bool ReadImageTypes(CDBConnection& db, std::vector<IMAGE_TYPE>* types, QString* error = nullptr);
// The image row of sopInstanceUid with its image_type names (empty when its type pair has none):
// DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadImage(CDBConnection& db, const QString& sopInstanceUid, IMAGE_TABLE* image, QString* error = nullptr);
// Number of image rows naming the file FILE_NAME in FILE_PATH; -1 on failure.
// The patient's CT volume row (TYPE_CODE '01', joined with its image_type) of that FILE_NAME; the last row read
// wins. 1 found, 0 none (*image cleared), -1 failed (*error).
int ReadCTImageRecord(CDBConnection& db, const QString& patientId, const QString& fileName, IMAGE_TABLE* image,
                      QString* error = nullptr);
int CountImagesNamingFile(CDBConnection& db, const QString& fileName, const QString& filePath,
                          QString* error = nullptr);
// Number of image rows of a patient; -1 on failure.
int CountPatientImages(CDBConnection& db, const QString& patientId, QString* error = nullptr);
// Inserts the image columns of the record (SOPINSTANCE_UID .. PIXELSPACING_Y; the image_type names are not
// columns of image). A field left empty takes the column's default.
bool InsertImage(CDBConnection& db, const IMAGE_TABLE& image, QString* error = nullptr);
// The acquisition columns of a captured image's row.
struct CAPTURED_IMAGE_VALUES {
    QString capState;     // CAP_STATE
    QString kvp;          // kVp
    QString ma;           // mA
    QString exposureTime; // exposure_time
    QString dose;         // xray_dose
};
// InsertImage with the acquisition columns; a value longer than its column (kVp and mA 4, exposure_time and
// xray_dose 8 characters) is cut to it rather than failing the row.
bool InsertCapturedImage(CDBConnection& db, const IMAGE_TABLE& image, const CAPTURED_IMAGE_VALUES& values,
                         QString* error = nullptr);
// Deletes the image row after copying it into deleteimage (CopyImageToDeleteImage: with deleteDay > 0 the copy's
// DELETE_DATE is today), both in one transaction: a failure anywhere leaves the row and no new copy. DB_FOUND when deleted, DB_NOT_FOUND when there is no such
// row, DB_READ_ERROR on a failure.
int DeleteImageRow(CDBConnection& db, const QString& sopInstanceUid, int deleteDay, QString* error = nullptr);
// Every image row of a patient with its image_type names (empty when its type pair has none), in no set order.
bool ReadPatientImageRows(CDBConnection& db, const QString& patientId, std::vector<IMAGE_TABLE>* images,
                          QString* error = nullptr);
// Points the image row at another patient and folder in one statement, so the row never names one without the
// other. False on failure; true also when no row has that UID (the caller read it just before).
bool MoveImageRow(CDBConnection& db, const QString& sopInstanceUid, const QString& filePath,
                  const QString& patientId, QString* error = nullptr);
// The distinct studies of a patient (study UID and date, with their image counts), newest date first.
bool ReadPatientStudies(CDBConnection& db, const QString& patientId, std::vector<STUDY_ROW>* studies,
                        QString* error = nullptr);
// Rewrites LAST_STUDY_DATE and LAST_STUDY_DTTM of the patient from the newest of its remaining images (study
// date, then time); both become NULL when no image is left.
bool RefreshPatientLastStudy(CDBConnection& db, const QString& patientId, QString* error = nullptr);
// The "yyyy-MM-dd hh:mm:ss" text written into LAST_STUDY_DTTM for a study date and time; empty when the date
// is not eight digits.
QString StudyDateTimeText(const QString& date, const QString& time);

// Image rows whose PROJECTINI sorts before cutoff.
bool ReadProjectRowsBefore(CDBConnection& db, const QString& cutoff, std::vector<PROJECT_ROW>* rows,
                           QString* error = nullptr);
// Empties (NULL) PROJECTINI of the rows before cutoff; panoramasOnly limits it to TYPE_CODE '03'.
bool ClearProjectIniBefore(CDBConnection& db, const QString& cutoff, bool panoramasOnly, QString* error = nullptr);
// byStudyDate: image rows whose STUDY_DATE is before cutoff; otherwise deleteimage rows whose DELETE_DATE is.
bool ReadRetentionRows(CDBConnection& db, const QString& cutoff, bool byStudyDate, std::vector<RETENTION_ROW>* rows,
                       QString* error = nullptr);
// Deletes the image row of sopInstanceUid when its STUDY_DATE is before cutoff.
bool DeleteImageRowBefore(CDBConnection& db, const QString& sopInstanceUid, const QString& cutoff,
                          QString* error = nullptr);
// Empties (NULL) DELETE_DATE of the deleteimage row of sopInstanceUid when it is before cutoff.
bool ClearDeleteDateBefore(CDBConnection& db, const QString& sopInstanceUid, const QString& cutoff,
                           QString* error = nullptr);

// ---- single columns of one image row, by SOPINSTANCE_UID ----
// The columns the viewer reads and writes one at a time. Only these names exist as statements; a name from
// elsewhere is mapped through ImageColumnFromName and refused when it is none of them.
enum class ImageColumn { PixelSpacingX, PixelSpacingY, XrayDose, ExposureTime, Memo, ExamName };
// The column's name in table image ("PIXELSPACING_X", "xray_dose", "MEMO", ...).
QString ImageColumnName(ImageColumn column);
// The column of a name (any case); false for a name that is none of them.
bool ImageColumnFromName(const QString& name, ImageColumn* column);
// The column of the row with sopInstanceUid: DB_FOUND (NULL reads as empty), DB_NOT_FOUND or DB_READ_ERROR.
int ReadImageColumn(CDBConnection& db, ImageColumn column, const QString& sopInstanceUid, QString* value,
                    QString* error = nullptr);
// Sets the column of the row with sopInstanceUid (no row: nothing changes, still true).
bool WriteImageColumn(CDBConnection& db, ImageColumn column, const QString& sopInstanceUid, const QString& value,
                      QString* error = nullptr);
// Appends text to the MEMO of the rows with that SOP Instance UID, in one statement.
bool AppendImageMemo(CDBConnection& db, const QString& sopInstanceUid, const QString& text, QString* error = nullptr);
// PIXELSPACING_X and PIXELSPACING_Y of the row (texts as stored): DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadImagePixelSpacing(CDBConnection& db, const QString& sopInstanceUid, QString* x, QString* y,
                          QString* error = nullptr);
// The stored spacing as a launcher or a print hands it on: "X\Y" as stored, or with scaled "%f\%f" of each divided
// by 10; "0" when the connection is down, the row is missing, the statement fails or either value is "0" or empty.
QString PixelSpacingText(CDBConnection* db, const QString& sopInstanceUid, bool scaled);
// Writes both spacings (millimetres per pixel) with three decimals.
bool WriteImagePixelSpacing(CDBConnection& db, const QString& sopInstanceUid, double xMm, double yMm,
                            QString* error = nullptr);
// EXAMNAME of the first row whose FILE_NAME (byFileName) or SOPINSTANCE_UID equals value.
int ReadExamNameBy(CDBConnection& db, bool byFileName, const QString& value, QString* examName,
                   QString* error = nullptr);

// ---- header rewrites and the face chooser ----
// Sets STUDY_DATE and STUDY_TIME of the row with sopInstanceUid in one statement.
bool SetImageStudyDateTime(CDBConnection& db, const QString& sopInstanceUid, const QString& studyDate,
                           const QString& studyTime, QString* error = nullptr);
// The patient's 3D-face scans (TYPE_CODE "10") joined with their image_type row (an inner join: a scan whose type
// pair is not in image_type is not listed), oldest first: STUDY_DATE, STUDY_TIME, FILE_NAME ascending.
bool ReadFaceScans(CDBConnection& db, const QString& patientId, std::vector<IMAGE_TABLE>* scans,
                   QString* error = nullptr);

// ---- the media dialog ----
// A patient's images as the CD/DVD/USB dialog lists them: joined with image_type, CT volumes ('01') and CT
// projections ('02') left out, by TYPE_CODE, STUDY_DATE, STUDY_TIME and FILE_NAME ascending. Each record gets
// SOPINSTANCE_UID, IMAGE_NUM, FILE_NAME, FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, PROJECTINI, TYPE_NAME,
// TYPE_NAME_SUB, TYPE_POS1, TYPE_POS2, EXAMNAME, STUDY_DATE, MEMO and STUDY_TIME (the statement's columns in this
// order) and PATIENT_ID.
bool ReadMediaImages(CDBConnection& db, const QString& patientId, std::vector<IMAGE_TABLE>* images,
                     QString* error = nullptr);

// ---- re-filing and new pieces of the viewer ----
// Sets TYPE_CODE, TYPE_CODE_SUB and MODALITY of the row with sopInstanceUid in one statement.
bool UpdateImageType(CDBConnection& db, const QString& sopInstanceUid, const QString& typeCode,
                     const QString& typeCodeSub, const QString& modality, QString* error = nullptr);
// Number of image rows with that SOPINSTANCE_UID (0 or 1); -1 on failure.
int CountImagesWithUid(CDBConnection& db, const QString& sopInstanceUid, QString* error = nullptr);
// STUDY_DATE and STUDY_TIME of the first row whose FILE_NAME equals fileName: DB_FOUND, DB_NOT_FOUND or
// DB_READ_ERROR.
int ReadStudyDateTimeByFileName(CDBConnection& db, const QString& fileName, QString* date, QString* time,
                                QString* error = nullptr);

// ---- rows the import registers ----
// Which columns an imported image's row sets: a 2D image the header's columns; a CT 3D series also EXAMNAME, MEMO
// and PROJECTINI empty; a plain stored file (3D face, STL, other) no study or series UID, EXAMNAME empty and
// CAP_STATE '1'.
enum class ImportedImageKind { Image2D, Ct3D, PlainFile };
bool InsertImportedImage(CDBConnection& db, const IMAGE_TABLE& image, ImportedImageKind kind,
                         QString* error = nullptr);
// ---- writes of an image row whose answer may be lost ----
// What a failed write of an image row left on the server.
enum class RowWrite {
    Done,    // the row is as the write leaves it: what was stored for it stays
    NotDone, // it is not: the caller undoes its own work
    Unknown, // the statement may have run and the row cannot be read: the files stay, the row may still appear
};
// Runs write, a statement on the image row of sopInstanceUid. When it fails after it was sent and its answer was
// lost (link dropped, time-out), the link is opened again and the row read back before anything is undone; so is
// it after a duplicate key (the write sent again meets its own row). written tells whether the row read is as the
// write leaves it. *error: why the write failed.
RowWrite WriteImageRowChecked(CDBConnection& db, const QString& sopInstanceUid,
                              const std::function<bool(QString*)>& write,
                              const std::function<bool(const IMAGE_TABLE&)>& written, QString* error = nullptr);
// insert (InsertImage, InsertImportedImage, ... of row) through WriteImageRowChecked: a row found with that key
// and naming the same file is this insert's.
RowWrite InsertImageRowChecked(CDBConnection& db, const IMAGE_TABLE& row, const std::function<bool(QString*)>& insert,
                               QString* error = nullptr);
// InsertImage through InsertImageRowChecked.
RowWrite InsertImageChecked(CDBConnection& db, const IMAGE_TABLE& row, QString* error = nullptr);
// MoveImageRow through WriteImageRowChecked.
RowWrite MoveImageRowChecked(CDBConnection& db, const QString& sopInstanceUid, const QString& filePath,
                             const QString& patientId, QString* error = nullptr);

// Sets TYPE_CODE and TYPE_CODE_SUB of the row with sopInstanceUid (no row: nothing changes, still true).
bool SetImageTypeCodes(CDBConnection& db, const QString& sopInstanceUid, const QString& typeCode,
                       const QString& typeCodeSub, QString* error = nullptr);
// The patient's newest CT 3D study (TYPE_CODE '01', by study date then time): DB_FOUND, DB_NOT_FOUND or
// DB_READ_ERROR.
int ReadNewestCtStudy(CDBConnection& db, const QString& patientId, QString* studyUid, QString* studyDate,
                      QString* studyTime, QString* error = nullptr);

// The patient's newest panorama (TYPE_CODE '03' with an image_type row of that code): by STUDY_DATE, STUDY_TIME,
// then FILE_NAME, all newest first. Fills FILE_NAME, FILE_PATH, STORAGE_NUM and PROJECTINI of *image:
// DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadNewestPanorama(CDBConnection& db, const QString& patientId, IMAGE_TABLE* image, QString* error = nullptr);

// ---- annotated copies of the viewer ----
// The highest IMAGE_NUM of the study's image rows: DB_FOUND with *maxNumber, DB_NOT_FOUND when the study has no
// row with a number, DB_READ_ERROR on a failure.
int ReadHighestImageNumOfStudy(CDBConnection& db, const QString& studyUid, int* maxNumber, QString* error = nullptr);
// The rows with that SOPINSTANCE_UID joined with their image_type row (inner join), CT volumes and CT projections
// ('01', '02') left out, filled as the patient's image list reads them. False on failure.
bool ReadListedImagesByUid(CDBConnection& db, const QString& sopInstanceUid, std::vector<IMAGE_TABLE>* images,
                           QString* error = nullptr);
// Gives the row of oldUid the SOP instance UID newUid (a file rewritten with a new identity). DB_FOUND when the
// row was renamed, DB_NOT_FOUND when no row has oldUid, DB_READ_ERROR on a failure.
int RenameImageUid(CDBConnection& db, const QString& oldUid, const QString& newUid, QString* error = nullptr);

// ---- 3D-viewer output ----
// The statement of ReadNextSeriesNum, for the box that shows a failed one.
QString NextSeriesNumSql();
// The next series number of a study: the largest SERIES_NUM of its rows plus 1 (1 when it has none); -1 on a
// failure.
int ReadNextSeriesNum(CDBConnection& db, const QString& studyUid, QString* error = nullptr);

// ---- 3D modules ----
// The FILE_NAME of the first CT volume row (TYPE_CODE '01') of a study, as the server returns the rows:
// DB_FOUND with *fileName, DB_NOT_FOUND, or DB_READ_ERROR with *error.
int ReadStudyCtFileName(CDBConnection& db, const QString& studyUid, QString* fileName, QString* error = nullptr);

// ---- saved 3D projects taken into the store ----
// A statement as boxes and log lines show it: each "?" outside quotes replaced by its value in single quotes (a
// quote inside doubled).
QString BoundStatementText(const QString& sql, const QStringList& params);
// Number of image rows with that SOPINSTANCE_UID; -1 on failure. *statement: the look-up with its value.
int LookUpImagesWithUid(CDBConnection& db, const QString& sopInstanceUid, QString* statement, QString* error);
// Number of image rows whose FILE_NAME is fileName; -1 on failure. *statement: the look-up with its value.
int LookUpImagesWithFileName(CDBConnection& db, const QString& fileName, QString* statement, QString* error);
// Inserts a saved project's row: SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, IMAGE_NUM,
// FILE_NAME, FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, STUDY_TIME, MODALITY and, with withMemo,
// MEMO. An empty value is left out (the column's default), the key excepted. *statement: the insert with its values.
bool InsertProjectImage(CDBConnection& db, const IMAGE_TABLE& row, bool withMemo, QString* statement,
                        QString* error);
// TYPE_CODE of the first row with that SOPINSTANCE_UID and PATIENT_ID: DB_FOUND, DB_NOT_FOUND (*typeCode empty) or
// DB_READ_ERROR. *statement: the look-up with its values.
int ReadImageTypeCodeOf(CDBConnection& db, const QString& sopInstanceUid, const QString& patientId, QString* typeCode,
                        QString* statement, QString* error);
// Deletes the row of a registration that did not complete: the row with the record's SOPINSTANCE_UID, PATIENT_ID,
// FILE_NAME and FILE_PATH (no copy kept in deleteimage). False on failure.
bool DeleteUnfinishedProjectRow(CDBConnection& db, const IMAGE_TABLE& row, QString* error = nullptr);
// STUDY_DATE and STUDY_TIME of the CT volume rows (TYPE_CODE '01') of a study; with several, the last by date, time
// and file name: DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadCtStudyDateTimeOfStudy(CDBConnection& db, const QString& studyUid, QString* date, QString* time,
                               QString* error = nullptr);
