/*
 * Reads and writes rows of the image table for patient lists, imports, project saves and the
 * retention by days. List readers collect rows into a local vector through a callback and hand it
 * over after the whole read succeeded, so a failed read leaves the caller's list as it was. Column
 * lists and the code that fills a record from them are tied by position alone. Plain writes report
 * success or failure; the checked writes add a look-up of the row when the outcome of the
 * statement is in doubt. Deleting an image copies the row through CopyImageToDeleteImage first,
 * inside one transaction.
 */
#include "ImageData.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "DbBackend.h"
#include "DeletedRows.h"
#include "MssqlSchema.h"

namespace {
// Columns of the joined lists in the order the records are filled from.
const char* const kJoinedColumns =
    "image.SOPINSTANCE_UID, image.STUDY_UID, image.SERIES_UID, image.PATIENT_ID, image.SERIES_NUM, image.IMAGE_NUM, "
    "image.FILE_NAME, image.FILE_PATH, image.STORAGE_NUM, image.STUDY_DATE, image.STUDY_TIME, image.MODALITY, "
    "image.TYPE_CODE, image.TYPE_CODE_SUB, image_type.TYPE_NAME, image_type.TYPE_NAME_SUB, image_type.TYPE_POS1, "
    "image_type.TYPE_POS2, image.EXAMNAME, image.MEMO, image.PROJECTINI, image.PIXELSPACING_X, image.PIXELSPACING_Y";

// Both codes must match. With INNER JOIN an image whose code pair is absent from image_type drops
// out of the result; with LEFT JOIN it stays, without its type names. The readers below choose
// between the two on that ground.
const char* const kTypeJoin =
    "image_type ON image.TYPE_CODE = image_type.TYPE_CODE AND image.TYPE_CODE_SUB = image_type.TYPE_CODE_SUB";

// CT projections come from image alone.
const char* const kProjectionColumns =
    "SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, IMAGE_NUM, FILE_NAME, FILE_PATH, STORAGE_NUM, "
    "STUDY_DATE, STUDY_TIME, MODALITY, EXAMNAME, MEMO, PIXELSPACING_X, PIXELSPACING_Y";

// Fills by position: column n of kJoinedColumns goes to fields[n], for example column 14 is
// TYPE_NAME in both. A column added, removed or moved in one list alone shifts all later fields
// without any error.
IMAGE_TABLE JoinedImageFrom(const CDBQuery& q)
{
    IMAGE_TABLE r;
    QString* const fields[] = {&r.SOPINSTANCE_UID, &r.STUDY_UID,     &r.SERIES_UID,    &r.PATIENT_ID,
                               &r.SERIES_NUM,      &r.IMAGE_NUM,     &r.FILE_NAME,     &r.FILE_PATH,
                               &r.STORAGE_NUM,     &r.STUDY_DATE,    &r.STUDY_TIME,    &r.MODALITY,
                               &r.TYPE_CODE,       &r.TYPE_CODE_SUB, &r.TYPE_NAME,     &r.TYPE_NAME_SUB,
                               &r.TYPE_POS1,       &r.TYPE_POS2,     &r.EXAMNAME,      &r.MEMO,
                               &r.PROJECTINI,      &r.PIXELSPACING_X, &r.PIXELSPACING_Y};
    int column = 0;
    for (QString* field : fields)
        *field = q.GetFieldValue(column++);
    return r;
}

// Counterpart of JoinedImageFrom for kProjectionColumns. The first twelve columns go through the
// table by position, the last four (12 to 15) by number, so both parts must follow a change of the
// column list. PROJECTINI and the type positions are not selected and stay empty.
IMAGE_TABLE ProjectionFrom(const CDBQuery& q)
{
    IMAGE_TABLE r;
    QString* const fields[] = {&r.SOPINSTANCE_UID, &r.STUDY_UID,  &r.SERIES_UID, &r.PATIENT_ID,
                               &r.SERIES_NUM,      &r.IMAGE_NUM,  &r.FILE_NAME,  &r.FILE_PATH,
                               &r.STORAGE_NUM,     &r.STUDY_DATE, &r.STUDY_TIME, &r.MODALITY};
    int column = 0;
    for (QString* field : fields)
        *field = q.GetFieldValue(column++);
    // These are constants because the query does not join image_type. The code "02" agrees with
    // the query's own condition; the sub code is set here whatever the row holds.
    r.TYPE_CODE = QStringLiteral("02");
    r.TYPE_CODE_SUB = QStringLiteral("00");
    r.TYPE_NAME = QStringLiteral("CT_PROJECT");
    r.EXAMNAME = q.GetFieldValue(12);
    r.MEMO = q.GetFieldValue(13);
    r.PIXELSPACING_X = q.GetFieldValue(14);
    r.PIXELSPACING_Y = q.GetFieldValue(15);
    return r;
}

// Lets RefreshPatientLastStudy bind DbNull() in place of an empty text when there is no date to
// store.
QString NullWhenEmpty(const QString& text)
{
    return text.isEmpty() ? DbNull() : text;
}
} // namespace

// Builds the statement with a single ? for the patient ID. The CtProjections group selects a
// different column list from the other groups, so whoever runs the text must pick the record
// filler by the same group, as ReadPatientImages does.
QString PatientImagesSql(ImageGroup group, bool newestFirst)
{
    const QString dir = newestFirst ? QStringLiteral("DESC") : QStringLiteral("ASC");
    const QString joined =
        QStringLiteral("SELECT %1 FROM image INNER JOIN %2 WHERE image.PATIENT_ID = ?")
            .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin));
    QString sql;
    switch (group) {
    case ImageGroup::All:
        sql = joined
            + QStringLiteral(" ORDER BY image.STUDY_DATE %1, image.STUDY_TIME %1, image.FILE_NAME %1, image.TYPE_CODE %1")
                  .arg(dir);
        break;
    case ImageGroup::CtVolumes:
        // newestFirst turns date and time only; the file name stays descending in both directions.
        // ReadImportListImages has its own statement because it needs the names ascending.
        sql = joined
            + QStringLiteral(" AND image.TYPE_CODE = '01' ORDER BY image.STUDY_DATE %1, image.STUDY_TIME %1, "
                             "image.FILE_NAME DESC")
                  .arg(dir);
        break;
    case ImageGroup::CtProjections:
        sql = QStringLiteral("SELECT %1 FROM image WHERE PATIENT_ID = ? AND TYPE_CODE = '02' "
                             "ORDER BY STUDY_DATE %2, STUDY_TIME %2, FILE_NAME %2")
                  .arg(QLatin1String(kProjectionColumns), dir);
        break;
    case ImageGroup::Others:
        // The type code sorts first and always ascending, so newest first holds within one type:
        // all images of type 03 come before those of type 04, even when the latter are newer.
        sql = joined
            + QStringLiteral(" AND image.TYPE_CODE <> '01' AND image.TYPE_CODE <> '02' ORDER BY image.TYPE_CODE ASC, "
                             "image.STUDY_DATE %1, image.STUDY_TIME %1, image.FILE_NAME %1")
                  .arg(dir);
        break;
    }
    return sql;
}

