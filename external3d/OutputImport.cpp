// The screenshots the outside 3D viewers leave behind, stored as 3D CT captures: the watcher's loop, its three folder
// imports and the store of one capture.
#include "OutputImport.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CMedImage.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "CaptureHandOuts.h"
#include "CaptureImport.h"
#include "DicomUid.h"
#include "ImageData.h"
#include "ImageInfo.h"
#include "ImageKit.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "PatientData.h"
#include "WindowMessage.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

// The studies made for captures whose 3D record has none (process lifetime).
std::atomic<int> g_studyCounter{0};

const QString kPatientInfoSection = QStringLiteral("Patient Information");

// A value of PatientInfo.ini as its 256-character buffer holds it.
QString PatientInfoValue(const QString& ini, const char* key)
{
    return tz::IniFile::ReadString(ini, kPatientInfoSection, QLatin1String(key)).left(255);
}

// Eight ASCII digits are enough to pass; the calendar is not checked, so a month of 13 is
// accepted. The check is about the text being fit for a folder name.
bool IsStudyDate(const QString& date)
{
    if (date.size() != 8)
        return false;
    return std::all_of(date.begin(), date.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// What the user is shown when the statement failed: the statement with the values it was given.
QString InsertStatementText(const IMAGE_TABLE& r)
{
    // The order here must match the column list in the text below, value for column: a field added
    // to one has to be added at the same place in the other. The result is shown and logged, not
    // executed.
    const QStringList values = {r.SOPINSTANCE_UID, r.STUDY_UID,   r.SERIES_UID,    r.PATIENT_ID, r.SERIES_NUM,
                                r.IMAGE_NUM,       r.FILE_NAME,   r.FILE_PATH,     r.STORAGE_NUM, r.TYPE_CODE,
                                r.TYPE_CODE_SUB,   r.STUDY_DATE,  r.STUDY_TIME,    r.MODALITY};
    QStringList quoted;
    for (const QString& v : values)
        quoted << QLatin1Char('\'') + v + QLatin1Char('\'');
    return QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, "
                          "IMAGE_NUM, FILE_NAME, FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, "
                          "STUDY_TIME, MODALITY) VALUES (%1)")
        .arg(quoted.join(QStringLiteral(", ")));
}

QString PatientUpdateText(const QString& patientId, const QString& date, const QString& dateTime)
{
    // The three values go in with one arg() call, so a percent sign followed by a digit inside a
    // value is not taken for a placeholder.
    return QStringLiteral("UPDATE patient SET LAST_STUDY_DATE = '%1', LAST_STUDY_DTTM = '%2' WHERE PATIENT_ID = '%3'")
        .arg(date, dateTime, patientId);
}

} // namespace

QString InVivoCaptureFolder()
{
    return tz::ToNativePath(QStringLiteral("C:/Tesk-Zirure/Invivo/"));
}

// Builds the instance UID as series UID, dot, then second, milliseconds and index without leading
// zeros. With series 1.2.3, "07045" and index 2 the tail is "070452", cut to "70452", which gives
// 1.2.3.70452. The cut stops at one character, so a tail of zeros becomes "0". When the result
// does not pass IsValidUid, a new UID unrelated to the series takes its place.
QString Capture3DSopUid(const QString& seriesUid, const QString& secondAndMs, int index)
{
    QString tail = secondAndMs + QString::number(index);
    // "%02d%03d" starts with a zero in the first ten seconds of a minute; a UID component may not.
    while (tail.size() > 1 && tail.startsWith(QLatin1Char('0')))
        tail.remove(0, 1);
    const QString uid = seriesUid + QLatin1Char('.') + tail;
    return tz::IsValidUid(uid) ? uid : QString::fromLatin1(tz::NewUid());
}

Viewer3DOutputImport::Viewer3DOutputImport(CViriVedozaView* view)
    : m_view(view)
{
}

Viewer3DOutputImport::~Viewer3DOutputImport() = default;

// The session is made on first use and then kept, so the captures of later batches share its
// database access. The reference stays valid as long as this object lives.
const CJobSession& Viewer3DOutputImport::Job()
{
    // Made with the walk's copy; SetConfig and Walk renew it.
    if (!m_job)
        m_job = std::make_unique<CJobSession>(m_view->SessionPtr(), m_cfg);
    return *m_job;
}

// ---- configuration ----

void Viewer3DOutputImport::SetConfig(const CONFIG_INFO& cfg)
{
    {
        // Two copies are kept: the shared one, which another thread may write under the lock, and
        // m_cfg, which the walk reads without a lock. Since m_cfg is written here unlocked, this
        // call must not run at the same time as a walk.
        std::lock_guard<std::mutex> lock(m_config->lock);
        m_config->cfg = cfg;
        m_config->set = true;
    }
    m_cfg = cfg;
    if (m_job)
        m_job->SetConfig(cfg);
}

