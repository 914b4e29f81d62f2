#pragma once
// The main toolbar (dialog 154): capture buttons of the configured model, the outside 3D-viewer buttons, the layout
// and compare buttons, the six mode buttons of the grid's tools, remote support, and the Exit button of the compact
// layout the full-screen and compare views use. It also shows the clinic logo and a progress bar with its caption.
#include "CTwain.h"
#include "JobRunner.h"
#include "ViewPanels.h"
#include "ViewerMessages.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class CImageViewWnd;
class CViriVedozaView;
class HistogramDlg;
class IToolbarAcquisition;
class IViewerBrowser;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

class CToolbarDlg : public QWidget, public IToolbarPanel, public CTwain {
    Q_OBJECT
public:
    // Builds the controls and runs OnInitDialog (configuration from the main configuration file).
    explicit CToolbarDlg(QWidget* parent = nullptr);
    ~CToolbarDlg() override;

    // ---- wiring ----
    // The grid the commands drive; the view and the browser link are the grid's.
    void SetGrid(CImageViewWnd* grid) { m_pGrid = grid; }
    CImageViewWnd* Grid() const { return m_pGrid; }
    CViriVedozaView* View() const;
    IViewerBrowser* Browser() const;
    // The acquisition work's side of the capture buttons; the toolbar owns it.
    void SetAcquisition(std::unique_ptr<IToolbarAcquisition> acquisition);
    IToolbarAcquisition* Acquisition() const { return m_pAcquisition.get(); }
    // The scanner source's images go to the acquisition work.
    int CopyImage(TW_HANDLE dib, TW_IMAGEINFO& info) override;
    // The interface language's primary language id (7 German, 10 Spanish, 12 French, 42 Vietnamese, ...) that the
    // next toolbars built take for their fonts; -1 (the default) takes the system's.
    static void SetInterfacePrimaryLanguage(int primaryLanguageId);

    // ---- construction and layout ----
    bool OnInitDialog();
    QWidget* Widget() override { return this; }
    // full 1: the normal row (the two others ignored); full 0: the compact layout, with the layout button when
    // showLayoutButton > 0 and Exit when showLayoutButton > 0 or showExitButton != 0.
    void UpdateButtonsForView(int full, int showLayoutButton, int showExitButton) override;
    // Shows or hides the progress bar 1131 and its caption 1130 together.
    void ShowProgress(bool show);
    // A long job's progress: the bar shown with the range 0..total (a 16-bit total) at 0 and the caption; then moved
    // to value (or one step on) with its caption. From another thread the call is queued, in order, to the GUI thread.
    void BeginProgress(int total, const QString& caption);
    void SetProgress(int value, const QString& caption);
    void StepProgress(const QString& caption);
    // A progress caption: "label ( index / count )".
    static QString ProgressText(const QString& label, int index, int count);
    QProgressBar* ProgressBar() const { return m_pProgress; }
    QLabel* ProgressText() const { return m_pProgressText; }
    // The model index of a [LOCAL] MODE text (first match of the ordered substrings), -1 for none.
    static int ModelIndexFor(const QString& mode);
    int ModelIndex() const { return m_nModel; }
    bool IsCompact() const { return m_bCompact; }
    // A control by id (buttons, separators, logo, progress items); null for an unknown id.
    QWidget* Control(int id) const;
    QToolButton* Button(int id) const;
    // The popup menus (null when that button has none).
    QMenu* DrawMenu() const { return m_pDrawMenu; }
    QMenu* MeasureMenu() const { return m_pMeasureMenu; }
    QMenu* LayoutMenu() const { return m_pLayoutMenu; }
    QMenu* CameraMenu() const { return m_pCameraMenu; }
    // Resource id of the drawing and measuring menus chosen for the language index (0 KOREA ... 11 VIETNAM).
    static int DrawMenuResource(int languageIndex);
    static int MeasureMenuResource(int languageIndex);

    // ---- mode buttons ----
    // Clears the pressed flags of Select, Adjust, Zoom, Move, Draw and Measure.
    void ReleaseModeButtons();
    // Sets the pressed flag of one of those six (other ids are ignored).
    void SetModePressed(int controlId);
    int PressedModeButton() const { return m_nPressed; }  // control id, 0 when none

