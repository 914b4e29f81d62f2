/*
 * Reads, searches, writes and deletes the rows of table patient. Full records go through
 * kPatientColumns and ForEachPatientField, which must list the same columns in the same sequence,
 * while narrower statements carry their own column lists. The search turns its conditions into SQL
 * text and a parallel list of values, and the values must stay in the order of the question marks.
 * Writes by chart number go through RunStatement, and the registration insert uses CDBQuery itself
 * to recognise a duplicate key. Deleting a patient is the one operation here that opens its own
 * transaction, since it copies and removes rows of several tables.
 */
#include "PatientData.h"

#include "CDBConnection.h"
#include "ImageData.h"

#include "CDBQuery.h"
#include "DeletedRows.h"
#include "DbBackend.h"

#include <QDate>

namespace {
// The PATIENT_TABLE fields in record order.
const char* const kPatientColumns =
    "PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, "
    "PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, "
    "PATIENT_MATCH, LAST_STUDY_DATE, INPUT_DATE, MIGRATE_STATE, STUDY_INSTANCE_UID, PHYSICIAN_ID_SEQUENCE";

// Ends right after the table name, so callers append their WHERE and ORDER BY, each with a leading
// space. The columns come in the sequence that PatientFrom and ReadPatients rely on.
QString SelectPatients()
{
    return QStringLiteral("SELECT %1 FROM patient").arg(QLatin1String(kPatientColumns));
}

// The record's fields in the order of kPatientColumns.
template <typename Field>
void ForEachPatientField(PATIENT_TABLE& p, Field field)
{
    // Pairs each field with its column index, 0 for PATIENT_APPLYNO to 19 for
    // PHYSICIAN_ID_SEQUENCE. A column added to kPatientColumns needs its field at the same place
    // here. PATIENT_SIGN is in neither list; ReadPatientSign fetches it alone.
    QString* const fields[] = {&p.PATIENT_APPLYNO, &p.PATIENT_ID,    &p.PATIENT_NAME,    &p.PATIENT_ENAME,
                               &p.PATIENT_SEX,     &p.PATIENT_AGE,   &p.PATIENT_BIRTH_DATE, &p.PATIENT_ADDR,
                               &p.PATIENT_PID,     &p.PATIENT_IPDOPD, &p.PATIENT_DOCTOR, &p.PATIENT_PHON1,
                               &p.PATIENT_PHON2,   &p.PATIENT_EXAMNAME, &p.PATIENT_MATCH, &p.LAST_STUDY_DATE,
                               &p.INPUT_DATE,      &p.MIGRATE_STATE, &p.STUDY_INSTANCE_UID, &p.PHYSICIAN_ID_SEQUENCE};
    int column = 0;
    for (QString* f : fields)
        field(*f, column++);
}

// For single rows: reads through a const query, so the values stay in it. ReadPatients takes them
// out instead, which pays off for long lists.
PATIENT_TABLE PatientFrom(const CDBQuery& q)
{
    PATIENT_TABLE p;
    ForEachPatientField(p, [&q](QString& field, int column) { field = q.GetFieldValue(column); });
    return p;
}

bool ReadPatients(CDBConnection& db, const QString& sql, const QStringList& params,
                  std::vector<PATIENT_TABLE>* patients, QString* error)
{
    // Each value is read once, so it moves into its record instead of being shared with the row set it leaves.
    std::vector<PATIENT_TABLE> found;
    const bool ok = ReadRows(
        db, sql, params,
        [&found](CDBQuery& q) {
            // The size is known once the result is there, so the space is reserved at the first
            // row. This avoids moving records of twenty strings each time the vector would grow.
            if (found.empty())
                found.reserve(q.GetRecordCount());
            PATIENT_TABLE& p = found.emplace_back();
            ForEachPatientField(p, [&q](QString& field, int column) { field = q.TakeFieldValue(column); });
        },
        error);
    // Handed over after a complete read; a failed one leaves the caller's list unchanged.
    if (ok && patients)
        *patients = std::move(found);
    return ok;
}

const char* ColumnName(PatientColumn column)
{
    // Has no default branch, so a compiler can warn when a new enumerator is not handled. The
    // return after the switch covers values outside the enumeration.
    switch (column) {
    case PatientColumn::ApplyNo: return "PATIENT_APPLYNO";
    case PatientColumn::Id: return "PATIENT_ID";
    case PatientColumn::Name: return "PATIENT_NAME";
    case PatientColumn::EName: return "PATIENT_ENAME";
    case PatientColumn::Sex: return "PATIENT_SEX";
    case PatientColumn::Age: return "PATIENT_AGE";
    case PatientColumn::BirthDate: return "PATIENT_BIRTH_DATE";
    case PatientColumn::Address: return "PATIENT_ADDR";
    case PatientColumn::Pid: return "PATIENT_PID";
    case PatientColumn::Doctor: return "PATIENT_DOCTOR";
    case PatientColumn::Phone1: return "PATIENT_PHON1";
    case PatientColumn::Phone2: return "PATIENT_PHON2";
    case PatientColumn::Phone: return nullptr; // two columns, see Condition
    case PatientColumn::ExamName: return "PATIENT_EXAMNAME";
    case PatientColumn::LastStudyDate: return "LAST_STUDY_DATE";
    case PatientColumn::InputDate: return "INPUT_DATE";
    }
    return nullptr;
}

// One condition with its values in params; empty when the column is not one of the list.
QString Condition(const PATIENT_CONDITION& c, QStringList* params)
{
    // The value and the operator must be made from the same match kind, since a value prepared for
    // LIKE would not fit an equality test.
    const QString value = LikeValue(c.text, c.match);
    const QString op = MatchOperator(c.match);
    // A phone is looked for in both columns. The operator text goes into both places and brings a
    // question mark each time, so the value is added twice. The parentheses keep the OR together
    // when the caller joins conditions with AND.
    if (c.column == PatientColumn::Phone) {
        *params << value << value;
        return QStringLiteral("(PATIENT_PHON1%1 OR PATIENT_PHON2%1)").arg(op);
    }
    const char* name = ColumnName(c.column);
    // Leaves before the value is added; a value without its question mark would shift every later
    // one.
    if (!name)
        return QString();
    *params << value;
    return QLatin1String(name) + op;
}

// A LIKE value that may match past the first character (the key's order cannot narrow it), but not one that
// matches everything.
bool StartsWithWildcard(const QString& likeValue)
{
    // "%123%" and "_23" start with a wildcard; "123%" and an empty value do not.
    if (likeValue.isEmpty() || (likeValue.front() != QLatin1Char('%') && likeValue.front() != QLatin1Char('_')))
        return false;
    // Looks for anything besides '%'. "%" and "%%" match every text, so they give false, while
    // "%1" gives true at the '1' and "_" gives true at once, as it demands a character.
    for (const QChar c : likeValue) {
        if (c != QLatin1Char('%'))
            return true;
    }
    return false;
}

QString NullWhenEmpty(const QString& text)
{
    // Stores NULL in place of an empty text, so that "no value" has one form in the columns that
    // are written this way.
    return text.isEmpty() ? DbNull() : text;
}
} // namespace