bool Viewer3DOutputImport::HasConfig() const
{
    std::lock_guard<std::mutex> lock(m_config->lock);
    return m_config->set;
}

// ---- loop ----

bool Viewer3DOutputImport::KeepRunning() const
{
    if (m_keepRunning)
        return m_keepRunning();
    return m_view && m_view->m_bViewerWatchRun.load() != 0;
}

// Waits in slices of at most kCycleSleepMs so that a stop is noticed between them. True means the
// whole time has passed, false that the watcher was stopped; callers leave their loop on false.
bool Viewer3DOutputImport::Sleep(int ms) const
{
    if (m_sleep)
        return m_sleep(ms);
    QElapsedTimer t;
    t.start();
    while (KeepRunning()) {
        const qint64 left = ms - t.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(ulong(std::min<qint64>(left, kCycleSleepMs)));
    }
    return false;
}

// One step of the loop: adds the elapsed time, asks for a fresh configuration when due and walks
// the viewers once kWalkMs has gathered. True when a walk ran and found a viewer kind it handles.
bool Viewer3DOutputImport::Cycle(qint64 elapsedMs)
{
    // A negative difference counts as no time, so a clock that steps back cannot delay the next
    // walk.
    m_acc += std::max<qint64>(0, elapsedMs);
    m_sinceRequest += std::max<qint64>(0, elapsedMs);
    // The configuration belongs to the GUI thread: a copy is asked for on the first cycle and every walk's time.
    if (m_requestConfig && (!m_requested || m_sinceRequest >= kWalkMs)) {
        // The request does not wait for its answer. The copy may arrive some cycles later, and a
        // walk that starts before then works with the previous one.
        m_requestConfig();
        m_requested = true;
        m_sinceRequest = 0;
    }
    // Without a configuration the gathered time is kept, so the first walk starts in the first
    // cycle that finds one instead of after another full interval.
    if (m_acc < kWalkMs || !HasConfig())
        return false;
    return Walk();
}

bool Viewer3DOutputImport::Walk()
{
    {
        // The shared copy is taken over once, before any import, so the whole walk sees one
        // configuration even when a new one arrives meanwhile.
        std::lock_guard<std::mutex> lock(m_config->lock);
        if (m_config->set)
            m_cfg = m_config->cfg;
    }
    if (m_job)
        m_job->SetConfig(m_cfg);
    // One bit per import, gathered in done, so that each import runs at most once per walk however
    // many entries ask for it. With the kinds 1, 8 and 6 the first runs the bmp import, the second
    // skips it and runs the InVivo one, and the third does nothing more. A second run would also
    // count as a second look in Settled and take files too early.
    enum { kBmp = 1, kVura = 2, kInVivo = 4 };
    bool named = false;
    int done = 0;
    auto run = [&](int which) {
        if (done & which)
            return;
        done |= which;
        if (!KeepRunning())
            return;
        if (which == kBmp)
            ImportViewerBmpCaptures();
        else if (which == kVura)
            ImportVuraCaptures();
        else
            ImportInVivoCaptures();
    };
    for (int i = 0; i < kMaxViewers && KeepRunning(); ++i) {
        switch (m_cfg.m_nViewerKind[i]) {
        case 0:
        case 1:
        case 2:
            run(kBmp);
            break;
        case 3:
            run(kVura);
            break;
        case 6:
            run(kInVivo);
            break;
        case 8:
            run(kBmp);
            run(kInVivo);
            break;
        default:
            // Continues the for loop and so passes over the two lines below: an entry of another
            // kind neither counts as named nor resets the time.
            continue;
        }
        named = true;
        // The time is reset only when a handled kind was found. With none configured it stays
        // above the limit, and each following cycle walks again, so a viewer configured later is
        // picked up without a further wait.
        m_acc = 0;
    }
    return named;
}

void Viewer3DOutputImport::RunLoop(const std::function<qint64()>& clock)
{
    qint64 last = clock();
    while (KeepRunning()) {
        const qint64 now = clock();
        // The time given is what passed since the end of the previous cycle, which is the sleep
        // and not the work.
        Cycle(now - last);
        // The time a walk took is not waited for again.
        last = clock();
        if (!Sleep(kCycleSleepMs))
            break;
    }
}

