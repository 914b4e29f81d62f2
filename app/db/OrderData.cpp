/*
 * Builds the SQL for table orderlist and binds the values by position, mostly through the shared
 * helpers ReadRows, ReadOneRow, ReadCount and RunStatement. The inserts that must tell a taken
 * order number from other failures use CDBQuery directly, because the error is examined on the
 * query that failed. Full records travel through one positional contract: kOrderColumns names the
 * columns, TakeOrderColumns reads them back by index, and the inserts bind their values in the
 * same sequence. List reads collect into a local container and hand it over after success. The
 * look-ups for free numbers and new chart numbers consult table patient as well.
 */
#include "OrderData.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "Encoding.h"

namespace {

// An insert that tells a taken order number apart from other failures.
bool RunOrderInsert(CDBConnection& db, const QString& sql, const QStringList& values, QString* error,
                    bool* duplicateKey)
{
    // Reset before the statement runs, so a caller that reuses one flag for several inserts does
    // not see the answer of an earlier one after a success.
    if (duplicateKey)
        *duplicateKey = false;
    CDBQuery q(db);
    if (q.Execute(sql, values))
        return true;
    // The message and the duplicate test both belong to the failed query, so they are read while q
    // still exists. A caller that passes neither pointer just gets false.
    if (error)
        *error = q.GetErrorMessage();
    if (duplicateKey)
        *duplicateKey = q.IsDuplicateKeyError();
    return false;
}

} // namespace

bool ReadOrdersByInputDate(CDBConnection& db, const QString& from, const QString& to, std::vector<ORDER_ROW>* orders,
                           QString* error)
{
    // The rows gather here first, so a read that breaks off halfway leaves the caller's list as it
    // was.
    std::vector<ORDER_ROW> found;
    // The bounds are compared as text. In the form yyyyMMdd text order is date order: "20240131"
    // sorts before "20240201", and the same day given twice selects that one day.
    const bool ok = ReadRows(
        db,
        QStringLiteral("SELECT PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_EXAMNAME FROM orderlist "
                       "WHERE INPUT_DATE >= ? AND INPUT_DATE <= ? ORDER BY PATIENT_APPLYNO DESC"),
        {from, to},
        [&found](const CDBQuery& q) {
            // The four values fill ORDER_ROW in the order of its members, so the select list and
            // the struct must change together.
            found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3)});
        },
        error);
    if (ok && orders)
        *orders = std::move(found);
    return ok;
}

// PATIENT_ENAME is not among these fourteen columns, so an English name in the record is not
// stored by this insert; InsertOrderRecord does store it. The values are bound in the sequence of
// the column list, and swapping two of them would put text in the wrong column without any error.
bool InsertOrder(CDBConnection& db, const PATIENT_TABLE& o, QString* error, bool* duplicateKey)
{
    return RunOrderInsert(db,
                          QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX, "
                                         "PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, "
                                         "PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, INPUT_DATE) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                          {o.PATIENT_APPLYNO, o.PATIENT_ID, o.PATIENT_NAME, o.PATIENT_SEX, o.PATIENT_AGE,
                           o.PATIENT_BIRTH_DATE, o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR,
                           o.PATIENT_PHON1, o.PATIENT_PHON2, o.PATIENT_EXAMNAME, o.INPUT_DATE},
                          error, duplicateKey);
}

