// The CT program's STL converter as the model-scan import sees it: started with the list of stored slices, it
// leaves a surface model at the output path. The model is an ASCII STL naming the slices it was built from, so a
// test can tell which list reached it.
#include "StandInRoles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

int Refuse(const QString& reason, int code)
{
    std::fprintf(stderr, "dcm2stl: %s\n", reason.toLocal8Bit().constData());
    standin::Log({QString::number(::getpid()), QStringLiteral("dcm2stl"), QStringLiteral("refused"), reason});
    return code;
}

} // namespace

int standin::RunDcm2Stl(const QStringList& args)
{
    QString list, out;
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("/i:"), Qt::CaseInsensitive))
            list = a.mid(3);
        else if (a.startsWith(QLatin1String("/o:"), Qt::CaseInsensitive))
            out = a.mid(3);
    }
    if (list.isEmpty() || out.isEmpty())
        return Refuse(QStringLiteral("usage: dcm2stl /i:<slice list> /o:<model.stl> [/t:<threshold>]"), 2);

    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
    if (Option(QStringLiteral("Fail"), 0) != 0)
        return Refuse(QStringLiteral("conversion failed (option Fail)"), 1);

    QFile listFile(list);
    if (!listFile.open(QIODevice::ReadOnly))
        return Refuse(QStringLiteral("cannot read the list %1: %2").arg(list, listFile.errorString()), 2);
    QByteArray model("solid standin\n");
    // The paths stay the bytes the list holds: the import writes them in the local 8-bit encoding.
    for (QByteArray line : listFile.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && QFileInfo::exists(QFile::decodeName(line)))
            model += "  facet from " + line + '\n';
    }
    model += "endsolid standin\n";

    QSaveFile stl(out);
    if (!stl.open(QIODevice::WriteOnly) || stl.write(model) != model.size() || !stl.commit())
        return Refuse(QStringLiteral("cannot write %1: %2").arg(out, stl.errorString()), 3);
    Log({QString::number(::getpid()), QStringLiteral("dcm2stl"), QStringLiteral("made"), out});
    return 0;
}
