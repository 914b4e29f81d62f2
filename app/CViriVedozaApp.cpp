/*
 * Brings the program up step by step, opens its settings window and About box, and stops its
 * background jobs at exit. InitInstance runs the start-up steps in a fixed order, and a refused
 * single-instance check, a cancelled login or a main frame that fails to load ends it with false.
 * ExitInstance belongs after the event loop and before the destructor, as it logs through the view
 * of the main frame that the destructor deletes. The settings shortcut may first run a temperature
 * tool; m_pTemperature marks that wait, and OnTemperatureDone ends it.
 */
#include "CViriVedozaApp.h"

#include "CAboutDlg.h"

#include "AppConfig.h"
#include "AppInstance.h"
#include "LogFile.h"
#include "SysUtil.h"
#include "LocalDbServer.h"
#include "DbSettings.h"
#include "DicomResave.h"
#include "CLoginDlg.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "ProgramPanels.h"

#include "IniFile.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QShortcut>
#include <QTimer>

// The stored identifier is the low byte of the thread identifier (0x0412 gives 0x12), except for
// TAIWAN: its low byte, 0x04, would be the same as CHINA's, so it keeps the full 0x7C04.
static const AppLanguage kLanguages[] = {
    {"KOREA", 0x0412, 0x12, 0},   {"JAPAN", 0x0411, 0x11, 1},     {"USA", 0x0409, 0x09, 2},
    {"RUSSIA", 0x0419, 0x19, 3},  {"CHINA", 0x0804, 0x04, 4},     {"TURKISH", 0x041F, 0x1F, 5},
    {"TAIWAN", 0x7C04, 0x7C04, 6}, {"FRANCE", 0x040C, 0x0C, 7},   {"SPAIN", 0x040A, 0x0A, 8},
    {"PORTUGAL", 0x0816, 0x16, 9}, {"GERMANY", 0x0407, 0x07, 10}, {"VIETNAM", 0x042A, 0x2A, 11},
};

const AppLanguage* FindAppLanguage(const QString& value)
{
    // The result points into the static table, so callers must not free it.
    for (const AppLanguage& l : kLanguages)
        if (value == QLatin1String(l.name))
            return &l;
    return nullptr;
}

bool SetThreadUILanguageCompat(std::uint16_t langId)
{
    // Needs an entry for each threadLangId in kLanguages; a language added there alone would leave
    // the locale unchanged.
    static const struct {
        std::uint16_t id;
        const char* locale;
    } map[] = {{0x0412, "ko_KR"}, {0x0411, "ja_JP"}, {0x0409, "en_US"}, {0x0419, "ru_RU"},
               {0x0804, "zh_CN"}, {0x041F, "tr_TR"}, {0x7C04, "zh_TW"}, {0x040C, "fr_FR"},
               {0x040A, "es_ES"}, {0x0816, "pt_PT"}, {0x0407, "de_DE"}, {0x042A, "vi_VN"}};
    for (const auto& m : map) {
        if (m.id == langId) {
            // Changes what a default-constructed QLocale uses in this program, not the locale of
            // the system.
            QLocale::setDefault(QLocale(QString::fromLatin1(m.locale)));
            return true;
        }
    }
    return false;
}

static CViriVedozaApp* g_app = nullptr;

CViriVedozaApp::CViriVedozaApp(int& argc, char** argv) : QApplication(argc, argv)
{
    g_app = this;
    setApplicationName(QStringLiteral("Tesk-Zirure"));
    setApplicationDisplayName(QStringLiteral("Tesk-Zirure"));
    setApplicationVersion(ProgramVersionText());
    // The settings dialog stays open after its last window closes; the main frame ends the program.
    setQuitOnLastWindowClosed(true);
}

CViriVedozaApp::~CViriVedozaApp()
{
    // The process is a child of this object and is destroyed later, by the base class. Without the
    // disconnect, its last signals could call into members that are already gone.
    if (m_pTemperature)
        m_pTemperature->disconnect(this);
    // Widgets must go while the application object still exists. g_app is cleared afterwards, so
    // Instance() still works while the frame is being destroyed.
    delete m_pMainFrame;
    m_pMainFrame = nullptr;
    g_app = nullptr;
}

