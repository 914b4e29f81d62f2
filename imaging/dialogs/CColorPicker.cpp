/*
 * Keeps the button's icon and tooltip in step with its colour: construction and an accepted dialog
 * both go through SetColor, while a cancelled dialog returns an invalid colour and changes
 * nothing.
 */
#include "CColorPicker.h"

#include <QColorDialog>
#include <QPixmap>

CColorPicker::CColorPicker(QWidget* parent)
    : QToolButton(parent)
{
    setIconSize(QSize(40, 14));
    connect(this, &QToolButton::clicked, this, &CColorPicker::OnClicked);
    SetColor(m_color);
}

void CColorPicker::SetColor(const QColor& color)
{
    m_color = color;
    QPixmap swatch(iconSize());
    swatch.fill(color);
    setIcon(QIcon(swatch));
    setToolTip(color.name());
    emit colorChanged(color);
}

void CColorPicker::OnClicked()
{
    const QColor chosen = QColorDialog::getColor(m_color, this);
    if (chosen.isValid())
        SetColor(chosen);
}
