#include "CImageViewForm.h"
#include "CImageViewWnd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

CImageViewForm::CImageViewForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    m_pPrev = new QToolButton(this);
    m_pPrev->setObjectName(QStringLiteral("1000"));
    m_pPrev->setText(QStringLiteral("<"));
    m_pPageLabel = new QLabel(this);
    m_pPageLabel->setObjectName(QStringLiteral("1074"));
    m_pNext = new QToolButton(this);
    m_pNext->setObjectName(QStringLiteral("1093"));
    m_pNext->setText(QStringLiteral(">"));
    m_pSizeLabel = new QLabel(this);
    m_pSizeLabel->setObjectName(QStringLiteral("ObjectSize"));
    m_pSizeLabel->hide();
    m_pPicker = new QToolButton(this);
    m_pPicker->setObjectName(QStringLiteral("1373"));
    m_pPicker->hide();
    bar->addWidget(m_pPrev);
    bar->addWidget(m_pPageLabel);
    bar->addWidget(m_pNext);
    bar->addSpacing(12);
    bar->addWidget(m_pSizeLabel);
    bar->addStretch(1);
    bar->addWidget(m_pPicker);
    lay->addLayout(bar);
    m_pGrid = new CImageViewWnd(this);
    m_pGrid->SetForm(this);
    lay->addWidget(m_pGrid, 1);
    connect(m_pPrev, &QToolButton::clicked, m_pGrid, [this] { m_pGrid->PrevPage(); });
    connect(m_pNext, &QToolButton::clicked, m_pGrid, [this] { m_pGrid->NextPage(); });
}

void CImageViewForm::SetPageLabel(int current, int count)
{
    m_pPageLabel->setText(QStringLiteral("%1 / %2").arg(current).arg(count));
}

QString CImageViewForm::PageLabel() const
{
    return m_pPageLabel->text();
}

void CImageViewForm::ShowPageControls(bool show)
{
    m_bPageControls = show;
    m_pPrev->setVisible(show);
    m_pNext->setVisible(show);
    m_pPageLabel->setVisible(show);
}

void CImageViewForm::ShowObjectSize(double widthMm, double heightMm)
{
    m_pSizeLabel->setText(QString::asprintf("%.1f x %.1f mm", widthMm, heightMm));
    m_pSizeLabel->show();
}

void CImageViewForm::HideObjectSize()
{
    m_pSizeLabel->clear();
    m_pSizeLabel->hide();
}

QString CImageViewForm::ObjectSizeText() const
{
    return m_pSizeLabel->isVisible() ? m_pSizeLabel->text() : QString();
}

void CImageViewForm::ShowColorPicker(bool show)
{
    m_bPicker = show;
    m_pPicker->setVisible(show);
}
