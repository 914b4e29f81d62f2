// The memo and tooth-number editors of one stored image.
#include "CImageViewWnd.h"

// STUB (commands helper): filled in.
void CImageViewWnd::OnEditMemo() {}
void CImageViewWnd::OnDentalFormula() {}
QString CImageViewWnd::QueryExamName(const QString&, const QString&) { return {}; }
