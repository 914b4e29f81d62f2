/*
 * Checks the plain record types in memory, with no database. The tests fill records, call Clear,
 * copy them or ask for derived text, and compare the result with literal values or with a freshly
 * constructed record. The text helpers are driven by tables of input and expected output, and a
 * failing row prints its input. Reset values, separator positions and the field order of
 * IMAGE_INFO are fixed here, so a change to one of them has to be made in these tables too.
 */
#include "ImageInfo.h"
#include "SharedRecords.h"

#include <gtest/gtest.h>

TEST(Records, NewPatientHasResetValuesAndClearRestoresThem)
{
    PATIENT_TABLE fresh;
    EXPECT_EQ(fresh.PATIENT_SEX, "O");
    EXPECT_EQ(fresh.PATIENT_AGE, "0");
    EXPECT_EQ(fresh.PATIENT_IPDOPD, "O");
    EXPECT_EQ(fresh.PATIENT_MATCH, "N");
    EXPECT_TRUE(fresh.PATIENT_ID.isEmpty());
    EXPECT_TRUE(fresh.PHYSICIAN_ID_SEQUENCE.isEmpty());

    PATIENT_TABLE filled;
    filled.PATIENT_ID = "C100";
    filled.PATIENT_NAME = "홍길동";
    filled.PATIENT_SEX = "M";
    filled.PATIENT_AGE = "41";
    filled.PATIENT_MATCH = "Y";
    filled.LAST_STUDY_DATE = "20240102";
    filled.STUDY_INSTANCE_UID = "1.2.3";
    filled.Clear();
    EXPECT_EQ(filled.PATIENT_ID, fresh.PATIENT_ID);
    EXPECT_EQ(filled.PATIENT_NAME, fresh.PATIENT_NAME);
    EXPECT_EQ(filled.PATIENT_SEX, "O");
    EXPECT_EQ(filled.PATIENT_AGE, "0");
    EXPECT_EQ(filled.PATIENT_MATCH, "N");
    EXPECT_TRUE(filled.LAST_STUDY_DATE.isEmpty());
    EXPECT_TRUE(filled.STUDY_INSTANCE_UID.isEmpty());
}

TEST(Records, MatchStateTextIsCurrentOnlyForUpperCaseY)
{
    const struct {
        const char* match;
        const char* text;
    } cases[] = {{"Y", "CURRENT"}, {"N", "EXIST"}, {"", "EXIST"}, {"y", "EXIST"}, {"YY", "EXIST"}};
    for (const auto& c : cases) {
        PATIENT_TABLE p;
        p.PATIENT_MATCH = QString::fromLatin1(c.match);
        EXPECT_EQ(p.GetMatchStateText(), QString::fromLatin1(c.text)) << c.match;
    }
}

TEST(Records, SexTextIsOnlyAnExactUpperCaseLetter)
{
    const struct {
        const char* sex;
        const char* text;
    } cases[] = {{"M", "M"}, {"F", "F"}, {"O", ""}, {"m", ""}, {"f", ""}, {"", ""}, {"MF", ""}, {" M", ""}};
    for (const auto& c : cases) {
        PATIENT_TABLE p;
        p.PATIENT_SEX = QString::fromLatin1(c.sex);
        // The copy taken before the call shows that asking for the text leaves the stored value as
        // it was, even for a value such as "m" that yields an empty text.
        const PATIENT_TABLE before = p;
        EXPECT_EQ(p.GetSexText(), QString::fromLatin1(c.text)) << c.sex;
        EXPECT_EQ(p.PATIENT_SEX, before.PATIENT_SEX);
    }
    EXPECT_EQ(PATIENT_TABLE().GetSexText(), QString());  // a cleared record holds "O"
}

