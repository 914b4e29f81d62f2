#include "CListCtrlPat.h"
// Contract only; the list's behaviour is being written.

CListCtrlPat::CListCtrlPat(QWidget* parent) : QTreeWidget(parent) { setObjectName("patientList"); }
CListCtrlPat::~CListCtrlPat() = default;
void CListCtrlPat::InitColumns(const QString& iniPath, QWidget* owner) { m_strIniPath = iniPath; m_pOwner = owner; }
bool CListCtrlPat::AddPatient(const PATIENT_TABLE&, int) { return true; }
bool CListCtrlPat::UpdateSelectedPatient(const PATIENT_TABLE&) { return false; }
bool CListCtrlPat::RemovePatientRow(const PATIENT_TABLE&) { return true; }
void CListCtrlPat::RemoveByApplyNo(const QString&) {}
void CListCtrlPat::ClearPatients() { m_records.clear(); clear(); }
int CListCtrlPat::GetSelectedPatient(PATIENT_TABLE*) const { return 0; }
PATIENT_TABLE* CListCtrlPat::SelectedRecord() const { return nullptr; }
void CListCtrlPat::NotifySelectedPatient() {}
bool CListCtrlPat::ResendCurrentPatient() { return false; }
PATIENT_TABLE* CListCtrlPat::Record(int) const { return nullptr; }
int CListCtrlPat::RecordIndexOfRow(int) const { return -1; }
PATIENT_TABLE* CListCtrlPat::RecordOfRow(int) const { return nullptr; }
int CListCtrlPat::FindRow(const QString&) const { return -1; }
void CListCtrlPat::SelectOnlyRow(int) {}
QString CListCtrlPat::SexText(const PATIENT_TABLE&) { return {}; }
QString CListCtrlPat::AgeText(const PATIENT_TABLE&) { return {}; }
void CListCtrlPat::SaveColumnWidths() {}
void CListCtrlPat::mousePressEvent(QMouseEvent* e) { QTreeWidget::mousePressEvent(e); }
void CListCtrlPat::mouseReleaseEvent(QMouseEvent* e) { QTreeWidget::mouseReleaseEvent(e); }
void CListCtrlPat::mouseDoubleClickEvent(QMouseEvent* e) { QTreeWidget::mouseDoubleClickEvent(e); }
void CListCtrlPat::mouseMoveEvent(QMouseEvent* e) { QTreeWidget::mouseMoveEvent(e); }
void CListCtrlPat::leaveEvent(QEvent* e) { QTreeWidget::leaveEvent(e); }
void CListCtrlPat::enterEvent(QEnterEvent* e) { QTreeWidget::enterEvent(e); }
void CListCtrlPat::WriteRow(QTreeWidgetItem*, const PATIENT_TABLE&, bool) {}
void CListCtrlPat::OnHeaderClicked(int) {}
QWidget* CListCtrlPat::Owner() const { return m_pOwner ? m_pOwner : parentWidget(); }
