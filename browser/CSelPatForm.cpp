#include "CSelPatForm.h"
#include "AppMessages.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"

#include <QContextMenuEvent>
#include <QListWidget>
#include <QVBoxLayout>

CSelPatForm::CSelPatForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("SelPatForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    auto* list = new QListWidget(this);
    list->setObjectName("imageList");
    list->setContextMenuPolicy(Qt::NoContextMenu);  // the form handles the right click
    lay->addWidget(list);
}

void CSelPatForm::contextMenuEvent(QContextMenuEvent* e)
{
    CMainFrame* f = FindMainFrame(this);
    if (f && f->m_pView)
        f->m_pView->SendViewMessage(WM_SHOW_IMAGE_MENU, quintptr(e->globalPos().x()), qintptr(e->globalPos().y()));
}
