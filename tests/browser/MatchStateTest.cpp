// Match states of the listed patients against the test server: the refresh from the stored states, the update
// of one patient with and without the list's upkeep, its failure, and the panel shown again.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"

#include <QLineEdit>
#include <QTest>

namespace {

struct MatchPanel : PanelOnDb {
    bool ok = false;
    // P1..P3 stored with the given match states; every one listed as the opposite, with a migrate state.
    explicit MatchPanel(const QStringList& stored = {"Y", "N", "Y"})
    {
        if (!bdb.ready)
            return;
        ok = true;
        for (int i = 0; i < stored.size(); ++i) {
            PATIENT_TABLE p = MakePatient(QStringLiteral("P%1").arg(i + 1), QStringLiteral("Patient %1").arg(i + 1));
            p.PATIENT_MATCH = stored[i];
            p.MIGRATE_STATE = "MOVED";
            ok = ok && InsertPatient(bdb.db, p, "2024-01-01 10:00:00");
            p.PATIENT_MATCH = stored[i] == "Y" ? "N" : "Y";
            form.PatientList()->AddPatient(p, -1);
        }
    }
    CListCtrlPat* list() const { return form.PatientList(); }
    QString Stored(const QString& id, const char* column = "PATIENT_MATCH")
    {
        return bdb.Value(QStringLiteral("SELECT %1 FROM patient WHERE PATIENT_ID = ?").arg(column), {id});
    }
    int SelectCount()
    {
        CDBQuery q(bdb.db);
        if (!q.Open("SHOW SESSION STATUS LIKE 'Com_select'") || !q.MoveNext())
            return -1;
        return q.GetFieldValue(1).toInt();
    }
};

QString ShotPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

} // namespace

TEST(MatchState, RefreshShowsEveryListedPatientsStoredStateAndClearsItsMigrateState)
{
    MatchPanel fx({"Y", "N", "Y"});
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    // A listed patient without a row reads as no match.
    fx.list()->AddPatient(MakePatient("P9", "Nowhere"), -1);
    // After a move the stored states changed behind the list.
    ASSERT_TRUE(SetPatientMatch(fx.bdb.db, "P3", "N"));
    RecordBoxes boxes;
    fx.form.resize(500, 520);
    fx.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.form));

    fx.form.RefreshPatientMatchStates();

    struct Case {
        const char* id;
        bool ticked;
        const char* state;
    } cases[] = {{"P1", true, "CURRENT"}, {"P2", false, "예약"}, {"P3", false, "예약"}, {"P9", false, "예약"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int row = fx.list()->FindRow(c.id);
        ASSERT_GE(row, 0);
        EXPECT_EQ(fx.list()->RowShowsMatch(row), c.ticked);
        EXPECT_EQ(fx.list()->topLevelItem(row)->text(6), QString::fromUtf8(c.state));
        const PATIENT_TABLE* record = fx.list()->RecordOfRow(row);
        EXPECT_EQ(record->PATIENT_MATCH, c.ticked ? "Y" : "N");
        EXPECT_EQ(record->MIGRATE_STATE, "");
        if (QString(c.id) != "P9") {
            EXPECT_EQ(fx.Stored(c.id), c.ticked ? "Y" : "N");
            EXPECT_EQ(fx.Stored(c.id, "MIGRATE_STATE"), "");
        }
    }
    EXPECT_TRUE(boxes.calls().empty());
    // Wide enough for the state column in the picture.
    fx.list()->resize(760, fx.list()->height());
    fx.list()->grab().save(ShotPath("match_states.png"));
}

