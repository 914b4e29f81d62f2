// The cephalometric programs' image codes, dates and the lines of their hand-off files.
#include "CephHandOff.h"

#include <gtest/gtest.h>

namespace {

// The three vectors run in parallel: entry i of dariv and teskCeph is the result expected after
// image i. The loop runs over images and indexes the other two without a bounds check, so a new
// case must fill all three to the same length.
struct CodeCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> images; // type code, sub-type code, in collection order
    std::vector<int> dariv;                                  // modality of each image
    std::vector<TESKCEPH_CODES> teskCeph;                    // main and sub of each image
};

TEST(CephHandOff, CodesOfEachProgramFollowTheirTables)
{
    const CodeCase cases[] = {
        {"type 3", {{"03", "00"}}, {3}, {{7, 1}}},
        {"type 4 carpus", {{"04", "03"}}, {42}, {{10, 0}}},
        {"type 4 subs", {{"04", "00"}, {"04", "01"}, {"04", "02"}, {"04", "07"}}, {4, 5, 6, 6}, {{1, 1}, {2, 1}, {3, 1}, {1, 1}}},
        {"type 5 sub 1", {{"05", "01"}}, {22}, {{9, 3}}},
        {"type 5 bands", {{"05", "04"}, {"05", "13"}, {"05", "09"}, {"05", "20"}}, {21, 20, 22, 22},
         {{9, 2}, {9, 1}, {9, 3}, {9, 3}}},
        {"type 6 sub 1", {{"06", "01"}}, {18}, {{6, 1}}},
        {"type 6 subs", {{"06", "02"}, {"06", "03"}, {"06", "05"}}, {17, 16, 16}, {{6, 1}, {6, 1}, {6, 1}}},
        {"type 8", {{"08", "00"}}, {43}, {{0, 0}}},
        {"type 1 first", {{"01", "00"}}, {0}, {{0, 0}}},
        {"type 1 later", {{"06", "01"}, {"01", "00"}}, {18, 18}, {{6, 1}, {6, 1}}},
        {"no number", {{"x", "y"}}, {0}, {{0, 0}}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both results are carried from image to image and start afresh for each case, because a
        // type 1 image keeps what came before it. Alone it gives 0 and {0, 0}; after a type 6 sub
        // 1 image it gives 18 and {6, 1}.
        int modality = 0;
        TESKCEPH_CODES codes;
        for (size_t i = 0; i < c.images.size(); ++i) {
            const int type = CephCodeNumber(QString::fromLatin1(c.images[i].first));
            const int sub = CephCodeNumber(QString::fromLatin1(c.images[i].second));
            // The 42 and 43 passed in are the values expected back for the carpus image (04 with
            // 03) and for type 8; the other modalities in the table are not arguments.
            modality = DarivModality(type, sub, 42, 43, modality);
            codes = TeskCephCodes(type, sub, codes);
            EXPECT_EQ(modality, c.dariv[i]) << "image " << i;
            EXPECT_EQ(codes, c.teskCeph[i]) << "image " << i;
        }
    }
}

TEST(CephHandOff, DatesAndSexInBothHeads)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = QStringLiteral("P1");
    p.PATIENT_NAME = QStringLiteral("KIM^MINA");
    p.PATIENT_SEX = QStringLiteral("O");
    p.PATIENT_BIRTH_DATE = QStringLiteral("19800102");
    p.INPUT_DATE = QStringLiteral("20240315");
    // The two heads treat the same patient differently: here sex O becomes Female and 19800102
    // gets dots, while the other head passes both through unchanged.
    const QString dariv = DarivHeadText(p, QStringLiteral("20240315"));
    EXPECT_TRUE(dariv.contains(QStringLiteral("\r\n[Gender] = Female\r\n[BirthDay] = 1980.01.02\r\n")));
    EXPECT_TRUE(dariv.startsWith(QStringLiteral("[Version] =  1.01\r\n\r\n")));
    const QString tesk = TeskCephHeadText(p, 3);
    // The whole text is compared, so order, line ends and padding count: 3 images become 0003.
    EXPECT_EQ(tesk, QStringLiteral("[Delete after work] = Y\r\n[Patient ID] = P1\r\n[Patient Name] = KIM^MINA\r\n"
                                   "[Gender] = O\r\n[BirthDay] = 19800102\r\n"
                                   "[InitialDate] = 2024-03-15 00:00:00\r\n[ImageCount] = 0003\r\n"));
    // A birth date or second argument that is empty must still give a date-shaped value,
    // 0000.00.00.
    p.PATIENT_SEX = QStringLiteral("M");
    p.PATIENT_BIRTH_DATE.clear();
    const QString male = DarivHeadText(p, QString());
    EXPECT_TRUE(male.contains(QStringLiteral("\r\n[Gender] = Male\r\n[BirthDay] = 0000.00.00\r\n[DxDate] = 0000.00.00\r\n")));
    EXPECT_EQ(TeskCephImageText(12, {9, 3}, QStringLiteral("0.1\\0.2"), QStringLiteral("C:\\T\\a.bmp")),
              QStringLiteral("[Main_0012] = 9\r\n[Sub_0012] = 3\r\n[Pitch_0012] = 0.1\\0.2\r\n[Path_0012] = C:\\T\\a.bmp\r\n"));
}

TEST(CephHandOff, CompanionEndingsKeepTheNamesCase)
{
    // The ending matches regardless of case, but the rest of the name keeps its spelling.
    EXPECT_EQ(ReplaceEnding(QStringLiteral("/s/P1/Ceph_A.DCM"), QStringLiteral(".dcm"), QStringLiteral("_raw")),
              QStringLiteral("/s/P1/Ceph_A_raw"));
    EXPECT_EQ(ReplaceEnding(QStringLiteral("/t/Ceph_A.bmp"), QStringLiteral(".bmp"), QStringLiteral(".auto")),
              QStringLiteral("/t/Ceph_A.auto"));
    // Here .dcm stands inside the name and is no ending, so the result is empty.
    EXPECT_EQ(ReplaceEnding(QStringLiteral("/s/a.dcm.jpg"), QStringLiteral(".dcm"), QStringLiteral("_raw")), QString());
}

} // namespace
