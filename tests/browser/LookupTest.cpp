// The registration form's look-up of existing patients and the filling of the form from one of them.
#include "RegistrationTestCommon.h"

#include "CPatSelDlg.h"
#include "MessageBox.h"

#include <QTreeWidget>

namespace {

// Runs the registration form's search against a database of four patients, and fills the form from
// hand-made records. Search puts the texts into the chart number and name boxes and calls the
// handler directly. One match fills the form at once, several go through m_fnRunChoice, which the
// tests replace with a function that drives or refuses the dialog, and no match leaves a message
// in the result box. FillFromPatient is then tested alone for its splitting rules. Expected ages
// count from 2026-12-13.
PATIENT_TABLE Patient(const QString& id, const QString& name, const QString& sex, const QString& birth)
{
    PATIENT_TABLE p = MakePatient(id, name);
    p.PATIENT_SEX = sex;
    p.PATIENT_BIRTH_DATE = birth;
    return p;
}

// The summary the result box shows for a found patient.
QString Summary(const QString& id, const QString& name, const QString& sex, const QString& age)
{
    // Each value is followed by its own label, and the labels stay when a value is empty, so an
    // unfilled patient still gives a summary of several lines.
    return FormOnDb::Shown(GetMultiString(19, 70) + "\r\n" + id + GetMultiString(8, 1) + "\r\n" + name
                           + GetMultiString(8, 2) + "\r\n" + sex + GetMultiString(8, 8) + "\r\n" + age
                           + GetMultiString(8, 9));
}

// The names overlap on purpose: "Kim" is the start of "Kimura" and, but for case, the end of
// "Akim", so a search that matched parts of names would find too many. The birth date "2001" is
// there to have a patient without an age.
struct LookupOnDb : FormOnDb {
    LookupOnDb()
    {
        const PATIENT_TABLE rows[] = {
            Patient("00000001", "Kim", "M", "19800307"),
            Patient("00000002", "Kimura", "F", "19901214"),
            Patient("00000003", "Akim", "O", "2001"),
            Patient("00000004", "Lee", "F", "19751231"),
        };
        ready = bdb.ready;
        // Stops inserting after the first failure and keeps it in ready. A constructor cannot use
        // ASSERT, so each test on this fixture asserts ready before it searches.
        for (const PATIENT_TABLE& p : rows)
            ready = ready && InsertPatient(bdb.db, p, QString());
        // The dialog must not open unless a test expects it.
        form->m_fnRunChoice = [this](CPatSelDlg&) {
            // Counts the call and answers as if the user had cancelled, so a test that did not
            // expect the dialog neither blocks nor gets its form filled.
            ++unexpectedChoices;
            return int(QDialog::Rejected);
        };
    }
    void Search(const QString& id, const QString& name)
    {
        form->m_editChartNo->setText(id);
        form->m_editName->setText(name);
        form->OnBnClickedSearch();
    }
    bool ready = false;
    int unexpectedChoices = 0;
};

}  // namespace

// Without a star the whole text must be equal: "0000000" finds nobody though all four chart
// numbers start with it. A star stands for any run of characters, so "K*a" finds Kimura alone.
// Filled boxes are combined, and "00000002" with "Kim" fails although each fits some patient.
TEST(Lookup, ComparesWholeTextsOrStarPatternsAndBothBoxes)
{
    LookupOnDb f;
    ASSERT_TRUE(f.ready);
    const struct {
        QString id, name;
        QString found;  // the chart number filled in; empty when none was found
    } cases[] = {
        {"", "Kim", "00000001"},         // equality: Kimura and Akim are not Kim
        {"", "Kimu*", "00000002"},
        {"", "*ura", "00000002"},
        {"", "A*", "00000003"},
        {"", "K*a", "00000002"},
        {"00000002", "Kimura", "00000002"},
        {"00000004", "", "00000004"},
        {"00000002", "Kim", ""},         // both must hold
        {"0000000", "", ""},
    };
    for (const auto& c : cases) {
        // The old text shows that a search replaces the contents of the result box instead of
        // adding to them.
        f.form->m_editResult->setPlainText(QStringLiteral("earlier"));
        f.Search(c.id, c.name);
        const std::string what = (c.id + "/" + c.name).toStdString();
        EXPECT_EQ(f.form->m_labelResult->text(), GetMultiString(19, 69)) << what;
        if (c.found.isEmpty()) {
            // The message has a second part when the name box was empty. Of the two misses in the
            // table, "0000000" without a name gets it and "00000002" with "Kim" does not.
            EXPECT_EQ(f.Result(),
                      FormOnDb::Shown(GetMultiString(19, 45) + (c.name.isEmpty() ? GetMultiString(19, 71) : QString())))
                << what;
            EXPECT_EQ(f.form->m_editChartNo->text(), c.id) << what;
        } else {
            EXPECT_EQ(f.form->m_editChartNo->text(), c.found) << what;
            EXPECT_TRUE(f.Result().startsWith(FormOnDb::Shown(GetMultiString(19, 70)))) << what;
        }
    }
    EXPECT_EQ(f.unexpectedChoices, 0);
    EXPECT_TRUE(f.boxes.calls().empty());
}

