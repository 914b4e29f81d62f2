#include "LocalDbServer.h"

#include "DbBackend.h"
#include "DbCreate.h"
#include "DbEnv.h"
#include "DbSettings.h"
#include "StaffPassword.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "CDBSchemaUpdater.h"
#include "Paths.h"
#include "Process.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <mysql.h>
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
qint64 g_startedPid = 0;

QString LocalDbFolder()
{
    return tz::JoinPath(DbProgramFolder(), QStringLiteral("LocalDB"));
}

QString TempFolder()
{
    const QString folder = tz::JoinPath(LocalDbFolder(), QStringLiteral("tmp"));
    QDir().mkpath(folder);
    return folder;
}

// Unix socket paths are limited to about 107 bytes; long program folders use the runtime folder instead.
QString SocketPath()
{
    const QString inFolder = tz::JoinPath(LocalDbFolder(), QStringLiteral("mysqld.sock"));
    if (QFile::encodeName(inFolder).size() < 100)
        return inFolder;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(LocalDbFolder()), QCryptographicHash::Sha1).toHex().left(12);
    return QDir::tempPath() + QStringLiteral("/tz-db-%1-%2.sock").arg(::getuid()).arg(QString::fromLatin1(hash));
}

QString OsUserName()
{
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString FindServerTool(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                                                      QStringLiteral("/usr/bin")});
    return found;
}

QString RandomPassword()
{
    unsigned char bytes[18];
    if (sodium_init() < 0)
        return QString();
    randombytes_buf(bytes, sizeof bytes);
    const QString text = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
                                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

bool IsPlainName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]{1,32}$"));
    return re.match(name).hasMatch();
}

QString Quoted(MYSQL* h, const QString& value)
{
    const QByteArray raw = value.toUtf8();
    QByteArray out(raw.size() * 2 + 1, '\0');
    const unsigned long n = mysql_real_escape_string(h, out.data(), raw.constData(), (unsigned long)raw.size());
    return QLatin1Char('\'') + QString::fromUtf8(out.constData(), qsizetype(n)) + QLatin1Char('\'');
}

// The bootstrap session: the server's own administrator over the private socket (socket authentication).
class SocketSession {
public:
    explicit SocketSession(const QString& socket)
    {
        m_h = mysql_init(nullptr);
        mysql_optionsv(m_h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const QByteArray user = (::geteuid() == 0 ? QStringLiteral("root") : OsUserName()).toUtf8();
        const QByteArray path = QFile::encodeName(socket);
        if (!mysql_real_connect(m_h, "localhost", user.constData(), nullptr, nullptr, 0, path.constData(), 0))
            m_error = QString::fromUtf8(mysql_error(m_h));
        else
            m_ok = true;
    }
    ~SocketSession() { mysql_close(m_h); }
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    MYSQL* handle() const { return m_h; }
    bool Run(const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        if (mysql_real_query(m_h, text.constData(), (unsigned long)text.size()) != 0) {
            m_error = QString::fromUtf8(mysql_error(m_h));
            return false;
        }
        if (MYSQL_RES* res = mysql_store_result(m_h))
            mysql_free_result(res);
        return true;
    }

private:
    MYSQL* m_h = nullptr;
    bool m_ok = false;
    QString m_error;
};

bool SocketAnswers(const QString& socket)
{
    SocketSession session(socket);
    return session.ok();
}

bool InstallDataFolder(const QString& dataFolder, QString* error)
{
    const QString tool = FindServerTool(QStringLiteral("mariadb-install-db"));
    if (tool.isEmpty()) {
        *error = QStringLiteral("mariadb-install-db was not found (package mariadb-server)");
        return false;
    }
    // A temporary folder of its own: servers set up at the same time must not share temporary file names.
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataFolder,
                     QStringLiteral("--tmpdir=") + TempFolder(),
                     QStringLiteral("--auth-root-authentication-method=socket"), QStringLiteral("--skip-test-db")};
    if (::geteuid() == 0)
        args << QStringLiteral("--user=root");
    else
        args << QStringLiteral("--auth-root-socket-user=") + OsUserName();
    QProcess install;
    install.setProcessEnvironment(tz::ChildEnvironment());
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(tool, args);
    if (!install.waitForStarted(30000) || !install.waitForFinished(300000) || install.exitStatus() != QProcess::NormalExit
        || install.exitCode() != 0) {
        *error = QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(install.readAll()).right(2000);
        QDir(dataFolder).removeRecursively();
        return false;
    }
    return true;
}

