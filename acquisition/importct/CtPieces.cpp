/*
 * Derives paths, texts and classes for the CT imports from plain values, without touching the
 * session. Only CephImagesAsked reads files; the others work on their arguments alone and can be
 * called in any order.
 */
#include "CtImport.h"

#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cmath>

// The match is case-sensitive, and a path without "slice" comes back unchanged.
QString ProjTwinOf(const QString& sliceFolder)
{
    QString twin = sliceFolder;
    twin.replace(QStringLiteral("slice"), QStringLiteral("proj"));
    return twin;
}

// "D:/work/slice/1234 [2]" gives "1234". Both kinds of separator are accepted, and a name starting
// with "[" gives true with an empty chart number.
bool ChartNoOfCaptureFolder(const QString& sliceFolder, QString* chartNo)
{
    const QString& path = sliceFolder;
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const int bracket = path.lastIndexOf(QLatin1Char('['));
    if (slash < 0 || bracket < 0)
        return false;
    // A "[" before the last separator belongs to a parent folder: the name itself has none.
    if (bracket < slash)
        return false;
    if (chartNo)
        *chartNo = path.mid(slash + 1, bracket - slash - 1).trimmed();
    return true;
}

QString BackupRootFor(const QString& workFolder)
{
    // Cleaning drops a trailing separator; with it, absolutePath would give the work folder itself
    // and not its parent.
    QString work = QDir::cleanPath(QDir::fromNativeSeparators(workFolder));
    const QString parent = QFileInfo(work).absolutePath();
    return QDir(parent).filePath(QStringLiteral("QMZTESK_Temp"));
}

QString CtMemo(const QString& dap, bool showCtInfo, int volumeX, double voxelX, int slices)
{
    if (!dap.isEmpty())
        return QStringLiteral("ImageAndFluoroscopyAreaDoseProduct : ") + dap;
    if (showCtInfo && volumeX != 0)
        return QString::asprintf("FOV %d x %d, Voxel %.2fmm", int(volumeX * voxelX), int(slices * voxelX), voxelX);
    return QString();
}

// Both sizes are cut to whole millimetres and the width is tested first. At 0.25 mm, 639 columns
// give 159 and "02"; 640 give 160, and then 400 slices (100) give "03" but 320 (80) give "00".
QString FovClass(int volumeX, double voxelX, int slices)
{
    if (int(volumeX * voxelX) < 160)
        return QStringLiteral("02");
    if (int(slices * voxelX) > 80)
        return QStringLiteral("03");
    return QStringLiteral("00");
}

QString CephImageTime(const QString& ctStudyTime, int minutesBefore)
{
    const int h = ctStudyTime.mid(0, 2).toInt();
    const int m = ctStudyTime.mid(2, 2).toInt();
    const int s = ctStudyTime.mid(4, 2).toInt();
    const qint64 day = 24 * 3600;
    // The remainder keeps its sign, so a time before midnight is negative here: "000500" less 10
    // minutes is -300, plus a day 86100, which is "235500". The date is not adjusted.
    qint64 seconds = (qint64(h) * 3600 + m * 60 + s - qint64(minutesBefore) * 60) % day;
    if (seconds < 0)
        seconds += day;
    return QString::asprintf("%02d%02d%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

bool CephImagesAsked()
{
    const QString program = tz::ProgramFolder();
    for (const char* file : {"VlumaCTParam.ini", "ReconParamKalsenCT.ini", "ReconParamCT.ini"})
        if (tz::IniFile::ReadInt(tz::JoinPath(program, QLatin1String(file)), QStringLiteral("Imaging"),
                                 QStringLiteral("CephImage"), 0)
            != 0)
            return true;
    return false;
}
