#pragma once
// The toolbar's capture commands: each picks the capture program for the configured device and the programs in
// the program folder, writes the parameter keys that program reads, and hands the selected patient over.
#include "SharedRecords.h"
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
    // Timer 1: the next acquisition of a continuous scanner source (or the maker's intra-oral program).
    void ReCaptureIntra() override;
    // Timers 2 and 3: one run of the RVG 5200 sensor program, its image into the review dialog.
    void CaptureForCarestreamSensor() override;
    bool HoldsAcquisitionObject() const override { return !m_pReview.isNull(); }
    // Message 1227: the waiting 2D captures imported on this thread, unless an import runs now (it takes them).
    void SearchIncomeFolderForPanoCepIntraCamera() override;
    // One image of the toolbar's scanner source into the review dialog; the result is [TWAIN] Continuous.
    int CopyImage(TW_HANDLE dib, TW_IMAGEINFO& info) override;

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
    // The X-ZOR button: the sensor program of the configuration, the RVG 5200 program, a scanner source, or the
    // maker's intra-oral capture program.
    void OnIntraOralSensor();

    // The RVG 5200 program's waits (tests shorten them): the first wait, the polls after a result and their
    // pause, and the bound of the whole wait on the interface thread.
    static int s_nRvgFirstWaitMs;
    static int s_nRvgPolls;
    static int s_nRvgPollMs;
    static int s_nRvgWaitLimitMs;
    // The pauses of the repeated scanner acquisition (1000 ms) and of the automatic save (2000 ms).
    static int s_nRecapturePauseMs;
    static int s_nAutoSavePauseMs;
    // "<work folder>/CSSensor" of the last RVG 5200 start.
    const QString& SensorFolder() const { return m_strSensorFolder; }
    bool SourceChosen() const { return m_bSourceChosen; }

    // The toolbar's intra-oral review dialog: made hidden on first use for the selected patient, saving into the
    // 2D import's work folder, and switched to the processing mode given; null when no single patient is selected.
    CTwainImageManagement* OpenReviewDialog(int mode);
    CTwainImageManagement* ReviewDialog() const { return m_pReview; }
    // A new acquisition from the sensor button starts with a new dialog.
    void DeleteReviewDialog();

private:
    bool Check();
    bool Prepare();
    void Log(const QString& text) const;
    void RvgWay();
    // wayA: the dual-capture question answered with Cancel (the selection shown the first time only).
    void TwainWay(bool wayA);
    // The source of a repeated acquisition: chosen the first time, the default one afterwards.
    bool ChooseOrDefaultSource();
    bool HandOff(const QString& program);
    // The Kalsen row of both CT commands.
    void KalsenChain(int deviceMode);

    QPointer<CToolbarDlg> m_toolbar;
    QPointer<CSelPatForm> m_form;
    QPointer<CTwainImageManagement> m_pReview;
    bool m_bSourceChosen = false;
    PATIENT_TABLE m_twainPatient;
    QString m_strSensorFolder;
};
