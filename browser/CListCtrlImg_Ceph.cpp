// The cephalometric programs' hand-off, the stored pixel spacing and the start of an outside program.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CListCtrlPat.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CephHandOff.h"
#include "DataAccess.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "Registry.h"
#include "StoreContext.h"
#include "TextFileWrite.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Hands images of the list to two outside programs by way of a text file and exported copies. Each
// launch finds its program, collects items from the viewer panes or the selected rows, and lets
// PrepareHandOff settle anchor, patient and sources and open the text file. It then exports the
// images one by one, writing the text for each, adds the tail, closes the file and only then
// starts the program. A CEPH_RUN carries the items between these steps; its record pointers lead
// into the list, so the list must not be reloaded while a run is in use.
QString NamePart(const QString& path)
{
    // Both separators count, so mixed paths work: in "a\b/c.dcm" they sit at 1 and 3, and mid(4)
    // gives "c.dcm". Without a separator both searches give -1 and the whole text comes back.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

// One image to hand over, as collected from a viewer pane or a selected row.
struct CEPH_ITEM {
    QString fileName;
    QString typeCode;
    QString typeCodeSub;
    QString loadedPath;         // the file a pane's image was loaded from (empty for rows)
    // Not owned. Null for a pane whose image the list does not hold; ResolveSources then falls
    // back to loadedPath.
    const IMAGE_TABLE* record = nullptr; // the list's record of the image, when known
    // Stays empty when no file is found; the item remains in the run all the same.
    QString source;             // native stored file, resolved by its own storage
};

// The program folder's "TempDown" (beside the executable, or under $TESK_ZIRURE_HOME).
QString OwnTempDown(const CONFIG_INFO& cfg)
{
    // A configured folder wins. Otherwise TempDown goes under the configured program path, or
    // under tz::ProgramFolder() when that is empty too.
    if (!cfg.m_strLocalTempDownPath.isEmpty())
        return cfg.m_strLocalTempDownPath;
    const QString app = cfg.m_strAppPath.isEmpty() ? tz::ProgramFolder() : cfg.m_strAppPath;
    return tz::JoinPath(app, QStringLiteral("TempDown"));
}

} // namespace

// ---- collection, anchor, patient and sources, shared by both programs ----

