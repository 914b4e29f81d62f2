/*
 * Turns the toolbar's capture commands into starts of outside capture programs. A handler
 * typically reads the device text from the main INI, asks the toolbar whether a capture may start,
 * writes its choices into Argument.ini and the parameter files, and passes a program name to the
 * patient form. The INI values are written before the hand-off, so they are in place when the
 * program is called. Which program is chosen depends on words in the device text, then on which
 * programs are installed, then on the device mode. The same object keeps the review dialog and
 * starts the income folder search, and the last function connects it all to the form and the
 * toolbar.
 */
#include "CaptureCommands.h"

#include "AppConfig.h"
#include "CaptureImport.h"
#include "CaptureLaunch.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CTwainImageManagement.h"
#include "CViriVedozaView.h"
#include "Import2D.h"
#include "IniFile.h"
#include "IpcDispatcher.h"
#include "MessageBox.h"
#include "SensorHandOff.h"
#include "SysUtil.h"
#include "ViewerMessages.h"

#include <QFileInfo>
#include <QThread>

#include <mutex>

namespace {

const QString kImaging = QStringLiteral("Imaging");

// Read afresh by every command: the settings may have changed the device since start-up.
QString DeviceText()
{
    return GetPrivateProfileString(QStringLiteral("LOCAL"), QLatin1String(kModeKey), QString(), GetMainIniPath()).left(255);
}

int MainInt(const char* section, const char* key, int def)
{
    return GetPrivateProfileInt(QLatin1String(section), QLatin1String(key), def, GetMainIniPath());
}

bool Present(const QString& program)
{
    // A folder of that name does not count as the program.
    return QFileInfo(ProgramFile(program)).isFile();
}

void WriteArgument(const char* key, const QString& value)
{
    WritePrivateProfileString(QStringLiteral("Software Info"), QLatin1String(key), IniValueText(value),
                              ProgramFile(QStringLiteral("Argument.ini")));
}

int ParamInt(const char* file, const char* key, int def)
{
    return GetPrivateProfileInt(kImaging, QLatin1String(key), def, ProgramFile(QLatin1String(file)));
}

void WriteParam(const char* file, const char* key, int value)
{
    WritePrivateProfileString(kImaging, QLatin1String(key), QString::number(value), ProgramFile(QLatin1String(file)));
}

// A filter size of 2 needs the memory the 3D viewers hold.
bool AnyFilterSizeTwo(const char* file, std::initializer_list<const char*> keys)
{
    // One key at 2 is enough, and a missing key reads as 1, so an absent or incomplete file does
    // not close the viewers.
    for (const char* k : keys)
        if (ParamInt(file, k, 1) == 2)
            return true;
    return false;
}

bool KalsenFilterSizeTwo()
{
    return AnyFilterSizeTwo("ReconParamKalsenCT.ini", {"NOR_FilterSize", "UFS_FilterSize", "FreeFOV_FilterSize"});
}

} // namespace

CaptureCommands::CaptureCommands(CToolbarDlg* toolbar, CSelPatForm* form) : m_toolbar(toolbar), m_form(form) {}

CaptureCommands::~CaptureCommands()
{
    DeleteReviewDialog();
}

// Builds the dialog on the first call and hands out the same one afterwards. Patient, work folder
// and log path are set only when it is built, so after a change of patient DeleteReviewDialog has
// to run first; the mode is set on every call. The answer is null when a dialog has to be built
// and there is no view or no selected patient, so callers must test it.
CTwainImageManagement* CaptureCommands::OpenReviewDialog(int mode)
{
    if (!m_pReview) {
        CViriVedozaView* view = m_form ? m_form->View() : nullptr;
        PATIENT_TABLE patient;
        if (!view || !SelectedCapturePatient(m_form, &patient))
            return nullptr;
        m_pReview = new CTwainImageManagement(m_toolbar.data());
        m_pReview->SetPatientInfo(patient.PATIENT_ID, patient.PATIENT_NAME, patient.PATIENT_SEX, patient.PATIENT_AGE,
                                  capimport::CaptureFolders(view->m_Cfg).work);
        m_pReview->SetLogPath(view->LogFilePath());
    }
    m_pReview->SetProcessingMode(mode);
    return m_pReview;
}

