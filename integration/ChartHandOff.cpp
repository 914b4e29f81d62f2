// Placeholder until the chart hand-off lands.
#include "COrderDesk.h"

bool COrderDesk::SelectPatientFromChart() { return false; }
void COrderDesk::ConsumeHandOff(const CHART_HANDOFF&) {}
void COrderDesk::StartTopMostReset(QWidget*) {}
bool COrderDesk::TopMostResetThreadProc(const tz::CancelToken&) { return false; }
