/*
 * Copies a record's CT slices or its face scan from the storage into a working folder for 3D use.
 * Both downloads check the folder and file names first, then resolve the storage root, and only
 * then let PrepareDestination empty anything. After that they work pass by pass, asking the host
 * for cancellation and reporting progress to it. A cancelled run returns 1 like a finished one, so
 * the caller must ask the host which it was.
 */
#include "CtDownload.h"

#include "Job3DSteps.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "DicomFileUtil.h"
#include "FileUtil.h"
#include "ImageFiles.h"
#include "ImageSettings.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace job3d;

namespace {

struct Destination {
    QString folder;
    QString error;  // empty when the folder is ready
};

// The folder a download writes into, prepared as the caller's mode says: on a network store TempDown loses its
// scripts and face copies first; a folder of our own is emptied of files unless the caller keeps what is there.
Destination PrepareDestination(const JOB3D_CONTEXT& job, const QString& relative, const QString& targetFolder,
                               bool keepExisting, const QString& sourceFolder)
{
    Destination d;
    const QString tempDown = job.TempDown();
    // A network store without keepExisting goes to TempDown even when a target folder is given. In
    // the other cases the target folder is used, and TempDown only when it is empty.
    const bool ownFolder = (job.cfg.m_nFileType == 1 && !keepExisting) || targetFolder.isEmpty();
    if (ownFolder) {
        if (tempDown.isEmpty() || !EnsureTempDown(tempDown)) {
            d.error = QStringLiteral("cannot create the folder %1").arg(tempDown);
            return d;
        }
        if (job.cfg.m_nFileType == 1 && !keepExisting) {
            RemoveTopFilesEndingIn(tempDown, QStringLiteral("txt"));
            RemoveTopFilesEndingIn(tempDown, QStringLiteral("trd"));
        }
        if (!relative.isEmpty())
            CreateFolderPath(tempDown, relative);
        d.folder = Under(tempDown, relative);
    } else {
        d.folder = tz::ToNativePath(targetFolder);
    }
    // Also catches a subfolder of TempDown that could not be created above.
    if (!QFileInfo(d.folder).isDir()) {
        d.error = QStringLiteral("the destination %1 is no folder").arg(d.folder);
        return d;
    }
    // Emptying the stored folder itself would lose the images.
    if (SameFolder(d.folder, sourceFolder)) {
        d.error = QStringLiteral("the destination %1 is the stored folder itself").arg(d.folder);
        return d;
    }
    // Stands after both tests, so only an existing folder other than the source is emptied.
    if (!keepExisting)
        RemoveTopFiles(d.folder);
    return d;
}

} // namespace

