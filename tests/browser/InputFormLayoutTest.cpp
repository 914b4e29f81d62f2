// The registration form's set-up, its layout by interface language and birth-date order, scrolling and colours.
#include "InputFormTestCommon.h"

#include <QAbstractItemView>

namespace {

// Ids of the controls that move down when the last-name row is shown. The birth-date controls and
// the last phone boxes 1015 and 1016 are among them, but the layout test checks those separately.
constexpr int kShifted[] = {1128, 1023, 1036, 1002, 1037, 1083, 1086, 1084, 1087, 1082, 1085, 1038,
                            1010, 1039, 1015, 1040, 1016, 1041, 1081, 1043, 1088, 1031, 1042, 1007};

struct LayoutCase {
    const char* name;
    std::optional<QString> language;
    int studyDateType;
    bool korean;   // three boxes per phone row
    bool english;  // first and last name rows, the rows below moved down
    std::vector<int> birthOrder;
};

// Each order lists a box followed by its unit label: 1082 and 1085 for the year, 1083 and 1086 for
// the month, 1084 and 1087 for the day.
const std::vector<int> kYmd = {1082, 1085, 1083, 1086, 1084, 1087};
const std::vector<int> kMdy = {1083, 1086, 1084, 1087, 1082, 1085};
const std::vector<int> kDmy = {1084, 1087, 1083, 1086, 1082, 1085};

// Crosses four languages with four date types into 16 cases. The names are built at run time,
// while LayoutCase keeps only a pointer to them.
std::vector<LayoutCase> LayoutCases()
{
    std::vector<LayoutCase> cases;
    // With the language key missing both flags are true: three phone boxes per row as in the
    // Korean layout, and the last-name row as in the English one.
    const struct {
        const char* name;
        std::optional<QString> language;
        bool korean, english;
    } languages[] = {
        {"Korea", QStringLiteral("KOREA"), true, false},
        {"Usa", QStringLiteral("USA"), false, true},
        {"Japan", QStringLiteral("JAPAN"), false, false},
        {"KeyMissing", std::nullopt, true, true},
    };
    // Types 1 and 4 must give the same month, day, year order.
    const struct {
        const char* name;
        int type;
        std::vector<int> order;
    } orders[] = {{"Ymd0", 0, kYmd}, {"Mdy1", 1, kMdy}, {"Mdy4", 4, kMdy}, {"Dmy2", 2, kDmy}};
    for (const auto& l : languages)
        for (const auto& o : orders)
            cases.push_back({nullptr, l.language, o.type, l.korean, l.english, o.order});
    // Static, so that the strings outlive this function. A further call clears them and leaves the
    // name pointers of earlier cases dangling.
    static std::vector<std::string> names;
    names.clear();
    // Must nest in the same way as the loops that fill the cases, since the two vectors are
    // matched by index: index 5 is the second language with the second order, Usa_Mdy1.
    for (const auto& l : languages)
        for (const auto& o : orders)
            names.push_back(std::string(l.name) + "_" + o.name);
    // The pointers are taken only now, because a growing vector moves its strings and would
    // invalidate them.
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].name = names[i].c_str();
    return cases;
}

// Where the controls lie in the Korean layout with year, month, day (the template's places).
std::map<int, QRect> ReferenceGeometry()
{
    // The default settings: language KOREA and no StudyDateType key. The form is never shown, so
    // these are the places given to the controls at set-up.
    InputFormFixture fx;
    std::map<int, QRect> out;
    for (int id : kShifted)
        out[id] = fx.W(id)->geometry();
    // Adds controls that the shift does not move or that change their visibility; 1015 and 1016
    // are simply stored again.
    for (int id : {1079, 1011, 1015, 1080, 1012, 1016, 1017, 1424, 1425})
        out[id] = fx.W(id)->geometry();
    return out;
}

class LanguageLayout : public ::testing::TestWithParam<LayoutCase> {};