// Runs PatientImagesSql and fills the records. An empty result is a success with an empty list; a
// null images pointer merely tells whether the read works.
bool ReadPatientImages(CDBConnection& db, const QString& patientId, ImageGroup group, bool newestFirst,
                       std::vector<IMAGE_TABLE>* images, QString* error)
{
    const QString sql = PatientImagesSql(group, newestFirst);
    // The same group decides the statement and the filler. Reading projection rows with
    // JoinedImageFrom would ask for 23 columns where 16 were selected.
    const bool projections = group == ImageGroup::CtProjections;
    std::vector<IMAGE_TABLE> found;
    if (!ReadRows(db, sql, {patientId},
                  [&found, projections](const CDBQuery& q) {
                      found.push_back(projections ? ProjectionFrom(q) : JoinedImageFrom(q));
                  },
                  error))
        return false;
    if (images)
        *images = std::move(found);
    return true;
}

// The list for the import, oldest first. It differs from ReadPatientImages in the CT volumes
// alone: two volumes of the same date and time come here as a, b, while PatientImagesSql would
// give b, a.
bool ReadImportListImages(CDBConnection& db, const QString& patientId, ImageGroup group,
                          std::vector<IMAGE_TABLE>* images, QString* error)
{
    if (group != ImageGroup::CtVolumes)
        return ReadPatientImages(db, patientId, group, false, images, error);
    std::vector<IMAGE_TABLE> found;
    if (!ReadRows(db,
                  QStringLiteral("SELECT %1 FROM image INNER JOIN %2 WHERE image.PATIENT_ID = ? AND image.TYPE_CODE = '01' "
                                 "ORDER BY image.STUDY_DATE ASC, image.STUDY_TIME ASC, image.FILE_NAME ASC")
                      .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin)),
                  {patientId}, [&found](const CDBQuery& q) { found.push_back(JoinedImageFrom(q)); }, error))
        return false;
    if (images)
        *images = std::move(found);
    return true;
}

// Reads the whole type table, ordered by code and sub code. The select list and the fields table
// below must keep the same order, since values are assigned by position.
bool ReadImageTypes(CDBConnection& db, std::vector<IMAGE_TYPE>* types, QString* error)
{
    std::vector<IMAGE_TYPE> found;
    if (!ReadRows(db,
                  QStringLiteral("select TYPE_CODE,TYPE_CODE_SUB,TYPE_NAME,TYPE_NAME_SUB,TYPE_POS1,TYPE_POS2 "
                                 "from image_type order by TYPE_CODE,TYPE_CODE_SUB"),
                  {},
                  [&found](const CDBQuery& q) {
                      IMAGE_TYPE t;
                      QString* const fields[] = {&t.TYPE_CODE, &t.TYPE_CODE_SUB,
                                                 &t.TYPE_NAME, &t.TYPE_NAME_SUB, &t.TYPE_POS1, &t.TYPE_POS2};
                      int column = 0;
                      for (QString* field : fields)
                          *field = q.GetFieldValue(column++);
                      found.push_back(t);
                  },
                  error))
        return false;
    if (types)
        *types = std::move(found);
    return true;
}

// The LEFT JOIN matters: an image whose type is not in image_type is still found.
// WriteImageRowChecked relies on this, for with an INNER JOIN such a row would look as if it had
// never been written. With a null image the call just tells whether the row exists.
int ReadImage(CDBConnection& db, const QString& sopInstanceUid, IMAGE_TABLE* image, QString* error)
{
    return ReadOneRow(db,
                      QStringLiteral("SELECT %1 FROM image LEFT JOIN %2 WHERE image.SOPINSTANCE_UID = ?")
                          .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin)),
                      {sopInstanceUid},
                      [image](const CDBQuery& q) {
                          if (image)
                              *image = JoinedImageFrom(q);
                      },
                      error);
}

// Looks up a CT volume of one patient by file name. Gives -1 on a failed read, 0 for no match and
// 1 for one or more; the number of matches is not passed on.
int ReadCTImageRecord(CDBConnection& db, const QString& patientId, const QString& fileName, IMAGE_TABLE* image,
                      QString* error)
{
    IMAGE_TABLE found;
    int rows = 0;
    if (!ReadRows(db,
                  QStringLiteral("SELECT %1 FROM image INNER JOIN %2 WHERE image.PATIENT_ID = ? AND image.FILE_NAME = ? "
                                 "AND image.TYPE_CODE = '01'")
                      .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin)),
                  {patientId, fileName},
                  [&](const CDBQuery& q) {
                      // Each row overwrites the one before, so with several matches the last one
                      // delivered is kept: three rows leave rows at 3, and the result is still 1.
                      found = JoinedImageFrom(q);
                      ++rows;
                  },
                  error))
        return -1;
    // Reached with no match as well, and then the caller's record is replaced by an empty one.
    // After a failed read it keeps its old content.
    if (image)
        *image = found;
    return rows > 0 ? 1 : 0;
}

// Counts over all patients, and name and path must both match: a file of the same name in another
// folder is not counted. A negative result means that the read failed and must not be taken for
// zero.
int CountImagesNamingFile(CDBConnection& db, const QString& fileName, const QString& filePath, QString* error)
{
    return ReadCount(db, QStringLiteral("select count(*) as cnt from image where FILE_NAME=? and FILE_PATH=?"),
                     {fileName, filePath}, error);
}

int CountPatientImages(CDBConnection& db, const QString& patientId, QString* error)
{
    return ReadCount(db, QStringLiteral("SELECT COUNT(*) FROM image WHERE PATIENT_ID = ?"), {patientId}, error);
}

// The captured values are passed empty, and InsertImageColumns leaves empty columns out, so
// CAP_STATE, kVp, mA, exposure_time and xray_dose are not named in the statement.
bool InsertImage(CDBConnection& db, const IMAGE_TABLE& r, QString* error)
{
    return InsertCapturedImage(db, r, CAPTURED_IMAGE_VALUES(), error);
}

