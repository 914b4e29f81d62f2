// The search form's field input: what Enter runs, the keys it keeps from the dialog, the focus timers, and the
// on-screen input of the chart-number, name and phone fields (the keypad, or the keyboard program as a real process).
#include "app_ui/UiTestCommon.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CKeyPadDlg.h"
#include "CMedImage.h"
#include "CPatSearchForm.h"
#include "IniFile.h"
#include "Process.h"
#include "SysUtil.h"
#include "ViewerMessages.h"

#include <QDateEdit>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace {

const QString kKeyboard = QStringLiteral("TeskKeyboard.exe");

// The form's window: it records the keys that get through the form to it.
class Host : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
};

struct InputForm {
    TempHome home;
    RecordBoxes boxes;
    Host host;
    CPatSearchForm* form = new CPatSearchForm(&host);

    InputForm()
    {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(form);
        host.resize(240, 1400);
        host.show();
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        QCoreApplication::processEvents();
        // Every control may take the focus here.
        for (int id : {1010, 1012, 1013, 1397})
            form->Control(id)->setEnabled(true);
        form->Control(1397)->show();
        // The posted start-up step and its focus timers are over.
        Settle();
    }
    ~InputForm()
    {
        // The keypad is a window of its own; it must go before the next test's window asks for activation.
        if (form->KeyPad())
            form->KeyPad()->hide();
    }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(form->Control(id)); }
    static void SetKeyboard(const char* key, int value)
    {
        tz::IniFile::WriteString(GetKeyboardIniPath(), QStringLiteral("Common"), QLatin1String(key),
                                 QString::number(value));
    }
    // The focus as the form's window has it (also while the window waits to be active again).
    QWidget* Focused() const { return host.focusWidget(); }
    void Focus(int id)
    {
        form->Control(id)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
    }
    bool KeyPadShown() const { return form->KeyPad() && form->KeyPad()->m_bShown && form->KeyPad()->isVisible(); }
    QLineEdit* KeyPadTarget() const { return form->KeyPad() ? form->KeyPad()->m_pTarget : nullptr; }
    // A point of the form's own ground, outside every control.
    QPoint Ground() const
    {
        for (int y = form->height() - 3; y > 0; y -= 7)
            for (int x = form->width() - 3; x > 0; x -= 7)
                if (!form->childAt(QPoint(x, y)))
                    return {x, y};
        ADD_FAILURE() << "the form has no free ground";
        return {};
    }
    // Lets the focus timers of the last steps fire before the next step.
    void Settle() const
    {
        QTRY_VERIFY_WITH_TIMEOUT(!form->HasFocusTimers(), 20000);
        QCoreApplication::processEvents();
    }
    void DoubleClick(int id) { QTest::mouseDClick(Edit(id), Qt::LeftButton, {}, Edit(id)->rect().center()); }
    void MiddleClick(int id) { QTest::mouseClick(Edit(id), Qt::MiddleButton, {}, Edit(id)->rect().center()); }
};

// Every copy of the stand-in started from this test's program folder, and the extra ones it starts itself, end with
// the test, whatever it asserted.
struct StandIns {
    QString folder;
    std::vector<pid_t> own;
    ~StandIns()
    {
        for (const tz::ProcessEntry& e : tz::FindProcessesByName(kKeyboard))
            if (e.exePath.startsWith(folder))
                tz::TerminateProcess(e.pid, 1000);
        for (pid_t pid : own)
            if (tz::IsProcessAlive(pid))
                tz::TerminateProcess(pid, 1000);
    }
};

} // namespace

