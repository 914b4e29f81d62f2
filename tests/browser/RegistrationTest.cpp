// Registration of a new patient as an order, the automatic chart number, the doctor list and the reset, against a
// scratch database.
#include "RegistrationTestCommon.h"

#include "MessageBox.h"
#include "StaffData.h"

namespace {

// The one recorded box, as "text|caption"; empty when none or several were shown.
QString OnlyBox(const RecordBoxes& boxes)
{
    const auto calls = boxes.calls();
    return calls.size() == 1 ? calls[0].text + QLatin1Char('|') + calls[0].caption : QString();
}

// Builds the expected box in the same "text|caption" form as OnlyBox, taking both parts from the
// string table by section and index. The checks therefore compare which message was shown and do
// not depend on the wording of one language.
QString Box(int textSection, int textIndex, int captionSection, int captionIndex)
{
    return GetMultiString(textSection, textIndex) + QLatin1Char('|') + GetMultiString(captionSection, captionIndex);
}

}  // namespace

// Follows one complete registration: the stored order row, the order number written to the INI,
// the announcement, and the emptied form. The set clock makes the order number predictable.
// 2026-12-13 22:40:05.123 is printed as 20261213224005123, and dropping the first digit leaves the
// 16-digit 0261213224005123.
TEST(Registration, StoresTheOrderAnnouncesItAndClearsTheForm)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    f.SetExamEntries({QStringLiteral("(none)"), QStringLiteral("Pano"), QStringLiteral("CT")});
    // Empty braces keep the TypedPatient defaults: chart number 12345678, name Hong, born
    // 1980-03-07.
    f.Type({});
    f.form->m_editLastName->setText(QStringLiteral("Gil-dong"));
    f.form->m_comboSex->setCurrentIndex(1);
    f.form->m_editAddress->setPlainText(QStringLiteral("Main St\n12"));
    f.form->m_comboHomeArea->setEditText(QStringLiteral("02"));
    f.form->m_editHomeMiddle->setText(QStringLiteral("123"));
    f.form->m_editHomeLast->setText(QStringLiteral("4567"));
    f.form->m_comboMobile->setEditText(QStringLiteral("010"));
    f.form->m_editMobileMiddle->setText(QStringLiteral("9876"));
    f.form->m_editMobileLast->setText(QStringLiteral("5432"));
    f.form->m_editResidentFront->setText(QStringLiteral("800307"));
    f.form->m_editResidentBack->setText(QStringLiteral("2345674"));  // a woman's number: the sex box follows it
    f.form->m_comboDoctor->setEditText(QStringLiteral("Dr. Lee"));
    f.form->m_comboExam->setCurrentIndex(1);

    f.form->OnBnClickedRegister();

    // A successful registration shows no message box; it is reported in the result box, which is
    // checked further down.
    EXPECT_TRUE(f.boxes.calls().empty());
    PATIENT_TABLE o;
    ASSERT_EQ(ReadOrder(f.bdb.db, QStringLiteral("0261213224005123"), &o), DB_FOUND);
    EXPECT_EQ(o.PATIENT_APPLYNO, "0261213224005123");
    EXPECT_EQ(o.PATIENT_ID, "12345678");
    EXPECT_EQ(o.PATIENT_NAME, "Hong");  // the Korean layout has no last name
    EXPECT_EQ(o.PATIENT_SEX, "F");
    // The age depends on the set clock, not on the day the test runs: 2026 minus 1980 is 46, and
    // the March birthday has already passed by 13 December.
    EXPECT_EQ(o.PATIENT_AGE, "46");
    EXPECT_EQ(o.PATIENT_BIRTH_DATE, "19800307");
    // The line break typed between street and number is stored as one space.
    EXPECT_EQ(o.PATIENT_ADDR, "Main St 12");
    EXPECT_EQ(o.PATIENT_PID, "8003072345674");
    // Nothing in this test chooses this value; it is what the form stores by itself.
    EXPECT_EQ(o.PATIENT_IPDOPD, "O");
    EXPECT_EQ(o.PATIENT_DOCTOR, "Dr. Lee");
    EXPECT_EQ(o.PATIENT_PHON1, "02-123-4567");
    EXPECT_EQ(o.PATIENT_PHON2, "010-9876-5432");
    EXPECT_EQ(o.PATIENT_EXAMNAME, "Pano");
    EXPECT_EQ(o.INPUT_DATE, "20261213");

    // A successful registration leaves its order number in the main INI. The failure tests below
    // read the same key to show that nothing was recorded.
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "New Exam", "ApplyNO"), "0261213224005123");
    // The expected text goes through Shown because a QPlainTextEdit gives its line breaks back as
    // "\n", while the message strings may hold "\r\n".
    EXPECT_EQ(f.Result(), FormOnDb::Shown(GetMultiString(19, 64) + "12345678" + GetMultiString(19, 65) + "Hong"));
    EXPECT_EQ(f.form->m_labelResult->text(), GetMultiString(7, 16));

    // Registering empties the last name too and puts the sex box back to its first entry. The
    // reset button leaves both alone, as the Reset test shows, so the two ways of clearing must
    // not be merged.
    for (QLineEdit* e : {f.form->m_editChartNo, f.form->m_editName, f.form->m_editLastName, f.form->m_editHomeMiddle,
                         f.form->m_editHomeLast, f.form->m_editMobileMiddle, f.form->m_editMobileLast,
                         f.form->m_editResidentFront, f.form->m_editResidentBack})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_TRUE(f.form->m_editAddress->toPlainText().isEmpty());
    for (QComboBox* c : {f.form->m_comboYear, f.form->m_comboMonth, f.form->m_comboDay, f.form->m_comboHomeArea,
                         f.form->m_comboMobile, f.form->m_comboDoctor})
        EXPECT_TRUE(c->currentText().isEmpty()) << c->objectName().toStdString();
    EXPECT_EQ(f.form->m_comboSex->currentIndex(), 0);
    // The exam box returns to its first entry here, whereas a reset leaves it with no text at all.
    EXPECT_EQ(f.form->m_comboExam->currentIndex(), 0);
    EXPECT_EQ(f.form->m_comboExam->currentText(), "(none)");
}

