#include "CPatInputForm.h"

#include <QTimerEvent>

void CPatInputForm::InstallInputHandlers() {}
bool CPatInputForm::eventFilter(QObject* watched, QEvent* e) { return QWidget::eventFilter(watched, e); }
void CPatInputForm::timerEvent(QTimerEvent* e) { QWidget::timerEvent(e); }
void CPatInputForm::OnEnChangeChartNo() {}
void CPatInputForm::OnEnChangeResidentNoFront() {}
void CPatInputForm::OnEnChangeResidentNoBack() {}
void CPatInputForm::OnCbnKillfocusBirthMonth() {}
void CPatInputForm::OnCbnKillfocusBirthDay() {}