int ReadPatient(CDBConnection& db, const QString& patientId, PATIENT_TABLE* patient, QString* error)
{
    return ReadOneRow(
        db, SelectPatients() + QStringLiteral(" WHERE PATIENT_ID = ?"), {patientId},
        [patient](const CDBQuery& q) {
            // A null patient leaves just the answer whether the chart number exists.
            if (patient)
                *patient = PatientFrom(q);
        },
        error);
}

int ReadPatientSign(CDBConnection& db, const QString& patientId, QString* sign, QString* error)
{
    QString value;
    const int found = ReadOneRow(
        db, QStringLiteral("SELECT PATIENT_SIGN FROM patient WHERE PATIENT_ID = ?"), {patientId},
        [&value](const CDBQuery& q) { value = q.GetFieldValue(0); }, error);
    // Assigned whatever the outcome, so after a missing row or a failure the caller gets an empty
    // text and not its old one. The return value tells these cases from a patient whose sign is
    // empty.
    if (sign)
        *sign = value;
    return found;
}

int FindPatientByChartNumber(CDBConnection& db, const QString& chartNumber, PATIENT_TABLE* patient, QString* error)
{
    // A star in the typed number switches from an exact comparison to a pattern, so "12*" can
    // match many patients while "12" matches that one number. The sort by PATIENT_ID below makes
    // the choice among several matches repeatable.
    const TextMatch match = chartNumber.contains(QLatin1Char('*')) ? TextMatch::Star : TextMatch::Equal;
    return ReadOneRow(
        db, SelectPatients() + QStringLiteral(" WHERE PATIENT_ID") + MatchOperator(match) +
                QStringLiteral(" ORDER BY PATIENT_ID"),
        {LikeValue(chartNumber, match)},
        [patient](const CDBQuery& q) {
            if (patient)
                *patient = PatientFrom(q);
        },
        error);
}

