// The free search of the search form against seeded patients: each field's match rule, the exact mode and the
// zero-fill, the image-kind filter with and without the study-date range, the birth date used once per change, the
// age write-back, and what an empty result and a failed statement leave behind.
#include "SearchFormTestCommon.h"

#include <functional>

namespace {

// The rows are chosen in near pairs, so that a wrong match rule shows up as one patient too many:
// "123" beside "00000123", "50%" beside "50x", "a_b" beside "axb", and doctor "Kim" beside
// "Kimberly". Changing a value here can quietly take the point out of a case below.
struct Seed {
    const char* id;
    const char* name;
    const char* doctor;
    const char* phone1;
    const char* phone2;
    const char* pid;
    const char* sex;
    const char* birth;  // ages as of the fixed clock (2024-06-15) are stored with them
    const char* age;
    const char* input;  // INPUT_DTTM and LAST_STUDY_DTTM
};

// Listed newest first: F, E, D, C, B, A.
const Seed kSeeds[] = {
    {"00000123", "Kim Minsu", "Kim", "010-1234-5678", "", "8001011234567", "M", "19800101", "44", "2024-01-01 10:00:00"},
    {"123", "Lee Jiwon", "Kimberly", "", "02*555", "9002022345678", "F", "19900202", "34", "2024-01-02 10:00:00"},
    {"1234", "Park 50%", "Park", "", "", "", "M", "20000303", "24", "2024-01-03 10:00:00"},
    {"00001234", "Park 50x", "Kim", "", "", "", "F", "20100404", "14", "2024-01-04 10:00:00"},
    {"12994", "Choi a_b", "", "", "", "", "F", "19700505", "54", "2024-01-05 10:00:00"},
    {"5678", "Choi axb", "", "", "", "", "M", "19600606", "64", "2024-01-06 10:00:00"},
};

// GoogleTest builds a new fixture for each test, so SetUp runs again every time and the tests do
// not depend on their order.
class PatientSearch : public ::testing::Test {
protected:
    SearchFormOnDb f;
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so no test searches a
        // half-filled database.
        ASSERT_TRUE(f.panel.bdb.ready);
        for (const Seed& s : kSeeds) {
            PATIENT_TABLE p = MakePatient(s.id, s.name);
            p.PATIENT_DOCTOR = s.doctor;
            p.PATIENT_PHON1 = s.phone1;
            p.PATIENT_PHON2 = s.phone2;
            p.PATIENT_PID = s.pid;
            p.PATIENT_SEX = s.sex;
            p.PATIENT_BIRTH_DATE = s.birth;
            p.PATIENT_AGE = s.age;
            ASSERT_TRUE(InsertPatient(f.panel.bdb.db, p, s.input)) << s.id;
        }
        // Only the first three patients get images: a panorama and an intra-oral one on January 10
        // and a CT on March 1. The other three have none, which is how the cases tell "any image"
        // from "no image condition".
        ASSERT_TRUE(f.panel.AddImageType("01", "00", "CT"));
        ASSERT_TRUE(f.panel.AddImageType("03", "00", "PANORAMA"));
        ASSERT_TRUE(f.panel.AddImageType("05", "01", "IO"));
        ASSERT_TRUE(f.panel.AddImage(MakeImageRow("00000123", "1.1", "a.dcm", "03", "00", "20240110")));
        ASSERT_TRUE(f.panel.AddImage(MakeImageRow("123", "1.2", "b.dcm", "01", "00", "20240301")));
        ASSERT_TRUE(f.panel.AddImage(MakeImageRow("1234", "1.3", "c.dcm", "05", "01", "20240110")));
        SetKinds(true, {});
    }
    // [ExtendedSearch]: All Image, or the kinds by their keys.
    void SetKinds(bool all, const QStringList& keys)
    {
        // Each flag is written on every call, zeros included, so the kinds of an earlier case
        // cannot linger. The reload comes last because the form has to take over the finished set.
        f.SetIni("ExtendedSearch", kIniAllImage, all ? "1" : "0");
        for (int i = 0; i < kSearchKindCount; ++i)
            f.SetIni("ExtendedSearch", SearchKinds()[i].iniKey, keys.contains(SearchKinds()[i].iniKey) ? "1" : "0");
        f.search->LoadExtendedSearchFilter();
    }
    void SetStudyRange(QDate from, QDate to)
    {
        // A search unticks this box again, so every search with a range needs its own call.
        f.StudyBox()->setChecked(true);
        f.Date(1010)->setDate(from);
        f.Date(1012)->setDate(to);
    }
};

