/*
 * Answers TWAIN calls with a SANE device. Entry sorts each call to Parent, which opens and closes
 * the manager, to Identity, which lists, picks and opens sources, or to SourceCall for the open
 * source. A scan moves m_frame from None to Ready and posts MSG_XFERREADY; the application learns
 * of it through Event, NativeTransfer reads the image and sets Taken, and MSG_ENDXFER or MSG_RESET
 * goes back to None. The message codes wait in m_messages, and the posted Qt events only prompt
 * the application to fetch them. A failed call leaves its reason in m_condition for a following
 * DAT_STATUS call.
 */
#include "SourceManager.h"

#include "IniFile.h"
#include "NativeImage.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace twainmgr {

namespace {

const QString kDefaultSection = QStringLiteral("Sources");
const QString kDefaultKey = QStringLiteral("Default");
// Also the order of the rows in the source window. The strings are passed to the device as option
// names and must match them exactly.
const QStringList kOfferedOptions = {QStringLiteral("mode"), QStringLiteral("depth"), QStringLiteral("resolution")};

// At most 33 bytes are copied into the zeroed field, so it ends in a null byte whatever the
// length. The limit counts UTF-8 bytes, not characters: a name of 40 bytes arrives as its first
// 33, which FindDevice allows for.
void CopyText(char (&field)[34], const QString& text)
{
    std::memset(field, 0, sizeof field);
    const QByteArray bytes = text.toUtf8();
    std::memcpy(field, bytes.constData(), std::min<std::size_t>(bytes.size(), sizeof field - 1));
}

// Whole part and 65536ths: 300.5 becomes Whole 300 and Frac 32768. Rounding down keeps the
// fraction from being negative, so -1.25 becomes -2 and 49152.
TW_FIX32 ToFix32(double v)
{
    TW_FIX32 f{};
    const double whole = std::floor(v);
    f.Whole = TW_INT16(whole);
    f.Frac = TW_UINT16(std::lround((v - whole) * 65536.0) & 0xFFFF);
    return f;
}

} // namespace

SourceManager::~SourceManager()
{
    if (m_open) {
        // The device must be closed before sane_exit, after which its handle is no longer valid.
        CloseSource();
        sane_exit();
    }
}

int SourceManager::SourceEventType()
{
    // Kept on the application object: the manager may be unloaded and loaded again, the type must stay one.
    static const char* const kProperty = "_twain_source_event_type";
    QCoreApplication* app = QCoreApplication::instance();
    const QVariant known = app ? app->property(kProperty) : QVariant();
    if (known.isValid())
        return known.toInt();
    // Each registration hands out a new number, so the first one is stored. Without an application
    // object there is nowhere to store it and the next call registers another.
    const int type = QEvent::registerEventType();
    if (app)
        app->setProperty(kProperty, type);
    return type;
}

QString SourceManager::DefaultSourceFile()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path counts as unset, as the XDG rules ask.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tesk-zirure/twain_32.ini");
}

// Returns the failure code so that a caller can record the condition and leave in one statement.
TW_UINT16 SourceManager::Fail(TW_UINT16 condition)
{
    m_condition = condition;
    return TWRC_FAILURE;
}

