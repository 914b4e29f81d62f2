// The search form's window: the template layout with the details hidden at start, the detail toggle, the ID-search
// area, the scroll bar against the bottom of the order-search button, the reservation list's look and stored
// column widths, the study-date box and the start-up step without a connection.
#include "SearchFormTestCommon.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

namespace {

// The controls that appear and disappear with the detail toggle. The edit boxes 1020, 1021 and
// 1023 among them are also emptied by it.
const int kDetails[] = {1035, 1020, 1088, 1021, 1089, 1002, 1090, 1023};

// Takes a copy of the positions of the controls that stay visible whatever the detail toggle does,
// so that layouts before and after a click can be compared as a whole. The detail controls are
// left out because they do not take part in the shift.
std::map<int, QRect> Geometries(const CPatSearchForm& form)
{
    std::map<int, QRect> out;
    for (int id : {1077, 1017, 1018, 1022, 1019, 1078, 1003, 1004, 1079, 1013, 1014, 1015, 1024, 1398, 1397, 1396})
        out[id] = form.Control(id)->geometry();
    return out;
}

// Looks at direct children only, since the reservation list has scroll bars of its own deeper in
// the tree. Anything but exactly one bar gives null, which the caller has to check.
QScrollBar* FormBar(const CPatSearchForm& form)
{
    const auto bars = form.findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    return bars.size() == 1 ? bars.front() : nullptr;
}

// Opening the details makes the criteria group 80 pixels taller and moves everything below it down
// by the same 80; closing must restore the exact starting layout. Both directions also clear the
// detail fields, so a hidden criterion cannot go on narrowing a search.
TEST(SearchForm, StartsWithDetailsHiddenAndTogglesBack)
{
    SearchFormOnDb f;
    CPatSearchForm& form = *f.search;
    auto* detail = qobject_cast<QPushButton*>(form.Control(1019));
    EXPECT_EQ(form.m_bDetailShown, 0);
    EXPECT_EQ(detail->text(), GetMultiString(8, 30));
    // isVisibleTo tells whether the control would show if the form did. The form itself is not
    // shown in this test, so isVisible would be false for all controls.
    for (int id : kDetails)
        EXPECT_FALSE(form.Control(id)->isVisibleTo(&form)) << id;
    const auto hidden = Geometries(form);
    // Details hidden: the search button sits just below the criteria group.
    EXPECT_LT(hidden.at(1077).bottom(), hidden.at(1018).top());

    f.Edit(1020)->setText("123");
    f.Edit(1021)->setText("Kim");
    f.Edit(1023)->setText("44");
    f.Sex()->setCurrentIndex(2);
    form.OnBnClickedDetail();
    EXPECT_EQ(form.m_bDetailShown, 1);
    EXPECT_EQ(detail->text(), GetMultiString(8, 31));
    for (int id : kDetails)
        EXPECT_TRUE(form.Control(id)->isVisibleTo(&form)) << id;
    const auto shown = Geometries(form);
    // Only the height grows; the top left corner stays, as the next check shows.
    EXPECT_EQ(shown.at(1077).height(), hidden.at(1077).height() + 80);
    EXPECT_EQ(shown.at(1077).topLeft(), hidden.at(1077).topLeft());
    EXPECT_EQ(shown.at(1017), hidden.at(1017));  // above the details: stays
    for (int id : {1018, 1022, 1019, 1078, 1003, 1004, 1079, 1013, 1014, 1015, 1024, 1398, 1397, 1396})
        EXPECT_EQ(shown.at(id), hidden.at(id).translated(0, 80)) << id;
    // The detail rows lie inside the grown group, the search button below it.
    EXPECT_TRUE(shown.at(1077).contains(form.Control(1023)->geometry()));
    EXPECT_LT(shown.at(1077).bottom(), shown.at(1018).top());
    for (int id : {1020, 1021, 1023})
        EXPECT_TRUE(f.Edit(id)->text().isEmpty()) << id;
    EXPECT_EQ(f.Sex()->currentIndex(), 0);

    f.Edit(1021)->setText("Lee");
    form.OnBnClickedDetail();
    EXPECT_EQ(form.m_bDetailShown, 0);
    EXPECT_EQ(detail->text(), GetMultiString(8, 30));
    // Compares all positions at once, so a shift that is not undone completely would show up here.
    EXPECT_EQ(Geometries(form), hidden);
    EXPECT_TRUE(f.Edit(1021)->text().isEmpty());
    // The click on the button does the same.
    QTest::mouseClick(detail, Qt::LeftButton);
    EXPECT_EQ(form.m_bDetailShown, 1);
}

// The values "1" and "2" show the ID-search area and make the reservation group 50 pixels taller;
// "0" and an empty value leave both out.
TEST(SearchForm, IdSearchSettingShowsItsAreaOrShortensTheReservationGroup)
{
    SearchFormOnDb f;
    // The height under the fixture's own settings serves as the base; the cases "0" and "" must
    // come out equal to it.
    const int withoutArea = f.search->Control(1079)->height();
    const struct {
        const char* value;
        bool shown;
        int extra;
    } cases[] = {{"0", false, 0}, {"1", true, 50}, {"2", true, 50}, {"", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        f.SetIni("Worklist", "IDSearch", c.value);
        // The setting takes effect when the form is built, so a new one is made after each write.
        f.Make();
        for (int id : {1397, 1396, 1398})
            EXPECT_EQ(f.search->Control(id)->isVisibleTo(f.search.get()), c.shown) << id;
        const QRect group = f.search->Control(1079)->geometry();
        EXPECT_EQ(group.height(), withoutArea + c.extra);
        if (c.shown) {
            EXPECT_TRUE(group.contains(f.search->Control(1398)->geometry()));
            EXPECT_LT(f.search->Control(1015)->geometry().bottom(), f.search->Control(1398)->geometry().top());
        }
    }
}

// The bar appears as soon as the form is one pixel shorter than the bottom edge of button 1015. At
// exactly that height everything fits and there is no bar.
TEST(SearchForm, ScrollBarOnlyWhenShorterThanTheOrderButtonsBottom)
{
    SearchFormOnDb f;
    CPatSearchForm& form = *f.search;
    QScrollBar* bar = FormBar(form);
    ASSERT_NE(bar, nullptr);
    form.show();  // a hidden widget gets its resize events only when shown
    // QRect::bottom() is the last row inside the rectangle, so one more gives the height needed to
    // show the button completely.
    const int H = form.Control(1015)->geometry().bottom() + 1;
    const int w = form.width();
    const int origin1015 = form.Control(1015)->y();

    form.resize(w, H + 100);
    EXPECT_FALSE(bar->isVisibleTo(&form));
    form.resize(w, H);
    EXPECT_FALSE(bar->isVisibleTo(&form));
    EXPECT_EQ(form.m_nScrollPage, 0);

    form.resize(w, H - 1);
    EXPECT_TRUE(bar->isVisibleTo(&form));
    EXPECT_EQ(form.m_nScrollRange, H);
    EXPECT_EQ(form.m_nScrollPage, H - 1);
    // Range 0..H-1 with a page of H-1.
    EXPECT_EQ(bar->maximum() + bar->pageStep() - 1, H - 1);
    EXPECT_EQ(bar->singleStep(), 95);

    form.resize(w, 300);
    EXPECT_EQ(bar->pageStep(), 300);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(form.m_nScrollPos, 95);
    EXPECT_EQ(form.Control(1015)->y(), origin1015 - 95);
    // One page is the visible height, so the position goes from 95 to 95 + 300 = 395.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(form.m_nScrollPos, 395);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // The position stops at the range minus the page, so no empty space can be scrolled in below
    // the last button.
    EXPECT_EQ(form.m_nScrollPos, H - 300);
    EXPECT_EQ(form.Control(1015)->geometry().bottom() + 1, 300);  // the last button ends at the bottom
    // Growing again brings everything back.
    form.resize(w, H + 10);
    EXPECT_FALSE(bar->isVisibleTo(&form));
    // The offset must return to 0 along with the bar; otherwise the controls would stay shifted
    // with no way to scroll them back.
    EXPECT_EQ(form.m_nScrollPos, 0);
    EXPECT_EQ(form.Control(1015)->y(), origin1015);
}

// Column widths are stored when the user drags a divider and read back by the next form. The test
// tells such a drag from a width set by the program by whether a mouse button is down on the
// header.
TEST(SearchForm, ReservationListLookAndStoredWidths)
{
    SearchFormOnDb f;
    QTreeWidget* list = f.search->ReserveList();
    const QStringList titles{GetMultiString(8, 19), GetMultiString(8, 20), GetMultiString(8, 21), GetMultiString(8, 22)};
    ASSERT_EQ(list->columnCount(), 4);
    const int defaults[] = {80, 80, 180, 180};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->headerItem()->text(c), titles[c]);
        EXPECT_EQ(list->columnWidth(c), defaults[c]) << c;
    }
    EXPECT_TRUE(list->header()->sectionsMovable());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(219, 224, 209));
    f.search->FillReserveList({{"2024000000000001"}});
    EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), 18);

    // A divider drag: press on the header, the section resizes, release.
    QHeaderView* header = list->header();
    f.search->show();
    QWidget* vp = header->viewport();
    // The last pixel of section 1, where its divider can be grabbed.
    const QPoint at(header->sectionViewportPosition(1) + header->sectionSize(1) - 1, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp, &press);
    // Resizing between press and release gives an exact width, which simulated mouse moves would
    // not guarantee.
    header->resizeSection(1, 123);
    QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(vp, &release);
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "LAYOUT", "reserve_name_w"), "123");
    // Dragging one divider leaves the other column at its default of 180.
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "LAYOUT", "reserve_num_w"), "180");
    // A width the program sets is not the user's: nothing written.
    header->resizeSection(2, 99);
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "LAYOUT", "reserve_study_w"), "180");

    // A new form reads the stored widths: the dragged 123 survives, while the 99 set by the
    // program is gone and column 2 is back at 180.
    f.Make();
    EXPECT_EQ(f.search->ReserveList()->columnWidth(1), 123);
    EXPECT_EQ(f.search->ReserveList()->columnWidth(2), 180);
}

