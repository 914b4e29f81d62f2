#include "CSWMainWnd.h"
#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "MessageBox.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
constexpr int kTabModes[CSWMainWnd::kTabCount] = {6, 0, 1, 2, 8, 3, 9, 4, 5, 10, 12, 11};
}

CSWMainWnd::CSWMainWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWMainWnd");
    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName("mainTabs");
    m_tabBar->setExpanding(false);
    m_pages = new QStackedWidget(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(m_tabBar);
    lay->addWidget(m_pages, 1);
    m_selPat = new CSelPatForm(m_pages);
    m_viewForm = new CImageViewForm(m_pages);
    m_pages->addWidget(m_selPat);
    m_pages->addWidget(m_viewForm);
    m_pages->setCurrentWidget(m_selPat);

    // A category tab whose bit is clear at start-up does not exist for the rest of the run.
    for (int i = 0; i < kTabCount; ++i) {
        m_tabBar->addTab(i == kTabCount - 1 ? QString() : QString::number(i + 1));
        m_bTabExists[size_t(i)] = i == kTabCount - 1 || IsTabVisible(i);
    }
    LayoutTabs();
    m_nCurTab = 0;
    SyncTabBar();
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int i) {
        if (m_bSyncing)
            return;
        SelectTab(i, 0, 1);
        SyncTabBar();  // a refused switch leaves the old tab pressed
    });
}

CSWMainWnd::~CSWMainWnd()
{
    // The viewer form first: its grid may still ask the patient panel about the load in progress.
    delete m_viewForm;
    m_viewForm = nullptr;
    delete m_selPat;
    m_selPat = nullptr;
}

CImageViewWnd* CSWMainWnd::Grid() const
{
    return m_viewForm ? m_viewForm->Grid() : nullptr;
}

QWidget* CSWMainWnd::CurrentPage() const
{
    return m_pages->currentWidget();
}

bool CSWMainWnd::IsTabVisible(int tab)
{
    if (tab == 0 || tab == 1)
        return true;
    if (tab < 2 || tab > 10)
        return false;
    return tz::ImageSettings::Current()->viewer.IsTabEnabled(tab);
}

int CSWMainWnd::TabMode(int tab)
{
    return tab >= 0 && tab < kTabCount ? kTabModes[tab] : -1;
}

void CSWMainWnd::ShowTabs(bool show)
{
    m_tabBar->setVisible(show);
}

bool CSWMainWnd::TabsVisible() const
{
    return !m_tabBar->isHidden();
}

void CSWMainWnd::SyncTabBar()
{
    m_bSyncing = true;
    m_tabBar->setCurrentIndex(m_nCurTab);
    m_bSyncing = false;
}

void CSWMainWnd::SelectTab(int index, int skipReload, int user)
{
    if (index < 0 || index >= kTabCount || index == m_nCurTab)
        return;
    CImageViewWnd* grid = Grid();
    if (grid)
        grid->ClearActivePaneOverlay();
    // The grid's arrays are filled by the loader without a lock: no rebuild while it runs.
    if (grid && grid->IsLoading()) {
        ::MessageBox(this, GetMultiString(20, 4), GetMultiString(20, 3));
        return;
    }
    if (m_pView && m_pView->m_bCTImportBusy) {
        ::MessageBox(this, GetMultiString(20, 5));
        return;
    }
    if (m_pView && (m_pView->m_bCTReconBusy || m_pView->m_bPanoReconBusy)) {
        ::MessageBox(this, GetMultiString(20, 6));
        return;
    }
    if (grid) {
        if (user)
            grid->m_bToggleInConsult = false;
        if (index == 2)
            grid->m_bToggleInConsult = true;
    }
    if (index == 0) {
        m_pages->setCurrentWidget(m_selPat);
        if (grid)
            grid->RebuildCells(TabMode(0), skipReload != 0);
        m_selPat->setFocus();
    } else {
        m_pages->setCurrentWidget(m_viewForm);
        if (grid) {
            grid->RebuildCells(TabMode(index), index == 11 ? false : skipReload != 0);
            grid->setFocus();
        }
    }
    // The implant and crown quick buttons belong to the panorama tab.
    if (m_viewForm)
        m_viewForm->ShowImplantButtons(index == 5);
    m_nCurTab = index;
    SyncTabBar();
}

void CSWMainWnd::LayoutTabs()
{
    m_bSyncing = true;
    for (int i = 0; i < kTabCount; ++i)
        m_tabBar->setTabVisible(i, m_bTabExists[size_t(i)] && i != kTabCount - 1 && IsTabVisible(i));
    m_bSyncing = false;
    updateGeometry();
}

void CSWMainWnd::wheelEvent(QWheelEvent* e)
{
    CImageViewWnd* grid = Grid();
    const int dy = e->angleDelta().y();
    if (grid && dy > 0)
        grid->PrevPage();
    else if (grid && dy < 0)
        grid->NextPage();
    e->accept();
}
