// The memo editor and the tooth picker of a stored image, on rows of the test server: the dialogs are driven as a
// user drives them and the rows read back with statements of the test's own.
#include "RecordingBrowser.h"
#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "CDlgImageMemo.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "IniFile.h"
#include "IntraOralNumber.h"
#include "MessageBox.h"

#include "common/ProgramSchema.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// TZ_BINARY_DIR has to be a string literal, because it is joined to the name pattern at compile
// time. ShotPath("memo") gives memo_tooth_memo.png there, and a later run overwrites it.
QString ShotPath(const QString& name) { return QStringLiteral(TZ_BINARY_DIR "/memo_tooth_%1.png").arg(name); }

// Runs `drive` on the dialog once it is shown modally; a dialog of another kind is rejected and recorded.
template <typename Dialog>
void WhenShown(const std::function<void(Dialog*)>& drive, bool* seen)
{
    // A zero timer fires on the next turn of an event loop. The modal dialog runs such a loop, so
    // the drive works while the call that opened the dialog is still blocked; WhenShown must
    // therefore come before that call, and `seen` must outlive the timer.
    QTimer::singleShot(0, [drive, seen] {
        QWidget* w = QApplication::activeModalWidget();
        // qobject_cast gives null for a null widget as well, so having no modal dialog at all ends
        // as seen == false with nothing driven.
        auto* dlg = qobject_cast<Dialog*>(w);
        *seen = dlg != nullptr;
        // Rejecting a foreign dialog ends its modal loop, so the test goes on to fail on `seen`
        // instead of hanging.
        if (dlg)
            drive(dlg);
        else if (auto* other = qobject_cast<QDialog*>(w))
            other->reject();
    });
}

// Gives each test a program schema with two image rows, a grid with four panes and nineteen
// consult cells, and a recording browser. Tests bind images to panes with Show, let the grid or a
// dialog work on the rows, and check the result through Column and Boxes.
class MemoTooth : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Recording starts before anything can raise a message box, since a real box would wait
        // for a user; each call is answered with 1.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ClearRecordedMessageBoxes();
        // A failed ASSERT here skips the test body, but TearDown still runs, possibly before the
        // grid was made.
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db));
        QString err;
        ASSERT_TRUE(CreateProgramSchema(db, tdb.database, &err)) << err.toStdString();
        // uid-1 starts with a memo and exam name 11, uid-2 with NULL in both columns. A write to
        // the wrong row therefore shows, and an untouched NULL can be told from an empty string.
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME, EXAMNAME, MEMO) "
                                              "VALUES (?, 'P1', 'a.dcm', '11', ?), (?, 'P1', 'b.dcm', NULL, NULL)"),
                               {QStringLiteral("uid-1"), QStringLiteral("기존 메모"), QStringLiteral("uid-2")}));
        grid = std::make_unique<CImageViewWnd>();
        grid->SetDatabase(&db);
        grid->SetBrowser(&browser);
        for (int i = 0; i < 4; ++i) {
            auto* pane = new CImageWnd(grid.get());
            pane->m_nIndex = i;
            grid->m_pPanes.push_back(pane);
        }
        // The consult cells carry their own group, which sets them apart from the four grid panes
        // although both kinds are CImageWnd and count their index from 0.
        for (int i = 0; i < 19; ++i) {
            auto* cell = new CImageWnd(grid.get());
            cell->m_nIndex = i;
            cell->m_nGroup = kPaneConsult;
            grid->m_ConsultCells[size_t(i)] = cell;
        }
    }
    void TearDown() override
    {
        // The panes hold plain pointers to the images, so they are unbound and the grid destroyed
        // before the images are freed. The grid is null if SetUp stopped early.
        if (grid)
            grid->UnbindAllPanes();
        grid.reset();
        images.clear();
        tz::SetMessageBoxRecording(false);
    }

    // Binds a new image that carries just a UID, which is what ties a pane to its row here. The
    // selection flag is set directly rather than by a click.
    void Show(CImageWnd* pane, const QString& uid, bool active)
    {
        auto image = std::make_unique<CMedImage>();
        image->m_Info.SOPInstanceUID = uid;
        pane->SetImage(image.get(), true, false);
        pane->m_bActive = active;
        // Moving the unique_ptr leaves the image at its address, so the pointer given to the pane
        // stays good. An image replaced in its pane also lives on until TearDown.
        images.push_back(std::move(image));
    }
    // One column of a row as the server holds it; "<null>" for NULL, "<none>" without a row.
    QString Column(const char* column, const QString& uid)
    {
        // The column name is put into the text because a placeholder can stand for a value but not
        // for an identifier; the UID is bound. IS NULL is fetched beside the value, so an empty
        // string comes back as "" and NULL as "<null>".
        CDBQuery q(db);
        EXPECT_TRUE(q.Open(QStringLiteral("SELECT %1 IS NULL, %1 FROM image WHERE SOPINSTANCE_UID = ?")
                               .arg(QLatin1String(column)),
                           {uid}));
        if (!q.MoveNext())
            return QStringLiteral("<none>");
        return q.GetFieldValue(0) == QLatin1String("1") ? QStringLiteral("<null>") : q.GetFieldValue(1);
    }
    std::vector<tz::MessageBoxCall> Boxes() const { return tz::RecordedMessageBoxes(); }

    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
    RecordingBrowser browser;
    std::unique_ptr<CImageViewWnd> grid;
    // Members are destroyed in reverse order, so without TearDown the images would go before the
    // grid whose panes point to them.
    std::vector<std::unique_ptr<CMedImage>> images;
};

