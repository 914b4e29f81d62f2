#pragma once
// The login dialog: makes sure a database server is reachable, authenticates a staff member and remembers them.
#include <QDialog>

class QLineEdit;
class QCheckBox;
class QLabel;
class QPushButton;

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLoginDlg(QWidget* parent = nullptr);
    ~CLoginDlg() override;

private:
    QLineEdit* m_editId = nullptr;
    QLineEdit* m_editPw = nullptr;
    QCheckBox* m_chkSavePw = nullptr;
    QCheckBox* m_chkAutoLogin = nullptr;
    QLabel* m_logo = nullptr;
};
