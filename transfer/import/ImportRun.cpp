/*
 * Registers the rows of an import list in the image store and the image table, one after another.
 * A Run object first settles which study the pictures join, then sends each new row by type code
 * and file suffix to the CT, 2D or plain-file step; rows already stored just have their type codes
 * written back. The steps share the working header, the stamp and one image object, so their order
 * matters. Files lie in the store before their row is inserted and are taken back when the insert
 * surely did not happen. The caller follows the run through the sink's callbacks and the returned
 * result.
 */
#include "ImportRun.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "ChartExport.h"
#include "CtSeriesCopy.h"
#include "DataAccess.h"
#include "DicomPatch.h"
#include "FaceThumbnail.h"
#include "IkDicom.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageKit.h"
#include "ImageStore.h"
#include "ImportUids.h"
#include "IniFile.h"
#include "LogFile.h"
#include "Paths.h"
#include "ViewGeometry.h"
#include "PatientData.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The two row states the run acts on; a row in any other state, such as "FAILED", is passed over.
const QString kNew = QStringLiteral("NEW");
const QString kCurrent = QStringLiteral("CURRENT");

// Files stored as a plain copy, with no DICOM dataset built from them. The kind decides the stored
// suffix, the type code and how a preview is made.
enum class PlainKind { Face, Stl, Other };

// Rows keep their folders with backslashes, as in "P1\CT3D\"; with forward slashes Qt can use them
// on every platform.
QString NativeRel(const QString& rel)
{
    QString r = rel;
    r.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return r;
}

// The suffix in lower case without its dot: "scan.DCM" gives "dcm", while "scan" and "scan." both
// give an empty text. It expects a bare file name, as a dot in a folder name would count too.
QString SuffixOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// The image table keeps Series and Instance Number as integers: a header's text that is no number there (empty,
// too long) is stored as 0 rather than refused.
QString RowNumberOf(const QString& text)
{
    // The limit is the largest signed 32-bit integer: 2147483647 is kept, 2147483648 becomes 0.
    const long long v = DicomNumberOf(text);
    return QString::number(v <= 2147483647LL ? v : 0);
}

QString NowText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// Moves, across file systems too.
bool MoveReplacing(const QString& source, const QString& target)
{
    // Neither QFile::rename nor QFile::copy overwrites an existing file, so the target has to go
    // first.
    RemoveStoredFile(target);
    if (QFile::rename(source, target))
        return true;
    if (!QFile::copy(source, target))
        return false;
    // The result covers the removal of the source as well, so false can also mean that the copy is
    // in place but the source could not be deleted.
    return RemoveStoredFile(source);
}

// Empty entries are allowed and skipped; the guard in Register2D relies on this when no temporary
// copy was made.
void RemoveStored(const QStringList& paths)
{
    for (const QString& p : paths)
        if (!p.isEmpty())
            RemoveStoredFile(p);
}

// The fields a CT series' row takes from its first slice.
bool ReadSliceHeader(const QString& path, IMAGE_INFO* header)
{
    // The values are picked up below by position, so a tag added or moved here must be matched in
    // the assignments.
    std::vector<DicomPatch::ElementText> v = {
        {0x0008, 0x0018, {}}, {0x0020, 0x000D, {}}, {0x0020, 0x000E, {}}, {0x0010, 0x0020, {}}, {0x0020, 0x0011, {}},
        {0x0008, 0x0020, {}}, {0x0008, 0x0030, {}}, {0x0008, 0x0032, {}}, {0x0008, 0x0060, {}},
    };
    // A slice without a SOP Instance UID counts as unreadable, while the other fields may be
    // empty. The caller's header is not touched until this test has passed.
    if (!DicomPatch::ReadElementTexts(path, v).ok || v[0].value.isEmpty())
        return false;
    *header = IMAGE_INFO();
    header->SOPInstanceUID = v[0].value;
    header->StudyInstanceUID = v[1].value;
    header->SeriesInstanceUID = v[2].value;
    header->PatientID = v[3].value;
    header->SeriesNumber = v[4].value;
    header->StudyDate = v[5].value;
    header->StudyTime = v[6].value;
    header->AcquisitionTime = v[7].value;
    header->Modality = v[8].value;
    return true;
}

bool SameFolder(const QString& a, const QString& b)
{
    // canonicalPath() resolves links and dots, so two spellings of one folder compare equal. It is
    // empty for a folder that does not exist; without the last test two different missing folders
    // would count as the same.
    return !a.isEmpty() && !b.isEmpty() && QDir(a).canonicalPath() == QDir(b).canonicalPath() &&
           !QDir(a).canonicalPath().isEmpty();
}

// One pass over one list. It keeps references to the database, the setup and the sink, so all
// three must live until Go() returns.
class Run {
public:
    Run(CDBConnection& db, const IMPORT_RUN_SETUP& s, const IMPORT_RUN_SINK& sink) : m_db(db), m_s(s), m_sink(sink) {}