bool SearchPatients(CDBConnection& db, const PATIENT_SEARCH& search, std::vector<PATIENT_TABLE>* patients,
                    QString* error)
{
    // Conditions and values grow side by side: each condition adds its values at the moment its
    // text is added. The image part comes first in both.
    QStringList conditions;
    QStringList params;
    if (search.byImages) {
        QStringList imageConditions;
        // The kinds are alternatives, hence OR in parentheses; without them the AND before the
        // date range would bind to the last kind alone. Two codes give "(TYPE_CODE = ? OR
        // TYPE_CODE = ?)".
        if (!search.imageTypeCodes.isEmpty()) {
            QStringList kinds;
            for (const QString& code : search.imageTypeCodes) {
                kinds << QStringLiteral("TYPE_CODE = ?");
                params << code;
            }
            imageConditions << QLatin1Char('(') + kinds.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        }
        // The range applies when both ends are given; a single end is ignored.
        if (!search.imageDateFrom.isEmpty() && !search.imageDateTo.isEmpty()) {
            imageConditions << QStringLiteral("STUDY_DATE >= ? AND STUDY_DATE <= ?");
            params << search.imageDateFrom << search.imageDateTo;
        }
        // Kind and date stand in the same sub-select, so one and the same image must meet both.
        // With neither given, any patient who has an image qualifies. IN also keeps a patient with
        // many images to a single row.
        QString images = QStringLiteral("PATIENT_ID IN (SELECT PATIENT_ID FROM image");
        if (!imageConditions.isEmpty())
            images += QStringLiteral(" WHERE ") + imageConditions.join(QStringLiteral(" AND "));
        conditions << images + QLatin1Char(')');
    }
    // A chart number sought by a middle part cannot use the key's order: the server picks the matches from the
    // narrowest index holding every chart number, not from the whole rows, and reads only the matches whole.
    QString from = QStringLiteral(" FROM patient");
    // Kept apart because the FROM clause stands before the WHERE in the statement, though its
    // value is found after the image values were collected.
    QStringList fromParams;
    const PATIENT_CONDITION* inner = nullptr;
    if (db.GetKind() == DB_KIND_MYSQL) {
        for (const PATIENT_CONDITION& c : search.conditions) {
            // The first such condition moves into the FROM clause; further ones stay ordinary
            // conditions. Equality is left out because it can use the key directly.
            if (c.column == PatientColumn::Id && c.match != TextMatch::Equal && StartsWithWildcard(LikeValue(c.text, c.match))) {
                // Remembers the element by address, and the loop over the conditions below
                // recognises it by that. Both loops must therefore go over references to
                // search.conditions, not copies.
                inner = &c;
                break;
            }
        }
    }
    if (inner) {
        // STRAIGHT_JOIN makes the server read the chart numbers first and then fetch the matching
        // rows. The alias CHART_ID leaves PATIENT_ID with a single meaning, as the column list and
        // the conditions name it without a table.
        from = QStringLiteral(" FROM (SELECT PATIENT_ID AS CHART_ID FROM patient WHERE PATIENT_ID%1) AS chart "
                              "STRAIGHT_JOIN patient ON patient.PATIENT_ID = chart.CHART_ID")
                   .arg(MatchOperator(inner->match));
        fromParams << LikeValue(inner->text, inner->match);
    }
    for (const PATIENT_CONDITION& c : search.conditions) {
        // Already applied in the FROM clause; adding it again would repeat the test on the whole
        // rows.
        if (&c == inner)
            continue;
        const QString condition = Condition(c, &params);
        // Gives up before any statement is sent, since dropping the condition would return more
        // patients than were asked for.
        if (condition.isEmpty()) {
            if (error)
                *error = QStringLiteral("No such patient column to search");
            return false;
        }
        conditions << condition;
    }
    QString sql = QStringLiteral("SELECT ") + QLatin1String(kPatientColumns) + from;
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // Sorted by the date-time columns, which also order the patients within one day. Any other
    // setting leaves the sequence to the server.
    if (search.order == PATIENT_SEARCH::LastStudyNewestFirst)
        sql += QStringLiteral(" ORDER BY LAST_STUDY_DTTM DESC");
    else if (search.order == PATIENT_SEARCH::InputNewestFirst)
        sql += QStringLiteral(" ORDER BY INPUT_DTTM DESC");
    // The FROM value goes in front. A chart pattern "%12%" with a sex "F" gives {"%12%"} + {"F"},
    // whichever of the two conditions the caller listed first.
    return ReadPatients(db, sql, fromParams + params, patients, error);
}

bool SearchPatients(CDBConnection& db, PatientColumn column, const QString& text, TextMatch match,
                    std::vector<PATIENT_TABLE>* patients, QString* error)
{
    // A search with a single condition; the other settings keep the defaults of PATIENT_SEARCH.
    PATIENT_SEARCH search;
    search.conditions.push_back({column, text, match});
    return SearchPatients(db, search, patients, error);
}

bool ReadPatientsByLastStudyDate(CDBConnection& db, const QString& from, const QString& to,
                                 std::vector<PATIENT_TABLE>* patients, QString* error)
{
    // Both ends are included. A patient whose LAST_STUDY_DATE is NULL is left out, because a
    // comparison with NULL is not true in SQL.
    return ReadPatients(db,
                        SelectPatients()
                            + QStringLiteral(" WHERE LAST_STUDY_DATE >= ? AND LAST_STUDY_DATE <= ? "
                                             "ORDER BY LAST_STUDY_DTTM DESC"),
                        {from, to}, patients, error);
}

bool ReadPatientsStudiedToday(CDBConnection& db, std::vector<PATIENT_TABLE>* patients, QString* error)
{
    // The day of this computer's clock and time zone, not the database server's, so the two can
    // disagree around midnight.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    return ReadPatientsByLastStudyDate(db, today, today, patients, error);
}

bool ReadPatientsOfDay(CDBConnection& db, const QString& day, PATIENT_SEARCH::Order order,
                       std::vector<PATIENT_TABLE>* patients, QString* error)
{
    // Three reasons to list a patient: an image of that day, a last study on it, or an entry made
    // on it. They are joined by OR over one table, so a patient who meets all three still appears
    // once. The day is bound once for each.
    QString sql = SelectPatients()
                  + QStringLiteral(" WHERE PATIENT_ID IN (SELECT PATIENT_ID FROM image WHERE STUDY_DATE = ?) "
                                   "OR LAST_STUDY_DATE = ? OR INPUT_DATE = ?");
    if (order == PATIENT_SEARCH::LastStudyNewestFirst)
        sql += QStringLiteral(" ORDER BY LAST_STUDY_DTTM DESC");
    else if (order == PATIENT_SEARCH::InputNewestFirst)
        sql += QStringLiteral(" ORDER BY INPUT_DTTM DESC");
    return ReadPatients(db, sql, {day, day, day}, patients, error);
}

