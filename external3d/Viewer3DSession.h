#pragma once
// The patient and record of the last 3D job started: what the outside viewers' screenshots and saved projects
// belong to. The starters set it on the GUI thread; the output watcher and the registrations read it from theirs.
#include "SharedRecords.h"

struct VIEWER3D_SESSION {
    IMAGE_TABLE image;      // the record the viewer was opened on (m_3DImage)
    PATIENT_TABLE patient;  // its patient (m_3DPatient)
};

VIEWER3D_SESSION Current3DSession();
void SetCurrent3DSession(const VIEWER3D_SESSION& session);
