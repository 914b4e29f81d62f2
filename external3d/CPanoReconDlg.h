#pragma once
// The mode chooser of a panorama reconstruction (template 207). Controls carry their ids as object names: "1183" and
// "1184" the two lines, "1185" NORMAL, "1144" OPTIMAL STITCHING (AUTO FOCUS in the Korean interface), "3" CANCEL.
// Only the three buttons close it: Enter, Esc and Alt do nothing.
#include <QDialog>

class QKeyEvent;
class QLabel;
class QPushButton;

class CPanoReconDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPanoReconDlg(QWidget* parent = nullptr);
    // IDOK (1) after NORMAL or OPTIMAL STITCHING, IDCANCEL (2) after CANCEL.
    int DoModal();

    int m_nReconMode = 0; // 0 NORMAL, 4 OPTIMAL STITCHING

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Choose(int mode);

    QLabel* m_line1 = nullptr;
    QLabel* m_line2 = nullptr;
    QPushButton* m_normal = nullptr;
    QPushButton* m_optimal = nullptr;
    QPushButton* m_cancel = nullptr;
};
