// The toolbar's capture commands: which program each hands over for a device text and the programs present, the
// kind and model-scan keys it leaves in Argument.ini before the hand-off, the device name it sets, the
// reconstruction parameter keys, and the 3D viewers it ends.
#include "LaunchTestCommon.h"

#include "ViewerMessages.h"

using launch::Fixture;

namespace {

// What was in place at the moment of the hand-off. Reading it after the command returned couldn't
// show whether the keys were written in time.
struct HandOff {
    QString program;
    QString captureProgram;  // in Argument.ini when the hand-off was asked
    QString modelScan;
    QString device;          // the configuration's device text then
};

// Replaces the form's hand-off with a recorder, so no capture program has to run and a test sees
// only what a toolbar command decided and prepared.
class Commands : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // A fatal failure in the base SetUp only leaves that function. Without this check the
        // lines below would use a form that may not have been set up.
        if (HasFatalFailure())
            return;
        // The hand-off itself has its own tests: here it only notes what the command had prepared.
        form->m_fnCallCaptureSW = [this](CSelPatForm* f, const QString& program, int flag) {
            // Each toolbar command must pass 0 as the flag.
            EXPECT_EQ(flag, 0);
            handOffs.push_back({program, Arg("Software Info", "CaptureProgram"), Arg("Software Info", "ModelScan"),
                                f->Config()->m_strMode});
            return true;
        };
    }
    // Sets the device both in the settings file and in the loaded configuration. Some commands
    // change the loaded text, and the table test then checks that the file still holds the
    // original.
    void Device(const QString& text)
    {
        tz::IniFile::WriteString(File("ViriVedoza.ini"), "LOCAL", QLatin1String(kModeKey), text);
        view->m_Cfg.m_strMode = text;
    }
    // An empty file is enough, because the recorder never starts it. An existing file of that name
    // is emptied.
    void Present(const QString& name) const
    {
        QDir().mkpath(QFileInfo(File(name)).absolutePath());
        QFile f(File(name));
        f.open(QIODevice::WriteOnly);
    }
    QString Param(const char* file, const char* section, const char* key) const
    {
        return tz::IniFile::ReadString(File(QString::fromLatin1(file)), QLatin1String(section), QLatin1String(key),
                                       QStringLiteral("<none>"));
    }
    std::vector<HandOff> handOffs;
};

} // namespace

