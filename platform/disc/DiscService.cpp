// The recording service: library start, stand-in drives, the recorder list, one recorder and its exclusive access.
#include "DiscInternal.h"

#include "Paths.h"
#include "RemovableDrives.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTime>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <map>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace burn;

namespace tz::disc {

namespace {

// Guards g_standIns and g_writing. It is not recursive, and the helpers below each take it
// themselves, so none of them may be called with it held. g_lastScan is guarded by BurnMutex
// instead.
std::mutex g_registryLock;
std::vector<DISC_STAND_IN> g_standIns;
std::atomic<bool> g_scan{true};
QSet<QString> g_writing;
QStringList g_lastScan;  // what the last drive scan found, answered while a write holds a drive


} // namespace

// Runs both library starts once per process, whichever thread comes first. The outcome is kept: if
// either start fails, ok stays false and each later call returns false without a second try.
bool EnsureLibraries()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        if (burn_initialize() != 1)
            return;
        // Our callers report failures themselves; the libraries' own lines would only clutter stderr.
        // Failures are queued (and taken by the write, which must know why a write was refused), not printed.
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("tz-disc: "));
        if (iso_init() < 0)
            return;
        iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("FATAL"),
                                const_cast<char*>("tz-disc: "));
        // File names are read as UTF-8 whatever the process locale says, so Korean names reach Joliet intact.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        ok = true;
    });
    return ok;
}

// Empties libburn's queue, oldest message first. Obtaining a message removes it, so a second call
// right after gives an empty list, and texts left by an earlier operation come out mixed with
// those of the latest one.
QStringList TakeBurnMessages()
{
    QStringList texts;
    for (;;) {
        int code = 0, osErrno = 0;
        char text[BURN_MSGS_MESSAGE_LEN] = {};
        char severity[80] = {};
        if (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) != 1)
            break;
        texts << QString::fromLocal8Bit(text).trimmed();
    }
    return texts;
}

// Serialises the libburn calls. It must be recursive: RealDriveProfile and
// CDiscRecorder::Initialize hold it while their GrabbedDrive is destroyed, and that destructor
// locks it again on the same thread.
std::recursive_mutex& BurnMutex()
{
    static std::recursive_mutex m;
    return m;
}

// Returns a copy, so the caller can use it without the lock; a later change to the registry does
// not show in it.
std::optional<DISC_STAND_IN> FindStandIn(const QString& address)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    for (const DISC_STAND_IN& d : g_standIns)
        if (d.address == address)
            return d;
    return std::nullopt;
}

std::vector<DISC_STAND_IN> StandIns()
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return g_standIns;
}

bool DriveScanEnabled() { return g_scan.load(); }

static QString StandInFile(const DISC_STAND_IN& drive)
{
    // The 6 is the length of "stdio:", so "stdio:/tmp/a.iso" gives "/tmp/a.iso". An address
    // without the prefix is taken as the path itself.
    return drive.address.startsWith(QLatin1String("stdio:")) ? drive.address.mid(6) : drive.address;
}

// The file on disk is the medium's only state: missing or 0 bytes long means blank, and a single
// byte in it makes the medium used.
bool StandInIsBlank(const DISC_STAND_IN& drive)
{
    const QFileInfo info(StandInFile(drive));
    return !info.exists() || info.size() == 0;
}

// All or nothing: a medium that is absent or already written has 0 free sectors, and a blank one
// has its full capacity. The division rounds down, so a partial last sector is not offered.
std::int64_t StandInFreeSectors(const DISC_STAND_IN& drive)
{
    if (drive.profile == 0 || !StandInIsBlank(drive))
        return 0;
    return static_cast<std::int64_t>(drive.capacity / kSectorBytes);
}

bool IsWriting(const QString& address)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return g_writing.contains(address);
}

bool AnyWriting()
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return !g_writing.isEmpty();
}

// Membership is a set, not a count: after two calls with true, one call with false clears the
// address. While it is in the set, Grab refuses the drive and ScanDrives answers from its last
// list.
void SetWriting(const QString& address, bool writing)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    if (writing)
        g_writing.insert(address);
    else
        g_writing.remove(address);
}

