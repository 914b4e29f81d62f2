#pragma once
// What the reconstruction jobs (CT and panorama) share: their inputs, copied on the GUI thread when the request is
// accepted, what they ask of the program while they run on their own thread (IReconHost), and the common steps.
// The job functions take a host, so their logic runs without a thread and is tested directly.
#include "CONFIG_INFO.h"
#include "SharedRecords.h"
#include "StoreContext.h"

#include <QPointer>
#include <QString>
#include <functional>

class CViriVedozaView;
class QWidget;

struct RECON_JOB {
    IMAGE_TABLE record;     // the record to reconstruct (the panel's m_pReconImage)
    int reconMode = 0;      // the dialog's answer: CT 1 with MAR, 0 without; panorama 0 normal, 4 optimal stitching
    CONFIG_INFO cfg;        // the view's configuration, copied
    STORE_CONTEXT store;    // storage roots; the shares the job connects are flagged back in the view at its end
    QString modeText;       // [LOCAL] MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)
    int deviceMode = -1;    // GetDeviceModeFor(modeText)
    QString programFolder;  // the libraries, parameter INIs and reconstruction programs are looked for here
    QString workFolder;     // W: the capture work folder (W/proj, W/slice) that the import after the job reads too
};

// Fills a job for record from the view (GUI thread).
RECON_JOB MakeReconJob(CViriVedozaView* view, const IMAGE_TABLE& record, int reconMode);

class IReconHost {
public:
    virtual ~IReconHost() = default;
    // The view's status strip (progress bar and label).
    virtual void ShowStrip(bool show) = 0;
    virtual void SetLabel(const QString& text) = 0;
    // Range 0..upper (a 16-bit bound), step 1, position 0; in place before any progress text shown after it.
    virtual void SetRange(int upper) = 0;
    // One step on, and the label.
    virtual void Step(const QString& label) = 0;
    // A box owned by the patient panel (storage and project messages), answered before it returns.
    virtual void PanelMessage(const QString& text, const QString& caption) = 0;
    // An application box (library and program messages), caption the application's name.
    virtual void AppMessage(const QString& text) = 0;
    // CViriVedozaView::WriteLog.
    virtual void WriteLog(const QString& text, int level) = 0;
    // The view's flags: m_bCTReconBusy, m_bPanoReconBusy (the capture busy flag of the panorama job),
    // m_bReconProgressIsPano (a panorama library runs) and m_hPanoReconDone.
    virtual void SetCTReconBusy(bool on) = 0;
    virtual void SetPanoReconBusy(bool on) = 0;
    virtual void SetPanoReconRunning(bool on) = 0;
    virtual void SignalPanoReconDone() = 0;
    // The shares the job connected: flagged "Y" in the view's configuration too.
    virtual void SharesConnected(const STORE_CONTEXT& store) = 0;
};

// The host of a job started from the program: the view's strip, flags and log; boxes on the GUI thread.
class ViewReconHost final : public IReconHost {
public:
    ViewReconHost(CViriVedozaView* view, QWidget* panel);
    void ShowStrip(bool show) override;
    void SetLabel(const QString& text) override;
    void SetRange(int upper) override;
    void Step(const QString& label) override;
    void PanelMessage(const QString& text, const QString& caption) override;
    void AppMessage(const QString& text) override;
    void WriteLog(const QString& text, int level) override;
    void SetCTReconBusy(bool on) override;
    void SetPanoReconBusy(bool on) override;
    void SetPanoReconRunning(bool on) override;
    void SignalPanoReconDone() override;
    void SharesConnected(const STORE_CONTEXT& store) override;

private:
    QPointer<CViriVedozaView> m_view;
    QPointer<QWidget> m_panel;
};

namespace recon {

// W: the capture work folder of the configuration (IMAGE_PATH/Temp, the program folder's Temp with FILE_TYPE 1).
QString WorkFolder(const CONFIG_INFO& cfg);

// The storage folder of a STORAGE_NUM (native, no trailing separator): "0" the main root, a listed storage its
// share (connected first). A share that cannot be connected hides the strip, shows its "[NFS]" message on the
// panel (caption (20,3)) and gives false. A number with no storage row gives true with an empty folder.
bool StorageFolder(IReconHost& host, STORE_CONTEXT& store, const QString& storageNum, QString* folder);

// Copies one file over another, replacing it; false when it could not.
bool CopyOver(const QString& from, const QString& to);

// Copies count numbered files (from(i) to to(i), replacing), stepping the bar with label(i) after each. The number
// of files copied.
int CopyNumbered(IReconHost& host, int count, const std::function<QString(int)>& from,
                 const std::function<QString(int)>& to, const std::function<QString(int)>& label);

// A job that ends without a result gives the strip and its busy flags back (ct: m_bCTReconBusy; otherwise the
// panorama's two flags), so the next capture or reconstruction is not refused forever.
void EndFailedJob(IReconHost& host, bool ct);

} // namespace recon