// Compares a form made for the case with the reference places, then checks the visible controls
// for overlaps and saves a picture.
TEST_P(LanguageLayout, ShowsMovesAndChainsTheControls)
{
    const LayoutCase& c = GetParam();
    // Must come before the case's own fixture. Both set the clock, the language and the
    // application language id globally, and the destructor of the reference fixture would reset
    // them under a living form.
    const std::map<int, QRect> ref = ReferenceGeometry();
    InputFormFixture fx(InputFormSettings().Language(c.language).DateType(c.studyDateType));
    fx.form->show();
    CPatInputForm* f = fx.Form();
    // Height in pixels of the extra last-name row.
    const int shift = c.english ? 25 : 0;

    // Phone rows: three boxes, or the last box alone over the whole row.
    for (int id : {1079, 1011, 1080, 1012})
        EXPECT_EQ(fx.W(id)->isVisible(), c.korean) << id;
    for (auto [first, last] : {std::pair{1079, 1015}, std::pair{1080, 1016}}) {
        const QRect r = fx.W(last)->geometry();
        EXPECT_TRUE(fx.W(last)->isVisible());
        EXPECT_EQ(r.right(), ref.at(last).right()) << last;
        EXPECT_EQ(r.bottom(), ref.at(last).bottom() + shift) << last;
        // Right and bottom stay those of the last box, while left and top come from the first box
        // when it is hidden, so the remaining box is stretched over the row.
        EXPECT_EQ(r.left(), c.korean ? ref.at(last).left() : ref.at(first).left()) << last;
        EXPECT_EQ(r.top(), (c.korean ? ref.at(last).top() : ref.at(first).top()) + shift) << last;
    }

    // Name rows.
    EXPECT_EQ(fx.W(1424)->isVisible(), c.english);
    EXPECT_EQ(fx.W(1425)->isVisible(), c.english);
    EXPECT_EQ(fx.Label(1034)->text(), c.english ? QStringLiteral("First name(*)") : GetMultiString(7, 1));
    if (c.english) {
        EXPECT_EQ(fx.Label(1424)->text(), QStringLiteral("Last name(*)"));
    }
    // The chart number lies outside the shifted rows, so it keeps its place in every case.
    EXPECT_EQ(fx.W(1017)->geometry(), ref.at(1017));

    // Birth date: chained from the year box's place, 3 px apart, boxes on one top and unit labels on another.
    const QRect yearPlace = ref.at(1082).translated(0, shift);
    int x = yearPlace.left();
    for (int id : c.birthOrder) {
        const QRect r = fx.W(id)->geometry();
        EXPECT_EQ(r.left(), x) << id;
        EXPECT_EQ(r.size(), ref.at(id).size()) << id;
        // Unit labels take their top from the month's label 1086, as they do not share the boxes'
        // top.
        const bool unit = id == 1085 || id == 1086 || id == 1087;
        EXPECT_EQ(r.top(), (unit ? ref.at(1086).top() : yearPlace.top()) + (unit ? shift : 0)) << id;
        // Uses the width because QRect::right() is one less than left plus width. A box at 10 with
        // width 40 puts the next one at 53.
        x = r.left() + r.width() + 3;
    }

    // The rows below the last name: moved by the shift, sizes kept (the birth boxes checked above).
    for (int id : kShifted) {
        if (std::find(c.birthOrder.begin(), c.birthOrder.end(), id) != c.birthOrder.end())
            continue;
        // The last phone boxes may be stretched, so a plain translation does not describe them;
        // they were checked with the phone rows.
        if (id == 1015 || id == 1016)
            continue;
        EXPECT_EQ(fx.W(id)->geometry(), ref.at(id).translated(0, shift)) << id;
    }

    // Nothing visible overlaps, and everything lies within the form's width.
    std::vector<QWidget*> shown;
    for (QWidget* w : f->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w->objectName().toInt() > 0)
            shown.push_back(w);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_LE(shown[i]->geometry().right(), 203) << shown[i]->objectName().toStdString();
        // Starting at i + 1 tests each pair once. Rectangles that merely touch do not intersect.
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
    }
    // QRect::bottom() is the last row covered, hence the 1 added to get a height.
    EXPECT_EQ(f->ContentHeight(), ref.at(1007).bottom() + 1 + shift);

    // Filled boxes for the picture: the widest texts they take.
    f->m_comboYear->setCurrentIndex(0);
    f->m_comboMonth->setCurrentIndex(11);
    f->m_comboDay->setCurrentIndex(30);
    f->m_comboHomeArea->setCurrentIndex(1);
    f->m_editHomeMiddle->setText(QStringLiteral("8888"));
    f->m_editHomeLast->setText(QStringLiteral("8888"));
    f->m_editMobileMiddle->setText(QStringLiteral("8888"));
    f->m_editMobileLast->setText(QStringLiteral("8888"));
    // Taller than the content, so the picture shows every row without a scroll bar.
    f->resize(f->width(), f->ContentHeight() + 10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(f->grab().save(InputFormFixture::ShotPath(QStringLiteral("input_form_") + QString::fromLatin1(c.name))));
}

