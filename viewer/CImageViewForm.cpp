#include "CImageViewForm.h"
#include "CImageViewWnd.h"

#include <QVBoxLayout>

CImageViewForm::CImageViewForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_pGrid = new CImageViewWnd(this);
    lay->addWidget(m_pGrid);
}
