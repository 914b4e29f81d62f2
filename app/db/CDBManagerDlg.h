#pragma once
// Modal window that runs the schema upgrade as a background job and closes itself when done.
#include "JobRunner.h"

#include <QDialog>

class CDBConnection;
class CDBSchemaUpdater;
class QLabel;
class QProgressBar;

class CDBManagerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDBManagerDlg(QWidget* parent = nullptr);
    ~CDBManagerDlg() override;

    CDBSchemaUpdater* m_pUpdater = nullptr;   // set before exec(); not owned, outlives the dialog
    QProgressBar* m_ctrlProgress = nullptr;   // control 1244

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void reject() override;

private:
    void StartWorker();
    QLabel* m_pText = nullptr;                // control 1251
    tz::JobHandle m_upgradeJob;
    bool m_bStarted = false;
    bool m_bUpgrading = false;                // from the start until the upgrade's end has come back
};

// Checks the schema of database on the connection and, when a change is missing, runs the upgrade in this window
// (modal; it closes itself). The view's start-up and the login's own connection both come through here, so the
// login never works on tables older than the program. Returns the first missing probe, -1 when it was current.
int BringSchemaUpToDate(CDBConnection* connection, const QString& database, QWidget* parent);