// One search and its outcome. The expected chart numbers are compared in list order, newest first,
// so a wrong order fails as well.
struct Criteria {
    const char* what;
    int exact;           // "Exact match"
    const char* zeroFill;  // "zerofill_flag" ("" leaves it unset)
    std::function<void(SearchFormOnDb&)> fill;
    QStringList expected;
};

// All cases share one form and rely on each search clearing the fields. The checks at the end of
// the loop pin a leftover on the case that caused it rather than on the next one.
TEST_F(PatientSearch, EachFieldFindsWhatItsRuleSays)
{
    // The returned function outlives this call, so it holds id and t by value. Only the pointer is
    // copied, which is enough for string literals.
    auto text = [](int id, const char* t) { return [id, t](SearchFormOnDb& s) { s.Edit(id)->setText(t); }; };
    // Zero-fill counts the star as a character: "12*4" becomes "000012*4", eight long, which fits
    // 00001234 but not 1234. Outside exact mode the pattern stays "12*4" and must fit from the
    // first character, so 12994 and 1234 are found and 00001234 is not.
    const std::vector<Criteria> cases = {
        {"all fields empty: everybody, newest first", 0, "", [](SearchFormOnDb&) {},
         {"5678", "12994", "00001234", "1234", "123", "00000123"}},
        {"chart number anywhere, no zeros outside exact mode", 0, "1", text(1017, "123"),
         {"00001234", "1234", "123", "00000123"}},
        {"exact chart number without zero-fill", 1, "0", text(1017, "123"), {"123"}},
        {"exact chart number zero-filled to 8", 1, "1", text(1017, "123"), {"00000123"}},
        {"an eight-character chart number is sought unchanged", 1, "1", text(1017, "00001234"), {"00001234"}},
        {"12*4 outside exact mode", 0, "1", text(1017, "12*4"), {"12994", "1234"}},
        {"12*4 zero-filled in exact mode", 1, "1", text(1017, "12*4"), {"00001234"}},
        {"name with a star", 0, "", text(1008, "Park*"), {"00001234", "1234"}},
        {"name anywhere", 0, "", text(1008, "Jiw"), {"123"}},
        {"exact name is the whole name", 1, "", text(1008, "Lee Jiwon"), {"123"}},
        {"typed % is a plain character", 0, "", text(1008, "50%"), {"1234"}},
        {"typed _ is a plain character", 0, "", text(1008, "a_b"), {"12994"}},
        {"doctor Kim is only Kim", 0, "", text(1021, "Kim"), {"00001234", "00000123"}},
        {"doctor Kim in exact mode too", 1, "", text(1021, "Kim"), {"00001234", "00000123"}},
        {"doctor Kim* starts with Kim", 0, "", text(1021, "Kim*"), {"00001234", "123", "00000123"}},
        {"phone in either number", 0, "", text(1009, "1234"), {"00000123"}},
        {"phone star outside exact mode is plain", 0, "", text(1009, "02*555"), {"123"}},
        {"phone star in exact mode is plain", 1, "", text(1009, "02*555"), {"123"}},
        {"exact phone is the whole number", 1, "", text(1009, "02"), {}},
        {"resident number by its digits", 0, "", text(1020, "12-3"), {"00000123"}},
        {"exact resident number", 1, "", text(1020, "800101-1234567"), {"00000123"}},
        {"age by its digits", 0, "", text(1023, "4-4"), {"00000123"}},
        {"sex", 0, "", [](SearchFormOnDb& s) { s.Sex()->setCurrentIndex(2); }, {"12994", "00001234", "123"}},
        {"fields together", 0, "", [](SearchFormOnDb& s) {
             // The chart number alone would also find 00001234, who is stored as F. Sex index 1
             // stands for M and leaves only 1234.
             s.Edit(1017)->setText("1234");
             s.Sex()->setCurrentIndex(1);
         }, {"1234"}},
    };
    for (const Criteria& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings outlast a case, so all three are written anew before every search.
        f.SetIni("SETTING", "Exact match", QString::number(c.exact));
        f.SetIni("SETTING", "zerofill_flag", c.zeroFill);
        f.SetIni("SETTING", "zerofill_digit", "8");
        c.fill(f);
        f.Search();
        EXPECT_EQ(f.Listed(), c.expected);
        EXPECT_TRUE(f.boxes.calls().empty());
        // Every search empties the fields, found or not.
        for (int id : {1017, 1008, 1009, 1020, 1021, 1023})
            EXPECT_TRUE(f.Edit(id)->text().isEmpty()) << id;
        // Index 0 sets no condition on sex: the first case searches with it and lists both M and
        // F.
        EXPECT_EQ(f.Sex()->currentIndex(), 0);
    }
}