namespace {
// The insert of every non-empty column of the record and the values; *statement (when asked) the statement with its
// values.
bool InsertImageColumns(CDBConnection& db, const IMAGE_TABLE& r, const CAPTURED_IMAGE_VALUES& v, QString* statement,
                        QString* error)
{
    // The values are cut at a fixed length, not rounded: a kvp of "70.25" is stored as "70.2". The
    // cut copies are locals because the table below keeps pointers to them until the values are
    // collected.
    const QString capState = v.capState.left(9);
    const QString kvp = v.kvp.left(4);
    const QString ma = v.ma.left(4);
    const QString exposure = v.exposureTime.left(8);
    const QString dose = v.dose.left(8);
    // Pairs each column name with the address of its value. The address also serves as identity:
    // the loop recognises the key by comparing pointers, not names or texts.
    const std::pair<const char*, const QString*> fields[] = {
        {"SOPINSTANCE_UID", &r.SOPINSTANCE_UID}, {"STUDY_UID", &r.STUDY_UID},
        {"SERIES_UID", &r.SERIES_UID},           {"PATIENT_ID", &r.PATIENT_ID},
        {"SERIES_NUM", &r.SERIES_NUM},           {"IMAGE_NUM", &r.IMAGE_NUM},
        {"FILE_NAME", &r.FILE_NAME},             {"FILE_PATH", &r.FILE_PATH},
        {"STORAGE_NUM", &r.STORAGE_NUM},         {"TYPE_CODE", &r.TYPE_CODE},
        {"TYPE_CODE_SUB", &r.TYPE_CODE_SUB},     {"STUDY_DATE", &r.STUDY_DATE},
        {"STUDY_TIME", &r.STUDY_TIME},           {"MODALITY", &r.MODALITY},
        {"EXAMNAME", &r.EXAMNAME},               {"MEMO", &r.MEMO},
        {"PROJECTINI", &r.PROJECTINI},           {"PIXELSPACING_X", &r.PIXELSPACING_X},
        {"PIXELSPACING_Y", &r.PIXELSPACING_Y},   {"CAP_STATE", &capState},
        {"kVp", &kvp},                           {"mA", &ma},
        {"exposure_time", &exposure},            {"xray_dose", &dose},
    };
    QStringList columns, marks, params;
    for (const auto& [name, value] : fields) {
        // The key always goes in, so an empty one fails at the server rather than here.
        if (value->isEmpty() && value != &r.SOPINSTANCE_UID)
            continue;
        // The three lists grow together, so the n-th mark belongs to the n-th column and value. A
        // record holding just a UID, a patient and a file name gives INSERT INTO image
        // (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME) VALUES (?, ?, ?). Columns left out take the
        // table's defaults.
        columns << QLatin1String(name);
        marks << QStringLiteral("?");
        params << *value;
    }
    const QString sql = QStringLiteral("INSERT INTO image (%1) VALUES (%2)")
                            .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    // Written before the statement runs, so the caller has the text to show or log even when the
    // insert fails.
    if (statement)
        *statement = BoundStatementText(sql, params);
    return RunStatement(db, sql, params, error);
}
} // namespace

bool InsertCapturedImage(CDBConnection& db, const IMAGE_TABLE& r, const CAPTURED_IMAGE_VALUES& v, QString* error)
{
    return InsertImageColumns(db, r, v, nullptr, error);
}

// Moves the row from image to deleteimage in one transaction: count, copy, delete, commit. Each
// early return leaves before Commit, so a failed step does not end with the image row gone and no
// copy kept. DB_FOUND means deleted, DB_NOT_FOUND that there was no such row.
int DeleteImageRow(CDBConnection& db, const QString& sopInstanceUid, int deleteDay, QString* error)
{
    CDBTransaction transaction(db);
    if (!transaction.IsOpen()) {
        if (error)
            *error = transaction.Error();
        return DB_READ_ERROR;
    }
    // Asked first because CopyImageToDeleteImage reports a missing row as a failure; without the
    // count the caller could not tell an image already gone from a database error.
    const int count = ReadCount(db, QStringLiteral("SELECT COUNT(*) FROM image WHERE SOPINSTANCE_UID = ?"),
                                {sopInstanceUid}, error);
    if (count < 0)
        return DB_READ_ERROR;
    if (count == 0)
        return DB_NOT_FOUND;
    // Must come before the delete, since the copy selects from the row that the delete removes.
    if (!CopyImageToDeleteImage(db, sopInstanceUid, deleteDay, error))
        return DB_READ_ERROR;
    if (!RunStatement(db, QStringLiteral("DELETE FROM image WHERE SOPINSTANCE_UID = ?"), {sopInstanceUid}, error))
        return DB_READ_ERROR;
    // Until the commit succeeds nothing is settled, so its failure is reported like any other,
    // although copy and delete both ran.
    if (!transaction.Commit()) {
        if (error)
            *error = transaction.Error();
        return DB_READ_ERROR;
    }
    return DB_FOUND;
}

// Reads all of a patient's rows in one go, CT volumes and projections included. Because of the
// LEFT JOIN it also returns images with an unknown type, which ReadPatientImages with
// ImageGroup::All leaves out. No order is asked for, so the caller must not count on one.
bool ReadPatientImageRows(CDBConnection& db, const QString& patientId, std::vector<IMAGE_TABLE>* images,
                          QString* error)
{
    std::vector<IMAGE_TABLE> found;
    if (!ReadRows(db,
                  QStringLiteral("SELECT %1 FROM image LEFT JOIN %2 WHERE image.PATIENT_ID = ?")
                      .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin)),
                  {patientId}, [&found](const CDBQuery& q) { found.push_back(JoinedImageFrom(q)); }, error))
        return false;
    if (images)
        *images = std::move(found);
    return true;
}

// Path and patient change in one statement, so a reader never meets a row with the new path under
// the old patient. It touches the row alone, not the file. MoveImageRowChecked is the variant for
// when a lost answer must be settled.
bool MoveImageRow(CDBConnection& db, const QString& sopInstanceUid, const QString& filePath,
                  const QString& patientId, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE image SET FILE_PATH = ?, PATIENT_ID = ? WHERE SOPINSTANCE_UID = ?"),
                        {filePath, patientId, sopInstanceUid}, error);
}

// Groups by study UID and date together, so a study whose images carry two dates gives two
// entries: three images on 20240105 and two on 20240106 under one UID come back as 20240106 with
// 2, then 20240105 with 3. The UID as second sort key keeps studies of one day in a steady order.
bool ReadPatientStudies(CDBConnection& db, const QString& patientId, std::vector<STUDY_ROW>* studies,
                        QString* error)
{
    std::vector<STUDY_ROW> found;
    if (!ReadRows(db,
                  QStringLiteral("SELECT STUDY_UID, STUDY_DATE, COUNT(*) FROM image WHERE PATIENT_ID = ? "
                                 "GROUP BY STUDY_UID, STUDY_DATE ORDER BY STUDY_DATE DESC, STUDY_UID"),
                  {patientId},
                  [&found](const CDBQuery& q) {
                      found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2).toInt()});
                  },
                  error))
        return false;
    if (studies)
        *studies = std::move(found);
    return true;
}

// Lets a date through to MssqlStudyDateTime only as exactly eight digits and answers empty text
// otherwise. "20240105" passes; "2024-1-5" also has eight characters but stops at the dash. The
// calendar is not checked here, and the time goes on unchecked.
QString StudyDateTimeText(const QString& date, const QString& time)
{
    if (date.size() != 8)
        return QString();
    // Compared with '0' and '9' because QChar::isDigit would also accept the digits of other
    // scripts.
    for (const QChar c : date)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QString();
    return MssqlStudyDateTime(date, time);
}