// The first exam entry stands for "no exam" and is stored as an empty name, not as its caption
// "(none)". Text typed over it is stored as it is, even though it matches no entry.
TEST(Registration, FirstExamEntryRegistersNoExamAndTypedTextIsTaken)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    f.SetExamEntries({QStringLiteral("(none)"), QStringLiteral("Pano")});
    const struct {
        // A null string differs from an empty one here: isNull() decides whether the edit text is
        // touched at all.
        QString typed;  // null: leave the first entry chosen
        QString stored;
    } cases[] = {{QString(), ""}, {"Ceph", "Ceph"}};
    int n = 0;
    for (const auto& c : cases) {
        // Moves the clock on by one millisecond, so that this case gets its own order number and
        // OrderNow looks up this case's row and not the previous one.
        f.Tick();
        f.Type({QStringLiteral("E%1").arg(++n)});
        // setEditText changes the text of an editable combo box but not its current index. In the
        // "Ceph" case the index is thus still 0, and the form has to look at the text as well to
        // tell the two cases apart.
        f.form->m_comboExam->setCurrentIndex(0);
        if (!c.typed.isNull())
            f.form->m_comboExam->setEditText(c.typed);
        f.form->OnBnClickedRegister();
        const PATIENT_TABLE o = f.OrderNow();
        // OrderNow empties PATIENT_APPLYNO when it finds no row. Without this check a missing
        // order could pass the first case, which expects an empty exam name anyway.
        ASSERT_FALSE(o.PATIENT_APPLYNO.isEmpty()) << c.typed.toStdString();
        EXPECT_EQ(o.PATIENT_EXAMNAME, c.stored);
    }
}

