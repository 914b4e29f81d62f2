/*
 * One filter object, owned by the dialog as its child, sits on the dialog and on its widget
 * descendants and swallows the blocked keys there.
 */
#include "DialogKeyFilter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace {
class KeyFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Qt sends ShortcutOverride before the key press itself, so it is filtered as well.
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease || e->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Space || key == Qt::Key_Alt)
                return true;
        }
        // Widgets added after installation are picked up here; Install also walks the children
        // they already have.
        if (e->type() == QEvent::ChildAdded) {
            auto* ce = static_cast<QChildEvent*>(e);
            if (ce->child()->isWidgetType())
                Install(ce->child());
        }
        return QObject::eventFilter(watched, e);
    }
    void Install(QObject* o)
    {
        o->installEventFilter(this);
        for (QObject* c : o->children())
            if (c->isWidgetType())
                Install(c);
    }
};
}  // namespace

void InstallDialogKeyFilter(QWidget* dialog)
{
    if (!dialog)
        return;
    auto* f = new KeyFilter(dialog);
    f->Install(dialog);
}
