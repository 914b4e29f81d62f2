#include "CtImport.h"

#include "CViriVedozaView.h"
#include "CaptureCount.h"
#include "CaptureImport.h"
#include "CaptureScan.h"
#include "CtImportSteps.h"
#include "FileUtil.h"
#include "IpcDispatcher.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

using namespace ctimport;

namespace {

// The capture folders directly inside root, in name order (hidden ones and links left out).
QStringList CaptureFolders(const QString& root)
{
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    SortCaptureNames(names);
    QStringList folders;
    for (const QString& name : names) {
        const QString path = QDir(root).filePath(name);
        if (!QFileInfo(path).isSymLink())
            folders << path;
    }
    return folders;
}

// Moves the plain files of from into to (sub-folders stay); failures are logged and left.
void MoveFilesOf(CViriVedozaView* view, const QString& from, const QString& to)
{
    const QDir dir(from);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString target = QDir(to).filePath(name);
        if (!capimport::MoveCaptureFile(dir.filePath(name), target))
            capimport::LogError(view, QStringLiteral("capture file not set aside: %1 -> %2").arg(dir.filePath(name), target));
    }
}

} // namespace

int SearchIncomeFolderForCT(CViriVedozaView* view, const tz::CancelToken& token)
{
    if (!view)
        return 0;
    // The single CT capture program always works in the store's work folder.
    CONFIG_INFO cfg = view->m_Cfg;
    cfg.m_nFileType = 0;
    const QString root = capimport::CaptureFolders(cfg).work;
    const QString slice = QDir(root).filePath(QStringLiteral("slice"));

    // 1. The program's own reconstruction: its output is the slice folder itself.
    if (view->m_bCTReconBusy) {
        DeleteFilesByPattern(QDir(root).filePath(QStringLiteral("proj/*")));
        InputImageForCT(view, slice, QString());
        view->m_bCTReconBusy = 0;
        return 0;
    }
    // 2.
    for (const QString& folder : CaptureFolders(slice)) {
        if (token.IsCancelled() || view->IsDestroyed())
            break;
        if (CaptureFileOf(folder).isEmpty())
            continue;
        const QString twin = ProjTwinOf(folder);
        InputImageForCT(view, folder, CaptureFileOf(twin).isEmpty() ? QString() : twin);
    }
    // 3.
    view->m_bImportBusy = 0;
    return 0;
}

int SearchIncomeFolderForMultiCT(CViriVedozaView* view, int variant, const tz::CancelToken& token)
{
    if (!view)
        return 0;
    const QString root = capimport::CaptureFolders(view->m_Cfg).work;
    const QString slice = QDir(root).filePath(QStringLiteral("slice"));
    // A study that fails in the reconstruction's output is set aside too.
    view->m_strBackupRoot = BackupRootFor(root);

    // 1. The program's own reconstruction: its output is the slice folder itself, a multi CT study.
    if (view->m_bCTReconBusy) {
        DeleteFilesByPattern(QDir(root).filePath(QStringLiteral("proj/*")));
        const int r = InputImageForMultiCT(view, slice, QString());
        view->m_bCTReconBusy = 0;
        return r;
    }
    // 2.
    const QStringList folders = CaptureFolders(slice);
    QDir().mkpath(view->m_strBackupRoot);

    // 3.
    int result = 0;
    bool failed = false;
    for (const QString& folder : folders) {
        if (token.IsCancelled() || view->IsDestroyed())
            break;
        const QString twin = ProjTwinOf(folder);
        // A capture that failed before (its mark in either folder) is set aside, not imported again.
        if (HasErrorFile(twin) || HasErrorFile(folder)) {
            BackupCaptureFiles(view, folder);
            continue;
        }
        if (CaptureFileOf(folder).isEmpty())
            continue;
        const QString proj = CaptureFileOf(twin).isEmpty() ? QString() : twin;
        if (variant == 1) {
            result = InputImageForMultiCT(view, folder, proj);
        } else {
            const bool stored = InputImageForFaceCT(view, folder, proj);
            result = stored ? 1 : 0;
            failed = failed || !stored;
        }
    }

    // 4. The face scan captures' program learns whether every capture of the scan went in; a multi CT study
    // that failed has said so itself.
    view->SendIPCMessage(failed ? QStringLiteral("[IPC_TESK_FAIL]") : QStringLiteral("[IPC_TESK_END]"));
    view->m_bImportBusy = 0;
    if (variant == 1 && result != 0)
        CaptureCount(view, view->m_strCaptureCountWord, view->m_strCaptureCountCode);
    return result;
}

void BackupCaptureFiles(CViriVedozaView* view, const QString& sliceFolder)
{
    if (!view || view->m_strBackupRoot.isEmpty())
        return;
    // The capture folder's own name, so that every failed capture has a folder of its own under the root.
    const QString name = QFileInfo(QDir::cleanPath(sliceFolder)).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    const QString target = QDir(view->m_strBackupRoot).filePath(name);
    QDir().mkpath(QDir(target).filePath(QStringLiteral("proj")));
    QDir().mkpath(QDir(target).filePath(QStringLiteral("slice")));
    MoveFilesOf(view, sliceFolder, QDir(target).filePath(QStringLiteral("slice")));
    MoveFilesOf(view, ProjTwinOf(sliceFolder), QDir(target).filePath(QStringLiteral("proj")));
    capimport::LogInfo(view, QStringLiteral("failed CT capture set aside: %1 -> %2").arg(sliceFolder, target));
}

void InstallCtImports()
{
    DispatcherEntries().importCT = [](CViriVedozaView* view, const tz::CancelToken& token) {
        return SearchIncomeFolderForCT(view, token);
    };
    DispatcherEntries().importMultiCT = [](CViriVedozaView* view, const tz::CancelToken& token) {
        return SearchIncomeFolderForMultiCT(view, 0, token);
    };
    DispatcherEntries().importMultiCT1 = [](CViriVedozaView* view, const tz::CancelToken& token) {
        return SearchIncomeFolderForMultiCT(view, 1, token);
    };
}
