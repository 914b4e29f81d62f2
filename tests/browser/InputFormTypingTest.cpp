// Typing in the registration form: the automatic advance, month and day on leaving, the fields a resident number
// selects, Enter, Esc and F11, the focus timers and the chart-number character rule.
#include "InputFormTestCommon.h"

#include "RegistrationRules.h"

#include <QSignalSpy>

namespace {

// Empties a box without it counting as typing.
void ClearBox(QWidget* w)
{
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->setCurrentIndex(-1);
        c->clearEditText();
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->clear();
    }
}

struct AdvanceCase {
    const char* name;
    int box;
    const char* typed;  // all but the last character leave the focus in the box
    int target;         // where the focus is after the last one; the box itself when it does not advance
    int appLangId = 0x12;
};

class AutoAdvance : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(AutoAdvance, TypedTextMovesTheFocusOnlyWhenComplete)
{
    const AdvanceCase& c = GetParam();
    InputFormFixture fx(InputFormSettings().AppLang(c.appLangId));
    fx.ShowInHost();
    // The resident-number boxes are hidden and disabled; shown here so that they can take typing.
    for (int id : {1009, 1014}) {
        fx.W(id)->show();
        fx.W(id)->setEnabled(true);
    }
    QWidget* box = fx.W(c.box);
    ClearBox(box);
    box->setFocus();
    InputFormFixture::SettleFocus();
    ASSERT_EQ(InputFormFixture::Focused(), box);

    const QString typed = QString::fromLatin1(c.typed);
    QTest::keyClicks(box, typed.left(typed.size() - 1));
    EXPECT_EQ(InputFormFixture::Focused(), box) << "advanced before the text was complete";
    QTest::keyClicks(InputFormFixture::Focused(), typed.right(1));
    EXPECT_EQ(InputFormFixture::Focused(), fx.W(c.target));
    InputFormFixture::SettleFocus();
    EXPECT_EQ(InputFormFixture::Focused(), fx.W(c.target)) << "a focus timer took the focus elsewhere";
}

INSTANTIATE_TEST_SUITE_P(
    InputForm, AutoAdvance,
    ::testing::Values(AdvanceCase{"SeoulAreaAtOnce", 1079, "02", 1011},
                      AdvanceCase{"AreaAfterThirdDigit", 1079, "031", 1011},
                      AdvanceCase{"AreaOneDigitStays", 1079, "0", 1079},
                      AdvanceCase{"HomeMiddle", 1011, "1234", 1015},
                      AdvanceCase{"HomeMiddleThreeStays", 1011, "123", 1011},
                      AdvanceCase{"MobilePrefix", 1080, "016", 1012},
                      AdvanceCase{"MobileMiddle", 1012, "5678", 1016},
                      AdvanceCase{"Year", 1082, "1985", 1083},
                      AdvanceCase{"YearThreeStays", 1082, "198", 1082},
                      AdvanceCase{"Month", 1083, "12", 1084},
                      AdvanceCase{"DayNeverAdvances", 1084, "21", 1084},
                      AdvanceCase{"ResidentFrontKoreanApp", 1009, "850101", 1014},
                      AdvanceCase{"ResidentFrontOtherApp", 1009, "850101", 1009, 0x09}),
    [](const ::testing::TestParamInfo<AdvanceCase>& info) { return std::string(info.param.name); });

TEST(InputFormTyping, ChoosingFromTheListDoesNotAdvance)
{
    InputFormFixture fx;
    fx.ShowInHost();
    for (int id : {1079, 1080, 1082, 1083}) {
        QComboBox* box = fx.Combo(id);
        box->setFocus();
        InputFormFixture::SettleFocus();
        // The arrow keys walk the list: each step is a choice, "02" and "031" among them.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(box, Qt::Key_Down);
        EXPECT_GE(box->currentIndex(), 1) << id;
        EXPECT_EQ(InputFormFixture::Focused(), box) << id;
    }
}