TEST_F(MemoTooth, MemoOfTheFirstSelectedPaneRoundTripsKoreanText)
{
    // Pane 0 comes first but is not selected, and pane 2 is selected but comes later. Taking
    // either would open uid-2 with no memo and change its row.
    Show(grid->Pane(0), QStringLiteral("uid-2"), false);
    Show(grid->Pane(1), QStringLiteral("uid-1"), true);
    Show(grid->Pane(2), QStringLiteral("uid-2"), true);
    const QString text = QStringLiteral("하악 우측 제1대구치 — 재확인 (2주 후)");
    QString title, shownMemo, okText, cancelText;
    Qt::Alignment alignment;
    bool seen = false;
    // The lambda copies what it needs into locals, so the checks can run after the dialog has
    // closed.
    WhenShown<CDlgImageMemo>(
        [&](CDlgImageMemo* dlg) {
            title = dlg->windowTitle();
            shownMemo = dlg->Edit()->text();
            alignment = dlg->Edit()->alignment();
            okText = dlg->OkButton()->text();
            cancelText = dlg->CancelButton()->text();
            // With the old memo selected, insert replaces it; otherwise the new text would be
            // added to 기존 메모.
            dlg->Edit()->selectAll();
            dlg->Edit()->insert(text);  // as an input method commits Hangul
            dlg->grab().save(ShotPath(QStringLiteral("memo")));
            QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        },
        &seen);
    grid->OnCommand(kCmdEditMemo);
    ASSERT_TRUE(seen);
    EXPECT_EQ(title, GetMultiString(19, 58));
    EXPECT_EQ(shownMemo, QStringLiteral("기존 메모"));
    // The mask drops the vertical bits, so the comparison depends on the horizontal alignment
    // alone.
    EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(okText, GetMultiString(0, 7));
    EXPECT_EQ(cancelText, GetMultiString(0, 8));
    EXPECT_EQ(Column("MEMO", QStringLiteral("uid-1")), text);
    EXPECT_EQ(Column("MEMO", QStringLiteral("uid-2")), QStringLiteral("<null>"));
    EXPECT_TRUE(Boxes().empty());

    // Cancel writes nothing.
    WhenShown<CDlgImageMemo>(
        [](CDlgImageMemo* dlg) {
            dlg->Edit()->setText(QStringLiteral("버림"));
            QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
        },
        &seen);
    grid->OnEditMemo();
    ASSERT_TRUE(seen);
    // The row still holds the text saved by the first round, not 버림.
    EXPECT_EQ(Column("MEMO", QStringLiteral("uid-1")), text);
}