void CaptureCommands::DeleteReviewDialog()
{
    // Deleting null does nothing, so this may run with no dialog open; clearing the pointer makes
    // the next OpenReviewDialog build a new one.
    delete m_pReview.data();
    m_pReview = nullptr;
}

void CaptureCommands::OnCaptureCommand(int id)
{
    switch (id) {
    case kTbCT: OnCaptureCT(); break;
    case kTbCTEnhanced: OnCaptureCTEnhanced(); break;
    case kTbPano: OnCapturePano(false); break;
    case kTbPanoMulti: OnCapturePano(true); break;
    case kTbCeph: OnCaptureCeph(); break;
    case kTbModel: OnCaptureModel(); break;
    case kTbPenwick: OnLaunchPenwick(); break;
    case kTbCamera: OnCaptureCamera(); break;
    case kTbTmj: OnCaptureTMJ(); break;
    case kCmdIntraCamera: OnIntraOralCamera(); break;
    case kCmdDigitalCamera: OnDigitalCamera(); break;
    case kTbXzor: OnIntraOralSensor(); break;
    // An id that is no capture command is ignored without a message.
    default: break;
    }
}

void CaptureCommands::SearchIncomeFolderForPanoCepIntraCamera()
{
    CViriVedozaView* view = m_form ? m_form->View() : nullptr;
    if (!view)
        return;
    // An import running now holds the captures it found; this one would run beside it on the same folders.
    std::unique_lock<std::mutex> running(*view->Session().m_importRunLock, std::try_to_lock);
    // Giving up instead of waiting keeps the caller from standing still for the length of an
    // import. Once taken, the lock is held until the search below has returned.
    if (!running.owns_lock())
        return;
    ::SearchIncomeFolderForPanoCepIntraCamera(CJobSession(view->SessionPtr()));
}

bool CaptureCommands::Close3DViewers()
{
    // The viewers are ended by process name, whoever started them.
    for (const char* name : {"tesk3d.exe", "ondemand3dapp.exe", "invivodental.exe", "xelis dental.exe", "vura3dmodule.exe"})
        KillProcessByName(QLatin1String(name));
    // Gives the ended processes time to go away and free their memory. The pause blocks the
    // calling thread for half a second on each call, even when no viewer was running.
    QThread::msleep(500);
    return true;
}

bool CaptureCommands::Check()
{
    // Without a toolbar the answer is false, so the handlers that ask here start nothing.
    return m_toolbar && m_toolbar->CanStartCapture();
}

bool CaptureCommands::HandOff(const QString& program)
{
    return m_form && m_form->CallCaptureSW(program, 0);
}

// Picks the program for a device that has no row of its own in the CT commands. The first
// installed one of TeskCapture.exe and KALSEN-CAPTURE.exe wins, whatever the mode; the mode counts
// only when neither is there, and any mode but 1 then starts nothing. Only KALSEN-CAPTURE.exe gets
// a CaptureProgram value here.
void CaptureCommands::KalsenChain(int deviceMode)
{
    if (Present(QStringLiteral("TeskCapture.exe"))) {
        HandOff(QStringLiteral("TeskCapture.exe"));
    } else if (Present(QStringLiteral("KALSEN-CAPTURE.exe"))) {
        WriteArgument("CaptureProgram", QStringLiteral("1"));
        HandOff(QStringLiteral("KALSEN-CAPTURE.exe"));
    } else if (deviceMode == 1) {
        // The last choice is handed over without a look whether it is installed: NewLogo 3 gives
        // Zul-Capture.exe, any other value or none gives Tesk-Capture.exe.
        if (Present(QStringLiteral("Tesk-CT_KSN.exe")))
            HandOff(QStringLiteral("Tesk-CT_KSN.exe"));
        else
            HandOff(MainInt("SETTING", "NewLogo", 1) == 3 ? QStringLiteral("Zul-Capture.exe")
                                                           : QStringLiteral("Tesk-Capture.exe"));
    }
}

