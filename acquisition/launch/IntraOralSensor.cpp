// The toolbar's intra-oral sensor button and what continues it: the RVG 5200 program's runs (timers 2 and 3), the
// scanner source's images (the toolbar's CopyImage) and repeated scanner acquisitions (timer 1).
#include "AppConfig.h"
#include "CaptureCommands.h"
#include "CaptureImport.h"
#include "CaptureLaunch.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CTwainImageManagement.h"
#include "CViriVedozaView.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"
#include "TwainHandOver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

// These bounds work together in CaptureForCarestreamSensor: one long first wait, then short looks
// at intervals of s_nRvgPollMs, with s_nRvgWaitLimitMs over both. A first wait set longer than the
// limit is cut to the limit.
int CaptureCommands::s_nRvgFirstWaitMs = 5000;
int CaptureCommands::s_nRvgPolls = 700;
int CaptureCommands::s_nRvgPollMs = 10;
int CaptureCommands::s_nRvgWaitLimitMs = tz::kGuiThreadWaitLimitMs;
int CaptureCommands::s_nRecapturePauseMs = 1000;
int CaptureCommands::s_nAutoSavePauseMs = 2000;

namespace {

const QString kTwain = QStringLiteral("TWAIN");
const QString kLocal = QStringLiteral("LOCAL");
const QString kCaptureInfo = QStringLiteral("Capture Info");

// Reads the main settings file, whereas IntraInt reads the Capture Info section of another one. A
// key looked for in the wrong file quietly yields the default.
int MainInt(const QString& section, const char* key, int def)
{
    return GetPrivateProfileInt(section, QLatin1String(key), def, GetMainIniPath());
}

int IntraInt(const char* key, int def)
{
    return GetPrivateProfileInt(kCaptureInfo, QLatin1String(key), def, CTwainImageManagement::InfoIni());
}

// A missing STELLA_PATH entry gives the usual installation path, and a longer entry is cut to 260
// characters. The default is in Windows form, so the path has to be converted before the file
// system is asked about it.
QString StellaPath()
{
    return GetPrivateProfileString(kLocal, QStringLiteral("STELLA_PATH"),
                                   QStringLiteral("C:\\Program Files\\CSH\\CS7600\\Bin\\Stella.exe"), GetMainIniPath())
        .left(260);
}

// Every process of this user of exactly that name (case and ".exe" aside), each pinned before it is ended.
void EndOwnProcessesNamed(const QString& name)
{
    std::vector<tz::ProcessEntry> own;
    // When the processes cannot be listed, nothing is ended and the capture goes on as if none had
    // been running.
    if (!ListOwnProcesses(&own))
        return;
    for (const tz::ProcessEntry& e : own)
        if (tz::StripExeSuffix(e.name).compare(tz::StripExeSuffix(name), Qt::CaseInsensitive) == 0)
            EndOwnProcess(e);
}

} // namespace

void CaptureCommands::Log(const QString& text) const
{
    if (CViriVedozaView* view = m_form ? m_form->View() : nullptr)
        view->WriteLog(text, 2);
}

bool CaptureCommands::Prepare()
{
    return m_form && m_form->PrepareCapture();
}

// The settings are tried in a fixed order and the first that is not 0 decides: SENSOR_CS7600,
// DualCapture, CS_RVG5200, UseTwain, then TeskIntra.exe when all are 0. With both DualCapture and
// CS_RVG5200 at 1, for instance, the user is asked and the plain RVG branch is not reached. Each
// way must pass Check() before it starts anything; only the RVG and scanner ways also go through
// Prepare().
void CaptureCommands::OnIntraOralSensor()
{
    Log(QStringLiteral("Clicked Intra-oral sensor"));
    // Done on every click before any setting is read, so these programs are gone even when Check()
    // or Prepare() then stops the new capture.
    EndOwnProcessesNamed(QStringLiteral("Acquisition Interface.exe"));
    EndOwnProcessesNamed(QStringLiteral("RVGCapture.exe"));
    const int useTwain = MainInt(kTwain, "UseTwain", 0);
    const int cs7600 = MainInt(kLocal, "SENSOR_CS7600", 0);
    const int rvg = IntraInt("CS_RVG5200", 0);
    const int dual = IntraInt("DualCapture", 0);
    if (cs7600 != 0) {
        if (Check() && m_form)
            m_form->CallCaptureSWWithInputData(StellaPath());
    } else if (dual != 0) {
        // OK leads to the RVG program and Cancel to the scanner source, so Cancel does not abandon
        // the capture. Check() and Prepare() come after the question and guard both answers.
        const int answer = MessageBox(m_toolbar, QStringLiteral("rvg 5200 센서를 촬영하시겠습니까?"), QString(),
                                      MB_OKCANCEL | MB_ICONQUESTION);
        if (!Check() || !Prepare())
            return;
        if (answer == IDOK)
            RvgWay();
        else if (answer == IDCANCEL)
            TwainWay(true);
    } else if (rvg != 0) {
        if (Check() && Prepare())
            RvgWay();
    } else if (useTwain != 0) {
        if (Check() && Prepare())
            TwainWay(false);
    } else if (Check()) {
        HandOff(QStringLiteral("TeskIntra.exe"));
    }
}

