/*
 * Answers a chart program's three requests from the database: one patient's data, the list of his
 * images, or copies of one image. SearchPatient and SearchImage write an INI result file;
 * DownloadImage works out each matching row's DICOM path and hands it to Save2DImage or
 * Save3DImage, which both end in SaveByMode. BridgeState carries values between the steps:
 * GetImageTypeName leaves the VDDS type number in TYPENR, which WriteImageInfoToIni then writes,
 * so the two must run in that order for each image. Read errors are shown, logged and end the
 * request.
 */
#include "SearchDownload.h"

#include "CBridgeImage.h"
#include "CDBConnection.h"
#include "DataAccess.h"
#include "ImageData.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "PatientHandOff.h"
#include "Paths.h"
#include "SettingData.h"

#include <QDir>
#include <QFile>

namespace {

void QueryError(const BridgeState& state, const QString& error, const QString& title = QStringLiteral("Query error"))
{
    ::MessageBox(nullptr, error, title, MB_OK);
    state.Log(QStringLiteral("Query error : ") + error);
}

bool Write(const QString& file, const QString& section, const QString& key, const QString& value)
{
    return tz::IniFile::WriteString(file, section, key, value);
}

} // namespace

// Cuts an eight-digit date by position: "20240305" stays "20240305" when compact and becomes
// "03-05-2024" otherwise. The text is not checked, so the two dashes appear for an empty date too.
QString FormatDbDate(const QString& date, bool compact)
{
    const QString year = date.left(4), month = date.mid(4, 2), day = date.right(2);
    return compact ? year + month + day : month + QLatin1Char('-') + day + QLatin1Char('-') + year;
}

// "140709" gives "14:07" when compact and "14:07:09" otherwise; the seconds are the last two
// characters, whatever the length.
QString FormatDbTime(const QString& time, bool compact)
{
    const QString hours = time.left(2), minutes = time.mid(2, 2), seconds = time.right(2);
    return compact ? hours + QLatin1Char(':') + minutes
                   : hours + QLatin1Char(':') + minutes + QLatin1Char(':') + seconds;
}

