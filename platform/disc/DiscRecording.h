#pragma once
// Disc recording on libburn and libisofs: the recorders of the machine, exclusive access to one, the medium's
// profile, an ISO 9660 + Joliet image of a folder, and its write with progress events and cancel.
//
// A recorder is named by its libburn address ("/dev/sr0", "stdio:/path/file.iso"). Besides the drives libburn
// finds, a program or a test may register stand-in drives: a "stdio:" file presented with a chosen profile (CD-R,
// DVD-R, ...) and capacity. Every object is used on one thread; results are bools and texts, with the last error
// code kept (HRESULT-like: negative is a failure).
#include "WindowMessage.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// The recording service itself: not there, or a recorder it cannot open.
inline constexpr HRESULT E_DISC_SERVICE = static_cast<HRESULT>(0xC0AA0001u);
inline constexpr HRESULT E_DISC_NO_MEDIA = static_cast<HRESULT>(0xC0AA0002u);
inline constexpr HRESULT E_DISC_MEDIA_FULL = static_cast<HRESULT>(0xC0AA0003u);
inline constexpr HRESULT E_DISC_CANCELLED = static_cast<HRESULT>(0xC0AA0004u);
inline constexpr HRESULT E_DISC_EXCLUSIVE = static_cast<HRESULT>(0xC0AA0005u);
inline constexpr HRESULT E_DISC_WRITE = static_cast<HRESULT>(0xC0AA0006u);
inline constexpr HRESULT E_DISC_IMAGE = static_cast<HRESULT>(0xC0AA0007u);
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

inline constexpr UINT WM_APP = 0x8000;
// Sent (synchronously) to the window given to CDiscFormatData::Burn for every progress event of a write:
// wParam the action (IMAPI_FORMAT2_DATA_WRITE_ACTION), lParam a BURN_PROGRESS* valid during the call. The window
// answers nonzero to go on, 0 to cancel the write.
inline constexpr UINT WM_BURN_UPDATE = WM_APP + 842;

enum IMAPI_FORMAT2_DATA_WRITE_ACTION : int {
    IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA = 0,
    IMAPI_FORMAT2_DATA_WRITE_ACTION_FORMATTING_MEDIA = 1,
    IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE = 2,
    IMAPI_FORMAT2_DATA_WRITE_ACTION_CALIBRATING_POWER = 3,
    IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA = 4,
    IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION = 5,
    IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED = 6,
};

// Ten 32-bit values in this order; a field the action does not supply is 0.
struct BURN_PROGRESS {
    std::int32_t elapsedTime = 0;        // s, actions 4 and 5
    std::int32_t remainingTime = 0;      // s, actions 4 and 5
    std::int32_t totalTime = 0;          // s, actions 4 and 5
    std::int32_t startLba = 0;           // action 4
    std::int32_t sectorCount = 0;        // action 4
    std::int32_t lastReadLba = 0;        // action 4
    std::int32_t lastWrittenLba = 0;     // action 4
    std::int32_t totalSystemBuffer = 0;  // bytes, action 4
    std::int32_t usedSystemBuffer = 0;   // bytes, action 4
    std::int32_t freeSystemBuffer = 0;   // bytes, action 4
};
static_assert(sizeof(BURN_PROGRESS) == 40);