// Walks a table of column name, field and width and shortens the record in place, so it has to run
// before the record is bound to an insert or update. The record must not be null. Lengths come
// from QString::size(), which counts UTF-16 units: a character outside the basic plane counts as
// two.
QStringList FitOrderToColumns(PATIENT_TABLE* o)
{
    // The widths of resources/db/create_base.sql and the schema updates; patient's shared columns are as wide
    // (PATIENT_SIGN is patient's alone).
    struct Column {
        // The name serves the log text alone; value points into the caller's record, so writing
        // through it changes the order itself.
        const char* name;
        QString* value;
        int width;
    };
    // A width here that exceeds the real column would let a long value through to the server, and
    // a field without an entry is not shortened at all. A schema change therefore needs the
    // matching change here.
    const Column columns[] = {
        {"PATIENT_APPLYNO", &o->PATIENT_APPLYNO, 64},
        {"PATIENT_ID", &o->PATIENT_ID, 64},
        {"PATIENT_NAME", &o->PATIENT_NAME, 255},
        {"PATIENT_ENAME", &o->PATIENT_ENAME, 255},
        {"PATIENT_SEX", &o->PATIENT_SEX, 8},
        {"PATIENT_AGE", &o->PATIENT_AGE, 8},
        {"PATIENT_BIRTH_DATE", &o->PATIENT_BIRTH_DATE, 8},
        {"PATIENT_ADDR", &o->PATIENT_ADDR, 255},
        {"PATIENT_PID", &o->PATIENT_PID, 64},
        {"PATIENT_IPDOPD", &o->PATIENT_IPDOPD, 8},
        {"PATIENT_DOCTOR", &o->PATIENT_DOCTOR, 255},
        {"PATIENT_PHON1", &o->PATIENT_PHON1, 64},
        {"PATIENT_PHON2", &o->PATIENT_PHON2, 64},
        {"PATIENT_EXAMNAME", &o->PATIENT_EXAMNAME, 255},
        {"INPUT_DATE", &o->INPUT_DATE, 8},
        {"STUDY_INSTANCE_UID", &o->STUDY_INSTANCE_UID, 255},
        {"PHYSICIAN_ID_SEQUENCE", &o->PHYSICIAN_ID_SEQUENCE, 255},
        {"PATIENT_SIGN", &o->PATIENT_SIGN, 4},
    };
    QStringList cut;
    for (const Column& c : columns) {
        if (c.value->size() <= c.width)
            continue;
        // The old length is taken before the value is overwritten, and the kept length is read
        // afterwards from the result. A PATIENT_SEX of 11 characters cut to 8 gives "PATIENT_SEX
        // (11 characters, kept 8)".
        const qsizetype was = c.value->size();
        *c.value = tz::CutToChars(*c.value, c.width);
        cut << QStringLiteral("%1 (%2 characters, kept %3)").arg(QLatin1String(c.name)).arg(was).arg(c.value->size());
    }
    return cut;
}

// Without the study columns; STUDY_INSTANCE_UID and PHYSICIAN_ID_SEQUENCE are not read, and the
// clearing in TakeOrderColumns applies to them.
int ReadOrder(CDBConnection& db, const QString& applyNo, PATIENT_TABLE* order, QString* error)
{
    return ReadOrderForRegistration(db, applyNo, false, order, error);
}

// ---- order intake ----

namespace {

// The sequence is binding: TakeOrderColumns reads index 0 as PATIENT_APPLYNO up to index 14 as
// INPUT_DATE, the two full inserts bind in this sequence, and ReadOrderForRegistration expects its
// extra columns at 15 and 16. A name added here shifts all of these.
constexpr const char* kOrderColumns =
    "PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, "
    "PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, "
    "INPUT_DATE";

void TakeOrderColumns(const CDBQuery& q, PATIENT_TABLE* order)
{
    // Clears first, so a record used before does not mix old values with the new row. Fields
    // beyond the fifteen must be filled after this call, not before.
    order->Clear();
    QString* fields[] = {&order->PATIENT_APPLYNO,  &order->PATIENT_ID,     &order->PATIENT_NAME,
                         &order->PATIENT_ENAME,    &order->PATIENT_SEX,    &order->PATIENT_AGE,
                         &order->PATIENT_BIRTH_DATE, &order->PATIENT_ADDR, &order->PATIENT_PID,
                         &order->PATIENT_IPDOPD,   &order->PATIENT_DOCTOR, &order->PATIENT_PHON1,
                         &order->PATIENT_PHON2,    &order->PATIENT_EXAMNAME, &order->INPUT_DATE};
    // The bound equals both the number of pointers above and the number of names in kOrderColumns.
    for (int i = 0; i < 15; ++i)
        *fields[i] = q.GetFieldValue(i);
}

} // namespace

// The same four columns and the same hand-over as ReadOrdersByInputDate, without the date range.
bool ReadAllOrders(CDBConnection& db, std::vector<ORDER_ROW>* orders, QString* error)
{
    std::vector<ORDER_ROW> found;
    const bool ok = ReadRows(
        db,
        QStringLiteral("SELECT PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_EXAMNAME FROM orderlist "
                       "ORDER BY PATIENT_APPLYNO DESC"),
        {},
        [&found](const CDBQuery& q) {
            found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3)});
        },
        error);
    if (ok && orders)
        *orders = std::move(found);
    return ok;
}

