/*
 * Starts a 3D viewer on a saved project that already lies below TempDown. Both launchers pick a
 * configured viewer entry, find the study's CT row and its folder, write their scripts there and
 * hand StartViewer a command line of Windows paths. The project file is looked for under the CT
 * row's FILE_NAME, not the project record's, so the download must have placed it under that name
 * first. Every step that fails shows its box and returns false before a viewer is started.
 */
#include "ProjectLaunch.h"

#include "Job3DSteps.h"

#include "AppConfig.h"
#include "ImageFiles.h"
#include "IniFile.h"
#include "Paths.h"
#include "ViewerLaunch.h"

#include <algorithm>

using namespace job3d;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The CT row of the project's study and its folder below TempDown (D, ending with "/"); false once the stop was
// told: no CT row, or a row whose folder or name would lead elsewhere.
bool CtFolder(const JOB3D_CONTEXT& job, IJob3DHost& host, const QString& who, IMAGE_TABLE* ct, QString* folder)
{
    const IMAGE_TABLE* found = FindInStudy(job, "01");
    if (!found) {
        StopNoData(host, who + QStringLiteral(": the image list holds no CT volume of the study ") +
                             job.image.STUDY_UID);
        return false;
    }
    // FILE_NAME becomes part of the project and slice paths, so it is checked before anything is
    // joined to it.
    if (!IsSafeComponent(found->FILE_NAME)) {
        StopNoData(host, who + QStringLiteral(": the CT volume's file name is no single name: ") + found->FILE_NAME);
        return false;
    }
    *folder = ScriptFolder(job, found->FILE_PATH);
    if (folder->isEmpty()) {
        host.WriteLog(who + QStringLiteral(": the CT volume's folder leads outside TempDown: ") + found->FILE_PATH, 1);
        host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
        return false;
    }
    *ct = *found;
    return true;
}

// Callers only have to return false on a failure. The box is the same for each script; what and
// path tell them apart in the log.
bool WriteOrStop(IJob3DHost& host, const QString& who, const QString& what, const QString& path, const QString& text)
{
    QString why;
    if (WriteScript(path, text, &why))
        return true;
    host.WriteLog(QStringLiteral("%1: the %2 %3 cannot be written: %4").arg(who, what, path, why), 1);
    host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
    return false;
}

// A used entry of the viewer list: within the count, with a kind.
bool IsUsedEntry(const CONFIG_INFO& cfg, int entry)
{
    // The range tests come first because m_nViewerKind is read with entry as index. A negative
    // kind marks an entry that is not in use.
    return entry >= 0 && entry < cfg.m_nViewerCount && entry < kMaxViewers && cfg.m_nViewerKind[entry] >= 0;
}

} // namespace

