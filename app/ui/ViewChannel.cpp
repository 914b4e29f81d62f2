// The view's channel with the capture programs, the 3D-viewer output watcher and the outside viewer's mailslot.
#include "AppMessages.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "IpcInbox.h"
#include "StaffData.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QString MailslotSocketPath(const QString& name)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/tz-%1-mailslot-%2").arg(uint(getuid())).arg(name);
}
}  // namespace

bool CViriVedozaView::OpenSharedMemory()
{
    return m_channel.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY"));
}

bool CViriVedozaView::SendIPCMessage(const QString& text)
{
    return m_channel.Send(text, 1000);
}

void CViriVedozaView::StartIPCThreads()
{
    if (m_bDestroyed || m_pViewerWatchThread)
        return;
    if (!m_pInbox)
        m_pInbox = new IpcInbox;  // lives as long as the view
    m_bViewerWatchRun = 1;
    const QString outFolder = m_Cfg.m_str3DViewerOutput;
    m_pViewerWatchThread = std::make_unique<std::thread>([this, outFolder] {
        QStringList reported;
        while (m_bViewerWatchRun) {
            if (!outFolder.isEmpty()) {
                const QStringList files = QDir(outFolder).entryList(
                    {QStringLiteral("*.bmp"), QStringLiteral("*.dcm"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
                if (!files.isEmpty() && files != reported) {
                    reported = files;
                    QStringList full;
                    for (const QString& f : files)
                        full << QDir(outFolder).filePath(f);
                    QMetaObject::invokeMethod(this, [this, full] {
                        if (m_viewerOutputHandler && !m_bDestroyed)
                            m_viewerOutputHandler(full);
                    }, Qt::QueuedConnection);
                }
            }
            for (int i = 0; i < 5 && m_bViewerWatchRun; ++i)
                QThread::msleep(100);
        }
    });
    if (m_channel.IsOpen()) {
        // The starting point is taken here, so nothing sent after this call can be missed.
        const uint64_t start = m_channel.Generation();
        m_pReceiveThread = std::make_unique<std::thread>([this, start] {
            uint64_t gen = start;
            while (!m_bExit) {
                QString text;
                if (m_channel.Wait(&gen, &text, 200)) {
                    m_pInbox->Push(text);
                    PostViewMessage(WM_IPC_RECEIVED, 0, 0);
                }
            }
        });
    }
    QStringList staff;
    if (m_panels.patInput && ReadStaffIds(m_db, &staff))
        m_panels.patInput->SetStaffList(staff);
    SendIPCMessage(QStringLiteral("[IPC_MULTI_INTR]"));
}

void CViriVedozaView::OnIPCReceive(const QString& text)
{
    if (m_ipcTextHandler)
        m_ipcTextHandler(text);
}

void CViriVedozaView::CreateXelisMailslot()
{
    if (m_pMailslotThread) {
        ::shutdown(m_hMailslot, SHUT_RDWR);
        m_pMailslotThread->join();
        m_pMailslotThread.reset();
        ::close(m_hMailslot);
        m_hMailslot = -1;
    }
    const QByteArray path = QFile::encodeName(MailslotSocketPath(QStringLiteral("Xelis")));
    sockaddr_un addr {};
    if (size_t(path.size()) >= sizeof(addr.sun_path))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return;
    }
    ::chmod(path.constData(), 0600);
    timeval tv {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    m_hMailslot = fd;
    m_pMailslotThread = std::make_unique<std::thread>([this, fd] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n > 0) {
                PostViewMessage(WM_PROJECT_SAVED, 0, 0);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;  // shut down
            if (m_bDestroyed && m_bExit)
                break;
        }
    });
}
