// The search form's today and week lists and its background refresh, on a scratch database with a fixed clock:
// who is listed, the kind filter and the pickers' range, the age and match repairs, the refusals, and the refresh
// that appends patients registered elsewhere while the selection stays, stops at once and waits for a busy panel.
#include "SelPatTestCommon.h"

#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "FileUtil.h"
#include "UiClock.h"

#include "common/ChannelPeer.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <set>

namespace {

// Monday 2024-03-11, 10:00 local time.
const QDateTime kNow(QDate(2024, 3, 11), QTime(10, 0));

struct FixedClock {
    FixedClock() { SetUiClock([] { return kNow; }); }
    ~FixedClock() { SetUiClock({}); }
};

// A pass runs after the panel is idle and its query ends; both take their time on a busy machine and a busy
// server: a bound far above that, never a measure of it.
constexpr int kPassBoundMs = 60000;

// Runs the event loop until cond holds or ms pass; whether it held.
bool WaitUntil(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Runs the event loop for ms (a negative check: nothing may happen meanwhile).
void RunEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QTest::qWait(20);
}

struct Seed {
    const char* id;
    const char* lastStudy;  // LAST_STUDY_DATE, "" for none
    const char* input;      // INPUT_DATE, "" for none
    const char* dttm;       // INPUT_DTTM and LAST_STUDY_DTTM
};

class QuickLists : public ::testing::Test {
protected:
    // A capture channel of its own: capture programs other tests start meanwhile must not hold the refresh back.
    channel_peer::Namespace channels{"quicklists"};
    FixedClock clock;
    PanelOnDb panel;
    CPatSearchForm form;
    RecordBoxes boxes;

    void SetUp() override
    {
        ASSERT_TRUE(panel.bdb.ready) << panel.bdb.tdb.error.toStdString();
        form.SetSelPatForm(&panel.form);
        form.SetDatabase(&panel.bdb.db);
        // The form's posted start-up step runs now, before any row exists.
        QCoreApplication::processEvents();
        tz::ClearRecordedMessageBoxes();
    }

    CDBConnection& db() { return panel.bdb.db; }
    CListCtrlPat* list() { return panel.form.PatientList(); }

