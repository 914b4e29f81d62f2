#include "CPatInputForm.h"

#include "AppConfig.h"
#include "AppInstance.h"
#include "CViriVedozaView.h"
#include "IniFile.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

CPatInputForm::CPatInputForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PatInputForm"));
    BuildControls();
    OnInitDialog();
    InstallInputHandlers();
}

CPatInputForm::~CPatInputForm() = default;

CDBConnection* CPatInputForm::Database() const
{
    if (m_pView)
        return &m_pView->m_db;
    return m_pDB;
}

QWidget* CPatInputForm::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CPatInputForm::BuildControls()
{
    auto add = [this](int id, QWidget* w) {
        w->setObjectName(QString::number(id));
        m_controls[id] = w;
        return w;
    };
    int y = 4;
    auto place = [&y](QWidget* w) {
        w->setGeometry(4, y, 180, 20);
        y += 22;
    };
    for (int id : {1033, 1034, 1424, 1036, 1037, 1085, 1086, 1087, 1038, 1039, 1040, 1041, 1043, 1042, 1035})
        place(add(id, new QLabel(this)));
    m_editChartNo = static_cast<QLineEdit*>(add(1017, new QLineEdit(this)));
    m_editName = static_cast<QLineEdit*>(add(1008, new QLineEdit(this)));
    m_editLastName = static_cast<QLineEdit*>(add(1425, new QLineEdit(this)));
    m_btnReset = static_cast<QPushButton*>(add(1128, new QPushButton(this)));
    m_btnSearch = static_cast<QPushButton*>(add(1023, new QPushButton(this)));
    m_comboSex = static_cast<QComboBox*>(add(1002, new QComboBox(this)));
    auto editable = [&](int id) {
        auto* c = new QComboBox(this);
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        return static_cast<QComboBox*>(add(id, c));
    };
    m_comboYear = editable(1082);
    m_comboMonth = editable(1083);
    m_comboDay = editable(1084);
    m_editAddress = static_cast<QPlainTextEdit*>(add(1010, new QPlainTextEdit(this)));
    m_comboHomeArea = editable(1079);
    m_editHomeMiddle = static_cast<QLineEdit*>(add(1011, new QLineEdit(this)));
    m_editHomeLast = static_cast<QLineEdit*>(add(1015, new QLineEdit(this)));
    m_comboMobile = editable(1080);
    m_editMobileMiddle = static_cast<QLineEdit*>(add(1012, new QLineEdit(this)));
    m_editMobileLast = static_cast<QLineEdit*>(add(1016, new QLineEdit(this)));
    m_comboDoctor = editable(1081);
    m_comboExam = editable(1088);
    m_btnRegister = static_cast<QPushButton*>(add(1031, new QPushButton(this)));
    m_labelResult = static_cast<QLabel*>(Control(1042));
    m_editResult = static_cast<QPlainTextEdit*>(add(1007, new QPlainTextEdit(this)));
    m_editResult->setReadOnly(true);
    m_editResidentFront = static_cast<QLineEdit*>(add(1009, new QLineEdit(this)));
    m_editResidentBack = static_cast<QLineEdit*>(add(1014, new QLineEdit(this)));
    for (int id : {1017, 1008, 1425, 1128, 1023, 1002, 1082, 1083, 1084, 1010, 1079, 1011, 1015, 1080, 1012, 1016,
                   1081, 1088, 1031, 1007, 1009, 1014})
        place(Control(id));
    for (QComboBox* c : {m_comboHomeArea, m_comboMobile})
        c->setProperty("sorted", true);
    m_comboHomeArea->addItems({"02", "031", "032", "033", "041", "042", "043", "051", "052", "053", "054", "055",
                               "061", "062", "063", "064"});
    m_comboHomeArea->setCurrentIndex(-1);
    m_comboMobile->addItems({"010", "011", "016", "017", "018", "019"});
    for (int id : {1035, 1009, 1014}) {
        Control(id)->hide();
        Control(id)->setEnabled(false);
    }
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->hide();
    connect(m_btnRegister, &QPushButton::clicked, this, [this] { OnBnClickedRegister(); });
    connect(m_btnReset, &QPushButton::clicked, this, [this] { OnBnClickedReset(); });
    connect(m_btnSearch, &QPushButton::clicked, this, [this] { OnBnClickedSearch(); });
}

void CPatInputForm::OnInitDialog()
{
    m_strLanguage = tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("LOCAL"),
                                            QString::fromLatin1(kLanguageKey), QStringLiteral("KOREA"));
    m_comboSex->addItems({GetMultiString(7, 17), GetMultiString(7, 18)});
    m_comboSex->setCurrentIndex(0);
}

bool CPatInputForm::IsKoreanLayout() const { return m_strLanguage.contains(QLatin1String("KOREA")); }
bool CPatInputForm::IsEnglishLayout() const { return GetLanguageIndex(GetMainIniPath()) == 2; }
bool CPatInputForm::IsKoreanAppLanguage() const { return GetAppLangId() == 0x12; }

int CPatInputForm::ContentHeight() const { return m_editResult->geometry().bottom() + 1 + m_nScrollPos; }

void CPatInputForm::ShowResult(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_editResult->setPlainText(shown);
}

void CPatInputForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSize();
}

void CPatInputForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(224, 224, 224));
}

void CPatInputForm::OnSize() {}
void CPatInputForm::ScrollTo(int) {}