// Enter runs what the last visited chart-number or ID-search edit chose, wherever the focus is then; the key never
// reaches the dialog.
TEST(FieldInput, EnterRunsTheTargetOfTheLastVisitedSearchEdit)
{
    struct Case {
        const char* name;
        std::vector<int> visits;  // focused in this order; Enter is typed in the last one
        int target;               // m_nEnterTarget afterwards; 0: nothing runs
    };
    const Case cases[] = {
        {"nothing visited", {1008}, 0},
        {"chart number", {1017}, 1017},
        {"chart number, then typing the name", {1017, 1008}, 1017},
        {"ID search, then the name", {1397, 1008}, 1397},
        {"ID search, then phone and resident number", {1397, 1009, 1020}, 1397},
        {"ID search, then chart number", {1397, 1017}, 1017},
        {"chart number, then ID search", {1017, 1397}, 1397},
        {"ID search, then a study date", {1397, 1010}, 1397},
    };
    InputForm f;
    std::vector<int> ran;
    f.form->m_fnEnterAction = [&](int target) { ran.push_back(target); };
    int returnPressed = 0;
    for (QLineEdit* e : {f.Edit(1017), f.Edit(1008), f.Edit(1009), f.Edit(1020), f.Edit(1397)})
        QObject::connect(e, &QLineEdit::returnPressed, [&] { ++returnPressed; });
    for (const Case& c : cases) {
        f.Settle();
        f.Focus(1018);
        f.form->m_nEnterTarget = 0;
        ran.clear();
        f.host.keys.clear();
        for (int id : c.visits)
            f.Focus(id);
        EXPECT_EQ(f.form->m_nEnterTarget, c.target) << c.name;
        QWidget* typedIn = f.form->Control(c.visits.back());
        QTest::keyClick(typedIn, Qt::Key_Return);
        QTest::keyClick(typedIn, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(ran, std::vector<int>(2, c.target)) << c.name;
        EXPECT_TRUE(f.host.keys.empty()) << c.name;
    }
    EXPECT_EQ(returnPressed, 0);
    EXPECT_TRUE(f.boxes.calls().empty());
}

// Esc and F11 stop at the form; other keys go on to the dialog as before.
TEST(FieldInput, EscAndF11StopAtTheForm)
{
    InputForm f;
    struct Case {
        Qt::Key key;
        int from;
        bool reachesDialog;
    };
    const Case cases[] = {
        {Qt::Key_Escape, 1008, false}, {Qt::Key_Escape, 1018, false}, {Qt::Key_F11, 1017, false},
        {Qt::Key_F11, 1013, false},    {Qt::Key_F5, 1008, true},      {Qt::Key_F12, 1017, true},
    };
    for (const Case& c : cases) {
        f.host.keys.clear();
        f.Focus(c.from);
        QTest::keyClick(f.form->Control(c.from), c.key);
        EXPECT_EQ(f.host.keys, c.reachesDialog ? std::vector<int>{c.key} : std::vector<int>{})
            << c.key << " in " << c.from;
    }
}

// F11 selects the viewer's first pane that shows an image, as a click on it would; an empty viewer gets nothing.
TEST(FieldInput, F11SelectsTheFirstPaneWithAnImage)
{
    InputForm f;
    CImageViewWnd grid;
    grid.resize(400, 300);
    grid.m_nViewMode = kModeAll;
    grid.SetLayout(2, 2, false, false);
    ASSERT_EQ(grid.PaneCount(), 4);
    std::vector<WPARAM> selects;
    grid.m_onWindowProc = [&](UINT m, WPARAM w, LPARAM) {
        if (m == WM_PANE_SELECT)
            selects.push_back(w);
    };
    f.form->SetGrid(&grid);
    f.Focus(1008);
    QTest::keyClick(f.Edit(1008), Qt::Key_F11);
    EXPECT_TRUE(selects.empty());

    CMedImage second, third;
    grid.Pane(2)->SetImage(&second, false, false);
    grid.Pane(3)->SetImage(&third, false, false);
    QTest::keyClick(f.Edit(1008), Qt::Key_F11);
    EXPECT_EQ(selects, std::vector<WPARAM>{2});
    EXPECT_TRUE(grid.Pane(2)->m_bActive);
    EXPECT_TRUE(f.host.keys.empty());
    grid.m_onWindowProc = nullptr;
    grid.Pane(2)->SetImage(nullptr, false, false);
    grid.Pane(3)->SetImage(nullptr, false, false);
    f.form->SetGrid(nullptr);
}

// A control of the table that takes the focus gets it back 50 ms later, even when the focus moved on meanwhile; the
// name edit starts no timer.
TEST(FieldInput, FocusTimersGiveTheFocusBack)
{
    const int withTimer[] = {1017, 1009, 1010, 1012, 1020, 1021, 1023, 1013};
    InputForm f;
    QWidget* other = f.form->Control(1018);  // a button: no timer of its own
    for (int id : withTimer) {
        f.Focus(id);
        f.Focus(1018);
        ASSERT_EQ(f.Focused(), other) << id;
        QTRY_COMPARE_WITH_TIMEOUT(f.Focused(), f.form->Control(id), 2000);
        f.Settle();  // its timer fired once and is gone: the focus stays where it is moved now
        f.Focus(1018);
        f.Settle();  // a timer started again would have given the focus back by now
        EXPECT_EQ(f.Focused(), other) << id;
    }
    f.Focus(1008);
    f.Focus(1018);
    f.Settle();
    EXPECT_EQ(f.Focused(), other);
}

// A double click in a filled field selects its text; a middle click there, or a double click in an empty one, opens
// the keypad for the field. A double click elsewhere in the form serves the focused field.
TEST(FieldInput, FilledFieldSelectsOnDoubleClickAndTogglesOnMiddleClick)
{
    InputForm f;
    QLineEdit* chart = f.Edit(1017);
    chart->setText(QStringLiteral("12345"));
    f.Focus(1018);
    f.DoubleClick(1017);
    EXPECT_EQ(f.Focused(), chart);
    EXPECT_EQ(chart->selectedText(), QStringLiteral("12345"));
    EXPECT_FALSE(f.KeyPadShown());

    f.Focus(1018);
    f.MiddleClick(1017);
    EXPECT_TRUE(f.KeyPadShown());
    EXPECT_EQ(f.KeyPadTarget(), chart);
    EXPECT_EQ(f.form->KeyPad()->m_pOwnerForm, f.form);
    EXPECT_EQ(f.Focused(), chart);
    EXPECT_EQ(chart->text(), QStringLiteral("12345"));  // the middle button pastes nothing here
    f.MiddleClick(1017);
    EXPECT_FALSE(f.KeyPadShown());

    // The empty name edit opens on a double click; a double click on the form's own ground serves the focused field.
    f.DoubleClick(1008);
    EXPECT_TRUE(f.KeyPadShown());
    EXPECT_EQ(f.KeyPadTarget(), f.Edit(1008));
    QTest::mouseDClick(f.form, Qt::LeftButton, {}, f.Ground());
    EXPECT_FALSE(f.KeyPadShown());
    // A double click on a label that does not take it is acted on once, not again by the form it passes to.
    QWidget* label = f.form->Control(1033);
    QTest::mouseDClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_TRUE(f.KeyPadShown());
    EXPECT_EQ(f.Focused(), f.Edit(1008));
    f.MiddleClick(1008);
    EXPECT_FALSE(f.KeyPadShown());
    // With a control outside the three focused, nothing opens (the resident-number field is one of the details).
    f.form->OnBnClickedDetail();
    ASSERT_TRUE(f.Edit(1020)->isVisibleTo(f.form));
    f.Focus(1020);
    QTest::mouseClick(f.Edit(1020), Qt::MiddleButton, {}, f.Edit(1020)->rect().center());
    EXPECT_FALSE(f.KeyPadShown());
}

// A point on the very edge of a field counts as in it.
TEST(FieldInput, EdgeOfAFieldCountsAsInIt)
{
    InputForm f;
    QLineEdit* phone = f.Edit(1009);
    // The phone edit on free ground of the form, with free ground below it.
    const QPoint ground = f.Ground();
    phone->setGeometry(ground.x() - 60, ground.y() - 30, 50, 20);
    const QRect r = phone->geometry();
    ASSERT_TRUE(f.form->rect().contains(r));
    f.Focus(1018);
    // The form's own ground right below the phone edit's bottom row: a Windows rectangle's bottom edge.
    const QPoint below(r.center().x(), r.bottom() + 1);
    ASSERT_EQ(f.form->childAt(below), nullptr);
    QTest::mouseClick(f.form, Qt::MiddleButton, {}, below);
    EXPECT_EQ(f.Focused(), phone);
    EXPECT_TRUE(f.KeyPadShown());
    EXPECT_EQ(f.KeyPadTarget(), phone);
    f.Focus(1018);
    const QPoint further(r.center().x(), r.bottom() + 2);
    ASSERT_EQ(f.form->childAt(further), nullptr);
    QTest::mouseClick(f.form, Qt::MiddleButton, {}, further);
    EXPECT_EQ(f.Focused(), f.form->Control(1018));
    EXPECT_TRUE(f.KeyPadShown());  // the button had the focus: nothing toggled
}

// With the keypad, each toggle shows it for its field or hides it, whichever field it served before; the buttons
// do the same, and hiding leaves the focus where it is.
TEST(FieldInput, KeyPadAlternatesWhateverFieldItServed)
{
    InputForm f;
    EXPECT_EQ(f.form->KeyPad(), nullptr);  // made on first need
    struct Step {
        int field;
        bool button;
        bool shown;  // afterwards
    };
    const Step steps[] = {
        {1017, false, true}, {1009, false, false}, {1009, false, true}, {1008, false, false},
        {1008, true, true},  {1017, true, false},  {1009, true, true},  {1009, true, false},
    };
    const std::map<int, int> buttons = {{1017, 1314}, {1008, 1315}, {1009, 1183}};
    for (const Step& s : steps) {
        QLineEdit* field = f.Edit(s.field);
        f.Settle();
        f.Focus(1018);
        if (s.button)
            static_cast<QPushButton*>(f.form->Control(buttons.at(s.field)))->click();
        else
            f.form->ToggleOnScreenInput(field);
        ASSERT_NE(f.form->KeyPad(), nullptr);
        EXPECT_EQ(f.KeyPadShown(), s.shown) << s.field << (s.button ? " button" : "");
        EXPECT_EQ(f.form->KeyPad()->isVisible(), s.shown);
        if (s.shown) {
            EXPECT_EQ(f.KeyPadTarget(), field);
            EXPECT_EQ(f.Focused(), field);
        } else {
            EXPECT_EQ(f.Focused(), f.form->Control(1018));
        }
    }
    // The toggle serves the three fields only.
    f.form->ToggleOnScreenInput(f.Edit(1020));
    EXPECT_FALSE(f.KeyPadShown());
}

// A field that takes the focus becomes the keypad's target when the keypad serves it; the name edit asks for native
// input in Korean and Japanese.
TEST(FieldInput, FocusedFieldBecomesTheTargetAndTheNameAsksForNativeInput)
{
    struct Case {
        const char* language;
        int field;
        int keyValue;        // the field's key in Keyboard.ini
        bool becomesTarget;  // else the chart-number edit stays the target
        bool nativeInput;    // the name edit's Latin hints are gone
    };
    const Case cases[] = {
        {"KOREA", 1008, 0, true, true},  {"JAPAN", 1008, 0, true, true},   {"USA", 1008, 0, true, false},
        {"", 1008, 0, true, false},      {"KOREA", 1008, 1, false, false}, {"korea", 1008, 0, true, false},
        {"USA", 1009, 0, true, false},   {"KOREA", 1009, 2, false, false},
    };
    const Qt::InputMethodHints latin = Qt::ImhLatinOnly | Qt::ImhPreferLatin;
    InputForm f;
    // Before the keypad exists, no focus makes a target.
    f.Focus(1008);
    EXPECT_EQ(f.form->KeyPad(), nullptr);
    f.form->ToggleOnScreenInput(f.Edit(1017));
    f.form->ToggleOnScreenInput(f.Edit(1017));
    ASSERT_NE(f.form->KeyPad(), nullptr);
    for (const Case& c : cases) {
        f.home.Set(QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), QLatin1String(c.language));
        InputForm::SetKeyboard(c.field == 1008 ? "Name_Keyboard" : "Phone_Keyboard", c.keyValue);
        f.Edit(1008)->setInputMethodHints(latin | Qt::ImhNoAutoUppercase);
        f.Settle();
        f.Focus(1018);
        f.form->KeyPad()->m_pTarget = f.Edit(1017);
        f.Focus(c.field);
        EXPECT_EQ(f.KeyPadTarget(), c.becomesTarget ? f.Edit(c.field) : f.Edit(1017)) << c.language << c.field;
        EXPECT_EQ(f.Edit(1008)->inputMethodHints(),
                  c.nativeInput ? Qt::ImhNoAutoUppercase : (latin | Qt::ImhNoAutoUppercase))
            << c.language << c.field;
    }
    // The chart-number edit takes the keypad only while the keypad serves it.
    for (int value : {1, 0}) {
        InputForm::SetKeyboard("ID_Keyboard", value);
        f.Settle();
        f.Focus(1018);
        f.form->KeyPad()->m_pTarget = f.Edit(1008);
        f.Focus(1017);
        EXPECT_EQ(f.KeyPadTarget(), value ? f.Edit(1008) : f.Edit(1017));
    }
}

