/*
 * Finds and ends processes, reads versions out of program files, finds this computer's address and
 * opens storage folders. Ending by name goes through ListOwnProcesses, which leaves out this
 * process and those of other users, and then EndOwnProcess, which checks the process again.
 * GetStoragePath connects a listed storage through ConnectNetworkShare and marks it in the
 * caller's table. The process filter and the last connected share are shared by all callers, each
 * behind its own mutex.
 */
#include "SysUtil.h"

#include "AppConfig.h"

#include "MessageBox.h"
#include "NetworkShare.h"
#include "Process.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <mutex>
#include <netdb.h>
#include <unistd.h>

#ifndef TZ_VERSION
// The build may define its own value. It must be a string literal of four dotted numbers, as the
// marker below joins it to its keys and ReadVersionMarker looks for that form.
#define TZ_VERSION "1.22.2.0"
#endif

// Read back by GetModuleVersionString from the program file.
extern "C" __attribute__((used)) const char tz_program_version_marker[] =
    "TZ-FILEVERSION=" TZ_VERSION "\0TZ-PRODUCTVERSION=" TZ_VERSION;

QString ProgramVersionText()
{
    return QStringLiteral(TZ_VERSION);
}

namespace {

std::mutex g_scopeLock;
std::function<bool(const tz::ProcessEntry&)> g_scope;

// The filter runs with the lock held, so it must not call SetProcessScope or a look-up that comes
// back here: the mutex is not recursive.
bool InScope(const tz::ProcessEntry& e)
{
    std::lock_guard<std::mutex> lock(g_scopeLock);
    return !g_scope || g_scope(e);
}

} // namespace

void SetProcessScope(std::function<bool(const tz::ProcessEntry&)> inScope)
{
    std::lock_guard<std::mutex> lock(g_scopeLock);
    g_scope = std::move(inScope);
}

bool ListOwnProcesses(std::vector<tz::ProcessEntry>* out)
{
    std::vector<tz::ProcessEntry> all;
    if (!tz::ListProcesses(&all))
        return false;
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    // Cleared only now, so a failed listing leaves the caller's vector as it was.
    out->clear();
    for (tz::ProcessEntry& e : all)
        if (e.pid != self && e.uid == user && tz::IsProcessAlive(e.pid) && InScope(e))
            out->push_back(std::move(e));
    return true;
}

bool IsProcessRunning(const QString& exeName)
{
    for (const tz::ProcessEntry& e : tz::FindProcessesByName(exeName, Qt::CaseSensitive))
        if (InScope(e))
            return true;
    return false;
}

bool IsModuleLoadedInProcess(pid_t pid, const QString& moduleName)
{
    QStringList modules;
    if (!tz::ProcessModules(pid, &modules))
        return false;
    return modules.contains(moduleName, Qt::CaseSensitive);
}

bool KillProcessByName(const QString& name)
{
    std::vector<tz::ProcessEntry> own;
    if (!ListOwnProcesses(&own))
        return false;
    const QString want = tz::StripExeSuffix(name);
    // When ending one match fails, the loop goes on to the next; the first one ended stops it.
    for (const tz::ProcessEntry& e : own)
        if (tz::StripExeSuffix(e.name).compare(want, Qt::CaseInsensitive) == 0 && EndOwnProcess(e))
            return true;
    return true;
}

bool EndOwnProcess(const tz::ProcessEntry& entry)
{
    // Reads the pid's entry again at the time of ending, since the listed process may have ended
    // and its pid gone to another.
    const auto same = [&entry](pid_t pid) {
        tz::ProcessEntry now;
        return tz::ReadProcessEntry(pid, &now) && now.name == entry.name && now.uid == entry.uid;
    };
    const tz::EndResult r = tz::EndProcessIf(entry.pid, same, 1000, 1000);
    return r == tz::EndResult::Ended || r == tz::EndResult::Gone;
}

bool ProcessNameHoldsAny(const QString& processName, const QStringList& names)
{
    const QString upper = tz::StripExeSuffix(processName).toUpper();
    // A substring test: "TESKCEP.EXE" also matches a process named teskcep2. An empty name would
    // match every process, so the list must hold none.
    for (const QString& n : names)
        if (upper.contains(tz::StripExeSuffix(n).toUpper()))
            return true;
    return false;
}

