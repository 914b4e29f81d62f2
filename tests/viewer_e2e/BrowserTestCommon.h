#pragma once
// Set-up shared by the browser panel tests and the viewer's end-to-end test: the application with the program's
// panels registered, recorded message boxes, a scratch database with the full schema, and rows made through the
// data-access functions.
#include "app_ui/UiTestCommon.h"

#include "ImageData.h"
#include "PatientData.h"

inline PATIENT_TABLE MakePatient(const QString& id, const QString& name)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = id;
    p.PATIENT_NAME = name;
    p.PATIENT_SEX = QStringLiteral("F");
    p.PATIENT_BIRTH_DATE = QStringLiteral("19800101");
    return p;
}

inline IMAGE_TABLE MakeImageRow(const QString& patientId, const QString& uid, const QString& fileName,
                                const QString& type, const QString& sub, const QString& date)
{
    IMAGE_TABLE r;
    r.SOPINSTANCE_UID = uid;
    r.STUDY_UID = QStringLiteral("1.2.3.") + patientId.right(1);
    r.SERIES_UID = uid + QStringLiteral(".1");
    r.PATIENT_ID = patientId;
    r.SERIES_NUM = QStringLiteral("1");
    r.IMAGE_NUM = QStringLiteral("1");
    r.FILE_NAME = fileName;
    r.FILE_PATH = patientId + QStringLiteral("\\");
    r.STORAGE_NUM = QStringLiteral("0");
    r.TYPE_CODE = type;
    r.TYPE_CODE_SUB = sub;
    r.STUDY_DATE = date;
    r.STUDY_TIME = QStringLiteral("101500");
    r.MODALITY = QStringLiteral("DX");
    return r;
}
