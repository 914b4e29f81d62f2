#pragma once
// Screenshots a test saves for a person to look at: a folder of the test program's own below the build folder, so
// parallel runs and other checkouts never write the same file.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

inline QString TestShotPath(const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/shots/")
                        + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}
