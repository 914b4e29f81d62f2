// The search form in the real main window while its database server answers nothing (stopped with SIGSTOP): the
// window keeps taking keys while the query waits and the found patients are listed once the server answers again;
// a second search typed meanwhile replaces the first; a server lost during the search shows the form's error once.
// The server is a private one of the test's own.
#include "ViewerE2ECommon.h"

#include "common/PrivateDbServer.h"
#include "common/WaitUntil.h"

#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "JobRunner.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace {

// Far beyond what a live window needs for a key, yet well inside the statement time-out (30 s), so the query is
// still waiting for the stopped server while the key is looked for.
constexpr int kKeyWaitMs = 10000;

class StalledSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << server.error.toStdString();
        ASSERT_TRUE(e.bdb.ready) << e.bdb.tdb.error.toStdString();
        // The HL7 listener is not under test here: a present, empty address keeps it off its port.
        tz::IniFile::WriteString(GetMainIniPath(), "HL7", "IP", "");
        ASSERT_TRUE(e.Build());
        for (const auto& [id, name] : {std::pair{"Q7", "Other Patient"}, {"K1", "Kim Minsu"}, {"K2", "Kim Jiwon"}})
            ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient(id, name), QString())) << id;
        auto* wnd = qobject_cast<CSWSearchWnd*>(e.view->SearchWnd());
        search = wnd ? wnd->SearchForm() : nullptr;
        ASSERT_NE(search, nullptr);
        ASSERT_TRUE(search->isVisible());
        QCoreApplication::processEvents();  // the form's start-up step
        patients = e.tabs->SelPatForm()->PatientList();
        name = qobject_cast<QLineEdit*>(search->Control(1008));
        chart = qobject_cast<QLineEdit*>(search->Control(1017));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(chart, nullptr);
        boxes = std::make_unique<RecordBoxes>();
    }
    void TearDown() override
    {
        // Running again for the window's exit (its backup) and the scratch database's removal.
        server.Continue();
    }

    QStringList Listed() const
    {
        QStringList ids;
        for (int r = 0; r < patients->topLevelItemCount(); ++r)
            ids << patients->topLevelItem(r)->text(0);
        ids.sort();
        return ids;
    }

    // Replaces a field's text as a user does: select all, then type (or delete).
    static void Retype(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
        ASSERT_EQ(field->text(), text);
    }
    void TypeName(const QString& text) { Retype(name, text); }

    // A key typed into the chart number field, queued through the window's event loop as the system queues it.
    // True when the field shows it while the search still waits for the stopped server: nothing listed, no
    // message shown, the list showing the search is busy.
    ::testing::AssertionResult KeyAnsweredWhileSearching(Qt::Key key, const QString& text)
    {
        const QString before = chart->text();
        QCoreApplication::postEvent(chart, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        QCoreApplication::postEvent(chart, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
        if (!testwait::WaitUntil([&] { return chart->text() == before + text; }, kKeyWaitMs))
            return ::testing::AssertionFailure() << "the typed key did not reach the field";
        if (!boxes->calls().empty())
            return ::testing::AssertionFailure()
                   << "the search had already ended: " << boxes->calls().front().text.toStdString();
        if (patients->topLevelItemCount() != 0)
            return ::testing::AssertionFailure() << "the search had already listed " << Listed().join(',').toStdString();
        if (patients->cursor().shape() != Qt::BusyCursor)
            return ::testing::AssertionFailure() << "the list does not show that the search runs";
        return ::testing::AssertionSuccess();
    }

    PrivateDbServer server;
    e2e::EndToEnd e{server.FactsPath()};
    std::unique_ptr<RecordBoxes> boxes;
    CPatSearchForm* search = nullptr;
    CListCtrlPat* patients = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* chart = nullptr;
};

}  // namespace

TEST_F(StalledSearch, WindowTakesKeysWhileTheQueryWaitsAndTheRowsComeWithTheServer)
{
    const struct {
        const char* what;
        std::function<void()> start;
    } cases[] = {
        {"Enter in the name field", [this] { QTest::keyClick(name, Qt::Key_Return); }},
        {"a click on the search button",
         [this] {
             QWidget* button = search->Control(1018);
             QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TypeName("Kim");
        ASSERT_TRUE(server.Stop());
        c.start();
        EXPECT_TRUE(KeyAnsweredWhileSearching(Qt::Key_7, "7"));
        EXPECT_TRUE(KeyAnsweredWhileSearching(Qt::Key_8, "8"));

        ASSERT_TRUE(server.Continue());
        ASSERT_TRUE(testwait::WaitUntil([&] { return !search->IsSearchRunning(); }, 60000));
        EXPECT_EQ(Listed(), (QStringList{"K1", "K2"}));
        EXPECT_TRUE(boxes->calls().empty()) << boxes->Texts().join('\n').toStdString();
        EXPECT_NE(patients->cursor().shape(), Qt::BusyCursor);
        // A found search empties the fields, the keys typed meanwhile with them.
        EXPECT_TRUE(name->text().isEmpty());
        EXPECT_TRUE(chart->text().isEmpty());
    }
}

TEST_F(StalledSearch, ASecondSearchReplacesTheFirst)
{
    // Every chart number the list ever shows, in order.
    QStringList shown;
    QObject::connect(patients->model(), &QAbstractItemModel::rowsInserted, patients,
                     [&](const QModelIndex&, int first, int last) {
                         for (int r = first; r <= last; ++r)
                             shown << patients->topLevelItem(r)->text(0);
                     });
    const int jobsBefore = tz::JobRunner::Instance().RunningCount();
    ASSERT_TRUE(server.Stop());
    TypeName("Other");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(KeyAnsweredWhileSearching(Qt::Key_7, "7"));
    Retype(chart, "");
    TypeName("Kim");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(KeyAnsweredWhileSearching(Qt::Key_8, "8"));

    ASSERT_TRUE(server.Continue());
    // Both queries end (the first one's outcome comes first) and every outcome has been handed to the window.
    ASSERT_TRUE(testwait::WaitUntil(
        [&] { return !search->IsSearchRunning() && tz::JobRunner::Instance().RunningCount() <= jobsBefore; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Listed(), (QStringList{"K1", "K2"}));
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"K1", "K2"})) << "the first search's patient was listed";
    EXPECT_TRUE(boxes->calls().empty()) << boxes->Texts().join('\n').toStdString();
}

TEST_F(StalledSearch, ServerLostDuringTheSearchShowsTheErrorOnce)
{
    TypeName("Kim");
    ASSERT_TRUE(server.Stop());
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(KeyAnsweredWhileSearching(Qt::Key_7, "7"));

    ASSERT_TRUE(server.Kill());
    ASSERT_TRUE(testwait::WaitUntil([&] { return !search->IsSearchRunning(); }, 120000));
    const auto calls = boxes->calls();
    ASSERT_EQ(calls.size(), 1u) << boxes->Texts().join('\n').toStdString();
    EXPECT_EQ(calls[0].caption, "DB Error");
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 73) + "\r\n")) << calls[0].text.toStdString();
    EXPECT_TRUE(Listed().isEmpty());
    // A failed search keeps what was typed, the key typed meanwhile too.
    EXPECT_EQ(name->text(), "Kim");
    EXPECT_EQ(chart->text(), "7");
    EXPECT_NE(patients->cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(server.Start()) << server.error.toStdString();
}