// Body of the watcher's job. It connects a Viewer3DOutputImport to the job's cancel token, the
// view's run flag and the GUI thread, then stays in RunLoop until one of the two stop signals is
// seen.
void Viewer3DOutputWatchThreadProc(CViriVedozaView* view, tz::JobContext& job)
{
    if (!view)
        return;
    Viewer3DOutputImport watch(view);
    const tz::CancelToken token = job.Token();
    // Either signal ends the loop: the run flag of the view or the cancel of the job. The imports
    // ask the same function between files, so a stop takes effect after the capture in hand.
    watch.m_keepRunning = [view, token] { return view->m_bViewerWatchRun.load() != 0 && !token.IsCancelled(); };
    // The reference to watch is sound because the function is stored in watch itself and is called
    // from its loop.
    watch.m_sleep = [&watch, token](int ms) {
        QElapsedTimer t;
        t.start();
        while (watch.KeepRunning()) {
            const qint64 left = ms - t.elapsed();
            if (left <= 0)
                return true;
            // A cancel wakes the token at once; the run flag is looked at every cycle.
            token.SleepFor(int(std::min<qint64>(left, Viewer3DOutputImport::kCycleSleepMs)));
        }
        return false;
    };
    // The posted call holds the shared copy and not watch, so one that runs after this function
    // has returned still writes to living memory.
    const std::shared_ptr<Viewer3DOutputImport::CONFIG_COPY> copy = watch.m_config;
    // Posted calls run only while the view lives; the copy is taken there without making this thread wait.
    watch.m_requestConfig = [&job, view, copy] {
        job.Post([view, copy] {
            std::lock_guard<std::mutex> lock(copy->lock);
            copy->cfg = view->m_Cfg;
            copy->set = true;
        });
    };
    QElapsedTimer clock;
    clock.start();
    watch.RunLoop([&clock] { return clock.elapsed(); });
}

// ---- folders and counts ----

QString Viewer3DOutputImport::OutputFolder() const
{
    return tz::ToNativePath(m_cfg.m_str3DViewerOutput);
}

QString Viewer3DOutputImport::PatientInfoIni() const
{
    const QString out = OutputFolder();
    return out.isEmpty() ? QString() : tz::JoinPath(out, QStringLiteral("PatientInfo.ini"));
}

std::vector<Viewer3DOutputImport::LISTED> Viewer3DOutputImport::ListCaptures(const QString& folder,
                                                                             const QString& pattern, bool skipThumbs)
{
    std::vector<LISTED> out;
    if (folder.isEmpty())
        return out;
    // Plain files only, matched and ordered without regard to case: no folders, links, hidden or special files.
    const QString suffix = pattern.mid(pattern.lastIndexOf(QLatin1Char('.')));
    // Held files and thumbnails are dropped in the loop below, before anything is counted, so a
    // folder with nothing else in it looks empty to the imports. Of the pattern only the part from
    // its last dot is used: "*.tif" becomes ".tif".
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& fi : entries) {
        if (!fi.fileName().endsWith(suffix, Qt::CaseInsensitive) || !fi.isFile())
            continue;
        // The viewers' own thumbnails are never captures.
        if (skipThumbs && fi.fileName().contains(QLatin1String("ThumbCT")))
            continue;
        if (IsHeld(fi.absoluteFilePath(), fi))
            continue;
        out.push_back({fi.absoluteFilePath(), fi.fileName(), fi.size()});
    }
    return out;
}

// True on the second of two looks that show the same names and sizes. Three files appear: the
// first look finds 3 against 0, remembers them and returns false; the next finds the same three
// and returns true. A fourth file, or one that has grown, starts the comparison again.
bool Viewer3DOutputImport::Settled(COUNT_STATE& state, const std::vector<LISTED>& files)
{
    state.count = int(files.size());
    QMap<QString, qint64> sizes;
    for (const LISTED& f : files)
        sizes.insert(f.name, f.size);
    // A file still being written shows another count or another size: the pass waits for the next look.
    if (state.count != state.prevCount || sizes != state.sizes) {
        state.prevCount = state.count;
        state.sizes = sizes;
        return false;
    }
    // Both are cleared once the files are given out, so the next batch needs two looks of its own.
    state.prevCount = 0;
    state.sizes.clear();
    // An empty folder seen after an empty state compares equal and gets this far; it must not
    // start a pass.
    return state.count != 0;
}

// Puts back what Settled cleared when it reported the files as ready. If the list is unchanged on
// the next walk, Settled agrees at once and the pass does not need two more looks.
void Viewer3DOutputImport::Remember(COUNT_STATE& state, const std::vector<LISTED>& files)
{
    state.count = int(files.size());
    state.prevCount = state.count;
    state.sizes.clear();
    for (const LISTED& f : files)
        state.sizes.insert(f.name, f.size);
}

// The list is made before the first file of a pass is stored, and storing takes time. A file that
// has gone or changed its size since then is left for a later pass.
bool Viewer3DOutputImport::StillTheSame(const LISTED& f) const
{
    const QFileInfo fi(f.path);
    return fi.isFile() && fi.size() == f.size;
}

