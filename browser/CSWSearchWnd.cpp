#include "CSWSearchWnd.h"
#include "AppConfig.h"
#include "BrowserResources.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include "CSWMainWnd.h"
#include "IniFile.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTabBar>

namespace {
OrderListenerStarter& Starter()
{
    static OrderListenerStarter s;
    return s;
}

bool IsTabCommand(UINT message, WPARAM wParam)
{
    return message == WM_COMMAND && int(wParam & 0xFFFF) >= CSWSearchWnd::kFirstTabCommand;
}
}  // namespace

void SetOrderListenerStarter(OrderListenerStarter starter) { Starter() = std::move(starter); }
const OrderListenerStarter& GetOrderListenerStarter() { return Starter(); }

CSWSearchWnd::CSWSearchWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SWSearchWnd"));
    InitBrowserResources();
    OnCreate();
}

CSWSearchWnd::~CSWSearchWnd()
{
    // The listener hands orders to the forms: it stops before they go.
    StopOrderListener();
}

void CSWSearchWnd::StopOrderListener()
{
    m_pListener.reset();
}

QFont CSWSearchWnd::SearchTabFont(int languageIndex)
{
    struct Face {
        const char* face;
        int height;
    };
    // By language index: KOREA, JAPAN, USA, RUSSIA, CHINA, TURKISH, TAIWAN, FRANCE, SPAIN, PORTUGAL, GERMANY,
    // VIETNAM. Heights are pixel heights; a row without a face keeps the default face and size.
    static const Face kFaces[] = {
        {"Verdana", 12}, {"MS Gothic", 10}, {"Verdana", 14}, {"Verdana", 14}, {"Verdana", 14}, {"Verdana", 14},
        {nullptr, 0},    {nullptr, 0},      {nullptr, 0},    {"Verdana", 17}, {"Verdana", 17}, {nullptr, 0},
    };
    const Face& f = kFaces[languageIndex >= 0 && languageIndex < 12 ? languageIndex : 2];
    QFont font;
    if (f.face) {
        font.setFamily(QString::fromLatin1(f.face));
        font.setPixelSize(f.height);
    }
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

void CSWSearchWnd::OnCreate()
{
    m_font = SearchTabFont(CSWMainWnd::InterfaceLanguage());

    static constexpr QRect kButtonRects[2] = {QRect(7, 7, 100, 27), QRect(107, 7, 100, 27)};
    for (int n = 0; n < 2; ++n) {
        auto* button = new CTabButton(kFirstTabCommand + n, this);
        button->setText(GetMultiString(15, n));
        button->setFont(m_font);
        button->setGeometry(kButtonRects[n]);
        button->show();
        // As the main tab window's buttons: the click comes back as a command, and only SelectSearchTab checks.
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { tz::SendMessage(this, WM_COMMAND, WPARAM(button->CommandId()), 0); });
        m_btnSearchTab[size_t(n)] = button;
    }
    m_btnSearchTab[0]->setChecked(true);

    m_tabCtrl = new QTabBar(this);
    m_tabCtrl->setObjectName(QStringLiteral("99"));
    m_tabCtrl->setGeometry(0, 0, 241, 120);
    m_tabCtrl->setFont(m_font);
    m_tabCtrl->addTab(GetMultiString(15, 0));
    m_tabCtrl->addTab(GetMultiString(15, 1));
    m_tabCtrl->hide();

    m_pSearch = new CPatSearchForm(this);
    m_pSearch->show();
    m_pInput = new CPatInputForm(this);
    m_pInput->SetSearchWnd(this);
    m_pInput->hide();
    m_bCreated = true;

    // An absent key listens on the default address; only a key present and empty keeps the listener off.
    const QString ip = GetPrivateProfileString(QStringLiteral("HL7"), QStringLiteral("IP"),
                                               QStringLiteral("127.0.0.1"), GetMainIniPath());
    if (!ip.isEmpty())
        if (const OrderListenerStarter& start = GetOrderListenerStarter())
            m_pListener = start(this);
    OnSize();
}

void CSWSearchWnd::SelectSearchTab(int nTab)
{
    // Only the two pages exist; any other index (a stray command id) changes nothing.
    if (nTab != 0 && nTab != 1)
        return;
    if (nTab == 0) {
        m_pSearch->show();
        m_pInput->hide();
    } else {
        m_pSearch->hide();
        m_pInput->show();
        if (GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("AutoInsertID"), 0, GetMainIniPath()) != 0)
            m_pInput->SetAutoChartNumber();
    }
    for (int n = 0; n < 2; ++n) {
        m_btnSearchTab[size_t(n)]->setChecked(n == nTab);
        m_btnSearchTab[size_t(n)]->update();
    }
    m_tabCtrl->setCurrentIndex(nTab);
}

LRESULT CSWSearchWnd::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    if (IsTabCommand(message, wParam))
        SelectSearchTab(int(wParam & 0xFFFF) - kFirstTabCommand);
    return 0;
}

void CSWSearchWnd::UpdateReserveItem(const QString& id, const QString& name, const QString& examName,
                                     const QString& applyNo)
{
    m_pSearch->UpdateReserveItem(id, name, examName, applyNo);
}

QAbstractButton* CSWSearchWnd::TabButton(int n) const
{
    return n >= 0 && n < 2 ? m_btnSearchTab[size_t(n)] : nullptr;
}

bool CSWSearchWnd::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        // A tab command is answered here; every other message takes the default way.
        if (IsTabCommand(m->message(), m->wParam())) {
            m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
            return true;
        }
    }
    return QWidget::event(e);
}

void CSWSearchWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSize();
}

void CSWSearchWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    CSWMainWnd::PaintPanelBackground(p, rect());
}

void CSWSearchWnd::OnSize()
{
    if (!m_bCreated || !m_tabCtrl)
        return;
    const int w = width(), h = height();
    m_tabCtrl->setGeometry(0, 0, w, h);
    const QRect page(7, 34, w - 14, h - 7 - 34);
    m_pSearch->setGeometry(page);
    m_pInput->setGeometry(page);
}