    IMPORT_RUN_RESULT Go();

private:
    // Each sink callback may be left unset; the run then goes on without that output.
    void Say(const QString& text, const QString& caption) const
    {
        if (m_sink.message)
            m_sink.message(text, caption);
    }
    void SetRow(int row, const std::vector<std::pair<int, QString>>& columns) const
    {
        if (m_sink.setRow)
            m_sink.setRow(row, columns);
    }
    // Marks column 0 alone. The state column is not changed, so the row stays new.
    void Failed(const IMPORT_ROW& r) const { SetRow(r.row, {{0, QStringLiteral("F")}}); }
    void Log(const QString& text) const { WriteLogFile(text, 2, m_s.logPath); }
    QString StoreFolder(const QString& rel) const { return tz::JoinPath(m_s.storeRoot, NativeRel(rel)); }
    // A stamp whose file name is still free in folder: a stored name never replaces a file.
    QString FreeStamp(const QString& folder, const std::function<QString(const QString&)>& nameOf) const;
    // Image rows holding the SOP instance UID; -1 on a failed look-up.
    int StoredCount(const QString& sopUid, QString* error) const { return CountImagesWithUid(m_db, sopUid, error); }
    // The image row's insert; one whose answer was lost is looked up before the caller undoes anything.
    RowWrite InsertRow(const IMAGE_TABLE& row, ImportedImageKind kind, QString* error) const
    {
        // The outcome has more than two cases. Callers remove the stored files on NotDone alone;
        // any other result short of Done may still leave a row in the table that names them.
        return InsertImageRowChecked(
            m_db, row, [&](QString* e) { return InsertImportedImage(m_db, row, kind, e); }, error);
    }
    // New study, series and SOP instance UIDs in the header, for a file whose instance is stored already.
    void RenewUids();

    bool JoinCtStudy();
    bool RegisterCt(const IMPORT_ROW& r);
    void Register2D(const IMPORT_ROW& r, bool dicom);
    bool RegisterPlain(const IMPORT_ROW& r, PlainKind kind);
    void WriteBackType(const IMPORT_ROW& r);
    void StoredRow(const IMPORT_ROW& r, const QString& rel, const QString& fileName, const QString& sop,
                   const QString& imageNum);

    CDBConnection& m_db;
    const IMPORT_RUN_SETUP& m_s;
    const IMPORT_RUN_SINK& m_sink;
    IMPORT_RUN_RESULT m_res;
    // The working header. The CT, 2D and plain-file steps write to it, so values set for one row
    // are still there when the next one starts, unless that step replaces them.
    IMAGE_INFO m_header;
    // The study every picture of the run joins: the run's own or the CT study it found. A DICOM file's header
    // never becomes it.
    IMAGE_INFO m_study;
    // 17 digits, date to millisecond. It starts as the run's start time and moves on to the stamp
    // of the file stored last, from which renewed study UIDs are made.
    QString m_runStamp;
    // The first eight digits of the stamp, used as the folder name for 2D images.
    QString m_runDate;
    // Handed by pointer to the chart export for every image, so the count runs through the whole
    // run and does not restart with a row.
    int m_exportCounter = 0;
    CMedImage m_image;
};

// nameOf turns a stamp into the file name the caller is going to use. A new stamp is drawn until
// that name is free; in a folder not yet made the first one fits.
QString Run::FreeStamp(const QString& folder, const std::function<QString(const QString&)>& nameOf) const
{
    for (;;) {
        const QString stamp = NextImportStamp();
        if (!QFileInfo::exists(tz::JoinPath(folder, nameOf(stamp))))
            return stamp;
    }
}

void Run::RenewUids()
{
    // The order matters: the series UID is derived from the new study UID and the instance UID
    // from the new series UID. Series and Instance Number stay as they are.
    m_header.StudyInstanceUID = NewImportStudyUid(m_runStamp);
    m_header.SeriesInstanceUID = ChildUid(m_header.StudyInstanceUID, m_header.SeriesNumber);
    m_header.SOPInstanceUID = ChildUid(m_header.SeriesInstanceUID, m_header.InstanceNumber);
}

IMPORT_RUN_RESULT Run::Go()
{
    const QDateTime start = QDateTime::currentDateTime();
    // Eight digits of date, six of time and three of milliseconds; left(8) and mid(8, 6) below cut
    // out the date and the time.
    m_runStamp = start.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    m_runDate = m_runStamp.left(8);
    m_header.StudyDate = m_runStamp.left(8);
    m_header.StudyTime = m_runStamp.mid(8, 6);
    m_header.SeriesNumber = QStringLiteral("1");
    // A DICOM accession number holds at most 16 characters, so the first of the 17 digits is
    // dropped.
    m_header.AccessionNumber = m_runStamp.right(16);
    m_header.StudyInstanceUID = NewImportStudyUid(m_runStamp);

    // A failed look-up ends the run before any row is handled, and reachedMainPass stays false to
    // tell the caller so.
    if (!JoinCtStudy())
        return m_res;
    // Kept apart from the working header before the first row runs: a DICOM file replaces m_header
    // with its own study, and pictures after it must not join that one.
    m_study = m_header;

    m_res.reachedMainPass = true;
    for (const IMPORT_ROW& r : m_s.rows) {
        if (r.state == kNew) {
            // The type code is asked before the suffix, because a CT row stands for a whole copied
            // series and its file name is a bare stamp.
            if (r.typeCode == QLatin1String("01")) {
                if (!RegisterCt(r)) {
                    m_res.endedEarly = true;
                    return m_res;
                }
                continue;
            }
            const QString ext = SuffixOf(r.fileName);
            bool goOn = true;
            if (ext == QLatin1String("dcm"))
                Register2D(r, true);
            else if (ext == QLatin1String("trd"))
                goOn = RegisterPlain(r, PlainKind::Face);
            else if (ext == QLatin1String("stl"))
                goOn = RegisterPlain(r, PlainKind::Stl);
            else
                Register2D(r, false);
            // Register2D returns nothing; when it passes an "OTHER" file on and that insert fails,
            // it reports the end of the run through endedEarly.
            if (!goOn || m_res.endedEarly) {
                m_res.endedEarly = true;
                return m_res;
            }
        } else if (r.state == kCurrent) {
            WriteBackType(r);
        }
    }

    m_res.completed = true;
    // Skipped when nothing was stored or rewritten, so a run without effect does not move the
    // patient's last study date. A failure here is shown, but the run still counts as completed.
    if (m_res.changed) {
        const QDateTime now = QDateTime::currentDateTime();
        QString error;
        if (!MarkPatientStudied(m_db, m_s.patient.PATIENT_ID, now.toString(QStringLiteral("yyyyMMdd")),
                                now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), &error))
            Say(GetMultiString(20, 34) + QLatin1Char('\n') + error, QStringLiteral("DB Error"));
    }
    m_image.ReleaseImage(false);
    return m_res;
}