// The two dates count only when dated is set; the other cases leave them as null dates.
struct KindCase {
    const char* what;
    bool all;
    QStringList kinds;
    bool dated;
    QDate from, to;
    QStringList expected;
};

TEST_F(PatientSearch, ImageKindsAndStudyDates)
{
    const QDate feb(2024, 2, 1), apr(2024, 4, 1), jan1(2024, 1, 1), jan31(2024, 1, 31);
    // With no kind set, the range decides whether images matter. Without it all six patients are
    // listed, even the three who have no image; with January 1 to 31 only the two with an image on
    // January 10 remain.
    const std::vector<KindCase> cases = {
        {"CT or panorama", false, {"CT", "Panorama"}, false, {}, {}, {"123", "00000123"}},
        {"CT or panorama in the range", false, {"CT", "Panorama"}, true, feb, apr, {"123"}},
        {"the pickers the other way round", false, {"CT", "Panorama"}, true, apr, feb, {"123"}},
        {"intra-oral only", false, {"Intra-Oral Sensor"}, false, {}, {}, {"1234"}},
        {"a kind nobody has", false, {"TMJ"}, false, {}, {}, {}},
        {"no kind set counts every image: no image condition", false, {}, false, {}, {},
         {"5678", "12994", "00001234", "1234", "123", "00000123"}},
        {"no kind set with a range: any image in it", false, {}, true, jan1, jan31, {"1234", "00000123"}},
        {"all images with a range", true, {}, true, jan1, jan31, {"1234", "00000123"}},
        {"all images without a range", true, {}, false, {}, {},
         {"5678", "12994", "00001234", "1234", "123", "00000123"}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetKinds(c.all, c.kinds);
        // Undated cases leave the box alone and depend on the previous search having unticked it,
        // which the end of the loop checks.
        if (c.dated)
            SetStudyRange(c.from, c.to);
        f.Search();
        EXPECT_EQ(f.Listed(), c.expected);
        // The range is switched off after the search.
        EXPECT_FALSE(f.StudyBox()->isChecked());
        EXPECT_FALSE(f.Date(1010)->isEnabled());
    }
}

TEST_F(PatientSearch, BirthDateCountsOncePerPickerChange)
{
    // The date edit signals only a real change, so the dates set in this test must differ from the
    // one the picker already shows.
    f.Date(1467)->setDate(QDate(1990, 2, 2));
    ASSERT_EQ(f.search->m_bBirthDateChanged, 1);
    f.Search();
    EXPECT_EQ(f.Listed(), QStringList{"123"});
    EXPECT_EQ(f.search->m_bBirthDateChanged, 0);
    // The picker keeps its date, but the second search no longer uses it.
    EXPECT_EQ(f.Date(1467)->date(), QDate(1990, 2, 2));
    f.Search();
    // All six seeds return because the earlier search has used up the flag and every other field
    // is empty.
    EXPECT_EQ(f.Listed().size(), 6);
    // A new change counts again.
    f.Date(1467)->setDate(QDate(1980, 1, 1));
    f.Search();
    EXPECT_EQ(f.Listed(), QStringList{"00000123"});
}

TEST_F(PatientSearch, StaleAgeIsRewrittenOddBirthDatesAreLeft)
{
    // Born 1980-01-01, S1 is 44 on the fixed clock's 2024-06-15, so the stored 3 is out of date.
    // S2 has only a year and S3 a month 13, so no age can be worked out and the stored values must
    // stay.
    ASSERT_TRUE(f.AddPatient("S1", "Stale", "19800101", "3", "2024-02-01 10:00:00"));
    ASSERT_TRUE(f.AddPatient("S2", "Year only", "1990", "7", "2024-02-02 10:00:00"));
    ASSERT_TRUE(f.AddPatient("S3", "No such day", "19901340", "9", "2024-02-03 10:00:00"));
    const struct {
        const char* id;
        const char* age;
    } expected[] = {{"S1", "44"}, {"S2", "7"}, {"S3", "9"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        f.Edit(1017)->setText(e.id);
        f.Search();
        // This has to be fatal, since the lines below read row 0 without checking that it exists.
        ASSERT_EQ(f.Listed(), QStringList{e.id});
        CListCtrlPat* list = f.panel.form.PatientList();
        // The new age must reach three places: the record behind the row, the visible cell and the
        // database row.
        EXPECT_EQ(list->RecordOfRow(0)->PATIENT_AGE, e.age);
        EXPECT_EQ(list->topLevelItem(0)->text(4).trimmed(), e.age);
        EXPECT_EQ(f.panel.bdb.Value("SELECT PATIENT_AGE FROM patient WHERE PATIENT_ID = ?", {e.id}), e.age);
    }
}

TEST_F(PatientSearch, ListedRecordsCarryEveryColumn)
{
    // SetUp assigns none of these three columns itself, so they are given values here that a
    // search leaving out a column could not return.
    ASSERT_TRUE(f.panel.bdb.Exec("UPDATE patient SET PATIENT_ENAME = 'Minsu Kim', PATIENT_IPDOPD = 'I', "
                                 "MIGRATE_STATE = 'M' WHERE PATIENT_ID = '00000123'"));
    f.Edit(1008)->setText("Kim Minsu");
    f.Search();
    ASSERT_EQ(f.Listed(), QStringList{"00000123"});
    const PATIENT_TABLE* r = f.panel.form.PatientList()->RecordOfRow(0);
    EXPECT_EQ(r->PATIENT_ENAME, "Minsu Kim");
    EXPECT_EQ(r->PATIENT_IPDOPD, "I");
    EXPECT_EQ(r->MIGRATE_STATE, "M");
    EXPECT_EQ(r->PATIENT_PHON1, "010-1234-5678");
}

TEST_F(PatientSearch, NobodyFoundEmptiesListAndFieldsWithoutABox)
{
    // The list is filled first; otherwise its being empty after the second search would prove
    // nothing.
    f.Search();
    ASSERT_EQ(f.Listed().size(), 6);
    f.Edit(1017)->setText("nobody");
    f.Edit(1008)->setText("Nobody");
    f.Search();
    EXPECT_TRUE(f.Listed().isEmpty());
    EXPECT_TRUE(f.boxes.calls().empty());
    EXPECT_TRUE(f.Edit(1017)->text().isEmpty());
    EXPECT_TRUE(f.Edit(1008)->text().isEmpty());
}

TEST_F(PatientSearch, FailedStatementShowsDbErrorAndKeepsFields)
{
    ASSERT_TRUE(f.panel.bdb.Exec("DROP TABLE patient"));
    f.Edit(1017)->setText("123");
    f.Edit(1008)->setText("Kim");
    f.Search();
    const auto calls = f.boxes.calls();
    // Fatal, because the next lines index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "DB Error");
    const QString head = GetMultiString(20, 73) + "\r\n";
    EXPECT_TRUE(calls[0].text.startsWith(head)) << calls[0].text.toStdString();
    // Strictly longer than the heading, since the heading alone would also pass the check above.
    EXPECT_GT(calls[0].text.size(), head.size());  // the server's error text follows
    EXPECT_TRUE(f.Listed().isEmpty());
    // Unlike a search that merely finds nobody, a failed one leaves the input in place, so it can
    // be repeated without retyping.
    EXPECT_EQ(f.Edit(1017)->text(), "123");
    EXPECT_EQ(f.Edit(1008)->text(), "Kim");
}

TEST_F(PatientSearch, FilterMarkFollowsTheKinds)
{
    // No search runs in this test: loading the filter alone must update both the codes and the
    // button's mark.
    SetKinds(false, {"Cephalo"});
    // SetUp registers no image type "04", so the code cannot come from the image types stored
    // there.
    EXPECT_EQ(f.search->ImageTypeCodes(), QStringList{"04"});
    EXPECT_EQ(qobject_cast<QPushButton*>(f.search->Control(1022))->text(), FilteredImagesMark());
    SetKinds(false, {});
    EXPECT_EQ(qobject_cast<QPushButton*>(f.search->Control(1022))->text(), AllImagesMark());
    // All Image overrides a kind that is still set: no codes are left and the mark returns to that
    // for all images.
    SetKinds(true, {"Cephalo"});
    EXPECT_TRUE(f.search->ImageTypeCodes().isEmpty());
    EXPECT_EQ(qobject_cast<QPushButton*>(f.search->Control(1022))->text(), AllImagesMark());
}

}  // namespace
