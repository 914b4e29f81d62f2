// Writing an image to the medium of a recorder, with progress events and cancel.
#include "DiscInternal.h"

#include "MessageBox.h"

#include <QElapsedTimer>
#include <QPointer>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <chrono>
#include <thread>

using namespace burn;
using namespace tz::disc;

namespace {

// The format must hold exactly one conversion for an unsigned int, such as 0x%08x, as hr is its
// sole argument.
QString Fmt(const char* format, HRESULT hr) { return QString::asprintf(format, static_cast<unsigned>(hr)); }

// The filter WritableTypesOfDrive puts over a drive's profiles. A type that is not listed, such as
// one for a read-only or unknown medium, falls to the default and is refused.
bool IsWritableType(int type)
{
    switch (type) {
    case IMAPI_MEDIA_TYPE_CDR: case IMAPI_MEDIA_TYPE_CDRW: case IMAPI_MEDIA_TYPE_DVDRAM:
    case IMAPI_MEDIA_TYPE_DVDPLUSR: case IMAPI_MEDIA_TYPE_DVDPLUSRW: case IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER:
    case IMAPI_MEDIA_TYPE_DVDDASHR: case IMAPI_MEDIA_TYPE_DVDDASHRW: case IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER:
    case IMAPI_MEDIA_TYPE_DISK: case IMAPI_MEDIA_TYPE_BDR: case IMAPI_MEDIA_TYPE_BDRE:
        return true;
    default:
        return false;
    }
}

// The physical types a real drive can write (from the profiles it knows); false when it cannot be had.
bool WritableTypesOfDrive(const QString& address, std::vector<int>* types)
{
    // Declared before the grab, so that on return the drive is let go first and the library
    // unlocked after it.
    std::lock_guard<std::recursive_mutex> lock(BurnMutex());
    const auto grabbed = Grab(address);
    if (!grabbed)
        return false;
    int count = 0;
    // libburn fills two arrays of 64 entries, so both need that size; the loop below is held to
    // the same bound whatever count says.
    int profiles[64] = {};
    char current[64] = {};
    if (burn_drive_get_all_profiles(grabbed->Drive(), &count, profiles, current) == 1) {
        for (int i = 0; i < count && i < 64; ++i) {
            const int type = PhysicalTypeOfProfile(profiles[i]);
            // Several profiles can map to one physical type. It is kept once, at the place of the
            // first profile that gave it.
            if (IsWritableType(type) && std::find(types->begin(), types->end(), type) == types->end())
                types->push_back(type);
        }
    }
    // True says only that the drive could be grabbed; the list may still be empty. Initialize
    // tells the two cases apart: false is a failed recorder, an empty list an unsupported one.
    return true;
}

} // namespace

// The interface GetInterface hands out, with the state of one burn at a time. Write runs on the
// caller's thread while CancelWrite may come from another, so the two share just the atomic flag
// and the drive pointer under driveLock.
struct CDiscFormatData::Impl : IDiscFormat2Data {
    QString address;
    bool standIn = false;
    // Borrowed from the caller of Initialize and not deleted here; Write passes it to HeldByOther
    // together with the address.
    const CDiscRecorder* recorder = nullptr;
    QString clientName;
    std::mutex driveLock;      // guards drive against a cancel from another thread
    // Set only while Write has a drive working, from just before burn_disc_write until the polling
    // has ended; null at other times.
    burn_drive* drive = nullptr;
    // Write clears it on entry, so a cancel of an earlier burn does not stop the next one.
    std::atomic<bool> cancelled{false};
    QString detail;  // a second line for the failure text

    int CurrentProfile() const
    {
        if (standIn) {
            const auto d = FindStandIn(address);
            return d ? d->profile : 0;
        }
        // A drive that is being written is not asked. It answers 0, which
        // get_CurrentPhysicalMediaType reports as no medium.
        return IsWriting(address) ? 0 : RealDriveProfile(address);
    }