TEST_F(Commands, EachCommandHandsOverTheProgramOfTheDevice)
{
    // One row per device, command and set of installed programs. The presence of a file can change
    // the choice: KALSEN-C on the CT button takes TeskCapture.exe when it is there and
    // KALSEN-CAPTURE.exe otherwise. Names are compared with their case, so ARCZ-Capture.exe and
    // ArcZ-Capture.exe are different results, and one row expects ARCZ-CAPTURE without an
    // extension.
    const struct {
        const char* device;
        int command;
        // Only these programs exist while the row runs. A row may list one that must not win, such
        // as TeskPano.exe for V-LUMA_S.
        std::vector<const char*> present;
        const char* program;   // "" nothing handed over
        const char* kind;      // CaptureProgram afterwards ("<none>" never written)
        const char* modelScan;
        // The loaded device text, which a command may replace: BREVON on the panorama button
        // becomes KALSEN when KALSEN-CAPTURE.exe is present, but stays BREVON on the multi-layer
        // one.
        const char* deviceAfter;
    } cases[] = {
        {"V-LUMA_S", kTbCT, {}, "VLuma-Capture.exe", "1", "0", "V-LUMA_S"},
        {"V-LUMA_ALL", kTbCT, {}, "VLuma-Capture.exe", "0", "0", "V-LUMA_ALL"},
        {"ARC-Z_S", kTbCT, {}, "ARCZ-Capture.exe", "1", "0", "ARC-Z_S"},
        {"ARC-Z_ALL", kTbCT, {}, "ARCZ-Capture.exe", "0", "0", "ARC-Z_ALL"},
        {"KALSEN-C", kTbCT, {"TeskCapture.exe", "KALSEN-CAPTURE.exe"}, "TeskCapture.exe", "<none>", "0", "KALSEN-C"},
        {"KALSEN-C", kTbCT, {"KALSEN-CAPTURE.exe"}, "KALSEN-CAPTURE.exe", "1", "0", "KALSEN-C"},
        {"KALSEN", kTbCT, {}, "Tesk-Capture.exe", "<none>", "0", "KALSEN"},
        {"KALSEN", kTbCT, {"Tesk-CT_KSN.exe"}, "Tesk-CT_KSN.exe", "<none>", "0", "KALSEN"},
        {"BREVON", kTbCT, {}, "", "<none>", "0", "BREVON"},
        {"V-LUMA_S", kTbCTEnhanced, {}, "", "<none>", "0", "V-LUMA_S"},
        {"KALSEN", kTbCTEnhanced, {}, "Tesk-Capture.exe", "<none>", "0", "KALSEN"},
        {"BREVON", kTbCTEnhanced, {"TeskCapture.exe"}, "TeskCapture.exe", "<none>", "0", "BREVON"},
        {"V-LUMA_S", kTbPano, {"TeskPano.exe"}, "VLuma-Capture.exe", "2", "<none>", "V-LUMA_S"},
        {"V-LUMA", kTbPano, {}, "VLuma-Capture.exe", "2", "<none>", "V-LUMA"},
        {"V-LUMA_ALL", kTbPanoMulti, {}, "VLuma-Capture.exe", "0", "<none>", "V-LUMA_ALL"},
        {"ARC-Z", kTbPano, {}, "ArcZ-Capture.exe", "2", "<none>", "ARC-Z"},
        {"ARC-Z_ALL", kTbPano, {}, "ArcZ-Capture.exe", "0", "<none>", "ARC-Z_ALL"},
        {"KALSEN-C", kTbPano, {"TeskPano.exe", "KALSEN-CAPTURE.exe"}, "TeskPano.exe", "<none>", "<none>", "KALSEN-C"},
        {"BREVON", kTbPano, {"KALSEN-CAPTURE.exe"}, "KALSEN-CAPTURE.exe", "2", "<none>", "KALSEN"},
        {"BREVON", kTbPanoMulti, {"KALSEN-CAPTURE.exe"}, "KALSEN-CAPTURE.exe", "2", "<none>", "BREVON"},
        {"BREVON", kTbPano, {"ARCZ-CAPTURE.exe"}, "ARCZ-CAPTURE", "2", "<none>", "arc-z"},
        {"BREVON", kTbPanoMulti, {"ARCZ-CAPTURE.exe"}, "Tesk-Pano_BVN.exe", "<none>", "<none>", "BREVON"},
        {"KALSEN", kTbPano, {}, "Tesk-Pano_KSN.exe", "<none>", "<none>", "KALSEN"},
        {"FALMERO", kTbPano, {}, "", "<none>", "<none>", "FALMERO"},
        {"V-LUMA_S", kTbCeph, {}, "VLuma-Capture.exe", "3", "<none>", "V-LUMA_S"},
        {"V-LUMA_ALL", kTbCeph, {}, "VLuma-Capture.exe", "0", "<none>", "V-LUMA_ALL"},
        {"ARC-Z_ALL", kTbCeph, {}, "ArcZ-Capture.exe", "0", "<none>", "ARC-Z_ALL"},
        {"ARC-Z_S", kTbCeph, {}, "ArcZ-Capture.exe", "3", "<none>", "arc-z"},
        {"V-LUMA", kTbCeph, {}, "", "", "<none>", "V-LUMA"},
        {"ARC-Z", kTbCeph, {"TeskCep.exe"}, "TeskCep.exe", "", "<none>", "ARC-Z"},
        {"BREVON", kTbCeph, {"KALSEN-CAPTURE.exe"}, "KALSEN-CAPTURE.exe", "3", "<none>", "KALSEN"},
        {"BREVON", kTbCeph, {"ARCZ-CAPTURE.exe"}, "ARCZ-CAPTURE.exe", "3", "<none>", "arc-z"},
        {"KALSEN", kTbCeph, {}, "Tesk-Ceph_KSN.exe", "", "<none>", "KALSEN"},
        {"BREVON-C", kTbCeph, {}, "Tesk-Ceph_BVN.exe", "", "<none>", "BREVON-C"},
        {"BREVON", kTbModel, {}, "", "<none>", "1", "BREVON"},
        {"V-LUMA_ALL", kTbModel, {}, "VLuma-Capture.exe", "0", "1", "V-LUMA_ALL"},
        {"ARC-Z_S", kTbModel, {}, "ArcZ-Capture.exe", "4", "1", "ARC-Z_S"},
        {"KALSEN", kTbModel, {}, "Tesk-CT_KSN.exe", "4", "1", "KALSEN"},
        {"KALSEN-C", kTbModel, {"KALSEN-CAPTURE.exe"}, "KALSEN-CAPTURE.exe", "4", "1", "KALSEN-C"},
        {"BREVON", kTbPenwick, {}, "C:\\Penwick\\Penwick.exe", "<none>", "<none>", "BREVON"},
        {"BREVON", kTbCamera, {}, "TeskCamera.exe", "<none>", "<none>", "BREVON"},
        {"BREVON", kTbTmj, {}, "TeskTmj.exe", "<none>", "<none>", "BREVON"},
        {"BREVON", kCmdIntraCamera, {}, "TeskCamera.exe", "<none>", "<none>", "BREVON"},
        {"BREVON", kCmdDigitalCamera, {"TeskDigital.exe"}, "TeskDigital.exe", "<none>", "<none>", "BREVON"},
        {"BREVON", kCmdDigitalCamera, {}, "./TeskDigital/TeskDigital.exe", "<none>", "<none>", "BREVON"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.device) + " / " + std::to_string(c.command);
        // Keys left by the row before would hide that a command wrote nothing.
        QFile::remove(ArgumentIni());
        // This list must cover each name used in a "present" column, or a program from an earlier
        // row stays and changes the choice.
        for (const char* program : {"TeskCapture.exe", "KALSEN-CAPTURE.exe", "Tesk-CT_KSN.exe", "TeskPano.exe",
                                    "ARCZ-CAPTURE.exe", "TeskCep.exe", "TeskDigital.exe"})
            QFile::remove(File(program));
        for (const char* program : c.present)
            Present(QString::fromLatin1(program));
        Device(QString::fromLatin1(c.device));
        handOffs.clear();
        toolbar->OnCommand(c.command);
        // An empty program text means that the row expects no hand-off.
        if (*c.program) {
            // The count must be fatal, because the next lines read element 0.
            ASSERT_EQ(handOffs.size(), 1u) << name;
            EXPECT_EQ(handOffs[0].program, QString::fromLatin1(c.program)) << name;
            EXPECT_EQ(handOffs[0].captureProgram, QString::fromLatin1(c.kind)) << name;
            EXPECT_EQ(handOffs[0].modelScan, QString::fromLatin1(c.modelScan)) << name;
            EXPECT_EQ(handOffs[0].device, QString::fromLatin1(c.deviceAfter)) << name;
        } else {
            EXPECT_TRUE(handOffs.empty()) << name;
        }
        // Checked for rows without a hand-off too, since keys can be written all the same: BREVON
        // on the model button starts nothing but leaves ModelScan=1.
        EXPECT_EQ(Arg("Software Info", "CaptureProgram"), QString::fromLatin1(c.kind)) << name;
        EXPECT_EQ(Arg("Software Info", "ModelScan"), QString::fromLatin1(c.modelScan)) << name;
        EXPECT_EQ(view->m_Cfg.m_strMode, QString::fromLatin1(c.deviceAfter)) << name;
        // The main configuration file keeps the device the settings chose.
        EXPECT_EQ(tz::IniFile::ReadString(File("ViriVedoza.ini"), "LOCAL", QLatin1String(kModeKey)),
                  QString::fromLatin1(c.device));
        EXPECT_TRUE(Boxes().empty()) << name;
    }
}

