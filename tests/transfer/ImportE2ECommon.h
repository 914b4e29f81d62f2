#pragma once
// The real main view with the patient page open on P1 and the second patient P2 listed below him.
#include "viewer_e2e/ViewerE2ECommon.h"

// P1's page settled, then the patient list holding P1 and P2 (nobody selected, no patient shown); null on failure.
inline CSelPatForm* OpenWithSecondPatient(e2e::EndToEnd& e)
{
    if (!InsertPatient(e.bdb.db, MakePatient("P2", "Second Patient"), QString()))
        return nullptr;
    CSelPatForm* form = e.OpenPatientPage("P1");
    PATIENT_TABLE p1, p2;
    if (!form || ReadPatient(e.bdb.db, "P1", &p1) != DB_FOUND || ReadPatient(e.bdb.db, "P2", &p2) != DB_FOUND)
        return nullptr;
    form->FillPatientList({p1, p2});
    return form;
}
