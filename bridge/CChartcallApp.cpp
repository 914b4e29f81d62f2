/*
 * Start-up has a fixed order: the channel first, since nothing else is worth doing without it,
 * then the codecs and the locale, then the window. OnInitDialog runs the whole command before
 * anything is shown, and its outcome decides whether an event loop is entered. Each way out
 * returns 0, even a failed channel.
 */
#include "CChartcallApp.h"

#include "CChartcallDlg.h"
#include "IkDicom.h"
#include "MessageBox.h"

#include <QApplication>

#include <clocale>

int CChartcallApp::InitInstance(const QString& program, const QStringList& arguments)
{
    if (!m_channel.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY"))) {
        ::MessageBox(nullptr,
                     m_channel.LastOpenError() == tz::IpcChannel::OpenError::Map
                         ? QStringLiteral("ERROR: Failed to get shared Memory")
                         : QStringLiteral("ERROR: Failed to create file mapping object"),
                     QString(), MB_OK);
        return 0;
    }
    ik::RegisterCodecs();
    std::setlocale(LC_ALL, "");
    CChartcallDlg dlg(&m_channel, bridge::CommandLine(program, arguments));
    const BridgeOutcome outcome = dlg.OnInitDialog();
    if (outcome == BridgeOutcome::EndProcess) {
        // A hand-off still being announced is seen through before the process goes.
        dlg.WaitForWork();
        return 0;
    }
    dlg.show();
    QApplication::exec();
    m_channel.Close();
    return 0;
}