TEST(SearchForm, StudyDateBoxSwitchesThePickers)
{
    SearchFormOnDb f;
    EXPECT_FALSE(f.StudyBox()->isChecked());
    EXPECT_FALSE(f.Date(1010)->isEnabled());
    EXPECT_FALSE(f.Date(1012)->isEnabled());
    EXPECT_EQ(f.Date(1010)->date(), QDate(2024, 6, 15));
    EXPECT_EQ(f.Date(1016)->date(), QDate(2024, 6, 15));
    // Clicks near the left edge, because a check box reacts only on its indicator and text, and
    // the middle of a wide one may lie outside both.
    QTest::mouseClick(f.StudyBox(), Qt::LeftButton, {}, QPoint(5, f.StudyBox()->height() / 2));
    EXPECT_TRUE(f.StudyBox()->isChecked());
    EXPECT_TRUE(f.Date(1010)->isEnabled());
    EXPECT_TRUE(f.Date(1012)->isEnabled());
    // The pickers follow the state of the box and not just a mouse click, so changing it from code
    // switches them too.
    f.StudyBox()->setChecked(false);
    EXPECT_FALSE(f.Date(1010)->isEnabled());
    EXPECT_FALSE(f.Date(1012)->isEnabled());
}

TEST(SearchForm, StartUpStepWithoutAConnectionDoesNothing)
{
    SearchFormOnDb f;
    // Takes the connection away before the event loop runs, so that the posted step already finds
    // none.
    f.search->SetDatabase(nullptr);
    QCoreApplication::processEvents();  // the posted start-up step
    f.search->OnInitDone();
    EXPECT_TRUE(f.boxes.calls().empty());
    EXPECT_FALSE(f.StudyBox()->isChecked());
    EXPECT_FALSE(f.Date(1010)->isEnabled());
    // A connection object that was never opened has to be treated like no connection at all: no
    // message and no change to the form.
    CDBConnection never{DB_KIND_MYSQL};
    f.search->SetDatabase(&never);
    f.search->OnInitDone();
    EXPECT_TRUE(f.boxes.calls().empty());
    EXPECT_FALSE(f.StudyBox()->isChecked());
}