TEST(Lookup, BothBoxesEmptyAsksForInputWithoutAQuery)
{
    LookupOnDb f;
    ASSERT_TRUE(f.ready);
    // With the table gone, a query would fail and raise a message box, as the next test shows. No
    // box at the end therefore means that no query was sent.
    ASSERT_TRUE(f.bdb.Exec(QStringLiteral("DROP TABLE patient")));
    f.form->m_labelResult->setText(GetMultiString(7, 16));
    f.Search(QString(), QString());
    EXPECT_EQ(f.Result(), FormOnDb::Shown(GetMultiString(19, 68)));
    EXPECT_EQ(f.form->m_labelResult->text(), GetMultiString(7, 16));
    EXPECT_TRUE(f.boxes.calls().empty());
}

TEST(Lookup, AFailedQueryShowsTheErrorAndKeepsTheFields)
{
    LookupOnDb f;
    ASSERT_TRUE(f.ready);
    ASSERT_TRUE(f.bdb.Exec(QStringLiteral("DROP TABLE patient")));
    f.Search(QString(), QStringLiteral("Kim"));
    const auto calls = f.boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 23)));
    // Longer than the fixed opening, so the box also carries something about the error itself.
    EXPECT_GT(calls[0].text.size(), GetMultiString(20, 23).size());
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 22));
    EXPECT_EQ(f.form->m_editName->text(), "Kim");
    EXPECT_TRUE(f.Result().isEmpty());
}

TEST(Lookup, SeveralMatchesOpenTheChoiceAndFillFromThePick)
{
    LookupOnDb f;
    ASSERT_TRUE(f.ready);
    QStringList listed;
    f.form->m_fnRunChoice = [&listed](CPatSelDlg& dialog) {
        // Plays the user without running the dialog's event loop: OnInitDialog fills the list, the
        // row is selected, and OnBnClickedOk takes the selection and sets the result. Selecting
        // needs the filled list, and OK needs the selection, so the order matters.
        dialog.OnInitDialog();
        QTreeWidget* list = dialog.List();
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            listed << list->topLevelItem(r)->text(0) + "/" + list->topLevelItem(r)->text(4);
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            if (list->topLevelItem(r)->text(0) == "00000002")
                list->topLevelItem(r)->setSelected(true);
        dialog.OnBnClickedOk();
        return dialog.result();
    };
    f.Search(QString(), QStringLiteral("*im*"));
    // Sorted because the test makes no demand on the order of the rows in the dialog.
    listed.sort();
    // Ages on 2026-12-13: the day before the second patient's birthday; an unreadable birth date has none.
    EXPECT_EQ(listed, QStringList({"00000001/46", "00000002/35", "00000003/"}));
    EXPECT_EQ(f.form->m_editChartNo->text(), "00000002");
    EXPECT_EQ(f.form->m_editName->text(), "Kimura");
    EXPECT_EQ(f.form->m_comboSex->currentIndex(), 1);
    EXPECT_EQ(f.form->m_comboYear->currentText(), "1990");
    EXPECT_EQ(f.form->m_comboMonth->currentText(), "12");
    EXPECT_EQ(f.form->m_comboDay->currentText(), "14");
    EXPECT_EQ(f.Result(), Summary("00000002", "Kimura", "F", "35"));
}

