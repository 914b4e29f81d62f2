// The extended search dialog: what it shows for the stored choice, how ALL and the kind buttons drive each other,
// what Apply writes and the mark it leaves on the search form, that Cancel writes nothing, its caption and place.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "CExtendedSearchDlg.h"
#include "CPatSearchForm.h"
#include "SearchKinds.h"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int kAll = 1282;
// Kind indexes of SearchKinds().
constexpr int kCT = 0, kCTProject = 1, kPanorama = 3, kCephalo = 4, kCamera = 6, kTMJ = 7;

int KindId(int i) { return SearchKinds()[i].buttonId; }

// What the dialog shows at one moment. Checked state, pressed look and greying are kept apart
// because they can differ: with ALL on, the kinds are unchecked yet may or may not be greyed.
struct Shown {
    bool allChecked = false;
    bool allPressed = false;
    std::set<int> checked;   // kind indexes
    std::set<int> pressed;
    std::set<int> greyed;
    bool operator==(const Shown&) const = default;
};

// Lets GoogleTest print a readable state when two of them differ. It has to stay in the same
// namespace as Shown to be found.
std::ostream& operator<<(std::ostream& os, const Shown& s)
{
    auto list = [&](const char* name, const std::set<int>& v) {
        os << ' ' << name << '{';
        for (int i : v)
            os << i << ' ';
        os << '}';
    };
    os << "all " << s.allChecked << '/' << s.allPressed;
    list("checked", s.checked);
    list("pressed", s.pressed);
    list("greyed", s.greyed);
    return os;
}

// Asks the dialog's buttons rather than its stored flags, so the tests compare what a user would
// see.
Shown Read(const CExtendedSearchDlg& dlg)
{
    Shown s;
    s.allChecked = dlg.Button(kAll)->isChecked();
    s.allPressed = dlg.IsPressedLook(kAll);
    for (int i = 0; i < kSearchKindCount; ++i) {
        if (dlg.Button(KindId(i))->isChecked())
            s.checked.insert(i);
        if (dlg.IsPressedLook(KindId(i)))
            s.pressed.insert(i);
        if (dlg.IsGreyed(KindId(i)))
            s.greyed.insert(i);
    }
    return s;
}

std::set<int> AllKinds()
{
    std::set<int> s;
    for (int i = 0; i < kSearchKindCount; ++i)
        s.insert(i);
    return s;
}

// [ExtendedSearch] as stored: key -> value, missing keys left out.
std::map<QString, QString> Stored(const ProgramHome& home)
{
    std::map<QString, QString> out;
    const QString section = QLatin1String(kIniExtendedSearch);
    // A default that no test stores, so a missing key can be told from one that holds an empty
    // text.
    const QString none = QStringLiteral("<none>");
    auto take = [&](const QString& key) {
        const QString v = home.Get(section, key, none);
        if (v != none)
            out[key] = v;
    };
    take(QLatin1String(kIniAllImage));
    for (int i = 0; i < kSearchKindCount; ++i)
        take(QLatin1String(SearchKinds()[i].iniKey));
    return out;
}

// Every kind key "0" but the ones given "1".
std::map<QString, QString> KindsWritten(const QString& all, const std::set<int>& on)
{
    // The All Image value is given separately because it does not always follow from the kinds:
    // when no kind is on, Apply writes it as "1" beside kinds that are all "0".
    std::map<QString, QString> out{{QLatin1String(kIniAllImage), all}};
    for (int i = 0; i < kSearchKindCount; ++i)
        out[QLatin1String(SearchKinds()[i].iniKey)] = on.count(i) ? QStringLiteral("1") : QStringLiteral("0");
    return out;
}

