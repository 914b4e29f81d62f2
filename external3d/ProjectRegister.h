#pragma once
// Saved 3D projects taken into the image store: the project file moves into the patient's PRJ folder of the store,
// an image row "02"/"00" ("CT_PROJECT") is inserted, the patient's last study is stamped, and the record joins the
// patient panel's list and the viewer when they hold that patient.
#include "SharedRecords.h"

class CViriVedozaView;

// Every "*.dcm" at the top of the viewers' output folder, as OnDemand3D (and Xelis) leave them / as the own viewer
// leaves them (with its snapshot ".jpg" and project data ".w3d"). GUI thread. True when the pass ran to its end.
bool RegisterOnDemandProject(CViriVedozaView* view);
bool RegisterTesk3DProject(CViriVedozaView* view);
// The project the VURA module left beside the downloaded CT volume of record (<SERIES_UID>.xml in its CT3D folder).
// Any thread.
void RegisterVuraProjects(CViriVedozaView* view, const IMAGE_TABLE& record);
