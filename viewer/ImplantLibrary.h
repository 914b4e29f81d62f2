#pragma once
// The rules of the implant and crown library on disk, without any window: how a picture's name carries its
// number, title and six sizes, which folders and pictures are listed and in what order, the size of a composed
// crown-over-implant picture, and which typed titles may become part of a file name.
#include "SharedRecords.h"

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <vector>

// The library's base folder: <program folder>/Implant/.
QString ImplantBaseFolder();

// The item of a library picture read by the library's split rule: fields at "_", the first field's first four
// characters the number, the second the title, then total, crown and implant sizes; the last ends before the
// extension. Fields that are missing or no number read as 0. path becomes the item's FilePath.
IMPLANT_ITEM ParseLibraryName(const QString& path);

// "<title>_<six sizes %3.2f>" in file order: the part of a picture name that identifies a list row.
QString LibrarySizePattern(const IMPLANT_ITEM& item);
// "%04d_<title>_<six sizes>.png" of a new picture.
QString LibraryFileName(int number, const IMPLANT_ITEM& item);

// The item "Default.png" stands for: number 0, title "Default", total 7 x 14.5, crown 7 x 5, implant 5 x 10.
IMPLANT_ITEM DefaultLibraryItem();

// Sub-folders of base as the library lists them: "USER" first (whether or not it exists), then every other
// sub-folder but "TEMPLATE" in name order. templateFolder receives the TEMPLATE folder's path, or stays empty.
QStringList LibraryFolderNames(const QString& base, QString* templateFolder = nullptr);

// Full paths of the listed pictures of a folder: "*.png" files in name order, none whose name holds "Default.png".
QStringList LibraryPictures(const QString& folder);

// The highest number among the listed pictures (first four characters of each name); 0 for none.
int HighestLibraryNumber(const QStringList& pictures);

// Templates of a folder: pictures without a crown size are implant templates, without an implant size crown
// templates; the first ten of each kind in name order.
struct LibraryTemplates {
    std::vector<IMPLANT_ITEM> crowns;
    std::vector<IMPLANT_ITEM> implants;
};
constexpr int kMaxLibraryTemplates = 10;
LibraryTemplates LoadLibraryTemplates(const QString& folder);

// Size of the crown drawn over the implant: the wider of the two, and the heights added less the overlapped part
// of the crown (overlap fraction x crown height) unless noOverlap.
QSizeF ComposedPictureSize(QSizeF crown, QSizeF implant, double overlapFraction, bool noOverlap);

// A typed title that may become part of a picture name: not empty, no path separator, no "..", no wildcard, no
// character file names cannot hold (<>:"/\|?* and control characters). The reason goes to why when refused.
bool IsSafeLibraryTitle(const QString& title, QString* why = nullptr);

// The path of a new picture with the given number and item in folder, or empty when the title is refused or the
// path would not lie directly inside the folder (why says which).
QString NewLibraryPicturePath(const QString& folder, int number, const IMPLANT_ITEM& item, QString* why = nullptr);
