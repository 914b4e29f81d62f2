#include "CDBManagerDlg.h"

#include "CDBSchemaUpdater.h"
#include "DbEnv.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
// Moves the dialog's bar from the job: positions as the job's progress, the range and steps as calls posted to
// the GUI thread (in the order they were made). The bar is touched only there, and only while the dialog lives.
class JobProgress : public IDbProgress {
public:
    JobProgress(tz::JobContext& job, QProgressBar* bar)
        : m_job(job)
        , m_bar(bar)
    {
    }
    void SetRange(int lower, int upper) override
    {
        m_job.Post([bar = m_bar, lower, upper] { bar->setRange(lower, upper); });
    }
    void SetPos(int pos) override { m_job.Progress(pos); }
    void SetStep(int step) override { m_step = step; }
    void StepIt() override
    {
        m_job.Post([bar = m_bar, step = m_step] { bar->setValue(bar->value() + step); });
    }

private:
    tz::JobContext& m_job;
    QProgressBar* m_bar;
    int m_step = 1;
};
} // namespace

CDBManagerDlg::CDBManagerDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CDBManagerDlg"));
    setWindowTitle(QStringLiteral("작업중"));
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    m_pText = new QLabel(QStringLiteral("데이터베이스 업데이트 중..."), this);
    m_pText->setObjectName(QStringLiteral("1251"));
    m_ctrlProgress = new QProgressBar(this);
    m_ctrlProgress->setObjectName(QStringLiteral("1244"));
    layout->addWidget(m_pText);
    layout->addWidget(m_ctrlProgress);
    resize(360, 90);
}

CDBManagerDlg::~CDBManagerDlg()
{
    // The upgrade works on the caller's updater, which the caller frees after the dialog: it must have ended.
    // It normally has (the dialog ends only then); this wait covers a dialog torn down early.
    m_upgradeJob.Wait(-1);
}

void CDBManagerDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_bStarted)
        return;
    m_bStarted = true;
    setWindowTitle(DbText(18, 86));
    m_pText->setText(DbText(18, 87));
    StartWorker();
}

void CDBManagerDlg::StartWorker()
{
    CDBSchemaUpdater* updater = m_pUpdater;
    QProgressBar* bar = m_ctrlProgress;
    m_bUpgrading = true;
    m_upgradeJob = tz::JobRunner::Instance().Start(QStringLiteral("schema upgrade"),
        [updater, bar](tz::JobContext& job) {
            JobProgress progress(job, bar);
            if (updater)
                updater->RunUpgrade(&progress);
            return QVariant();
        },
        this,
        [this](const QVariant&) {
            m_bUpgrading = false;
            accept();
        },
        [bar](int pos, const QString&) { bar->setValue(pos); });
    if (!m_upgradeJob.IsValid()) {
        // No thread to run it on: the window must not stay up waiting for an end that never comes.
        m_bUpgrading = false;
        QMetaObject::invokeMethod(this, &CDBManagerDlg::accept, Qt::QueuedConnection);
    }
}

bool CDBManagerDlg::event(QEvent* event)
{
    // Only the upgrade's end closes the window.
    if (event->type() == QEvent::Close && m_bUpgrading) {
        event->ignore();
        return true;
    }
    return QDialog::event(event);
}

void CDBManagerDlg::reject()
{
    // Escape does not end the window while the upgrade runs.
    if (m_bUpgrading)
        return;
    QDialog::reject();
}

int BringSchemaUpToDate(CDBConnection* connection, const QString& database, QWidget* parent)
{
    CDBSchemaUpdater updater(connection, database);
    const int failing = updater.CheckSchema();
    if (failing >= 0 && failing < CDBSchemaUpdater::kProbeCount) {
        CDBManagerDlg dlg(parent);
        dlg.m_pUpdater = &updater;
        dlg.exec();
    }
    return failing;
}