    // Without a medium the caller gets both the error code and IMAPI_MEDIA_TYPE_UNKNOWN, so the
    // variable is set on that path too.
    HRESULT get_CurrentPhysicalMediaType(int* type) override
    {
        if (!type)
            return E_POINTER;
        const int profile = CurrentProfile();
        if (profile == 0) {
            *type = IMAPI_MEDIA_TYPE_UNKNOWN;
            return E_DISC_NO_MEDIA;
        }
        *type = PhysicalTypeOfProfile(profile);
        return S_OK;
    }

    // The count is zeroed before anything can fail, so after an error other than E_POINTER the
    // caller reads 0.
    HRESULT get_FreeSectorsOnMedia(std::int64_t* sectors) override
    {
        if (!sectors)
            return E_POINTER;
        *sectors = 0;
        if (standIn) {
            const auto d = FindStandIn(address);
            if (!d || d->profile == 0)
                return E_DISC_NO_MEDIA;
            *sectors = StandInFreeSectors(*d);
            return S_OK;
        }
        std::lock_guard<std::recursive_mutex> lock(BurnMutex());
        const auto grabbed = Grab(address);
        if (!grabbed)
            return E_DISC_SERVICE;
        return RealFreeSectors(grabbed->Drive(), sectors);
    }

    // The caller holds BurnMutex, has the drive grabbed and has set *sectors to 0, since the count
    // is written only for blank and appendable media. A full disc thus gives S_OK with 0 sectors,
    // and Write then answers that the medium is full, not that there is none.
    static HRESULT RealFreeSectors(burn_drive* d, std::int64_t* sectors)
    {
        const burn_disc_status status = burn_disc_get_status(d);
        if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY)
            return E_DISC_NO_MEDIA;
        // libburn gives the room in bytes; the division keeps whole sectors and drops the rest.
        if (status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE)
            *sectors = static_cast<std::int64_t>(burn_disc_available_space(d, nullptr)) / kSectorBytes;
        return S_OK;
    }

    // With no write at work this just sets the flag and still answers S_OK. The lock keeps Write
    // from clearing the pointer, and then releasing the drive, while burn_drive_cancel is using
    // it.
    HRESULT CancelWrite() override
    {
        cancelled = true;
        std::lock_guard<std::mutex> lock(driveLock);
        if (drive)
            burn_drive_cancel(drive);
        return S_OK;
    }

    HRESULT Write(const std::shared_ptr<DiscImageStream>& stream, CDiscFormatDataEvent* sink, bool closeMedia);
};