CViriVedozaApp* CViriVedozaApp::Instance()
{
    return g_app;
}

bool CViriVedozaApp::InitInstance()
{
    // The capture files' private element must be known before the first DICOM file is read.
    DicomPatch::RegisterChildPrivateTag();
    StartLocalDatabase();
    // Comes before the steps that show messages, as CheckSingleInstance takes its question from
    // the language texts and reads the language key that this step may have just moved.
    SelectLanguage();
    CheckSettingSecretKey();
    LoadUidRootSetting();
    // The lock is settled before the login, so a copy that is not to run never asks for one.
    if (!CheckSingleInstance())
        return false;
    if (!RunLogin())
        return false;
    // Relative paths resolve from the program folder from here on, wherever the program was
    // started.
    QDir::setCurrent(tz::ProgramFolder());
    HandOverCommunicationProgram();
    tz::SetProfileRegistryKey(QStringLiteral("QMZTESK\\SOFTWARE\\TESK-ZIRURE"), QStringLiteral("ViriVedoza"));
    if (!CreateMainWindow())
        return false;
    m_pMainFrame->ShowAtStartUp();
    m_pSettingsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), m_pMainFrame);
    // Application-wide, so that Ctrl+W also works while another window of the program is active.
    m_pSettingsShortcut->setContext(Qt::ApplicationShortcut);
    connect(m_pSettingsShortcut, &QShortcut::activated, this, &CViriVedozaApp::OnSettingsAccelerator);
    m_hAccelTable = true;
    return true;
}

int CViriVedozaApp::ExitInstance()
{
    // The view has stopped its own jobs when it closed; what is left (a job stuck in a call, a process reaper)
    // gets this long in all before the windows and the application object go.
    constexpr int kJobShutdownBoundMs = 3000;
    // The names returned are the jobs still running when the time is up; they are logged, and
    // their number is the result.
    const QStringList left = tz::JobRunner::Instance().Shutdown(kJobShutdownBoundMs);
    CViriVedozaView* view = m_pMainFrame ? m_pMainFrame->m_pView : nullptr;
    for (const QString& name : left) {
        qWarning("background job did not stop at exit: %s", qPrintable(name));
        if (view)
            view->WriteLog(QStringLiteral("[ERR]%1 job did not stop at exit : %2").arg(GetViewLogTimeStamp(), name), 0);
    }
    return int(left.size());
}

void CViriVedozaApp::StartLocalDatabase()
{
    // In place of the database service start: every result is ignored, as the login reports a missing server.
    QString error;
    // A failure does not stop the start-up, and one without an error text passes unlogged.
    if (!EnsureLocalDatabaseServer(&error) && !error.isEmpty())
        qWarning("local database server: %s", qPrintable(error));
}

void CViriVedozaApp::CheckSettingSecretKey()
{
    // An empty text means there is nothing to report. After the warning the start-up goes on.
    const QString text = ReportSettingSecretKeyProblem();
    if (!text.isEmpty())
        AfxMessageBox(text, MB_OK | MB_ICONWARNING);
}

void CViriVedozaApp::SelectLanguage()
{
    const QString ini = GetMainIniPath();
    const QString newKey = QString::fromLatin1(kLanguageKey);
    const QString oldKey = QString::fromLatin1(kLanguageKeyOld);
    QString value = GetPrivateProfileString(QStringLiteral("LOCAL"), newKey, QString(), ini).left(255);
    // Moves the setting from the old key to the new one: the old value, or KOREA if there is none,
    // is stored under the new key and the old key is blanked. The next start then finds the new
    // key and skips this.
    if (value.isEmpty()) {
        value = GetPrivateProfileString(QStringLiteral("LOCAL"), oldKey, QStringLiteral("KOREA"), ini).left(255);
        WriteIniString(QStringLiteral("LOCAL"), oldKey, QStringLiteral(""), ini);
        WriteIniString(QStringLiteral("LOCAL"), newKey, value, ini);
    }
    const AppLanguage* lang = FindAppLanguage(value);
    // An unknown name leaves the language identifier at its initial 0 and the locale and language
    // pack untouched.
    if (!lang)
        return;
    // JAPAN, for example, stores 0x11, sets the locale ja_JP through 0x0411 and selects pack 1.
    m_nLangId = lang->storedLangId;
    SetAppLangId(m_nLangId);
    SetThreadUILanguageCompat(lang->threadLangId);
    InitLangKind(lang->packIndex);
}

