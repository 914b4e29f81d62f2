/*
 * Runs the sign-in from the first database connection to the recorded session. exec() calls
 * OnInitDialog once, before the window appears; it reads the INI, opens m_pDB, upgrades the
 * schemas and may trigger the login itself. The login handler then checks the lock-out, the ID and
 * the password, saves the user's choices, looks at the password's age and records the session.
 * m_pDB exists from start-up until a login or Cancel releases it, and m_bEnded marks that the
 * dialog has finished. The INI helpers depend on m_strIniPath, which OnInitDialog sets.
 */
#include "CLoginDlg.h"
#include "CChangePwdDlg.h"
#include "DialogKeyFilter.h"
#include "LoginSession.h"
#include "OutsidePrograms.h"
#include "UiClock.h"
#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDBManagerDlg.h"
#include "DbSettings.h"
#include "StaffData.h"
#include "StaffPassword.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "CConfigDlg.h"

namespace {
const QString kLogin = QStringLiteral("Login");
}

// Writes 14 digits, year first and seconds last. LockoutElapsedMinutes checks for exactly this
// length and parses the same pattern, so the two must change together.
QString LockoutStamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

qint64 LockoutElapsedMinutes(const QString& failtime, const QDateTime& now)
{
    if (failtime.size() != 14)
        return -1;
    const QDateTime start = QDateTime::fromString(failtime, QStringLiteral("yyyyMMddHHmmss"));
    if (!start.isValid())
        return -1;
    // Integer division drops the started minute: 599 seconds give 9 and 600 give 10, which is
    // where LockedOut stops blocking.
    return start.secsTo(now) / 60;
}

CLoginDlg::CLoginDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("LoginDlg");
    setWindowTitle(QStringLiteral("Tesk-Zirure Login"));
    // Set in the constructor and called only from OnInitDialog, so a replacement assigned before
    // exec() takes effect in time.
    m_runConfigDialog = [this]() -> int {
        CConfigDlg dlg(this);
        return dlg.exec();
    };

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 14, 18, 14);
    grid->setHorizontalSpacing(8);
    m_logo = new QLabel(this);
    m_logo->setObjectName("1075");
    grid->addWidget(m_logo, 0, 0, 1, 4, Qt::AlignHCenter);

    auto* lblId = new QLabel(QStringLiteral("아이디"), this);
    lblId->setObjectName("1119");
    m_editId = new QLineEdit(this);
    m_editId->setObjectName("1094");
    auto* lblPw = new QLabel(QStringLiteral("암호"), this);
    lblPw->setObjectName("1120");
    m_editPw = new QLineEdit(this);
    m_editPw->setObjectName("1008");
    m_editPw->setEchoMode(QLineEdit::Password);
    m_editId->setMinimumWidth(170);
    grid->addWidget(lblId, 1, 0);
    grid->addWidget(m_editId, 1, 1, 1, 2);
    grid->addWidget(lblPw, 2, 0);
    grid->addWidget(m_editPw, 2, 1, 1, 2);

    auto* login = new QPushButton(QStringLiteral("로그인"), this);
    login->setObjectName("1182");
    login->setDefault(true);
    login->setMinimumHeight(52);
    grid->addWidget(login, 1, 3, 2, 1);

    m_chkSavePw = new QCheckBox(this);
    m_chkSavePw->setObjectName("1116");
    m_lblSavePw = new QLabel(QStringLiteral("암호 저장"), this);
    m_lblSavePw->setObjectName("1118");
    // The check box has no text of its own. The filter passes clicks on this label to eventFilter,
    // which toggles the box for it.
    m_lblSavePw->installEventFilter(this);
    m_chkAutoLogin = new QCheckBox(this);
    m_chkAutoLogin->setObjectName("1117");
    m_lblAutoLogin = new QLabel(QStringLiteral("자동 로그인"), this);
    m_lblAutoLogin->setObjectName("1121");
    auto* checks = new QHBoxLayout;
    checks->addWidget(m_chkSavePw);
    checks->addWidget(m_lblSavePw);
    checks->addSpacing(12);
    checks->addWidget(m_chkAutoLogin);
    checks->addWidget(m_lblAutoLogin);
    checks->addStretch(1);
    grid->addLayout(checks, 3, 0, 1, 4);

    auto* changePw = new QPushButton(QStringLiteral("암호 변경"), this);
    changePw->setObjectName("3");
    auto* admin = new QPushButton(QStringLiteral("사용자 관리"), this);
    admin->setObjectName("4");
    auto* cancel = new QPushButton(QStringLiteral("취소"), this);
    cancel->setObjectName("2");
    // Push buttons in a QDialog are auto-default and would take over the default role when
    // focused. Turning that off keeps Login as the default button.
    for (QPushButton* b : {changePw, admin, cancel})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(changePw);
    buttons->addWidget(admin);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 4, 0, 1, 4);

    connect(login, &QPushButton::clicked, this, &CLoginDlg::OnBnClickedBtnLogin);
    connect(changePw, &QPushButton::clicked, this, &CLoginDlg::OnBnClickedChangePassword);
    connect(admin, &QPushButton::clicked, this, &CLoginDlg::OnBnClickedUserAdmin);
    connect(cancel, &QPushButton::clicked, this, &CLoginDlg::OnCancel);
    InstallDialogKeyFilter(this);
}

