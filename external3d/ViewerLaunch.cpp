/*
 * Turns the job's image row into a text script of file paths and starts an external 3D viewer on
 * it. Each launcher looks up the rows it needs, the program entry and the script folder, and stops
 * if one is missing. It then fills a ScriptLaunch and passes it to WriteScriptsAndStart, which
 * writes the scripts, builds the arguments and starts the program. The launchers also change the
 * caller's job: useImageAsIs and faceFileName choose what is loaded once and are then reset.
 */
#include "ViewerLaunch.h"

#include "Job3DSteps.h"

#include "AppConfig.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace job3d;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// What a launcher has settled before any script is written. The kind shapes the scripts and
// arguments, while entry picks the program; the two can differ, as kind 9 starts the entry found
// for kind 8.
struct ScriptLaunch {
    QString viewer;      // for the log lines
    int kind = 0;        // 0, 1, 2, 8 or 9
    bool import = false;
    // Launchers return on a negative entry, so -1 does not reach StartViewer from here.
    int entry = -1;      // the viewer list's entry whose program starts
    QString folder;      // D (native, ends with "/")
    QStringList counts;  // the count block's lines
    QStringList files;   // native paths the reading script lists
};

// Both scripts are written before the start because the command line names them. A failed write is
// logged, shown and ends the launch; otherwise the result is StartViewer's.
bool WriteScriptsAndStart(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, const ScriptLaunch& s)
{
    const bool xelis = s.kind == 2;
    // The ID comes from outside, so it is cleaned before it joins a path: "A/12" gives "A_12-" and
    // the time stamp. Both scripts use this one name, so a pair can be matched by its stamp.
    const QString name = s.folder + SafePathComponent(job.image.PATIENT_ID) + QLatin1Char('-') +
                         ScriptTimeStamp(StampOrder::HourSecondMinute);
    const QString reading = name + QStringLiteral(".txt");
    const QString output = name + QStringLiteral("_out.txt");
    const QString sep = ScriptSeparator();

    // The separator splits the script into header, count block and file list; the last separator
    // closes it without a line end.
    QString text = sep + kCrLf + QStringLiteral("CMV_ScriptReading_Type001") + kCrLf + sep + kCrLf;
    for (const QString& line : s.counts)
        text += line + kCrLf;
    text += sep + kCrLf + QStringLiteral("Filepath ") + kCrLf;
    for (const QString& file : s.files)
        text += tz::ToWindowsPath(file) + kCrLf;
    text += sep;
    QString why;
    if (!WriteScript(reading, text, &why)) {
        host.WriteLog(QStringLiteral("%1: the reading script %2 cannot be written: %3").arg(s.viewer, reading, why), 1);
        host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
        return false;
    }
    // The Xelis command line always names an output script.
    const bool withOutput = !s.import || xelis;
    // An import with any other kind gets the reading script alone, and then no /out: argument
    // either.
    if (withOutput) {
        if (!WriteScript(output, OutputScriptText(job, xelis), &why)) {
            host.WriteLog(QStringLiteral("%1: the output script %2 cannot be written: %3").arg(s.viewer, output, why),
                          1);
            host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
            return false;
        }
    }

    QStringList args{QStringLiteral("/read:") + tz::ToWindowsPath(reading)};
    if (withOutput)
        args << QStringLiteral("/out:") + tz::ToWindowsPath(output);
    if (xelis) {
        args << QStringLiteral("/module:") + module << QStringLiteral("/mailslot:XELIS");
    } else {
        // The default of 1 means a missing key leaves the switch out; it takes an explicit 0 to
        // add it.
        if (tz::IniFile::ReadInt(job.iniPath, QStringLiteral("3D"), QStringLiteral("OndemandLoadingDialog"), 1) == 0)
            args << QStringLiteral("/noloadingdialog");
        args << QStringLiteral("/module:") + module;
    }

    return StartViewer(job, host, s.viewer, s.entry, args);
}

// The entry whose program a launcher starts; -1 (the stop shown) when the list has none of that kind.
int ProgramEntry(const JOB3D_CONTEXT& job, IJob3DHost& host, int kind, const QString& viewer)
{
    const int entry = job.cfg.FindViewerIndex(kind);
    if (entry < 0)
        StopNotAvailable(host, QStringLiteral("%1: no 3D viewer of kind %2 is configured").arg(viewer).arg(kind));
    return entry;
}

