/*
 * Passes the selected patient to a capture program by filling Argument.ini in the program folder
 * and starting TeskIntro.exe on it. CallCaptureSW is the main path: its numbered steps first run
 * the checks, any of which can end the hand-off before Argument.ini is touched, then save the
 * values to keep, write the file and start the launcher. The smaller functions are those checks
 * and writers. The form carries state from one hand-off to the next, namely the last program
 * called and the signature paths. Waits and message boxes run on the interface thread, so each
 * wait for a helper program has a time limit.
 */
#include "CaptureLaunch.h"

#include "CaptureImport.h"

#include "AppConfig.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "CropGeometry.h"
#include "DataAccess.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"
#include "UserActionLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// Section names of Argument.ini, shared by the reads of step 12 and the writes of steps 15, 17 and
// 18, so that a kept value goes back to the section it came from.
const QString kSoftware = QStringLiteral("Software Info");
const QString kPatient = QStringLiteral("Patient Info");
const QString kDcm = QStringLiteral("DCM settings");

// Shown while the device checks itself; the same on every interface language.
const QString kSelfCheckText = QStringLiteral("设备自检中，请您耐心等待。等弹出窗消失后再进行拍摄");

// Programs that EndStaleCaptureProgram may end. A name matching both groups counts as one of
// these, because this group is tested first.
const QStringList& EndGroup()
{
    static const QStringList names = {
        QStringLiteral("TESKCAPTURE.EXE"),   QStringLiteral("TESK-CAPTURE.EXE"),  QStringLiteral("ZUL-CAPTURE.EXE"),
        QStringLiteral("TESKPANO.EXE"),      QStringLiteral("TESKCEP.EXE"),       QStringLiteral("TESK-CT_KSN.EXE"),
        QStringLiteral("TESK-PANO_KSN.EXE"), QStringLiteral("TESK-PANO_BVN.EXE"), QStringLiteral("TESK-CEPH_KSN.EXE"),
        QStringLiteral("TESK-CEPH_BVN.EXE")};
    return names;
}

// Programs that stop the search without being ended: if one of them comes first in the process
// list, nothing is ended, even when an end-group program follows it.
const QStringList& KeepGroup()
{
    static const QStringList names = {
        QStringLiteral("TESKINTRO.EXE"), QStringLiteral("TESKTMJ.EXE"),       QStringLiteral("TESKINTRA.EXE"),
        QStringLiteral("TeskDIGITAL.EXE"), QStringLiteral("STELLA.EXE"),      QStringLiteral("VLUMA-CAPTURE.EXE"),
        QStringLiteral("ARCZ-CAPTURE.EXE"), QStringLiteral("KALSEN-CAPTURE.EXE")};
    return names;
}

class Log {
public:
    // The view may be null; messages are then dropped, so callers need no check of their own.
    explicit Log(CViriVedozaView* view) : m_view(view) {}
    void operator()(const QString& text, int level = 2) const
    {
        // Level 2 is the default for ordinary progress; the timeouts in this file pass 1.
        if (m_view)
            m_view->WriteLog(text, level);
    }

private:
    CViriVedozaView* m_view;
};

// The service starter, when there is one; its wait is bounded because it runs on the interface thread.
void RunStartService(const Log& log)
{
    const QString path = ProgramFile(QStringLiteral("StartService.exe"));
    if (!QFileInfo(path).isFile())
        return;
    // A missing starter or a failed start is passed over in silence, since the hand-off does not
    // depend on it.
    const pid_t pid = tz::StartProcess(path, {}, tz::ProgramFolder());
    if (pid <= 0)
        return;
    if (tz::WaitForProcess(pid, tz::kGuiThreadWaitLimitMs) != tz::WaitResult::Exited) {
        log(QStringLiteral("StartService.exe had not ended after %1 ms; the capture goes on without it")
                .arg(tz::kGuiThreadWaitLimitMs),
            1);
        // Past the limit the pid is given up and the hand-off continues, so a slow service start
        // cannot hold the interface.
        tz::ReleaseProcess(pid);
    }
}

