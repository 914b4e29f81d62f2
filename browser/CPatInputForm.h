#pragma once
// Patient registration form (dialog 129), the second page of the search window: a new patient's data typed,
// checked and stored as an order in orderlist, which the order intake turns into a patient; a look-up of
// existing patients by chart number and name; the automatic chart number, reset, keys, focus timers, automatic
// advance between number parts, the language-dependent layout and scrolling.
#include "SharedRecords.h"
#include "ViewPanels.h"

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class CDBConnection;
class CPatSelDlg;
class CSWSearchWnd;
class CViriVedozaView;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

class CPatInputForm : public QWidget, public IPatInputPanel {
    Q_OBJECT
public:
    explicit CPatInputForm(QWidget* parent = nullptr);
    ~CPatInputForm() override;

    // ---- IPatInputPanel ----
    QWidget* Widget() override { return this; }
    // Fills the doctor box from the staff names (the administrator account left out); a failed query leaves it.
    void LoadStaffList() override;
    // The doctor box's entries, top to bottom.
    QStringList StaffList() const override;

    // ---- wiring (the program's panel factory; tests set what they need) ----
    void SetView(CViriVedozaView* view) { m_pView = view; }
    void SetSearchWnd(CSWSearchWnd* wnd) { m_pSearchWnd = wnd; }
    // Without a view (tests): the connection to use.
    void SetDatabase(CDBConnection* db) { m_pDB = db; }
    // The view's main connection, else the one set; null when neither.
    CDBConnection* Database() const;
    // Controls by their template ids (dialog 129); null for others.
    QWidget* Control(int id) const;

    // ---- set-up, layout, scrolling, colours (CPatInputForm.cpp) ----
    // Texts, limits, the year, month and day entries, the layout of the interface language and the exam titles.
    // Run once by the constructor; the language is read here.
    void OnInitDialog();
    // The interface-language value read at set-up ([LOCAL] "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", default "KOREA").
    QString LanguageValue() const { return m_strLanguage; }
    bool IsKoreanLayout() const;   // the value contains "KOREA"
    bool IsEnglishLayout() const;  // GetLanguageIndex gives 2 (USA)
    bool IsKoreanAppLanguage() const; // the application's language id is Korean
    // Content height H: the bottom of the result box, unscrolled.
    int ContentHeight() const;
    int m_nScrollLine = 95;
    int m_nScrollPos = 0;
    int m_nScrollPage = 0;

    // ---- registration (CPatInputForm_Register.cpp) ----
    void OnBnClickedRegister();
    void OnBnClickedReset();
    // Writes the lowest free eight-digit chart number into box 1017; a failed query does nothing.
    void SetAutoChartNumber();
    // Empties the fields after a registration (sex and exam boxes back to their first entry).
    void ClearAfterRegistration();

    // ---- look-up (CPatInputForm_Lookup.cpp) ----
    void OnBnClickedSearch();
    // Copies one patient into the fields and writes the summary into the result box.
    void FillFromPatient(const PATIENT_TABLE& patient);
    // Runs the choice dialog (tests replace it; the default is its exec()). Returns its result code.
    std::function<int(CPatSelDlg& dialog)> m_fnRunChoice;

    // ---- input behaviour (CPatInputForm_Input.cpp) ----
    // The forbidden-character rule of box 1017, run on each change of its text.
    void OnEnChangeChartNo();
    void OnEnChangeResidentNoFront();
    void OnEnChangeResidentNoBack();
    void OnCbnKillfocusBirthMonth();
    void OnCbnKillfocusBirthDay();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;   // CPatInputForm_Input.cpp
    void timerEvent(QTimerEvent* e) override;                 // CPatInputForm_Input.cpp
    void resizeEvent(QResizeEvent* e) override;               // CPatInputForm.cpp
    void paintEvent(QPaintEvent* e) override;                 // CPatInputForm.cpp

private:
    void BuildControls();          // CPatInputForm.cpp
    void InstallInputHandlers();   // CPatInputForm_Input.cpp, called at the end of the constructor
    void OnSize();                 // CPatInputForm.cpp
    void ScrollTo(int pos);        // CPatInputForm.cpp
    void ShowResult(const QString& text);  // the result box ("\r\n" shown as line breaks)

    CViriVedozaView* m_pView = nullptr;
    CSWSearchWnd* m_pSearchWnd = nullptr;
    CDBConnection* m_pDB = nullptr;
    QString m_strLanguage;

public:
    // Controls, by template id (also reachable through Control).
    QLineEdit* m_editChartNo = nullptr;       // 1017
    QLineEdit* m_editName = nullptr;          // 1008
    QLineEdit* m_editLastName = nullptr;      // 1425
    QComboBox* m_comboSex = nullptr;          // 1002
    QComboBox* m_comboYear = nullptr;         // 1082
    QComboBox* m_comboMonth = nullptr;        // 1083
    QComboBox* m_comboDay = nullptr;          // 1084
    QPlainTextEdit* m_editAddress = nullptr;  // 1010
    QComboBox* m_comboHomeArea = nullptr;     // 1079
    QLineEdit* m_editHomeMiddle = nullptr;    // 1011
    QLineEdit* m_editHomeLast = nullptr;      // 1015
    QComboBox* m_comboMobile = nullptr;       // 1080
    QLineEdit* m_editMobileMiddle = nullptr;  // 1012
    QLineEdit* m_editMobileLast = nullptr;    // 1016
    QComboBox* m_comboDoctor = nullptr;       // 1081
    QComboBox* m_comboExam = nullptr;         // 1088
    QPushButton* m_btnRegister = nullptr;     // 1031
    QPushButton* m_btnReset = nullptr;        // 1128
    QPushButton* m_btnSearch = nullptr;       // 1023
    QLabel* m_labelResult = nullptr;          // 1042
    QPlainTextEdit* m_editResult = nullptr;   // 1007
    QLineEdit* m_editResidentFront = nullptr; // 1009
    QLineEdit* m_editResidentBack = nullptr;  // 1014

private:
    // ---- registration and look-up ----
    // The box shows its first entry, chosen and not typed over.
    static bool IsFirstEntryChosen(const QComboBox* box);
    // No entry chosen and no text.
    static void EmptyBox(QComboBox* box);
    // Every typed field and box emptied (not the sex box, the last name or the result).
    void EmptyTypedFields();
    // The entry of that text chosen when there is one, else no entry and the text typed in.
    static void SetBoxText(QComboBox* box, const QString& text);
    // The look-up's choice among several patients; false when the user cancelled.
    bool ChooseFoundPatient(const std::vector<PATIENT_TABLE>& found, PATIENT_TABLE* chosen);
    // ---- layout and input ----
    void LayoutFromTemplate();     // every control at its template rectangle, unscrolled
    void ApplyLanguageLayout();    // phone rows, birth-date order, name rows
    bool HandleKey(QKeyEvent* key);
    void OnFieldFocusIn(QWidget* control);
    void OnResidentFrontTyped();
    void LeaveTwoDigitBox(QComboBox* box);

    QScrollBar* m_scrollBar = nullptr;
    std::map<int, QWidget*> m_controls;       // every control, by id (labels included)
    std::map<int, int> m_focusTimers;         // running focus timers: own id -> QObject timer id
};