GrabbedDrive::~GrabbedDrive()
{
    // Takes the lock itself because the object may die where the caller does not hold it. The
    // drive is released, without ejecting, before the info array that refers to it is freed.
    std::lock_guard<std::recursive_mutex> lock(BurnMutex());
    if (m_info) {
        burn_drive_release(m_info[0].drive, 0);
        burn_drive_info_free(m_info);
    }
}

burn_drive* GrabbedDrive::Drive() const { return m_info ? m_info[0].drive : nullptr; }

// Opens one drive for libburn, or returns null when the libraries did not start, the address is
// empty or too long, a write has the drive, or libburn refuses it. It does not lock BurnMutex;
// callers hold it across the grab and the use of the drive.
std::unique_ptr<GrabbedDrive> Grab(const QString& address)
{
    if (!EnsureLibraries() || address.isEmpty() || IsWriting(address))
        return nullptr;
    QByteArray adr = address.toLocal8Bit();
    // An address of exactly BURN_DRIVE_ADR_LEN bytes is refused too, since the terminating zero
    // needs a place.
    if (adr.size() >= BURN_DRIVE_ADR_LEN)
        return nullptr;
    burn_drive_info* info = nullptr;
    if (burn_drive_scan_and_grab(&info, adr.data(), 0) != 1 || !info)
        return nullptr;
    auto grabbed = std::unique_ptr<GrabbedDrive>(new GrabbedDrive);
    grabbed->m_info = info;
    return grabbed;
}

// Answers 0 both for a drive without a readable medium and for one that could not be grabbed, so a
// caller cannot tell the two apart. The lock is declared before the grabbed drive, hence the drive
// is released while it is still held.
int RealDriveProfile(const QString& address)
{
    std::lock_guard<std::recursive_mutex> lock(BurnMutex());
    const auto grabbed = Grab(address);
    if (!grabbed)
        return 0;
    int profile = 0;
    char name[80] = {};
    if (burn_disc_get_profile(grabbed->Drive(), &profile, name) != 1)
        return 0;
    return profile;
}