TEST_F(Commands, EditionCameraSettingAndMultiLayerKey)
{
    Device("KALSEN");
    // With this value KALSEN gets Zul-Capture.exe on the CT button, where the table above expects
    // Tesk-Capture.exe.
    tz::IniFile::WriteString(File("ViriVedoza.ini"), "SETTING", "NewLogo", "3");
    toolbar->OnCommand(kTbCT);
    ASSERT_EQ(handOffs.size(), 1u);
    EXPECT_EQ(handOffs[0].program, "Zul-Capture.exe");

    // With the digital camera configured the camera button leaves the work to its menu.
    handOffs.clear();
    view->m_Cfg.m_bDigitalCamera = 1;
    toolbar->OnCommand(kTbCamera);
    EXPECT_TRUE(handOffs.empty());

    // The panorama programs read which panorama is wanted; the file's existing name case is kept.
    Present("TeskPano.exe");
    // The name differs from info_Pano.ini only in case. On a case-sensitive file system, writing
    // the other spelling would make a second file, which the last check rules out.
    Present("info_PANO.ini");
    toolbar->OnCommand(kTbPanoMulti);
    EXPECT_EQ(Param("info_PANO.ini", "Pano Setting", "MultiLayer"), "1");
    // The single panorama must write 0 itself, or the 1 of the multi-layer command would still
    // hold.
    toolbar->OnCommand(kTbPano);
    EXPECT_EQ(Param("info_PANO.ini", "Pano Setting", "MultiLayer"), "0");
    EXPECT_FALSE(QFile::exists(File("info_Pano.ini")));
}