// Padding happens only with the flag "1"; "0" and "2" both store the number as typed. The digit
// setting is a minimum width and never cuts: with 8 digits "123" becomes "00000123", while the
// nine digits of "123456789" stay whole. With 10 digits "77" gets eight zeros in front.
TEST(Registration, ZeroFillsTheChartNumberBySetting)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    const struct {
        const char* flag;
        const char* digits;
        QString typed, stored;
    } cases[] = {
        {"1", "8", "123", "00000123"},
        {"1", "8", "123456789", "123456789"},
        {"1", "10", "77", "0000000077"},
        {"0", "8", "456", "456"},
        {"2", "8", "789", "789"},
    };
    for (const auto& c : cases) {
        f.Tick();
        // The settings are written after the form was made and without making it again, so the
        // form has to read them when it registers.
        FormOnDb::SetIni("SETTING", "zerofill_flag", c.flag);
        FormOnDb::SetIni("SETTING", "zerofill_digit", c.digits);
        TypedPatient p;
        p.id = c.typed;
        f.Type(p);
        f.form->OnBnClickedRegister();
        EXPECT_EQ(f.OrderNow().PATIENT_ID, c.stored) << c.typed.toStdString();
    }
    // The recorded boxes are not cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(f.boxes.calls().empty());
}

// The emptiness check must look at what was typed, not at the padded number: with zero fill on, an
// empty chart number would otherwise turn into a row of zeros and be accepted.
TEST(Registration, RefusesAnEmptyChartNumberOrNameEvenWithZeroFill)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    FormOnDb::SetIni("SETTING", "zerofill_flag", "1");
    const struct {
        QString id, name;
        QString box;
    } cases[] = {
        {"", "Hong", Box(20, 92, 20, 28)},
        {"123", "", Box(20, 93, 20, 28)},
    };
    for (const auto& c : cases) {
        // OnlyBox accepts exactly one recorded box, so the box of the previous case has to go
        // first.
        tz::ClearRecordedMessageBoxes();
        TypedPatient p;
        p.id = c.id;
        p.name = c.name;
        f.Type(p);
        f.form->OnBnClickedRegister();
        EXPECT_EQ(OnlyBox(f.boxes), c.box) << c.id.toStdString();
        EXPECT_TRUE(f.OrderNow().PATIENT_APPLYNO.isEmpty());
        // The fields keep what the user typed. In the second case the box still reads "123", so
        // the padded number is not written back into it.
        EXPECT_EQ(f.form->m_editChartNo->text(), c.id);
        EXPECT_EQ(f.form->m_editName->text(), c.name);
    }
    PATIENT_TABLE none;
    EXPECT_EQ(ReadOrder(f.bdb.db, QString(), &none), DB_NOT_FOUND);
}

// Month and day are padded to two digits before joining: 1980, 3, 7 gives 19800307. The result
// must be a real calendar date with a four-digit year, so 29 February 2000 passes as a leap day,
// while 31 February, month 13, year 0000, the short year 80 and a missing month are refused.
TEST(Registration, JoinsAndChecksTheBirthDate)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    const struct {
        QString year, month, day;
        QString stored;  // empty: refused
    } cases[] = {
        {"1980", "3", "7", "19800307"},
        {"2001", "12", "31", "20011231"},
        {"2000", "02", "29", "20000229"},
        {"80", "03", "07", ""},
        {"1980", "13", "01", ""},
        {"1980", "02", "31", ""},
        {"0000", "01", "01", ""},
        {"1980", "", "07", ""},
    };
    for (const auto& c : cases) {
        f.Tick();
        tz::ClearRecordedMessageBoxes();
        // The chart number is built from the date parts, for example "B198037" for the first case,
        // which gives each case a number of its own.
        f.Type({QStringLiteral("B") + c.year + c.month + c.day, QStringLiteral("Hong"), c.year, c.month, c.day});
        f.form->OnBnClickedRegister();
        const PATIENT_TABLE o = f.OrderNow();
        const std::string what = (c.year + "/" + c.month + "/" + c.day).toStdString();
        if (c.stored.isEmpty()) {
            EXPECT_EQ(OnlyBox(f.boxes), Box(19, 63, 20, 28)) << what;
            // The clock was moved on before this case, so an order found here could only have come
            // from the refused registration.
            EXPECT_TRUE(o.PATIENT_APPLYNO.isEmpty()) << what;
            // A refusal leaves the form filled, so that the user can correct the date instead of
            // typing everything again.
            EXPECT_EQ(f.form->m_comboYear->currentText(), c.year) << what;
        } else {
            EXPECT_TRUE(f.boxes.calls().empty()) << what;
            EXPECT_EQ(o.PATIENT_BIRTH_DATE, c.stored) << what;
        }
    }
}

