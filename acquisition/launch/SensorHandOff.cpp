/*
 * Decides whether a capture may start for the selected patient, and starts an acquisition program
 * with its orders. PrepareCapture only answers yes or no, whereas CallCaptureSWWithInputData makes
 * similar checks under a stricter rule on open programs, then writes Argument.ini and an
 * InputData.xml in a new output folder. The order matters: folder and XML must exist before the
 * program is started with the XML as its argument. Starting it, waiting for its end and importing
 * what it left happen in a view job that works from a copied ACQUISITION_WAIT_INFO.
 */
#include "SensorHandOff.h"

#include "AppConfig.h"
#include "CaptureLaunch.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "CropGeometry.h"
#include "Encoding.h"
#include "FileUtil.h"
#include "IntraOralSeries.h"
#include "IpcDispatcher.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "SharedRecords.h"
#include "SysUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

const QString kSoftware = QStringLiteral("Software Info");
const QString kPatient = QStringLiteral("Patient Info");

// One of these alone makes PrepareCaptureFindsProgramOpen answer true. This list is asked before
// the other two, so a name that matches here is not looked up there.
const QStringList& Unmarked()
{
    static const QStringList names = {QStringLiteral("TESKINTRO.EXE"), QStringLiteral("ZUL-CAPTURE.EXE"),
                                      QStringLiteral("TESKTMJ.EXE"),   QStringLiteral("TESKINTRA.EXE"),
                                      QStringLiteral("TeskDIGITAL.EXE"), QStringLiteral("STELLA.EXE")};
    return names;
}

// A single one of these is tolerated: it sets the mark, which raises the count needed for a
// refusal from 1 to 2.
const QStringList& Marking()
{
    static const QStringList names = {
        QStringLiteral("TESKCAPTURE.EXE"),   QStringLiteral("TESK-CAPTURE.EXE"),  QStringLiteral("TESKPANO.EXE"),
        QStringLiteral("TESKCEP.EXE"),       QStringLiteral("TESK-CT_KSN.EXE"),   QStringLiteral("TESK-PANO_KSN.EXE"),
        QStringLiteral("TESK-PANO_BVN.EXE"), QStringLiteral("TESK-CEPH_KSN.EXE"), QStringLiteral("TESK-CEPH_BVN.EXE"),
        QStringLiteral("VLUMA-CAPTURE.EXE")};
    return names;
}

// Counted only while no mark is set, so two processes with these names count as one and do not
// refuse a capture by themselves.
const QStringList& MarkingOnce()
{
    static const QStringList names = {QStringLiteral("ARCZ-CAPTURE.EXE"), QStringLiteral("KALSEN-CAPTURE.EXE")};
    return names;
}

// Used by InputDataCallFindsProgramOpen alone, where a single match refuses. It is kept separately
// from the three lists above, so a program added there is not covered here until it is entered
// here too.
const QStringList& AnyRefuses()
{
    static const QStringList names = {
        QStringLiteral("TESKINTRO.EXE"),     QStringLiteral("TESKCAPTURE.EXE"),   QStringLiteral("TESK-CAPTURE.EXE"),
        QStringLiteral("TESK-CT_KSN.EXE"),   QStringLiteral("TESKPANO.EXE"),      QStringLiteral("TESK-PANO_KSN.EXE"),
        QStringLiteral("TESK-PANO_BVN.EXE"), QStringLiteral("TESKCEP.EXE"),       QStringLiteral("TESK-CEPH_KSN.EXE"),
        QStringLiteral("TESK-CEPH_BVN.EXE"), QStringLiteral("TESKTMJ.EXE"),       QStringLiteral("TESKINTRA.EXE"),
        QStringLiteral("TESKCAMERA.EXE"),    QStringLiteral("TESK-CAMERA.EXE"),   QStringLiteral("TeskDIGITAL.EXE"),
        QStringLiteral("Tesk-DIGITAL.EXE"),  QStringLiteral("STELLA.EXE"),        QStringLiteral("VLUMA-CAPTURE.EXE"),
        QStringLiteral("ARCZ-CAPTURE.EXE"),  QStringLiteral("KALSEN-CAPTURE.EXE")};
    return names;
}

