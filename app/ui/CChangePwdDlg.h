#pragma once
// The password change dialog: a new password twice, checked against the rule, stored as a hash.
#include <QDialog>

class QLineEdit;
class QLabel;
class QPushButton;
class CDBConnection;

class CChangePwdDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChangePwdDlg(QWidget* parent = nullptr);
    ~CChangePwdDlg() override;

    void SetStaffID(const QString& staffId, CDBConnection* db);
    QString GetNewPassword() const { return m_strNewPassword; }
    // True when the password may be used; shows its own message when not.
    bool CheckPasswordRule(const QString& password);
    void OnBnClickedOk();

    QLineEdit* NewEdit() const { return m_editNew; }
    QLineEdit* ConfirmEdit() const { return m_editConfirm; }

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    QString m_strStaffID;
    CDBConnection* m_pDB = nullptr;
    QString m_strNewPassword;
    QString m_strConfirm;
    QLineEdit* m_editNew = nullptr;      // 1008
    QLineEdit* m_editConfirm = nullptr;  // 1009
    QLabel* m_lblNew = nullptr;          // 1155
    QLabel* m_lblConfirm = nullptr;      // 1156
    QPushButton* m_btnOk = nullptr;      // 1157
    QPushButton* m_btnCancel = nullptr;  // 1032
};

// Character classes of the password rule present in a password: bit 0 letters, 1 digits, 2 specials.
int PasswordClasses(const QString& password);