CLoginDlg::~CLoginDlg() = default;

// Reads from the [Login] section, as IniInt does and IniWrite writes. All three use m_strIniPath,
// which is empty until step 2 of OnInitDialog, so they must not be called before that.
QString CLoginDlg::Ini(const QString& key, const QString& def) const
{
    return GetPrivateProfileString(kLogin, key, def, m_strIniPath);
}

int CLoginDlg::IniInt(const QString& key, int def) const
{
    return GetPrivateProfileInt(kLogin, key, def, m_strIniPath);
}

void CLoginDlg::IniWrite(const QString& key, const QString& value) const
{
    WriteIniString(kLogin, key, value, m_strIniPath);
}

bool CLoginDlg::IsConnected() const
{
    return m_pDB && m_pDB->IsConnected();
}

// The setting is compared as text. "1", an empty value and an unknown one such as "7" all end at
// 218, the default logo.
int CLoginDlg::LogoIdFor(const QString& newLogo)
{
    if (newLogo == QLatin1String("0"))
        return 157;
    if (newLogo == QLatin1String("2"))
        return 220;
    if (newLogo == QLatin1String("3"))
        return 239;
    return 218;
}

// Draws the logo 40 pixels high, with width and colour chosen by the id. An id other than 157, 220
// or 239 gets the look of 218, so a new id from LogoIdFor needs a branch in both selections here.
QPixmap CLoginDlg::LogoPixmap(int id)
{
    const int width = (id == 157) ? 152 : (id == 220) ? 200 : (id == 239) ? 183 : 171;
    QPixmap pm(width, 40);
    // A new QPixmap holds undefined pixels; without the fill they would show around the text.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = (id == 157) ? QColor(0, 90, 160) : (id == 220) ? QColor(20, 120, 90)
                          : (id == 239) ? QColor(120, 40, 120) : QColor(30, 70, 140);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(accent);
    p.drawText(QRect(0, 0, width, 40), Qt::AlignCenter, QStringLiteral("Tesk-Zirure"));
    return pm;
}

void CLoginDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(219, 224, 209));
}

bool CLoginDlg::eventFilter(QObject* o, QEvent* e)
{
    if (o == m_lblSavePw && e->type() == QEvent::MouseButtonRelease) {
        m_chkSavePw->setChecked(!m_chkSavePw->isChecked());
        // The release is consumed here, so the label does not handle the same click again.
        return true;
    }
    return QDialog::eventFilter(o, e);
}

// Initialisation runs before the modal loop, so a failed start or a completed auto login returns
// without showing the window. One object serves one sign-in: m_bInitDone and m_bEnded are not
// reset.
int CLoginDlg::exec()
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        if (!OnInitDialog()) {
            setResult(QDialog::Rejected);
            return QDialog::Rejected;
        }
        // An auto login has already called done(). QDialog::exec() would clear that result and
        // open the window, so the stored result is returned instead.
        if (m_bEnded)
            return result();
    }
    return QDialog::exec();
}

// Reads the address, port and database choice afresh on each call, so the second attempt in
// OnInitDialog uses whatever the INI holds by then. A missing port means 3306. Swapbase is
// compared as text: "0" or no entry selects the main database, and other text selects the second
// one.
bool CLoginDlg::ConnectDatabase()
{
    const QString server = GetPrivateProfileString(QStringLiteral("SERVER"), QStringLiteral("IP"), QString(), m_strIniPath).trimmed();
    const int port = GetPrivateProfileInt(QStringLiteral("SERVER"), QStringLiteral("DBPORT"), 3306, m_strIniPath);
    const QString db = (Ini(QStringLiteral("Swapbase"), QStringLiteral("0")) == QLatin1String("0")) ? m_strMainDatabase
                                                                                                    : m_strSecondDatabase;
    const bool ok = m_pDB->Connect(server, db, port);
    qDebug().noquote() << QStringLiteral("ServerIP : %1").arg(server);
    qDebug().noquote() << QStringLiteral("ServerPort : %1").arg(port);
    qDebug().noquote() << QStringLiteral("Return Value : %1").arg(ok ? 1 : 0);
    return ok;
}

