/*
 * Builds the patient package on disk and provides the names, size estimate and display texts that
 * go with it. WriteMediaPackage does the main work: for each row it exports a JPEG and copies the
 * stored file, then it copies the viewer kit and the implant parts through CopyFolderFiles.
 * MediaPackageFileBytes walks the same sources beforehand to estimate the space, so the two must
 * agree on what is copied. For a disc, RemoveStagingFolder has to run first, because the writer
 * copies over existing files but does not delete old ones.
 */
#include "MediaPackage.h"

#include "CMedImage.h"
#include "FileUtil.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

// The writer reports one progress step for each part, and the copy dialog sizes its bar for
// exactly three.
QStringList ImplantParts()
{
    return {QStringLiteral("MANUFACTURE"), QStringLiteral("TEMPLATE"), QStringLiteral("USER")};
}

bool IsPrivateKitFile(const QString& name)
{
    return name.compare(QLatin1String("ViriVedoza.ini"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("ViriVedoza.key"), Qt::CaseInsensitive) == 0;
}

QString MediaJpegName(const QString& fileName)
{
    return fileName.left(std::max<qsizetype>(0, fileName.size() - 3)) + QStringLiteral("jpg");
}

QString MediaXmlTag(const QString& fileName)
{
    QString tag;
    tag.reserve(fileName.size() + 1);
    for (const QChar c : fileName) {
        // The letter test is Unicode, so accented letters stay. "1 2(a).dcm" first becomes
        // "1_2_a_.dcm" and then, as it starts with a digit, "_1_2_a_.dcm". Different names can end
        // in the same tag: "a b" and "a_b" both give "a_b".
        const bool ok = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
                        c == QLatin1Char('_');
        tag += ok ? c : QLatin1Char('_');
    }
    // A name starts with a letter or '_', and names beginning with "xml" are reserved.
    if (tag.isEmpty() || !(tag.at(0).isLetter() || tag.at(0) == QLatin1Char('_')) ||
        tag.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
        tag.prepend(QLatin1Char('_'));
    return tag;
}

QString MediaCapacityText(std::uint64_t totalBytes, const QString& capacityName)
{
    float value;
    const char* unit;
    // The unit is picked before rounding, so 999,999 bytes reads "1000.0 KB", not "1.0 MB".
    if (totalBytes < 1000000ULL) {
        value = float(double(totalBytes) / 1000.0);
        unit = "KB";
    } else if (totalBytes < 1000000000ULL) {
        value = float(double(totalBytes) / 1000000.0);
        unit = "MB";
    } else {
        value = float(double(totalBytes) / 1000000000.0);
        unit = "GB";
    }
    return QString::asprintf("%.1f %s / ", double(value), unit) + capacityName;
}

QString BurnTimeText(int seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0:00");
    // There is no hours field: 125 seconds give "2:05" and 3,725 give "62:05".
    return QString::asprintf("%d:%02d", seconds / 60, seconds % 60);
}

bool CopyFolderFiles(const QString& source, const QString& target, bool skipPrivate, QStringList* failed)
{
    const QDir dir(source);
    // The test for an empty name matters because QDir takes an empty path as the current folder,
    // whose files would otherwise be copied.
    if (source.isEmpty() || !dir.exists())
        return true;
    bool ok = true;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (skipPrivate && IsPrivateKitFile(entry.fileName()))
            continue;
        // A failure is noted and the loop goes on, so the caller gets the full list of failed
        // names. The target folder is not made here; it must already exist.
        if (!CopyFileOver(entry.filePath(), tz::JoinPath(target, entry.fileName()))) {
            ok = false;
            if (failed)
                *failed << entry.fileName();
        }
    }
    return ok;
}

bool CopyFileByName(const QString& sourceFolder, const QString& targetFolder, const QString& name)
{
    // An empty name would make the joined path point at the folder itself, so it is refused first.
    if (name.isEmpty() || !QDir().mkpath(targetFolder))
        return false;
    const QFileInfo source(tz::JoinPath(sourceFolder, name));
    // The exact name: a file system that ignores case must not hand over another file.
    if (!source.isFile() || !QDir(sourceFolder).entryList(QDir::Files | QDir::Hidden).contains(name))
        return false;
    return CopyFileOver(source.filePath(), tz::JoinPath(targetFolder, name));
}

namespace {

std::uint64_t FolderFileBytes(const QString& folder, bool skipPrivate)
{
    std::uint64_t total = 0;
    if (folder.isEmpty())
        return 0;
    // The file filter and the private-file rule match those in CopyFolderFiles; if one changes
    // without the other, the estimate no longer fits what is copied.
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!(skipPrivate && IsPrivateKitFile(f.fileName())))
            total += std::uint64_t(f.size());
    }
    return total;
}

} // namespace

std::uint64_t MediaPackageFileBytes(const MEDIA_PACKAGE_REQUEST& request)
{
    std::uint64_t total = 0;
    for (const MEDIA_ROW& row : request.rows)
        total += std::uint64_t(std::max<qint64>(0, QFileInfo(row.sourcePath).size()));
    total += FolderFileBytes(request.kitFolder, true);
    for (const QString& part : ImplantParts())
        total += FolderFileBytes(tz::JoinPath(request.implantFolder, part), false);
    return total;
}

