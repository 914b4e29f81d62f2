#pragma once
// The package the CD/DVD/USB dialog writes: the folder "QMZTESK" with the viewer kit (flat), the patient's images
// (Image/<PATIENT_ID>/<stored file> and a JPEG of each) and the implant library (Implant/MANUFACTURE, TEMPLATE,
// USER). The same layout goes into the disc staging folder or straight onto a removable drive. Everything here
// runs on a job's thread: it touches files only, never widgets or the database.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// One row of the burn list, taken on the GUI thread before a job starts.
struct MEDIA_ROW {
    QString fileName;    // FILE_NAME
    QString filePath;    // FILE_PATH (the stored folder, relative to its storage root)
    QString storageNum;  // STORAGE_NUM
    QString patientId;   // the row's PATIENT_ID
    QString sourcePath;  // the stored file, resolved through its storage; empty when its storage was not reached
};

struct MEDIA_PACKAGE_REQUEST {
    std::vector<MEDIA_ROW> rows;
    QString kitFolder;      // the viewer kit ("Tesk-Viewer" of the program folder)
    QString implantFolder;  // "Implant" of the program folder
    QString hospitalName;   // written into each JPEG
    int fileType = 0;       // [LOCAL] FILE_TYPE: 1 reads each picture from a TempDown copy
    QString tempDown;       // the TempDown folder of that copy
};

// The three implant parts, in the order they are written.
QStringList ImplantParts();

// The kit's private files ("ViriVedoza.ini", "ViriVedoza.key", any case) never leave the workstation.
bool IsPrivateKitFile(const QString& name);

// The JPEG beside a stored file: the name without its last three characters, then "jpg" ("1.2.3.dcm" gives
// "1.2.3.jpg"; a name shorter than three characters gives "jpg").
QString MediaJpegName(const QString& fileName);

// An XML element name made from a file name: characters a name may not hold become '_', and a name that may not
// start as it does ("1.2.dcm", "-x", "xml...") gets a leading '_'. Never empty.
QString MediaXmlTag(const QString& fileName);

// "%.1f %s / %s" of a byte total in decimal units (KB below 1,000,000, MB below 1,000,000,000, else GB) and the
// capacity's name: 12,300,000 bytes of "700MB" give "12.3 MB / 700MB".
QString MediaCapacityText(std::uint64_t totalBytes, const QString& capacityName);
// "%d:%02d" of seconds above 0, else "0:00".
QString BurnTimeText(int seconds);

// Copies every file of source (not its sub-folders) into target, each over an older copy; the kit's private files
// are skipped when skipPrivate. A missing source has nothing to copy. False when a file could not be copied; its
// name is appended to *failed.
bool CopyFolderFiles(const QString& source, const QString& target, bool skipPrivate, QStringList* failed = nullptr);
// Copies the entry of sourceFolder named exactly name (case counts) into targetFolder (made when missing), over an
// older copy. False when there is no such file or the copy failed.
bool CopyFileByName(const QString& sourceFolder, const QString& targetFolder, const QString& name);

// Bytes of the files the package copies as they are (stored files, kit, implant library); the JPEGs come on top.
std::uint64_t MediaPackageFileBytes(const MEDIA_PACKAGE_REQUEST& request);

// What a write of the package tells as it goes.
struct MEDIA_PACKAGE_CALLBACKS {
    std::function<void(const MEDIA_ROW&)> imageWritten;  // a row's file and JPEG are in place
    std::function<void(int step, const QString& text)> progress;  // rows 1..n, then n+1..n+3 for the implant parts
    std::function<bool()> cancelled;
};

// Writes the package below packageRoot (the folder "QMZTESK" itself). stopAtFailure: the first thing that cannot be
// written ends the run (a disc is never burnt from a partial package); otherwise every step is tried. The package
// root is made even for an empty list. Returns true when everything was written; *notWritten names each file or
// folder that was not (a path below the package root, or a stored file that could not be read).
bool WriteMediaPackage(const MEDIA_PACKAGE_REQUEST& request, const QString& packageRoot, bool stopAtFailure,
                       const MEDIA_PACKAGE_CALLBACKS& callbacks, QStringList* notWritten);

// Removes a staging folder with everything in it (links are removed, never followed). False when something stayed.
bool RemoveStagingFolder(const QString& folder);
