#pragma once
// The worklist queries of the order desk: one response turned into an order's values, the age an order gets, and
// the order number made for a step that came without one.
#include "WorklistFind.h"

#include <QDate>
#include <QDateTime>
#include <QString>

// Which source asks: the modality worklist (PACS) or the appointment system (KIVO).
enum class WorklistVariant { Pacs, Kivo };

// The values of one response, each cut to its field (counted in UTF-8 bytes, whole characters kept) and without
// the designation ESC $ ) C that a server may have left in raw texts.
struct WORKLIST_RESPONSE {
    QString patientId;   // (0010,0020), 127 bytes
    QString name;        // (0010,0010), 647 bytes
    QString sex;         // (0010,0040), 31
    QString age;         // (0010,1010), 7
    QString birthDate;   // (0010,0030), 43
    QString studyUid;    // (0020,000D), 127
    QString accession;   // (0008,0050), 127
    // (0008,1030) Study Description, else (0018,0015) Body Part Examined, else (0032,1060) Requested Procedure
    // Description; 127.
    QString examName;
    // (0008,0090) Referring Physician's Name, else (0032,1032) Requesting Physician (PACS: these two at 29 bytes),
    // else (0040,0006) Scheduled Performing Physician's Name (top level or in the step); 127.
    QString doctor;
    QString location;    // (0038,0300) Current Patient Location, KIVO only; 127
    QString physicianId; // (0008,0096) Referring Physician Identification Sequence as text; 35
};

// The order's values of one response (its identifier already read as Unicode).
WORKLIST_RESPONSE ReadFindResponse(const dicomkit::FindResponse& response, WorklistVariant variant);

// The age and birth date an order stores. A given age loses one leading "0" and then a trailing "Y"/"y" (035Y is
// 35, 002M is 02M). Without age, a birth date of eight digits gives the age in whole years on today (KIVO: -1 is
// stored as 1); otherwise both are empty.
struct WORKLIST_AGE {
    QString age;
    QString birthDate;
};
WORKLIST_AGE WorklistAge(const QString& age, const QString& birthDate, const QDate& today, WorklistVariant variant);

// The order number of a step without one: the time as year, month, day, hour, minute, second and milliseconds
// ("%04d%02d%02d%02d%02d%02d%03d"), its last 16 characters.
QString GeneratedApplyNo(const QDateTime& now);
// The next number after an order number of digits, as wide as it (zeros kept in front).
QString NextApplyNo(const QString& applyNo);
