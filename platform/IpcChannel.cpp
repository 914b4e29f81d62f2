#include "IpcChannel.h"

#include "Encoding.h"

#include <QThread>
#include <atomic>
#include <random>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <type_traits>
#include <unistd.h>

namespace tz {

namespace {

// One published text. The words are atomics: a reader's copy may overlap a sender's writes, and the reader finds
// out by the generation having moved too far.
struct Slot {
    std::atomic<uint64_t> sender;
    std::atomic<uint64_t> text[IpcChannel::kTextSize / 8];
};

// Text n lives in ring[n % kRingSize]; a sender fills the slot of n + 1 and then stores generation = n + 1. So while
// generation is g, the slot of g + 1 (that of g + 1 - kRingSize) may be being written and the texts g + 2 - kRingSize
// to g are whole. The futex word is bumped after every publish.
struct Block {
    std::atomic<uint32_t> magic;     // kLayoutMagic, stored last when the block is set up
    uint32_t size;                   // sizeof(Block) of the build that set it up
    std::atomic<uint32_t> pulse;     // futex word
    uint32_t reserved;
    std::atomic<uint64_t> generation;
    pthread_mutex_t mutex;           // robust, process-shared; only senders take it
    Slot ring[IpcChannel::kRingSize];
};

} // namespace

struct IpcChannel::Shared : Block {};

namespace {

// Earlier layouts began with 0x545A4950 (a condition variable in the block) or 0x545A4332 (two slots); they are
// not this one.
constexpr uint32_t kLayoutMagic = 0x545A4333;
constexpr uint64_t kRing = IpcChannel::kRingSize;
constexpr auto kOpenLimit = std::chrono::milliseconds(2000);
// Every copy of this code in a process (a plugin linked with it has its own) starts at its own random point, so two
// channel objects never share a sender id and a reader never takes another's text for its own.
uint64_t FirstSender()
{
    std::random_device seed;
    return (uint64_t(seed()) << 32 | seed()) | 1;
}
std::atomic<uint64_t> g_nextSender{FirstSender()};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the channel's atomics must work across processes");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is 32 bits");
static_assert(IpcChannel::kTextSize % 8 == 0 && IpcChannel::kRingSize >= 2);
static_assert(std::is_standard_layout_v<Block>);

using Clock = std::chrono::steady_clock;

timespec MonotonicDeadline(int ms)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ms = ms < 0 ? 0 : ms;
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void WakeAll(std::atomic<uint32_t>* word)
{
    // Not FUTEX_PRIVATE_FLAG: the waiters are in other processes.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

enum class Setup { Ready, Again, Failed, MapFailed };

// Whether fd is still the object the name stands for (a replaced block has been unlinked).
bool IsNamedObject(int fd, const QByteArray& name)
{
    const int other = shm_open(name.constData(), O_RDONLY, 0);
    if (other < 0)
        return false;
    struct stat a {}, b {};
    const bool same = fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    close(other);
    return same;
}

bool InitBlock(Block* s)
{
    // The object is new and zero-filled; only the mutex needs setting up before the mark goes in.
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    const int r = pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    if (r != 0)
        return false;
    s->size = sizeof(Block);
    s->magic.store(kLayoutMagic, std::memory_order_release);
    return true;
}

// Sets up or checks the block behind fd. Openers of this layout take turns on an flock of the object, so a block
// is set up once, and one left half set up (its creator was killed) or of another layout is unlinked and made
// afresh; an object that is already in use is never unlinked.
Setup SetUpBlock(int fd, const QByteArray& name, Clock::time_point deadline, Block** out)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Setup::Failed;
        if (Clock::now() >= deadline)
            return Setup::Failed;
        QThread::msleep(5);
    }
    // A mapping keeps the flock alive, so it is given back explicitly.
    struct Unlocker {
        int fd;
        ~Unlocker() { flock(fd, LOCK_UN); }
    } unlocker{fd};
    if (!IsNamedObject(fd, name))
        return Setup::Again;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != getuid())
        return Setup::Failed;
    const bool fresh = st.st_size == 0;
    if (!fresh && st.st_size != off_t(sizeof(Block))) {
        shm_unlink(name.constData());
        return Setup::Again;
    }
    // An empty object gets this channel's mode whoever created it.
    if (fresh && (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(Block)) != 0))
        return Setup::Failed;
    void* p = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return Setup::MapFailed;
    auto* s = static_cast<Block*>(p);
    if (fresh) {
        if (!InitBlock(s)) {
            munmap(p, sizeof(Block));
            shm_unlink(name.constData());
            return Setup::Failed;
        }
    } else if (s->magic.load(std::memory_order_acquire) != kLayoutMagic || s->size != sizeof(Block)) {
        munmap(p, sizeof(Block));
        shm_unlink(name.constData());
        return Setup::Again;
    }
    *out = s;
    return Setup::Ready;
}

} // namespace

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
    const Clock::time_point deadline = Clock::now() + kOpenLimit;
    Block* s = nullptr;
    m_openError = OpenError::Create;
    while (!s) {
        if (Clock::now() >= deadline)
            return false;
        const int fd = shm_open(m_shmName.constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0)
            return false;
        const Setup r = SetUpBlock(fd, m_shmName, deadline, &s);
        close(fd);
        if (r == Setup::MapFailed)
            m_openError = OpenError::Map;
        if (r == Setup::Failed || r == Setup::MapFailed)
            return false;
    }
    m_openError = OpenError::None;
    m_pShared = static_cast<Shared*>(s);
    m_nSenderId = (uint64_t(getpid()) << 44) ^ g_nextSender.fetch_add(1);
    return true;
}