CDiscFormatData::CDiscFormatData() : d(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
CDiscFormatData::~CDiscFormatData() = default;

// Binds the object to a recorder. The address is cleared first and set again only after the last
// check, so after a failure GetInterface answers null and Burn refuses to start, even if an
// earlier call had succeeded.
bool CDiscFormatData::Initialize(CDiscRecorder* recorder, const QString& clientName)
{
    d->address.clear();
    d->recorder = nullptr;
    m_supportedMediaTypes.clear();
    if (!recorder) {
        m_hResult = E_POINTER;
        m_errorMessage = QStringLiteral("Error - CDiscFormatData::Initialize - pDiscRecorder is NULL");
        return false;
    }
    if (!EnsureLibraries()) {
        m_hResult = E_DISC_SERVICE;
        m_errorMessage = Fmt("Unable to Initialize IDiscFormat2Data - Error:0x%08x", m_hResult);
        return false;
    }
    const DiscRecorderHandle* handle = recorder->m_recorder.get();
    std::vector<int> types;
    if (!handle) {
        m_hResult = E_POINTER;
        m_errorMessage = QStringLiteral("Recorder not supported");
        return false;
    }
    if (handle->standIn) {
        const auto standIn = FindStandIn(handle->address);
        if (!standIn) {
            m_hResult = E_DISC_SERVICE;
            m_errorMessage = Fmt("IDiscFormat2Data->put_Recorder Failed - Error:0x%08x", m_hResult);
            return false;
        }
        if (standIn->profile != 0)
            types.push_back(PhysicalTypeOfProfile(standIn->profile));
    } else if (!IsWriting(handle->address)) {
        // A drive that is writing skips this query, so binding to it succeeds with an empty list
        // of media types.
        if (!WritableTypesOfDrive(handle->address, &types)) {
            m_hResult = E_DISC_SERVICE;
            m_errorMessage = Fmt("IDiscFormat2Data->put_Recorder Failed - Error:0x%08x", m_hResult);
            return false;
        }
        if (types.empty()) {
            // The drive answered and merely has no writable profile, so the code stays S_OK:
            // callers must go by the return value, not by m_hResult.
            m_hResult = S_OK;
            m_errorMessage = QStringLiteral("Recorder not supported");
            return false;
        }
    }
    if (!CDiscRecorder::IsValidClientName(clientName)) {
        m_hResult = E_INVALIDARG;
        m_errorMessage = Fmt("IDiscFormat2Data->put_ClientName Failed - Error:0x%08x", m_hResult);
        return false;
    }
    d->address = handle->address;
    d->standIn = handle->standIn;
    d->recorder = recorder;
    d->clientName = clientName;
    m_supportedMediaTypes = types;
    m_hResult = S_OK;
    m_errorMessage.clear();
    return true;
}

// The address doubles as the sign that Initialize succeeded.
IDiscFormat2Data* CDiscFormatData::GetInterface() const { return d->address.isEmpty() ? nullptr : d.get(); }

// Runs the whole burn and returns when it is over. Missing arguments or an unbound object give
// false without a message; later failures set m_errorMessage and show it in a box.
bool CDiscFormatData::Burn(QObject* window, const std::shared_ptr<DiscImageStream>& stream)
{
    if (!GetInterface() || !window || !stream || !stream->Source())
        return false;
    m_window = window;
    std::unique_ptr<CDiscFormatDataEvent> sink = CDiscFormatDataEvent::CreateEventSink();
    if (!sink) {
        m_errorMessage = QStringLiteral("Unable to create event sink");
        MessageBox(nullptr, m_errorMessage, QString(), MB_OK);
        return false;
    }
    if (!sink->Connect(this)) {
        m_errorMessage = QStringLiteral("Unable to connect event sink with interface");
        MessageBox(nullptr, m_errorMessage, QString(), MB_OK);
        return false;
    }
    sink->SetNotifyWindow(window);
    // Otherwise the second line of an earlier failure would be appended to this one's message.
    d->detail.clear();
    m_hResult = d->Write(stream, sink.get(), m_closeMedia);
    sink.reset();
    if (FAILED(m_hResult)) {
        m_errorMessage = Fmt("IDiscFormat2Data->Write Failed! Error:0x%08x", m_hResult);
        if (!d->detail.isEmpty())
            m_errorMessage += QStringLiteral("\n\n") + d->detail;
        MessageBox(nullptr, m_errorMessage, QString(), MB_OK);
        return false;
    }
    return true;
}

// Goes through validation, hardware setup, writing and finalization, telling the sink at each
// stage. BurnMutex is released before each Update, because Update waits for the window's answer
// and a handler may need the library from another thread. An answer of 0 cancels, up to the end of
// the writing loop.
HRESULT CDiscFormatData::Impl::Write(const std::shared_ptr<DiscImageStream>& stream, CDiscFormatDataEvent* sink,
                                     bool closeMedia)
{
    cancelled = false;
    if (sink->Update(IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA, BURN_PROGRESS{}) == 0 || cancelled)
        return E_DISC_CANCELLED;
    if (HeldByOther(address, recorder)) {
        detail = QStringLiteral("Another program holds the recorder.");
        return E_DISC_EXCLUSIVE;
    }
    std::int64_t freeSectors = 0;
    std::optional<DISC_STAND_IN> standInDrive;
    if (standIn) {
        standInDrive = FindStandIn(address);
        if (!standInDrive || standInDrive->profile == 0)
            return E_DISC_NO_MEDIA;
        freeSectors = StandInFreeSectors(*standInDrive);
        if (stream->Sectors() > freeSectors) {
            detail = QStringLiteral("The image takes %1 sectors (%2 bytes); the medium has %3 sectors free.")
                         .arg(stream->Sectors()).arg(stream->Size()).arg(freeSectors);
            return E_DISC_MEDIA_FULL;
        }
    }

    std::unique_lock<std::recursive_mutex> burnLock(BurnMutex());
    std::unique_ptr<GrabbedDrive> grabbed = Grab(address);
    if (!grabbed) {
        detail = QStringLiteral("The recorder %1 cannot be opened.").arg(address);
        return E_DISC_SERVICE;
    }
    burn_drive* d = grabbed->Drive();
    burnLock.unlock();
    if (sink->Update(IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE, BURN_PROGRESS{}) == 0 || cancelled)
        return E_DISC_CANCELLED;

    burnLock.lock();
    if (!standIn) {
        const HRESULT hr = RealFreeSectors(d, &freeSectors);
        if (FAILED(hr))
            return hr;
        if (stream->Sectors() > freeSectors) {
            detail = QStringLiteral("The image takes %1 sectors (%2 bytes); the medium has %3 sectors free.")
                         .arg(stream->Sectors()).arg(stream->Size()).arg(freeSectors);
            return E_DISC_MEDIA_FULL;
        }
    }
    // The image can be written once. It is claimed after the room checks, so a medium that is too
    // small does not use it up.
    if (!stream->Take()) {
        detail = QStringLiteral("The image has been written already.");
        return E_DISC_WRITE;
    }
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_track* track = burn_track_create();
    // No offset and no tail; the 1 has libburn pad the last sector with zeros when the data does
    // not fill it.
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    // The generator has a ring buffer of its own: libburn reads it directly (a second fifo only slows it).
    burn_track_set_source(track, stream->Source());
    burn_session_add_track(session, track, BURN_POS_END);
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_write_opts* opts = burn_write_opts_new(d);
    burn_write_opts_set_perform_opc(opts, 0);
    burn_write_opts_set_underrun_proof(opts, 1);
    // Without closeMedia the medium stays appendable, so a later session can follow.
    burn_write_opts_set_multi(opts, closeMedia ? 0 : 1);
    // A stand-in's file is written like any other file (no syncs on the way); a real drive ignores this.
    burn_write_opts_set_stdio_fsync(opts, -1);
    char reasons[BURN_REASONS_LEN] = {};
    HRESULT result = S_OK;
    // Frees the handles made above. Each way out from here on must call it exactly once.
    auto cleanup = [&] {
        burn_write_opts_free(opts);
        burn_track_free(track);
        burn_session_free(session);
        burn_disc_free(disc);
    };
    // libburn picks the write type that suits medium and image. When none does, its reasons become
    // the second line of the error.
    if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
        detail = QString::fromLocal8Bit(reasons).trimmed();
        cleanup();
        return E_DISC_WRITE;
    }
    {
        // From here on CancelWrite reaches the drive itself.
        std::lock_guard<std::mutex> lock(driveLock);
        drive = d;
    }
    // From now until the matching call with false, CurrentProfile and Initialize leave this drive
    // alone.
    SetWriting(address, true);
    // libburn refuses a write while the worker of the drive's last operation has not quite gone (right after a
    // cancel) and says so only in its messages, leaving the drive as if it had written well: wait that out.
    TakeBurnMessages();
    QStringList messages;
    for (int attempt = 0;; ++attempt) {
        burn_disc_write(opts, disc);
        messages = TakeBurnMessages();
        const bool stillBusy = std::any_of(messages.begin(), messages.end(), [](const QString& m) {
            return m.contains(QLatin1String("still going on"));
        });
        if (!stillBusy)
            break;
        // Up to 101 tries with 100 pauses of 20 ms between them, so about two seconds before
        // giving up.
        if (attempt >= 100 || cancelled) {
            detail = messages.join(QLatin1Char('\n'));
            {
                std::lock_guard<std::mutex> lock(driveLock);
                drive = nullptr;
            }
            cleanup();
            grabbed.reset();
            SetWriting(address, false);
            return cancelled ? E_DISC_CANCELLED : E_DISC_WRITE;
        }
        // Others may use the library during the pause.
        burnLock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        burnLock.lock();
    }
    burnLock.unlock();

    QElapsedTimer clock;
    clock.start();
    bool closingSent = false;
    bool writeSent = false;
    for (;;) {
        burn_progress p {};
        const burn_drive_status status = burn_drive_get_status(d, &p);
        // Idle is the one way out of the loop. A cancelled write is also waited for, since the
        // drive must not be released while its worker still runs.
        if (status == BURN_DRIVE_IDLE)
            break;
        BURN_PROGRESS rec;
        // Stays -1 in states that have nothing to tell the window, and then no update is sent.
        int action = -1;
        if (status == BURN_DRIVE_WRITING || status == BURN_DRIVE_WRITING_PREGAP ||
            status == BURN_DRIVE_WRITING_LEADIN || status == BURN_DRIVE_WRITING_LEADOUT) {
            action = IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA;
            writeSent = true;
            const std::int64_t elapsedMs = clock.elapsed();
            const std::int64_t total = p.sectors > 0 ? p.sectors : stream->Sectors();
            // Keeping done within 0 and total keeps the remaining time below from turning
            // negative.
            const std::int64_t done = std::clamp<std::int64_t>(p.sector, 0, total);
            rec.elapsedTime = static_cast<std::int32_t>(elapsedMs / 1000);
            // Assumes the speed so far goes on: 1000 of 5000 sectors in 20 s leave 20 * 4000 /
            // 1000 = 80 s, 100 s in total. Before the first sector the remaining time is 0, which
            // also avoids a division by zero.
            const std::int64_t remainingMs = done > 0 ? elapsedMs * (total - done) / done : 0;
            rec.remainingTime = static_cast<std::int32_t>(remainingMs / 1000);
            rec.totalTime = static_cast<std::int32_t>((elapsedMs + remainingMs) / 1000);
            rec.startLba = p.start_sector;
            rec.sectorCount = static_cast<std::int32_t>(total);
            rec.lastReadLba = static_cast<std::int32_t>(p.start_sector + done);
            rec.lastWrittenLba = static_cast<std::int32_t>(p.start_sector + done);
            if (p.buffer_capacity > 0) {
                rec.totalSystemBuffer = static_cast<std::int32_t>(p.buffer_capacity);
                // Capped at the capacity, so the used part cannot come out negative.
                rec.freeSystemBuffer = static_cast<std::int32_t>(std::min(p.buffer_available, p.buffer_capacity));
                rec.usedSystemBuffer = rec.totalSystemBuffer - rec.freeSystemBuffer;
            } else {
                // libburn reports no buffer of its own here, so the fill of the image generator's
                // ring buffer is shown instead.
                std::size_t size = 0, freeBytes = 0;
                if (iso_ring_buffer_get_status(reinterpret_cast<::burn_source*>(stream->Source()), &size,
                                               &freeBytes) > 0) {
                    rec.totalSystemBuffer = static_cast<std::int32_t>(size);
                    rec.freeSystemBuffer = static_cast<std::int32_t>(freeBytes);
                    rec.usedSystemBuffer = static_cast<std::int32_t>(size - freeBytes);
                }
            }
                } else if (status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION) {
            action = IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION;
            rec.elapsedTime = static_cast<std::int32_t>(clock.elapsed() / 1000);
            rec.totalTime = rec.elapsedTime;
            closingSent = true;
        }
        // After a cancel the window gets no more updates; the loop then just waits for the drive
        // to go idle.
        if (action >= 0 && !cancelled && sink->Update(action, rec) == 0)
            cancelled = true;  // Update has told the drive
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    burnLock.lock();
    {
        // The pointer goes before the drive is released, so a late CancelWrite finds null.
        std::lock_guard<std::mutex> lock(driveLock);
        drive = nullptr;
    }
    // Asked while the drive is still grabbed.
    const bool wroteWell = burn_drive_wrote_well(d) == 1;
    messages += TakeBurnMessages();
    if (!wroteWell && !cancelled && detail.isEmpty())
        detail = messages.join(QLatin1Char('\n'));
    cleanup();
    grabbed.reset();
    SetWriting(address, false);
    burnLock.unlock();
    // A cancel wins over the drive's verdict, even when the last sector had been written well.
    if (cancelled)
        result = E_DISC_CANCELLED;
    else if (!wroteWell)
        result = E_DISC_WRITE;
    if (SUCCEEDED(result)) {
        if (!writeSent) {
            // A short write can end between two polls: its progress is still told, as done.
            BURN_PROGRESS rec;
            rec.elapsedTime = rec.totalTime = static_cast<std::int32_t>(clock.elapsed() / 1000);
            rec.sectorCount = static_cast<std::int32_t>(stream->Sectors());
            rec.lastReadLba = rec.lastWrittenLba = rec.sectorCount;
            sink->Update(IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA, rec);
        }
        if (!closingSent) {
            BURN_PROGRESS rec;
            rec.elapsedTime = rec.totalTime = static_cast<std::int32_t>(clock.elapsed() / 1000);
            sink->Update(IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION, rec);
        }
        // The answers to these closing updates are not looked at: the disc is done and the result
        // stays S_OK.
        sink->Update(IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED, BURN_PROGRESS{});
    }
    return result;
}

// ---- Event sink -----------------------------------------------------------------------------------------------

std::unique_ptr<CDiscFormatDataEvent> CDiscFormatDataEvent::CreateEventSink()
{
    return std::unique_ptr<CDiscFormatDataEvent>(new CDiscFormatDataEvent);
}

CDiscFormatDataEvent::~CDiscFormatDataEvent() = default;

// Takes only a data object that Initialize has bound. The pointer is borrowed; Burn destroys the
// sink before it returns.
bool CDiscFormatDataEvent::Connect(CDiscFormatData* data)
{
    if (!data || !data->GetInterface())
        return false;
    m_source = data;
    return true;
}

// Passes on just the fields that mean something for the action: the whole record while writing,
// the three times while finalizing, and a default record for the other actions.
BURN_PROGRESS CDiscFormatDataEvent::RecordFor(int action, const BURN_PROGRESS& source)
{
    BURN_PROGRESS r;
    if (action == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA) {
        r = source;
    } else if (action == IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION) {
        r.elapsedTime = source.elapsedTime;
        r.remainingTime = source.remainingTime;
        r.totalTime = source.totalTime;
    }
    return r;
}

// Sends the record and waits for the answer. The record lives on this stack, so the window must
// copy what it wants to keep. An answer of 0 cancels the drive here and is also returned, so that
// Write stops.
LRESULT CDiscFormatDataEvent::Update(int action, const BURN_PROGRESS& source)
{
    BURN_PROGRESS record = RecordFor(action, source);
    const LRESULT answer = tz::SendMessage(m_window, WM_BURN_UPDATE, static_cast<WPARAM>(action),
                                           reinterpret_cast<LPARAM>(&record));
    if (answer == 0 && m_source && m_source->GetInterface())
        m_source->GetInterface()->CancelWrite();
    return answer;
}
