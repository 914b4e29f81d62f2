// A panorama from the PANO button to the image list: the launcher and the panorama program are stand-ins that write
// the capture into the incoming folder and report it through the channel; the real main view acknowledges, imports,
// sends the copy to storescp and answers.
#include "ImportTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"

#include "CSelPatForm.h"
#include "CToolbarDlg.h"

#include <QTemporaryDir>
#include <QToolButton>

TEST(CaptureEndToEnd, PanoButtonCaptureIsAcknowledgedStoredListedSentAndAnswered)
{
    e2e::EndToEnd e;
    const QString home = e.bdb.tdb.home();
    const launch::StandInHome standIns(home, "TeskPano.exe");
    ASSERT_TRUE(standIns.ok);
    const QString& log = standIns.log;

    ASSERT_TRUE(e.Build());
    ASSERT_NE(e.OpenPatientPage("P1"), nullptr);

    // What the panorama program leaves: its capture folder with the raw image and the capture file.
    QTemporaryDir made;
    const QString incoming = imp::StagePanoCapture(e.view, home, made.path());

    QTemporaryDir received;
    DicomPeer peer;
    ASSERT_TRUE(imp::SendPanoramasTo(e.view, peer, received.path()));

    ASSERT_TRUE(imp::PressPanoButton(e.view));

    // The program's answers as the stand-in received them.
    auto received_ = [&] {
        QStringList texts;
        for (const launch::Start& s : launch::ReadStarts(log))
            if (s.name == "TeskPano.exe" && s.args.value(0) == "recv")
                texts << s.args.value(1);
        return texts;
    };
    ASSERT_TRUE(launch::WaitUntil([&] { return received_().size() >= 2; }, 60000))
        << received_().join('|').toStdString();
    EXPECT_EQ(received_(), (QStringList{"[IPC_TESK_RECV] Patient ID = P1", "[IPC_TESK_END] Patient ID = P1"}));

    const QString uid = e.bdb.Value("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1' AND CAP_STATE = '1'");
    ASSERT_NE(uid, "<none>");
    QString path = e.bdb.Value("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uid});
    path.replace('\\', '/');
    const QString file = QDir(e.store.path()).filePath(path + e.bdb.Value("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid}));
    EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    ASSERT_TRUE(launch::WaitUntil([&] {
        for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
            if (r.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }));
    ASSERT_TRUE(peer.WaitForOutput("Association Release"));
    EXPECT_EQ(QDir(received.path()).entryList(QDir::Files).size(), 1);
    // The end mark follows the answer.
    EXPECT_TRUE(launch::WaitUntil([&] { return QFileInfo(QDir(incoming).filePath("P1[20261216101010]/success")).isFile(); }));
}
