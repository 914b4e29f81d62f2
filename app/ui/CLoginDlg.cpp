#include "CLoginDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CLoginDlg::CLoginDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tesk-Zirure Login"));
    auto* grid = new QGridLayout(this);
    m_logo = new QLabel(this);
    grid->addWidget(m_logo, 0, 0, 1, 3);
    m_editId = new QLineEdit(this);
    m_editPw = new QLineEdit(this);
    m_editPw->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_editId, 1, 1);
    grid->addWidget(m_editPw, 2, 1);
    m_chkSavePw = new QCheckBox(this);
    m_chkAutoLogin = new QCheckBox(this);
    grid->addWidget(m_chkSavePw, 3, 0);
    grid->addWidget(m_chkAutoLogin, 3, 1);
}

CLoginDlg::~CLoginDlg() = default;