TEST(InputFormTyping, MonthAndDayTakeTwoDigitsOnLeaving)
{
    InputFormFixture fx;
    fx.ShowInHost();
    QComboBox* month = fx.Combo(1083);
    QComboBox* day = fx.Combo(1084);
    QWidget* elsewhere = fx.W(1002);

    month->setFocus();
    QTest::keyClicks(month, QStringLiteral("3"));
    EXPECT_EQ(month->currentText(), QStringLiteral("3"));
    elsewhere->setFocus();
    EXPECT_EQ(month->currentText(), QStringLiteral("03"));

    // The fifth entry, then a typed digit over it: the typed text counts, not the entry chosen before.
    month->setFocus();
    month->setCurrentIndex(4);
    elsewhere->setFocus();
    EXPECT_EQ(month->currentText(), QStringLiteral("05"));
    month->setFocus();
    month->lineEdit()->selectAll();
    QTest::keyClicks(month, QStringLiteral("7"));
    elsewhere->setFocus();
    EXPECT_EQ(month->currentText(), QStringLiteral("07"));

    day->setFocus();
    QTest::keyClicks(day, QStringLiteral("9"));
    elsewhere->setFocus();
    EXPECT_EQ(day->currentText(), QStringLiteral("09"));
    // Two characters, and nothing, stay as typed.
    day->setFocus();
    day->lineEdit()->selectAll();
    QTest::keyClicks(day, QStringLiteral("12"));
    elsewhere->setFocus();
    EXPECT_EQ(day->currentText(), QStringLiteral("12"));
    day->setFocus();
    day->clearEditText();
    elsewhere->setFocus();
    EXPECT_EQ(day->currentText(), QString());

    // Opening the list is not leaving the box.
    month->setFocus();
    month->setCurrentIndex(-1);
    month->clearEditText();
    QTest::keyClicks(month, QStringLiteral("4"));
    month->showPopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(month->currentText(), QStringLiteral("4"));
    month->hidePopup();
}

TEST(InputFormTyping, ResidentNumberSelectsYearMonthDayAndSex)
{
    InputFormFixture fx;
    CPatInputForm* f = fx.Form();
    // Year of 30 or more: the 1900s; the back part's 2 the second sex entry.
    f->m_editResidentFront->setText(QStringLiteral("850101"));
    f->m_editResidentBack->setText(QStringLiteral("2345678"));
    EXPECT_EQ(f->m_comboYear->currentText(), QStringLiteral("1985"));
    EXPECT_EQ(f->m_comboMonth->currentText(), QStringLiteral("01"));
    EXPECT_EQ(f->m_comboDay->currentText(), QStringLiteral("01"));
    EXPECT_EQ(f->m_comboSex->currentIndex(), 1);

    // Below 30: the 2000s; a 3 the first sex entry.
    f->m_editResidentFront->setText(QStringLiteral("050312"));
    f->m_editResidentBack->setText(QStringLiteral("3123456"));
    EXPECT_EQ(f->m_comboYear->currentText(), QStringLiteral("2005"));
    EXPECT_EQ(f->m_comboMonth->currentText(), QStringLiteral("03"));
    EXPECT_EQ(f->m_comboDay->currentText(), QStringLiteral("12"));
    EXPECT_EQ(f->m_comboSex->currentIndex(), 0);

    // Clearing both parts leaves the birth date and the sex as they were.
    f->m_editResidentFront->clear();
    f->m_editResidentBack->clear();
    EXPECT_EQ(f->m_comboYear->currentText(), QStringLiteral("2005"));
    EXPECT_EQ(f->m_comboMonth->currentText(), QStringLiteral("03"));
    EXPECT_EQ(f->m_comboDay->currentText(), QStringLiteral("12"));
    EXPECT_EQ(f->m_comboSex->currentIndex(), 0);

    // No month 13: month and day stay; an unknown sex digit leaves the sex.
    f->m_editResidentFront->setText(QStringLiteral("851327"));
    f->m_editResidentBack->setText(QStringLiteral("9000000"));
    EXPECT_EQ(f->m_comboYear->currentText(), QStringLiteral("1985"));
    EXPECT_EQ(f->m_comboMonth->currentText(), QStringLiteral("03"));
    EXPECT_EQ(f->m_comboDay->currentText(), QStringLiteral("12"));
    EXPECT_EQ(f->m_comboSex->currentIndex(), 0);
    // A real month with no such day: the month follows, the day stays.
    f->m_editResidentFront->setText(QStringLiteral("851140"));
    f->m_editResidentBack->setText(QStringLiteral("2000000"));
    EXPECT_EQ(f->m_comboMonth->currentText(), QStringLiteral("11"));
    EXPECT_EQ(f->m_comboDay->currentText(), QStringLiteral("12"));
    EXPECT_EQ(f->m_comboSex->currentIndex(), 1);
}

