#include "CtImport.h"

#include "Session.h"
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
void MoveFilesOf(const CJobSession& js, const QString& from, const QString& to)
{
    const QDir dir(from);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString target = QDir(to).filePath(name);
        if (!capimport::MoveCaptureFile(dir.filePath(name), target))
            capimport::LogError(js, QStringLiteral("capture file not set aside: %1 -> %2").arg(dir.filePath(name), target));
    }
}

} // namespace

int SearchIncomeFolderForCT(const CJobSession& js, const tz::CancelToken& token)
{
    // The single CT capture program always works in the store's work folder.
    CONFIG_INFO cfg = js.Cfg();
    cfg.m_nFileType = 0;
    const QString root = capimport::CaptureFolders(cfg).work;
    const QString slice = QDir(root).filePath(QStringLiteral("slice"));

    // 1. The program's own reconstruction: its output is the slice folder itself.
    if (js.Session().m_bCTReconBusy) {
        DeleteFilesByPattern(QDir(root).filePath(QStringLiteral("proj/*")));
        InputImageForCT(js, slice, QString());
        js.Session().m_bCTReconBusy = 0;
        return 0;
    }
    // 2.
    for (const QString& folder : CaptureFolders(slice)) {
        if (token.IsCancelled() || js.IsClosing())
            break;
        if (CaptureFileOf(folder).isEmpty())
            continue;
        const QString twin = ProjTwinOf(folder);
        InputImageForCT(js, folder, CaptureFileOf(twin).isEmpty() ? QString() : twin);
    }
    // 3.
    js.Session().m_bImportBusy = 0;
    return 0;
}

int SearchIncomeFolderForMultiCT(const CJobSession& js, int variant, const tz::CancelToken& token)
{
    const QString root = capimport::CaptureFolders(js.Cfg()).work;
    const QString slice = QDir(root).filePath(QStringLiteral("slice"));
    // A study that fails in the reconstruction's output is set aside too.
    js.Session().m_strBackupRoot = BackupRootFor(root);

    // 1. The program's own reconstruction: its output is the slice folder itself, a multi CT study.
    if (js.Session().m_bCTReconBusy) {
        DeleteFilesByPattern(QDir(root).filePath(QStringLiteral("proj/*")));
        const int r = InputImageForMultiCT(js, slice, QString());
        js.Session().m_bCTReconBusy = 0;
        return r;
    }
    // 2.
    const QStringList folders = CaptureFolders(slice);
    QDir().mkpath(js.Session().m_strBackupRoot);

    // 3.
    int result = 0;
    bool failed = false;
    for (const QString& folder : folders) {
        if (token.IsCancelled() || js.IsClosing())
            break;
        const QString twin = ProjTwinOf(folder);
        // A capture that failed before (its mark in either folder) is set aside, not imported again.
        if (HasErrorFile(twin) || HasErrorFile(folder)) {
            BackupCaptureFiles(js, folder);
            continue;
        }
        if (CaptureFileOf(folder).isEmpty())
            continue;
        const QString proj = CaptureFileOf(twin).isEmpty() ? QString() : twin;
        if (variant == 1) {
            result = InputImageForMultiCT(js, folder, proj);
        } else {
            const bool stored = InputImageForFaceCT(js, folder, proj);
            result = stored ? 1 : 0;
            failed = failed || !stored;
        }
    }

    // 4. The face scan captures' program learns whether every capture of the scan went in; a multi CT study
    // that failed has said so itself.
    js.SendIPCMessage(failed ? QStringLiteral("[IPC_TESK_FAIL]") : QStringLiteral("[IPC_TESK_END]"));
    js.Session().m_bImportBusy = 0;
    if (variant == 1 && result != 0)
        CaptureCount(js, js.Session().m_strCaptureCountWord, js.Session().m_strCaptureCountCode);
    return result;
}

void BackupCaptureFiles(const CJobSession& js, const QString& sliceFolder)
{
    if (js.Session().m_strBackupRoot.isEmpty())
        return;
    // The capture folder's own name, so that every failed capture has a folder of its own under the root.
    const QString name = QFileInfo(QDir::cleanPath(sliceFolder)).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    const QString target = QDir(js.Session().m_strBackupRoot).filePath(name);
    QDir().mkpath(QDir(target).filePath(QStringLiteral("proj")));
    QDir().mkpath(QDir(target).filePath(QStringLiteral("slice")));
    MoveFilesOf(js, sliceFolder, QDir(target).filePath(QStringLiteral("slice")));
    MoveFilesOf(js, ProjTwinOf(sliceFolder), QDir(target).filePath(QStringLiteral("proj")));
    capimport::LogInfo(js, QStringLiteral("failed CT capture set aside: %1 -> %2").arg(sliceFolder, target));
}

void AddCtImports(IpcEntries& entries)
{
    entries.importCT = [](const CJobSession& js, const tz::CancelToken& token) {
        return SearchIncomeFolderForCT(js, token);
    };
    entries.importMultiCT = [](const CJobSession& js, const tz::CancelToken& token) {
        return SearchIncomeFolderForMultiCT(js, 0, token);
    };
    entries.importMultiCT1 = [](const CJobSession& js, const tz::CancelToken& token) {
        return SearchIncomeFolderForMultiCT(js, 1, token);
    };
}