// A listing that fails gives an empty list, which both checks below take as no program open.
QStringList OwnProcessNames()
{
    std::vector<tz::ProcessEntry> own;
    QStringList names;
    if (ListOwnProcesses(&own))
        for (const tz::ProcessEntry& e : own)
            names << e.name;
    return names;
}

void RefuseProgramOpen(CSelPatForm* form)
{
    MessageBox(form, GetMultiString(20, 20), GetMultiString(20, 19), MB_OK);
}

// QSaveFile writes to a temporary file and puts it in place only at commit, so a failed or short
// write leaves no partial file under this name, and a file already there stays as it was.
bool SaveWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

} // namespace

// Walks the names with a running count and a mark. STELLA.EXE alone gives count 1 without a mark
// and refuses. TESKPANO.EXE alone gives count 1 with the mark and passes; a TESKCEP.EXE after it
// makes 2 and refuses. ARCZ-CAPTURE.EXE twice stays at 1 and passes. Names on none of the lists
// change nothing.
bool PrepareCaptureFindsProgramOpen(const QStringList& processNames)
{
    int count = 0;
    bool mark = false;
    for (const QString& name : processNames) {
        if (ProcessNameHoldsAny(name, Unmarked())) {
            ++count;
        } else if (ProcessNameHoldsAny(name, Marking())) {
            ++count;
            mark = true;
        } else if (ProcessNameHoldsAny(name, MarkingOnce()) && !mark) {
            ++count;
            mark = true;
        }
        if ((mark && count >= 2) || (!mark && count >= 1))
            return true;
    }
    return false;
}

bool InputDataCallFindsProgramOpen(const QStringList& processNames)
{
    for (const QString& name : processNames)
        if (ProcessNameHoldsAny(name, AnyRefuses()))
            return true;
    return false;
}

// Starts and reserves nothing, so the answer holds for the moment of the call. A null form, a
// running reconstruction, an open program, a missing patient or too little disk space each give
// false, tested in that order.
bool PrepareCapture(CSelPatForm* form)
{
    if (!form || CaptureRefusedForReconstruction(form))
        return false;
    if (PrepareCaptureFindsProgramOpen(OwnProcessNames())) {
        RefuseProgramOpen(form);
        return false;
    }
    PATIENT_TABLE patient;
    if (!SelectedCapturePatient(form, &patient))
        return false;
    // Disk space is tested only for m_nFileType 0. Without a configuration the test is skipped
    // here, while CallCaptureSWWithInputData then assumes type 0 and tests an empty path.
    const CONFIG_INFO* cfg = form->Config();
    if (cfg && cfg->m_nFileType == 0 && !CheckCaptureDiskSpace(form, cfg->m_strNfsPath, false))
        return false;
    return true;
}

// Only finds a free name below the slice folder; the caller creates it. If the plain name and the
// one ending in _2 both exist, the result ends in _3, so images of two acquisitions never share a
// folder.
QString AcquisitionOutputFolder(const QString& base, const QString& patientId, const QString& stamp)
{
    const QString name = tz::crop::SafeFolderName(patientId) + stamp;
    const QString slice = tz::JoinPath(base, QStringLiteral("slice"));
    QString folder = tz::JoinPath(slice, name);
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = tz::JoinPath(slice, QStringLiteral("%1_%2").arg(name).arg(n));
    return folder;
}

