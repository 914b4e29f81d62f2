#include "HL7Listener.h"

#include "AppConfig.h"
#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "COrderDesk.h"
#include "DbBackend.h"
#include "FileUtil.h"
#include "HL7.h"
#include "HL7Intake.h"
#include "IniFile.h"
#include "OrderData.h"
#include "Paths.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const QString kSection = QStringLiteral("HL7");
const QString kDefaultIp = QStringLiteral("127.0.0.1");
constexpr int kBacklog = 64;
constexpr int kAcceptsPerTurn = 16;
constexpr int kAcceptPauseMs = 1000;
// The waits are cut into slices so that a stop is seen quickly.
constexpr int kSliceMs = 200;
// How long the window's end waits for the message in hand (a store may wait for the database).
constexpr int kStopWaitMs = 15000;
constexpr int kReadChunk = 65536;
// A free order number is searched this far past a taken one.
constexpr int kApplyNoTries = 1000;
// The numbers taken are read again after this long; one taken meanwhile is refused by the table's key.
constexpr qint64 kTakenReadGapMs = 250;
constexpr qint64 kRefillGapMs = 500;

} // namespace

// The resource's initialiser has external linkage: it cannot be declared inside the anonymous namespace.
static void InitRuleResources() { Q_INIT_RESOURCE(hl7_rules); }

HL7_LISTEN_SETTINGS ReadHL7ListenSettings()
{
    HL7_LISTEN_SETTINGS s;
    const QString ini = GetMainIniPath();
    s.ip = GetPrivateProfileString(kSection, QStringLiteral("IP"), kDefaultIp, ini).trimmed();
    s.port = GetPrivateProfileInt(kSection, QStringLiteral("Port"), 5452, ini);
    s.allowedPeers = GetPrivateProfileString(kSection, QStringLiteral("AllowedPeers"), QString(), ini)
                         .split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
    s.ruleFolder = tz::ProgramFolder();
    return s;
}

bool HL7BindAddress(const QString& ip, QString* address, QString* error)
{
    if (ip == kDefaultIp) {
        *address = kDefaultIp;
        return true;
    }
    return tz::ResolveIPv4(ip, address, error);
}

bool InstallHL7RuleFiles(const QString& folder)
{
    InitRuleResources();
    bool ok = true;
    for (const char* name : {"segDefs.251", "msgRules.251"}) {
        const QString path = tz::JoinPath(folder, QLatin1String(name));
        if (QFileInfo::exists(path))
            continue;
        if (QFile::copy(QStringLiteral(":/tz/hl7/") + QLatin1String(name), path))
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        else
            ok = false;
    }
    return ok;
}

CHL7Listener::CHL7Listener(COrderDesk* desk, CSWSearchWnd* window, HL7_LISTEN_SETTINGS settings, LogSink log)
    : m_pDesk(desk), m_pWindow(window), m_settings(std::move(settings)), m_log(std::move(log)),
      m_rules(std::make_unique<HL7RuleCache>(m_settings.ruleFolder, QStringLiteral(".251")))
{
}

CHL7Listener::~CHL7Listener()
{
    if (m_job.IsValid()) {
        m_job.Cancel();
        if (!WaitServingGuiCalls(m_job, kStopWaitMs))
            Log(QStringLiteral("[HL7] the listener did not stop in time"));
    }
    m_socket.Close();
    // Notices with a window go with it; one without would be left behind.
    for (const QPointer<QMessageBox>& notice : m_notices)
        if (notice && !notice->parent())
            notice->deleteLater();
}