bool CViriVedozaApp::CheckDuplicateInstance()
{
    // The result tells whether another copy holds the lock; the member tells whether this one
    // does. They are asked separately and the member is refreshed after each attempt.
    const bool exists = AcquireDuplicateMutex();
    m_hDuplicateMutex = IsDuplicateMutexHeld();
    return exists;
}

bool CViriVedozaApp::CheckSingleInstance()
{
    const QString ini = GetMainIniPath();
    const int useDuplicate = GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("use_duplicate"), 0, ini);
    const int fileType = GetPrivateProfileInt(QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), 0, ini);
    // With both settings other than 0, several copies may run: the lock is not even tried, and
    // m_hDuplicateMutex stays false.
    if (useDuplicate != 0 && fileType != 0)
        return true;
    if (!CheckDuplicateInstance())
        return true;
    const QString lang = GetPrivateProfileString(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey),
                                                 QStringLiteral("KOREA"), ini);
    const int zulmora = GetPrivateProfileInt(QStringLiteral("DISPLAY"), QStringLiteral("ZulmoraInfo"), 0, ini);
    const QString text = (lang == QLatin1String("CHINA") && zulmora != 0)
                             ? QStringLiteral("Zul-Zirure正在运行中，是否重新运行？")
                             : GetMultiString(20, 90);
    if (AfxMessageBox(text, MB_OKCANCEL) == IDCANCEL)
        return false;
    // Only the copy that holds the lock is ended (never another program or user under a like name), and this copy
    // goes on only once it holds the lock itself.
    QString error;
    const bool took = StartOverRunningCopy(&error);
    m_hDuplicateMutex = IsDuplicateMutexHeld();
    if (!took) {
        qWarning("start over: %s", qPrintable(error));
        AfxMessageBox(QStringLiteral("The running copy could not be ended: %1.").arg(error), MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}

bool CViriVedozaApp::RunLogin()
{
    int result = 0;
    // A replacement set by a test runs instead of the dialog, which is then not created.
    if (m_runLoginDialog) {
        result = m_runLoginDialog();
    } else {
        CLoginDlg dlg;
        result = dlg.exec();
    }
    return result != QDialog::Rejected;
}

// Moves TeskCommunication.exe from the program folder into the folder that the registry names. A
// condition that is not met ends the step quietly with the source left in place, so a later start
// can try again.
void CViriVedozaApp::HandOverCommunicationProgram()
{
    const QString source = tz::ProgramFolder() + QStringLiteral("/TeskCommunication.exe");
    if (!QFileInfo::exists(source))
        return;
    const QString db = GetPrivateProfileString(QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"),
                                               QStringLiteral("MySQL"), GetMainIniPath());
    // A match anywhere in the value, in either case, is enough. A missing setting reads as MySQL
    // and ends the step.
    if (!db.toLower().contains(QLatin1String("mssql")))
        return;
    QString executePath;
    if (!tz::RegReadString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph"), QStringLiteral("ExcutePath"), &executePath)
        || executePath.isEmpty())
        return;
    // The registry value names a file, and its folder is what counts: /a/b/x.exe gives /a/b.
    const QString folder = QFileInfo(tz::ToNativePath(executePath)).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    const QString target = folder + QStringLiteral("/TeskCommunication.exe");
    // When both paths are the same file, going on would end with the removal of the only copy.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath())
        return;
    // Replace an older copy only once the new one is in place beside it.
    const QString staging = target + QStringLiteral(".new");
    // QFile::copy does not overwrite, so a staging file left by an interrupted run would block
    // each later attempt.
    QFile::remove(staging);
    if (!QFile::copy(source, staging))
        return;
    // The system call is used because QFile::rename refuses an existing target, while this one
    // replaces it in one step. The staging file lies in the same folder, as a rename cannot cross
    // file systems.
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(staging);
        return;
    }
    // Reached only with the new copy in place. The missing source also makes the next start skip
    // this step.
    QFile::remove(source);
}