const QStringList& CaptureProgramNames()
{
    static const QStringList names = {
        QStringLiteral("TESKINTRO.EXE"),      QStringLiteral("TESKCAPTURE.EXE"),   QStringLiteral("TESK-CAPTURE.EXE"),
        QStringLiteral("ZUL-CAPTURE.EXE"),    QStringLiteral("TESKPANO.EXE"),      QStringLiteral("TESKCEP.EXE"),
        QStringLiteral("TESKTMJ.EXE"),        QStringLiteral("TESKINTRA.EXE"),     QStringLiteral("TESKCAMERA.EXE"),
        QStringLiteral("TESKDIGITAL.EXE"),    QStringLiteral("STELLA.EXE"),        QStringLiteral("TESK-CT_KLS.EXE"),
        QStringLiteral("TESK-PANO_KLS.EXE"),  QStringLiteral("TESK-PANO_BRV.EXE"), QStringLiteral("TESK-CEPH_KLS.EXE"),
        QStringLiteral("TESK-CEPH_BRV.EXE"),  QStringLiteral("VLUMA-CAPTURE.EXE"), QStringLiteral("ARCZ-CAPTURE.EXE"),
        QStringLiteral("KALSEN-CAPTURE.EXE")};
    return names;
}

// The capture channel a process talks on: its $TESK_ZIRURE_IPC_NAMESPACE, empty for the usual one (and when its
// environment cannot be read).
static QByteArray ChannelNamespaceOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QByteArray key("TESK_ZIRURE_IPC_NAMESPACE=");
    // The kernel gives the environment as NAME=value entries separated by NUL bytes. The key
    // includes the "=", so a longer variable name with the same start does not match.
    for (const QByteArray& entry : f.readAll().split('\0'))
        if (entry.startsWith(key))
            return entry.mid(key.size());
    return {};
}

bool IsCaptureProgramRunning()
{
    std::vector<tz::ProcessEntry> all;
    if (!tz::ListProcesses(&all))
        return false;
    // A capture program on another channel is not one of ours: it will never report to us.
    const QByteArray ours = qgetenv("TESK_ZIRURE_IPC_NAMESPACE");
    // The name is tested first, so the environment is read only for likely programs. Processes of
    // other users count too. One whose environment cannot be read counts as on the usual channel,
    // and so matches when this process has no namespace set.
    for (const tz::ProcessEntry& e : all)
        if (ProcessNameHoldsAny(e.name, CaptureProgramNames()) && tz::IsProcessAlive(e.pid) &&
            ChannelNamespaceOf(e.pid) == ours)
            return true;
    return false;
}

static bool ReadVersionMarker(const QString& path, const char* marker, std::uint16_t* parts)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.read(512LL * 1024 * 1024);
    const QByteArray key(marker);
    static const QRegularExpression re(QStringLiteral("^(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})"));
    // The key text itself also appears in this program's code; take the first occurrence followed by a version.
    for (qsizetype at = data.indexOf(key); at >= 0; at = data.indexOf(key, at + 1)) {
        // Four numbers of up to five digits and three dots take at most 23 characters, so 32 bytes
        // hold a whole version.
        QByteArray text = data.mid(at + key.size(), 32);
        const qsizetype zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
        if (!m.hasMatch())
            continue;
        for (int i = 0; i < 4; ++i)
            parts[i] = static_cast<std::uint16_t>(m.captured(i + 1).toUInt());
        return true;
    }
    return false;
}

static void StoreParts(const std::uint16_t* parts, std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d)
{
    if (a)
        *a = parts[0];
    if (b)
        *b = parts[1];
    if (c)
        *c = parts[2];
    if (d)
        *d = parts[3];
}