void CaptureCommands::OnCaptureCT()
{
    Close3DViewers();
    // Replaces the 1 that OnCaptureModel leaves in Argument.ini, which would otherwise still stand
    // for this capture.
    WriteArgument("ModelScan", QStringLiteral("0"));
    const QString device = DeviceText();
    const struct {
        const char* word;
        const char* all;
        const char* file;
        const char* program;
    } rows[] = {{"V-LUMA", "V-LUMA_ALL", "VLumaCTParam.ini", "VLuma-Capture.exe"},
                {"ARC-Z", "ARC-Z_ALL", "ReconParamCT.ini", "ARCZ-Capture.exe"}};
    // The word is looked for anywhere in the device text, so one row serves all variants of a
    // device and the longer word only picks the value: "V-LUMA_ALL" and "V-LUMA_S" both take the
    // first row, with CaptureProgram "0" and "1". A row that matches ends the command, even when
    // the capture is refused.
    for (const auto& r : rows) {
        if (!device.contains(QLatin1String(r.word)))
            continue;
        if (AnyFilterSizeTwo(r.file, {"FilterSize", "FilterSizeStitch"}))
            Close3DViewers();
        if (!Check())
            return;
        WriteArgument("CaptureProgram", device.contains(QLatin1String(r.all)) ? QStringLiteral("0") : QStringLiteral("1"));
        HandOff(QLatin1String(r.program));
        return;
    }
    if (!Check())
        return;
    if (KalsenFilterSizeTwo())
        Close3DViewers();
    // The value is saved only while no saved one exists (-1). With FilterType2 at 3, the first run
    // stores 3 in BeforeFilterType2 and sets FilterType2 to 0; the second run finds the 3 and
    // leaves it. Without that test the second run would save the 0 and the 3 would be lost.
    if (MainInt("LOCAL", "CT_ENHANCED", 0) != 0) {
        // The enhancement filter is switched off; the value it had is kept for the enhanced command.
        if (ParamInt("ReconParamKalsenCT.ini", "BeforeFilterType2", -1) == -1)
            WriteParam("ReconParamKalsenCT.ini", "BeforeFilterType2", ParamInt("ReconParamKalsenCT.ini", "FilterType2", 1));
        WritePrivateProfileString(kImaging, QStringLiteral("FilterType2"), QStringLiteral("0"),
                                  ProgramFile(QStringLiteral("ReconParamKalsenCT.ini")));
    }
    KalsenChain(GetDeviceModeFor(device));
}

void CaptureCommands::OnCaptureCTEnhanced()
{
    Close3DViewers();
    WriteArgument("ModelScan", QStringLiteral("0"));
    if (!Check())
        return;
    if (KalsenFilterSizeTwo())
        Close3DViewers();
    // The counterpart of the switch-off in OnCaptureCT. With nothing saved yet, FilterType2 is
    // left as it is and only copied; otherwise the saved value is put back, so 0 with a saved 3
    // becomes 3 again.
    if (ParamInt("ReconParamKalsenCT.ini", "BeforeFilterType2", -1) == -1)
        WriteParam("ReconParamKalsenCT.ini", "BeforeFilterType2", ParamInt("ReconParamKalsenCT.ini", "FilterType2", 1));
    else
        WriteParam("ReconParamKalsenCT.ini", "FilterType2", ParamInt("ReconParamKalsenCT.ini", "BeforeFilterType2", 1));
    KalsenChain(GetDeviceModeFor(DeviceText()));
}

