// Placeholder until the registrations land.
#include "ProjectRegister.h"
bool RegisterOnDemandProject(CViriVedozaView*) { return false; }
bool RegisterTesk3DProject(CViriVedozaView*) { return false; }
void RegisterVuraProjects(CViriVedozaView*, const IMAGE_TABLE&) {}
