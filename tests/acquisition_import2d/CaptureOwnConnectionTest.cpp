// A capture import works on a connection of its own: while the screen's connection is held by a transaction of the
// GUI thread, a panorama from the PANO button is still stored and answered, and the list shows it once the
// screen's connection is free again.
#include "ImportTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"

#include "CDBConnection.h"
#include "CSelPatForm.h"

#include <QTemporaryDir>

#include <optional>

TEST(CaptureOwnConnection, PanoCaptureIsStoredWhileTheScreensConnectionIsHeld)
{
    e2e::EndToEnd e;
    const QString home = e.bdb.tdb.home();
    const launch::StandInHome standIns(home, "TeskPano.exe");
    ASSERT_TRUE(standIns.ok);
    ASSERT_TRUE(e.Build());
    ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
    QTemporaryDir made;
    imp::StagePanoCapture(e.view, home, made.path());

    // Held from here: every statement of another thread on the screen's connection waits for its end.
    std::optional<CDBTransaction> held(std::in_place, e.view->m_db);
    ASSERT_TRUE(held->IsOpen()) << held->Error().toStdString();
    ASSERT_TRUE(imp::PressPanoButton(e.view));

    auto answers = [&] {
        QStringList texts;
        for (const launch::Start& s : launch::ReadStarts(standIns.log))
            if (s.name == "TeskPano.exe" && s.args.value(0) == "recv")
                texts << s.args.value(1);
        return texts;
    };
    const QString stored = "SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1' AND CAP_STATE = '1'";
    EXPECT_TRUE(launch::WaitUntil([&] { return answers().size() >= 2; }, 60000)) << answers().join('|').toStdString();
    EXPECT_EQ(answers(), (QStringList{"[IPC_TESK_RECV] Patient ID = P1", "[IPC_TESK_END] Patient ID = P1"}));
    const QString uid = e.bdb.Value(stored);
    EXPECT_NE(uid, "<none>");

    held.reset();
    WaitViewJobs(e.view);
    EXPECT_TRUE(launch::WaitUntil([&] {
        for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
            if (r.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }));
}
