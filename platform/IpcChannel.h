#pragma once
// A shared-memory text channel between programs: one 128-byte text in POSIX shared memory. Senders take turns
// on a robust process-shared mutex (a dead holder does not block it) and publish each text in the slot the
// previous text does not use, so a sender killed half-way leaves the last whole text in place. Readers take no
// lock: they read the generation counter and its slot, and sleep on a futex word that every send bumps, so no
// reader misses a pulse and every wait ends by its timeout. The block carries a layout mark; a mapping of
// another layout or size (an older build, a creator killed while setting it up) is replaced. Objects are per
// user and mode 0600.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tz {

class IpcChannel {
public:
    static constexpr int kTextSize = 128;
    IpcChannel() = default;
    ~IpcChannel();
    IpcChannel(const IpcChannel&) = delete;
    IpcChannel& operator=(const IpcChannel&) = delete;

    // Opens, or creates when missing, the mapping of that name, as /dev/shm/tz-<uid>-<name>
    // ($TESK_ZIRURE_IPC_NAMESPACE, when set, goes between the uid and the name).
    bool Open(const QString& name);
    void Close();
    bool IsOpen() const { return m_pShared != nullptr; }

    // Writes the text (8-bit, cut to 127 bytes), waiting at most lockMs for the mutex, then pulses readers.
    bool Send(const QString& text, int lockMs = 1000);
    // Waits up to timeoutMs for a pulse newer than *generation sent by another process or channel object;
    // true with the text when one came.
    bool Wait(uint64_t* generation, QString* text, int timeoutMs);
    uint64_t Generation() const;

private:
    struct Shared;
    // Tests hold the senders' lock in a peer process and kill it there.
    friend struct IpcChannelTestAccess;
    bool Lock(int timeoutMs);
    void Unlock();
    Shared* m_pShared = nullptr;
    QByteArray m_shmName;
    uint64_t m_nSenderId = 0;
};

} // namespace tz
