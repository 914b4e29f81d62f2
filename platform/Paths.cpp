/*
 * Finds the base folders of the program and translates paths between the native and the Windows
 * form. DrivesRoot, and ShareMountRoot when nothing is configured, lie below ProgramFolder.
 * ToNativePath and ToWindowsPath use the same two roots in opposite directions, so a change of the
 * folder layout has to be made in both. The translation works on the text alone and does not look
 * whether a path exists.
 */
#include "Paths.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tz {

QString ProgramFolder()
{
    const QString env = qEnvironmentVariable("TESK_ZIRURE_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(QDir(env).absolutePath());
    // applicationDirPath needs the application object; before there is one, the link in /proc
    // gives the executable.
    if (QCoreApplication::instance())
        return QDir::cleanPath(QCoreApplication::applicationDirPath());
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString DrivesRoot()
{
    return ProgramFolder() + QStringLiteral("/drives");
}

QString ShareMountRoot()
{
    const QString ini = ProgramFolder() + QStringLiteral("/ViriVedoza.ini");
    QString root = IniFile::ReadString(ini, QStringLiteral("LOCAL"), QStringLiteral("ShareMountRoot"));
    if (root.isEmpty())
        root = qEnvironmentVariable("TESK_ZIRURE_SHARES");
    if (root.isEmpty())
        root = ProgramFolder() + QStringLiteral("/shares");
    // Cleaning also drops a trailing "/", which ToWindowsPath relies on when it appends one to
    // compare prefixes.
    return QDir::cleanPath(root);
}

bool IsSharePath(const QString& path)
{
    return path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
}

bool SplitSharePath(const QString& path, QString* host, QString* share, QString* rest)
{
    if (!IsSharePath(path))
        return false;
    QString p = path.mid(2);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = p.split(QLatin1Char('/'));
    // An empty host or share is refused, and the outputs then keep their old values.
    // "\\srv\data\in\a.txt" splits into srv, data and the rest "in/a.txt".
    if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    if (host)
        *host = parts[0];
    if (share)
        *share = parts[1];
    if (rest)
        *rest = parts.mid(2).join(QLatin1Char('/'));
    return true;
}

// "X:" alone or before a separator counts, "X:name" does not. isLetter accepts letters of any
// script, hence the limit to ASCII.
static bool IsDrivePath(const QString& p)
{
    return p.size() >= 2 && p[0].isLetter() && p[0].unicode() < 128 && p[1] == QLatin1Char(':')
           && (p.size() == 2 || p[2] == QLatin1Char('\\') || p[2] == QLatin1Char('/'));
}

QString JoinPath(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    QString left = a;
    while (left.size() > 1 && left.endsWith(QLatin1Char('/')))
        left.chop(1);
    QString right = b;
    while (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    // The root keeps its "/" above, so adding another would give "//name".
    if (left == QLatin1String("/"))
        return left + right;
    return left + QLatin1Char('/') + right;
}

QString ToNativePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString host, share, rest;
    if (SplitSharePath(path, &host, &share, &rest)) {
        QString out = JoinPath(JoinPath(ShareMountRoot(), host), share);
        // A trailing separator survives: "\\srv\data\" becomes <root>/srv/data/, while
        // "\\srv\data" ends without one.
        if (!rest.isEmpty() || path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/')))
            out = out + QLatin1Char('/') + rest;
        return out;
    }
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "c:\in\x" becomes <drives>/C/in/x; the letter is always made upper case, as native folder
    // names are case-sensitive.
    if (IsDrivePath(path))
        return DrivesRoot() + QLatin1Char('/') + p.left(1).toUpper() + p.mid(2);
    if (p == QLatin1String(".") || p.startsWith(QLatin1String("./")))
        return ProgramFolder() + p.mid(1);
    return p;
}

QString ToWindowsPath(const QString& path)
{
    if (path.isEmpty())
        return path;
    const QString shares = ShareMountRoot() + QLatin1Char('/');
    const QString drives = DrivesRoot() + QLatin1Char('/');
    QString out;
    // A "/" is needed after the host: <root>/srv names no share and is treated as an ordinary
    // path.
    if (path.startsWith(shares) && path.mid(shares.size()).count(QLatin1Char('/')) >= 1
        && !path.mid(shares.size()).startsWith(QLatin1Char('/'))) {
        out = QStringLiteral("\\\\") + path.mid(shares.size());
    } else if (path.startsWith(drives) && path.size() > drives.size() && path[drives.size()].isLetter()
               && (path.size() == drives.size() + 1 || path[drives.size() + 1] == QLatin1Char('/'))) {
        out = path.mid(drives.size(), 1) + QLatin1Char(':') + path.mid(drives.size() + 1);
        // <drives>/X is the root of the drive and becomes "X:\", because a bare "X:" means the
        // current folder of that drive on Windows.
        if (out.size() == 2)
            out += QLatin1Char('\\');
    } else {
        out = path;
    }
    out.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return out;
}

} // namespace tz
