/*
 * Offers two reconstruction modes and a cancel button, with Enter kept from choosing among them.
 * Both mode buttons go through Choose, which stores 0 or 4 and accepts; cancel rejects and leaves
 * the mode alone. As the mode starts at 0, the value NORMAL also gives, only DoModal's result
 * tells a cancelled dialog from a NORMAL one.
 */
#include "CPanoReconDlg.h"

#include "AppConfig.h"
#include "DialogKeyFilter.h"
#include "MessageBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Release and ShortcutOverride count too, so a filtered button sees no part of an Enter stroke.
bool IsEnter(const QEvent* e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease && e->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<const QKeyEvent*>(e)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

CPanoReconDlg::CPanoReconDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("207"));
    setWindowTitle(GetMultiString(9, 10));
    auto* layout = new QVBoxLayout(this);
    m_line1 = new QLabel(GetMultiString(9, 11), this);
    m_line1->setObjectName(QStringLiteral("1183"));
    m_line2 = new QLabel(GetMultiString(9, 12), this);
    m_line2->setObjectName(QStringLiteral("1184"));
    layout->addWidget(m_line1);
    layout->addWidget(m_line2);
    auto* buttons = new QHBoxLayout;
    m_normal = new QPushButton(QStringLiteral("NORMAL"), this);
    m_normal->setObjectName(QStringLiteral("1185"));
    // The language changes just the label of this button; its mode is 4 either way.
    const bool korean = IsKoreanLanguage(GetMainIniPath());
    m_optimal = new QPushButton(korean ? QStringLiteral("AUTO\nFOCUS") : QStringLiteral("OPTIMAL\nSTITCHING"), this);
    m_optimal->setObjectName(QStringLiteral("1144"));
    m_cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    m_cancel->setObjectName(QStringLiteral("3"));
    for (QPushButton* b : {m_normal, m_optimal, m_cancel}) {
        // Enter must not press a button: no default one, none by focus.
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setMinimumHeight(48);
        b->installEventFilter(this);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_normal, &QPushButton::clicked, this, [this] { Choose(0); });
    connect(m_optimal, &QPushButton::clicked, this, [this] { Choose(4); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallDialogKeyFilter(this);
}

int CPanoReconDlg::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CPanoReconDlg::Choose(int mode)
{
    m_nReconMode = mode;
    accept();
}

void CPanoReconDlg::keyPressEvent(QKeyEvent* e)
{
    // QDialog's own handler would reject on Esc, so these keys end here.
    if (IsEnter(e) || e->key() == Qt::Key_Escape || e->key() == Qt::Key_Alt) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool CPanoReconDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Only Enter is stopped at the buttons; Esc and Alt are left to keyPressEvent, which drops
    // them.
    if (IsEnter(e))
        return true;
    return QDialog::eventFilter(watched, e);
}
