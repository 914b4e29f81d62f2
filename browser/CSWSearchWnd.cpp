#include "CSWSearchWnd.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"

#include <QVBoxLayout>

CSWSearchWnd::CSWSearchWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWSearchWnd");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_pSearch = new CPatSearchForm(this);
    m_pInput = new CPatInputForm(this);
    lay->addWidget(m_pSearch, 3);
    lay->addWidget(m_pInput, 1);
}