    // ---- commands ----
    // Any command id of the toolbar's buttons and menus; false for an id it does not handle.
    bool OnCommand(int id);
    void OnLinkButton(int index);
    void OnCompare();
    void OnExit();
    void OnAdjust();
    void OnSelect();
    void OnReset();
    void OnZoom();
    void OnMove();
    void OnRemoteSupport();
    void OnToolImplant();
    void OnImplantList();
    void OnEraser();
    void OnLayout(int cols, int rows);
    // No capture import, reconstruction or acquisition job running and an image store configured; otherwise a
    // message box (20/5, 20/6, 20/7, 20/87) and false.
    bool CanStartCapture();
    // The capture commands: each is the acquisition work's (nothing happens before it is installed).
    void OnCaptureCT();
    void OnCaptureCTEnhanced();
    void OnCapturePano();
    void OnCapturePanoMultiLayer();
    void OnCaptureCeph();
    void OnCaptureModel();
    void OnLaunchPenwick();
    void OnCaptureCamera();
    void OnCaptureTMJ();
    void OnIntraOralCamera();
    void OnDigitalCamera();
    // Ends the outside 3D viewers (through the acquisition work); true.
    bool Close3DViewers();
    // The histogram window (created by Adjust on first use while [HISTOGRAM] ShowWindow is set); null before.
    HistogramDlg* Histogram() const { return m_pHistogram; }
    bool HistogramFlag() const { return m_bHistogramFlag; }
    // The remote-support job started last (tests wait for it).
    tz::JobHandle RemoteSupportJob() const { return m_remoteJob; }

    // ---- timers and messages ----
    // One-shot timers 1 to 3 (the acquisition work sets them).
    void SetTimer(int id, int ms);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    void OnTimer(int id);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    // ---- construction (CToolbarDlg.cpp) ----
    void CreateControls();
    void LayoutRow(bool atInit);
    void PlaceCompact(int showLayoutButton, int showExitButton);
    void ApplyTexts();
    void ApplyFonts();
    void ApplyIcons();
    void BuildMenus();
    void PlaceLogoAndProgress();

    CImageViewWnd* m_pGrid = nullptr;
    std::unique_ptr<IToolbarAcquisition> m_pAcquisition;
    HistogramDlg* m_pHistogram = nullptr;
    std::map<int, QWidget*> m_controls;
    QLabel* m_pLogo = nullptr;
    QLabel* m_pProgressText = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QMenu* m_pDrawMenu = nullptr;
    QMenu* m_pMeasureMenu = nullptr;
    QMenu* m_pLayoutMenu = nullptr;
    QMenu* m_pCameraMenu = nullptr;
    int m_nModel = -1;
    QString m_strMode;
    QString m_strSubMode;
    bool m_bIntraOral = false;
    bool m_bCamera = false;
    bool m_bCompact = false;
    QRect m_rcInit;            // client rectangle at the end of initialisation
    QRect m_rcFirstSlot;       // the CT button's template rectangle
    QFont m_fontLanguage;
    QFont m_fontCtEnhanced, m_fontPanoMulti, m_fontModelScan, m_fontPenwick;
    int m_nPressed = 0;
    bool m_bHistogramFlag = false;
    std::map<int, int> m_timers;  // timer id -> Qt timer id
    tz::JobHandle m_remoteJob;

    // ---- toolbar construction and commands (own block) ----
    QToolButton* AddButton(int id, const QString& text);
    void AddSeparator(int id);
    void ReadOptionalKeys();
    // Places one item of the row at x (the slot's top and height), returns its right edge.
    int PlaceAt(int id, int x, int width);
    void SetViewerButtons(int count, const QString* titles);
    void UpdateCameraMenu();
    void OnButtonClicked(int id);
    bool DigitalCameraMenuWanted() const;
    bool CompactInColumn() const;
    bool m_bCtEnhancedKey = false;
    bool m_bCtEnhancedShown = false;
    bool m_bPanoMultiKey = false;
    bool m_bModelScanKey = false;
    bool m_bPenwickKey = false;
    int m_nInitViewerCount = 0;
    QString m_strInitViewerTitle[5];
};
