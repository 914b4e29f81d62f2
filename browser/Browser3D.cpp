#include "Browser3D.h"
#include "AppConfig.h"
#include "MessageBox.h"

namespace {
// Until the 3D work is installed: each request says so instead of doing nothing silently.
class NoBrowser3D final : public IBrowser3D {
public:
    void Open3DViewer(QWidget* parent, const PATIENT_TABLE&, const IMAGE_TABLE&, bool, int, int) override
    {
        Refuse(parent);
    }
    void Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE&, const IMAGE_TABLE&) override { Refuse(parent); }
    bool IsPreparing3D() const override { return false; }
    void Stop3DModuleWatch() override {}
    int RunCTReconDialog(QWidget* parent) override
    {
        Refuse(parent);
        return -1;
    }
    int RunPanoReconDialog(QWidget* parent) override
    {
        Refuse(parent);
        return -1;
    }
    void StartCTRecon(const CT_RECON_REQUEST&) override {}
    void StartPanoRecon(const IMAGE_TABLE&, int) override {}
    void StartFaceDownload(const IMAGE_TABLE&) override { Refuse(nullptr); }

private:
    static void Refuse(QWidget* parent) { ::MessageBox(parent, GetMultiString(20, 108), GetMultiString(20, 3)); }
};

NoBrowser3D g_none;
IBrowser3D* g_services = &g_none;
}  // namespace

IBrowser3D& Browser3D()
{
    return *g_services;
}

void SetBrowser3D(IBrowser3D* services)
{
    g_services = services ? services : &g_none;
}
