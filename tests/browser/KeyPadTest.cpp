// The search keypad: its keys and where they lie for a client size, what they type into the target edit, the search
// and close keys, the layout kept in Keyboard.ini (read, written on close, on the user's moves and resizes), its
// transparency and key font, that Enter does nothing, and the integer INI write it uses.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "CKeyPadDlg.h"
#include "CPatSearchForm.h"
#include "IniFile.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <climits>
#include <optional>

namespace {

// Drives the keypad through its members and its real key buttons, then looks at the target edit,
// at the window's state and at the text in Keyboard.ini. Tests that type or load a layout set
// m_pTarget first, because without it the digit, back and clear keys and LoadLayout do nothing.
// Layout goes from the ini through LoadLayout into m_nPosX, m_nPosY, m_nWidth and m_nHeight, and
// from there through ApplyLayout to the window. SaveLayout, closing, and later moves or resizes
// carry it back to the ini. Moves are counted in the static s_nMovesSeen, shared by the keypads of
// one process.
constexpr int kBack = 1013, kSearch = 1015, kStar = 1014, kClear = 1019, kClose = 2, kDot = 1011, kMinus = 1012;

QString Kbd(const QString& section, const QString& key)
{
    // The fallback text sets a key that was not written apart from one written with an empty
    // value, so a comparison with an expected number fails visibly in both cases.
    return tz::IniFile::ReadString(GetKeyboardIniPath(), section, key, QStringLiteral("<none>"));
}

// The bytes of a file, empty when there is none.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the value as text, so a test decides exactly what the keypad will parse. It has to run
// before the step that reads the setting: LoadLayout for section KeyPad, the click on the search
// key for AutoOff.
void SetKbd(const QString& section, const QString& key, const QString& value)
{
    tz::IniFile::WriteString(GetKeyboardIniPath(), section, key, value);
}

// KeyRect and KeyIds are static and work from their arguments, so no dialog is built here.
// Neighbouring keys are 2 pixels apart, and a key spanning two cells also takes the gap between
// them: at 254 x 330 the search key is 64 + 2 + 64 = 130 high, and the clear key 60 + 2 + 60 = 122
// wide.
TEST(KeyPad, KeyRectangles)
{
    struct Case {
        QSize client;
        std::vector<std::pair<int, QRect>> keys;
    };
    // 254 x 330: w = 60, h = 64; columns at 2, 64, 126, 188; rows at 2, 68, 134, 200, 266.
    // 400 x 500: w = 97, h = 98; columns at 2, 101, 200, 299; rows at 2, 102, 202, 302, 402.
    const Case cases[] = {
        {QSize(254, 330),
         {{1309, QRect(2, 2, 60, 64)}, {1310, QRect(64, 2, 60, 64)}, {1311, QRect(126, 2, 60, 64)},
          {kBack, QRect(188, 2, 60, 64)},
          {1312, QRect(2, 68, 60, 64)}, {1003, QRect(64, 68, 60, 64)}, {1006, QRect(126, 68, 60, 64)},
          {kStar, QRect(188, 68, 60, 64)},
          {1005, QRect(2, 134, 60, 64)}, {1007, QRect(64, 134, 60, 64)}, {1008, QRect(126, 134, 60, 64)},
          {kSearch, QRect(188, 134, 60, 130)},
          {1313, QRect(2, 200, 60, 64)}, {kDot, QRect(64, 200, 60, 64)}, {kMinus, QRect(126, 200, 60, 64)},
          {kClear, QRect(2, 266, 122, 64)}, {kClose, QRect(126, 266, 122, 64)}}},
        {QSize(400, 500),
         {{1309, QRect(2, 2, 97, 98)}, {1310, QRect(101, 2, 97, 98)}, {1311, QRect(200, 2, 97, 98)},
          {kBack, QRect(299, 2, 97, 98)},
          {1312, QRect(2, 102, 97, 98)}, {1003, QRect(101, 102, 97, 98)}, {1006, QRect(200, 102, 97, 98)},
          {kStar, QRect(299, 102, 97, 98)},
          {1005, QRect(2, 202, 97, 98)}, {1007, QRect(101, 202, 97, 98)}, {1008, QRect(200, 202, 97, 98)},
          {kSearch, QRect(299, 202, 97, 198)},
          {1313, QRect(2, 302, 97, 98)}, {kDot, QRect(101, 302, 97, 98)}, {kMinus, QRect(200, 302, 97, 98)},
          {kClear, QRect(2, 402, 196, 98)}, {kClose, QRect(200, 402, 196, 98)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client.width());
        // The table must have as many rows as there are keys, so a key added to the dialog without
        // a rectangle here stops the test instead of going unchecked.
        ASSERT_EQ(c.keys.size(), CKeyPadDlg::KeyIds().size());
        for (const auto& [id, rect] : c.keys) {
            SCOPED_TRACE(id);
            EXPECT_EQ(CKeyPadDlg::KeyRect(id, c.client), rect);
        }
    }
    // An id that belongs to no key gives a null rectangle, not a cell of the grid.
    EXPECT_TRUE(CKeyPadDlg::KeyRect(1, QSize(254, 330)).isNull());
}

TEST(KeyPad, KeysTheirTextsAndWhatTheyType)
{
    ProgramHome home;
    EnsureApp();
    CKeyPadDlg pad;
    QLineEdit target;
    pad.m_pTarget = &target;
    struct Case {
        int id;
        QString text;
        QString typed;   // empty: no character key
    } cases[] = {
        {1309, "1", "1"}, {1310, "2", "2"}, {1311, "3", "3"}, {1312, "4", "4"}, {1003, "5", "5"},
        {1006, "6", "6"}, {1005, "7", "7"}, {1007, "8", "8"}, {1008, "9", "9"}, {1313, "0", "0"},
        {kDot, ".", "."}, {kMinus, "-", "-"}, {kStar, "*", "*"},
        {kBack, QStringLiteral(u"←"), {}}, {kSearch, GetMultiString(7, 3), {}}, {kClear, GetMultiString(14, 11), {}},
        {kClose, GetMultiString(3, 7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QPushButton* key = pad.Key(c.id);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->objectName(), QString::number(c.id));
        EXPECT_EQ(key->text(), c.text);
        EXPECT_FALSE(key->text().isEmpty());
        // Back, search, clear and close end here after the check of their texts. A click on close
        // would hide the keypad in the middle of the loop, and the tests below cover what these
        // four do.
        if (c.typed.isEmpty())
            continue;
        // Starting from "ab" shows that a key adds to the text instead of replacing it. setText
        // leaves the cursor at the end, so the new character is expected last: "ab" and the key 5
        // give "ab5".
        target.setText(QStringLiteral("ab"));
        key->click();
        EXPECT_EQ(target.text(), QStringLiteral("ab") + c.typed);
    }
    EXPECT_EQ(pad.objectName(), "228");
    // A tool window that is not modal floats beside the form and leaves the form usable while the
    // keypad is open.
    EXPECT_TRUE(pad.isWindow());
    EXPECT_TRUE(pad.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(pad.isModal());
}

// Runs key sequences against one edit. The first goes "1", "12", back to "1", then "13"; the last
// goes from "99" to empty, then ".", then ".0". Back on an empty edit must leave it empty.
TEST(KeyPad, BackAndClear)
{
    ProgramHome home;
    EnsureApp();
    CKeyPadDlg pad;
    QLineEdit target;
    pad.m_pTarget = &target;
    struct Case {
        const char* what;
        QString start;
        std::vector<int> keys;
        QString after;
    } cases[] = {
        {"1 2 back 3", {}, {1309, 1310, kBack, 1311}, "13"},
        {"back on an empty edit", {}, {kBack}, ""},
        {"back twice on one character", "7", {kBack, kBack}, ""},
        {"clear", "12-3*", {kClear}, ""},
        {"clear, then type", "99", {kClear, kDot, 1313}, ".0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        target.setText(c.start);
        for (int id : c.keys)
            pad.Key(id)->click();
        EXPECT_EQ(target.text(), c.after);
    }
    // Without a target the keys do nothing (and do not fail).
    CKeyPadDlg loose;
    // One key of each kind that changes the edit: a digit, back and clear. Each has to check
    // m_pTarget for itself before using it.
    for (int id : {1309, kBack, kClear})
        loose.Key(id)->click();
    EXPECT_EQ(loose.m_pTarget, nullptr);
}

// AutoOff decides whether the keypad goes away after a search. A missing key counts as "1", so it
// hides unless the ini says "0". m_bShown must follow the real visibility in both outcomes.
TEST(KeyPad, SearchHidesByAutoOff)
{
    struct Case {
        std::optional<QString> autoOff;
        bool staysShown;
    } cases[] = {{std::nullopt, false}, {QStringLiteral("1"), false}, {QStringLiteral("0"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoOff.value_or(QStringLiteral("<missing>")).toStdString());
        ProgramHome home;
        EnsureApp();
        RecordBoxes boxes;
        if (c.autoOff)
            SetKbd(QStringLiteral("Common"), QStringLiteral("AutoOff"), *c.autoOff);
        CPatSearchForm form;   // no database: its search finds nobody
        auto* target = static_cast<QLineEdit*>(form.Control(1017));
        form.show();
        // Declared after the form, so it is destroyed first. In the other order the parent form
        // would try to delete a child that lives on the stack.
        CKeyPadDlg pad(&form);
        pad.m_pOwnerForm = &form;
        pad.m_pTarget = target;
        pad.m_bShown = true;
        pad.show();
        pad.Key(kSearch)->click();
        EXPECT_EQ(pad.isVisible(), c.staysShown);
        EXPECT_EQ(pad.m_bShown, c.staysShown);
        // focusWidget names the child of the form that was last given the focus, even while
        // another window is active, so the check does not depend on whether the keypad or the form
        // is in front.
        EXPECT_EQ(form.focusWidget(), target);
    }
}

// AutoOff is left unset here, which hides the keypad when there is an owner form. That it stays
// visible shows that hiding goes with the owner's search, while the focus moves to the target
// either way.
TEST(KeyPad, SearchWithoutOwnerOnlyMovesTheFocus)
{
    ProgramHome home;
    EnsureApp();
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* target = new QLineEdit(&window);
    window.show();
    // The focus starts on the other edit; otherwise the last check could pass without the key
    // having done anything.
    other->setFocus();
    CKeyPadDlg pad(&window);
    pad.m_pTarget = target;
    pad.m_bShown = true;
    pad.show();
    pad.Key(kSearch)->click();
    EXPECT_TRUE(pad.isVisible());
    EXPECT_TRUE(pad.m_bShown);
    EXPECT_EQ(window.focusWidget(), target);
}

// The close key and Escape hide the keypad, clear m_bShown and write the layout. Enter must do
// none of this, nor press the digit key that has the focus.
TEST(KeyPad, CloseEscapeAndEnter)
{
    enum class Act { CloseKey, Escape, Enter, EnterOnKey };
    struct Case {
        const char* what;
        Act act;
        bool closes;
    } cases[] = {
        {"close key", Act::CloseKey, true},
        {"Escape", Act::Escape, true},
        {"Enter on the keypad", Act::Enter, false},
        {"Enter on a focused digit key", Act::EnterOnKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramHome home;
        EnsureApp();
        QLineEdit target;
        CKeyPadDlg pad;
        pad.m_pTarget = &target;
        pad.m_bShown = true;
        pad.m_nPosX = 31;
        pad.m_nPosY = -5;
        pad.m_nWidth = 260;
        pad.m_nHeight = 340;
        pad.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
        // Lets the moves and resizes caused by showing the window arrive now. If they came after
        // the snapshot, a write of theirs would look like one made by the key under test.
        QCoreApplication::processEvents();
        const QByteArray before = FileBytes(GetKeyboardIniPath());
        pad.m_nPosX = 31;   // whatever the show did, these are what close writes
        pad.m_nPosY = -5;
        pad.m_nWidth = 260;
        pad.m_nHeight = 340;
        switch (c.act) {
        case Act::CloseKey: pad.Key(kClose)->click(); break;
        case Act::Escape: QTest::keyClick(&pad, Qt::Key_Escape); break;
        // Qt reports the main Return key and the Enter key of the number pad as different codes,
        // so both are sent.
        case Act::Enter: QTest::keyClick(&pad, Qt::Key_Return); QTest::keyClick(&pad, Qt::Key_Enter); break;
        case Act::EnterOnKey:
            pad.Key(1309)->setFocus();
            QTest::keyClick(pad.Key(1309), Qt::Key_Return);
            QTest::keyClick(pad.Key(1309), Qt::Key_Enter);
            break;
        }
        EXPECT_EQ(pad.isVisible(), !c.closes);
        EXPECT_EQ(pad.m_bShown, !c.closes);
        // Had Enter clicked the focused key 1309, the edit would hold "1" here.
        EXPECT_EQ(target.text(), QString());
        const QString kp = QStringLiteral("KeyPad");
        if (c.closes) {
            EXPECT_EQ(Kbd(kp, "WindowPositionX"), "31");
            EXPECT_EQ(Kbd(kp, "WindowPositionY"), "-5");
            EXPECT_EQ(Kbd(kp, "WindowWidth"), "260");
            EXPECT_EQ(Kbd(kp, "WindowHeight"), "340");
        } else {
            // Compares whole files, so a write to any section shows up. With no file before, both
            // sides are empty as long as none was created with content.
            EXPECT_EQ(FileBytes(GetKeyboardIniPath()), before);
        }
    }
}

TEST(KeyPad, LayoutDefaultsRoundTripAndPlacement)
{
    ProgramHome home;
    EnsureApp();
    QWidget window;
    window.setGeometry(100, 80, 500, 300);
    auto* target = new QLineEdit(&window);
    target->setGeometry(30, 40, 120, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Nothing without a target.
    CKeyPadDlg idle(&window);
    idle.m_nPosX = 7;
    // Without a target there is no edit to place the keypad under, and LoadLayout leaves the
    // members as they were.
    idle.LoadLayout();
    EXPECT_EQ(idle.m_nPosX, 7);

    CKeyPadDlg first(&window);
    first.m_pTarget = target;
    first.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    QCoreApplication::processEvents();
    QFile::remove(GetKeyboardIniPath());   // whatever the show's moves wrote: the defaults are asked for
    first.LoadLayout();
    const QPoint edit = target->mapToGlobal(QPoint(0, 0));
    // The stored position is that of the client area, so the height of the title bar is added to
    // have the frame start below the edit. With the edit at y = 120, 24 high, and a title bar of
    // 30, m_nPosY is 174 and the frame begins at 144.
    const int topFrame = first.geometry().top() - first.frameGeometry().top();
    EXPECT_EQ(first.m_nPosX, edit.x());
    EXPECT_EQ(first.m_nPosY, edit.y() + target->height() + topFrame);
    EXPECT_EQ(first.m_nWidth, 254);
    EXPECT_EQ(first.m_nHeight, 330);
    first.ApplyLayout();
    // The window system may apply a move some time after the call, so the test polls for up to 20
    // seconds. The result of the wait is ignored because the check after it reports the geometry
    // actually reached.
    QTest::qWaitFor([&] { return first.geometry() == QRect(first.m_nPosX, first.m_nPosY, 254, 330); }, 20000);
    EXPECT_EQ(first.geometry(), QRect(first.m_nPosX, first.m_nPosY, 254, 330));
    // Its window frame starts right below the edit.
    EXPECT_EQ(first.frameGeometry().top(), edit.y() + target->height());

    first.m_nPosX = 333;
    first.m_nPosY = 222;
    first.m_nWidth = 300;
    first.m_nHeight = 420;
    // Only the members were changed, the window itself is still 254 x 330. The second keypad
    // reading 300 x 420 therefore proves that SaveLayout writes the members and not the current
    // geometry.
    first.SaveLayout();

    CKeyPadDlg second(&window);
    second.m_pTarget = target;
    second.LoadLayout();
    EXPECT_EQ(second.m_nPosX, 333);
    EXPECT_EQ(second.m_nPosY, 222);
    EXPECT_EQ(second.m_nWidth, 300);
    EXPECT_EQ(second.m_nHeight, 420);
    // Here the layout is applied before the window is shown, while the first keypad applied it
    // afterwards; both orders must end at the stored geometry.
    second.ApplyLayout();
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    QTest::qWaitFor([&] { return second.geometry() == QRect(333, 222, 300, 420); }, 20000);
    EXPECT_EQ(second.geometry(), QRect(333, 222, 300, 420));
    // A larger keypad has larger keys in the same grid.
    for (int id : CKeyPadDlg::KeyIds()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(second.Key(id)->geometry(), CKeyPadDlg::KeyRect(id, QSize(300, 420)));
    }
}

// Despite its name, Transparency works as opacity on a scale to 255: "128" gives about 0.502, "0"
// an invisible window, and a missing key a fully opaque one. TextSize is the key font's height in
// pixels, 20 when missing.
TEST(KeyPad, TransparencyAndKeyFont)
{
    struct Case {
        std::optional<QString> transparency;
        std::optional<QString> textSize;
        double opacity;
        int pixelSize;
    } cases[] = {
        {std::nullopt, std::nullopt, 1.0, 20},
        {QStringLiteral("128"), QStringLiteral("32"), 128 / 255.0, 32},
        {QStringLiteral("0"), QStringLiteral("12"), 0.0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelSize);
        ProgramHome home;
        EnsureApp();
        const QString kp = QStringLiteral("KeyPad");
        if (c.transparency)
            SetKbd(kp, "Transparency", *c.transparency);
        if (c.textSize)
            SetKbd(kp, "TextSize", *c.textSize);
        QLineEdit target;
        CKeyPadDlg pad;
        EXPECT_DOUBLE_EQ(pad.windowOpacity(), 1.0);   // read by LoadLayout, not before
        pad.m_pTarget = &target;
        pad.LoadLayout();
        // The tolerance is a little more than one step of 1/255 (0.0039), so rounding to a byte
        // passes but an error of two steps does not.
        EXPECT_NEAR(pad.windowOpacity(), c.opacity, 0.005);
        for (int id : CKeyPadDlg::KeyIds()) {
            SCOPED_TRACE(id);
            EXPECT_EQ(pad.Key(id)->font().pixelSize(), c.pixelSize);
            EXPECT_EQ(pad.Key(id)->font().weight(), QFont::Bold);
        }
    }
}

// Width and height are limited separately: 223 x 500 becomes 224 x 500, keeping the height asked
// for. The last case sits exactly on the limit and must not grow.
TEST(KeyPad, MinimumSize)
{
    ProgramHome home;
    EnsureApp();
    CKeyPadDlg pad;
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    struct Case {
        QSize asked, got;
    } cases[] = {
        {QSize(100, 100), QSize(224, 300)},
        {QSize(223, 500), QSize(224, 500)},
        {QSize(500, 299), QSize(500, 300)},
        {QSize(224, 300), QSize(224, 300)},
    };
    for (const Case& c : cases) {
        pad.resize(c.asked);
        EXPECT_EQ(pad.size(), c.got);
    }
}

TEST(KeyPad, UserMovesAndResizesAreRemembered)
{
    ProgramHome home;
    EnsureApp();
    QLineEdit target;
    CKeyPadDlg pad;
    pad.m_pTarget = &target;
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    QCoreApplication::processEvents();
    QFile::remove(GetKeyboardIniPath());
    const QString kp = QStringLiteral("KeyPad");

    // The first three moves of the program's life are the window's own.
    CKeyPadDlg::s_nMovesSeen = 0;
    // Waits for each move to be counted before making the next. Moves merged into one event would
    // leave the counter below 3, and the move after the loop would then still be taken for one of
    // the window's own.
    for (int i = 1; i <= 3; ++i) {
        pad.move(10 * i, 20 * i);
        QTest::qWaitFor([&] { return CKeyPadDlg::s_nMovesSeen >= i; }, 20000);
    }
    EXPECT_FALSE(QFile::exists(GetKeyboardIniPath()));
    pad.move(150, 90);
    // Compares with geometry() and not with 90, because move() places the frame while the stored
    // position is that of the client area below the title bar.
    QTest::qWaitFor([&] { return Kbd(kp, "WindowPositionY") == QString::number(pad.geometry().y()); }, 20000);
    EXPECT_EQ(pad.m_nPosX, pad.geometry().x());
    EXPECT_EQ(pad.m_nPosY, pad.geometry().y());
    EXPECT_EQ(Kbd(kp, "WindowPositionX"), QString::number(pad.geometry().x()));
    EXPECT_EQ(Kbd(kp, "WindowPositionY"), QString::number(pad.geometry().y()));

    // A move to where it already is writes nothing.
    QFile::remove(GetKeyboardIniPath());
    pad.move(pad.pos());
    // That nothing is written cannot be polled for, so a short fixed wait gives a late event the
    // chance to write before the check.
    QTest::qWait(10);
    EXPECT_FALSE(QFile::exists(GetKeyboardIniPath()));

    // Resizes (after the first) are written and re-arrange the keys.
    pad.resize(320, 410);
    QTest::qWaitFor([&] { return Kbd(kp, "WindowHeight") == QLatin1String("410"); }, 20000);
    EXPECT_EQ(pad.m_nWidth, 320);
    EXPECT_EQ(pad.m_nHeight, 410);
    EXPECT_EQ(Kbd(kp, "WindowWidth"), "320");
    EXPECT_EQ(Kbd(kp, "WindowHeight"), "410");
    EXPECT_EQ(pad.Key(kSearch)->geometry(), CKeyPadDlg::KeyRect(kSearch, QSize(320, 410)));
}

// The value comes before the key in this function's arguments, so the call reads section, value,
// key, path. INT_MIN is among the cases because its positive counterpart does not fit in an int,
// which breaks conversions that negate first.
TEST(KeyPad, WritePrivateProfileIntWritesTheDecimalText)
{
    ProgramHome home;
    EnsureApp();
    const QString path = home.filePath(QStringLiteral("ints.ini"));
    struct Case {
        int value;
        const char* text;
    } cases[] = {{0, "0"}, {42, "42"}, {-17, "-17"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(WritePrivateProfileInt(QStringLiteral("S"), c.value, QStringLiteral("K"), path));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Including the line end makes the match exact: "K=42" alone would also be found in
        // "K=420". It also fixes the CR LF line ending.
        EXPECT_TRUE(f.readAll().contains(QByteArray("K=") + c.text + "\r\n"));
        EXPECT_EQ(tz::IniFile::ReadString(path, "S", "K"), QLatin1String(c.text));
    }
}

// Saves a picture of the keypad per language next to the test program for viewing by eye; the only
// thing checked is that the file could be saved.
TEST(KeyPad, Picture)
{
    for (const char* language : {"KOREA", "USA"}) {
        SCOPED_TRACE(language);
        ProgramHome home;
        EnsureApp();
        // Must come before the dialog is built, because the keys already have their texts in the
        // chosen language without being shown.
        InitLangKind(GetLanguageIndexFor(QLatin1String(language)));
        CKeyPadDlg pad;
        ASSERT_TRUE(pad.grab().save(QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/keypad_%1.png").arg(QLatin1String(language))));
    }
    // The language outlives this test, so it is set to USA for those that run after it.
    InitLangKind(GetLanguageIndexFor(QStringLiteral("USA")));
}

}  // namespace
