#include "CPatInputForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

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
}

void CPatInputForm::SetStaffList(const QStringList& ids)
{
    m_staff->clear();
    m_staff->addItems(ids);
}

QStringList CPatInputForm::StaffList() const
{
    QStringList out;
    for (int i = 0; i < m_staff->count(); ++i)
        out << m_staff->itemText(i);
    return out;
}