// Recomputes the patient's last study from the image rows, to be called after those rows have
// changed. With images at 20240105 0900, 20240105 1430 and 20240103 1600 it takes 20240105 and
// 1430: the later time of the older day does not count.
bool RefreshPatientLastStudy(CDBConnection& db, const QString& patientId, QString* error)
{
    // The newest date, then the newest time of that date: no row limit, so both servers read it alike.
    QString date, time;
    const int found = ReadOneRow(
        db,
        QStringLiteral("SELECT STUDY_DATE, MAX(STUDY_TIME) FROM image WHERE PATIENT_ID = ? AND STUDY_DATE = "
                       "(SELECT MAX(STUDY_DATE) FROM image WHERE PATIENT_ID = ?) GROUP BY STUDY_DATE"),
        {patientId, patientId},
        [&date, &time](const CDBQuery& q) {
            date = q.GetFieldValue(0);
            time = q.GetFieldValue(1);
        },
        error);
    // DB_NOT_FOUND is no error here. A patient without images goes on with an empty date and time,
    // and the update below then clears both columns.
    if (found == DB_READ_ERROR)
        return false;
    // The two columns can differ in content: a date that StudyDateTimeText refuses is still stored
    // as LAST_STUDY_DATE, while LAST_STUDY_DTTM becomes NULL.
    return RunStatement(db,
                        QStringLiteral("UPDATE patient SET LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? WHERE PATIENT_ID = ?"),
                        {NullWhenEmpty(date), NullWhenEmpty(StudyDateTimeText(date, time)), patientId}, error);
}

// Lists where the project data older than the cutoff lies. The comparison is strict, and a NULL
// PROJECTINI never satisfies it, so rows already handled by ClearProjectIniBefore do not come
// back.
bool ReadProjectRowsBefore(CDBConnection& db, const QString& cutoff, std::vector<PROJECT_ROW>* rows, QString* error)
{
    std::vector<PROJECT_ROW> found;
    if (!ReadRows(db, QStringLiteral("select FILE_PATH,STORAGE_NUM,PROJECTINI from image where PROJECTINI<?"), {cutoff},
                  [&found](const CDBQuery& q) {
                      found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2)});
                  },
                  error))
        return false;
    if (rows)
        *rows = std::move(found);
    return true;
}

// Uses the same condition as ReadProjectRowsBefore. After it has run, that function no longer
// finds the cleared rows, so a caller that needs their paths must read them first. With
// panoramasOnly the other types keep their value.
bool ClearProjectIniBefore(CDBConnection& db, const QString& cutoff, bool panoramasOnly, QString* error)
{
    if (panoramasOnly)
        return RunStatement(db,
                            QStringLiteral("update image set PROJECTINI = NULL where PROJECTINI<? AND TYPE_CODE ='03'"),
                            {cutoff}, error);
    return RunStatement(db, QStringLiteral("update image set PROJECTINI = NULL where PROJECTINI<?"), {cutoff}, error);
}

// Lists the rows due by study date from image, or by deletion date from deleteimage. Both
// statements select seven columns in the same order, the last being the date compared, so one
// filler serves both. The cutoff itself is excluded: with 20240101 a row of 20231231 is listed and
// one of 20240101 is not. Rows of deleteimage with a NULL DELETE_DATE are never listed.
bool ReadRetentionRows(CDBConnection& db, const QString& cutoff, bool byStudyDate, std::vector<RETENTION_ROW>* rows,
                       QString* error)
{
    const QString sql = byStudyDate
        ? QStringLiteral("select FILE_NAME, FILE_PATH,STORAGE_NUM,PROJECTINI,TYPE_CODE,SOPINSTANCE_UID,STUDY_DATE "
                         "from image where STUDY_DATE<?")
        : QStringLiteral("select FILE_NAME, FILE_PATH,STORAGE_NUM,PROJECTINI,TYPE_CODE,SOPINSTANCE_UID,DELETE_DATE "
                         "from deleteimage where DELETE_DATE<?");
    std::vector<RETENTION_ROW> found;
    if (!ReadRows(db, sql, {cutoff},
                  [&found](const CDBQuery& q) {
                      found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                                       q.GetFieldValue(4), q.GetFieldValue(5), q.GetFieldValue(6)});
                  },
                  error))
        return false;
    if (rows)
        *rows = std::move(found);
    return true;
}

// The date is tested again in the delete itself, so a row given a newer study date since
// ReadRetentionRows listed it stays. Unlike DeleteImageRow, this keeps no copy in deleteimage.
bool DeleteImageRowBefore(CDBConnection& db, const QString& sopInstanceUid, const QString& cutoff, QString* error)
{
    return RunStatement(db, QStringLiteral("delete from image where SOPINSTANCE_UID=? and STUDY_DATE<?"),
                        {sopInstanceUid, cutoff}, error);
}

// Takes a row out of the deletion-date list of ReadRetentionRows while keeping the row itself. The
// cutoff in the condition protects a newer stamp: an image deleted again in the meantime is still
// due later.
bool ClearDeleteDateBefore(CDBConnection& db, const QString& sopInstanceUid, const QString& cutoff, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("update deleteimage set DELETE_DATE = NULL where SOPINSTANCE_UID=? and DELETE_DATE<?"),
                        {sopInstanceUid, cutoff}, error);
}

// ---------------------------------------------------------------- single columns

namespace {
// Ties a value of ImageColumn to the column name as it is written in SQL.
struct ColumnName {
    ImageColumn column;
    const char* name;
};
// A column name cannot be bound as a parameter, so ReadImageColumn and WriteImageColumn put it
// into the statement text, and they take it from this table. A new ImageColumn value needs an
// entry here; without one the name is empty and the statement has no column.
const ColumnName kImageColumns[] = {
    {ImageColumn::PixelSpacingX, "PIXELSPACING_X"}, {ImageColumn::PixelSpacingY, "PIXELSPACING_Y"},
    {ImageColumn::XrayDose, "xray_dose"},           {ImageColumn::ExposureTime, "exposure_time"},
    {ImageColumn::Memo, "MEMO"},                    {ImageColumn::ExamName, "EXAMNAME"},
};
} // namespace

// Answers empty text for a value that has no entry in kImageColumns.
QString ImageColumnName(ImageColumn column)
{
    for (const ColumnName& c : kImageColumns)
        if (c.column == column)
            return QString::fromLatin1(c.name);
    return {};
}

// The reverse look-up, blind to case: "memo" and "MEMO" both give ImageColumn::Memo. For an
// unknown name it returns false and leaves *column as it was, so the caller must test the result
// before using it.
bool ImageColumnFromName(const QString& name, ImageColumn* column)
{
    for (const ColumnName& c : kImageColumns) {
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0) {
            if (column)
                *column = c.column;
            return true;
        }
    }
    return false;
}

int ReadImageColumn(CDBConnection& db, ImageColumn column, const QString& sopInstanceUid, QString* value,
                    QString* error)
{
    // Cleared before the read, so after a missing row or an error the caller does not go on with
    // the value of an earlier image.
    if (value)
        value->clear();
    return ReadOneRow(db,
                      QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(ImageColumnName(column)),
                      {sopInstanceUid},
                      [value](const CDBQuery& q) {
                          if (value)
                              *value = q.GetFieldValue(0);
                      },
                      error);
}