// Returns false when the sign-in cannot go on, which exec() turns into Rejected. The order
// matters: the INI path comes before the settings that need it, the server address before the
// connection, and the schema upgrade before a login can touch the staff table.
bool CLoginDlg::OnInitDialog()
{
    // 1.
    m_nFailCount = 0;
    findChild<QLabel*>("1119")->setText(GetMultiString(5, 0));
    m_lblSavePw->setText(GetMultiString(5, 1));
    findChild<QLabel*>("1120")->setText(GetMultiString(5, 2));
    findChild<QPushButton*>("3")->setText(GetMultiString(5, 3));
    findChild<QPushButton*>("1182")->setText(GetMultiString(5, 4));
    findChild<QPushButton*>("2")->setText(GetMultiString(5, 5));
    m_lblAutoLogin->setText(GetMultiString(5, 6));
    findChild<QPushButton*>("4")->setText(GetMultiString(5, 7));
    // 2.
    m_strIniPath = GetMainIniPath();
    m_logo->setPixmap(LogoPixmap(LogoIdFor(GetPrivateProfileString(QStringLiteral("SETTING"), QStringLiteral("NewLogo"),
                                                                   QStringLiteral("1"), m_strIniPath))));
    // 3.
    while (GetPrivateProfileString(QStringLiteral("SERVER"), QStringLiteral("IP"), QString(), m_strIniPath).trimmed().isEmpty()) {
        if (m_runConfigDialog() != QDialog::Accepted)
            return false;
    }
    // 4-5.
    m_pDB = std::make_unique<CDBConnection>();
    m_pDB->SetRetryCount(0);
    if (!ConnectDatabase()) {
        // 6.
        MessageBox(this, GetMultiString(20, 23) + m_pDB->GetDBErrorText(), GetMultiString(20, 22));
        StartOutsideProgram(QStringLiteral("TeamViewerQS.exe"));
        if (m_runConfigDialog() != QDialog::Accepted) {
            m_pDB.reset();
            return false;
        }
        const bool ok = ConnectDatabase();
        qDebug() << "Initdialog";
        if (!ok) {
            // The error text is copied out first because reset() destroys the connection that
            // supplies it.
            const QString err = m_pDB->GetDBErrorText();
            m_pDB.reset();
            MessageBox(this, GetMultiString(20, 23) + err, GetMultiString(20, 22));
            return false;
        }
    }
    // The login reads and writes staff columns and log rows that the upgrades add.
    UpdateSchemas();
    // 7.
    m_editId->setText(Ini(QStringLiteral("ID"), QStringLiteral("tesk")).trimmed());
    m_editPw->setFocus();
    m_editPw->selectAll();
    // 8.
    if (IniInt(QStringLiteral("Swapbase"), 0) == 1)
        StartOutsideProgram(QStringLiteral("Swapbase.exe"));
    // 9.
    if (IniInt(QStringLiteral("enable_autologin"), 1) != 0) {
        m_chkAutoLogin->show();
        m_lblAutoLogin->show();
        if (IniInt(QStringLiteral("Save Password"), 0) == 1) {
            // The remembered password is kept encrypted with this installation's key; a value that does not
            // decrypt (another key, an old clear value) is not used.
            m_editPw->setText(DecryptSettingSecret(Ini(QStringLiteral("Password"), QString())));
            m_chkSavePw->setChecked(true);
            if (IniInt(QStringLiteral("AutoLogin"), 0) == 1) {
                // Both boxes are ticked before the login runs because the handler writes their
                // state back to the INI. An unticked box would switch the option off at the first
                // automatic login.
                m_chkAutoLogin->setChecked(true);
                // Runs before the window is shown. On success m_bEnded is set and exec() returns
                // at once; after a lock-out or a failed check this method still returns true and
                // the dialog opens for typing.
                OnBnClickedBtnLogin();
            }
        }
    } else {
        m_chkAutoLogin->hide();
        m_lblAutoLogin->hide();
    }
    return true;
}