// The two numbers follow different rules when the last box is empty. The home number still stores
// what is there, so a middle part of 1234 alone gives "-1234". The mobile number is dropped
// entirely, so 010 and 1234 without a last part give "". An empty middle box leaves no double dash
// (02 and 5678 give "02-5678"), and an empty first box leaves a leading dash.
TEST(Registration, JoinsThePhonesOfTheKoreanLayout)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    // The expected values hold for this layout only; the English layout stores just the last phone
    // box.
    ASSERT_TRUE(f.form->IsKoreanLayout());
    const struct {
        QString area, middle, last, phone1;
        QString prefix, mMiddle, mLast, phone2;
    } cases[] = {
        {"02", "", "5678", "02-5678", "010", "1234", "", ""},
        {"", "1234", "", "-1234", "011", "", "5678", "011-5678"},
        {"031", "555", "0101", "031-555-0101", "", "1234", "5678", "-1234-5678"},
        {"", "", "", "", "", "", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        f.Tick();
        f.Type({QStringLiteral("T%1").arg(++n)});
        f.form->m_comboHomeArea->setEditText(c.area);
        f.form->m_editHomeMiddle->setText(c.middle);
        f.form->m_editHomeLast->setText(c.last);
        f.form->m_comboMobile->setEditText(c.prefix);
        f.form->m_editMobileMiddle->setText(c.mMiddle);
        f.form->m_editMobileLast->setText(c.mLast);
        f.form->OnBnClickedRegister();
        const PATIENT_TABLE o = f.OrderNow();
        // Stops when no order was stored, because the cases that expect empty phone numbers could
        // otherwise pass on a row that does not exist.
        ASSERT_FALSE(o.PATIENT_APPLYNO.isEmpty()) << n;
        EXPECT_EQ(o.PATIENT_PHON1, c.phone1) << n;
        EXPECT_EQ(o.PATIENT_PHON2, c.phone2) << n;
    }
}

// Each line break becomes a space and each apostrophe a backquote. Runs of spaces are shortened
// but not reduced to one: the three spaces in "A   B" are stored as two.
TEST(Registration, NormalizesTheAddress)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    const struct {
        QString typed, stored;
    } cases[] = {
        {"Main St\n12", "Main St 12"},
        {"A   B", "A  B"},
        {"O'Neil Road", "O`Neil Road"},
        {"Seoul\nGangnam-gu\n1'2", "Seoul Gangnam-gu 1`2"},
    };
    int n = 0;
    for (const auto& c : cases) {
        f.Tick();
        f.Type({QStringLiteral("A%1").arg(++n)});
        f.form->m_editAddress->setPlainText(c.typed);
        f.form->OnBnClickedRegister();
        EXPECT_EQ(f.OrderNow().PATIENT_ADDR, c.stored) << c.typed.toStdString();
    }
}

// The number is compared with the patient table in its padded form: "123" becomes "00000123",
// which belongs to Kim. Comparing the typed text would miss the match.
TEST(Registration, RefusesAChartNumberAlreadyInPatient)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    ASSERT_TRUE(f.AddPatient(QStringLiteral("00000123"), QStringLiteral("Kim")));
    FormOnDb::SetIni("SETTING", "zerofill_flag", "1");
    // A marker text, so that the check below can tell that the form really set the label again.
    f.form->m_labelResult->setText(QStringLiteral("looked up"));
    TypedPatient p;
    p.id = QStringLiteral("123");  // zero-filled to the stored number before the check
    f.Type(p);
    f.form->OnBnClickedRegister();
    EXPECT_EQ(OnlyBox(f.boxes), Box(20, 95, 20, 3));
    // The label goes back to its standard text even though the registration is refused, so it is
    // set before the check or on the refusal path as well.
    EXPECT_EQ(f.form->m_labelResult->text(), GetMultiString(7, 16));
    EXPECT_TRUE(f.OrderNow().PATIENT_APPLYNO.isEmpty());
    // The box keeps the typed "123" and not the padded number that was compared.
    EXPECT_EQ(f.form->m_editChartNo->text(), "123");
}

