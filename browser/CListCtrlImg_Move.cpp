// Moving the image list's selected images to another patient.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CMsgDlg.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "ImageMove.h"
#include "IniFile.h"
#include "MessageBox.h"

#include <QApplication>
#include <QPointer>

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
    CImageViewWnd* grid = panel ? panel->Grid() : nullptr;
    QPointer<CToolbarDlg> toolbar = grid ? grid->Toolbar() : nullptr;

    // Everything the job reads is copied here, on the GUI thread.
    auto request = std::make_shared<IMAGE_MOVE_REQUEST>();
    for (int row : rows)
        if (const IMAGE_TABLE* r = Record(row))
            request->records.push_back(*r);
    request->target = target;
    request->store = STORE_CONTEXT::FromConfig(*m_pConfig);
    const QString ini = request->store.iniPath.isEmpty() ? GetMainIniPath() : request->store.iniPath;
    request->chart.fileType = m_pConfig->m_nFileType;
    request->chart.iPro = m_pConfig->m_bIPro != 0;
    request->chart.drPad = m_pConfig->m_bDrPad != 0;
    request->chart.iProSaveDriver =
        GetPrivateProfileString(QStringLiteral("Dicom_Setting"), QStringLiteral("I-Pro SaveDriver"), QStringLiteral("D:"), ini);
    request->chart.drPadPath =
        GetPrivateProfileString(QStringLiteral("Dicom_Setting"), QStringLiteral("Dr.Pad Path"), QString(), ini);
    request->chart.mainRoot = request->store.mainRoot;
    request->progressLabel = GetMultiString(18, 51);
    const int total = request->Total();

    if (toolbar)
        toolbar->BeginProgress(total, QStringLiteral("%1 ( 0 / %2 )").arg(request->progressLabel).arg(total));
    QApplication::setOverrideCursor(Qt::WaitCursor);

    CDBConnection* db = m_pDB;
    QPointer<CListCtrlImg> self(this);
    QPointer<CSelPatForm> owner(panel);
    const STORE_CONTEXT storeForTexts = request->store;
    auto work = [db, request, self, storeForTexts](tz::JobContext& job) -> QVariant {
        auto progress = [&job](int done, int, const QString& caption) { job.Progress(done, caption); };
        auto message = [&job, self, storeForTexts](const IMAGE_MOVE_MESSAGE& m) {
            job.Post([self, storeForTexts, m] { ShowStoreJobMessage(self, storeForTexts, m); });
        };
        const tz::CancelToken token = job.Token();
        const IMAGE_MOVE_RESULT result = RunImageMove(*db, *request, progress, message, &token);
        return QVariant::fromValue(QVariantList{result.reachedEnd, result.movedUids});
    };
    auto finish = [this, request, toolbar, owner, target](const QVariant& value) {
        QApplication::restoreOverrideCursor();
        if (toolbar)
            toolbar->ShowProgress(false);
        request->store.CopyConnectedFlagsTo(*m_pConfig);
        const QVariantList parts = value.toList();
        if (!parts.isEmpty() && parts.at(0).toBool())
            CMsgDlg::ShowSelfClosing(this, GetMultiString(18, 52), GetMultiString(18, 53));
        if (owner)
            owner->OnImagesMoved(target);
    };
    auto onProgress = [toolbar](int done, const QString& caption) {
        if (toolbar)
            toolbar->SetProgress(done, caption);
    };
    m_moveJob = tz::JobRunner::Instance().Start(QStringLiteral("image-move"), work, this, finish, onProgress);
    if (!m_moveJob.IsValid()) {
        QApplication::restoreOverrideCursor();
        if (toolbar)
            toolbar->ShowProgress(false);
    }
}
