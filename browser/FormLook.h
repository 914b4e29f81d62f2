#pragma once
// What the search and registration forms share: their templates in dialog units, the ground and label colours,
// and the background with its black outline.
#include <QChildEvent>
#include <QColor>
#include <QPainter>
#include <QRect>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>

inline const QColor kFormBackground(224, 224, 224);
inline const QColor kLabelBackground(180, 204, 188);

// One control of a template: id, x, y, width, height in dialog units.
struct TemplateRect {
    int id, x, y, w, h;
};

// Dialog units to pixels (x * 1.5, y * 1.625); edges are converted, so neighbours stay flush.
inline QRect Dlu(int x, int y, int w, int h)
{
    const int l = qRound(x * 1.5), t = qRound(y * 1.625);
    return QRect(l, t, qRound((x + w) * 1.5) - l, qRound((y + h) * 1.625) - t);
}

inline void PaintFormBackground(QPainter& p, const QRect& client)
{
    p.fillRect(client, kFormBackground);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(client.adjusted(0, 0, -1, -1));
}

// The vertical bar of a form whose content (the bottom of its last control, unscrolled) may be taller than the
// form: over the right edge, range 0..H-h and a page of h while it is taller, hidden otherwise. Returns the page
// (0 when everything fits); *scrollTo gets the position to keep, at most H - h - 1.
inline int PlaceFormScrollBar(QScrollBar* bar, const QWidget* form, int contentHeight, int currentPos, int* scrollTo)
{
    const int h = form->height();
    const QSignalBlocker block(bar);
    if (h < contentHeight) {
        bar->setRange(0, contentHeight - h);
        bar->setPageStep(h);
        const int barWidth = bar->sizeHint().width();
        bar->setGeometry(form->width() - barWidth, 0, barWidth, h);
        bar->show();
        bar->raise();
        *scrollTo = std::min(currentPos, contentHeight - h - 1);
        bar->setValue(*scrollTo);
        return h;
    }
    bar->setRange(0, 0);
    bar->setPageStep(0);
    bar->hide();
    *scrollTo = 0;
    return 0;
}

// Installs filter on the form's widget `object` and every widget in it; other windows (pop-ups, the keypad) keep
// their own events.
inline void WatchFormWidgets(QObject* object, QObject* filter, const QWidget* form)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || (w != form && w->isWindow()))
        return;
    w->installEventFilter(filter);
    for (QObject* child : w->children())
        WatchFormWidgets(child, filter, form);
}

// The first step of a form's input filter: a widget added later is watched too. Returns the widget when the event
// is one of the form's own to handle, null when it should only take its default way.
inline QWidget* FormInputTarget(QObject* watched, QEvent* e, QObject* filter, const QWidget* form)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return nullptr;
    if (e->type() == QEvent::ChildAdded) {
        WatchFormWidgets(static_cast<QChildEvent*>(e)->child(), filter, form);
        return nullptr;
    }
    // A window that came to sit inside the form (a pop-up) is not the form.
    return w->window() == form->window() ? w : nullptr;
}