// Replaces the whole value. To add to a memo use AppendImageMemo, which does not overwrite what
// another station stored since the last read.
bool WriteImageColumn(CDBConnection& db, ImageColumn column, const QString& sopInstanceUid, const QString& value,
                      QString* error)
{
    return RunStatement(db,
                        QStringLiteral("UPDATE image SET %1 = ? WHERE SOPINSTANCE_UID = ?").arg(ImageColumnName(column)),
                        {value, sopInstanceUid}, error);
}

// COALESCE turns a NULL memo into empty text, because CONCAT with a NULL argument yields NULL in
// MariaDB and the new text would be lost. No separator is added: "abc" and "def" become "abcdef",
// so a line break must come with the text.
bool AppendImageMemo(CDBConnection& db, const QString& sopInstanceUid, const QString& text, QString* error)
{
    // One statement: a memo changed meanwhile by someone else keeps that change.
    return RunStatement(db,
                        QStringLiteral("UPDATE image SET MEMO = CONCAT(COALESCE(MEMO, ''), ?) WHERE SOPINSTANCE_UID = ?"),
                        {text, sopInstanceUid}, error);
}

// Both outputs are emptied first, as in ReadImageColumn. The values come back as the stored text,
// without conversion; either pointer may be null.
int ReadImagePixelSpacing(CDBConnection& db, const QString& sopInstanceUid, QString* x, QString* y, QString* error)
{
    if (x)
        x->clear();
    if (y)
        y->clear();
    return ReadOneRow(db, QStringLiteral("SELECT PIXELSPACING_X, PIXELSPACING_Y FROM image WHERE SOPINSTANCE_UID = ?"),
                      {sopInstanceUid},
                      [x, y](const CDBQuery& q) {
                          if (x)
                              *x = q.GetFieldValue(0);
                          if (y)
                              *y = q.GetFieldValue(1);
                      },
                      error);
}

// Gives the spacing as x\y, the way DICOM separates the values of one element, or "0" whenever it
// is not known: no connection, failed read, no row, or either half missing. Errors are not told
// apart, so the text suits output but not diagnosis.
QString PixelSpacingText(CDBConnection* db, const QString& sopInstanceUid, bool scaled)
{
    const QString none = QStringLiteral("0");
    if (!db || !db->IsConnected())
        return none;
    QString x, y;
    if (ReadImagePixelSpacing(*db, sopInstanceUid, &x, &y) != DB_FOUND)
        return none;
    // A value never stored is as unknown as "0".
    if (x == none || y == none || x.isEmpty() || y.isEmpty())
        return none;
    // Unscaled, the stored texts are passed on digit for digit, with no rounding on the way.
    if (!scaled)
        return x + QLatin1Char('\\') + y;
    const float sx = float(x.toDouble() / 10.0);
    const float sy = float(y.toDouble() / 10.0);
    return QString::asprintf("%f\\%f", double(sx), double(sy));
}

// Stores three decimals, so 0.12749 is kept as "0.127" and a finer spacing does not survive a
// round trip through ReadImagePixelSpacing.
bool WriteImagePixelSpacing(CDBConnection& db, const QString& sopInstanceUid, double xMm, double yMm, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE image SET PIXELSPACING_X = ?, PIXELSPACING_Y = ? WHERE SOPINSTANCE_UID = ?"),
                        {QString::asprintf("%.3f", xMm), QString::asprintf("%.3f", yMm), sopInstanceUid}, error);
}

// One reader for two keys: byFileName picks the column, and value must be of that kind. Both
// statements take a single parameter and return a single column, so the rest of the call is
// shared. The output is emptied first and stays empty unless a row is found.
int ReadExamNameBy(CDBConnection& db, bool byFileName, const QString& value, QString* examName, QString* error)
{
    if (examName)
        examName->clear();
    const QString sql = byFileName ? QStringLiteral("SELECT EXAMNAME FROM image WHERE FILE_NAME = ?")
                                   : QStringLiteral("SELECT EXAMNAME FROM image WHERE SOPINSTANCE_UID = ?");
    return ReadOneRow(db, sql, {value},
                      [examName](const CDBQuery& q) {
                          if (examName)
                              *examName = q.GetFieldValue(0);
                      },
                      error);
}

// Changes the modality along with the type codes. SetImageTypeCodes is the variant that leaves
// MODALITY alone.
bool UpdateImageType(CDBConnection& db, const QString& sopInstanceUid, const QString& typeCode,
                     const QString& typeCodeSub, const QString& modality, QString* error)
{
    return RunStatement(
        db, QStringLiteral("UPDATE image SET TYPE_CODE = ?, TYPE_CODE_SUB = ?, MODALITY = ? WHERE SOPINSTANCE_UID = ?"),
        {typeCode, typeCodeSub, modality, sopInstanceUid}, error);
}

int CountImagesWithUid(CDBConnection& db, const QString& sopInstanceUid, QString* error)
{
    return ReadCount(db, QStringLiteral("SELECT COUNT(*) FROM image WHERE SOPINSTANCE_UID = ?"), {sopInstanceUid},
                     error);
}

// Unlike ReadImageColumn this does not empty the outputs first: when no row is found, date and
// time keep what the caller put there. Either pointer may be null.
int ReadStudyDateTimeByFileName(CDBConnection& db, const QString& fileName, QString* date, QString* time,
                                QString* error)
{
    return ReadOneRow(db, QStringLiteral("SELECT STUDY_DATE, STUDY_TIME FROM image WHERE FILE_NAME = ?"), {fileName},
                      [date, time](const CDBQuery& q) {
                          if (date)
                              *date = q.GetFieldValue(0);
                          if (time)
                              *time = q.GetFieldValue(1);
                      },
                      error);
}

// Changes the image row alone. The patient's LAST_STUDY_DATE and LAST_STUDY_DTTM are derived from
// these columns, and RefreshPatientLastStudy is what brings them into line afterwards.
bool SetImageStudyDateTime(CDBConnection& db, const QString& sopInstanceUid, const QString& studyDate,
                           const QString& studyTime, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE image SET STUDY_DATE = ?, STUDY_TIME = ? WHERE SOPINSTANCE_UID = ?"),
                        {studyDate, studyTime, sopInstanceUid}, error);
}

// The patient's images of type 10, oldest first. The INNER JOIN leaves out a scan whose code pair
// is not in image_type.
bool ReadFaceScans(CDBConnection& db, const QString& patientId, std::vector<IMAGE_TABLE>* scans, QString* error)
{
    std::vector<IMAGE_TABLE> found;
    if (!ReadRows(db,
                  QStringLiteral("SELECT %1 FROM image INNER JOIN %2 WHERE image.PATIENT_ID = ? AND image.TYPE_CODE = '10' "
                                 "ORDER BY image.STUDY_DATE, image.STUDY_TIME, image.FILE_NAME")
                      .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin)),
                  {patientId}, [&found](const CDBQuery& q) { found.push_back(JoinedImageFrom(q)); }, error))
        return false;
    if (scans)
        *scans = std::move(found);
    return true;
}