TEST(Records, StudyDateTimeTextInsertsSeparatorsByLength)
{
    const struct {
        const char* date;
        const char* time;
        // Eight date digits and six time digits make 14, the length from which the colons appear.
        // A full date keeps its trailing space when the time is empty, while the seven characters
        // of "2024031" come back untouched.
        const char* text;
    } cases[] = {
        {"20240315", "093015", "2024-03-15 09:30:15"},
        {"20240315", "", "2024-03-15 "},
        {"2024031", "", "2024031"},
        {"20240315", "09301", "2024-03-15 09301"},       // 13 characters: no colons
        {"20240315", "093015.25", "2024-03-15 09:30:15.25"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        IMAGE_TABLE image;
        image.STUDY_DATE = QString::fromLatin1(c.date);
        image.STUDY_TIME = QString::fromLatin1(c.time);
        EXPECT_EQ(image.GetStudyDateTimeText(), QString::fromLatin1(c.text)) << c.date << "|" << c.time;
    }
}

TEST(Records, BirthDateFormatting)
{
    const struct {
        const char* in;
        // A dash follows the fourth digit and the sixth as soon as that digit is there: "1980"
        // gives "1980-", "19805" gives "1980-5" and "198005" gives "1980-05-". Shorter input is
        // returned unchanged.
        const char* out;
    } cases[] = {{"19800521", "1980-05-21"}, {"198005", "1980-05-"}, {"1980", "1980-"}, {"198", "198"},
                 {"", ""}, {"19805", "1980-5"}};
    for (const auto& c : cases) {
        PATIENT_TABLE p;
        p.PATIENT_BIRTH_DATE = QString::fromLatin1(c.in);
        EXPECT_EQ(FormatBirthDate(p), QString::fromLatin1(c.out)) << c.in;
    }
}

TEST(Records, CopiesAreIndependent)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = "A1";
    PATIENT_TABLE pc(p);
    pc.PATIENT_ID = "B2";
    EXPECT_EQ(p.PATIENT_ID, "A1");

    IMAGE_TABLE i;
    i.FILE_NAME = "a.dcm";
    IMAGE_TABLE ic;
    ic = i;
    // Writing one character in place is the hard case for a copy, because QString shares its
    // buffer until a write detaches it. The source must still read "a.dcm".
    ic.FILE_NAME[0] = QLatin1Char('b');
    EXPECT_EQ(i.FILE_NAME, "a.dcm");
    EXPECT_EQ(ic.FILE_NAME, "b.dcm");

    IMAGE_TYPE t;
    t.TYPE_NAME = "PANORAMA";
    IMAGE_TYPE tc(t);
    tc.Clear();
    EXPECT_EQ(t.TYPE_NAME, "PANORAMA");
    EXPECT_TRUE(tc.TYPE_NAME.isEmpty());

    IMPLANT_ITEM item;
    item.Title = "Fixture";
    item.Number = 7;
    item.TotalWidth = 4.5f;
    IMPLANT_ITEM itemCopy = item;
    itemCopy.Title = "Other";
    itemCopy.Number = 8;
    EXPECT_EQ(item.Title, "Fixture");
    EXPECT_EQ(item.Number, 7);
    EXPECT_EQ(itemCopy.TotalWidth, 4.5f);
}

TEST(Records, ImplantItemStartsEmptyAndNamesItsPictureInTotalCrownImplantOrder)
{
    IMPLANT_ITEM empty;
    EXPECT_TRUE(empty.FilePath.isEmpty());
    EXPECT_EQ(empty.Number, 0);
    EXPECT_EQ(empty.CrownWidth, 0.0f);
    EXPECT_EQ(empty.TotalHeight, 0.0f);

    IMPLANT_ITEM item;
    item.Title = "Crown A";
    item.CrownWidth = 1.0f;
    item.CrownHeight = 2.0f;
    item.ImplantWidth = 3.0f;
    item.ImplantHeight = 4.0f;
    item.TotalWidth = 5.5f;
    item.TotalHeight = 6.25f;
    // Width comes before height in each pair, with two decimals: 5.5 becomes "5.50" and 6.25 stays
    // "6.25".
    EXPECT_EQ(FormatImplantFileBaseName(item), "Crown A_5.50_6.25_1.00_2.00_3.00_4.00");
}

TEST(Records, ImageInfoClearCopyAndSelfAssignment)
{
    IMAGE_INFO fresh;
    for (int i = 0; i < IMAGE_INFO::kTextFieldCount; ++i)
        EXPECT_TRUE(fresh.TextField(i)->isEmpty()) << i;
    EXPECT_EQ(fresh.ImageWidth, 0);
    EXPECT_EQ(fresh.ImageHeight, 0);
    EXPECT_EQ(fresh.VoxelX, 0.0f);
    EXPECT_EQ(fresh.VoxelY, 0.0f);
    // An index just past the end or below zero gives a null pointer, so a caller must check before
    // it dereferences.
    EXPECT_EQ(fresh.TextField(IMAGE_INFO::kTextFieldCount), nullptr);
    EXPECT_EQ(fresh.TextField(-1), nullptr);

    IMAGE_INFO filled;
    for (int i = 0; i < IMAGE_INFO::kTextFieldCount; ++i)
        *filled.TextField(i) = QStringLiteral("v%1").arg(i);
    filled.ImageWidth = 640;
    filled.ImageHeight = 480;
    filled.VoxelX = 0.2f;
    filled.VoxelY = 0.3f;
    // Field i was filled with "v" and its own index, so these named members show which position
    // each one has. Inserting or moving a field shifts the numbers and fails here.
    EXPECT_EQ(filled.SOPClassUID, "v0");
    EXPECT_EQ(filled.PhysicianIdSequence, "v14");
    EXPECT_EQ(filled.SpareText2, "v51");
    EXPECT_EQ(filled.InstanceNumber2, "v65");
    EXPECT_EQ(filled.CaptureGeometry, "v68");

    IMAGE_INFO copy(filled);
    EXPECT_TRUE(copy == filled);
    copy.PatientName[0] = QLatin1Char('X');
    copy.ImageWidth = 1;
    EXPECT_EQ(filled.PatientName, "v8");
    EXPECT_EQ(filled.ImageWidth, 640);

    // Assignment to itself through a reference: an operator that cleared its target before copying
    // would lose the values here.
    IMAGE_INFO& alias = filled;
    filled = alias;
    EXPECT_EQ(filled.CaptureGeometry, "v68");
    EXPECT_EQ(filled.VoxelY, 0.3f);

    filled.Clear();
    EXPECT_TRUE(filled == fresh);
}
