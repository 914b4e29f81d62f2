#pragma once
// Asks whether a CT is reconstructed again with metal artefact reduction. Controls carry their ids as object names:
// "1183" and "1184" the two lines, "1140" Yes, "1141" No, "3" Cancel. Enter, Esc and Alt never close it: only its
// buttons and its close box do.
#include <QDialog>

class QLabel;
class QPushButton;

class CKalsenCTReconDlg : public QDialog {
    Q_OBJECT
public:
    explicit CKalsenCTReconDlg(QWidget* parent = nullptr);
    // IDOK (1) after Yes or No, IDCANCEL (2) after Cancel or the close box.
    int DoModal();

    int m_nReconMode = 0;  // 1 after Yes (with MAR), 0 after No

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnInitDialog();
    void OnBnClickedYes();
    void OnBnClickedNo();

    QLabel* m_line1 = nullptr;
    QLabel* m_line2 = nullptr;
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_bInitDone = false;
};
