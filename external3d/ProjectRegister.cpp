// Saved 3D projects into the image store. The database steps come before the file steps; a failure before the
// file is in the store leaves the file where the viewer put it, and a row whose file did not get there is deleted
// again, so no row names a file that the store does not hold.
#include "ProjectRegister.h"

#include "ImageStore.h"

#include "Viewer3DSession.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "CaptureImport.h"
#include "DicomUid.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

// Selects the differences within the one DICOM pass: Tesk3D projects bring a snapshot and a data
// file along, OnDemand projects get a memo and a refresh of the shown patient.
enum class Viewer { OnDemand, Tesk3D };

const QLatin1String kDcm(".dcm");

QString Text(int section, int index) { return GetMultiString(section, index); }

void LogError(CViriVedozaView* view, const QString& text) { view->WriteLog(text, 1); }
void LogInfo(CViriVedozaView* view, const QString& text) { view->WriteLog(text, 2); }

// Something is at path: a file, a folder, or a link however dangling.
bool Occupied(const QString& path)
{
    // exists() follows a link and is false for a dangling one, so isSymLink() is asked as well.
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// A file moved to a free name; across file systems a copy and a delete. What is at the target already stays.
bool MoveToFreeName(const QString& from, const QString& to)
{
    if (Occupied(to))
        return false;
    return capimport::MoveCaptureFile(from, to);
}

// The store root of storage "0" as a native folder; empty when none is configured.
QString StoreRoot(const CONFIG_INFO& cfg)
{
    // Rows written here carry STORAGE_NUM "0", so their files must go below this root. An empty
    // result means that nothing can be stored.
    const QString root = cfg.MainImageRoot().trimmed();
    return root.isEmpty() ? QString() : QDir::cleanPath(tz::ToNativePath(root));
}

// The row as the image list and the viewer take it.
IMAGE_TABLE ListRecord(const IMAGE_TABLE& row)
{
    // Built field by field from an empty record: MEMO and MODALITY are not handed on, and
    // TYPE_NAME is set here because the registration code does not fill it in the row.
    IMAGE_TABLE r;
    r.SOPINSTANCE_UID = row.SOPINSTANCE_UID;
    r.STUDY_UID = row.STUDY_UID;
    r.SERIES_UID = row.SERIES_UID;
    r.PATIENT_ID = row.PATIENT_ID;
    r.SERIES_NUM = row.SERIES_NUM;
    r.IMAGE_NUM = row.IMAGE_NUM;
    r.FILE_NAME = row.FILE_NAME;
    r.FILE_PATH = row.FILE_PATH;
    r.STORAGE_NUM = row.STORAGE_NUM;
    r.TYPE_CODE = row.TYPE_CODE;
    r.TYPE_CODE_SUB = row.TYPE_CODE_SUB;
    r.STUDY_DATE = row.STUDY_DATE;
    r.STUDY_TIME = row.STUDY_TIME;
    r.TYPE_NAME = QStringLiteral("CT_PROJECT");
    return r;
}

// The panel's list takes the record when it shows the patient, the viewer when it holds the patient's images.
// False only when the viewer was to take it and could not load it. Any thread.
bool ShowInPanels(CViriVedozaView* view, const IMAGE_TABLE& record)
{
    // The view may be destroyed before the GUI thread gets to the lambda, so it is held by a
    // guarded pointer and the record by value. A view or form that is gone counts as success, as
    // there is nothing left to show.
    QPointer<CViriVedozaView> guard(view);
    return tz::RunOnGuiThreadResult<bool>([guard, record] {
        CSelPatForm* form = guard ? capimport::SelPatForm(guard) : nullptr;
        if (!form)
            return true;
        // The patient selected in the list and the one loaded in the viewer can differ, so each is
        // compared with the record on its own.
        if (form->HasCurrentPatient() && form->CurrentPatient().PATIENT_ID == record.PATIENT_ID && form->ImageList())
            form->ImageList()->AddImage(record);
        if (form->HasLoadPatient() && form->LoadPatient().PATIENT_ID == record.PATIENT_ID && form->Grid()) {
            form->Grid()->AddLoadRecord(record);
            return form->Grid()->LoadImageRecord(record, true);
        }
        return true;
    });
}

void ResendShownPatient(CViriVedozaView* view)
{
    CSelPatForm* form = capimport::SelPatForm(view);
    if (form && form->PatientList())
        form->PatientList()->ResendCurrentPatient();
}

// The "*.dcm" files at the top of the output folder, any letter case, by name. Folders and links are passed over.
QFileInfoList ProjectFiles(const QString& folder)
{
    QDir dir(folder);
    // QDir matches name filters without regard to case unless told otherwise, so "A.DCM" is found
    // too.
    dir.setNameFilters({QStringLiteral("*.dcm")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Name);
    QFileInfoList out;
    for (const QFileInfo& fi : dir.entryInfoList())
        if (fi.isFile() && !fi.isSymLink())
            out << fi;
    return out;
}

// What one pass made in the project folder, taken away again when the registration cannot finish.
struct MadeFiles {
    // Holds just the copies this pass made itself, each added after its copy succeeded. The
    // viewer's own files must never be listed here, since Remove deletes whatever is.
    QStringList paths;
    void Remove()
    {
        for (const QString& p : paths)
            capimport::DeleteFileForce(p);
        // Emptied so that a second Remove has nothing to delete.
        paths.clear();
    }
};

// The row of a failed registration goes again; its deletion failing is logged.
void DropRow(CViriVedozaView* view, const IMAGE_TABLE& row)
{
    // Both outcomes are logged as errors, because the registration has failed either way. No box
    // is shown here; the caller has shown its own.
    QString error;
    if (DeleteUnfinishedProjectRow(view->m_db, row, &error))
        LogError(view, QStringLiteral("Project row removed again, SOPInstanceUID : %1").arg(row.SOPINSTANCE_UID));
    else
        LogError(view, QStringLiteral("Project row could not be removed, SOPInstanceUID : %1 %2")
                           .arg(row.SOPINSTANCE_UID, error));
}

// The pass of a DICOM project viewer. GUI thread.
bool RegisterDicomProjects(CViriVedozaView* view, Viewer viewer)
{
    if (!view)
        return false;
    // Copied once, so that all files of the pass are handled with the same settings.
    const CONFIG_INFO cfg = view->m_Cfg;
    const QString output = cfg.m_str3DViewerOutput.trimmed();
    if (output.isEmpty())
        return false;
    // The list is fixed before the loop, so a file that the viewer writes during the pass waits
    // for the next one.
    const QFileInfoList files = ProjectFiles(output);
    if (files.isEmpty()) {
        ::MessageBox(view, Text(18, 39), Text(19, 43));
        LogError(view, QStringLiteral("OnDemand project file :") + Text(18, 39));
        return false;
    }
    const QString storeRoot = StoreRoot(cfg);
    CDBConnection& db = view->m_db;
    const bool tesk3D = viewer == Viewer::Tesk3D;
    // Serves the closing log line; it stays empty when each file turned out to be registered
    // already.
    QString lastPatientId;

    // A project that is registered already is skipped and the loop goes on. A failure ends the
    // whole pass: projects handled before it stay registered, those after it stay in the output
    // folder for a later pass.
    for (const QFileInfo& fi : files) {
        const QString found = fi.absoluteFilePath();
        const QString name = fi.fileName();
        const QString folderOut = fi.absolutePath();

        // Load first: whether the project is registered already is a question of its instance UID.
        CMedImage image;
        image.m_strLogPath = view->LogFilePath();
        bool loaded = false;
        // With file type 1 the project is read from a temporary copy in the store root, so a store
        // root must be configured even for loading. The copy goes again right after the load,
        // whether or not it succeeded.
        if (cfg.m_nFileType == 1) {
            const QString copy = storeRoot.isEmpty() ? QString() : tz::JoinPath(storeRoot, name);
            if (copy.isEmpty() || !CopyFileOver(found, copy)) {
                ::MessageBox(view, Text(19, 97), Text(19, 43));
                LogError(view, Text(19, 97) + QStringLiteral(" - src path : ") + found + QStringLiteral("dst path : ") +
                                   copy);
                return false;
            }
            loaded = image.LoadImageFile(copy, QString());
            capimport::DeleteFileForce(copy);
        } else {
            loaded = image.LoadImageFile(found, QString());
        }
        // Taken by value; the row, the folder and the rewritten header further down are all
        // derived from it. An empty instance UID counts as a failed load, because the duplicate
        // check and the row both depend on it.
        const IMAGE_INFO info = image.m_Info;
        if (!loaded || info.SOPInstanceUID.trimmed().isEmpty()) {
            const QString reason = image.m_strMessage;
            ::MessageBox(view, reason.isEmpty() ? Text(19, 53) : Text(19, 53) + QStringLiteral("\r\n") + reason,
                         Text(19, 43));
            LogError(view, QStringLiteral("file load error , file : ") + found);
            return false;
        }

        QString statement, error;
        // Negative is a failed query, 0 a new project, and above 0 the UID is in the store
        // already.
        const int rows = LookUpImagesWithUid(db, info.SOPInstanceUID, &statement, &error);
        if (rows < 0) {
            ::MessageBox(view, Text(19, 52), Text(19, 43));
            LogError(view, Text(19, 52) + QLatin1Char(' ') + error);
            return false;
        }
        if (rows > 0) {
            // Removing the duplicate from the output folder keeps the next pass from reporting it
            // again.
            capimport::DeleteFileForce(found);
            ::MessageBox(view, Text(19, 98), Text(19, 43));
            LogError(view, Text(19, 98) + QLatin1Char(' ') + statement);
            continue;
        }

        const QString patientId = info.PatientID;
        // The folder uses the study date of the project's header, while the row's STUDY_DATE
        // further down is today. With patient "1001" and header date "20240315" the folder is
        // "1001\20240315\PRJ\" on whatever day the project is registered.
        const QString filePath = ProjectFilePath(patientId, info.StudyDate);
        if (filePath.isEmpty()) {
            ::MessageBox(view, Text(19, 53), Text(19, 43));
            LogError(view, QStringLiteral("file load error , file : %1 (Patient ID \"%2\" or Study Date \"%3\" cannot be "
                                          "a folder name)")
                               .arg(found, patientId, info.StudyDate));
            return false;
        }
        LogInfo(view, (tesk3D ? QStringLiteral("Insert Tsk3D Project , Patient ID = ")
                              : QStringLiteral("Insert Ondemand Project , Patient ID = ")) +
                          patientId);

        // Stays empty for Tesk3D projects.
        QString memo;
        if (!tesk3D) {
            const int dateOri = tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("SETTING"),
                                                     QStringLiteral("AnnoSaveDateOri"), 0);
            if (dateOri != 0) {
                // A failed look-up reads as no CT row.
                QString date, time;
                // The study is that of the running 3D session, not the one in the project's
                // header.
                ReadCtStudyDateTimeOfStudy(db, Current3DSession().image.STUDY_UID, &date, &time);
                memo = CtStudyMemo(date, time);
            } else {
                memo = info.Modality;
            }
        }

        // Read once per file: the row's date and time and the patient's last study come from the
        // same moment, even when the pass runs over midnight.
        const QDateTime now = QDateTime::currentDateTime();
        const QString today = GetDateTimeString(0, now);
        // The project folder; a folder that cannot be made shows when the file cannot be moved into it.
        const QString folder = tz::store::StoredFolder(storeRoot, filePath);
        if (!folder.isEmpty())
            QDir().mkpath(folder);

        // The same row object goes to the insert, to DropRow and to the panels, so it must not be
        // changed once it is inserted.
        IMAGE_TABLE row;
        row.SOPINSTANCE_UID = info.SOPInstanceUID;
        row.STUDY_UID = info.StudyInstanceUID;
        row.SERIES_UID = info.SeriesInstanceUID;
        row.PATIENT_ID = patientId;
        row.SERIES_NUM = info.SeriesNumber;
        row.IMAGE_NUM = info.InstanceNumber;
        row.FILE_NAME = name;
        row.FILE_PATH = filePath;
        row.STORAGE_NUM = QStringLiteral("0");
        row.TYPE_CODE = QStringLiteral("02");
        row.TYPE_CODE_SUB = QStringLiteral("00");
        row.STUDY_DATE = today;
        row.STUDY_TIME = GetDateTimeString(4, now);
        row.MODALITY = info.Modality;
        row.MEMO = memo;
        // The lambda runs the insert and leaves its text in statement for the box and the log. Any
        // result but Done ends the pass without DropRow, which is for rows that were written.
        if (InsertImageRowChecked(
                db, row, [&](QString* e) { return InsertProjectImage(db, row, !tesk3D, &statement, e); }, &error) !=
            RowWrite::Done) {
            ::MessageBox(view, Text(19, 54), error);
            ::MessageBox(view, statement);
            LogError(view, Text(19, 54) + QLatin1Char(' ') + error + QStringLiteral(" Query : ") + statement);
            return false;
        }

        // From here on the row exists, so each early return before the file is in the store has to
        // go through DropRow; otherwise the row would name a file that is not there.
        QString typeCode;
        const int readBack = ReadImageTypeCodeOf(db, row.SOPINSTANCE_UID, patientId, &typeCode, &statement, &error);
        if (readBack == DB_READ_ERROR) {
            ::MessageBox(view, QStringLiteral("Image Type_code query error\n") + statement, Text(20, 22));
            LogError(view, Text(19, 54) + QLatin1Char(' ') + error + QStringLiteral(" Query : ") + statement);
            DropRow(view, row);
            return false;
        }
        // The type code is read back from the database and compared with the "02" that was
        // written; anything else, an empty text included, rejects the row.
        if (typeCode != QLatin1String("02")) {
            ::MessageBox(view, QStringLiteral("Image TypeCode is not correct"));
            LogError(view, QStringLiteral(" Image Type code: ") + typeCode);
            DropRow(view, row);
            return false;
        }

        const QString stamp = GetDateTimeString(6, now);
        if (!SetPatientLastStudy(db, patientId, today, stamp, &error)) {
            ::MessageBox(view, QStringLiteral("DB Update Error"));
            LogError(view, Text(19, 54) + QLatin1Char(' ') + error + QStringLiteral(" Query : ") +
                               BoundStatementText(QStringLiteral("UPDATE patient SET LAST_STUDY_DATE = ?, "
                                                                 "LAST_STUDY_DTTM = ? WHERE PATIENT_ID = ?"),
                                                  {today, stamp, patientId}));
            DropRow(view, row);
            return false;
        }

        // The names are taken as they stand on disk and keep that spelling in the store. For
        // OnDemand all four stay empty, and the code that uses them is skipped.
        const QString snapshot = tesk3D ? ProjectSiblingName(folderOut, name, QStringLiteral("jpg")) : QString();
        const QString data = tesk3D ? ProjectSiblingName(folderOut, name, QStringLiteral("w3d")) : QString();
        const QString snapshotPath = tesk3D ? tz::JoinPath(folderOut, snapshot) : QString();
        const QString dataPath = tesk3D ? tz::JoinPath(folderOut, data) : QString();
        if (tesk3D) {
            // The stored project shows the viewer's snapshot under the project's own header; without a loadable
            // snapshot the file stays as the viewer wrote it.
            CMedImage picture;
            picture.m_strLogPath = view->LogFilePath();
            if (QFileInfo::exists(snapshotPath) && picture.LoadImageFile(snapshotPath, QString())) {
                // A copy of the header, because CreateDicomDataset gets a pointer to it and info
                // should stay as loaded.
                IMAGE_INFO header = info;
                if (picture.CreateDicomDataset(&header, true))
                    picture.SaveDicomFile(found, false, true, true, true);
            }
        }

        // Empty when there is no folder to move into; the test below turns that into a move
        // failure.
        const QString target = folder.isEmpty() ? QString() : tz::JoinPath(folder, name);
        // Takes back what the pass did so far: first the copies, then the row. The project itself
        // stays in the output folder. It returns false so that the caller can return its result
        // directly.
        auto moveFailed = [&](MadeFiles& made) {
            ::MessageBox(view, Text(19, 54) + QStringLiteral("- File move fail"), Text(19, 43));
            LogError(view, QStringLiteral("File move fail, src path : ") + found + QStringLiteral("dst path : ") +
                               (target.isEmpty() ? filePath + name : target));
            made.Remove();
            DropRow(view, row);
            return false;
        };
        MadeFiles made;
        // A project of the same name stored there already is never overwritten.
        if (target.isEmpty() || Occupied(target))
            return moveFailed(made);
        // The "_copy" file is made while the project is still in the output folder, since the move
        // takes the source away.
        const QString copyTarget = tz::JoinPath(folder, ProjectCopyName(name));
        if (CopyFileOver(found, copyTarget)) {
            made.paths << copyTarget;
            if (tesk3D) {
                // Each pair is a source path and the name it gets in the project folder. A missing
                // snapshot or data file is passed over and does not stop the registration.
                const std::pair<QString, QString> siblings[] = {{snapshotPath, snapshot}, {dataPath, data}};
                for (const auto& [from, sibling] : siblings) {
                    const QString to = tz::JoinPath(folder, sibling);
                    if (QFileInfo::exists(from) && CopyFileOver(from, to))
                        made.paths << to;
                }
            }
        } else {
            // A failed copy is just logged. The registration depends on the move that follows, not
            // on the copy.
            LogError(view, QStringLiteral("CT_project CopyFile move fail, src path : ") + found +
                               QStringLiteral("dst path : ") + copyTarget);
        }
        // The move comes after the copies, so a failure up to here still finds the project where
        // the viewer wrote it.
        if (!MoveToFreeName(found, target))
            return moveFailed(made);
        // The move's own result is not enough: the row may stay only if a regular file is at the
        // target.
        if (!QFileInfo(target).isFile()) {
            ::MessageBox(view, Text(19, 54), Text(19, 43));
            LogError(view, QStringLiteral("CT_Project file is invalid , File path : ") + target);
            made.Remove();
            DropRow(view, row);
            return false;
        }

        // File and row are both in place by now, so a panel that cannot load the record is logged
        // and nothing is undone.
        if (!ShowInPanels(view, ListRecord(row)))
            LogError(view, QStringLiteral("Add Image fail"));
        // The viewer's snapshot and data file are deleted only after the project is stored; each
        // failure above leaves them beside it for another attempt.
        if (tesk3D) {
            capimport::DeleteFileForce(snapshotPath);
            capimport::DeleteFileForce(dataPath);
        }
        lastPatientId = patientId;
    }

    // Done once after the loop, not for each file, and also when the files were all duplicates.
    if (!tesk3D)
        ResendShownPatient(view);
    LogInfo(view, QStringLiteral("End Ondemand Project , Patient ID = ") + lastPatientId);
    return true;
}

// The extension of a project file name (".dcm" in any case), or -1.
qsizetype DcmExtensionAt(const QString& fileName)
{
    // For "scan.DCM" this is 8 - 4 = 4, the position of the dot.
    return fileName.endsWith(kDcm, Qt::CaseInsensitive) ? fileName.size() - kDcm.size() : -1;
}

} // namespace

