#pragma once
// The program's day log read back: UTF-16LE after its byte-order mark, lines separated by CR LF.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

inline QString ReadLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray b = f.readAll();
    if (b.size() < 2)
        return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
}

inline QStringList ReadLogLines(const QString& path)
{
    return ReadLog(path).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Every day log of a program folder, one after the other.
inline QString ReadDayLogs(const QString& programFolder)
{
    QString all;
    const QDir logs(programFolder + QStringLiteral("/Log"));
    for (const QString& name : logs.entryList({QStringLiteral("*.txt")}, QDir::Files))
        all += ReadLog(logs.filePath(name));
    return all;
}