// Sets a run up without starting the program: timer 3 follows after 10 ms, and
// CaptureForCarestreamSensor relies on the folder and the hidden dialog made here. Without a
// selected patient it returns silently, but the previous review dialog is gone by then.
void CaptureCommands::RvgWay()
{
    DeleteReviewDialog();
    PATIENT_TABLE patient;
    if (!m_form || !m_form->PatientList() || m_form->PatientList()->GetSelectedPatient(&patient) != 1 || !m_toolbar)
        return;
    m_strSensorFolder = tz::JoinPath(CaptureWorkFolder(m_form), QStringLiteral("CSSensor"));
    // A CaptureInfo.ini left by an earlier capture would be read as the result of the new run, so
    // the folder is emptied before the program can start.
    if (QFileInfo(m_strSensorFolder).isDir())
        ClearFolderContents(m_strSensorFolder);
    else
        QDir().mkpath(m_strSensorFolder);
    m_pReview = new CTwainImageManagement(m_toolbar.data());
    m_pReview->hide();
    m_toolbar->SetTimer(3, 10);
    // The dialog saves where the 2D import looks for captures; the sensor folder is the program's alone and is
    // emptied at every start.
    m_pReview->SetPatientInfo(patient.PATIENT_ID, patient.PATIENT_NAME, patient.PATIENT_SEX, patient.PATIENT_AGE,
                              CaptureWorkFolder(m_form));
}

// Callers must have checked m_toolbar, which is used here untested. Before the first choice the
// dialog's answer is passed on; afterwards the old identity is blanked, the default source is
// taken and the answer is true whatever came of it.
bool CaptureCommands::ChooseOrDefaultSource()
{
    if (!m_bSourceChosen)
        return m_toolbar->ChooseSourceWithDialog();
    m_toolbar->m_srcIdentity = TW_IDENTITY{};
    m_toolbar->UseDefaultSource();
    return true;
}

// With wayA, the DualCapture route, the dialog appears until a source has been chosen and the
// default source serves from then on. The other route also shows the dialog each time when
// execute_select_source is not 0. Both end in StartAcquisition, and the images come back later
// through CopyImage.
void CaptureCommands::TwainWay(bool wayA)
{
    if (!m_toolbar)
        return;
    Log(QStringLiteral("Twain Excute Start "));
    DeleteReviewDialog();
    m_toolbar->LoadSourceManager(m_toolbar.data());
    // The patient is noted now because the images arrive later: CopyImage files them under
    // m_twainPatient, whatever the list shows as selected by then.
    if (m_form && m_form->PatientList())
        m_form->PatientList()->GetSelectedPatient(&m_twainPatient);
    if (!m_toolbar->IsSourceManagerLoaded()) {
        MessageBox(m_toolbar, QStringLiteral("Unable to load Twain Driver."), QString(), MB_OK);
        return;
    }
    if (wayA) {
        if (!ChooseOrDefaultSource())
            return;
    } else {
        const bool askEveryTime = MainInt(kTwain, "execute_select_source", 0) != 0;
        if (m_bSourceChosen && !askEveryTime) {
            ChooseOrDefaultSource();
        } else if (!m_toolbar->ChooseSourceWithDialog()) {
            Log(QStringLiteral("bSelected false "));
            return;
        }
        Log(QStringLiteral("Twain Acquire start "));
    }
    // Reached only with a source settled. A dialog that was left without a choice returns above
    // and keeps the flag as it was.
    m_bSourceChosen = true;
    m_toolbar->StartAcquisition();
}