bool Viewer3DOutputImport::TakeBusy()
{
    int expected = 0;
    // Test and set are one atomic step, so of two threads that find the flag free only one gets
    // it.
    return m_view && m_view->Session().m_bImageImportBusy.compare_exchange_strong(expected, 1);
}

// Clears the flag without asking who set it: call it only after a TakeBusy that returned true, or
// another import loses its hold.
void Viewer3DOutputImport::ReleaseBusy()
{
    if (m_view)
        m_view->Session().m_bImageImportBusy = 0;
}

// ---- held files ----

QString Viewer3DOutputImport::HoldContext() const
{
    // A held capture is tried again when what gives it its patient changes.
    const QFileInfo ini(PatientInfoIni());
    // Size and time stand for the content of the file, and a dash for no file. The context is then
    // the patient ID, a bar and this state, so another patient, a rewritten file or one that
    // appears or goes each give a different text.
    const QString iniState = ini.isFile() ? QStringLiteral("%1:%2").arg(ini.size()).arg(ini.lastModified().toMSecsSinceEpoch())
                                          : QStringLiteral("-");
    return Current3DSession().patient.PATIENT_ID + QLatin1Char('|') + iniState;
}

// A file is passed over while its size, its time and the hold context are what they were when it
// was held. Any difference removes the entry, and the file is listed again.
bool Viewer3DOutputImport::IsHeld(const QString& path, const QFileInfo& info)
{
    const auto it = m_held.find(path);
    if (it == m_held.end())
        return false;
    if (it->size == info.size() && it->modified == info.lastModified() && it->context == HoldContext())
        return true;
    m_held.erase(it);
    return false;
}

void Viewer3DOutputImport::Hold(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.isFile())
        return;
    // The key is the absolute path, the same form ListCaptures looks up; a relative key would not
    // be found there.
    m_held.insert(fi.absoluteFilePath(), HELD{fi.size(), fi.lastModified(), HoldContext()});
}

// ---- view ----

void Viewer3DOutputImport::Log(const QString& text) const
{
    if (m_view)
        m_view->Session().WriteLog(text, 0);
}

QString Viewer3DOutputImport::ProgressLabel(int index, int count) const
{
    return CToolbarDlg::ProgressText(GetMultiString(19, 88), index, count);
}

// Runs directly on the GUI thread; from another thread it is queued and not waited for, so the tab
// may change after the capture is already being read. The guard is tested inside the call because
// the view may have gone by then.
void Viewer3DOutputImport::SwitchToPatientTab()
{
    if (!m_view || !KeepRunning())
        return;
    QPointer<CViriVedozaView> guard(m_view);
    auto call = [guard] {
        if (!guard || guard->IsDestroyed())
            return;
        if (IMainTabPanel* tabs = guard->MainWnd(); tabs && CSWMainWnd::IsTabVisible(0))
            tabs->SelectTab(0, 1, 0);
    };
    if (tz::IsGuiThread())
        call();
    else
        QMetaObject::invokeMethod(m_view, call, Qt::QueuedConnection);
}

// Called after the row is written. The record is captured by value, as the queued call can run
// after the caller has returned.
void Viewer3DOutputImport::ShowStored(const IMAGE_TABLE& record)
{
    if (!m_view || !KeepRunning())
        return;
    QPointer<CViriVedozaView> guard(m_view);
    auto call = [guard, record] {
        CSelPatForm* form = guard && !guard->IsDestroyed() ? capimport::SelPatForm(guard) : nullptr;
        if (!form)
            return;
        // The patient shown in the panel and the patient loaded in the grid are compared
        // separately, since they can differ: the first decides about the list entries, the second
        // about loading the picture.
        const bool shown = form->HasCurrentPatient() && form->CurrentPatient().PATIENT_ID == record.PATIENT_ID;
        const bool loaded = form->HasLoadPatient() && form->LoadPatient().PATIENT_ID == record.PATIENT_ID;
        CImageViewWnd* grid = form->Grid();
        if (shown) {
            if (form->ImageList())
                form->ImageList()->AddImage(record);
            if (grid)
                grid->AddLoadRecord(record);
        }
        if (loaded && grid)
            grid->LoadImageRecord(record, true);
    };
    if (tz::IsGuiThread())
        call();
    else
        QMetaObject::invokeMethod(m_view, call, Qt::QueuedConnection);
}