// MMC profile numbers (libburn reports the same numbers).
enum IMAPI_PROFILE_TYPE : int {
    IMAPI_PROFILE_TYPE_INVALID = 0x0000,
    IMAPI_PROFILE_TYPE_CD_ROM = 0x0008,
    IMAPI_PROFILE_TYPE_CD_RECORDABLE = 0x0009,
    IMAPI_PROFILE_TYPE_CD_REWRITABLE = 0x000A,
    IMAPI_PROFILE_TYPE_DVDROM = 0x0010,
    IMAPI_PROFILE_TYPE_DVD_DASH_RECORDABLE = 0x0011,
    IMAPI_PROFILE_TYPE_DVD_RAM = 0x0012,
    IMAPI_PROFILE_TYPE_DVD_DASH_REWRITABLE = 0x0013,
    IMAPI_PROFILE_TYPE_DVD_DASH_RW_SEQUENTIAL = 0x0014,
    IMAPI_PROFILE_TYPE_DVD_DASH_R_DUAL_SEQUENTIAL = 0x0015,
    IMAPI_PROFILE_TYPE_DVD_PLUS_RW = 0x001A,
    IMAPI_PROFILE_TYPE_DVD_PLUS_R = 0x001B,
    IMAPI_PROFILE_TYPE_DVD_PLUS_R_DUAL = 0x002B,
    IMAPI_PROFILE_TYPE_BD_R_SEQUENTIAL = 0x0041,
    IMAPI_PROFILE_TYPE_BD_REWRITABLE = 0x0043,
    IMAPI_PROFILE_TYPE_NON_STANDARD = 0xFFFF,
};

// Physical media types (what get_CurrentPhysicalMediaType answers; what the file-system image takes its defaults
// from).
enum IMAPI_MEDIA_PHYSICAL_TYPE : int {
    IMAPI_MEDIA_TYPE_UNKNOWN = 0,
    IMAPI_MEDIA_TYPE_CDROM = 1,
    IMAPI_MEDIA_TYPE_CDR = 2,
    IMAPI_MEDIA_TYPE_CDRW = 3,
    IMAPI_MEDIA_TYPE_DVDROM = 4,
    IMAPI_MEDIA_TYPE_DVDRAM = 5,
    IMAPI_MEDIA_TYPE_DVDPLUSR = 6,
    IMAPI_MEDIA_TYPE_DVDPLUSRW = 7,
    IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER = 8,
    IMAPI_MEDIA_TYPE_DVDDASHR = 9,
    IMAPI_MEDIA_TYPE_DVDDASHRW = 10,
    IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER = 11,
    IMAPI_MEDIA_TYPE_DISK = 12,
    IMAPI_MEDIA_TYPE_BDROM = 16,
    IMAPI_MEDIA_TYPE_BDR = 17,
    IMAPI_MEDIA_TYPE_BDRE = 18,
};
// The physical type of a profile (UNKNOWN for a profile that is none of the above).
IMAPI_MEDIA_PHYSICAL_TYPE PhysicalTypeOfProfile(int profile);

// File systems of an image (FsiFileSystems).
enum FsiFileSystems : int {
    FsiFileSystemNone = 0,
    FsiFileSystemISO9660 = 1,
    FsiFileSystemJoliet = 2,
    FsiFileSystemUDF = 4,
};

// ---- The package tree: what a folder takes on a disc ----------------------------------------------------------

class CBaseObject {
public:
    explicit CBaseObject(QString path);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    QString GetPath() const { return m_path; }
    // The text after the last separator ('/' or '\') of the path; the whole path when it holds none.
    virtual QString GetName() const;
    // Bytes the item takes on the disc.
    virtual std::uint64_t GetDiscSize() const = 0;

protected:
    QString m_path;
};

class CFileObject : public CBaseObject {
public:
    explicit CFileObject(QString path);
    // 0 for an unreadable or empty file; otherwise (size / 2048 + 1) * 2048.
    std::uint64_t GetDiscSize() const override;
};

class CDirObject : public CBaseObject {
public:
    // Builds the whole subtree at once; a folder that cannot be read has no children. Hidden entries count.
    explicit CDirObject(QString path);
    ~CDirObject() override;
    // Sum over the child folders, then the child files; a folder adds nothing itself.
    std::uint64_t GetDiscSize() const override;

    const std::vector<std::unique_ptr<CDirObject>>& Folders() const { return m_folders; }
    const std::vector<std::unique_ptr<CFileObject>>& Files() const { return m_files; }

private:
    std::vector<std::unique_ptr<CDirObject>> m_folders;
    std::vector<std::unique_ptr<CFileObject>> m_files;
};

// ---- Stand-in drives ------------------------------------------------------------------------------------------