// Repeats a capture without the RVG and DualCapture branches. The selected patient is not read
// again, so further scanner images stay with the patient TwainWay noted.
void CaptureCommands::ReCaptureIntra()
{
    Log(QStringLiteral("TWAIN : ReCaptureIntra - Start"));
    const int useTwain = MainInt(kTwain, "UseTwain", 0);
    if (MainInt(kLocal, "SENSOR_CS7600", 0) != 0) {
        const QString stella = StellaPath();
        if (Check() && m_form)
            m_form->CallCaptureSWWithInputData(stella);
    } else {
        const bool passed = Check();
        if (useTwain != 0 && passed && Prepare() && m_toolbar) {
            m_toolbar->LoadSourceManager(m_toolbar.data());
            if (!m_toolbar->IsSourceManagerLoaded()) {
                MessageBox(m_toolbar, QStringLiteral("Unable to load Twain Driver."), QString(), MB_OK);
                return;
            }
            const bool chosen = ChooseOrDefaultSource();
            // The lower bound matters: -1 converted to unsigned would be 4294967295 ms, a sleep of
            // about 49 days.
            QThread::msleep(unsigned(std::max(0, s_nRecapturePauseMs)));
            if (chosen && m_toolbar) {
                m_bSourceChosen = true;
                m_toolbar->StartAcquisition();
            }
        } else if (useTwain == 0 && passed) {
            // useTwain is tested again because a failed Prepare() also falls through to this
            // branch. With UseTwain at 1 and Prepare() false, nothing may start.
            HandOff(QStringLiteral("TeskIntra.exe"));
        }
    }
    Log(QStringLiteral("TWAIN : ReCaptureIntra - End"));
}

// One run ends in one of two ways: the image named in CaptureInfo.ini goes to the review dialog
// and, with Continuous on, timer 2 is set for the next run; or there is no usable image and the
// series stops.
void CaptureCommands::CaptureForCarestreamSensor()
{
    Log(QStringLiteral("TWAIN : CaptureForCarestreamSensor - Start"));
    CViriVedozaView* view = m_form ? m_form->View() : nullptr;
    if (m_pReview && view)
        m_pReview->SetLogPath(view->LogFilePath());
    const int continuous = MainInt(kTwain, "Continuous", 0);
    const QString resultFile = tz::JoinPath(m_strSensorFolder, QStringLiteral("CaptureInfo.ini"));
    // Reads the file afresh at each call, since the program writes it while this method polls. A
    // missing file or key counts as 0, meaning no result yet.
    const auto readResult = [&resultFile] {
        return GetPrivateProfileInt(QStringLiteral("Result"), QStringLiteral("Result"), 0, resultFile);
    };

    const QString program = ProgramFile(QStringLiteral("RVGCapture.exe"));
    // When the program file is absent, pid is -1 and all waiting and ending is skipped, but the
    // result file is still looked at below.
    const pid_t pid = QFileInfo(program).isFile() ? tz::StartProcess(program, {m_strSensorFolder}, tz::ProgramFolder()) : -1;
    bool running = false;
    int exitCode = 0;
    int result = readResult();
    if (pid > 0) {
        // The interface waits for the program, but never longer than its bound: a program that neither ends nor
        // answers is ended, and what it left is taken.
        QElapsedTimer waited;
        waited.start();
        running = tz::WaitForProcess(pid, std::min(s_nRvgFirstWaitMs, s_nRvgWaitLimitMs), &exitCode)
                  == tz::WaitResult::Timeout;
        result = readResult();
        // While the result is 0, only the program's end or the time limit stops the loop. With a
        // result present the program may go on until polls reaches 701, about 7 s at 10 ms a look,
        // so that it can end by itself. A result that first shows at look 800 stops the loop at
        // once.
        for (int polls = 0; running && (result == 0 || polls <= s_nRvgPolls) && waited.elapsed() < s_nRvgWaitLimitMs;) {
            QThread::msleep(unsigned(std::max(0, s_nRvgPollMs)));
            ++polls;
            running = tz::WaitForProcess(pid, 0, &exitCode) == tz::WaitResult::Timeout;
            result = readResult();
        }
    }
    // A running process answers 259 (still active), as the sensor program's makers expect to read.
    Log(QStringLiteral("Process state : %1, Result value : %2").arg(running ? 259 : exitCode).arg(result));
    if (running) {
        KillProcessByName(QStringLiteral("RVGCapture.exe"));
        QThread::msleep(500);
        KillProcessByName(QStringLiteral("RVGCapture.exe"));
        Log(QStringLiteral("CaptureForCarestreamSensor : Process kill - RVGCapture"));
    }
    // The started process is ended by pid only if it outlived the attempts by name, and it is
    // released in either case.
    if (pid > 0) {
        if (tz::WaitForProcess(pid, 0) == tz::WaitResult::Timeout)
            tz::TerminateProcess(pid, 500);
        tz::ReleaseProcess(pid);
    }

    bool handed = false;
    const QString filePath = tz::ToNativePath(
        GetPrivateProfileString(QStringLiteral("Result"), QStringLiteral("FilePath"), QString(), resultFile).left(260));
    if (!filePath.isEmpty() && QFileInfo(filePath).isFile() && m_pReview) {
        m_pReview->SetProcessingMode(1);
        m_pReview->RegisterImage(filePath);
        // Another run may follow in the same folder, and a file left here would be read as that
        // run's result before the program has written its own.
        QFile::remove(resultFile);
        m_pReview->show();
        handed = true;
    }
    if (continuous != 0 && handed && m_toolbar)
        m_toolbar->SetTimer(2, 1000);
    Log(QStringLiteral("TWAIN : CaptureForCarestreamSensor - End"));
}

