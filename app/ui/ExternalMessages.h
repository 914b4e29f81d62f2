#pragma once
// Messages from other programs: registered window messages (by name) and WM_COPYDATA arrive over a per-user
// local socket. One request per line, answered with "OK <result>" once the frame has handled it:
//   MSG <name> <wParam> <lParam>
//   COPYDATA <dwData> <wParam> <base64 data>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

struct ExternalMessage {
    enum Kind { Registered, CopyData } kind = Registered;
    QString name;
    quintptr wParam = 0;
    qintptr lParam = 0;
    quint32 dwData = 0;
    QByteArray data;
};

// Parses one request line; false for a malformed line.
bool ParseExternalMessage(const QByteArray& line, ExternalMessage* out);
QByteArray FormatExternalMessage(const ExternalMessage& msg);

// Socket name: $TESK_ZIRURE_SOCKET when set, else "tesk-zirure-<uid>".
QString ExternalMessageSocketName();

class ExternalMessageServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<long(const ExternalMessage&)>;
    explicit ExternalMessageServer(Handler handler, QObject* parent = nullptr);
    ~ExternalMessageServer() override;
    // Listens on the name (a stale socket file of a dead program is removed first).
    bool Listen(const QString& name);
    QString ServerName() const;
    QString LastError() const { return m_strError; }

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    Handler m_handler;
    QLocalServer* m_server = nullptr;
    QString m_strError;
};

// Client side, for tools and tests: sends one message and waits for the answer. False on no answer.
bool SendExternalMessage(const QString& serverName, const ExternalMessage& msg, long* result = nullptr,
                         int timeoutMs = 5000);

// Process-wide registered message numbers (0xC000 and up), the same number for the same name.
unsigned RegisterWindowMessage(const QString& name);
// The number of a registered name, 0 when the name was never registered in this process.
unsigned LookupRegisteredMessage(const QString& name);
