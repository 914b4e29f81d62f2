#pragma once
// What the disc layer's own files share: the one libburn/libisofs start, the lock around libburn calls, the
// stand-in registry, drive grabbing, and the prepared image stream.
#include "DiscRecording.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace burn {  // libburn declares its C API in this namespace for C++
struct burn_source;
struct burn_drive;
struct burn_drive_info;
} // namespace burn

namespace tz::disc {

using burn::burn_source;
using burn::burn_drive;
using burn::burn_drive_info;

inline constexpr std::int64_t kSectorBytes = 2048;

// Starts both libraries once per process (never torn down: a write may run until the process ends). False when
// either could not start.
bool EnsureLibraries();

// Every libburn call other than the status polling of a running write holds this.
std::recursive_mutex& BurnMutex();
// libburn's queued failure messages (severity SORRY and worse) since the last call, oldest first.
QStringList TakeBurnMessages();

std::optional<DISC_STAND_IN> FindStandIn(const QString& address);
std::vector<DISC_STAND_IN> StandIns();
bool DriveScanEnabled();

// A stand-in's medium: blank while its file is missing or empty.
bool StandInIsBlank(const DISC_STAND_IN& drive);
// Free sectors of a stand-in's medium (0 without one or when written).
std::int64_t StandInFreeSectors(const DISC_STAND_IN& drive);

// A drive held by this process for one operation; released (with the lock) when destroyed.
class GrabbedDrive {
public:
    ~GrabbedDrive();
    burn_drive* Drive() const;
    burn_drive_info* Info() const { return m_info; }

private:
    friend std::unique_ptr<GrabbedDrive> Grab(const QString& address);
    burn_drive_info* m_info = nullptr;
};
// Grabs a drive by its libburn address (the caller holds BurnMutex); null when it cannot be had.
std::unique_ptr<GrabbedDrive> Grab(const QString& address);

// Drives with a write under way: nothing else grabs them, and no drive scan runs meanwhile.
bool IsWriting(const QString& address);
bool AnyWriting();
void SetWriting(const QString& address, bool writing);

// The current profile of a real drive (0: no medium, or the drive could not be had).
int RealDriveProfile(const QString& address);

// Whether a real recorder's address names a device node (a libburn "stdio:" address is never taken from outside:
// only registered stand-ins use one).
bool IsDeviceAddress(const QString& address);

// Exclusive access: whether another holder than owner (another recorder object, or another process) holds the
// drive.
bool HeldByOther(const QString& address, const void* owner);

// Whether a real drive (device node) holds a medium, without libburn: a cheap status query.
bool DeviceHasMedium(const QString& device);

} // namespace tz::disc

// The prepared image: a libisofs generator read once, by a write or into a file.
class DiscImageStream {
public:
    DiscImageStream(burn::burn_source* source, std::int64_t size);
    ~DiscImageStream();
    DiscImageStream(const DiscImageStream&) = delete;
    DiscImageStream& operator=(const DiscImageStream&) = delete;

    burn::burn_source* Source() const { return m_source; }
    std::int64_t Size() const { return m_size; }
    std::int64_t Sectors() const { return (m_size + tz::disc::kSectorBytes - 1) / tz::disc::kSectorBytes; }
    // The generator runs once: true for the first taker only.
    bool Take() { return !m_taken.exchange(true); }

private:
    burn::burn_source* m_source = nullptr;
    std::int64_t m_size = 0;
    std::atomic<bool> m_taken{false};
};

// The opened recorder.
class DiscRecorderHandle : public IDiscRecorder2 {
public:
    QString address;
    bool standIn = false;
    QString productId;
    HRESULT get_CurrentProfiles(std::vector<int>* profiles) override;
    int CurrentProfile() const;
};
