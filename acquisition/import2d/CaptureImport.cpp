/*
 * Supplies the steps an import uses to turn a capture into a stored image: folders, patient,
 * header, UIDs, file moves, database rows, outgoing copies. The helpers keep no state between
 * calls; they work through the session, and the caller holds what links them, such as the
 * IMAGE_INFO that is filled first and then copied into the image row, or the CaptureUndo that
 * takes files back. Each UID is built on the one above it, so study comes before series and series
 * before SOP instance. ScreenLink is the bridge from work threads to the panels and runs the panel
 * code on the GUI thread.
 */
#include "CaptureImport.h"

#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "ViewScreen.h"
#include "DicomFileUtil.h"
#include "DicomUid.h"
#include "ImageData.h"
#include "ImageInfo.h"
#include "LogFile.h"
#include "AppConfig.h"
#include "ImageKit.h"
#include "MessageBox.h"
#include "Paths.h"
#include "PatientData.h"
#include "WindowMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QMetaObject>
#include <QPointer>


namespace capimport {

namespace {

// A replacement UID is newly generated, so asking again with the same unusable text gives another
// one. Callers have to keep the first answer and reuse it for the file and its row.
QString ValidOrNew(const QString& uid)
{
    return tz::IsValidUid(uid) ? uid : QString::fromLatin1(tz::NewUid());
}
} // namespace

// Work and store folders are chosen by separate tests on m_nFileType: 0 has both under the image
// path, 1 works in the program folder and stores on the NFS path, and any other value works under
// the image path but stores on the NFS path. The two can therefore lie on different volumes, which
// MoveCaptureFile allows for.
CAPTURE_FOLDERS CaptureFolders(const CONFIG_INFO& cfg)
{
    CAPTURE_FOLDERS f;
    const QString image = tz::ToNativePath(cfg.m_strImagePath);
    // The hand-off tells the capture programs this folder (WorkFolder of Argument.ini).
    f.work = cfg.m_nFileType == 1 ? tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Temp"))
                                  : tz::JoinPath(image, QStringLiteral("Temp"));
    f.incoming = tz::JoinPath(f.work, QStringLiteral("slice"));
    f.projRoot = tz::JoinPath(f.work, QStringLiteral("proj"));
    f.download = tz::ToNativePath(cfg.m_strTempDownPath);
    f.storeRoot = tz::ToNativePath(cfg.m_nFileType == 0 ? cfg.m_strImagePath : cfg.m_strNfsPath);
    return f;
}

void LogInfo(const CJobSession& js, const QString& text)
{
    js.WriteLog(text, 2);
}

void LogError(const CJobSession& js, const QString& text)
{
    js.WriteLog(QStringLiteral("[ERR]%1 %2").arg(GetViewLogTimeStamp(), text), 0);
}

// The cast also gives null when the panel is of another class, so callers test a single pointer
// for each of these cases.
CSelPatForm* SelPatForm(CViriVedozaView* view)
{
    return view ? qobject_cast<CSelPatForm*>(view->Panels().selPatForm) : nullptr;
}

// A patient found in the list needs no query, and *error is then left untouched. Only the database
// path can fill it.
PatientLookup FindCapturePatient(const CJobSession& js, const QString& chartNo, PATIENT_TABLE* patient, QString* error)
{
    if (js.Screen()->FindListedPatient(chartNo, patient))
        return PatientLookup::Found;
    switch (ReadPatient(js.Db(), chartNo, patient, error)) {
    case DB_FOUND:
        return PatientLookup::Found;
    case DB_NOT_FOUND:
        return PatientLookup::Missing;
    // Every other answer counts as a failed query, so a database fault is not reported to the user
    // as an unknown patient.
    default:
        return PatientLookup::QueryFailed;
    }
}

bool RefuseCapturePatient(const CJobSession& js, PatientLookup found, const QString& chartNo, const QString& error)
{
    // Both conditions are needed: a patient may well exist under a chart number such as "12/3",
    // which would make two folder levels in the store.
    if (found == PatientLookup::Found && IsChartFolderName(chartNo))
        return false;
    // Cleared before the boxes are shown and only on refusal; when the capture is accepted the
    // flag keeps its value for the running import.
    js.Session().m_bCTImportBusy = 0;
    if (found == PatientLookup::QueryFailed) {
        const QString line = GetMultiString(20, 86) + error;
        LogError(js, line + GetMultiString(19, 41));
        ShowBox(js, line, GetMultiString(19, 41));
        js.Screen()->ShowMessage(QStringLiteral("SELECT PATIENT_APPLYNO, PATIENT_NAME, PATIENT_SEX, PATIENT_AGE, "
                                           "PATIENT_BIRTH_DATE, PATIENT_EXAMNAME, PATIENT_DOCTOR FROM patient "
                                           "WHERE PATIENT_ID = ?  [%1]").arg(chartNo),
                   QString(), MB_OK);
        return true;
    }
    // Only Missing, or Found with an unusable chart number, gets this far, so the second text can
    // speak of the folder alone.
    const QString why = found == PatientLookup::Missing
        ? GetMultiString(19, 45)
        : QStringLiteral("The chart number \"%1\" cannot name a folder of the image store.").arg(chartNo);
    LogError(js, why);
    ShowBox(js, why);
    return true;
}

void FillPatientHeader(IMAGE_INFO* info, const QString& chartNo, const PATIENT_TABLE& patient)
{
    info->PatientID = chartNo;
    info->PatientName = patient.PATIENT_NAME;
    info->PatientSex = patient.PATIENT_SEX;
    info->PatientAge = patient.PATIENT_AGE;
    info->PatientBirthDate = patient.PATIENT_BIRTH_DATE;
    info->AccessionNumber = patient.PATIENT_APPLYNO;
    info->ReferringPhysicianName = patient.PATIENT_DOCTOR;
}

// The stamp is cut by position: "20240131094512123" gives date "20240131" and time "094512", and
// the milliseconds are dropped here. A shorter stamp gives short or empty fields, as nothing is
// checked.
void SetCaptureDates(IMAGE_INFO* info, const QString& stamp)
{
    info->StudyDate = stamp.left(8);
    info->StudyTime = stamp.mid(8, 6);
    info->SeriesDate = info->StudyDate;
    info->SeriesTime = info->StudyTime;
}

bool IsChartFolderName(const QString& chartNo)
{
    // Trimming serves the test only: a chart number of blanks is refused, but one with blanks
    // around other characters passes and is used with them.
    if (chartNo.trimmed().isEmpty() || chartNo == QLatin1String(".") || chartNo == QLatin1String(".."))
        return false;
    for (const QChar c : chartNo)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    // The limit is on UTF-8 bytes, not characters, because common file systems allow 255 bytes for
    // a name. A chart number of 100 Korean characters takes 300 bytes and is refused.
    return chartNo.toUtf8().size() <= 255;
}

// Backslashes are kept on every platform, as this text goes into the FILE_PATH column;
// MakeStoreFolder turns them round for the disk. Chart "1001", date "20240131" and sub "CT3D" give
// "1001\20240131\CT3D\".
QString StoreRelativeFolder(const QString& chartNo, const QString& studyDate, const QString& sub)
{
    return chartNo + QLatin1Char('\\') + studyDate + QLatin1Char('\\') + sub + QLatin1Char('\\');
}

QString MakeStoreFolder(const QString& storeRoot, const QString& relativeFolder)
{
    // Without this, an unset store path would let the folder be made relative to the current
    // directory.
    if (storeRoot.isEmpty())
        return QString();
    QString rel = relativeFolder;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Cleaning resolves ".." before the comparison below; otherwise "store/../other" would still
    // begin with the store's path. The slash added to the root there keeps "/store2" from passing
    // as part of "/store", and also refuses a relative folder that comes down to the root itself.
    const QString folder = QDir::cleanPath(tz::JoinPath(storeRoot, rel));
    // The relative folder never leads out of the store.
    if (!folder.startsWith(QDir::cleanPath(storeRoot) + QLatin1Char('/')))
        return QString();
    if (!QDir().mkpath(folder))
        return QString();
    return folder;
}

bool MoveCaptureFile(const QString& from, const QString& to)
{
    // Neither QFile::rename nor QFile::copy overwrites an existing file, so the old target has to
    // go first.
    QFile::remove(to);
    if (QFile::rename(from, to))
        return true;
    // Another volume: copy, then delete the source.
    if (!QFile::copy(from, to))
        return false;
    // A source marked read-only can be copied but, on some platforms, not deleted, so the owner's
    // write permission is added before the removal.
    QFile::setPermissions(from, QFile::permissions(from) | QFileDevice::WriteOwner);
    if (!QFile::remove(from)) {
        // The copy is taken away again when the source will not go, so that false means the file
        // is still at its old place and not in both.
        QFile::remove(to);
        return false;
    }
    return true;
}

// Moves are undone last to first: after A to B and then B to C, C must return to B before B can
// return to A. Results are not checked, so one file that cannot be moved back does not stop the
// others. Only files are removed; folders created for them remain.
void CaptureUndo::Revert()
{
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        MoveCaptureFile(it->second, it->first);
    for (const QString& f : made)
        QFile::remove(f);
    // Emptying both lists makes a second Revert do nothing, so it cannot touch files that were put
    // there since.
    moved.clear();
    made.clear();
}

QString CaptureStudyUid(const QString& stamp, int counter)
{
    return ValidOrNew(tz::UidRoot() + QLatin1Char('.') + stamp + QLatin1Char('.') + QString::number(counter));
}

// Unlike its neighbours this makes no replacement: an empty result tells the caller that the
// accession number cannot serve. "A123", for example, fails because a UID consists of digits and
// dots.
QString AccessionStudyUid(const QString& applyNo)
{
    const QString uid = tz::UidRoot() + QLatin1Char('.') + applyNo;
    return !applyNo.isEmpty() && tz::IsValidUid(uid) ? uid : QString();
}

// The added part can push a valid study UID over the limit: 63 characters plus ".1" make 65, so a
// new UID is used and the series UID no longer begins with the study UID.
QString CaptureSeriesUid(const QString& studyUid, int seriesNumber)
{
    return ValidOrNew(studyUid + QLatin1Char('.') + QString::number(seriesNumber));
}

// Second 5 and millisecond 123 arrive as "05123" and are appended as "5123"; "00000" becomes a
// single "0", which a UID component may be.
QString CaptureSopUid(const QString& seriesUid, const QString& secondAndMs)
{
    // "%02d%03d" starts with a zero in the first ten seconds of a minute; a UID component may not.
    return ValidOrNew(seriesUid + QLatin1Char('.') + QString::number(secondAndMs.toInt()));
}

// Values are copied as they stand in the header, without a check, so UIDs, patient, numbers, dates
// and modality have to be set in info before the call.
IMAGE_TABLE CaptureImageRow(const IMAGE_INFO& info, const QString& fileName, const QString& relativeFolder,
                            const QString& typeCode, const QString& typeCodeSub)
{
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = info.SOPInstanceUID;
    row.STUDY_UID = info.StudyInstanceUID;
    row.SERIES_UID = info.SeriesInstanceUID;
    row.PATIENT_ID = info.PatientID;
    row.SERIES_NUM = info.SeriesNumber;
    row.IMAGE_NUM = info.InstanceNumber;
    row.FILE_NAME = fileName;
    row.FILE_PATH = relativeFolder;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = typeCode;
    row.TYPE_CODE_SUB = typeCodeSub;
    row.STUDY_DATE = info.StudyDate;
    row.STUDY_TIME = info.StudyTime;
    row.MODALITY = info.Modality;
    return row;
}

RowWrite InsertCaptureRow(const CJobSession& js, const IMAGE_TABLE& row, const CAPTURE_VALUES& values, QString* error)
{
    CAPTURED_IMAGE_VALUES v;
    v.capState = QStringLiteral("1");
    v.kvp = values.kvp;
    v.ma = values.ma;
    v.exposureTime = values.exposureTime;
    v.dose = values.dose;
    CDBConnection& db = js.Db();
    // The insert is passed as a function so that InsertImageRowChecked runs it and judges its
    // outcome. The lambda refers to locals of this call and must not be kept beyond it.
    return InsertImageRowChecked(db, row, [&](QString* e) { return InsertCapturedImage(db, row, v, e); }, error);
}

// Two different times are recorded: studyDate is the caller's date of the capture, while the time
// stamp is the moment of this call, so they differ when a capture is imported on a later day.
bool MarkPatientExamined(const CJobSession& js, const QString& chartNo, const QString& studyDate, QString* error)
{
    return MarkPatientStudied(js.Db(), chartNo, studyDate,
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), error);
}

