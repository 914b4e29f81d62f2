#pragma once
// The login dialog: makes sure a database server is reachable, authenticates a staff member against the
// staff table and remembers them. exec() returns Accepted after a login and Rejected otherwise.
#include <QDialog>
#include <functional>
#include <memory>

class QLineEdit;
class QCheckBox;
class QLabel;
class QPushButton;
class CDBConnection;

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLoginDlg(QWidget* parent = nullptr);
    ~CLoginDlg() override;

    int exec() override;

    void OnBnClickedBtnLogin();
    void OnBnClickedChangePassword();
    void OnBnClickedUserAdmin();
    void OnCancel();

    // Runs the connection settings dialog; returns QDialog::Accepted or Rejected. Replaceable by tests.
    std::function<int()> m_runConfigDialog;
    // Database names (tests use scratch databases).
    QString m_strMainDatabase = QStringLiteral("virivedoza");
    QString m_strSecondDatabase = QStringLiteral("virivedoza01");

    int FailureCount() const { return m_nFailCount; }
    bool IsConnected() const;
    QLineEdit* IdEdit() const { return m_editId; }
    QLineEdit* PasswordEdit() const { return m_editPw; }
    QCheckBox* SavePasswordBox() const { return m_chkSavePw; }
    QCheckBox* AutoLoginBox() const { return m_chkAutoLogin; }
    // Logo bitmap id chosen by [SETTING] NewLogo.
    static int LogoIdFor(const QString& newLogo);
    static QPixmap LogoPixmap(int id);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    bool OnInitDialog();
    bool ConnectDatabase();
    // Brings the connected database (and the main one, which holds the log) up to the program's schema.
    void UpdateSchemas();
    void FinishLogin();
    QString Ini(const QString& key, const QString& def) const;
    int IniInt(const QString& key, int def) const;
    void IniWrite(const QString& key, const QString& value) const;
    // Lock-out active: true blocks the login button.
    bool LockedOut();
    // False (with its message) when no ID was typed.
    bool CheckIdTyped(const QString& id);

    QString m_strIniPath;
    std::unique_ptr<CDBConnection> m_pDB;
    int m_nFailCount = 0;
    bool m_bInitDone = false;
    bool m_bEnded = false;
    QLineEdit* m_editId = nullptr;      // 1094
    QLineEdit* m_editPw = nullptr;      // 1008
    QCheckBox* m_chkSavePw = nullptr;   // 1116
    QCheckBox* m_chkAutoLogin = nullptr;// 1117
    QLabel* m_lblAutoLogin = nullptr;   // 1121
    QLabel* m_lblSavePw = nullptr;      // 1118
    QLabel* m_logo = nullptr;           // 1075
};

// Full time stamp of the start of a lock-out, as [Login] failtime holds it.
QString LockoutStamp(const QDateTime& when);
// Minutes since the lock-out began; -1 when the value is no full time stamp (an old minute-of-hour value).
qint64 LockoutElapsedMinutes(const QString& failtime, const QDateTime& now);
