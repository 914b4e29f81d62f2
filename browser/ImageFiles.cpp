/*
 * Works out which files make up one stored image and provides the copy, remove and load steps used
 * on them. Resolve validates the parts of the row, picks the image kind and then builds paths by
 * naming rules; of the listed files it opens just the project files, for their counts. A move runs
 * it once for the old folder and once for the new one, so the order of its Add calls decides which
 * files are paired. CopyFileOver relies on RemoveStoredFile, which in turn clears attributes
 * first, and LoadStoredPicture uses the same helpers for its temporary copy.
 */
#include "ImageFiles.h"

#include "CMedImage.h"
#include "CONFIG_INFO.h"

#include "ImageKit.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

// The format must consume exactly one int: i = 7 with "_%04d.dcm" appends "_0007.dcm". Four digits
// are a minimum width, so 12345 is written in full.
QString Numbered(const QString& base, int i, const char* format)
{
    return base + QString::asprintf(format, i);
}

// Must be checked before ReplaceDcm, which cuts four characters without looking at them. Case is
// ignored, so "A.DCM" qualifies too.
bool EndsWithDcm(const QString& name)
{
    return name.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive);
}

// name with its final ".dcm" replaced by suffix.
QString ReplaceDcm(const QString& name, const QString& suffix)
{
    return name.left(name.size() - 4) + suffix;
}

struct ProjectCounts {
    int ct = 0;
    int twoD = 0;
};

// A missing project file yields zero counts rather than an error, so the image still resolves,
// just without raws from that file.
ProjectCounts ReadCounts(const QString& iniPath)
{
    ProjectCounts c;
    if (iniPath.isEmpty() || !QFileInfo(iniPath).isFile())
        return c;
    const bool newRecon =
        GetPrivateProfileString(QStringLiteral("Recon"), QStringLiteral("NewRecon"), QStringLiteral("0"), iniPath) ==
        QLatin1String("1");
    c.ct = GetPrivateProfileInt(newRecon ? QStringLiteral("CTsettings") : QStringLiteral("CT settings"),
                                QStringLiteral("ImageCount"), 0, iniPath);
    c.twoD = GetPrivateProfileInt(newRecon ? QStringLiteral("2Dsetting") : QStringLiteral("2D setting"),
                                  QStringLiteral("ImageCount"), 0, iniPath);
    return c;
}

// Blank, non-numeric, zero and negative text all become 0, so a bad slice count lists no slices: "
// 12 " gives 12, "-3" gives 0.
int IntOf(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n > 0 ? n : 0;
}

// Appends to the caller's list in call order and drops empty paths and repeats. The first Add of a
// path fixes its position and role, so Resolve can add optional or overlapping paths without
// testing them.
class Builder {
public:
    explicit Builder(IMAGE_FILES* out) : m_out(out) {}
    void Add(const QString& path, FileRole role)
    {
        // A set, not a walk over the list: a CT volume lists tens of thousands of slices.
        if (path.isEmpty() || m_seen.contains(path))
            return;
        m_seen.insert(path);
        m_out->files.push_back({path, role});
    }

private:
    IMAGE_FILES* m_out;
    QSet<QString> m_seen;
};

