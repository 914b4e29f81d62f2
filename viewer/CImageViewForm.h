#pragma once
// The side form around the pane grid: the page controls, the object-size fields and the overlay colour picker.
// Its own controls and commands come with the toolbar work; the grid already calls what it shows.
#include <QWidget>

class CImageViewWnd;
class QLabel;
class QPushButton;
class QToolButton;

class CImageViewForm : public QWidget {
    Q_OBJECT
public:
    explicit CImageViewForm(QWidget* parent = nullptr);
    CImageViewWnd* Grid() const { return m_pGrid; }

    // Page text "current / count" (control 1074) with the page buttons 1000 and 1093.
    void SetPageLabel(int current, int count);
    QString PageLabel() const;
    // Shows or hides the controls 1000, 1093 and 1074.
    void ShowPageControls(bool show);
    bool PageControlsShown() const { return m_bPageControls; }
    // The object size in millimetres, "%.1f" each; Hide clears the texts and hides the four fields.
    void ShowObjectSize(double widthMm, double heightMm);
    void HideObjectSize();
    QString ObjectSizeText() const;
    // The overlay colour picker (1373) with the Implant (1451) and Crown (1452) buttons beside it.
    void ShowColorPicker(bool show);
    bool ColorPickerShown() const { return m_bPicker; }

private:
    CImageViewWnd* m_pGrid = nullptr;
    QLabel* m_pPageLabel = nullptr;
    QToolButton* m_pPrev = nullptr;
    QToolButton* m_pNext = nullptr;
    QLabel* m_pSizeLabel = nullptr;
    QToolButton* m_pPicker = nullptr;
    bool m_bPageControls = true;
    bool m_bPicker = false;
};
