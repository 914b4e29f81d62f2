#pragma once
// Short confirmation window: a caption, one or two lines and OK; closes itself about a second after it opens.
#include <QDialog>

class QLabel;
class QPushButton;

class CMsgDlg : public QDialog {
    Q_OBJECT
public:
    CMsgDlg(const QString& title, const QString& text, QWidget* parent = nullptr);
    void SetMessage(const QString& title, const QString& text);
    // Shows the message modally; it closes itself after about a second (recorded instead in the tests' mode).
    static void ShowSelfClosing(QWidget* parent, const QString& title, const QString& text);
    // Timer handler; id 1 counts a tick and closes the window at the tick limit.
    void OnTimer(int id);

    QString m_strTitle;
    QString m_strText;
    int m_nTicks = 0;
    int m_nTickLimit = 1;

protected:
    void showEvent(QShowEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void OnInitDialog();
    QLabel* m_line1 = nullptr;  // 1102
    QLabel* m_line2 = nullptr;  // 1103
    QLabel* m_single = nullptr; // 1104
    QPushButton* m_ok = nullptr;
    int m_timerId = 0;
    bool m_bInitDone = false;
};