namespace {

// The state of one launch. The items must be collected first, because the anchor is sought from
// them and the patient from the anchor. The anchor points into the list, while the patient is a
// copy.
struct CEPH_RUN {
    std::vector<CEPH_ITEM> items;
    const IMAGE_TABLE* anchor = nullptr;
    PATIENT_TABLE patient;
};

// Panes without an image give no item. A missing grid gives an empty result, which
// FindAnchorAndPatient later turns into its message.
std::vector<CEPH_ITEM> ItemsFromPanes(const CListCtrlImg& list, CImageViewWnd* grid)
{
    std::vector<CEPH_ITEM> out;
    if (!grid)
        return out;
    // Only panes inside the current layout count: with 16 panes and a 2 by 2 layout, min(16, 4)
    // visits the first 4.
    const int count = std::min(grid->PaneCount(), grid->Columns() * grid->Rows());
    for (int i = 0; i < count; ++i) {
        CImageWnd* pane = grid->Pane(i);
        CMedImage* image = pane ? pane->Image() : nullptr;
        if (!image)
            continue;
        CEPH_ITEM item;
        item.loadedPath = image->m_strFilePath;
        item.fileName = NamePart(image->m_strFilePath);
        item.typeCode = image->m_strTypeCode;
        item.typeCodeSub = image->m_strTypeCodeSub;
        // The list's record gives the image its own storage and stored file.
        for (int r = 0; r < list.RecordCount() && !item.record; ++r) {
            const IMAGE_TABLE* rec = list.Record(r);
            // Names are compared without their folders and the first match wins. Blank record
            // names are passed over, since they would equal the empty name of a pane without a
            // file path.
            if (rec && !rec->FILE_NAME.isEmpty() && NamePart(rec->FILE_NAME) == item.fileName)
                item.record = rec;
        }
        out.push_back(item);
    }
    return out;
}

// Keeps the order of SelectedRows(), so the first row with a record becomes the front item, from
// which the anchor is sought.
std::vector<CEPH_ITEM> ItemsFromRows(const CListCtrlImg& list)
{
    std::vector<CEPH_ITEM> out;
    for (int row : list.SelectedRows()) {
        const IMAGE_TABLE* rec = list.Record(row);
        if (!rec)
            continue;
        CEPH_ITEM item;
        item.fileName = NamePart(rec->FILE_NAME);
        item.typeCode = rec->TYPE_CODE;
        item.typeCodeSub = rec->TYPE_CODE_SUB;
        item.record = rec;
        out.push_back(item);
    }
    return out;
}

// Anchor and patient; false (the list's message shown) when either is missing.
bool FindAnchorAndPatient(QWidget* parent, const CListCtrlImg& list, CSelPatForm* panel, CEPH_RUN* run)
{
    // The anchor is the list's record for the front item. It decides the patient, and LaunchDAriv
    // takes the study date from it. Without items there is no anchor, and the run ends in the
    // message below.
    if (!run->items.empty()) {
        const QString& first = run->items.front().fileName;
        for (int r = 0; r < list.RecordCount() && !run->anchor; ++r) {
            const IMAGE_TABLE* rec = list.Record(r);
            // Every string contains the empty string, so without the blank check the first unnamed
            // record would become the anchor.
            if (rec && !rec->FILE_NAME.isEmpty() && first.contains(rec->FILE_NAME))
                run->anchor = rec;
        }
    }
    const PATIENT_TABLE* patient = nullptr;
    // The patient is looked up by the anchor's PATIENT_ID, so the selection in the patient list
    // plays no part.
    if (run->anchor && panel && panel->PatientList()) {
        CListCtrlPat* pats = panel->PatientList();
        for (int i = 0; i < pats->RecordCount() && !patient; ++i) {
            const PATIENT_TABLE* p = pats->Record(i);
            if (p && p->PATIENT_ID == run->anchor->PATIENT_ID)
                patient = p;
        }
    }
    if (!run->anchor || !patient) {
        MessageBox(parent, GetMultiString(19, 60));
        return false;
    }
    run->patient = *patient;
    return true;
}

// Each image's stored file under its own storage; false (the storage message shown) when a share cannot be reached.
bool ResolveSources(QWidget* parent, STORE_CONTEXT& store, CEPH_RUN* run)
{
    for (CEPH_ITEM& item : run->items) {
        if (!item.record) {
            // A pane whose image the list does not hold: the file it was loaded from.
            item.source = QFileInfo(item.loadedPath).isFile() ? item.loadedPath : QString();
            continue;
        }
        QString root;
        int index = -1;
        // Only a failed share ends the whole hand-off. Any other storage result, or a record whose
        // files cannot be resolved, is logged and leaves the source empty, and the loop goes on.
        const STORE_CONTEXT::Root found = store.RootOf(item.record->STORAGE_NUM, &root, &index);
        if (found == STORE_CONTEXT::Root::ShareFailed) {
            MessageBox(parent, store.ShareFailureText(index), GetMultiString(20, 3));
            return false;
        }
        IMAGE_FILES files;
        if (found == STORE_CONTEXT::Root::Ok && ResolveImageFiles(root, *item.record, &files))
            item.source = files.stored;
        else
            store.Log(QStringLiteral("ceph hand-off: no stored file for ") + item.record->SOPINSTANCE_UID);
    }
    return true;
}

// Names that would leave the program's folder are not handed over.
void DropUnsafeNames(const STORE_CONTEXT& store, std::vector<CEPH_ITEM>* items)
{
    std::vector<CEPH_ITEM> kept;
    for (CEPH_ITEM& item : *items) {
        if (IsSafeComponent(item.fileName))
            kept.push_back(std::move(item));
        else
            store.Log(QStringLiteral("ceph hand-off: file name skipped: ") + item.fileName);
    }
    *items = std::move(kept);
}

void ShowHandOffFailure(QWidget* parent, const QString& path, const QString& why)
{
    MessageBox(parent, GetMultiString(19, 61) + QStringLiteral("\r\n") + path + QStringLiteral("\r\n") + why,
               GetMultiString(20, 3));
}

// Opens the hand-off file afresh; false (message shown) when it cannot be written.
bool OpenHandOff(QWidget* parent, const QString& path, QFile* file)
{
    // exists() follows links and is false for a link whose target is gone, hence the second test.
    // Removing the old entry first keeps the new text from being written through a link into
    // another file.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        RemoveStoredFile(path);
    file->setFileName(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ShowHandOffFailure(parent, path, file->errorString());
        return false;
    }
    return true;
}

// Closes the file whatever happened before, so callers also come here after a failed write.
// Success needs all three: the caller's writes, the flush and an error-free close.
bool CloseHandOff(QWidget* parent, QFile* file, bool written)
{
    const bool flushed = file->flush();
    // The error text is fetched before close(), because closing a QIODevice clears it.
    const QString why = file->errorString();
    file->close();
    if (written && flushed && file->error() == QFileDevice::NoError)
        return true;
    ShowHandOffFailure(parent, file->fileName(), why);
    return false;
}

// What both programs do before their lines: the anchor and the patient, every image's source reached, unsafe
// names dropped, and the hand-off file opened. False (its message shown) when nothing may be handed over.
bool PrepareHandOff(CListCtrlImg* list, CONFIG_INFO& cfg, CSelPatForm* panel, const QString& path, CEPH_RUN* run,
                    STORE_CONTEXT* store, QFile* file)
{
    // The anchor is fixed from the full item list, before any name is dropped, so it stays set
    // even if the front item is skipped later.
    if (!FindAnchorAndPatient(list, *list, panel, run))
        return false;
    *store = STORE_CONTEXT::FromConfig(cfg);
    const bool reached = ResolveSources(list, *store, run);
    // Done before the early return, so that the flags also reach the configuration when a later
    // share failed.
    store->CopyConnectedFlagsTo(cfg);
    if (!reached)
        return false;
    // Must run before the caller writes its head: LaunchTeskCeph puts the item count there. With
    // three items and one refused name the head gets 2, matching the entries that follow.
    DropUnsafeNames(*store, &run->items);
    // Opened last, so a missing patient or an unreachable share leaves an earlier hand-off file
    // untouched.
    return OpenHandOff(list, path, file);
}

} // namespace

