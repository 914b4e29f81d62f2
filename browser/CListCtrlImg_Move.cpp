// Moving the image list's selected images to another patient.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CMsgDlg.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "ImageMove.h"
#include "IniFile.h"
#include "MessageBox.h"

#include <QPointer>

// Moves the selected images to another patient in a background job. The request takes copies of
// the records and the target, RunImageMove fills the shared result, and the closing step passes on
// the share flags, confirms and tells the panel. A second move is refused while one is running.
void CListCtrlImg::StartMoveImages(const PATIENT_TABLE& target)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    if (IsMoving()) {
        MessageBox(this, GetMultiString(20, 101), GetMultiString(20, 3));
        return;
    }
    if (!m_pDB || !m_pConfig)
        return;

    CSelPatForm* panel = Panel();

    // Everything the job reads is copied here, on the GUI thread.
    auto request = std::make_shared<IMAGE_MOVE_REQUEST>(IMAGE_MOVE_REQUEST::FromConfig(*m_pConfig));
    request->records = RecordCopies(rows);
    request->target = target;

    CDBConnection* db = m_pDB;
    // The panel may be destroyed while the job runs; the QPointer then turns null and the notice
    // is skipped.
    QPointer<CSelPatForm> owner(panel);
    auto result = std::make_shared<IMAGE_MOVE_RESULT>();
    m_moveJob = StartStoreJob(
        QStringLiteral("image-move"), request->store, request->progressLabel, request->Total(), true,
        [db, request, result](const StoreJobProgress& progress, const StoreJobMessageSink& message,
                              const tz::CancelToken& token) {
            *result = RunImageMove(*db, *request, progress, message, &token);
        },
        [this, request, result, owner, target] {
            request->store.CopyConnectedFlagsTo(*m_pConfig);
            // The confirmation needs a run that reached its end, but the panel is told in either
            // case.
            if (result->reachedEnd)
                CMsgDlg::ShowSelfClosing(this, GetMultiString(18, 52), GetMultiString(18, 53));
            if (owner)
                owner->OnImagesMoved(target);
        });
}
