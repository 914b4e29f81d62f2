#include "CSWSearchWnd.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include "CSWMainWnd.h"

#include <QTabBar>
#include <QVBoxLayout>

namespace {
OrderListenerStarter& Starter()
{
    static OrderListenerStarter s;
    return s;
}
}  // namespace

void SetOrderListenerStarter(OrderListenerStarter starter) { Starter() = std::move(starter); }
const OrderListenerStarter& GetOrderListenerStarter() { return Starter(); }

CSWSearchWnd::CSWSearchWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWSearchWnd");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_pSearch = new CPatSearchForm(this);
    m_pInput = new CPatInputForm(this);
    m_pInput->SetSearchWnd(this);
    lay->addWidget(m_pSearch, 3);
    lay->addWidget(m_pInput, 1);
}

CSWSearchWnd::~CSWSearchWnd() { m_pListener.reset(); }

void CSWSearchWnd::SelectSearchTab(int) {}
LRESULT CSWSearchWnd::WindowProc(UINT, WPARAM, LPARAM) { return 0; }
void CSWSearchWnd::UpdateReserveItem(const QString&, const QString&, const QString&, const QString&) {}
QAbstractButton* CSWSearchWnd::TabButton(int) const { return nullptr; }
QFont CSWSearchWnd::SearchTabFont(int) { return QFont(); }
bool CSWSearchWnd::event(QEvent* e) { return QWidget::event(e); }
void CSWSearchWnd::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }
void CSWSearchWnd::paintEvent(QPaintEvent* e) { QWidget::paintEvent(e); }
void CSWSearchWnd::OnCreate() {}
void CSWSearchWnd::OnSize() {}
