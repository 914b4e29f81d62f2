/*
 * Runs a scanning session as a ladder of states: library loaded, manager open, source open, source
 * enabled. The steps are tracked in members and undone in reverse order. LoadSourceManager climbs
 * the first two and StartAcquisition the rest. From then on events drive it: ProcessMessage offers
 * each one to the source, HandleSourceEvent acts on the answer, and TransferImages loops while
 * images are pending. CallSourceManager leaves the return code in m_lastResult, which must be read
 * before the next request replaces it.
 */
#include "CTwain.h"

#include "IniFile.h"
#include "Paths.h"

#include <QThread>

#include <cstring>

int CTwain::s_nUnloadPauseMs = 1000;
int CTwain::s_nReleasePauseMs = 1500;
int CTwain::s_nDisableRetryPauseMs = 500;

namespace {

// The manager and its sources run on this thread; a pause here is meant to hold everything up.
void Pause(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void CopyText(char (&field)[34], const char* text)
{
    // Zero-filling first and copying at most 33 characters keeps the field terminated even when
    // the text is longer.
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

} // namespace

CTwain::CTwain() = default;

CTwain::~CTwain()
{
    // Derived parts are already gone here, so the unload runs this class's own DisableDataSource,
    // not an override.
    UnloadSourceManager();
}

int CTwain::ReadReleaseTwain()
{
    return tz::IniFile::ReadInt(tz::JoinPath(tz::ProgramFolder(), QStringLiteral("info_INTRA.ini")),
                                QStringLiteral("Setting"), QStringLiteral("ReleaseTwain"), 1);
}

void CTwain::FillAppIdentity()
{
    m_appIdentity = {};
    m_appIdentity.Id = 0;
    m_appIdentity.Version.MajorNum = 3;
    m_appIdentity.Version.MinorNum = 5;
    m_appIdentity.Version.Language = TWLG_ENGLISH;
    m_appIdentity.Version.Country = TWCY_USA;
    CopyText(m_appIdentity.Version.Info, "3.5");
    m_appIdentity.ProtocolMajor = 1;
    m_appIdentity.ProtocolMinor = 8;
    m_appIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(m_appIdentity.Manufacturer, "ORBEX");
    CopyText(m_appIdentity.ProductFamily, "Generic");
    CopyText(m_appIdentity.ProductName, "Rozev Eriz");
}

// True means that the library is loaded and its entry found. Whether the manager itself opened is
// kept apart in m_bDsmOpen, which OpenDataSource checks.
bool CTwain::LoadSourceManager(QWidget* parent)
{
    // A manager left from an earlier call is reused as it stands when ReleaseTwain is 0, keeping
    // its old parent; otherwise it is dropped and loaded again below.
    if (IsSourceManagerLoaded()) {
        if (ReadReleaseTwain() != 0) {
            UnloadSourceManager();
            Pause(s_nUnloadPauseMs);
        }
        if (IsSourceManagerLoaded())
            return true;
    }
    m_appIdentity = {};
    if (!parent)
        return false;

    m_hParentWnd = parent;
    if (m_hTwainDll.Load(ManagerLibraryName())) {
        m_pDsmEntry = reinterpret_cast<DSMENTRYPROC>(m_hTwainDll.GetFunction(kDsmEntryName));
        // A library without the entry is useless, so it is let go at once and the next call starts
        // from nothing.
        if (!m_pDsmEntry)
            m_hTwainDll.Unload();
    }
    if (!m_hTwainDll.IsLoaded() || !m_pDsmEntry)
        return false;

    FillAppIdentity();
    m_bDsmOpen = CallSourceManager(&m_appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, m_hParentWnd);
    return true;
}

void CTwain::UnloadSourceManager()
{
    if (!m_hTwainDll.IsLoaded() || !m_pDsmEntry)
        return;
    // Closing still calls through m_pDsmEntry into the library, so it has to come before the
    // unload and the reset of the pointer.
    CloseDSM();
    m_hTwainDll.Unload();
    m_pDsmEntry = nullptr;
}

bool CTwain::IsSourceManagerLoaded() const
{
    return m_hTwainDll.IsLoaded() && m_pDsmEntry;
}

// True only for TWRC_SUCCESS. Codes such as TWRC_XFERDONE or TWRC_DSEVENT also come back as false,
// so callers that expect them look at m_lastResult instead.
bool CTwain::CallSourceManager(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data)
{
    if (!IsSourceManagerLoaded()) {
        m_lastResult = TWRC_FAILURE;
        return false;
    }
    m_lastResult = m_pDsmEntry(origin, dest, dg, dat, msg, data);
    if (m_lastResult != TWRC_SUCCESS) {
        // Straight to the entry: the status call must not replace the result it explains.
        m_status = {};
        m_pDsmEntry(origin, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &m_status);
    }
    return m_lastResult == TWRC_SUCCESS;
}

void CTwain::UseDefaultSource()
{
    m_bSourceSelected =
        CallSourceManager(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &m_srcIdentity);
}

bool CTwain::ChooseSourceWithDialog()
{
    m_srcIdentity = {};
    if (!m_bSourceSelected)
        UseDefaultSource();
    // A cancelled or failed dialog clears m_bSourceSelected, so the next OpenDataSource asks for
    // the default source.
    m_bSourceSelected =
        CallSourceManager(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &m_srcIdentity);
    return m_bSourceSelected;
}

bool CTwain::OpenDataSource(TW_IDENTITY* source)
{
    // A null source keeps the identity already held. The second test is there because memcpy must
    // not be given the same record as both source and target.
    if (source && source != &m_srcIdentity)
        std::memcpy(&m_srcIdentity, source, sizeof m_srcIdentity);
    if (IsSourceManagerLoaded() && m_bDsmOpen) {
        if (!m_bSourceSelected)
            UseDefaultSource();
        m_bSourceOpen =
            CallSourceManager(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_srcIdentity);
    }
    return IsSourceManagerLoaded() && m_bDsmOpen && m_bSourceOpen;
}

int CTwain::DecideTransfer(TW_IMAGEINFO&)
{
    return 0;
}

// Calling this on an enabled source sends nothing and returns true.
bool CTwain::EnableDataSource()
{
    if (IsSourceManagerLoaded() && m_bDsmOpen && m_bSourceOpen && !m_bSourceEnabled) {
        TW_USERINTERFACE ui{};
        ui.ShowUI = 1;
        ui.hParent = m_hParentWnd;
        if (CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui)) {
            m_bSourceEnabled = true;
            m_bModalUI = ui.ModalUI != 0;
        } else {
            m_bSourceEnabled = false;
            m_bModalUI = true;
        }
    }
    return m_bSourceEnabled;
}

bool CTwain::StartAcquisition()
{
    // A source that is already open is enabled directly, without a second MSG_OPENDS.
    if (!m_bSourceOpen || !IsSourceManagerLoaded() || !m_bDsmOpen) {
        if (!OpenDataSource(nullptr))
            return false;
    }
    return EnableDataSource();
}

bool CTwain::DisableDataSource()
{
    if (!m_bSourceEnabled)
        return false;
    TW_USERINTERFACE ui{};
    ui.hParent = m_hParentWnd;
    bool ok = CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    // A source may still be busy, so a refusal is tried once more after a pause. If that fails
    // too, m_bSourceEnabled stays true and the caller gets false.
    if (!ok) {
        Pause(s_nDisableRetryPauseMs);
        ok = CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    if (!ok)
        return false;
    m_bSourceEnabled = false;
    return true;
}

bool CTwain::CanCloseDataSource()
{
    return true;
}

void CTwain::CloseDataSource()
{
    if (!IsSourceManagerLoaded() || !m_bDsmOpen || !m_bSourceOpen)
        return;
    // The source has to leave the enabled state before it can be closed. The close is sent
    // whatever the result of the disable.
    DisableDataSource();
    CallSourceManager(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_srcIdentity);
    m_bSourceOpen = false;
}

void CTwain::CloseDSM()
{
    if (!IsSourceManagerLoaded() || !m_bDsmOpen)
        return;
    // The source goes first, because its close request needs a manager that is still open.
    CloseDataSource();
    CallSourceManager(&m_appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, m_hParentWnd);
    m_bDsmOpen = false;
}

bool CTwain::ProcessMessage(QEvent* msg)
{
    if (!m_bSourceEnabled)
        return false;
    TW_EVENT event{};
    event.pEvent = msg;
    event.TWMessage = MSG_NULL;
    CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    // The code is tested rather than the returned bool, since TWRC_DSEVENT is no success either.
    // Returning false here tells the window that the event is its own to handle.
    if (m_lastResult == TWRC_NOTDSEVENT)
        return false;
    // This may unload the library, yet the message can still be read afterwards because the event
    // record is local to this function.
    HandleSourceEvent(event);
    return event.TWMessage == MSG_CLOSEDSREQ;
}

void CTwain::HandleSourceEvent(TW_EVENT& event)
{
    switch (event.TWMessage) {
    case MSG_XFERREADY:
        TransferImages();
        // Unloaded after each acquisition unless the clinic keeps it: the next start loads it afresh.
        if (ReadReleaseTwain() != 0) {
            Pause(s_nReleasePauseMs);
            // This also disables and closes the source and closes the manager, so nothing need be
            // closed beforehand.
            UnloadSourceManager();
        }
        break;
    case MSG_CLOSEDSREQ:
        if (CanCloseDataSource())
            CloseDataSource();
        break;
    default:
        break;
    }
}

void CTwain::TransferImages()
{
    bool more = true;
    // The flag is tested again on every pass because CopyImage runs code of the derived class,
    // which may disable the source. With Count reported as 2, 1 and 0 after successive images, the
    // loop body runs three times.
    while (more && m_bSourceEnabled) {
        TW_IMAGEINFO info{};
        if (!CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info))
            break;
        switch (DecideTransfer(info)) {
        case 0:
            more = TransferNativeImage(info);
            break;
        // Ending the transfer without fetching the image moves on to the next one, if any is
        // pending.
        case 1: {
            TW_PENDINGXFERS pending{};
            more = CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER,
                                     &pending)
                   && pending.Count != 0;
            break;
        }
        // MSG_RESET discards all pending images, not just the current one.
        case 2: {
            TW_PENDINGXFERS pending{};
            CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            more = false;
            break;
        }
        default:
            more = false;
            break;
        }
    }
}

// Returns true when another image is waiting. A failure resets all pending transfers and stops.
// Any other code, a cancel included, still ends this transfer with MSG_ENDXFER, but only
// TWRC_XFERDONE passes the block to CopyImage.
bool CTwain::TransferNativeImage(TW_IMAGEINFO& info)
{
    TW_HANDLE dib = nullptr;
    CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    if (m_lastResult == TWRC_FAILURE) {
        if (dib) // a source should hand over nothing on a failure; do not leak what it did
            TwGlobalFree(dib);
        TW_PENDINGXFERS pending{};
        CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        return false;
    }
    if (m_lastResult == TWRC_XFERDONE)
        CopyImage(dib, info);
    if (dib)
        TwGlobalFree(dib);
    TW_PENDINGXFERS pending{};
    return CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending)
           && pending.Count != 0;
}
