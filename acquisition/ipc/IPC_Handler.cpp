/*
 * Opens a named channel on construction and closes it on destruction; in between m_bConnected
 * decides whether the one fixed text is sent or the call does nothing.
 */
#include "IPC_Handler.h"

#include "MessageBox.h"

IPC_Handler::IPC_Handler()
{
    if (m_channel.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY"))) {
        m_bConnected = 1;
        return;
    }
    AfxMessageBox(m_channel.OpenErrorText());
}

IPC_Handler::~IPC_Handler()
{
    m_channel.Close();
    m_bConnected = 0;
}

void IPC_Handler::SendMultiIntraMessage()
{
    if (!m_bConnected)
        return;
    if (!m_channel.Send(QStringLiteral("[IPC_MULTI_INTR]"), 1000))
        AfxMessageBox(QStringLiteral("ERROR: Lock() return FALSE"));
}
