#pragma once
// The script-driven launchers: a reading script that lists the files to load, an output script that tells the
// viewer where to leave screenshots and projects (unless the job imports), and the viewer started with a command
// line naming them. Paths inside the scripts and on the command line are in the Windows form the viewers read
// (tz::ToWindowsPath). They run on the job's thread and do not wait for the viewer.
#include "Job3D.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Kinds 0 and 1 (OnDemand3D) and 2 (Xelis). False when it stopped before starting the viewer (its box shown).
bool LaunchScriptViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import);
// Kind 8, the own viewer with job.faceFileName when one was chosen; starts the waiting window after the start.
bool LaunchTesk3DViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import);
// Kind 9, the own viewer in face mode on the face scan job.image.
bool LaunchTesk3DFaceViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import);

// The configured program file of a viewer entry as a path of this machine (".exe" dropped when only that exists).
QString ViewerProgramFile(const QString& configured);
