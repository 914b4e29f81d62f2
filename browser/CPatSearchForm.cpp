#include "CPatSearchForm.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CKeyPadDlg.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "ListViewLook.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "UiClock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

CPatSearchForm::CPatSearchForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PatSearchForm"));
    m_worklistTimer = new QTimer(this);
    connect(m_worklistTimer, &QTimer::timeout, this, [this] { ++m_nWorklistPolls; });
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    BuildControls();
    LayoutControls();
    InstallInputHandlers();
    LoadExtendedSearchFilter();
    QMetaObject::invokeMethod(this, [this] { OnInitDone(); }, Qt::QueuedConnection);
}

CPatSearchForm::~CPatSearchForm()
{
    m_bClosing = 1;
    StopRefreshThread();
    StopWorklistTimer();
}

void CPatSearchForm::BuildControls()
{
    auto add = [this](int id, QWidget* w) {
        m_controls[id] = w;
        return w;
    };
    auto group = [&](int id, int s, int i) { return static_cast<QGroupBox*>(add(id, new QGroupBox(GetMultiString(s, i), this))); };
    auto label = [&](int id, int s, int i) { return static_cast<QLabel*>(add(id, new QLabel(GetMultiString(s, i), this))); };
    auto edit = [&](int id) {
        auto* e = new QLineEdit(this);
        e->setAlignment(Qt::AlignCenter);
        return static_cast<QLineEdit*>(add(id, e));
    };
    auto button = [&](int id, const QString& text) { return static_cast<QPushButton*>(add(id, new QPushButton(text, this))); };
    auto date = [&](int id) {
        auto* d = new QDateEdit(this);
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        return static_cast<QDateEdit*>(add(id, d));
    };

    group(1077, 8, 0);
    label(1033, 8, 1);
    m_editChartNo = edit(1017);
    button(1314, QStringLiteral(">"));
    label(1034, 8, 2);
    m_editName = edit(1008);
    button(1315, QStringLiteral(">"));
    label(1043, 8, 3);
    m_editPhone = edit(1009);
    button(1183, QStringLiteral(">"));
    label(1046, 6, 3);
    m_dateBirth = date(1467);
    label(1044, 8, 4);
    m_dateStudyFrom = date(1010);
    m_checkStudyDate = static_cast<QCheckBox*>(add(1011, new QCheckBox(GetMultiString(8, 5), this)));
    m_dateStudyTo = date(1012);
    label(1035, 8, 6);
    m_editResidentNo = edit(1020);
    label(1088, 8, 7);
    m_editDoctor = edit(1021);
    label(1089, 8, 8);
    m_comboSex = static_cast<QComboBox*>(add(1002, new QComboBox(this)));
    m_comboSex->addItems({QString(), QStringLiteral("M"), QStringLiteral("F")});
    label(1090, 8, 9);
    m_editAge = edit(1023);
    button(1018, GetMultiString(8, 10));
    button(1022, AllImagesMark());
    button(1019, GetMultiString(8, 30));
    group(1078, 8, 12);
    button(1003, GetMultiString(8, 13));
    button(1004, GetMultiString(8, 14));
    group(1079, 8, 15);
    label(1045, 8, 16);
    m_dateReserveFrom = date(1013);
    add(1095, new QLabel(QStringLiteral("~"), this));
    m_dateReserveTo = date(1016);
    m_listReserve = static_cast<QTreeWidget*>(add(1014, new QTreeWidget(this)));
    m_listReserve->setRootIsDecorated(false);
    m_listReserve->setHeaderLabels({GetMultiString(8, 19), GetMultiString(8, 20), GetMultiString(8, 21), GetMultiString(8, 22)});
    button(1015, GetMultiString(8, 17));
    button(1024, GetMultiString(8, 18));
    auto* idGroup = new QGroupBox(QStringLiteral("ID ") + GetMultiString(8, 10), this);
    add(1398, idGroup)->hide();
    m_editIdSearch = edit(1397);
    m_editIdSearch->hide();
    button(1396, GetMultiString(8, 10))->hide();

    const QDate today = Today();
    for (QDateEdit* d : {m_dateStudyFrom, m_dateStudyTo, m_dateReserveFrom, m_dateReserveTo})
        d->setDate(today);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);

    connect(static_cast<QPushButton*>(Control(1018)), &QPushButton::clicked, this, [this] { OnBnClickedSearch(); });
    connect(static_cast<QPushButton*>(Control(1022)), &QPushButton::clicked, this, [this] { OnBnClickedExtendedSearch(); });
    connect(static_cast<QPushButton*>(Control(1019)), &QPushButton::clicked, this, [this] { OnBnClickedDetail(); });
    connect(static_cast<QPushButton*>(Control(1003)), &QPushButton::clicked, this, [this] { OnBnClickedToday(); });
    connect(static_cast<QPushButton*>(Control(1004)), &QPushButton::clicked, this, [this] { OnBnClickedWeek(); });
    connect(static_cast<QPushButton*>(Control(1396)), &QPushButton::clicked, this, [this] { OnBnClickedIdSearch(); });
    connect(m_checkStudyDate, &QCheckBox::toggled, this, [this] { OnBnClickedUseStudyDate(); });
    connect(m_dateBirth, &QDateEdit::dateChanged, this, [this] { OnDtnDatetimechangeBirthDate(); });
}