void CListCtrlImg::LaunchDAriv()
{
    if (!m_pConfig)
        return;
    const CONFIG_INFO& cfg = *m_pConfig;
    const QString ini = cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : cfg.m_strIniPath;
    const int entry = cfg.FindViewerIndex(5);
    QString programPath = entry >= 0 ? cfg.m_strViewerPath[entry] : QString();
    // The viewer table comes first; the ini entry is read only when the table has no path. If both
    // are empty, the launch ends without a message.
    if (programPath.isEmpty())
        programPath = GetPrivateProfileString(QStringLiteral("3D"), QStringLiteral("DARIV_PATH"), QString(), ini).left(260);
    if (programPath.isEmpty())
        return;
    const QString program = tz::ToNativePath(programPath);
    const QString folder = QFileInfo(program).absolutePath();
    const int carpus = GetPrivateProfileInt(QStringLiteral("3D"), QStringLiteral("dariv_carpus"), 42, ini);
    const int tmj = GetPrivateProfileInt(QStringLiteral("3D"), QStringLiteral("dariv_tmj"), 43, ini);

    CWaitCursor wait;
    CSelPatForm* panel = Panel();
    CEPH_RUN run;
    run.items = ItemsFromPanes(*this, panel ? panel->Grid() : nullptr);
    STORE_CONTEXT store;
    QFile file;
    // The text file goes into the program's own folder, while the images go to TempDown. On false
    // the user has already been told, so nothing more is shown here.
    if (!PrepareHandOff(this, *m_pConfig, panel, tz::JoinPath(folder, QStringLiteral("test.txt")), &run, &store, &file))
        return;
    bool written = WriteAnsiString(DarivHeadText(run.patient, run.anchor->STUDY_DATE), file);
    const QString tempDown = OwnTempDown(cfg);
    QDir().mkpath(tempDown);
    int modality = 0;
    for (const CEPH_ITEM& item : run.items) {
        // After a failed write no further image is exported; the failure is reported once, by
        // CloseHandOff.
        if (!written)
            break;
        // The previous image's modality is passed back in, starting from 0, so the result may
        // depend on the item order. Don't reorder the items or reset the value inside the loop.
        modality = DarivModality(CephCodeNumber(item.typeCode), CephCodeNumber(item.typeCodeSub), carpus, tmj, modality);
        CEPH_EXPORT job;
        job.source = item.source;
        job.destination = tz::JoinPath(tempDown, item.fileName);
        job.clientCopy = cfg.m_nFileType != 0;
        job.printHospitalName = cfg.m_bPrintHospitalName != 0;
        job.hospitalName = cfg.m_strHospitalName;
        job.lookupSpacing = [this](const QString& uid) { return DownloadQueryImageInfo(uid, false); };
        ExportCephImage(job);
        written = WriteAnsiString(DarivImageText(modality, tz::ToWindowsPath(job.destination)), file);
    }
    if (written)
        written = WriteAnsiString(DarivTailText(), file);
    // The file has to be closed before the start below, or the program could find text still
    // sitting in the buffer.
    if (!CloseHandOff(this, &file, written))
        return;

    if (!QFileInfo(program).isFile()) {
        MessageBox(this, QStringLiteral("DAriv is not founded"));
        return;
    }
    // The bare file name is enough because the program starts with its own folder as working
    // directory, where test.txt was just written.
    if (ExecuteProgram(program, {QStringLiteral("test.txt")}, folder) != 0)
        MessageBox(this, QStringLiteral("DAriv Launch Error!"));
}

