/*
 * Asks for a new password twice, checks it and stores it with the date of the change. SetStaffID
 * must supply the staff id and the database before the user confirms. OnBnClickedOk runs the
 * checks in order, and each failure shows a message and returns with the dialog still open for
 * another try. Only a stored password leads to the audit row, the success message and accept().
 */
#include "CChangePwdDlg.h"
#include "AuditLog.h"
#include "DialogKeyFilter.h"
#include "UiClock.h"
#include "AppConfig.h"
#include "CDBConnection.h"
#include "StaffData.h"
#include "StaffPassword.h"
#include "IniFile.h"
#include "MessageBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <string_view>

CChangePwdDlg::CChangePwdDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("ChangePwdDlg");
    setWindowTitle(QStringLiteral("암호 변경"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    m_lblNew = new QLabel(QStringLiteral("새 암호"), this);
    m_lblNew->setObjectName("1155");
    m_editNew = new QLineEdit(this);
    m_editNew->setObjectName("1008");
    m_editNew->setEchoMode(QLineEdit::Password);
    m_lblConfirm = new QLabel(QStringLiteral("새 암호 확인"), this);
    m_lblConfirm->setObjectName("1156");
    m_editConfirm = new QLineEdit(this);
    m_editConfirm->setObjectName("1009");
    m_editConfirm->setEchoMode(QLineEdit::Password);
    m_btnOk = new QPushButton(QStringLiteral("변경"), this);
    m_btnOk->setObjectName("1157");
    // Enter triggers the change button; Cancel gives up autoDefault below so that it does not take
    // over Enter when it has the focus.
    m_btnOk->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("취소"), this);
    m_btnCancel->setObjectName("1032");
    m_btnCancel->setAutoDefault(false);
    grid->addWidget(m_lblNew, 0, 0);
    grid->addWidget(m_editNew, 0, 1);
    grid->addWidget(m_lblConfirm, 1, 0);
    grid->addWidget(m_editConfirm, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    grid->addLayout(buttons, 2, 0, 1, 2);
    m_editNew->setMinimumWidth(180);
    // From here the texts of language section 1 replace the built-in Korean ones set above.
    setWindowTitle(GetMultiString(1, 0));
    m_lblNew->setText(GetMultiString(1, 1));
    m_lblConfirm->setText(GetMultiString(1, 2));
    m_btnOk->setText(GetMultiString(1, 3));
    m_btnCancel->setText(GetMultiString(1, 4));
    connect(m_btnOk, &QPushButton::clicked, this, &CChangePwdDlg::OnBnClickedOk);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallDialogKeyFilter(this);
}

CChangePwdDlg::~CChangePwdDlg() = default;

// The dialog keeps the bare pointer and does not delete it, so the connection must stay alive as
// long as the dialog can use it. A null pointer is accepted here and reported on confirmation.
void CChangePwdDlg::SetStaffID(const QString& staffId, CDBConnection* db)
{
    m_strStaffID = staffId;
    m_pDB = db;
}

void CChangePwdDlg::showEvent(QShowEvent* e)
{
    m_editNew->setFocus();
    QDialog::showEvent(e);
}

void CChangePwdDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(219, 224, 209));
}

// Each class sets its bit once, however many characters belong to it: "abc123!" gives 1 | 2 | 4 =
// 7, "abc" gives 1 and an empty password 0.
int PasswordClasses(const QString& password)
{
    int classes = 0;
    for (QChar ch : password) {
        const signed char c = static_cast<signed char>(ch.unicode() & 0xFF);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            classes |= 1;
        else if (c >= '0' && c <= '9')
            classes |= 2;
        else if (c && std::string_view("`!@#$%^&*()").find(char(c)) != std::string_view::npos)
            classes |= 4;
    }
    return classes;
}

// The rule applies only when use_check_pw in the main INI is not 0; a missing key means no rule.
// It then asks for at least 10 characters and two of the three classes.
bool CChangePwdDlg::CheckPasswordRule(const QString& password)
{
    if (GetPrivateProfileInt(QStringLiteral("login"), QStringLiteral("use_check_pw"), 0, GetMainIniPath()) == 0)
        return true;
    if (password.size() < 10) {
        MessageBox(this, GetMultiString(23, 81));
        return false;
    }
    const int classes = PasswordClasses(password);
    // Counts the set bits: "abcdefghij" has only letters, so 1, and is refused, while "abcdefghi1"
    // gives bits 1 and 2, so 2, and passes.
    const int count = ((classes & 1) ? 1 : 0) + ((classes & 2) ? 1 : 0) + ((classes & 4) ? 1 : 0);
    if (count < 2) {
        MessageBox(this, GetMultiString(23, 82));
        return false;
    }
    return true;
}

void CChangePwdDlg::OnBnClickedOk()
{
    // The members are filled before any check, so GetNewPassword() also returns a refused
    // password; callers should use it only after the dialog was accepted.
    m_strNewPassword = m_editNew->text();
    m_strConfirm = m_editConfirm->text();
    if (m_strNewPassword.isEmpty()) {
        MessageBox(this, GetMultiString(20, 39), GetMultiString(20, 38));
        return;
    }
    if (m_strConfirm.isEmpty()) {
        MessageBox(this, GetMultiString(20, 40), GetMultiString(20, 38));
        return;
    }
    if (m_strNewPassword != m_strConfirm) {
        MessageBox(this, GetMultiString(20, 37), GetMultiString(20, 36));
        return;
    }
    if (!m_pDB) {
        MessageBox(this, GetMultiString(20, 41), GetMultiString(20, 9));
        return;
    }
    STAFF_LOGIN staff;
    const int found = ReadStaffLogin(*m_pDB, m_strStaffID, &staff);
    // A read error ends the attempt here, so it is not mistaken for a staff id that was not found.
    if (found == DB_READ_ERROR) {
        MessageBox(this, GetMultiString(20, 41), GetMultiString(20, 9));
        return;
    }
    // The new password is tested against the stored value, so a match means the user typed the
    // current password again. When no staff row was found there is nothing to compare and the
    // steps below go on.
    if (found == DB_FOUND && VerifyStaffPassword(staff.staff_pwd, m_strNewPassword)) {
        MessageBox(this, GetMultiString(23, 83));
        return;
    }
    // CheckPasswordRule has already shown the reason, so no second message is needed.
    if (!CheckPasswordRule(m_strNewPassword))
        return;
    // The password and the date of its change are one update: either both are stored and the user is told so
    // once, or neither is and the user sees only the failure.
    if (!StoreStaffPassword(*m_pDB, m_strStaffID, m_strNewPassword, UiNow().toString(QStringLiteral("yyyyMMdd")))) {
        MessageBox(this, GetMultiString(20, 41), GetMultiString(20, 9));
        return;
    }
    // The form without the idle check is used, so no login prompt can come between the stored
    // password and the success message. The staff id goes in as the object id and ends up in the
    // text of the row.
    WriteAuditLogNoIdle(*m_pDB, QStringLiteral("사용자 비밀번호 변경"), 5, m_strStaffID);
    MessageBox(this, GetMultiString(20, 43), GetMultiString(20, 42));
    accept();
}
