// The view's channel with the capture programs, the 3D-viewer output watcher and the outside viewer's mailslot.
#include "AppMessages.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"

#include <QDir>
#include <QFileInfo>

namespace {
// The channel's wait and the mailslot's receive wake this often to look at their tokens.
constexpr int kReceivePollMs = 200;
constexpr int kViewerWatchPollMs = 500;
}  // namespace

bool CViriVedozaView::OpenSharedMemory()
{
    // A fresh object each time: a receive job still running keeps the mapping it reads.
    auto channel = std::make_shared<tz::IpcChannel>();
    const bool ok = channel->Open(QStringLiteral("IPC_TEST_SHARED_MEMORY"));
    m_channel = channel;
    return ok;
}

bool CViriVedozaView::SendIPCMessage(const QString& text)
{
    return m_channel->Send(text, 1000);
}

// The jobs below capture the view only for the calls they post: those run on the GUI thread, and only while
// the view exists.
void CViriVedozaView::StartIPCThreads()
{
    if (m_bDestroyed || m_viewerWatchJob.IsValid())
        return;
    tz::JobRunner& runner = tz::JobRunner::Instance();
    const QString outFolder = m_Cfg.m_str3DViewerOutput;
    m_viewerWatchJob = runner.Start(QStringLiteral("viewer output watch"), [this, outFolder](tz::JobContext& job) {
        QStringList reported;
        do {
            if (outFolder.isEmpty())
                continue;
            const QStringList files = QDir(outFolder).entryList(
                {QStringLiteral("*.bmp"), QStringLiteral("*.dcm"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
            if (files.isEmpty() || files == reported)
                continue;
            reported = files;
            QStringList full;
            for (const QString& f : files)
                full << QDir(outFolder).filePath(f);
            job.Post([this, full] {
                if (m_viewerOutputHandler && !m_bDestroyed)
                    m_viewerOutputHandler(full);
            });
        } while (job.Token().SleepFor(kViewerWatchPollMs));
        return QVariant();
    }, this);
    if (m_channel->IsOpen()) {
        // The starting point is taken here, so nothing sent after this call can be missed.
        const uint64_t start = m_channel->Generation();
        m_receiveJob = runner.Start(QStringLiteral("capture channel receive"),
                                    [this, channel = m_channel, start](tz::JobContext& job) {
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
    SendIPCMessage(QStringLiteral("[IPC_MULTI_INTR]"));
}

void CViriVedozaView::OnIPCReceive(const QString& text)
{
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
    if (!slot->Open(QStringLiteral("Xelis")))
        return;
    m_mailslot = slot;
    m_mailslotJob = tz::JobRunner::Instance().Start(QStringLiteral("outside viewer mailslot"),
                                                    [this, slot](tz::JobContext& job) {
        QByteArray datagram;
        while (!job.IsCancelled()) {
            const auto got = slot->Receive(&datagram, kReceivePollMs);
            if (got == tz::Mailslot::ReceiveResult::Failed)
                break;
            if (got == tz::Mailslot::ReceiveResult::Message)
                job.Post([this] { PostViewMessage(WM_PROJECT_SAVED, 0, 0); });
        }
        return QVariant();
    }, this);
}