// The extension keeps its letter case: "scan.DCM" becomes "scan_copy.DCM". A name without the
// extension gets one, so "scan" becomes "scan_copy.dcm".
QString ProjectCopyName(const QString& fileName)
{
    const qsizetype at = DcmExtensionAt(fileName);
    if (at < 0)
        return fileName + QStringLiteral("_copy.dcm");
    return fileName.left(at) + QStringLiteral("_copy") + fileName.mid(at);
}

// Swaps ".dcm" for the given extension and returns the name that is really on disk: for "scan.dcm"
// and "jpg" it gives "scan.JPG" if that is the file there. The result is no proof that the file
// exists; without a match the plain name comes back, so callers check before they copy.
QString ProjectSiblingName(const QString& folder, const QString& fileName, const QString& extension)
{
    const qsizetype at = DcmExtensionAt(fileName);
    const QString base = at < 0 ? fileName : fileName.left(at);
    const QString wanted = base + QLatin1Char('.') + extension;
    if (folder.isEmpty() || QFileInfo::exists(tz::JoinPath(folder, wanted)))
        return wanted;
    // Reached when the exact spelling is not there, which matters on file systems that tell upper
    // and lower case apart.
    QDir dir(folder);
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : dir.entryList())
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0)
            return entry;
    return wanted;
}

