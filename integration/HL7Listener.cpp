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
#include "MessageBox.h"
#include "OrderData.h"
#include "Paths.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace {

const QString kSection = QStringLiteral("HL7");
const QString kDefaultIp = QStringLiteral("127.0.0.1");
constexpr int kBacklog = 5;
// The waits are cut into slices so that a stop is seen quickly.
constexpr int kSliceMs = 200;
// How long the window's end waits for the message in hand (a store may show its failure boxes).
constexpr int kStopWaitMs = 15000;
constexpr int kReadChunk = 65536;
// A free order number is searched this far past a taken one.
constexpr int kApplyNoTries = 1000;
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
    : m_pDesk(desk), m_pWindow(window), m_settings(std::move(settings)), m_log(std::move(log))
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

int CHL7Listener::HL7ReadThreadProc(tz::JobContext& job)
{
    while (!job.IsCancelled()) {
        std::unique_ptr<tz::TcpConnection> connection;
        QString error;
        switch (m_socket.Accept(kSliceMs, &connection, &error)) {
        case tz::TcpListener::AcceptResult::TimedOut:
            continue;
        case tz::TcpListener::AcceptResult::Failed:
            // Out of descriptors, say: listening goes on, without flooding the log.
            Log(QStringLiteral("[HL7] accept failed: %1").arg(error));
            job.Token().SleepFor(1000);
            continue;
        case tz::TcpListener::AcceptResult::Accepted:
            break;
        }
        if (!PeerAllowed(connection->PeerAddress())) {
            Log(QStringLiteral("[HL7] connection from %1 refused: not in [HL7] AllowedPeers")
                    .arg(connection->PeerAddress()));
            continue;
        }
        ServeConnection(*connection, job);
    }
    return 0;
}

void CHL7Listener::ServeConnection(tz::TcpConnection& connection, tz::JobContext& job)
{
    MllpBlockReader reader(m_settings.maxMessageBytes);
    const auto logOversize = [&] {
        Log(QStringLiteral("[HL7] message from %1 over %2 bytes: connection closed")
                .arg(connection.PeerAddress())
                .arg(m_settings.maxMessageBytes));
    };
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        QByteArray message;
        while (reader.NextFramed(&message)) {
            if (!Answer(connection, message, job))
                return;
            quiet.restart();
        }
        if (job.IsCancelled())
            return;
        if (reader.Overflow()) {
            logOversize();
            return;
        }
        QByteArray chunk;
        QString error;
        switch (connection.Read(&chunk, kReadChunk, kSliceMs, &error)) {
        case tz::TcpConnection::ReadResult::Data:
            reader.Append(chunk);
            quiet.restart();
            break;
        case tz::TcpConnection::ReadResult::Closed:
            // The sender's end also ends an unframed message; it may still read the answer.
            if (reader.TakeUnframed(&message))
                Answer(connection, message, job);
            else if (reader.Overflow())
                logOversize();
            else if (reader.HasPartialBlock())
                Log(QStringLiteral("[HL7] connection from %1 ended inside a message").arg(connection.PeerAddress()));
            return;
        case tz::TcpConnection::ReadResult::Failed:
            Log(QStringLiteral("[HL7] reading from %1 failed: %2").arg(connection.PeerAddress(), error));
            return;
        case tz::TcpConnection::ReadResult::TimedOut:
            if (reader.HasUnframed() && quiet.elapsed() >= m_settings.unframedEndMs) {
                reader.TakeUnframed(&message);
                if (!Answer(connection, message, job))
                    return;
                quiet.restart();
            } else if (quiet.elapsed() >= m_settings.idleCloseMs) {
                if (reader.HasPartialBlock())
                    Log(QStringLiteral("[HL7] connection from %1 silent inside a message: closed")
                            .arg(connection.PeerAddress()));
                return;
            }
            break;
        }
    }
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

QString CHL7Listener::FreeApplyNo()
{
    CDBConnection* db = m_pDesk ? m_pDesk->MainDatabase() : nullptr;
    QString applyNo = NextHL7ApplyNo(UiNow(), m_strLastApplyNo);
    for (int n = 0; db && n < kApplyNoTries; ++n) {
        if (FindOrderNumberInUse(*db, applyNo) != DB_FOUND)
            break;
        applyNo = NextHL7ApplyNo(UiNow(), applyNo);
    }
    m_strLastApplyNo = applyNo;
    return applyNo;
}

HL7_HANDLED CHL7Listener::HandleMessage(const QByteArray& bytes)
{
    HL7_HANDLED h;
    const HL7_RECEIVED received = ReadHL7Message(bytes);
    const QDateTime now = UiNow();
    HL7AckInfo info(m_settings.ruleFolder, QStringLiteral(".251"));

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
        order.PATIENT_APPLYNO = FreeApplyNo();
        const COrderDesk::OrderStored stored =
            m_pDesk ? m_pDesk->StoreOrder(order) : COrderDesk::OrderStored::Failed;
        h.stored = stored == COrderDesk::OrderStored::Inserted || stored == COrderDesk::OrderStored::Updated;
        if (h.stored) {
            h.order = order;
        } else {
            code = HL7AckCode::AE;
            note = QStringLiteral("Patient not stored");
        }
    }
    if (code != HL7AckCode::AA)
        Log(QStringLiteral("[HL7] message %1 answered %2: %3")
                .arg(received.controlId, QLatin1String(HL7AckCodeText(code)), note));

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
    if (handled.noPatient) {
        // Shown without holding up the listener.
        QWidget* owner = m_pDesk ? m_pDesk->BoxOwner() : nullptr;
        job.Post([owner] { ::MessageBox(owner, QStringLiteral("This message don't have patient info.")); });
    }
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
