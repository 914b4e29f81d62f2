/*
 * Hands one CT study over to an external planning program. The run goes in a fixed order: find the
 * program, read its work folder from the Config.xml beside it, make or inspect the case folder,
 * copy the CT, let the user choose, write temp.txt and start the program with the path of that
 * file. What the case folder already holds decides which of the middle steps are needed. A failed
 * step ends the run before the program starts, except an incomplete CT copy, which is only logged.
 */
#include "R2GateLink.h"

#include "AppConfig.h"
#include "CtDownload.h"
#include "Encoding.h"
#include "Paths.h"
#include "Process.h"
#include "ViewerLaunch.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

namespace {

const QString kWho = QStringLiteral("R2GateLinkThreadProc");

// The attributes of the first "WorkFolder" element below the document element, in the order the file writes them.
// Qt's DOM keeps attributes in a hash, so "the second attribute" has to be read from the text itself.
QXmlStreamAttributes WorkFolderAttributes(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    // Namespace declarations count as attributes, as in the DOM the file is written for.
    reader.setNamespaceProcessing(false);
    // The document element raises depth to 1, so the test for more than 1 skips a root that is
    // itself named WorkFolder. This matches elementsByTagName in the caller, which searches
    // descendants only.
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth > 1 && reader.qualifiedName() == QLatin1String("WorkFolder"))
                return reader.attributes();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // Reached when no element matched, and also on malformed text, because atEnd() turns true
    // after a parse error.
    return {};
}

// Takes two wordings of one failure: reason goes to the log, text to the user. It does not end the
// run, so each caller returns right after it.
void Stop(IJob3DHost& host, const QString& text, const QString& reason)
{
    host.WriteLog(kWho + QStringLiteral(": ") + reason, 1);
    host.ShowMessage(text, GetMultiString(20, 3));
}

} // namespace

// Parses the same bytes twice: the DOM decides whether the text is well formed and has the
// element, then the stream reader supplies the attributes in written order.
QString ReadR2GateWorkFolder(const QString& folder, QString* problem)
{
    // Lets a failing exit set the reason and return the empty string in one statement; problem may
    // be null.
    const auto fail = [&](const QString& why) {
        if (problem)
            *problem = why;
        return QString();
    };
    QFile file(tz::JoinPath(folder, QStringLiteral("Config.xml")));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("File Not Found"));
    const QByteArray bytes = file.readAll();
    QDomDocument doc;
    if (!doc.setContent(bytes))
        return fail(QStringLiteral("File Not Found"));
    if (doc.documentElement().elementsByTagName(QStringLiteral("WorkFolder")).isEmpty())
        return fail(QStringLiteral("The implant-planning program's Config.xml has no WorkFolder element."));
    const QXmlStreamAttributes attributes = WorkFolderAttributes(bytes);
    // For <WorkFolder a="1" b="D:\Work"/> index 1 gives D:\Work. A lone attribute gives an empty
    // string and so the failure below. The trim serves the test only; the value is returned with
    // its blanks.
    const QString work = attributes.size() > 1 ? attributes.at(1).value().toString() : QString();
    if (work.trimmed().isEmpty())
        return fail(QStringLiteral("The WorkFolder element of the implant-planning program's Config.xml names no "
                                   "work folder."));
    // Clears a reason left from an earlier call, so success never carries an old message.
    if (problem)
        problem->clear();
    return work;
}

// With operationPath D:\W\A and workPath D:\W\A\x.proj the file holds four lines: OPERATION_PATH,
// D:\W\A, WORK_PATH, D:\W\A\x.proj. An empty workPath leaves out the last two.
bool WriteR2GateTempFile(const QString& file, const QString& operationPath, const QString& workPath)
{
    const QFileInfo info(file);
    // exists() follows a link and is false for one whose target has gone, so the link itself is
    // tested too.
    if (info.exists() || info.isSymLink()) {
        // Windows does not delete a read-only file, so the write permission is added first; the
        // result of remove() decides.
        QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::WriteOwner);
        if (!QFile::remove(file))
            return false;
    }
    if (operationPath.isEmpty())
        return true;
    QString text = QStringLiteral("OPERATION_PATH\r\n") + operationPath + QStringLiteral("\r\n");
    if (!workPath.isEmpty())
        text += QStringLiteral("WORK_PATH\r\n") + workPath;
    // Converted before writing so that the size check below compares bytes with bytes, not with
    // characters.
    const QByteArray bytes = tz::UnicodeToLocal(text);
    QSaveFile out(file);
    // QSaveFile puts the file in place only at commit(), so a short or failed write leaves no
    // partial temp.txt for the program to read.
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

