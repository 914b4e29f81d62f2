// Placeholder until the project launchers land.
#include "ProjectLaunch.h"
bool LaunchProjectViewer(JOB3D_CONTEXT&, IJob3DHost&, int) { return false; }
bool LaunchXelisProjectViewer(JOB3D_CONTEXT&, IJob3DHost&) { return false; }