QString GetFileExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString GetFileNamePart(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// Only backslashes separate here: "C:\img\a.dcm" gives "C:\img", or "C:\img\" with withSlash. A
// path without a backslash comes back whole.
QString GetFolderPart(const QString& path, bool withSlash)
{
    const qsizetype at = path.lastIndexOf(QLatin1Char('\\'));
    return at < 0 ? path : path.left(withSlash ? at + 1 : at);
}

QString GetImageTypeName(BridgeState& state, const QString& typeCode, bool vdds)
{
    const int code = typeCode.trimmed().toInt();
    if (!vdds) {
        // Indexed by TYPE_CODE: 2 gives "6", 3 gives "2", 8 gives "7". The range test below must
        // change with the table. Text that is no number became 0 above and gives "0".
        static const char* const modality[] = {"0", "1", "6", "2", "3", "4", "5", "6", "7"};
        return QLatin1String(code >= 1 && code <= 8 ? modality[code] : "0");
    }
    const struct {
        int code;
        const char* name;
        const char* number;
    } types[] = {{3, "PSA", "3"}, {4, "FRS", "4"}, {5, "Periodontal X-ray", "19"}, {6, "Intraoral image", "8"}};
    for (const auto& t : types)
        if (t.code == code) {
            state.TYPENR = QLatin1String(t.number);
            return QLatin1String(t.name);
        }
    // Set on this path as well, or the number of the image before would be written for this one.
    state.TYPENR = QStringLiteral("7");
    return QStringLiteral("Photo");
}

bool WriteImageInfoToIni(const BridgeState& state, const QStringList& info, const QString& section,
                         const QString& file, bool vdds)
{
    bool ok;
    if (!vdds) {
        ok = Write(file, section, QStringLiteral("FileName"), info.value(0)) &&
             Write(file, section, QStringLiteral("Modality"), info.value(1)) &&
             Write(file, section, QStringLiteral("StudyDate"), info.value(2)) &&
             Write(file, section, QStringLiteral("StudyTime"), info.value(3));
    } else {
        // Lower-cased first so that the extension is found in any case: "IMG01.DCM" becomes
        // "img01".
        QString id = info.value(0).toLower();
        id.replace(QLatin1String(".dcm"), QString());
        ok = Write(file, section, QStringLiteral("MMOID"), id) &&
             Write(file, section, QStringLiteral("PRXNR"), QStringLiteral("1")) &&
             Write(file, section, QStringLiteral("EXT"), QStringLiteral("JPG")) &&
             Write(file, section, QStringLiteral("TYPE"), info.value(1)) &&
             Write(file, section, QStringLiteral("TYPENR"), state.TYPENR) &&
             Write(file, section, QStringLiteral("DATE"), info.value(2)) &&
             Write(file, section, QStringLiteral("TIME"), info.value(3)) &&
             Write(file, section, QStringLiteral("THUMBNAIL"), state.lastSavedImage);
    }
    if (!ok)
        state.Log(QStringLiteral("Write failed : ") + tz::IniFile::LastWriteError());
    return ok;
}

void SearchPatient(BridgeState& state, const QString& patientId, const QString& resultFile)
{
    state.Log(QStringLiteral("SearchPatient : ") + patientId);
    const QString file = tz::ToNativePath(resultFile);
    // Removed before the query, so that an unknown patient or a failed read leaves no file instead
    // of an earlier answer.
    QFile::remove(file);
    CDBConnection db(BridgeDbKind());
    ConnectBridgeDatabase(&db);
    PATIENT_TABLE patient;
    QString error;
    const int found = ReadPatient(db, patientId, &patient, &error);
    if (found == DB_READ_ERROR) {
        QueryError(state, error);
        return;
    }
    if (found != DB_FOUND)
        return;
    PatientFieldList list{patient.PATIENT_ID,   patient.PATIENT_NAME,
                          patient.PATIENT_SEX,  FormatDbDate(patient.PATIENT_BIRTH_DATE, false),
                          patient.PATIENT_ADDR, patient.PATIENT_DOCTOR,
                          patient.PATIENT_PHON1, patient.PATIENT_EXAMNAME};
    // Any mode but 0 writes the result file. The birth date arrives as "03-05-1980", which that
    // mode copies as it is, without working out an age.
    SetInputInfo(state, list, 1, file);
}

void SearchImage(BridgeState& state, const QString& patientId, const QString& resultFile, bool vdds)
{
    state.Log(QStringLiteral("SearchImage : ") + patientId);
    const QString file = tz::ToNativePath(resultFile);
    if (!vdds) {
        QFile::remove(file);
    } else {
        const QString patid = QStringLiteral("PATID");
        // The VDDS file already holds PVS and BVS, so it is not removed as the plain one is; both
        // are read here before they are written back below.
        state.PVS = GetIniString(patid, QStringLiteral("PVS"), file);
        state.BVS = GetIniString(patid, QStringLiteral("BVS"), file);
        const bool ok = Write(file, patid, QStringLiteral("PATID"), patientId) &&
                        Write(file, patid, QStringLiteral("DATE"), QString()) &&
                        Write(file, patid, QStringLiteral("PRXNR"), QStringLiteral("1")) &&
                        Write(file, patid, QStringLiteral("PVS"), state.PVS) &&
                        Write(file, patid, QStringLiteral("BVS"), state.BVS) &&
                        Write(file, patid, QStringLiteral("ERRORLEVEL"), QStringLiteral("0")) &&
                        Write(file, patid, QStringLiteral("READY"), QStringLiteral("0")) &&
                        Write(file, patid, QStringLiteral("PRXNR"), QStringLiteral("0"));
        if (!ok)
            state.Log(QStringLiteral("Write failed : ") + tz::IniFile::LastWriteError());
    }
    CDBConnection db(BridgeDbKind());
    ConnectBridgeDatabase(&db);
    std::vector<IMAGE_TABLE> rows;
    QString error;
    if (!ReadPatientImageRows(db, patientId, &rows, &error)) {
        QueryError(state, error);
        return;
    }
    // The count is the number of rows and is written before the sections: no images give 0 and no
    // section, and a failed section write below leaves fewer sections than counted.
    if (!vdds)
        Write(file, QStringLiteral("Result"), QStringLiteral("Count"), QString::number(rows.size()));
    else
        Write(file, QStringLiteral("MMOS"), QStringLiteral("COUNT"), QString::number(rows.size()));
    int n = 0;
    for (const IMAGE_TABLE& row : rows) {
        ++n;
        QString type = GetImageTypeName(state, row.TYPE_CODE, vdds);
        // TYPE_CODE 4 stays FRS only with a TYPE_CODE_SUB that is 0, empty or no number; 4 with
        // sub code 2 goes out as Photo. TYPENR has to change together with the name.
        if (vdds && type == QLatin1String("FRS") && row.TYPE_CODE_SUB.trimmed().toInt() != 0) {
            type = QStringLiteral("Photo");
            state.TYPENR = QStringLiteral("7");
        }
        const QStringList info{row.FILE_NAME, type, FormatDbDate(row.STUDY_DATE, vdds), FormatDbTime(row.STUDY_TIME, vdds)};
        const QString section = vdds ? QStringLiteral("MMO%1").arg(n) : QStringLiteral("Image_%1").arg(n);
        if (!WriteImageInfoToIni(state, info, section, file, vdds))
            return;
    }
}

QString StorageRoots::RootOf(const QString& storageNum) const
{
    // Numbers are compared as trimmed text, so "01" does not find "1"; of two equal numbers the
    // first wins. The index serves both lists, so each append to numbers needs one to paths.
    const qsizetype at = numbers.indexOf(storageNum.trimmed());
    return at < 0 ? QString() : paths[at];
}

void DownloadImage(BridgeState& state, const QString& patientId, const QString& folder, const QString& fileName,
                   int mode, const QString& extension)
{
    state.Log(QStringLiteral("DownloadImage : ") + folder);
    CDBConnection db(BridgeDbKind());
    ConnectBridgeDatabase(&db);
    SETTING_ROW setting;
    QString error;
    if (ReadSettingRow(db, &setting, &error) == DB_READ_ERROR) {
        QueryError(state, error, QStringLiteral("Query setting error"));
        return;
    }
    std::vector<STORAGE_ROW> storages;
    if (!ReadStorageRows(db, &storages, &error)) {
        QueryError(state, error);
        return;
    }
    const int fileType = tz::IniFile::ReadInt(BridgeMainIniPath(), QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), 0);
    StorageRoots roots;
    roots.numbers << QStringLiteral("0");
    roots.paths << (fileType != 0 ? setting.CON_NFS_PATH : setting.IMAGE_PATH);
    // An entry numbered 0 is left out, as the main folder already holds that number.
    for (const STORAGE_ROW& s : storages)
        if (s.STORAGE_NO.trimmed() != QLatin1String("0")) {
            roots.numbers << s.STORAGE_NO.trimmed();
            roots.paths << s.STORAGE_PATH;
        }
    std::vector<IMAGE_TABLE> rows;
    if (!ReadPatientImageRows(db, patientId, &rows, &error)) {
        QueryError(state, error);
        return;
    }
    for (const IMAGE_TABLE& row : rows) {
        // The name is compared without regard to case, and the loop goes on after a hit, so each
        // row of that name is tried.
        if (row.FILE_NAME.compare(fileName, Qt::CaseInsensitive) != 0)
            continue;
        const QString root = roots.RootOf(row.STORAGE_NUM);
        if (root.isEmpty()) {
            // A row that names no storage cannot be found; the others still go out.
            state.Log(QStringLiteral("No storage %1 for %2 : skipped").arg(row.STORAGE_NUM, row.FILE_NAME));
            continue;
        }
        // Nothing is put between FILE_PATH and FILE_NAME, so FILE_PATH must end with its own
        // separator; cleanPath drops a doubled one.
        const QString source = QDir::cleanPath(tz::ToNativePath(root + QLatin1Char('\\') + row.FILE_PATH + row.FILE_NAME));
        // TYPE_CODE 1 is stored as a set of slice files, with IMAGE_NUM as their count. The
        // results of both calls are not used: a failed copy does not stop the next rows.
        if (row.TYPE_CODE.trimmed().toInt() == 1)
            Save3DImage(state, source, folder, mode, row.IMAGE_NUM.trimmed().toInt());
        else
            Save2DImage(state, source, folder, mode, extension);
    }
}

