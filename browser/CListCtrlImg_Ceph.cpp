// The cephalometric programs' hand-off, the stored pixel spacing and the start of an outside program.
#include "CListCtrlImg.h"

void CListCtrlImg::LaunchDAriv() {}
void CListCtrlImg::LaunchTeskCeph() {}
QString CListCtrlImg::DownloadQueryImageInfo(const QString&, bool) const { return QStringLiteral("0"); }
int CListCtrlImg::ExecuteProgram(const QString&, const QStringList&, const QString&) { return 1; }