// The Korean layout checks the number and stores its digits only, while the English layout stores
// the two boxes joined just as typed, even "80-03-07x".
TEST(Registration, ChecksTheResidentNumberInTheKoreanLayoutOnly)
{
    const struct {
        const char* language;
        // The accepted numbers fit the public check-digit rule: the first twelve digits are
        // weighted 2 to 9 and then 2 to 5. For 800307123456 the sum is 174, which leaves 9 when
        // divided by 11, and 11 - 9 = 2 is the last digit. A foreign resident's number adds 2
        // more: for 800307512345 the sum is 183, the remainder 7, and 11 - 7 + 2 = 6. This is why
        // 1234563 fails by its last digit alone.
        QString front, back;
        QString stored;  // empty: refused
    } cases[] = {
        {"KOREA", "800307", "1234562", "8003071234562"},
        {"KOREA", "800307", "5123456", "8003075123456"},  // a foreign resident's number
        {"KOREA", "800307", "1234563", ""},
        {"KOREA", "800307", "5223456", ""},               // foreign, odd eighth and ninth digits
        {"KOREA", "800307", "123456", ""},                // twelve digits
        {"KOREA", "80-03-07", "1234562", "8003071234562"}, // only digits stored
        {"USA", "800307", "1234563", "8003071234563"},
        {"USA", "80-03-07", "x", "80-03-07x"},
    };
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    for (const auto& c : cases) {
        f.Tick();
        tz::ClearRecordedMessageBoxes();
        FormOnDb::SetIni("LOCAL", QString::fromLatin1(kLanguageKey), c.language);
        // The layout follows the language the form reads when it is made, so the setting has to be
        // written first and the form built again for each case.
        f.Make();
        // Each case registers the same chart number 12345678, and the accepted ones raise no box.
        // An earlier order therefore does not make a chart number count as taken; the patient
        // table does.
        f.Type({});
        f.form->m_editResidentFront->setText(c.front);
        f.form->m_editResidentBack->setText(c.back);
        f.form->OnBnClickedRegister();
        const PATIENT_TABLE o = f.OrderNow();
        const std::string what = (QString::fromLatin1(c.language) + " " + c.front + c.back).toStdString();
        if (c.stored.isEmpty()) {
            EXPECT_EQ(OnlyBox(f.boxes), Box(20, 96, 20, 3)) << what;
            EXPECT_TRUE(o.PATIENT_APPLYNO.isEmpty()) << what;
            EXPECT_EQ(f.form->m_editResidentBack->text(), c.back) << what;
        } else {
            EXPECT_TRUE(f.boxes.calls().empty()) << what;
            EXPECT_EQ(o.PATIENT_PID, c.stored) << what;
        }
    }
}