// Needs m_pDB connected. When the login works on the second database, a short-lived connection to
// the same host and port upgrades the main one too. If that connection fails, the step is skipped
// and the login continues.
void CLoginDlg::UpdateSchemas()
{
    const QString connected = m_pDB->GetDatabase();
    BringSchemaUpToDate(m_pDB.get(), connected, this);
    // Audit rows go into the main database's log whichever database the login works on.
    if (connected != m_strMainDatabase) {
        CDBConnection main(m_pDB->GetKind());
        main.SetRetryCount(0);
        if (main.Connect(m_pDB->GetHost(), m_strMainDatabase, m_pDB->GetPort()))
            BringSchemaUpToDate(&main, m_strMainDatabase, this);
    }
}

// Blocks while the elapsed whole minutes are 0 to 9. At 10 or more, or for a value that cannot be
// read (-1), it resets failtime, so later calls return at the first test.
bool CLoginDlg::LockedOut()
{
    const QString failtime = Ini(QStringLiteral("failtime"), QStringLiteral("-1"));
    if (failtime == QLatin1String("-1") || failtime.isEmpty())
        return false;
    const qint64 elapsed = LockoutElapsedMinutes(failtime, UiNow());
    // An old minute-of-hour value cannot tell its hour; it no longer blocks.
    if (elapsed >= 0 && elapsed < 10)
        return true;
    IniWrite(QStringLiteral("failtime"), QStringLiteral("-1"));
    return false;
}

bool CLoginDlg::CheckIdTyped(const QString& id)
{
    if (!id.isEmpty())
        return true;
    MessageBox(this, GetMultiString(20, 66), GetMultiString(20, 28));
    m_editId->setFocus();
    return false;
}