QString IpcChannel::OpenErrorText() const
{
    return m_openError == OpenError::Map ? QStringLiteral("ERROR: Failed to get shared Memory")
                                         : QStringLiteral("ERROR: Failed to create file mapping object");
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
    const timespec ts = MonotonicDeadline(timeoutMs);
    const int r = pthread_mutex_clocklock(&m_pShared->mutex, CLOCK_MONOTONIC, &ts);
    if (r == EOWNERDEAD) {
        // The holder died inside a send. What it left needs no repair: it either had not published yet (its
        // slot is written again by the next send) or had (the slot is whole); readers never take an unpublished one.
        // A publish it did not wake readers for is woken here.
        pthread_mutex_consistent(&m_pShared->mutex);
        m_pShared->pulse.fetch_add(1, std::memory_order_release);
        WakeAll(&m_pShared->pulse);
        return true;
    }
    return r == 0;
}

void IpcChannel::Unlock()
{
    pthread_mutex_unlock(&m_pShared->mutex);
}

bool IpcChannel::Encode(const QString& text, QByteArray* bytes)
{
    *bytes = UnicodeToLocal(text);
    // A NUL would end the text early for every reader.
    return bytes->size() < kTextSize && !bytes->contains('\0');
}

bool IpcChannel::HoldLock(int timeoutMs, const std::function<void()>& whileHeld)
{
    if (!m_pShared || !Lock(timeoutMs))
        return false;
    whileHeld();
    Unlock();
    return true;
}

bool IpcChannel::Send(const QString& text, int lockMs)
{
    QByteArray bytes;
    if (!m_pShared || !Encode(text, &bytes))
        return false;
    char buf[kTextSize] = {};
    std::memcpy(buf, bytes.constData(), size_t(bytes.size()));
    if (!Lock(lockMs))
        return false;
    Shared* s = m_pShared;
    const uint64_t g = s->generation.load(std::memory_order_relaxed);
    // Readers still copying the slot about to be rewritten see the generation moved on and copy again.
    std::atomic_thread_fence(std::memory_order_release);
    Slot& slot = s->ring[(g + 1) % kRing];
    slot.sender.store(m_nSenderId, std::memory_order_relaxed);
    for (int i = 0; i < kTextSize / 8; ++i) {
        uint64_t word;
        std::memcpy(&word, buf + i * 8, sizeof(word));
        slot.text[i].store(word, std::memory_order_relaxed);
    }
    s->generation.store(g + 1, std::memory_order_release);
    s->pulse.fetch_add(1, std::memory_order_release);
    Unlock();
    WakeAll(&s->pulse);
    return true;
}

uint64_t IpcChannel::Generation() const
{
    return m_pShared ? m_pShared->generation.load(std::memory_order_acquire) : 0;
}

bool IpcChannel::Wait(uint64_t* generation, QString* text, int timeoutMs)
{
    if (!m_pShared)
        return false;
    Shared* s = m_pShared;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // The futex word is read first: a send after this read changes it, and the sleep below ends at once.
        const uint32_t pulse = s->pulse.load(std::memory_order_acquire);
        const uint64_t g = s->generation.load(std::memory_order_acquire);
        if (g < *generation) {
            // Not the block the counter came from (it was replaced): only what comes from now on counts.
            *generation = g;
            continue;
        }
        if (g != *generation) {
            uint64_t n = *generation + 1;
            // Older texts may be being overwritten; the oldest whole one comes next.
            if (g + 2 > kRing && n < g + 2 - kRing)
                n = g + 2 - kRing;
            const Slot& slot = s->ring[n % kRing];
            const uint64_t sender = slot.sender.load(std::memory_order_relaxed);
            char buf[kTextSize];
            for (int i = 0; i < kTextSize / 8; ++i) {
                const uint64_t word = slot.text[i].load(std::memory_order_relaxed);
                std::memcpy(buf + i * 8, &word, sizeof(word));
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            // Whole unless a sender got as far as text n + kRingSize, which it starts once n + kRingSize - 1 is out.
            if (s->generation.load(std::memory_order_relaxed) + 2 <= n + kRing) {
                *generation = n;
                if (sender == m_nSenderId)
                    continue;
                *text = LocalToUnicode(QByteArray(buf, int(strnlen(buf, kTextSize - 1))));
                return true;
            }
            // Senders lapped the copy: look again from the newest texts.
            if (Clock::now() >= deadline)
                return false;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        const timespec rel{time_t(left / 1000000000LL), long(left % 1000000000LL)};
        // Ends on a wake, on a changed word (EAGAIN), on a signal or at the timeout; the loop looks again.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s->pulse), FUTEX_WAIT, pulse, &rel, nullptr, 0);
    }
}

} // namespace tz
