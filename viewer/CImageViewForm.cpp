#include "CImageViewForm.h"
#include "CImageViewWnd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

// Minimal form until the side-form work lands: page controls and the picker flag.
CImageViewForm::CImageViewForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewForm");
    m_pPrev = new QPushButton(QStringLiteral("<<"), this);
    m_pPrev->setObjectName(QStringLiteral("1000"));
    m_pPageLabel = new QLabel(this);
    m_pPageLabel->setObjectName(QStringLiteral("1074"));
    m_pNext = new QPushButton(QStringLiteral(">>"), this);
    m_pNext->setObjectName(QStringLiteral("1093"));
    m_pGrid = new CImageViewWnd(this);
    m_pGrid->SetForm(this);
    connect(m_pPrev, &QPushButton::clicked, this, [this] { OnPrevPage(); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { OnNextPage(); });
}
CImageViewForm::~CImageViewForm() = default;
bool CImageViewForm::OnInitDialog() { return true; }
void CImageViewForm::ShowPatientCaption(const PATIENT_TABLE*) {}
QString CImageViewForm::Caption() const { return {}; }
void CImageViewForm::SetPageLabel(int current, int total)
{
    m_pPageLabel->setText(QStringLiteral("%1 / %2").arg(current).arg(total));
}
QString CImageViewForm::PageLabel() const { return m_pPageLabel->text(); }
void CImageViewForm::ShowPageControls(bool show)
{
    m_pPrev->setVisible(show);
    m_pNext->setVisible(show);
    m_pPageLabel->setVisible(show);
}
bool CImageViewForm::PageControlsShown() const { return !m_pPageLabel->isHidden(); }
void CImageViewForm::ShowObjectSize(const QString&, const QString&) {}
void CImageViewForm::HideObjectSize() {}
QString CImageViewForm::ObjectWidthText() const { return {}; }
QString CImageViewForm::ObjectHeightText() const { return {}; }
bool CImageViewForm::ObjectSizeShown() const { return false; }
void CImageViewForm::ShowColorPicker(bool show) { m_bPicker = show; }
bool CImageViewForm::ColorPickerShown() const { return m_bPicker; }
void CImageViewForm::ShowImplantButtons(bool) {}
bool CImageViewForm::ImplantButtonsShown() const { return false; }
void CImageViewForm::OnPrevPage() { m_pGrid->PrevPage(); }
void CImageViewForm::OnNextPage() { m_pGrid->NextPage(); }
void CImageViewForm::OnImplantButton() {}
void CImageViewForm::OnCrownButton() {}
void CImageViewForm::OnWidthChanged() {}
void CImageViewForm::OnHeightChanged() {}
void CImageViewForm::OnRotateLeft() {}
void CImageViewForm::OnRotateRight() {}
void CImageViewForm::OnFlipHorizontal() {}
void CImageViewForm::OnFlipVertical() {}
void CImageViewForm::OnColourChanged(const QColor& c) { m_colour = c; }
IMPLANT_ITEM CImageViewForm::QuickImplantItem(const QString&, const QString&, const QString&) { return {}; }
QWidget* CImageViewForm::Control(int) const { return nullptr; }
void CImageViewForm::RunQuickImplant(const QString&, const QString&) {}
void CImageViewForm::LayoutBand() {}
void CImageViewForm::resizeEvent(QResizeEvent*)
{
    m_pPrev->setGeometry(width() - 200, 2, 40, 24);
    m_pPageLabel->setGeometry(width() - 158, 2, 60, 24);
    m_pNext->setGeometry(width() - 96, 2, 40, 24);
    m_pGrid->setGeometry(0, 32, width(), qMax(0, height() - 32));
}
void CImageViewForm::paintEvent(QPaintEvent*) {}
void CImageViewForm::focusInEvent(QFocusEvent*) {}
bool CImageViewForm::eventFilter(QObject* w, QEvent* e) { return QWidget::eventFilter(w, e); }
