/*
 * Resets the database records and turns their raw texts into display forms. The constructors of
 * the three records with a Clear call it, so a reset record equals a new one. A field added to
 * such a record needs its own line in Clear, or a reused record keeps the old value. The
 * formatting functions work on copies and leave the record unchanged.
 */
#include "SharedRecords.h"

void PATIENT_TABLE::Clear()
{
    PATIENT_APPLYNO.clear();
    PATIENT_ID.clear();
    PATIENT_NAME.clear();
    PATIENT_ENAME.clear();
    // Four fields get start values instead of going empty. With them GetSexText gives an empty
    // text and GetMatchStateText gives "EXIST".
    PATIENT_SEX = QStringLiteral("O");
    PATIENT_AGE = QStringLiteral("0");
    PATIENT_BIRTH_DATE.clear();
    PATIENT_ADDR.clear();
    PATIENT_PID.clear();
    PATIENT_IPDOPD = QStringLiteral("O");
    PATIENT_DOCTOR.clear();
    PATIENT_PHON1.clear();
    PATIENT_PHON2.clear();
    PATIENT_EXAMNAME.clear();
    PATIENT_MATCH = QStringLiteral("N");
    LAST_STUDY_DATE.clear();
    INPUT_DATE.clear();
    MIGRATE_STATE.clear();
    STUDY_INSTANCE_UID.clear();
    PHYSICIAN_ID_SEQUENCE.clear();
    PATIENT_SIGN.clear();
}

QString PATIENT_TABLE::GetMatchStateText() const
{
    return PATIENT_MATCH == QLatin1String("Y") ? QStringLiteral("CURRENT") : QStringLiteral("EXIST");
}

QString PATIENT_TABLE::GetSexText() const
{
    if (PATIENT_SEX == QLatin1String("M") || PATIENT_SEX == QLatin1String("F"))
        return PATIENT_SEX;
    return QString();
}

void IMAGE_TABLE::Clear()
{
    SOPINSTANCE_UID.clear();
    STUDY_UID.clear();
    SERIES_UID.clear();
    PATIENT_ID.clear();
    SERIES_NUM.clear();
    IMAGE_NUM.clear();
    FILE_NAME.clear();
    FILE_PATH.clear();
    STORAGE_NUM.clear();
    TYPE_CODE.clear();
    TYPE_CODE_SUB.clear();
    TYPE_NAME.clear();
    TYPE_NAME_SUB.clear();
    TYPE_POS1.clear();
    TYPE_POS2.clear();
    STUDY_DATE.clear();
    STUDY_TIME.clear();
    MODALITY.clear();
    EXAMNAME.clear();
    MEMO.clear();
    PROJECTINI.clear();
    PIXELSPACING_X.clear();
    PIXELSPACING_Y.clear();
}

QString IMAGE_TABLE::GetStudyDateTimeText() const
{
    QString text = STUDY_DATE + STUDY_TIME;
    // Measured before inserting, so the limits 8 and 14 refer to the raw digits.
    const qsizetype n = text.size();
    if (n >= 8) {
        // The inserts run left to right, and the positions allow for separators already added:
        // 20240131093005 becomes 2024-01-31 093005 here and 2024-01-31 09:30:05 after the next
        // block.
        text.insert(4, QLatin1Char('-'));
        text.insert(7, QLatin1Char('-'));
        text.insert(10, QLatin1Char(' '));
    }
    if (n >= 14) {
        text.insert(13, QLatin1Char(':'));
        text.insert(16, QLatin1Char(':'));
    }
    return text;
}

void IMAGE_TYPE::Clear()
{
    TYPE_CODE.clear();
    TYPE_CODE_SUB.clear();
    TYPE_NAME.clear();
    TYPE_NAME_SUB.clear();
    TYPE_POS1.clear();
    TYPE_POS2.clear();
}

QString FormatBirthDate(const PATIENT_TABLE& patient)
{
    QString text = patient.PATIENT_BIRTH_DATE;
    const qsizetype n = text.size();
    // Too short to hold a year, so returned as stored. For 19900315 the dashes go in at 4 and then
    // 7, giving 1990-03-15.
    if (n < 4)
        return text;
    text.insert(4, QLatin1Char('-'));
    if (n >= 6)
        text.insert(7, QLatin1Char('-'));
    return text;
}

QString FormatImplantFileBaseName(const IMPLANT_ITEM& item)
{
    // asprintf reads %s as UTF-8, hence toUtf8. Title X4 with total 4 by 15.5, crown 4 by 5.5 and
    // implant 3.5 by 10 gives X4_4.00_15.50_4.00_5.50_3.50_10.00.
    return QString::asprintf("%s_%3.2f_%3.2f_%3.2f_%3.2f_%3.2f_%3.2f", item.Title.toUtf8().constData(),
                             double(item.TotalWidth), double(item.TotalHeight), double(item.CrownWidth),
                             double(item.CrownHeight), double(item.ImplantWidth), double(item.ImplantHeight));
}
