#pragma once
// A shared-memory text channel between programs: 128-byte texts (127 bytes and a NUL) in POSIX shared memory.
// Senders take turns on a robust process-shared mutex (a dead holder does not block it) and publish each text in
// the next slot of a small ring, so a sender killed half-way leaves the last whole text in place, and a reader that
// wakes late still gets every text of the last kRingSize sends, in order. Readers take no lock: they copy a slot and
// check that no sender reached it meanwhile, and sleep on a futex word that every send bumps, so no reader misses a
// pulse and every wait ends by its timeout. The block carries a layout mark; a mapping of another layout or size
// (an older build, a creator killed while setting it up) is replaced. Objects are per user and mode 0600.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace tz {

class IpcChannel {
public:
    static constexpr int kTextSize = 128;
    static constexpr int kRingSize = 16;
    enum class OpenError { None, Create, Map };
    IpcChannel() = default;
    ~IpcChannel();
    IpcChannel(const IpcChannel&) = delete;
    IpcChannel& operator=(const IpcChannel&) = delete;

    // Opens, or creates when missing, the mapping of that name, as /dev/shm/tz-<uid>-<name>
    // ($TESK_ZIRURE_IPC_NAMESPACE, when set, goes between the uid and the name).
    bool Open(const QString& name);
    // Why the last Open failed: the object could not be made or opened (Create), or not mapped (Map).
    OpenError LastOpenError() const { return m_openError; }
    // The message every end of the channel shows for that failure.
    QString OpenErrorText() const;
    void Close();
    bool IsOpen() const { return m_pShared != nullptr; }

    // The text in the locale's 8-bit encoding, false when it does not fit 127 bytes.
    static bool Encode(const QString& text, QByteArray* bytes);
    // Writes the text, waiting at most lockMs for the mutex, then pulses readers. False, with nothing written, when
    // the channel is not open, the lock was not taken or the text does not fit (never cut inside a character).
    bool Send(const QString& text, int lockMs = 1000);
    // Waits up to timeoutMs for the next text after *generation sent by another process or channel object; true
    // with the text when one came. Texts are handed out one per call, in order; when more than kRingSize - 1
    // came since *generation, the older ones are gone and the oldest one still kept comes next.
    bool Wait(uint64_t* generation, QString* text, int timeoutMs);
    uint64_t Generation() const;
    // Takes the senders' lock (waiting at most timeoutMs), runs whileHeld and gives the lock back: a peer stuck
    // inside a send, for test peers. False when the lock was not taken.
    bool HoldLock(int timeoutMs, const std::function<void()>& whileHeld);

private:
    struct Shared;
    bool Lock(int timeoutMs);
    void Unlock();
    Shared* m_pShared = nullptr;
    OpenError m_openError = OpenError::None;
    QByteArray m_shmName;
    uint64_t m_nSenderId = 0;
};

} // namespace tz