void CaptureCommands::OnCapturePano(bool multiLayer)
{
    const QString device = DeviceText();
    const struct {
        const char* word;
        const char* value;
        const char* program;
    } rows[] = {{"V-LUMA_ALL", "0", "VLuma-Capture.exe"},
                {"V-LUMA", "2", "VLuma-Capture.exe"},
                {"ARC-Z_ALL", "0", "ArcZ-Capture.exe"},
                {"ARC-Z", "2", "ArcZ-Capture.exe"}};
    // The order of the rows matters: "V-LUMA_ALL" also contains "V-LUMA", so the longer word has
    // to be tested first or its value "0" would never be chosen. "ARC-Z_S" passes the third row
    // and takes the fourth, with "2". For these devices multiLayer has no effect.
    for (const auto& r : rows) {
        if (!device.contains(QLatin1String(r.word)))
            continue;
        if (!Check())
            return;
        WriteArgument("CaptureProgram", QLatin1String(r.value));
        HandOff(QLatin1String(r.program));
        return;
    }
    if (!Check())
        return;
    // Written for both kinds of panorama, so a 1 from an earlier multi-layer command does not stay
    // behind for a single-layer one.
    WritePrivateProfileString(QStringLiteral("Pano Setting"), QStringLiteral("MultiLayer"),
                              multiLayer ? QStringLiteral("1") : QStringLiteral("0"),
                              ProgramFile(QStringLiteral("info_Pano.ini")));
    const int mode = GetDeviceModeFor(device);
    // Installed programs go before the device mode, which is used only when none of the tests for
    // them holds; a mode other than 1 and 3 then starts nothing.
    if (Present(QStringLiteral("TeskPano.exe"))) {
        HandOff(QStringLiteral("TeskPano.exe"));
    } else if (Present(QStringLiteral("KALSEN-CAPTURE.exe"))) {
        WriteArgument("CaptureProgram", QStringLiteral("2"));
        if (!multiLayer)
            SetCaptureDeviceName(m_form, QStringLiteral("KALSEN"));
        HandOff(QStringLiteral("KALSEN-CAPTURE.exe"));
    } else if (!multiLayer && Present(QStringLiteral("ARCZ-CAPTURE.exe"))) {
        WriteArgument("CaptureProgram", QStringLiteral("2"));
        SetCaptureDeviceName(m_form, QStringLiteral("arc-z"));
        HandOff(QStringLiteral("ARCZ-CAPTURE"));
    } else if (mode == 1) {
        HandOff(QStringLiteral("Tesk-Pano_KSN.exe"));
    } else if (mode == 3) {
        HandOff(QStringLiteral("Tesk-Pano_BVN.exe"));
    }
}

void CaptureCommands::OnCaptureCeph()
{
    // The kind is written on every way out, so a refused or empty command leaves an empty one behind.
    QString value;
    bool written = false;
    // Takes value by reference, so each branch has to set it before calling. The written flag
    // keeps the write at the end of the method from touching Argument.ini again after the
    // hand-off.
    const auto handOff = [&](const QString& program) {
        WriteArgument("CaptureProgram", value);
        written = true;
        HandOff(program);
    };
    const QString device = DeviceText();
    // Only the variants ending in _ALL and _S are handled by name here; a plain "V-LUMA" or
    // "ARC-Z" goes on to the last branch, where the installed programs decide.
    if (device.contains(QLatin1String("V-LUMA_ALL"))) {
        if (Check()) {
            value = QStringLiteral("0");
            handOff(QStringLiteral("VLuma-Capture.exe"));
        }
    } else if (device.contains(QLatin1String("V-LUMA_S"))) {
        if (Check()) {
            value = QStringLiteral("3");
            handOff(QStringLiteral("VLuma-Capture.exe"));
        }
    } else if (device.contains(QLatin1String("ARC-Z_ALL"))) {
        if (Check()) {
            value = QStringLiteral("0");
            handOff(QStringLiteral("ArcZ-Capture.exe"));
        }
    } else if (device.contains(QLatin1String("ARC-Z_S"))) {
        SetCaptureDeviceName(m_form, QStringLiteral("arc-z"));
        if (Check()) {
            value = QStringLiteral("3");
            handOff(QStringLiteral("ArcZ-Capture.exe"));
        }
    } else if (Check()) {
        const int mode = GetDeviceModeFor(device);
        // The value stays empty for this program and for the two chosen by mode, which clears a
        // number left by an earlier command.
        if (Present(QStringLiteral("TeskCep.exe"))) {
            handOff(QStringLiteral("TeskCep.exe"));
        } else if (Present(QStringLiteral("KALSEN-CAPTURE.exe"))) {
            value = QStringLiteral("3");
            SetCaptureDeviceName(m_form, QStringLiteral("KALSEN"));
            handOff(QStringLiteral("KALSEN-CAPTURE.exe"));
        } else if (Present(QStringLiteral("ARCZ-CAPTURE.exe"))) {
            value = QStringLiteral("3");
            SetCaptureDeviceName(m_form, QStringLiteral("arc-z"));
            handOff(QStringLiteral("ARCZ-CAPTURE.exe"));
        } else if (mode == 1) {
            handOff(QStringLiteral("Tesk-Ceph_KSN.exe"));
        } else if (mode == 3) {
            handOff(QStringLiteral("Tesk-Ceph_BVN.exe"));
        }
    }
    if (!written)
        WriteArgument("CaptureProgram", value);
}