// Counts are read from the files in countsFolder (empty: the image's own folder), so that a move lists the same
// numbers on both sides.
bool Resolve(const QString& root, const IMAGE_TABLE& r, const QString& filePath, const QString& countsFolder,
             IMAGE_FILES* out, QString* why)
{
    *out = IMAGE_FILES();
    // Returns false so that each check can report and leave in one statement; why may be null.
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (root.trimmed().isEmpty())
        return fail(QStringLiteral("the image's storage has no folder"));
    if (!IsSafeComponent(r.FILE_NAME) || !tz::store::IsInsideRoot(filePath))
        return fail(QStringLiteral("the row's file name or folder leads outside its storage"));
    // The literal text "(null)" counts as no project, just like an empty field.
    const QString project = r.PROJECTINI == QLatin1String("(null)") ? QString() : r.PROJECTINI;
    if (!project.isEmpty() && !IsSafeComponent(project))
        return fail(QStringLiteral("the row's project name leads outside its storage"));

    out->kind = KindOfImage(r);
    out->root = QDir::cleanPath(tz::ToNativePath(root));
    out->stored = tz::store::StoredPath(root, filePath, r.FILE_NAME);
    out->folder = QFileInfo(out->stored).path();
    const QString name = r.FILE_NAME;
    const QString at = out->folder + QLatin1Char('/');
    Builder add(out);

    const QString ini = project.isEmpty() ? QString() : at + project + QStringLiteral(".ini");
    // Paths are listed under at, but counts are read under from. For a move these differ, because
    // the project file still lies in the source folder while the target paths are being built.
    const QString from = (countsFolder.isEmpty() ? out->folder : countsFolder) + QLatin1Char('/');
    const ProjectCounts counts = project.isEmpty() ? ProjectCounts() : ReadCounts(from + project + QStringLiteral(".ini"));

    if (out->kind == ImageKind::CtVolume) {
        const int n = IntOf(r.IMAGE_NUM);
        // Numbering starts at 0: an IMAGE_NUM of "3" lists the suffixes _0000.dcm to _0002.dcm
        // after the stored base name.
        for (int i = 0; i < n; ++i)
            add.Add(Numbered(out->stored, i, "_%04d.dcm"), FileRole::Slice);
        add.Add(out->stored + QStringLiteral(".jpg"), FileRole::Companion);
    } else {
        add.Add(out->stored, FileRole::Dicom);
        // "a.dcm" gives a.jpg, a_ori.jpg, a.w3d and a_copy.dcm. Without the check, ReplaceDcm
        // would cut four characters off a name with another ending.
        if (EndsWithDcm(name)) {
            add.Add(at + ReplaceDcm(name, QStringLiteral(".jpg")), FileRole::Companion);
            add.Add(at + ReplaceDcm(name, QStringLiteral("_ori.jpg")), FileRole::Companion);
            add.Add(at + ReplaceDcm(name, QStringLiteral(".w3d")), FileRole::Companion);
            add.Add(at + ReplaceDcm(name, QStringLiteral("_copy.dcm")), FileRole::Companion);
        }
        // These suffixes follow the whole file name, so "f.dcm" has "f.dcm.trd" and not "f.trd".
        if (out->kind == ImageKind::Face) {
            add.Add(out->stored + QStringLiteral(".trd"), FileRole::Companion);
            add.Add(out->stored + QStringLiteral(".bmp"), FileRole::Companion);
        }
    }

    if (!project.isEmpty()) {
        if (out->kind == ImageKind::CtVolume) {
            for (int i = 0; i < counts.ct; ++i)
                add.Add(Numbered(at + project, i, "_%04d.raw"), FileRole::Raw);
        } else {
            // The raws of a 2D image are named without the project's "_CaptureInfo" part: project
            // "X_CaptureInfo" with a count of 2 lists X_0000.raw and X_0001.raw.
            QString base = project;
            base.remove(QStringLiteral("_CaptureInfo"));
            const int n = counts.twoD > 0 ? counts.twoD : counts.ct;
            for (int i = 0; i < n; ++i)
                add.Add(Numbered(at + base, i, "_%04d.raw"), FileRole::Raw);
        }
    }

    QString leftoverIni;
    // For "PAN_0000.dcm" the stem is "PAN_", giving PAN_CaptureInfo.ini and PAN_0000.raw onwards.
    // The stem keeps its underscore, hence the number format without one. The length test
    // guarantees a stem that is not empty. Raws already listed through the project are dropped by
    // Builder.
    if (out->kind == ImageKind::Panorama && name.size() > 8) {
        const QString stem = name.left(name.size() - 8);
        leftoverIni = at + stem + QStringLiteral("CaptureInfo.ini");
        const ProjectCounts left = ReadCounts(from + stem + QStringLiteral("CaptureInfo.ini"));
        for (int i = 0; i < left.twoD; ++i)
            add.Add(Numbered(at + stem, i, "%04d.raw"), FileRole::Raw);
    }
    // When both names are the same file, it is added once, by the call below. That call does
    // nothing for an image without a project, as ini is empty then.
    if (!leftoverIni.isEmpty() && leftoverIni != ini)
        add.Add(leftoverIni, FileRole::ProjectIni);
    add.Add(ini, FileRole::ProjectIni);
    return true;
}

} // namespace

// Keeps the order of files and includes paths that may not exist on disk.
std::vector<QString> IMAGE_FILES::PathsOf(FileRole role) const
{
    std::vector<QString> paths;
    for (const IMAGE_FILE& f : files)
        if (f.role == role)
            paths.push_back(f.path);
    return paths;
}

