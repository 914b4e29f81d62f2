// The small rules of the CT imports: folder names, the memo, the field-of-view class and the cephalogram times.
#include "CtImport.h"

#include <gtest/gtest.h>

TEST(CtPieces, ChartNumberOfACaptureFolder)
{
    struct Case {
        const char* folder;
        bool ok;
        const char* chart;
    } cases[] = {
        {"/store/Temp/slice/12345 [HONG]", true, "12345"},
        {"/store/Temp/slice/  777[20261217]", true, "777"},
        {"/store/Temp/slice/[HONG]", true, ""},
        {"C:\\Temp\\slice\\A1[x]", true, "A1"},
        {"/store/Temp/slice/12345", false, ""},
        {"/store/[old]/slice/12345", false, ""},
        {"12345[HONG]", false, ""},
    };
    for (const Case& c : cases) {
        QString chart = QStringLiteral("unchanged");
        EXPECT_EQ(ChartNoOfCaptureFolder(QString::fromUtf8(c.folder), &chart), c.ok) << c.folder;
        if (c.ok) {
            EXPECT_EQ(chart, QString::fromUtf8(c.chart)) << c.folder;
        }
    }
}

TEST(CtPieces, ProjectionTwinAndBackupRoot)
{
    EXPECT_EQ(ProjTwinOf("/s/Temp/slice/P1[1]"), "/s/Temp/proj/P1[1]");
    // Every "slice" of the path is replaced, so a root holding the word gives a twin that does not exist.
    EXPECT_EQ(ProjTwinOf("/slices/Temp/slice/P1[1]"), "/projs/Temp/proj/P1[1]");
    EXPECT_EQ(BackupRootFor("/data/store/Temp"), "/data/store/QMZTESK_Temp");
    EXPECT_EQ(BackupRootFor("/data/store/Temp/"), "/data/store/QMZTESK_Temp");
}

TEST(CtPieces, MemoAndFieldOfViewClass)
{
    EXPECT_EQ(CtMemo("12.5", false, 640, 0.25, 400), "ImageAndFluoroscopyAreaDoseProduct : 12.5");
    EXPECT_EQ(CtMemo("12.5", true, 0, 0.25, 400), "ImageAndFluoroscopyAreaDoseProduct : 12.5");
    EXPECT_EQ(CtMemo("", true, 640, 0.25, 400), "FOV 160 x 100, Voxel 0.25mm");
    EXPECT_EQ(CtMemo("", true, 800, 0.2, 600), "FOV 160 x 120, Voxel 0.20mm");
    EXPECT_EQ(CtMemo("", false, 640, 0.25, 400), "");
    EXPECT_EQ(CtMemo("", true, 0, 0.25, 400), "");

    struct Case {
        int volumeX;
        double voxel;
        int slices;
        const char* fov;
    } cases[] = {
        {0, 0.25, 400, "02"},    // no width
        {639, 0.25, 400, "02"},  // 159.75 mm is narrower than 160
        {800, 0.2, 600, "03"},   // 160 wide and 120 deep
        {800, 0.2, 400, "00"},   // 160 wide, 80 deep: not deeper than 80
        {800, 0.2, 405, "03"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FovClass(c.volumeX, c.voxel, c.slices), c.fov) << c.volumeX << " " << c.voxel << " " << c.slices;
}

TEST(CtPieces, CephalogramTimesWrapOnTheClock)
{
    struct Case {
        const char* ct;
        int minutes;
        const char* time;
    } cases[] = {
        {"000500", 10, "235500"}, {"101530", 0, "101530"}, {"101530", 15, "100030"},
        {"000000", 1, "235900"},  {"235959", -1, "000059"}, {"120000", 1440, "120000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CephImageTime(c.ct, c.minutes), c.time) << c.ct << " " << c.minutes;
}