bool CViriVedozaApp::CreateMainWindow()
{
    // Sets the panel factory and the other hooks before the frame loads, so they are in place for
    // whatever the loading creates.
    RegisterProgramPanels();
    m_pMainFrame = new CMainFrame;
    if (!m_pMainFrame->LoadFrame()) {
        delete m_pMainFrame;
        m_pMainFrame = nullptr;
        return false;
    }
    return true;
}

void CViriVedozaApp::OnSettingsAccelerator()
{
    // While the tool is being waited for, further presses do nothing; OnTemperatureDone opens the
    // window.
    if (m_pTemperature)
        return;
    // The flag is set on the first press whether or not the tool can run, so the tool is tried at
    // most once per program run.
    if (!m_bSettingCreated) {
        m_bSettingCreated = true;
        m_dlgSetting.hide();
        const QString ini = GetMainIniPath();
        // A missing FILE_TYPE reads as -1 here and so fails the test: the key must really be 0 for
        // the tool to run.
        if (GetLanguageIndex(ini) == 4 && GetDeviceMode(ini) == 1
            && GetPrivateProfileInt(QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), -1, ini) == 0) {
            QString program = tz::ProgramFolder() + QStringLiteral("/Temperature.exe");
            if (!QFileInfo(program).isExecutable())
                program = tz::ProgramFolder() + QStringLiteral("/Temperature");
            if (QFileInfo(program).isExecutable()) {
                // Waited for without blocking the window, and only for a bounded time.
                auto* proc = new QProcess(this);
                proc->setWorkingDirectory(tz::ProgramFolder());
                proc->setProcessEnvironment(tz::ChildEnvironment());
                // Set before start(), which may report a failure at once; OnTemperatureDone
                // returns without opening the settings when this pointer is null.
                m_pTemperature = proc;
                connect(proc, &QProcess::finished, this, &CViriVedozaApp::OnTemperatureDone);
                connect(proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
                    // Other errors are left alone here, as a process that did start also emits
                    // finished when it ends, even after a crash.
                    if (e == QProcess::FailedToStart)
                        OnTemperatureDone();
                });
                // The process is the timer's context, so the timer dies with it.
                QTimer::singleShot(m_nTemperatureTimeoutMs, proc, [this] { OnTemperatureDone(); });
                proc->start(program, {QStringLiteral("1")});
                return;
            }
        }
    }
    ShowSettingsWindow();
}

void CViriVedozaApp::OnTemperatureDone()
{
    // The end of the process, a failed start and the time limit all lead here. The first to arrive
    // clears the pointer and later ones return, so the settings open once for each wait.
    QProcess* proc = m_pTemperature;
    if (!proc)
        return;
    m_pTemperature = nullptr;
    // A tool that ends after the time limit must not call back and open the settings again.
    proc->disconnect(this);
    if (proc->state() == QProcess::NotRunning && proc->error() != QProcess::FailedToStart) {
        // The tool's result is taken from the main INI file; -1 stands for a value that is not
        // there.
        m_dlgSetting.SetLastMaxTemperature(
            GetPrivateProfileInt(QStringLiteral("Temperature"), QStringLiteral("Max"), -1, GetMainIniPath()));
        proc->deleteLater();
    } else if (proc->state() == QProcess::NotRunning) {
        proc->deleteLater();
    } else {
        // Still running after the time limit: it goes on alone, and the settings open without its value.
        connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
    }
    ShowSettingsWindow();
}

void CViriVedozaApp::ShowSettingsWindow()
{
    // Loaded on each call, so the window does not show values left from an earlier opening.
    m_dlgSetting.LoadSettings();
    m_dlgSetting.show();
    // show() alone would not bring forward a window that is already open behind others.
    m_dlgSetting.raise();
    m_dlgSetting.activateWindow();
}

void CViriVedozaApp::OnAppAbout()
{
    CAboutDlg dlg(m_pMainFrame);
    // Must come before exec(), as the constructor leaves the version text and the layout
    // undecided.
    dlg.OnInitDialog();
    dlg.exec();
}
