/*
 * Holds one process-wide sender pointer that starts at, and falls back to, a sender that just
 * shows a message; the viewer's send list goes through whichever is installed.
 */
#include "DicomSendService.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "MessageBox.h"

namespace {
class NoDicomSender final : public IDicomSender {
public:
    void SendAll(QWidget* owner, const std::vector<IMAGE_TABLE>&) override
    {
        ::MessageBox(owner, GetMultiString(20, 102), GetMultiString(20, 3));
    }
};

NoDicomSender g_none;
IDicomSender* g_sender = &g_none;
} // namespace

IDicomSender& DicomSender()
{
    return *g_sender;
}

void SetDicomSender(IDicomSender* sender)
{
    g_sender = sender ? sender : &g_none;
}

// ---- the viewer's end ----

void CImageViewWnd::SendDicomAll()
{
    DicomSender().SendAll(this, m_SendList);
}
