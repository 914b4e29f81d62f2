/*
 * Hands the viewer's selected images to two outside programs. Each run collects the selected
 * panes, finds the patient by the first record's PATIENT_ID, then writes a text file of head,
 * image and tail rows while exporting one picture per image. The program is started only when that
 * file closed without error and no storage share failed on the way. The commands reach the grid as
 * callbacks set by InstallCephLaunch, which also sets the retake one.
 */
#include "CephLaunch.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CListCtrlPat.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CephHandOff.h"
#include "ImageFiles.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "Registry.h"
#include "Retake.h"
#include "StoreContext.h"
#include "TextFileWrite.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <optional>
#include <vector>

namespace {

QString MainIniOf(const CONFIG_INFO* cfg)
{
    return cfg && !cfg->m_strIniPath.isEmpty() ? cfg->m_strIniPath : GetMainIniPath();
}

// The text after the last separator of either kind.
QString NamePart(const QString& path)
{
    // With no separator both searches give -1, so the cut starts at 0 and the whole text is the
    // name; "D:\a/b.dcm" gives "b.dcm".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

// One selected pane's image and the load record it came from (null when the viewer holds none for it).
struct PANE_ITEM {
    // Both pointers borrow from the grid, record from its m_LoadList, so an item must not outlive
    // a change there.
    const CMedImage* image = nullptr;
    const IMAGE_TABLE* record = nullptr;
};

// The first load record whose FILE_NAME occurs in the file the image was loaded from.
const IMAGE_TABLE* RecordOfImage(const CImageViewWnd& grid, const CMedImage& image)
{
    // An empty FILE_NAME is passed over because every path contains the empty string, and such a
    // record would match any image.
    for (const IMAGE_TABLE& record : grid.m_LoadList)
        if (!record.FILE_NAME.isEmpty() && image.m_strFilePath.contains(record.FILE_NAME))
            return &record;
    return nullptr;
}

// The selected panes of the current layout, in index order.
std::vector<PANE_ITEM> SelectedPanes(const CImageViewWnd& grid)
{
    std::vector<PANE_ITEM> out;
    // Panes may exist beyond the layout shown: with 16 panes in a 2 by 2 layout only the first 4
    // are looked at.
    const int count = std::min(grid.PaneCount(), grid.Columns() * grid.Rows());
    for (int i = 0; i < count; ++i) {
        const CImageWnd* pane = grid.Pane(i);
        if (!pane || !pane->m_bActive || !pane->Image())
            continue;
        out.push_back({pane->Image(), RecordOfImage(grid, *pane->Image())});
    }
    return out;
}

// Returns a copy, so the caller does not depend on the list's rows afterwards. No panel, no list
// and no matching PATIENT_ID all give an empty result.
std::optional<PATIENT_TABLE> PatientOf(CSelPatForm* panel, const IMAGE_TABLE& record)
{
    CListCtrlPat* list = panel ? panel->PatientList() : nullptr;
    for (int i = 0; list && i < list->RecordCount(); ++i)
        if (const PATIENT_TABLE* p = list->Record(i); p && p->PATIENT_ID == record.PATIENT_ID)
            return *p;
    return std::nullopt;
}

void ShowNothingToHandOver(QWidget* parent) { MessageBox(parent, GetMultiString(19, 60), QString(), MB_OK); }

void ShowHandOffFailure(QWidget* parent, const QString& path, const QString& why)
{
    MessageBox(parent, GetMultiString(19, 61) + QStringLiteral("\r\n") + path + QStringLiteral("\r\n") + why,
               GetMultiString(20, 3), MB_OK);
}

// An argument file written afresh, its rows kept until it is closed whole; a program is started only after Close
// said true.
class ArgumentFile {
public:
    // Removes the old file first, so rows of an earlier hand-off cannot remain. A failed opening
    // is told at once and remembered in m_shown, so that Close does not tell it again.
    ArgumentFile(QWidget* parent, const QString& path) : m_parent(parent)
    {
        if (StoredFileExists(path))
            RemoveStoredFile(path);
        m_file.setFileName(path);
        m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!m_ok)
            ShowHandOffFailure(m_parent, path, m_file.errorString());
        m_shown = !m_ok;
    }
    bool IsOpen() const { return m_ok; }
    void Write(const QString& rows)
    {
        // After one failed write the later rows are dropped and m_ok stays false, which makes
        // Close return false.
        if (m_ok)
            m_ok = WriteUtf8String(rows, m_file);
    }
    bool Close()
    {
        if (!m_file.isOpen())
            return false;
        // Flushing brings out errors of rows still in the buffer. The error text is fetched before
        // close, which clears it.
        const bool flushed = m_file.flush();
        const QString why = m_file.errorString();
        m_file.close();
        m_ok = m_ok && flushed && m_file.error() == QFileDevice::NoError;
        if (!m_ok && !m_shown)
            ShowHandOffFailure(m_parent, m_file.fileName(), why);
        return m_ok;
    }

private:
    QWidget* m_parent;
    QFile m_file;
    bool m_ok = false;
    bool m_shown = false;
};

// The stored file of a record under its own storage (found by STORAGE_NO); empty when it cannot be named. False
// when the record's share cannot be reached (its message shown).
bool StoredFileOf(QWidget* parent, STORE_CONTEXT& store, const IMAGE_TABLE& record, QString* stored)
{
    // Three outcomes: a resolved path and true; an empty path and true, with a log line, when the
    // storage or the file cannot be resolved; false when the share fails, on which both callers
    // stop the hand-off.
    stored->clear();
    QString root;
    int index = -1;
    const STORE_CONTEXT::Root found = store.RootOf(record.STORAGE_NUM, &root, &index);
    if (found == STORE_CONTEXT::Root::ShareFailed) {
        MessageBox(parent, store.ShareFailureText(index), GetMultiString(20, 3), MB_OK);
        return false;
    }
    IMAGE_FILES files;
    QString why;
    if (found == STORE_CONTEXT::Root::Ok && ResolveImageFiles(root, record, &files, &why))
        *stored = files.stored;
    else
        store.Log(QStringLiteral("ceph hand-off: no stored file for %1 %2").arg(record.SOPINSTANCE_UID, why));
    return true;
}

// The program folder's TempDown, where DAriv's pictures go.
QString OwnTempDown(const CONFIG_INFO& cfg)
{
    if (!cfg.m_strLocalTempDownPath.isEmpty())
        return tz::ToNativePath(cfg.m_strLocalTempDownPath);
    return tz::JoinPath(cfg.m_strAppPath.isEmpty() ? tz::ProgramFolder() : tz::ToNativePath(cfg.m_strAppPath),
                        QStringLiteral("TempDown"));
}

// Fills in what both programs' exports share; the callers add their own spacing lookup and, for
// TeskCeph, the companions flag. Any file type but 0 sets clientCopy.
CEPH_EXPORT ExportJob(const CONFIG_INFO& cfg, const QString& source, const QString& destination)
{
    CEPH_EXPORT job;
    job.source = source;
    job.destination = destination;
    job.clientCopy = cfg.m_nFileType != 0;
    job.printHospitalName = cfg.m_bPrintHospitalName != 0;
    job.hospitalName = cfg.m_strHospitalName;
    return job;
}

} // namespace