// The pattern finds Kim and Kimura but not Akim, so two patients are offered. Cancelling leaves
// the boxes as typed, including the pattern in the name box, and the result box empty; the label
// above it has changed by then all the same.
TEST(Lookup, CancelInTheChoiceKeepsTheForm)
{
    LookupOnDb f;
    ASSERT_TRUE(f.ready);
    int shown = 0;
    f.form->m_fnRunChoice = [&shown](CPatSelDlg& dialog) {
        // The patients are handed over before the dialog is run, so they can be counted without
        // OnInitDialog.
        shown = dialog.QueuedPatients();
        return int(QDialog::Rejected);
    };
    f.form->m_comboYear->setEditText(QStringLiteral("1999"));
    f.Search(QString(), QStringLiteral("Kim*"));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(f.form->m_editName->text(), "Kim*");
    EXPECT_TRUE(f.form->m_editChartNo->text().isEmpty());
    EXPECT_EQ(f.form->m_comboYear->currentText(), "1999");
    EXPECT_TRUE(f.Result().isEmpty());
    EXPECT_EQ(f.form->m_labelResult->text(), GetMultiString(19, 69));
}

// OK with no row selected still counts as accepted, and the form is filled from an empty record.
// Unlike a cancel, this wipes the "Kim*" that was typed.
TEST(Lookup, OkWithoutAChoiceFillsEmptyValues)
{
    LookupOnDb f;
    ASSERT_TRUE(f.ready);
    f.form->m_fnRunChoice = [](CPatSelDlg& dialog) {
        dialog.OnInitDialog();
        dialog.OnBnClickedOk();
        return dialog.result();
    };
    f.Search(QString(), QStringLiteral("Kim*"));
    EXPECT_TRUE(f.form->m_editChartNo->text().isEmpty());
    EXPECT_TRUE(f.form->m_editName->text().isEmpty());
    EXPECT_EQ(f.Result(), Summary("", "", "", ""));
}

TEST(FillFromPatient, CopiesTheFieldsAndWritesTheSummary)
{
    FormOnDb f;
    f.form->resize(400, 900);
    f.form->show();
    f.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.form.get()));
    // Set up before the fill so that the exam name of the record, "Pano", has an entry to match in
    // the box.
    f.SetExamEntries({QStringLiteral("(none)"), QStringLiteral("Pano")});

    PATIENT_TABLE p = Patient("P77", "Han", "m", "19801213");
    p.PATIENT_ADDR = QStringLiteral("Seoul 1");
    p.PATIENT_PID = QStringLiteral("801213");  // too short: both resident boxes emptied
    p.PATIENT_DOCTOR = QStringLiteral("Dr. Kim");
    p.PATIENT_PHON1 = QStringLiteral("02-123-4567");
    p.PATIENT_PHON2 = QStringLiteral("010-9876-5432");
    p.PATIENT_EXAMNAME = QStringLiteral("Pano");
    // Filled beforehand, since empty boxes at the end would otherwise prove nothing.
    f.form->m_editResidentFront->setText(QStringLiteral("111111"));
    f.form->m_editResidentBack->setText(QStringLiteral("2222222"));

    f.form->FillFromPatient(p);

    EXPECT_EQ(f.form->m_editChartNo->text(), "P77");
    EXPECT_EQ(f.form->m_editName->text(), "Han");
    EXPECT_EQ(f.form->m_comboSex->currentIndex(), 0);  // "m" is male for the box
    EXPECT_EQ(f.form->m_comboYear->currentText(), "1980");
    EXPECT_EQ(f.form->m_comboMonth->currentText(), "12");
    EXPECT_EQ(f.form->m_comboDay->currentText(), "13");
    EXPECT_EQ(f.form->m_editAddress->toPlainText(), "Seoul 1");
    EXPECT_TRUE(f.form->m_editResidentFront->text().isEmpty());
    EXPECT_TRUE(f.form->m_editResidentBack->text().isEmpty());
    EXPECT_EQ(f.form->m_comboDoctor->currentText(), "Dr. Kim");
    EXPECT_EQ(f.form->m_comboHomeArea->currentText(), "02");
    EXPECT_EQ(f.form->m_editHomeMiddle->text(), "123");
    EXPECT_EQ(f.form->m_editHomeLast->text(), "4567");
    EXPECT_EQ(f.form->m_comboMobile->currentText(), "010");
    EXPECT_EQ(f.form->m_editMobileMiddle->text(), "9876");
    EXPECT_EQ(f.form->m_editMobileLast->text(), "5432");
    EXPECT_EQ(f.form->m_comboExam->currentText(), "Pano");
    // On the birthday itself the year is complete; the summary's sex is only an exact M or F.
    EXPECT_EQ(f.Result(), Summary("P77", "Han", "", "46"));
    // After the fill the focus waits on the register button.
    EXPECT_EQ(f.form->focusWidget(), f.form->m_btnRegister);
}

