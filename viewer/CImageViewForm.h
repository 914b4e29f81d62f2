#pragma once
// The panel that holds the image grid (dialog 133): a band 30 pixels high with the patient caption, the page
// controls, the overlay line colour picker, the Implant and Crown quick buttons, the size fields of a selected
// implant picture and four orientation buttons; the grid fills the rest.
#include "SharedRecords.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

class CImageViewWnd;
class CToolbarDlg;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class CImageViewForm : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and the grid and runs OnInitDialog.
    explicit CImageViewForm(QWidget* parent = nullptr);
    ~CImageViewForm() override;
    bool OnInitDialog();

    CImageViewWnd* Grid() const { return m_pGrid; }
    // The toolbar whose implant command the quick buttons run (set by the program's panel factory).
    void SetToolbar(CToolbarDlg* toolbar) { m_pToolbar = toolbar; }

    // Caption 1073: "%s / %s / %s / %s" of PATIENT_ID, PATIENT_NAME, PATIENT_SEX, PATIENT_AGE; null empties it.
    void ShowPatientCaption(const PATIENT_TABLE* patient);
    QString Caption() const;
    // (-1, -1) hides the page controls 1000, 1093 and 1074; otherwise shows them with "current / total"
    // ("0 / 0" for total 0), next enabled when current != total, previous when current != 1.
    void SetPageLabel(int current, int total);
    QString PageLabel() const;
    // Kept for the grid's callers: ShowPageControls(false) is SetPageLabel(-1, -1)'s hiding; true shows them.
    void ShowPageControls(bool show);
    bool PageControlsShown() const;
    // The width and height fields (1008, 1009) with their labels, texts "%.1f" in millimetres.
    void ShowObjectSize(const QString& width, const QString& height);
    void HideObjectSize();
    QString ObjectWidthText() const;
    QString ObjectHeightText() const;
    bool ObjectSizeShown() const;
    // The grid's tool change: tools 2 to 6, 8 and 9 show the line colour picker 100 pixels left of the right edge
    // with Crown and Implant left of it; the others hide it and move Crown and Implant to the right.
    void ShowColorPicker(bool show);
    bool ColorPickerShown() const;
    // Implant (1451) and Crown (1452) quick buttons; the tab window shows them on the panorama tab only.
    void ShowImplantButtons(bool show);
    bool ImplantButtonsShown() const;

    // ---- commands ----
    void OnPrevPage();
    void OnNextPage();
    void OnImplantButton();
    void OnCrownButton();
    void OnWidthChanged();
    void OnHeightChanged();
    void OnRotateLeft();
    void OnRotateRight();
    void OnFlipHorizontal();
    void OnFlipVertical();
    // The picker's choice: [Overlay Line] Red/Green/Blue Color, then the panes take the appearance.
    void OnColourChanged(const QColor& colour);
    QColor PickerColour() const { return m_colour; }

    // The implant item a quick button arms: [Implant] key's file (default given), or the program folder's
    // Implant/USER/Default.png with its built-in sizes when that file is missing. Relative paths resolve in the
    // program folder.
    static IMPLANT_ITEM QuickImplantItem(const QString& iniPath, const QString& key, const QString& defaultPath);

    // A control by id (1073, 1000, 1074, 1093, 1373, 1451, 1452, 1467, 1468, 1008, 1009, 35047 to 35050).
    QWidget* Control(int id) const;
    QRect BandRect() const { return m_rcBand; }
    QRect GridRect() const { return m_rcGrid; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void RunQuickImplant(const QString& key, const QString& defaultPath);
    void LayoutBand();

    CImageViewWnd* m_pGrid = nullptr;
    CToolbarDlg* m_pToolbar = nullptr;
    QRect m_rcGrid, m_rcBand;
    QLabel* m_pCaption = nullptr;     // 1073
    QLabel* m_pPageLabel = nullptr;   // 1074
    QPushButton* m_pPrev = nullptr;   // 1000
    QPushButton* m_pNext = nullptr;   // 1093
    QLineEdit* m_pWidth = nullptr;    // 1008
    QLineEdit* m_pHeight = nullptr;   // 1009
    QLabel* m_pWidthLabel = nullptr;  // 1467
    QLabel* m_pHeightLabel = nullptr; // 1468
    QPushButton* m_pOrient[4] = {};   // 35047 L, 35048 R, 35049 H, 35050 V
    QToolButton* m_pPicker = nullptr; // 1373
    QPushButton* m_pCrown = nullptr;  // 1452
    QPushButton* m_pImplant = nullptr;// 1451
    QColor m_colour;
    int m_nImplantScroll = 0;
    bool m_bPicker = false;

    // ---- side form (private) ----
public:
    // Template rectangle in dialog units to pixels (x * 1.5, y * 1.625, rounded).
    static QRect DialogRect(int x, int y, int width, int height);
    // The four orientation buttons (35047 to 35050) and the two size labels (1467, 1468).
    QPushButton* OrientationButton(int i) const { return i >= 0 && i < 4 ? m_pOrient[i] : nullptr; }

private:
    // Whether the next-page button ends more than 100 pixels left of the right edge (room for the picker).
    bool PickerFits() const;
    // Algorithm 5 of the size fields: the selected implant picture's width (true) or height in millimetres.
    void ApplyObjectSize(bool width, const QString& text);
    // ---- end side form (private) ----
};