namespace {
// FindRecord gives an index into the records and FindRow one into the displayed rows; the two are
// not interchangeable. With tickIcon false a tick already on display is kept, since the row's
// present state is read back and passed on, so this call never clears one.
void MarkListed(CSelPatForm* form, const QString& chartNo, bool tickIcon)
{
    CListCtrlPat* list = form->PatientList();
    if (const int i = list ? list->FindRecord(chartNo) : -1; i >= 0) {
        list->Record(i)->PATIENT_MATCH = QStringLiteral("Y");
        const int row = list->FindRow(chartNo);
        list->ShowMatchState(i, tickIcon || (row >= 0 && list->RowShowsMatch(row)), QStringLiteral("CURRENT"));
    }
}

// The panels and toolbar of a view as its session's screen. Calls from work threads run on the GUI thread: the ones
// with an answer wait for it, the others are posted (the progress bar) or waited for (the panels), as the imports
// always had them.
class ScreenLink final : public CViewScreen {
public:
    // Each of the three may be null; the calls that need a missing one then do nothing or give an
    // empty answer.
    ScreenLink(CSelPatForm* form, CToolbarDlg* toolbar, CSWMainWnd* tabs) : m_form(form), m_toolbar(toolbar), m_tabs(tabs)
    {
    }

    bool FindListedPatient(const QString& chartNo, PATIENT_TABLE* patient) override
    {
        // The caller waits for the answer, which is what allows the lambda to write through the
        // caller's patient pointer. The record is copied out on the GUI thread, because the list
        // may change as soon as the lambda ends.
        return tz::RunOnGuiThreadResult<bool>([this, chartNo, patient] {
            CSelPatForm* form = Form();
            if (!form || !form->PatientList())
                return false;
            const int i = form->PatientList()->FindRecord(chartNo);
            if (i < 0)
                return false;
            *patient = *form->PatientList()->Record(i);
            return true;
        });
    }
    void MarkListedCurrent(const QString& chartNo, bool tickIcon) override
    {
        tz::RunOnGuiThread([this, chartNo, tickIcon] {
            // The form is looked up inside the lambda, not before it: widgets are destroyed on the
            // GUI thread, so there it cannot vanish between the test and its use.
            if (CSelPatForm* form = Form())
                MarkListed(form, chartNo, tickIcon);
        });
    }
    void ShowStoredImage(const IMAGE_TABLE& record, bool tickIcon) override
    {
        tz::RunOnGuiThread([this, record, tickIcon] {
            CSelPatForm* form = Form();
            if (!form)
                return;
            MarkListed(form, record.PATIENT_ID, tickIcon);
            // The patient selected in the panel and the one loaded in the grid can differ. With
            // both equal to the record's patient the image is added and shown; with only the
            // selected one it joins the image list, with only the loaded one it goes to the grid.
            // With neither, only the patient's mark changes.
            const bool shown = form->HasCurrentPatient() && form->CurrentPatient().PATIENT_ID == record.PATIENT_ID;
            const bool loaded = form->HasLoadPatient() && form->LoadPatient().PATIENT_ID == record.PATIENT_ID;
            if (shown && loaded)
                form->AddNewImageAndShow(record);
            else if (shown && form->ImageList())
                form->ImageList()->AddImage(record);
            else if (loaded && form->Grid())
                form->Grid()->LoadImageRecord(record, true);
        });
    }
    void ResendCurrentPatient(bool onlyFirstImage) override
    {
        tz::RunOnGuiThread([this, onlyFirstImage] {
            CSelPatForm* form = Form();
            if (!form || !m_tabs || m_tabs->CurrentTab() != 0)
                return;
            // Exactly one top-level item means the list holds its first entry; an empty list is
            // skipped as well as a longer one.
            if (onlyFirstImage && !(form->ImageList() && form->ImageList()->topLevelItemCount() == 1))
                return;
            form->ResendCurrentPatient();
        });
    }
    PATIENT_TABLE LoadedPatient() override
    {
        return tz::RunOnGuiThreadResult<PATIENT_TABLE>([this] {
            CSelPatForm* form = Form();
            // An empty record stands for no loaded patient, so callers have to test a field such
            // as PATIENT_ID.
            return form && form->HasLoadPatient() ? form->LoadPatient() : PATIENT_TABLE();
        });
    }
    void EnableCineControls(bool on) override
    {
        tz::RunOnGuiThread([this, on] {
            CSelPatForm* form = Form();
            if (form && form->Grid())
                form->Grid()->EnableCineControls(on);
        });
    }
    void SetFaceBasePath(const QString& path) override
    {
        tz::RunOnGuiThread([this, path] {
            CSelPatForm* form = Form();
            if (form && form->ImageList())
                form->ImageList()->m_strFaceBasePath = path;
        });
    }
    void BeginProgress(int total) override
    {
        if (CToolbarDlg* t = Toolbar())
            t->BeginProgress(total, QString());
    }
    void SetProgressText(const QString& text) override
    {
        if (CToolbarDlg* t = Toolbar()) {
            QPointer<CToolbarDlg> guard(t);
            QMetaObject::invokeMethod(t, [guard, text] {
                if (guard && guard->ProgressText())
                    guard->ProgressText()->setText(text);
            }, Qt::QueuedConnection);
        }
    }
    void StepProgress(const QString& text) override
    {
        if (CToolbarDlg* t = Toolbar())
            t->StepProgress(text);
    }
    void HideProgress() override
    {
        if (CToolbarDlg* t = Toolbar()) {
            QPointer<CToolbarDlg> guard(t);
            QMetaObject::invokeMethod(t, [guard] {
                if (!guard)
                    return;
                if (guard->ProgressBar()) {
                    // The bar is put back to an empty 0 of 1 before it is hidden. A range of 0 to
                    // 0 would make Qt show the moving busy indicator instead.
                    guard->ProgressBar()->setRange(0, 1);
                    guard->ProgressBar()->setValue(0);
                }
                guard->ShowProgress(false);
            }, Qt::QueuedConnection);
        }
    }

