/*
 * Checks the settings record and the free functions beside it that sort a viewer program into a
 * kind by its path and give default modules and section names. Each test works on local objects or
 * calls the functions directly, so the tests share no state and can run in any order. The viewer
 * list is an array of kinds plus a count, and its lookups differ in whether they respect that
 * count.
 */
#include "CONFIG_INFO.h"

#include <gtest/gtest.h>

TEST(ConfigInfo, ClearRestoresDefaultsButKeepsMode)
{
    CONFIG_INFO c;
    // Of the fields set here, this is the one Clear must leave alone. The others get values unlike
    // their defaults, so a field that Clear forgot would show.
    c.m_strMode = "KALSEN";
    c.m_nDBPort = 1;
    c.m_nViewerKind[3] = 4;
    c.m_nWorklistPort = 99;
    c.m_nSensorDisplay = 10;
    c.m_arrStorageNo << "1";
    c.m_strServerIP = "10.0.0.1";
    c.Clear();
    EXPECT_EQ(c.m_strMode, "KALSEN");
    EXPECT_EQ(c.m_nDBPort, 3306);
    EXPECT_EQ(c.m_nViewerKind[3], -1);
    EXPECT_EQ(c.m_nWorklistPort, -1);
    EXPECT_EQ(c.m_nWorklistInterval, -1);
    EXPECT_EQ(c.m_nProjectPreserveDays, 30);
    EXPECT_EQ(c.m_nSensorDisplay, 50);
    EXPECT_EQ(c.m_nDefaultDisplay, 85);
    EXPECT_TRUE(c.m_arrStorageNo.isEmpty());
    EXPECT_TRUE(c.m_strServerIP.isEmpty());
}

TEST(ConfigInfo, ViewerLookups)
{
    CONFIG_INFO c;
    EXPECT_EQ(c.FindViewerIndex(3), -1);
    EXPECT_EQ(c.GetFirstViewerKind(), -1);  // empty list
    c.m_nViewerCount = 2;
    // A kind of -1 marks an unused slot, which GetFirstViewerKind passes over. It returns the kind
    // itself (3), whereas FindViewerIndex returns its position (1).
    c.m_nViewerKind[0] = -1;
    c.m_nViewerKind[1] = 3;
    EXPECT_EQ(c.GetFirstViewerKind(), 3);
    EXPECT_EQ(c.FindViewerIndex(3), 1);
    c.m_nViewerKind[4] = 3;  // beyond the count
    c.m_nViewerCount = 1;
    EXPECT_EQ(c.FindViewerIndex(3), -1);
    // FindFirstViewerIndex looks at all five entries and skips kinds 5, 7 and 8.
    CONFIG_INFO d;
    d.m_nViewerKind[0] = 5;
    d.m_nViewerKind[1] = 7;
    d.m_nViewerKind[2] = 8;
    d.m_nViewerKind[3] = 6;
    EXPECT_EQ(d.FindFirstViewerIndex(), 3);
    // Kind 9 is refused too, although it is not among the three skipped kinds.
    d.m_nViewerKind[3] = 9;
    EXPECT_EQ(d.FindFirstViewerIndex(), -1);
}

TEST(ConfigInfo, ViewerKindTable)
{
    // Rows one and two share a folder, so the file name decides between kinds 1 and 0. Row three
    // differs from row two only in letter case and matches nothing.
    struct Case { const char* path; int kind; const char* maker; bool saved; bool open; bool mailslot; };
    const Case cases[] = {
        {"C:\\OnDemand3DApp\\ProjectViewer.exe", 1, "CYBERMED", true, false, false},
        {"C:\\OnDemand3DApp\\App.exe", 0, "CYBERMED", true, false, false},
        {"C:\\ondemand3dapp\\App.exe", -1, "", false, false, false},
        {"D:\\Tesk3D\\Tesk3D.exe", 8, "QMZTESK", true, true, false},
        {"D:\\Xelis\\Dental.exe", 2, "INFINITT", false, false, true},
        {"D:\\VURA\\v.exe", 3, "KODAK", false, false, false},
        {"D:\\MEGAGEN\\m.exe", 4, "MEGAGEN", false, false, false},
        {"D:\\DAriv\\d.exe", 5, "OSSTEM", false, false, false},
        {"D:\\InVivoDental\\i.exe", 6, "INVIVO", false, false, false},
        {"D:\\TeskCeph\\c.exe", 7, "QMZTESK", false, false, false},
        {"D:\\Other\\x.exe", -1, "", false, false, false},
    };
    for (const Case& c : cases) {
        const ViewerKindInfo k = ClassifyViewerPath(QString::fromLatin1(c.path));
        EXPECT_EQ(k.kind, c.kind) << c.path;
        EXPECT_EQ(k.maker, QString::fromLatin1(c.maker)) << c.path;
        EXPECT_EQ(k.registersProjectSaved, c.saved) << c.path;
        EXPECT_EQ(k.registersTesk3DOpen, c.open) << c.path;
        EXPECT_EQ(k.needsMailslot, c.mailslot) << c.path;
    }
}

TEST(ConfigInfo, DefaultModules)
{
    // The second argument matters for kind 1: 2 gives a module and 0 gives an empty text. Kind 2
    // has a module even at 0.
    EXPECT_EQ(DefaultViewerModule(0, 1), "{AF03128A-1E68-4f42-A119-389F78D94BB8}");
    EXPECT_EQ(DefaultViewerModule(1, 2), "{BD3B7987-BCA3-484a-885C-FE48C50C2B17}");
    EXPECT_EQ(DefaultViewerModule(1, 0), "");
    EXPECT_EQ(DefaultViewerModule(2, 0), "{21BE1398-3992-4753-809D-730630778181}");
    EXPECT_EQ(DefaultViewerModule(3, 1), "");
    EXPECT_EQ(DefaultViewerModule(8, 1), "");
    EXPECT_EQ(DefaultViewerModule(-1, 1), "");
    EXPECT_STREQ(DicomNodeSection(0), "Dicom_CTCapture");
    EXPECT_STREQ(DicomNodeSection(6), "Dicom_CT");
    // An index past the last section gives an empty text, not a null pointer, so callers can use
    // the result as a string.
    EXPECT_STREQ(DicomNodeSection(7), "");
}