struct DISC_STAND_IN {
    QString address;            // "stdio:/path/file.iso"; the file is created by the write
    int profile = IMAPI_PROFILE_TYPE_CD_RECORDABLE;  // what the medium reads as; 0: no medium
    std::uint64_t capacity = 700000000;              // bytes the medium holds
    QString productId = QStringLiteral("Stand-in recorder");
    QStringList volumePaths;    // empty: the file's path
};
// Registers (or replaces, by address) a stand-in drive; it is listed after the drives libburn finds.
void RegisterDiscStandIn(const DISC_STAND_IN& drive);
// Changes the medium of a stand-in ("a disc inserted or taken out"); false when no such stand-in.
bool SetDiscStandInProfile(const QString& address, int profile);
void ClearDiscStandIns();
// Whether libburn's own drive scan runs (on by default; tests switch it off so no real drive is touched).
void SetDiscDriveScan(bool enabled);

// ---- Recorders --------------------------------------------------------------------------------------------------

class DiscRecorderHandle;  // the opened recorder (IDiscRecorder2)

class IDiscRecorder2 {
public:
    virtual ~IDiscRecorder2() = default;
    // The medium's current profiles, the current one first; empty without a medium.
    virtual HRESULT get_CurrentProfiles(std::vector<int>* profiles) = 0;
};

class CDiscZirure {
public:
    CDiscZirure();
    ~CDiscZirure();
    // Starts the recording service and lists the recorders. False with an error text when the service is not
    // there ("Unable to Initialize IDiscZirure2 - Error:0x%08x").
    bool Initialize();
    int GetRecorderCount();
    QString GetRecorderUniqueId(int index);
    QString GetErrorMessage() const { return m_errorMessage; }
    HRESULT GetHresult() const { return m_hResult; }

private:
    bool m_initialized = false;
    QStringList m_ids;
    HRESULT m_hResult = S_OK;
    QString m_errorMessage;
};

class CDiscRecorder {
public:
    CDiscRecorder();
    ~CDiscRecorder();
    CDiscRecorder(const CDiscRecorder&) = delete;
    CDiscRecorder& operator=(const CDiscRecorder&) = delete;

    // Stores the id, opens the recorder and reads its volume paths; true once it is open.
    bool Initialize(const QString& recorderUniqueId);
    QString GetUniqueId() const { return m_uniqueId; }
    int GetVolumePathCount() const;
    QString GetVolumePathName(int index) const;
    QString GetProductId() const;
    // Client names: 1 to 63 characters, letters, digits, space and . , : ; - _ only.
    static bool IsValidClientName(const QString& clientName);
    bool AcquireExclusiveAccess(const QString& clientName);
    bool ReleaseExclusiveAccess();
    QString GetExclusiveAccessOwner();
    IDiscRecorder2* GetInterface() const;
    HRESULT GetHresult() const { return m_hResult; }

private:
    friend class CDiscFormatData;
    std::unique_ptr<DiscRecorderHandle> m_recorder;
    QStringList m_volumePaths;
    bool m_volumePathsRead = false;
    bool m_ownsAccess = false;
    HRESULT m_hResult = S_OK;
    QString m_uniqueId;
};

// ---- The file-system image of a folder --------------------------------------------------------------------------

class DiscImageStream;  // the prepared data of one image (IStream)

class CFileSystemImage {
public:
    CFileSystemImage();
    ~CFileSystemImage();
    CFileSystemImage(const CFileSystemImage&) = delete;
    CFileSystemImage& operator=(const CFileSystemImage&) = delete;