bool ReadPatientsOfPeriod(CDBConnection& db, const QString& from, const QString& to,
                          std::vector<PATIENT_TABLE>* patients, QString* error)
{
    // Like ReadPatientsOfDay over a range, but INPUT_DATE plays no part here: a patient who was
    // merely entered in the period is not listed. The two bounds are passed twice, for the image
    // dates and for the last study.
    return ReadPatients(db,
                        SelectPatients()
                            + QStringLiteral(" WHERE PATIENT_ID IN (SELECT PATIENT_ID FROM image WHERE STUDY_DATE >= ? "
                                             "AND STUDY_DATE <= ?) OR (LAST_STUDY_DATE >= ? AND LAST_STUDY_DATE <= ?) "
                                             "ORDER BY LAST_STUDY_DTTM DESC"),
                        {from, to, from, to}, patients, error);
}

int PatientHasImageOf(CDBConnection& db, const QString& patientId, const QStringList& typeCodes, const QString& from,
                      const QString& to, QString* error)
{
    // Starts with the patient's own condition and adds the optional ones behind it, with params
    // following in step. Codes A and B give " AND (TYPE_CODE = ? OR TYPE_CODE = ?)" and the values
    // {patientId, A, B}.
    QString sql = QStringLiteral("SELECT COUNT(*) FROM image WHERE PATIENT_ID = ?");
    QStringList params{patientId};
    if (!typeCodes.isEmpty()) {
        QStringList kinds;
        for (const QString& code : typeCodes) {
            kinds << QStringLiteral("TYPE_CODE = ?");
            params << code;
        }
        sql += QStringLiteral(" AND (") + kinds.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    // As in SearchPatients, the dates count when both are present.
    if (!from.isEmpty() && !to.isEmpty()) {
        sql += QStringLiteral(" AND STUDY_DATE >= ? AND STUDY_DATE <= ?");
        params << from << to;
    }
    const int count = ReadCount(db, sql, params, error);
    // 1 for at least one image, 0 for none and -1 for a failed count; -1 must not be read as a
    // yes.
    return count < 0 ? -1 : (count > 0 ? 1 : 0);
}

bool InsertPatient(CDBConnection& db, const PATIENT_TABLE& p, const QString& inputDateTime, QString* error)
{
    // One value for both INPUT_DTTM and LAST_STUDY_DTTM, so a new patient sorts alike by either.
    const QString dateTime = NullWhenEmpty(inputDateTime);
    // The twenty columns of kPatientColumns and the two date-times need twenty-two marks. Dates
    // and study identifiers go in as NULL when empty; the remaining fields are stored as the
    // record holds them.
    return RunStatement(
        db,
        QStringLiteral("INSERT INTO patient (%1, INPUT_DTTM, LAST_STUDY_DTTM) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(kPatientColumns)),
        {p.PATIENT_APPLYNO, p.PATIENT_ID, p.PATIENT_NAME, p.PATIENT_ENAME, p.PATIENT_SEX, p.PATIENT_AGE,
         p.PATIENT_BIRTH_DATE, p.PATIENT_ADDR, p.PATIENT_PID, p.PATIENT_IPDOPD, p.PATIENT_DOCTOR, p.PATIENT_PHON1,
         p.PATIENT_PHON2, p.PATIENT_EXAMNAME, p.PATIENT_MATCH, NullWhenEmpty(p.LAST_STUDY_DATE),
         NullWhenEmpty(p.INPUT_DATE), p.MIGRATE_STATE, NullWhenEmpty(p.STUDY_INSTANCE_UID),
         NullWhenEmpty(p.PHYSICIAN_ID_SEQUENCE), dateTime, dateTime},
        error);
}

// patientId is the number the row has now, p.PATIENT_ID the one it gets, so the first finds the
// row and the second may rename it. Only table patient changes here, though rows of image carry a
// PATIENT_ID too. Dates, match and migration state stay as they are.
bool UpdatePatient(CDBConnection& db, const QString& patientId, const PATIENT_TABLE& p, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("UPDATE patient SET PATIENT_ID = ?, PATIENT_APPLYNO = ?, PATIENT_NAME = ?, "
                                       "PATIENT_ENAME = ?, PATIENT_SEX = ?, PATIENT_AGE = ?, PATIENT_BIRTH_DATE = ?, "
                                       "PATIENT_ADDR = ?, PATIENT_PID = ?, PATIENT_IPDOPD = ?, PATIENT_DOCTOR = ?, "
                                       "PATIENT_PHON1 = ?, PATIENT_PHON2 = ?, PATIENT_EXAMNAME = ? "
                                       "WHERE PATIENT_ID = ?"),
                        {p.PATIENT_ID, p.PATIENT_APPLYNO, p.PATIENT_NAME, p.PATIENT_ENAME, p.PATIENT_SEX, p.PATIENT_AGE,
                         p.PATIENT_BIRTH_DATE, p.PATIENT_ADDR, p.PATIENT_PID, p.PATIENT_IPDOPD, p.PATIENT_DOCTOR,
                         p.PATIENT_PHON1, p.PATIENT_PHON2, p.PATIENT_EXAMNAME, patientId},
                        error);
}

// A narrower change than UpdatePatient: order number, English name, PATIENT_IPDOPD and exam name
// keep their stored values, even when the record passed in has them empty. The chart number can
// change here too, with the old one bound last.
bool UpdatePatientDetails(CDBConnection& db, const QString& patientId, const PATIENT_TABLE& p, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("UPDATE patient SET PATIENT_ID = ?, PATIENT_NAME = ?, PATIENT_BIRTH_DATE = ?, "
                                       "PATIENT_AGE = ?, PATIENT_SEX = ?, PATIENT_PID = ?, PATIENT_DOCTOR = ?, "
                                       "PATIENT_ADDR = ?, PATIENT_PHON1 = ?, PATIENT_PHON2 = ? WHERE PATIENT_ID = ?"),
                        {p.PATIENT_ID, p.PATIENT_NAME, p.PATIENT_BIRTH_DATE, p.PATIENT_AGE, p.PATIENT_SEX, p.PATIENT_PID,
                         p.PATIENT_DOCTOR, p.PATIENT_ADDR, p.PATIENT_PHON1, p.PATIENT_PHON2, patientId},
                        error);
}

