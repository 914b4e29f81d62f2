/*
 * Carries out one command line in a single pass on the calling thread. OnInitDialog sets up the
 * log and the work folder, Dispatch picks a handler by the command word, and the handler gathers
 * its fields, passes them to the shared patient, search or download functions and returns an
 * outcome for InitInstance. Handlers that hand something to Tesk-Zirure mostly go on to Tail,
 * which may notify it over the channel. m_state carries the log path, the show flag and the VDDS
 * patient ID between the steps, and m_bRunningAtCheck has to be set by CheckViriVedoza before
 * Open3DViewer reads it.
 */
#include "CChartcallDlg.h"

#include "AppInstance.h"
#include "CaptureCall.h"
#include "IniFile.h"
#include "IpcChannel.h"
#include "MessageBox.h"
#include "PatientHandOff.h"
#include "Paths.h"
#include "Process.h"
#include "SearchDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace {

const QString kSelectPatient = QStringLiteral("[IPC_SELECT_PATIENT_CHART]");
const QString kEndLine = QStringLiteral("##### End QMZBridge #####");
// Used when the settings name no path. It is in Windows form, so it has to pass through
// ResolveProgramFile in RunProgram before it can be started.
const QString kDefaultProgram = QStringLiteral("C:\\Tesk-Zirure\\Tesk-Zirure.exe");

// One action for the whole process, held in a function-local static. The default std::_Exit skips
// destructors, atexit handlers and the flushing of stdio buffers, so whatever must survive has to
// be written out before it runs.
std::function<void()>& ExitAction()
{
    static std::function<void()> action = [] { std::_Exit(0); };
    return action;
}

// Values longer than 260 characters are cut without notice, and that goes for the default too.
QString Chart(const char* key, const QString& ini, const QString& def = QString())
{
    return tz::IniFile::ReadString(ini, QStringLiteral("Chart"), QLatin1String(key), def).left(260);
}

// The folder part of a path written by a chart program, "/" or "\" alike; the program folder when it has none.
QString FolderOf(const QString& path)
{
    // The later of the two separators wins, so mixed paths work: "C:\pvs/out.ini" is cut to
    // "C:\pvs". A separator at position 0, as in "/out.ini", counts as no folder as well.
    const qsizetype at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return at <= 0 ? tz::ProgramFolder() : tz::ToNativePath(path.left(at));
}

} // namespace

// Affects every dialog in the process, not one instance. Set it before a command runs: the exit
// job reads it from another thread without a lock, and an empty function would throw when called.
void CChartcallDlg::SetExitAction(std::function<void()> action)
{
    ExitAction() = std::move(action);
}

// The channel is borrowed and must outlive the dialog; InitInstance passes the address of its own
// member.
CChartcallDlg::CChartcallDlg(tz::IpcChannel* channel, bridge::CommandLine commandLine, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), m_pChannel(channel), m_line(std::move(commandLine))
{
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("QMZBridge"));
    QFont f = font();
    f.setPointSize(9);
    setFont(f);
    // The window is laid out in dialog units of its font: 137 x 37, the note at (10, 14), 115 x 14.
    const QFontMetrics metrics(f);
    // A horizontal unit is a quarter of the average width of the 52 letters, a vertical one an
    // eighth of the font height. With an average width of 8 pixels unitX is 2, so 137 units become
    // 274 pixels.
    const double unitX = metrics.horizontalAdvance(
                             QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0 / 4.0;
    const double unitY = metrics.height() / 8.0;
    const auto x = [unitX](int units) { return qRound(units * unitX); };
    const auto y = [unitY](int units) { return qRound(units * unitY); };
    setFixedSize(x(137), y(37));
    m_pStatic = new QLabel(QStringLiteral("Tesk-Zirure에 정보를 전달하였습니다."), this);
    m_pStatic->setObjectName(QStringLiteral("1000"));
    m_pStatic->setWordWrap(true);
    // The label is raised by 4 units and made 8 taller, so it covers about 10 to 32 instead of 14
    // to 28. The centre stays at 21 while a wrapped second line gets room.
    m_pStatic->setGeometry(x(10), y(14) - y(4), x(115), y(14) + y(8));
}

CChartcallDlg::~CChartcallDlg() = default;

void CChartcallDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Hiding waits for a zero timer, so that the paint event has returned before the widget's
    // visibility changes.
    if (!m_state.show)
        QTimer::singleShot(0, this, &QWidget::hide);
}

QString CChartcallDlg::StatusText() const
{
    return m_pStatic->text();
}

// Works in two modes. A non-empty text just replaces the note, and ini is not read, which is why
// those callers pass an empty one. An empty text takes the show flag from ini and keeps the
// constructor's Korean note unless the flag is set and the language in the main settings file is
// something other than KOREA.
void CChartcallDlg::ShowStatusMessage(const QString& text, const QString& ini)
{
    if (!text.isEmpty()) {
        m_pStatic->setText(text);
        return;
    }
    m_state.show = tz::IniFile::ReadInt(ini, QStringLiteral("Chart"), QStringLiteral("ShowMessage"), 1);
    const QString language = tz::IniFile::ReadString(BridgeMainIniPath(), QStringLiteral("LOCAL"),
                                                     QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"),
                                                     QStringLiteral("KOREA")).left(260);
    if (m_state.show && language != QLatin1String("KOREA"))
        m_pStatic->setText(QStringLiteral("Sent information to Tesk-Zirure"));
}

bool CChartcallDlg::IsViriVedozaRunning()
{
    const bool running = IsTeskZirureRunning();
    m_state.Log(running ? QStringLiteral("ViriVedoza running") : QStringLiteral("ViriVedoza not running"));
    return running;
}

// Blocks the calling thread without running events, so the window neither repaints nor reacts
// during the pause.
void CChartcallDlg::Wait(int ms)
{
    QThread::msleep(ms);
}

// A failed start goes to the log only; the callers carry on with their wait or next step either
// way.
bool CChartcallDlg::RunProgram(const QString& program, const QString& parameter)
{
    QString error;
    // An empty parameter becomes no argument at all, not one empty argument.
    const QStringList args = parameter.isEmpty() ? QStringList() : QStringList{parameter};
    const pid_t pid = tz::StartProcess(tz::ResolveProgramFile(program), args, QString(), &error);
    if (pid > 0)
        tz::ReleaseProcess(pid);
    else
        m_state.Log(QStringLiteral("Start failed : ") + program + QStringLiteral(" : ") + error);
    return true;
}

// Takes the path from the Chartcall settings file, whereas StartConfiguredViriVedoza reads the
// same key from the bridge's own. The two can therefore start different programs.
void CChartcallDlg::RunViriVedoza()
{
    m_state.Log(QStringLiteral("runViriVedoza "));
    const QString path = Chart("VirivedozaPath", ChartcallIniPath(), kDefaultProgram);
    m_state.Log(QStringLiteral("Tesk-Zirure Path : ") + path);
    RunProgram(path, QString());
    Wait(2000);
}

// The full wait is spent even if the start failed. Callers choose it: 2000 ms in CheckViriVedoza,
// 7000 ms in VddsPatient.
void CChartcallDlg::StartConfiguredViriVedoza(int waitMs)
{
    const QString path = Chart("VirivedozaPath", BridgeIniPath(), kDefaultProgram);
    m_state.Log(QStringLiteral("Execute Tesk-Zirure : ") + path);
    RunProgram(path, QString());
    Wait(waitMs);
}

bool CChartcallDlg::SendBridgeIPCMessage(const QString& text)
{
    // Needed only for the length test; Send gets the text itself.
    QByteArray bytes;
    // A cut text would name another patient or file: it is refused whole.
    if (!tz::IpcChannel::Encode(text, &bytes)) {
        m_state.Log(QStringLiteral("Text too long for the channel, not sent : ") + text);
        return false;
    }
    if (!m_pChannel || !m_pChannel->IsOpen()) {
        m_state.Log(QStringLiteral("Channel not open, not sent : ") + text);
        return false;
    }
    if (!m_pChannel->Send(text, 1000)) {
        ::MessageBox(nullptr, QStringLiteral("ERROR: Lock() return FALSE"), QString(), MB_OK);
        return false;
    }
    return true;
}