QByteArray InputDataXml(const QString& patientId, const QString& patientName, const QString& birthDate,
                        const QString& sex, const QString& applyNo, const QString& outputFolder)
{
    // Elements without a value are written empty rather than left out, so the document has the
    // same sixteen names in the same order each time. The whole patient name goes into
    // Patient_FirstName.
    const std::pair<const char*, QString> elements[] = {{"Interface_Version", QStringLiteral("1")},
                                                       {"Patient_ID", patientId},
                                                       {"Patient_FirstName", patientName},
                                                       {"Patient_LastName", QString()},
                                                       {"Patient_DOB", birthDate},
                                                       {"Patient_Gender", sex},
                                                       {"Study_UID", QString()},
                                                       {"Accession_Number", applyNo},
                                                       {"Output_Destination", outputFolder},
                                                       {"Output_Type", QStringLiteral("DUAL")},
                                                       {"Output_Character_Set", QString()},
                                                       {"Acquisition_Mode", QStringLiteral("AG")},
                                                       {"Template_Path", QString()},
                                                       {"UI_Language", QStringLiteral("ENGLISH")},
                                                       {"Calling_Application_Version", QStringLiteral("0")},
                                                       {"Teeth_Numbering_System", QStringLiteral("EUROPEAN")}};
    // Written by an XML writer, and without control characters, which no XML text may hold: a name pasted with
    // one would leave the program a document it cannot read.
    QByteArray body;
    // The writer escapes characters such as & and < in names. It writes UTF-8 into the byte array,
    // which the declaration put in front by hand has to match.
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartElement(QStringLiteral("InputData"));
    for (const auto& [name, text] : elements)
        writer.writeTextElement(QLatin1String(name), tz::WithoutControlChars(text));
    writer.writeEndElement();
    writer.writeEndDocument();
    // The writer starts the root element on a line of its own.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + body;
}