QString TeskCephProgramPath(const QString& mainIni)
{
    QString path;
    // A registry value that is present but empty counts as missing and falls through to the
    // settings file.
    if (!tz::RegReadString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph"), QStringLiteral("ExcutePath"), &path) ||
        path.isEmpty())
        path = GetPrivateProfileString(QStringLiteral("3D"), QStringLiteral("TeskCephPath"),
                                       QStringLiteral("C:\\TeskCeph\\TeskCeph.exe"), mainIni);
    // Whichever source gave it, the path is cut to 259 characters; DarivProgramPath cuts only the
    // settings file's value.
    return tz::ToNativePath(path.left(259));
}

QString DarivProgramPath(const CONFIG_INFO& cfg, const QString& mainIni)
{
    // A negative index means no such entry. An entry with an empty path falls back to the settings
    // file just the same.
    const int entry = cfg.FindViewerIndex(5);
    QString path = entry >= 0 ? cfg.m_strViewerPath[entry] : QString();
    if (path.isEmpty())
        path = GetPrivateProfileString(QStringLiteral("3D"), QStringLiteral("DARIV_PATH"), QString(), mainIni).left(259);
    return path.isEmpty() ? QString() : tz::ToNativePath(path);
}

void RunViewerTeskCeph(CImageViewWnd* grid, CSelPatForm* panel)
{
    CONFIG_INFO* cfg = grid ? grid->Config() : nullptr;
    if (!cfg)
        return;
    CWaitCursor wait;
    const QString program = TeskCephProgramPath(MainIniOf(cfg));
    const QString folder = QFileInfo(program).absolutePath();

    // Images whose names would lead out of the program's folder are not handed over.
    std::vector<const IMAGE_TABLE*> records;
    for (const PANE_ITEM& item : SelectedPanes(*grid))
        if (item.record && IsSafeComponent(item.record->FILE_NAME))
            records.push_back(item.record);
    if (records.empty()) {
        ShowNothingToHandOver(grid);
        return;
    }
    // The first record decides the patient for the whole file; the other records are not compared
    // with it.
    const std::optional<PATIENT_TABLE> patient = PatientOf(panel, *records.front());
    if (!patient) {
        ShowNothingToHandOver(grid);
        return;
    }

    QDir().mkpath(folder);
    ArgumentFile file(grid, tz::JoinPath(folder, QStringLiteral("argument.txt")));
    if (!file.IsOpen())
        return;
    STORE_CONTEXT store = STORE_CONTEXT::FromConfig(*cfg);
    // The head states the number of images, so the records had to be filtered before this. Each
    // one then writes one image block, unless a failed share ends the loop, and in that case the
    // program is not started.
    file.Write(TeskCephHeadText(*patient, int(records.size())));
    TESKCEPH_CODES codes;
    int index = 0;
    bool reached = true;
    for (const IMAGE_TABLE* record : records) {
        // The previous image's codes go in as well, so the order of the records matters to the
        // result.
        codes = TeskCephCodes(CephCodeNumber(record->TYPE_CODE), CephCodeNumber(record->TYPE_CODE_SUB), codes);
        QString source;
        reached = StoredFileOf(grid, store, *record, &source);
        if (!reached)
            break;
        const qsizetype dot = record->FILE_NAME.lastIndexOf(QLatin1Char('.'));
        // Only the text after the last dot is replaced: "a.b.dcm" becomes "a.b.bmp".
        const QString bmp = tz::JoinPath(folder, (dot >= 0 ? record->FILE_NAME.left(dot) : QString()) + QStringLiteral(".bmp"));
        CEPH_EXPORT job = ExportJob(*cfg, source, bmp);
        job.teskCephCompanions = true;
        job.lookupSpacing = [grid](const QString& uid) { return grid->DownloadQueryImageInfo(uid, true); };
        const CEPH_EXPORT_RESULT done = ExportCephImage(job);
        // A spacing of "0" stands for none found, and the file's own spacing is written instead;
        // "0.1" would be kept.
        const QString pitch = done.spacing == QLatin1String("0") ? done.fileSpacing : done.spacing;
        file.Write(TeskCephImageText(index++, codes, pitch, tz::ToWindowsPath(bmp)));
    }
    // Done before the early return below, so the flags reach the configuration even when the
    // hand-off stops.
    store.CopyConnectedFlagsTo(*cfg);
    file.Write(TeskCephTailText());
    // Close stands first in the condition so that the file is closed, and its error shown, even
    // when a share failed.
    if (!file.Close() || !reached)
        return;

    QThread::msleep(50);
    QString error;
    // A failed start is only logged here, whereas RunViewerDAriv also shows a message.
    const pid_t pid = tz::StartProcess(tz::ResolveProgramFile(program), {}, QString(), &error);
    if (pid > 0)
        tz::ReleaseProcess(pid);
    else
        store.Log(QStringLiteral("TeskCeph not started: ") + error);
}