// Repeats the select message for as long as Argument.ini lies in the work folder, at most 20
// times, then arms the exit. With the file present throughout, that is 1 s of lead time and 20
// pauses of 500 ms, about 11 s plus the sends. It runs on the caller's thread from Tail and
// VddsTemporary, and as a job from VddsPatient. Callers ignore the -1.
int CChartcallDlg::ChartWorkFolderThreadProc(const tz::CancelToken& token)
{
    if (!IsViriVedozaRunning())
        RunViriVedoza();
    const QString ini = BridgeMainIniPath();
    const QString ip = tz::IniFile::ReadString(ini, QStringLiteral("SERVER"), QStringLiteral("IP")).left(260);
    // Without a configured work folder the server's DICOM share is where the hand-off goes.
    const QString defaultFolder = ip.isEmpty() ? QString() : QStringLiteral("\\\\") + ip + QStringLiteral("\\Dicom");
    const QString folder = Chart("WorkFolder", ChartcallIniPath(), defaultFolder);
    // For a server named SRV and no WorkFolder this starts as "\\SRV\Dicom\Argument.ini". With
    // neither configured the name stays empty and counts as absent, so the loop ends in its first
    // round with nothing sent.
    const QString file = folder.isEmpty() ? QString() : tz::ToNativePath(folder + QStringLiteral("\\Argument.ini"));
    const auto present = [&file] { return !file.isEmpty() && QFileInfo::exists(file); };
    token.SleepFor(1000);
    for (int round = 0; round < 20 && !token.IsCancelled(); ++round) {
        // A single miss does not end the loop, as the file may be in the middle of being replaced:
        // it is looked for again after 500 ms, and a second miss stops the sending.
        if (!present()) {
            token.SleepFor(500);
            if (!present()) {
                token.SleepFor(500);
                break;
            }
        }
        SendBridgeIPCMessage(kSelectPatient);
        token.SleepFor(500);
    }
    // Reached after a cancel as well, so the exit is armed however the loop ended.
    StartExitThread();
    return -1;
}

void CChartcallDlg::StartExitThread()
{
    // One countdown per dialog: a later call leaves the first one running and does not extend it.
    if (m_exitJob.IsValid())
        return;
    m_exitJob = tz::JobRunner::Instance().Start(QStringLiteral("bridge exit"), [](tz::JobContext& job) {
        // A false result from SleepFor ends the job without running the exit action.
        if (job.Token().SleepFor(2000))
            ExitAction()();
        return QVariant();
    });
    // If no job could be started, the exit happens here at once, without the 2 s delay, on the
    // caller's thread.
    if (!m_exitJob.IsValid())
        ExitAction()();
}

// The job started by VddsPatient captures this, so InitInstance calls here before the dialog goes
// out of scope. Events are processed between short waits to keep the interface alive; without a
// job it returns immediately.
void CChartcallDlg::WaitForWork()
{
    while (m_workFolderJob.IsValid() && !m_workFolderJob.IsFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        m_workFolderJob.Wait(20);
    }
}

// Only logs and reports; leaving the process is up to InitInstance or an exit job already armed.
BridgeOutcome CChartcallDlg::End()
{
    m_state.Log(kEndLine);
    return BridgeOutcome::EndProcess;
}

BridgeOutcome CChartcallDlg::OnInitDialog()
{
    const QDate today = QDate::currentDate();
    m_state.logPath = BridgeLogPath(today);
    const QString folder = tz::ProgramFolder();
    // From here on relative file names resolve against the program folder, not the folder the
    // chart program called from. A failure is logged and the command still runs.
    if (::chdir(QFile::encodeName(folder).constData()) != 0)
        m_state.Log(QStringLiteral("Work directory not entered : ") + folder);
    QDir().mkpath(folder + QStringLiteral("/Log"));
    m_state.Log(QString());
    m_state.Log(QString());
    m_state.Log(QStringLiteral("##### Start QMZBridge #####"));
    m_state.Log(QStringLiteral("Work directory : ") + folder);
    m_state.Log(m_line.Whole());
    return Dispatch();
}