// Both parts become folder names and are checked as such; if either is refused the result is
// empty, and callers must treat that as a failure. The path ends with a backslash, so a file name
// can be appended directly.
QString ProjectFilePath(const QString& patientId, const QString& studyDate)
{
    if (!capimport::IsChartFolderName(patientId) || !capimport::IsChartFolderName(studyDate))
        return QString();
    return patientId + QLatin1Char('\\') + studyDate + QStringLiteral("\\PRJ\\");
}

// Builds "<root>.<stamp>.1.1.1". Leading zeros are cut because a component of a DICOM UID may not
// begin with one: "0012" becomes "12". The loop leaves at least one character, so "0" stays "0".
// If the result is still not valid, for example with an empty stamp, a newly generated UID takes
// its place.
QString VuraProjectUid(const QString& stamp)
{
    QString unique = stamp;
    while (unique.size() > 1 && unique.startsWith(QLatin1Char('0')))
        unique.remove(0, 1);
    const QString uid = tz::UidRoot() + QLatin1Char('.') + unique + QStringLiteral(".1.1.1");
    return tz::IsValidUid(uid) ? uid : QString::fromLatin1(tz::NewUid());
}

// Example: tempDown "/t", FILE_PATH "P1\20240315\PRJ\" and SERIES_UID "1.2.3" give
// "/t/P1/20240315/CT3D/1.2.3.xml". The series UID is checked too because it becomes the file name.
// One refused level empties the whole result rather than being dropped, since a shortened path
// would point to another folder.
QString VuraProjectSearchPath(const QString& tempDown, const IMAGE_TABLE& record)
{
    if (tempDown.trimmed().isEmpty() || !capimport::IsChartFolderName(record.SERIES_UID))
        return QString();
    QString rel = record.FILE_PATH;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList levels;
    // Skipping empty parts drops the trailing separator that stored paths end with.
    for (const QString& level : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!capimport::IsChartFolderName(level))
            return QString();
        // A project's folder (PRJ) leads to the folder of its CT volume.
        levels << (level == QLatin1String("PRJ") ? QStringLiteral("CT3D") : level);
    }
    levels << record.SERIES_UID + QStringLiteral(".xml");
    return QDir::cleanPath(tz::JoinPath(tempDown, levels.join(QLatin1Char('/'))));
}