bool SetPatientMatch(CDBConnection& db, const QString& patientId, const QString& match, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE patient SET PATIENT_MATCH = ? WHERE PATIENT_ID = ?"),
                        {match, patientId}, error);
}

// Both columns change in one statement, so no reader sees the new match with the old state.
bool SetPatientMatchState(CDBConnection& db, const QString& patientId, const QString& match,
                          const QString& migrateState, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("UPDATE patient SET PATIENT_MATCH = ?, MIGRATE_STATE = ? WHERE PATIENT_ID = ?"),
                        {match, migrateState, patientId}, error);
}

int ReadPatientMatch(CDBConnection& db, const QString& patientId, QString* match, QString* error)
{
    return ReadOneRow(db, QStringLiteral("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = ?"), {patientId},
                      [match](const CDBQuery& q) {
                          if (match)
                              *match = q.GetFieldValue(0);
                      },
                      error);
}

// Derives the flag from the images that exist now, 'Y' for one or more and 'N' for none, so it
// belongs after images were added or removed. The other setters take the caller's word.
bool RecomputePatientMatch(CDBConnection& db, const QString& patientId, QString* error)
{
    const int count = CountPatientImages(db, patientId, error);
    // A failed count is negative and must stop here; going on would mark a patient who has images
    // as 'N'.
    if (count < 0)
        return false;
    return SetPatientMatch(db, patientId, count > 0 ? QStringLiteral("Y") : QStringLiteral("N"), error);
}

// Sets the match to 'Y' without counting images, together with the date of the study.
// SetPatientLastStudy writes the same two dates but leaves the match alone.
bool MarkPatientStudied(CDBConnection& db, const QString& patientId, const QString& lastStudyDate,
                        const QString& lastStudyDateTime, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("UPDATE patient SET PATIENT_MATCH = 'Y', LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? "
                                       "WHERE PATIENT_ID = ?"),
                        {lastStudyDate, lastStudyDateTime, patientId}, error);
}

bool SetPatientLastStudy(CDBConnection& db, const QString& patientId, const QString& lastStudyDate,
                         const QString& lastStudyDateTime, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE patient SET LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? WHERE PATIENT_ID = ?"),
                        {lastStudyDate, lastStudyDateTime, patientId}, error);
}

PatientInsert InsertPatientIfAbsent(CDBConnection& db, const PATIENT_TABLE& p, const QDateTime& now,
                                    QString* statement, QString* error)
{
    const QString sql = QStringLiteral(
        "INSERT INTO patient (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, "
        "PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, "
        "PATIENT_EXAMNAME, INPUT_DTTM, LAST_STUDY_DTTM, INPUT_DATE, MIGRATE_STATE) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N')");
    // Handed out before anything runs, so the caller has the insert's text for every outcome,
    // including a failed look-up.
    if (statement)
        *statement = sql;
    // A patient that exists keeps his row: his images and edits are not the file's to overwrite.
    const int count =
        ReadCount(db, QStringLiteral("SELECT COUNT(*) AS CNT FROM patient WHERE PATIENT_ID = ?"), {p.PATIENT_ID}, error);
    // Failure is told apart from existence first; treating a negative count as "absent" would
    // attempt an insert after a failed read.
    if (count < 0)
        return PatientInsert::Failed;
    if (count > 0)
        return PatientInsert::Existed;
    // Date-time and date both come from the one value now, so they cannot fall on different days:
    // 5 March 2024, 14:07:09 gives "2024-03-05 14:07:09" here and "20240305" for INPUT_DATE.
    const QString dateTime = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Seventeen values for eighteen columns, as MIGRATE_STATE is the literal 'N'. The sex is cut
    // to its first character, so "Male" is stored as "M".
    const bool ok = RunStatement(db, sql,
                                 {p.PATIENT_APPLYNO, p.PATIENT_ID, p.PATIENT_NAME, p.PATIENT_ENAME, p.PATIENT_SEX.left(1),
                                  p.PATIENT_AGE, p.PATIENT_BIRTH_DATE, p.PATIENT_ADDR, p.PATIENT_PID, p.PATIENT_IPDOPD,
                                  p.PATIENT_DOCTOR, p.PATIENT_PHON1, p.PATIENT_PHON2, p.PATIENT_EXAMNAME, dateTime,
                                  dateTime, now.date().toString(QStringLiteral("yyyyMMdd"))},
                                 error);
    return ok ? PatientInsert::Inserted : PatientInsert::Failed;
}

bool SetPatientAge(CDBConnection& db, const QString& patientId, const QString& age, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE patient SET PATIENT_AGE = ? WHERE PATIENT_ID = ?"),
                        {age, patientId}, error);
}