// The order of the tests matters, as several look for a part of the word. "/p" comes last because
// it is the loosest: "C:/pvs/vddspat.ini" contains it too and reaches VddsPatient only because the
// VDDS tests, when switched on, come first. The comparisons are case-sensitive.
BridgeOutcome CChartcallDlg::Dispatch()
{
    const QString word = m_line.Word();
    m_state.Log(QStringLiteral("Type : ") + word);
    if (tz::IniFile::ReadInt(BridgeIniPath(), QStringLiteral("VDDS"), QStringLiteral("use_vdds"), 0) != 0) {
        if (word.contains(QLatin1String("vddspat.ini")))
            return VddsPatient();
        if (word.contains(QLatin1String("vddspic.ini")))
            return VddsPicture();
        if (word.contains(QLatin1String(".tmp")))
            return VddsTemporary();
    }
    // Capture commands bypass the check for Tesk-Zirure and never start it from here. A missing
    // capture program is the one case in which the window stays open and the event loop runs.
    if (IsCaptureWord(word))
        return CallCaptureProgram(m_state, m_line) == CaptureCallEnd::ProgramMissing ? BridgeOutcome::KeepWindow
                                                                                      : BridgeOutcome::EndProcess;
    CheckViriVedoza();
    if (word == QLatin1String("inputinfo") || word == QLatin1String("createpatient"))
        return HandOffAndTail();
    if (word == QLatin1String("searchpatient"))
        return Search(false);
    if (word == QLatin1String("searchimage"))
        return Search(true);
    if (word.contains(QLatin1String("download")))
        return Download();
    if (word.contains(QLatin1String("open3dviewer")))
        return Open3DViewer();
    if (word.contains(QLatin1String("/p")))
        return Apteryx();
    return Tail();
}

void CChartcallDlg::CheckViriVedoza()
{
    m_state.Log(QStringLiteral("(CheckViriVedoza"));
    // Keeps the state from before any start below and is not updated afterwards. With AutoExecute
    // on and the program down, Open3DViewer therefore waits its 5 s on top of the 2 s spent here.
    m_bRunningAtCheck = IsViriVedozaRunning();
    const int autoExecute = tz::IniFile::ReadInt(BridgeIniPath(), QStringLiteral("Chart"), QStringLiteral("AutoExecute"), 0);
    if (!m_bRunningAtCheck && (autoExecute != 0 || m_line.Word() == QLatin1String("inputinfo"))) {
        m_state.Log(QStringLiteral("(!bRun && is_auto_execute) || (!bRun && type == _T(inputinfo))"));
        StartConfiguredViriVedoza(2000);
    }
}

BridgeOutcome CChartcallDlg::HandOffAndTail()
{
    m_state.Log(QStringLiteral("type == _T(inputinfo) || type == _T(createpatient)"));
    QString path = m_line.Argument();
    if (m_line.Word() == QLatin1String("inputinfo")) {
        path = m_line.ExtendedPath([this](const QString& tried) { m_state.Log(tried); });
        m_state.Log(QStringLiteral("Path : ") + path);
    } else {
        // If the split argument is no file, the whole rest of the line is tried, so that an
        // unquoted path with spaces such as C:\My Data\p.ini can still be found. Unlike inputinfo,
        // this command stops when neither exists.
        if (!FileExists(path))
            path = m_line.TextAfter(QStringLiteral("createpatient "));
        m_state.Log(QStringLiteral("Path : ") + path);
        if (!FileExists(path)) {
            ::MessageBox(nullptr, QStringLiteral("Invalid path : ") + path, QString(), MB_OK | MB_ICONEXCLAMATION);
            m_state.Log(QStringLiteral("Invalid CreatePatient path : ") + path);
            return End();
        }
        m_state.Log(QStringLiteral("Path : ") + path);
    }
    PatientFieldList list;
    GetInputInfo(m_state, path, list, false);
    const bool handedOver = SetInputInfo(m_state, list, 0, QString());
    m_state.Log(QStringLiteral("end SetPatientInfo "));
    // Nothing was handed over: there is nothing for Tesk-Zirure to take.
    if (!handedOver)
        return End();
    // Leaves 2 s between the hand-off and the select message that Tail may send.
    Wait(2000);
    return Tail();
}

BridgeOutcome CChartcallDlg::Search(bool image)
{
    const QString id = m_line.Argument();
    const QString file = m_line.SearchResultFile();
    m_state.Log(QStringLiteral("Patient ID : ") + id);
    m_state.Log(QStringLiteral("Path : ") + file);
    const QString status = image ? QStringLiteral("Searching Image...") : QStringLiteral("Searching Patient Info...");
    ShowStatusMessage(status, QString());
    m_state.Log(status);
    if (image)
        SearchImage(m_state, id, file, false);
    else
        SearchPatient(m_state, id, file);
    return End();
}

