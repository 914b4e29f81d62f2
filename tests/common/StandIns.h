#pragma once
// The stand-in programs (tz-standin copied under an outside program's name): installing a copy, and reading the
// log line each start leaves.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace standins {

// One line of the stand-ins' log: pid, program name, arguments.
struct Start {
    pid_t pid = 0;
    QString name;
    QStringList args;
};

// Copies the stand-in into folder as relativePath (made executable); its full path, empty on failure.
inline QString InstallStandIn(const QString& folder, const QString& relativePath)
{
    const QString path = QDir(folder).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(TZ_STANDIN), path))
        return QString();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The stand-ins' log (one line per start).
inline std::vector<Start> ReadStarts(const QString& logPath)
{
    std::vector<Start> out;
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        Start s;
        s.pid = pid_t(fields.takeFirst().toInt());
        s.name = fields.isEmpty() ? QString() : fields.takeFirst();
        s.args = fields;
        out.push_back(s);
    }
    return out;
}

} // namespace standins