void CPatSearchForm::LayoutControls()
{
    // Placeholder geometry: one column of controls.
    int y = 4;
    for (auto& [id, w] : m_controls) {
        w->setGeometry(4, y, 200, 22);
        y += 24;
    }
}

QWidget* CPatSearchForm::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

CDBConnection* CPatSearchForm::Database() const
{
    if (m_pView)
        return &m_pView->m_db;
    return m_pDB;
}

void CPatSearchForm::OnInitDone() {}
void CPatSearchForm::OnBnClickedUseStudyDate()
{
    const bool on = m_checkStudyDate->isChecked();
    m_dateStudyFrom->setEnabled(on);
    m_dateStudyTo->setEnabled(on);
}
void CPatSearchForm::OnBnClickedDetail() {}
void CPatSearchForm::OnDtnDatetimechangeBirthDate() { m_bBirthDateChanged = 1; }
void CPatSearchForm::SaveReserveColumnWidths() {}
void CPatSearchForm::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }
void CPatSearchForm::paintEvent(QPaintEvent* e) { QWidget::paintEvent(e); }

// ---- IPatSearchPanel ----

void CPatSearchForm::StartWorklistTimer(int seconds)
{
    // Without a usable interval (the default is -1) there is no polling.
    if (seconds <= 0) {
        m_worklistTimer->stop();
        return;
    }
    m_worklistTimer->start(seconds * 1000);
}

void CPatSearchForm::StopWorklistTimer() { m_worklistTimer->stop(); }
bool CPatSearchForm::IsWorklistTimerActive() const { return m_worklistTimer->isActive(); }
int CPatSearchForm::WorklistIntervalMs() const { return m_worklistTimer->interval(); }
bool CPatSearchForm::IsRefreshActive() const { return m_bRefreshRunning != 0; }
int CPatSearchForm::RefreshIntervalMs() const { return m_nRefreshIntervalMs; }

void CPatSearchForm::ShowOrders(const QString& applyNumbers)
{
    m_listReserve->clear();
    for (const QString& n : applyNumbers.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        auto* item = new QTreeWidgetItem(m_listReserve);
        item->setText(3, n.trimmed());
    }
}

QStringList CPatSearchForm::ListedOrders() const
{
    QStringList out;
    for (int i = 0; i < m_listReserve->topLevelItemCount(); ++i)
        out << m_listReserve->topLevelItem(i)->text(3);
    return out;
}

// ---- shared steps ----

bool CPatSearchForm::PassBusyGate()
{
    if (!m_pView)
        return true;
    const std::pair<int, int> text = m_pView->BusyRefusalText();
    if (text.first < 0)
        return true;
    ::MessageBox(this, GetMultiString(text.first, text.second));
    return false;
}

void CPatSearchForm::WriteBackAge(PATIENT_TABLE& record)
{
    const QString& birth = record.PATIENT_BIRTH_DATE;
    // Only eight digits of a real date give an age; anything else would store a nonsense age (the year itself).
    if (birth.size() != 8 || !QDate::fromString(birth, QStringLiteral("yyyyMMdd")).isValid())
        return;
    const QString age = GetAgeFromBirthDate(birth, Today());
    if (age == record.PATIENT_AGE)
        return;
    record.PATIENT_AGE = age;
    if (CDBConnection* db = Database())
        SetPatientAge(*db, record.PATIENT_ID, age);  // a failure leaves the stored age; the list shows the new one
}

void CPatSearchForm::ResetPatientPanel()
{
    if (!m_pSelPat)
        return;
    m_pSelPat->ReconnectDatabase();
    m_pSelPat->ClearImages();
}

void CPatSearchForm::ShowPatientPage()
{
    if (m_pTabs)
        m_pTabs->SelectTab(0, 0, 0);
}

QDate CPatSearchForm::Today()
{
    return UiNow().date();
}