void CaptureCommands::OnCaptureModel()
{
    Close3DViewers();
    WriteArgument("ModelScan", QStringLiteral("1"));
    // Lower case on both sides makes the match independent of how the device is spelled in the
    // INI, while the other commands look for the words in capitals.
    const QString device = DeviceText().toLower();
    const bool vluma = device.contains(QLatin1String("v-luma"));
    const bool arcz = device.contains(QLatin1String("arc-z"));
    if (!vluma && !arcz && !device.contains(QLatin1String("kalsen")))
        return;
    if (!Check())
        return;
    // "V-LUMA_ALL" gives "0" and "KALSEN" gives "4".
    const QString value = device.contains(QLatin1String("all")) ? QStringLiteral("0") : QStringLiteral("4");
    QString program;
    if (vluma)
        program = QStringLiteral("VLuma-Capture.exe");
    else if (arcz)
        program = QStringLiteral("ArcZ-Capture.exe");
    else
        program = Present(QStringLiteral("KALSEN-CAPTURE.exe")) ? QStringLiteral("KALSEN-CAPTURE.exe")
                                                                : QStringLiteral("Tesk-CT_KSN.exe");
    WriteArgument("CaptureProgram", value);
    WriteArgument("ModelScan", QStringLiteral("1"));
    HandOff(program);
}

void CaptureCommands::OnLaunchPenwick()
{
    // Handed over by its full path, without asking Check and without writing any INI value.
    HandOff(QStringLiteral("C:\\Penwick\\Penwick.exe"));
}

void CaptureCommands::OnCaptureCamera()
{
    const CONFIG_INFO* cfg = m_form ? m_form->Config() : nullptr;
    // With the digital camera switched on in the configuration this button does nothing; a missing
    // configuration counts as switched off.
    if (cfg && cfg->m_bDigitalCamera != 0)
        return;
    if (Check())
        HandOff(QStringLiteral("TeskCamera.exe"));
}

void CaptureCommands::OnCaptureTMJ()
{
    if (Check())
        HandOff(QStringLiteral("TeskTmj.exe"));
}

void CaptureCommands::OnIntraOralCamera()
{
    // The same program as OnCaptureCamera, but started whatever the digital camera setting is.
    if (Check())
        HandOff(QStringLiteral("TeskCamera.exe"));
}

void CaptureCommands::OnDigitalCamera()
{
    if (!Check())
        return;
    // The copy in the subfolder is the fallback and is not looked for first.
    HandOff(Present(QStringLiteral("TeskDigital.exe")) ? QStringLiteral("TeskDigital.exe")
                                                       : QStringLiteral("./TeskDigital/TeskDigital.exe"));
}

// Gives the form its capture functions and the toolbar its command object; if either is null,
// neither is changed.
void InstallCaptureLaunch(CSelPatForm* form, CToolbarDlg* toolbar)
{
    if (!form || !toolbar)
        return;
    // The lambdas capture nothing and get the form as an argument, so they hold no pointer that
    // could outlive it.
    form->m_fnCallCaptureSW = [](CSelPatForm* f, const QString& program, int flag) { return CallCaptureSW(f, program, flag); };
    form->m_fnPreparePanoFreeFOV = [](CSelPatForm* f, const QString& id) { return PreparePanoFreeFOV(f, id); };
    form->m_fnPrepareCapture = [](CSelPatForm* f) { return PrepareCapture(f); };
    form->m_fnCallCaptureSWWithInputData = [](CSelPatForm* f, const QString& program) {
        CallCaptureSWWithInputData(f, program);
    };
    // Ownership of the command object passes to the toolbar here.
    toolbar->SetAcquisition(std::make_unique<CaptureCommands>(toolbar, form));
}