// In this layout the name is stored as first name, space, last name. A phone number is just its
// last box: "02" and "111" are ignored beside "555-0100", and an empty last box stores an empty
// number although the middle one holds "222".
TEST(Registration, EnglishLayoutJoinsTheNamesAndStoresTheLastPhoneBoxes)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    FormOnDb::SetIni("LOCAL", QString::fromLatin1(kLanguageKey), "USA");
    f.Make();
    ASSERT_TRUE(f.form->IsEnglishLayout());
    f.Type({QStringLiteral("E1"), QStringLiteral("John")});
    f.form->m_editLastName->setText(QStringLiteral("Smith"));
    f.form->m_comboHomeArea->setEditText(QStringLiteral("02"));
    f.form->m_editHomeMiddle->setText(QStringLiteral("111"));
    f.form->m_editHomeLast->setText(QStringLiteral("555-0100"));
    f.form->m_editMobileMiddle->setText(QStringLiteral("222"));
    f.form->m_editMobileLast->setText(QStringLiteral(""));
    f.form->OnBnClickedRegister();
    const PATIENT_TABLE o = f.OrderNow();
    ASSERT_FALSE(o.PATIENT_APPLYNO.isEmpty());
    EXPECT_EQ(o.PATIENT_NAME, "John Smith");
    EXPECT_EQ(o.PATIENT_PHON1, "555-0100");
    EXPECT_EQ(o.PATIENT_PHON2, "");
    EXPECT_EQ(f.Result(), FormOnDb::Shown(GetMultiString(19, 64) + "E1" + GetMultiString(19, 65) + "John Smith"));
}

// An order number that is already taken is reported in the result box, not in a message box. The
// stored row, the INI and the typed fields must all stay as they were, so that the user can simply
// register again.
TEST(Registration, ADuplicateOrderNumberKeepsTheFields)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    PATIENT_TABLE first;
    // This is the number the form will build from the unmoved clock. The test must not call Tick,
    // or the two numbers would no longer collide.
    first.PATIENT_APPLYNO = QStringLiteral("0261213224005123");
    first.PATIENT_ID = QStringLiteral("OTHER");
    first.PATIENT_NAME = QStringLiteral("Earlier");
    ASSERT_TRUE(InsertOrder(f.bdb.db, first));
    // A known value in the INI shows that a failed insert does not overwrite the last order
    // number.
    FormOnDb::SetIni("New Exam", "ApplyNO", "before");

    f.Type({QStringLiteral("D1"), QStringLiteral("Park")});
    f.form->m_editAddress->setPlainText(QStringLiteral("Busan"));
    f.form->OnBnClickedRegister();

    EXPECT_EQ(f.Result(),
              FormOnDb::Shown(GetMultiString(19, 66) + QStringLiteral("\r\nInput failed : ID - D1 / Name - Park")));
    EXPECT_TRUE(f.boxes.calls().empty());
    // OrderNow finds the row inserted above, which shows that the failed registration did not
    // replace it.
    EXPECT_EQ(f.OrderNow().PATIENT_ID, "OTHER");
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "New Exam", "ApplyNO"), "before");
    EXPECT_EQ(f.form->m_editChartNo->text(), "D1");
    EXPECT_EQ(f.form->m_editName->text(), "Park");
    EXPECT_EQ(f.form->m_editAddress->toPlainText(), "Busan");
    EXPECT_EQ(f.form->m_comboYear->currentText(), "1980");
}

TEST(Registration, AnotherInsertFailureShowsTheServerText)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    // With only the order table gone, the chart number check against the patient table still
    // succeeds, and the failure comes from the insert itself.
    ASSERT_TRUE(f.bdb.Exec(QStringLiteral("DROP TABLE orderlist")));
    f.Type({QStringLiteral("F1"), QStringLiteral("Choi")});
    f.form->OnBnClickedRegister();
    // This message differs from the one for a duplicate order number, so the form has to tell the
    // two failures apart.
    const QString head = FormOnDb::Shown(GetMultiString(19, 67) + QStringLiteral(" : ID - F1 / Name - Choi\r\n"));
    EXPECT_TRUE(f.Result().startsWith(head)) << f.Result().toStdString();
    EXPECT_GT(f.Result().size(), head.size());  // the server's error text follows
    EXPECT_TRUE(f.Result().contains(QLatin1String("orderlist"), Qt::CaseInsensitive)) << f.Result().toStdString();
    EXPECT_EQ(f.form->m_editChartNo->text(), "F1");
}