void RunViewerDAriv(CImageViewWnd* grid, CSelPatForm* panel)
{
    CONFIG_INFO* cfg = grid ? grid->Config() : nullptr;
    if (!cfg)
        return;
    const QString ini = MainIniOf(cfg);
    // The two type codes are settings, 42 and 43 when absent, and serve DarivModality in the loop
    // below.
    const int carpus = GetPrivateProfileInt(QStringLiteral("3D"), QStringLiteral("dariv_carpus"), 42, ini);
    const int tmj = GetPrivateProfileInt(QStringLiteral("3D"), QStringLiteral("dariv_tmj"), 43, ini);
    const QString program = DarivProgramPath(*cfg, ini);
    if (program.isEmpty()) {
        MessageBox(grid, GetMultiString(20, 21), QString(), MB_OK);
        return;
    }
    const QString folder = QFileInfo(program).absolutePath();
    const QString programFile = tz::JoinPath(folder, QFileInfo(program).fileName());

    CWaitCursor wait;
    const std::vector<PANE_ITEM> items = SelectedPanes(*grid);
    // The first pane supplies the patient and the study date, so without its record nothing is
    // handed over, even if later panes have theirs.
    if (items.empty() || !items.front().record) {
        ShowNothingToHandOver(grid);
        return;
    }
    const std::optional<PATIENT_TABLE> patient = PatientOf(panel, *items.front().record);
    if (!patient) {
        ShowNothingToHandOver(grid);
        return;
    }

    ArgumentFile file(grid, tz::JoinPath(folder, QStringLiteral("test.txt")));
    if (!file.IsOpen())
        return;
    STORE_CONTEXT store = STORE_CONTEXT::FromConfig(*cfg);
    const QString tempDown = OwnTempDown(*cfg);
    QDir().mkpath(tempDown);
    file.Write(DarivHeadText(*patient, items.front().record->STUDY_DATE));
    int modality = 0;
    bool reached = true;
    for (const PANE_ITEM& item : items) {
        // A pane without its own record has no stored file to hand over; another image's would be wrong.
        const QString name = NamePart(item.image->m_strFilePath);
        if (!item.record || !IsSafeComponent(name)) {
            store.Log(QStringLiteral("DAriv hand-off: pane image passed over: ") + item.image->m_strFilePath);
            continue;
        }
        // Like the TeskCeph codes, the modality is worked out with the previous image's value at
        // hand, starting from 0. A pane passed over above leaves it unchanged.
        modality = DarivModality(CephCodeNumber(item.image->m_strTypeCode), CephCodeNumber(item.image->m_strTypeCodeSub),
                                 carpus, tmj, modality);
        QString source;
        reached = StoredFileOf(grid, store, *item.record, &source);
        if (!reached)
            break;
        // The picture keeps the name of the file the image was loaded from, not the record's
        // FILE_NAME; the test above made sure it is a single name that stays inside TempDown.
        const QString target = tz::JoinPath(tempDown, name);
        CEPH_EXPORT job = ExportJob(*cfg, source, target);
        job.lookupSpacing = [grid](const QString& uid) { return grid->DownloadQueryImageInfo(uid, false); };
        ExportCephImage(job);
        file.Write(DarivImageText(modality, tz::ToWindowsPath(target)));
    }
    store.CopyConnectedFlagsTo(*cfg);
    file.Write(DarivTailText());
    if (!file.Close() || !reached)
        return;

    // The program reads its file by the relative name: it starts in its own folder (ours stays as it is).
    QThread::msleep(1000);
    // Tested apart from the start, so that a missing program gets its own message.
    if (!QFileInfo(programFile).isFile()) {
        MessageBox(grid, QStringLiteral("DAriv is not founded"), QString(), MB_OK);
        return;
    }
    QString error;
    const pid_t pid = tz::StartProcess(programFile, {QStringLiteral("test.txt")}, folder, &error);
    if (pid <= 0) {
        store.Log(QStringLiteral("DAriv not started: ") + error);
        MessageBox(grid, QStringLiteral("DAriv Launch Error!"), QString(), MB_OK);
        return;
    }
    tz::ReleaseProcess(pid);
}

// The grid stores these callbacks, which may run after either widget is gone. QPointer turns null
// then: without the grid a command does nothing, and without the panel the two hand-offs find no
// patient and say so.
void InstallCephLaunch(CImageViewWnd* grid, CSelPatForm* panel)
{
    if (!grid)
        return;
    const QPointer<CImageViewWnd> g(grid);
    const QPointer<CSelPatForm> p(panel);
    grid->m_fnRunTeskCeph = [g, p] {
        if (g)
            RunViewerTeskCeph(g, p);
    };
    grid->m_fnRunDAriv = [g, p] {
        if (g)
            RunViewerDAriv(g, p);
    };
    grid->m_fnRetake = [g, p] {
        if (g)
            RunRetake(g, p);
    };
}