// A type name that is present decides alone: an unknown name gives Other even if TYPE_CODE is
// "03". Comparisons are case-sensitive.
ImageKind KindOfImage(const IMAGE_TABLE& r)
{
    const QString& name = r.TYPE_NAME;
    if (!name.isEmpty()) {
        if (name == QLatin1String("CT_3D"))
            return ImageKind::CtVolume;
        if (name == QLatin1String("PANORAMA"))
            return ImageKind::Panorama;
        if (name == QLatin1String("3D-FACE") || name == QLatin1String("3D_FACE"))
            return ImageKind::Face;
        return ImageKind::Other;
    }
    if (r.TYPE_CODE == QLatin1String("01"))
        return ImageKind::CtVolume;
    if (r.TYPE_CODE == QLatin1String("03"))
        return ImageKind::Panorama;
    if (r.TYPE_CODE == QLatin1String("10"))
        return ImageKind::Face;
    return ImageKind::Other;
}

// Separators and the colon are refused so that the text cannot add a folder level or a drive
// prefix. Dots inside a name, as in "a..b", are fine because only a whole "." or ".." has a
// special meaning.
bool IsSafeComponent(const QString& text)
{
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..") &&
           !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char(':')) &&
           !text.contains(QChar(0));
}

bool ResolveImageFiles(const QString& root, const IMAGE_TABLE& record, IMAGE_FILES* out, QString* why)
{
    return Resolve(root, record, record.FILE_PATH, QString(), out, why);
}

bool ResolveMovedImageFiles(const QString& root, const IMAGE_TABLE& record, const QString& newFilePath,
                            IMAGE_FILES* out, QString* why)
{
    // Resolved first because its folder supplies the counts. If this fails, out is left untouched,
    // whereas a failure in the second pass leaves it reset.
    IMAGE_FILES source;
    if (!ResolveImageFiles(root, record, &source, why))
        return false;
    return Resolve(root, record, newFilePath, source.folder, out, why);
}

QString MovedFilePath(const QString& targetPatientId, const QString& filePath)
{
    if (!IsSafeComponent(targetPatientId))
        return QString();
    // mid(slash) keeps the backslash itself, so the ID and the rest join without another
    // separator.
    const qsizetype slash = filePath.indexOf(QLatin1Char('\\'));
    return targetPatientId + (slash < 0 ? QStringLiteral("\\") : filePath.mid(slash));
}

bool StoredFileExists(const QString& path)
{
    // exists() follows a link and is false when its target is gone, so isSymLink() is needed to
    // notice a dangling one.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void ClearStoredFileAttributes(const QString& path)
{
    if (!QFileInfo(path).isSymLink())
        ik::ClearFileAttributes(path);
}

// The two paths must name different files, because the target is removed before copying. The
// source is checked first so that a missing one does not cost the existing target. QFile::copy
// never overwrites, so a target that could not be removed makes the copy fail.
bool CopyFileOver(const QString& from, const QString& to)
{
    if (from.isEmpty() || !QFileInfo(from).isFile())
        return false;
    RemoveStoredFile(to);
    return QFile::copy(from, to);
}

bool RemoveStoredFile(const QString& path)
{
    if (!StoredFileExists(path))
        return true;
    ClearStoredFileAttributes(path);
    return QFile::remove(path);
}

bool LoadStoredPicture(CMedImage* image, const QString& path, const QString& relFolder, const CONFIG_INFO* cfg,
                       const std::function<void(const QString&)>& onLoad)
{
    // Without a configuration, mode 0 and an empty folder make the other overload read the file in
    // place.
    return LoadStoredPicture(image, path, relFolder, cfg ? cfg->m_nFileType : 0,
                             cfg ? cfg->m_strTempDownPath : QString(), onLoad);
}

bool LoadStoredPicture(CMedImage* image, const QString& path, const QString& relFolder, int fileType,
                       const QString& tempDown, const std::function<void(const QString&)>& onLoad)
{
    if (!image)
        return false;
    // Cleared before the file check, so a message from an earlier load does not survive a missing
    // file.
    image->m_strMessage.clear();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const auto load = [&](const QString& file) {
        if (onLoad)
            onLoad(file);
        return image->LoadImageFile(file, relFolder);
    };
    if (fileType != 1 || tempDown.isEmpty())
        return load(path);
    // The copy keeps the bare file name, so pictures of the same name from different folders share
    // one temporary path, and a copy already there is replaced.
    const QString copy = tz::JoinPath(tz::ToNativePath(tempDown), QFileInfo(path).fileName());
    // Its copy would be itself, thrown away afterwards.
    if (QFileInfo(copy).exists() && QFileInfo(copy).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
        return load(path);
    if (!CopyFileOver(path, copy))
        return false;
    // The result is held back so that the copy is removed after a failed load as well.
    const bool loaded = load(copy);
    ClearStoredFileAttributes(copy);
    QFile::remove(copy);
    return loaded;
}
