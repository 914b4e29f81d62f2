#pragma once
// Plain value records that carry database rows and library entries between panels, workers and dialogs.
#include <QString>

struct PATIENT_TABLE {
    QString PATIENT_APPLYNO;
    QString PATIENT_ID;
    QString PATIENT_NAME;
    QString PATIENT_ENAME;
    QString PATIENT_SEX;
    QString PATIENT_AGE;
    QString PATIENT_BIRTH_DATE;
    QString PATIENT_ADDR;
    QString PATIENT_PID;
    QString PATIENT_IPDOPD;
    QString PATIENT_DOCTOR;
    QString PATIENT_PHON1;
    QString PATIENT_PHON2;
    QString PATIENT_EXAMNAME;
    QString PATIENT_MATCH;
    QString LAST_STUDY_DATE;
    QString INPUT_DATE;
    QString MIGRATE_STATE;
    QString STUDY_INSTANCE_UID;
    QString PHYSICIAN_ID_SEQUENCE;
    QString PATIENT_SIGN;  // consent signed ("Y"), from chart files and orders

    PATIENT_TABLE() { Clear(); }
    PATIENT_TABLE(const PATIENT_TABLE&) = default;
    PATIENT_TABLE& operator=(const PATIENT_TABLE&) = default;
    PATIENT_TABLE(PATIENT_TABLE&&) noexcept = default;
    PATIENT_TABLE& operator=(PATIENT_TABLE&&) noexcept = default;
    ~PATIENT_TABLE() = default;

    void Clear();
    // "CURRENT" when PATIENT_MATCH is exactly "Y", otherwise "EXIST".
    QString GetMatchStateText() const;
    // "M" or "F" when PATIENT_SEX is exactly that letter, otherwise empty ("m" and "O" give nothing).
    QString GetSexText() const;
};

struct IMAGE_TABLE {
    QString SOPINSTANCE_UID;
    QString STUDY_UID;
    QString SERIES_UID;
    QString PATIENT_ID;
    QString SERIES_NUM;
    QString IMAGE_NUM;
    QString FILE_NAME;
    QString FILE_PATH;
    QString STORAGE_NUM;
    QString TYPE_CODE;
    QString TYPE_CODE_SUB;
    QString TYPE_NAME;
    QString TYPE_NAME_SUB;
    QString TYPE_POS1;
    QString TYPE_POS2;
    QString STUDY_DATE;
    QString STUDY_TIME;
    QString MODALITY;
    QString EXAMNAME;
    QString MEMO;
    QString PROJECTINI;
    QString PIXELSPACING_X;
    QString PIXELSPACING_Y;

    IMAGE_TABLE() { Clear(); }
    IMAGE_TABLE(const IMAGE_TABLE&) = default;
    IMAGE_TABLE& operator=(const IMAGE_TABLE&) = default;
    ~IMAGE_TABLE() = default;

    void Clear();
    // STUDY_DATE + STUDY_TIME shown as "YYYY-MM-DD hh:mm:ss".
    QString GetStudyDateTimeText() const;
};

struct IMAGE_TYPE {
    QString TYPE_CODE;
    QString TYPE_CODE_SUB;
    QString TYPE_NAME;
    QString TYPE_NAME_SUB;
    QString TYPE_POS1;
    QString TYPE_POS2;

    IMAGE_TYPE() { Clear(); }
    IMAGE_TYPE(const IMAGE_TYPE&) = default;
    IMAGE_TYPE& operator=(const IMAGE_TYPE&) = default;
    ~IMAGE_TYPE() = default;

    void Clear();
};

struct IMPLANT_ITEM {
    QString FilePath;
    QString Title;
    int Number = 0;
    float CrownWidth = 0.0f;
    float CrownHeight = 0.0f;
    float ImplantWidth = 0.0f;
    float ImplantHeight = 0.0f;
    float TotalWidth = 0.0f;
    float TotalHeight = 0.0f;

    IMPLANT_ITEM() = default;
    IMPLANT_ITEM(const IMPLANT_ITEM&) = default;
    IMPLANT_ITEM& operator=(const IMPLANT_ITEM&) = default;
    ~IMPLANT_ITEM() = default;
};

// PATIENT_BIRTH_DATE shown as "YYYY-MM-DD".
QString FormatBirthDate(const PATIENT_TABLE& patient);

// Base name of an implant library picture (without number prefix and ".png"):
// "%s_%3.2f_%3.2f_%3.2f_%3.2f_%3.2f_%3.2f" of Title, total, crown and implant sizes.
QString FormatImplantFileBaseName(const IMPLANT_ITEM& item);