TEST(ExtendedSearchDlg, StoredChoiceClicksAndApply)
{
    struct Case {
        const char* what;
        std::map<QString, QString> stored;   // [ExtendedSearch] before the run
        Shown atStart;
        std::vector<int> clicks;             // button ids, in order
        Shown beforeApply;
        std::map<QString, QString> written;  // [ExtendedSearch] after Apply
        QString mark;
    };
    const QString one = QStringLiteral("1"), zero = QStringLiteral("0");
    const QString allKey = QLatin1String(kIniAllImage);
    // ALL is on in both states. Without a stored section the kinds stay active, while a stored All
    // Image of 1, or a click that turns ALL on, greys them.
    const Shown allOn{true, true, {}, {}, {}};
    const Shown allOnGreyed{true, true, {}, {}, AllKinds()};
    // Apply has two ways of writing. With ALL on it writes only All Image and leaves the kind keys
    // as stored, even a "7". With ALL off it writes every kind key. Greying depends on the way
    // there: a click on CT from the greyed state leaves the other kinds greyed, while from the
    // first-run state none are.
    const Case cases[] = {
        {"first run without the section: ALL on, kinds active; Apply writes All Image only", {}, allOn, {}, allOn,
         {{allKey, one}}, AllImagesMark()},
        {"All Image 1: the kinds greyed and unchecked, a stored kind left alone",
         {{allKey, one}, {"CT", one}}, allOnGreyed, {}, allOnGreyed, {{allKey, one}, {"CT", one}}, AllImagesMark()},
        {"ALL on, click CT: ALL goes off, only CT counts", {{allKey, one}}, allOnGreyed, {KindId(kCT)},
         Shown{false, false, {kCT}, {kCT}, [] { auto s = AllKinds(); s.erase(kCT); return s; }()},
         KindsWritten(zero, {kCT}), FilteredImagesMark()},
        {"ALL switched off with nothing remembered: Apply falls back to all images", {}, allOn, {kAll},
         Shown{false, false, {}, {}, {}}, KindsWritten(one, {}), AllImagesMark()},
        {"the one stored kind unchecked: Apply falls back to all images", {{allKey, zero}, {"Panorama", one}},
         Shown{false, false, {kPanorama}, {kPanorama}, {}}, {KindId(kPanorama)}, Shown{false, false, {}, {}, {}},
         KindsWritten(one, {}), AllImagesMark()},
        {"Panorama and Cephalo, then ALL on and off again: they come back", {}, allOn,
         {KindId(kPanorama), KindId(kCephalo), kAll, kAll},
         Shown{false, false, {kPanorama, kCephalo}, {kPanorama, kCephalo}, {}},
         KindsWritten(zero, {kPanorama, kCephalo}), FilteredImagesMark()},
        {"stored kinds shown checked; ALL on greys them, Apply keeps the kind keys",
         {{allKey, zero}, {"CT Project", one}, {"Camera", QStringLiteral("7")}},
         Shown{false, false, {kCTProject, kCamera}, {kCTProject, kCamera}, {}}, {kAll}, allOnGreyed,
         {{allKey, one}, {"CT Project", one}, {"Camera", QStringLiteral("7")}}, AllImagesMark()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own settings. The stored keys have to be set before the dialog is
        // built, because it takes its starting state from them.
        ProgramHome home;
        EnsureApp();
        for (const auto& [k, v] : c.stored)
            home.Set(QLatin1String(kIniExtendedSearch), k, v);
        // Starts with a text of its own, so the last check shows that Apply set the mark.
        QPushButton mark(QStringLiteral("?"));
        CExtendedSearchDlg dlg(nullptr, &mark);
        EXPECT_EQ(dlg.m_strIniPath, GetMainIniPath());
        EXPECT_EQ(Read(dlg), c.atStart);
        for (int id : c.clicks)
            dlg.Button(id)->click();
        EXPECT_EQ(Read(dlg), c.beforeApply);
        // Called directly on a dialog that was never shown; the result code is set all the same,
        // so no event loop is needed here.
        dlg.OnOK();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(Stored(home), c.written);
        EXPECT_EQ(mark.text(), c.mark);
    }
}

TEST(ExtendedSearchDlg, KindFlagsFollowTheClicks)
{
    ProgramHome home;
    EnsureApp();
    home.Set(QLatin1String(kIniExtendedSearch), QLatin1String(kIniAllImage), QStringLiteral("0"));
    home.Set(QLatin1String(kIniExtendedSearch), QStringLiteral("Cephalo"), QStringLiteral("3"));
    CExtendedSearchDlg dlg;
    // Copied into a vector so that the comparison covers the contents and a failure prints every
    // flag.
    std::vector<int> flags(std::begin(dlg.m_nKindFlags), std::end(dlg.m_nKindFlags));
    EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0, 3, 0, 0, 0, 0}));   // the stored value itself

    dlg.Button(KindId(kCT))->click();        // ALL is off: the remembered Cephalo stays
    dlg.Button(KindId(kCephalo))->click();   // unchecked
    flags.assign(std::begin(dlg.m_nKindFlags), std::end(dlg.m_nKindFlags));
    // A click stores 1 for a kind switched on and 0 for one switched off, so Cephalo's stored 3 is
    // gone while CT's place, index 0, holds 1.
    EXPECT_EQ(flags, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0}));

    dlg.Button(kAll)->click();               // on: the flags are kept for a later "off"
    dlg.Button(KindId(kCamera))->click();    // a kind while ALL is on forgets them
    flags.assign(std::begin(dlg.m_nKindFlags), std::end(dlg.m_nKindFlags));
    // CT's flag outlived the switch to ALL but not the click on Camera, so only index 6 is set.
    // Had ALL been switched off instead, CT would have come back.
    EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_FALSE(dlg.Button(kAll)->isChecked());
}

