#pragma once
// Modeless progress window with an animated "Saving" text, a progress bar and Cancel. Its owner creates it
// hidden and shows it while a worker runs; the worker may call the setters from its own thread.
#include <QDialog>
#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

class CLoadingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLoadingDlg(QWidget* parent = nullptr);
    ~CLoadingDlg() override;

    void SetMessage(const QString& text);
    void SetProgressRange(quint16 count);
    void SetProgressPos(int pos);
    // Window timer of the owner (the animation uses id 1000 and 1000 ms).
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    void OnTimer(int id);
    void OnCancel();

    QString Message() const;
    int ProgressMinimum() const;
    int ProgressMaximum() const;
    int ProgressValue() const;

    std::atomic<int> m_nStep{0};
    std::atomic<int> m_bCancel{0};
    std::atomic<int> m_bBusy{0};

protected:
    void timerEvent(QTimerEvent* e) override;
    void reject() override;

private:
    QLabel* m_text = nullptr;        // 1135
    QProgressBar* m_progress = nullptr;  // 1076
    QPushButton* m_cancel = nullptr; // 2
    QLabel* m_extra = nullptr;       // 1136
    int m_animTimer = 0;
};
