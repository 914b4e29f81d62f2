/*
 * Checks the patient functions against database tables: insert, read, search, update and delete,
 * with the image rows that some of them depend on. Tests put patients and images in through the
 * application's own insert functions, then adjust single columns with plain SQL where a date or
 * time matters. Results are mostly compared as lists of ids, sorted when the order is not under
 * test. Tests that provoke a failure drop a table first and then expect an error result, not an
 * empty one. The db connection, Run, Value and IsNull come from the DataDb fixture.
 */
#include "DataTestCommon.h"

#include "ImageData.h"
#include "PatientData.h"

#include <QDate>

#include <algorithm>
#include <set>

namespace {

// Fills just the fields that the searches look at. The others stay as PATIENT_TABLE creates them,
// and a test that needs one sets it on the returned record.
PATIENT_TABLE Patient(const QString& id, const QString& name, const QString& doctor = QString(),
                      const QString& phone1 = QString(), const QString& phone2 = QString())
{
    PATIENT_TABLE p;
    p.PATIENT_ID = id;
    p.PATIENT_NAME = name;
    p.PATIENT_DOCTOR = doctor;
    p.PATIENT_PHON1 = phone1;
    p.PATIENT_PHON2 = phone2;
    return p;
}

// The data comes in near pairs that tell literal text from wildcards: P01 and P02 differ only in
// "_" against "x", P03 and P04 only in "%" against "x", and the ids A_1 and AX1 do the same. Other
// names hold a quote, a backslash, brackets and "!", characters that can have a special meaning in
// a statement or a pattern. Changing a row here changes the expected ids of two tests.
std::vector<PATIENT_TABLE> SearchPeople()
{
    return {
        Patient("P01", "a_b", "Kim", "010-555-0001"),
        Patient("P02", "axb", "Kimura", QString(), "02-555-0002"),
        Patient("P03", "50%off", "Lee"),
        Patient("P04", "50xoff", "Lee"),
        Patient("P05", "김철수", "김의사", "010-1234-5678"),
        Patient("P06", "o'neil", "Kim"),
        Patient("P07", "back\\slash", "Park"),
        Patient("P08", "br[a]ket", "Park"),
        Patient("P09", "bang!x", "Park"),
        Patient("P10", "김영희", "Choi"),
        Patient("A_1", "plain", "Choi"),
        Patient("AX1", "plain", "Choi"),
    };
}

// Sorting makes the comparison independent of the order in which rows came back. Pass false where
// that order is itself under test.
QStringList Ids(const std::vector<PATIENT_TABLE>& patients, bool sorted = true)
{
    QStringList ids;
    for (const PATIENT_TABLE& p : patients)
        ids << p.PATIENT_ID;
    if (sorted)
        ids.sort();
    return ids;
}

class PatientData : public DataDb {
protected:
    // The fixed time lands in both INPUT_DTTM and LAST_STUDY_DTTM, so patients inserted here tie
    // on both. A test that checks an order by time has to update those columns first. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void Insert(const std::vector<PATIENT_TABLE>& patients)
    {
        for (const PATIENT_TABLE& p : patients) {
            QString error;
            ASSERT_TRUE(InsertPatient(db, p, QStringLiteral("2024-01-01 09:00:00"), &error)) << error.toStdString();
        }
    }
    // No patient row is needed for the given id; the delete test stores images for "KEEP", which
    // is never inserted as a patient. The file name is derived from the uid, so "1.1" gives
    // "1.1.dcm".
    void Image(const char* uid, const char* patient, const char* type, const char* date, const char* time = "120000")
    {
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = QString::fromLatin1(uid);
        r.PATIENT_ID = QString::fromUtf8(patient);
        r.TYPE_CODE = QString::fromLatin1(type);
        r.TYPE_CODE_SUB = QStringLiteral("00");
        r.STUDY_DATE = QString::fromLatin1(date);
        r.STUDY_TIME = QString::fromLatin1(time);
        r.FILE_NAME = r.SOPINSTANCE_UID + QStringLiteral(".dcm");
        QString error;
        ASSERT_TRUE(InsertImage(db, r, &error)) << error.toStdString();
    }
};

TEST_F(PatientData, InsertedPatientReadsBackFieldByField)
{
    // The fields all hold different values, so two columns swapped in the insert or the read would
    // show up below. The texts with quotes, a backslash, Korean letters, "%" and "_" must come
    // back unchanged, and the id must keep its leading zeros.
    PATIENT_TABLE p;
    p.PATIENT_APPLYNO = "A-1";
    p.PATIENT_ID = "00012345";
    p.PATIENT_NAME = "홍길동 'Hong' \"Gil\"";
    p.PATIENT_ENAME = "Hong\\Gildong";
    p.PATIENT_SEX = "M";
    p.PATIENT_AGE = "41";
    p.PATIENT_BIRTH_DATE = "19830214";
    p.PATIENT_ADDR = "서울시 강남구 50%_";
    p.PATIENT_PID = "830214";
    p.PATIENT_IPDOPD = "I";
    p.PATIENT_DOCTOR = "김의사";
    p.PATIENT_PHON1 = "010-1111-2222";
    p.PATIENT_PHON2 = "02-333-4444";
    p.PATIENT_EXAMNAME = "PANO";
    p.PATIENT_MATCH = "Y";
    p.LAST_STUDY_DATE = "20240105";
    p.INPUT_DATE = "20240101";
    p.MIGRATE_STATE = "N";
    p.STUDY_INSTANCE_UID = "1.2.410.1";
    p.PHYSICIAN_ID_SEQUENCE = "PH7";
    QString error;
    ASSERT_TRUE(InsertPatient(db, p, "2024-01-01 09:10:11", &error)) << error.toStdString();

    PATIENT_TABLE r;
    ASSERT_EQ(ReadPatient(db, "00012345", &r, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(r.PATIENT_APPLYNO, p.PATIENT_APPLYNO);
    EXPECT_EQ(r.PATIENT_ID, p.PATIENT_ID);
    EXPECT_EQ(r.PATIENT_NAME, p.PATIENT_NAME);
    EXPECT_EQ(r.PATIENT_ENAME, p.PATIENT_ENAME);
    EXPECT_EQ(r.PATIENT_SEX, p.PATIENT_SEX);
    EXPECT_EQ(r.PATIENT_AGE, p.PATIENT_AGE);
    EXPECT_EQ(r.PATIENT_BIRTH_DATE, p.PATIENT_BIRTH_DATE);
    EXPECT_EQ(r.PATIENT_ADDR, p.PATIENT_ADDR);
    EXPECT_EQ(r.PATIENT_PID, p.PATIENT_PID);
    EXPECT_EQ(r.PATIENT_IPDOPD, p.PATIENT_IPDOPD);
    EXPECT_EQ(r.PATIENT_DOCTOR, p.PATIENT_DOCTOR);
    EXPECT_EQ(r.PATIENT_PHON1, p.PATIENT_PHON1);
    EXPECT_EQ(r.PATIENT_PHON2, p.PATIENT_PHON2);
    EXPECT_EQ(r.PATIENT_EXAMNAME, p.PATIENT_EXAMNAME);
    EXPECT_EQ(r.PATIENT_MATCH, p.PATIENT_MATCH);
    EXPECT_EQ(r.LAST_STUDY_DATE, p.LAST_STUDY_DATE);
    EXPECT_EQ(r.INPUT_DATE, p.INPUT_DATE);
    EXPECT_EQ(r.MIGRATE_STATE, p.MIGRATE_STATE);
    EXPECT_EQ(r.STUDY_INSTANCE_UID, p.STUDY_INSTANCE_UID);
    EXPECT_EQ(r.PHYSICIAN_ID_SEQUENCE, p.PHYSICIAN_ID_SEQUENCE);
    // The single time argument fills both columns. LAST_STUDY_DTTM is not worked out from
    // LAST_STUDY_DATE, which says 20240105 here while the time stays on 2024-01-01.
    EXPECT_EQ(Value("SELECT INPUT_DTTM FROM patient WHERE PATIENT_ID = '00012345'"), "2024-01-01 09:10:11");
    EXPECT_EQ(Value("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID = '00012345'"), "2024-01-01 09:10:11");
}

TEST_F(PatientData, EmptyDatesAndUidsAreStoredAsNullAndReadAsEmpty)
{
    PATIENT_TABLE p = Patient("N1", "");
    QString error;
    ASSERT_TRUE(InsertPatient(db, p, QString(), &error)) << error.toStdString();
    // Four of these columns are fed from fields left empty in the record, the two DTTM columns
    // from the empty time argument.
    for (const char* column : {"LAST_STUDY_DATE", "INPUT_DATE", "STUDY_INSTANCE_UID", "PHYSICIAN_ID_SEQUENCE",
                               "INPUT_DTTM", "LAST_STUDY_DTTM"}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(IsNull(QStringLiteral("SELECT %1 FROM patient WHERE PATIENT_ID = 'N1'").arg(column)));
    }
    // An empty name is treated differently from an empty date: it is stored as an empty string,
    // not as NULL.
    EXPECT_FALSE(IsNull("SELECT PATIENT_NAME FROM patient WHERE PATIENT_ID = 'N1'"));
    // NULL in any column reads as empty.
    Run("UPDATE patient SET PATIENT_NAME = NULL, PATIENT_SEX = NULL WHERE PATIENT_ID = 'N1'");
    PATIENT_TABLE r;
    ASSERT_EQ(ReadPatient(db, "N1", &r, &error), DB_FOUND);
    EXPECT_EQ(r.PATIENT_NAME, "");
    EXPECT_EQ(r.PATIENT_SEX, "");
    // The test never sets this field, yet it reads "O" and not empty like the others.
    EXPECT_EQ(r.PATIENT_IPDOPD, "O");
    EXPECT_EQ(r.LAST_STUDY_DATE, "");
}

TEST_F(PatientData, MissingPatientIsNotFound)
{
    Insert({Patient("P1", "x")});
    // Compared as a pattern, "p_" and "P%" could match the stored "P1", so the id has to be
    // compared as plain text. Not found is no error: the caller's record keeps its old content and
    // the error text stays empty.
    for (const char* id : {"P2", "p_", "P%", "", "P1 x"}) {
        SCOPED_TRACE(id);
        PATIENT_TABLE r = Patient("kept", "kept");
        QString error;
        EXPECT_EQ(ReadPatient(db, QString::fromUtf8(id), &r, &error), DB_NOT_FOUND);
        EXPECT_EQ(r.PATIENT_ID, "kept");
        EXPECT_TRUE(error.isEmpty());
    }
    EXPECT_EQ(DeletePatient(db, "P2", 0), DB_NOT_FOUND);
}

TEST_F(PatientData, SearchByOneColumnAndTypedText)
{
    Insert(SearchPeople());
    // Contains takes the text literally, so "a_b" finds only P01. Pattern lets "_" and "%" act as
    // wildcards, so "a_b" also finds "axb" of P02. In Star only "*" is a wildcard: "*_b" finds P01
    // but not P02, and "Kim*" finds both Kim and Kimura. The Phone column looks at both numbers:
    // "555" is in the first number of P01 and in the second of P02, while Phone1 and Phone2 find
    // one each.
    const struct {
        PatientColumn column;
        const char* text;
        TextMatch match;
        std::vector<const char*> ids;
    } cases[] = {
        {PatientColumn::Name, "a_b", TextMatch::Contains, {"P01"}},
        {PatientColumn::Name, "a_b", TextMatch::Pattern, {"P01", "P02"}},
        {PatientColumn::Name, "axb", TextMatch::Equal, {"P02"}},
        {PatientColumn::Name, "50%", TextMatch::Contains, {"P03"}},
        {PatientColumn::Name, "50%", TextMatch::Pattern, {"P03", "P04"}},
        {PatientColumn::Name, "off", TextMatch::EndsWith, {"P03", "P04"}},
        {PatientColumn::Name, "o'", TextMatch::StartsWith, {"P06"}},
        {PatientColumn::Name, "\\", TextMatch::Contains, {"P07"}},
        {PatientColumn::Name, "[a]", TextMatch::Contains, {"P08"}},
        {PatientColumn::Name, "!", TextMatch::Contains, {"P09"}},
        {PatientColumn::Name, "김", TextMatch::StartsWith, {"P05", "P10"}},
        {PatientColumn::Name, "김*수", TextMatch::Star, {"P05"}},
        {PatientColumn::Name, "*_b", TextMatch::Star, {"P01"}},
        {PatientColumn::Id, "A_1", TextMatch::Contains, {"A_1"}},
        {PatientColumn::Id, "P0*", TextMatch::Star, {"P01", "P02", "P03", "P04", "P05", "P06", "P07", "P08", "P09"}},
        {PatientColumn::Doctor, "Kim", TextMatch::Equal, {"P01", "P06"}},
        {PatientColumn::Doctor, "Kim*", TextMatch::Star, {"P01", "P02", "P06"}},
        {PatientColumn::Phone, "555", TextMatch::Contains, {"P01", "P02"}},
        {PatientColumn::Phone1, "555", TextMatch::Contains, {"P01"}},
        {PatientColumn::Phone2, "555", TextMatch::Contains, {"P02"}},
        {PatientColumn::Name, "nobody", TextMatch::Contains, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " match " + std::to_string(int(c.match)));
        std::vector<PATIENT_TABLE> found;
        QString error;
        ASSERT_TRUE(SearchPatients(db, c.column, QString::fromUtf8(c.text), c.match, &found, &error))
            << error.toStdString();
        QStringList expected;
        for (const char* id : c.ids)
            expected << QString::fromLatin1(id);
        // The found ids are sorted here, so the lists in the table above must be written in
        // ascending order.
        EXPECT_EQ(Ids(found), expected);
    }
}

TEST_F(PatientData, SearchCombinesConditionsImagesAndOrder)
{
    Insert(SearchPeople());
    // P05 gets an earlier time than P10, so newest first gives P10, P05, the reverse of the order
    // in which they were inserted.
    Run("UPDATE patient SET LAST_STUDY_DTTM = '2024-03-01 10:00:00' WHERE PATIENT_ID = 'P05'");
    Run("UPDATE patient SET LAST_STUDY_DTTM = '2024-03-02 10:00:00' WHERE PATIENT_ID = 'P10'");
    Run("UPDATE patient SET LAST_STUDY_DTTM = '2024-02-01 10:00:00' WHERE PATIENT_ID = 'P01'");
    Image("1.1", "P05", "03", "20240301");
    Image("1.2", "P10", "01", "20240302");
    Image("1.3", "P01", "05", "20240201");
    Image("1.4", "P10", "05", "20231201");

    PATIENT_SEARCH search;
    search.conditions.push_back({PatientColumn::Name, "김", TextMatch::StartsWith});
    std::vector<PATIENT_TABLE> found;
    QString error;
    ASSERT_TRUE(SearchPatients(db, search, &found, &error)) << error.toStdString();
    EXPECT_EQ(Ids(found, false), (QStringList{"P10", "P05"})); // newest last study first

    // The name condition stays in force and the image conditions are added to it. P10 drops out:
    // its image of kind 01 is from March 2, one day too late, and its other one has neither the
    // right kind nor the right date. P05 has a 03 image on March 1.
    search.byImages = true;
    search.imageTypeCodes = {"01", "03"};
    search.imageDateFrom = "20240301";
    search.imageDateTo = "20240301";
    ASSERT_TRUE(SearchPatients(db, search, &found, &error)) << error.toStdString();
    EXPECT_EQ(Ids(found), QStringList{"P05"});

    // Without dates the kind alone decides, so images from February 2024 and December 2023 both
    // count.
    PATIENT_SEARCH byKind;
    byKind.byImages = true;
    byKind.imageTypeCodes = {"05"};
    ASSERT_TRUE(SearchPatients(db, byKind, &found, &error)) << error.toStdString();
    EXPECT_EQ(Ids(found), (QStringList{"P01", "P10"}));

    // Without kind codes any image in the range counts. A_1 and AX1 share the doctor Choi but have
    // no images, so only P10 is left.
    PATIENT_SEARCH byDate;
    byDate.byImages = true;
    byDate.imageDateFrom = "20231101";
    byDate.imageDateTo = "20231231";
    byDate.conditions.push_back({PatientColumn::Doctor, "Choi", TextMatch::Equal});
    ASSERT_TRUE(SearchPatients(db, byDate, &found, &error)) << error.toStdString();
    EXPECT_EQ(Ids(found), QStringList{"P10"});

    PATIENT_SEARCH everyone; // no condition: every patient
    everyone.order = PATIENT_SEARCH::NoOrder;
    ASSERT_TRUE(SearchPatients(db, everyone, &found, &error)) << error.toStdString();
    // found still holds P10 from the search before, so the equal count also shows that a search
    // replaces the caller's rows and does not append to them.
    EXPECT_EQ(found.size(), SearchPeople().size());
}

TEST_F(PatientData, PatientsByLastStudyDate)
{
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    // D1 to D3 get fixed dates in January 2024 and D4 gets today, which lies outside the fixed
    // ranges below and is there for ReadPatientsStudiedToday.
    Insert({Patient("D1", "one"), Patient("D2", "two"), Patient("D3", "three"), Patient("D4", "four")});
    Run("UPDATE patient SET LAST_STUDY_DATE = '20240110', LAST_STUDY_DTTM = '2024-01-10 08:00:00' WHERE PATIENT_ID = 'D1'");
    Run("UPDATE patient SET LAST_STUDY_DATE = '20240115', LAST_STUDY_DTTM = '2024-01-15 08:00:00' WHERE PATIENT_ID = 'D2'");
    Run("UPDATE patient SET LAST_STUDY_DATE = '20240120', LAST_STUDY_DTTM = '2024-01-20 08:00:00' WHERE PATIENT_ID = 'D3'");
    Run("UPDATE patient SET LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = NOW() WHERE PATIENT_ID = 'D4'", {today});
    const struct {
        const char* from;
        const char* to;
        QStringList ids;
    } cases[] = {
        {"20240110", "20240120", {"D3", "D2", "D1"}},
        {"20240111", "20240119", {"D2"}},
        {"20240115", "20240115", {"D2"}},
        {"20230101", "20231231", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::vector<PATIENT_TABLE> found;
        QString error;
        ASSERT_TRUE(ReadPatientsByLastStudyDate(db, c.from, c.to, &found, &error)) << error.toStdString();
        // Compared unsorted, because the newest study has to come first. The first case also shows
        // that both bounds are included: D1 lies on the lower one and D3 on the upper one.
        EXPECT_EQ(Ids(found, false), c.ids);
    }
    std::vector<PATIENT_TABLE> found;
    ASSERT_TRUE(ReadPatientsStudiedToday(db, &found));
    EXPECT_EQ(Ids(found), QStringList{"D4"});
}

TEST_F(PatientData, PatientsOfADayAndOfAPeriodByImageLastStudyOrRegistration)
{
    // Y1, Y2 and Y3 each belong to March 15 for a different reason: an image, LAST_STUDY_DATE and
    // INPUT_DATE. Y4 has an image on March 1 only, and Y5 a last study on March 12, so neither may
    // appear for that day.
    Insert({Patient("Y1", "image that day"), Patient("Y2", "last study that day"), Patient("Y3", "registered that day"),
            Patient("Y4", "another day"), Patient("Y5", "last study in the period only")});
    Image("1.2.3.1", "Y1", "03", "20240315");
    Image("1.2.3.2", "Y4", "03", "20240301");
    Run("UPDATE patient SET LAST_STUDY_DATE = '20240315', LAST_STUDY_DTTM = '2024-03-15 10:00:00', "
        "INPUT_DTTM = '2024-01-01 08:00:00' WHERE PATIENT_ID = 'Y2'");
    Run("UPDATE patient SET INPUT_DATE = '20240315', LAST_STUDY_DTTM = '2024-03-15 09:00:00', "
        "INPUT_DTTM = '2024-03-15 11:00:00' WHERE PATIENT_ID = 'Y3'");
    Run("UPDATE patient SET LAST_STUDY_DTTM = '2024-03-15 08:00:00', INPUT_DTTM = '2024-02-01 08:00:00' "
        "WHERE PATIENT_ID = 'Y1'");
    Run("UPDATE patient SET LAST_STUDY_DATE = '20240312', LAST_STUDY_DTTM = '2024-03-12 08:00:00' "
        "WHERE PATIENT_ID = 'Y5'");
    std::vector<PATIENT_TABLE> found;
    QString error;
    ASSERT_TRUE(ReadPatientsOfDay(db, "20240315", PATIENT_SEARCH::LastStudyNewestFirst, &found, &error))
        << error.toStdString();
    // The last study times on that day are 10:00 for Y2, 09:00 for Y3 and 08:00 for Y1.
    EXPECT_EQ(Ids(found, false), (QStringList{"Y2", "Y3", "Y1"}));
    ASSERT_TRUE(ReadPatientsOfDay(db, "20240315", PATIENT_SEARCH::InputNewestFirst, &found, &error));
    // The same three patients by INPUT_DTTM: Y3 on March 15, Y1 on February 1, Y2 on January 1.
    EXPECT_EQ(Ids(found, false), (QStringList{"Y3", "Y1", "Y2"}));
    ASSERT_TRUE(ReadPatientsOfDay(db, "20240316", PATIENT_SEARCH::NoOrder, &found, &error));
    EXPECT_TRUE(found.empty());
    // A period: images in it or a last study in it, bounds included.
    const struct {
        const char* from;
        const char* to;
        QStringList ids;
    } periods[] = {
        {"20240309", "20240315", {"Y1", "Y2", "Y5"}},
        {"20240301", "20240301", {"Y4"}},
        {"20240313", "20240314", {}},
    };
    // In the first period Y1 counts by its image, Y2 and Y5 by LAST_STUDY_DATE. Y3 is missing
    // although its INPUT_DATE and LAST_STUDY_DTTM are both March 15, so neither of those columns
    // makes a patient part of a period. The last period falls between Y5 on March 12 and the
    // others on March 15.
    for (const auto& c : periods) {
        SCOPED_TRACE(c.from);
        ASSERT_TRUE(ReadPatientsOfPeriod(db, c.from, c.to, &found, &error)) << error.toStdString();
        EXPECT_EQ(Ids(found), c.ids);
    }
}

TEST_F(PatientData, PatientHasImageOfKindsInARange)
{
    Insert({Patient("K1", "pano and ct")});
    Image("1.2.4.1", "K1", "03", "20240110");
    Image("1.2.4.2", "K1", "01", "20240220");
    // An empty code list means any kind and empty dates mean no date limit. One matching code is
    // enough, as {"04", "01"} shows. Kind and date must hold for the same image: K1 has a 03 image
    // in January and an image in February, but asking for 03 in February gives 0.
    const struct {
        QStringList codes;
        const char* from;
        const char* to;
        // An int and not a bool, because there are three answers: 1 for yes, 0 for no and -1 for a
        // failed read, which is tested at the end.
        int expected;
    } cases[] = {
        {{}, "", "", 1},
        {{"03"}, "", "", 1},
        {{"04", "05"}, "", "", 0},
        {{"04", "01"}, "", "", 1},
        {{"03"}, "20240201", "20240228", 0},
        {{"01", "03"}, "20240201", "20240228", 1},
        {{}, "20240301", "20240331", 0},
        {{"03"}, "20240110", "20240110", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes.join(",").toStdString() + " " + c.from);
        QString error;
        EXPECT_EQ(PatientHasImageOf(db, "K1", c.codes, c.from, c.to, &error), c.expected) << error.toStdString();
    }
    EXPECT_EQ(PatientHasImageOf(db, "nobody", {}, "", ""), 0);
    // A kind code is a value, never part of the statement.
    EXPECT_EQ(PatientHasImageOf(db, "K1", {"03' OR '1'='1"}, "", ""), 0);
    Run("DROP TABLE image");
    // The table stays missing, so trying the statement again could not help.
    db.SetRetryCount(0);
    QString error;
    EXPECT_EQ(PatientHasImageOf(db, "K1", {"03"}, "", "", &error), -1);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PatientData, UpdateRewritesTheEditedFieldsAndMayChangeTheId)
{
    // U2 is the bystander: renaming and editing U1 must leave its row as it was.
    Insert({Patient("U1", "old name", "Kim"), Patient("U2", "other")});
    // These three columns are not among the edited fields. They get values that differ from those
    // in the edited record, so an update that wrote them too would be noticed.
    Run("UPDATE patient SET PATIENT_MATCH = 'Y', LAST_STUDY_DATE = '20240101', MIGRATE_STATE = 'M' "
        "WHERE PATIENT_ID = 'U1'");
    PATIENT_TABLE edited = Patient("U1-new", "새 이름 'x'", "Lee\\", "010", "011");
    edited.PATIENT_SEX = "F";
    edited.PATIENT_AGE = "30";
    edited.PATIENT_MATCH = "N"; // not among the edited fields
    QString error;
    ASSERT_TRUE(UpdatePatient(db, "U1", edited, &error)) << error.toStdString();
    PATIENT_TABLE r;
    // A changed id moves the existing row and does not add a second one, so the old id must be
    // gone.
    EXPECT_EQ(ReadPatient(db, "U1", &r), DB_NOT_FOUND);
    ASSERT_EQ(ReadPatient(db, "U1-new", &r), DB_FOUND);
    EXPECT_EQ(r.PATIENT_NAME, "새 이름 'x'");
    EXPECT_EQ(r.PATIENT_DOCTOR, "Lee\\");
    EXPECT_EQ(r.PATIENT_SEX, "F");
    EXPECT_EQ(r.PATIENT_AGE, "30");
    EXPECT_EQ(r.PATIENT_PHON2, "011");
    EXPECT_EQ(r.PATIENT_MATCH, "Y");
    EXPECT_EQ(r.LAST_STUDY_DATE, "20240101");
    EXPECT_EQ(r.MIGRATE_STATE, "M");
    ASSERT_EQ(ReadPatient(db, "U2", &r), DB_FOUND);
    EXPECT_EQ(r.PATIENT_NAME, "other");

    // Both setters work on the same row, and the read afterwards checks that the second did not
    // undo the first.
    ASSERT_TRUE(SetPatientMatch(db, "U2", "Y", &error));
    ASSERT_TRUE(SetPatientAge(db, "U2", "77", &error));
    ASSERT_EQ(ReadPatient(db, "U2", &r), DB_FOUND);
    EXPECT_EQ(r.PATIENT_MATCH, "Y");
    EXPECT_EQ(r.PATIENT_AGE, "77");

    // The key is unique: moving onto another patient's id fails and says why.
    EXPECT_FALSE(UpdatePatient(db, "U2", Patient("U1-new", "x"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PatientData, DeleteKeepsCopiesWithTheDeleteDateRule)
{
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    // With 0 the copied images get no delete date; with 7 they get one. Each round uses its own
    // patient, DEL0 or DEL7, so the rows of the first round cannot disturb the second.
    for (int deleteDay : {0, 7}) {
        SCOPED_TRACE(deleteDay);
        const QString id = QStringLiteral("DEL%1").arg(deleteDay);
        PATIENT_TABLE p = Patient(id, "삭제 'me'");
        QString error;
        ASSERT_TRUE(InsertPatient(db, p, "2024-01-01 00:00:00", &error)) << error.toStdString();
        const QByteArray u1 = (id + ".1").toLatin1(), u2 = (id + ".2").toLatin1(), pid = id.toLatin1();
        Image(u1.constData(), pid.constData(), "03", "20240101");
        Image(u2.constData(), pid.constData(), "05", "20240102");
        // An image of another patient, which the delete must not touch. One is added in each round
        // and none is removed, hence the expected count of 1 and then 2.
        Image((id + ".other").toLatin1().constData(), "KEEP", "05", "20240102");

        ASSERT_EQ(DeletePatient(db, id, deleteDay, &error), DB_FOUND) << error.toStdString();
        // With a null record the call only answers whether the patient exists.
        EXPECT_EQ(ReadPatient(db, id, nullptr), DB_NOT_FOUND);
        EXPECT_EQ(Value("SELECT PATIENT_NAME FROM deletepatient WHERE PATIENT_ID = ?", {id}), "삭제 'me'");
        EXPECT_EQ(CountPatientImages(db, id), 0);
        EXPECT_EQ(CountPatientImages(db, "KEEP"), deleteDay == 0 ? 1 : 2);
        EXPECT_EQ(Value("SELECT COUNT(*) FROM deleteimage WHERE PATIENT_ID = ?", {id}), "2");
        // The stored date is today, not today plus 7. MIN and MAX skip NULL, so a NULL maximum
        // proves that no copy has a date, while the minimum shows that no dated copy lies before
        // today.
        if (deleteDay > 0)
            EXPECT_EQ(Value("SELECT MIN(DELETE_DATE) FROM deleteimage WHERE PATIENT_ID = ?", {id}), today);
        else
            EXPECT_TRUE(IsNull("SELECT MAX(DELETE_DATE) FROM deleteimage WHERE PATIENT_ID = ?", {id}));
    }
}

TEST_F(PatientData, DeleteWhoseCopyFailsLeavesEveryRow)
{
    Insert({Patient("C1", "copy fails")});
    Image("C1.1", "C1", "05", "20240101");
    // Only the image copy table is removed, so copying the patient could still work. The delete
    // must fail as a whole and leave both the patient and the image in place.
    Run("DROP TABLE deleteimage");
    db.SetRetryCount(0);
    QString error;
    // DB_READ_ERROR stands for any failed statement here, not just a failed read.
    EXPECT_EQ(DeletePatient(db, "C1", 0, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadPatient(db, "C1", nullptr), DB_FOUND);
    EXPECT_EQ(CountPatientImages(db, "C1"), 1);
}

TEST_F(PatientData, FailingStatementsAreFailuresNotEmptyResults)
{
    Insert({Patient("F1", "x")});
    // With the table gone, each call below has to report failure. An empty result would look to
    // the caller like a patient who does not exist.
    Run("DROP TABLE patient");
    db.SetRetryCount(0);
    QString error;
    PATIENT_TABLE r;
    EXPECT_EQ(ReadPatient(db, "F1", &r, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    std::vector<PATIENT_TABLE> found(1);
    // Cleared so that the check after the search cannot pass on the text left by ReadPatient.
    error.clear();
    EXPECT_FALSE(SearchPatients(db, PatientColumn::Name, "x", TextMatch::Contains, &found, &error));
    EXPECT_FALSE(error.isEmpty());
    // The blank row from before the search is still there: a failed search does not touch the
    // caller's list.
    EXPECT_EQ(found.size(), 1u);
    EXPECT_FALSE(ReadPatientsByLastStudyDate(db, "20240101", "20241231", &found, &error));
    EXPECT_FALSE(InsertPatient(db, Patient("F2", "y"), QString(), &error));
    EXPECT_FALSE(UpdatePatient(db, "F1", Patient("F1", "y"), &error));
    EXPECT_FALSE(SetPatientMatch(db, "F1", "Y", &error));
    // Not DB_NOT_FOUND, which would tell the caller that there was nothing to delete.
    EXPECT_EQ(DeletePatient(db, "F1", 0, &error), DB_READ_ERROR);
}

} // namespace