bool LaunchProjectViewer(JOB3D_CONTEXT& job, IJob3DHost& host, int kind)
{
    const QString who = QStringLiteral("LaunchProjectViewer (kind %1)").arg(kind);
    const QString stamp = ScriptTimeStamp(StampOrder::HourMinuteSecond);
    // The program is the entry the user chose; the module that of the first entry of the kind.
    const int program = job.cfg.m_nCur3DViewer;
    if (!IsUsedEntry(job.cfg, program)) {
        StopNotAvailable(host, who + QStringLiteral(": the chosen 3D viewer entry %1 is not configured").arg(program));
        return false;
    }
    // May be another entry than program: if the user chose entry 3 and the first entry of this
    // kind is 1, program 3 is started with module 1.
    const int moduleEntry = job.cfg.FindViewerIndex(kind);
    if (moduleEntry < 0) {
        StopNotAvailable(host, who + QStringLiteral(": no 3D viewer of kind %1 is configured").arg(kind));
        return false;
    }
    const QString module = job.cfg.m_strViewerModule[moduleEntry];

    IMAGE_TABLE ct;
    QString folder;
    if (!CtFolder(job, host, who, &ct, &folder))
        return false;
    // Kinds 0, 1 and 8 pass false as the last argument of OutputScriptText; another kind passes
    // true, as the Xelis launcher does.
    const bool projects = kind == 0 || kind == 1 || kind == 8;
    const QString output = folder + QStringLiteral("ProjectOut-") + stamp + QStringLiteral(".txt");
    if (!WriteOrStop(host, who, QStringLiteral("output script"), output, OutputScriptText(job, !projects)))
        return false;

    // The file the project download left.
    const QString project = folder + ct.FILE_NAME + (kind == 8 ? QStringLiteral(".w3d") : QStringLiteral(".dcm"));
    QStringList args{QStringLiteral("/project:") + tz::ToWindowsPath(project),
                     QStringLiteral("/out:") + tz::ToWindowsPath(output)};
    // A missing key reads as 1 and adds nothing; just an explicit 0 adds the switch.
    if (tz::IniFile::ReadInt(job.iniPath, QStringLiteral("3D"), QStringLiteral("OndemandLoadingDialog"), 1) == 0)
        args << QStringLiteral("/noloadingdialog");
    args << QStringLiteral("/module:") + module;
    host.WriteLog(args.join(QLatin1Char(' ')), 0);
    if (!StartViewer(job, host, who, program, args))
        return false;
    // Comes after the successful start, so a viewer that did not start leaves no waiting window
    // behind.
    if (kind == 8)
        host.StartTesk3DWait();
    return true;
}

bool LaunchXelisProjectViewer(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    const QString who = QStringLiteral("LaunchXelisProjectViewer");
    // One stamp serves both script names, so the reading and the output script of a launch can be
    // matched.
    const QString stamp = ScriptTimeStamp(StampOrder::HourSecondMinute);
    const int entry = job.cfg.FindViewerIndex(2);
    if (entry < 0) {
        StopNotAvailable(host, who + QStringLiteral(": no 3D viewer of kind 2 is configured"));
        return false;
    }
    IMAGE_TABLE ct;
    QString folder;
    if (!CtFolder(job, host, who, &ct, &folder))
        return false;
    const QString reading =
        folder + SafePathComponent(job.image.PATIENT_ID) + QLatin1Char('-') + stamp + QStringLiteral(".txt");
    const QString output = folder + QStringLiteral("ProjectOut-") + stamp + QStringLiteral(".txt");
    const QString project = folder + ct.FILE_NAME + QStringLiteral(".dcm");
    // A negative count is taken as 0; the script then lists the project alone.
    const int n = std::max(0, LeadingInt(ct.IMAGE_NUM));

    // The project first, then its slices.
    const QString sep = ScriptSeparator();
    // The count line covers the project and its slices: with n = 120 it says 121, and 121 paths
    // follow. The sum is made in 64 bits so that the largest int cannot overflow.
    QString text = sep + kCrLf + QStringLiteral("CMV_ScriptReading_Type001") + kCrLf + sep + kCrLf +
                   QString::number(qint64(n) + 1) + kCrLf + sep + kCrLf + QStringLiteral("#Filepath ") + kCrLf +
                   tz::ToWindowsPath(project) + kCrLf;
    // The index given to SliceName starts at 0 and ends at n - 1.
    for (int i = 0; i < n; ++i)
        text += tz::ToWindowsPath(folder + SliceName(ct.FILE_NAME, i)) + kCrLf;
    text += sep;
    if (!WriteOrStop(host, who, QStringLiteral("reading script"), reading, text))
        return false;
    if (!WriteOrStop(host, who, QStringLiteral("output script"), output, OutputScriptText(job, true)))
        return false;

    const QStringList args{QStringLiteral("/read:") + tz::ToWindowsPath(reading),
                           QStringLiteral("/out:") + tz::ToWindowsPath(output),
                           QStringLiteral("/module:") + job.cfg.m_strViewerModule[entry],
                           QStringLiteral("/mailslot:XELIS")};
    // Program and module come from the same entry here, the first of kind 2, whatever the user's
    // current choice is.
    return StartViewer(job, host, who, entry, args);
}
