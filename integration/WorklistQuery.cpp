// Placeholder until the worklist queries land.
#include "COrderDesk.h"

bool COrderDesk::QueryModalityWorklist(const QString&) { return false; }
bool COrderDesk::QueryKivoWorklist() { return false; }
WORKLIST_NODE COrderDesk::WorklistNode() const { return m_worklistNode; }