bool StartServer(const QString& dataFolder, const QString& socket, const QString& bindAddress, int port,
                 QString* error, bool* exited = nullptr)
{
    if (exited)
        *exited = false;
    const QString server = FindServerTool(QStringLiteral("mariadbd"));
    if (server.isEmpty()) {
        *error = QStringLiteral("mariadbd was not found (package mariadb-server)");
        return false;
    }
    QFile::remove(socket);
    QStringList args{QStringLiteral("--no-defaults"),
                     QStringLiteral("--datadir=") + dataFolder,
                     QStringLiteral("--tmpdir=") + TempFolder(),
                     QStringLiteral("--socket=") + socket,
                     QStringLiteral("--port=%1").arg(port),
                     QStringLiteral("--bind-address=") + bindAddress,
                     QStringLiteral("--pid-file=") + tz::JoinPath(LocalDbFolder(), QStringLiteral("mysqld.pid")),
                     QStringLiteral("--log-error=") + tz::JoinPath(LocalDbFolder(), QStringLiteral("mysqld.log")),
                     QStringLiteral("--skip-name-resolve"),
                     QStringLiteral("--character-set-server=utf8mb4"),
                     QStringLiteral("--collation-server=utf8mb4_general_ci")};
    if (::geteuid() == 0)
        args << QStringLiteral("--user=root");
    qint64 pid = 0;
    QProcess process;
    process.setProgram(server);
    process.setArguments(args);
    process.setWorkingDirectory(LocalDbFolder());
    // The first staff account's password is for the bootstrap here, not for the server.
    process.setProcessEnvironment(tz::ChildEnvironment());
    // The server writes its own log; nothing of it belongs on the program's terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached(&pid)) {
        *error = QStringLiteral("mariadbd could not be started");
        return false;
    }
    g_startedPid = pid;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        if (SocketAnswers(socket))
            return true;
        if (::kill(pid_t(pid), 0) != 0) {
            if (exited)
                *exited = true;
            break;
        }
        QThread::msleep(100);
    }
    *error = QStringLiteral("the local database server did not answer; see %1")
                 .arg(tz::JoinPath(LocalDbFolder(), QStringLiteral("mysqld.log")));
    return false;
}

bool CreateAccount(SocketSession& session, const QString& user, const QString& password, const QStringList& hosts,
                   const QString& grants)
{
    for (const QString& host : hosts) {
        const QString account = QStringLiteral("%1@%2").arg(Quoted(session.handle(), user), Quoted(session.handle(), host));
        if (!session.Run(QStringLiteral("CREATE USER IF NOT EXISTS %1").arg(account))
            || !session.Run(QStringLiteral("ALTER USER %1 IDENTIFIED BY %2").arg(account, Quoted(session.handle(), password)))
            || !session.Run(grants.arg(account)))
            return false;
    }
    return true;
}

bool WriteOwnerOnlyFile(const QString& path, const QByteArray& content)
{
    const mode_t oldMask = ::umask(077);
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    file.close();
    ::umask(oldMask);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return ok;
}

