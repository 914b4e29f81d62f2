#pragma once
// The script-driven launchers: a reading script that lists the files to load, an output script that tells the
// viewer where to leave screenshots and projects (unless the job imports), and the viewer started with a command
// line naming them. Paths inside the scripts and on the command line are in the Windows form the viewers read
// (tz::ToWindowsPath). They run on the job's thread and do not wait for the viewer.
//
// Scripts are 8-bit text in the system's encoding, CR LF, no byte-order mark, written whole whatever their length.
// Each argument of the command line ("/read:<R>", "/out:<O>", "/noloadingdialog", "/module:<M>", "/mailslot:XELIS")
// is one element of the argument vector, so blanks and quotes in a path never split or join arguments.
// A launcher that stops shows its box itself: no volume or face row (19,0)/(19,1); a script that cannot be written
// (19,3)/(19,2); no configured viewer of the kind, or a viewer that does not start, (20,108)/(20,3) with the reason
// in the day log. Scripts already written stay.
#include "Job3D.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Kinds 0 and 1 (OnDemand3D) and 2 (Xelis). False when it stopped before starting the viewer (its box shown).
// Consumes job.useImageAsIs (cleared in the job's copy).
bool LaunchScriptViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import);
// Kind 8, the own viewer with job.faceFileName when one was chosen; starts the waiting window after the start and
// empties job.faceFileName.
bool LaunchTesk3DViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import);
// Kind 9, the own viewer in face mode on the face scan job.image: the scan is copied from its storage into the
// script folder when it is not there yet. Empties job.faceFileName after the start.
bool LaunchTesk3DFaceViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import);


// Text from outside (a patient ID, a name) made fit to stand inside one file or folder name: "/", "\" and control
// characters become "_", and so does every "..", so the result never leads to another folder. "." alone becomes
// "_"; an empty text stays empty (it is only ever part of a name).
QString SafePathComponent(const QString& text);
