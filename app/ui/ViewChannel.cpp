// The view's channel with the capture programs, the 3D-viewer output watcher and the outside viewer's mailslot.
#include "AppMessages.h"
#include "Encoding.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"

#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <iterator>

namespace {
// The channel's wait and the mailslot's receive wake this often to look at their tokens.
constexpr int kReceivePollMs = 200;
constexpr int kViewerWatchPollMs = 500;
constexpr int kMailslotHandledPollMs = 50;
}  // namespace

bool CViriVedozaView::OpenSharedMemory()
{
    // A fresh object each time: a receive job still running keeps the mapping it reads.
    auto channel = std::make_shared<tz::IpcChannel>();
    const bool ok = channel->Open(QStringLiteral("IPC_TEST_SHARED_MEMORY"));
    if (!ok)
        MessageBox(this, channel->OpenErrorText());
    SetChannel(channel);
    return ok;
}

std::shared_ptr<tz::IpcChannel> CViriVedozaView::Channel() const
{
    std::lock_guard<std::mutex> lock(m_channelLock);
    return m_channel;
}

void CViriVedozaView::SetChannel(std::shared_ptr<tz::IpcChannel> channel)
{
    std::lock_guard<std::mutex> lock(m_channelLock);
    m_channel = std::move(channel);
}

QString CViriVedozaView::ChannelPatientId()
{
    // The panel lives on the GUI thread; capture imports ask from theirs.
    QPointer<CViriVedozaView> self(this);
    return tz::RunOnGuiThreadResult<QString>([self] {
        if (!self || self->m_bDestroyed || !self->m_panels.currentPatientId)
            return QString();
        return self->m_panels.currentPatientId();
    });
}

static bool IsIpcMarkerFileName(const QString& text)
{
    // The text names a file of the program folder, and only that: no folder part, no way out of it.
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..")
        && !text.contains(QLatin1Char('/')) && !text.contains(QChar(0)) && text.toUtf8().size() <= 255;
}

bool CViriVedozaView::SendIPCMessage(const QString& text)
{
    const bool closing = text.contains(QLatin1String("[IPC_CHDB_CLOSE]")) || text.contains(QLatin1String("[IPC_CHDB_HIDE]"))
        || text.contains(QLatin1String("[IPC_CHDB_SHOW]"));
    if (!closing && IsIpcMarkerFileName(text)) {
        // Outside programs look for these files; one that cannot be made is no reason to hold the text back.
        QFile marker(tz::JoinPath(tz::ProgramFolder(), text));
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
            marker.close();
    }
    QString sent = text;
    if (text == QLatin1String("[IPC_TESK_RECV]") || text == QLatin1String("[IPC_TESK_END]"))
        sent += QStringLiteral(" Patient ID = ") + ChannelPatientId();
    const std::shared_ptr<tz::IpcChannel> channel = Channel();
    if (!channel->IsOpen())
        return false;
    if (!channel->Send(sent, 1000)) {
        // The lock was not taken in time, or the text does not fit the slot: the text is dropped.
        MessageBox(this, QStringLiteral("ERROR: SendIPCMessage"));
        WriteLog(QStringLiteral("SendIPCMessage : ") + sent, 1);
        return false;
    }
    WriteLog(QStringLiteral("[INF]%1 IPC Send : %2").arg(GetViewLogTimeStamp(), sent), 0);
    return true;
}