// Password of the first staff account: from the environment, or generated and kept in an owner-only file.
QString FirstStaffPassword()
{
    QString password = qEnvironmentVariable("TESK_ZIRURE_ADMIN_PASSWORD");
    if (!password.isEmpty()) {
        std::fprintf(stderr, "Tesk-Zirure: log in as \"administrator\" with the password of TESK_ZIRURE_ADMIN_PASSWORD.\n");
        return password;
    }
    password = RandomPassword();
    const QString note = tz::JoinPath(DbProgramFolder(), QStringLiteral("FirstLogin.txt"));
    WriteOwnerOnlyFile(note, QStringLiteral("administrator\n%1\n").arg(password).toUtf8());
    // Where the password is, never the password: a terminal's scroll-back is no place for it.
    std::fprintf(stderr, "Tesk-Zirure: log in as \"administrator\"; the first password is in %s (readable by you only).\n",
                 QFile::encodeName(note).constData());
    return password;
}

// First column of the first row as a number; -1 when the select fails.
int CountOf(CDBConnection& db, const QString& sql, const QStringList& params)
{
    CDBQuery query(db);
    if (!query.Open(sql, params) || !query.MoveNext())
        return -1;
    return query.GetIntValue();
}

// First start: databases, creation scripts, the program's accounts and the first staff account.
bool Bootstrap(const QString& socket, const QString& host, int port, QString* error, bool* createdStaff)
{
    *createdStaff = false;
    SocketSession session(socket);
    if (!session.ok()) {
        *error = session.error();
        return false;
    }
    const DbAccount current = ReadDbAccount();
    const QString user = current.user.isEmpty() ? QStringLiteral("tesk") : current.user;
    const DbAccount currentAdmin = ReadDbAdminAccount();
    const QString adminUser = currentAdmin.user.isEmpty() ? QStringLiteral("root") : currentAdmin.user;
    if (!IsPlainName(user) || !IsPlainName(adminUser)) {
        *error = QStringLiteral("database account names may hold only letters, digits and '_'");
        return false;
    }
    for (const char* db : {"virivedoza", "virivedoza01", "reservation"})
        if (!session.Run(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4").arg(QLatin1String(db)))) {
            *error = session.error();
            return false;
        }
    QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};
    const QHostAddress address(host);
    if (!address.isNull() && !address.isLoopback())
        hosts << QStringLiteral("%");
    const QString password = RandomPassword();
    const QString adminPassword = RandomPassword();
    if (password.isEmpty() || adminPassword.isEmpty()
        || !CreateAccount(session, user, password, hosts,
                          QStringLiteral("GRANT ALL PRIVILEGES ON virivedoza.* TO %1"))
        || !CreateAccount(session, user, password, hosts, QStringLiteral("GRANT ALL PRIVILEGES ON virivedoza01.* TO %1"))
        || !CreateAccount(session, user, password, hosts, QStringLiteral("GRANT ALL PRIVILEGES ON reservation.* TO %1"))
        || !CreateAccount(session, adminUser, adminPassword,
                          {QStringLiteral("127.0.0.1"), QStringLiteral("::1")},
                          QStringLiteral("GRANT ALL PRIVILEGES ON *.* TO %1 WITH GRANT OPTION"))) {
        *error = session.error();
        return false;
    }
    WriteDbAccount({user, password});
    WriteDbAdminAccount({adminUser, adminPassword});

    // Tables only into databases that have none yet, and the first staff account only into an empty staff
    // table, so that a bootstrap cut short can run again.
    const std::pair<const char*, bool> databases[] = {{"virivedoza", false}, {"virivedoza01", false}, {"reservation", true}};
    QString staffPassword;
    for (const auto& [name, reservation] : databases) {
        CDBConnection db(DB_KIND_MYSQL);
        if (!db.Connect(host, QString::fromLatin1(name), port, user, password)) {
            *error = db.GetDBErrorText();
            return false;
        }
        const int tables = CountOf(db, QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                                      "table_schema = ?"),
                                   {QString::fromLatin1(name)});
        if (tables < 0 || (tables == 0 && !(reservation ? CreateReservationSchema(db, error) : CreateBaseSchema(db, error)))) {
            if (tables < 0)
                *error = db.GetDBErrorText();
            return false;
        }
        if (reservation)
            continue;
        // Up to the program's schema before anything uses it (the login's password date and audit rows).
        UpgradeSchemaNow(&db, QString::fromLatin1(name), 0);
        // The image store of a new local installation: the usual drive default, which lies below the program folder.
        const QString store = QStringLiteral("E:\\DICOM");
        CDBQuery storeRow(db);
        if (!storeRow.Execute(QStringLiteral("UPDATE setting SET IMAGE_PATH = ? WHERE SET_ID = '0' AND "
                                             "(IMAGE_PATH IS NULL OR IMAGE_PATH = '')"),
                              {store})) {
            *error = storeRow.GetErrorMessage();
            return false;
        }
        QDir().mkpath(tz::ToNativePath(store));
        const int staff = CountOf(db, QStringLiteral("SELECT COUNT(*) FROM staff"), {});
        if (staff < 0) {
            *error = QStringLiteral("table staff cannot be read in %1").arg(QLatin1String(name));
            return false;
        }
        if (staff > 0)
            continue;
        if (staffPassword.isEmpty())
            staffPassword = FirstStaffPassword();
        CDBQuery insert(db);
        if (!insert.Execute(QStringLiteral("INSERT INTO staff (staff_id, staff_pwd, staff_authority, staff_name) "
                                           "VALUES (?, ?, ?, ?)"),
                            {QStringLiteral("administrator"), HashStaffPassword(staffPassword), QStringLiteral("S"),
                             QStringLiteral("administrator")})) {
            *error = insert.GetErrorMessage();
            return false;
        }
        *createdStaff = true;
    }
    return true;
}

