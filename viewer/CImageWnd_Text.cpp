// The text tool's entry: after the press (or drag) of a text mark the pane opens a line where the note is typed;
// Enter or a click elsewhere puts it on the image, Esc drops it.
#include "CImageWnd.h"

#include "CMedImage.h"
#include "ImageMarks.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

class TextEntry final : public QLineEdit {
public:
    explicit TextEntry(QWidget* pane) : QLineEdit(pane), m_pane(pane) {}
    std::function<void(bool keep)> onClose;

protected:
    bool event(QEvent* e) override
    {
        // Enter and Esc end the entry, whatever shortcuts the windows around it have for them
        if (e->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                e->accept();
                return true;
            }
        }
        return QLineEdit::event(e);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            Close(true);
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            Close(false);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }

    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        // Another window taking the keyboard is no reason to stop typing; a click on the pane itself is ended by
        // the pane's press, which then starts nothing new.
        if (e->reason() == Qt::ActiveWindowFocusReason)
            return;
        if (e->reason() == Qt::MouseFocusReason && QApplication::focusWidget() == m_pane)
            return;
        Close(true);
    }

private:
    void Close(bool keep)
    {
        if (auto close = onClose)
            close(keep);
    }
    QWidget* m_pane;
};

}  // namespace

void CImageWnd::OpenTextEntry(const QPointF& release)
{
    if (!m_pImage || m_pTextEntry)
        return;
    const HIGEAR h = m_pImage->m_hImage;
    QPointF at;
    QString text;
    mk::MarkAttributes attr;
    if (!mk::PendingText(h, &at, &text, &attr))
        return;
    const QTransform toClient = CMedImage::ImageToClientTransform(h, rect());
    const double zoom = toClient.m11() > 0 ? toClient.m11() : 1.0;
    // What is typed looks as it will be drawn: the mark's font at the shown zoom, in the mark's colour.
    QFont font = mk::MarkFont(attr);
    font.setPixelSize(std::max(1, qRound(font.pixelSize() * zoom)));
    const QColor colour(attr.color1[2], attr.color1[1], attr.color1[0]);

    auto* entry = new TextEntry(this);
    entry->setObjectName(QStringLiteral("TextMarkEntry"));
    entry->setFont(font);
    entry->setFrame(false);
    entry->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: rgba(0, 0, 0, 110); border: 1px dashed %1;"
                                        " padding: 0px; }")
                             .arg(colour.name()));
    entry->setText(text);
    const QFontMetrics metrics(font);
    const QPoint corner = toClient.map(at).toPoint();
    const int minimum = std::max(metrics.horizontalAdvance(QLatin1Char('M')) * 8,
                                 qRound(std::abs(release.x() - m_ptPress.x())));
    const int height = metrics.height() + 4;
    // The typed glyphs sit where the mark will draw them: inside the border and the line's own margin.
    entry->setGeometry(corner.x() - 3, corner.y() - 2, std::min(minimum, std::max(40, width() - corner.x() + 3)),
                       height);
    auto fit = [this, entry, metrics, minimum] {
        const int wanted = std::max(minimum, metrics.horizontalAdvance(entry->text()) + metrics.averageCharWidth() * 2 + 8);
        entry->resize(std::max(entry->width(), std::min(wanted, width() - entry->x())), entry->height());
    };
    connect(entry, &QLineEdit::textChanged, entry, fit);
    entry->onClose = [this](bool keep) { CloseTextEntry(keep); };
    m_pTextEntry = entry;
    fit();
    entry->show();
    entry->setFocus(Qt::OtherFocusReason);
}

bool CImageWnd::CloseTextEntry(bool keep)
{
    if (!m_pTextEntry)
        return false;
    QLineEdit* entry = m_pTextEntry;
    m_pTextEntry = nullptr;
    static_cast<TextEntry*>(entry)->onClose = nullptr;
    const bool typing = entry->hasFocus();
    if (m_pImage && ik::ImageIsValid(m_pImage->m_hImage)) {
        if (keep)
            RecordFinishedMark(mk::FinishText(m_pImage->m_hImage, entry->text()));
        else
            mk::CancelCreating(m_pImage->m_hImage);
    }
    if (typing)
        setFocus(Qt::OtherFocusReason);  // the keys come back to the pane (Delete and the rest)
    entry->hide();
    entry->deleteLater();
    m_bOverlayOnly = false;
    update();
    return true;
}

void CImageWnd::DropTextEntry()
{
    if (!m_pTextEntry)
        return;
    static_cast<TextEntry*>(m_pTextEntry.data())->onClose = nullptr;
    delete m_pTextEntry.data();
}