// When the chart number cannot be checked, the form must not go on as if it were free. It shows a
// box, puts an error text into the result box, keeps the fields and records no order number.
TEST(Registration, AFailedChartNumberCheckShowsTheErrorAndStops)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    f.Type({QStringLiteral("C1"), QStringLiteral("Jung")});
    // Closing the connection after the form is filled makes the check the step that fails.
    f.bdb.db.Close();
    f.form->OnBnClickedRegister();
    EXPECT_EQ(OnlyBox(f.boxes), Box(20, 94, 20, 3));
    EXPECT_FALSE(f.Result().isEmpty());
    EXPECT_EQ(f.form->m_editChartNo->text(), "C1");
    EXPECT_TRUE(tz::IniFile::ReadString(GetMainIniPath(), "New Exam", "ApplyNO").isEmpty());
}

// The proposal is the smallest free number from 1 upwards, not the highest plus one: 1, 2 and 4
// give 3, and a lone 2 gives 1. The order of the rows does not matter. Numbers that are not
// exactly eight digits, such as "123", "A0000001" or "0000001A", neither take a place nor stop the
// search.
TEST(AutoChartNumber, FillsTheLowestGapAmongEightDigitNumbers)
{
    const struct {
        QStringList ids;
        QString next;
    } cases[] = {
        {{"00000001", "00000002", "00000004"}, "00000003"},
        {{"00000003", "00000001", "00000002"}, "00000004"},
        {{}, "00000001"},
        {{"123", "A0000001", "00000001"}, "00000002"},
        {{"00000001", "0000001A", "00000002"}, "00000003"},
        {{"00000002"}, "00000001"},
    };
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    for (const auto& c : cases) {
        // The cases share one database, so the numbers of the previous case have to be removed
        // first.
        ASSERT_TRUE(f.bdb.Exec(QStringLiteral("DELETE FROM patient")));
        for (const QString& id : c.ids)
            ASSERT_TRUE(f.AddPatient(id, QStringLiteral("P")));
        f.form->SetAutoChartNumber();
        EXPECT_EQ(f.form->m_editChartNo->text(), c.next) << c.ids.join(',').toStdString();
    }
}

// If the numbers cannot be read, no proposal is made: the text in the box stays and no message
// appears. Proposing 00000001 instead could hit an existing patient.
TEST(AutoChartNumber, AFailedQueryLeavesTheBox)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    ASSERT_TRUE(f.bdb.Exec(QStringLiteral("DROP TABLE patient")));
    f.form->m_editChartNo->setText(QStringLiteral("KEEP"));
    f.form->SetAutoChartNumber();
    EXPECT_EQ(f.form->m_editChartNo->text(), "KEEP");
    EXPECT_TRUE(f.boxes.calls().empty());
}

TEST(StaffList, ListsTheStaffButTheAdministrator)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    const char* const staff[][2] = {{"kim", "Dr. Kim"}, {"administrator", "Admin"}, {"lee", "Dr. Lee"}};
    // REPLACE INTO overwrites a row with the same key instead of failing, so the test also works
    // if the schema already brings one of these accounts.
    for (const auto& s : staff)
        ASSERT_TRUE(f.bdb.Exec(QStringLiteral("REPLACE INTO staff (staff_id, staff_pwd, staff_name) VALUES (?, ?, ?)"),
                               {s[0], "x", s[1]}));
    // The expected list comes from ReadStaffNames, so the test does not fix an order of its own.
    // The two checks after it make sure that the list is useful for the comparison: a doctor is in
    // it and the administrator is not.
    QStringList expected;
    ASSERT_TRUE(ReadStaffNames(f.bdb.db, &expected));
    ASSERT_TRUE(expected.contains("Dr. Kim"));
    ASSERT_FALSE(expected.contains("Admin"));

    // An old entry that must disappear, which shows that loading replaces the list and does not
    // add to it.
    f.form->m_comboDoctor->addItem(QStringLiteral("stale"));
    f.form->LoadStaffList();
    EXPECT_EQ(f.form->StaffList(), expected);
    // A QComboBox selects its first entry when it is filled from empty, so the loader has to clear
    // the choice or an order would silently get the first doctor.
    EXPECT_TRUE(f.form->m_comboDoctor->currentText().isEmpty());
}

