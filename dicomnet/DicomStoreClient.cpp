/*
 * Sends DICOM files over a store association, one request and one response at a time. The two
 * entry points connect, pass each file to StoreDicomFile, then release the association on success
 * or abort it on failure. StoreDicomFile writes the request and waits for the response to the same
 * message ID. The entry points return 1 for success and 0 for failure, while the request and
 * response steps return 0 for success and a code otherwise. Reasons are logged through a
 * per-thread viewer, so log lines need a live ViewerScope.
 */
#include "DicomStoreClient.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "DicomStore.h"
#include "DicomWait.h"

#include <memory>

namespace {

using dicomkit::Association;
using dicomkit::Outcome;
using dicomkit::OutcomeKind;

// The viewer of the exchange running on this thread: its log takes the network layer's reasons.
thread_local CImageViewWnd* t_viewer = nullptr;

// The previous viewer is put back at the end, so an exchange nested in another on the same thread
// leaves the outer one's log in place.
struct ViewerScope
{
    CImageViewWnd* previous;
    explicit ViewerScope(CImageViewWnd* viewer) : previous(t_viewer) { t_viewer = viewer; }
    ~ViewerScope() { t_viewer = previous; }
};

void FailureBox(QWidget* owner, const QString& text)
{
    DicomBox(owner, text, GetMultiString(20, 3));
}

void Log(const QString& text)
{
    DicomLog(t_viewer, text);
}

std::unique_ptr<Association> MakeHandle(const CONFIG_INFO& cfg, int node)
{
    return std::make_unique<Association>(dicomkit::StoreAssociationConfig(
        cfg.m_strDicomServerIP[node], cfg.m_nDicomServerPort[node], cfg.m_strDicomServerAE[node],
        cfg.m_strDicomMyAE[node]));
}

// Steps 1 to 3 shared by both entry points: the handle, then the association (its own box when refused).
std::unique_ptr<Association> Connect(CImageViewWnd* viewer, int node, bool boxAfterRefusal)
{
    const CONFIG_INFO* cfg = viewer ? viewer->Config() : nullptr;
    // Checked before MakeHandle, which indexes the configuration's node arrays without a range
    // check of its own.
    if (!cfg || node < 0 || node >= kDicomNodeCount) {
        FailureBox(viewer, GetMultiString(20, 46));
        return nullptr;
    }
    std::unique_ptr<Association> handle = MakeHandle(*cfg, node);
    if (!OpenStoreAssociation(viewer, handle.get())) {
        handle->Abort();
        // OpenStoreAssociation has already shown its box, so this is a second one, which only the
        // single-file send asks for.
        if (boxAfterRefusal)
            FailureBox(viewer, GetMultiString(19, 14));
        return nullptr;
    }
    return handle;
}

} // namespace

int OpenStoreAssociation(QWidget* owner, Association* handle)
{
    // Presentation contexts are negotiated while the association opens, so they must be proposed
    // before Open.
    if (!handle || !dicomkit::ProposeStoreContexts(*handle)) {
        FailureBox(owner, GetMultiString(19, 16));
        return 0;
    }
    const Outcome o = handle->Open();
    if (!o.Ok()) {
        Log(QStringLiteral("DICOM store association to %1:%2 %3: %4")
                .arg(handle->Config().peerAddress)
                .arg(handle->Config().peerPort)
                .arg(handle->Config().calledAeTitle, o.Describe()));
        FailureBox(owner, GetMultiString(19, 16));
        return 0;
    }
    return 1;
}

int WriteStoreRq(QWidget* owner, dicomkit::StoreFile* list, const QByteArray& transferSyntaxUid, Association* handle,
                 uint16_t* messageId)
{
    if (list->SopClassUid().isEmpty()) {
        FailureBox(owner, GetMultiString(19, 10));
        return dicomkit::kStoreUidMissing;
    }
    if (list->SopInstanceUid().isEmpty()) {
        FailureBox(owner, GetMultiString(19, 11));
        return dicomkit::kStoreUidMissing;
    }
    // The file goes in its own transfer syntax; nothing is converted.
    const int code = dicomkit::FindUidCode(list->SopClassUid());
    const dicomkit::ContextInfo pc =
        code ? dicomkit::FindStoreContext(*handle, code, transferSyntaxUid) : dicomkit::ContextInfo{};
    // Presentation context IDs are odd numbers from 1, so 0 can stand for no match. An unknown SOP
    // class (code 0) skips the lookup and ends here too.
    if (pc.id == 0) {
        DicomPlainBox(QStringLiteral("assoInfo Failed : %1").arg(dicomkit::ContextInfoList(*handle).size()));
        return dicomkit::kStoreNoContext;
    }
    uint16_t id = 0;
    const Outcome o = dicomkit::WriteStoreRequest(*handle, pc.id, *list, &id);
    if (!o.Ok()) {
        Log(QStringLiteral("DICOM store request: %1").arg(o.Describe()));
        return o.kind == OutcomeKind::NotOpen ? int(dicomkit::kStoreNotOpen) : int(dicomkit::kStoreWriteFailed);
    }
    if (messageId)
        *messageId = id;
    return dicomkit::kStoreOk;
}