// Gives the patient and volume the captures belong to: those of the last 3D job if it has a
// patient ID, otherwise what the panel shows. The result may still have no patient, and
// StoreCapture then turns to PatientInfo.ini.
VIEWER3D_SESSION Viewer3DOutputImport::ResolveSession()
{
    VIEWER3D_SESSION session = Current3DSession();
    if (!session.patient.PATIENT_ID.isEmpty() || !m_view || !KeepRunning())
        return session;
    // No patient for the last 3D job: the first CT volume of the panel's list and the patient it shows.
    QPointer<CViriVedozaView> guard(m_view);
    VIEWER3D_SESSION taken;
    // This call waits for its result, which is why taken can be filled by reference. The watcher
    // must therefore not hold a lock here that the GUI thread could want.
    const bool found = tz::RunOnGuiThreadResult<bool>([guard, &taken] {
        CSelPatForm* form = guard && !guard->IsDestroyed() ? capimport::SelPatForm(guard) : nullptr;
        if (!form || !form->HasCurrentPatient())
            return false;
        for (const IMAGE_TABLE& r : form->Images()) {
            if (r.TYPE_CODE == QLatin1String("01")) {
                taken.image = r;
                taken.patient = form->CurrentPatient();
                return true;
            }
        }
        return false;
    });
    if (!found)
        return session;
    // Kept as the current session, so the rest of the batch and later passes go to the same
    // patient even if the user selects another one meanwhile.
    SetCurrent3DSession(taken);
    return taken;
}

bool Viewer3DOutputImport::BeginBatch(BATCH* batch)
{
    batch->session = ResolveSession();
    // One stamp serves the whole batch: it starts each file name and tells StoreCapture which
    // captures share a made study. The index separates the files within it.
    batch->stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    batch->seriesNumber = 1;
    const QString studyUid = batch->session.image.STUDY_UID;
    // A record without a study gets a study of its own, in which this batch is series 1.
    if (studyUid.isEmpty() || !tz::IsValidUid(studyUid))
        return true;
    batch->seriesNumber = GetNextSeriesNum(m_view, Job().Db(), studyUid);
    // The boxes were shown; with no number the screenshots wait for a later pass.
    return batch->seriesNumber >= 0;
}

// True when there are files and no other import is running. While one is, Settled is not called,
// so the counts of the last look stay as they are.
bool Viewer3DOutputImport::Waiting(COUNT_STATE& state, const std::vector<LISTED>& files)
{
    if (files.empty()) {
        // Called for its effect on the state: the names of files that have gone are forgotten, and
        // files that appear later start with a first look.
        Settled(state, files);
        return false;
    }
    return !m_view->Session().m_bImageImportBusy;
}

// The order matters: the files must be settled before the busy flag is taken, and the flag is held
// before the series number is asked for. On true the caller owns the flag and must call
// ReleaseBusy on every way out; on false it owns nothing.
bool Viewer3DOutputImport::BeginPass(COUNT_STATE& state, const std::vector<LISTED>& files, BATCH* batch)
{
    if (!Settled(state, files) || !KeepRunning())
        return false;
    if (!TakeBusy()) {
        Remember(state, files);
        return false;
    }
    if (!BeginBatch(batch)) {
        // The flag is given back here because the caller will not do it. Settled has already
        // cleared its state, so the next try comes after two more equal looks.
        ReleaseBusy();
        return false;
    }
    m_view->Session().Screen()->BeginProgress(int(files.size()));
    return true;
}

// ---- the three imports ----

int Viewer3DOutputImport::ImportVuraCaptures()
{
    if (!m_view || m_view->Session().m_bImageImportBusy)
        return 0;
    // Taken from the last 3D job without ResolveSession: the folder follows from the volume that
    // job was given, and without one there is no folder to search.
    const IMAGE_TABLE volume = Current3DSession().image;
    // The module's screenshots lie beside the volume it was given: TempDown and the record's folder.
    const QString folder = volume.FILE_PATH.isEmpty()
                               ? QString()
                               : tz::store::StoredFolder(m_cfg.m_strLocalTempDownPath, volume.FILE_PATH);
    if (folder.isEmpty() || !KeepRunning())
        return 0;
    std::vector<LISTED> files = ListCaptures(folder, QStringLiteral("*.tif"), false);
    // The png files are looked for only when no tif is listed, so a pass handles one of the two
    // formats.
    const bool pngs = files.empty();
    if (pngs)
        files = ListCaptures(folder, QStringLiteral("*.png"), false);
    BATCH batch;
    if (!BeginPass(m_vura, files, &batch))
        return 0;
    const int count = int(files.size());
    // Counts from 0 here and from 1 in the other two imports. The index becomes the instance
    // number and the end of the file name, so the first capture of this import ends in _000.dcm.
    int index = 0;
    for (const LISTED& f : files) {
        if (!KeepRunning())
            break;
        // The module writes a png slowly: each one is given time before it is read.
        if (pngs && !Sleep(kPngPauseMs))
            break;
        // The full path is passed, since these files do not lie in the viewers' output folder to
        // which StoreCapture resolves a bare name.
        if (StillTheSame(f))
            StoreCapture(f.path, batch.stamp, batch.seriesNumber, index);
        m_view->Session().Screen()->StepProgress(ProgressLabel(index, count));
        ++index;
    }
    ReleaseBusy();
    m_view->Session().Screen()->HideProgress();
    return 0;
}