// The keyboard program as a real process: started from the program folder by a toggle, ended by the next one,
// left alone by the buttons; only a process of exactly its name counts and is ended.
TEST(FieldInput, KeyboardProgramStartsAndEnds)
{
    InputForm f;
    StandIns standIns{f.home.path(), {}};
    ASSERT_FALSE(IsProcessRunning(kKeyboard)) << "another keyboard program runs on this machine";
    ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STAND_IN_KEYBOARD), f.home.filePath(kKeyboard)));
    // A program whose name only holds the keyboard's name is not the keyboard.
    const QString lookalike = f.home.filePath(QStringLiteral("OldTeskKeyboard.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STAND_IN_KEYBOARD), lookalike));
    const pid_t other = tz::StartProcess(lookalike, {});
    ASSERT_GT(other, 0);
    standIns.own.push_back(other);
    for (const char* key : {"ID_Keyboard", "Name_Keyboard", "Phone_Keyboard"})
        InputForm::SetKeyboard(key, 1);

    // Double click in the empty name edit: the program starts; the second one ends it.
    f.Focus(1018);
    f.DoubleClick(1008);
    EXPECT_EQ(f.Focused(), f.Edit(1008));
    QTRY_VERIFY_WITH_TIMEOUT(IsProcessRunning(kKeyboard), 5000);
    EXPECT_EQ(f.form->KeyPad(), nullptr);
    // While it runs, the phone button does nothing and the chart-number button only focuses its field.
    f.form->OnBnClickedPhoneKeyboard();
    EXPECT_EQ(f.Focused(), f.Edit(1008));
    EXPECT_TRUE(IsProcessRunning(kKeyboard));
    f.form->OnBnClickedChartNoKeyboard();
    EXPECT_EQ(f.Focused(), f.Edit(1017));
    f.form->OnBnClickedNameKeyboard();
    EXPECT_EQ(f.Focused(), f.Edit(1008));
    EXPECT_EQ(tz::FindProcessesByName(kKeyboard).size(), 1u);
    f.DoubleClick(1008);
    EXPECT_FALSE(IsProcessRunning(kKeyboard));
    EXPECT_TRUE(tz::IsProcessAlive(other));

    // A middle click in the filled chart-number edit starts it too; the field then takes the focus with the caret
    // at its end.
    QLineEdit* chart = f.Edit(1017);
    chart->setText(QStringLiteral("20240"));
    chart->setCursorPosition(0);
    f.Focus(1018);
    f.MiddleClick(1017);
    QTRY_VERIFY_WITH_TIMEOUT(IsProcessRunning(kKeyboard), 5000);
    f.Settle();  // the chart-number edit's own focus timer is over
    f.Focus(1018);
    QTRY_COMPARE_WITH_TIMEOUT(chart->cursorPosition(), 5, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(f.Focused(), static_cast<QWidget*>(chart), 3000);
    EXPECT_FALSE(chart->hasSelectedText());
    f.MiddleClick(1017);
    EXPECT_FALSE(IsProcessRunning(kKeyboard));

    // The phone button starts it when it is not running; two running copies are both ended by one toggle.
    f.form->OnBnClickedPhoneKeyboard();
    QTRY_VERIFY_WITH_TIMEOUT(IsProcessRunning(kKeyboard), 5000);
    const pid_t second = tz::StartProcess(f.home.filePath(kKeyboard), {});
    ASSERT_GT(second, 0);
    standIns.own.push_back(second);
    QTRY_COMPARE_WITH_TIMEOUT(tz::FindProcessesByName(kKeyboard).size(), size_t(2), 5000);
    f.form->ToggleOnScreenInput(f.Edit(1009));
    EXPECT_FALSE(IsProcessRunning(kKeyboard));
    EXPECT_TRUE(tz::IsProcessAlive(other));

    // Missing program: nothing is said, and the field still takes the focus after the wait.
    ASSERT_TRUE(QFile::remove(f.home.filePath(kKeyboard)));
    f.Focus(1018);
    f.DoubleClick(1009);
    QTest::qWait(100);
    f.Focus(1018);
    QTRY_COMPARE_WITH_TIMEOUT(f.Focused(), static_cast<QWidget*>(f.Edit(1009)), 3000);
    QTest::qWait(200);
    EXPECT_FALSE(IsProcessRunning(kKeyboard));
    EXPECT_TRUE(f.boxes.calls().empty());
    EXPECT_EQ(f.form->KeyPad(), nullptr);
}
