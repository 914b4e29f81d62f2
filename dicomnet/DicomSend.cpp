/*
 * Sends images of the viewer to DICOM nodes by two routes: the command for the active panes, and a
 * job for records of the image list. Both pick a node from the image type, prepare files in the
 * send folder, hand them to the store client and mark the image's memo. A 2D picture is rendered
 * to a new instance, cine frames are loaded and saved again, and CT slices are copied or patched.
 * Memo refreshes asked for during a run are held back by a per-thread counter and posted once at
 * its end. For the list, StartDicomSendAll takes the viewer's state first, and the job then works
 * from that input.
 */
#include "DicomSend.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "DicomPatch.h"
#include "DicomStoreClient.h"
#include "DicomUid.h"
#include "DicomWait.h"
#include "IkDicom.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "ViewerBrowser.h"
#include "WindowMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <map>
#include <memory>

namespace {

const QString kTmjSection = QStringLiteral("Dicom_TMJ");
// A capture's series number lies this far above its source's.
constexpr int kCaptureSeriesOffset = 1000;

// An out-of-range node gives an empty section, which DicomNodeModality takes as "no modality"; the
// range test also keeps DicomNodeSection from being called with a bad index.
QString NodeSection(int node)
{
    return node >= 0 && node < kDicomNodeCount ? QString::fromLatin1(DicomNodeSection(node)) : QString();
}

// ---- the memo refresh ----
// A refresh asked for while a command runs waits for its end: reloading the patient frees the images the command
// is still working on.
thread_local int t_batchDepth = 0;
// Set by AskRefresh inside a batch and consumed by the outermost RefreshBatch. Like the depth it
// is kept per thread, so a batch holds back just the refreshes asked for on its own thread.
thread_local bool t_refreshPending = false;

// Queues the reload on the viewer's thread instead of doing it in place, so the caller may be on a
// job thread and its stack unwinds first. The guard is tested when the call runs, because the
// viewer can be gone by then.
void PostRefresh(CImageViewWnd* viewer)
{
    if (!viewer)
        return;
    QPointer<CImageViewWnd> guard(viewer);
    QMetaObject::invokeMethod(
        viewer,
        [guard] {
            if (guard && guard->Browser())
                guard->Browser()->ResendCurrentPatient();
        },
        Qt::QueuedConnection);
}

// Scope object that merges the refreshes of one command. Batches may nest: with an outer and an
// inner one the depth goes 1, 2, 1, 0, and the post happens at 0, so three marked images cause one
// reload.
struct RefreshBatch
{
    CImageViewWnd* viewer;
    explicit RefreshBatch(CImageViewWnd* v) : viewer(v)
    {
        // Only the outermost batch clears the flag; a nested one must not drop a refresh already
        // asked for.
        if (t_batchDepth++ == 0)
            t_refreshPending = false;
    }
    ~RefreshBatch()
    {
        // The decrement comes first, so the test sees 0 for the outermost batch. As this is a
        // destructor, early returns of the command post the refresh too.
        if (--t_batchDepth == 0 && t_refreshPending) {
            t_refreshPending = false;
            PostRefresh(viewer);
        }
    }
};

void AskRefresh(CImageViewWnd* viewer)
{
    if (t_batchDepth > 0)
        t_refreshPending = true;
    else
        PostRefresh(viewer);
}

// ---- boxes ----
void NodeMissingBox(CImageViewWnd* viewer)
{
    DicomBox(viewer, GetMultiString(19, 7), GetMultiString(19, 8));
}

// The self-closing success box: timer 2 of the viewer closes the window titled (19, 13).
void SuccessBox(CImageViewWnd* viewer)
{
    // Without a viewer there is no timer to close the box, so none is shown.
    if (!viewer)
        return;
    // The timer is started before the box because MessageBox returns only once the box is closed.
    // It goes through the GUI thread since SendDicomAll may call this from a job.
    tz::RunOnGuiThread([viewer] { viewer->SetTimer(2, 1000); });
    ::MessageBox(viewer, GetMultiString(19, 12), GetMultiString(19, 13));
}

bool IsKorean(const QString& iniPath)
{
    // Language index 0 stands for Korean here. The result decides whether patient names and the
    // character set are rewritten on the way out.
    return GetLanguageIndex(iniPath) == 0;
}

QString IniPathOf(const CONFIG_INFO& cfg)
{
    return cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : cfg.m_strIniPath;
}

// ---- the frames of the cine panes ----
QStringList SelectedCineFrames(CImageViewWnd* viewer)
{
    // Paths come in pane order: with both panes active, three first frames and two second frames
    // give five paths, the first three from m_FirstFrames. Empty outside the dynamic mode or with
    // no active pane; frames without a file path are left out.
    QStringList paths;
    if (viewer->m_nViewMode != kModeDynamicTmj)
        return paths;
    const MedImageArray* frames[2] = {&viewer->m_FirstFrames, &viewer->m_SecondFrames};
    for (int i = 0; i < 2; ++i) {
        CImageWnd* pane = viewer->DynPane(i);
        if (!pane || !pane->m_bActive)
            continue;
        for (CMedImage* frame : *frames[i])
            if (frame && !frame->m_strFilePath.isEmpty())
                paths << frame->m_strFilePath;
    }
    return paths;
}

// Each frame written under a name of its own in the send folder and sent to the TMJ node; false when one failed.
bool SendCineFrames(CImageViewWnd* viewer, const QString& folder, const QStringList& frames,
                    const tz::CancelToken& cancel)
{
    // A failed frame clears this but does not end the loop, so the remaining frames are still
    // tried. An empty list therefore counts as sent. Cancelling is looked at between frames, and
    // it also gives false.
    bool all = true;
    QDir().mkpath(folder);
    for (const QString& path : frames) {
        if (cancel.IsCancelled())
            return false;
        const QString destination = QDir(folder).filePath(DicomSendFileName(tz::store::FileNameOf(path)));
        // Loaded afresh from its file, so the image the pane holds is not touched by the save and
        // release below.
        CMedImage frame;
        bool written = frame.LoadImageFile(path, QString());
        if (written) {
            RemoveStoredFile(destination);
            written = frame.SaveDicomFile(destination, false, false, false, false);
        }
        // Done on both outcomes, before the result is looked at, so a long cine run does not hold
        // the pixels of a frame while it is being sent.
        frame.ReleaseImage(false);
        if (!written) {
            DicomLog(viewer, QStringLiteral("DICOM send: frame not prepared: %1").arg(path));
            DicomBox(viewer, GetMultiString(19, 15), GetMultiString(20, 3));
            all = false;
            continue;
        }
        if (!SendDicomFile(viewer, destination, 5))
            all = false;
    }
    return all;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Nodes

int DicomNodeOfType(const QString& typeCode)
{
    // Two type codes, "08" and "09", share node 5. A code not in the table gives -1, which the 2D
    // sends turn into node 0 with no modality override.
    static const struct {
        const char* code;
        int node;
    } kNodes[] = {{"07", 0}, {"03", 1}, {"04", 2}, {"05", 3}, {"06", 4}, {"08", 5}, {"09", 5}};
    for (const auto& n : kNodes)
        if (typeCode == QLatin1String(n.code))
            return n.node;
    return -1;
}

int DicomNodeOfRecord(const IMAGE_TABLE& record)
{
    // The type name wins over the type code for CT volumes and dynamic TMJ records; the code is
    // consulted for the rest.
    if (record.TYPE_NAME == QLatin1String("CT_3D"))
        return kDicomCtNode;
    if (record.TYPE_NAME == QLatin1String("DYNAMIC-TMJ"))
        return 5;
    return DicomNodeOfType(record.TYPE_CODE);
}

bool IsDicomNodeConfigured(const CONFIG_INFO& cfg, int node)
{
    // Must stay ahead of the array accesses below: -1 from DicomNodeOfType is a possible argument
    // and simply counts as not configured.
    if (node < 0 || node >= kDicomNodeCount)
        return false;
    return !cfg.m_strDicomServerIP[node].isEmpty() && !cfg.m_strDicomServerAE[node].isEmpty()
           && !cfg.m_strDicomMyAE[node].isEmpty();
}

QString DicomNodeModality(const QString& iniPath, int node)
{
    const QString section = NodeSection(node);
    if (section.isEmpty())
        return QString();
    return tz::IniFile::ReadString(iniPath, section, QStringLiteral("Modality")).left(259);
}

// ---------------------------------------------------------------------------------------------------------------
// The 2D preparation

QString DicomSendFolder(const CONFIG_INFO& cfg)
{
    // First choice is the configured download folder, then the local one, then "TempDown" beside
    // the program, so the result is not empty even with a blank configuration.
    QString folder = cfg.m_strTempDownPath;
    if (folder.isEmpty())
        folder = cfg.m_strLocalTempDownPath;
    if (folder.isEmpty())
        folder = tz::JoinPath(GetExeFolder(), QStringLiteral("TempDown"));
    return tz::ToNativePath(folder);
}

QString DicomSendFileName(const QString& sourceName)
{
    // "scan.DCM" becomes "scan_send.dcm", "scan.jpg" becomes "scan.jpg_send.dcm", and a bare
    // ".dcm" becomes "image_send.dcm". The suffix keeps the name different from the source's, in
    // case the send folder also holds the source.
    QString base = sourceName;
    if (base.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        base.chop(4);
    if (base.isEmpty())
        base = QStringLiteral("image");
    return base + QStringLiteral("_send.dcm");
}

// Renders the picture to a temporary JPEG, loads that into a new image and gives it a header built
// from the source's record, so marks become part of the pixels. On false, out->error tells the
// reason and out->path is empty; the path and the new UID are filled in only after the file was
// written.
bool PrepareDicomForSend(const QString& folder, const QString& sourcePath, CMedImage* shown, const QString& modality,
                         bool characterSet, PreparedDicom* out, CaptureSeries* capture)
{
    *out = PreparedDicom();
    const QString name = tz::store::FileNameOf(sourcePath);
    if (!QDir().mkpath(folder)) {
        out->error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    const QString destination = QDir(folder).filePath(DicomSendFileName(name));

    // The picture as shown: the pane's image with its marks, or the stored file loaded afresh.
    std::unique_ptr<CMedImage> loaded;
    // The caller keeps ownership of the shown image. It is used only while its handle is valid;
    // otherwise picture points into loaded, which is freed after the export.
    CMedImage* picture = shown;
    if (!picture || !ik::ImageIsValid(picture->m_hImage)) {
        loaded = std::make_unique<CMedImage>();
        if (!loaded->LoadImageFile(sourcePath, QString())) {
            out->error = QStringLiteral("cannot load %1").arg(sourcePath);
            return false;
        }
        picture = loaded.get();
    }
    // A copy, since the image it comes from may be freed before the header is built. Its original
    // UID is kept in sourceUid because the record gets a new one below.
    IMAGE_INFO record = picture->m_Info;
    out->sourceUid = record.SOPInstanceUID;

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    // chopped(4) takes ".dcm" off again, so "scan.dcm" gives "scan_send_", the time stamp and
    // "_temp.jpg". The stamp goes down to milliseconds, which keeps the name apart from that of an
    // earlier export of the same source.
    const QString jpeg = QDir(folder).filePath(QStringLiteral("%1_%2_temp.jpg").arg(DicomSendFileName(name).chopped(4), stamp));
    const bool exported = picture->ExportImageFile(jpeg, false, QString(), false, false, true);
    // From here on picture may dangle; only the copied record may be used.
    loaded.reset();
    if (!exported) {
        QFile::remove(jpeg);
        out->error = QStringLiteral("cannot render %1").arg(sourcePath);
        return false;
    }
    CMedImage made;
    const bool reloaded = made.LoadImageFile(jpeg, QString());
    // Removed before the result is tested, so neither outcome leaves the temporary file behind.
    QFile::remove(jpeg);
    if (!reloaded) {
        out->error = QStringLiteral("cannot read the rendered picture of %1").arg(sourcePath);
        return false;
    }

    // Another instance of the source's study (and, unless it is a capture, of its series).
    record.SOPInstanceUID = QString::fromLatin1(tz::NewUid());
    if (capture) {
        // The first capture of a series fixes its UID and number; later ones reuse both. A source
        // series number of 3 gives 1003, and a blank or non-numeric one counts as 0 and gives
        // 1000.
        if (capture->seriesUid.isEmpty()) {
            capture->seriesUid = QString::fromLatin1(tz::NewUid());
            capture->seriesNumber = QString::number(record.SeriesNumber.trimmed().toInt() + kCaptureSeriesOffset);
        }
        record.SeriesInstanceUID = capture->seriesUid;
        record.SeriesNumber = capture->seriesNumber;
        // Numbers run 1, 2, 3 within the capture series. They are taken before the header is built
        // and the file written, so a picture that fails there leaves a gap.
        record.InstanceNumber = record.InstanceNumber2 = QString::number(++capture->instances);
    }
    // The inserts that follow need the data set made here, and they replace values it took from
    // the record.
    if (!made.CreateDicomDataset(&record, false)) {
        out->error = QStringLiteral("cannot build the DICOM header of %1").arg(sourcePath);
        return false;
    }
    // ISO_IR 192 declares UTF-8, so the patient name has to be written again in UTF-8 to match;
    // changing one without the other would garble non-ASCII names.
    if (characterSet) {
        made.InsertDicomString(ik::MakeTag(0x0008, 0x0005), ik::kVrCS, QStringLiteral("ISO_IR 192"), true);
        made.InsertDicomStringUtf8(ik::MakeTag(0x0010, 0x0010), ik::kVrPN, record.PatientName, true);
    }
    // An empty modality leaves the one the new header already has; this is the case for a type
    // without a node of its own.
    if (!modality.isEmpty())
        made.InsertDicomString(ik::MakeTag(0x0008, 0x0060), ik::kVrCS, modality, true);
    if (capture) {
        // A PACS must never file the screen as the acquired image it shows.
        const QDateTime now = QDateTime::currentDateTime();
        made.InsertDicomString(ik::MakeTag(0x0008, 0x0008), ik::kVrCS, QStringLiteral("DERIVED\\SECONDARY"), true);
        made.InsertDicomString(ik::MakeTag(0x0008, 0x0021), ik::kVrDA, now.toString(QStringLiteral("yyyyMMdd")), true);
        made.InsertDicomString(ik::MakeTag(0x0008, 0x0031), ik::kVrTM, now.toString(QStringLiteral("HHmmss")), true);
        made.InsertDicomString(ik::MakeTag(0x0008, 0x103E), ik::kVrLO, QStringLiteral("Viewer capture"), true);
        // Burned In Annotation: the marks are now part of the pixels, and the receiver is told so.
        made.InsertDicomString(ik::MakeTag(0x0028, 0x0301), ik::kVrCS, QStringLiteral("YES"), true);
    }
    RemoveStoredFile(destination);
    if (!made.SaveDicomFile(destination, false, false, false, false)) {
        out->error = QStringLiteral("cannot write %1").arg(destination);
        return false;
    }
    made.ReleaseImage(false);
    out->path = destination;
    out->sopInstanceUid = record.SOPInstanceUID;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The memo mark

void MarkDicomSent(CImageViewWnd* viewer, QString uid, int refresh)
{
    // An image without a UID cannot be found in the database, so there is nothing to mark.
    if (!viewer || uid.isEmpty())
        return;
    const CONFIG_INFO* cfg = viewer->Config();
    const QString ini = cfg ? IniPathOf(*cfg) : GetMainIniPath();
    // The mark is opt-in: a missing key reads as 0, and then neither the memo is touched nor a
    // refresh asked for.
    if (tz::IniFile::ReadInt(ini, QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), 0) == 0)
        return;
    if (CDBConnection* db = viewer->Database()) {
        QString error;
        if (!AppendImageMemo(*db, uid, QStringLiteral(" [Dicom Send]"), &error)) {
            DicomPlainBox(QStringLiteral("UPDATE image SET MEMO"));
            DicomPlainBox(error);
        }
    }
    // The CT send passes 0 and the 2D sends pass 1. Inside a batch this merely sets the pending
    // flag, so marking in a loop does not reload the patient between images.
    if (refresh)
        AskRefresh(viewer);
}

// ---------------------------------------------------------------------------------------------------------------
// The viewer's command

void OnImageDicomSend(CImageViewWnd* viewer)
{
    if (!viewer || !viewer->Config())
        return;
    const CONFIG_INFO& cfg = *viewer->Config();
    if (RefuseWithoutOutputRights(viewer, &cfg))
        return;
    // Declared outside the inner block, so it ends last: the reload is posted after the success
    // box has closed, when no pane image is in use any more.
    RefreshBatch batch(viewer);
    bool allSent = true;
    {
        DicomWaitCursor wait;
        // What the panes show is taken now; a box below lets the event loop run.
        struct PaneImage
        {
            QPointer<CImageWnd> pane;
            CMedImage* image;
            QString path, typeCode, uid, studyUid;
        };
        // The paths, type and UIDs are copied, not read through the image later, because the image
        // pointer may no longer be valid when its turn comes.
        std::vector<PaneImage> selected;
        bool cineSelected = false;
        if (viewer->m_nViewMode != kModeDynamicTmj) {
            for (CImageWnd* pane : viewer->ModePanes())
                if (pane->m_bActive && pane->Image())
                    selected.push_back({pane, pane->Image(), pane->Image()->m_strFilePath, pane->Image()->m_strTypeCode,
                                        pane->Image()->m_Info.SOPInstanceUID, pane->Image()->m_Info.StudyInstanceUID});
        } else {
            for (int i = 0; i < 2; ++i) {
                CImageWnd* pane = viewer->DynPane(i);
                if (!pane || !pane->m_bActive)
                    continue;
                cineSelected = true;
                if (CMedImage* image = pane->Image())
                    selected.push_back({pane, image, image->m_strFilePath, image->m_strTypeCode,
                                        image->m_Info.SOPInstanceUID, image->m_Info.StudyInstanceUID});
            }
        }
        const QString ini = IniPathOf(cfg);
        const QString folder = DicomSendFolder(cfg);

        // IDNO is the default, so without an active cine pane the question is skipped and the
        // selected images are sent one by one.
        int answer = IDNO;
        if (cineSelected) {
            answer = DicomPlainBox(QStringLiteral("Do you want to send all of dynamic images(YES) or selected image(NO)?"),
                                   MB_YESNOCANCEL);
        }
        // Leaves the whole command without a success box; the destructors still restore the cursor
        // and close the batch.
        if (answer == IDCANCEL)
            return;
        if (answer == IDYES) {
            if (!IsDicomNodeConfigured(cfg, 5)) {
                NodeMissingBox(viewer);
                allSent = false;
            } else if (!SendCineFrames(viewer, folder, SelectedCineFrames(viewer), tz::CancelToken())) {
                allSent = false;
            }
        } else {
            const bool characterSet = !IsKorean(ini);
            // The captures of one study in this send make one series.
            std::map<QString, CaptureSeries> captures;
            for (const PaneImage& p : selected) {
                const int node = DicomNodeOfType(p.typeCode);
                // An image type without a node goes to node 0, but node itself stays negative so
                // that no modality is forced on the file.
                const int target = node < 0 ? 0 : node;
                if (!IsDicomNodeConfigured(cfg, target)) {
                    NodeMissingBox(viewer);
                    allSent = false;
                    continue;
                }
                // The pane may have been emptied while a box was up: then the stored file is what is sent.
                CMedImage* shown = p.pane && p.pane->Image() == p.image ? p.image : nullptr;
                PreparedDicom prepared;
                if (!PrepareDicomForSend(folder, p.path, shown, node < 0 ? QString() : DicomNodeModality(ini, node),
                                         characterSet, &prepared, &captures[p.studyUid])) {
                    DicomLog(viewer, QStringLiteral("DICOM send: %1").arg(prepared.error));
                    DicomBox(viewer, GetMultiString(19, 15), GetMultiString(20, 3));
                    allSent = false;
                    continue;
                }
                if (!SendDicomFile(viewer, prepared.path, target)) {
                    // A failure does not end the loop; the other selected images are still tried,
                    // and only those sent reach the memo mark.
                    allSent = false;
                    continue;
                }
                MarkDicomSent(viewer, p.uid, 1);
            }
        }
    }
    if (allSent)
        SuccessBox(viewer);
}

// ---------------------------------------------------------------------------------------------------------------
// The image list's send

DicomSendInput TakeDicomSendInput(CImageViewWnd* viewer, const std::vector<IMAGE_TABLE>& records)
{
    // Gathers what the list send needs from the viewer, so that the job does not read the panes
    // later. Without a configuration only the records are filled in.
    DicomSendInput in;
    in.records = records;
    const CONFIG_INFO* cfg = viewer ? viewer->Config() : nullptr;
    if (!cfg)
        return in;
    in.store = STORE_CONTEXT::FromConfig(*cfg);
    // The store context's download folder is replaced by the send folder, which has fallbacks for
    // a blank setting; CT slices and 2D files are both written below it.
    in.store.tempDown = DicomSendFolder(*cfg);
    in.store.iniPath = IniPathOf(*cfg);
    in.korean = IsKorean(in.store.iniPath);
    for (const IMAGE_TABLE& r : records)
        if (r.TYPE_NAME == QLatin1String("DYNAMIC-TMJ")) {
            // The selection belongs to the viewer, not to a record, so it is read once at the
            // first dynamic record.
            in.cineFrames = SelectedCineFrames(viewer);
            break;
        }
    return in;
}

namespace {

// Next goes on with the following record, Failed does so too but withholds the success box, and
// Stop ends the run for the remaining records.
enum class Step { Next, Failed, Stop };

// State of one list send. It holds references to the input, the token and the configuration, so
// those must outlive it; SendDicomAll keeps it on its stack beside its own input.
struct SendRun
{
    CImageViewWnd* viewer;
    DicomSendInput& in;
    const tz::CancelToken& cancel;
    const CONFIG_INFO& cfg;
    bool allSent = true;
    int count = 0;

    CToolbarDlg* Toolbar() const { return viewer->Toolbar(); }

    // The record's stored file (a CT volume: its slice base); empty with the reason shown.
    Step Locate(const IMAGE_TABLE& r, QString* path)
    {
        QString root;
        int index = -1;
        // A share that cannot be reached ends the run, as further records may lie on it; an
        // unknown storage number concerns this record alone. The context may change here, and
        // SendDicomAll hands its connection flags back afterwards.
        switch (in.store.RootOf(r.STORAGE_NUM, &root, &index)) {
        case STORE_CONTEXT::Root::ShareFailed:
            DicomBox(viewer, in.store.ShareFailureText(index), GetMultiString(20, 3));
            return Step::Stop;
        case STORE_CONTEXT::Root::Unknown:
            // No storage row of that number: reported, and this record is left out.
            DicomLog(viewer, QStringLiteral("DICOM send: no storage %1 for %2").arg(r.STORAGE_NUM, r.FILE_NAME));
            DicomBox(viewer, GetMultiString(20, 97) + QStringLiteral("\n") + r.FILE_NAME, GetMultiString(20, 3));
            return Step::Failed;
        case STORE_CONTEXT::Root::Ok: break;
        }
        *path = tz::store::StoredPath(root, r.FILE_PATH, r.FILE_NAME);
        if (path->isEmpty()) {
            DicomBox(viewer, GetMultiString(20, 97) + QStringLiteral("\n") + r.FILE_NAME, GetMultiString(20, 3));
            return Step::Failed;
        }
        return Step::Next;
    }

    // Prepares all slices of a volume first and sends them as one list afterwards, so a slice that
    // cannot be prepared stops the run before anything of this volume goes out.
    Step SendCt(const IMAGE_TABLE& r)
    {
        const bool changeModality =
            tz::IniFile::ReadInt(in.store.iniPath, QStringLiteral("Dicom_CT"), QStringLiteral("ChangeModality"), 0) != 0;
        const bool changeStudy =
            tz::IniFile::ReadInt(in.store.iniPath, QStringLiteral("Dicom_CT"), QStringLiteral("ChangeStudyUID"), 0) != 0;
        if (!IsDicomNodeConfigured(cfg, kDicomCtNode)) {
            NodeMissingBox(viewer);
            if (CToolbarDlg* t = Toolbar())
                t->ShowProgress(false);
            return Step::Failed;
        }
        QString base;
        const Step located = Locate(r, &base);
        if (located != Step::Next)
            return located;
        // A blank, non-numeric or negative count becomes 0 rather than a negative range for the
        // bar.
        const int slices = std::max(0, r.IMAGE_NUM.trimmed().toInt());
        // With several records the bar moves in two steps per volume, prepared and sent; with a
        // single one it moves by slice and starts over for the sending. Three records give a range
        // of 6.
        const bool several = count > 1;
        const QString preparing = GetMultiString(22, 7), sending = GetMultiString(22, 8);
        CToolbarDlg* toolbar = Toolbar();
        if (toolbar && several)
            toolbar->BeginProgress(2 * count, CToolbarDlg::ProgressText(preparing, 1, count));
        else if (toolbar)
            toolbar->BeginProgress(slices, CToolbarDlg::ProgressText(preparing, 0, slices));

        // The record's own patient, not whoever is selected by now.
        PATIENT_TABLE patient;
        CDBConnection* db = viewer->Database();
        if (!db || ReadPatient(*db, r.PATIENT_ID, &patient) != DB_FOUND) {
            DicomBox(viewer, GetMultiString(23, 0), GetMultiString(20, 3));
            return Step::Stop;
        }

        // (0028,2110) is Lossy Image Compression, "01" when the pixels were lossy compressed. The
        // first slice is read on behalf of the whole volume.
        std::vector<DicomPatch::ElementText> lossy{{0x0028, 0x2110, QString()}};
        DicomPatch::ReadElementTexts(base + QStringLiteral("_0000.dcm"), lossy);
        // A plain copy needs all four conditions; one alone, such as a non-Korean program, has
        // each slice rewritten with patched elements instead.
        const bool plainCopy = !lossy[0].value.contains(QLatin1Char('1')) && !changeModality && !changeStudy && in.korean;
        const QString modality = tz::IniFile::ReadString(in.store.iniPath, QStringLiteral("Dicom_CT"), QStringLiteral("Modality"),
                                                         QStringLiteral("CT")).left(259);
        // Taken once before the loop, so slices prepared on both sides of midnight do not get
        // different study dates.
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));

        QStringList files;
        for (int k = 0; k < slices; ++k) {
            if (cancel.IsCancelled())
                return Step::Stop;
            // The number is padded to four digits: slice 7 is base + "_0007.dcm".
            const QString source = base + QStringLiteral("_%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
            const QString destination = tz::store::CtSlicePath(in.store.tempDown, r.FILE_PATH, r.FILE_NAME, k);
            if (destination.isEmpty()) {
                DicomBox(viewer, GetMultiString(20, 97) + QStringLiteral("\n") + r.FILE_NAME, GetMultiString(20, 3));
                return Step::Stop;
            }
            QDir().mkpath(QFileInfo(destination).absolutePath());
            bool ok;
            QString why;
            if (plainCopy) {
                ok = CopyFileOver(source, destination);
            } else {
                std::vector<DicomPatch::ElementText> values{
                    {0x0008, 0x0090, patient.PATIENT_DOCTOR},
                    {0x0008, 0x1030, patient.PATIENT_EXAMNAME},
                };
                // The study UID is replaced only when the patient row has one; an empty value
                // would take the slices out of their study.
                if (changeStudy && !patient.STUDY_INSTANCE_UID.isEmpty())
                    values.push_back({0x0020, 0x000D, patient.STUDY_INSTANCE_UID});
                if (changeModality)
                    values.push_back({0x0008, 0x0060, modality});
                if (!in.korean)
                    values.push_back({0x0010, 0x0010, patient.PATIENT_NAME});
                // A UID longer than DICOM allows is replaced; a cut one could collide.
                std::vector<DicomPatch::ElementText> uid{{0x0008, 0x0018, QString()}};
                DicomPatch::ReadElementTexts(source, uid);
                // DICOM allows 64 characters: a UID of 64 stays, one of 65 is replaced. Each such
                // slice gets its own new UID, since instances in a series must differ.
                if (uid[0].value.trimmed().size() > 64) {
                    values.push_back({0x0008, 0x0020, today});
                    values.push_back({0x0008, 0x0018, QString::fromLatin1(tz::NewUid())});
                }
                RemoveStoredFile(destination);
                const DicomPatch::Result written = DicomPatch::RewriteElements(source, destination, values);
                ok = written.ok;
                why = written.error;
            }
            if (!ok) {
                DicomLog(viewer, QStringLiteral("DICOM send: slice %1 not prepared: %2").arg(source, why));
                DicomBox(viewer, GetMultiString(19, 15), GetMultiString(20, 3));
                return Step::Stop;
            }
            files << destination;
            if (toolbar && !several)
                toolbar->StepProgress(CToolbarDlg::ProgressText(preparing, k, slices));
        }
        bool sent;
        if (several) {
            if (toolbar)
                toolbar->StepProgress(CToolbarDlg::ProgressText(sending, 1, count));
            sent = SendDicomFiles(viewer, &files, 1);
        } else {
            if (toolbar)
                toolbar->BeginProgress(slices, CToolbarDlg::ProgressText(sending, 0, slices));
            sent = SendDicomFiles(viewer, &files, 0);
        }
        if (!sent)
            return Step::Stop;
        // Reached only after the whole list went out. The 0 asks for no reload of the patient.
        MarkDicomSent(viewer, r.SOPINSTANCE_UID, 0);
        if (toolbar && several)
            toolbar->StepProgress(CToolbarDlg::ProgressText(sending, 2, count));
        return Step::Next;
    }

    Step SendDynamicTmj(const IMAGE_TABLE& r)
    {
        if (!IsDicomNodeConfigured(cfg, 5)) {
            NodeMissingBox(viewer);
            if (CToolbarDlg* t = Toolbar())
                t->ShowProgress(false);
            return Step::Failed;
        }
        QString path;
        const Step located = Locate(r, &path);
        if (located == Step::Stop)
            return located;
        if (!SendCineFrames(viewer, in.store.tempDown, in.cineFrames, cancel))
            allSent = false;
        return Step::Next;
    }

    Step Send2D(const IMAGE_TABLE& r)
    {
        const int node = DicomNodeOfType(r.TYPE_CODE);
        const int target = node < 0 ? 0 : node;
        if (!IsDicomNodeConfigured(cfg, target)) {
            NodeMissingBox(viewer);
            return Step::Failed;
        }
        QString source;
        const Step located = Locate(r, &source);
        if (located != Step::Next)
            return located;
        PreparedDicom prepared;
        // No shown image is passed, so the stored file is rendered. The && keeps a file that could
        // not be prepared from being sent, and it leaves prepared.error empty when it was the
        // sending that failed, which is why the log line below is conditional.
        const bool ok = PrepareDicomForSend(in.store.tempDown, source, nullptr,
                                            node < 0 ? QString() : DicomNodeModality(in.store.iniPath, node), false,
                                            &prepared)
                        && SendDicomFile(viewer, prepared.path, target);
        if (!ok) {
            if (!prepared.error.isEmpty())
                DicomLog(viewer, QStringLiteral("DICOM send: %1").arg(prepared.error));
            DicomPlainBox(QStringLiteral("Dicom Send Fail"));
            // Unlike the pane command, the list send gives up at the first 2D image that fails.
            return Step::Stop;
        }
        DicomLog(viewer, QStringLiteral("send dicom : ") + prepared.path);
        MarkDicomSent(viewer, r.SOPINSTANCE_UID, 1);
        return Step::Next;
    }
};

tz::JobHandle g_lastSend;

} // namespace

// Works through the records in order and returns true only when none failed and the run was not
// stopped or cancelled. It takes the input by value because the run changes the store context in
// it.
bool SendDicomAll(CImageViewWnd* viewer, DicomSendInput input, const tz::CancelToken& cancel)
{
    if (!viewer || !viewer->Config())
        return false;
    RefreshBatch batch(viewer);
    SendRun run{viewer, input, cancel, *viewer->Config()};
    // Counts the records of all kinds, not just CT volumes; SendCt chooses its progress style by
    // it.
    run.count = int(input.records.size());
    bool stopped = false;
    {
        DicomWaitCursor wait;
        for (const IMAGE_TABLE& r : input.records) {
            if (cancel.IsCancelled()) {
                stopped = true;
                break;
            }
            Step step;
            if (r.TYPE_NAME == QLatin1String("CT_3D"))
                step = run.SendCt(r);
            else if (r.TYPE_NAME == QLatin1String("DYNAMIC-TMJ"))
                step = run.SendDynamicTmj(r);
            else
                step = run.Send2D(r);
            if (step == Step::Failed)
                run.allSent = false;
            if (step == Step::Stop) {
                stopped = true;
                break;
            }
        }
    }
    // Hides the bar in one place for all outcomes, since the steps may return with it still
    // showing.
    if (CToolbarDlg* toolbar = viewer->Toolbar())
        toolbar->ShowProgress(false);
    // Shares this run connected count as connected for the program too.
    QPointer<CImageViewWnd> guard(viewer);
    // Copied after the loop, when the flags are up to date, and captured by value because the
    // queued call may run after this function has returned. It is queued also for a stopped run,
    // and it changes the configuration on the viewer's thread.
    STORE_CONTEXT store = input.store;
    QMetaObject::invokeMethod(
        viewer,
        [guard, store] {
            if (guard && guard->Config())
                store.CopyConnectedFlagsTo(*guard->Config());
        },
        Qt::QueuedConnection);
    if (stopped)
        return false;
    if (run.allSent)
        SuccessBox(viewer);
    return run.allSent;
}

tz::JobHandle StartDicomSendAll(CImageViewWnd* viewer, const std::vector<IMAGE_TABLE>& records)
{
    if (!viewer || !viewer->Config())
        return {};
    if (RefuseWithoutOutputRights(viewer, viewer->Config()))
        return {};
    // Must come before the job starts: it reads the panes on the calling thread, and the job then
    // owns its records and frame paths.
    DicomSendInput input = TakeDicomSendInput(viewer, records);
    g_lastSend = tz::JobRunner::Instance().Start(
        QStringLiteral("dicom send"),
        [viewer, input = std::move(input)](tz::JobContext& job) mutable {
            return QVariant(SendDicomAll(viewer, std::move(input), job.Token()));
        },
        viewer);
    return g_lastSend;
}

tz::JobHandle LastDicomSendJob()
{
    // The handle of the send started last, finished or not. A start that was refused leaves the
    // earlier handle in place, and before the first start it is a default one.
    return g_lastSend;
}