    void ShowProgress(int position, int range, const QString& caption) override
    {
        if (CToolbarDlg* t = Toolbar()) {
            // Queued on the toolbar itself: the step is dropped, not run, once the toolbar is gone.
            QMetaObject::invokeMethod(
                t,
                [t, position, range, caption] {
                    // Position 0 starts a new run and is the only step that uses range, so a
                    // caller has to report 0 first for later positions to be measured against the
                    // right total.
                    if (position == 0)
                        t->BeginProgress(range, caption);
                    else
                        t->SetProgress(position, caption);
                },
                Qt::QueuedConnection);
        }
    }

private:
    // GUI thread.
    CSelPatForm* Form() const { return m_form; }
    // The toolbar's progress calls post to it themselves.
    CToolbarDlg* Toolbar() const { return m_toolbar; }

    // The panels belong to their windows, not to this object. QPointer turns null when one is
    // destroyed, so a job may hold the screen longer than the view exists.
    QPointer<CSelPatForm> m_form;
    QPointer<CToolbarDlg> m_toolbar;
    QPointer<CSWMainWnd> m_tabs;
};
} // namespace

std::shared_ptr<ISessionScreen> MakePanelScreen(CSelPatForm* form, CToolbarDlg* toolbar, CSWMainWnd* tabs)
{
    return std::make_shared<ScreenLink>(form, toolbar, tabs);
}

