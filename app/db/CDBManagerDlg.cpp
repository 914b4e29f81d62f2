#include "CDBManagerDlg.h"

#include "CDBSchemaUpdater.h"
#include "DbEnv.h"
#include "WindowMessage.h"

#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

inline constexpr UINT WM_DB_UPDATE_DONE = WM_USER + 1024;

namespace {
// Moves the dialog's bar from the worker through queued calls on the bar's thread.
class QueuedProgress : public IDbProgress {
public:
    explicit QueuedProgress(QProgressBar* bar)
        : m_bar(bar)
    {
    }
    void SetRange(int lower, int upper) override
    {
        QMetaObject::invokeMethod(m_bar, [bar = m_bar, lower, upper] { bar->setRange(lower, upper); }, Qt::QueuedConnection);
    }
    void SetPos(int pos) override
    {
        QMetaObject::invokeMethod(m_bar, [bar = m_bar, pos] { bar->setValue(pos); }, Qt::QueuedConnection);
    }
    void SetStep(int step) override { m_step = step; }
    void StepIt() override
    {
        QMetaObject::invokeMethod(m_bar, [bar = m_bar, step = m_step] { bar->setValue(bar->value() + step); },
                                  Qt::QueuedConnection);
    }

private:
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
    if (m_pWorker) {
        m_pWorker->wait();
        delete m_pWorker;
    }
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
    m_pWorker = QThread::create([this] {
        QueuedProgress progress(m_ctrlProgress);
        if (m_pUpdater)
            m_pUpdater->RunUpgrade(&progress);
        tz::PostMessage(this, WM_DB_UPDATE_DONE);
    });
    m_pWorker->start();
}

bool CDBManagerDlg::event(QEvent* event)
{
    if (event->type() == WindowMessageEvent::EventType()
        && static_cast<WindowMessageEvent*>(event)->message() == WM_DB_UPDATE_DONE) {
        if (m_pWorker)
            m_pWorker->wait();
        accept();
        return true;
    }
    // Only the worker's end closes the window.
    if (event->type() == QEvent::Close && m_pWorker && m_pWorker->isRunning()) {
        event->ignore();
        return true;
    }
    return QDialog::event(event);
}

void CDBManagerDlg::reject()
{
    // Escape does not end the window while the upgrade runs.
    if (m_pWorker && m_pWorker->isRunning())
        return;
    QDialog::reject();
}
