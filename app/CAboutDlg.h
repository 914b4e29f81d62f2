#pragma once
// The About box: product and version, and the automatic-update choice.
#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // Fills the box for a program version (the running program's own version by default).
    bool OnInitDialog();
    bool OnInitDialog(int major, int minor, int build, int revision);

    void OnAutoUpdateOn();
    void OnAutoUpdateOff();

    QString m_strVersion;
    bool IsFullLayout() const { return m_bFullLayout; }

private:
    QLabel* m_icon = nullptr;
    QLabel* m_product = nullptr;   // 1271
    QLabel* m_version = nullptr;   // 1272
    QLabel* m_updateCaption = nullptr; // 1273
    QRadioButton* m_radioOn = nullptr; // 1461
    QRadioButton* m_radioOff = nullptr; // 1416
    QPushButton* m_update = nullptr;    // 1484
    QLabel* m_notice = nullptr;         // 1485
    QPushButton* m_ok = nullptr;        // 1
    bool m_bFullLayout = false;
};
