/*
 * Reads a patient from a chart program's INI file into eight texts in PatientField order and
 * writes them out again under the keys each receiver expects. GetInputInfo fills the list;
 * SetInputInfo and WriteArgumentIni take such a list, pad it to eight and write it key by key,
 * stopping at the first failed write. The chart hand-off needs a target path first, which
 * ChartHandOffPath takes from the settings file alone or from the database through
 * ConnectBridgeDatabase. Age is not read but worked out from the birth date at each write that
 * carries it.
 */
#include "PatientHandOff.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "DbBackend.h"
#include "Encoding.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// The limit counts UTF-8 bytes, not characters: a name of 60 two-byte letters is 120 bytes and is
// cut. It is applied to the plain patient file only, not to the name joined from the VDDS parts.
constexpr int kNameBytes = 99;

// Indexed by PatientField, so the order here must follow the enum: the same table reads the plain
// file, labels the log and writes the search result.
const char* const kPlainKeys[kPatientFieldCount] = {"PATIENT_ID",   "PATIENT_NAME",   "PATIENT_SEX",
                                                    "PATIENT_BIRTH_DATE", "PATIENT_ADDR", "PATIENT_DOCTOR",
                                                    "PATIENT_PHON1", "PATIENT_EXAMNAME"};

QString Value(const tz::IniFile::Contents& ini, const QString& section, const char* key)
{
    return ini.String(section, QLatin1String(key)).left(260);
}

// Makes list[kFieldId] to list[kFieldExamName] valid indexes for a short list; texts beyond the
// eighth are kept.
PatientFieldList Padded(const PatientFieldList& list)
{
    PatientFieldList out = list;
    while (out.size() < kPatientFieldCount)
        out << QString();
    return out;
}

bool Write(const QString& file, const QString& section, const char* key, const QString& value)
{
    return tz::IniFile::WriteString(file, section, QLatin1String(key), value);
}

} // namespace

// The eight fields are appended, so the caller must pass an empty list: with older entries in
// front, list[kFieldId] and the other indexes would still reach the old patient.
void GetInputInfo(const BridgeState& state, const QString& path, PatientFieldList& list, bool vdds)
{
    state.Log(QStringLiteral("GetInputInfo : ") + path);
    tz::IniFile::Contents ini;
    ini.Load(path);  // a missing file gives empty fields
    QString fields[kPatientFieldCount];
    if (!vdds) {
        const QString section = QStringLiteral("PatientInfo");
        for (int i = 0; i < kPatientFieldCount; ++i)
            fields[i] = Value(ini, section, kPlainKeys[i]);
        fields[kFieldName] = tz::CutToUtf8Bytes(fields[kFieldName], kNameBytes);
    } else {
        const QString section = QStringLiteral("PATIENT");
        const QString last = Value(ini, section, "LASTNAME");
        const QString first = Value(ini, section, "FIRSTNAME");
        state.Log(QStringLiteral("LAST NAME : ") + last);
        state.Log(QStringLiteral("FIRST NAME : ") + first);
        fields[kFieldId] = Value(ini, section, "PATID");
        // LASTNAME "Doe" and FIRSTNAME "Jane" give "Doe, Jane"; the comma is added only when both
        // are there.
        fields[kFieldName] = last.isEmpty() ? first : first.isEmpty() ? last : last + QStringLiteral(", ") + first;
        const QString sex = Value(ini, section, "SEX");
        // Exactly "W" becomes "F"; other texts, a small "w" among them, pass unchanged.
        fields[kFieldSex] = sex == QLatin1String("W") ? QStringLiteral("F") : sex;
        fields[kFieldBirthDate] = Value(ini, section, "BIRTHDAY");
        fields[kFieldAddress] = Value(ini, section, "PATIENT_ADDR");
        fields[kFieldDoctor] = Value(ini, section, "DOCTOR");
        fields[kFieldPhone] = Value(ini, section, "HOMEPHONE1");
        fields[kFieldExamName] = Value(ini, section, "PATIENT_EXAMNAME");
    }
    for (int i = 0; i < kPatientFieldCount; ++i) {
        // Control characters would go on into the hand-off files, the DICOM files and the capture programs' XML.
        fields[i] = tz::WithoutControlChars(fields[i]);
        list << fields[i];
        state.Log(QLatin1String(kPlainKeys[i]) + QStringLiteral(" : ") + fields[i]);
    }
}

