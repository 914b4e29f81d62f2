/*
 * Lets the user edit one date and time in a small window of fixed size. The constructor only
 * builds and places the widgets; exec() copies the caption, the texts and the start value into
 * them, so the caller sets those first. The change button ends with Accepted only when the picked
 * value differs from the start value. Alt, Escape and Space are dropped both in the dialog and,
 * through an event filter, in the children that take the focus.
 */
#include "CChangeStudyDateDlg.h"

#include "AppConfig.h"

#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {
// Template 112 in dialog units (x * 1.5, y * 1.625 pixels).
int Dx(int units) { return int(units * 1.5 + 0.5); }
// Adding 0.5 before the cut rounds to the nearest pixel: 14 units are 22.75, so 23.
int Dy(int units) { return int(units * 1.625 + 0.5); }

// Alt, Escape and Space never reach the dialog: no accidental close or button press.
bool Swallowed(const QKeyEvent* k)
{
    return k->key() == Qt::Key_Alt || k->key() == Qt::Key_Escape || k->key() == Qt::Key_Space;
}
} // namespace

CChangeStudyDateDlg::CChangeStudyDateDlg(QWidget* parent) : QDialog(parent)
{
    setFixedSize(Dx(186), Dy(58));
    m_pStatic = new QLabel(this);
    m_pStatic->setObjectName(QString::number(kIdStatic));
    m_pStatic->setGeometry(Dx(7), Dy(10), Dx(50), Dy(10));
    m_pPicker = new QDateTimeEdit(this);
    m_pPicker->setObjectName(QString::number(kIdPicker));
    m_pPicker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pPicker->setGeometry(Dx(60), Dy(8), Dx(119), Dy(14));
    m_pChange = new QPushButton(this);
    m_pChange->setObjectName(QString::number(kIdChange));
    m_pChange->setGeometry(Dx(72), Dy(36), Dx(50), Dy(14));
    m_pChange->setDefault(true);
    m_pCancel = new QPushButton(this);
    m_pCancel->setObjectName(QString::number(kIdCancel));
    m_pCancel->setGeometry(Dx(129), Dy(36), Dx(50), Dy(14));
    connect(m_pChange, &QPushButton::clicked, this, &CChangeStudyDateDlg::OnChange);
    connect(m_pCancel, &QPushButton::clicked, this, &CChangeStudyDateDlg::reject);
    // A focused child gets a key before the dialog does, so without the filter Space would still
    // press a focused button.
    for (QWidget* w : {static_cast<QWidget*>(m_pPicker), static_cast<QWidget*>(m_pChange),
                       static_cast<QWidget*>(m_pCancel)})
        w->installEventFilter(this);
    setWindowTitle(QStringLiteral("대화 상자"));
}

void CChangeStudyDateDlg::InitDialog()
{
    setWindowTitle(m_strTitle);
    m_pStatic->setText(GetMultiString(8, 4));
    m_pChange->setText(GetMultiString(1, 3));
    m_pCancel->setText(GetMultiString(1, 4));
    m_pPicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH : mm AP"));
    m_pPicker->setDateTime(m_initial);
}

int CChangeStudyDateDlg::exec()
{
    InitDialog();
    return QDialog::exec();
}

void CChangeStudyDateDlg::OnChange()
{
    // The picker shows no seconds: the initial value's seconds stay.
    const QDateTime picked = m_pPicker->dateTime();
    const QTime t = picked.time();
    // With a start of 10:20:35, picking 10:25 gives 10:25:35; an untouched picker gives 10:20:35
    // again, which equals the start and cancels.
    m_chosen = QDateTime(picked.date(), QTime(t.hour(), t.minute(), m_initial.time().second()));
    if (m_chosen == m_initial)
        reject();
    else
        accept();
}

void CChangeStudyDateDlg::keyPressEvent(QKeyEvent* e)
{
    if (Swallowed(e))
        return;
    QDialog::keyPressEvent(e);
}

bool CChangeStudyDateDlg::eventFilter(QObject* watched, QEvent* e)
{
    // The type test comes first because only key events may be cast to QKeyEvent.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
        Swallowed(static_cast<QKeyEvent*>(e)))
        return true;
    return QDialog::eventFilter(watched, e);
}

void CChangeStudyDateDlg::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), QColor(219, 224, 209));
}