TEST_F(MemoTooth, MemoReadFailureIsShownAndNoDialogOpens)
{
    Show(grid->Pane(0), QStringLiteral("uid-1"), true);
    // Without the table the SELECT fails while the connection itself stays open.
    ASSERT_TRUE(db.Execute(QStringLiteral("DROP TABLE image")));
    // Starts true so that the check below proves the timer ran and found no memo dialog; a timer
    // that never fired would leave it true and fail the test.
    bool seen = true;
    WhenShown<CDlgImageMemo>([](CDlgImageMemo* dlg) { dlg->reject(); }, &seen);
    grid->OnEditMemo();
    // No dialog opened a loop of its own, so the pending timer has to be run here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(seen);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, GetMultiString(20, 22));
    EXPECT_TRUE(boxes[0].text.startsWith(GetMultiString(20, 23))) << boxes[0].text.toStdString();
    EXPECT_GT(boxes[0].text.size(), GetMultiString(20, 23).size()) << "the server's error text follows";
}

TEST(ToothNumbers, BothDentitionsInButtonOrder)
{
    // These are the two-digit numbers of the FDI notation: the quadrant, then the position counted
    // from the midline. Button 0 is 18, button 8 is 21, and button 16 starts the lower row with
    // 48.
    const std::vector<int> permanent = {18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28,
                                        48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38};
    const std::vector<int> deciduous = {55, 54, 53, 52, 51, 61, 62, 63, 64, 65,
                                        85, 84, 83, 82, 81, 71, 72, 73, 74, 75};
    const struct {
        bool deciduous;
        const std::vector<int>& numbers;
    } cases[] = {{false, permanent}, {true, deciduous}};
    for (const auto& c : cases) {
        std::vector<int> got;
        for (int i = 0; i < IntraOralNumber::ToothCount(c.deciduous); ++i)
            got.push_back(IntraOralNumber::ToothNumber(c.deciduous, i));
        EXPECT_EQ(got, c.numbers) << c.deciduous;
        // An index outside the row gives -1 on both sides: -1 below, and 32 for permanent or 20
        // for deciduous teeth above.
        EXPECT_EQ(IntraOralNumber::ToothNumber(c.deciduous, -1), -1);
        EXPECT_EQ(IntraOralNumber::ToothNumber(c.deciduous, int(c.numbers.size())), -1);
    }
}