// Same rows as ImageGroup::Others of PatientImagesSql, oldest first, but with a column list of its
// own. The study and series UIDs, the series number, the modality and the pixel spacing are not
// selected and are empty in the records.
bool ReadMediaImages(CDBConnection& db, const QString& patientId, std::vector<IMAGE_TABLE>* images, QString* error)
{
    std::vector<IMAGE_TABLE> found;
    const bool ok = ReadRows(
        db,
        QStringLiteral("SELECT image.SOPINSTANCE_UID, image.IMAGE_NUM, image.FILE_NAME, image.FILE_PATH, image.STORAGE_NUM, "
                       "image.TYPE_CODE, image.TYPE_CODE_SUB, image.PROJECTINI, image_type.TYPE_NAME, "
                       "image_type.TYPE_NAME_SUB, image_type.TYPE_POS1, image_type.TYPE_POS2, image.EXAMNAME, "
                       "image.STUDY_DATE, image.MEMO, image.STUDY_TIME FROM image INNER JOIN %1 "
                       "WHERE image.PATIENT_ID = ? AND image.TYPE_CODE <> '01' AND image.TYPE_CODE <> '02' "
                       "ORDER BY image.TYPE_CODE ASC, image.STUDY_DATE ASC, image.STUDY_TIME ASC, image.FILE_NAME ASC")
            .arg(QLatin1String(kTypeJoin)),
        {patientId},
        [&found, &patientId](const CDBQuery& q) {
            IMAGE_TABLE r;
            // The order follows this function's select list and not kJoinedColumns: here
            // PROJECTINI is column 7 and STUDY_TIME comes last, after MEMO.
            QString* const fields[] = {&r.SOPINSTANCE_UID, &r.IMAGE_NUM,  &r.FILE_NAME,     &r.FILE_PATH,
                                       &r.STORAGE_NUM,     &r.TYPE_CODE,  &r.TYPE_CODE_SUB, &r.PROJECTINI,
                                       &r.TYPE_NAME,       &r.TYPE_NAME_SUB, &r.TYPE_POS1,  &r.TYPE_POS2,
                                       &r.EXAMNAME,        &r.STUDY_DATE, &r.MEMO,          &r.STUDY_TIME};
            int column = 0;
            for (QString* field : fields)
                *field = q.GetFieldValue(column++);
            // Not among the selected columns; the query's condition makes the argument the right
            // value for each row.
            r.PATIENT_ID = patientId;
            found.push_back(r);
        },
        error);
    if (!ok)
        return false;
    if (images)
        *images = std::move(found);
    return true;
}

// Inserts with a column set fixed by the kind. In contrast to InsertImageColumns an empty value is
// still named and bound, so the column gets that value and not the table's default. Twelve columns
// are common; Image2D goes in with 14, Ct3D with 17 and PlainFile with 14, though not the same 14.
bool InsertImportedImage(CDBConnection& db, const IMAGE_TABLE& r, ImportedImageKind kind, QString* error)
{
    std::vector<std::pair<const char*, QString>> fields = {
        {"SOPINSTANCE_UID", r.SOPINSTANCE_UID}, {"PATIENT_ID", r.PATIENT_ID}, {"SERIES_NUM", r.SERIES_NUM},
        {"IMAGE_NUM", r.IMAGE_NUM},             {"FILE_NAME", r.FILE_NAME},   {"FILE_PATH", r.FILE_PATH},
        {"STORAGE_NUM", r.STORAGE_NUM},         {"TYPE_CODE", r.TYPE_CODE},   {"TYPE_CODE_SUB", r.TYPE_CODE_SUB},
        {"STUDY_DATE", r.STUDY_DATE},           {"STUDY_TIME", r.STUDY_TIME}, {"MODALITY", r.MODALITY},
    };
    // A plain file is inserted without study and series UIDs, even when the record holds some.
    if (kind != ImportedImageKind::PlainFile) {
        fields.push_back({"STUDY_UID", r.STUDY_UID});
        fields.push_back({"SERIES_UID", r.SERIES_UID});
    }
    // Bound as a null text on purpose of the kind, not from the record: a name in r.EXAMNAME is
    // not stored by this function. The same goes for MEMO and PROJECTINI below.
    if (kind != ImportedImageKind::Image2D)
        fields.push_back({"EXAMNAME", QString()});
    if (kind == ImportedImageKind::Ct3D) {
        fields.push_back({"MEMO", QString()});
        fields.push_back({"PROJECTINI", QString()});
    }
    if (kind == ImportedImageKind::PlainFile)
        fields.push_back({"cap_state", QStringLiteral("1")});
    QStringList columns, marks, params;
    for (const auto& [name, value] : fields) {
        columns << QLatin1String(name);
        marks << QStringLiteral("?");
        params << value;
    }
    return RunStatement(db,
                        QStringLiteral("INSERT INTO image (%1) VALUES (%2)")
                            .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                        params, error);
}

// Runs a write and, when its outcome is in doubt, decides by looking at the row. Done means the
// row is as wanted, NotDone that the write did not take effect, Unknown that even the look-up
// failed. The caller supplies both the write and the test that recognises its result, so inserts
// and moves share the same logic. Judge by the return value: *error may hold text even when the
// result is Done.
RowWrite WriteImageRowChecked(CDBConnection& db, const QString& sopInstanceUid,
                              const std::function<bool(QString*)>& write,
                              const std::function<bool(const IMAGE_TABLE&)>& written, QString* error)
{
    QString failure;
    bool unknown = false, duplicate = false;
    {
        // The flags belong to this write only while no other thread's statement runs in between.
        std::unique_lock<std::recursive_mutex> lock;
        // The mutex is recursive, so the write can take it again on this thread. Without a backend
        // there is nothing to lock and the write simply reports its failure. The block ends before
        // the look-up, which releases the lock.
        if (db.Backend())
            lock = std::unique_lock<std::recursive_mutex>(db.Backend()->m_exchange);
        if (write(&failure))
            return RowWrite::Done;
        unknown = db.LastOutcomeUnknown();
        // A write sent again after a lost answer meets the row its first sending made.
        duplicate = db.Backend() && db.Backend()->LastErrorIsDuplicateKeyLocked();
    }
    if (error)
        *error = failure;
    // A failure that the server clearly answered, and that is no duplicate key, left nothing
    // behind, so no look-up is needed.
    if (!unknown && !duplicate)
        return RowWrite::NotDone;
    // After a lost answer the server may still be running the write: it is ended first, so the look-up is final.
    IMAGE_TABLE found;
    QString readError;
    // With a lost answer the look-up runs only if EndLostStatement succeeded; otherwise the write
    // might still land after the read, and the case counts as a failed read. A mere duplicate key
    // skips that step, because the server did answer.
    const int read = !unknown || db.EndLostStatement(&readError) ? ReadImage(db, sopInstanceUid, &found, &readError)
                                                                 : DB_READ_ERROR;
    // Neither yes nor no can be told. The text joins the write's error and the reason the look-up
    // failed, one per line.
    if (read == DB_READ_ERROR) {
        if (error)
            *error = failure + QLatin1Char('\n') + (readError.isEmpty() ? db.GetDBErrorText() : readError);
        return RowWrite::Unknown;
    }
    // Finding the UID is not enough. A row that the test rejects belongs to something else, so an
    // insert that met it was not done.
    return read == DB_FOUND && written(found) ? RowWrite::Done : RowWrite::NotDone;
}