TEST(ExtendedSearchDlg, CancelAndEscapeWriteNothing)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        ProgramHome home;
        EnsureApp();
        home.Set(QLatin1String(kIniExtendedSearch), QLatin1String(kIniAllImage), QStringLiteral("1"));
        home.Set(QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), QStringLiteral("KOREA"));
        // The ini file is compared byte for byte, so writing the same values back in another order
        // or layout would fail too.
        QFile f(home.ini());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();

        QPushButton mark(AllImagesMark());
        CExtendedSearchDlg dlg(nullptr, &mark);
        // Queued before exec(), which does not return until the dialog closes; the clicks run once
        // its event loop has started.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.Button(KindId(kTMJ))->click();   // a change that Apply would write
            if (escape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.Button(2)->click();
        });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        EXPECT_EQ(mark.text(), AllImagesMark());
    }
}

TEST(ExtendedSearchDlg, ApplyThroughTheDialogMarksTheSearchFormButton)
{
    ProgramHome home;
    EnsureApp();
    RecordBoxes boxes;
    CPatSearchForm form;   // no database: only its button 1022 is used
    // A static_cast keeps a null pointer null, so the check that follows still catches a missing
    // button.
    auto* mark = static_cast<QPushButton*>(form.Control(1022));
    ASSERT_NE(mark, nullptr);
    CExtendedSearchDlg dlg(&form, mark);
    // Goes through the Apply button, id 1, instead of calling OnOK directly, so the button's
    // connection is tested as well.
    QTimer::singleShot(0, &dlg, [&] {
        dlg.Button(KindId(kCamera))->click();
        dlg.Button(1)->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(mark->text(), FilteredImagesMark());
    // The section did not exist before, so each key found here was written by Apply.
    EXPECT_EQ(Stored(home), KindsWritten(QStringLiteral("0"), {kCamera}));
}

TEST(ExtendedSearchDlg, CaptionByLanguage)
{
    struct Case {
        // No value means that the key is not written at all, which is different from writing an
        // empty one.
        std::optional<QString> language;
        QString caption;
    } cases[] = {
        {std::nullopt, QStringLiteral(u"확장 검색")},   // the default is KOREA here
        {QStringLiteral("KOREA"), QStringLiteral(u"확장 검색")},
        {QStringLiteral("JAPAN"), QStringLiteral("Search")},
        {QStringLiteral("USA"), QStringLiteral("Search")},
        {QStringLiteral("korea"), QStringLiteral("Search")},   // exactly "KOREA" only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.value_or(QStringLiteral("<missing>")).toStdString());
        ProgramHome home;
        EnsureApp();
        if (c.language)
            home.Set(QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), *c.language);
        CExtendedSearchDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), c.caption);
    }
}

