#include "ProjectDownload.h"

#include "Job3DSteps.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "ImageFiles.h"
#include "ImageSettings.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

using namespace job3d;

namespace {

bool EndsWithAny(const QString& name, const QStringList& suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const QString& s) { return name.endsWith(s, Qt::CaseInsensitive); });
}

// What the viewers' output watcher has not taken in yet: the screenshots and the patient file a viewer leaves at the
// top of its output folder, and the VURA module's screenshots in the download folders below it.
QStringList UnimportedOutput(const QString& folder)
{
    QStringList keep;
    const QStringList topKinds{QStringLiteral(".bmp")};
    const QStringList deepKinds{QStringLiteral(".tif"), QStringLiteral(".png")};
    std::function<void(const QString&, bool)> walk = [&](const QString& dir, bool top) {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& e : entries) {
            if (e.isDir() && !e.isSymLink()) {
                walk(e.absoluteFilePath(), false);
                continue;
            }
            const QString name = e.fileName();
            const bool wanted = top ? EndsWithAny(name, topKinds) ||
                                          name.compare(QLatin1String("PatientInfo.ini"), Qt::CaseInsensitive) == 0
                                    : EndsWithAny(name, deepKinds);
            if (wanted)
                keep << e.absoluteFilePath();
        }
    };
    walk(folder, true);
    return keep;
}

// Every project download starts from a clean TempDown: the earlier viewers' files at the top of the output folder
// go, and the working download folder is emptied; what the output watcher has still to import stays there.
void ClearTempDown(const JOB3D_CONTEXT& job, bool vura)
{
    const QString output = job.cfg.m_str3DViewerOutput.isEmpty() ? job.TempDown() : job.cfg.m_str3DViewerOutput;
    const QStringList patterns = vura ? QStringList{QStringLiteral("*.dcm"), QStringLiteral("*.tif"),
                                                    QStringLiteral("*.png"), QStringLiteral("*.xml")}
                                      : QStringList{QStringLiteral("*.dcm"), QStringLiteral("*.txt")};
    if (!output.isEmpty() && QFileInfo(output).isDir())
        for (const QString& pattern : patterns)
            DeleteFilesByPattern(tz::JoinPath(output, pattern));
    const QString work = job.cfg.m_strTempDownPath;
    if (work.trimmed().isEmpty())
        return;
    // Only the viewers' own folder holds what the watcher looks for.
    const bool watched = SameFolder(work, output) || SameFolder(work, job.TempDown());
    CViriVedozaView::DeleteFolderContentsRecursive(work, watched ? UnimportedOutput(work) : QStringList());
}

// A failed download's end: the reason (when there is one) logged at level 1, the box (19,0) titled (19,1).
// loadError: why a slice did not load, shown below the text.
int Failed(IJob3DHost& host, const QString& who, const QString& reason, const QString& loadError = QString())
{
    if (!reason.isEmpty())
        Fail(host, who, reason);
    const QString text = GetMultiString(19, 0);
    host.ShowMessage(loadError.isEmpty() ? text : text + QStringLiteral("\r\n") + loadError, GetMultiString(19, 1));
    return 0;
}

// The CT row of the project's study, or null after the failure was told.
// The common start: TempDown cleared, the study's CT row found (a copy in *ct) and the progress range set to its
// slices (*n); false once the failure was told.
bool BeginDownload(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, bool vura, IMAGE_TABLE* ct, int* n)
{
    ClearTempDown(job, vura);
    const IMAGE_TABLE* found = FindInStudy(job, "01");
    if (!found) {
        Failed(host, who, QStringLiteral("the image list holds no CT volume of the study ") + job.image.STUDY_UID);
        return false;
    }
    *ct = *found;
    *n = std::max(0, LeadingInt(ct->IMAGE_NUM));
    host.SetProgressRange(*n);
    return true;
}

struct StoredFolders {
    QString projectRel, ctRel;       // the rows' folders below their roots ("/" joined)
    QString projectFolder, ctFolder; // the same, native, below their storage roots
};

