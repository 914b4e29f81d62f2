/*
 * Looks a program up in the program folder and starts it from there, releasing its process id at
 * once instead of waiting for it.
 */
#include "OutsidePrograms.h"
#include "Paths.h"
#include "Process.h"

#include <QFileInfo>

QString FindOutsideProgram(const QString& name)
{
    const QString folder = tz::ProgramFolder();
    // Order matters: when both files exist, the name as given wins.
    for (const QString& candidate : {name, tz::StripExeSuffix(name)}) {
        const QString path = tz::JoinPath(folder, candidate);
        const QFileInfo fi(path);
        if (fi.isFile() && fi.isExecutable())
            return path;
    }
    return QString();
}

bool StartOutsideProgram(const QString& name, const QStringList& args)
{
    const QString path = FindOutsideProgram(name);
    if (path.isEmpty())
        return false;
    const pid_t pid = tz::StartProcess(path, args, tz::ProgramFolder());
    if (pid <= 0)
        return false;
    tz::ReleaseProcess(pid);
    return true;
}