    void AddPatient(const Seed& s, const QString& birth = QStringLiteral("19800101"), const QString& age = QString())
    {
        PATIENT_TABLE p = MakePatient(QString::fromLatin1(s.id), QStringLiteral("Name ") + QString::fromLatin1(s.id));
        p.LAST_STUDY_DATE = QString::fromLatin1(s.lastStudy);
        p.INPUT_DATE = QString::fromLatin1(s.input);
        p.PATIENT_BIRTH_DATE = birth;
        p.PATIENT_AGE = age.isEmpty() ? GetAgeFromBirthDate(birth, kNow.date()) : age;
        ASSERT_TRUE(InsertPatient(db(), p, QString::fromLatin1(s.dttm)));
    }
    void AddImage(const QString& patientId, const QString& type, const QString& date)
    {
        static int n = 0;
        const QString uid = QStringLiteral("1.2.9.%1").arg(++n);
        ASSERT_TRUE(InsertImage(db(), MakeImageRow(patientId, uid, uid + QStringLiteral(".dcm"), type,
                                                   QStringLiteral("01"), date)));
    }
    // [ExtendedSearch]: All Image for no names, else the named kinds alone (a name of no kind sets none).
    void SetFilter(const QStringList& kinds)
    {
        const QString ini = GetMainIniPath();
        tz::IniFile::WriteString(ini, QLatin1String(kIniExtendedSearch), QLatin1String(kIniAllImage),
                                 kinds.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"));
        for (int i = 0; i < kSearchKindCount; ++i) {
            const QString key = QLatin1String(SearchKinds()[i].iniKey);
            tz::IniFile::WriteString(ini, QLatin1String(kIniExtendedSearch), key,
                                     kinds.contains(key) ? QStringLiteral("1") : QStringLiteral("0"));
        }
        form.LoadExtendedSearchFilter();
    }
    // Box 1011 and the pickers 1010 / 1012; null dates untick the box.
    void SetPickers(const QDate& from, const QDate& to)
    {
        auto* box = static_cast<QCheckBox*>(form.Control(1011));
        box->setChecked(from.isValid());
        if (from.isValid()) {
            static_cast<QDateEdit*>(form.Control(1010))->setDate(from);
            static_cast<QDateEdit*>(form.Control(1012))->setDate(to);
        }
    }
    QStringList Listed()
    {
        QStringList ids;
        for (int row = 0; row < list()->topLevelItemCount(); ++row)
            ids << list()->topLevelItem(row)->text(0);
        return ids;
    }
    QStringList SelectedIds()
    {
        QStringList ids;
        for (int row = 0; row < list()->topLevelItemCount(); ++row)
            if (list()->topLevelItem(row)->isSelected())
                ids << list()->topLevelItem(row)->text(0);
        return ids;
    }
    QString Stored(const char* column, const QString& id)
    {
        return panel.bdb.Value(QStringLiteral("SELECT %1 FROM patient WHERE PATIENT_ID = ?").arg(QLatin1String(column)),
                               {id});
    }
    // A patient registered today at another workstation, over a connection of its own.
    void RegisterElsewhere(const QString& id, const QString& dttm)
    {
        CDBConnection other(DB_KIND_MYSQL);
        ASSERT_TRUE(panel.bdb.tdb.Connect(other));
        PATIENT_TABLE p = MakePatient(id, QStringLiteral("Name ") + id);
        p.PATIENT_AGE = GetAgeFromBirthDate(p.PATIENT_BIRTH_DATE, kNow.date());
        p.INPUT_DATE = QStringLiteral("20240311");
        ASSERT_TRUE(InsertPatient(other, p, dttm));
    }
    void UseRefresh(bool on) { PanelOnDb::Set(QStringLiteral("SETTING"), QStringLiteral("Use Refresh"), on ? QStringLiteral("1") : QStringLiteral("0")); }
};

// Who the today list shows, with every image, with a kind filter and with the pickers' range on that filter.
TEST_F(QuickLists, TodayListsPatientsOfTodayThroughTheKindFilter)
{
    const Seed seeds[] = {
        {"IMG", "20240301", "20240101", "2024-03-01 09:00:00"},   // a panorama today, another on 03-09
        {"CEP", "20240302", "20240101", "2024-03-02 09:00:00"},   // a cephalo today
        {"LST", "20240311", "20240101", "2024-03-11 08:00:00"},   // last study today, no image
        {"INP", "", "20240311", "2024-03-11 09:30:00"},           // registered today, no image
        {"OLD", "20240310", "20240101", "2024-03-10 09:00:00"},   // image and last study yesterday
    };
    for (const Seed& s : seeds)
        AddPatient(s);
    AddImage(QStringLiteral("IMG"), QStringLiteral("03"), QStringLiteral("20240311"));
    AddImage(QStringLiteral("IMG"), QStringLiteral("03"), QStringLiteral("20240309"));
    AddImage(QStringLiteral("CEP"), QStringLiteral("04"), QStringLiteral("20240311"));
    AddImage(QStringLiteral("OLD"), QStringLiteral("03"), QStringLiteral("20240310"));

    struct Case {
        const char* name;
        QStringList kinds;
        QDate from, to;
        QStringList listed;  // in list order: newest last study first
    };
    const Case cases[] = {
        {"all images", {}, {}, {}, {"INP", "LST", "CEP", "IMG"}},
        {"no kind flag set counts every image", {"none"}, {}, {}, {"INP", "LST", "CEP", "IMG"}},
        {"panorama only", {"Panorama"}, {}, {}, {"IMG"}},
        {"panorama or cephalo", {"Panorama", "Cephalo"}, {}, {}, {"CEP", "IMG"}},
        {"panorama in the pickers' range", {"Panorama"}, QDate(2024, 3, 8), QDate(2024, 3, 9), {"IMG"}},
        {"panorama outside the pickers' range", {"Panorama"}, QDate(2024, 3, 5), QDate(2024, 3, 6), {}},
        {"nobody has the kind", {"TMJ"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFilter(c.kinds);
        SetPickers(c.from, c.to);
        // Something listed before: the list must show this search alone.
        panel.form.FillPatientList({MakePatient(QStringLiteral("STALE"), QStringLiteral("x"))});
        form.OnBnClickedToday();
        EXPECT_EQ(Listed(), c.listed);
        EXPECT_EQ(list()->RecordCount(), c.listed.size());
        EXPECT_TRUE(SelectedIds().isEmpty());
        EXPECT_EQ(form.m_bSearching, 0);
    }
    EXPECT_TRUE(boxes.calls().empty());
}

// The match flag of a patient without images is mended only on lists of fewer than 100 rows.
TEST_F(QuickLists, TodayMendsTheMatchFlagOnlyOnShortLists)
{
    for (const int rows : {99, 100}) {
        SCOPED_TRACE(rows);
        ASSERT_TRUE(panel.bdb.Exec(QStringLiteral("DELETE FROM patient")));
        ASSERT_TRUE(panel.bdb.Exec(QStringLiteral("DELETE FROM image")));
        // One statement for the whole day: two patients marked matched, one of them without any image.
        QStringList values, params;
        for (int i = 0; i < rows; ++i) {
            values << QStringLiteral("(?, ?, ?, '19800101', '44', '20240311', '2024-03-11 09:00:00')");
            params << QStringLiteral("Z%1").arg(i, 3, 10, QLatin1Char('0')) << QStringLiteral("N%1").arg(i)
                   << (i < 2 ? QStringLiteral("Y") : QStringLiteral("N"));
        }
        ASSERT_TRUE(panel.bdb.Exec(QStringLiteral("INSERT INTO patient (PATIENT_ID, PATIENT_NAME, PATIENT_MATCH, "
                                                  "PATIENT_BIRTH_DATE, PATIENT_AGE, INPUT_DATE, INPUT_DTTM) VALUES ")
                                       + values.join(QLatin1Char(',')),
                                   params));
        AddImage(QStringLiteral("Z001"), QStringLiteral("03"), QStringLiteral("20240110"));

        form.OnBnClickedToday();
        ASSERT_EQ(list()->topLevelItemCount(), rows);
        const QString mended = rows < 100 ? QStringLiteral("N") : QStringLiteral("Y");
        const int row0 = list()->FindRow(QStringLiteral("Z000"));
        ASSERT_GE(row0, 0);
        EXPECT_EQ(list()->RecordOfRow(row0)->PATIENT_MATCH, mended);
        EXPECT_EQ(Stored("PATIENT_MATCH", QStringLiteral("Z000")), mended);
        // A patient with an image keeps his flag either way.
        EXPECT_EQ(list()->RecordOfRow(list()->FindRow(QStringLiteral("Z001")))->PATIENT_MATCH, QStringLiteral("Y"));
        EXPECT_EQ(Stored("PATIENT_MATCH", QStringLiteral("Z001")), QStringLiteral("Y"));
    }
}

// A stored age that no longer fits the birth date is rewritten in the list and the row; odd birth dates stay.
TEST_F(QuickLists, TodayWritesBackTheAge)
{
    struct Case {
        const char* id;
        const char* birth;
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        {"A1", "19800101", "10", "44"},
        {"A2", "19800312", "44", "43"},   // birthday tomorrow
        {"A3", "1980", "7", "7"},         // not a date: left alone
        {"A4", "19801399", "5", "5"},
    };
    for (const Case& c : cases)
        AddPatient({c.id, "", "20240311", "2024-03-11 09:00:00"}, QString::fromLatin1(c.birth), QString::fromLatin1(c.stored));
    form.OnBnClickedToday();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int row = list()->FindRow(QString::fromLatin1(c.id));
        ASSERT_GE(row, 0);
        EXPECT_EQ(list()->RecordOfRow(row)->PATIENT_AGE, QString::fromLatin1(c.expected));
        EXPECT_EQ(Stored("PATIENT_AGE", QString::fromLatin1(c.id)), QString::fromLatin1(c.expected));
    }
}

// While a today or refresh search or the order search runs, the today button does nothing at all.
TEST_F(QuickLists, TodayIsRefusedWhileAnotherSearchRuns)
{
    AddPatient({"NEW", "", "20240311", "2024-03-11 09:00:00"});
    for (int CPatSearchForm::*flag : {&CPatSearchForm::m_bSearching, &CPatSearchForm::m_bReserveSearching}) {
        panel.form.FillPatientList({MakePatient(QStringLiteral("KEPT"), QStringLiteral("x"))});
        form.*flag = 1;
        form.OnBnClickedToday();
        EXPECT_EQ(Listed(), QStringList{QStringLiteral("KEPT")});
        EXPECT_EQ(form.*flag, 1);
        form.*flag = 0;
    }
    EXPECT_TRUE(boxes.calls().empty());
    form.OnBnClickedToday();
    EXPECT_EQ(Listed(), QStringList{QStringLiteral("NEW")});
}

// A failing statement: the day query shows (20,23) with the error under caption (20,22) for every list; a failing
// per-patient kind query ends the list with the "DB Error" message.
TEST_F(QuickLists, QueryFailuresAreReported)
{
    AddPatient({"P1", "20240311", "20240311", "2024-03-11 09:00:00"});
    AddImage(QStringLiteral("P1"), QStringLiteral("03"), QStringLiteral("20240311"));

    // The per-patient kind query needs TYPE_CODE, the day query does not.
    ASSERT_TRUE(panel.bdb.Exec(QStringLiteral("ALTER TABLE image DROP COLUMN TYPE_CODE")));
    SetFilter({QStringLiteral("Panorama")});
    panel.form.FillPatientList({MakePatient(QStringLiteral("KEPT"), QStringLiteral("x"))});
    form.OnBnClickedToday();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].caption, QStringLiteral("DB Error"));
    EXPECT_TRUE(boxes.calls()[0].text.startsWith(GetMultiString(20, 73) + QStringLiteral("\r\n")));
    EXPECT_GT(boxes.calls()[0].text.size(), GetMultiString(20, 73).size() + 2);
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_EQ(form.m_bSearching, 0);

