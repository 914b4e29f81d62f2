#pragma once
// Connection and DICOM settings: database server, image storage kind, one DICOM storage node per image kind, the
// worklist server, project retention and up to five outside 3D viewers, all in ViriVedoza.ini. Offers a database
// connection test and C-ECHO tests of the values as typed. Use: CConfigDlg dlg; if (dlg.exec() == QDialog::Accepted) ...
#include "DialogFit.h"

#include <QDialog>
#include <QString>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

// One page of the 3D-viewer list.
class CConfigViewerSubDlg : public QWidget
{
    Q_OBJECT
public:
    explicit CConfigViewerSubDlg(QWidget* parent = nullptr);

    QLineEdit* m_editTitle = nullptr; // 1229
    QLineEdit* m_editPath = nullptr;  // 1008
    QRadioButton* m_radio1 = nullptr; // 1256
    QRadioButton* m_radio2 = nullptr; // 1257
    int m_nOption = 0;                // option of the last click, 0 before any

    // Ticks the radios for option 0 (neither), 1 or 2 and keeps the value.
    void SetOption(int option);
    // 1 when 1256 is ticked, else 2 when 1257 is ticked, else 0.
    int CheckedOption() const;

private:
    void OnBrowse();
};

class CConfigDlg : public ScreenFitDialog
{
    Q_OBJECT
public:
    static constexpr int kNodeCount = 7;
    static constexpr int kMaxViewers = 5;

    struct DicomNode
    {
        QString serverIp;
        int serverPort = 0;
        QString serverAeTitle;
        QString myAeTitle;
    };
    struct Viewer
    {
        int kind = -1;
        int option = 0;
        QString title, path, module, maker;
    };
    // What the dialog keeps of the configuration while it is open.
    struct Record
    {
        QString programFolder, iniPath;
        QString dbServer;
        int dbPort = 3306;
        int fileType = 0;
        QString inFolder, outFolder;
        DicomNode nodes[kNodeCount];
        DicomNode worklist;
        QString worklistStation, worklistModality;
        int worklistUseTimer = 0, worklistTimerInterval = -1, worklistAutoInsert = 0;
        int sendDicom = 0, sendCtDicom = 0, iPro = 0, drPad = 0;
        QString bodyPart;
        int preserveDay = 30;
        int deleteProject = 0;
        int viewerCount = 0;
        Viewer viewers[kMaxViewers];
        QString viewerOutput;
    };

    explicit CConfigDlg(QWidget* parent = nullptr);
    ~CConfigDlg() override;

    // The INI section of node i ("Dicom_CTCapture" ... "Dicom_CT"), empty outside 0..6.
    static QString NodeSection(int i);
    // Kind and maker of a viewer from its program path; unchanged when no rule matches.
    static void DeriveViewerKind(const QString& path, int* kind, QString* maker);
    // Module identifier that an empty stored one takes, by kind and option.
    static QString DefaultViewerModule(int kind, int option);

    // The image-category dialog belongs to the patient browser; the program registers how to open it.
    static void SetImageCategoryOpener(std::function<void(QWidget*)> opener);

    const Record& GetRecord() const { return m_Cfg; }
    int CurrentModality() const { return m_nModality; }

    // Steps of the dialog, public for the program's tests.
    void MigrateDicomSection();
    void LoadDicomNode(int i);
    bool StoreDicomNode(int i);
    bool Save3DViewerList();
    void Load3DViewer(int i);
    void OnModalityClicked(int i);
    void OnViewerCountChanged(int item);
    void OnTabChanged(int tab);
    void OnDatabaseTest();
    void OnEchoNode();
    void OnEchoWorklist();
    void OnTimerCheck();
    void OnDeleteCheck();
    void accept() override;

    CConfigViewerSubDlg* Page(int i) const { return m_pages[i]; }

private:
    void BuildUi();
    void InitDialog();
    void FillTabs(int count);
    void RunEcho(bool worklist);

    Record m_Cfg;
    int m_nModality = 6;
    int m_nCurTab = 0;
    int m_nPrevTab = -1;

    QLineEdit* m_editDbIp = nullptr;   // 1090
    QLineEdit* m_editDbPort = nullptr; // 1091
    QButtonGroup* m_fileType = nullptr; // 1121, 1122
    QRadioButton* m_modality[kNodeCount] = {};
    QLineEdit* m_nodeIp = nullptr;     // 1134
    QLineEdit* m_nodeAe = nullptr;     // 1008
    QLineEdit* m_nodePort = nullptr;   // 1009
    QLineEdit* m_nodeMyAe = nullptr;   // 1010
    QLineEdit* m_wlIp = nullptr;       // 1135
    QLineEdit* m_wlPort = nullptr;     // 1013
    QLineEdit* m_wlAe = nullptr;       // 1012
    QLineEdit* m_wlMyAe = nullptr;     // 1014
    QLineEdit* m_wlModality = nullptr; // 1015
    QLineEdit* m_wlStation = nullptr;  // 1020
    QCheckBox* m_useTimer = nullptr;   // 1142
    QLabel* m_timerLabel = nullptr;    // 1143
    QLineEdit* m_timerInterval = nullptr; // 1144
    QLabel* m_timerUnit = nullptr;     // 1145
    QCheckBox* m_deleteProject = nullptr; // 1139
    QLineEdit* m_preserveDay = nullptr;   // 1011
    QComboBox* m_viewerCount = nullptr;   // 1254
    QTabBar* m_tabs = nullptr;            // 1253
    CConfigViewerSubDlg* m_pages[kMaxViewers] = {};
    bool m_filling = false;
};
