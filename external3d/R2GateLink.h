#pragma once
// The implant-planning link (viewer kind 4): one case folder per CT study in the program's work folder, the CT
// copied into it, the user's choice between new work and a saved project, the hand-off file temp.txt, and the
// program started with a command line naming it. Runs on the job's thread.
#include "Job3D.h"

#include <QString>

// The whole link of the job; the caller ends the job afterwards.
void RunR2GateLink(JOB3D_CONTEXT& job, IJob3DHost& host);
// The work folder in <folder>/Config.xml: the second attribute of the first "WorkFolder" element below the
// document element; empty (with *problem: "File Not Found", or why no work folder is there) when there is none.
QString ReadR2GateWorkFolder(const QString& folder, QString* problem);
// Writes temp.txt (an existing one deleted first); with an empty operationPath only deletes. False when it could
// not be written.
bool WriteR2GateTempFile(const QString& file, const QString& operationPath, const QString& workPath);
