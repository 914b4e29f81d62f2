#pragma once
// The HL7 listener of the search tab window: a hospital system pushes patients as HL7 v2 messages over TCP with
// MLLP framing. Each message is read whole, its PID patient stored as a new order, and answered with a truthful
// acknowledgement (AA stored, AE not stored, AR not HL7); then the reservation list is refilled and the search tab
// brought forward. One job serves every open connection side by side, the messages of each in the order they came;
// it never waits for a person: what went wrong is answered AE, logged, and shown in at most one non-modal notice
// per kind at a time.
//
// Safety: the default address listens on loopback only; an address set explicitly serves only the peers listed in
// [HL7] AllowedPeers (others are closed unanswered and logged). A message is capped in size, and so is the number
// of open connections (the one silent longest makes room for a new one).
#include "JobRunner.h"
#include "OrderListener.h"
#include "SharedRecords.h"
#include "TcpSocket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class COrderDesk;
class CSWSearchWnd;
class HL7RuleCache;
class QMessageBox;

struct HL7_LISTEN_SETTINGS {
    QString ip = QStringLiteral("127.0.0.1");   // [HL7] IP
    int port = 5452;                            // [HL7] Port
    QStringList allowedPeers;                   // [HL7] AllowedPeers: dotted IPv4 addresses
    QString ruleFolder;                         // where segDefs.251 and msgRules.251 are
    int maxMessageBytes = 1 << 20;
    int unframedEndMs = 1000;   // an unframed message ends when its sender is silent this long
    int idleCloseMs = 60000;    // a connection silent this long is closed
    int sendTimeoutMs = 10000;
    int maxConnections = 64;    // open at once
};

// [HL7] of the main settings file; the rule folder is the program folder.
HL7_LISTEN_SETTINGS ReadHL7ListenSettings();
// The address to bind for the IP setting: "127.0.0.1" as it stands (loopback only), any other name or address
// resolved to dotted IPv4. False when it cannot be resolved.
bool HL7BindAddress(const QString& ip, QString* address, QString* error);
// Writes the rule files the program ships into folder where missing (a clinic's own copy stays). False when one
// is missing and could not be written.
bool InstallHL7RuleFiles(const QString& folder);

// What became of one received message.
struct HL7_HANDLED {
    QByteArray reply;        // the acknowledgement's wire text (unframed)
    QByteArray ackCode;      // "AA", "AE" or "AR"
    bool noPatient = false;  // HL7, but without a PID segment
    bool notStored = false;  // a patient the store failed or refused
    QString failure;         // what the store said went wrong
    bool stored = false;     // the order was stored
    PATIENT_TABLE order;     // the order as stored
};

class CHL7Listener : public QObject, public IOrderListener {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString&)>;
    // window may be null (no tab to bring forward); log null: the desk's day log.
    CHL7Listener(COrderDesk* desk, CSWSearchWnd* window, HL7_LISTEN_SETTINGS settings, LogSink log = {});
    // Stops listening and waits (bounded) for the message in hand, serving its calls to this thread.
    ~CHL7Listener() override;

    // GUI thread: installs the rule files, binds and listens, and starts the job. False (logged) when the address
    // cannot be resolved or bound.
    bool Start(QString* error = nullptr);
    // The port listened on (the one chosen when 0 was set).
    int Port() const { return m_socket.Port(); }
    QString Address() const { return m_socket.Address(); }
    tz::JobHandle Job() const { return m_job; }
    int MessagesHandled() const { return m_nHandled.load(); }

    // The job's work: accepts connections and serves them until cancelled.
    int HL7ReadThreadProc(tz::JobContext& job);
    // One message, on the listener's thread: read, stored, answered (the reply is not sent here).
    HL7_HANDLED HandleMessage(const QByteArray& bytes);

private:
    // The kinds of failure the screen is told of.
    enum class NoticeKind { NoPatient, NotStored, Count };
    struct Peer;
    // Reads what came on the connection; false when it is to be closed.
    bool ReadPeer(Peer& peer);
    // Answers the next whole framed message of the connection; false when none waited.
    bool AnswerNextFramed(Peer& peer, tz::JobContext& job);
    // After the reads and answers: the sender's end, an oversized message, silence. False when it is to be closed.
    bool SettlePeer(Peer& peer, tz::JobContext& job);
    int NextWaitMs(const std::vector<std::unique_ptr<Peer>>& peers) const;
    void AcceptPending(std::vector<std::unique_ptr<Peer>>& peers, qint64* acceptPausedUntil,
                       const QElapsedTimer& clock);
    bool Answer(tz::TcpConnection& connection, const QByteArray& message, tz::JobContext& job);
    void FollowUp(const HL7_HANDLED& handled, tz::JobContext& job);
    // GUI thread: the reservation list refilled, the search page brought forward, the orders' rows rewritten.
    void RefillAndShow();
    // GUI thread: a non-modal notice of that kind, unless one is shown already.
    void ShowNotice(NoticeKind kind, const QString& text);
    bool PeerAllowed(const QString& peer) const;
    QString FreeApplyNo();
    // The order numbers from applyNo on that are taken, read again when the last read is older than a moment.
    void ReadTakenApplyNos(const QString& applyNo);
    void Log(const QString& text) const;

    COrderDesk* m_pDesk;
    CSWSearchWnd* m_pWindow;
    HL7_LISTEN_SETTINGS m_settings;
    LogSink m_log;
    tz::TcpListener m_socket;
    tz::JobHandle m_job;
    QString m_strLastApplyNo;
    std::unique_ptr<HL7RuleCache> m_rules;   // the listener's thread, as the rest below
    QSet<QString> m_takenApplyNos;
    QString m_strTakenFrom;
    QElapsedTimer m_takenRead;
    std::atomic<int> m_nHandled{0};
    QMutex m_refillLock;
    std::vector<PATIENT_TABLE> m_refillOrders;
    bool m_bRefillPosted = false;
    QElapsedTimer m_lastRefill;   // GUI thread
    QPointer<QMessageBox> m_notices[int(NoticeKind::Count)];   // GUI thread
};

// The search tab windows made from now on start a listener when [HL7] IP is not empty.
void InstallHL7Listener();