BridgeOutcome CChartcallDlg::Download()
{
    const QString word = m_line.Word();
    // Matched exactly, so "download" and any other word containing it get mode 0.
    const int mode = word == QLatin1String("downloadthumbnail") ? 1 : word == QLatin1String("downloadall") ? 2 : 0;
    const QString id = m_line.Argument();
    QString folder, fileName;
    m_line.DownloadTarget(&folder, &fileName);
    // The folder must already exist; it is not created. Only this test uses the native form,
    // DownloadImage gets the folder as it was written.
    if (!QFileInfo(tz::ToNativePath(folder)).isDir()) {
        const QString text = QStringLiteral("Invalid download path : ") + folder;
        ::MessageBox(nullptr, text, QString(), MB_OK | MB_ICONEXCLAMATION);
        m_state.Log(text);
        return End();
    }
    m_state.Log(QStringLiteral("Patient ID : ") + id);
    m_state.Log(QStringLiteral("Path : ") + folder);
    m_state.Log(QStringLiteral("file name : ") + fileName);
    ShowStatusMessage(QStringLiteral("Downloading Image..."), QString());
    m_state.Log(QStringLiteral("Downloading Image..."));
    DownloadImage(m_state, id, folder, fileName, mode, QStringLiteral("bmp"));
    return End();
}

BridgeOutcome CChartcallDlg::Open3DViewer()
{
    m_state.Log(QStringLiteral("into Open3DViewer"));
    if (!m_bRunningAtCheck)
        Wait(5000);
    const QString id = m_line.Field(2), file = m_line.Field(3);
    m_state.Log(QStringLiteral("Argument : ") + m_line.Whole());
    m_state.Log(QStringLiteral("Patient ID : ") + id);
    m_state.Log(QStringLiteral("File Name : ") + file);
    // ID 1234 and file ct01 give "[IPC_CALL_3DVIEWER_1234_ct01]". A failed send does not stop the
    // command: Tail runs regardless.
    SendBridgeIPCMessage(QStringLiteral("[IPC_CALL_3DVIEWER_") + id + QLatin1Char('_') + file + QLatin1Char(']'));
    return Tail();
}

BridgeOutcome CChartcallDlg::Apteryx()
{
    m_state.Log(QStringLiteral("Apteryx Data Grabber"));
    m_state.Log(QStringLiteral("Argument : ") + m_line.Whole());
    QString name = m_line.ColonField(1);
    // Drops whatever stands before the switch, then the switch and the quotes: x /p"Doe" becomes
    // /p"Doe" and finally Doe. Without "/p" indexOf gives -1, and max keeps the whole field.
    name = name.mid(std::max<qsizetype>(0, name.indexOf(QLatin1String("/p"))));
    name.remove(QLatin1String("/p"));
    name.remove(QLatin1Char('"'));
    QString sex = m_line.ColonField(9);
    sex.remove(QLatin1Char('"'));
    // The list is positional, so the order of the entries matters; the last four are unknown here
    // and stay empty.
    PatientFieldList list{m_line.ColonField(5), name, sex, bridge::SlashDateToYmd(m_line.ColonField(7)),
                          QString(), QString(), QString(), QString()};
    if (!SetInputInfo(m_state, list, 0, QString()))
        return End();
    return Tail();
}

// Each of the three branches arms the exit. Without notification that is all; with it, a running
// program gets one message, and otherwise the work folder loop starts the program and blocks here
// until it is done. The key defaults to 0 here but to 1 in VddsPatient.
BridgeOutcome CChartcallDlg::Tail()
{
    ShowStatusMessage(QString(), BridgeIniPath());
    const int notify = tz::IniFile::ReadInt(BridgeMainIniPath(), QStringLiteral("Worklist"),
                                            QStringLiteral("Image Thumbnail List"), 0);
    const bool running = IsViriVedozaRunning();
    if (notify != 0 && running) {
        m_state.Log(QStringLiteral("Send ") + kSelectPatient);
        SendBridgeIPCMessage(kSelectPatient);
        StartExitThread();
    } else if (notify != 0) {
        m_state.Log(QStringLiteral("ViriVedoza execute"));
        // A fresh token that nothing else holds, so this wait cannot be cancelled.
        ChartWorkFolderThreadProc(tz::CancelToken());
    } else {
        StartExitThread();
    }
    return End();
}

