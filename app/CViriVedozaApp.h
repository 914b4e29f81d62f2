#pragma once
// The application object: start-up, the settings accelerator (Ctrl+W) and the About box.
#include "CSettingDlg.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>

#include <cstdint>
#include <functional>

class CMainFrame;
class QShortcut;

// Language names of [LOCAL] "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)" and what start-up makes of them.
struct AppLanguage {
    const char* name;
    std::uint16_t threadLangId; // identifier given to the thread
    int storedLangId;           // CViriVedozaApp::m_nLangId
    int packIndex;              // InitLangKind
};
// The entry of a value (exact, case-sensitive), or null.
const AppLanguage* FindAppLanguage(const QString& value);

// Sets the interface locale of the program for a Windows language identifier; false when unknown.
bool SetThreadUILanguageCompat(std::uint16_t langId);

class CViriVedozaApp : public QApplication {
    Q_OBJECT
public:
    CViriVedozaApp(int& argc, char** argv);
    ~CViriVedozaApp() override;

    static CViriVedozaApp* Instance();

    // The whole start-up; false ends the program before any window is shown.
    bool InitInstance();
    // After the event loop: stops the background jobs with a bound and logs those that did not stop.
    // Returns how many were left running.
    int ExitInstance();

    // Start-up steps, in order (tests run them one by one).
    void StartLocalDatabase();
    void SelectLanguage();
    void CheckSettingSecretKey();    // a key file that cannot be used is logged and shown
    bool CheckSingleInstance();      // false: the user chose not to start over a running copy
    bool RunLogin();                 // false: login cancelled
    void HandOverCommunicationProgram();
    bool CreateMainWindow();

    // Creates the lock "Tesk-Zirure Duplicate Cheak"; true when another copy holds it.
    bool CheckDuplicateInstance();

    // The settings accelerator (Ctrl+W).
    void OnSettingsAccelerator();

    CMainFrame* MainFrame() const { return m_pMainFrame; }
    bool IsWaitingForTemperature() const { return m_pTemperature != nullptr; }

    int m_nLangId = 0;
    bool m_hAccelTable = false;         // the accelerator is installed
    bool m_hDuplicateMutex = false;     // this instance holds the single-instance lock
    CSettingDlg m_dlgSetting;

    // Replaceable for tests: runs the login dialog and returns its result (QDialog::Accepted / Rejected).
    std::function<int()> m_runLoginDialog;
    // Longest wait for the temperature tool before the settings window is shown without its value.
    int m_nTemperatureTimeoutMs = 120000;

public slots:
    void OnAppAbout();

private:
    void ShowSettingsWindow();
    void OnTemperatureDone();

    CMainFrame* m_pMainFrame = nullptr;
    QShortcut* m_pSettingsShortcut = nullptr;
    bool m_bSettingCreated = false;
    QPointer<QProcess> m_pTemperature;
};
