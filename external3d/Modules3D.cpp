// Placeholder until the module launchers land.
#include "Modules3D.h"
bool LaunchVuraModule(JOB3D_CONTEXT&, IJob3DHost&) { return false; }
bool LaunchInVivoDental(JOB3D_CONTEXT&, IJob3DHost&) { return false; }
void RunVuraModuleWatch(const VURA_WATCH_IO&) {}
bool IsVuraModuleRunning(bool* ok) { if (ok) *ok = false; return false; }
void VuraModuleWatch::Start(const CONFIG_INFO&, const IMAGE_TABLE&, CViriVedozaView*) {}
void VuraModuleWatch::Stop() {}
bool VuraModuleWatch::IsRunning() const { return false; }
VuraModuleWatch& TheVuraModuleWatch() { static VuraModuleWatch w; return w; }
