/*
 * Each test writes settings to the ini of its own temporary home, has a view run LoadConfig, and
 * compares the resulting m_Cfg record with what was written. Settings take effect at the next
 * LoadConfig, so they are written before it, and several tests load the same view twice to see
 * what a reload replaces, clears or keeps. The login session lives outside both the ini and the
 * view, so the test that uses it also resets it.
 */
#include "UiTestCommon.h"

#include "CViriVedozaView.h"
#include "ExternalMessages.h"
#include "LoginSession.h"

TEST(ViewConfig, ViewerListKindsMakersAndModules)
{
    TempHome home;
    home.Set("3D", "VIEWER_COUNT", "2");
    home.Set("3D", "0)3DVIEWER_PATH", "C:\\OnDemand3DApp\\ProjectViewer.exe");
    home.Set("3D", "0)3DVIEWER_OPTION", "2");
    home.Set("3D", "0)3DVIEWER_TITLE", "OnDemand");
    home.Set("3D", "1)3DVIEWER_PATH", "C:\\VURA\\viewer.exe");
    home.Set("3D", "1)3DVIEWER_MODULE", "given");
    // The name must still be unregistered here; otherwise the non-zero lookup after LoadConfig
    // would not show that the load registered it.
    EXPECT_EQ(LookupRegisteredMessage("Mereth.ProjectSaved.Notification"), 0u);
    CViriVedozaView view;
    view.LoadConfig();
    EXPECT_EQ(view.m_Cfg.m_nViewerCount, 2);
    // The kind follows the path, not the option: entry 0 has option 2 but gets kind 1 from its
    // OnDemand3DApp folder, and the VURA folder gives entry 1 kind 3.
    EXPECT_EQ(view.m_Cfg.m_nViewerKind[0], 1);
    EXPECT_EQ(view.m_Cfg.m_nViewerKind[1], 3);
    EXPECT_EQ(view.m_Cfg.m_strViewerMaker[0], "CYBERMED");
    EXPECT_EQ(view.m_Cfg.m_strViewerMaker[1], "KODAK");
    // Entry 0 has no module key, so the load fills in the identifier itself; entry 1 shows that a
    // configured module is not overwritten.
    EXPECT_EQ(view.m_Cfg.m_strViewerModule[0], "{BD3B7987-BCA3-484a-885C-FE48C50C2B17}");
    EXPECT_EQ(view.m_Cfg.m_strViewerModule[1], "given");
    EXPECT_EQ(view.m_Cfg.m_strViewerTitle[0], "OnDemand");
    EXPECT_NE(LookupRegisteredMessage("Mereth.ProjectSaved.Notification"), 0u);
    EXPECT_EQ(LookupRegisteredMessage("Tesk3DOpen"), 0u);  // no own viewer configured
    EXPECT_EQ(view.m_Cfg.m_str3DViewerOutput, home.path() + "/TempDown");
}

TEST(ViewConfig, ViewerListIsBoundedAndClearedOnReload)
{
    TempHome home;
    home.Set("3D", "VIEWER_COUNT", "9");
    for (int i = 0; i < 9; ++i)
        home.Set("3D", QString::number(i) + ")3DVIEWER_PATH", "D:\\MEGAGEN\\m.exe");
    home.Set("3D", "0)3DVIEWER_PATH", "C:\\ondemand3dapp\\x.exe");  // lower case: no kind
    CViriVedozaView view;
    view.LoadConfig();
    // Nine entries are configured but the record keeps five, so index 4 is the last valid slot.
    EXPECT_EQ(view.m_Cfg.m_nViewerCount, 5);
    EXPECT_EQ(view.m_Cfg.m_nViewerKind[0], -1);
    EXPECT_EQ(view.m_Cfg.m_nViewerKind[4], 4);
    home.Set("3D", "VIEWER_COUNT", "1");
    view.LoadConfig();  // reload over the old record
    EXPECT_EQ(view.m_Cfg.m_nViewerCount, 1);
    // The ini still holds a path for entry 4. With the count now 1 the load must reset that slot
    // instead of leaving the kind and path of the previous load.
    EXPECT_EQ(view.m_Cfg.m_nViewerKind[4], -1);
    EXPECT_TRUE(view.m_Cfg.m_strViewerPath[4].isEmpty());
    EXPECT_EQ(view.m_Cfg.FindViewerIndex(4), -1);
}