// An early return undoes nothing: a case folder made here stays, and the next run for the same
// study then takes the existing-folder branch.
void RunR2GateLink(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    // The planning program's own entry, wherever it stands in the list.
    const int entry = job.cfg.FindViewerIndex(4);
    if (entry < 0) {
        Stop(host, GetMultiString(20, 108), QStringLiteral("no implant-planning program is configured"));
        return;
    }
    const QString program = tz::ResolveProgramFile(job.cfg.m_strViewerPath[entry]);
    QString problem;
    const QString work = ReadR2GateWorkFolder(QFileInfo(program).absolutePath(), &problem);
    if (work.isEmpty()) {
        Stop(host, problem, QStringLiteral("no work folder in %1/Config.xml: %2")
                                .arg(QFileInfo(program).absolutePath(), problem));
        return;
    }

    // One folder name whatever the ID, name and date hold.
    const QString caseName = SafePathComponent(job.image.PATIENT_ID + QLatin1Char('_') + job.patient.PATIENT_NAME +
                                               QLatin1Char('_') + job.image.STUDY_DATE + job.image.STUDY_TIME);
    const QString caseFolder = QDir::cleanPath(tz::JoinPath(tz::ToNativePath(work), caseName));
    const QString tempFile = caseFolder + QStringLiteral("/temp.txt");
    // The same folder in two spellings: caseFolder for the file calls here, caseWindows for what
    // the user and the planning program read.
    const QString caseWindows = tz::ToWindowsPath(caseFolder);

    bool copy = true;
    bool choose = false;
    bool writeTemp = false;
    if (!QFileInfo(caseFolder).isDir()) {
        // mkdir makes the last level only, so a missing work folder fails here instead of being
        // created.
        if (!QDir().mkdir(caseFolder)) {
            Stop(host, QStringLiteral("The case folder %1 cannot be made.").arg(caseWindows),
                 QStringLiteral("cannot make the case folder ") + caseFolder);
            return;
        }
        writeTemp = true;
    } else {
        const QDir dir(caseFolder);
        const bool slices = !dir.entryList({QStringLiteral("*.dcm")}, QDir::Files).isEmpty();
        const bool projects = !dir.entryList({QStringLiteral("*.proj")}, QDir::Files).isEmpty();
        // What an existing folder holds selects the steps. Slices and projects: no copy, the user
        // chooses. Projects alone: copy, then choose. Slices alone: copy again, no choice.
        // Neither: treated like a new folder.
        copy = !(slices && projects);
        choose = projects;
        writeTemp = !slices && !projects;
    }
    if (copy) {
        if (DownloadCT3D(job, host, caseFolder, true) == 0)
            host.WriteLog(kWho + QStringLiteral(": the CT was not copied whole into ") + caseFolder, 1);
        if (host.IsCancelled()) {
            host.WriteLog(kWho + QStringLiteral(": cancelled during the copy; the program is not started"), 2);
            return;
        }
    }

    bool openWork = false;
    QString workPath;
    if (choose) {
        QString choice;
        // An answer other than 1 ends the run without a message. With 1, an empty choice means new
        // work and a name means opening that project.
        if (host.ChooseR2GateProject(caseFolder, &choice) != 1)
            return;
        if (!choice.isEmpty()) {
            // A name that SafePathComponent would alter is refused, not corrected, since the
            // altered name would point at a different file.
            if (SafePathComponent(choice) != choice) {
                host.WriteLog(kWho + QStringLiteral(": not a project file name: ") + choice, 1);
                return;
            }
            openWork = true;
            workPath = caseWindows + QLatin1Char('\\') + choice;
        }
    }
    // A hand-off file that has gone is written again, or the program would be pointed at nothing.
    if (writeTemp || openWork || !QFileInfo::exists(tempFile)) {
        // Opening a project rewrites the file even if one exists, because its WORK_PATH depends on
        // this choice.
        if (!WriteR2GateTempFile(tempFile, caseWindows, workPath)) {
            Stop(host, QStringLiteral("The hand-off file %1 cannot be written.").arg(tz::ToWindowsPath(tempFile)),
                 QStringLiteral("cannot write ") + tempFile);
            return;
        }
    }

    // Doubles each backslash for the command line: D:\W\A\temp.txt becomes D:\\W\\A\\temp.txt.
    const QString reference = tz::ToWindowsPath(tempFile).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    const QString parameters = QStringLiteral("-EXTENDED -TYPE=QMZ_R2CT -VER=1 -WORKTYPE=%1 -REFERENCE=%2")
                                   .arg(openWork ? QStringLiteral("OPEN_WORK") : QStringLiteral("NEW"), reference);
    QString error;
    if (!host.StartProgram(program, {parameters}, QString(), &error)) {
        Stop(host, GetMultiString(20, 108),
             QStringLiteral("%1 did not start: %2").arg(job.cfg.m_strViewerPath[entry], error));
        return;
    }
    // The three-argument arg() replaces all places in one pass, so a "%2" inside a path is not
    // taken for a placeholder.
    host.WriteLog(QStringLiteral("%1: started %2 %3").arg(kWho, program, parameters), 2);
}