TEST(InputFormTyping, EnterLooksUpFromChartNumberAndNameAndNeverPressesAButton)
{
    InputFormFixture fx;
    fx.ShowInHost();
    CPatInputForm* f = fx.Form();
    // The dialog's default button: Enter would press it if it got through.
    f->m_btnRegister->setDefault(true);
    QSignalSpy lookups(f->m_btnSearch, &QPushButton::clicked);
    QSignalSpy registers(f->m_btnRegister, &QPushButton::clicked);
    QSignalSpy resets(f->m_btnReset, &QPushButton::clicked);

    for (QWidget* box : {fx.W(1017), fx.W(1008)}) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
    }
    EXPECT_EQ(lookups.count(), 2);

    // Elsewhere Enter does nothing at all: no button, no new line in the address.
    f->m_editAddress->setPlainText(QStringLiteral("Main St"));
    for (QWidget* w : {fx.W(1010), fx.W(1082), fx.W(1031), fx.W(1128)}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
    }
    EXPECT_EQ(lookups.count(), 2);
    EXPECT_EQ(registers.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(f->m_editAddress->toPlainText(), QStringLiteral("Main St"));

    // Esc does not close the dialog; F11 without a view does nothing and is not passed on.
    fx.W(1017)->setFocus();
    QTest::keyClick(fx.W(1017), Qt::Key_Escape);
    QTest::keyClick(fx.W(1017), Qt::Key_F11);
    EXPECT_TRUE(fx.host->isVisible());
    EXPECT_EQ(fx.host->result(), 0);
    EXPECT_TRUE(fx.host->keys.empty());
}

TEST(InputFormTyping, FocusTimersBringTheFocusBackToTheirBox)
{
    InputFormFixture fx;
    fx.ShowInHost();
    for (int id : {1009, 1014}) {
        fx.W(id)->show();
        fx.W(id)->setEnabled(true);
    }
    // The sex box has no timer: a focus moved there within 50 ms is taken back.
    QWidget* away = fx.W(1002);
    for (int id : {1017, 1008, 1009, 1014, 1010, 1011, 1015, 1012, 1016}) {
        away->setFocus();
        fx.W(id)->setFocus();
        away->setFocus();
        ASSERT_EQ(InputFormFixture::Focused(), away) << id;
        InputFormFixture::SettleFocus();
        EXPECT_EQ(InputFormFixture::Focused(), fx.W(id)) << id;
    }
    // Boxes without a timer keep no hold on the focus.
    for (int id : {1002, 1082, 1088}) {
        fx.W(id)->setFocus();
        fx.W(1081)->setFocus();
        InputFormFixture::SettleFocus();
        EXPECT_EQ(InputFormFixture::Focused(), fx.W(1081)) << id;
    }
}

TEST(InputFormTyping, ForbiddenChartCharactersAreRemovedWithOneMessagePerKind)
{
    for (const char* language : {"KOREA", "USA"}) {
        SCOPED_TRACE(language);
        InputFormFixture fx(InputFormSettings().Language(QString::fromLatin1(language)));
        fx.ShowInHost();
        QLineEdit* chart = fx.Edit(1017);
        const QString expected = QString::fromLatin1(language) == QLatin1String("KOREA")
                                     ? QStringLiteral("[ERR-103] 차트번호에는 다음 문자를 사용할 수 없습니다.")
                                     : QStringLiteral("[ERR-103] The following characters can not be used for the Chart number.");

        chart->setFocus();
        QTest::keyClicks(chart, QStringLiteral("A/B"));
        EXPECT_EQ(chart->text(), QStringLiteral("AB"));
        auto calls = fx.boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].text.startsWith(expected)) << calls[0].text.toStdString();
        EXPECT_EQ(calls[0].text, reg::ForbiddenCharacterMessage(QString::fromLatin1(language)));

        // Pasted at once: the slash and the blank each removed with a message; caret at the end, focus kept.
        tz::ClearRecordedMessageBoxes();
        chart->clear();
        fx.W(1008)->setFocus();
        chart->insert(QStringLiteral("a b/c"));
        EXPECT_EQ(chart->text(), QStringLiteral("abc"));
        EXPECT_EQ(chart->cursorPosition(), 3);
        EXPECT_EQ(InputFormFixture::Focused(), chart);
        EXPECT_EQ(fx.boxes.calls().size(), 2u);

        // Every forbidden kind goes; allowed punctuation stays.
        tz::ClearRecordedMessageBoxes();
        chart->setText(QStringLiteral("\\/:*?\"<>| A-_."));
        EXPECT_EQ(chart->text(), QStringLiteral("A-_."));
        EXPECT_EQ(fx.boxes.calls().size(), 10u);
    }
}

}  // namespace
