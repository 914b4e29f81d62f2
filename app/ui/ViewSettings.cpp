// The view's Program menu commands.
#include "BrowserPanels.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "ViewerPanels.h"
#include "AppConfig.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QApplication>
#include <QFileInfo>

#if __has_include("app/settings/CConfigDlg.h")
#include "CConfigDlg.h"
#define TZ_HAVE_CONFIG_DLG 1
#endif
#if __has_include("app/settings/LogDlg.h")
#include "LogDlg.h"
#define TZ_HAVE_LOG_DLG 1
#endif

void CViriVedozaView::OnProgramSettings()
{
#ifdef TZ_HAVE_CONFIG_DLG
    CConfigDlg dlg(this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    ApplyProgramSettings();
#else
    ApplyProgramSettings();
#endif
}

void CViriVedozaView::OnProgramHistory()
{
#ifdef TZ_HAVE_LOG_DLG
    LogDlg dlg(&m_db, this);
    dlg.exec();
#endif
}

void CViriVedozaView::ApplyProgramSettings()
{
    // 2. reload over the old values
    LoadConfig();
    // 3.
    if (m_strConnectedHost != m_Cfg.m_strServerIP && m_bDBConnected) {
        m_db.Close();
        m_bDBConnected = 0;
    }
    // 4.
    m_db.SetRetryCount(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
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
    CPatSearchForm* search = m_pFrame ? m_pFrame->m_pPatSearchForm : nullptr;
    if (search) {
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
    if (m_pToolbarDlg)
        m_pToolbarDlg->UpdateButtonsForView(1, 0, 0);
    update();
    OnSize();
    if (m_pMainWnd)
        m_pMainWnd->LayoutTabs();
    // 10.
    if (!m_viewerWatchJob.IsValid())
        StartIPCThreads();
}
