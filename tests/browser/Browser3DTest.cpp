// The 3D services the browser calls: refused with a message until the 3D work installs its own, and an installed
// one receives every request.
#include "common/TestApp.h"

#include "AppConfig.h"
#include "Browser3D.h"
#include "MessageBox.h"

#include <gtest/gtest.h>

namespace {
// Checks the swappable service behind Browser3D(): with nothing installed, requests end in message
// boxes and cancel values, and with an object installed they reach that object. The recorder
// writes most requests as short text lines, so a test can compare a sequence of calls with one
// list. The installed service and the message box recording outlast a single call, so the tests
// set them up first and reset them at the end.
struct Recorder final : IBrowser3D {
    QStringList calls;
    bool IsPreparing3D() const override { return false; }
    void Open3DViewer(QWidget*, const PATIENT_TABLE& p, const IMAGE_TABLE& r, bool copy, int kind, int faces) override
    {
        // The flag prints as a number: P9, ct.dcm, true, -1 and 2 give "open P9 ct.dcm 1 -1 2".
        calls << QStringLiteral("open %1 %2 %3 %4 %5").arg(p.PATIENT_ID, r.FILE_NAME).arg(copy).arg(kind).arg(faces);
    }
    void Open3DViewerDefault(QWidget*, const PATIENT_TABLE& p, const IMAGE_TABLE& r) override
    {
        calls << QStringLiteral("default %1 %2").arg(p.PATIENT_ID, r.FILE_NAME);
    }
    void Stop3DModuleWatch() override { calls << QStringLiteral("stop"); }
    int RunCTReconDialog(QWidget*) override { return 1; }
    int RunPanoReconDialog(QWidget*) override { return 2; }
    void StartCTRecon(QWidget*, const CT_RECON_REQUEST& r) override { calls << QStringLiteral("ct ") + r.record.FILE_NAME; }
    void StartPanoRecon(QWidget*, const IMAGE_TABLE& r, int choice) override
    {
        calls << QStringLiteral("pano %1 %2").arg(r.FILE_NAME).arg(choice);
    }
    void StartFaceDownload(const IMAGE_TABLE& r) override { calls << QStringLiteral("face ") + r.FILE_NAME; }
};
}  // namespace

TEST(Browser3D, UninstalledRequestsSayTheViewerIsMissing)
{
    TestApp();
    tz::SetMessageBoxRecording(true);
    tz::ClearRecordedMessageBoxes();
    SetBrowser3D(nullptr);
    PATIENT_TABLE p;
    IMAGE_TABLE r;
    Browser3D().Open3DViewer(nullptr, p, r, true, -1, 0);
    EXPECT_EQ(Browser3D().RunCTReconDialog(nullptr), -1);  // a cancel: no worker starts
    EXPECT_EQ(Browser3D().RunPanoReconDialog(nullptr), -1);
    EXPECT_FALSE(Browser3D().IsPreparing3D());
    const auto boxes = tz::RecordedMessageBoxes();
    // Five calls but three boxes: the viewer and the two dialogs each show one, while
    // IsPreparing3D answers false silently.
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& b : boxes)
        EXPECT_EQ(b.text, GetMultiString(20, 108));
    tz::SetMessageBoxRecording(false);
}

TEST(Browser3D, InstalledServicesReceiveTheRequests)
{
    Recorder rec;
    // The service is installed by address and rec lives in this test, so it must be uninstalled
    // before the test returns.
    SetBrowser3D(&rec);
    PATIENT_TABLE p;
    p.PATIENT_ID = QStringLiteral("P9");
    IMAGE_TABLE r;
    r.FILE_NAME = QStringLiteral("ct.dcm");
    Browser3D().Open3DViewer(nullptr, p, r, true, -1, 2);
    Browser3D().StartPanoRecon(nullptr, r, 3);
    EXPECT_EQ(rec.calls, (QStringList{"open P9 ct.dcm 1 -1 2", "pano ct.dcm 3"}));
    SetBrowser3D(nullptr);
    tz::SetMessageBoxRecording(true);
    tz::ClearRecordedMessageBoxes();
    Browser3D().StartFaceDownload(r);
    EXPECT_EQ(rec.calls.size(), 2);  // back to the refusing one
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    tz::SetMessageBoxRecording(false);
}
