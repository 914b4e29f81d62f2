#pragma once
// Modal window that runs the schema upgrade on a worker thread and closes itself when done.
#include <QDialog>

class CDBSchemaUpdater;
class QLabel;
class QProgressBar;

class CDBManagerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDBManagerDlg(QWidget* parent = nullptr);
    ~CDBManagerDlg() override;

    CDBSchemaUpdater* m_pUpdater = nullptr;   // set before exec(); not owned
    QProgressBar* m_ctrlProgress = nullptr;   // control 1244

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void reject() override;

private:
    void StartWorker();
    QLabel* m_pText = nullptr;                // control 1251
    class QThread* m_pWorker = nullptr;
    bool m_bStarted = false;
};