bool Run::JoinCtStudy()
{
    bool found = false;
    // Just a new row of type code 07 asks for the patient's newest CT study. Without such a row
    // the run keeps a study of its own.
    for (const IMPORT_ROW& r : m_s.rows) {
        if (r.state != kNew || r.typeCode != QLatin1String("07"))
            continue;
        QString uid, date, time, error;
        const int rc = ReadNewestCtStudy(m_db, m_s.patient.PATIENT_ID, &uid, &date, &time, &error);
        if (rc == DB_READ_ERROR) {
            Say(GetMultiString(20, 23) + error, GetMultiString(20, 22));
            return false;
        }
        if (rc == DB_FOUND)
            found = true;
        m_header.StudyInstanceUID = uid;
        m_header.StudyDate = date;
        m_header.StudyTime = time;
        break;  // every such row finds the same study
    }
    // Also replaces whatever the loop put into the header when the look-up succeeded but the
    // patient had no CT study.
    if (!found) {
        m_header.StudyInstanceUID = NewImportStudyUid(m_runStamp);
        m_header.StudyTime = m_runStamp.mid(8, 6);
        m_header.StudyDate = m_runStamp.left(8);
    }
    return true;
}

void Run::StoredRow(const IMPORT_ROW& r, const QString& rel, const QString& fileName, const QString& sop,
                    const QString& imageNum)
{
    // From here on the row describes the stored file, no longer the source. State CURRENT is the
    // one for which the main pass merely writes type codes, so the file is not stored again.
    SetRow(r.row, {{1, rel}, {2, fileName}, {9, QString()}, {10, sop}, {11, kCurrent}, {12, imageNum},
                   {13, QStringLiteral("0")}});
    // Makes Go() update the patient's last study date at the end.
    m_res.changed = true;
    ++m_res.registered;
}

