#pragma once
// A button that shows a colour and lets the user pick another one.
#include <QColor>
#include <QToolButton>

class CColorPicker : public QToolButton
{
    Q_OBJECT
public:
    explicit CColorPicker(QWidget* parent = nullptr);

    void SetColor(const QColor& color);
    QColor GetColor() const { return m_color; }

signals:
    void colorChanged(const QColor& color);

private:
    void OnClicked();
    QColor m_color = Qt::black;
};