// The image count stays text, as the row holds it. The callers pass trd as "0" for no face scan,
// "1" for one listed beside a volume and "2" for a scan on its own.
QStringList OwnViewerCounts(const QString& numImages, bool import, const QString& trd)
{
    return {QStringLiteral("NUMIMAGES ") + numImages,
            import ? QStringLiteral("DOIMPORT 1") : QStringLiteral("DOIMPORT 0"), QStringLiteral("DELETEORIGINAL 0"),
            QStringLiteral("TRD ") + trd};
}

} // namespace

QString SafePathComponent(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // The category test also catches the control characters from 0x80 to 0x9f, which the two
        // comparisons miss.
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
        out += c == QLatin1Char('/') || c == QLatin1Char('\\') || control ? QLatin1Char('_') : c;
    }
    // Pairs are replaced from the left, so "a..b" becomes "a_b" and "..." becomes "_.".
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    if (out == QLatin1String("."))
        out = QStringLiteral("_");
    return out;
}

bool LaunchScriptViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import)
{
    const QString viewer = QStringLiteral("LaunchScriptViewer (kind %1)").arg(kind);
    if (kind != 0 && kind != 1 && kind != 2) {
        host.WriteLog(viewer + QStringLiteral(": not a script-driven viewer kind"), 1);
        return false;
    }
    const IMAGE_TABLE* found = FindInStudy(job, "01");
    IMAGE_TABLE volume = found ? *found : IMAGE_TABLE();
    // The job's own row overrides the search result. Pointing found at it lets the launch go on
    // even when the list holds no volume, and the flag is cleared even if a later step stops the
    // launch.
    if (job.useImageAsIs) {
        volume = job.image;
        found = &job.image;
        job.useImageAsIs = false;
    }
    if (!found) {
        StopNoData(host, viewer + QStringLiteral(": the image list holds no CT volume of the study ") +
                             job.image.STUDY_UID);
        return false;
    }
    ScriptLaunch s;
    s.viewer = viewer;
    s.kind = kind;
    s.import = import;
    // Kind 1 has no entry of its own here: it starts the program configured for kind 0.
    s.entry = ProgramEntry(job, host, kind == 2 ? 2 : 0, viewer);
    if (s.entry < 0)
        return false;
    // The scripts go into this folder and the listed files are expected there, also when their
    // names come from job.image.
    s.folder = ScriptFolder(job, volume.FILE_PATH);
    if (s.folder.isEmpty()) {
        host.WriteLog(viewer + QStringLiteral(": the volume's folder leads outside TempDown: ") + volume.FILE_PATH, 1);
        host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
        return false;
    }
    const bool project = job.image.TYPE_CODE == QLatin1String("02");
    // A project takes its slice names and number from the volume's row, anything else from its
    // own. With a volume of 200 images, a project lists 200 slices and then one .dcm file, so
    // NUMIMAGES is 201.
    const IMAGE_TABLE& counted = project ? volume : job.image;
    const int n = LeadingInt(counted.IMAGE_NUM);
    // Kind 2 gets the bare number, without a keyword or the import lines.
    if (kind == 2) {
        s.counts << job.image.IMAGE_NUM;
    } else {
        // A project lists its slices and the project file itself.
        s.counts << (project ? QStringLiteral("NUMIMAGES %1").arg(LeadingInt(volume.IMAGE_NUM) + 1)
                             : QStringLiteral("NUMIMAGES ") + job.image.IMAGE_NUM)
                 << (import ? QStringLiteral("DOIMPORT 1") : QStringLiteral("DOIMPORT 0"))
                 << QStringLiteral("DELETEORIGINAL 0");
    }
    // A count of zero or less lists no slices.
    for (int i = 0; i < n; ++i)
        s.files << s.folder + SliceName(counted.FILE_NAME, i);
    if (project)
        s.files << s.folder + volume.FILE_NAME + QStringLiteral(".dcm");
    return WriteScriptsAndStart(job, host, module, s);
}