int Viewer3DOutputImport::ImportViewerBmpCaptures()
{
    const QString out = OutputFolder();
    if (!m_view || out.isEmpty())
        return 0;
    const std::vector<LISTED> files = ListCaptures(out, QStringLiteral("*.bmp"), true);
    if (!Waiting(m_bmp, files))
        return 0;
    BATCH batch;
    if (!BeginPass(m_bmp, files, &batch))
        return 0;
    const int count = int(files.size());
    qDebug().noquote() << "m_Cfg.m_str3DViewerOutput : " << out;
    // Turns false at the first failed SaveImportedDicom and stays so for this batch: the remaining
    // captures are still stored, but that call is not tried for them.
    bool sending = true;
    int index = 1;
    for (const LISTED& f : files) {
        if (!KeepRunning())
            break;
        if (StillTheSame(f)) {
            Log(QStringLiteral("Ondemand input: ") + batch.stamp + QLatin1Char('\\') + f.name);
            if (StoreCapture(f.name, batch.stamp, batch.seriesNumber, index) == Outcome::Stored && sending)
                sending = SaveImportedDicom(Job(), m_strLastDicomPath, batch.stamp, index, m_cfg.m_bSendDicom != 0,
                                            QString());
        }
        m_view->Session().Screen()->StepProgress(ProgressLabel(index, count));
        ++index;
    }
    ReleaseBusy();
    return 0;
}

int Viewer3DOutputImport::ImportInVivoCaptures()
{
    const QString out = OutputFolder();
    if (!m_view || out.isEmpty())
        return 0;
    const std::vector<LISTED> files = ListCaptures(InVivoCaptureFolder(), QStringLiteral("*.jpg"), false);
    if (!Waiting(m_inVivo, files))
        return 0;
    BATCH batch;
    if (!BeginPass(m_inVivo, files, &batch))
        return 0;
    const int count = int(files.size());
    qDebug().noquote() << "m_Cfg.m_str3DViewerOutput : " << out;
    QDir().mkpath(out);
    bool sending = true;
    int index = 1;
    for (const LISTED& f : files) {
        if (!KeepRunning())
            break;
        if (StillTheSame(f)) {
            // The list holds only names ending in .jpg in any case, so four characters can be cut.
            // "Shot1.JPG" becomes "shot1" and is copied as shot1.bmp or, when that is taken, as
            // shot1_1.bmp.
            QString name = f.name.toLower();
            name.chop(4);
            // A screenshot of another viewer waiting under that name is not overwritten.
            QString copyName = name + QStringLiteral(".bmp");
            for (int k = 1; QFileInfo::exists(tz::JoinPath(out, copyName)); ++k)
                copyName = QStringLiteral("%1_%2.bmp").arg(name).arg(k);
            const QString copy = tz::JoinPath(out, copyName);
            // The bytes are copied unchanged, so the .bmp file still holds JPEG data. After a
            // failed copy the screenshot is not held and is tried again in a later pass.
            if (!QFile::copy(f.path, copy)) {
                Log(QStringLiteral("InVivo copy fail : ") + f.path + QStringLiteral(" -> ") + copy);
            } else {
                Log(QStringLiteral("InVivo input: ") + batch.stamp + QLatin1Char('\\') + copyName);
                const Outcome outcome = StoreCapture(copyName, batch.stamp, batch.seriesNumber, index);
                // The screenshot is the JPEG: it goes once it is stored (or has no patient); otherwise the copy
                // goes and the JPEG waits.
                if (outcome == Outcome::Stored || outcome == Outcome::Discarded) {
                    capimport::DeleteFileForce(f.path);
                } else {
                    capimport::DeleteFileForce(copy);
                    // StoreCapture may have held the copy, which has just been deleted. The hold
                    // is moved to the JPEG, the file the next look will list; after Retry nothing
                    // is held and the JPEG comes up again.
                    m_held.remove(QFileInfo(copy).absoluteFilePath());
                    if (outcome == Outcome::Held)
                        Hold(f.path);
                }
                if (outcome == Outcome::Stored && sending)
                    sending = SaveImportedDicom(Job(), m_strLastDicomPath, batch.stamp, index,
                                                m_cfg.m_bSendDicom != 0, QString());
            }
        }
        m_view->Session().Screen()->StepProgress(ProgressLabel(index, count));
        ++index;
    }
    ReleaseBusy();
    m_view->Session().Screen()->HideProgress();
    return 0;
}