// The first of this user's processes that is a capture program ends the walk; only an end-group program is ended,
// and only that very process.
void EndStaleCaptureProgram(const Log& log)
{
    std::vector<tz::ProcessEntry> own;
    // Without a process list nothing is ended and the hand-off still goes on.
    if (!ListOwnProcesses(&own))
        return;
    for (const tz::ProcessEntry& e : own) {
        const bool end = ProcessNameHoldsAny(e.name, EndGroup());
        if (!end && !ProcessNameHoldsAny(e.name, KeepGroup()))
            continue;
        if (end)
            log(QStringLiteral("Stale capture program %1 (%2) %3")
                    .arg(e.name)
                    .arg(e.pid)
                    .arg(EndOwnProcess(e) ? QStringLiteral("ended") : QStringLiteral("not ended")));
        return;
    }
}

// Step 10: the device's self-check program. False when the capture must not start.
bool RunSelfCheck(QWidget* owner, const QString& mainIni, const Log& log)
{
    // A self-check that is already running is not started a second time; the user gets the waiting
    // text and has to start the capture again.
    if (IsProcessRunning(QStringLiteral("Temperature.exe"))) {
        MessageBox(owner, kSelfCheckText, QString(), MB_OK);
        return false;
    }
    // Reset before the start, so that a non-zero value read in the loop below was written during
    // this run and not left by an earlier one.
    WritePrivateProfileString(QStringLiteral("Temperature"), QStringLiteral("Run"), QStringLiteral("0"), mainIni);
    const QString path = ProgramFile(QStringLiteral("Temperature.exe"));
    const pid_t pid = QFileInfo(path).isFile() ? tz::StartProcess(path, {}, tz::ProgramFolder()) : -1;
    // Where the program is absent or does not start there is nothing to wait for, and the capture
    // may go on.
    if (pid <= 0)
        return true;
    QElapsedTimer waited;
    waited.start();
    // The wait of 0 only asks for the state; the 500 ms sleep below sets the pace. There are three
    // ways out: the program exits (capture allowed), Run becomes non-zero (refused without a box),
    // or the limit passes (refused with the waiting text).
    while (tz::WaitForProcess(pid, 0) != tz::WaitResult::Exited) {
        if (GetPrivateProfileInt(QStringLiteral("Temperature"), QStringLiteral("Run"), 0, mainIni) != 0) {
            tz::ReleaseProcess(pid);
            return false;
        }
        if (waited.elapsed() >= tz::kGuiThreadWaitLimitMs) {
            // Still checking: the interface may not wait longer, and the device is not ready yet.
            log(QStringLiteral("Temperature.exe had not ended after %1 ms; the capture was not started")
                    .arg(tz::kGuiThreadWaitLimitMs),
                1);
            tz::ReleaseProcess(pid);
            MessageBox(owner, kSelfCheckText, QString(), MB_OK);
            return false;
        }
        QThread::msleep(500);
    }
    return true;
}

// A patient value as one path component (its separators and ".." made harmless); empty stays empty.
QString Component(const QString& text)
{
    return text.isEmpty() ? QString() : tz::crop::SafeFolderName(text);
}

QString WindowsJoin(const QString& folder, const QString& name)
{
    // Adds a backslash only when the folder does not already end in a separator: both "D:\Store"
    // and "D:\Store\" with "12" give "D:\Store\12".
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('\\') + name;
}

} // namespace

