// The image list's 2D CD command: the viewer kit refreshed, the image's storage reached, and the media dialog run
// for the image's own patient.
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "IniFile.h"
#include "PatientMedia.h"
#include "Paths.h"
#include "SysUtil.h"
#include "ViewerKit.h"
#include "common/ProgramHome.h"
#include "viewer_e2e/BrowserTestCommon.h"

#include <QDir>
#include <QFile>

namespace {

// Runs the image list's 2D CD command on a real patient form and checks what reaches the media
// dialog, the message boxes and the viewer kit on disk. RecordingMedia registers itself as the
// patient media service, so a burn request ends there as a recorded BurnCall. CdPanel ties it to a
// program home, a configuration and a form with two patients. A test sets up storage and kit
// files, shows one selected image, runs the command and then compares the recorded calls, boxes
// and files.
struct BurnCall {
    QString id, name, label, preselected;
};

class RecordingMedia final : public IPatientMedia {
public:
    // Registration is global and lasts as long as this object. The destructor clears it, so no
    // pointer to a dead recorder remains, but it clears whatever is registered, so two recorders
    // must not overlap.
    RecordingMedia() { SetPatientMedia(this); }
    ~RecordingMedia() override { SetPatientMedia(nullptr); }
    void RunBurnDialog(QWidget* owner, CDBConnection*, CONFIG_INFO* config, const QString& id, const QString& name,
                       const QString& label, const QString& preselected) override
    {
        EXPECT_NE(owner, nullptr);
        EXPECT_NE(config, nullptr);
        calls.push_back({id, name, label, preselected});
        // What the dialog would find in the kit at this moment.
        kitIniAtRun = tz::IniFile::ReadString(ViewerKitFolder(tz::ProgramFolder()) + "/ViriVedoza.ini", "LOCAL",
                                              "FILE_TYPE", "<none>");
    }
    std::vector<BurnCall> calls;
    // Overwritten by each run: after several calls it tells only what the last one saw.
    QString kitIniAtRun;
};

// Creates missing parent folders and replaces an existing file. A failed ASSERT_TRUE returns from
// this helper only, so the calling test is marked failed but keeps running.
void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A base class is constructed before the members of the derived one, so the application object
// exists by the time CdPanel builds its form. Qt widgets need that.
struct AppFirst {
    AppFirst() { EnsureApp(); }
};

// Member order matters: the form is given the address of cfg, so cfg is declared first and
// destroyed after it.
struct CdPanel : AppFirst {
    ProgramHome home;
    CONFIG_INFO cfg;
    CSelPatForm form;
    RecordingMedia media;
    QString kit;

    CdPanel()
    {
        EnsureApp();
        cfg.m_strImagePath = home.filePath("store");
        cfg.m_nAuthority = 1;
        form.SetContext(nullptr, &cfg);
        form.resize(900, 600);
        kit = ViewerKitFolder(home.path());
        form.FillPatientList({MakePatient("P1", "KIM^FIRST"), MakePatient("P2", "LEE^SECOND")});
    }
    // Leaves exactly one image in the list, selected at row 0, so the command has a single
    // possible target.
    void ShowImageOf(const QString& patientId, const QString& storage = "0")
    {
        IMAGE_TABLE image = MakeImageRow(patientId, "1.2.9", "pano.dcm", "03", "00", "20240101");
        image.STORAGE_NUM = storage;
        form.ImageList()->RemoveAllImages();
        form.ImageList()->AddImage(image);
        form.ImageList()->SelectOnlyRow(0);
    }
    // The id must be one the form was filled with, because the found row is used without a check.
    void SelectPatient(const QString& id)
    {
        CListCtrlPat* list = form.PatientList();
        list->clearSelection();
        list->topLevelItem(list->FindRow(id))->setSelected(true);
    }
    // The lists are parallel: index 0 in each describes the same storage. Call it before the
    // command runs.
    void Storage(const QString& no, const QString& path, const QString& connected)
    {
        cfg.m_arrStorageNo = QStringList{no};
        cfg.m_arrStoragePath = QStringList{path};
        cfg.m_arrStorageNickname = QStringList{"Annex"};
        cfg.m_arrStorageLocalPath = QStringList{"D:\\annex"};
        cfg.m_arrStorageID = QStringList{""};
        cfg.m_arrStoragePwd = QStringList{""};
        cfg.m_arrStorageConnected = QStringList{connected};
    }
};

}  // namespace