void CHL7Listener::Log(const QString& text) const
{
    if (m_log)
        m_log(text);
    else if (m_pDesk)
        m_pDesk->WriteLog(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

bool CHL7Listener::Start(QString* error)
{
    QString why;
    QString address;
    if (!InstallHL7RuleFiles(m_settings.ruleFolder))
        Log(QStringLiteral("[HL7] the rule files could not be written to %1").arg(m_settings.ruleFolder));
    if (!HL7BindAddress(m_settings.ip, &address, &why)
        || !m_socket.Listen(address, m_settings.port, kBacklog, &why)) {
        Log(QStringLiteral("[HL7] not listening: %1").arg(why));
        if (error)
            *error = why;
        return false;
    }
    if (!tz::IsLoopbackIPv4(address))
        Log(QStringLiteral("[HL7] listening on %1:%2 for %3")
                .arg(address)
                .arg(m_socket.Port())
                .arg(m_settings.allowedPeers.isEmpty() ? QStringLiteral("no peer ([HL7] AllowedPeers is empty)")
                                                       : m_settings.allowedPeers.join(QLatin1Char(' '))));
    m_job = tz::JobRunner::Instance().Start(
        QStringLiteral("HL7 listener"), [this](tz::JobContext& job) { return QVariant(HL7ReadThreadProc(job)); },
        this);
    if (!m_job.IsValid()) {
        m_socket.Close();
        if (error)
            *error = QStringLiteral("the listener could not start");
        return false;
    }
    return true;
}

bool CHL7Listener::PeerAllowed(const QString& peer) const
{
    // On loopback only this machine can connect.
    return tz::IsLoopbackIPv4(m_socket.Address()) || m_settings.allowedPeers.contains(peer);
}

struct CHL7Listener::Peer {
    std::unique_ptr<tz::TcpConnection> connection;
    MllpBlockReader reader;
    QElapsedTimer quiet;    // since the last bytes or answer
    bool ended = false;     // the sender ended its side
    bool failed = false;    // an answer could not be sent: closed

    Peer(std::unique_ptr<tz::TcpConnection> c, int maxMessageBytes)
        : connection(std::move(c)), reader(maxMessageBytes)
    {
        quiet.start();
    }
};

int CHL7Listener::HL7ReadThreadProc(tz::JobContext& job)
{
    std::vector<std::unique_ptr<Peer>> peers;
    QElapsedTimer clock;
    clock.start();
    qint64 acceptPausedUntil = 0;
    while (!job.IsCancelled()) {
        std::vector<tz::TcpConnection*> connections;
        connections.reserve(peers.size());
        for (const auto& p : peers)
            connections.push_back(p->connection.get());
        const bool listen = clock.elapsed() >= acceptPausedUntil;
        bool pending = false;
        std::vector<char> readable;
        QString error;
        if (!tz::WaitForReadable(listen ? &m_socket : nullptr, connections, NextWaitMs(peers), &pending, &readable,
                                 &error)) {
            Log(QStringLiteral("[HL7] waiting for the senders failed: %1").arg(error));
            job.Token().SleepFor(kSliceMs);
            continue;
        }
        std::vector<char> open(peers.size(), 1);
        for (size_t i = 0; i < peers.size(); ++i)
            if (readable[i])
                open[i] = ReadPeer(*peers[i]);
        // One message of each connection in turn, so that a sender with many waiting holds the others up no more
        // than one message at a time.
        for (bool answered = true; answered && !job.IsCancelled();) {
            answered = false;
            for (size_t i = 0; i < peers.size(); ++i) {
                if (open[i] && AnswerNextFramed(*peers[i], job))
                    answered = true;
            }
        }
        if (job.IsCancelled())
            break;
        for (size_t i = 0; i < peers.size(); ++i)
            if (open[i])
                open[i] = SettlePeer(*peers[i], job);
        size_t kept = 0;
        for (size_t i = 0; i < peers.size(); ++i)
            if (open[i])
                peers[kept++] = std::move(peers[i]);
        peers.resize(kept);
        if (pending)
            AcceptPending(peers, &acceptPausedUntil, clock);
    }
    return 0;
}

int CHL7Listener::NextWaitMs(const std::vector<std::unique_ptr<Peer>>& peers) const
{
    qint64 wait = kSliceMs;
    for (const auto& p : peers) {
        const qint64 quiet = p->quiet.elapsed();
        if (p->reader.HasUnframed())
            wait = std::min(wait, m_settings.unframedEndMs - quiet);
        wait = std::min(wait, m_settings.idleCloseMs - quiet);
    }
    return int(std::max<qint64>(0, wait));
}

void CHL7Listener::AcceptPending(std::vector<std::unique_ptr<Peer>>& peers, qint64* acceptPausedUntil,
                                 const QElapsedTimer& clock)
{
    // A bounded number per turn, so that a flood of connections does not starve the open ones.
    for (int n = 0; n < kAcceptsPerTurn; ++n) {
        std::unique_ptr<tz::TcpConnection> connection;
        QString error;
        const tz::TcpListener::AcceptResult accepted = m_socket.Accept(0, &connection, &error);
        if (accepted == tz::TcpListener::AcceptResult::TimedOut)
            return;
        if (accepted == tz::TcpListener::AcceptResult::Failed) {
            // Out of descriptors, say: the open connections are served on, new ones wait a while, without
            // flooding the log.
            Log(QStringLiteral("[HL7] accept failed: %1").arg(error));
            *acceptPausedUntil = clock.elapsed() + kAcceptPauseMs;
            return;
        }
        if (!PeerAllowed(connection->PeerAddress())) {
            Log(QStringLiteral("[HL7] connection from %1 refused: not in [HL7] AllowedPeers")
                    .arg(connection->PeerAddress()));
            continue;
        }
        if (int(peers.size()) >= std::max(1, m_settings.maxConnections)) {
            // Connections left open and silent must not keep a sender out.
            auto longest = std::max_element(peers.begin(), peers.end(), [](const auto& a, const auto& b) {
                return a->quiet.elapsed() < b->quiet.elapsed();
            });
            Log(QStringLiteral("[HL7] %1 connections open: the one from %2, silent for %3 s, closed")
                    .arg(peers.size())
                    .arg((*longest)->connection->PeerAddress())
                    .arg((*longest)->quiet.elapsed() / 1000));
            peers.erase(longest);
        }
        peers.push_back(std::make_unique<Peer>(std::move(connection), m_settings.maxMessageBytes));
    }
}

bool CHL7Listener::ReadPeer(Peer& peer)
{
    QByteArray chunk;
    QString error;
    switch (peer.connection->Read(&chunk, kReadChunk, 0, &error)) {
    case tz::TcpConnection::ReadResult::Data:
        peer.reader.Append(chunk);
        peer.quiet.restart();
        return true;
    case tz::TcpConnection::ReadResult::Closed:
        peer.ended = true;
        return true;
    case tz::TcpConnection::ReadResult::TimedOut:
        return true;
    case tz::TcpConnection::ReadResult::Failed:
        Log(QStringLiteral("[HL7] reading from %1 failed: %2").arg(peer.connection->PeerAddress(), error));
        return false;
    }
    return false;
}

bool CHL7Listener::AnswerNextFramed(Peer& peer, tz::JobContext& job)
{
    QByteArray message;
    if (peer.failed || !peer.reader.NextFramed(&message))
        return false;
    if (!Answer(*peer.connection, message, job)) {
        peer.failed = true;
        return false;
    }
    peer.quiet.restart();
    return true;
}

bool CHL7Listener::SettlePeer(Peer& peer, tz::JobContext& job)
{
    tz::TcpConnection& connection = *peer.connection;
    MllpBlockReader& reader = peer.reader;
    if (peer.failed)
        return false;
    const auto logOversize = [&] {
        Log(QStringLiteral("[HL7] message from %1 over %2 bytes: connection closed")
                .arg(connection.PeerAddress())
                .arg(m_settings.maxMessageBytes));
    };
    if (reader.Overflow()) {
        logOversize();
        return false;
    }
    QByteArray message;
    if (peer.ended) {
        // The sender's end also ends an unframed message; it may still read the answer.
        if (reader.TakeUnframed(&message))
            Answer(connection, message, job);
        else if (reader.Overflow())
            logOversize();
        else if (reader.HasPartialBlock())
            Log(QStringLiteral("[HL7] connection from %1 ended inside a message").arg(connection.PeerAddress()));
        return false;
    }
    if (reader.HasUnframed() && peer.quiet.elapsed() >= m_settings.unframedEndMs) {
        reader.TakeUnframed(&message);
        if (!Answer(connection, message, job))
            return false;
        peer.quiet.restart();
    } else if (peer.quiet.elapsed() >= m_settings.idleCloseMs) {
        if (reader.HasPartialBlock())
            Log(QStringLiteral("[HL7] connection from %1 silent inside a message: closed")
                    .arg(connection.PeerAddress()));
        return false;
    }
    return true;
}

bool CHL7Listener::Answer(tz::TcpConnection& connection, const QByteArray& message, tz::JobContext& job)
{
    const HL7_HANDLED handled = HandleMessage(message);
    QString error;
    const bool sent = connection.WriteAll(FrameMllp(handled.reply), m_settings.sendTimeoutMs, &error);
    if (!sent)
        Log(QStringLiteral("[HL7] the acknowledgement to %1 was not sent: %2").arg(connection.PeerAddress(), error));
    FollowUp(handled, job);
    ++m_nHandled;
    return sent;
}

void CHL7Listener::ReadTakenApplyNos(const QString& applyNo)
{
    CDBConnection* db = m_pDesk ? m_pDesk->MainDatabase() : nullptr;
    if (!db)
        return;
    if (m_takenRead.isValid() && m_takenRead.elapsed() < kTakenReadGapMs && applyNo >= m_strTakenFrom)
        return;
    QStringList taken;
    // A failed read leaves the numbers to the table's key, and is tried again with the next message.
    if (!ReadOrderNumbersFrom(*db, applyNo, &taken))
        return;
    m_takenApplyNos = QSet<QString>(taken.begin(), taken.end());
    m_strTakenFrom = applyNo;
    m_takenRead.start();
}

QString CHL7Listener::FreeApplyNo()
{
    QString applyNo = NextHL7ApplyNo(UiNow(), m_strLastApplyNo);
    ReadTakenApplyNos(applyNo);
    for (int n = 0; n < kApplyNoTries && m_takenApplyNos.contains(applyNo); ++n)
        applyNo = NextHL7ApplyNo(UiNow(), applyNo);
    m_strLastApplyNo = applyNo;
    return applyNo;
}

HL7_HANDLED CHL7Listener::HandleMessage(const QByteArray& bytes)
{
    HL7_HANDLED h;
    const HL7_RECEIVED received = ReadHL7Message(bytes);
    const QDateTime now = UiNow();
    const HL7AckInfo& info = m_rules->Current();

    HL7AckCode code = HL7AckCode::AA;
    QString note;
    if (!received.isHL7) {
        code = HL7AckCode::AR;
        note = QStringLiteral("Not an HL7 message: %1").arg(received.whyNot);
    } else if (!info.rules) {
        // Without the rules the order is not taken either: the sender keeps it and sends it again.
        code = HL7AckCode::AE;
        note = QStringLiteral("HL7 rule files missing");
    } else if (!received.hasPid) {
        code = HL7AckCode::AE;
        note = QStringLiteral("No PID segment");
        h.noPatient = true;
    } else if (received.patient.PATIENT_ID.isEmpty()) {
        code = HL7AckCode::AE;
        note = QStringLiteral("PID-3 holds no patient ID");
    } else {
        PATIENT_TABLE order = received.patient;
        order.INPUT_DATE = GetDateTimeString(0, now);
        // Values longer than their columns are cut here already, so that the list shows the order as stored.
        const QStringList cut = FitOrderToColumns(&order);
        if (!cut.isEmpty())
            Log(QStringLiteral("[HL7] message %1: cut to the column width: %2")
                    .arg(received.controlId, cut.join(QStringLiteral(", "))));
        order.PATIENT_APPLYNO = FreeApplyNo();
        COrderDesk::OrderStored stored = COrderDesk::OrderStored::Failed;
        for (int n = 0; m_pDesk; ++n) {
            // Another program took the number since the taken ones were read: the next one is tried.
            bool taken = false;
            stored = m_pDesk->StoreOrder(order, &h.failure, n < kApplyNoTries ? &taken : nullptr);
            if (!taken)
                break;
            m_takenApplyNos.insert(order.PATIENT_APPLYNO);
            order.PATIENT_APPLYNO = FreeApplyNo();
            h.failure.clear();
        }
        h.stored = stored == COrderDesk::OrderStored::Inserted || stored == COrderDesk::OrderStored::Updated;
        if (h.stored) {
            h.order = order;
            if (!h.failure.isEmpty())
                Log(QStringLiteral("[HL7] message %1 stored, but: %2").arg(received.controlId, h.failure));
        } else {
            code = HL7AckCode::AE;
            note = QStringLiteral("Patient not stored");
            h.notStored = true;
            if (!m_pDesk)
                h.failure = QStringLiteral("no order desk");
        }
    }
    if (code != HL7AckCode::AA)
        Log(QStringLiteral("[HL7] message %1 answered %2: %3%4")
                .arg(received.controlId, QLatin1String(HL7AckCodeText(code)), note,
                     h.notStored ? QStringLiteral(": ") + h.failure : QString()));

    bool written = false;
    if (HL7Msg* ack = BuildHL7Ack(info, received, code, note, now)) {
        h.reply = GetHL7WireText(ack, &written);
        HL7FreeMsg(ack);
        if (!written)
            Log(QStringLiteral("[HL7] the acknowledgement could not be written with the rule files: %1")
                    .arg(QString::fromLocal8Bit(h.reply)));
    }
    if (!written)
        h.reply = MinimalHL7Ack(received, code, note, now);
    h.ackCode = HL7AckCodeText(code);
    return h;
}

void CHL7Listener::FollowUp(const HL7_HANDLED& handled, tz::JobContext& job)
{
    // Told without holding up the listener: the sender has its answer and the log the details already.
    if (handled.noPatient)
        job.Post([this] { ShowNotice(NoticeKind::NoPatient, QStringLiteral("This message don't have patient info.")); });
    if (handled.notStored)
        job.Post([this] {
            ShowNotice(NoticeKind::NotStored,
                       QStringLiteral("An HL7 order could not be stored; its sender was answered with an error. "
                                      "The log tells why."));
        });
    // A listener being stopped leaves the windows alone.
    if (!handled.stored || job.IsCancelled())
        return;
    // The refill runs on the GUI thread, once for the orders that came meanwhile: a burst of messages is not held
    // up by refilling the list after each of them.
    {
        QMutexLocker lock(&m_refillLock);
        m_refillOrders.push_back(handled.order);
        if (m_bRefillPosted)
            return;
        m_bRefillPosted = true;
    }
    job.Post([this] {
        // During a burst the list is refilled at most every kRefillGapMs: each refill reads every listed order on
        // the connection the listener stores with.
        const qint64 wait = m_lastRefill.isValid() ? kRefillGapMs - m_lastRefill.elapsed() : 0;
        if (wait > 0)
            QTimer::singleShot(int(wait), this, [this] { RefillAndShow(); });
        else
            RefillAndShow();
    });
}

void CHL7Listener::RefillAndShow()
{
    std::vector<PATIENT_TABLE> orders;
    {
        QMutexLocker lock(&m_refillLock);
        orders.swap(m_refillOrders);
        m_bRefillPosted = false;
    }
    m_lastRefill.start();
    if (m_pDesk)
        m_pDesk->SearchReserveList();
    if (!m_pWindow)
        return;
    m_pWindow->SelectSearchTab(0);
    for (const PATIENT_TABLE& order : orders)
        m_pWindow->UpdateReserveItem(order.PATIENT_ID, order.PATIENT_NAME, order.PATIENT_EXAMNAME,
                                     order.PATIENT_APPLYNO);
}

void CHL7Listener::ShowNotice(NoticeKind kind, const QString& text)
{
    QPointer<QMessageBox>& shown = m_notices[int(kind)];
    if (shown)
        return;
    QWidget* owner = m_pWindow ? static_cast<QWidget*>(m_pWindow) : (m_pDesk ? m_pDesk->BoxOwner() : nullptr);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("HL7"), text, QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("HL7Notice"));
    // A message box is modal unless told otherwise; this one must let the user work on.
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    shown = box;
}

void InstallHL7Listener()
{
    SetOrderListenerStarter([](CSWSearchWnd* window) -> std::unique_ptr<IOrderListener> {
        auto listener = std::make_unique<CHL7Listener>(OrderDeskOf(window->SearchForm()), window,
                                                       ReadHL7ListenSettings());
        if (!listener->Start())
            return nullptr;
        return listener;
    });
}