// Returns the Continuous setting, also when the conversion failed; in that case no dialog is shown
// and no timer is set.
int CaptureCommands::CopyImage(TW_HANDLE dib, TW_IMAGEINFO&)
{
    Log(QStringLiteral("TWAIN : CopyImage - Start"));
    const QString mainIni = GetMainIniPath();
    const int addBit = MainInt(kTwain, "AddBit", 0);
    const bool hflip = IntraInt("HFlip", 0) != 0;
    const bool vflip = IntraInt("VFlip", 0) != 0;
    HandOverImage image;
    QString error;
    // The DIB may be read only while it is locked, so everything after the unlock works from the
    // converted samples.
    const bool converted = DibToGraySamples(TwGlobalLock(dib), TwGlobalSize(dib), addBit, hflip, vflip, &image, &error);
    TwGlobalUnlock(dib);
    const int continuous = MainInt(kTwain, "Continuous", 0);
    CViriVedozaView* view = m_form ? m_form->View() : nullptr;
    if (!converted) {
        if (view)
            view->WriteLog(QStringLiteral("TWAIN : CopyImage - the image was not taken: ") + error, 0);
        return continuous;
    }
    // An existing dialog receives the further image. A new one stays hidden until patient, image
    // and mode are set.
    if (!m_pReview && m_toolbar) {
        m_pReview = new CTwainImageManagement(m_toolbar.data());
        m_pReview->hide();
    }
    if (m_pReview) {
        m_pReview->SetPatientInfo(m_twainPatient.PATIENT_ID, m_twainPatient.PATIENT_NAME, m_twainPatient.PATIENT_SEX,
                                  m_twainPatient.PATIENT_AGE, CaptureWorkFolder(m_form));
        m_pReview->RegisterImage(image.samples.data(), image.width, image.height, image.samples.data(), image.width,
                                 image.height);
        m_pReview->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        m_pReview->SetProcessingMode(0);
        if (view)
            m_pReview->SetLogPath(view->LogFilePath());
        m_pReview->show();
    }
    const int releaseTwain = CTwain::ReadReleaseTwain();
    // With Continuous on, timer 1 is set unless the language index is 6 and ReadReleaseTwain is
    // not 0. Index 6 with 0, or index 2 with 1, still repeats.
    if (!(GetLanguageIndex(mainIni) == 6 && releaseTwain != 0) && continuous != 0 && m_toolbar)
        m_toolbar->SetTimer(1, 5000);
    // Saving goes through the button's own handler, after a pause that holds this thread for 2000
    // ms by default.
    if (MainInt(kTwain, "AutoSave", 0) != 0 && m_pReview) {
        QThread::msleep(unsigned(std::max(0, s_nAutoSavePauseMs)));
        m_pReview->OnBnClickedButtonSave();
    }
    Log(QStringLiteral("TWAIN : CopyImage - End"));
    return continuous;
}
