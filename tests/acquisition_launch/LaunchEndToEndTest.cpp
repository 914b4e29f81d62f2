// The PANO button of the real main view hands the patient selected in the browser to the panorama program.
#include "LaunchTestCommon.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include <QToolButton>

TEST(LaunchEndToEnd, PanoButtonHandsTheSelectedPatientToThePanoramaProgram)
{
    e2e::EndToEnd e;
    const QString home = e.bdb.tdb.home();
    const launch::StandInHome standIns(home, "TeskPano.exe");
    ASSERT_TRUE(standIns.ok);
    const QString& log = standIns.log;

    ASSERT_TRUE(e.Build());
    ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    QToolButton* pano = toolbar->Button(kTbPano);
    ASSERT_NE(pano, nullptr);
    ASSERT_TRUE(pano->isVisible());
    QTest::mouseClick(pano, Qt::LeftButton, {}, pano->rect().center());

    const QString argumentIni = QDir(home).filePath("Argument.ini");
    EXPECT_EQ(tz::IniFile::ReadString(argumentIni, "Software Info", "NowCalled"), "TeskPano.exe");
    EXPECT_EQ(tz::IniFile::ReadString(argumentIni, "Patient Info", "ChartNo"), "P1");
    EXPECT_EQ(tz::IniFile::ReadString(argumentIni, "Patient Info", "Name"), "Test Patient");
    EXPECT_EQ(tz::IniFile::ReadString(argumentIni, "Patient Info", "Hospital"), "Clinic");
    EXPECT_EQ(tz::IniFile::ReadString(argumentIni, "Patient Info", "DeviceName"), "BREVON");
    EXPECT_EQ(tz::IniFile::ReadString(QDir(home).filePath("info_Pano.ini"), "Pano Setting", "MultiLayer"), "0");
    ASSERT_TRUE(launch::WaitUntil([&] {
        for (const launch::Start& s : launch::ReadStarts(log))
            if (s.name == "TeskPano.exe")
                return true;
        return false;
    }));
    // Read again once TeskPano.exe is in the log. The launcher must be the first entry, with "/"
    // and the path of Argument.ini as its arguments.
    const std::vector<launch::Start> starts = launch::ReadStarts(log);
    EXPECT_EQ(starts.front().name, "TeskIntro.exe");
    EXPECT_EQ(starts.front().args, (QStringList{"/", argumentIni}));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}
