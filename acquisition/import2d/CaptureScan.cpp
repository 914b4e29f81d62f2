/*
 * Turns the folders waiting in an incoming folder into a flat list of images to import. The scan
 * goes through the sub-folders in sorted order, looks for CaptureInfo.ini in each, and lets a
 * table of file names decide the kind of capture and which images are taken. The listings share
 * one sort and the lookups one case-blind search, so the result does not depend on the order in
 * which the file system lists names. The remaining functions map a kind to its progress text and
 * storage node. No state is kept between calls.
 */
#include "CaptureScan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

QStringList FileNames(const QDir& folder)
{
    return SortedFileNames(folder.path());
}

// The entry of names that is name without regard to case; the exact spelling first.
QString Pick(const QStringList& names, const QString& name)
{
    // Two names that differ only in case can stand side by side on a case-sensitive file system.
    // Without this test the sort order would choose between them.
    if (names.contains(name))
        return name;
    for (const QString& n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return n;
    return QString();
}

struct KindTest {
    const char* file;       // the file whose presence decides the kind
    int kind;
    const char* extension;  // every file with it is taken; null: only the deciding file
};

// In the order the tests are made: the first that holds decides.
constexpr KindTest kKindTests[] = {
    {"panorama.raw", kCapturePano, nullptr},
    {"cephalo.raw", kCaptureCeph, nullptr},
    {"intra_oral_0000.raw", kCaptureIntra, ".raw"},
    {"intra_oral_0000.jpg", kCaptureIntra, ".jpg"},
    {"tmj.raw", kCaptureTmj, nullptr},
    {"camera_0000.bmp", kCaptureCamera, ".bmp"},
};

} // namespace

void SortCaptureNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // std::sort is not stable, so names that differ only in case need this second comparison
        // to get a fixed order.
        return c != 0 ? c < 0 : a < b;
    });
}

QStringList SortedFileNames(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    SortCaptureNames(names);
    return names;
}

QString FindFileNoCase(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    // A direct hit spares the listing and sorting of the whole folder.
    if (QFileInfo(dir.filePath(name)).isFile())
        return dir.filePath(name);
    const QString found = Pick(FileNames(dir), name);
    return found.isEmpty() ? QString() : dir.filePath(found);
}

std::vector<CAPTURE_ITEM> ScanIncomingFolder(const QString& incomingFolder, const std::function<bool()>& keepGoing,
                                             QString* lastFolder)
{
    std::vector<CAPTURE_ITEM> items;
    if (lastFolder)
        lastFolder->clear();
    const QDir incoming(incomingFolder);
    // Devices, pipes and sockets (QDir::System) are never listed; hidden folders are folders like any other.
    QStringList entries = incoming.entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                             QDir::Unsorted);
    SortCaptureNames(entries);
    for (const QString& entry : entries) {
        // A stop keeps the items collected so far, so the caller may get a partial list.
        if (keepGoing && !keepGoing())
            break;
        const QString folderPath = incoming.filePath(entry);
        if (!QFileInfo(folderPath).isDir())
            continue;
        const QDir folder(folderPath);
        const QStringList files = FileNames(folder);
        const QString info = Pick(files, QStringLiteral("CaptureInfo.ini"));
        if (info.isEmpty())
            continue;
        const QString infoPath = folder.filePath(info);
        for (const KindTest& test : kKindTests) {
            // A folder with both panorama.raw and cephalo.raw matches the first row of the table:
            // it becomes a panorama, and the break below leaves cephalo.raw out.
            const QString decider = Pick(files, QLatin1String(test.file));
            if (decider.isEmpty())
                continue;
            QStringList taken;
            // With an extension the deciding file only opens the door. A folder with
            // intra_oral_0000.raw, intra_oral_0001.raw and x.raw gives three items with the
            // indexes 0, 1 and 2, because only the ending is compared.
            if (!test.extension)
                taken << decider;
            else
                for (const QString& f : files)
                    if (f.endsWith(QLatin1String(test.extension), Qt::CaseInsensitive))
                        taken << f;
            int index = 0;
            for (const QString& f : taken)
                items.push_back(CAPTURE_ITEM{test.kind, folder.filePath(f), infoPath, index++});
            if (lastFolder)
                *lastFolder = folderPath;
            break;
        }
    }
    return items;
}

QString CaptureProgressText(int kind, int index, int count)
{
    // Each format must hold exactly two %d, index before count, because asprintf below passes them
    // by position without a type check.
    const char* format = nullptr;
    switch (kind) {
    case kCapturePano:
        format = "Panorama Data Loading ( %d / %d )";
        break;
    case kCaptureCeph:
        format = "Cephalo Data Loading ( %d / %d )";
        break;
    case kCaptureIntra:
        format = "Intra-oral Data Loading ( %d / %d )";
        break;
    case kCaptureTmj:
        format = "TMJ Data Loading ( %d / %d )";
        break;
    case kCaptureCamera:
        format = "Camera Data Loading ( %d / %d )";
        break;
    default:
        return QString();
    }
    return QString::asprintf(format, index, count);
}

int CaptureStorageNode(int kind)
{
    switch (kind) {
    case kCapturePano:
        return 1;
    case kCaptureCeph:
        return 2;
    case kCaptureIntra:
        return 3;
    case kCaptureCamera:
        return 4;
    case kCaptureTmj:
        return 5;
    default:
        return -1;
    }
}

QStringList FilesEndingIn(const QString& folder, const QString& ending)
{
    const QDir dir(folder);
    QStringList paths;
    for (const QString& n : SortedFileNames(folder))
        if (n.endsWith(ending, Qt::CaseInsensitive))
            paths << dir.filePath(n);
    return paths;
}
