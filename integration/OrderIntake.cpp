// Placeholder until the order intake lands.
#include "COrderDesk.h"

void COrderDesk::OnBnClickedReserveSearch() {}
void COrderDesk::StartWorklistTimer(int) {}
void COrderDesk::StopWorklistTimer() {}
bool COrderDesk::IsWorklistTimerActive() const { return false; }
int COrderDesk::WorklistTimerThreadProc(const tz::CancelToken&) { return 0; }
ORDER_SOURCES COrderDesk::OrderSources() const { return {}; }
bool IsNonEmptyText(const QString& text) { return !text.isEmpty(); }
