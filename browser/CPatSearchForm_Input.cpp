// Field input of the search form: Enter, Esc and F11, the focus timers, and the on-screen input of the chart-number,
// name and phone fields (the keyboard program or the keypad, chosen per field in Keyboard.ini).
#include "CPatSearchForm.h"
#include "FormLook.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CKeyPadDlg.h"
#include "IniFile.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"
#include "ViewerMessages.h"
#include "WindowMessage.h"

#include <QChildEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>

namespace {

const QString kKeyboardProgram = QStringLiteral("TeskKeyboard.exe");
// The keyboard program needs a moment to open before the field takes the focus back from it.
constexpr int kKeyboardSettleMs = 350;
constexpr int kFocusTimerMs = 50;
// KillProcessByName ends one process per call; more than this many keyboards is not a keyboard.
constexpr int kMaxKeyboardKills = 8;

// Control -> own timer id of the focus timers. The name edit has none.
struct FocusTimer {
    int controlId;
    int timerId;
};
constexpr FocusTimer kFocusTimers[] = {
    {1017, 1}, {1009, 3}, {1010, 4}, {1012, 5}, {1020, 6}, {1021, 7}, {1023, 8}, {1013, 9},
};

int KeyboardIniInt(const char* key)
{
    return tz::IniFile::ReadInt(GetKeyboardIniPath(), QStringLiteral("Common"), QLatin1String(key), 0);
}

// Windows rectangles hold their right and bottom edge too.
bool HoldsPoint(const QWidget* w, const QWidget* form, const QPoint& p)
{
    const QPoint tl = w->mapTo(form, QPoint(0, 0));
    return p.x() >= tl.x() && p.x() <= tl.x() + w->width() && p.y() >= tl.y() && p.y() <= tl.y() + w->height();
}

} // namespace

void CPatSearchForm::InstallInputHandlers()
{
    WatchFormWidgets(this, this, this);
    const std::pair<int, void (CPatSearchForm::*)()> buttons[] = {
        {1314, &CPatSearchForm::OnBnClickedChartNoKeyboard},
        {1315, &CPatSearchForm::OnBnClickedNameKeyboard},
        {1183, &CPatSearchForm::OnBnClickedPhoneKeyboard},
    };
    for (const auto& [id, handler] : buttons)
        if (auto* button = qobject_cast<QPushButton*>(Control(id)))
            connect(button, &QPushButton::clicked, this, handler);
}


const char* CPatSearchForm::KeyboardKeyOf(const QWidget* field) const
{
    if (!field)
        return nullptr;
    if (field == m_editChartNo)
        return "ID_Keyboard";
    if (field == m_editName)
        return "Name_Keyboard";
    if (field == m_editPhone)
        return "Phone_Keyboard";
    return nullptr;
}

bool CPatSearchForm::UsesKeyboardProgram(const QLineEdit* field) const
{
    const char* key = KeyboardKeyOf(field);
    return key && KeyboardIniInt(key) != 0;
}

bool CPatSearchForm::eventFilter(QObject* watched, QEvent* e)
{
    QWidget* w = FormInputTarget(watched, e, this, this);
    if (!w)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::KeyPress:
        if (HandleInputKey(static_cast<QKeyEvent*>(e)))
            return true;
        break;
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (HandleInputMouse(w, static_cast<QMouseEvent*>(e)))
            return true;
        break;
    case QEvent::FocusIn:
        OnFieldFocusIn(w);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

bool CPatSearchForm::HandleInputKey(QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_fnEnterAction) {
            m_fnEnterAction(m_nEnterTarget);
        } else if (m_nEnterTarget == 1017) {
            OnBnClickedSearch();
        } else if (m_nEnterTarget == 1397) {
            SearchReserveById();
        }
        return true;
    case Qt::Key_Escape:
        return true;  // the form never closes on Esc
    case Qt::Key_F11:
        if (m_pGrid)
            m_pGrid->SelectFirstImageCell();
        return true;
    default:
        return false;
    }
}

bool CPatSearchForm::HandleInputMouse(QWidget* watched, QMouseEvent* mouse)
{
    const bool doubleClick = mouse->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton;
    const bool middlePress = mouse->type() == QEvent::MouseButtonPress && mouse->button() == Qt::MiddleButton;
    // An edit here pastes the selection on a middle release; in these three fields the middle button opens and
    // closes the on-screen input and does nothing else.
    if (mouse->type() == QEvent::MouseButtonRelease)
        return mouse->button() == Qt::MiddleButton && KeyboardKeyOf(watched);
    if (!doubleClick && !middlePress)
        return false;
    // Only where it landed: a child that ignores it hands its parent a copy, which must not act a second time.
    if (watched->childAt(mouse->position().toPoint()))
        return false;

    const QPoint p = mapFromGlobal(mouse->globalPosition().toPoint());
    for (QLineEdit* field : {m_editChartNo, m_editName, m_editPhone}) {
        if (field && HoldsPoint(field, this, p)) {
            field->setFocus(Qt::MouseFocusReason);
            break;
        }
    }
    auto* focused = qobject_cast<QLineEdit*>(window()->focusWidget());
    if (!KeyboardKeyOf(focused))
        return false;
    // A double click in a filled field selects text as usual.
    if (doubleClick && !focused->text().isEmpty())
        return false;
    ToggleOnScreenInput(focused);
    return false;
}