// Checks the rows' folders and names and resolves both roots (each row by its own STORAGE_NUM); false once the
// failure was told.
bool ResolveStored(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, const IMAGE_TABLE& ct,
                   const QStringList& names, StoredFolders* out)
{
    const IMAGE_TABLE& project = job.image;
    if (!RelativeFolder(project.FILE_PATH, &out->projectRel)) {
        Failed(host, who, QStringLiteral("the folder \"%1\" leads outside its storage").arg(project.FILE_PATH));
        return false;
    }
    if (!RelativeFolder(ct.FILE_PATH, &out->ctRel)) {
        Failed(host, who, QStringLiteral("the folder \"%1\" leads outside its storage").arg(ct.FILE_PATH));
        return false;
    }
    for (const QString& name : names)
        if (!IsSafeComponent(name)) {
            Failed(host, who, QStringLiteral("the file name \"%1\" is no single name").arg(name));
            return false;
        }
    QString projectRoot, ctRoot;
    bool connected = false;
    for (auto [number, root] : {std::pair{project.STORAGE_NUM, &projectRoot}, std::pair{ct.STORAGE_NUM, &ctRoot}}) {
        switch (ResolveRoot(job, host, who, number, root, &connected)) {
        case RootResult::Ok:
            break;
        case RootResult::ShareFailed:
            return false;  // its "[NFS]" box was shown
        case RootResult::Unknown:
            Failed(host, who, QString());
            return false;
        }
    }
    out->projectFolder = Under(projectRoot, out->projectRel);
    out->ctFolder = Under(ctRoot, out->ctRel);
    return true;
}

// The folder below TempDown the files go to, made; empty once the failure was told.
QString MakeDestination(const JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, const QString& relative,
                        const StoredFolders& stored)
{
    const QString tempDown = job.TempDown();
    if (tempDown.isEmpty() || !EnsureTempDown(tempDown)) {
        Failed(host, who, QStringLiteral("cannot create the folder %1").arg(tempDown));
        return QString();
    }
    if (!relative.isEmpty())
        CreateFolderPath(tempDown, relative);
    const QString dest = Under(tempDown, relative);
    if (!QFileInfo(dest).isDir()) {
        Failed(host, who, QStringLiteral("cannot create the folder %1").arg(dest));
        return QString();
    }
    // Files replaced or removed there would be the stored ones.
    if (SameFolder(dest, stored.ctFolder) || SameFolder(dest, stored.projectFolder)) {
        Failed(host, who, QStringLiteral("the destination %1 is a stored folder itself").arg(dest));
        return QString();
    }
    return dest;
}