// Each failure up to the saved XML returns before a job exists, so no program runs without its
// orders. The call itself comes back as soon as the job is handed over, long before any image is
// there.
void CallCaptureSWWithInputData(CSelPatForm* form, const QString& program)
{
    if (!form || CaptureRefusedForReconstruction(form))
        return;
    if (InputDataCallFindsProgramOpen(OwnProcessNames())) {
        RefuseProgramOpen(form);
        return;
    }
    PATIENT_TABLE patient;
    if (!SelectedCapturePatient(form, &patient))
        return;
    const CONFIG_INFO* cfg = form->Config();
    const int fileType = cfg ? cfg->m_nFileType : 0;
    if (fileType == 0 && !CheckCaptureDiskSpace(form, cfg ? cfg->m_strNfsPath : QString(), true))
        return;

    const QString argumentIni = ProgramFile(QStringLiteral("Argument.ini"));
    CreateUnicodeBomFile(argumentIni);
    // m_strBeforeCalled still names the program called before this one and is replaced only
    // further down. Setting it earlier would write the same program as BeforeCalled and NowCalled.
    const bool written = WriteArgumentKeys(argumentIni, {{kSoftware, "BeforeCalled", form->m_strBeforeCalled},
                {kSoftware, "NowCalled", program},
                {kPatient, "ChartNo", patient.PATIENT_ID},
                {kPatient, "Name", patient.PATIENT_NAME},
                {kPatient, "Sex", patient.PATIENT_SEX},
                {kPatient, "Age", patient.PATIENT_AGE},
                {QStringLiteral("DCM settings"), "AppNo", patient.PATIENT_APPLYNO},
                {kPatient, "BirthDate", patient.PATIENT_BIRTH_DATE},
                {kPatient, "ExamName", patient.PATIENT_EXAMNAME},
                {kPatient, "Doctor", patient.PATIENT_DOCTOR},
                {kPatient, "Hospital", cfg ? cfg->m_strHospitalName : QString()},
                {kPatient, "DeviceName", cfg ? cfg->m_strMode : QString()}});
    // Chart number and name are required because the XML and the later import identify the patient
    // by them. Argument.ini has been rewritten by now, but m_strBeforeCalled is still unchanged.
    if (!written || patient.PATIENT_ID.isEmpty() || patient.PATIENT_NAME.isEmpty()) {
        MessageBox(form, GetMultiString(19, 61), QString(), MB_OK | MB_ICONWARNING);
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    // The stamp is exact to one second. Two calls for one patient within the same second are told
    // apart by the number AcquisitionOutputFolder appends.
    const QString stamp = now.toString(QStringLiteral("[yyyyMMdd_HHmmss]"));
    const QString base = CaptureWorkFolder(form);
    // Paths meant for the program are written in Windows form, here and in Output_Destination,
    // while base and output stay as they are for the file calls on this side.
    WriteIniStringRetry(kSoftware, QStringLiteral("WorkFolder"), tz::ToWindowsPath(base), argumentIni);
    const QString output = AcquisitionOutputFolder(base, patient.PATIENT_ID, stamp);
    form->m_strBeforeCalled = program;
    const QString xml = tz::JoinPath(output, QStringLiteral("InputData.xml"));
    // Without its folder or its orders the program would take images that reach nobody.
    if (!QDir().mkpath(output)
        || !SaveWhole(xml, InputDataXml(patient.PATIENT_ID, patient.PATIENT_NAME, patient.PATIENT_BIRTH_DATE,
                                        patient.PATIENT_SEX, patient.PATIENT_APPLYNO, tz::ToWindowsPath(output)))) {
        if (CViriVedozaView* view = form->View())
            view->WriteLog(QStringLiteral("InputData.xml could not be written in ") + output, 0);
        MessageBox(form, GetMultiString(20, 21) + QStringLiteral("\n") + xml, QString(), MB_OK | MB_ICONWARNING);
        return;
    }

    CViriVedozaView* view = form->View();
    ACQUISITION_WAIT_INFO info;
    info.program = tz::ToNativePath(program);
    info.inputDataXml = xml;
    info.outputFolder = output;
    info.patientId = patient.PATIENT_ID;
    info.patientName = patient.PATIENT_NAME;
    // The job needs the view to run. Without one the files are written, but the program is not
    // started.
    if (!view)
        return;
    // info is captured by value because this function returns while the job is still running.
    StartViewJob(view, QStringLiteral("intra-oral acquisition ") + output,
                 [info](const CJobSession& js, const tz::CancelToken& token) {
                     WaitAcquisitionThreadProc(js, info, [token] { return token.IsCancelled(); });
                 });
}

// Runs inside the job and returns 1 on every path, so the return value says nothing about success;
// a failed start shows in the log and in a message.
int WaitAcquisitionThreadProc(const CJobSession& js, const ACQUISITION_WAIT_INFO& info,
                              const std::function<bool()>& cancelled)
{
    QString error;
    const pid_t pid = QFileInfo(info.program).isFile()
                          ? tz::StartProcess(info.program, {info.inputDataXml}, QFileInfo(info.program).absolutePath(), &error)
                          : -1;
    // A missing program file and a failed start both arrive here. In the first case error is
    // empty, as StartProcess was not called.
    if (pid <= 0) {
        js.WriteLog(QStringLiteral("The acquisition program %1 did not start %2").arg(info.program, error), 0);
        js.Screen()->ShowMessage(GetMultiString(20, 21), QString(), MB_OK);
    } else {
        // There is no time limit, since an acquisition lasts as long as the user works in the
        // program. Each round waits up to 500 ms, so a cancellation is noticed after about half a
        // second at most. An empty cancelled function is allowed and means the wait cannot be
        // broken off.
        while (tz::WaitForProcess(pid, 500) == tz::WaitResult::Timeout) {
            if (cancelled && cancelled()) {
                // Shutting down: the program goes on, and what it leaves stays in its folder.
                tz::ReleaseProcess(pid);
                return 1;
            }
        }
    }
    // Must follow the wait, because the program may add images until it ends. It is also reached
    // after a failed start, when the new folder has nothing from the program in it.
    ImportIntraOralDicomSeries(js, info.outputFolder, info.patientId, info.patientName);
    return 1;
}