bool IsDeviceAddress(const QString& address)
{
    if (address.isEmpty() || !address.startsWith(QLatin1Char('/')))
        return false;
    struct stat st {};
    // stat follows symbolic links, so a link such as /dev/cdrom passes when it leads to a block
    // device; a plain file or a directory does not.
    return ::stat(QFile::encodeName(address).constData(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool DeviceHasMedium(const QString& device)
{
    // O_NONBLOCK lets an optical drive be opened with no disc in it; a plain open would fail
    // there. The kernel is asked directly, so no libburn grab is needed.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    // Only a disc that is ready counts. An open tray, a drive still spinning up and a failed ioctl
    // (-1) all read as no medium.
    return status == CDS_DISC_OK;
}

// ---- Exclusive access ---------------------------------------------------------------------------------------

namespace {

// One access held by this process. owner is the CDiscRecorder and serves only for comparison. fd
// must stay open as long as the entry lives, because closing it gives up the lock on the file.
struct Holder {
    const void* owner = nullptr;
    QString client;
    int fd = -1;
    QString lockPath;
};
// Guards g_holders, which is keyed by recorder address and lists only what this process holds;
// other processes are seen through their lock files.
std::mutex g_accessLock;
std::map<QString, Holder> g_holders;

// Lets go of the access owner holds on address; false when it holds none.
bool DropAccess(const QString& address, const void* owner)
{
    std::lock_guard<std::mutex> lock(g_accessLock);
    const auto it = g_holders.find(address);
    // Only the object that took the access can drop it. Another recorder opened on the same
    // address gets false and the lock stays.
    if (it == g_holders.end() || it->second.owner != owner)
        return false;
    // Unlinked while still locked, so a waiting taker never locks a file that is about to vanish.
    ::unlink(QFile::encodeName(it->second.lockPath).constData());
    ::close(it->second.fd);
    g_holders.erase(it);
    return true;
}

// The same address gives the same path in each process that shares the runtime folder, which is
// what lets the lock work between processes. The digest is 40 hex digits, so slashes in the
// address cannot reach the file name.
QString LockPathFor(const QString& address)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QStringLiteral("/tmp");
    // The address is outside text: only its digest names the file.
    const QByteArray digest = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha1).toHex();
    return dir + QStringLiteral("/tz-disc-") + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

// The client name in a lock file another process holds; empty when nobody holds it.
QString OtherProcessHolder(const QString& lockPath)
{
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QString holder;
    // A shared lock is refused only while someone has the exclusive one, and two probes do not
    // disturb each other. Without LOCK_NB the probe would wait until the holder lets go.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Large enough for any valid client name: 63 UTF-16 units take at most 63 * 3 = 189 bytes
        // in UTF-8.
        char buf[512];
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        // The holder locks the file before writing its name, so the file can be empty for a
        // moment. The "?" keeps the answer non-empty, because HeldByOther takes an empty text to
        // mean free.
        holder = n > 0 ? QString::fromUtf8(buf, static_cast<int>(n)) : QStringLiteral("?");
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return holder;
}

// Opens and locks the drive's lock file; -1 with errno EWOULDBLOCK when a live holder has it. A file left by a
// holder that is gone has a free lock: it is taken over.
int LockFile(const QString& lockPath)
{
    const QByteArray name = QFile::encodeName(lockPath);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // O_CLOEXEC matters for the lock: a program started by this process would otherwise
        // inherit the descriptor and keep the lock alive after it is closed here.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // close may overwrite errno, and AcquireExclusiveAccess reads it to tell a held drive
            // from a file it cannot open.
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        // A holder unlinks the file as it releases: a lock on a file no longer at the path is worth nothing.
        struct stat held {}, now {};
        // Example: we open the file, the holder unlinks and closes it, then our flock succeeds on
        // the old inode. The path now leads nowhere or to a new file, so device and inode differ
        // and the loop opens the path afresh.
        if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev)
            return fd;
        ::close(fd);
    }
    // Five lost races in a row are reported like a live holder: the caller turns EAGAIN into
    // E_DISC_EXCLUSIVE.
    errno = EAGAIN;
    return -1;
}

// Appends only to a log file that already exists and never creates one, so the presence of the
// file switches logging on. Failures are silent, and the release that calls this goes on
// regardless.
void WriteBurnLog(const QString& entry)
{
    const QString path = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Log/CDBurnLog.txt"));
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QTime t = QTime::currentTime();
    const QString stamp = QString::asprintf("[%02d:%02d:%02d.%03d]", t.hour(), t.minute(), t.second(), t.msec());
    f.write(QStringLiteral("\r\n[ERR]%1 %2").arg(stamp, entry).toUtf8());
}

} // namespace

// The map must be asked first. flock conflicts between separate opens even inside one process, so
// probing the file would report our own lock as someone else's. Another recorder object of this
// process counts as other too.
bool HeldByOther(const QString& address, const void* owner)
{
    {
        std::lock_guard<std::mutex> lock(g_accessLock);
        const auto it = g_holders.find(address);
        if (it != g_holders.end())
            return it->second.owner != owner;
    }
    return !OtherProcessHolder(LockPathFor(address)).isEmpty();
}

} // namespace tz::disc

using namespace tz::disc;

// ---- Stand-ins ------------------------------------------------------------------------------------------------

void RegisterDiscStandIn(const DISC_STAND_IN& drive)
{
    // A replacement keeps its place in the list. A recorder already open keeps the product id and
    // volume paths it copied in Initialize, but sees the new profile.
    std::lock_guard<std::mutex> lock(g_registryLock);
    for (DISC_STAND_IN& d : g_standIns) {
        if (d.address == drive.address) {
            d = drive;
            return;
        }
    }
    g_standIns.push_back(drive);
}

bool SetDiscStandInProfile(const QString& address, int profile)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    for (DISC_STAND_IN& d : g_standIns) {
        if (d.address == address) {
            d.profile = profile;
            return true;
        }
    }
    return false;
}

void ClearDiscStandIns()
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    g_standIns.clear();
}

// Takes effect at the next CDiscZirure::Initialize; lists already built stay as they are.
void SetDiscDriveScan(bool enabled) { g_scan = enabled; }