int ReadStoreRsp(Association* handle, uint16_t messageId, uint16_t* status)
{
    const Outcome o = dicomkit::ReadStoreResponse(*handle, messageId);
    // An exchange that went well but brought no status counts as a failed read, and *status keeps
    // the caller's value.
    if (!o.Ok() || !o.hasStatus) {
        Log(QStringLiteral("DICOM store response: %1").arg(o.Describe()));
        return o.kind == OutcomeKind::NotOpen ? int(dicomkit::kStoreNotOpen) : int(dicomkit::kStoreReadFailed);
    }
    // Handed over before it is judged, so that the caller can show the code of a refusal.
    if (status)
        *status = o.status;
    if (dicomkit::IsStoreWarning(o.status))
        Log(QStringLiteral("DICOM store warning: %1").arg(o.Describe()));
    if (dicomkit::IsStoreStatusSent(o.status))
        return dicomkit::kStoreOk;
    Log(QStringLiteral("DICOM store refused: %1").arg(o.Describe()));
    return dicomkit::kStoreResponseRead;
}

int StoreDicomFile(Association* handle, QString path, QWidget* owner)
{
    dicomkit::StoreFile file;
    QString why;
    // The file is read before anything is written to the association, so an unreadable file costs
    // no request.
    if (!file.Read(path, &why)) {
        Log(QStringLiteral("DICOM store file %1: %2").arg(path, why));
        FailureBox(owner, GetMultiString(19, 9));
        return 0;
    }
    uint16_t messageId = 0;
    const int written = WriteStoreRq(owner, &file, file.TransferSyntaxUid(), handle, &messageId);
    if (written != 0) {
        DicomPlainBox(QStringLiteral("[ERR] WriteStoreRq Failed : %1\n").arg(written));
        return 0;
    }
    // Shown below padded to four hex digits: 0x0122 appears as 0122, not 122.
    uint16_t status = 0xFFFF;
    const int read = ReadStoreRsp(handle, messageId, &status);
    if (read == dicomkit::kStoreResponseRead) {
        // A failure status of the peer is a failed send, whatever the read itself gave.
        DicomPlainBox(QStringLiteral("[ERR] ReadStoreRsp Failed : %1 (status 0x%2)")
                     .arg(read)
                     .arg(uint(status), 4, 16, QLatin1Char('0')));
        return 0;
    }
    if (read != 0 && read < dicomkit::kStoreReadLimit) {
        DicomPlainBox(QStringLiteral("[ERR] ReadStoreRsp Failed : %1").arg(read));
        return 0;
    }
    return 1;
}

int SendDicomFile(CImageViewWnd* viewer, QString path, int node)
{
    // Set before Connect so that a refused association is logged too; declared first, it also
    // outlives the handle.
    ViewerScope scope(viewer);
    std::unique_ptr<Association> handle = Connect(viewer, node, true);
    if (!handle)
        return 0;
    // StoreDicomFile has already shown the particular cause; the box here adds the general one.
    if (!StoreDicomFile(handle.get(), path, viewer)) {
        handle->Abort();
        FailureBox(viewer, GetMultiString(19, 15));
        return 0;
    }
    handle->Release();
    return 1;
}

int SendDicomFiles(CImageViewWnd* viewer, const QStringList* files, int quiet)
{
    ViewerScope scope(viewer);
    // After a refused association the only box is the association's own.
    std::unique_ptr<Association> handle = Connect(viewer, kDicomCtNode, false);
    if (!handle)
        return 0;
    // A null or empty list sends nothing, yet the association is opened and released and the
    // result is 1.
    for (int i = 0; files && i < files->size(); ++i) {
        // The first failure ends the whole send: if the third of ten files fails, two have been
        // stored and seven are not tried.
        if (!StoreDicomFile(handle.get(), files->at(i), viewer)) {
            handle->Abort();
            FailureBox(viewer, GetMultiString(19, 15));
            return 0;
        }
        // The viewer is not null here, since Connect fails without one. The index passed on counts
        // from 0.
        if (!quiet && viewer->Toolbar())
            viewer->Toolbar()->StepProgress(CToolbarDlg::ProgressText(GetMultiString(22, 8), i, int(files->size())));
    }
    handle->Release();
    return 1;
}