TW_UINT16 SourceManager::Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data)
{
    // Handled before the checks on origin and state, so the reason for a failed open can be read
    // while the manager is still closed.
    if (dg == DG_CONTROL && dat == DAT_STATUS) {
        // The condition of the call before; reading it clears it.
        if (msg != MSG_GET || !data)
            return Fail(TWCC_BADVALUE);
        auto* status = static_cast<TW_STATUS*>(data);
        status->ConditionCode = m_condition;
        status->Reserved = 0;
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    // Cleared on entry, so the condition belongs to the latest call and not to an older failure.
    m_condition = TWCC_SUCCESS;
    if (!origin)
        return Fail(TWCC_BADVALUE);
    // Comes before the test of m_open because MSG_OPENDSM has to work on a closed manager.
    if (dg == DG_CONTROL && dat == DAT_PARENT)
        return Parent(origin, msg, data);
    if (!m_open)
        return Fail(TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_IDENTITY)
        return Identity(msg, static_cast<TW_IDENTITY*>(data));
    return SourceCall(dest, dg, dat, msg, data);
}

TW_UINT16 SourceManager::Parent(TW_IDENTITY* origin, TW_UINT16 msg, TW_MEMREF data)
{
    if (msg == MSG_OPENDSM) {
        if (m_open)
            return Fail(TWCC_SEQERROR);
        // The windows and events need a widget application and a window to post to.
        if (!data || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return Fail(TWCC_BADVALUE);
        SANE_Int version = 0;
        // Nothing is stored until this succeeds, so a failed open leaves the manager closed and it
        // can be tried again.
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD)
            return Fail(ConditionOf(status));
        m_saneVersion = version;
        m_parent = static_cast<QWidget*>(data);
        m_open = true;
        origin->Id = 1;
        return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
        if (!m_open)
            return Fail(TWCC_SEQERROR);
        CloseSource();
        sane_exit();
        m_open = false;
        m_parent.clear();
        m_devices.clear();
        m_next = 0;
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADVALUE);
}

// Rebuilds the whole list, so pointers from FindDevice do not survive a call. On failure the list
// stays empty, which callers treat as having no devices.
void SourceManager::RefreshDevices()
{
    m_devices.clear();
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network devices too, not just local ones. The returned array ends with a
    // null pointer and belongs to SANE, so the strings are copied.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return;
    for (const SANE_Device** d = list; *d; ++d) {
        if (!(*d)->name)
            continue;
        m_devices.push_back({QString::fromUtf8((*d)->name), QString::fromUtf8((*d)->vendor ? (*d)->vendor : ""),
                             QString::fromUtf8((*d)->model ? (*d)->model : ""),
                             QString::fromUtf8((*d)->type ? (*d)->type : "")});
    }
}

const DeviceEntry* SourceManager::FindDevice(const char* productName) const
{
    // The length is bounded by the field, as a caller's name may lack its closing null byte.
    const QByteArray wanted(productName, qsizetype(strnlen(productName, sizeof(TW_IDENTITY::ProductName))));
    if (wanted.isEmpty())
        return nullptr;
    // A name longer than the identity's field arrives cut; the device whose name begins so is the one.
    const bool cut = wanted.size() == qsizetype(sizeof(TW_IDENTITY::ProductName) - 1);
    for (const DeviceEntry& d : m_devices) {
        const QByteArray name = d.name.toUtf8();
        if (name == wanted || (cut && name.startsWith(wanted)))
            return &d;
    }
    return nullptr;
}

// A name keeps its id across closing and reopening, since entries are never removed from the map.
TW_UINT32 SourceManager::IdOf(const QString& name)
{
    auto it = m_ids.find(name);
    if (it == m_ids.end())
        it = m_ids.emplace(name, ++m_nextId).first;
    return it->second;
}

// ProductName carries the SANE device name, not the model, because FindDevice looks the device up
// by it when the application hands the identity back.
void SourceManager::Fill(TW_IDENTITY* id, const DeviceEntry& device)
{
    *id = {};
    id->Id = IdOf(device.name);
    id->Version.MajorNum = TW_UINT16(SANE_VERSION_MAJOR(m_saneVersion));
    id->Version.MinorNum = TW_UINT16(SANE_VERSION_MINOR(m_saneVersion));
    id->Version.Language = TWLG_ENGLISH;
    id->Version.Country = TWCY_USA;
    CopyText(id->Version.Info, QStringLiteral("SANE %1.%2.%3")
                                   .arg(SANE_VERSION_MAJOR(m_saneVersion))
                                   .arg(SANE_VERSION_MINOR(m_saneVersion))
                                   .arg(SANE_VERSION_BUILD(m_saneVersion)));
    id->ProtocolMajor = 1;
    id->ProtocolMinor = 9;
    id->SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(id->Manufacturer, device.vendor);
    CopyText(id->ProductFamily, device.model);
    CopyText(id->ProductName, device.name);
}

TW_UINT16 SourceManager::Identity(TW_UINT16 msg, TW_IDENTITY* id)
{
    if (!id)
        return Fail(TWCC_BADVALUE);
    switch (msg) {
    case MSG_GETFIRST:
        RefreshDevices();
        m_next = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        // The end of the list is a result of its own, not a failure, so no condition is set.
        if (m_next >= m_devices.size())
            return TWRC_ENDOFLIST;
        Fill(id, m_devices[m_next++]);
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT: {
        RefreshDevices();
        if (m_devices.empty())
            return Fail(TWCC_NODS);
        const QString chosen = tz::IniFile::ReadString(DefaultSourceFile(), kDefaultSection, kDefaultKey);
        // The first device stands in when no default is saved or the saved one is not connected.
        const DeviceEntry* device = &m_devices.front();
        for (const DeviceEntry& d : m_devices)
            if (d.name == chosen)
                device = &d;
        Fill(id, *device);
        return TWRC_SUCCESS;
    }
    case MSG_USERSELECT: {
        RefreshDevices();
        QString preselected = QString::fromUtf8(id->ProductName, qsizetype(strnlen(id->ProductName, sizeof id->ProductName)));
        // A known device named in the caller's identity comes before the saved default.
        if (const DeviceEntry* d = FindDevice(id->ProductName))
            preselected = d->name;
        else
            preselected = tz::IniFile::ReadString(DefaultSourceFile(), kDefaultSection, kDefaultKey);
        const int index = ChooseSource(m_parent, m_devices, preselected);
        // The dialog runs an event loop in which another call could rebuild the list, so the index
        // is held against its present size.
        if (index < 0 || std::size_t(index) >= m_devices.size())
            return TWRC_CANCEL;
        const DeviceEntry device = m_devices[std::size_t(index)];
        // The directory may not exist yet on first use.
        QDir().mkpath(QFileInfo(DefaultSourceFile()).absolutePath());
        tz::IniFile::WriteString(DefaultSourceFile(), kDefaultSection, kDefaultKey, device.name);
        Fill(id, device);
        return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
        // One source at a time: the open one has to be closed first.
        if (m_source.IsOpen())
            return Fail(TWCC_MAXCONNECTIONS);
        RefreshDevices();
        const DeviceEntry* device = FindDevice(id->ProductName);
        // A device that does not list itself (a network one, say) may still open under its name.
        const QString name = device ? device->name
                                    : QString::fromUtf8(id->ProductName,
                                                        qsizetype(strnlen(id->ProductName, sizeof id->ProductName)));
        if (name.isEmpty())
            return Fail(TWCC_NODS);
        const SANE_Status status = m_source.Open(name);
        // Refused access keeps its own condition; every other failure is reported as no such
        // source.
        if (status != SANE_STATUS_GOOD)
            return Fail(status == SANE_STATUS_ACCESS_DENIED ? TWCC_DENIED : TWCC_NODS);
        // For a device that is not listed the caller's identity keeps its text fields, and only
        // the Id below is set.
        if (device)
            Fill(id, *device);
        m_sourceId = IdOf(name);
        // SourceCall compares this Id with the one in each later call.
        id->Id = m_sourceId;
        m_enabled = false;
        m_frame = Frame::None;
        m_messages.clear();
        return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS:
        if (!m_source.IsOpen())
            return Fail(TWCC_SEQERROR);
        CloseSource();
        return TWRC_SUCCESS;
    default:
        return Fail(TWCC_BADVALUE);
    }
}

// The window goes before the device is closed, so none of its handlers can reach a closed source.
// Qt events already posted may still arrive; with the queue emptied, Event answers them with
// MSG_NULL.
void SourceManager::CloseSource()
{
    // Taken down at once, never later: nothing of this library may outlive an unload.
    delete m_window.data();
    m_window.clear();
    m_source.Close();
    m_sourceId = 0;
    m_enabled = false;
    m_frame = Frame::None;
    m_eventTarget.clear();
    m_messages.clear();
}

// The order of the checks decides the reported condition: an unknown kind of call is a bad value
// even with no source open, and a wrong destination is named before missing data. The methods
// called from here rely on data not being null.
TW_UINT16 SourceManager::SourceCall(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    const bool known = (dg == DG_CONTROL && (dat == DAT_USERINTERFACE || dat == DAT_EVENT || dat == DAT_PENDINGXFERS))
                       || (dg == DG_IMAGE && (dat == DAT_IMAGEINFO || dat == DAT_IMAGENATIVEXFER));
    if (!known)
        return Fail(TWCC_BADVALUE);
    if (!m_source.IsOpen())
        return Fail(TWCC_SEQERROR);
    if (!dest || dest->Id != m_sourceId)
        return Fail(TWCC_BADDEST);
    if (!data)
        return Fail(TWCC_BADVALUE);
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE)
        return UserInterface(msg, static_cast<TW_USERINTERFACE*>(data));
    if (dg == DG_CONTROL && dat == DAT_EVENT)
        return msg == MSG_PROCESSEVENT ? Event(static_cast<TW_EVENT*>(data)) : Fail(TWCC_BADVALUE);
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS)
        return PendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
    // What is left are the two image calls, and both know only MSG_GET.
    if (msg != MSG_GET)
        return Fail(TWCC_BADVALUE);
    if (dat == DAT_IMAGEINFO)
        return ImageInfo(static_cast<TW_IMAGEINFO*>(data));
    return NativeTransfer(static_cast<TW_HANDLE*>(data));
}