// ---- one capture ----

bool Viewer3DOutputImport::Save3DCaptureAsDicom(const QString& file, const QString& batchStamp, int seriesNumber,
                                                int index)
{
    return StoreCapture(file, batchStamp, seriesNumber, index) == Outcome::Stored;
}

// Stores one screenshot in a fixed order: the DICOM file, then its row, then the patient's last
// study, and the screenshot is deleted last, so a failure before the row leaves it in place. Held
// means it waits until the file or its patient context changes, Retry that a later pass takes it
// again, Discarded that it was deleted because nothing names a patient.
Viewer3DOutputImport::Outcome Viewer3DOutputImport::StoreCapture(const QString& file, const QString& batchStamp,
                                                                int seriesNumber, int index)
{
    if (!m_view)
        return Outcome::Retry;
    // 1-2.
    SwitchToPatientTab();
    const VIEWER3D_SESSION session = ResolveSession();
    // 3.
    const QString out = OutputFolder();
    // The bmp and InVivo imports give a bare name, which is looked for in the output folder; an
    // absolute path is used as it is.
    const QString source = QFileInfo(file).isAbsolute() || out.isEmpty() ? file : tz::JoinPath(out, file);

    // 4.
    CMedImage image;
    image.m_strLogPath = m_view->Session().LogFilePath();
    if (!image.LoadImageFile(source, QString())) {
        Log(QStringLiteral("Image Load fail : ") + source);
        image.ReleaseImage(false);
        // Not read as it is now; read again once it changes.
        Hold(source);
        return Outcome::Held;
    }

    // 5.
    PATIENT_TABLE patient;
    QString patientId = session.patient.PATIENT_ID;
    if (!patientId.isEmpty()) {
        patient = session.patient;
    } else {
        Log(QStringLiteral("ondemand input patid empty : ") + source);
        const QString ini = PatientInfoIni();
        // With no patient in the session and no file to name one, the screenshot cannot be
        // assigned to anybody and is deleted, not held.
        if (ini.isEmpty() || !QFileInfo(ini).isFile()) {
            image.ReleaseImage(false);
            capimport::DeleteFileForce(source);
            return Outcome::Discarded;
        }
        patientId = PatientInfoValue(ini, "Patient ID");
        patient.PATIENT_ID = patientId;
        patient.PATIENT_NAME = PatientInfoValue(ini, "Patient Name");
        patient.PATIENT_BIRTH_DATE = PatientInfoValue(ini, "Patient Birth of Date");
        patient.PATIENT_SEX = PatientInfoValue(ini, "Patient Sex");
        patient.PATIENT_AGE.clear();
        patient.PATIENT_APPLYNO.clear();
        patient.PATIENT_DOCTOR.clear();
        patient.PATIENT_EXAMNAME.clear();
    }

    // 6.
    const QDateTime now = QDateTime::currentDateTime();
    // The time of this capture, not of the batch: it supplies the dates in the header and the tail
    // of the instance UID, while the file name below uses batchStamp.
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    const QString studyDate = stamp.left(8);
    // Both become folder names of the store: one level each, or the capture waits where it is.
    if (!capimport::IsChartFolderName(patientId) || !IsStudyDate(studyDate)) {
        Log(QStringLiteral("3D capture not stored, the patient ID \"%1\" cannot name a folder of the image store : %2")
                .arg(patientId, source));
        image.ReleaseImage(false);
        Hold(source);
        return Outcome::Held;
    }
    QString studyUid = session.image.STUDY_UID;
    if (studyUid.isEmpty() || !tz::IsValidUid(studyUid)) {
        // One study for the captures of one batch.
        if (m_madeStudyFor != batchStamp || m_madeStudyUid.isEmpty()) {
            // Made at the first capture of a batch and reused while batchStamp stays the same; the
            // next batch makes another. The counter is part of the call so that two studies made
            // at the same moment are given different numbers.
            m_madeStudyUid = capimport::CaptureStudyUid(stamp, g_studyCounter++);
            m_madeStudyFor = batchStamp;
        }
        studyUid = m_madeStudyUid;
        // The number passed in was counted for another study or is the default; in a study made
        // here the batch is the first series.
        seriesNumber = 1;
    }
    const QString seriesUid = capimport::CaptureSeriesUid(studyUid, seriesNumber);
    const QString sopUid = Capture3DSopUid(seriesUid, now.toString(QStringLiteral("sszzz")), index);

    IMAGE_INFO info;
    capimport::FillPatientHeader(&info, patientId, patient);
    capimport::SetCaptureDates(&info, stamp);
    info.SOPInstanceUID = sopUid;
    info.StudyInstanceUID = studyUid;
    info.SeriesInstanceUID = seriesUid;
    info.SeriesNumber = QString::number(seriesNumber);
    info.InstanceNumber = QString::number(index);
    info.Modality = QStringLiteral("CT");
    info.StudyDescription = patient.PATIENT_EXAMNAME.isEmpty() ? QStringLiteral("3D CT Capture") : patient.PATIENT_EXAMNAME;
    info.InstitutionName = m_cfg.m_strHospitalName;
    info.ManufacturerModelName = m_cfg.m_strMode;
    image.CreateDicomDataset(&info, true);

    // 7.
    const QString relative = capimport::StoreRelativeFolder(patientId, studyDate, QStringLiteral("CT"));
    const QString root = tz::ToNativePath(m_cfg.MainImageRoot());
    // The index is padded to at least three digits: 7 ends the name in _007.dcm, 42 in _042.dcm,
    // and 1000 stays at four digits.
    const QString fileName = QStringLiteral("%1_%2.dcm").arg(batchStamp).arg(index, 3, 10, QLatin1Char('0'));
    const QString target = tz::store::StoredPath(root, relative, fileName);

    // 8.
    auto save = [&] {
        // The folder is made on each try, so the second one also helps when the folder was the
        // cause. An empty result means it could not be made, and the file is then not written.
        const QString folder = capimport::MakeStoreFolder(root, relative);
        return !folder.isEmpty() && image.SaveDicomFile(target, m_cfg.m_bCompress != 0, true, true, false);
    };
    if (!save()) {
        Log(QStringLiteral("SaveDicomFile fail_1 : ") + target);
        Sleep(100);
        // A file already there under this name may carry an attribute such as read-only that
        // blocks writing; the second try comes after it is cleared.
        ik::ClearFileAttributes(target);
        if (!save()) {
            Log(QStringLiteral("SaveDicomFile fail_2 : ") + target);
            image.ReleaseImage(false);
            return Outcome::Retry;
        }
    }
    // The bmp and InVivo imports pass this path to SaveImportedDicom after Stored, so it must name
    // the file just written. It is emptied again below when the row fails.
    m_strLastDicomPath = target;

    // 9.
    ExportToIPro(Job(), &image, &info, QStringLiteral("CT"), index);
    // Released only now because the export above still uses the image; the row needs nothing but
    // the texts in info.
    image.ReleaseImage(false);

    // 10.
    IMAGE_TABLE row = capimport::CaptureImageRow(info, fileName, relative, QStringLiteral("07"), QStringLiteral("00"));
    row.PATIENT_ID = patientId;
    row.MODALITY = QStringLiteral("CT");
    QString error;
    if (const RowWrite w = InsertImageChecked(Job().Db(), row, &error); w != RowWrite::Done) {
        // A file without its row would be nobody's (unless the row may still appear); the screenshot stays and is
        // tried again once it changes.
        if (w == RowWrite::NotDone)
            capimport::DeleteFileForce(target);
        m_strLastDicomPath.clear();
        const QString statement = InsertStatementText(row);
        ::MessageBox(m_view, GetMultiString(19, 24) + error, GetMultiString(19, 41));
        ::MessageBox(m_view, statement);
        Log(statement);
        Hold(source);
        return Outcome::Held;
    }

    // 11.
    const QString lastStudy = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // A failure here is shown and logged but does not change the outcome, as the file and its row
    // already exist.
    if (!SetPatientLastStudy(Job().Db(), patientId, studyDate, lastStudy, &error)) {
        // The capture is stored all the same: its screenshot must not be stored a second time.
        ::MessageBox(m_view, QStringLiteral("Patient Update Fail\r\n") + error, QStringLiteral("DB Error"));
        ::MessageBox(m_view, PatientUpdateText(patientId, studyDate, lastStudy));
        Log(QStringLiteral("Patient Update Fail : ") + PatientUpdateText(patientId, studyDate, lastStudy));
    }

    // 12.
    if (!capimport::DeleteFileForce(source)) {
        Log(QStringLiteral("3D capture stored, its screenshot could not be deleted : ") + source);
        // The file is still there and would be listed again by the next walk; holding it keeps it
        // from being stored twice while neither it nor the patient context changes.
        Hold(source);
    }

    // 13.
    IMAGE_TABLE record = row;
    // Set on a copy after the insert: the name is meant for the panel's list and grid and was not
    // part of the row given to the database.
    record.TYPE_NAME = QStringLiteral("CT_CAPTURE");
    ShowStored(record);
    return Outcome::Stored;
}