void ExportToCharts(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& kind, int number)
{
    if (const std::shared_ptr<ICaptureHandOuts> handOuts = js.HandOuts())
        handOuts->ExportToCharts(js, image, info, kind, number);
}

bool SendStoredCopy(const CJobSession& js, const QString& storedPath, const QString& copyPath, int node, bool utf8Name,
                    const QString& patientName, const QString& sopInstanceUid)
{
    const std::shared_ptr<ICaptureHandOuts> handOuts = js.HandOuts();
    if (!handOuts)
        return false;
    QDir().mkpath(QFileInfo(copyPath).absolutePath());
    QString error;
    bool written = false;
    if (utf8Name) {
        // This path rewrites the name and can fail on a file that a plain copy would handle; the
        // failure is logged and the send goes on with the stored name.
        written = SetDicomPatientNameUtf8(storedPath, copyPath, patientName, &error);
        if (!written)
            LogError(js, QStringLiteral("Dicom Send copy keeps the stored name : %1").arg(error));
    }
    if (!written) {
        // Clears a copy from an earlier send or a half-written one from the attempt above, since
        // QFile::copy will not replace an existing file.
        QFile::remove(copyPath);
        written = QFile::copy(storedPath, copyPath);
        if (!written)
            error = QStringLiteral("cannot copy %1 to %2").arg(storedPath, copyPath);
    }
    if (!written) {
        LogError(js, QStringLiteral("Dicom Send copy failed : %1").arg(error));
        return false;
    }
    js.WriteLog(QStringLiteral("Dicom Send File Path : ") + copyPath, 0);
    // The row is marked only after the node took the file, so a failed send leaves the image
    // unmarked. The file at copyPath is left in place in either case.
    if (!handOuts->SendStoredFile(js, copyPath, node))
        return false;
    handOuts->MarkSent(js, sopInstanceUid);
    return true;
}

void ShowBox(const CJobSession& js, const QString& text, const QString& caption)
{
    js.Screen()->ShowMessage(text, caption, MB_OK | MB_ICONERROR);
}

// Attributes and permissions are loosened first, since a read-only file may otherwise refuse
// deletion. The answer is QFile::remove's own, so a path without a file gives false.
bool DeleteFileForce(const QString& path)
{
    ik::ClearFileAttributes(path);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    return QFile::remove(path);
}

} // namespace capimport
