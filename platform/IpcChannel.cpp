#include "IpcChannel.h"

#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tz {

struct IpcChannel::Shared {
    std::atomic<uint32_t> magic;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint64_t generation;
    uint64_t sender;
    char text[kTextSize];
};

namespace {
constexpr uint32_t kMagic = 0x545A4950;  // "TZIP"
std::atomic<uint64_t> g_nextSender{1};

timespec Deadline(int ms)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}
}  // namespace

IpcChannel::~IpcChannel()
{
    Close();
}

bool IpcChannel::Open(const QString& name)
{
    Close();
    // Per user; $TESK_ZIRURE_IPC_NAMESPACE keeps parallel test runs apart.
    const QByteArray ns = qgetenv("TESK_ZIRURE_IPC_NAMESPACE");
    m_shmName = "/tz-" + QByteArray::number(uint(getuid())) + '-' + (ns.isEmpty() ? QByteArray() : ns + '-') + name.toUtf8();
    bool created = false;
    int fd = shm_open(m_shmName.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        created = true;
        if (ftruncate(fd, sizeof(Shared)) != 0) {
            close(fd);
            shm_unlink(m_shmName.constData());
            return false;
        }
    } else if (errno == EEXIST) {
        fd = shm_open(m_shmName.constData(), O_RDWR, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size < off_t(sizeof(Shared))) {
            // Another process is still sizing it; give it a moment.
            for (int i = 0; i < 50 && (fstat(fd, &st) == 0) && st.st_size < off_t(sizeof(Shared)); ++i)
                QThread::msleep(10);
            if (st.st_size < off_t(sizeof(Shared))) {
                close(fd);
                return false;
            }
        }
    } else {
        return false;
    }
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return false;
    auto* s = static_cast<Shared*>(p);
    if (created) {
        pthread_mutexattr_t ma;
        pthread_mutexattr_init(&ma);
        pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&s->mutex, &ma);
        pthread_mutexattr_destroy(&ma);
        pthread_condattr_t ca;
        pthread_condattr_init(&ca);
        pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
        pthread_cond_init(&s->cond, &ca);
        pthread_condattr_destroy(&ca);
        s->generation = 0;
        s->sender = 0;
        std::memset(s->text, 0, sizeof(s->text));
        s->magic.store(kMagic, std::memory_order_release);
    } else {
        for (int i = 0; i < 100 && s->magic.load(std::memory_order_acquire) != kMagic; ++i)
            QThread::msleep(10);
        if (s->magic.load(std::memory_order_acquire) != kMagic) {
            munmap(p, sizeof(Shared));
            return false;
        }
    }
    m_pShared = s;
    m_nSenderId = (uint64_t(getpid()) << 20) ^ g_nextSender.fetch_add(1);
    return true;
}

void IpcChannel::Close()
{
    if (m_pShared) {
        munmap(m_pShared, sizeof(Shared));
        m_pShared = nullptr;
    }
}

bool IpcChannel::Lock(int timeoutMs)
{
    const timespec ts = Deadline(timeoutMs);
    const int r = pthread_mutex_timedlock(&m_pShared->mutex, &ts);
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&m_pShared->mutex);
        return true;
    }
    return r == 0;
}

void IpcChannel::Unlock()
{
    pthread_mutex_unlock(&m_pShared->mutex);
}

bool IpcChannel::Send(const QString& text, int lockMs)
{
    if (!m_pShared || !Lock(lockMs))
        return false;
    const QByteArray bytes = text.toLocal8Bit().left(kTextSize - 1);
    std::memset(m_pShared->text, 0, sizeof(m_pShared->text));
    std::memcpy(m_pShared->text, bytes.constData(), size_t(bytes.size()));
    m_pShared->sender = m_nSenderId;
    ++m_pShared->generation;
    pthread_cond_broadcast(&m_pShared->cond);
    Unlock();
    return true;
}

uint64_t IpcChannel::Generation() const
{
    if (!m_pShared)
        return 0;
    auto* self = const_cast<IpcChannel*>(this);
    if (!self->Lock(1000))
        return 0;
    const uint64_t g = m_pShared->generation;
    self->Unlock();
    return g;
}

bool IpcChannel::Wait(uint64_t* generation, QString* text, int timeoutMs)
{
    if (!m_pShared || !Lock(timeoutMs))
        return false;
    const timespec ts = Deadline(timeoutMs);
    int r = 0;
    while (m_pShared->generation == *generation && r != ETIMEDOUT) {
        r = pthread_cond_timedwait(&m_pShared->cond, &m_pShared->mutex, &ts);
        if (r == EOWNERDEAD)
            pthread_mutex_consistent(&m_pShared->mutex);
    }
    bool got = false;
    if (m_pShared->generation != *generation) {
        *generation = m_pShared->generation;
        if (m_pShared->sender != m_nSenderId) {
            *text = QString::fromLocal8Bit(m_pShared->text, int(strnlen(m_pShared->text, kTextSize)));
            got = true;
        }
    }
    Unlock();
    return got;
}

} // namespace tz