void Run::WriteBackType(const IMPORT_ROW& r)
{
    QString error;
    // The row is found by its SOP Instance UID. A failure is reported and the run goes on with the
    // next row.
    if (SetImageTypeCodes(m_db, r.sopUid, r.typeCode, r.typeCodeSub, &error))
        m_res.changed = true;
    else
        Say(GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
}

// The slices were copied into the store when the series was loaded, so this step checks them and
// adds a single row for all of them. It returns false, which ends the run, just when the insert
// fails; a bad slice or a failed look-up costs this row alone.
bool Run::RegisterCt(const IMPORT_ROW& r)
{
    const QString folder = StoreFolder(r.folder);
    // The copy numbers its slices from 0000 without gaps, so this one stands for the series. The
    // folder and the name are checked before the slice is opened.
    const QString slice = tz::JoinPath(folder, r.fileName + QStringLiteral("_0000.dcm"));
    // The header alone: the slice keeps the marks a stored file has.
    if (!tz::store::IsInsideRoot(NativeRel(r.folder)) || !IsSafeComponent(r.fileName) ||
        !ReadSliceHeader(slice, &m_header)) {
        Failed(r);
        Say(GetMultiString(19, 23) + r.fileName, QStringLiteral("File Error"));
        return true;  // the row stays new; the run goes on
    }

    // The copy renewed the identifiers of a series stored already; one stored meanwhile gets new ones in every
    // slice here, so the row always matches its files.
    QString error;
    int stored = StoredCount(m_header.SOPInstanceUID, &error);
    if (stored > 0) {
        QStringList failed;
        // For a CT row the image number is the number of slices, and with it the number of files
        // to rewrite.
        const int count = int(DicomNumberOf(r.imageNum));
        // The header has to be read again, since the rewrite changed its UIDs. If either step
        // fails, stored keeps its positive count and the row is refused below.
        if (RenewCtSeriesUids(folder, r.fileName, count, NewImportStudyUid(m_runStamp), &failed) &&
            ReadSliceHeader(slice, &m_header))
            stored = StoredCount(m_header.SOPInstanceUID, &error);
    }
    // Covers both a failed look-up (-1) and an instance that is still in the table; the message
    // shows the database error for the first and the UID for the second.
    if (stored != 0) {
        Failed(r);
        Say(GetMultiString(19, 24) + (stored < 0 ? error : m_header.SOPInstanceUID), QStringLiteral("DB Error"));
        return true;
    }

    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = m_header.SOPInstanceUID;
    row.STUDY_UID = m_header.StudyInstanceUID;
    row.SERIES_UID = m_header.SeriesInstanceUID;
    row.PATIENT_ID = m_header.PatientID;
    row.SERIES_NUM = QStringLiteral("1");
    row.IMAGE_NUM = r.imageNum;
    // The bare stamp, without "_0000.dcm": one row names the whole series, and the slice names are
    // built from it.
    row.FILE_NAME = r.fileName;
    row.FILE_PATH = r.folder;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = QStringLiteral("01");
    row.TYPE_CODE_SUB = QStringLiteral("00");
    row.STUDY_DATE = m_header.StudyDate;
    // Some slices carry no study time; the acquisition time then fills the column.
    row.STUDY_TIME = m_header.StudyTime.isEmpty() ? m_header.AcquisitionTime : m_header.StudyTime;
    row.MODALITY = m_header.Modality;
    if (const RowWrite w = InsertRow(row, ImportedImageKind::Ct3D, &error); w != RowWrite::Done) {
        Say(QStringLiteral("INSERT INTO image (%1)\n%2").arg(r.fileName, error), QString());
        // Only this row's own slices go: its folder and stamp, whatever was copied last.
        if (w == RowWrite::NotDone)
            DeleteFilesByPrefix(folder + QLatin1Char('/'), r.fileName);
        // The state becomes "FAILED", which the main pass does not act on, so a further run does
        // not look for slices that may be gone.
        SetRow(r.row, {{0, QStringLiteral("F")}, {11, QStringLiteral("FAILED")}});
        Say(GetMultiString(23, 28), QString());
        return false;
    }
    // The image row exists by now, so a failure here is reported without undoing the import.
    if (!MarkPatientStudied(m_db, m_header.PatientID, m_header.StudyDate, NowText(), &error))
        Say(QStringLiteral("UPDATE patient (%1)\n%2").arg(m_header.PatientID, error), QString());
    StoredRow(r, r.folder, r.fileName, row.SOPINSTANCE_UID, r.imageNum);

    // The dialog's record: the row as inserted, with the dialog's patient, the header's series and time.
    IMAGE_TABLE record = row;
    record.PATIENT_ID = m_s.patient.PATIENT_ID;
    record.SERIES_NUM = m_header.SeriesNumber;
    record.TYPE_NAME = QStringLiteral("CT");
    record.STUDY_TIME = m_header.StudyTime;
    if (m_sink.addRecord)
        m_sink.addRecord(record);
    return true;
}

// Takes one file through loading, header, type, UID check, saving, chart export and insert, in
// that order. UIDs must be settled before the file is saved, and the file must exist before its
// row does. An error ends this row alone, except a failed insert of an "OTHER" file.
void Run::Register2D(const IMPORT_ROW& r, bool dicom)
{
    const QString source = tz::JoinPath(r.folder, r.fileName);
    // A client reads the file through a local copy; a file already in that folder is read where it is.
    QString loadPath = source;
    bool tempCopy = false;
    // The folder comparison matters for more than speed: copying a file onto itself would make the
    // guard below delete the user's own file.
    if (m_s.fileType == 1 && !m_s.tempDown.isEmpty() && !SameFolder(r.folder, m_s.tempDown)) {
        QDir().mkpath(m_s.tempDown);
        const QString copy = tz::JoinPath(m_s.tempDown, r.fileName);
        // When the copy fails, the file is read from its own folder instead and the guard has
        // nothing to remove.
        if (CopyFileOver(source, copy)) {
            loadPath = copy;
            tempCopy = true;
        }
    }
    if (!dicom)
        Log(QStringLiteral("FileType == %1").arg(m_s.fileType) + r.folder + QLatin1Char('\\') + r.fileName);
    // The temporary copy stays until the row is done: the image may still read its data from it.
    struct TempGuard {
        QString path;
        ~TempGuard() { RemoveStored({path}); }
    } guard{tempCopy ? loadPath : QString()};

    m_image.ReleaseImage(false);
    // An "other" file is kept as it is: it need not be a picture at all.
    const bool other = !dicom && r.typeName == QLatin1String("OTHER");
    // An "OTHER" file skips loading, so m_image stays empty for it.
    if (!other && !m_image.LoadImageFile(loadPath, QString())) {
        Failed(r);
        // The reason is taken before the image is released, while the text still belongs to this
        // load.
        const QString reason = m_image.m_strMessage;
        m_image.ReleaseImage(false);
        Say(GetMultiString(19, 23) + r.fileName + (reason.isEmpty() ? QString() : QStringLiteral("\r\n") + reason),
            QStringLiteral("File Error"));
        return;
    }

    const PATIENT_TABLE& p = m_s.patient;
    QString chartModality;
    QString typeName;
    QString error;
    if (dicom) {
        // The file's own study, series and instance are kept, while the patient fields are
        // replaced by the dialog's patient, so the file is stored under the chart it is imported
        // into.
        m_header = m_image.m_Info;
        m_header.PatientID = p.PATIENT_ID;
        m_header.PatientName = p.PATIENT_NAME;
        m_header.ReferringPhysicianName = p.PATIENT_DOCTOR;
        // The study date and time the file lacks are filled here, not by the image, so the row gets them too.
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        if (m_header.StudyDate.isEmpty())
            m_header.StudyDate = now.left(8);
        if (m_header.StudyTime.isEmpty())
            m_header.StudyTime = now.mid(8, 6);
        // An age that is no age string (a bare "46" worked out from the birth date) is written in that form or
        // not at all.
        m_header.PatientAge = DicomPatch::AgeString(m_header.PatientAge);
        m_image.UpdateDicomPatientInfo(&m_header);
        // The update writes no empty age: the file's own, which has no age form, must not stay either.
        if (m_header.PatientAge.isEmpty())
            ik::DicomRemove(m_image.m_hImage, ik::MakeTag(0x0010, 0x1010));
    } else {
        // A picture joins the run's study; nothing of an earlier file (its study, spacing, window) carries over.
        IMAGE_INFO h;
        h.StudyInstanceUID = m_study.StudyInstanceUID;
        h.StudyDate = m_study.StudyDate;
        h.StudyTime = m_study.StudyTime;
        h.SeriesNumber = m_study.SeriesNumber.isEmpty() ? QStringLiteral("1") : m_study.SeriesNumber;
        h.AccessionNumber = m_study.AccessionNumber;
        m_header = h;
        // Row 0 becomes instance 1, row 4 instance 5, which keeps the pictures of one run apart in
        // their common series. A CT study joined by an earlier run can already hold the same UIDs;
        // the count taken before saving catches that.
        m_header.InstanceNumber = QString::number(r.row + 1);
        m_header.SeriesInstanceUID = ChildUid(m_header.StudyInstanceUID, m_header.SeriesNumber);
        m_header.SOPInstanceUID = ChildUid(m_header.SeriesInstanceUID, m_header.InstanceNumber);
        m_header.PatientID = p.PATIENT_ID;
        m_header.PatientAge = DicomPatch::AgeString(p.PATIENT_AGE);
        m_header.PatientBirthDate = p.PATIENT_BIRTH_DATE;
        m_header.PatientName = p.PATIENT_NAME;
        m_header.PatientSex = p.PATIENT_SEX;
        m_header.ReferringPhysicianName = p.PATIENT_DOCTOR;
        m_header.Modality = QStringLiteral("CT");
        // Leaves after the patient and study fields are set but before the picture's type fields,
        // since the plain-file step sets the modality itself.
        if (other) {
            if (!RegisterPlain(r, PlainKind::Other))
                m_res.endedEarly = true;
            return;
        }
        // For pictures alone: typeName and chartModality stay empty for a DICOM file, which keeps
        // the description and modality from its header.
        const PICTURE_TYPE_FIELDS f = PictureTypeFields(r.typeName, p.PATIENT_EXAMNAME);
        m_header.Modality = f.modality;
        chartModality = f.chartModality;
        typeName = f.studyDescription;
        m_header.StudyDescription = f.studyDescription;
        m_header.InstitutionName = m_s.hospitalName;
        m_header.ManufacturerModelName = m_s.deviceMode;
    }

    // A file the user left "Unknown" keeps its row's codes ("00"): the first type of the table is none of its.
    IMAGE_TYPE unknown;
    unknown.TYPE_CODE = r.typeCode.isEmpty() ? QStringLiteral("00") : r.typeCode;
    unknown.TYPE_CODE_SUB = r.typeCodeSub.isEmpty() ? QStringLiteral("00") : r.typeCodeSub;
    unknown.TYPE_NAME = QStringLiteral("Unknown");
    bool indexOk = false;
    // toInt() gives 0 for an empty or unreadable text. Without the flag such a row would silently
    // take the first type of the table.
    const int typeIndex = r.typeIndex.toInt(&indexOk);
    const bool isUnknown = r.typeName == QLatin1String("Unknown");
    if (!isUnknown && (!indexOk || typeIndex < 0 || size_t(typeIndex) >= m_s.types.size())) {
        Failed(r);
        m_image.ReleaseImage(false);
        Say(GetMultiString(19, 27) + r.fileName, QStringLiteral("File Error"));
        return;
    }
    const IMAGE_TYPE& type = isUnknown ? unknown : m_s.types[size_t(typeIndex)];

    // A file whose instance is stored already gets new identifiers before anything is written, so the file and
    // its row carry the same ones.
    const int stored = StoredCount(m_header.SOPInstanceUID, &error);
    if (stored < 0) {
        Failed(r);
        m_image.ReleaseImage(false);
        Say(GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
        return;
    }
    // The dataset of a picture is created further down from m_header and so picks up the new UIDs
    // by itself. A DICOM file has its dataset already, so they must be written into it.
    if (stored > 0) {
        RenewUids();
        if (dicom) {
            m_image.InsertDicomString(ik::MakeTag(0x0020, 0x000D), ik::kVrUI, m_header.StudyInstanceUID, true);
            m_image.InsertDicomString(ik::MakeTag(0x0020, 0x000E), ik::kVrUI, m_header.SeriesInstanceUID, true);
            m_image.InsertDicomString(ik::MakeTag(0x0008, 0x0018), ik::kVrUI, m_header.SOPInstanceUID, true);
            // The file meta header repeats the SOP Instance UID, and DICOM requires it to equal
            // the one in the dataset.
            m_image.InsertDicomString(ik::MakeTag(0x0002, 0x0003), ik::kVrUI, m_header.SOPInstanceUID, true);
            m_image.m_Info.StudyInstanceUID = m_header.StudyInstanceUID;
            m_image.m_Info.SeriesInstanceUID = m_header.SeriesInstanceUID;
            m_image.m_Info.SOPInstanceUID = m_header.SOPInstanceUID;
        }
    }

    const QString lowerSource = r.fileName.toLower();
    // The three words are searched anywhere in the lower-case name, not just at its end. A camera
    // picture whose name has none of them is saved like any other 2D image.
    const bool camera = !dicom && type.TYPE_CODE == QLatin1String("06") &&
                        (lowerSource.contains(QLatin1String("jpg")) || lowerSource.contains(QLatin1String("gif")) ||
                         lowerSource.contains(QLatin1String("bmp")));
    bool cameraJpeg = false;
    if (camera) {
        cameraJpeg = tz::IniFile::ReadInt(m_s.mainIniPath, QStringLiteral("CAMERA"), QStringLiteral("save_jpg_image"), 0) != 0;
        // Resizing is on unless the ini file turns it off, with 800 by 600 as the default limits,
        // and is not done when the picture is kept as JPEG.
        if (!cameraJpeg &&
            tz::IniFile::ReadInt(m_s.mainIniPath, QStringLiteral("CAMERA"), QStringLiteral("ChangeResolution"), 1) != 0) {
            const int maxW = tz::IniFile::ReadInt(m_s.mainIniPath, QStringLiteral("CAMERA"), QStringLiteral("ChangeWidth"), 800);
            const int maxH = tz::IniFile::ReadInt(m_s.mainIniPath, QStringLiteral("CAMERA"), QStringLiteral("ChangeHeight"), 600);
            int w = 0, h = 0, nw = 0, nh = 0;
            ik::ImageInfo(m_image.m_hImage, &w, &h, nullptr);
            ViewGeometry::CameraTargetSize(w, h, maxW, maxH, &nw, &nh);
            // An unchanged size is left alone to avoid a needless resampling, and a size of zero,
            // as from an image without dimensions, is not passed on.
            if ((nw != w || nh != h) && nw > 0 && nh > 0)
                ik::Resize(m_image.m_hImage, nw, nh, 1);
        }
    }
    // A failed dataset does not return here; the flag skips the saving and leads to the common
    // failure branch, which also clears the companion files.
    bool written = true;
    if (!dicom && !m_image.CreateDicomDataset(&m_header, true))
        written = false;

    // Storing.
    const QString rel = m_header.PatientID + QLatin1Char('\\') + m_runDate + QStringLiteral("\\MULTI_2D\\");
    const QString folder = StoreFolder(rel);
    const long long instance = DicomNumberOf(m_header.InstanceNumber);
    // The instance number is padded to four digits: 7 gives "<stamp>_0007.dcm", while 12345 is
    // written in full. The format must stay equal to the one of storedName, or the test would look
    // for a different name.
    const QString stamp = FreeStamp(folder, [instance](const QString& s) {
        return QString::asprintf("%s_%04lld.dcm", s.toUtf8().constData(), instance);
    });
    m_runStamp = stamp;
    const QString storedName = QString::asprintf("%s_%04lld.dcm", stamp.toUtf8().constData(), instance);
    const QString target = tz::JoinPath(folder, storedName);
    QDir().mkpath(folder);
    QStringList companions;
    // typeName is empty for DICOM files, so this concerns pictures alone. A companion that cannot
    // be copied does not stop the import.
    if (typeName == QLatin1String("CEPHALO")) {
        const QString autoFile = WithSuffix(source, QStringLiteral(".auto"));
        const QString autoTarget = WithSuffix(target, QStringLiteral(".auto"));
        if (CopyFileOver(autoFile, autoTarget))
            companions << autoTarget;
    }
    if (written) {
        // The picture is exported under a .jpg name and then moved onto the .dcm target, so the
        // stored name has the same form as for the other 2D images.
        if (cameraJpeg) {
            const QString jpeg = WithSuffix(target, QStringLiteral(".jpg"));
            written = m_image.ExportImageFile(jpeg, false, QString(), false, false, false) && MoveReplacing(jpeg, target);
        } else if (camera) {
            written = m_image.SaveDicomFile(target, false, true, true, true);
        } else {
            written = m_image.SaveDicomFile(target, m_s.compress, true, true, false);
        }
    }
    // A DICOM file is judged by its own study description, as typeName is not set for it.
    const QString description = dicom ? m_header.StudyDescription : typeName;
    if (written && description == QLatin1String("PANORAMA") && lowerSource.endsWith(QLatin1String(".dcm"))) {
        const QString raw = WithSuffix(source, QStringLiteral(".raw"));
        // Everything from the last underscore on is replaced: "<stamp>_0007.dcm" leads to
        // "<stamp>_Multi-Layer.raw".
        const QString rawTarget =
            tz::JoinPath(folder, storedName.left(storedName.lastIndexOf(QLatin1Char('_'))) + QStringLiteral("_Multi-Layer.raw"));
        if (CopyFileOver(raw, rawTarget))
            companions << rawTarget;
    }
    // Companions were copied before the outcome was known, so they are taken back here. No row has
    // been inserted yet.
    if (!written) {
        Failed(r);
        m_image.ReleaseImage(false);
        RemoveStored(companions);
        Say(GetMultiString(20, 64) + r.fileName, QStringLiteral("File Error"));
        return;
    }
    // Has to run before the release below, because the export works on the loaded image.
    if (m_s.iPro || m_s.drPad) {
        const CHART_EXPORT_SETTINGS settings =
            ReadChartExportSettings(m_s.fileType, m_s.iPro, m_s.drPad, m_s.storeRoot);
        ExportToOutsideCharts(m_image, m_header, chartModality, &m_exportCounter, settings,
                              [this](const QString& line) { Log(line); });
        ++m_res.chartExports;
    }
    m_image.ReleaseImage(false);
    // A date of more than 8 or a time of more than 6 characters, such as "101530.000", is not cut
    // but replaced by the stamp's value. This affects the row; the file is saved already.
    if (m_header.StudyDate.size() > 8)
        m_header.StudyDate = stamp.left(8);
    if (m_header.StudyTime.size() > 6)
        m_header.StudyTime = stamp.mid(8, 6);

    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = m_header.SOPInstanceUID;
    row.STUDY_UID = m_header.StudyInstanceUID;
    row.SERIES_UID = m_header.SeriesInstanceUID;
    row.PATIENT_ID = p.PATIENT_ID;
    // The row needs integers, while the stored file name and the list use the header's number as
    // read.
    row.SERIES_NUM = RowNumberOf(m_header.SeriesNumber);
    row.IMAGE_NUM = RowNumberOf(m_header.InstanceNumber);
    row.FILE_NAME = storedName;
    row.FILE_PATH = rel;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = type.TYPE_CODE;
    row.TYPE_CODE_SUB = type.TYPE_CODE_SUB;
    row.STUDY_DATE = m_header.StudyDate;
    row.STUDY_TIME = m_header.StudyTime;
    row.MODALITY = m_header.Modality;
    if (const RowWrite w = InsertRow(row, ImportedImageKind::Image2D, &error); w != RowWrite::Done) {
        // No row names the file, so it does not stay behind; a row that may still appear keeps it.
        if (w == RowWrite::NotDone)
            RemoveStored(QStringList{target} + companions);
        Say(GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
        return;
    }
    StoredRow(r, rel, storedName, row.SOPINSTANCE_UID, m_header.InstanceNumber);
    // The type names are added after the insert; they are meant for the record handed to the sink.
    row.TYPE_NAME = type.TYPE_NAME;
    row.TYPE_NAME_SUB = type.TYPE_NAME_SUB;
    if (m_sink.addRecord)
        m_sink.addRecord(row);
}

// Copies the file unchanged under a stamp name, adds its companions and inserts the row. False
// means the insert failed and the run must end; a failed copy returns true, so the next row is
// tried.
bool Run::RegisterPlain(const IMPORT_ROW& r, PlainKind kind)
{
    const QString source = tz::JoinPath(r.folder, r.fileName);
    m_header.Modality = kind == PlainKind::Other ? QString() : QStringLiteral("CT");
    const QString ext = SuffixOf(r.fileName);
    // The "%1" is filled with the date of each stamp tried in the loop, so folder and file name
    // agree even when midnight passes in between.
    const QString rel = m_s.patient.PATIENT_ID + QLatin1Char('\\') + QStringLiteral("%1") + QStringLiteral("\\CT3D\\");
    auto storedNameOf = [kind, ext](const QString& s) {
        switch (kind) {
        case PlainKind::Face: return s + QStringLiteral(".trd");
        case PlainKind::Stl: return s + QStringLiteral(".stl");
        case PlainKind::Other: break;
        }
        return s + QLatin1Char('.') + ext;
    };
    // The folder's date comes from the stamp; a name taken in it moves the stamp on.
    QString stamp, folder, relFolder;
    for (;;) {
        stamp = NextImportStamp();
        relFolder = rel.arg(stamp.left(8));
        folder = StoreFolder(relFolder);
        if (!QFileInfo::exists(tz::JoinPath(folder, storedNameOf(stamp))))
            break;
    }
    m_runStamp = stamp;
    m_runDate = stamp.left(8);
    m_header.StudyDate = stamp.left(8);
    m_header.StudyTime = stamp.mid(8, 6);
    QDir().mkpath(folder);

    const QString storedName = storedNameOf(stamp);
    const QString target = tz::JoinPath(folder, storedName);
    if (!CopyFileOver(source, target)) {
        Failed(r);
        Say(GetMultiString(20, 64) + r.fileName, QStringLiteral("File Error"));
        return true;  // no row for a file that is not there
    }
    // Collects what was put into the store for this row, so that a failed insert can remove all of
    // it.
    QStringList made{target};
    QString fileName = storedName;
    QString typeCode, typeName;
    switch (kind) {
    case PlainKind::Face: {
        // A face scan is registered under the bare stamp, which its .trd file and its .bmp
        // thumbnail share.
        fileName = stamp;
        typeCode = QStringLiteral("10");
        typeName = QStringLiteral("3D-FACE");
        const QString thumb = WithSuffix(source, QStringLiteral(".bmp"));
        const QString thumbTarget = tz::JoinPath(folder, stamp + QStringLiteral(".bmp"));
        // The user's own thumbnail stays where it is; one the tool made beside the scan is moved.
        if (QFileInfo::exists(thumb)) {
            if (CopyFileOver(thumb, thumbTarget))
                made << thumbTarget;
        } else if (CreateFaceThumbnail(source, thumb) && QFileInfo::exists(thumb)) {
            if (MoveReplacing(thumb, thumbTarget))
                made << thumbTarget;
        }
        break;
    }
    case PlainKind::Stl:
        typeCode = QStringLiteral("11");
        typeName = QStringLiteral("STL");
        break;
    case PlainKind::Other:
        typeCode = QStringLiteral("12");
        // The suffix itself serves as the type name, for example "pdf".
        typeName = ext;
        break;
    }

    // Go() sets no series UID, so it is derived here unless an earlier row has left one in the
    // header.
    if (m_header.SeriesInstanceUID.isEmpty())
        m_header.SeriesInstanceUID = ChildUid(m_header.StudyInstanceUID, m_header.SeriesNumber);
    // Second and millisecond of the stamp, moved on while the table holds that identifier.
    long long n = stamp.mid(12, 2).toLongLong() * 1000 + stamp.mid(14, 3).toLongLong();
    QString sop, error;
    // Stops at the first free UID, on a failed look-up, or once tries has passed 1000. In the last
    // two cases the UID is not known to be free, and the insert decides.
    for (int tries = 0;; ++tries, ++n) {
        sop = ChildUid(m_header.SeriesInstanceUID, QString::number(n));
        const int count = StoredCount(sop, &error);
        if (count == 0 || count < 0 || tries > 1000)
            break;
    }

    // Study and series UIDs are not set in the row to be inserted; the record for the sink gets
    // them further down.
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = sop;
    row.PATIENT_ID = m_s.patient.PATIENT_ID;
    row.SERIES_NUM = QStringLiteral("1");
    row.IMAGE_NUM = QStringLiteral("1");
    row.FILE_NAME = fileName;
    row.FILE_PATH = relFolder;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = typeCode;
    row.TYPE_CODE_SUB = QStringLiteral("00");
    row.STUDY_DATE = m_header.StudyDate;
    row.STUDY_TIME = m_header.StudyTime;
    row.MODALITY = m_header.Modality;
    if (const RowWrite w = InsertRow(row, ImportedImageKind::PlainFile, &error); w != RowWrite::Done) {
        // The previews made after the insert are not in this list, as they do not exist yet at
        // this point.
        if (w == RowWrite::NotDone)
            RemoveStored(made);
        Say(QStringLiteral("INSERT INTO image (%1)\n%2").arg(r.fileName, error), QString());
        return false;
    }
    StoredRow(r, relFolder, fileName, sop, QStringLiteral("1"));

    // Stock pictures serve as previews for files that cannot be drawn here. They follow the
    // insert, and a failed copy does not undo the row.
    if (kind == PlainKind::Stl) {
        CopyFileOver(tz::JoinPath(m_s.programFolder, QStringLiteral("STL.bmp")), WithSuffix(target, QStringLiteral(".jpg")));
    } else if (kind == PlainKind::Other) {
        const QString preview = WithSuffix(target, QStringLiteral(".jpg"));
        CopyFileOver(tz::JoinPath(m_s.programFolder, QStringLiteral("Other.bmp")), preview);
        m_image.SaveJpegCopyAndThumbnail(preview, relFolder, false, QString());
        m_image.ReleaseImage(false);
    }

    IMAGE_TABLE record = row;
    record.STUDY_UID = m_header.StudyInstanceUID;
    record.SERIES_UID = m_header.SeriesInstanceUID;
    record.TYPE_NAME = typeName;
    if (m_sink.addRecord)
        m_sink.addRecord(record);
    return true;
}

} // namespace

IMPORT_RUN_RESULT RunImportRegistration(CDBConnection& db, const IMPORT_RUN_SETUP& setup, const IMPORT_RUN_SINK& sink)
{
    // The object lives for this one call, and the callbacks are made from inside it.
    Run run(db, setup, sink);
    return run.Go();
}

PICTURE_TYPE_FIELDS PictureTypeFields(const QString& typeName, const QString& examName)
{
    struct Entry {
        const char* name;
        const char* modality;
        const char* chart;
    };
    static const Entry kTable[] = {
        {"CT", "CT", "CT"},          {"CT_CAPTURE", "CT", ""},   {"PANORAMA", "PX", "PA"},
        {"CEPHALO", "DX", "DX"},     {"INTRA_ORAL", "IO", "IO"}, {"TMJ", "DX", "PA"},
        {"CT_PROJECT", "CT", ""},    {"CAMERA", "", "VI"},       {"3D-FACE", "CT", "CT"},
    };
    // Names are compared exactly, including case. "TMJ" gives modality "DX", chart modality "PA"
    // and the description "TMJ"; a name not in the table gives empty modalities and "Unknown".
    for (const Entry& e : kTable) {
        if (typeName != QLatin1String(e.name))
            continue;
        PICTURE_TYPE_FIELDS f{QLatin1String(e.modality), QLatin1String(e.chart), typeName};
        // A capture is described by the patient's examination name when there is one, otherwise by
        // its type name.
        if (typeName == QLatin1String("CT_CAPTURE") && !examName.isEmpty())
            f.studyDescription = examName;
        return f;
    }
    return {QString(), QString(), QStringLiteral("Unknown")};
}

QString WithSuffix(const QString& path, const QString& newSuffix)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the last separator, so a dot in a folder name is not mistaken for a
    // suffix: "a.b/scan" with ".jpg" gives "a.b/scan.jpg", and "a/scan.dcm" gives "a/scan.jpg".
    // The new suffix brings its own dot.
    return (dot > slash ? path.left(dot) : path) + newSuffix;
}

bool IsUsablePatientId(const QString& patientId)
{
    // The id becomes a folder name in the store and a DICOM Patient ID, which holds at most 64
    // characters. Outer spaces are refused because DICOM treats them as padding, so "P1 " and "P1"
    // could not be told apart.
    return patientId.size() <= 64 && IsSafeComponent(patientId) && patientId.trimmed() == patientId;
}