    // Each returns the call's result.
    HRESULT put_FileSystemsToCreate(int fileSystems);
    // ISO 9660 and Joliet volume ids are shortened and reduced to their allowed characters as the formats need.
    HRESULT put_VolumeName(const QString& name);
    HRESULT ChooseImageDefaultsForMediaType(int physicalType);
    // Adds a folder's tree below the image root; with includeBaseDirectory the folder itself becomes a child of
    // the root.
    HRESULT AddTree(const QString& folder, bool includeBaseDirectory);
    // The finished image as a stream to write; null with a failure result.
    HRESULT CreateResultImage(std::shared_ptr<DiscImageStream>* stream);
    // Bytes the result image takes (valid after CreateResultImage).
    std::uint64_t ResultSize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Writes a stream into a plain file (no recorder): what the benchmark compares and what a test reads back.
HRESULT WriteImageStreamToFile(const std::shared_ptr<DiscImageStream>& stream, const QString& path);

class IDiscFormat2Data {
public:
    virtual ~IDiscFormat2Data() = default;
    virtual HRESULT get_CurrentPhysicalMediaType(int* type) = 0;
    virtual HRESULT get_FreeSectorsOnMedia(std::int64_t* sectors) = 0;
    virtual HRESULT CancelWrite() = 0;
};

class CDiscFormatData {
public:
    CDiscFormatData();
    ~CDiscFormatData();
    CDiscFormatData(const CDiscFormatData&) = delete;
    CDiscFormatData& operator=(const CDiscFormatData&) = delete;

    bool Initialize(CDiscRecorder* recorder, const QString& clientName);
    IDiscFormat2Data* GetInterface() const;
    void SetForceMediaToBeClosed(bool close) { m_closeMedia = close; }
    bool ForceMediaToBeClosed() const { return m_closeMedia; }
    // Writes the stream; progress goes to window as WM_BURN_UPDATE. Shows its own failure texts.
    bool Burn(QObject* window, const std::shared_ptr<DiscImageStream>& stream);
    QString GetErrorMessage() const { return m_errorMessage; }
    HRESULT GetHresult() const { return m_hResult; }
    std::vector<int> GetSupportedMediaTypes() const { return m_supportedMediaTypes; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::vector<int> m_supportedMediaTypes;
    HRESULT m_hResult = S_OK;
    QString m_errorMessage;
    QObject* m_window = nullptr;
    bool m_closeMedia = true;
};

// The event sink of one write: turns the writer's state into BURN_PROGRESS records sent to the window, and
// cancels the write when the window answers 0.
class CDiscFormatDataEvent {
public:
    static std::unique_ptr<CDiscFormatDataEvent> CreateEventSink();
    ~CDiscFormatDataEvent();
    bool Connect(CDiscFormatData* data);
    void SetNotifyWindow(QObject* window) { m_window = window; }
    // One progress event: fills the record for the action (zeros where the action supplies nothing), sends it,
    // and cancels the write on a 0 answer. Returns the window's answer.
    LRESULT Update(int action, const BURN_PROGRESS& source);
    // The record sent for an action: the fields the action does not supply set to 0.
    static BURN_PROGRESS RecordFor(int action, const BURN_PROGRESS& source);

private:
    CDiscFormatDataEvent() = default;
    CDiscFormatData* m_source = nullptr;
    QObject* m_window = nullptr;
};

// ---- Media change notices -------------------------------------------------------------------------------------

// Device-change events as the dialog receives them (WM_DEVICECHANGE, wParam the event, lParam a
// DEV_BROADCAST_VOLUME*).
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr std::uint32_t DBT_DEVTYP_VOLUME = 2;
inline constexpr std::uint16_t DBTF_MEDIA = 1;
struct DEV_BROADCAST_VOLUME {
    std::uint32_t dbcv_devicetype = DBT_DEVTYP_VOLUME;
    std::uint16_t dbcv_flags = DBTF_MEDIA;
    QString address;  // the recorder whose medium changed
};

// Polls the media of the listed recorders (and the stand-ins) while it lives, and sends WM_DEVICECHANGE to the
// receiver when a medium arrives or goes. Runs as a job of the job runner.
class DiscMediaWatcher {
public:
    DiscMediaWatcher(QObject* receiver, int intervalMs = 2000);
    ~DiscMediaWatcher();
    DiscMediaWatcher(const DiscMediaWatcher&) = delete;
    DiscMediaWatcher& operator=(const DiscMediaWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