// Brings slices 0 to n-1 into the destination, each one either copied as it is or loaded and saved
// anew. A failure stops the run and leaves the slices already written in place.
int DownloadCT3D(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& targetFolder, bool keepExisting)
{
    const QString who = QStringLiteral("DownloadCT3D");
    const IMAGE_TABLE& image = job.image;
    // A negative count becomes 0: the destination is still prepared, no slice is copied and the
    // result is 1.
    const int n = std::max(0, LeadingInt(image.IMAGE_NUM));
    host.SetProgressRange(n);

    const PATIENT_TABLE* patient = nullptr;
    for (const PATIENT_TABLE& p : job.patientList)
        if (p.PATIENT_ID == image.PATIENT_ID) {
            patient = &p;
            break;
        }
    // The destination subfolder comes from the study's first "01" record, while the slices come
    // from the image's own folder. Without such a record the image serves for both.
    const IMAGE_TABLE* ctRow = &image;
    for (const IMAGE_TABLE& r : job.imageList)
        if (r.TYPE_CODE == QLatin1String("01") && r.STUDY_UID == image.STUDY_UID) {
            ctRow = &r;
            break;
        }

    QString sourceRelative, destRelative;
    if (!RelativeFolder(image.FILE_PATH, &sourceRelative))
        return Fail(host, who, QStringLiteral("the folder \"%1\" leads outside its storage").arg(image.FILE_PATH));
    if (!RelativeFolder(ctRow->FILE_PATH, &destRelative))
        return Fail(host, who, QStringLiteral("the folder \"%1\" leads outside TempDown").arg(ctRow->FILE_PATH));
    if (n > 0 && !IsSafeComponent(image.FILE_NAME))
        return Fail(host, who, QStringLiteral("the file name \"%1\" is no single name").arg(image.FILE_NAME));

    QString root;
    bool connected = false;
    if (ResolveRoot(job, host, who, image.STORAGE_NUM, &root, &connected) != RootResult::Ok)
        return 0;
    if (connected)
        host.WriteLog(QStringLiteral("DownloadCT3D filePathName : ") + root, 0);
    const QString sourceFolder = Under(root, sourceRelative);

    const Destination dest = PrepareDestination(job, destRelative, targetFolder, keepExisting, sourceFolder);
    if (!dest.error.isEmpty())
        return Fail(host, who, dest.error);

    const bool network = job.cfg.m_nFileType == 1;
    const int drawEarLod = tz::IniFile::ReadInt(job.iniPath, QStringLiteral("3D"), QStringLiteral("DrawEarLodLine"), 0);
    // Low 1 and high 0 make an empty band. With the defaults 169 and 1 the band is slices 168 to
    // 170, both ends included.
    int bandLow = 1, bandHigh = 0;
    if (drawEarLod != 0) {
        const int z = tz::IniFile::ReadInt(job.iniPath, QStringLiteral("3D"), QStringLiteral("EarLodZAxis"), 169);
        const int g = tz::IniFile::ReadInt(job.iniPath, QStringLiteral("3D"), QStringLiteral("EarLodGap"), 1);
        bandLow = z - g;
        bandHigh = z + g;
    }
    const bool korean = GetLanguageIndex(job.iniPath) == 0;
    const tz::ImageSettings settings = tz::ImageSettings::FromFile(job.iniPath);

    const bool withFace = !job.faceFileName.isEmpty();
    // Told once before the loop; inside it the same test quietly leaves the scan out and the
    // volume goes on.
    if (withFace && !IsSafeComponent(job.faceFileName))
        host.WriteLog(
            QStringLiteral("DownloadCT3D : the face scan name \"%1\" is no single name").arg(job.faceFileName), 1);
    bool faceCopied = false;

    CMedImage scratch;
    bool lossyKnown = false, lossy = false;
    for (int i = 0; i < n; ++i) {
        if (host.IsCancelled())
            break;
        // The number is padded to four digits: slice 7 of "CT" is "CT_0007.dcm".
        const QString name = image.FILE_NAME + QStringLiteral("_%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
        const QString source = tz::JoinPath(sourceFolder, name);
        const QString target = tz::JoinPath(dest.folder, name);
        // A slice already there is left as it is, so a run with keepExisting fetches just what is
        // missing. The face scan is handled inside this block too, so it is copied only when some
        // slice was.
        if (!StoredFileExists(target)) {
            if (!QFileInfo(source).isFile())
                return Fail(host, who, QStringLiteral("slice %1 is missing: %2").arg(i).arg(source));
            QString why;
            bool loaded = false;
            // The first slice tells whether the whole volume was stored with lossy compression.
            if (!lossyKnown) {
                if (!LoadThroughCopy(scratch, source, target, &why)) {
                    job.loadError = scratch.m_strMessage;
                    return Fail(host, who, why);
                }
                // DICOM writes "01" here for an image that has undergone lossy compression and
                // "00" for one that has not, so the digit 1 decides.
                lossy = scratch.m_Info.LossyImageCompression.contains(QLatin1Char('1'));
                lossyKnown = true;
                loaded = true;
            }
            // On a volume without lossy compression only the slices of the band are rewritten; the
            // others are copied.
            const bool inBand = drawEarLod != 0 && i >= bandLow && i <= bandHigh;
            if (lossy || inBand) {
                // Outside viewers may not read every compressed form: such slices are written uncompressed.
                if (!loaded && !LoadThroughCopy(scratch, source, target, &why)) {
                    job.loadError = scratch.m_strMessage;
                    return Fail(host, who, why);
                }
                // Runs for every rewritten slice; outside the band it is told so by a false
                // inBand.
                scratch.DrawEarLodLine(inBand, settings);
                const bool saved = scratch.SaveDicomFile(target, false, false, false, false);
                scratch.ReleaseImage(false);
                if (!saved) {
                    // A partial file must not stay: the existence test above would take it for a
                    // finished slice on a later run with keepExisting.
                    RemoveStoredFile(target);
                    return Fail(host, who, QStringLiteral("cannot write slice %1 to %2").arg(i).arg(target));
                }
            } else {
                // The slice was loaded just to learn about the compression, so it is released
                // before the plain copy.
                if (loaded)
                    scratch.ReleaseImage(false);
                // Only slice 0 gets the patient's name written in, and only when it is not being
                // rewritten. With the Korean interface, or when no patient matched, it is copied
                // like the rest.
                if (!korean && i == 0 && patient) {
                    if (!SetDicomPatientNameUtf8(source, target, patient->PATIENT_NAME, &why))
                        return Fail(host, who, QStringLiteral("cannot name slice 0: %1").arg(why));
                } else if (!CopyOver(source, target)) {
                    RemoveStoredFile(target);
                    return Fail(host, who, QStringLiteral("cannot copy %1 to %2").arg(source, target));
                }
            }
            if (network)
                host.WriteLog(QStringLiteral("dstFileName : ") + target, 0);
            // The scan goes beside the slices once; a scan that cannot be copied does not stop the volume.
            if (withFace && !faceCopied && IsSafeComponent(job.faceFileName)) {
                // Set before the attempt, so a scan that fails to copy is not tried again for each
                // slice.
                faceCopied = true;
                const QString faceName = job.faceFileName + QStringLiteral(".trd");
                const QString faceSource = tz::JoinPath(tz::ToNativePath(job.facePath), faceName);
                const QString faceTarget = tz::JoinPath(dest.folder, faceName);
                if (!SameFolder(QFileInfo(faceSource).absolutePath(), dest.folder) && !CopyOver(faceSource, faceTarget))
                    host.WriteLog(QStringLiteral("DownloadCT3D : cannot copy the face scan %1").arg(faceSource), 2);
            }
        }
        // Slices already present move the progress too.
        host.SetProgressPos(i);
    }
    return 1;
}

int DownloadFace3D(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& targetFolder, bool keepExisting)
{
    const QString who = QStringLiteral("DownloadFace3D");
    const IMAGE_TABLE& image = job.image;
    const int n = std::max(0, LeadingInt(image.IMAGE_NUM));
    host.SetProgressRange(n);

    // The caller shows nothing of its own for a face scan: every failure is told here.
    auto failed = [&](const QString& reason) {
        // An empty reason writes no log line; the message box is shown in either case.
        if (!reason.isEmpty())
            host.WriteLog(who + QStringLiteral(" : ") + reason, 1);
        host.ShowMessage(GetMultiString(19, 0), GetMultiString(19, 1));
        return 0;
    };

    const IMAGE_TABLE* faceRow = nullptr;
    for (const IMAGE_TABLE& r : job.imageList)
        if (r.TYPE_CODE == QLatin1String("10") && r.STUDY_UID == image.STUDY_UID) {
            faceRow = &r;
            break;
        }
    // Unlike the CT download there is no falling back to the image itself: without a "10" record
    // of the same study the request fails.
    if (!faceRow)
        return failed(QString());

    QString sourceRelative, destRelative;
    if (!RelativeFolder(image.FILE_PATH, &sourceRelative))
        return failed(QStringLiteral("the folder \"%1\" leads outside its storage").arg(image.FILE_PATH));
    if (!RelativeFolder(faceRow->FILE_PATH, &destRelative))
        return failed(QStringLiteral("the folder \"%1\" leads outside TempDown").arg(faceRow->FILE_PATH));
    if (n > 0 && !IsSafeComponent(image.FILE_NAME))
        return failed(QStringLiteral("the file name \"%1\" is no single name").arg(image.FILE_NAME));

    QString root;
    bool connected = false;
    switch (ResolveRoot(job, host, who, image.STORAGE_NUM, &root, &connected)) {
    case RootResult::Ok:
        break;
    case RootResult::ShareFailed:
        return 0;  // its "[NFS]" box was shown
    case RootResult::Unknown:
        return failed(QString());
    }
    const QString sourceFolder = Under(root, sourceRelative);
    const Destination dest = PrepareDestination(job, destRelative, targetFolder, keepExisting, sourceFolder);
    if (!dest.error.isEmpty())
        return failed(dest.error);

    const bool network = job.cfg.m_nFileType == 1;
    const QString name = image.FILE_NAME + QStringLiteral(".trd");
    const QString source = tz::JoinPath(sourceFolder, name);
    const QString target = tz::JoinPath(dest.folder, name);
    int passes = 0;
    for (int k = 0; k < n; ++k) {
        if (host.IsCancelled())
            break;
        // Every pass names the same file: it is copied once. On a local store the face viewer's launcher copies the
        // scan itself when it is not there yet.
        if (k == 0 && (network || StoredFileExists(target))) {
            if (!CopyOver(source, target)) {
                RemoveStoredFile(target);
                return failed(QStringLiteral("cannot copy %1 to %2").arg(source, target));
            }
        }
        ++passes;
    }
    // Progress is reported once, after the loop. If cancelled before the first pass, or with n at
    // 0, it is 0 and nothing was copied, yet the result is still 1.
    host.SetProgressPos(passes);
    return 1;
}