// The jobs below capture the view only for the calls they post: those run on the GUI thread, and only while
// the view exists.
void CViriVedozaView::StartIPCThreads()
{
    if (m_bDestroyed || m_viewerWatchJob.IsValid())
        return;
    tz::JobRunner& runner = tz::JobRunner::Instance();
    m_bViewerWatchRun = 1;
    const std::function<void(tz::JobContext&)> watch = m_viewerOutputWatch;
    m_viewerWatchJob = runner.Start(QStringLiteral("Viewer3DOutputWatchThreadProc"), [watch](tz::JobContext& job) {
        if (watch)
            watch(job);
        else
            while (job.Token().SleepFor(kViewerWatchPollMs)) {
            }
        return QVariant();
    }, this);
    const std::shared_ptr<tz::IpcChannel> channel = Channel();
    if (channel->IsOpen()) {
        // The starting point is taken here, so nothing sent after this call can be missed.
        const uint64_t start = channel->Generation();
        m_receiveJob = runner.Start(QStringLiteral("capture channel receive"),
                                    [this, channel, start](tz::JobContext& job) {
            uint64_t gen = start;
            while (!job.IsCancelled()) {
                QString text;
                if (channel->Wait(&gen, &text, kReceivePollMs)) {
                    job.Post([this, text] {
                        m_ipcPending << text;
                        SendViewMessage(WM_IPC_RECEIVED, 0, 0);
                    });
                }
            }
            return QVariant();
        }, this);
    }
    if (m_panels.patInput)
        m_panels.patInput->LoadStaffList();
    // The channel hands a sender none of its own texts; this one the view acts on too (captures waiting since
    // before the start are imported).
    const QString greeting = QStringLiteral("[IPC_MULTI_INTR]");
    if (SendIPCMessage(greeting)) {
        m_ipcPending << greeting;
        PostViewMessage(WM_IPC_RECEIVED, 0, 0);
    }
}

void CViriVedozaView::OnIPCReceive(const QString& text)
{
    if (m_bDestroyed)
        return;
    // Replies, reports and most progress texts are not logged.
    static const char* const kUnlogged[] = {"[IPC_PANORECON:", "[IPC_CT__RECON:", "[IPC_TESKRECON:", "[IPC_TESK_END]",
                                            "[IPC_TESK_FAIL]", "[IPC_TESK_RECV]", "[IPC_CHDB_CLOSE]", "[IPC_CHDB_HIDE]",
                                            "[IPC_CHDB_SHOW]", "[IPC_RECON:"};
    const bool quiet = std::any_of(std::begin(kUnlogged), std::end(kUnlogged),
                                   [&text](const char* marker) { return text.contains(QLatin1String(marker)); });
    if (!quiet)
        WriteLog(QStringLiteral("[INF]%1 IPC RECV : %2").arg(GetViewLogTimeStamp(), text), 0);
    if (m_ipcTextHandler)
        m_ipcTextHandler(text);
}

void CViriVedozaView::CreateXelisMailslot()
{
    if (m_bDestroyed)
        return;
    if (m_mailslotJob.IsValid()) {
        // A reload replaces the reader; the old one ends on its token and its socket closes with it.
        m_mailslotJob.Cancel();
        m_mailslotJob.Wait(4 * kReceivePollMs);
        m_mailslotJob = tz::JobHandle();
        m_mailslot.reset();
    }
    auto slot = std::make_shared<tz::Mailslot>();
    if (!slot->Open(QLatin1String(kXelisMailslotName))) {
        AfxMessageBox(QStringLiteral("Mailslot creation fail"));
        return;
    }
    m_mailslot = slot;
    m_mailslotJob = tz::JobRunner::Instance().Start(QStringLiteral("XelisMailslotThreadProc"),
                                                    [this, slot](tz::JobContext& job) {
        QByteArray datagram;
        while (!job.IsCancelled()) {
            const auto got = slot->Receive(&datagram, kReceivePollMs);
            if (got == tz::Mailslot::ReceiveResult::Failed)
                break;
            if (got != tz::Mailslot::ReceiveResult::Message || !IsXelisOutputNotice(datagram))
                continue;
            // One registration per notice, and the next notice is read only once the view has handled this one.
            auto handled = std::make_shared<std::atomic<bool>>(false);
            job.Post([this, handled] {
                SendViewMessage(WM_PROJECT_SAVED, 0, 0);
                *handled = true;
            });
            while (!*handled && job.Token().SleepFor(kMailslotHandledPollMs)) {
            }
        }
        return QVariant();
    }, this);
}

bool IsXelisOutputNotice(const QByteArray& datagram)
{
    // The text ends at its first zero byte; the whole message counts, however long.
    const qsizetype end = datagram.indexOf('\0');
    return tz::LocalToUnicode(end < 0 ? datagram : datagram.left(end)).contains(QLatin1String(kXelisOutputNotice));
}
