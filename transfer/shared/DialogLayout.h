#pragma once
// The transfer dialogs' templates: places in dialog units (7/4 of a pixel each) and controls made at them.
#include <QRect>
#include <QString>
#include <QWidget>

inline int DlgUnits(int units)
{
    return units * 7 / 4;
}

inline QRect DlgUnits(int x, int y, int w, int h)
{
    return QRect(DlgUnits(x), DlgUnits(y), DlgUnits(w), DlgUnits(h));
}

// A control of the template: its id as the object name (0: none) at its place.
template <class W>
W* MakeControl(QWidget* parent, int id, const QRect& geometry)
{
    auto* w = new W(parent);
    if (id)
        w->setObjectName(QString::number(id));
    w->setGeometry(geometry);
    return w;
}

// The dialog's filter sees the events of the dialog and of every control made so far (keys the dialog handles
// whichever control has the focus).
inline void FilterEveryControl(QWidget* dialog)
{
    dialog->installEventFilter(dialog);
    for (QWidget* w : dialog->findChildren<QWidget*>())
        w->installEventFilter(dialog);
}