void CListCtrlImg::LaunchTeskCeph()
{
    if (!m_pConfig)
        return;
    const CONFIG_INFO& cfg = *m_pConfig;
    const QString ini = cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : cfg.m_strIniPath;
    const int entry = cfg.FindViewerIndex(7);
    QString programPath = entry >= 0 ? cfg.m_strViewerPath[entry] : QString();
    // Unlike in LaunchDAriv, a configured path is also given up when no file exists there. The
    // registry comes next, and the ini entry with its default is used only if the registry read
    // fails.
    if (programPath.isEmpty() || !QFileInfo(tz::ToNativePath(programPath)).isFile()) {
        QString fromRegistry;
        if (tz::RegReadString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph"), QStringLiteral("ExcutePath"),
                              &fromRegistry))
            programPath = fromRegistry.left(260);
        else
            programPath = GetPrivateProfileString(QStringLiteral("3D"), QStringLiteral("TeskCephPath"),
                                                  QStringLiteral("C:\\TeskCeph\\TeskCeph.exe"), ini)
                              .left(260);
    }
    const QString program = tz::ToNativePath(programPath);
    const QString folder = QFileInfo(program).absolutePath();

    CWaitCursor wait;
    CSelPatForm* panel = Panel();
    // On the patient page the selected rows go, elsewhere what the viewer shows.
    const bool patientPage = !panel || !panel->Tabs() || panel->Tabs()->CurrentTab() == 0;
    CEPH_RUN run;
    run.items = patientPage ? ItemsFromRows(*this) : ItemsFromPanes(*this, panel ? panel->Grid() : nullptr);
    STORE_CONTEXT store;
    QFile file;
    if (!PrepareHandOff(this, *m_pConfig, panel, tz::JoinPath(folder, QStringLiteral("argument.txt")), &run, &store, &file))
        return;
    const QByteArray mark = TeskCephFileMark();
    // The mark has to be the first bytes of the file. If it is not written in full, the head is
    // not attempted and the loop exports nothing.
    bool written = file.write(mark) == mark.size() &&
                   WriteAnsiString(TeskCephHeadText(run.patient, int(run.items.size())), file);
    TESKCEPH_CODES codes;
    int index = 0;
    for (const CEPH_ITEM& item : run.items) {
        if (!written)
            break;
        // The codes of the previous image go in again, so the item order matters here as well.
        codes = TeskCephCodes(CephCodeNumber(item.typeCode), CephCodeNumber(item.typeCodeSub), codes);
        CEPH_EXPORT job;
        job.source = item.source;
        // Only the last suffix is replaced: "a.b.dcm" becomes "a.b.bmp".
        job.destination = tz::JoinPath(folder, QFileInfo(item.fileName).completeBaseName() + QStringLiteral(".bmp"));
        job.clientCopy = cfg.m_nFileType != 0;
        job.printHospitalName = cfg.m_bPrintHospitalName != 0;
        job.hospitalName = cfg.m_strHospitalName;
        job.teskCephCompanions = true;
        job.lookupSpacing = [this](const QString& uid) { return DownloadQueryImageInfo(uid, true); };
        const CEPH_EXPORT_RESULT done = ExportCephImage(job);
        // The exact text "0" stands for no usable spacing, and the file's own value steps in: "0"
        // with a file value of "0.1" gives "0.1", while "0.125" is kept.
        const QString pitch = done.spacing == QLatin1String("0") ? done.fileSpacing : done.spacing;
        written = WriteAnsiString(TeskCephImageText(index++, codes, pitch, tz::ToWindowsPath(job.destination)), file);
    }
    if (written)
        written = WriteAnsiString(TeskCephTailText(), file);
    if (!CloseHandOff(this, &file, written))
        return;
    // No argument is passed; argument.txt lies in the program's folder.
    ExecuteProgram(program, {}, QString());
}

// Serves as the spacing lookup of both exports: LaunchDAriv asks with scaled false, LaunchTeskCeph
// with true.
QString CListCtrlImg::DownloadQueryImageInfo(const QString& sopInstanceUid, bool scaled) const
{
    return PixelSpacingText(m_pDB, sopInstanceUid, scaled);
}

// Returns 0 once the program has started and 1 when it could not be. Nothing waits for it to end,
// so 0 says nothing about its work. A set m_fnExecuteProgram replaces the start entirely and
// supplies the result.
int CListCtrlImg::ExecuteProgram(const QString& program, const QStringList& arguments, const QString& workDir)
{
    if (m_fnExecuteProgram)
        return m_fnExecuteProgram(program, arguments, workDir);
    QString error;
    const pid_t pid = tz::StartProcess(program, arguments, workDir, &error);
    if (pid <= 0)
        return 1;
    tz::ReleaseProcess(pid);
    return 0;
}
