#pragma once
// An IPv4 address typed in four fields of 0 to 255, as the printer dialogs show the printer's address.
#include <QWidget>

#include <array>

class QLineEdit;

class CIpAddressCtrl : public QWidget
{
    Q_OBJECT
public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    void SetAddress(int f0, int f1, int f2, int f3);
    // Fills the fields from a dotted text: each of the first four parts as a decimal number cut to its low eight
    // bits, a missing or empty part 0; an empty text shows 0.0.0.0.
    void SetAddressText(const QString& text);
    int Field(int index) const;  // 0..255; an empty field counts as 0
    // "%d.%d.%d.%d" of the four fields.
    QString AddressText() const;
    QLineEdit* FieldEdit(int index) const { return m_fields[size_t(index)]; }

private:
    std::array<QLineEdit*, 4> m_fields{};
};