bool SetPatientPhone2(CDBConnection& db, const QString& patientId, const QString& phone, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE patient SET PATIENT_PHON2 = ? WHERE PATIENT_ID = ?"),
                        {phone, patientId}, error);
}

// Writes the fixed value '1', which ReadPatientSign then reads back.
bool SetPatientSigned(CDBConnection& db, const QString& patientId, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE patient SET PATIENT_SIGN = '1' WHERE PATIENT_ID = ?"),
                        {patientId}, error);
}

// Runs inside one transaction: check, collect, copy, delete, commit. Each return before Commit
// leaves the work uncommitted, so a new step belongs between the opening and the commit. DB_FOUND
// means that the patient was deleted.
int DeletePatient(CDBConnection& db, const QString& patientId, int deleteDay, QString* error)
{
    CDBTransaction transaction(db);
    if (!transaction.IsOpen()) {
        if (error)
            *error = transaction.Error();
        return DB_READ_ERROR;
    }
    // A DELETE that hits no row is not an error in SQL, so the existence is checked beforehand to
    // be able to answer DB_NOT_FOUND.
    const int count =
        ReadCount(db, QStringLiteral("SELECT COUNT(*) FROM patient WHERE PATIENT_ID = ?"), {patientId}, error);
    if (count < 0)
        return DB_READ_ERROR;
    if (count == 0)
        return DB_NOT_FOUND;
    // The list is read once and drives both the copying and the deleting. It is complete before
    // the first change, so no result is being walked while other statements run.
    QStringList uids;
    if (!ReadRows(db, QStringLiteral("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = ?"), {patientId},
                  [&uids](const CDBQuery& q) { uids << q.GetFieldValue(0); }, error))
        return DB_READ_ERROR;
    // Copies come before any DELETE, because the copying functions get just a key and need the row
    // to be there still.
    if (!CopyPatientToDeletePatient(db, patientId, error))
        return DB_READ_ERROR;
    for (const QString& uid : uids)
        if (!CopyImageToDeleteImage(db, uid, deleteDay, error))
            return DB_READ_ERROR;
    if (!RunStatement(db, QStringLiteral("DELETE FROM patient WHERE PATIENT_ID = ?"), {patientId}, error))
        return DB_READ_ERROR;
    // Deletes by the collected UIDs and not by PATIENT_ID, so exactly the images that were copied
    // disappear. An image stored in the meantime would otherwise be removed without a copy.
    for (const QString& uid : uids)
        if (!RunStatement(db, QStringLiteral("DELETE FROM image WHERE SOPINSTANCE_UID = ?"), {uid}, error))
            return DB_READ_ERROR;
    // Nothing is final until this succeeds, so a failed commit is reported like any failed step.
    if (!transaction.Commit()) {
        if (error)
            *error = transaction.Error();
        return DB_READ_ERROR;
    }
    return DB_FOUND;
}

bool ReadAllPatientIds(CDBConnection& db, QStringList* ids, QString* error)
{
    QStringList found;
    if (!ReadRows(db, QStringLiteral("SELECT PATIENT_ID FROM patient"), {},
                  [&found](const CDBQuery& q) { found << q.GetFieldValue(0); }, error))
        return false;
    // The caller's list is replaced after a complete read; a failure leaves it untouched.
    if (ids)
        *ids = found;
    return true;
}

bool SetPatientMigrateState(CDBConnection& db, const QString& patientId, const QString& migrateState, QString* error)
{
    return RunStatement(db, QStringLiteral("UPDATE patient SET MIGRATE_STATE = ? WHERE PATIENT_ID = ?"),
                        {migrateState, patientId}, error);
}

// ---- orders ----

bool RefreshPatientFromOrder(CDBConnection& db, const PATIENT_TABLE& o, const QString& today, QString* error)
{
    // An order that leaves a field empty knows nothing about it; the stored value (a signed consent, say) stays.
    static const char* const kColumns[] = {"PATIENT_APPLYNO", "PATIENT_NAME",   "PATIENT_AGE",   "PATIENT_SEX",
                                           "PATIENT_BIRTH_DATE", "PATIENT_ADDR", "PATIENT_PID",   "PATIENT_IPDOPD",
                                           "PATIENT_DOCTOR", "PATIENT_PHON1",  "PATIENT_PHON2", "PATIENT_EXAMNAME",
                                           "INPUT_DATE",     "PATIENT_SIGN"};
    QStringList sets;
    // NULLIF turns an empty value into NULL and COALESCE then falls back to the column itself.
    // With '041Y' stored, an order with an empty age keeps '041Y', while one with '042Y' replaces
    // it. The name is inserted twice by the one arg call, but each column has a single question
    // mark.
    for (const char* c : kColumns)
        sets << QStringLiteral("%1 = COALESCE(NULLIF(?, ''), %1)").arg(QLatin1String(c));
    // Outside the rule above: the date is set to today on every call. It comes after the fourteen
    // columns, so today is bound between PATIENT_SIGN and the chart number.
    sets << QStringLiteral("LAST_STUDY_DATE = ?");
    // The values must follow the sequence of kColumns, which differs from that of the record: age
    // comes before sex here. PATIENT_ID finds the row and is not changed.
    return RunStatement(db, QStringLiteral("UPDATE patient SET %1 WHERE PATIENT_ID = ?").arg(sets.join(QStringLiteral(", "))),
                        {o.PATIENT_APPLYNO, o.PATIENT_NAME, o.PATIENT_AGE, o.PATIENT_SEX, o.PATIENT_BIRTH_DATE,
                         o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR, o.PATIENT_PHON1,
                         o.PATIENT_PHON2, o.PATIENT_EXAMNAME, o.INPUT_DATE, o.PATIENT_SIGN, today, o.PATIENT_ID},
                        error);
}