// The list is emptied only once new names have been read, so a failed query leaves the old names
// usable.
TEST(StaffList, AFailedQueryLeavesTheBox)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    f.form->m_comboDoctor->addItems({QStringLiteral("Dr. A"), QStringLiteral("Dr. B")});
    ASSERT_TRUE(f.bdb.Exec(QStringLiteral("DROP TABLE staff")));
    f.form->LoadStaffList();
    EXPECT_EQ(f.form->StaffList(), QStringList({"Dr. A", "Dr. B"}));
}

// A reset clears the entry fields but keeps the sex, the last name and the result text, then moves
// the focus to the chart number for the next patient. The second half registers directly
// afterwards to show what the cleared boxes store.
TEST(Reset, EmptiesTheFieldsButSexResultAndLastName)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    f.SetExamEntries({QStringLiteral("(none)"), QStringLiteral("Pano")});
    f.form->m_comboDoctor->addItem(QStringLiteral("Dr. Kim"));
    f.form->resize(400, 900);
    // The form is shown and activated because the test also checks where the keyboard focus ends
    // up.
    f.form->show();
    f.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.form.get()));

    f.Type({});
    f.form->m_editLastName->setText(QStringLiteral("Gil-dong"));
    f.form->m_comboSex->setCurrentIndex(1);
    f.form->m_editAddress->setPlainText(QStringLiteral("Busan"));
    f.form->m_comboHomeArea->setCurrentIndex(0);
    f.form->m_editHomeMiddle->setText(QStringLiteral("1"));
    f.form->m_editHomeLast->setText(QStringLiteral("2"));
    f.form->m_editMobileMiddle->setText(QStringLiteral("3"));
    f.form->m_editMobileLast->setText(QStringLiteral("4"));
    f.form->m_editResidentFront->setText(QStringLiteral("800307"));
    f.form->m_editResidentBack->setText(QStringLiteral("2345674"));  // keeps the second sex entry
    f.form->m_comboDoctor->setCurrentIndex(0);
    f.form->m_comboExam->setCurrentIndex(1);
    f.form->m_editResult->setPlainText(QStringLiteral("earlier result"));
    // Puts the focus on another control first, so that the check at the end can only pass if the
    // reset moves it.
    f.form->m_btnRegister->setFocus();

    f.form->OnBnClickedReset();

    for (QLineEdit* e : {f.form->m_editChartNo, f.form->m_editName, f.form->m_editHomeMiddle, f.form->m_editHomeLast,
                         f.form->m_editMobileMiddle, f.form->m_editMobileLast, f.form->m_editResidentFront,
                         f.form->m_editResidentBack})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_TRUE(f.form->m_editAddress->toPlainText().isEmpty());
    // The exam box is left without any text here, not on its "(none)" entry.
    for (QComboBox* c : {f.form->m_comboYear, f.form->m_comboMonth, f.form->m_comboDay, f.form->m_comboHomeArea,
                         f.form->m_comboMobile, f.form->m_comboDoctor, f.form->m_comboExam})
        EXPECT_TRUE(c->currentText().isEmpty()) << c->objectName().toStdString();
    EXPECT_EQ(f.form->m_comboSex->currentIndex(), 1);
    EXPECT_EQ(f.form->m_editLastName->text(), "Gil-dong");
    EXPECT_EQ(f.Result(), "earlier result");
    EXPECT_EQ(f.form->focusWidget(), f.form->m_editChartNo);

    // Registering after a reset stores no exam name and no doctor.
    f.Type({QStringLiteral("R1"), QStringLiteral("Yoon")});
    f.form->OnBnClickedRegister();
    const PATIENT_TABLE o = f.OrderNow();
    ASSERT_FALSE(o.PATIENT_APPLYNO.isEmpty());
    EXPECT_EQ(o.PATIENT_EXAMNAME, "");
    EXPECT_EQ(o.PATIENT_DOCTOR, "");
    // No resident number was typed this time, so the sex comes from the second entry that the
    // reset left selected.
    EXPECT_EQ(o.PATIENT_SEX, "F");
}