TEST_F(Commands, RefusedChecksStopTheCommandsButPenwick)
{
    Device("V-LUMA_S");
    view->Session().m_bImageImportBusy = 1;
    // These keys show how far a command gets before the check refuses it. CT and model scan have
    // already set ModelScan, and the cephalometric command has already emptied CaptureProgram,
    // which would become 3 for this device if the check passed.
    const struct {
        int command;
        const char* kind;
        const char* modelScan;
    } cases[] = {{kTbCT, "<none>", "0"}, {kTbPano, "<none>", "<none>"}, {kTbCeph, "", "<none>"},
                 {kTbModel, "<none>", "1"}, {kTbTmj, "<none>", "<none>"}, {kCmdDigitalCamera, "<none>", "<none>"}};
    for (const auto& c : cases) {
        QFile::remove(ArgumentIni());
        // Cleared for each command, so that exactly one refusal text is expected each time.
        tz::ClearRecordedMessageBoxes();
        toolbar->OnCommand(c.command);
        EXPECT_TRUE(handOffs.empty()) << c.command;
        EXPECT_EQ(Boxes(), (std::vector<QString>{GetMultiString(20, 7)})) << c.command;
        EXPECT_EQ(Arg("Software Info", "CaptureProgram"), QString::fromLatin1(c.kind)) << c.command;
        EXPECT_EQ(Arg("Software Info", "ModelScan"), QString::fromLatin1(c.modelScan)) << c.command;
    }
    // No image store: (20,87).
    view->Session().m_bImageImportBusy = 0;
    // The busy flag is off by now, so the empty store path alone causes this refusal.
    view->m_Cfg.m_strNfsPath.clear();
    tz::ClearRecordedMessageBoxes();
    toolbar->OnCommand(kTbTmj);
    EXPECT_EQ(Boxes(), (std::vector<QString>{GetMultiString(20, 87)}));
    EXPECT_TRUE(handOffs.empty());
    // Penwick does not ask.
    view->Session().m_bCTImportBusy = 1;
    // The store path is still empty and the CT import flag is now set, yet the program is handed
    // over without a message.
    tz::ClearRecordedMessageBoxes();
    toolbar->OnCommand(kTbPenwick);
    ASSERT_EQ(handOffs.size(), 1u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Commands, TheEnhancementFilterIsSavedAndRestored)
{
    Device("KALSEN");
    const char* file = "ReconParamKalsenCT.ini";
    // FilterType2 is the filter in use and BeforeFilterType2 the remembered one. Both are read
    // anew from the file at each call.
    const auto filter = [&] { return Param(file, "Imaging", "FilterType2"); };
    const auto saved = [&] { return Param(file, "Imaging", "BeforeFilterType2"); };
    tz::IniFile::WriteString(File(file), "Imaging", "FilterType2", "3");

    // Without CT_ENHANCED the CT command leaves the filter alone.
    toolbar->OnCommand(kTbCT);
    EXPECT_EQ(filter(), "3");
    EXPECT_EQ(saved(), "<none>");

    tz::IniFile::WriteString(File("ViriVedoza.ini"), "LOCAL", "CT_ENHANCED", "1");
    // With the option on, the CT command moves 3 to the saved key and sets the filter to 0.
    toolbar->OnCommand(kTbCT);
    EXPECT_EQ(filter(), "0");
    EXPECT_EQ(saved(), "3");
    // Saving again would store the 0 just written and lose the user's 3.
    toolbar->OnCommand(kTbCT);  // a second CT capture keeps the first saved value
    EXPECT_EQ(filter(), "0");
    EXPECT_EQ(saved(), "3");
    // The enhanced command copies the saved 3 back and keeps the saved key.
    toolbar->OnCommand(kTbCTEnhanced);
    EXPECT_EQ(filter(), "3");
    EXPECT_EQ(saved(), "3");

    // Nothing saved yet: the enhanced command only saves.
    QFile::remove(File(file));
    // Removing the file dropped the saved key as well, so only the filter 5 exists here.
    tz::IniFile::WriteString(File(file), "Imaging", "FilterType2", "5");
    toolbar->OnCommand(kTbCTEnhanced);
    EXPECT_EQ(filter(), "5");
    EXPECT_EQ(saved(), "5");
    // No filter key at all: the default 1 is saved.
    QFile::remove(File(file));
    toolbar->OnCommand(kTbCT);
    EXPECT_EQ(filter(), "0");
    EXPECT_EQ(saved(), "1");
}

TEST_F(Commands, CtCommandsEndTheThreeDViewersTwiceForFilterSizeTwo)
{
    // A CT command ends one viewer, and a second one when the filter size of the device's own file
    // is 2. The last row puts the 2 in a file that V-LUMA_S doesn't use, so one viewer stays.
    const struct {
        const char* device;
        const char* file;
        const char* key;
        const char* value;
        int viewersLeft;  // of the two running
    } cases[] = {{"KALSEN", "ReconParamKalsenCT.ini", "UFS_FilterSize", "1", 1},
                 {"KALSEN", "ReconParamKalsenCT.ini", "FreeFOV_FilterSize", "2", 0},
                 {"ARC-Z_S", "ReconParamCT.ini", "FilterSizeStitch", "2", 0},
                 {"V-LUMA_S", "VLumaCTParam.ini", "FilterSize", "2", 0},
                 {"V-LUMA_S", "ReconParamKalsenCT.ini", "NOR_FilterSize", "2", 1}};
    for (const auto& c : cases) {
        // A 2 left over from an earlier row would end a second viewer.
        for (const char* f : {"ReconParamKalsenCT.ini", "ReconParamCT.ini", "VLumaCTParam.ini"})
            QFile::remove(File(f));
        tz::IniFile::WriteString(File(c.file), "Imaging", c.key, c.value);
        Device(QString::fromLatin1(c.device));
        const pid_t a = RunIdle("tesk3d.exe");
        const pid_t b = RunIdle("tesk3d.exe");
        // A running program that isn't a viewer must survive the command.
        const pid_t other = RunIdle("TeskTmj.exe");
        toolbar->OnCommand(kTbCT);
        int left = 0;
        for (pid_t p : {a, b}) {
            // The end of a process may show late, so each one gets up to 50 * 20 ms = 1 second. A
            // viewer that rightly survives uses up that whole second.
            for (int i = 0; i < 50 && tz::IsProcessAlive(p); ++i)
                QThread::msleep(20);
            // Only the number of survivors counts, not which of the two it is.
            left += tz::IsProcessAlive(p) ? 1 : 0;
        }
        EXPECT_EQ(left, c.viewersLeft) << c.device << " " << c.key;
        EXPECT_TRUE(tz::IsProcessAlive(other));
        // Ends what is left, or the next row would start with more than two viewers.
        for (pid_t p : {a, b, other})
            tz::TerminateProcess(p, 1000);
    }
    // The model scan ends one as well, even when its device has no model scan.
    Device("BREVON");
    handOffs.clear();
    // A second program name that counts as a 3D viewer.
    const pid_t viewer = RunIdle("OnDemand3DApp.exe");
    toolbar->OnCommand(kTbModel);
    for (int i = 0; i < 50 && tz::IsProcessAlive(viewer); ++i)
        QThread::msleep(20);
    EXPECT_FALSE(tz::IsProcessAlive(viewer));
    EXPECT_TRUE(handOffs.empty());
}