// Each READY mark is written after the step it reports: the patient file's once the hand-off was
// tried, the picture file's once the search has filled it. The import program starts last because
// it is given that picture file. Both marks are set even when nothing was handed over.
BridgeOutcome CChartcallDlg::VddsPatient()
{
    const QString patientFile = m_line.Field(1);
    if (!IsViriVedozaRunning())
        StartConfiguredViriVedoza(7000);
    PatientFieldList list;
    GetInputInfo(m_state, patientFile, list, true);
    const bool handedOver = SetInputInfo(m_state, list, 0, QString());
    ShowStatusMessage(QString(), BridgeIniPath());
    const int notify = tz::IniFile::ReadInt(BridgeMainIniPath(), QStringLiteral("Worklist"),
                                            QStringLiteral("Image Thumbnail List"), 1);
    if (handedOver && notify != 0) {
        if (IsViriVedozaRunning()) {
            m_state.Log(QStringLiteral("Send ") + kSelectPatient);
            SendBridgeIPCMessage(kSelectPatient);
        } else {
            // Run as a job so that the picture search below need not wait for the program to come
            // up. The handle is kept for WaitForWork.
            m_workFolderJob = tz::JobRunner::Instance().Start(QStringLiteral("work folder wait"),
                                                              [this](tz::JobContext& job) {
                                                                  ChartWorkFolderThreadProc(job.Token());
                                                                  return QVariant();
                                                              });
        }
    }
    tz::IniFile::WriteString(tz::ToNativePath(patientFile), QStringLiteral("PATIENT"), QStringLiteral("READY"),
                             QStringLiteral("1"));
    // The second field supplies only the folder; its file name is replaced by vddspic.ini.
    const QString pictureFile = FolderOf(m_line.Field(2)) + QStringLiteral("/vddspic.ini");
    SearchImage(m_state, list.value(kFieldId), pictureFile, true);
    tz::IniFile::WriteString(pictureFile, QStringLiteral("PATID"), QStringLiteral("READY"), QStringLiteral("1"));
    StartImportProgram(pictureFile);
    return End();
}

BridgeOutcome CChartcallDlg::VddsPicture()
{
    const QString pictureFile = tz::ToNativePath(m_line.Field(1));
    // The ID comes from the picture file itself, as this command carries no patient file, and
    // stays in m_state for later steps.
    m_state.vddsPatientId = tz::IniFile::ReadString(pictureFile, QStringLiteral("PATID"), QStringLiteral("PATID")).left(260);
    SearchImage(m_state, m_state.vddsPatientId, pictureFile, true);
    tz::IniFile::WriteString(pictureFile, QStringLiteral("PATID"), QStringLiteral("READY"), QStringLiteral("1"));
    StartImportProgram(pictureFile);
    return End();
}

// Ends like Tail, but reads neither the notification setting nor the show flag: after a successful
// hand-off the select message or the work folder loop always follows.
BridgeOutcome CChartcallDlg::VddsTemporary()
{
    PatientFieldList list;
    GetInputInfo(m_state, m_line.Field(1), list, true);
    const bool handedOver = SetInputInfo(m_state, list, 0, QString());
    m_state.Log(QStringLiteral("end SetPatientInfo "));
    if (!handedOver)
        return End();
    Wait(2000);
    if (IsViriVedozaRunning()) {
        m_state.Log(QStringLiteral("Send ") + kSelectPatient);
        SendBridgeIPCMessage(kSelectPatient);
        StartExitThread();
    } else {
        m_state.Log(QStringLiteral("ViriVedoza execute"));
        ChartWorkFolderThreadProc(tz::CancelToken());
    }
    return End();
}

void CChartcallDlg::StartImportProgram(const QString& pictureFile)
{
    // The chart program's import program is named in this bridge's own settings file.
    const QString program = GetIniString(QStringLiteral("DAMPSOFT_DSWINPLUS"), QStringLiteral("MMOINFIMPORT"), BridgeIniPath());
    if (program.isEmpty()) {
        m_state.Log(QStringLiteral("No image import program (MMOINFIMPORT)"));
        return;
    }
    // The picture file is the program's only argument, and its end is not awaited.
    RunProgram(program, pictureFile);
}