// Takes the insert as a function, so any of the inserts in use can be checked. File name, path and
// patient identify the row as one's own: if the UID is taken by a row naming b.dcm while a.dcm was
// being inserted, the duplicate key leads to NotDone, whereas a row naming a.dcm with the same
// path and patient gives Done.
RowWrite InsertImageRowChecked(CDBConnection& db, const IMAGE_TABLE& row, const std::function<bool(QString*)>& insert,
                               QString* error)
{
    return WriteImageRowChecked(
        db, row.SOPINSTANCE_UID, insert,
        [&row](const IMAGE_TABLE& r) {
            return r.FILE_NAME == row.FILE_NAME && r.FILE_PATH == row.FILE_PATH && r.PATIENT_ID == row.PATIENT_ID;
        },
        error);
}

RowWrite InsertImageChecked(CDBConnection& db, const IMAGE_TABLE& row, QString* error)
{
    return InsertImageRowChecked(db, row, [&](QString* e) { return InsertImage(db, row, e); }, error);
}

// The test looks at the end state, path and patient, so a move whose answer was lost counts as
// Done when the row already lies at the new place.
RowWrite MoveImageRowChecked(CDBConnection& db, const QString& sopInstanceUid, const QString& filePath,
                             const QString& patientId, QString* error)
{
    return WriteImageRowChecked(
        db, sopInstanceUid, [&](QString* e) { return MoveImageRow(db, sopInstanceUid, filePath, patientId, e); },
        [&](const IMAGE_TABLE& r) { return r.FILE_PATH == filePath && r.PATIENT_ID == patientId; }, error);
}

bool SetImageTypeCodes(CDBConnection& db, const QString& sopInstanceUid, const QString& typeCode,
                       const QString& typeCodeSub, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE image SET TYPE_CODE = ?, TYPE_CODE_SUB = ? WHERE SOPINSTANCE_UID = ?"),
                        {typeCode, typeCodeSub, sopInstanceUid}, error);
}

// The descending order puts the newest study first, and that is the row wanted from ReadOneRow.
// The outputs are written only when a row arrives, so without a CT volume they keep their old
// content; each may be null.
int ReadNewestCtStudy(CDBConnection& db, const QString& patientId, QString* studyUid, QString* studyDate,
                      QString* studyTime, QString* error)
{
    return ReadOneRow(db,
                      QStringLiteral("SELECT STUDY_UID, STUDY_DATE, STUDY_TIME FROM image WHERE PATIENT_ID = ? AND "
                                     "TYPE_CODE = '01' ORDER BY STUDY_DATE DESC, STUDY_TIME DESC"),
                      {patientId},
                      [&](const CDBQuery& q) {
                          if (studyUid)
                              *studyUid = q.GetFieldValue(0);
                          if (studyDate)
                              *studyDate = q.GetFieldValue(1);
                          if (studyTime)
                              *studyTime = q.GetFieldValue(2);
                      },
                      error);
}

// The join uses the type code alone, so an image can appear once for each sub type of 03. This
// does no harm here, since a single row is taken and the repeats carry the same image columns.
int ReadNewestPanorama(CDBConnection& db, const QString& patientId, IMAGE_TABLE* image, QString* error)
{
    // No row limit: both servers read it alike, and a patient has few panoramas.
    return ReadOneRow(db,
                      QStringLiteral("SELECT image.FILE_NAME, image.FILE_PATH, image.STORAGE_NUM, image.PROJECTINI "
                                     "FROM image INNER JOIN image_type ON image.TYPE_CODE = image_type.TYPE_CODE "
                                     "WHERE image.PATIENT_ID = ? AND image.TYPE_CODE = '03' ORDER BY "
                                     "image.STUDY_DATE DESC, image.STUDY_TIME DESC, image.FILE_NAME DESC"),
                      {patientId},
                      [image](const CDBQuery& q) {
                          if (!image)
                              return;
                          // Four fields are set; the others of the caller's record keep their
                          // values, so pass a fresh record if it will be read as a whole.
                          image->FILE_NAME = q.GetFieldValue(0);
                          image->FILE_PATH = q.GetFieldValue(1);
                          image->STORAGE_NUM = q.GetFieldValue(2);
                          image->PROJECTINI = q.GetFieldValue(3);
                      },
                      error);
}

// Tells a study without numbers from one with a highest number. The NULL that MAX gives for an
// empty study arrives as text that toInt refuses, and this becomes DB_NOT_FOUND; *maxNumber is set
// for DB_FOUND alone.
int ReadHighestImageNumOfStudy(CDBConnection& db, const QString& studyUid, int* maxNumber, QString* error)
{
    QString text;
    const int found = ReadOneRow(db, QStringLiteral("SELECT MAX(IMAGE_NUM) FROM image WHERE STUDY_UID = ?"), {studyUid},
                                 [&text](const CDBQuery& q) { text = q.GetFieldValue(0).trimmed(); }, error);
    if (found != DB_FOUND)
        return found;
    // MAX over no row (or only NULL numbers) answers one NULL row.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return DB_NOT_FOUND;
    if (maxNumber)
        *maxNumber = value;
    return DB_FOUND;
}

// Fetches one image under the same conditions as ImageGroup::Others. A CT volume, a projection or
// an unknown UID gives true with an empty list, so the caller must look at the list and not just
// at the result.
bool ReadListedImagesByUid(CDBConnection& db, const QString& sopInstanceUid, std::vector<IMAGE_TABLE>* images,
                           QString* error)
{
    std::vector<IMAGE_TABLE> found;
    if (!ReadRows(db,
                  QStringLiteral("SELECT %1 FROM image INNER JOIN %2 WHERE image.SOPINSTANCE_UID = ? AND "
                                 "image.TYPE_CODE <> '01' AND image.TYPE_CODE <> '02'")
                      .arg(QLatin1String(kJoinedColumns), QLatin1String(kTypeJoin)),
                  {sopInstanceUid}, [&found](const CDBQuery& q) { found.push_back(JoinedImageFrom(q)); }, error))
        return false;
    if (images)
        *images = std::move(found);
    return true;
}

// The count comes first so that an old UID without a row is reported as DB_NOT_FOUND and not as a
// successful update of nothing. Other tables that hold the UID, such as deleteimage, are not
// touched.
int RenameImageUid(CDBConnection& db, const QString& oldUid, const QString& newUid, QString* error)
{
    const int count = CountImagesWithUid(db, oldUid, error);
    if (count < 0)
        return DB_READ_ERROR;
    if (count == 0)
        return DB_NOT_FOUND;
    if (!RunStatement(db, QStringLiteral("UPDATE image SET SOPINSTANCE_UID = ? WHERE SOPINSTANCE_UID = ?"),
                      {newUid, oldUid}, error))
        return DB_READ_ERROR;
    return DB_FOUND;
}

QString NextSeriesNumSql()
{
    return QStringLiteral("SELECT MAX(SERIES_NUM) AS cnt FROM image WHERE STUDY_UID = ?");
}

