#pragma once
// The review dialog's pictures: command buttons, labels, the logo and the five state pictures of each chart layout
// (normal, pressed, focused, hover, disabled), drawn once in code.
#include <QImage>
#include <QSize>
#include <QString>

enum class ButtonState { Normal, Pressed, Focused, Hover, Disabled };

// A command button picture of that size with its text.
QImage CommandPicture(const QString& text, QSize size, ButtonState state);
// A label picture: light text on black.
QImage LabelPicture(const QString& text, QSize size);
QImage LogoPicture(QSize size);
// The chart of a layout (fdi false: 14 tooth groups) in one state, large enough for every button rectangle.
QImage ChartPicture(bool fdi, ButtonState state);
