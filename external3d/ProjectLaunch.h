#pragma once
// The viewers that reopen a saved 3D project after its download: OnDemand3D (kinds 0, 1) and the own viewer
// (kind 8) with "/project:", Xelis (kind 2) with a reading script that lists the project first. Scripts and
// command lines as the script-driven launchers write them (ViewerLaunch.h). They run on the project job's thread
// and do not wait for the viewer.
#include "Job3D.h"

// False when it stopped before starting the viewer (its box shown).
bool LaunchProjectViewer(JOB3D_CONTEXT& job, IJob3DHost& host, int kind);
bool LaunchXelisProjectViewer(JOB3D_CONTEXT& job, IJob3DHost& host);