TEST(ExtendedSearchDlg, ButtonsAndTheirLook)
{
    ProgramHome home;
    EnsureApp();
    CExtendedSearchDlg dlg;
    struct Want {
        int id;
        QString text;
        bool checkable;
    };
    std::vector<Want> want{{kAll, QStringLiteral("ALL"), true}};
    // The expected texts come from the same table as the ids, so a kind added there is checked
    // without a change here.
    for (int i = 0; i < kSearchKindCount; ++i)
        want.push_back({KindId(i), QString::fromUtf8(SearchKinds()[i].text), true});
    want.push_back({1, QStringLiteral("Apply"), false});
    want.push_back({2, QStringLiteral("Cancel"), false});
    for (const Want& w : want) {
        SCOPED_TRACE(w.id);
        QPushButton* b = dlg.Button(w.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->objectName(), QString::number(w.id));
        EXPECT_EQ(b->text(), w.text);
        EXPECT_EQ(b->isCheckable(), w.checkable);
        EXPECT_FALSE(b->isFlat());
        // The cast gives null for a plain button, so this shows that each one is of the class that
        // draws the hover colour.
        EXPECT_NE(qobject_cast<CSearchKitButton*>(b), nullptr);
    }
    // Id 2283 belongs to no button; asking for it must give null, not some other button.
    EXPECT_EQ(dlg.Button(1283 + 1000), nullptr);

    struct Hover {
        QColor face, lit;
    } hovers[] = {
        {QColor(100, 50, 0), QColor(130, 80, 30)},
        {QColor(240, 225, 200), QColor(255, 255, 230)},   // each channel stops at 255
    };
    // Each channel is raised by 30: 100, 50, 0 becomes 130, 80, 30. In the second row 240 would
    // reach 270 and is held at 255, while 225 arrives at exactly 255.
    for (const Hover& h : hovers)
        EXPECT_EQ(CSearchKitButton::HoverColor(h.face), h.lit);
}

TEST(ExtendedSearchDlg, OpensBesideTheMarkButtonAndKeepsItsSize)
{
    ProgramHome home;
    EnsureApp();
    QWidget form;
    form.setGeometry(200, 150, 400, 300);
    auto* mark = new QPushButton(AllImagesMark(), &form);
    mark->setGeometry(40, 60, 30, 24);
    form.show();
    // The window system may move the form while showing it, so the mark's screen position is read
    // only once the form is visible.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QPoint markTopLeft = mark->mapToGlobal(QPoint(0, 0));

    CExtendedSearchDlg dlg(&form, mark);
    const QSize size = dlg.size();
    // The dialog stands 120 pixels to the right of the mark's left edge, level with its top, and
    // already has that position before it is shown.
    EXPECT_EQ(dlg.pos(), markTopLeft + QPoint(120, 0));
    QPoint shownAt;
    QSize shownSize;
    // Place and size are read while the dialog is open, since showing it could still move or
    // resize it. The reject() call then ends exec(); without it the test would hang.
    QTimer::singleShot(0, &dlg, [&] {
        shownAt = dlg.frameGeometry().topLeft();
        shownSize = dlg.size();
        dlg.reject();
    });
    dlg.exec();
    EXPECT_EQ(shownAt, markTopLeft + QPoint(120, 0));
    EXPECT_EQ(shownSize, size);
}

// Saves one picture per language for looking at; the test itself checks only that saving works,
// not what the pictures show.
TEST(ExtendedSearchDlg, Pictures)
{
    for (const char* language : {"KOREA", "USA"}) {
        SCOPED_TRACE(language);
        ProgramHome home;
        EnsureApp();
        home.Set(QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), QLatin1String(language));
        home.Set(QLatin1String(kIniExtendedSearch), QLatin1String(kIniAllImage), QStringLiteral("0"));
        home.Set(QLatin1String(kIniExtendedSearch), QStringLiteral("Panorama"), QStringLiteral("1"));
        CExtendedSearchDlg dlg;
        // The two pictures also differ in state: the KOREA one shows Panorama checked with ALL
        // off, the USA one ALL on with the kinds greyed.
        if (QLatin1String(language) == QLatin1String("USA"))
            dlg.Button(kAll)->click();   // ALL on: the kinds greyed
        // The files land beside the test program under fixed names, so each run replaces the
        // previous pictures.
        ASSERT_TRUE(dlg.grab().save(QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/extended_search_%1.png").arg(QLatin1String(language))));
    }
}

}  // namespace