bool LaunchTesk3DViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import)
{
    Q_UNUSED(kind);
    const QString viewer = QStringLiteral("LaunchTesk3DViewer");
    ScriptLaunch s;
    s.viewer = viewer;
    s.kind = 8;
    s.import = import;
    s.entry = ProgramEntry(job, host, 8, viewer);
    if (s.entry < 0)
        return false;
    s.folder = ScriptFolder(job, job.image.FILE_PATH);
    if (s.folder.isEmpty()) {
        host.WriteLog(viewer + QStringLiteral(": the volume's folder leads outside TempDown: ") + job.image.FILE_PATH,
                      1);
        host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
        return false;
    }
    // The face file follows the slices in the list but is not part of NUMIMAGES: 200 slices with a
    // face give NUMIMAGES 200, TRD 1 and 201 paths.
    const bool face = !job.faceFileName.isEmpty();
    s.counts = OwnViewerCounts(job.image.IMAGE_NUM, import, face ? QStringLiteral("1") : QStringLiteral("0"));
    const int n = LeadingInt(job.image.IMAGE_NUM);
    for (int i = 0; i < n; ++i)
        s.files << s.folder + SliceName(job.image.FILE_NAME, i);
    if (face)
        s.files << s.folder + job.faceFileName + QStringLiteral(".trd");
    // On failure the chosen face stays in the job and no waiting window opens, so a further try
    // still has the choice.
    if (!WriteScriptsAndStart(job, host, module, s))
        return false;
    job.faceFileName.clear();
    host.StartTesk3DWait();
    return true;
}

bool LaunchTesk3DFaceViewer(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& module, int kind, bool import)
{
    Q_UNUSED(kind);
    const QString viewer = QStringLiteral("LaunchTesk3DFaceViewer");
    // This row supplies just the folder; the scan's name and storage come from job.image.
    const IMAGE_TABLE* faceRow = FindInStudy(job, "10");
    if (!faceRow) {
        StopNoData(host, viewer + QStringLiteral(": the image list holds no face scan of the study ") +
                             job.image.STUDY_UID);
        return false;
    }
    ScriptLaunch s;
    s.viewer = viewer;
    s.kind = 9;
    s.import = import;
    s.entry = ProgramEntry(job, host, 8, viewer);
    if (s.entry < 0)
        return false;
    s.folder = ScriptFolder(job, faceRow->FILE_PATH);
    if (s.folder.isEmpty()) {
        host.WriteLog(viewer + QStringLiteral(": the face scan's folder leads outside TempDown: ") +
                          faceRow->FILE_PATH, 1);
        host.ShowMessage(GetMultiString(19, 3), GetMultiString(19, 2));
        return false;
    }
    const QString scan = s.folder + job.image.FILE_NAME + QStringLiteral(".trd");
    // A scan already there (an earlier launch) is listed as it is.
    const bool plainName = SafePathComponent(job.image.FILE_NAME) == job.image.FILE_NAME;
    // The name becomes part of the target path, so it is copied only if SafePathComponent would
    // leave it unchanged. QFile::copy does not overwrite, hence the test for an existing file.
    if (!job.image.FILE_NAME.isEmpty() && plainName && !QFileInfo::exists(scan)) {
        QString root;
        const STORE_CONTEXT::Root r = job.store.RootOf(job.image.STORAGE_NUM, &root);
        // An empty path stands for a storage whose root was not found; the log below then says so
        // instead of naming a source.
        const QString from = r == STORE_CONTEXT::Root::Ok
                                 ? tz::store::StoredPath(root, job.image.FILE_PATH, job.image.FILE_NAME,
                                                         QStringLiteral(".trd"))
                                 : QString();
        // QFile::copy does not create folders, so the target folder has to exist first.
        QDir().mkpath(s.folder);
        // The viewer says itself when the scan is missing; the log keeps why.
        if (from.isEmpty() || !QFile::copy(from, scan))
            host.WriteLog(QStringLiteral("%1: the face scan %2 was not copied from storage %3 (%4)")
                              .arg(viewer, job.image.FILE_NAME, job.image.STORAGE_NUM,
                                   from.isEmpty() ? QStringLiteral("no storage root") : from),
                          1);
    }
    // The scan counts as the one image, unlike the face file listed beside a volume.
    s.counts = OwnViewerCounts(QStringLiteral("1"), import,
                               job.image.FILE_NAME.isEmpty() ? QStringLiteral("0") : QStringLiteral("2"));
    s.files << scan;
    if (!WriteScriptsAndStart(job, host, module, s))
        return false;
    job.faceFileName.clear();
    return true;
}
