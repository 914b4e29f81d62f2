/*
 * Carries messages between processes as text lines over a local socket. The client formats a
 * message and waits; the server reads whole lines, parses each one, passes it to the handler and
 * writes the handler's number back on the same connection. Parsing and formatting are two sides of
 * one line format and have to change together. Apart from that, a mutex-guarded table hands out
 * process-wide numbers for message names.
 */
#include "ExternalMessages.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <mutex>
#include <unistd.h>

bool ParseExternalMessage(const QByteArray& rawLine, ExternalMessage* out)
{
    // Splitting on single spaces makes the part count strict: two spaces in a row give an empty
    // part, so "MSG  Foo 1 2" has five parts and is refused. A name with a space in it fails the
    // same way. When parsing fails, out may already be partly filled.
    const QList<QByteArray> parts = rawLine.trimmed().split(' ');
    bool ok1 = false, ok2 = false, ok3 = true;
    if (parts.size() == 4 && parts[0] == "MSG") {
        out->kind = ExternalMessage::Registered;
        out->name = QString::fromUtf8(parts[1]);
        out->wParam = quintptr(parts[2].toULongLong(&ok1));
        out->lParam = qintptr(parts[3].toLongLong(&ok2));
        return ok1 && ok2 && !out->name.isEmpty();
    }
    // The data part is optional because formatting leaves it out when empty: "COPYDATA 7 0" has
    // three parts and gives empty data, with ok3 still true from its start value.
    if ((parts.size() == 3 || parts.size() == 4) && parts[0] == "COPYDATA") {
        out->kind = ExternalMessage::CopyData;
        out->dwData = parts[1].toUInt(&ok1);
        out->wParam = quintptr(parts[2].toULongLong(&ok2));
        out->data.clear();
        if (parts.size() == 4) {
            auto r = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
            ok3 = bool(r);
            if (ok3)
                out->data = *r;
        }
        return ok1 && ok2 && ok3;
    }
    return false;
}

QByteArray FormatExternalMessage(const ExternalMessage& msg)
{
    if (msg.kind == ExternalMessage::Registered)
        return "MSG " + msg.name.toUtf8() + ' ' + QByteArray::number(qulonglong(msg.wParam)) + ' ' +
               QByteArray::number(qlonglong(msg.lParam)) + '\n';
    QByteArray line = "COPYDATA " + QByteArray::number(msg.dwData) + ' ' + QByteArray::number(qulonglong(msg.wParam));
    if (!msg.data.isEmpty())
        line += ' ' + msg.data.toBase64();
    return line + '\n';
}

QString ExternalMessageSocketName()
{
    const QString env = qEnvironmentVariable("TESK_ZIRURE_SOCKET");
    if (!env.isEmpty())
        return env;
    return QStringLiteral("tesk-zirure-%1").arg(uint(getuid()));
}

ExternalMessageServer::ExternalMessageServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);  // this user only
    connect(m_server, &QLocalServer::newConnection, this, &ExternalMessageServer::OnNewConnection);
}

ExternalMessageServer::~ExternalMessageServer() = default;

bool ExternalMessageServer::Listen(const QString& name)
{
    if (m_server->listen(name))
        return true;
    // The name is only taken over after the probe got no connection within 500 ms; removing it
    // without asking would cut a running instance off from its clients.
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // A live program answers; a dead one left only its socket file.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            m_strError = QStringLiteral("another instance listens on ") + name;
            return false;
        }
        QLocalServer::removeServer(name);
        if (m_server->listen(name))
            return true;
    }
    m_strError = m_server->errorString();
    return false;
}

QString ExternalMessageServer::ServerName() const
{
    return m_server->fullServerName();
}

void ExternalMessageServer::OnNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained. Each socket
    // deletes itself once it is disconnected.
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::readyRead, this, [this, s] { OnReadyRead(s); });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

void ExternalMessageServer::OnReadyRead(QLocalSocket* s)
{
    constexpr qint64 kMaxLine = 1 << 20;  // a notice is small; refuse floods
    // Data can arrive as half a line or as several lines at once. Only complete lines are taken;
    // the rest stays in the socket's buffer until the next readyRead.
    while (s->canReadLine()) {
        const QByteArray line = s->readLine(kMaxLine);
        ExternalMessage msg;
        // A malformed line is answered too, so the client does not wait for its timeout, and the
        // lines after it are still served.
        if (!ParseExternalMessage(line, &msg)) {
            s->write("ERR\n");
            continue;
        }
        const long r = m_handler ? m_handler(msg) : 0;
        s->write("OK " + QByteArray::number(qlonglong(r)) + '\n');
    }
    // What is left after the loop is an unfinished line; beyond 1048576 bytes the connection is
    // dropped.
    if (s->bytesAvailable() > kMaxLine)
        s->abort();
}

// The timeout applies to each wait separately, so the whole call can take longer than timeoutMs.
// When it returns false, *result is left untouched.
bool SendExternalMessage(const QString& serverName, const ExternalMessage& msg, long* result, int timeoutMs)
{
    QLocalSocket s;
    s.connectToServer(serverName);
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write(FormatExternalMessage(msg));
    if (!s.waitForBytesWritten(timeoutMs))
        return false;
    while (!s.canReadLine()) {
        if (!s.waitForReadyRead(timeoutMs))
            return false;
    }
    const QByteArray answer = s.readLine().trimmed();
    if (!answer.startsWith("OK "))
        return false;
    if (result)
        *result = long(answer.mid(3).toLongLong());
    return true;
}

namespace {
std::mutex g_regMutex;
QMap<QString, unsigned> g_registered;
}

unsigned RegisterWindowMessage(const QString& name)
{
    std::lock_guard<std::mutex> lock(g_regMutex);
    auto it = g_registered.find(name);
    if (it != g_registered.end())
        return it.value();
    // Entries are never removed, so the table size is the next free number: the first name gets
    // 0xC000, the second 0xC001. Removing entries would make numbers repeat.
    const unsigned n = 0xC000u + unsigned(g_registered.size());
    g_registered.insert(name, n);
    return n;
}

unsigned LookupRegisteredMessage(const QString& name)
{
    std::lock_guard<std::mutex> lock(g_regMutex);
    return g_registered.value(name, 0u);
}