TW_UINT16 SourceManager::UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui)
{
    if (msg == MSG_ENABLEDS) {
        if (m_enabled)
            return Fail(TWCC_SEQERROR);
        // A window given by the application takes the place of the manager's parent, both as owner
        // and as the receiver of the posted events.
        QWidget* owner = ui->hParent ? static_cast<QWidget*>(ui->hParent) : m_parent.data();
        m_eventTarget = owner;
        // The close handler only posts a request. Closing the source right there would delete the
        // window while its own button's click is still being handled.
        auto* window = new SourceWindow(
            owner, QStringLiteral("%1 - Scan").arg(m_source.DeviceName()),
            {[this] { Scan(); }, [this] { Post(MSG_CLOSEDSREQ); },
             [this](const QString& option, const QVariant& value) { Choose(option, value); }});
        m_window = window;
        // Needs m_window to be set, and runs before show so that the combos are filled when the
        // window appears.
        RefreshChoices();
        window->show();
        window->raise();
        window->activateWindow();
        m_enabled = true;
        ui->ModalUI = 0;
        // This source has no way to scan without its window: it shows it and says so.
        return ui->ShowUI ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
    }
    if (msg == MSG_DISABLEDS) {
        if (!m_enabled)
            return Fail(TWCC_SEQERROR);
        // A scan not yet ended is cancelled here, since no MSG_ENDXFER may follow.
        if (m_frame != Frame::None)
            m_source.Cancel();
        m_frame = Frame::None;
        delete m_window.data();
        m_window.clear();
        m_enabled = false;
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADVALUE);
}