bool CheckCaptureDiskSpace(QWidget* owner, const QString& storePath, bool noticeAfterFreeing)
{
    const std::int64_t free = capture::DiskFreeMB(storePath);
    if (free <= 10240)
        MessageBox(owner, GetMultiString(18, 92), QString(), MB_OK | MB_ICONWARNING);
    // The two limits overlap: 5000 MB shows the warning above and still starts, while 2048 MB
    // shows the warning and then goes on to the question.
    if (free > 2048)
        return true;
    if (MessageBox(owner, GetMultiString(23, 2), QString(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
        const QStringList kept = FreeCaptureDiskSpace(storePath);
        QString text = GetMultiString(18, 91);
        if (!kept.isEmpty())
            text += QStringLiteral("\n\n") + GetMultiString(18, 93) + QLatin1Char('\n') + kept.join(QLatin1Char('\n'));
        MessageBox(owner, text, QString(), MB_OK | MB_ICONWARNING);
        if (noticeAfterFreeing)
            MessageBox(owner, GetMultiString(18, 92), QString(), MB_OK | MB_ICONWARNING);
        // Refuses even if enough space was freed; the user starts the capture again, which
        // measures the space anew.
        return false;
    }
    // Measured again because space may have been freed while the question was open: 2049 MB now
    // lets the capture start.
    if (capture::DiskFreeMB(storePath) <= 2048) {
        MessageBox(owner, GetMultiString(18, 92), QString(), MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

bool CaptureRefusedForReconstruction(CSelPatForm* form)
{
    const CViriVedozaView* view = form ? form->View() : nullptr;
    // The busy flags are atomics, as the reconstructions may run on other threads. Without a form
    // or view nothing is refused.
    if (view && (view->Session().m_bCTReconBusy.load() || view->Session().m_bPanoReconBusy.load())) {
        MessageBox(form, GetMultiString(20, 18), GetMultiString(20, 3), MB_OK);
        return true;
    }
    return false;
}

bool WriteArgumentKeys(const QString& argumentIni, std::initializer_list<ArgumentKey> keys)
{
    // A key that fails does not stop the later ones, and an empty list gives false.
    bool written = false;
    for (const ArgumentKey& k : keys)
        written = WriteIniStringRetry(k.section, QLatin1String(k.key), IniValueText(k.value), argumentIni);
    return written;
}

QString CaptureWorkFolder(const CSelPatForm* form)
{
    const CONFIG_INFO* cfg = form ? form->Config() : nullptr;
    // Without a form or configuration the Temp folder of the program folder stands in.
    return cfg ? capimport::CaptureFolders(*cfg).work : tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Temp"));
}

void SetCaptureDeviceName(CSelPatForm* form, const QString& text)
{
    if (CONFIG_INFO* cfg = form ? form->Config() : nullptr)
        cfg->m_strMode = text;
}

bool SelectedCapturePatient(CSelPatForm* form, PATIENT_TABLE* patient)
{
    // A missing form or list counts as no selection, so the user still gets a box: text 12 for
    // none, text 13 for several.
    const int selected = form && form->PatientList() ? form->PatientList()->GetSelectedPatient(patient) : 0;
    if (selected == 1)
        return true;
    MessageBox(form, GetMultiString(20, selected == 0 ? 12 : 13), GetMultiString(20, 11), MB_OK);
    return false;
}

bool CallCaptureSW(CSelPatForm* form, const QString& program, int flag)
{
    if (!form)
        return false;
    CViriVedozaView* view = form->View();
    CONFIG_INFO* cfg = form->Config();
    const Log log(view);
    const QString mainIni = GetMainIniPath();

    // 1. A running import keeps its busy flag, so the same capture folder cannot be imported twice.
    log(QStringLiteral("Start CallCaptureSW : ") + program);
    if (view && view->Session().m_nImportJobsRunning.load() == 0)
        view->Session().m_bImportBusy = 0;
    // 2.
    if (CaptureRefusedForReconstruction(form))
        return false;
    // 3.
    if (CSWMainWnd* tabs = form->Tabs(); tabs && tabs->CurrentTab() != 0)
        tabs->SelectTab(0, 0, 0);
    // 4. and 5.
    RunStartService(log);
    // Runs ahead of the flag test and the patient check, so a stale program is ended even when
    // flag is non-zero or the hand-off is refused later.
    EndStaleCaptureProgram(log);
    // 6.
    if (flag != 0)
        return true;
    // 7.
    const QString lower = program.toLower();
    // These three are in the keep group, so step 5 leaves them running; each is ended only when it
    // is itself about to be called. The whole name must match, so a path or a name without ".exe"
    // ends nothing here.
    if (lower == QLatin1String("vluma-capture.exe"))
        KillProcessByName(QStringLiteral("VLuma-Capture.exe"));
    else if (lower == QLatin1String("arcz-capture.exe"))
        KillProcessByName(QStringLiteral("ArcZ-Capture.exe"));
    else if (lower == QLatin1String("kalsen-capture.exe"))
        KillProcessByName(QStringLiteral("KALSEN-CAPTURE.exe"));
    // 8.
    PATIENT_TABLE patient;
    if (!SelectedCapturePatient(form, &patient))
        return false;
    // A missing configuration counts as file type 0, the only type for which the disk and
    // self-check steps run.
    const int fileType = cfg ? cfg->m_nFileType : 0;
    const QString storePath = cfg ? cfg->m_strNfsPath : QString();
    // 9.
    if (fileType == 0 && !CheckCaptureDiskSpace(form, storePath, false))
        return false;
    // 10.
    if (GetLanguageIndex(mainIni) == 4 && GetDeviceMode(mainIni) == 1 && fileType == 0 &&
        !RunSelfCheck(form, mainIni, log))
        return false;
    // 11.
    const QString hospital = cfg ? cfg->m_strHospitalName : QString();
    const QString id = Component(patient.PATIENT_ID);
    const QString name = Component(patient.PATIENT_NAME);
    // Hospital "H", id "12" and name "Li" give "H_12_Li.png", stored below the store path in
    // folder "12", with "12_Li\" as the sub-folder. The paths use the cleaned parts, whereas
    // m_strSignPatientID keeps the id as it is in the patient record.
    const QString signFile = QStringLiteral("%1_%2_%3.png").arg(Component(hospital), id, name);
    form->m_strSignImagePath = WindowsJoin(WindowsJoin(storePath, id), signFile);
    form->m_strSignSubFolder = QStringLiteral("%1_%2\\").arg(id, name);
    form->m_strSignFileName = signFile;
    form->m_strSignPatientID = patient.PATIENT_ID;
    // 12.
    const QString launcher = ProgramFile(QStringLiteral("TeskIntro.exe"));
    const QString argumentIni = ProgramFile(QStringLiteral("Argument.ini"));
    // CaptureProgram and ModelScan must be read before step 14 creates Argument.ini; step 15
    // writes them back.
    const QString captureProgram = GetPrivateProfileString(kSoftware, QStringLiteral("CaptureProgram"), QString(), argumentIni).left(259);
    const QString modelScan = GetPrivateProfileString(kSoftware, QStringLiteral("ModelScan"), QString(), argumentIni).left(259);
    const QString useTrdSend = GetPrivateProfileString(QStringLiteral("FaceSendSet"), QStringLiteral("UseTrdSend"), QString(), mainIni).left(259);
    // 13.
    QString signPersonalData;
    // Three results: empty when there is no database or no row was found, "0" when the row holds
    // no signature (empty or "0"), and "1" otherwise.
    QString sign;
    if (CDBConnection* db = form->Database(); db && ReadPatientSign(*db, patient.PATIENT_ID, &sign) == DB_FOUND)
        signPersonalData = sign.isEmpty() || sign == QLatin1String("0") ? QStringLiteral("0") : QStringLiteral("1");
    // 14.
    const bool penwick = program.contains(QLatin1String("Penwick"));
    // Penwick programs get the file in UTF-8 and the others in the Unicode form. This test is
    // case-sensitive, unlike the one in step 7.
    if (penwick)
        CreateUtf8BomFile(argumentIni);
    else
        CreateUnicodeBomFile(argumentIni);
    // 15.
    QString birth = patient.PATIENT_BIRTH_DATE;
    // Turns 19800512 into 1980-05-12; the other programs receive the date as stored.
    if (penwick)
        birth = QStringLiteral("%1-%2-%3").arg(birth.mid(0, 4), birth.mid(4, 2), birth.mid(6, 2));
    const bool written = WriteArgumentKeys(argumentIni, {{kSoftware, "BeforeCalled", form->m_strBeforeCalled},
                {kSoftware, "NowCalled", program},
                {kSoftware, "CaptureProgram", captureProgram},
                {kSoftware, "ModelScan", modelScan},
                {kPatient, "ChartNo", patient.PATIENT_ID},
                {kPatient, "Name", patient.PATIENT_NAME},
                {kPatient, "Sex", patient.PATIENT_SEX},
                {kPatient, "Age", patient.PATIENT_AGE},
                {kPatient, "Phone", patient.PATIENT_PHON2},
                {kDcm, "AppNo", patient.PATIENT_APPLYNO},
                {kPatient, "BirthDate", birth},
                {kPatient, "ExamName", QStringLiteral("Cone beam CT-Two Jaw")},
                {kPatient, "Doctor", patient.PATIENT_DOCTOR},
                {kPatient, "Hospital", hospital},
                {kPatient, "DeviceName", cfg ? cfg->m_strMode : QString()},
                {kPatient, "SignPersonalData", signPersonalData},
                {kPatient, "UseTrdSend", useTrdSend}});
    // 16.
    if (!written || patient.PATIENT_ID.isEmpty() || patient.PATIENT_NAME.isEmpty()) {
        // On this refusal m_strBeforeCalled is still unchanged, so the next hand-off names the
        // program of the last one that got through.
        MessageBox(form, GetMultiString(19, 61), QString(), MB_OK | MB_ICONWARNING);
        return false;
    }
    // 17.
    const QString workFolder = CaptureWorkFolder(form);
    WriteIniStringRetry(kSoftware, QStringLiteral("WorkFolder"), tz::ToWindowsPath(workFolder), argumentIni);
    // Set only after BeforeCalled was written in step 15, otherwise the file would name the same
    // program as both previous and current.
    form->m_strBeforeCalled = program;
    log(QStringLiteral("Capture Program Excute Start "));
    pid_t started = -1;
    if (QFileInfo(launcher).isFile())
        started = tz::StartProcess(launcher, {QStringLiteral("/"), argumentIni}, tz::ProgramFolder());
    // The launcher is not waited for. If it cannot be started the user is told and the remaining
    // steps still run, so a true result means that no check refused the hand-off.
    if (started > 0)
        tz::ReleaseProcess(started);
    else
        MessageBox(form, GetMultiString(20, 21), QString(), MB_OK);
    // 18.
    log(QStringLiteral("Capture Program Excute"));
    WritePrivateProfileString(kSoftware, QStringLiteral("CaptureProgram"), IniValueText(captureProgram), argumentIni);
    WritePrivateProfileString(kPatient, QStringLiteral("UseTrdSend"), IniValueText(useTrdSend), argumentIni);
    WritePrivateProfileString(kPatient, QStringLiteral("Phone"), IniValueText(patient.PATIENT_PHON2), argumentIni);
    // 19. The picture left by an earlier patient's hand-off must not reach this one's capture program.
    const QString picture = ProgramFile(QStringLiteral("panorama.jpg"));
    if (QFileInfo::exists(picture))
        QFile::remove(picture);
    // Must follow the removal above, because PreparePanoFreeFOV puts this patient's own picture
    // under the same name. In other device modes no picture is left at all.
    const int mode = GetDeviceMode(mainIni);
    if (mode == 1 || mode == 9 || mode == 10)
        form->PreparePanoFreeFOV(patient.PATIENT_ID);
    // 20.
    log(QStringLiteral("Capture Program Excute End"));
    WriteUserActionLog(QStringLiteral("촬영"), patient.PATIENT_ID + QStringLiteral(", ") + captureProgram);
    return true;
}