// Gives the highest series number of the study plus one, or -1 when the read failed. "12" gives
// 13, "7a" gives 8, and a study without images gives 1, because an empty text converts to 0.
int ReadNextSeriesNum(CDBConnection& db, const QString& studyUid, QString* error)
{
    QString text;
    // Trimmed because the digit count below starts at the first character: a leading blank would
    // end it at once and the answer would be 1.
    const int found = ReadOneRow(db, NextSeriesNumSql(), {studyUid},
                                 [&text](const CDBQuery& q) { text = q.GetFieldValue(0).trimmed(); }, error);
    if (found == DB_READ_ERROR)
        return -1;
    // MAX over no row answers one NULL row; only the leading digits count.
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits).isDigit())
        ++digits;
    return text.left(digits).toInt() + 1;
}

// Gives the file name of a CT volume of the study. *fileName is not emptied beforehand, so it is
// valid only with DB_FOUND.
int ReadStudyCtFileName(CDBConnection& db, const QString& studyUid, QString* fileName, QString* error)
{
    return ReadOneRow(db, QStringLiteral("SELECT FILE_NAME FROM image WHERE TYPE_CODE = '01' AND STUDY_UID = ?"),
                      {studyUid},
                      [fileName](const CDBQuery& q) {
                          if (fileName)
                              *fileName = q.GetFieldValue(0);
                      },
                      error);
}

// Writes the parameters into the statement as quoted text, for showing or logging; the functions
// here run the statement with its marks and bound values. "A = ? AND B = '?'" with the value it's
// becomes "A = 'it''s' AND B = '?'".
QString BoundStatementText(const QString& sql, const QStringList& params)
{
    QString out;
    qsizetype next = 0;
    bool quoted = false;
    for (const QChar c : sql) {
        // Tracks whether the position is inside a literal. A doubled quote within a literal
        // switches twice and so changes nothing.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // Marks beyond the last parameter stay as they are. Inserted values go straight to the
        // output and are not scanned again, so a ? inside a value does not use up the next
        // parameter.
        if (c == QLatin1Char('?') && !quoted && next < params.size()) {
            QString value = params.at(next++);
            value.replace(QLatin1Char('\''), QStringLiteral("''"));
            out += QLatin1Char('\'') + value + QLatin1Char('\'');
            continue;
        }
        out += c;
    }
    return out;
}

// The same count as CountImagesWithUid, but it also hands back the statement with its value. That
// text is set before the read, so it is there when the read fails.
int LookUpImagesWithUid(CDBConnection& db, const QString& sopInstanceUid, QString* statement, QString* error)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM image WHERE SOPINSTANCE_UID = ?");
    if (statement)
        *statement = BoundStatementText(sql, {sopInstanceUid});
    return ReadCount(db, sql, {sopInstanceUid}, error);
}

int LookUpImagesWithFileName(CDBConnection& db, const QString& fileName, QString* statement, QString* error)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM image WHERE FILE_NAME = ?");
    if (statement)
        *statement = BoundStatementText(sql, {fileName});
    return ReadCount(db, sql, {fileName}, error);
}

// Builds a reduced record and leaves the insert to InsertImageColumns, which skips what is empty.
// An exam name, project path or pixel spacing in r therefore never reaches the table, and MEMO
// does so only on request.
bool InsertProjectImage(CDBConnection& db, const IMAGE_TABLE& r, bool withMemo, QString* statement, QString* error)
{
    // Only the project's columns: the others take their defaults.
    IMAGE_TABLE row;
    // Pointers to members, so one list names each field for both records. A column that project
    // rows should carry has to be added here.
    for (QString IMAGE_TABLE::*field :
         {&IMAGE_TABLE::SOPINSTANCE_UID, &IMAGE_TABLE::STUDY_UID, &IMAGE_TABLE::SERIES_UID, &IMAGE_TABLE::PATIENT_ID,
          &IMAGE_TABLE::SERIES_NUM, &IMAGE_TABLE::IMAGE_NUM, &IMAGE_TABLE::FILE_NAME, &IMAGE_TABLE::FILE_PATH,
          &IMAGE_TABLE::STORAGE_NUM, &IMAGE_TABLE::TYPE_CODE, &IMAGE_TABLE::TYPE_CODE_SUB, &IMAGE_TABLE::STUDY_DATE,
          &IMAGE_TABLE::STUDY_TIME, &IMAGE_TABLE::MODALITY})
        row.*field = r.*field;
    if (withMemo)
        row.MEMO = r.MEMO;
    return InsertImageColumns(db, row, CAPTURED_IMAGE_VALUES(), statement, error);
}

// UID and patient must both match, so an image filed under another patient counts as not found.
int ReadImageTypeCodeOf(CDBConnection& db, const QString& sopInstanceUid, const QString& patientId, QString* typeCode,
                        QString* statement, QString* error)
{
    const QString sql = QStringLiteral("SELECT TYPE_CODE FROM image WHERE SOPINSTANCE_UID = ? AND PATIENT_ID = ?");
    if (statement)
        *statement = BoundStatementText(sql, {sopInstanceUid, patientId});
    QString value;
    const int found = ReadOneRow(db, sql, {sopInstanceUid, patientId},
                                 [&value](const CDBQuery& q) { value = q.GetFieldValue(0); }, error);
    // Written in all cases: after a missing row or a failed read the caller gets empty text, not
    // its former value.
    if (typeCode)
        *typeCode = value;
    return found;
}

// All four values must match, so a row with the same UID that names another file or belongs to
// another patient is left alone. The row goes without a copy in deleteimage, and the file itself
// is not touched.
bool DeleteUnfinishedProjectRow(CDBConnection& db, const IMAGE_TABLE& r, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("DELETE FROM image WHERE SOPINSTANCE_UID = ? AND PATIENT_ID = ? AND FILE_NAME = ? "
                                       "AND FILE_PATH = ?"),
                        {r.SOPINSTANCE_UID, r.PATIENT_ID, r.FILE_NAME, r.FILE_PATH}, error);
}

// Reads all CT rows of the study in ascending order and keeps the last, which is the newest: rows
// at 0900 and 1430 of one day give 1430. With no row both outputs become empty; after a failed
// read they are unchanged.
int ReadCtStudyDateTimeOfStudy(CDBConnection& db, const QString& studyUid, QString* date, QString* time,
                               QString* error)
{
    QString d, t;
    bool any = false;
    if (!ReadRows(db,
                  QStringLiteral("SELECT STUDY_DATE, STUDY_TIME FROM image WHERE TYPE_CODE = '01' AND STUDY_UID = ? "
                                 "ORDER BY STUDY_DATE, STUDY_TIME, FILE_NAME"),
                  {studyUid},
                  [&](const CDBQuery& q) {
                      d = q.GetFieldValue(0);
                      t = q.GetFieldValue(1);
                      // Kept apart from the texts, so a row with an empty date and time still
                      // counts as found.
                      any = true;
                  },
                  error))
        return DB_READ_ERROR;
    if (date)
        *date = d;
    if (time)
        *time = t;
    return any ? DB_FOUND : DB_NOT_FOUND;
}