// The application passes its Qt events through here. Those of another type are handed back for
// normal handling; each of ours takes one code from the front of the queue, in the order of
// posting.
TW_UINT16 SourceManager::Event(TW_EVENT* event)
{
    const auto* e = static_cast<const QEvent*>(event->pEvent);
    if (!e || e->type() != SourceEventType()) {
        event->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    // An event of an earlier source finds nothing queued: ours, with nothing to say.
    event->TWMessage = MSG_NULL;
    if (!m_messages.empty()) {
        event->TWMessage = m_messages.front();
        m_messages.pop_front();
    }
    return TWRC_DSEVENT;
}

// Cancels after a complete read as well as before one, because SANE expects sane_cancel at the end
// of a scan. With no frame there is nothing to cancel, but the window is still released.
void SourceManager::EndFrame()
{
    if (m_frame != Frame::None)
        m_source.Cancel();
    m_frame = Frame::None;
    if (m_window)
        m_window->SetBusy(false);
}

TW_UINT16 SourceManager::PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending)
{
    switch (msg) {
    case MSG_GET:
        // An image already taken still counts as pending until MSG_ENDXFER.
        pending->Count = m_frame == Frame::None ? 0 : 1;
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
        if (m_frame == Frame::None)
            return Fail(TWCC_SEQERROR);
        EndFrame(); // one frame per scan: none is left
        pending->Count = 0;
        return TWRC_SUCCESS;
    // Unlike MSG_ENDXFER this is accepted with nothing pending.
    case MSG_RESET:
        EndFrame();
        pending->Count = 0;
        return TWRC_SUCCESS;
    default:
        return Fail(TWCC_BADVALUE);
    }
}

