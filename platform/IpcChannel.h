#pragma once
// A shared-memory text channel between programs: one 128-byte text in POSIX shared memory, guarded by a robust
// process-shared mutex (a dead holder does not block it), with a generation counter and condition so that no
// reader misses a pulse. Objects are per user and mode 0600.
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
    bool Lock(int timeoutMs);
    void Unlock();
    Shared* m_pShared = nullptr;
    QByteArray m_shmName;
    uint64_t m_nSenderId = 0;
};

} // namespace tz
