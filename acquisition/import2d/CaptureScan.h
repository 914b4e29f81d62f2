#pragma once
// The capture folders waiting in the incoming folder: every sub-folder that holds CaptureInfo.ini, its kind by the
// first image file it holds, and the image files it contributes, in the order found.
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

// Kind codes of the 2D captures (also the importers' kind argument).
enum : int {
    kCapturePano = 2026,
    kCaptureCeph = 2027,
    kCaptureIntra = 2028,
    kCaptureTmj = 2029,
    kCaptureCamera = 2030,
};

struct CAPTURE_ITEM {
    int kind = 0;
    QString imagePath;    // full path of the image file
    QString captureInfo;  // full path of its folder's CaptureInfo.ini (shared by the images of one folder)
    int indexInFolder = 0; // position among the image files taken from its folder, from 0
};

// Walks the incoming folder's sub-folders (names compared without regard to case; "." "..", system entries and
// files skipped), asking keepGoing before each entry and stopping when it says no. A folder without CaptureInfo.ini,
// or whose files pass none of the kind tests, adds nothing. *lastFolder gets the folder added last (empty when none).
std::vector<CAPTURE_ITEM> ScanIncomingFolder(const QString& incomingFolder, const std::function<bool()>& keepGoing,
                                             QString* lastFolder);
// Names in one order on every file system: without regard to case, the exact spelling breaking ties.
void SortCaptureNames(QStringList& names);
// The plain files of a folder (hidden ones too: a capture program may mark its files so), in that order.
QStringList SortedFileNames(const QString& folder);
// The plain files of a folder whose names end in ending (without regard to case), as full paths in that order.
QStringList FilesEndingIn(const QString& folder, const QString& ending);
// The path of the file of a folder whose name is name without regard to case (the name as it is in the folder);
// empty when there is none. The exact spelling wins over others.
QString FindFileNoCase(const QString& folder, const QString& name);
// The progress text of a kind ("Panorama Data Loading ( %d / %d )" ...); empty for an unknown kind.
QString CaptureProgressText(int kind, int index, int count);
// The storage node of a kind (1 panorama, 2 cephalogram, 3 intra-oral, 4 camera, 5 TMJ); -1 for none.
int CaptureStorageNode(int kind);