// Several profiles can share one type: 0x13 and 0x14 are both DVD-RW, 0x41 and 0x42 both BD-R.
// Profile 0, no medium, falls to the default and gives UNKNOWN.
IMAPI_MEDIA_PHYSICAL_TYPE PhysicalTypeOfProfile(int profile)
{
    switch (profile) {
    case 0x08: return IMAPI_MEDIA_TYPE_CDROM;
    case 0x09: return IMAPI_MEDIA_TYPE_CDR;
    case 0x0A: return IMAPI_MEDIA_TYPE_CDRW;
    case 0x10: return IMAPI_MEDIA_TYPE_DVDROM;
    case 0x11: return IMAPI_MEDIA_TYPE_DVDDASHR;
    case 0x12: return IMAPI_MEDIA_TYPE_DVDRAM;
    case 0x13:
    case 0x14: return IMAPI_MEDIA_TYPE_DVDDASHRW;
    case 0x15: return IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER;
    case 0x1A: return IMAPI_MEDIA_TYPE_DVDPLUSRW;
    case 0x1B: return IMAPI_MEDIA_TYPE_DVDPLUSR;
    case 0x2B: return IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER;
    case 0x40: return IMAPI_MEDIA_TYPE_BDROM;
    case 0x41:
    case 0x42: return IMAPI_MEDIA_TYPE_BDR;
    case 0x43: return IMAPI_MEDIA_TYPE_BDRE;
    case 0xFFFF: return IMAPI_MEDIA_TYPE_DISK;
    default: return IMAPI_MEDIA_TYPE_UNKNOWN;
    }
}

// ---- Recorder list ----------------------------------------------------------------------------------------------

namespace {

// The optical drives libburn finds; none (at once) on a machine without a /dev/sr* node.
QStringList ScanDrives()
{
    // Qt lists device nodes only with QDir::System; without that filter the list would be empty
    // and no scan would ever start.
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("sr[0-9]*")}, QDir::System);
    if (nodes.isEmpty())
        return {};
    std::lock_guard<std::recursive_mutex> lock(BurnMutex());
    // A grabbed drive makes libburn refuse a scan; while a write runs the last list stands.
    if (AnyWriting())
        return g_lastScan;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    int r = 0;
    // libburn scans in the background and returns 0 until it is done, so the same two variables
    // are passed again every millisecond. A negative result is a failure and leaves the list
    // empty.
    while ((r = burn_drive_scan(&infos, &count)) == 0)
        usleep(1000);
    QStringList found;
    if (r > 0 && infos) {
        for (unsigned int i = 0; i < count; ++i) {
            char adr[BURN_DRIVE_ADR_LEN] = {};
            if (burn_drive_d_get_adr(infos[i].drive, adr) > 0)
                found << QString::fromLocal8Bit(adr);
            // Scanned drives stay locked until forgotten: let go of each at once.
            burn_drive_info_forget(&infos[i], 0);
        }
        burn_drive_info_free(infos);
    }
    // Stored even when empty, so a drive that was unplugged does not come back from the old list
    // during a later write.
    g_lastScan = found;
    return found;
}

QString ErrorText(const char* format, HRESULT hr)
{
    // format must hold exactly one unsigned conversion. The cast makes a negative code print as
    // its bit pattern: E_DISC_SERVICE with %08x gives c0aa0001.
    return QString::asprintf(format, static_cast<unsigned>(hr));
}

} // namespace

CDiscZirure::CDiscZirure() = default;
CDiscZirure::~CDiscZirure() = default;

bool CDiscZirure::Initialize()
{
    if (!EnsureLibraries()) {
        m_hResult = E_DISC_SERVICE;
        m_errorMessage = ErrorText("Unable to Initialize IDiscZirure2 - Error:0x%08x", m_hResult);
        m_initialized = false;
        return false;
    }
    m_ids.clear();
    if (DriveScanEnabled())
        m_ids = ScanDrives();
    for (const DISC_STAND_IN& d : StandIns())
        if (!m_ids.contains(d.address))
            m_ids << d.address;
    m_initialized = true;
    m_hResult = S_OK;
    return true;
}

int CDiscZirure::GetRecorderCount() { return m_initialized ? static_cast<int>(m_ids.size()) : 0; }

QString CDiscZirure::GetRecorderUniqueId(int index)
{
    if (!m_initialized || index < 0 || index >= m_ids.size()) {
        m_hResult = E_INVALIDARG;
        m_errorMessage = QString::asprintf("IDiscZirure2->get_Item(%d) failed! - Error:0x%08x", index,
                                           static_cast<unsigned>(m_hResult));
        return QString();
    }
    m_hResult = S_OK;
    return m_ids.at(index);
}

