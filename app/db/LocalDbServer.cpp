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

#include <QCoreApplication>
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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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
    bool Run(const QString& sql, quint64* rows = nullptr)
    {
        const QByteArray text = sql.toUtf8();
        if (mysql_real_query(m_h, text.constData(), (unsigned long)text.size()) != 0) {
            m_error = QString::fromUtf8(mysql_error(m_h));
            return false;
        }
        MYSQL_RES* res = mysql_store_result(m_h);
        if (rows)
            *rows = res ? mysql_num_rows(res) : 0;
        if (res)
            mysql_free_result(res);
        return true;
    }
    // Statements separated by ";" in one round trip; stops at the first that fails.
    bool RunBatch(const QString& sql)
    {
        mysql_set_server_option(m_h, MYSQL_OPTION_MULTI_STATEMENTS_ON);
        const QByteArray text = sql.toUtf8();
        bool ok = mysql_real_query(m_h, text.constData(), (unsigned long)text.size()) == 0;
        while (ok) {
            if (MYSQL_RES* res = mysql_store_result(m_h))
                mysql_free_result(res);
            const int next = mysql_next_result(m_h);
            if (next < 0)
                break;
            ok = next == 0;
        }
        if (!ok)
            m_error = QString::fromUtf8(mysql_error(m_h));
        mysql_set_server_option(m_h, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
        return ok;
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

bool SystemTablesReadable(const QString& socket)
{
    SocketSession session(socket);
    quint64 rows = 0;
    return session.ok() && session.Run(QStringLiteral("SELECT user FROM mysql.global_priv"), &rows) && rows > 0;
}

bool InstallDataFolder(const QString& dataFolder, QString* error, const QString& tempFolder = TempFolder())
{
    const QString tool = FindServerTool(QStringLiteral("mariadb-install-db"));
    if (tool.isEmpty()) {
        *error = QStringLiteral("mariadb-install-db was not found (package mariadb-server)");
        return false;
    }
    // A temporary folder of its own: servers set up at the same time must not share temporary file names.
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataFolder,
                     QStringLiteral("--tmpdir=") + tempFolder,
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
        // A short wait: a new server answers within a second, and every step of the wait adds to the start.
        QThread::msleep(10);
    }
    *error = QStringLiteral("the local database server did not answer; see %1")
                 .arg(tz::JoinPath(LocalDbFolder(), QStringLiteral("mysqld.log")));
    return false;
}

// The statements that make or update one account on each host with its grants.
QString AccountStatements(MYSQL* h, const QString& user, const QString& password, const QStringList& hosts,
                          const QStringList& grants)
{
    QString sql;
    for (const QString& host : hosts) {
        const QString account = QStringLiteral("%1@%2").arg(Quoted(h, user), Quoted(h, host));
        sql += QStringLiteral("CREATE USER IF NOT EXISTS %1;\nALTER USER %1 IDENTIFIED BY %2;\n").arg(account, Quoted(h, password));
        for (const QString& grant : grants)
            sql += grant.arg(account) + QStringLiteral(";\n");
    }
    return sql;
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

QString SocketUser()
{
    return ::geteuid() == 0 ? QStringLiteral("root") : OsUserName();
}

const char kTemplateStamp[] = "template.stamp";

// What a data folder was made for: the server program (its version) and the account the socket lets in. A
// template made for another server or user is not used.
QByteArray TemplateStampText()
{
    const QFileInfo server(FindServerTool(QStringLiteral("mariadbd")));
    return QStringLiteral("server %1 %2 %3\nsocket-user %4\n")
        .arg(server.canonicalFilePath())
        .arg(server.size())
        .arg(server.lastModified().toMSecsSinceEpoch())
        .arg(SocketUser())
        .toUtf8();
}

bool IsUsableTemplate(const QString& folder)
{
    QFile stamp(tz::JoinPath(folder, QLatin1String(kTemplateStamp)));
    return QFileInfo(tz::JoinPath(folder, QStringLiteral("mysql"))).isDir() && stamp.open(QIODevice::ReadOnly)
           && stamp.readAll() == TemplateStampText();
}

// The first start's own template, below the program folder; a build or install step may put one next to the
// executable instead.
QString OwnTemplateFolder()
{
    return tz::JoinPath(LocalDbFolder(), QStringLiteral("template"));
}

QString UsableTemplateFolder()
{
    QStringList candidates{OwnTemplateFolder()};
    if (QCoreApplication::instance())
        candidates << tz::JoinPath(QCoreApplication::applicationDirPath(), QStringLiteral("LocalDB/template"));
    for (const QString& folder : candidates)
        if (IsUsableTemplate(folder))
            return folder;
    return QString();
}

// Zero runs left as holes: most of a new server's log file is zeros, and copies then skip them.
void PunchZeroHoles(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    constexpr off_t kChunk = 64 * 1024;
    QByteArray buffer(kChunk, '\0');
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), kChunk, at);
        if (n <= 0)
            break;
        if (n == kChunk && std::all_of(buffer.constBegin(), buffer.constEnd(), [](char c) { return c == 0; }))
            ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, kChunk);
        at += n;
    }
    ::close(fd);
}