TEST(ViewConfig, OldDicomSectionMigratesToSevenNodes)
{
    TempHome home;
    home.Set("Dicom", "Server IP", "10.1.2.3");
    home.Set("Dicom", "Server Port", "104");
    home.Set("Dicom", "Server AETitle", "PACS");
    home.Set("Dicom", "My AETitle", "TESK");
    CViriVedozaView view;
    view.LoadConfig();
    // The order here is the node index in m_Cfg: the checks below rely on 5 being Dicom_TMJ and 6
    // being Dicom_CT.
    const char* sections[] = {"Dicom_CTCapture", "Dicom_Panorama", "Dicom_Cephalo", "Dicom_Intra",
                              "Dicom_Camera", "Dicom_TMJ", "Dicom_CT"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(view.m_Cfg.m_strDicomServerIP[i], "10.1.2.3");
        EXPECT_EQ(view.m_Cfg.m_nDicomServerPort[i], 104);
        EXPECT_EQ(view.m_Cfg.m_strDicomServerAE[i], "PACS");
        EXPECT_EQ(view.m_Cfg.m_strDicomMyAE[i], "TESK");
        EXPECT_EQ(home.Get(sections[i], "Server Port"), "104");
        EXPECT_EQ(home.Get(sections[i], "My AETitle"), "TESK");
    }
    for (const char* key : {"Server IP", "Server Port", "Server AETitle", "My AETitle"}) {
        // Migration empties the old keys but leaves them in the section: the name is still listed,
        // and the read gives an empty text instead of the default "missing".
        EXPECT_TRUE(tz::IniFile::KeyNames(home.ini(), "Dicom").contains(key));
        EXPECT_EQ(home.Get("Dicom", key, "missing"), "");
    }
    // A node edited afterwards keeps its own value: the second load migrates nothing.
    home.Set("Dicom_CT", "Server Port", "11112");
    CViriVedozaView again;
    again.LoadConfig();
    EXPECT_EQ(again.m_Cfg.m_nDicomServerPort[6], 11112);
    EXPECT_EQ(again.m_Cfg.m_nDicomServerPort[0], 104);
    home.Set("Dicom_TMJ", "Server Port", "abc");
    again.LoadConfig();
    // A port that is not a number reads as 0; it does not fall back to the migrated 104.
    EXPECT_EQ(again.m_Cfg.m_nDicomServerPort[5], 0);
}

TEST(ViewConfig, KeysDefaultsAndStoreKind)
{
    TempHome home;
    {
        CViriVedozaView view;
        view.LoadConfig();
        const CONFIG_INFO& c = view.m_Cfg;
        EXPECT_EQ(c.m_strServerIP, "127.0.0.1");
        EXPECT_EQ(c.m_nDBPort, 3306);
        // The store kind is one above FILE_TYPE: 1 here with the key absent, 2 below with
        // FILE_TYPE set to 1.
        EXPECT_EQ(c.m_nStoreKind, 1);
        EXPECT_EQ(c.m_nWorklistPort, 0);
        EXPECT_EQ(c.m_nWorklistInterval, -1);
        EXPECT_EQ(c.m_bHidePatientInfo, 1);
        EXPECT_EQ(c.m_nSensorDisplay, 50);
        EXPECT_EQ(c.m_strSwapbase, "0");
        EXPECT_EQ(c.m_strFullScreenToolbarPos, "LEFT");
        EXPECT_EQ(c.m_strIniPath, home.path() + "/ViriVedoza.ini");
        // With store kind 1 the ini alone does not settle this folder; it stays empty until
        // LoadSettingTable derives it from the image path.
        EXPECT_TRUE(c.m_strTempDownPath.isEmpty());
    }
    home.Set("LOCAL", "FILE_TYPE", "1");
    home.Set("Project", "Delete", "7");
    home.Set("SERVER", "IP", " 192.168.0.9 ");
    CViriVedozaView view;
    view.LoadConfig();
    EXPECT_EQ(view.m_Cfg.m_nStoreKind, 2);
    // The flag is normalised, so 7 is stored as 1.
    EXPECT_EQ(view.m_Cfg.m_bProjectDelete, 1);
    EXPECT_EQ(view.m_Cfg.m_strServerIP, "192.168.0.9");
    EXPECT_EQ(view.m_Cfg.m_strTempDownPath, home.path() + "/TempDown");
    EXPECT_EQ(view.m_Cfg.m_strLocalTempDownPath, home.path() + "/TempDown");
    EXPECT_TRUE(QFileInfo(home.path() + "/TempDown").isDir());
}

TEST(ViewConfig, AuthorityComesFromTheSessionNotTheIni)
{
    TempHome home;
    home.Set("Login", "Authority", "S");  // edited file: must not grant anything
    // The session outlasts a single view, so it is emptied first to make the expected 0
    // independent of earlier tests.
    ClearLoginSession();
    CViriVedozaView view;
    view.LoadConfig();
    EXPECT_EQ(view.m_Cfg.m_nAuthority, 0);
    SetLoginSession("doc", "B");
    view.LoadConfig();
    // The session letter maps to a number: B gives 2 and S gives 1. The same view is loaded
    // throughout, so the unknown letter X has an earlier value to keep.
    EXPECT_EQ(view.m_Cfg.m_nAuthority, 2);
    SetLoginSession("doc", "S");
    view.LoadConfig();
    EXPECT_EQ(view.m_Cfg.m_nAuthority, 1);
    SetLoginSession("doc", "X");  // other texts keep the value
    view.LoadConfig();
    EXPECT_EQ(view.m_Cfg.m_nAuthority, 1);
    ClearLoginSession();
}

TEST(ViewConfig, ViewerOutputFolderIsCleanedOnLoad)
{
    TempHome home;
    const QString out = home.path() + "/TempDown";
    // The files have to exist before LoadConfig, because the clean-up happens during the load.
    WriteFile(out + "/a.bmp");
    WriteFile(out + "/b.dcm");
    WriteFile(out + "/keep.stl");
    CViriVedozaView view;
    view.LoadConfig();
    EXPECT_FALSE(QFile::exists(out + "/a.bmp"));
    EXPECT_FALSE(QFile::exists(out + "/b.dcm"));
    // The clean-up selects by file type; emptying the whole folder would also lose this model
    // file.
    EXPECT_TRUE(QFile::exists(out + "/keep.stl"));
}