bool WriteMediaPackage(const MEDIA_PACKAGE_REQUEST& request, const QString& packageRoot, bool stopAtFailure,
                       const MEDIA_PACKAGE_CALLBACKS& callbacks, QStringList* notWritten)
{
    bool ok = true;
    // Records the failure and returns stopAtFailure, so "if (fail(...)) return false;" ends a disc
    // run at once and lets a USB run go on.
    auto fail = [&](const QString& what) {
        ok = false;
        if (notWritten)
            *notWritten << what;
        return stopAtFailure;
    };
    // A caller may leave callbacks unset: no cancelled callback means never cancelled, and
    // progress is then simply not reported.
    auto cancelled = [&] { return callbacks.cancelled && callbacks.cancelled(); };
    auto progress = [&](int step, const QString& text) {
        if (callbacks.progress)
            callbacks.progress(step, text);
    };

    if (!QDir().mkpath(packageRoot)) {
        fail(packageRoot);
        return false;
    }
    const QString imageRoot = tz::JoinPath(packageRoot, QStringLiteral("Image"));
    const int n = int(request.rows.size());
    for (int i = 0; i < n; ++i) {
        // A cancel is noticed between rows and between implant parts, not inside one. It returns
        // false without adding to notWritten, so the caller has to ask for itself whether it was a
        // cancel.
        if (cancelled())
            return false;
        const MEDIA_ROW& row = request.rows[size_t(i)];
        // A skipped row does not reach the report at the end of the loop, but the next row reports
        // the same value here, so the bar still moves on.
        progress(i, QStringLiteral("Please wait"));
        // Both names come from the database: each must stay one name inside its folder.
        if (!IsSafeComponent(row.patientId) || !IsSafeComponent(row.fileName)) {
            if (fail(row.patientId + QLatin1Char('/') + row.fileName))
                return false;
            continue;
        }
        const QString target = tz::JoinPath(imageRoot, row.patientId);
        const QString label = QStringLiteral("Image/") + row.patientId + QLatin1Char('/') + row.fileName;
        // With no source path the report names the place in the package; otherwise it names the
        // stored file that could not be found.
        if (row.sourcePath.isEmpty() || !QFileInfo(row.sourcePath).isFile()) {
            if (fail(row.sourcePath.isEmpty() ? label : row.sourcePath))
                return false;
            continue;
        }
        if (!QDir().mkpath(target)) {
            if (fail(QStringLiteral("Image/") + row.patientId))
                return false;
            continue;
        }
        bool rowOk = true;
        {
            // The picture lives only in this block, so its memory is released before the stored
            // file is copied.
            CMedImage work;
            const bool loaded = LoadStoredPicture(&work, row.sourcePath, QStringLiteral(" "), request.fileType,
                                                  request.tempDown);
            const QString jpeg = MediaJpegName(row.fileName);
            if (!loaded || !work.ExportJpegWithInfo(tz::JoinPath(target, jpeg), request.hospitalName)) {
                rowOk = false;
                if (fail(QStringLiteral("Image/") + row.patientId + QLatin1Char('/') + jpeg))
                    return false;
            }
        }
        // The stored file must carry the row's own name, since the copy is looked up by that name
        // in the source's folder. It is copied after the export, so if the row is already called
        // "a.jpg", the stored file replaces the JPEG just written.
        if (tz::store::FileNameOf(row.sourcePath) != row.fileName ||
            !CopyFileByName(QFileInfo(row.sourcePath).path(), target, row.fileName)) {
            rowOk = false;
            if (fail(label))
                return false;
        }
        // Reported only when both the JPEG and the stored file are in place, so a row that half
        // failed gets no entry from the callback.
        if (rowOk && callbacks.imageWritten)
            callbacks.imageWritten(row);
        progress(i + 1, QStringLiteral("Please wait"));
    }
    if (cancelled())
        return false;

    QStringList failedKit;
    if (!CopyFolderFiles(request.kitFolder, packageRoot, true, &failedKit)) {
        for (const QString& f : std::as_const(failedKit))
            if (fail(f))
                return false;
    }
    const QString implantRoot = tz::JoinPath(packageRoot, QStringLiteral("Implant"));
    // Counting continues from the rows: with 10 rows the implant parts report 11, 12 and 13.
    int step = n;
    for (const QString& part : ImplantParts()) {
        if (cancelled())
            return false;
        const QString target = tz::JoinPath(implantRoot, part);
        const QString label = QStringLiteral("Implant/") + part;
        if (!QDir().mkpath(target)) {
            if (fail(label))
                return false;
        } else {
            QStringList failed;
            if (!CopyFolderFiles(tz::JoinPath(request.implantFolder, part), target, false, &failed)) {
                for (const QString& f : std::as_const(failed))
                    if (fail(label + QLatin1Char('/') + f))
                        return false;
            }
        }
        progress(++step, QString());
    }
    return ok;
}

bool RemoveStagingFolder(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return true;
    DeleteFolderByPattern(tz::JoinPath(folder, QStringLiteral("*.*")));
    // Success is judged by what is left on disk. An empty folder that remains is good enough, as
    // the writer makes the root again if needed.
    return !QFileInfo::exists(folder) || QDir(folder).isEmpty();
}
