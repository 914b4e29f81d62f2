/*
 * Shows and reads an IPv4 address through four line edits. Text and numbers both enter through
 * SetAddress, and AddressText builds its result from Field, so the cut to eight bits happens in
 * one place for each direction. The edits hold the only copy of the address.
 */
#include "IpAddressCtrl.h"

#include "DbBackend.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        edit->setValidator(new QIntValidator(0, 255, edit));
        edit->setMaxLength(3);
        edit->setAlignment(Qt::AlignCenter);
        m_fields[size_t(i)] = edit;
        row->addWidget(edit, 1);
        if (i < 3)
            row->addWidget(new QLabel(QStringLiteral("."), this));
        // A full field moves on to the next one, as typing an address expects.
        if (i < 3)
            connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                // textEdited fires for typing only, so SetAddress never moves the focus. The next
                // edit is looked up at that moment, as it does not exist yet when this is
                // connected.
                if (text.size() == 3)
                    m_fields[size_t(i + 1)]->setFocus();
            });
    }
}

void CIpAddressCtrl::SetAddress(int f0, int f1, int f2, int f3)
{
    const int values[4] = {f0, f1, f2, f3};
    // The mask keeps the low eight bits: 256 shows as 0 and 300 as 44.
    for (int i = 0; i < 4; ++i)
        m_fields[size_t(i)]->setText(QString::number(values[i] & 0xFF));
}

void CIpAddressCtrl::SetAddressText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // "10.0.5" leaves the last value at 0; a fifth part is ignored.
    int values[4] = {0, 0, 0, 0};
    if (!text.isEmpty())
        for (int i = 0; i < 4 && i < parts.size(); ++i)
            values[i] = ParseLeadingInt(parts[i]);  // "12x" reads as 12, no number as 0
    SetAddress(values[0], values[1], values[2], values[3]);
}

int CIpAddressCtrl::Field(int index) const
{
    if (index < 0 || index > 3)
        return 0;
    // toInt gives 0 for an empty field.
    return m_fields[size_t(index)]->text().toInt() & 0xFF;
}

QString CIpAddressCtrl::AddressText() const
{
    return QString::asprintf("%d.%d.%d.%d", Field(0), Field(1), Field(2), Field(3));
}