// Copies one file's data regions only; the holes are allocated again so the copy is laid out as the original was
// before its holes were punched.
bool CopyFileData(const QString& from, const QString& to, mode_t mode)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    struct stat st {};
    bool ok = out >= 0 && ::fstat(in, &st) == 0 && ::fchmod(out, mode) == 0;
    for (off_t data = 0; ok && data < st.st_size;) {
        data = ::lseek(in, data, SEEK_DATA);
        if (data < 0) {
            ok = errno == ENXIO;  // only holes from here on
            break;
        }
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        ok = hole > data;
        for (off_t at = data; ok && at < hole;) {
            off_t inAt = at, outAt = at;
            ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, size_t(hole - at), 0);
            if (n < 0) {
                // Between some file systems the kernel copies nothing: by hand then.
                char buffer[64 * 1024];
                n = ::pread(in, buffer, size_t(std::min<off_t>(hole - at, sizeof buffer)), at);
                if (n > 0 && ::pwrite(out, buffer, size_t(n), at) != n)
                    n = -1;
            }
            ok = n > 0;
            at += ok ? n : 0;
        }
        data = hole;
    }
    ok = ok && ::ftruncate(out, st.st_size) == 0;
    if (ok && st.st_size > 0)
        ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, st.st_size);
    if (out >= 0)
        ::close(out);
    ::close(in);
    return ok;
}

bool CopyTree(const QString& from, const QString& to)
{
    if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0)
        return false;
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = tz::JoinPath(to, entry.fileName());
        struct stat st {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            if (!CopyTree(entry.filePath(), target))
                return false;
        } else if (S_ISREG(st.st_mode) && entry.fileName() != QLatin1String(kTemplateStamp)) {
            if (!CopyFileData(entry.filePath(), target, st.st_mode & 0777))
                return false;
        }
    }
    return true;
}

// Made under a temporary name and renamed into place: a start cut short never leaves half a template.
bool MakeTemplate(const QString& folder, QString* error)
{
    const QFileInfo where(folder);
    const QDir parent = where.dir();
    // What an earlier start cut short left behind.
    for (const QString& name : parent.entryList({where.fileName() + QStringLiteral(".part-*")}, QDir::Dirs)) {
        const pid_t owner = pid_t(name.section(QLatin1Char('-'), -1).toLongLong());
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0)
            QDir(parent.filePath(name)).removeRecursively();
    }
    const QString part = QStringLiteral("%1.part-%2").arg(folder).arg(::getpid());
    QDir(part).removeRecursively();
    const QString temp = parent.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temp);
    if (!InstallDataFolder(part, error, temp))
        return false;
    for (const QString& name : {QStringLiteral("ib_logfile0"), QStringLiteral("ibdata1")})
        PunchZeroHoles(tz::JoinPath(part, name));
    if (!WriteOwnerOnlyFile(tz::JoinPath(part, QLatin1String(kTemplateStamp)), TemplateStampText())) {
        QDir(part).removeRecursively();
        *error = QStringLiteral("the database template could not be written");
        return false;
    }
    if (QFileInfo::exists(folder)) {
        const QString old = QStringLiteral("%1.old-%2").arg(folder).arg(::getpid());
        if (QDir().rename(folder, old))
            QDir(old).removeRecursively();
    }
    if (!QDir().rename(part, folder))
        QDir(part).removeRecursively();  // another start put one there first
    if (IsUsableTemplate(folder))
        return true;
    *error = QStringLiteral("the database template %1 could not be put in place").arg(folder);
    return false;
}

