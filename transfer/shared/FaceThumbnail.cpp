#include "FaceThumbnail.h"

#include "Paths.h"
#include "Process.h"

QString FaceThumbnailTool()
{
    return tz::ProgramFolder() + QStringLiteral("/Glimpra_util/Glimpra");
}

bool CreateFaceThumbnail(const QString& source, const QString& target, int waitMs)
{
    return RunFaceThumbnailTool(source, target, 122, 80, waitMs);
}

bool RunFaceThumbnailTool(const QString& source, const QString& target, int width, int height, int waitMs)
{
    // An argument vector: a path with blanks or quotes stays one argument and never reaches a shell.
    const pid_t pid =
        tz::StartProcess(FaceThumbnailTool(), {source, target, QString::number(width), QString::number(height)});
    if (pid <= 0)
        return false;
    if (tz::WaitForProcess(pid, waitMs) == tz::WaitResult::Exited)
        return true;
    // A hung tool must not write a bitmap later over what the caller shows meanwhile.
    tz::TerminateProcess(pid, 1000);
    tz::WaitForProcess(pid, 2000);
    return false;
}

QString FacePreviewPath(const QString& model)
{
    if (model.endsWith(QLatin1String(".trd"), Qt::CaseInsensitive))
        return model.left(model.size() - 4) + QStringLiteral(".bmp");
    return model + QStringLiteral(".bmp");
}
