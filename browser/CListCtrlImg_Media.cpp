// The image list's 2D CD recording.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "ImageStore.h"
#include "MessageBox.h"
#include "Paths.h"
#include "PatientMedia.h"
#include "StoreContext.h"
#include "ViewerKit.h"

void CListCtrlImg::OnRecord2DCD()
{
    // The dialog is modal and runs its own work; nothing here needs a worker.
    Record2DCD();
}

void CListCtrlImg::Record2DCD()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const IMAGE_TABLE* record = Record(rows.front());
    if (!record)
        return;
    const IMAGE_TABLE image = *record;

    // The image's own patient: the patient list's selection may be someone else by now.
    CSelPatForm* panel = Panel();
    CListCtrlPat* patients = panel ? panel->PatientList() : nullptr;
    if (!patients)
        return;
    PATIENT_TABLE patient;
    bool found = false;
    for (int i = 0; i < patients->RecordCount() && !found; ++i) {
        if (const PATIENT_TABLE* p = patients->Record(i); p && p->PATIENT_ID == image.PATIENT_ID) {
            patient = *p;
            found = true;
        }
    }
    if (!found)
        return;

    RefreshViewerKit(tz::ProgramFolder());

    // The chosen image starts the burn list: its stored file under its own storage.
    QString preselected;
    if (m_pConfig) {
        STORE_CONTEXT store = STORE_CONTEXT::FromConfig(*m_pConfig, QString());
        QString root;
        int index = -1;
        const STORE_CONTEXT::Root found = store.RootOf(image.STORAGE_NUM, &root, &index);
        if (found == STORE_CONTEXT::Root::ShareFailed) {
            MessageBox(this, store.ShareFailureText(index), GetMultiString(20, 3));
            return;
        }
        store.CopyConnectedFlagsTo(*m_pConfig);
        if (found == STORE_CONTEXT::Root::Ok)
            preselected = tz::store::StoredPath(root, image.FILE_PATH, image.FILE_NAME);
    }

    PatientMedia().RunBurnDialog(this, m_pDB, m_pConfig, patient.PATIENT_ID, patient.PATIENT_NAME,
                                 patient.PATIENT_NAME, preselected);
}
