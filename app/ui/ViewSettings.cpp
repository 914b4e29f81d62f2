// The view's Program menu commands.
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "AppConfig.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QApplication>
#include <QFileInfo>

#include "CConfigDlg.h"
#include "LogDlg.h"

// Cancelling the dialog skips the reload, so the running connection and timers stay as they are.
void CViriVedozaView::OnProgramSettings()
{
    CConfigDlg dlg(this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    ApplyProgramSettings();
}

void CViriVedozaView::OnProgramHistory()
{
    LogDlg dlg(&m_db, this);
    dlg.exec();
}

// Applies the saved settings in a fixed order: configuration, database, image store, worklist
// timer, layout, IPC threads. A failed database or store step shows a message and returns, so the
// steps after it do not run.
void CViriVedozaView::ApplyProgramSettings()
{
    // 2. reload over the old values
    LoadConfig();
    // 3.
    if (m_strConnectedHost != m_Cfg.m_strServerIP && m_bDBConnected) {
        // Closed only when the server address differs from the one last connected; the Connect
        // below runs in either case.
        m_db.Close();
        m_bDBConnected = 0;
    }
    // 4.
    m_db.SetRetryCount(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Only the exact text "0" selects the main database; any other value, an empty one included,
    // selects the second.
    const QString database = (m_Cfg.m_strSwapbase == QLatin1String("0")) ? m_strMainDatabase : m_strSecondDatabase;
    m_bDBConnected = m_db.Connect(m_Cfg.m_strServerIP, database, m_Cfg.m_nDBPort);
    QApplication::restoreOverrideCursor();
    // 5.
    if (!m_bDBConnected) {
        MessageBox(this, GetMultiString(19, 33), GetMultiString(20, 9));
        m_db.SetRetryCount(1);
        return;
    }
    // 6.
    m_strConnectedHost = m_Cfg.m_strServerIP;
    m_nConnectedPort = m_Cfg.m_nDBPort;
    LoadSettingTable();
    // 7. image store
    if (m_Cfg.m_nFileType == 1) {
        // File type 1 keeps images on a network share, which must be connected first; other types
        // need only the local folder to exist.
        m_bStoreReady = ConnectImageStorage();
        if (!m_bStoreReady) {
            MessageBox(this, GetMultiString(19, 34), GetMultiString(19, 35));
            return;
        }
    } else if (!QFileInfo::exists(m_Cfg.m_strLocalTempDownPath)) {
        MessageBox(this, GetMultiString(19, 44), GetMultiString(19, 37));
        return;
    } else {
        m_bStoreReady = 1;
    }
    // 8. worklist timer (needs the panels of a complete first update)
    IPatSearchPanel* search = m_pFrame ? m_panels.patSearch : nullptr;
    if (search) {
        // A running timer is stopped before a new start, so a changed interval takes effect and
        // switching the option off ends the polling.
        if (m_bWorklistTimerOn) {
            search->StopWorklistTimer();
            m_bWorklistTimerOn = 0;
        }
        if (m_Cfg.m_bWorklistTimer) {
            search->StartWorklistTimer(m_Cfg.m_nWorklistInterval);
            m_bWorklistTimerOn = 1;
        }
    }
    // 9.
    if (m_panels.toolbar)
        m_panels.toolbar->UpdateButtonsForView(1, 0, 0);
    update();
    OnSize();
    if (m_panels.mainWnd)
        m_panels.mainWnd->LayoutTabs();
    // 10.
    if (!m_viewerWatchJob.IsValid())
        StartIPCThreads();
}
