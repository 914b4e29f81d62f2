#pragma once
// A chart program has an X-ray taken without Tesk-Zirure's screens: "cbct", "pano", "panorama", "cephalo" or
// "ceph", a patient file and an image output folder. The patient goes into the capture hand-off file, the TWAIN
// output is pointed at the chart program's folder when one is given, the installed unit's capture program starts
// and the bridge waits until it ends.
#include "BridgeState.h"
#include "CommandLine.h"

#include <QString>
#include <QStringList>

enum class CaptureCallEnd {
    Ended,          // the command is over: the process ends
    ProgramMissing  // no capture program to start: the bridge window stays until the user closes it
};

// True for the five modality words.
bool IsCaptureWord(const QString& lowerWord);
CaptureCallEnd CallCaptureProgram(BridgeState& state, const bridge::CommandLine& line);

// The capture program of a unit family (the MODE setting) and a modality word, by its Windows name; the choice
// between a unit's own program and the generic one depends on which files the program folder holds. Empty when
// the family has no program for the word.
QString ChooseCaptureProgram(const QString& mode, const QString& lowerWord);
// The file of a capture program in the program folder: its name without regard to case, ".exe" optional (a build
// for this system may lack it). Empty when there is none.
QString CaptureProgramFile(const QString& windowsName);

// This user's processes other than this one whose executable name is exactly the name (case and ".exe" aside).
bool BridgeIsProcessRunning(const QString& exeName);
// Ends every such process; true when none is left.
bool BridgeTerminateProcessByName(const QString& exeName);

// Empties a folder: files, links (removed as links, never followed) and sub-folders with their contents. Another
// file system mounted below it is left alone. The folder itself stays. False when something could not be removed.
bool DeleteFolderFiles(const QString& folder);

// IMAGE_PATH of the last `setting` row as stored; on failure the error is shown in a box titled
// "Query setting error" and the text is empty.
QString GetImageRootPath();

// What the image store is made of: the `setting` rows' IMAGE_PATH and CON_NFS_PATH and the storage paths of
// `storagemgr`, as stored.
struct ImageStoreSettings {
    bool ok = false;          // IMAGE_PATH could be read
    QString error;
    QString imageRootPath;    // IMAGE_PATH of the last row
    QStringList storeFolders;
};
ImageStoreSettings ReadImageStoreSettings();

// Why a chart program's output folder may not be emptied, empty when it may: a file system's root, the home
// folder, the program folder, the image store (storeFolders, Windows form allowed), the share mount root, a
// folder holding one of those, or a folder inside the store. Links are resolved first.
QString CaptureOutputRefusal(const QString& folder, const QStringList& storeFolders);
