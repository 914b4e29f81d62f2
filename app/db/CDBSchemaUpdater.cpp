/*
 * Brings a database's tables up to date by pairing numbered probes with numbered scripts.
 * CheckSchema runs the probes in order and stops at the first that fails; RunUpgrade starts at
 * that number and goes through the scripts to the end, so CheckSchema has to be called before it.
 * Scripts after the first missing one run without looking at their own probes, and a change
 * already present just fails. Script 4 is followed by RefreshLastStudyDate, which fills the new
 * column from the image table. UpgradeSchemaNow does both steps without a window.
 */
#include "CDBSchemaUpdater.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "MssqlSchema.h"

#include <QRegularExpression>
#include <QThread>

CDBSchemaUpdater::CDBSchemaUpdater(CDBConnection* connection, const QString& database)
    : m_pConnection(connection)
    , m_strDatabase(database)
{
    BuildTables();
}

// Both maps use the same numbers: script n makes the change that probe n looks for. A new change
// needs an entry in each under the next number and a matching kProbeCount, since the loops of
// CheckSchema and RunUpgrade stop at that bound. Order matters too, because some scripts copy or
// extend tables that earlier ones have changed.
void CDBSchemaUpdater::BuildTables()
{
    // Without a connection the MySQL texts are built, but CheckSchema and RunUpgrade both refuse
    // to work then.
    const bool mssql = m_pConnection && m_pConnection->GetKind() == DB_KIND_MSSQL;
    const QString db = m_strDatabase;
    // Put before each script so that it acts on the given database. The probes carry no such
    // prefix and read the database the connection is already in.
    const QString use = QStringLiteral("USE %1;\n").arg(db);
    // Used with constants that contain no quote, so the values go between the quotes unescaped.
    // The four-value form of arg replaces the markers in one pass, so a percent sign in a value is
    // not taken for a marker.
    auto insertType = [](const char* code, const char* sub, const char* name, const char* nameSub) {
        return QStringLiteral("insert into image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB) "
                              "values ('%1', '%2', '%3', '%4');")
            .arg(QLatin1String(code), QLatin1String(sub), QLatin1String(name), QLatin1String(nameSub));
    };
    // Table names are lower case as the tables are named, so servers with case-sensitive names work.
    m_mapProbe = {
        {0, QStringLiteral("SELECT PIXELSPACING_X, PIXELSPACING_Y FROM image;")},
        {1, QStringLiteral("SELECT INSURANCE FROM setting;")},
        {2, QStringLiteral("SELECT * FROM image_type WHERE TYPE_CODE = '09' AND TYPE_CODE_SUB = '00';")},
        {3, QStringLiteral("SELECT BACKUP_STATE FROM image;")},
        {4, QStringLiteral("SELECT LAST_STUDY_DTTM FROM patient;")},
        {5, QStringLiteral("SELECT STUDY_INSTANCE_UID FROM patient;")},
        {6, QStringLiteral("SELECT STUDY_DATE FROM capcount;")},
        {7, QStringLiteral("SELECT SOPINSTANCE_UID FROM deleteimage;")},
        {8, QStringLiteral("SELECT * FROM image_type WHERE TYPE_CODE = '10' AND TYPE_CODE_SUB = '00';")},
        {9, QStringLiteral("SELECT * FROM image_type WHERE TYPE_CODE = '04' AND TYPE_CODE_SUB = '04';")},
        {10, QStringLiteral("SELECT PATIENT_SIGN FROM patient;")},
        {11, QStringLiteral("SELECT DELETE_DATE FROM image;")},
        {12, QStringLiteral("SELECT PATIENT_NAME FROM deletepatient;")},
        {13, QStringLiteral("SELECT * FROM image_type WHERE TYPE_CODE = '11' AND TYPE_CODE_SUB = '00';")},
        {14, QStringLiteral("SELECT USER_ID FROM log;")},
        {15, QStringLiteral("SELECT * FROM image_type WHERE TYPE_CODE = '12' AND TYPE_CODE_SUB = '00';")},
        {16, QStringLiteral("SELECT kVp FROM image;")},
        // The audit user column as wide as staff_id (and able to hold any character of it).
        {17, mssql ? QStringLiteral("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'log' AND "
                                    "COLUMN_NAME = 'user_id' AND CHARACTER_MAXIMUM_LENGTH >= 64;")
                   : QStringLiteral("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = 'log' AND COLUMN_NAME = 'user_id' AND CHARACTER_MAXIMUM_LENGTH "
                                    ">= 64 AND CHARACTER_SET_NAME = 'utf8mb4';")},
        // The image search by kind within a study-date range reads this index alone, not the image rows.
        {18, mssql ? QStringLiteral("SELECT name FROM sys.indexes WHERE name = 'ix_image_date_type' AND object_id = "
                                    "OBJECT_ID('image');")
                   : QStringLiteral("SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                                    "DATABASE() AND TABLE_NAME = 'image' AND INDEX_NAME = 'ix_image_date_type';")},
        // The type the import gives a file the user left untyped: without its row the joined lists drop the image.
        {19, QStringLiteral("SELECT * FROM image_type WHERE TYPE_CODE = '00' AND TYPE_CODE_SUB = '00';")},
    };
    // Probe 0 selects both columns and fails when either is missing. The two statements are sent
    // separately, so if one column exists its statement fails and the other is still added.
    m_mapScript[0] = use
        + QStringLiteral("Alter Table image Add PIXELSPACING_X varchar(16) default 0;\n"
                         "Alter Table image Add PIXELSPACING_Y varchar(16) default 0;");
    m_mapScript[1] = use + QStringLiteral("Alter Table setting Add INSURANCE varchar(16) default '00';");
    m_mapScript[2] = use
        + (mssql ? insertType("09", "00", "DYNAMIC-TMJ", "")
                 : QStringLiteral("INSERT INTO `%1`.`image_type` (`TYPE_CODE`, `TYPE_CODE_SUB`, `TYPE_NAME`, "
                                  "`TYPE_NAME_SUB`) VALUES ('09', '00', 'DYNAMIC-TMJ', '');")
                       .arg(db));
    m_mapScript[3] = use + QStringLiteral("Alter Table image Add BACKUP_STATE varchar(1) default 'N';");
    // SQL Server's ADD cannot place a column, so there it goes to the end of the table; MySQL puts
    // it behind LAST_STUDY_DATE.
    m_mapScript[4] = use
        + (mssql ? QStringLiteral("Alter Table patient ADD LAST_STUDY_DTTM datetime;")
                 : QStringLiteral("Alter Table patient ADD LAST_STUDY_DTTM datetime after LAST_STUDY_DATE;"));
    // Probe 5 looks at patient.STUDY_INSTANCE_UID alone and stands for the whole group of four
    // columns.
    m_mapScript[5] = use
        + QStringLiteral("Alter Table orderlist Add STUDY_INSTANCE_UID varchar(255);\n"
                         "Alter Table orderlist Add PHYSICIAN_ID_SEQUENCE varchar(255);\n"
                         "Alter Table patient Add STUDY_INSTANCE_UID varchar(255);\n"
                         "Alter Table patient Add PHYSICIAN_ID_SEQUENCE varchar(255);");
    // Both servers accept nvarchar, so one text serves for both. The counters are text columns
    // that start at '0'.
    m_mapScript[6] = use
        + QStringLiteral("CREATE TABLE capcount(study_date nvarchar(25) NULL, ct nvarchar(25) NOT NULL DEFAULT '0', "
                         "pano nvarchar(25) NOT NULL DEFAULT '0', ceph nvarchar(25) NOT NULL DEFAULT '0', "
                         "ct_fov nvarchar(25) NOT NULL DEFAULT '0', ct_stich nvarchar(25) NOT NULL DEFAULT '0', "
                         "pano_tmj nvarchar(25) NOT NULL DEFAULT '0');");
    // The condition 1=2 matches no row, so SQL Server creates the table with the columns of image
    // and no data. That form does not copy keys, indexes or defaults, whereas MySQL's LIKE does.
    // The copy is made before cap_state is added to image, so deleteimage gets that column in
    // script 11. Any later column of image needs its own statement for deleteimage as well.
    m_mapScript[7] = use
        + (mssql ? QStringLiteral("SELECT *INTO deleteimage FROM image where 1=2;\n")
                 : QStringLiteral("CREATE TABLE %1.deleteimage LIKE %1.`image`;\n").arg(db))
        + QStringLiteral("Alter Table image Add cap_state varchar(9) default '0';");
    m_mapScript[8] = use + insertType("10", "00", "3D-FACE", "");
    m_mapScript[9] = use + insertType("04", "04", "CEPHALO", "[WATERS VIEW]");
    m_mapScript[10] = use + QStringLiteral("Alter Table patient Add PATIENT_SIGN varchar(4);");
    m_mapScript[11] = use
        + QStringLiteral("Alter Table image Add DELETE_DATE varchar(8);\n"
                         "Alter Table deleteimage Add DELETE_DATE varchar(8);\n"
                         "Alter Table deleteimage Add cap_state varchar(9) default '0';");
    // Runs after scripts 4, 5 and 10, so the copy already has the columns they add to patient.
    m_mapScript[12] = use
        + (mssql ? QStringLiteral("SELECT *INTO deletepatient FROM patient where 1=2;")
                 : QStringLiteral("CREATE TABLE %1.deletepatient LIKE %1.`patient`;").arg(db));
    m_mapScript[13] = use + insertType("11", "00", "STL", "");
    // The copy of staff into deletestaff is written in each server's own form. The log's user and contents hold
    // staff IDs: as wide as staff_id and, on MySQL, in its 4-byte character set (nvarchar there is utf8mb3).
    m_mapScript[14] = use
        + (mssql ? QStringLiteral("CREATE TABLE log(user_id nvarchar(64) NULL, date nvarchar(25) NOT NULL DEFAULT '0', "
                                  "ip nvarchar(25) NOT NULL DEFAULT '0', action_type nvarchar(5) NOT NULL DEFAULT '0', "
                                  "contents nvarchar(255) NOT NULL DEFAULT '0');\n")
                 : QStringLiteral("CREATE TABLE log(user_id varchar(64) CHARACTER SET utf8mb4 NULL, "
                                  "date nvarchar(25) NOT NULL DEFAULT '0', ip nvarchar(25) NOT NULL DEFAULT '0', "
                                  "action_type nvarchar(5) NOT NULL DEFAULT '0', "
                                  "contents varchar(255) CHARACTER SET utf8mb4 NOT NULL DEFAULT '0');\n"))
        + QStringLiteral("ALTER TABLE staff ADD staff_pw_date nvarchar(10) NOT NULL DEFAULT '0';\n"
                         "ALTER TABLE staff ADD staff_login_date nvarchar(20) NOT NULL DEFAULT '0';\n")
        + (mssql ? QStringLiteral("SELECT *INTO deletestaff FROM staff where 1=2;\n")
                 : QStringLiteral("CREATE TABLE %1.deletestaff LIKE %1.staff;\n").arg(db))
        + QStringLiteral("CREATE TABLE staffdesk(local_ip nvarchar(20) NOT NULL DEFAULT '0');");
    m_mapScript[15] = use + insertType("12", "00", "OTHER", "");
    // The columns go into both image and deleteimage, since the copy made by script 7 does not
    // follow later changes. The probe looks at image.kVp alone.
    m_mapScript[16] = use
        + QStringLiteral("Alter Table deleteimage Add kVp varchar(4);\n"
                         "Alter Table deleteimage Add mA varchar(4);\n"
                         "Alter Table deleteimage Add exposure_time varchar(8);\n"
                         "Alter Table deleteimage Add xray_dose varchar(8);\n"
                         "Alter Table image Add kVp varchar(4);\n"
                         "Alter Table image Add mA varchar(4);\n"
                         "Alter Table image Add exposure_time varchar(8);\n"
                         "Alter Table image Add xray_dose varchar(8);");
    // An older log table: user_id nvarchar(25) refuses longer and 4-byte staff IDs. Its rows stay.
    m_mapScript[17] = use
        + (mssql ? QStringLiteral("ALTER TABLE log ALTER COLUMN user_id nvarchar(64) NULL;")
                 : QStringLiteral("ALTER TABLE log MODIFY user_id varchar(64) CHARACTER SET utf8mb4 NULL, "
                                  "MODIFY contents varchar(255) CHARACTER SET utf8mb4 NOT NULL DEFAULT '0';"));
    // STUDY_DATE has to stay the first column, because a date range can narrow the search only on
    // the leading part of an index. The name must remain the one probe 18 asks for.
    m_mapScript[18] = use + QStringLiteral("CREATE INDEX ix_image_date_type ON image (STUDY_DATE, TYPE_CODE, PATIENT_ID);");
    // Guarded by its own look-up, so a table without the key still gets one row however often this runs.
    m_mapScript[19] = use
        + QStringLiteral("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB) "
                         "SELECT '00', '00', 'Unknown', ''%1 WHERE NOT EXISTS (SELECT 1 FROM image_type WHERE "
                         "TYPE_CODE = '00' AND TYPE_CODE_SUB = '00');")
              .arg(mssql ? QString() : QStringLiteral(" FROM DUAL"));
}

QString CDBSchemaUpdater::ProbeText(int index) const
{
    const auto it = m_mapProbe.find(index);
    return it == m_mapProbe.end() ? QString() : it->second;
}

QString CDBSchemaUpdater::ScriptText(int index) const
{
    // An unknown number gives an empty text; RunUpgrade splits it into one empty piece and skips
    // that.
    const auto it = m_mapScript.find(index);
    return it == m_mapScript.end() ? QString() : it->second;
}

bool CDBSchemaUpdater::ProbePasses(CDBQuery& query, int index)
{
    const QString probe = ProbeText(index);
    // Any failure of the select counts as a missing change; the server's reason is not examined.
    if (!query.Open(probe))
        return false;
    // With no rows, probe 1 on an empty setting table still passes, while probe 2 fails because
    // its text has a WHERE. A new probe for a row therefore needs that word with a space on both
    // sides.
    if (query.GetRecordCount() > 0)
        return true;
    // A probe of a column or table passes once the select runs: an empty table is not a missing change.
    // Probes for a row (with a WHERE) need that row.
    return !probe.contains(QLatin1String(" WHERE "), Qt::CaseInsensitive);
}

int CDBSchemaUpdater::CheckSchema()
{
    // The same answer as for a complete schema, so UpgradeSchemaNow starts no upgrade without a
    // connection.
    if (!m_pConnection)
        return -1;
    m_nFirstMissing = -1;
    CDBQuery query(*m_pConnection);
    for (int i = 0; i < kProbeCount; ++i) {
        // Later probes are not tried after a failure, as RunUpgrade goes through the later scripts
        // anyway.
        if (!ProbePasses(query, i)) {
            m_nFirstMissing = i;
            break;
        }
    }
    query.Close();
    return m_nFirstMissing;
}

bool CDBSchemaUpdater::RunUpgrade(IDbProgress* progress)
{
    // The number is used as CheckSchema left it and is not changed here, so a second run would
    // repeat the same scripts until CheckSchema is called again.
    if (!m_pConnection || !progress || m_nFirstMissing < 0 || m_nFirstMissing >= kProbeCount)
        return false;
    m_pProgress = progress;
    // One step for each script to run: with 20 probes and 17 as the first missing one, the range
    // is 3, for scripts 17, 18 and 19.
    progress->SetRange(0, kProbeCount - m_nFirstMissing);
    progress->SetPos(0);
    progress->SetStep(1);
    CDBQuery query(*m_pConnection);
    for (int index = m_nFirstMissing; index < kProbeCount; ++index) {
        // Splits at each semicolon without regard to quotes, so a script must not contain one
        // inside a literal. Script 0 gives the USE statement, two ALTER statements and an empty
        // last piece.
        for (const QString& rawPiece : ScriptText(index).split(QLatin1Char(';'))) {
            // Pieces after the first begin with a line break. Untrimmed, their first word would
            // come out empty and no branch below would match.
            const QString piece = rawPiece.trimmed();
            if (piece.isEmpty())
                continue;
            // Decides how the piece is sent: "Alter Table image ..." gives ALTER, and "SELECT
            // *INTO ..." gives SELECT. A piece starting with a word not listed below is passed
            // over, so a new kind of statement needs its own branch.
            const QString word = piece.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0).toUpper();
            // Results are not looked at: a change that is already there fails harmlessly.
            if (word == QLatin1String("USE") || word == QLatin1String("ALTER") || word == QLatin1String("CREATE"))
                m_pConnection->Execute(piece);
            else if (word == QLatin1String("INSERT"))
                query.Execute(piece);
            else if (word == QLatin1String("SELECT"))
                query.Open(piece);
        }
        // The refresh writes LAST_STUDY_DTTM, which script 4 has just added. An upgrade that
        // starts at a later number does not come through here.
        if (index == 4)
            RefreshLastStudyDate();
        progress->StepIt();
    }
    query.Close();
    // Says that the scripts were gone through, not that each change succeeded; a new CheckSchema
    // tells that.
    return true;
}

bool CDBSchemaUpdater::RefreshLastStudyDate()
{
    if (!m_pConnection)
        return false;
    // The test also keeps a negative delay from turning into a huge unsigned wait.
    if (m_nRefreshDelayMs > 0)
        QThread::msleep(ulong(m_nRefreshDelayMs));
    CDBQuery rows(*m_pConnection);
    // The descending order puts each patient's newest study first, and the loop below relies on
    // it. No rows, like a failed select, returns false and changes nothing.
    if (!rows.Open(QStringLiteral("select distinct patient_id,study_date,study_time from image order by patient_id "
                                  "desc, study_date desc, study_time desc;"))
        || rows.GetRecordCount() == 0)
        return false;
    const int count = int(rows.GetRecordCount());
    // RunUpgrade sets the pointer before the scripts run, so the refresh shows its rows on the
    // same progress object, one step per image row rather than per patient.
    if (m_pProgress) {
        m_pProgress->SetRange(0, count);
        m_pProgress->SetPos(0);
        m_pProgress->SetStep(1);
    }
    CDBQuery update(*m_pConnection);
    QString previous;
    while (rows.MoveNext()) {
        const QString patient = rows.GetFieldValue(0);
        // Acts on the first row of each patient. With studies of 20200105 and 20200103 for one
        // patient, the first row writes 20200105 and the second is skipped because the ID equals
        // previous.
        if (patient != previous) {
            const QString date = rows.GetFieldValue(1);
            // MySQL takes the joined digits as a datetime: '20200105' and '093000' become
            // '20200105093000'. For SQL Server the value is built by MssqlStudyDateTime. The
            // result is not checked, so one failed update does not stop the others.
            update.Execute(QStringLiteral("update patient set LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? where "
                                          "PATIENT_ID = ?"),
                           {date,
                            m_pConnection->GetKind() == DB_KIND_MSSQL ? MssqlStudyDateTime(date, rows.GetFieldValue(2))
                                                                      : date + rows.GetFieldValue(2),
                            patient});
        }
        previous = patient;
        if (m_pProgress)
            m_pProgress->StepIt();
    }
    if (m_pProgress)
        m_pProgress->SetPos(count);
    return true;
}

namespace {
// RunUpgrade refuses a null progress, so a caller without a bar hands in this one, which ignores
// every call.
class NoProgress : public IDbProgress {
public:
    void SetRange(int, int) override {}
    void SetPos(int) override {}
    void SetStep(int) override {}
    void StepIt() override {}
};
} // namespace

// Runs on the calling thread and returns when the scripts are done. The result is the first
// missing number found before the upgrade, or -1 if there was none: 17 means that scripts 17
// onward were run, not that 17 is still missing.
int UpgradeSchemaNow(CDBConnection* connection, const QString& database, int refreshDelayMs)
{
    CDBSchemaUpdater updater(connection, database);
    // Set before RunUpgrade, because the refresh after script 4 reads it.
    updater.m_nRefreshDelayMs = refreshDelayMs;
    const int first = updater.CheckSchema();
    if (first >= 0) {
        NoProgress progress;
        updater.RunUpgrade(&progress);
    }
    return first;
}
