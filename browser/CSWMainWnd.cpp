#include "CSWMainWnd.h"
#include "CImageViewForm.h"
#include "CSelPatForm.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

CSWMainWnd::CSWMainWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWMainWnd");
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("mainTabs");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_tabs);
    for (int i = 0; i < kTabCount; ++i) {
        QWidget* page = nullptr;
        if (i == 0) {
            m_selPat = new CSelPatForm(m_tabs);
            page = m_selPat;
        } else if (i == 1) {
            m_viewForm = new CImageViewForm(m_tabs);
            page = m_viewForm;
        } else {
            page = new QWidget(m_tabs);
        }
        m_tabs->addTab(page, QString::number(i + 1));
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int i) { m_nCurTab = i; });
}

void CSWMainWnd::ShowTabs(bool show)
{
    m_tabs->tabBar()->setVisible(show);
}

bool CSWMainWnd::TabsVisible() const
{
    return !m_tabs->tabBar()->isHidden();
}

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