TEST(SearchForm, FocusStartsInTheChartNumber)
{
    SearchFormOnDb f;
    f.search->show();
    f.search->activateWindow();
    // Lets the pending show and activation events run before the focus is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.search->focusWidget(), f.Edit(1017));
}

TEST(SearchForm, Pictures)
{
    // Beside the test program, for a look at them; never in the checkout.
    const QString dir = QCoreApplication::applicationDirPath() + "/search_form_shots";
    QDir().mkpath(dir);
    const int before = GetSelectedLanguagePack();
    for (const auto& [index, name] : {std::pair{0, "korea"}, std::pair{2, "usa"}}) {
        // The language pack has to be chosen before the form is built, since the form takes its
        // texts from it.
        InitLangKind(index);
        SearchFormOnDb f;
        f.SetIni("Worklist", "IDSearch", "1");
        f.Make();
        f.search->resize(f.search->width(), 760);
        f.search->FillReserveList({{"2024061500000002"}, {"2024061500000001"}});
        // Writes the cells directly, so that the picture shows a filled row without patients in
        // the database.
        f.search->ReserveList()->topLevelItem(0)->setText(0, "00000123");
        f.search->ReserveList()->topLevelItem(0)->setText(1, QString::fromUtf8("홍길동"));
        ASSERT_TRUE(f.search->grab().save(dir + QStringLiteral("/search_form_%1_hidden.png").arg(name)));
        f.search->OnBnClickedDetail();
        ASSERT_TRUE(f.search->grab().save(dir + QStringLiteral("/search_form_%1_shown.png").arg(name)));
        // The group box texts come from the pack.
        EXPECT_EQ(qobject_cast<QGroupBox*>(f.search->Control(1077))->title(), GetMultiString(8, 0));
    }
    // Puts the earlier language back for the tests that follow; a negative value, meaning no valid
    // earlier choice, falls back to 2.
    InitLangKind(before < 0 ? 2 : before);
}

}  // namespace
