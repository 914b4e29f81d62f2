#include "CExtendedSearchDlg.h"

#include <QPushButton>

CExtendedSearchDlg::CExtendedSearchDlg(QWidget* pParent, QWidget* markButton) : QDialog(pParent), m_pMarkButton(markButton) {}
void CExtendedSearchDlg::SetKindButtons(bool, bool) {}
void CExtendedSearchDlg::OnBnClickedAll() {}
void CExtendedSearchDlg::OnBnClickedKind(int) {}
void CExtendedSearchDlg::OnOK() { accept(); }
QPushButton* CExtendedSearchDlg::Button(int) const { return nullptr; }
bool CExtendedSearchDlg::IsPressedLook(int) const { return false; }
bool CExtendedSearchDlg::IsGreyed(int) const { return false; }