TEST(MatchState, UpdateOfOnePatientInTheListOutsideItAndWhenTheServerRefuses)
{
    MatchPanel fx({"N", "N"});
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    RecordBoxes boxes;

    // Not listed: the database row alone changes.
    PATIENT_TABLE other = MakePatient("Q1", "Other");
    other.PATIENT_MATCH = "N";
    ASSERT_TRUE(InsertPatient(fx.bdb.db, other, "2024-01-01 10:00:00"));
    const QString p1Before = fx.list()->topLevelItem(0)->text(6);
    fx.form.UpdatePatientMatchAndList("Q1", 1, "FROM P1");
    EXPECT_EQ(fx.Stored("Q1"), "Y");
    EXPECT_EQ(fx.Stored("Q1", "MIGRATE_STATE"), "FROM P1");
    EXPECT_EQ(fx.list()->RecordCount(), 2);
    EXPECT_EQ(fx.list()->topLevelItem(0)->text(6), p1Before);

    // Listed: record, box and column 6 follow.
    fx.form.UpdatePatientMatchAndList("P2", 1, "M2");
    const int row = fx.list()->FindRow("P2");
    EXPECT_TRUE(fx.list()->RowShowsMatch(row));
    EXPECT_EQ(fx.list()->topLevelItem(row)->text(6), "CURRENT");
    EXPECT_EQ(fx.list()->RecordOfRow(row)->MIGRATE_STATE, "M2");
    EXPECT_EQ(fx.Stored("P2"), "Y");

    // Without the upkeep only the record's migrate state follows the stored row.
    fx.form.UpdatePatientMatch("P2", 0, "M3");
    EXPECT_EQ(fx.Stored("P2"), "N");
    EXPECT_EQ(fx.Stored("P2", "MIGRATE_STATE"), "M3");
    EXPECT_EQ(fx.list()->RecordOfRow(row)->MIGRATE_STATE, "M3");
    EXPECT_EQ(fx.list()->RecordOfRow(row)->PATIENT_MATCH, "Y");
    EXPECT_TRUE(fx.list()->RowShowsMatch(row));
    EXPECT_TRUE(boxes.calls().empty());

    // The server refuses: the box, and nothing in the list changes.
    ASSERT_TRUE(fx.bdb.Exec("CREATE TRIGGER keep_match BEFORE UPDATE ON patient FOR EACH ROW "
                            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'match refused'"))
        << fx.bdb.db.GetDBErrorText().toStdString();
    for (int update = 0; update < 2; ++update) {
        SCOPED_TRACE(update);
        tz::ClearRecordedMessageBoxes();
        if (update == 0)
            fx.form.UpdatePatientMatchAndList("P2", 0, "M4");
        else
            fx.form.UpdatePatientMatch("P2", 0, "M4");
        const auto calls = boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, GetMultiString(20, 34));
        EXPECT_EQ(calls[0].caption, GetMultiString(20, 9));
        EXPECT_TRUE(fx.list()->RowShowsMatch(row));
        EXPECT_EQ(fx.list()->topLevelItem(row)->text(6), "CURRENT");
        EXPECT_EQ(fx.list()->RecordOfRow(row)->MIGRATE_STATE, "M3");
    }

    // A refresh whose query fails stops with its own box.
    ASSERT_TRUE(fx.bdb.Exec("DROP TRIGGER keep_match"));
    ASSERT_TRUE(fx.bdb.Exec("RENAME TABLE patient TO patient_away"));
    tz::ClearRecordedMessageBoxes();
    fx.form.RefreshPatientMatchStates();
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 23)));
    EXPECT_GT(calls[0].text.size(), GetMultiString(20, 23).size());  // the server's reason follows
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 22));
    ASSERT_TRUE(fx.bdb.Exec("RENAME TABLE patient_away TO patient"));
}

TEST(MatchState, TheLoadedPatientsImagesLoadAgainAndTheShownPatientIsShownAgain)
{
    MatchPanel fx({"N", "N"});
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    RecordBoxes boxes;
    ASSERT_TRUE(fx.AddImageType("03", "00", "PANORAMA"));
    ASSERT_TRUE(fx.AddImage(MakeImageRow("P1", "7.1", "first.dcm", "03", "00", "20240101")));
    const PATIENT_TABLE p1 = *fx.list()->RecordOfRow(fx.list()->FindRow("P1"));
    fx.form.ShowPatientInfo(&p1);
    ASSERT_TRUE(fx.form.LoadPatientImages(p1));
    ASSERT_EQ(fx.LoadedFiles(), QStringList{"first.dcm"});

    // A new image arrived for the loaded patient: his images are listed again.
    ASSERT_TRUE(fx.AddImage(MakeImageRow("P1", "7.2", "second.dcm", "03", "00", "20240102")));
    fx.form.UpdatePatientMatchAndList("P1", 1, "");
    EXPECT_EQ(fx.LoadedFiles().size(), 2);
    EXPECT_EQ(fx.form.LoadPatient().PATIENT_MATCH, "Y");

    // The patient only shown (not loaded) is shown again with his new state.
    const PATIENT_TABLE p2 = *fx.list()->RecordOfRow(fx.list()->FindRow("P2"));
    fx.form.ShowPatientInfo(&p2);
    ASSERT_EQ(fx.form.LoadPatient().PATIENT_ID, "P1");
    ASSERT_EQ(fx.form.CurrentPatient().PATIENT_MATCH, "Y");  // as listed
    fx.form.UpdatePatientMatchAndList("P2", 0, "");
    EXPECT_EQ(fx.form.CurrentPatient().PATIENT_ID, "P2");
    EXPECT_EQ(fx.form.CurrentPatient().PATIENT_MATCH, "N");
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MatchState, AnEmptyListRunsNoQueryAndARunningLoadKeepsItsFlag)
{
    MatchPanel fx(QStringList{});
    ASSERT_TRUE(fx.bdb.ready);
    RecordBoxes boxes;

    // The session's select counter: nothing for an empty list, one select per listed patient otherwise.
    const int before = fx.SelectCount();
    ASSERT_GE(before, 0);
    fx.form.RefreshPatientMatchStates();
    EXPECT_EQ(fx.SelectCount(), before);
    fx.list()->AddPatient(MakePatient("P5", "Listed"), -1);
    fx.form.RefreshPatientMatchStates();
    EXPECT_EQ(fx.SelectCount(), before + 1);
    fx.list()->ClearPatients();

    CImageViewWnd grid;
    fx.form.SetViewer(nullptr, &grid);
    struct Case {
        bool grid;
        bool gridLoading;
        bool flagAfter;
    } cases[] = {{false, false, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("grid %1 loading %2").arg(c.grid).arg(c.gridLoading).toStdString());
        fx.form.SetViewer(nullptr, c.grid ? &grid : nullptr);
        grid.m_bLoaderRunning = c.gridLoading;
        fx.form.m_bImagesLoading = true;
        fx.form.RefreshPatientMatchStates();
        EXPECT_EQ(fx.form.m_bImagesLoading, c.flagAfter);
    }
    grid.m_bLoaderRunning = false;
    EXPECT_TRUE(boxes.calls().empty());
}