QString GetModuleVersionString(const QString& path, std::uint16_t* major, std::uint16_t* minor, std::uint16_t* build,
                               std::uint16_t* revision)
{
    std::uint16_t parts[4] = {};
    if (!ReadVersionMarker(path, "TZ-FILEVERSION=", parts))
        return QString();
    StoreParts(parts, major, minor, build, revision);
    return QStringLiteral("%1%2%3%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
}

void GetModuleVersionString2(const QString& path, std::uint16_t* major, std::uint16_t* minor, std::uint16_t* build,
                             std::uint16_t* revision)
{
    std::uint16_t parts[4] = {};
    // Without a marker the numbers keep the caller's values, so set them before the call.
    if (ReadVersionMarker(path, "TZ-PRODUCTVERSION=", parts))
        StoreParts(parts, major, minor, build, revision);
}

QString GetLocalIPAddress()
{
    char host[256] = {};
    QString loopback;
    if (::gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &res) == 0) {
            for (addrinfo* p = res; p; p = p->ai_next) {
                const QHostAddress a(p->ai_addr);
                if (!a.isLoopback()) {
                    const QString text = a.toString();
                    ::freeaddrinfo(res);
                    return text;
                }
                // Kept as the last resort, returned when no interface has another IPv4 address.
                if (loopback.isEmpty())
                    loopback = a.toString();
            }
            ::freeaddrinfo(res);
        }
    }
    // Debian maps the host name to 127.0.1.1; the address the other workstations know is an interface's.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return loopback;
}

namespace {
std::mutex g_shareMutex;
QString g_lastShare;
} // namespace

bool ConnectNetworkShare(const QString& share, const QString& user, const QString& password, int* error)
{
    {
        std::lock_guard<std::mutex> g(g_shareMutex);
        // An empty share must not match g_lastShare while that is still empty, or it would count
        // as connected. Only the share is compared, not the user or password.
        if (!share.isEmpty() && share == g_lastShare) {
            if (error)
                *error = 0;
            return true;
        }
    }
    QString detail;
    // Runs without the lock, so a slow connection does not hold up other callers.
    const int code = tz::ConnectShare(share, user, password, &detail);
    if (error)
        *error = code;
    if (code != tz::kShareOk)
        return false;
    std::lock_guard<std::mutex> g(g_shareMutex);
    g_lastShare = share;
    return true;
}

void ForgetLastNetworkShare()
{
    std::lock_guard<std::mutex> g(g_shareMutex);
    g_lastShare.clear();
}

QString StorageFailureText(const QString& share, const QString& localPath, const QString& nickname)
{
    // One arg call fills all the places at once; chained calls would also replace a "%2" inside a
    // path or nickname.
    return QStringLiteral("%1\r\n[NFS] %2\r\n%3 %4\r\n%5 %6")
        .arg(GetMultiString(20, 97), share, GetMultiString(20, 98), localPath, GetMultiString(20, 99), nickname);
}

// The table is passed by value but holds references, so marks set in t.connected reach the
// caller's list and later calls skip the connection.
QString GetStoragePath(StorageTable t, const QString& number, bool showMessage)
{
    if (number == QLatin1String("0"))
        return t.nfsPath;
    const qsizetype i = t.no.indexOf(number);
    // The index found here picks the entries of all the lists. The path list must reach it; id,
    // pwd, localPath and nickname may be shorter, as value(i) gives an empty string past their
    // end.
    if (i < 0 || i >= t.path.size())
        return QString();
    // Grows the marks to cover the index: with i = 2 and the single mark Y, the list becomes Y, N,
    // N.
    while (t.connected.size() <= i)
        t.connected.append(QStringLiteral("N"));
    if (t.connected[i] == QLatin1String("Y"))
        return t.path[i] + QLatin1Char('\\');
    int error = 0;
    if (ConnectNetworkShare(t.path[i], t.id.value(i), t.pwd.value(i), &error)) {
        t.connected[i] = QStringLiteral("Y");
        return t.path[i] + QLatin1Char('\\');
    }
    if (showMessage) {
        AfxMessageBox(StorageFailureText(t.path[i], t.localPath.value(i), t.nickname.value(i)) + QLatin1Char('\n') +
                          GetMultiString(20, 3),
                      MB_OK);
    }
    return QString();
}