bool ReadOrderRecords(CDBConnection& db, bool newestFirst, std::vector<PATIENT_TABLE>* orders, QString* error)
{
    std::vector<PATIENT_TABLE> found;
    // Both places are filled in one call; without newestFirst the second one becomes empty text
    // and the statement ends after the table name.
    const QString sql = QStringLiteral("SELECT %1 FROM orderlist%2")
                            .arg(QLatin1String(kOrderColumns),
                                 newestFirst ? QStringLiteral(" ORDER BY PATIENT_APPLYNO DESC") : QString());
    const bool ok = ReadRows(
        db, sql, {},
        [&found](const CDBQuery& q) {
            // The record is created inside the vector and then filled through its address, which
            // saves copying fifteen strings. The address is used before the next row can make the
            // vector grow and move.
            found.emplace_back();
            TakeOrderColumns(q, &found.back());
        },
        error);
    if (ok && orders)
        *orders = std::move(found);
    return ok;
}

int ReadOrderForRegistration(CDBConnection& db, const QString& applyNo, bool withStudy, PATIENT_TABLE* order,
                             QString* error)
{
    // The study columns are appended after the fifteen common ones, so the indexes
    // TakeOrderColumns uses stay the same with and without them.
    const QString sql =
        QStringLiteral("SELECT %1%2 FROM orderlist WHERE PATIENT_APPLYNO = ?")
            .arg(QLatin1String(kOrderColumns),
                 withStudy ? QStringLiteral(", STUDY_INSTANCE_UID, PHYSICIAN_ID_SEQUENCE") : QString());
    return ReadOneRow(
        db, sql, {applyNo},
        [order, withStudy](const CDBQuery& q) {
            // A null order turns the call into a test of whether the number exists.
            if (!order)
                return;
            TakeOrderColumns(q, order);
            if (withStudy) {
                // Positions 15 and 16 follow directly after INPUT_DATE at 14. They are set after
                // TakeOrderColumns, whose Clear would otherwise wipe them.
                order->STUDY_INSTANCE_UID = q.GetFieldValue(15);
                order->PHYSICIAN_ID_SEQUENCE = q.GetFieldValue(16);
            }
        },
        error);
}

bool DeleteOrder(CDBConnection& db, const QString& applyNo, QString* error)
{
    return RunStatement(db, QStringLiteral("DELETE FROM orderlist WHERE PATIENT_APPLYNO = ?"), {applyNo}, error);
}

bool DeleteAllOrders(CDBConnection& db, QString* error)
{
    return RunStatement(db, QStringLiteral("DELETE FROM orderlist"), {}, error);
}

int HasOrderOfPatient(CDBConnection& db, const QString& patientId, QString* error)
{
    const int n = ReadCount(db, QStringLiteral("SELECT COUNT(*) FROM orderlist WHERE PATIENT_ID = ?"), {patientId},
                            error);
    // Folds the count into three answers: 3 orders give 1, none gives 0, a failed count gives -1.
    // Since -1 is true as a bool, a caller must compare the value and not just test it.
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

// Thirteen values for the SET list, then the chart number for the WHERE. Fields are written as
// they are, so an empty one replaces what is stored, unlike RefreshPatientFromOrder. The study
// columns are not touched.
bool UpdateOrdersOfPatient(CDBConnection& db, const PATIENT_TABLE& o, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("UPDATE orderlist SET PATIENT_NAME = ?, PATIENT_ENAME = ?, PATIENT_SEX = ?, "
                                       "PATIENT_AGE = ?, PATIENT_BIRTH_DATE = ?, PATIENT_ADDR = ?, PATIENT_PID = ?, "
                                       "PATIENT_IPDOPD = ?, PATIENT_DOCTOR = ?, PATIENT_PHON1 = ?, PATIENT_PHON2 = ?, "
                                       "PATIENT_EXAMNAME = ?, INPUT_DATE = ? WHERE PATIENT_ID = ?"),
                        {o.PATIENT_NAME, o.PATIENT_ENAME, o.PATIENT_SEX, o.PATIENT_AGE, o.PATIENT_BIRTH_DATE,
                         o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR, o.PATIENT_PHON1,
                         o.PATIENT_PHON2, o.PATIENT_EXAMNAME, o.INPUT_DATE, o.PATIENT_ID},
                        error);
}

