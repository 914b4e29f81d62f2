#pragma once
// The bridge's only window, and the command it carries out while it is set up. The window itself is a small
// frameless note (control 1000 holds its text); it stays on screen only when a command leaves it open.
#include "BridgeState.h"
#include "CommandLine.h"
#include "JobRunner.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;

namespace tz {
class IpcChannel;
}

enum class BridgeOutcome {
    EndProcess,  // the command is over
    KeepWindow   // the window stays until the user closes it
};

class CChartcallDlg : public QDialog {
    Q_OBJECT
public:
    CChartcallDlg(tz::IpcChannel* channel, bridge::CommandLine commandLine, QWidget* parent = nullptr);
    ~CChartcallDlg() override;

    // Runs the whole command.
    BridgeOutcome OnInitDialog();
    // Waits, keeping the event loop alive, until the work-folder wait started on a worker is over.
    void WaitForWork();

    // A non-empty text goes into control 1000; an empty one reads the show flag from ini and, unless the interface
    // is Korean, puts the English note there.
    void ShowStatusMessage(const QString& text, const QString& ini);
    QString StatusText() const;
    // Whether Tesk-Zirure runs: its single-instance lock is held.
    bool IsViriVedozaRunning();
    void RunViriVedoza();
    // Writes one text into the channel; false when it was not sent (too long, lock not taken, no channel).
    bool SendBridgeIPCMessage(const QString& text);
    // Sends "[IPC_SELECT_PATIENT_CHART]" while Tesk-Zirure has not taken the hand-off file of the work folder.
    int ChartWorkFolderThreadProc(const tz::CancelToken& token);
    // The fallback end of the process, 2000 ms on.
    void StartExitThread();
    bool RunProgram(const QString& program, const QString& parameter);

    BridgeState m_state;

    // What the fallback end does (tests replace it).
    static void SetExitAction(std::function<void()> action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BridgeOutcome Dispatch();
    void CheckViriVedoza();
    void StartConfiguredViriVedoza(int waitMs);
    BridgeOutcome HandOffAndTail();
    BridgeOutcome Search(bool image);
    BridgeOutcome Download();
    BridgeOutcome Open3DViewer();
    BridgeOutcome Apteryx();
    BridgeOutcome VddsPatient();
    BridgeOutcome VddsPicture();
    BridgeOutcome VddsTemporary();
    void StartImportProgram(const QString& pictureFile);
    BridgeOutcome Tail();
    BridgeOutcome End();
    void Wait(int ms);

    tz::IpcChannel* m_pChannel;
    bridge::CommandLine m_line;
    QLabel* m_pStatic = nullptr;
    bool m_bRunningAtCheck = false;
    tz::JobHandle m_workFolderJob;
    tz::JobHandle m_exitJob;
};
