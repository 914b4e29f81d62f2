#pragma once
// The steps the 3D jobs' downloads and launchers share: stored folders and names checked before they become paths,
// storage roots, copies that land whole or not at all, the slice decode through a private copy, and the viewers'
// script texts and files. All run on the job's thread.
#include "Job3D.h"

#include <QString>
#include <QStringList>

class CMedImage;

namespace job3d {

// ---- downloads ----

// The leading integer of a stored count, as the C library reads it ("12x" is 12); 0 when there is none or it does
// not fit an int.
int LeadingInt(const QString& text);

// A stored FILE_PATH as folder levels joined by "/"; false for an absolute path or one that climbs out of its root.
bool RelativeFolder(const QString& filePath, QString* out);

// folder/relative; folder itself for an empty relative.
QString Under(const QString& folder, const QString& relative);

// Both name one existing folder (links and "." steps resolved).
bool SameFolder(const QString& a, const QString& b);

// Makes the program's TempDown when it is missing, for the user alone: the viewers' scripts and copies may name
// patients. True when it is a folder afterwards.
bool EnsureTempDown(const QString& tempDown);

// Plain files directly in folder whose names end in suffix (with or without regard to case); links are removed,
// never followed.
void RemoveTopFilesEndingIn(const QString& folder, const QString& suffix,
                            Qt::CaseSensitivity cs = Qt::CaseSensitive);

// Every file directly in folder; its sub-folders stay with their content. Links go as entries, never followed.
void RemoveTopFiles(const QString& folder);

// Copies the file from over whatever is at to: a complete copy takes to's place, or to stays as it was. A link at
// to is replaced, never followed. False when from is no plain file or the copy failed.
bool CopyOver(const QString& from, const QString& to);

// "<base>_NNNN.dcm", the store's name of slice i of a CT volume.
QString SliceName(const QString& base, int i);

enum class RootResult { Ok, ShareFailed, Unknown };
// The native storage root of storageNum, the storage row found by its STORAGE_NO. A share that cannot be connected
// shows its "[NFS]" box; either failure is logged at level 1 under who. *connected: this call connected the share.
RootResult ResolveRoot(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, const QString& storageNum,
                       QString* root, bool* connected);

// A level-1 line "<who> : <reason>"; 0, the downloads' failed result.
int Fail(IJob3DHost& host, const QString& who, const QString& reason);

// Reads a stored slice through a private copy beside the target: loading clears a file's marks, and the stored
// file keeps its own. False (image released, *why set) when it cannot be copied or decoded.
bool LoadThroughCopy(CMedImage& image, const QString& source, const QString& target, QString* why);

// ---- launchers ----

// The scripts' separator line: 66 number signs.
QString ScriptSeparator();
// The scripts' names carry the time as hour, second, minute (the script-driven launchers have always named them
// so), or as hour, minute, second.
enum class StampOrder { HourSecondMinute, HourMinuteSecond };
QString ScriptTimeStamp(StampOrder order);

// D: TempDown followed by a stored FILE_PATH, with a trailing "/"; empty when the stored folder would lead out.
QString ScriptFolder(const JOB3D_CONTEXT& job, const QString& filePath);

// The first record of the panel's list of a type in the study of the job's record.
const IMAGE_TABLE* FindInStudy(const JOB3D_CONTEXT& job, const char* typeCode);

// The output script asking for screenshots ("BMP") and, unless bmpOnly, projects, left in the viewers' output
// folder; CR LF after every line.
QString OutputScriptText(const JOB3D_CONTEXT& job, bool bmpOnly);

// Writes text as a script in the system's 8-bit encoding, whole or not at all (its folder made); false with *why.
bool WriteScript(const QString& path, const QString& text, QString* why);

// A launcher's stop: the reason logged at level 1 and the box (19,0) titled (19,1): no data to show.
void StopNoData(IJob3DHost& host, const QString& reason);
// A launcher's stop: the reason logged at level 1 and the box (20,108) titled (20,3): no viewer to start.
void StopNotAvailable(IJob3DHost& host, const QString& reason);

// Starts the program of viewer entry `entry` with args (in its own folder); a level-2 line with the command line
// once started. A program that is not there or does not start is a stop told by StopNotAvailable.
bool StartViewer(const JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, int entry, const QStringList& args);

} // namespace job3d
