#pragma once
// The source manager behind DSM_Entry: the SANE devices as sources, the default source of this user, one open
// source with its window, and the one frame a scan makes ready. Runs on the GUI thread, called by the client.
#include "SaneSource.h"
#include "SourceDialogs.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <map>
#include <vector>

namespace twainmgr {

class SourceManager {
public:
    SourceManager() = default;
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;
    ~SourceManager();

    TW_UINT16 Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    TW_MEMREF data);

    // The event type the manager posts to the client's window; registered once per process.
    static int SourceEventType();
    // Where the default source of this user is kept.
    static QString DefaultSourceFile();

private:
    enum class Frame { None, Ready, Taken };

    TW_UINT16 Fail(TW_UINT16 condition);
    TW_UINT16 Parent(TW_IDENTITY* origin, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Identity(TW_UINT16 msg, TW_IDENTITY* id);
    TW_UINT16 SourceCall(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui);
    TW_UINT16 Event(TW_EVENT* event);
    TW_UINT16 PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending);
    TW_UINT16 ImageInfo(TW_IMAGEINFO* info);
    TW_UINT16 NativeTransfer(TW_HANDLE* handle);

    void RefreshDevices();
    const DeviceEntry* FindDevice(const char* productName) const;
    void Fill(TW_IDENTITY* id, const DeviceEntry& device);
    TW_UINT32 IdOf(const QString& name);
    void CloseSource();
    void EndFrame();

    // The source window's requests.
    void Scan();
    void Choose(const QString& option, const QVariant& value);
    void RefreshChoices();
    void Post(TW_UINT16 msg);

    bool m_open = false;
    QPointer<QWidget> m_parent;
    int m_saneVersion = 0;
    TW_UINT16 m_condition = TWCC_SUCCESS;

    std::vector<DeviceEntry> m_devices;
    std::size_t m_next = 0;
    std::map<QString, TW_UINT32> m_ids;
    TW_UINT32 m_nextId = 100;

    SaneSource m_source;
    TW_UINT32 m_sourceId = 0;
    bool m_enabled = false;
    QPointer<QWidget> m_eventTarget;
    QPointer<SourceWindow> m_window;
    Frame m_frame = Frame::None;
    double m_dpi[2] = {0, 0};
    // Messages of the posted source events, oldest first; an event takes the oldest.
    std::deque<TW_UINT16> m_messages;
};

} // namespace twainmgr
