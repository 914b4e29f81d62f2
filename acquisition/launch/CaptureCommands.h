#pragma once
// The toolbar's capture commands: each picks the capture program for the configured device and the programs in
// the program folder, writes the parameter keys that program reads, and hands the selected patient over.
#include "ToolbarAcquisition.h"

#include <QPointer>
#include <QString>

class CSelPatForm;
class CToolbarDlg;
class CTwainImageManagement;

class CaptureCommands : public IToolbarAcquisition {
public:
    CaptureCommands(CToolbarDlg* toolbar, CSelPatForm* form);
    ~CaptureCommands() override;

    void OnCaptureCommand(int commandId) override;
    bool Close3DViewers() override;
    // The sensor acquisition is not part of the launch: nothing happens here.
    void ReCaptureIntra() override {}
    void CaptureForCarestreamSensor() override {}
    bool HoldsAcquisitionObject() const override { return false; }
    // Message 1227: the waiting 2D captures imported on this thread, unless an import runs now (it takes them).
    void SearchIncomeFolderForPanoCepIntraCamera() override;
    bool ProcessMessage(QEvent*) override { return false; }

    void OnCaptureCT();
    void OnCaptureCTEnhanced();
    void OnCapturePano(bool multiLayer);
    void OnCaptureCeph();
    void OnCaptureModel();
    void OnLaunchPenwick();
    void OnCaptureCamera();
    void OnCaptureTMJ();
    void OnIntraOralCamera();
    void OnDigitalCamera();

    // The toolbar's intra-oral review dialog: made hidden on first use for the selected patient, saving into the
    // 2D import's work folder, and switched to the processing mode given; null when no single patient is selected.
    CTwainImageManagement* OpenReviewDialog(int mode);
    CTwainImageManagement* ReviewDialog() const { return m_pReview; }
    // A new acquisition from the sensor button starts with a new dialog.
    void DeleteReviewDialog();

private:
    bool Check();
    bool HandOff(const QString& program);
    // The Kalsen row of both CT commands.
    void KalsenChain(int deviceMode);

    QPointer<CToolbarDlg> m_toolbar;
    QPointer<CSelPatForm> m_form;
    QPointer<CTwainImageManagement> m_pReview;
};
