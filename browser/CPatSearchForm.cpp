#include "CPatSearchForm.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

CPatSearchForm::CPatSearchForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("PatSearchForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    auto* edit = new QLineEdit(this);
    edit->setObjectName("searchEdit");
    lay->addWidget(edit);
    m_list = new QListWidget(this);
    m_list->setObjectName("patientList");
    lay->addWidget(m_list, 1);
    m_worklistTimer = new QTimer(this);
    m_refreshTimer = new QTimer(this);
    connect(m_worklistTimer, &QTimer::timeout, this, [this] { ++m_nWorklistPolls; emit worklistPoll(); });
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { ++m_nRefreshes; emit refreshList(); });
}

void CPatSearchForm::StartWorklistTimer(int seconds)
{
    // Without a usable interval (the default is -1) there is no polling.
    if (seconds <= 0) {
        m_worklistTimer->stop();
        return;
    }
    m_worklistTimer->start(seconds * 1000);
}

void CPatSearchForm::StopWorklistTimer()
{
    m_worklistTimer->stop();
}

void CPatSearchForm::StartRefreshThread(int seconds)
{
    m_refreshTimer->start(qMax(1, seconds) * 1000);
}

bool CPatSearchForm::IsWorklistTimerActive() const { return m_worklistTimer->isActive(); }
int CPatSearchForm::WorklistIntervalMs() const { return m_worklistTimer->interval(); }
bool CPatSearchForm::IsRefreshActive() const { return m_refreshTimer->isActive(); }
int CPatSearchForm::RefreshIntervalMs() const { return m_refreshTimer->interval(); }

void CPatSearchForm::ShowOrders(const QString& applyNumbers)
{
    m_list->clear();
    for (const QString& n : applyNumbers.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_list->addItem(n.trimmed());
}

QStringList CPatSearchForm::ListedOrders() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}