// The resident number is split after six characters once it has at least 13: 13 give 6 and 7, 14
// give 6 and 8, while 12 give nothing. A phone number needs two dashes, and its parts may be
// empty: "02--" fills only the area, "02-123" nothing.
TEST(FillFromPatient, EmptiesWhatTheRecordCannotFill)
{
    FormOnDb f;
    // Resident numbers that select no sex, year, month or day, so that only the split is seen.
    const struct {
        QString sex, birth, pid, phone1;
        // The box takes "M" and "m" as entry 0 and the other letters used here as entry 1, so "O"
        // also lands on 1. The summary shows an exact "M" or "F" and stays empty for "O" and "f".
        int sexEntry;
        // A birth date in the future gives the age "0", not a negative one. For 19751231 the
        // difference of the years is 51, but the birthday is still to come, so the age is 50.
        QString summarySex, age, front, back, area, middle, last;
    } cases[] = {
        {"O", "1980037", "", "0212345678", 1, "", "", "", "", "", "", ""},
        {"F", "", "xx13990234567", "02-123", 1, "F", "", "xx1399", "0234567", "", "", ""},
        {"M", "20270101", "xx139902345678", "02--", 0, "M", "0", "xx1399", "02345678", "02", "", ""},
        {"f", "19751231", "xx1399023456", "-55-66", 1, "", "50", "", "", "", "55", "66"},
    };
    for (const auto& c : cases) {
        // Leftovers from an earlier patient. A part the new record cannot supply must be emptied,
        // or the form would mix the data of two people.
        f.form->m_comboYear->setEditText(QStringLiteral("1999"));
        f.form->m_comboMonth->setEditText(QStringLiteral("01"));
        f.form->m_comboDay->setEditText(QStringLiteral("02"));
        f.form->m_comboHomeArea->setEditText(QStringLiteral("031"));
        f.form->m_editHomeMiddle->setText(QStringLiteral("1"));
        f.form->m_editHomeLast->setText(QStringLiteral("2"));
        PATIENT_TABLE p = Patient("X1", "Oh", c.sex, c.birth);
        p.PATIENT_PID = c.pid;
        p.PATIENT_PHON1 = c.phone1;
        f.form->FillFromPatient(p);
        const std::string what = (c.sex + "/" + c.birth + "/" + c.phone1).toStdString();
        EXPECT_EQ(f.form->m_comboSex->currentIndex(), c.sexEntry) << what;
        // A birth date that is not eight characters long empties all three boxes together:
        // "1980037" does not leave 1980 in the year.
        if (c.birth.size() != 8) {
            for (QComboBox* box : {f.form->m_comboYear, f.form->m_comboMonth, f.form->m_comboDay})
                EXPECT_TRUE(box->currentText().isEmpty()) << what;
        } else {
            EXPECT_EQ(f.form->m_comboYear->currentText(), c.birth.left(4)) << what;
        }
        EXPECT_EQ(f.form->m_editResidentFront->text(), c.front) << what;
        EXPECT_EQ(f.form->m_editResidentBack->text(), c.back) << what;
        EXPECT_EQ(f.form->m_comboHomeArea->currentText(), c.area) << what;
        EXPECT_EQ(f.form->m_editHomeMiddle->text(), c.middle) << what;
        EXPECT_EQ(f.form->m_editHomeLast->text(), c.last) << what;
        EXPECT_EQ(f.Result(), Summary("X1", "Oh", c.summarySex, c.age)) << what;
    }
}