TEST_F(MemoTooth, ToothPickerKeepsFiveInClickOrderAndWritesThem)
{
    const QString ini = GetMainIniPath();
    // The picker is shown without exec, so the test clicks its buttons directly and needs no
    // WhenShown.
    IntraOralNumber dlg(QStringLiteral("uid-1"), nullptr);
    dlg.SetDatabase(&db);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Two rows of 35 x 40 buttons 40 pixels apart, the second 45 pixels below the first.
    const struct {
        int i;
        QRect geometry;
        const char* text;
    } buttons[] = {{0, {5, 0, 35, 40}, "18"}, {15, {605, 0, 35, 40}, "28"}, {16, {5, 45, 35, 40}, "48"},
                   {31, {605, 45, 35, 40}, "38"}};
    for (const auto& b : buttons) {
        ASSERT_NE(dlg.ToothButton(b.i), nullptr);
        EXPECT_EQ(dlg.ToothButton(b.i)->geometry(), b.geometry) << b.i;
        EXPECT_EQ(dlg.ToothButton(b.i)->text(), QLatin1String(b.text));
        // A button is named by its command id, 20000 plus its index, so button 15 is "20015".
        // OnToothButton takes the same id.
        EXPECT_EQ(dlg.ToothButton(b.i)->objectName(), QString::number(20000 + b.i));
    }
    EXPECT_EQ(dlg.ToothButton(32), nullptr);

    auto click = [&](int i) { QTest::mouseClick(dlg.ToothButton(i), Qt::LeftButton); };
    for (int i : {8, 7, 6, 5, 4})  // 21, 11, 12, 13, 14
        click(i);
    // Read back before Apply is clicked, so the setting does not depend on the choice being
    // applied.
    EXPECT_EQ(tz::IniFile::ReadString(ini, QStringLiteral("SETTING"), QStringLiteral("useIntraoralnumber")),
              QStringLiteral("1"));
    click(3);  // a sixth tooth: nothing changes, the button stays released
    EXPECT_EQ(dlg.Selection(), (QList<int>{8, 7, 6, 5, 4}));
    EXPECT_FALSE(dlg.ToothButton(3)->isChecked());
    EXPECT_TRUE(dlg.ToothButton(5)->isChecked());
    click(5);  // releasing 13 frees a place for 15
    click(3);
    EXPECT_FALSE(dlg.ToothButton(5)->isChecked());
    // Releasing 5 closes the gap and 3 goes to the end: 8,7,6,5,4 becomes 8,7,6,4 and then
    // 8,7,6,4,3.
    EXPECT_EQ(dlg.Selection(), (QList<int>{8, 7, 6, 4, 3}));
    dlg.grab().save(ShotPath(QStringLiteral("permanent")));

    QTest::mouseClick(dlg.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    // The numbers are stored in click order, not sorted, and replace the earlier 11 instead of
    // being added to it.
    EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-1")), QStringLiteral("21,11,12,14,15"));
    EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-2")), QStringLiteral("<null>"));
}

TEST_F(MemoTooth, DentitionSwitchClearsAndOffersMilkTeeth)
{
    IntraOralNumber dlg(QStringLiteral("uid-2"), nullptr);
    dlg.SetDatabase(&db);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // A tooth is chosen first so that there is something for the switch to clear.
    QTest::mouseClick(dlg.ToothButton(8), Qt::LeftButton);
    QTest::mouseClick(dlg.DeciduousBox(), Qt::LeftButton);
    ASSERT_TRUE(dlg.IsDeciduous());
    EXPECT_TRUE(dlg.Selection().isEmpty());
    EXPECT_EQ(dlg.ToothButton(20), nullptr);
    ASSERT_NE(dlg.ToothButton(19), nullptr);
    // The milk teeth have ten buttons a row, so index 10 starts the lower row in the place that
    // index 16 has among the permanent teeth.
    EXPECT_EQ(dlg.ToothButton(10)->geometry(), QRect(5, 45, 35, 40));
    EXPECT_EQ(dlg.ToothButton(10)->text(), QStringLiteral("85"));
    QTest::mouseClick(dlg.ToothButton(5), Qt::LeftButton);  // 61
    QTest::mouseClick(dlg.ToothButton(4), Qt::LeftButton);  // 51
    dlg.grab().save(ShotPath(QStringLiteral("deciduous")));
    // Back to the permanent teeth and again to the milk teeth: the choice is gone each time.
    QTest::mouseClick(dlg.DeciduousBox(), Qt::LeftButton);
    EXPECT_TRUE(dlg.Selection().isEmpty());
    EXPECT_NE(dlg.ToothButton(31), nullptr);
    QTest::mouseClick(dlg.DeciduousBox(), Qt::LeftButton);
    QTest::mouseClick(dlg.ToothButton(5), Qt::LeftButton);
    QTest::mouseClick(dlg.ToothButton(4), Qt::LeftButton);
    dlg.OnApply();
    EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-2")), QStringLiteral("61,51"));
}

TEST_F(MemoTooth, EmptyApplyWritesEmptyAndAFailedWriteStillEndsWithOk)
{
    {
        IntraOralNumber dlg(QStringLiteral("uid-1"), nullptr);
        dlg.SetDatabase(&db);
        dlg.OnApply();
        EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
        // The row held 11 before, so an empty result means it was overwritten with an empty
        // string; a NULL would read "<null>".
        EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-1")), QString());
        EXPECT_TRUE(Boxes().empty());
    }
    // Without the column the write fails, though the table and its rows are still there.
    ASSERT_TRUE(db.Execute(QStringLiteral("ALTER TABLE image DROP COLUMN EXAMNAME")));
    IntraOralNumber dlg(QStringLiteral("uid-1"), nullptr);
    dlg.SetDatabase(&db);
    // The dialog is not shown, so the handler is called directly; it takes the command id, and
    // 20008 is tooth 21.
    dlg.OnToothButton(20000 + 8);
    dlg.OnApply();
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(QLatin1String("DB error : "))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QLatin1String("EXAMNAME"))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QLatin1String("\"21\""))) << boxes[0].text.toStdString();
}