int CalcAgeFromBirthDate(const QString& birthDate, const QDate& today)
{
    static const QRegularExpression eightDigits(QStringLiteral("^\\d{8}$"));
    const QString text = birthDate.trimmed();
    if (!eightDigits.match(text).hasMatch())
        return 0;
    const int year = text.left(4).toInt();
    const int monthDay = text.right(4).toInt();
    // Eight digits may still be no date: 20230230 gives month 230 / 100 = 2 and day 230 % 100 =
    // 30, which QDate rejects.
    if (!QDate(year, monthDay / 100, monthDay % 100).isValid())
        return 0;
    // Birth date 20000615 gives year 2000 and monthDay 615. On 14 June 2024 the other side is 6 *
    // 100 + 14 = 614, so 24 drops to 23; a day later 615 is not above 615 and 24 stands.
    int age = today.year() - year;
    if (monthDay > today.month() * 100 + today.day())
        --age;
    return age < 0 ? 0 : age;
}

// A null and an empty text both give a null byte array, whose constData() is still a terminated
// empty string.
QByteArray WideToUtf8CStringA(const QString& text)
{
    return text.isEmpty() ? QByteArray() : text.toUtf8();
}

// 5 March 2024, 14:07:09.045 reads 20240305140709045, and without its first digit
// 0240305140709045. Two calls within one millisecond give the same number.
QString MakeApplyNo(const QDateTime& at)
{
    return at.toString(QStringLiteral("yyyyMMddhhmmsszzz")).mid(1);
}

QString EmptyPatientIdText()
{
    return QStringLiteral("The patient has no ID: nothing was handed over.");
}

QString BridgeDatabaseName()
{
    const QString name = qEnvironmentVariable("TESK_ZIRURE_DATABASE");
    return name.isEmpty() ? QStringLiteral("virivedoza") : name;
}

int BridgeDbKind()
{
    return DbKindFromText(
        tz::IniFile::ReadString(BridgeMainIniPath(), QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"),
                                QStringLiteral("MSSQL")));
}

int ConnectBridgeDatabase(CDBConnection* connection)
{
    const QString ini = BridgeMainIniPath();
    const QString host = tz::IniFile::ReadString(ini, QStringLiteral("SERVER"), QStringLiteral("IP"),
                                                 QStringLiteral("127.0.0.1")).left(256);
    const int port = tz::IniFile::ReadInt(ini, QStringLiteral("SERVER"), QStringLiteral("DBPORT"), 3306);
    // A null connection goes the same way as a failed one: the box is shown and 0 returned, so the
    // return value tells nothing about success.
    if (!connection || !connection->Connect(host, BridgeDatabaseName(), port))
        ::MessageBox(nullptr, QStringLiteral("Can not connect to database.\r\nPlease check your environment setting."),
                     QStringLiteral("Database error"), MB_OK);
    return 0;
}

QString ChartHandOffPath(const BridgeState& state)
{
    const QString ini = BridgeMainIniPath();
    const int fileType = tz::IniFile::ReadInt(ini, QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), 0);
    if (fileType != 0) {
        const QString ip = GetIniString(QStringLiteral("SERVER"), QStringLiteral("IP"), ini);
        return tz::ToNativePath(QStringLiteral("\\\\") + ip + QStringLiteral("\\DICOM\\Argument.ini"));
    }
    CDBConnection db(BridgeDbKind());
    ConnectBridgeDatabase(&db);
    // The query is declared after db so that it is destroyed first, while the connection it was
    // built on still exists.
    CDBQuery query(db);
    if (!query.Open(QStringLiteral("SELECT IMAGE_PATH FROM setting"))) {
        const QString error = db.GetDBErrorText().isEmpty() ? query.GetErrorMessage() : db.GetDBErrorText();
        ::MessageBox(nullptr, error, QStringLiteral("Query error"), MB_OK);
        state.Log(QStringLiteral("Query error : ") + error);
        return QString();
    }
    const QString imagePath = query.MoveNext() ? query.GetFieldValue(0) : QString();
    if (imagePath.isEmpty()) {
        state.Log(QStringLiteral("Query error : setting has no IMAGE_PATH"));
        return QString();
    }
    return QDir::cleanPath(tz::ToNativePath(imagePath)) + QStringLiteral("/Argument.ini");
}

