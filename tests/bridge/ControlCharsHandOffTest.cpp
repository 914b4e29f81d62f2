// A chart program's patient file whose names hold control characters (an escape sequence, a bell, a tab): the
// bridge hands the patient on without them, so the capture hand-off file and every later copy stay clean.
#include "BridgeTestCommon.h"
#include "IniFile.h"
#include "PatientHandOff.h"

TEST(BridgeHandOffControlChars, FieldsLoseTheirControlCharacters)
{
    ProgramHome home;
    BridgeState state;
    const QString plain = home.filePath(QStringLiteral("chart.ini"));
    ASSERT_TRUE(bt::PutFile(plain, QByteArray("[PatientInfo]\r\nPATIENT_ID=C\x01" "12\r\n"
                                              "PATIENT_NAME=\x1b[31mHong\x07Gil\tdong\x7f\r\n"
                                              "PATIENT_SEX=F\r\nPATIENT_BIRTH_DATE=19900101\r\nPATIENT_ADDR=Seoul\x0b\r\n"
                                              "PATIENT_DOCTOR=Kim\r\nPATIENT_PHON1=010\r\nPATIENT_EXAMNAME=Pano\r\n")));
    PatientFieldList list;
    GetInputInfo(state, plain, list, false);
    EXPECT_EQ(list, (QStringList{"C12", "[31mHongGildong", "F", "19900101", "Seoul", "Kim", "010", "Pano"}));

    const QString vdds = home.filePath(QStringLiteral("vddspat.ini"));
    ASSERT_TRUE(bt::PutFile(vdds, QByteArray("[PATIENT]\r\nPATID=V1\r\nLASTNAME=Doe\x1b\r\nFIRSTNAME=Ja\x05ne\r\n")));
    PatientFieldList got;
    GetInputInfo(state, vdds, got, true);
    ASSERT_EQ(got.size(), 8);
    EXPECT_EQ(got[kFieldName], QStringLiteral("Doe, Jane"));

    // What the capture programs then read.
    ASSERT_TRUE(WriteArgumentIni(state, list));
    EXPECT_EQ(tz::IniFile::ReadString(home.filePath(QStringLiteral("Argument.ini")), QStringLiteral("Patient Info"),
                                      QStringLiteral("Name")),
              QStringLiteral("[31mHongGildong"));
}
