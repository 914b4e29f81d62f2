/*
 * Derives output paths from input names, hands the DICOM rewriting to DicomPatch and runs an
 * outside converter for the STL model. Both name-based functions refuse a source with the wrong
 * ending before anything is written or started, because the output path is the source path with
 * its ending swapped. The conversion goes through start, wait and result check in the calling
 * thread, and the outcome is gathered in one STL_CONVERT_RESULT while the progress callback hears
 * of each stage.
 */
#include "DicomFileUtil.h"

#include "DicomResave.h"
#include "Paths.h"
#include "Process.h"

#include <QFileInfo>

namespace {

const QLatin1String kTempEnding("_temp.dcm");
const QLatin1String kSourceEnding(".txt");

// The range is fixed at 2, so positions run 0, 1, 2. The test is needed because calling an empty
// std::function throws.
void Report(const StlProgress& progress, int position, const QString& caption)
{
    if (progress)
        progress(position, 2, caption);
}

} // namespace

bool ResaveDicomWithChildTag(const QString& tempPath, QString* error)
{
    // Any other name would give the output path of the source itself.
    if (!tempPath.endsWith(kTempEnding)) {
        if (error)
            *error = QStringLiteral("not a temporary capture file (\"_temp.dcm\"): %1").arg(tempPath);
        return false;
    }
    // "a_temp.dcm" loses its last 9 characters and becomes "a.dcm". The ending test is
    // case-sensitive, so "a_TEMP.DCM" is refused.
    const QString output = tempPath.left(tempPath.size() - kTempEnding.size()) + QStringLiteral(".dcm");
    const DicomPatch::Result r = DicomPatch::ResaveWithChildTag(tempPath, output);
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}

bool SetDicomPatientNameUtf8(const QString& input, const QString& output, const QString& name, QString* error)
{
    const DicomPatch::Result r = DicomPatch::WritePatientNameUtf8(input, output, name);
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}

QString DefaultStlConverter() { return tz::ProgramFolder() + QStringLiteral("/dcm2stl"); }

STL_CONVERT_RESULT ConvertDicomToStl(const QString& source, int scanType, const StlProgress& progress,
                                     const QString& converter, int timeoutMs)
{
    STL_CONVERT_RESULT result;
    // The converter would otherwise be told to write over its own input.
    if (!source.endsWith(kSourceEnding)) {
        result.error = QStringLiteral("the CT model is no \".txt\" file: %1").arg(source);
        return result;
    }
    result.output = source.left(source.size() - kSourceEnding.size()) + QStringLiteral(".stl");
    const int threshold = scanType == 1 ? -500 : 0;
    const QString program = converter.isEmpty() ? DefaultStlConverter() : converter;
    const QString failed = QStringLiteral("STL Convert failed");

    Report(progress, 0, QStringLiteral("STL Converting..."));
    QString startError;
    const pid_t pid = tz::StartProcess(program,
                                       {QStringLiteral("/i:") + source, QStringLiteral("/o:") + result.output,
                                        QStringLiteral("/t:%1").arg(threshold)},
                                       tz::ProgramFolder(), &startError);
    // A failed start still reports position 2, so a progress display reaches its end; the refusal
    // of a wrong ending above returns without any report.
    if (pid < 0) {
        result.error = QStringLiteral("cannot start %1: %2").arg(program, startError);
        Report(progress, 2, failed);
        return result;
    }
    Report(progress, 1, QStringLiteral("STL Converting..."));

    // Copied into the result only when the converter exited by itself; after a timeout or a failed
    // wait result.exitCode keeps its -1.
    int code = -1;
    switch (tz::WaitForProcess(pid, timeoutMs, &code)) {
    case tz::WaitResult::Exited:
        result.exitCode = code;
        break;
    case tz::WaitResult::Timeout:
        // Dividing by 1000.0 keeps fractions: 1500 ms reads as 1.5 s.
        result.error = QStringLiteral("%1 did not end within %2 s and was stopped").arg(program).arg(timeoutMs / 1000.0);
        // The pid is handed to ReleaseProcess only when TerminateProcess returns false.
        if (!tz::TerminateProcess(pid, 1000))
            tz::ReleaseProcess(pid);
        break;
    case tz::WaitResult::Failed:
        result.error = QStringLiteral("cannot wait for %1").arg(program);
        tz::ReleaseProcess(pid);
        break;
    }
    // Still empty only when the wait ended with Exited. Exit code 0 alone is not enough: the STL
    // file must also exist and hold at least one byte before ok is set.
    if (result.error.isEmpty()) {
        const QFileInfo out(result.output);
        if (code != 0)
            result.error = QStringLiteral("%1 ended with %2").arg(program).arg(code);
        else if (!out.isFile() || out.size() == 0)
            result.error = QStringLiteral("%1 wrote no STL file %2").arg(program, result.output);
        else
            result.ok = true;
    }
    Report(progress, 2, result.ok ? QStringLiteral("STL Converted!") : failed);
    return result;
}