// Serves both the Login button and the auto login. A return before the end leaves the dialog open
// and m_pDB connected, so the user can try again; only the full path releases the connection and
// calls done().
void CLoginDlg::OnBnClickedBtnLogin()
{
    if (m_bEnded || !m_pDB)
        return;
    // 1.
    if (LockedOut())
        return;
    // 2.
    const QString id = m_editId->text();
    const QString pw = m_editPw->text();
    if (!CheckIdTyped(id))
        return;
    // 3.
    qDebug() << "OnBnClickedBtnLogin";
    STAFF_LOGIN staff;
    QString error;
    const int found = ReadStaffLogin(*m_pDB, id, &staff, &error);
    // A failed read says nothing about the password, so it is reported separately and does not
    // raise m_nFailCount.
    if (found == DB_READ_ERROR) {
        MessageBox(this, GetMultiString(20, 69), GetMultiString(20, 68));
        MessageBox(this, error);
        m_editPw->setFocus();
        return;
    }
    bool needsRehash = false;
    // The password is checked only when a row was found, since staff is not filled otherwise. An
    // unknown ID and a wrong password share one message and both count as failures.
    const bool match = found == DB_FOUND && VerifyStaffPassword(staff.staff_pwd, pw, &needsRehash);
    if (!match) {
        // 5.
        MessageBox(this, GetMultiString(20, 70), GetMultiString(20, 68));
        m_editPw->setFocus();
        ++m_nFailCount;
        // The fifth failure raises the count to 5 and stores the time. LockedOut reads it from the
        // INI on the next attempt, so the block also outlasts a restart of the program.
        if (m_nFailCount > 4) {
            MessageBox(this, GetMultiString(23, 80));
            IniWrite(QStringLiteral("failtime"), LockoutStamp(UiNow()));
        }
        return;
    }
    // A clear password left from older data becomes a hash at its first good login.
    if (needsRehash)
        StoreStaffPassword(*m_pDB, id, pw);
    // 6.
    QString authority = staff.staff_authority;
    // Drops the literal text "(null)" wherever it occurs in the column: "3(null)" becomes "3".
    authority.remove(QStringLiteral("(null)"));
    if (authority.isNull())
        authority = QStringLiteral("");  // written as an empty text, not removed
    // 7.
    if (m_chkSavePw->isChecked()) {
        IniWrite(QStringLiteral("Save Password"), QStringLiteral("1"));
        IniWrite(QStringLiteral("Password"), EncryptSettingSecret(pw));
    } else {
        IniWrite(QStringLiteral("Save Password"), QStringLiteral("0"));
        IniWrite(QStringLiteral("Password"), QStringLiteral(""));
    }
    IniWrite(QStringLiteral("ID"), id);
    IniWrite(QStringLiteral("Authority"), authority);
    IniWrite(QStringLiteral("AutoLogin"), m_chkAutoLogin->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // 8. password age
    QString pwDate;
    if (ReadStaffPasswordDate(*m_pDB, id, &pwDate) == DB_FOUND) {
        const QString date = pwDate.trimmed();
        // Only the first 8 characters are used, as year, month and day. A shorter text or "0"
        // carries no date and skips the age check.
        if (!date.isEmpty() && date != QLatin1String("0") && date.size() >= 8) {
            const int y = date.left(4).toInt(), m = date.mid(4, 2).toInt(), dd = date.mid(6, 2).toInt();
            const QDate changed(y, m, dd);
            // toInt() gives 0 for text that is no number, so a damaged month or day fails the
            // range test here and the login goes on without a prompt.
            if (y >= 1900 && m >= 1 && m <= 12 && dd >= 1 && dd <= 31 && changed.isValid()) {
                // Counts full days of 86400 seconds from midnight of the change date: 179 days and
                // 23 hours give 179 and no prompt, 180 days give the prompt.
                const qint64 days = QDateTime(changed, QTime(0, 0)).secsTo(UiNow()) / 86400;
                if (days >= 180) {
                    const QString text = GetMultiString(23, 85) + QStringLiteral("%1.%2.%3").arg(date.left(4), date.mid(4, 2), date.mid(6, 2));
                    if (MessageBox(this, text, QString(), MB_YESNO) == IDYES) {
                        CChangePwdDlg dlg(this);
                        dlg.SetStaffID(id, m_pDB.get());
                        // Cancelling the change also stops the login: no session is recorded and
                        // the dialog stays open, still connected.
                        if (dlg.exec() != QDialog::Accepted)
                            return;
                        m_editPw->setText(dlg.GetNewPassword());
                    } else {
                        // Answering No stores today's date as the password date, so the question
                        // returns only after another 180 days.
                        SetStaffPasswordDate(*m_pDB, id, UiNow().toString(QStringLiteral("yyyyMMdd")));
                    }
                }
            }
        }
    }
    // 9-10.
    IniWrite(QStringLiteral("acttime"), QStringLiteral("-1"));
    SetStaffLoginDate(*m_pDB, id, UiNow().toString(QStringLiteral("yyyyMMddHHmmss")));
    SetLoginSession(id, authority);
    // 11.
    m_pDB->Close();
    m_pDB.reset();
    // Set before done() so that exec() recognises a login completed during initialisation and a
    // further call of the handler returns at once.
    m_bEnded = true;
    done(QDialog::Accepted);
}

// Requires the current ID and password before it opens the change dialog. That dialog gets a raw
// pointer while m_pDB stays the owner, so the connection must not be released while it runs. The
// new password is put in the field, ready for the next Login.
void CLoginDlg::OnBnClickedChangePassword()
{
    if (!m_pDB)
        return;
    const QString id = m_editId->text();
    const QString pw = m_editPw->text();
    if (!CheckIdTyped(id))
        return;
    if (pw.isEmpty()) {
        MessageBox(this, GetMultiString(20, 67), GetMultiString(20, 28));
        m_editPw->setFocus();
        return;
    }
    STAFF_LOGIN staff;
    const int found = ReadStaffLogin(*m_pDB, id, &staff);
    if (found == DB_READ_ERROR) {
        MessageBox(this, GetMultiString(20, 69), GetMultiString(20, 68));
        m_editPw->setFocus();
        return;
    }
    if (found != DB_FOUND || !VerifyStaffPassword(staff.staff_pwd, pw)) {
        MessageBox(this, GetMultiString(20, 70), GetMultiString(20, 68));
        m_editPw->setFocus();
        return;
    }
    CChangePwdDlg dlg(this);
    dlg.SetStaffID(id, m_pDB.get());
    if (dlg.exec() == QDialog::Accepted)
        m_editPw->setText(dlg.GetNewPassword());
}

void CLoginDlg::OnBnClickedUserAdmin()
{
    StartOutsideProgram(QStringLiteral("Staffdesk.exe"));
}

// Releases the connection before ending as Rejected. The test is needed because m_pDB is already
// null after a login or a failed start.
void CLoginDlg::OnCancel()
{
    if (m_pDB) {
        m_pDB->Close();
        m_pDB.reset();
    }
    m_bEnded = true;
    done(QDialog::Rejected);
}
