#include "CKeyPadDlg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

CKeyPadDlg::CKeyPadDlg(QWidget* parent) : QDialog(parent) {}
CKeyPadDlg::~CKeyPadDlg() = default;
void CKeyPadDlg::AppendChar(QChar c)
{
    if (m_pTarget)
        m_pTarget->setText(m_pTarget->text() + c);
}
void CKeyPadDlg::OnBnClickedBack() {}
void CKeyPadDlg::OnBnClickedClear() {}
void CKeyPadDlg::OnBnClickedSearch() {}
void CKeyPadDlg::OnBnClickedClose() {}
void CKeyPadDlg::LoadLayout() {}
void CKeyPadDlg::ApplyLayout() {}
void CKeyPadDlg::ArrangeButtons() {}
void CKeyPadDlg::SaveLayout() {}
QRect CKeyPadDlg::KeyRect(int, const QSize&) { return {}; }
QPushButton* CKeyPadDlg::Key(int id) const
{
    const auto it = m_keys.find(id);
    return it == m_keys.end() ? nullptr : it->second;
}
void CKeyPadDlg::keyPressEvent(QKeyEvent* e) { QDialog::keyPressEvent(e); }
void CKeyPadDlg::moveEvent(QMoveEvent* e) { QDialog::moveEvent(e); }
void CKeyPadDlg::resizeEvent(QResizeEvent* e) { QDialog::resizeEvent(e); }