// ---- One recorder -----------------------------------------------------------------------------------------------

int DiscRecorderHandle::CurrentProfile() const
{
    if (standIn) {
        const auto d = FindStandIn(address);
        return d ? d->profile : 0;
    }
    return RealDriveProfile(address);
}

HRESULT DiscRecorderHandle::get_CurrentProfiles(std::vector<int>* profiles)
{
    if (!profiles)
        return E_POINTER;
    profiles->clear();
    if (!standIn && IsWriting(address))
        return E_DISC_EXCLUSIVE;  // the running write has the drive; its medium is what it was
    const int profile = CurrentProfile();
    if (profile != 0)
        profiles->push_back(profile);
    return S_OK;
}

namespace {

QStringList MountPointsOf(const QString& device)
{
    // Both sides are resolved through links, so a recorder given as /dev/cdrom matches a mount of
    // /dev/sr0. Sources without a leading slash, such as tmpfs, are no device paths and are
    // skipped.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    QStringList points;
    if (canonical.isEmpty())
        return points;
    for (const MOUNT_ENTRY& m : ReadMountTable()) {
        if (m.source.startsWith(QLatin1Char('/')) && QFileInfo(m.source).canonicalFilePath() == canonical)
            points << m.mountPoint;
    }
    return points;
}

} // namespace

CDiscRecorder::CDiscRecorder() = default;

CDiscRecorder::~CDiscRecorder()
{
    if (m_ownsAccess)
        DropAccess(m_uniqueId, this);
}

// The old handle and paths are dropped first, so after a failure the recorder is closed:
// GetInterface gives null and the path count is 0, while GetUniqueId already answers the new id.
bool CDiscRecorder::Initialize(const QString& recorderUniqueId)
{
    m_uniqueId = recorderUniqueId;
    m_recorder.reset();
    m_volumePaths.clear();
    m_volumePathsRead = false;
    if (!EnsureLibraries()) {
        m_hResult = E_DISC_SERVICE;
        return false;
    }
    auto handle = std::make_unique<DiscRecorderHandle>();
    handle->address = recorderUniqueId;
    if (const auto standIn = FindStandIn(recorderUniqueId)) {
        handle->standIn = true;
        handle->productId = standIn->productId;
        m_volumePaths = standIn->volumePaths.isEmpty() ? QStringList{StandInFile(*standIn)} : standIn->volumePaths;
    } else {
        // Only a device node opens as a real recorder: an address naming a plain file would let any caller
        // write over it.
        if (!IsDeviceAddress(recorderUniqueId)) {
            m_hResult = E_DISC_SERVICE;
            return false;
        }
        // A drive being written cannot be grabbed. It still opens, but with an empty product id.
        if (!IsWriting(recorderUniqueId)) {
            std::lock_guard<std::recursive_mutex> lock(BurnMutex());
            const auto grabbed = Grab(recorderUniqueId);
            if (!grabbed) {
                m_hResult = E_DISC_SERVICE;
                return false;
            }
            // The drive is grabbed only to read its names and is released at the end of this
            // block. The outer trimmed removes the joining space when one of the two is empty.
            const burn_drive_info& info = grabbed->Info()[0];
            handle->productId = (QString::fromLatin1(info.vendor).trimmed() + QLatin1Char(' ') +
                                 QString::fromLatin1(info.product).trimmed())
                                    .trimmed();
        }
        m_volumePaths = MountPointsOf(recorderUniqueId);
        // An unmounted drive answers with its own address, so an open recorder has at least one
        // path.
        if (m_volumePaths.isEmpty())
            m_volumePaths << recorderUniqueId;
    }
    m_volumePathsRead = true;
    m_recorder = std::move(handle);
    m_hResult = S_OK;
    return true;
}

int CDiscRecorder::GetVolumePathCount() const { return m_volumePathsRead ? static_cast<int>(m_volumePaths.size()) : 0; }

QString CDiscRecorder::GetVolumePathName(int index) const
{
    if (!m_volumePathsRead || index < 0 || index >= m_volumePaths.size())
        return QString();
    return m_volumePaths.at(index);
}

QString CDiscRecorder::GetProductId() const { return m_recorder ? m_recorder->productId : QString(); }

