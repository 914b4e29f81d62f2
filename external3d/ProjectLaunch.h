#pragma once
// The viewers that reopen a saved 3D project after its download: OnDemand3D (kinds 0, 1) and the own viewer
// (kind 8) with "/project:", Xelis (kind 2) with a reading script that lists the project first. Scripts and
// command lines as the script-driven launchers write them (ViewerLaunch.h). They run on the project job's thread
// and do not wait for the viewer.
#include "Job3D.h"

// False when it stopped before starting the viewer, its box shown: no CT row of the study (19,0)/(19,1); no entry
// to start or to take the module from (20,108)/(20,3); a script that cannot be written (19,3)/(19,2); a viewer that
// does not start (20,108)/(20,3). LaunchProjectViewer starts the program of entry cfg.m_nCur3DViewer with the module
// of the first entry of kind, and after the own viewer's start (kind 8) its waiting window.
bool LaunchProjectViewer(JOB3D_CONTEXT& job, IJob3DHost& host, int kind);
bool LaunchXelisProjectViewer(JOB3D_CONTEXT& job, IJob3DHost& host);
