// Typing in the registration form: Enter, Esc and F11, the focus timers, the automatic advance between the parts
// of a number, month and day on leaving their boxes, the fields a resident number selects, and the chart-number
// character rule.
#include "CPatInputForm.h"
#include "FormLook.h"

#include "CImageViewWnd.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"
#include "RegistrationRules.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimerEvent>

namespace {

constexpr int kFocusTimerMs = 50;

// Box -> own timer id of the focus timers.
struct FocusTimer {
    int controlId;
    int timerId;
};
constexpr FocusTimer kFocusTimers[] = {
    {1017, 1}, {1008, 2}, {1009, 3}, {1014, 4}, {1010, 8}, {1011, 10}, {1015, 11}, {1012, 13}, {1016, 14},
};

}  // namespace

void CPatInputForm::InstallInputHandlers()
{
    WatchFormWidgets(this, this, this);

    // The automatic advance follows typing only: a choice from a list, or a text the look-up puts in, stays put.
    auto advance = [this](QWidget* to) {
        if (to)
            to->setFocus(Qt::OtherFocusReason);
    };
    connect(m_comboHomeArea->lineEdit(), &QLineEdit::textEdited, this, [this, advance](const QString& t) {
        if (t.size() >= 3 || t == QLatin1String("02"))
            advance(m_editHomeMiddle);
    });
    connect(m_editHomeMiddle, &QLineEdit::textEdited, this, [this, advance](const QString& t) {
        if (t.size() >= 4)
            advance(m_editHomeLast);
    });
    connect(m_comboMobile->lineEdit(), &QLineEdit::textEdited, this, [this, advance](const QString& t) {
        if (t.size() >= 3)
            advance(m_editMobileMiddle);
    });
    connect(m_editMobileMiddle, &QLineEdit::textEdited, this, [this, advance](const QString& t) {
        if (t.size() >= 4)
            advance(m_editMobileLast);
    });
    connect(m_comboYear->lineEdit(), &QLineEdit::textEdited, this, [this, advance](const QString& t) {
        if (t.size() >= 4)
            advance(m_comboMonth);
    });
    connect(m_comboMonth->lineEdit(), &QLineEdit::textEdited, this, [this, advance](const QString& t) {
        if (t.size() >= 2)
            advance(m_comboDay);
    });
    connect(m_editResidentFront, &QLineEdit::textEdited, this, [this] { OnResidentFrontTyped(); });

    connect(m_editChartNo, &QLineEdit::textChanged, this, [this] { OnEnChangeChartNo(); });
    connect(m_editResidentFront, &QLineEdit::textChanged, this, [this] { OnEnChangeResidentNoFront(); });
    connect(m_editResidentBack, &QLineEdit::textChanged, this, [this] { OnEnChangeResidentNoBack(); });
}


bool CPatInputForm::eventFilter(QObject* watched, QEvent* e)
{
    QWidget* w = FormInputTarget(watched, e, this, this);
    if (!w)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::KeyPress:
        if (HandleKey(static_cast<QKeyEvent*>(e)))
            return true;
        break;
    case QEvent::ShortcutOverride: {
        // Enter and Esc belong to the form, ahead of any shortcut or default button.
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            e->accept();
            return true;
        }
        break;
    }
    case QEvent::FocusIn:
        OnFieldFocusIn(w);
        break;
    case QEvent::FocusOut:
        // Opening the drop-down list is not leaving the box.
        if ((w == m_comboMonth || w == m_comboDay) && static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason
            && !static_cast<QComboBox*>(w)->view()->isVisible())
            LeaveTwoDigitBox(static_cast<QComboBox*>(w));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

bool CPatInputForm::HandleKey(QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter never presses a button; in the chart-number and name boxes it does what the look-up button does.
        QWidget* focused = window()->focusWidget();
        if (focused == m_editChartNo || focused == m_editName)
            m_btnSearch->click();
        return true;
    }
    case Qt::Key_Escape:
        return true;  // the form never closes on Esc
    case Qt::Key_F11:
        if (m_pView)
            if (auto* grid = dynamic_cast<CImageViewWnd*>(m_pView->Panels().imageGrid))
                grid->SelectFirstImageCell();
        return true;
    default:
        return false;
    }
}

