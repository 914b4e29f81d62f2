/*
 * Builds the browser's search, registration, selection, thumbnail and tab panels. Several
 * constructors store their own pointer in the main frame found through the parent, which is how
 * other code reaches them, so a panel needs a parent that leads to the frame; without one it is
 * built but not registered. The search form turns two timers into signals and leaves the actual
 * polling and refreshing to whoever connects to them. Right clicks on the image list travel from
 * the selection form to the main view as a message.
 */
#include "BrowserPanels.h"
#include "AppMessages.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "ViewerPanels.h"

#include "CDBQuery.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

CPatSearchForm::CPatSearchForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("PatSearchForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    auto* edit = new QLineEdit(this);
    edit->setObjectName("searchEdit");
    lay->addWidget(edit);
    m_list = new QListWidget(this);
    m_list->setObjectName("patientList");
    lay->addWidget(m_list, 1);
    // Both timers are created stopped; nothing fires until StartWorklistTimer or
    // StartRefreshThread is called.
    m_worklistTimer = new QTimer(this);
    m_refreshTimer = new QTimer(this);
    // The counter goes up before the signal is emitted, so a directly connected slot already sees
    // the current poll in WorklistPolls().
    connect(m_worklistTimer, &QTimer::timeout, this, [this] { ++m_nWorklistPolls; emit worklistPoll(); });
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { ++m_nRefreshes; emit refreshList(); });
    if (auto* f = FindMainFrame(parent))
        f->m_pPatSearchForm = this;
}

void CPatSearchForm::StartWorklistTimer(int seconds)
{
    // Without a usable interval (the default is -1) there is no polling.
    if (seconds <= 0) {
        m_worklistTimer->stop();
        return;
    }
    // Seconds become milliseconds, so 5 gives 5000. Starting a timer that already runs restarts it
    // with the new interval.
    m_worklistTimer->start(seconds * 1000);
}

void CPatSearchForm::StopWorklistTimer()
{
    m_worklistTimer->stop();
}

// Despite the name this starts a timer on the form's own thread, so slow work in a slot of
// refreshList holds up the interface. The interval is at least one second, because a zero-interval
// timer would fire on every pass of the event loop; 0 or a negative value thus gives 1000 ms,
// where StartWorklistTimer would stop.
void CPatSearchForm::StartRefreshThread(int seconds)
{
    m_refreshTimer->start(qMax(1, seconds) * 1000);
}

bool CPatSearchForm::IsWorklistTimerActive() const { return m_worklistTimer->isActive(); }
int CPatSearchForm::WorklistIntervalMs() const { return m_worklistTimer->interval(); }
bool CPatSearchForm::IsRefreshActive() const { return m_refreshTimer->isActive(); }
int CPatSearchForm::RefreshIntervalMs() const { return m_refreshTimer->interval(); }

// Replaces the whole list. "12,, 15" gives the two items "12" and "15": the empty part is skipped
// and the blank trimmed.
void CPatSearchForm::ShowOrders(const QString& applyNumbers)
{
    m_list->clear();
    for (const QString& n : applyNumbers.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_list->addItem(n.trimmed());
}

QStringList CPatSearchForm::ListedOrders() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

CPatInputForm::CPatInputForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("PatInputForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    for (const char* n : {"chartEdit", "nameEdit", "birthEdit"}) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(n));
        lay->addWidget(e);
    }
    m_staff = new QComboBox(this);
    m_staff->setObjectName("doctorCombo");
    lay->addWidget(m_staff);
    if (auto* f = FindMainFrame(parent))
        f->m_pPatInputForm = this;
}

// The combo box is cleared before the query, so a failed query leaves it empty instead of showing
// old entries.
void CPatInputForm::LoadStaffList(CDBConnection& db)
{
    m_staff->clear();
    CDBQuery q(db);
    if (!q.Open(QStringLiteral("select staff_id from staff order by staff_id")))
        return;
    while (q.MoveNext())
        m_staff->addItem(q.GetFieldValue(0));
}

QStringList CPatInputForm::StaffList() const
{
    QStringList out;
    for (int i = 0; i < m_staff->count(); ++i)
        out << m_staff->itemText(i);
    return out;
}

CSelPatForm::CSelPatForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("SelPatForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    auto* list = new QListWidget(this);
    list->setObjectName("imageList");
    // With NoContextMenu the list passes the event on to its parent, so contextMenuEvent below
    // receives it. Another policy could let the list keep the click.
    list->setContextMenuPolicy(Qt::NoContextMenu);  // the form handles the right click
    lay->addWidget(list);
    if (auto* f = FindMainFrame(parent))
        f->m_pSelPatForm = this;
}

// The position is sent in screen coordinates, x first and then y, as WM_SHOW_IMAGE_MENU expects.
// Without a frame or a view the click has no effect.
void CSelPatForm::contextMenuEvent(QContextMenuEvent* e)
{
    CMainFrame* f = FindMainFrame(this);
    if (f && f->m_pView)
        f->m_pView->SendViewMessage(WM_SHOW_IMAGE_MENU, quintptr(e->globalPos().x()), qintptr(e->globalPos().y()));
}

CSWSearchWnd::CSWSearchWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWSearchWnd");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    // The forms share the height 3 to 1 and get this window as parent, from which each looks for
    // the main frame to register itself.
    lay->addWidget(new CPatSearchForm(this), 3);
    lay->addWidget(new CPatInputForm(this), 1);
}

CSWThumbWnd::CSWThumbWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWThumbWnd");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::Box);  // border
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    // The scroll area takes ownership of this empty content widget and, being resizable, stretches
    // it to the viewport.
    m_scroll->setWidget(new QWidget(m_scroll));
    lay->addWidget(m_scroll);
    if (auto* f = FindMainFrame(parent))
        f->m_pThumbWnd = this;
}

CSWMainWnd::CSWMainWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWMainWnd");
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("mainTabs");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_tabs);
    // Index 0 holds the selection form and index 1 the image view; the others are empty pages.
    // Labels count from 1, so index 1 is shown as "2".
    for (int i = 0; i < kTabCount; ++i) {
        QWidget* page = nullptr;
        if (i == 0) {
            page = new CSelPatForm(m_tabs);
        } else if (i == 1) {
            m_viewForm = new CImageViewForm(m_tabs);
            page = m_viewForm;
        } else {
            page = new QWidget(m_tabs);
        }
        m_tabs->addTab(page, QString::number(i + 1));
    }
    // Connected after the pages are added, so the change signal of the first insertion is not
    // handled; m_nCurTab already starts at 0. Later clicks on a tab reach m_nCurTab through this
    // handler.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int i) { m_nCurTab = i; });
}

void CSWMainWnd::ShowTabs(bool show)
{
    m_tabs->tabBar()->setVisible(show);
}

bool CSWMainWnd::TabsVisible() const
{
    // isHidden() reports whether the bar itself was hidden, so the answer is right even while the
    // window is not yet on screen, when isVisible() would be false.
    return !m_tabs->tabBar()->isHidden();
}

// An index outside 0 to 11 is ignored and the current tab stays. The last two arguments have no
// effect.
void CSWMainWnd::SelectTab(int index, int, int)
{
    if (index < 0 || index >= kTabCount)
        return;
    m_tabs->setCurrentIndex(index);
    m_nCurTab = index;
}

void CSWMainWnd::LayoutTabs()
{
    m_tabs->setGeometry(rect());
    m_tabs->updateGeometry();
}

void CSWMainWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
}