// The own viewer keeps its project beside the DICOM file the row names, as <name>.w3d.
QString OwnProjectName(const QString& fileName)
{
    if (fileName.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        return fileName.chopped(4) + QStringLiteral(".w3d");
    return fileName;
}

int DownloadProjectWithSlices(JOB3D_CONTEXT& job, IJob3DHost& host, bool own)
{
    const QString who = own ? QStringLiteral("DownloadTesk3DProject") : QStringLiteral("DownloadCTProject");
    IMAGE_TABLE ct;
    int n = 0;
    if (!BeginDownload(job, host, who, false, &ct, &n))
        return 0;
    const IMAGE_TABLE& project = job.image;

    StoredFolders stored;
    if (!ResolveStored(job, host, who, ct, {project.FILE_NAME, ct.FILE_NAME}, &stored))
        return 0;
    const QString dest = MakeDestination(job, host, who, stored.ctRel, stored);
    if (dest.isEmpty())
        return 0;
    // The own viewer is given every slice afresh.
    if (own)
        RemoveTopFiles(dest);

    // A viewer started without its project would open nothing.
    const QString projectSource =
        tz::JoinPath(stored.projectFolder, own ? OwnProjectName(project.FILE_NAME) : project.FILE_NAME);
    const QString projectTarget =
        tz::JoinPath(dest, ct.FILE_NAME + (own ? QStringLiteral(".w3d") : QStringLiteral(".dcm")));
    if (!CopyOver(projectSource, projectTarget))
        return Failed(host, who, QStringLiteral("cannot copy the project %1 to %2").arg(projectSource, projectTarget));

    const tz::ImageSettings settings = tz::ImageSettings::FromFile(job.iniPath);
    CMedImage scratch;
    bool lossyKnown = false, lossy = false;
    for (int i = 0; i < n; ++i) {
        if (host.IsCancelled())
            break;
        const QString name = SliceName(ct.FILE_NAME, i);
        const QString source = tz::JoinPath(stored.ctFolder, name);
        const QString target = tz::JoinPath(dest, name);
        if (!StoredFileExists(target)) {
            if (!QFileInfo(source).isFile())
                return Failed(host, who, QStringLiteral("slice %1 is missing: %2").arg(i).arg(source));
            QString why;
            bool loaded = false;
            // The first slice tells whether the whole volume was stored with lossy compression.
            if (!lossyKnown) {
                if (!LoadThroughCopy(scratch, source, target, &why))
                    return Failed(host, who, why, scratch.m_strMessage);
                lossy = scratch.m_Info.LossyImageCompression.contains(QLatin1Char('1'));
                lossyKnown = true;
                loaded = true;
            }
            if (lossy) {
                // Outside viewers may not read every compressed form: the slices are written uncompressed.
                if (!loaded && !LoadThroughCopy(scratch, source, target, &why))
                    return Failed(host, who, why, scratch.m_strMessage);
                scratch.DrawEarLodLine(false, settings);
                const bool saved = scratch.SaveDicomFile(target, false, false, false, false);
                scratch.ReleaseImage(false);
                if (!saved) {
                    RemoveStoredFile(target);
                    return Failed(host, who, QStringLiteral("cannot write slice %1 to %2").arg(i).arg(target));
                }
            } else {
                if (loaded)
                    scratch.ReleaseImage(false);
                if (!CopyOver(source, target))
                    return Failed(host, who, QStringLiteral("cannot copy %1 to %2").arg(source, target));
            }
        }
        host.SetProgressPos(i);
    }
    return 1;
}

} // namespace

int DownloadCTProject(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    return DownloadProjectWithSlices(job, host, false);
}

int DownloadTesk3DProject(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    return DownloadProjectWithSlices(job, host, true);
}

int DownloadVuraProject(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    const QString who = QStringLiteral("DownloadVuraProject");
    IMAGE_TABLE ct;
    int n = 0;
    if (!BeginDownload(job, host, who, true, &ct, &n))
        return 0;
    const IMAGE_TABLE& project = job.image;

    StoredFolders stored;
    if (!ResolveStored(job, host, who, ct, {project.FILE_NAME, ct.FILE_NAME, project.SERIES_UID}, &stored))
        return 0;
    // The module finds the volume and the project under the study's CT3D folder name.
    QString vuraPath = project.FILE_PATH;
    vuraPath.replace(QLatin1String("PRJ"), QLatin1String("CT3D"));
    QString vuraRel;
    if (!RelativeFolder(vuraPath, &vuraRel))
        return Failed(host, who, QStringLiteral("the folder \"%1\" leads outside TempDown").arg(vuraPath));
    const QString dest = MakeDestination(job, host, who, vuraRel, stored);
    if (dest.isEmpty())
        return 0;

    // The module is given every slice afresh.
    for (int i = 0; i < n; ++i) {
        if (host.IsCancelled())
            break;
        const QString name = SliceName(ct.FILE_NAME, i);
        const QString source = tz::JoinPath(stored.ctFolder, name);
        const QString target = tz::JoinPath(dest, name);
        if (!CopyOver(source, target))
            return Failed(host, who, QStringLiteral("cannot copy %1 to %2").arg(source, target));
        host.SetProgressPos(i);
    }
    const QString projectSource = tz::JoinPath(stored.projectFolder, project.FILE_NAME);
    const QString projectTarget = tz::JoinPath(dest, project.SERIES_UID + QStringLiteral(".xml"));
    if (!CopyOver(projectSource, projectTarget))
        return Failed(host, who, QStringLiteral("cannot copy the project %1 to %2").arg(projectSource, projectTarget));
    return 1;
}