// Cuts by position, so "20240315" and "142530" give "2024-03-15 14:25:30". Missing digits leave
// their place empty while the separators stay: two empty texts give "-- ::".
QString CtStudyMemo(const QString& studyDate, const QString& studyTime)
{
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(studyDate.mid(0, 4), studyDate.mid(4, 2), studyDate.mid(6, 2), studyTime.mid(0, 2), studyTime.mid(2, 2),
             studyTime.mid(4, 2));
}

bool RegisterOnDemandProject(CViriVedozaView* view) { return RegisterDicomProjects(view, Viewer::OnDemand); }

bool RegisterTesk3DProject(CViriVedozaView* view) { return RegisterDicomProjects(view, Viewer::Tesk3D); }

void RegisterVuraProjects(CViriVedozaView* view, const IMAGE_TABLE& record)
{
    if (!view)
        return;
    // The configuration as the GUI thread holds it now; the settings dialog may change it meanwhile.
    QPointer<CViriVedozaView> guard(view);
    CONFIG_INFO cfg;
    // The lambda writes to cfg by reference, which works because the call waits for its result.
    // False means that the view is gone, and cfg must not be used then.
    const bool present = tz::RunOnGuiThreadResult<bool>([guard, &cfg] {
        if (!guard)
            return false;
        cfg = guard->m_Cfg;
        return true;
    });
    if (!present)
        return;
    const QString found = VuraProjectSearchPath(cfg.m_strLocalTempDownPath, record);
    if (found.isEmpty()) {
        LogError(view, QStringLiteral("VURA project : no safe path for folder \"%1\" and series \"%2\"")
                           .arg(record.FILE_PATH, record.SERIES_UID));
        return;
    }
    // No file at this place means that there is no project to take in, so it ends without a box or
    // a log line.
    const QFileInfo fi(found);
    if (!fi.exists())
        return;
    // The application is closing: its connection and panels are going.
    if (!view->m_bViewerWatchRun.load())
        return;
    // A folder or a link under the expected name is left alone.
    if (!fi.isFile() || fi.isSymLink())
        return;

    CDBConnection& db = view->m_db;
    QString statement, error;
    // The rows are not examined: the file is moved away below, so it is never found twice.
    if (LookUpImagesWithFileName(db, fi.fileName(), &statement, &error) < 0) {
        ::MessageBox(view, Text(19, 52), Text(19, 43));
        LogError(view, Text(19, 52) + QLatin1Char(' ') + error + QStringLiteral(" Query : ") + statement);
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    // This one stamp feeds the UID, the date and the time. For "20240315142530" the row gets
    // STUDY_DATE "20240315" and STUDY_TIME "142530", and the UID has the whole number as one
    // component.
    const QString stamp = GetDateTimeString(2, now);
    const QString uid = VuraProjectUid(stamp);
    // Patient and study date come from the given record, as no DICOM header is read on this path.
    const QString filePath = ProjectFilePath(record.PATIENT_ID, record.STUDY_DATE);
    if (filePath.isEmpty()) {
        ::MessageBox(view, Text(19, 53), Text(19, 43));
        LogError(view, QStringLiteral("file load error , file : %1 (Patient ID \"%2\" or Study Date \"%3\" cannot be a "
                                      "folder name)")
                           .arg(found, record.PATIENT_ID, record.STUDY_DATE));
        return;
    }
    const QString storeRoot = StoreRoot(cfg);
    const QString folder = tz::store::StoredFolder(storeRoot, filePath);
    if (!folder.isEmpty())
        QDir().mkpath(folder);

    // Study, series and patient are those of the given record, which ties the project to them;
    // just the instance UID is new.
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = uid;
    row.STUDY_UID = record.STUDY_UID;
    row.SERIES_UID = record.SERIES_UID;
    row.PATIENT_ID = record.PATIENT_ID;
    row.SERIES_NUM = QStringLiteral("1");
    row.IMAGE_NUM = QStringLiteral("1");
    // The file is renamed on its way into the store: it is found as the series UID with ".xml" and
    // stored under the new instance UID, so several projects of one series do not collide.
    row.FILE_NAME = uid + QStringLiteral(".xml");
    row.FILE_PATH = filePath;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = QStringLiteral("02");
    row.TYPE_CODE_SUB = QStringLiteral("00");
    row.STUDY_DATE = stamp.left(8);
    row.STUDY_TIME = stamp.mid(8, 6);
    row.MODALITY = record.MODALITY;
    // The false is the value that Tesk3D projects pass too; MEMO is not filled for either.
    if (InsertImageRowChecked(db, row, [&](QString* e) { return InsertProjectImage(db, row, false, &statement, e); },
                              &error) != RowWrite::Done) {
        ::MessageBox(view, Text(19, 54), error);
        ::MessageBox(view, statement);
        LogError(view, Text(19, 54) + QLatin1Char(' ') + error + QStringLiteral(" Query : ") + statement);
        return;
    }
    // Just logged here, and the registration goes on. The DICOM pass treats the same failure as
    // fatal and drops its row.
    if (!SetPatientLastStudy(db, row.PATIENT_ID, row.STUDY_DATE, GetDateTimeString(6, now), &error))
        LogError(view, QStringLiteral("VURA project : the patient's last study was not updated : ") + error);

    const QString target = folder.isEmpty() ? QString() : tz::JoinPath(folder, row.FILE_NAME);
    // The order of the tests matters: an empty target is caught before a move is tried, and the
    // file is looked for only after a successful move. All three failures end the same way, with
    // the row deleted again.
    if (target.isEmpty() || !MoveToFreeName(found, target) || !QFileInfo(target).isFile()) {
        ::MessageBox(view, Text(19, 54) + QStringLiteral("- File move fail"), Text(19, 43));
        LogError(view, QStringLiteral("File move fail, src path : ") + found + QStringLiteral("dst path : ") +
                           (target.isEmpty() ? filePath + row.FILE_NAME : target));
        DropRow(view, row);
        return;
    }
    // Comes last, so that the panels get a record whose file is already in the store. ShowInPanels
    // changes to the GUI thread itself.
    ShowInPanels(view, ListRecord(row));
}