TEST(Record2DCD, TheImagesOwnPatientGoesToTheDialogWhoeverIsSelectedInTheList)
{
    CdPanel p;
    Put(p.home.filePath("tesk-zirure"), "program bytes");
    Put(p.home.ini(), "[SERVER]\r\nDBPASSWORD=pw\r\n[Login]\r\nID=drkim\r\n[LOCAL]\r\nFILE_TYPE=0\r\n");
    // The refresh needs an existing kit folder; the command does not create one.
    QDir().mkpath(p.kit);
    p.SelectPatient("P1");
    p.ShowImageOf("P2");
    RecordBoxes boxes;
    // Goes through the command id, so the dispatch is covered too; the other tests call Record2DCD
    // directly.
    p.form.ImageList()->OnCommand(kCmdImg2DCDRecording);
    ASSERT_EQ(p.media.calls.size(), 1u);
    EXPECT_EQ(p.media.calls[0].id, "P2");
    EXPECT_EQ(p.media.calls[0].name, "LEE^SECOND");
    EXPECT_EQ(p.media.calls[0].label, "LEE^SECOND");
    EXPECT_TRUE(boxes.calls().empty());
    // The kit was refreshed before the dialog ran, its settings without the account.
    EXPECT_EQ(p.media.kitIniAtRun, "0");
    QFile prog(p.kit + "/tesk-zirure");
    ASSERT_TRUE(prog.open(QIODevice::ReadOnly));
    EXPECT_EQ(prog.readAll(), "program bytes");
    QFile ini(p.kit + "/ViriVedoza.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray bytes = ini.readAll();
    EXPECT_FALSE(bytes.contains("DBPASSWORD"));
    EXPECT_FALSE(bytes.contains("drkim"));
}

TEST(Record2DCD, NothingHappensWithoutTheImagesPatientOrASelection)
{
    CdPanel p;
    RecordBoxes boxes;
    p.ShowImageOf("P9");  // a patient the list no longer holds
    p.form.ImageList()->Record2DCD();
    p.form.ImageList()->clearSelection();
    // P1 is in the patient list, so here only the cleared selection can stop the command.
    p.ShowImageOf("P1");
    p.form.ImageList()->clearSelection();
    p.form.ImageList()->Record2DCD();
    EXPECT_TRUE(p.media.calls.empty());
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(Record2DCD, AMissingKitOrKitFileStillOpensTheDialog)
{
    CdPanel p;
    RecordBoxes boxes;
    p.ShowImageOf("P1");
    p.form.ImageList()->Record2DCD();  // no kit folder, no sources
    EXPECT_FALSE(QFileInfo::exists(p.kit));
    QDir().mkpath(p.kit);
    Put(p.home.ini(), "[LOCAL]\r\nFILE_TYPE=1\r\n");
    p.form.ImageList()->Record2DCD();  // the program file is missing; the settings file is there
    ASSERT_EQ(p.media.calls.size(), 2u);
    // The value comes from the second run and shows that the settings file is refreshed even when
    // the program file cannot be.
    EXPECT_EQ(p.media.kitIniAtRun, "1");
    EXPECT_FALSE(QFileInfo::exists(p.kit + "/tesk-zirure"));
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(Record2DCD, TheImagesStorageIsReachedFirst)
{
    struct Case {
        const char* what;
        const char* storage;  // the image's STORAGE_NUM
        bool reachable;       // the table's share is a folder that exists
        const char* connected;
        bool dialog;
        const char* flagAfter;
    };
    // The table below holds only storage 3. In the second row the share is unreachable, yet the
    // dialog opens because the flag Y skips the connection. Number 7 matches no entry, so nothing
    // is connected and storage 3 keeps its N.
    const Case cases[] = {
        {"main storage", "0", false, "N", true, "N"},
        {"already connected: not again", "3", false, "Y", true, "Y"},
        {"connects and is marked", "3", true, "N", true, "Y"},
        {"cannot connect: one box, no dialog", "3", false, "N", false, "N"},
        {"a number the table lacks", "7", false, "N", true, "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new panel for each case keeps a flag turned to Y, or a recorded call, from leaking
        // into the next.
        CdPanel p;
        const QString folder = p.home.filePath("annex");
        QDir().mkpath(folder);
        // The top-level name "invalid" is reserved and never resolves, so this share cannot be
        // reached on any network.
        p.Storage("3", c.reachable ? folder : QStringLiteral("\\\\nas.invalid\\annex"), c.connected);
        p.ShowImageOf("P2", c.storage);
        RecordBoxes boxes;
        p.form.ImageList()->Record2DCD();
        EXPECT_EQ(p.media.calls.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_TRUE(boxes.calls().empty());
            // The chosen image's stored file under its own storage; none for a storage nobody knows.
            const QString preselected = p.media.calls[0].preselected;
            if (QString(c.storage) == "7") {
                EXPECT_TRUE(preselected.isEmpty()) << preselected.toStdString();
            } else {
                EXPECT_TRUE(preselected.endsWith("/pano.dcm")) << preselected.toStdString();
            }
            if (c.reachable) {
                EXPECT_TRUE(preselected.startsWith(folder + "/")) << preselected.toStdString();
            }
        } else {
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, StorageFailureText("\\\\nas.invalid\\annex", "D:\\annex", "Annex"));
            EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
        }
        EXPECT_EQ(p.cfg.m_arrStorageConnected.value(0), c.flagAfter);
    }
}

TEST(Record2DCD, WithoutAMediaServiceTheCommandSaysSo)
{
    CdPanel p;
    // Undoes the registration made by the panel. The recorder itself lives on, so its empty call
    // list can still be checked below.
    SetPatientMedia(nullptr);
    RecordBoxes boxes;
    p.ShowImageOf("P1");
    p.form.ImageList()->Record2DCD();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 105));
    EXPECT_TRUE(p.media.calls.empty());
}