    ASSERT_TRUE(panel.bdb.Exec(QStringLiteral("DROP TABLE image")));
    SetFilter({});
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"today", [this] { form.OnBnClickedToday(); }},
        {"week", [this] { form.OnBnClickedWeek(); }},
        {"refresh pass", [this] { form.RefreshTodayList(); }},
    };
    for (const auto& [name, run] : actions) {
        SCOPED_TRACE(name);
        tz::ClearRecordedMessageBoxes();
        panel.form.FillPatientList({MakePatient(QStringLiteral("KEPT"), QStringLiteral("x"))});
        run();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 22));
        EXPECT_TRUE(boxes.calls()[0].text.startsWith(GetMultiString(20, 23)));
        EXPECT_GT(boxes.calls()[0].text.size(), GetMultiString(20, 23).size());
        // The quick lists start empty; a refresh pass leaves the list as it was.
        EXPECT_EQ(Listed(), std::string(name) == "refresh pass" ? QStringList{QStringLiteral("KEPT")} : QStringList{});
        EXPECT_EQ(form.m_bSearching, 0);
    }
}

// The week on a Monday runs from the previous Monday to today; with every image a last study in it suffices,
// with a kind filter the image must be of the kind and, with box 1011, within the pickers' range as well.
TEST_F(QuickLists, WeekCoversTheLastSevenDays)
{
    const Seed seeds[] = {
        {"MON", "20240101", "20240101", "2024-01-01 09:00:00"},  // panorama on the previous Monday
        {"SUN", "20240101", "20240101", "2024-01-02 09:00:00"},  // panorama the day before
        {"TOD", "20240101", "20240101", "2024-01-03 09:00:00"},  // panorama today
        {"WED", "20240101", "20240101", "2024-01-04 09:00:00"},  // panorama on 03-06
        {"FRI", "20240101", "20240101", "2024-01-05 09:00:00"},  // panorama on 03-08
        {"CEP", "20240101", "20240101", "2024-01-06 09:00:00"},  // cephalo on 03-06
        {"LST", "20240305", "20240101", "2024-03-05 09:00:00"},  // last study in the week, no image
        {"REG", "", "20240310", "2024-03-10 09:00:00"},          // registered in the week only
    };
    for (const Seed& s : seeds)
        AddPatient(s);
    AddImage(QStringLiteral("MON"), QStringLiteral("03"), QStringLiteral("20240304"));
    AddImage(QStringLiteral("SUN"), QStringLiteral("03"), QStringLiteral("20240303"));
    AddImage(QStringLiteral("TOD"), QStringLiteral("03"), QStringLiteral("20240311"));
    AddImage(QStringLiteral("WED"), QStringLiteral("03"), QStringLiteral("20240306"));
    AddImage(QStringLiteral("FRI"), QStringLiteral("03"), QStringLiteral("20240308"));
    AddImage(QStringLiteral("CEP"), QStringLiteral("04"), QStringLiteral("20240306"));

    struct Case {
        const char* name;
        QStringList kinds;
        QDate from, to;
        std::set<QString> listed;
    };
    const Case cases[] = {
        {"all images", {}, {}, {}, {"MON", "TOD", "WED", "FRI", "CEP", "LST"}},
        {"all images ignore the pickers", {}, QDate(2024, 3, 8), QDate(2024, 3, 8), {"MON", "TOD", "WED", "FRI", "CEP", "LST"}},
        {"panorama", {"Panorama"}, {}, {}, {"MON", "TOD", "WED", "FRI"}},
        {"panorama and the pickers", {"Panorama"}, QDate(2024, 3, 20), QDate(2024, 3, 7), {"TOD", "FRI"}},
        {"pickers before the week", {"Panorama"}, QDate(2024, 1, 1), QDate(2024, 3, 3), {}},
        {"cephalo", {"Cephalo"}, {}, {}, {"CEP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFilter(c.kinds);
        SetPickers(c.from, c.to);
        panel.form.FillPatientList({MakePatient(QStringLiteral("STALE"), QStringLiteral("x"))});
        list()->SelectOnlyRow(0);
        form.OnBnClickedWeek();
        const QStringList listed = Listed();
        EXPECT_EQ(std::set<QString>(listed.begin(), listed.end()), c.listed);
        EXPECT_TRUE(SelectedIds().isEmpty());
        EXPECT_FALSE(list()->currentIndex().isValid());
    }
    EXPECT_TRUE(boxes.calls().empty());
}

// A pass adds the patients of today that are not listed (chart numbers compared without case) at the end, leaves
// the listed ones as they are and keeps the selected row selected.
TEST_F(QuickLists, RefreshPassAppendsOnlyNewPatients)
{
    AddPatient({"A1", "20240311", "20240311", "2024-03-11 08:00:00"});
    AddPatient({"AB01", "", "20240311", "2024-03-11 08:30:00"});
    panel.form.FillPatientList({MakePatient(QStringLiteral("OTHER"), QStringLiteral("x")),
                                MakePatient(QStringLiteral("A1"), QStringLiteral("Listed name")),
                                MakePatient(QStringLiteral("ab01"), QStringLiteral("x"))});
    list()->SelectOnlyRow(1);
    RegisterElsewhere(QStringLiteral("B2"), QStringLiteral("2024-03-11 09:00:00"));
    RegisterElsewhere(QStringLiteral("C3"), QStringLiteral("2024-03-11 09:10:00"));

    form.RefreshTodayList();
    // Newest registration first, after the rows that were there.
    EXPECT_EQ(Listed(), (QStringList{"OTHER", "A1", "ab01", "C3", "B2"}));
    EXPECT_EQ(list()->RecordOfRow(1)->PATIENT_NAME, QStringLiteral("Listed name"));
    EXPECT_EQ(SelectedIds(), QStringList{QStringLiteral("A1")});
    EXPECT_EQ(list()->currentIndex().row(), 1);
    EXPECT_EQ(form.m_bSearching, 0);

    // Nothing new: nothing changes.
    form.RefreshTodayList();
    EXPECT_EQ(Listed(), (QStringList{"OTHER", "A1", "ab01", "C3", "B2"}));
    EXPECT_EQ(SelectedIds(), QStringList{QStringLiteral("A1")});
    EXPECT_TRUE(boxes.calls().empty());
}

// The background refresh: its first pass after 5 s, then one every interval, each adding who registered
// elsewhere; "Use Refresh" switched off ends it after its next pass.
TEST_F(QuickLists, BackgroundRefreshAddsPatientsUntilSwitchedOff)
{
    UseRefresh(true);
    AddPatient({"A1", "20240311", "20240311", "2024-03-11 08:00:00"});
    form.OnBnClickedToday();
    ASSERT_EQ(Listed(), QStringList{QStringLiteral("A1")});
    list()->SelectOnlyRow(0);

    form.StartRefreshThread(1);
    EXPECT_TRUE(form.IsRefreshActive());
    EXPECT_EQ(form.RefreshIntervalMs(), 1000);
    RegisterElsewhere(QStringLiteral("B2"), QStringLiteral("2024-03-11 09:00:00"));
    ASSERT_TRUE(WaitUntil([&] { return Listed().contains(QStringLiteral("B2")); }, kPassBoundMs));
    EXPECT_EQ(Listed(), (QStringList{"A1", "B2"}));
    EXPECT_EQ(SelectedIds(), QStringList{QStringLiteral("A1")});

    RegisterElsewhere(QStringLiteral("C3"), QStringLiteral("2024-03-11 09:10:00"));
    ASSERT_TRUE(WaitUntil([&] { return Listed().contains(QStringLiteral("C3")); }, kPassBoundMs));
    EXPECT_EQ(Listed(), (QStringList{"A1", "B2", "C3"}));
    EXPECT_EQ(SelectedIds(), QStringList{QStringLiteral("A1")});
    EXPECT_TRUE(form.IsRefreshActive());

    UseRefresh(false);
    ASSERT_TRUE(WaitUntil([&] { return !form.IsRefreshActive(); }, kPassBoundMs));
    EXPECT_EQ(form.m_bSearching, 0);
    RegisterElsewhere(QStringLiteral("D4"), QStringLiteral("2024-03-11 09:20:00"));
    RunEvents(2500);
    EXPECT_FALSE(Listed().contains(QStringLiteral("D4")));
    EXPECT_TRUE(boxes.calls().empty());
}

// A stop during the first wait returns at once and no pass runs afterwards.
TEST_F(QuickLists, StopDuringTheWaitEndsTheRefreshAtOnce)
{
    UseRefresh(true);
    form.StartRefreshThread(1);
    QElapsedTimer t;
    t.start();
    form.StopRefreshThread();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(form.IsRefreshActive());
    form.StopRefreshThread();  // a second stop is harmless

    RegisterElsewhere(QStringLiteral("B2"), QStringLiteral("2024-03-11 09:00:00"));
    RunEvents(6500);
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_EQ(form.m_bSearching, 0);
}

// A stop while a pass's statement waits for a table lock waits for that statement to end, then drops its rows.
TEST_F(QuickLists, StopWaitsForAPassInProgress)
{
    UseRefresh(true);
    RegisterElsewhere(QStringLiteral("B2"), QStringLiteral("2024-03-11 09:00:00"));
    // The pass waits on the lock this long: long enough that a busy test sees it in progress, short enough that
    // the stop's bound sees its statement end.
    ASSERT_TRUE(panel.bdb.Exec(QStringLiteral("SET SESSION lock_wait_timeout = 5")));
    CDBConnection locker(DB_KIND_MYSQL);
    ASSERT_TRUE(panel.bdb.tdb.Connect(locker));
    ASSERT_TRUE(locker.Execute(QStringLiteral("LOCK TABLES patient WRITE")));

    form.StartRefreshThread(1);
    ASSERT_TRUE(WaitUntil([&] { return form.m_bSearching == 1; }, kPassBoundMs));
    form.StopRefreshThread();
    EXPECT_FALSE(form.IsRefreshActive());
    EXPECT_EQ(form.m_bSearching, 0);
    ASSERT_TRUE(locker.Execute(QStringLiteral("UNLOCK TABLES")));
    RunEvents(1500);
    // The pass's outcome (a lock-wait failure) is neither shown nor applied, and the connection still works.
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_TRUE(Listed().isEmpty());
    form.OnBnClickedToday();
    EXPECT_EQ(Listed(), QStringList{QStringLiteral("B2")});
}

// While the panel shows a patient the passes wait; once it is done the next one runs.
TEST_F(QuickLists, BusyPanelPostponesThePasses)
{
    UseRefresh(true);
    panel.form.m_bShowingPatient = true;
    form.StartRefreshThread(1);
    RegisterElsewhere(QStringLiteral("B2"), QStringLiteral("2024-03-11 09:00:00"));
    RunEvents(7500);
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_TRUE(form.IsRefreshActive());

    panel.form.m_bShowingPatient = false;
    EXPECT_TRUE(WaitUntil([&] { return Listed() == QStringList{QStringLiteral("B2")}; }, kPassBoundMs));
    form.StopRefreshThread();
}

} // namespace
