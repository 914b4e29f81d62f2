/*
 * Builds a modal dialog with two lists and a button, and returns the choice through two public
 * fields. The constructor creates the widgets and fills the lists, exec() refills them on each
 * opening, and OnApply copies the selection before it closes the dialog. Closing it another way
 * leaves the fields unchanged, so their values count as a new choice only when exec() returns
 * Accepted.
 */
#include "PanoFMX.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Dialog units to pixels.
QRect Du(int x, int y, int w, int h) { return QRect(int(x * 1.5), int(y * 1.625), int(w * 1.5), int(h * 1.625)); }

}  // namespace

PanoFMX::PanoFMX(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(QStringLiteral("FMX"));
    // 150 x 72 units become 225 x 117 pixels.
    setFixedSize(Du(0, 0, 150, 72).size());
    auto* countLabel = new QLabel(QStringLiteral("Count"), this);
    countLabel->setGeometry(Du(10, 12, 30, 10));
    m_pCount = new QComboBox(this);
    m_pCount->setObjectName(QString::number(IDC_COUNT));
    m_pCount->setGeometry(Du(45, 10, 95, 14));
    auto* sizeLabel = new QLabel(QStringLiteral("Size"), this);
    sizeLabel->setGeometry(Du(10, 32, 30, 10));
    m_pSize = new QComboBox(this);
    m_pSize->setObjectName(QString::number(IDC_SIZE));
    m_pSize->setGeometry(Du(45, 30, 95, 14));
    m_pApply = new QPushButton(QStringLiteral("Apply"), this);
    m_pApply->setObjectName(QString::number(IDC_APPLY));
    m_pApply->setGeometry(Du(90, 50, 50, 15));
    connect(m_pApply, &QPushButton::clicked, this, &PanoFMX::OnApply);
    OnInitDialog();
}

bool PanoFMX::OnInitDialog()
{
    // Cleared first because the constructor and each exec() run this; otherwise the entries would
    // pile up.
    m_pSize->clear();
    m_pSize->addItems({QStringLiteral("57*76(mm)"), QStringLiteral("27*54(mm)"), QStringLiteral("31*41(mm)"),
                       QStringLiteral("24*40(mm)"), QStringLiteral("22*35(mm)"), QStringLiteral("User")});
    m_pCount->clear();
    m_pCount->addItems({QStringLiteral("2"), QStringLiteral("1")});
    m_pSize->setCurrentIndex(0);
    m_pCount->setCurrentIndex(0);
    return true;
}

void PanoFMX::OnApply()
{
    m_nCount = m_pCount->currentText().toInt();
    m_nSizeIndex = m_pSize->currentIndex();
    accept();
}

int PanoFMX::exec()
{
    OnInitDialog();
    return QDialog::exec();
}