bool InsertRegisteredPatient(CDBConnection& db, const PATIENT_TABLE& o, const ORDER_REGISTRATION& how,
                             QString* error, bool* duplicateKey)
{
    if (duplicateKey)
        *duplicateKey = false;
    // Columns and values are extended in parallel from here on; every name added to one needs its
    // value at the same place in the other.
    QString columns = QStringLiteral(
        "PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, "
        "PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME");
    QStringList values = {o.PATIENT_APPLYNO, o.PATIENT_ID,    o.PATIENT_NAME,   o.PATIENT_ENAME, o.PATIENT_SEX,
                          o.PATIENT_AGE,     o.PATIENT_BIRTH_DATE, o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD,
                          o.PATIENT_DOCTOR,  o.PATIENT_PHON1, o.PATIENT_PHON2,  o.PATIENT_EXAMNAME};
    // The full form adds seven columns, among them the last study and the study identifiers. The
    // short form adds three and leaves the rest to the table's defaults, so such a patient gets no
    // last study date from this insert.
    if (how.full) {
        columns += QStringLiteral(", LAST_STUDY_DATE, INPUT_DTTM, LAST_STUDY_DTTM, INPUT_DATE, MIGRATE_STATE, "
                                  "STUDY_INSTANCE_UID, PHYSICIAN_ID_SEQUENCE");
        values << how.today << how.now << how.now << o.INPUT_DATE << o.MIGRATE_STATE
               << NullWhenEmpty(o.STUDY_INSTANCE_UID) << NullWhenEmpty(o.PHYSICIAN_ID_SEQUENCE);
    } else {
        columns += QStringLiteral(", INPUT_DTTM, INPUT_DATE, MIGRATE_STATE");
        values << how.now << o.INPUT_DATE << o.MIGRATE_STATE;
    }
    // The marks are counted from the values, so they fit both forms: 14 + 7 = 21 for the full one
    // and 14 + 3 = 17 for the short one.
    QStringList marks;
    for (int i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    // Uses its own query, as in RunOrderInsert, because RunStatement hands back just the text and
    // not whether the key was a duplicate.
    CDBQuery q(db);
    if (q.Execute(QStringLiteral("INSERT INTO patient (%1) VALUES (%2)").arg(columns, marks.join(QStringLiteral(", "))),
                  values))
        return true;
    if (error)
        *error = q.GetErrorMessage();
    if (duplicateKey)
        *duplicateKey = q.IsDuplicateKeyError();
    return false;
}

// Overwrites the stored fields with the order's, empty ones included, where
// RefreshPatientFromOrder would keep them. English name and migration state are not written.
bool UpdateRegisteredPatient(CDBConnection& db, const PATIENT_TABLE& o, const ORDER_REGISTRATION& how, QString* error)
{
    QString sets = QStringLiteral("PATIENT_APPLYNO = ?, PATIENT_NAME = ?, PATIENT_AGE = ?");
    QStringList values = {o.PATIENT_APPLYNO, o.PATIENT_NAME, o.PATIENT_AGE};
    // The sex is replaced in the full form alone. Name and value are added at the same moment, so
    // the marks that follow still meet their values.
    if (how.full) {
        sets += QStringLiteral(", PATIENT_SEX = ?");
        values << o.PATIENT_SEX;
    }
    sets += QStringLiteral(", PATIENT_BIRTH_DATE = ?, PATIENT_ADDR = ?, PATIENT_PID = ?, PATIENT_IPDOPD = ?, "
                           "PATIENT_DOCTOR = ?, PATIENT_PHON1 = ?, PATIENT_PHON2 = ?, PATIENT_EXAMNAME = ?, "
                           "INPUT_DTTM = ?, LAST_STUDY_DTTM = ?, INPUT_DATE = ?");
    // The same moment goes into INPUT_DTTM and LAST_STUDY_DTTM in both forms, so the patient moves
    // to the top of either newest-first list. LAST_STUDY_DATE is not changed.
    values << o.PATIENT_BIRTH_DATE << o.PATIENT_ADDR << o.PATIENT_PID << o.PATIENT_IPDOPD << o.PATIENT_DOCTOR
           << o.PATIENT_PHON1 << o.PATIENT_PHON2 << o.PATIENT_EXAMNAME << how.now << how.now << o.INPUT_DATE;
    if (how.full) {
        sets += QStringLiteral(", STUDY_INSTANCE_UID = ?, PHYSICIAN_ID_SEQUENCE = ?");
        values << NullWhenEmpty(o.STUDY_INSTANCE_UID) << NullWhenEmpty(o.PHYSICIAN_ID_SEQUENCE);
    }
    // Has to be added last, because the WHERE holds the last question mark.
    values << o.PATIENT_ID;
    return RunStatement(db, QStringLiteral("UPDATE patient SET %1 WHERE PATIENT_ID = ?").arg(sets), values, error);
}

int CountPatientsWithId(CDBConnection& db, const QString& patientId, QString* error)
{
    // Returns the count itself, with a negative number for a failure, so callers can tell "none"
    // from "unknown".
    return ReadCount(db, QStringLiteral("SELECT COUNT(*) AS CNT FROM patient WHERE PATIENT_ID = ?"), {patientId},
                     error);
}

// ---- chart hand-off ----

int ReadChartPatient(CDBConnection& db, const QString& patientId, PATIENT_TABLE* patient, QString* error)
{
    // Has its own list of fifteen columns, without English name, PATIENT_IPDOPD, migration state
    // and study identifiers. The indexes therefore differ from kPatientColumns, and PatientFrom
    // cannot be used on this row.
    return ReadOneRow(
        db,
        QStringLiteral("SELECT PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, "
                       "PATIENT_ADDR, PATIENT_PID, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, "
                       "PATIENT_MATCH, LAST_STUDY_DATE, INPUT_DATE FROM patient WHERE PATIENT_ID = ?"),
        {patientId},
        [patient](const CDBQuery& q) {
            if (!patient)
                return;
            // Filled as a fresh record and assigned whole, so fields that were not selected do not
            // keep what the caller's record held before.
            PATIENT_TABLE p;
            // Must follow the select list above name by name; column counts up along with it.
            QString* const fields[] = {&p.PATIENT_APPLYNO, &p.PATIENT_ID,     &p.PATIENT_NAME,  &p.PATIENT_SEX,
                                       &p.PATIENT_AGE,     &p.PATIENT_BIRTH_DATE, &p.PATIENT_ADDR, &p.PATIENT_PID,
                                       &p.PATIENT_DOCTOR,  &p.PATIENT_PHON1,  &p.PATIENT_PHON2, &p.PATIENT_EXAMNAME,
                                       &p.PATIENT_MATCH,   &p.LAST_STUDY_DATE, &p.INPUT_DATE};
            int column = 0;
            for (QString* field : fields)
                *field = q.GetFieldValue(column++);
            *patient = p;
        },
        error);
}

bool InsertChartPatient(CDBConnection& db, const PATIENT_TABLE& p, const QString& now, bool onlySortByImageDate,
                        QString* error)
{
    QString columns = QStringLiteral(
        "PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, "
        "PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME");
    QStringList values = {p.PATIENT_APPLYNO, p.PATIENT_ID,    p.PATIENT_NAME,  p.PATIENT_ENAME,  p.PATIENT_SEX,
                          p.PATIENT_AGE,     p.PATIENT_BIRTH_DATE, p.PATIENT_ADDR, p.PATIENT_PID, p.PATIENT_IPDOPD,
                          p.PATIENT_DOCTOR,  p.PATIENT_PHON1, p.PATIENT_PHON2, p.PATIENT_EXAMNAME};
    // With onlySortByImageDate the three entry dates are left out, so handing over a chart does
    // not give the new patient a study time that no image supports.
    if (!onlySortByImageDate) {
        columns += QStringLiteral(", INPUT_DTTM, LAST_STUDY_DTTM, INPUT_DATE");
        values << now << now << NullWhenEmpty(p.INPUT_DATE);
    }
    // Added after the optional part in both lists, so it stays the last column in either form.
    columns += QStringLiteral(", MIGRATE_STATE");
    values << QStringLiteral("N");
    QStringList marks;
    // One mark for each value: 14 + 3 + 1 = 18 with the dates and 15 without.
    for (qsizetype i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    return RunStatement(db,
                        QStringLiteral("INSERT INTO patient (%1) VALUES (%2)").arg(columns, marks.join(QStringLiteral(", "))),
                        values, error);
}

bool UpdateChartPatient(CDBConnection& db, const PATIENT_TABLE& p, const QString& now, bool onlySortByImageDate,
                        QString* error)
{
    // English name and migration state are not in the list, so a hand-off for a known patient
    // leaves them as stored. The listed fields are overwritten even when they come in empty.
    QString sets = QStringLiteral(
        "PATIENT_APPLYNO = ?, PATIENT_NAME = ?, PATIENT_AGE = ?, PATIENT_SEX = ?, PATIENT_BIRTH_DATE = ?, "
        "PATIENT_ADDR = ?, PATIENT_PID = ?, PATIENT_IPDOPD = ?, PATIENT_DOCTOR = ?, PATIENT_PHON1 = ?, "
        "PATIENT_PHON2 = ?, PATIENT_EXAMNAME = ?");
    QStringList values = {p.PATIENT_APPLYNO,    p.PATIENT_NAME, p.PATIENT_AGE,    p.PATIENT_SEX,
                          p.PATIENT_BIRTH_DATE, p.PATIENT_ADDR, p.PATIENT_PID,    p.PATIENT_IPDOPD,
                          p.PATIENT_DOCTOR,     p.PATIENT_PHON1, p.PATIENT_PHON2, p.PATIENT_EXAMNAME};
    // With onlySortByImageDate the stored dates stay and the patient keeps his place in the
    // date-sorted lists; otherwise both date-times become now.
    if (!onlySortByImageDate) {
        sets += QStringLiteral(", LAST_STUDY_DTTM = ?, INPUT_DTTM = ?, INPUT_DATE = ?");
        values << now << now << NullWhenEmpty(p.INPUT_DATE);
    }
    // Bound last for the WHERE; the chart number itself is not changed here.
    values << p.PATIENT_ID;
    return RunStatement(db, QStringLiteral("UPDATE patient SET %1 WHERE PATIENT_ID = ?").arg(sets), values, error);
}
