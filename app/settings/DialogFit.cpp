#include "DialogFit.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The screen the dialog opens on, chosen as QDialog places it: its parent's, else the one under the pointer
// where several screens make one desktop, else its own.
const QScreen* TargetScreen(const QDialog* dlg)
{
    if (const QWidget* parent = dlg->parentWidget())
        return parent->window()->screen();
    const QScreen* own = dlg->screen() ? dlg->screen() : QGuiApplication::primaryScreen();
    if (own && own->virtualSiblings().size() > 1)
        if (const QScreen* at = QGuiApplication::screenAt(QCursor::pos()))
            return at;
    return own;
}

} // namespace

void ScreenFitDialog::SetScrollingBody(QWidget* body, QWidget* buttons)
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("body"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(body);
    m_buttons = buttons;
    auto* v = new QVBoxLayout(this);
    v->addWidget(m_scroll, 1);
    v->addWidget(buttons);
}

QSize ScreenFitDialog::sizeHint() const
{
    if (!m_scroll)
        return QDialog::sizeHint();
    const QDialog* dlg = this;
    const QScrollArea* area = m_scroll;
    const QWidget* buttons = m_buttons;
    const QLayout* layout = dlg->layout();
    const QWidget* body = area->widget();
    if (!layout || !body)
        return QSize();
    const QMargins m = layout->contentsMargins();
    const int frame = 2 * area->frameWidth();
    const QSize bodyHint = body->sizeHint();
    const QSize bodyMin = body->minimumSizeHint().expandedTo(body->minimumSize());
    const QSize buttonsHint = buttons->sizeHint();
    const int extraW = m.left() + m.right() + frame;
    const int extraH = m.top() + m.bottom() + frame + layout->spacing() + buttonsHint.height();
    QSize want(qMax(bodyHint.width() + extraW, buttonsHint.width() + m.left() + m.right()), bodyHint.height() + extraH);

    const QScreen* screen = TargetScreen(dlg);
    if (!screen)
        return want;
    // The window manager's frame is known only once the window has been shown.
    QSize decoration = dlg->frameGeometry().size() - dlg->geometry().size();
    if (decoration.width() <= 0 && decoration.height() <= 0)
        decoration = QSize(16, 48);
    const QSize room = screen->availableGeometry().size() - decoration;
    const int bar = dlg->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);

    const bool vertical = want.height() > room.height();
    if (vertical)
        want.rwidth() += bar;
    // The body gives up width down to its minimum before it has to scroll sideways.
    const bool horizontal = bodyMin.width() + extraW + (vertical ? bar : 0) > room.width();
    if (horizontal)
        want.rheight() += bar;
    return want.boundedTo(room);
}

void ScreenFitDialog::setVisible(bool visible)
{
    if (visible && !isVisible() && m_scroll) {
        ensurePolished(); // before its first showing a widget's fonts and metrics are not yet its own
        // Layouts keep the sizes of what they hold; a child shown or hidden before the first showing does not
        // renew them.
        if (QWidget* body = m_scroll->widget()) {
            for (QWidget* w : body->findChildren<QWidget*>())
                w->updateGeometry();
            for (QLayout* l : body->findChildren<QLayout*>())
                l->invalidate();
        }
        resize(sizeHint());
    }
    QDialog::setVisible(visible);
}