void CPatSearchForm::ToggleOnScreenInput(QLineEdit* field)
{
    if (!KeyboardKeyOf(field))
        return;
    if (UsesKeyboardProgram(field)) {
        if (IsProcessRunning(kKeyboardProgram)) {
            // The click closes the keyboard: every process of exactly that name.
            for (int i = 0; i < kMaxKeyboardKills && IsProcessRunning(kKeyboardProgram); ++i)
                KillProcessByName(kKeyboardProgram);
            return;
        }
        StartKeyboardProgram(field, field == m_editName);
        return;
    }
    ToggleKeyPad(field);
}

void CPatSearchForm::OnKeyboardButton(QLineEdit* field)
{
    if (UsesKeyboardProgram(field)) {
        if (IsProcessRunning(kKeyboardProgram)) {
            // The button leaves a running keyboard alone; the chart-number and name buttons show where it types.
            if (field != m_editPhone)
                field->setFocus(Qt::OtherFocusReason);
            return;
        }
        StartKeyboardProgram(field, false);
        return;
    }
    ToggleKeyPad(field);
}

void CPatSearchForm::StartKeyboardProgram(QLineEdit* field, bool focusFirst)
{
    if (focusFirst)
        field->setFocus(Qt::OtherFocusReason);
    // No shell and no parameters; a program that is missing or fails to start is not reported.
    const pid_t pid = tz::StartProcess(tz::JoinPath(tz::ProgramFolder(), kKeyboardProgram), {});
    if (pid > 0)
        tz::ReleaseProcess(pid);
    // Then the field takes the focus back with the caret at its end, where the keyboard's keys arrive.
    QTimer::singleShot(kKeyboardSettleMs, field, [field] {
        field->activateWindow();
        field->setFocus(Qt::MouseFocusReason);
        field->end(false);
    });
}

void CPatSearchForm::ToggleKeyPad(QLineEdit* field)
{
    if (!m_pKeyPad)
        m_pKeyPad = new CKeyPadDlg(this);
    if (m_pKeyPad->m_bShown) {
        m_pKeyPad->hide();
        m_pKeyPad->m_bShown = false;
        return;
    }
    m_pKeyPad->m_bShown = true;
    m_pKeyPad->m_pTarget = field;
    m_pKeyPad->m_pOwnerForm = this;
    m_pKeyPad->show();
    m_pKeyPad->LoadLayout();
    m_pKeyPad->ApplyLayout();
    // The field's window takes the keys again, as a focus change to another window does there.
    field->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
}

void CPatSearchForm::OnBnClickedChartNoKeyboard()
{
    OnKeyboardButton(m_editChartNo);
}

void CPatSearchForm::OnBnClickedNameKeyboard()
{
    OnKeyboardButton(m_editName);
}

void CPatSearchForm::OnBnClickedPhoneKeyboard()
{
    OnKeyboardButton(m_editPhone);
}

void CPatSearchForm::OnFieldFocusIn(QWidget* control)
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

    if (control == m_editChartNo) {
        if (KeyboardIniInt("ID_Keyboard") == 0 && m_pKeyPad)
            m_pKeyPad->m_pTarget = m_editChartNo;
        m_nEnterTarget = 1017;
    } else if (control == m_editName) {
        if (KeyboardIniInt("Name_Keyboard") != 0)
            return;
        const QString language =
            tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("LOCAL"), QLatin1String(kLanguageKey));
        if (language == QLatin1String("KOREA") || language == QLatin1String("JAPAN")) {
            // Native input: the input method may compose the name in the native script.
            m_editName->setInputMethodHints(m_editName->inputMethodHints() & ~(Qt::ImhLatinOnly | Qt::ImhPreferLatin));
            if (QInputMethod* im = QGuiApplication::inputMethod())
                im->update(Qt::ImHints);
        }
        if (m_pKeyPad)
            m_pKeyPad->m_pTarget = m_editName;
    } else if (control == m_editPhone) {
        if (KeyboardIniInt("Phone_Keyboard") == 0 && m_pKeyPad)
            m_pKeyPad->m_pTarget = m_editPhone;
    } else if (control == m_editIdSearch) {
        m_nEnterTarget = 1397;
    }
}

void CPatSearchForm::timerEvent(QTimerEvent* e)
{
    for (auto it = m_focusTimers.begin(); it != m_focusTimers.end(); ++it) {
        if (it->second != e->timerId())
            continue;
        killTimer(it->second);
        const int own = it->first;
        m_focusTimers.erase(it);
        for (const FocusTimer& t : kFocusTimers)
            if (t.timerId == own)
                if (QWidget* control = Control(t.controlId))
                    control->setFocus(Qt::OtherFocusReason);
        break;
    }
    QWidget::timerEvent(e);
}

