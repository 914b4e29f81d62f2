#pragma once
// The film-size chooser of the FMX command (dialog 342 "FMX"): how many frames (2 or 1) and which intra-oral film
// size, or "User" to draw the frames by hand.
#include <QDialog>

class QComboBox;
class QPushButton;

class PanoFMX : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 342, IDC_COUNT = 1458, IDC_SIZE = 1395, IDC_APPLY = 1459 };
    explicit PanoFMX(QWidget* parent = nullptr);

    // Fills both lists and selects their first items; exec() runs it each time the dialog opens.
    bool OnInitDialog();
    // The count text read as an integer and the size index become the results; the dialog ends with OK.
    void OnApply();
    int exec() override;

    QComboBox* CountCombo() const { return m_pCount; }
    QComboBox* SizeCombo() const { return m_pSize; }
    QPushButton* ApplyButton() const { return m_pApply; }

    int m_nCount = 2;      // 1 or 2
    int m_nSizeIndex = 0;  // 0 to 5; 5 = "User"

private:
    QComboBox* m_pCount = nullptr;
    QComboBox* m_pSize = nullptr;
    QPushButton* m_pApply = nullptr;
};