namespace {

bool SaveByMode(BridgeState& state, const QString& source, const QString& folder, int mode, const QString& imageName,
                const QString& thumbName)
{
    const QString target = tz::ToNativePath(folder);
    CBridgeImage image;
    if (!image.LoadDicom(source, QString()))
        return false;
    const QString imagePath = QDir(target).filePath(imageName);
    bool ok = true;
    if (mode == 0 || mode == 2)
        ok = image.SaveAs(imagePath) && ok;
    // The save stands before ok in the &&, so the thumbnail is tried even when the image failed;
    // turned round, it would be skipped.
    if (mode == 1 || mode == 2)
        ok = image.SaveThumbnail(QDir(target).filePath(thumbName)) && ok;
    state.Log(QStringLiteral("Save Image : ") + imagePath);
    state.lastSavedImage = imagePath;
    image.FreeImage();
    return ok;
}

} // namespace

bool Save2DImage(BridgeState& state, const QString& source, const QString& folder, int mode, const QString& extension)
{
    state.Log(QStringLiteral("Save2DImage"));
    // With extension "bmp", "IMG01.DCM" gives "img01.bmp" and "img01t.bmp". Lower case comes first
    // because replace looks for ".dcm" exactly; in mode 2 only that replacement keeps the two
    // names apart.
    const QString name = GetFileNamePart(source).toLower();
    QString imageName = name, thumbName = name;
    imageName.replace(QLatin1String(".dcm"), QLatin1Char('.') + extension);
    thumbName.replace(QLatin1String(".dcm"), QStringLiteral("t.") + extension);
    return SaveByMode(state, source, folder, mode, imageName, thumbName);
}

bool Save3DImage(BridgeState& state, const QString& source, const QString& folder, int mode, int sliceCount)
{
    state.Log(QStringLiteral("Save3DImage"));
    QString base = GetFileNamePart(source + QStringLiteral(".dcm")).toLower();
    base.replace(QLatin1String(".dcm"), QString());
    // The middle slice stands for the whole set: 401 slices give 401 / 2 = 200 and a file name
    // ending in "_0200.dcm". arg works on the literal alone, so a percent sign in source is left
    // as it is.
    const QString slice = source + QStringLiteral("_%1.dcm").arg(sliceCount / 2, 4, 10, QLatin1Char('0'));
    return SaveByMode(state, slice, folder, mode, base + QStringLiteral(".bmp"), base + QStringLiteral("t.bmp"));
}
