#pragma once
// What the launcher tests compare scripts with: the lines of the scripts the viewers read, and the records of a
// study whose CT volume lies in TempDown as "C:\TZ\TempDown\P1\20240102\CT\".
#include "SharedRecords.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>

namespace scripts {

inline const QByteArray kSep(66, '#');
inline const QByteArray kCt = "C:\\TZ\\TempDown\\P1\\20240102\\CT\\";
inline const QString kOnDemandModule = QStringLiteral("{AF03128A-1E68-4f42-A119-389F78D94BB8}");
inline const QString kXelisModule = QStringLiteral("{21BE1398-3992-4753-809D-730630778181}");
inline const QString kTeskModule = QStringLiteral("TESKMOD");

// The lines, each ending in CR LF.
inline QByteArray Lines(std::initializer_list<QByteArray> lines)
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

// An output script asking for what (e.g. "BMP,PROJECT") in TempDown.
inline QByteArray Output(const QByteArray& what)
{
    return Lines({kSep, "CMV_ScriptOutput_Type002", kSep, what, "FOLDER\t\t'Console Application'\tC:\\TZ\\TempDown",
                  kSep});
}

inline IMAGE_TABLE Record(const char* type, const char* study, const char* name, const char* path, const char* count)
{
    IMAGE_TABLE r;
    r.PATIENT_ID = QStringLiteral("P1");
    r.TYPE_CODE = QLatin1String(type);
    r.STUDY_UID = QLatin1String(study);
    r.FILE_NAME = QLatin1String(name);
    r.FILE_PATH = QLatin1String(path);
    r.IMAGE_NUM = QLatin1String(count);
    r.STORAGE_NUM = QStringLiteral("0");
    return r;
}

// The study's CT volume of three slices.
inline IMAGE_TABLE Ct() { return Record("01", "1.2.3", "CT_1", "P1\\20240102\\CT\\", "3"); }

} // namespace scripts
