#include "CPatSearchForm.h"

#include <QTimerEvent>

void CPatSearchForm::InstallInputHandlers() {}
void CPatSearchForm::OnBnClickedChartNoKeyboard() {}
void CPatSearchForm::OnBnClickedNameKeyboard() {}
void CPatSearchForm::OnBnClickedPhoneKeyboard() {}
void CPatSearchForm::ToggleOnScreenInput(QLineEdit*) {}
bool CPatSearchForm::eventFilter(QObject* watched, QEvent* e) { return QWidget::eventFilter(watched, e); }
void CPatSearchForm::timerEvent(QTimerEvent* e) { QWidget::timerEvent(e); }
