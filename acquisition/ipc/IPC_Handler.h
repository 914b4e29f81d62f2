#pragma once
// A capture dialog's end of the channel with the capture programs: connected while its owner lives, it tells the
// main view that intra-oral captures are ready. Nothing is logged and no marker file is left (the view's own
// sender does both).
#include "IpcChannel.h"

class IPC_Handler {
public:
    // Connects; a channel that cannot be made or mapped is told in a box and leaves the handler unconnected.
    IPC_Handler();
    ~IPC_Handler();
    IPC_Handler(const IPC_Handler&) = delete;
    IPC_Handler& operator=(const IPC_Handler&) = delete;

    // Writes "[IPC_MULTI_INTR]" while connected; a lock not taken within 1000 ms is told in a box, the text dropped.
    void SendMultiIntraMessage();
    int IsConnected() const { return m_bConnected; }

protected:
    int m_bConnected = 0;
    tz::IpcChannel m_channel;
};