bool SetInputInfo(const BridgeState& state, PatientFieldList& list, int mode, const QString& resultFile)
{
    state.Log(QStringLiteral("SetInputInfo"));
    list = Padded(list);
    // The search result keeps the id as it is and needs none: the id check, the blank replacement
    // and the age belong to mode 0.
    if (mode != 0) {
        const QString file = tz::ToNativePath(resultFile);
        bool ok = Write(file, QStringLiteral("Result"), "Count", QStringLiteral("1"));
        for (int i = 0; i < kPatientFieldCount && ok; ++i)
            ok = Write(file, QStringLiteral("PatientInfo"), kPlainKeys[i], list[i]);
        if (!ok)
            state.Log(QStringLiteral("Write failed : ") + tz::IniFile::LastWriteError());
        return ok;
    }
    const QString applyNo = MakeApplyNo(QDateTime::currentDateTime());
    // Without an id Tesk-Zirure cannot store the patient, and the file would stay unread in its folder.
    if (list[kFieldId].trimmed().isEmpty()) {
        state.Log(QStringLiteral("No patient ID : nothing handed over"));
        ::MessageBox(nullptr, EmptyPatientIdText(), QString(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    const QString file = ChartHandOffPath(state);
    if (file.isEmpty())
        return false;
    state.Log(QStringLiteral("INI Path : ") + file);
    // Leading and trailing blanks are replaced too, since the trim above worked on a copy: " 7"
    // becomes "_7".
    list[kFieldId].replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString section = QStringLiteral("Patient Info = 00");
    const struct {
        const char* key;
        QString value;
    } keys[] = {{"PATIENT_APPLYNO", applyNo},
                {"PATIENT_ID", list[kFieldId]},
                {"PATIENT_NAME", list[kFieldName]},
                {"PATIENT_SEX", list[kFieldSex]},
                {"PATIENT_BIRTH_DATE", list[kFieldBirthDate]},
                {"PATIENT_AGE", QString::number(CalcAgeFromBirthDate(list[kFieldBirthDate]))},
                {"PATIENT_ADDR", list[kFieldAddress]},
                {"PATIENT_DOCTOR", list[kFieldDoctor]},
                {"PATIENT_PHON1", list[kFieldPhone]},
                {"PATIENT_EXAMNAME", list[kFieldExamName]}};
    for (const auto& k : keys)
        if (!Write(file, section, k.key, k.value)) {
            state.Log(QStringLiteral("Write failed : ") + tz::IniFile::LastWriteError());
            return false;
        }
    return true;
}

// Unlike the chart hand-off, this takes the id as it stands, with blanks or empty, and cuts the
// sex to its first letter: "Female" goes out as "F".
bool WriteArgumentIni(const BridgeState& state, const PatientFieldList& given)
{
    const PatientFieldList list = Padded(given);
    const QString file = tz::ProgramFolder() + QStringLiteral("/Argument.ini");
    const QString section = QStringLiteral("Patient Info");
    const struct {
        const char* key;
        QString value;
    } keys[] = {{"ChartNo", list[kFieldId]},
                {"Name", list[kFieldName]},
                {"Sex", list[kFieldSex].left(1)},
                {"BirthDate", list[kFieldBirthDate]},
                {"Doctor", list[kFieldDoctor]},
                {"ExamName", list[kFieldExamName]},
                {"Age", QString::number(CalcAgeFromBirthDate(list[kFieldBirthDate]))}};
    for (const auto& k : keys)
        if (!Write(file, section, k.key, k.value)) {
            state.Log(QStringLiteral("Write failed : ") + tz::IniFile::LastWriteError());
            return false;
        }
    return true;
}