bool CDiscRecorder::IsValidClientName(const QString& clientName)
{
    // Letters and digits of any script count (the name is stored as UTF-8), whatever the process locale.
    if (clientName.isEmpty() || clientName.size() > 63)
        return false;
    // Tested by code point: a letter outside the basic plane is two UTF-16 units, and neither half
    // alone is a letter. The limit of 63 above counts units, so such a letter uses up two.
    for (const char32_t c : clientName.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            continue;
        if (c == U' ' || c == U'.' || c == U',' || c == U':' || c == U';' || c == U'-' || c == U'_')
            continue;
        return false;
    }
    return true;
}

// Takes the drive for this object, or changes the client name when the object already has it.
// g_accessLock is held throughout, so two threads cannot both find the drive free. An invalid name
// or an unopened recorder returns false and leaves the last code unchanged.
bool CDiscRecorder::AcquireExclusiveAccess(const QString& clientName)
{
    if (!IsValidClientName(clientName))
        return false;
    if (!m_recorder)
        return false;
    std::lock_guard<std::mutex> lock(g_accessLock);
    const auto it = g_holders.find(m_uniqueId);
    if (it != g_holders.end()) {
        if (it->second.owner != this) {
            m_hResult = E_DISC_EXCLUSIVE;
            return false;
        }
        it->second.client = clientName;
        const QByteArray name = clientName.toUtf8();
        // Cut to zero first, or a shorter name would keep the tail of the old one: "Burn" over
        // "Recorder" would read "Burnrder". The file is rewritten through the held descriptor, so
        // the lock is not let go meanwhile.
        if (::ftruncate(it->second.fd, 0) != 0 || ::pwrite(it->second.fd, name.constData(), name.size(), 0) < 0) {
            m_hResult = E_FAIL;
            return false;
        }
        m_hResult = S_OK;
        return true;
    }
    const QString lockPath = LockPathFor(m_uniqueId);
    const int fd = LockFile(lockPath);
    if (fd < 0) {
        // A held lock means another holder; any other failure, such as a folder that cannot be
        // written or a link at the path, means no access.
        m_hResult = (errno == EWOULDBLOCK || errno == EAGAIN) ? E_DISC_EXCLUSIVE : E_ACCESSDENIED;
        return false;
    }
    const QByteArray name = clientName.toUtf8();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, name.constData(), name.size(), 0) != name.size()) {
        ::unlink(QFile::encodeName(lockPath).constData());
        ::close(fd);
        m_hResult = E_FAIL;
        return false;
    }
    // Entered only once the name is in the file. From here the map entry owns fd, and DropAccess
    // closes it.
    g_holders[m_uniqueId] = Holder{this, clientName, fd, lockPath};
    m_ownsAccess = true;
    m_hResult = S_OK;
    return true;
}

// Releasing what is not held also returns true: S_FALSE is 1, and SUCCEEDED accepts anything from
// 0 up. False comes only from a recorder that is not open.
bool CDiscRecorder::ReleaseExclusiveAccess()
{
    if (!m_recorder)
        return false;
    WriteBurnLog(QStringLiteral("BurnThread 7-1"));
    {
        // S_FALSE: nothing of ours to let go.
        m_hResult = DropAccess(m_uniqueId, this) ? S_OK : S_FALSE;
        m_ownsAccess = false;
    }
    WriteBurnLog(QStringLiteral("BurnThread 7-2"));
    return SUCCEEDED(m_hResult);
}

// An empty text means the drive is free or the recorder is not open. This process's own map is
// asked first, then the lock file, which can also give "?" for a holder whose name is not readable
// yet.
QString CDiscRecorder::GetExclusiveAccessOwner()
{
    if (!m_recorder)
        return QString();
    {
        std::lock_guard<std::mutex> lock(g_accessLock);
        const auto it = g_holders.find(m_uniqueId);
        if (it != g_holders.end()) {
            m_hResult = S_OK;
            return it->second.client;
        }
    }
    m_hResult = S_OK;
    return OtherProcessHolder(LockPathFor(m_uniqueId));
}

// The recorder keeps ownership: the pointer is null until Initialize succeeds and dies with the
// next Initialize or with the recorder.
IDiscRecorder2* CDiscRecorder::GetInterface() const { return m_recorder.get(); }