TEST_F(MemoTooth, QueryExamNameByFileNameOrUidOnly)
{
    // b.dcm has a NULL exam name and missing.dcm has no row; both give "". PATIENT_ID and EXAMNAME
    // would match a row but are refused as search columns. The last name, if put into the
    // statement as it stands, would find a.dcm and give 11.
    const struct {
        const char* column;
        const char* value;
        const char* expected;
    } cases[] = {
        {"FILE_NAME", "a.dcm", "11"},       {"SOPINSTANCE_UID", "uid-1", "11"}, {"FILE_NAME", "b.dcm", ""},
        {"FILE_NAME", "missing.dcm", ""},   {"PATIENT_ID", "P1", ""},           {"EXAMNAME", "11", ""},
        {"FILE_NAME = 'a.dcm' OR FILE_NAME", "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid->QueryExamName(QLatin1String(c.column), QString::fromUtf8(c.value)), QLatin1String(c.expected))
            << c.column << " " << c.value;
}

TEST_F(MemoTooth, DentalFormulaRebuildsTheBoardAndSelectsThePatientAgain)
{
    const struct {
        bool hasPatient;
        bool blocked;
        // The patient is selected again when the browser has a current one and the view does not
        // block the selection, so one of the three cases expects a resend.
        int resends;
    } cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
    CViriVedozaView view;
    view.m_Cfg.m_nFileType = 1;  // no exit backup
    // The view has a connection of its own, which must reach the same test database.
    ASSERT_TRUE(tdb.Connect(view.m_db));
    grid->SetView(&view);
    Show(grid->ConsultCell(0), QStringLiteral("uid-1"), false);
    Show(grid->ConsultCell(5), QStringLiteral("uid-2"), true);
    Show(grid->Pane(0), QStringLiteral("uid-1"), true);  // a grid pane's selection does not count here
    for (const auto& c : cases) {
        browser.m_hasCurrentPatient = c.hasPatient;
        browser.m_resends = 0;
        view.m_bPatientSelectBlocked = c.blocked ? 1 : 0;
        // Set to another mode before each run, so that kModeConsult afterwards is the work of the
        // command.
        grid->m_nViewMode = kModeOverview;
        bool seen = false;
        WhenShown<IntraOralNumber>(
            [](IntraOralNumber* dlg) {
                QTest::mouseClick(dlg->ToothButton(8), Qt::LeftButton);
                QTest::mouseClick(dlg->ToothButton(7), Qt::LeftButton);
                QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
            },
            &seen);
        grid->OnCommand(kCmdDentalFormula);
        ASSERT_TRUE(seen);
        EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-2")), QStringLiteral("21,11"));
        EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-1")), QStringLiteral("11"));
        EXPECT_EQ(grid->m_nViewMode, int(kModeConsult));
        EXPECT_EQ(browser.m_resends, c.resends) << c.hasPatient << c.blocked;
        // Back to NULL, so the next run cannot pass on the value this one wrote.
        ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE image SET EXAMNAME = NULL WHERE SOPINSTANCE_UID = 'uid-2'")));
        // The board was refilled from the (empty) arrays; the selection is made again for the next run.
        Show(grid->ConsultCell(5), QStringLiteral("uid-2"), true);
    }
    // Cancel: nothing written, nothing rebuilt, no reselection.
    browser.m_resends = 0;
    browser.m_hasCurrentPatient = true;
    view.m_bPatientSelectBlocked = 0;
    grid->m_nViewMode = kModeOverview;
    bool seen = false;
    WhenShown<IntraOralNumber>([](IntraOralNumber* dlg) { dlg->reject(); }, &seen);
    grid->OnDentalFormula();
    ASSERT_TRUE(seen);
    EXPECT_EQ(grid->m_nViewMode, int(kModeOverview));
    EXPECT_EQ(browser.m_resends, 0);
    EXPECT_EQ(Column("EXAMNAME", QStringLiteral("uid-2")), QStringLiteral("<null>"));
    // The view is a local that dies before TearDown takes the grid apart, so the grid must let go
    // of it here.
    grid->SetView(nullptr);
}

} // namespace