INSTANTIATE_TEST_SUITE_P(InputForm, LanguageLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(InputFormLayout, SetUpFillsTextsEntriesAndLimits)
{
    InputFormFixture fx(InputFormSettings().Exams(
        {QStringLiteral("(none)"), QStringLiteral("Panorama"), QStringLiteral("CT")}));
    CPatInputForm* f = fx.Form();
    // The position in this array is the text's number in group 7 of the language pack: 1034, at
    // index 1, shows text 1. The two sex entries follow as texts 17 and 18.
    const int order[] = {1033, 1034, 1128, 1023, 1035, 1036, 1037, 1085, 1086, 1087,
                         1038, 1039, 1040, 1041, 1043, 1031, 1042};
    for (int i = 0; i < 17; ++i) {
        // Each id has to be a label or a push button, since anything else would make the second
        // cast null.
        QWidget* w = fx.W(order[i]);
        const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                      : qobject_cast<QPushButton*>(w)->text();
        EXPECT_EQ(text, GetMultiString(7, i)) << order[i];
        EXPECT_FALSE(text.isEmpty()) << order[i];
    }
    ASSERT_EQ(f->m_comboSex->count(), 2);
    EXPECT_EQ(f->m_comboSex->itemText(0), GetMultiString(7, 17));
    EXPECT_EQ(f->m_comboSex->itemText(1), GetMultiString(7, 18));
    EXPECT_EQ(f->m_comboSex->currentIndex(), 0);

    EXPECT_EQ(f->m_editChartNo->maxLength(), 16);
    EXPECT_EQ(f->m_editName->maxLength(), 32);
    EXPECT_EQ(f->m_editHomeMiddle->maxLength(), 32);
    EXPECT_EQ(f->m_editMobileMiddle->maxLength(), 32);
    EXPECT_EQ(f->m_editResidentBack->maxLength(), 7);
    // A plain text edit has no maxLength to ask for, so the limit is shown by setting 300
    // characters and counting what remains.
    f->m_editAddress->setPlainText(QString(300, QLatin1Char('a')));
    EXPECT_EQ(f->m_editAddress->toPlainText().size(), 255);

    // The clock says 2024: 101 years, newest first.
    ASSERT_EQ(f->m_comboYear->count(), 101);
    EXPECT_EQ(f->m_comboYear->itemText(0), QStringLiteral("2024"));
    EXPECT_EQ(f->m_comboYear->itemText(100), QStringLiteral("1924"));
    ASSERT_EQ(f->m_comboMonth->count(), 12);
    EXPECT_EQ(f->m_comboMonth->itemText(0), QStringLiteral("01"));
    EXPECT_EQ(f->m_comboMonth->itemText(11), QStringLiteral("12"));
    ASSERT_EQ(f->m_comboDay->count(), 31);
    EXPECT_EQ(f->m_comboDay->itemText(30), QStringLiteral("31"));
    // The lists are filled but nothing is chosen, so a new form starts without a birth date.
    for (QComboBox* c : {f->m_comboYear, f->m_comboMonth, f->m_comboDay})
        EXPECT_EQ(c->currentText(), QString());

    ASSERT_EQ(f->m_comboExam->count(), 3);
    EXPECT_EQ(f->m_comboExam->itemText(2), QStringLiteral("CT"));
    EXPECT_EQ(f->m_comboExam->currentIndex(), 0);
    EXPECT_GE(f->m_comboExam->view()->minimumWidth(), 200);
    EXPECT_EQ(f->m_comboMobile->currentText(), QStringLiteral("010"));
    // The area code starts unselected although its list is filled, unlike the mobile prefix above.
    EXPECT_EQ(f->m_comboHomeArea->currentIndex(), -1);
    EXPECT_EQ(f->m_comboHomeArea->count(), 16);

    // The resident number stays hidden and disabled.
    for (int id : {1035, 1009, 1014}) {
        // The form itself is not shown here, so isVisible() would be false for every control;
        // isHidden() tells which were hidden explicitly.
        EXPECT_TRUE(fx.W(id)->isHidden()) << id;
        EXPECT_FALSE(fx.W(id)->isEnabled()) << id;
    }
}

TEST(InputFormLayout, SecondResidentPartLimitedOnlyForKoreanApplication)
{
    // The interface language remains KOREA and only the application's language id differs, so it
    // is the id that decides about the limit. No exam titles are written either, hence the empty
    // list below.
    InputFormFixture fx(InputFormSettings().AppLang(0x09));
    EXPECT_GT(fx.Form()->m_editResidentBack->maxLength(), 7);
    EXPECT_EQ(fx.Form()->m_comboExam->count(), 0);
}

TEST(InputFormLayout, ScrollsWhenShorterThanTheContent)
{
    InputFormFixture fx;
    CPatInputForm* f = fx.Form();
    f->show();
    // Taken before any scrolling, as the reference for the positions and for the height that must
    // not change.
    const int content = f->ContentHeight();
    QScrollBar* bar = f->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    const int chartTop = fx.W(1017)->y();

    f->resize(f->width(), 200);
    // Lets the resize and the layout of the scroll bar take effect before they are checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar->isVisible());
    // The range ends where the last page begins, so the maximum is the content less one page.
    EXPECT_EQ(bar->maximum(), content - 200);
    EXPECT_EQ(bar->pageStep(), 200);
    EXPECT_EQ(bar->singleStep(), 95);
    EXPECT_EQ(bar->geometry().right(), f->width() - 1);

    // A line down moves the controls up by 95, the bar stays.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f->m_nScrollPos, 95);
    EXPECT_EQ(fx.W(1017)->y(), chartTop - 95);
    EXPECT_EQ(bar->y(), 0);
    // The controls have moved, yet the height must not depend on the scroll position.
    EXPECT_EQ(f->ContentHeight(), content);
    // Clipped at the end: the last page shows the result box's bottom at the form's bottom.
    for (int i = 0; i < 10; ++i)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Ten steps ask for up to 950 px, so the position has to be held at the bar's maximum.
    EXPECT_EQ(f->m_nScrollPos, content - 200);
    EXPECT_EQ(f->m_editResult->geometry().bottom() + 1, 200);
    // And at the top.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(f->m_nScrollPos, 0);
    EXPECT_EQ(fx.W(1017)->y(), chartTop);

    // Taller than the content: no bar, everything back in its place.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // One page from the top is 200, the form's height at this point.
    EXPECT_EQ(f->m_nScrollPos, 200);
    f->resize(f->width(), content + 20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(f->m_nScrollPos, 0);
    EXPECT_EQ(fx.W(1017)->y(), chartTop);

    // Growing while scrolled keeps the position below the new end.
    f->resize(f->width(), 150);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // At the end for a height of 150. Growing to 300 moves the end back by 150, so this position
    // can no longer stand.
    EXPECT_EQ(f->m_nScrollPos, content - 150);
    f->resize(f->width(), 300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
    // The extra 1 asks for a position short of the new end, not exactly at it.
    EXPECT_LE(f->m_nScrollPos, content - 300 - 1);
    EXPECT_EQ(f->ContentHeight(), content);
}

TEST(InputFormLayout, BackgroundOutlineAndLabelColours)
{
    InputFormFixture fx;
    CPatInputForm* f = fx.Form();
    // The 30 px beyond the content keep the scroll bar away and leave a bare strip at the bottom,
    // where the form's grey is sampled.
    f->resize(f->width(), f->ContentHeight() + 30);
    f->show();
    QCoreApplication::processEvents();
    const QImage shot = f->grab().toImage();
    const QColor grey(224, 224, 224), green(180, 204, 188);
    // Opposite corners stand for the whole outline.
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 10), grey);
    // Labels on green near their right end (past their text); the unit labels on the form grey.
    for (int id : {1033, 1036, 1041, 1042}) {
        const QRect r = fx.W(id)->geometry();
        EXPECT_EQ(shot.pixelColor(r.right() - 1, r.center().y()), green) << id;
    }
    for (int id : {1085, 1086, 1087}) {
        const QRect r = fx.W(id)->geometry();
        EXPECT_EQ(shot.pixelColor(r.left(), r.top()), grey) << id;
    }
    // The read-only result box inside its frame.
    const QRect result = f->m_editResult->geometry();
    // Sampled near the bottom, horizontally centred, to stay clear of the box's frame.
    EXPECT_EQ(shot.pixelColor(result.center().x(), result.bottom() - 6), green);
}

}  // namespace
