#include "CPatSearchForm.h"

#include <QTimer>

void CPatSearchForm::OnBnClickedToday() {}
void CPatSearchForm::OnBnClickedWeek() {}

void CPatSearchForm::StartRefreshThread(int seconds)
{
    m_bRefreshRunning = 1;
    m_nRefreshIntervalMs = seconds * 1000;
}

void CPatSearchForm::StopRefreshThread()
{
    m_bRefreshRunning = 0;
    m_refreshTimer->stop();
}

void CPatSearchForm::RefreshTodayList() {}
void CPatSearchForm::ScheduleRefreshPass(int) {}