// The program's server kind follows from an absent key; the chart bridge, reading the same file, needs it written.
void NameTheServerKind()
{
    if (DbIniString(QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"), QString()).trimmed().isEmpty())
        WriteDbKindSetting(DB_KIND_MYSQL);
}
} // namespace

QString LocalDbDataFolder()
{
    return tz::JoinPath(LocalDbFolder(), QStringLiteral("data"));
}

bool IsLocalDbHost(const QString& host)
{
    const QString h = host.trimmed();
    if (h.isEmpty() || h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(h);
    if (address.isNull())
        return h.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0;
    if (address.isLoopback())
        return true;
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
        if (own.isEqual(address))
            return true;
    return false;
}

namespace {
enum class PortAnswer { Connected, Refused, NoAnswer };

PortAnswer TryPort(const QString& host, int port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ? QStringLiteral("127.0.0.1") : host,
                         quint16(port));
    const bool connected = socket.waitForConnected(timeoutMs);
    const bool refused = !connected && socket.error() == QAbstractSocket::ConnectionRefusedError;
    socket.abort();
    return connected ? PortAnswer::Connected : refused ? PortAnswer::Refused : PortAnswer::NoAnswer;
}

// Whether something listens on the port. Only a refused connection says nothing does: a connect that outlasts the
// wait (a busy server whose queue is full, or this process starved of time) still counts as taken.
bool IsPortTaken(const QString& host, int port, int timeoutMs)
{
    return TryPort(host, port, timeoutMs) != PortAnswer::Refused;
}
} // namespace

bool IsDbPortAnswering(const QString& host, int port, int timeoutMs)
{
    return TryPort(host, port, timeoutMs) == PortAnswer::Connected;
}

bool EnsureLocalDatabaseServer(QString* error)
{
    QString ignored;
    QString& err = error ? *error : ignored;
    err.clear();
    if (ReadDbKindSetting() != DB_KIND_MYSQL)
        return true;
    const QString host = ReadDbServerHost();
    int port = ReadDbServerPort();
    if (!IsLocalDbHost(host))
        return true;
    const QString marker = tz::JoinPath(LocalDbFolder(), QStringLiteral("bootstrap.done"));
    // With no server set, another program's server on the usual port (the system's own MariaDB, say) is not
    // ours to use: our server takes the next free port.
    const bool serverSet = !DbIniString(QStringLiteral("SERVER"), QStringLiteral("IP"), QString()).trimmed().isEmpty();
    // The next port near `from` that no server answers on; 0 when there is none.
    auto nextFreePort = [&host](int from) {
        for (int candidate = from + 1; candidate < from + 100 && candidate < 65536; ++candidate)
            if (!IsPortTaken(host, candidate, 200))
                return candidate;
        return 0;
    };
    // Until the first start is done, with no server set, the port is ours to choose.
    const bool portOurs = !serverSet && !QFile::exists(marker) && !SocketAnswers(SocketPath());
    const bool portChosenHere = portOurs && IsPortTaken(host, port, 1000);
    if (portChosenHere) {
        const int freePort = nextFreePort(port);
        if (!freePort) {
            err = QStringLiteral("no free port for the local database server near %1").arg(port);
            return false;
        }
        port = freePort;
    }
    if (IsDbPortAnswering(host, port) && (QFile::exists(marker) || !QFile::exists(LocalDbDataFolder()))) {
        if (QFile::exists(marker))
            NameTheServerKind();
        return true;
    }
    QDir().mkpath(LocalDbFolder());
    ::chmod(QFile::encodeName(LocalDbFolder()).constData(), 0700);
    const QString socket = SocketPath();
    if (!SocketAnswers(socket)) {
        if (!QFileInfo::exists(tz::JoinPath(LocalDbDataFolder(), QStringLiteral("mysql")))
            && !InstallDataFolder(LocalDbDataFolder(), &err))
            return false;
        const QHostAddress address(host);
        const QString bind = address.isNull() ? QStringLiteral("127.0.0.1") : host;
        bool exited = false;
        bool started = StartServer(LocalDbDataFolder(), socket, bind, port, &err, &exited);
        // A port found free may be taken before the server binds it (another program starting at the same
        // moment, or the local end of some program's outgoing connection, which answers no connect): a port
        // that is ours to choose is then moved on, a few times.
        for (int attempt = 0; !started && exited && portOurs && attempt < 5; ++attempt) {
            const int next = nextFreePort(port);
            if (!next)
                break;
            port = next;
            started = StartServer(LocalDbDataFolder(), socket, bind, port, &err, &exited);
        }
        if (!started)
            return false;
    }
    if (!QFile::exists(marker)) {
        const QString connectHost = QHostAddress(host).isNull() ? QStringLiteral("127.0.0.1") : host;
        bool createdStaff = false;
        if (!Bootstrap(socket, connectHost, port, &err, &createdStaff))
            return false;
        // The login's user field starts from the last user; on a new installation that is the account just made,
        // not the login's built-in default.
        if (createdStaff && DbIniString(QStringLiteral("Login"), QStringLiteral("ID"), QString()).trimmed().isEmpty())
            DbIniWrite(QStringLiteral("Login"), QStringLiteral("ID"), QStringLiteral("administrator"));
        WriteOwnerOnlyFile(marker, QDate::currentDate().toString(Qt::ISODate).toLatin1());
    }
    // A first run with no server set goes straight to the login with the server it now has.
    if (DbIniString(QStringLiteral("SERVER"), QStringLiteral("IP"), QString()).trimmed().isEmpty()) {
        DbIniWrite(QStringLiteral("SERVER"), QStringLiteral("IP"), host);
        DbIniWrite(QStringLiteral("SERVER"), QStringLiteral("DBPORT"), QString::number(port));
    }
    NameTheServerKind();
    return true;
}

void StopLocalDatabaseServer()
{
    if (g_startedPid <= 0)
        return;
    ::kill(pid_t(g_startedPid), SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (::kill(pid_t(g_startedPid), 0) == 0 && timer.elapsed() < 60000)
        QThread::msleep(100);
    g_startedPid = 0;
}