void CPatInputForm::OnFieldFocusIn(QWidget* control)
{
    for (const FocusTimer& t : kFocusTimers) {
        if (Control(t.controlId) != control)
            continue;
        // One timer per id: a new focus restarts it.
        if (const auto it = m_focusTimers.find(t.timerId); it != m_focusTimers.end())
            killTimer(it->second);
        m_focusTimers[t.timerId] = startTimer(kFocusTimerMs);
        break;
    }
}

void CPatInputForm::timerEvent(QTimerEvent* e)
{
    for (auto it = m_focusTimers.begin(); it != m_focusTimers.end(); ++it) {
        if (it->second != e->timerId())
            continue;
        const int own = it->first;
        for (const FocusTimer& t : kFocusTimers)
            if (t.timerId == own)
                if (QWidget* control = Control(t.controlId))
                    control->setFocus(Qt::OtherFocusReason);
        // Stopped after the focus moved: the box's focus-in started it again, and two boxes would otherwise take
        // the focus from each other for ever.
        if (const auto again = m_focusTimers.find(own); again != m_focusTimers.end()) {
            killTimer(again->second);
            m_focusTimers.erase(again);
        }
        break;
    }
    QWidget::timerEvent(e);
}

void CPatInputForm::OnResidentFrontTyped()
{
    if (IsKoreanAppLanguage() && m_editResidentFront->text().size() >= 6)
        m_editResidentBack->setFocus(Qt::OtherFocusReason);
}

void CPatInputForm::OnEnChangeChartNo()
{
    QString text = m_editChartNo->text();
    const QChar bad = reg::FirstForbiddenChartCharacter(text);
    if (bad.isNull())
        return;
    text.remove(bad);
    // Putting the text back runs this again, so each further kind is removed with a message of its own.
    m_editChartNo->setText(text);
    m_editChartNo->setCursorPosition(int(m_editChartNo->text().size()));
    m_editChartNo->setFocus(Qt::OtherFocusReason);
    ::MessageBox(this, reg::ForbiddenCharacterMessage(LanguageValue()));
}

void CPatInputForm::OnEnChangeResidentNoFront()
{
    QStringList years;
    for (int i = 0; i < m_comboYear->count(); ++i)
        years << m_comboYear->itemText(i);
    const int entry = reg::YearEntryForResidentNumber(years, m_editResidentFront->text());
    if (entry >= 0)
        m_comboYear->setCurrentIndex(entry);
}

void CPatInputForm::OnEnChangeResidentNoBack()
{
    const int sex = reg::SexEntryForResidentNumber(m_editResidentBack->text());
    if (sex >= 0)
        m_comboSex->setCurrentIndex(sex);
    const QString front = m_editResidentFront->text();
    const int month = m_comboMonth->findText(front.mid(2, 2), Qt::MatchExactly);
    if (month < 0)
        return;
    m_comboMonth->setCurrentIndex(month);
    const int day = m_comboDay->findText(front.right(2), Qt::MatchExactly);
    if (day >= 0)
        m_comboDay->setCurrentIndex(day);
}

void CPatInputForm::LeaveTwoDigitBox(QComboBox* box)
{
    // A list entry counts as chosen while the box shows its text; anything else is typed.
    const int index = box->currentIndex();
    const bool chosen = index >= 0 && box->itemText(index) == box->currentText();
    const QString text = reg::TwoDigitBoxText(chosen ? index : -1, box->currentText());
    if (text != box->currentText())
        box->setEditText(text);
}

void CPatInputForm::OnCbnKillfocusBirthMonth() { LeaveTwoDigitBox(m_comboMonth); }
void CPatInputForm::OnCbnKillfocusBirthDay() { LeaveTwoDigitBox(m_comboDay); }
