#include "CaptureCount.h"

#include "AppConfig.h"
#include "Session.h"
#include "CapCountData.h"
#include "DbBackend.h"
#include "DbSettings.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Registry.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <climits>

namespace {
const QString kSection = QStringLiteral("CC");

// A decimal text read as the C runtime reads it: leading blanks, a sign, the digits up to the first other character;
// 0 when there are none.
int DecimalValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    long long value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = std::min<long long>(value * 10 + (text[i].unicode() - '0'), INT_MAX);
    return int(negative ? -value : value);
}

QString MainIni(const CJobSession& js)
{
    return js.Cfg().m_strIniPath.isEmpty() ? GetMainIniPath() : js.Cfg().m_strIniPath;
}

// Counts one capture of the day and kind: the day's new count of the column, -1 when an older table could not be
// converted.
int CountCapture(const CJobSession& js, const QString& word, QString code)
{
    const QString dbKind = GetPrivateProfileString(QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"),
                                                   QStringLiteral("MySQL"), MainIni(js));
    js.WriteLog(QStringLiteral("CaptureCount 2"), 0);

    if (code.isEmpty()) {
        if (word == QLatin1String("ct"))
            code = QStringLiteral("00");
        else if (word == QLatin1String("pano"))
            code = QStringLiteral("10");
        else if (word == QLatin1String("ceph"))
            code = QStringLiteral("20");
    }

    const QString today = UiNow().date().toString(QStringLiteral("yyyyMMdd"));
    const QString codeKey = code + QLatin1Char('C');
    const int sub = tz::GetProfileInt(kSection, codeKey, 0);
    const int total = tz::GetProfileInt(kSection, QStringLiteral("TC"), 0);

    CDBConnection& db = js.Db();
    if (CapCountHasTypeMode(db) && !ConvertCapCountTable(js))
        return -1;

    if (total == 0)
        tz::WriteProfileString(kSection, QStringLiteral("TD"), today);
    int dayCount = 0;
    if (tz::GetProfileString(kSection, QStringLiteral("TD")) != today)
        tz::WriteProfileString(kSection, QStringLiteral("TD"), today);
    else
        dayCount = tz::GetProfileInt(kSection, QStringLiteral("TDC"), 0);

    // Failed statements go unnoticed, as the count is only a record: a failed look-up counts as no row, a failed
    // read continues from what it gave.
    const bool rowExists = FindCapCountDay(db, today) == DB_FOUND;
    js.WriteLog(QStringLiteral("CaptureCount 7"), 0);
    const QString one = EncryptText(QStringLiteral("1"));
    js.WriteLog(QStringLiteral("CaptureCount 8"), 0);

    QString current = QStringLiteral("0");
    if (!rowExists) {
        InsertCapCountDay(db, today, word, one);
    } else {
        QString stored;
        ReadCapCountValue(db, today, word, &stored);
        current = DecryptText(stored);
    }

    js.WriteLog(QStringLiteral("CaptureCount 9"), 0);
    const int count = DecimalValue(current) + 1;
    const QString sealed = EncryptText(QString::number(count));
    js.WriteLog(QStringLiteral("CaptureCount 10"), 0);

    if (DbKindFromText(dbKind) == DB_KIND_MYSQL)
        AllowUnkeyedUpdates(db);
    UpdateCapCountValue(db, today, word, sealed);

    tz::WriteProfileInt(kSection, QStringLiteral("TDC"), dayCount + 1);
    tz::WriteProfileInt(kSection, codeKey, sub + 1);
    tz::WriteProfileInt(kSection, QStringLiteral("TC"), total + 1);
    js.WriteLog(QStringLiteral("CaptureCount 11"), 0);
    return count;
}

// The records of the older rows in their order: a row joins the record before it when both have the same day.
std::vector<CAPCOUNT_TABLE> GroupByDay(const std::vector<OLD_CAPCOUNT_ROW>& rows)
{
    std::vector<CAPCOUNT_TABLE> records;
    for (const OLD_CAPCOUNT_ROW& row : rows) {
        if (records.empty() || records.back().study_date != row.study_date)
            records.emplace_back();
        CAPCOUNT_TABLE& record = records.back();
        record.study_date = row.study_date;
        switch (DecimalValue(row.typemode)) {
        case 0:
            record.ct = row.ct;
            break;
        case 2:
            record.ct_fov = row.ct;
            break;
        case 3:
            record.ct_stich = row.ct;
            break;
        case 10:
            record.pano = row.pano;
            break;
        case 11:
            record.pano_tmj = row.pano;
            break;
        case 20:
            record.ceph = row.ceph;
            break;
        default:
            break;
        }
    }
    return records;
}

int ConversionFailed(const CJobSession& js, const QString& statement)
{
    js.Screen()->ShowMessage(QStringLiteral("Query open fail : ") + statement, QString(), MB_OK);
    return 0;
}
} // namespace

int CaptureCount(const CJobSession& js, const QString& word, const QString& code)
{
    int result = -1;
    if (GetPrivateProfileInt(QStringLiteral("Setting"), QStringLiteral("use_capture_count_record"), 0, MainIni(js))
        != 0) {
        result = CountCapture(js, word, code);
        // A conversion that failed leaves the panel as it is.
        if (result < 0)
            return result;
    }
    js.Screen()->ResendCurrentPatient(false);
    return result;
}

int ConvertCapCountTable(const CJobSession& js)
{
    CDBConnection& db = js.Db();
    QString statement;
    std::vector<OLD_CAPCOUNT_ROW> rows;
    if (!ReadOldCapCountRows(db, &rows, &statement))
        return ConversionFailed(js, statement);
    // Built beside the older table and swapped in once complete: a failure anywhere leaves the older rows as they were.
    if (!CreateConvertedCapCountTable(db, &statement))
        return ConversionFailed(js, statement);
    for (const CAPCOUNT_TABLE& record : GroupByDay(rows)) {
        CAPCOUNT_TABLE sealed;
        sealed.study_date = record.study_date;
        sealed.ct = EncryptText(record.ct);
        sealed.pano = EncryptText(record.pano);
        sealed.ceph = EncryptText(record.ceph);
        sealed.ct_fov = EncryptText(record.ct_fov);
        sealed.ct_stich = EncryptText(record.ct_stich);
        sealed.pano_tmj = EncryptText(record.pano_tmj);
        if (!InsertConvertedCapCountRow(db, sealed, &statement)) {
            DropConvertedCapCountTable(db);
            return ConversionFailed(js, statement);
        }
    }
    if (!SwapInConvertedCapCountTable(db, &statement)) {
        DropConvertedCapCountTable(db);
        return ConversionFailed(js, statement);
    }
    return 1;
}

QString EncryptText(const QString& text)
{
    return SealShortText(text);
}

QString DecryptText(const QString& text)
{
    return OpenShortText(text);
}