bool InsertOrderRecord(CDBConnection& db, const PATIENT_TABLE& o, QString* error, bool* duplicateKey)
{
    // Fifteen marks for the fifteen names of kOrderColumns; the server refuses the statement when
    // the numbers differ.
    return RunOrderInsert(db,
                          QStringLiteral("INSERT INTO orderlist (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                              .arg(QLatin1String(kOrderColumns)),
                          {o.PATIENT_APPLYNO, o.PATIENT_ID, o.PATIENT_NAME, o.PATIENT_ENAME, o.PATIENT_SEX,
                           o.PATIENT_AGE, o.PATIENT_BIRTH_DATE, o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD,
                           o.PATIENT_DOCTOR, o.PATIENT_PHON1, o.PATIENT_PHON2, o.PATIENT_EXAMNAME, o.INPUT_DATE},
                          error, duplicateKey);
}

int InsertOrderOfNewPatient(CDBConnection& db, const PATIENT_TABLE& o, QString* error, bool* duplicateKey)
{
    if (duplicateKey)
        *duplicateKey = false;
    // The statement below is written for this one server kind, so any other is turned away before
    // anything is sent.
    if (db.GetKind() != DB_KIND_MYSQL)
        return DB_READ_ERROR;
    // The row comes back only when it went in, so one exchange both decides and stores.
    CDBQuery q(db);
    // Eighteen values: the fifteen of the row, the chart number for patient and again for
    // orderlist, then the order number for the third test. That test means an order number held by
    // a patient also stores nothing and yields DB_NOT_FOUND, while a number that violates a key of
    // orderlist arrives as a failure with the duplicate flag. Open is used because RETURNING
    // delivers a result row.
    const bool ok = q.Open(
        QStringLiteral("INSERT INTO orderlist (%1) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? FROM DUAL "
                       "WHERE NOT EXISTS (SELECT 1 FROM patient WHERE PATIENT_ID = ?) "
                       "AND NOT EXISTS (SELECT 1 FROM orderlist WHERE PATIENT_ID = ?) "
                       "AND NOT EXISTS (SELECT 1 FROM patient WHERE PATIENT_APPLYNO = ?) RETURNING PATIENT_APPLYNO")
            .arg(QLatin1String(kOrderColumns)),
        {o.PATIENT_APPLYNO, o.PATIENT_ID, o.PATIENT_NAME, o.PATIENT_ENAME, o.PATIENT_SEX, o.PATIENT_AGE,
         o.PATIENT_BIRTH_DATE, o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR, o.PATIENT_PHON1,
         o.PATIENT_PHON2, o.PATIENT_EXAMNAME, o.INPUT_DATE, o.PATIENT_ID, o.PATIENT_ID, o.PATIENT_APPLYNO});
    if (!ok) {
        if (error)
            *error = q.GetErrorMessage();
        if (duplicateKey)
            *duplicateKey = q.IsDuplicateKeyError();
        return DB_READ_ERROR;
    }
    // A returned row proves the insert took place; an empty result means one of the three NOT
    // EXISTS tests held it back.
    return q.MoveNext() ? DB_FOUND : DB_NOT_FOUND;
}

// Can run again at every start: a column that is already 255 wide is skipped, so a repeated call
// just looks up two widths.
bool EnsureDoctorColumnsWide(CDBConnection& db, QString* error)
{
    const bool mssql = db.GetKind() == DB_KIND_MSSQL;
    for (const char* table : {"orderlist", "patient"}) {
        // Both servers keep the width in INFORMATION_SCHEMA; the database is the connection's own.
        const QString probe =
            mssql ? QStringLiteral("SELECT CHARACTER_MAXIMUM_LENGTH FROM INFORMATION_SCHEMA.COLUMNS "
                                   "WHERE TABLE_CATALOG = DB_NAME() AND TABLE_NAME = ? AND COLUMN_NAME = 'PATIENT_DOCTOR'")
                  : QStringLiteral("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
                                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = 'PATIENT_DOCTOR'");
        QString widthText;
        // The table name is an ordinary value in this look-up and can be bound. In the ALTER
        // statements it is an identifier, which cannot be a parameter, so it is inserted as text
        // from the fixed list above.
        const int found = ReadOneRow(db, probe, {QLatin1String(table)},
                                     [&widthText](const CDBQuery& q) { widthText = q.GetFieldValue(0); }, error);
        if (found == DB_READ_ERROR)
            return false;
        // No such column: nothing to widen. -1 is SQL Server's "max".
        const int width = widthText.toInt();
        // A width of 64 goes on to the ALTER; 255, 400 and -1 are skipped. The DB_NOT_FOUND test
        // is needed as well, because the empty text of a missing column converts to 0, which would
        // look like a narrow column.
        if (found == DB_NOT_FOUND || width < 0 || width >= 255)
            continue;
        const QString alter =
            mssql ? QStringLiteral("ALTER TABLE %1 ALTER COLUMN PATIENT_DOCTOR nvarchar(255) NULL").arg(QLatin1String(table))
                  : QStringLiteral("ALTER TABLE %1 MODIFY PATIENT_DOCTOR varchar(255) CHARACTER SET utf8mb4 NULL")
                        .arg(QLatin1String(table));
        // The tables are changed one after the other, so orderlist may already be wide when
        // patient fails. The next call then skips it and tries patient again.
        if (!RunStatement(db, alter, {}, error))
            return false;
    }
    return true;
}

// ---- worklist orders ----

namespace {

// A select of one row whose failure names its statement.
int FindRow(CDBConnection& db, const QString& sql, const QStringList& params, QString* error, QString* statement)
{
    // The callback is empty because only the presence of a row counts, not its contents.
    const int found = ReadOneRow(db, sql, params, [](const CDBQuery&) {}, error);
    // The text handed out still has its question marks, so it can be logged without the patient's
    // data. After any other result *statement keeps what it held.
    if (found == DB_READ_ERROR && statement)
        *statement = sql;
    return found;
}

} // namespace

int FindOrderNumberInUse(CDBConnection& db, const QString& applyNo, QString* error, QString* statement)
{
    // One exchange with the server: the HL7 listener asks this for every message.
    return FindRow(db,
                   QStringLiteral("SELECT PATIENT_ID FROM orderlist WHERE PATIENT_APPLYNO = ? UNION ALL "
                                  "SELECT PATIENT_ID FROM patient WHERE PATIENT_APPLYNO = ? LIMIT 1"),
                   {applyNo, applyNo}, error, statement);
}

bool ReadOrderNumbersFrom(CDBConnection& db, const QString& from, QStringList* numbers, QString* error)
{
    // Gathered separately and swapped in after success; numbers must not be null then.
    QStringList found;
    // UNION drops repeats, so a number held by both an order and a patient comes back once. The
    // comparison is by text, not by value: from "100" on, "1000" and "99" both qualify, because
    // '9' sorts after '1'.
    const bool ok = ReadRows(db,
                             QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist WHERE PATIENT_APPLYNO >= ? UNION "
                                            "SELECT PATIENT_APPLYNO FROM patient WHERE PATIENT_APPLYNO >= ?"),
                             {from, from}, [&found](const CDBQuery& q) { found << q.GetFieldValue(0); }, error);
    if (ok)
        numbers->swap(found);
    return ok;
}

int FindUnnumberedOrder(CDBConnection& db, const QString& patientId, const QString& inputDate,
                        const QString& studyUid, const QString& examName, QString* error, QString* statement)
{
    // A study UID identifies the step more exactly than its name, so examName is ignored when one
    // is given. Two steps with the same name on the same day are thus told apart by their UIDs.
    if (!studyUid.isEmpty())
        return FindRow(db,
                       QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist WHERE PATIENT_ID = ? AND INPUT_DATE = ? "
                                      "AND STUDY_INSTANCE_UID = ?"),
                       {patientId, inputDate, studyUid}, error, statement);
    return FindRow(db,
                   QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist WHERE PATIENT_ID = ? AND INPUT_DATE = ? "
                                  "AND PATIENT_EXAMNAME = ?"),
                   {patientId, inputDate, examName}, error, statement);
}

bool InsertWorklistOrder(CDBConnection& db, const PATIENT_TABLE& o, QString* error, QString* statement)
{
    // Kept in a variable because the same text goes to the server and, after a failure, to the
    // caller. Columns outside these twelve, such as PATIENT_ENAME and the phones, get the table's
    // defaults.
    const QString sql = QStringLiteral(
        "INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX, PATIENT_AGE, "
        "PATIENT_BIRTH_DATE, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_EXAMNAME, INPUT_DATE, STUDY_INSTANCE_UID, "
        "PHYSICIAN_ID_SEQUENCE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const bool ok = RunStatement(db, sql,
                                 {o.PATIENT_APPLYNO, o.PATIENT_ID, o.PATIENT_NAME, o.PATIENT_SEX, o.PATIENT_AGE,
                                  o.PATIENT_BIRTH_DATE, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR, o.PATIENT_EXAMNAME,
                                  o.INPUT_DATE, o.STUDY_INSTANCE_UID, o.PHYSICIAN_ID_SEQUENCE},
                                 error);
    if (!ok && statement)
        *statement = sql;
    return ok;
}