// Answers only between the start of the scan and the transfer. A colour image gives 3 samples of 8
// bits and 24 bits per pixel, 16-bit gray gives 1 sample of 16 bits. The length is -1 while a
// hand-held device has not finished.
TW_UINT16 SourceManager::ImageInfo(TW_IMAGEINFO* info)
{
    if (m_frame != Frame::Ready)
        return Fail(TWCC_SEQERROR);
    const ImageLayout& l = m_source.Layout();
    *info = {};
    info->XResolution = ToFix32(m_dpi[0]);
    info->YResolution = ToFix32(m_dpi[1]);
    info->ImageWidth = l.width;
    info->ImageLength = l.height;
    info->SamplesPerPixel = TW_INT16(l.samples);
    for (int i = 0; i < l.samples && i < 8; ++i)
        info->BitsPerSample[i] = TW_INT16(l.bitsPerSample);
    info->BitsPerPixel = TW_INT16(l.bitCount);
    info->Planar = 0;
    info->PixelType = l.samples == 3 ? TWPT_RGB : TWPT_GRAY;
    info->Compression = TWCP_NONE;
    return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::NativeTransfer(TW_HANDLE* handle)
{
    *handle = nullptr;
    if (m_frame != Frame::Ready)
        return Fail(TWCC_SEQERROR);
    Image image;
    const SANE_Status status = m_source.Read(image);
    // Set on failure too: the scan cannot be read a second time, and the application still has to
    // end the transfer before a new scan can start.
    m_frame = Frame::Taken;
    if (status != SANE_STATUS_GOOD) {
        if (m_window)
            m_window->SetStatus(QString::fromUtf8(sane_strstatus(status)));
        // A cancelled scan has a return code of its own and leaves no condition.
        return status == SANE_STATUS_CANCELLED ? TWRC_CANCEL : Fail(ConditionOf(status));
    }
    TW_HANDLE block = MakeNativeImage(image, m_dpi[0], m_dpi[1]);
    if (!block)
        return Fail(TWCC_LOWMEMORY);
    if (m_window)
        m_window->SetStatus(QStringLiteral("Image of %1 x %2 pixels transferred.")
                                .arg(image.layout.width)
                                .arg(image.layout.height));
    *handle = block;
    return TWRC_XFERDONE;
}

void SourceManager::Scan()
{
    // A frame not yet ended blocks a new scan, whatever the state of the button.
    if (!m_enabled || m_frame != Frame::None || !m_window)
        return;
    // Read before the scan starts: some devices answer no option while they scan.
    m_dpi[0] = m_source.Resolution(false);
    m_dpi[1] = m_source.Resolution(true);
    const SANE_Status status = m_source.Start();
    // The frame stays None, so the user can simply try again.
    if (status != SANE_STATUS_GOOD) {
        m_window->SetStatus(QString::fromUtf8(sane_strstatus(status)));
        return;
    }
    m_frame = Frame::Ready;
    m_window->SetBusy(true);
    m_window->SetStatus(QStringLiteral("Scanned; waiting for the transfer."));
    // Posted once the frame is Ready, so the application's answer finds an image to ask about.
    Post(MSG_XFERREADY);
}

void SourceManager::Choose(const QString& option, const QVariant& value)
{
    if (!m_enabled || m_frame != Frame::None)
        return;
    QString error;
    if (!m_source.Set(option.toUtf8().constData(), value, &error) && m_window)
        m_window->SetStatus(error);
    // Done after a refusal too, which puts the combo back to the value in force. A change that was
    // accepted may also alter what the other options offer.
    RefreshChoices();
}

void SourceManager::RefreshChoices()
{
    if (!m_window)
        return;
    std::vector<OptionChoices> choices;
    // An option the device lacks is left out, which makes ShowChoices hide its row.
    for (const QString& name : kOfferedOptions)
        if (auto c = m_source.Choices(name.toUtf8().constData()))
            choices.push_back(*c);
    m_window->ShowChoices(kOfferedOptions, choices);
}

void SourceManager::Post(TW_UINT16 msg)
{
    QWidget* target = m_eventTarget ? m_eventTarget.data() : m_parent.data();
    // Leaves before anything is queued, so codes and events stay in pairs.
    if (!target)
        return;
    m_messages.push_back(msg);
    // A plain QEvent: its code lives in Qt, so an event still queued when this library is unloaded is harmless.
    QCoreApplication::postEvent(target, new QEvent(QEvent::Type(SourceEventType())));
}

} // namespace twainmgr