// A new data folder: a copy of the template (made now when there is none), or mariadb-install-db's own when that
// cannot be had. *templateUsed names the template copied.
bool CreateDataFolder(const QString& dataFolder, QString* templateUsed, QString* error)
{
    templateUsed->clear();
    QString folder = UsableTemplateFolder();
    QString ignored;
    if (folder.isEmpty() && MakeTemplate(OwnTemplateFolder(), &ignored))
        folder = OwnTemplateFolder();
    if (!folder.isEmpty()) {
        const QString part = QStringLiteral("%1.part-%2").arg(dataFolder).arg(::getpid());
        QDir(part).removeRecursively();
        if (CopyTree(folder, part) && QDir().rename(part, dataFolder)) {
            *templateUsed = folder;
            return true;
        }
        QDir(part).removeRecursively();
    }
    return InstallDataFolder(dataFolder, error);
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
    QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};
    const QHostAddress address(host);
    if (!address.isNull() && !address.isLoopback())
        hosts << QStringLiteral("%");
    const QString password = RandomPassword();
    const QString adminPassword = RandomPassword();
    if (password.isEmpty() || adminPassword.isEmpty()) {
        *error = QStringLiteral("no random password could be made");
        return false;
    }
    QString accounts;
    for (const char* db : {"virivedoza", "virivedoza01", "reservation"})
        accounts += QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4;\n").arg(QLatin1String(db));
    accounts += AccountStatements(session.handle(), user, password, hosts,
                                  {QStringLiteral("GRANT ALL PRIVILEGES ON virivedoza.* TO %1"),
                                   QStringLiteral("GRANT ALL PRIVILEGES ON virivedoza01.* TO %1"),
                                   QStringLiteral("GRANT ALL PRIVILEGES ON reservation.* TO %1")});
    accounts += AccountStatements(session.handle(), adminUser, adminPassword,
                                  {QStringLiteral("127.0.0.1"), QStringLiteral("::1")},
                                  {QStringLiteral("GRANT ALL PRIVILEGES ON *.* TO %1 WITH GRANT OPTION")});
    if (!session.RunBatch(accounts)) {
        *error = session.error();
        return false;
    }
    WriteDbAccount({user, password});
    WriteDbAdminAccount({adminUser, adminPassword});

    // Tables only into databases that have none yet, and the first staff account only into an empty staff
    // table, so that a bootstrap cut short can run again.
    // The creation scripts of every database still without tables, sent in one batch.
    const std::pair<const char*, bool> databases[] = {{"virivedoza", false}, {"virivedoza01", false}, {"reservation", true}};
    QString schema;
    quint64 rows = 0;
    for (const auto& [name, reservation] : databases) {
        if (!session.Run(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = '%1' LIMIT 1")
                             .arg(QLatin1String(name)),
                         &rows)) {
            *error = session.error();
            return false;
        }
        if (rows > 0)
            continue;
        const QStringList statements = CreationScriptStatements(reservation ? QStringLiteral(":/db/create_reservation.sql")
                                                                             : QStringLiteral(":/db/create_base.sql"));
        if (statements.isEmpty()) {
            *error = QStringLiteral("a creation script is missing");
            return false;
        }
        schema += QStringLiteral("USE %1;\n").arg(QLatin1String(name)) + statements.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    if (!schema.isEmpty() && !session.RunBatch(schema)) {
        *error = session.error();
        return false;
    }
    QString staffPassword, staffHash;
    for (const auto& [name, reservation] : databases) {
        if (reservation)
            continue;
        CDBConnection db(DB_KIND_MYSQL);
        if (!db.Connect(host, QString::fromLatin1(name), port, user, password)) {
            *error = db.GetDBErrorText();
            return false;
        }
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
        // One hash for both databases: each is slow by design.
        if (staffPassword.isEmpty()) {
            staffPassword = FirstStaffPassword();
            staffHash = HashStaffPassword(staffPassword);
        }
        CDBQuery insert(db);
        if (!insert.Execute(QStringLiteral("INSERT INTO staff (staff_id, staff_pwd, staff_authority, staff_name) "
                                           "VALUES (?, ?, ?, ?)"),
                            {QStringLiteral("administrator"), staffHash, QStringLiteral("S"),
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
        QString templateUsed;
        if (!QFileInfo::exists(tz::JoinPath(LocalDbDataFolder(), QStringLiteral("mysql")))
            && !CreateDataFolder(LocalDbDataFolder(), &templateUsed, &err))
            return false;
        const QHostAddress address(host);
        const QString bind = address.isNull() ? QStringLiteral("127.0.0.1") : host;
        bool exited = false;
        bool started = StartServer(LocalDbDataFolder(), socket, bind, port, &err, &exited);
        // A template that gives no working server (damaged, or made by a server that reads it otherwise) is
        // dropped, and the data folder made afresh.
        if (!templateUsed.isEmpty() && (!started || !SystemTablesReadable(socket))) {
            if (exited)
                g_startedPid = 0;  // gone already; its number may be another process's by now
            StopLocalDatabaseServer();
            QDir(LocalDbDataFolder()).removeRecursively();
            if (templateUsed == OwnTemplateFolder())
                QDir(templateUsed).removeRecursively();
            if (!InstallDataFolder(LocalDbDataFolder(), &err))
                return false;
            started = StartServer(LocalDbDataFolder(), socket, bind, port, &err, &exited);
        }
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

bool PrepareLocalDbTemplate(const QString& folder, QString* error)
{
    QString ignored;
    QString& err = error ? *error : ignored;
    if (IsUsableTemplate(folder))
        return true;
    QDir().mkpath(QFileInfo(folder).path());
    return MakeTemplate(folder, &err);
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
