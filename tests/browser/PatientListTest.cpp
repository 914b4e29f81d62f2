// The patient list of the selected-patient panel: rows and their records stay paired through every add, overwrite,
// removal and sort; cell texts; the messages that clicks, double clicks and mouse buttons send to the owner; the
// column widths kept in [LAYOUT]; the text-size font.
#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include "AppConfig.h"
#include "BrowserMessages.h"
#include "CListCtrlPat.h"
#include "FileUtil.h"
#include "ImageSettings.h"
#include "JobRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

// Readable failure output.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The panel's place: records every browser message with the chart number of the record it carries.
class RecordingOwner : public QWidget {
public:
    // The chart number is copied while the message is being handled, so the log stays valid when
    // the record is later changed or removed. A message without a record is logged with an empty
    // string.
    std::vector<std::pair<UINT, QString>> messages;
    // Once true it stays true: a single message handled outside the widget's own thread is enough
    // to fail a test that checks it.
    bool offGuiThread = false;
    // Browser messages are consumed here; everything else goes on to QWidget, which the window
    // still needs for showing, painting and layout.
    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::EventType()) {
            offGuiThread = offGuiThread || QThread::currentThread() != thread();
            auto* m = static_cast<WindowMessageEvent*>(e);
            const auto* record = reinterpret_cast<const PATIENT_TABLE*>(m->wParam());
            messages.emplace_back(m->message(), record ? record->PATIENT_ID : QString());
            return true;
        }
        return QWidget::event(e);
    }
};

// Stands in for the image list: it keeps the mouse from its press and reports where the button came up.
class DragSource : public QWidget {
public:
    // Has to be set before the first button release, which uses it unchecked. Build does so right
    // after creating the widget.
    CListCtrlPat* list = nullptr;

protected:
    // The position is passed in global coordinates because the release arrives at this widget,
    // whose own coordinates mean nothing to the list.
    void mouseReleaseEvent(QMouseEvent* e) override { list->ImageDragReleasedAt(e->globalPosition().toPoint()); }
};

// Builds a test patient from its chart number. The five known ones also get an exam name, an age
// and an order number; for others, such as "zz", those fields stay empty.
PATIENT_TABLE Patient(const QString& id)
{
    // Exams and ages whose case-insensitive and padded orders differ from the plain ones.
    static const std::map<QString, std::array<const char*, 3>> data = {
        {"A1", {"pano", "7", "1001"}}, {"b2", {"Ceph", "35", "1002"}}, {"c3", {"ct", "102", "1003"}},
        {"D4", {"bite", "12", "1004"}}, {"E5", {"Scan", "60", "1005"}},
    };
    PATIENT_TABLE p;
    p.PATIENT_ID = id;
    p.PATIENT_NAME = QStringLiteral("Name ") + id;
    const auto it = data.find(id);
    if (it != data.end()) {
        p.PATIENT_EXAMNAME = QString::fromLatin1(it->second[0]);
        p.PATIENT_AGE = QString::fromLatin1(it->second[1]);
        p.PATIENT_APPLYNO = QString::fromLatin1(it->second[2]);
    }
    return p;
}

const UINT kDown = WM_PATIENTLIST_LBUTTONDOWN;
const UINT kUp = WM_PATIENTLIST_LBUTTONUP;

class PatientList : public ::testing::Test {
protected:
    // The application object must exist before any widget is created, and the program home must be
    // valid because Build reads its ini file.
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        Build();
    }

    // May be called again within a test to pick up changed settings. Assigning the new owner
    // deletes the old window along with its list and drag source, so pointers to items or headers
    // taken earlier become invalid.
    void Build()
    {
        owner = std::make_unique<RecordingOwner>();
        auto* lay = new QHBoxLayout(owner.get());
        list = new CListCtrlPat(owner.get());
        source = new DragSource;
        source->list = list;
        source->setFixedWidth(120);
        // The layout belongs to the owner, so adding the widgets makes them its children. That is
        // why list and source are plain pointers that nobody deletes.
        lay->addWidget(list);
        lay->addWidget(source);
        list->InitColumns(home.ini(), owner.get());
        owner->resize(760, 260);
        owner->show();
        // The tests aim mouse events at real positions, so the window has to be on screen and laid
        // out first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.get()));
    }

    // Chart numbers in display order, read from the cells and not from the records, so that the
    // two can be compared independently.
    QStringList Rows() const
    {
        QStringList ids;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            ids << list->topLevelItem(r)->text(0);
        return ids;
    }

    // Every row shows the record its item data names, and the item data are 0..n-1 in some order.
    void ExpectPaired(const QString& where) const
    {
        // Row order and record order may differ after a sort or an insert, so the indexes are
        // sorted before they are compared. Indexes 2 0 1 become 0 1 2 and pass; 0 0 2 would fail
        // at position 1, revealing a record used twice and another without a row.
        const int n = list->topLevelItemCount();
        ASSERT_EQ(list->RecordCount(), n) << where.toStdString();
        std::vector<int> data;
        for (int r = 0; r < n; ++r) {
            const PATIENT_TABLE* rec = list->RecordOfRow(r);
            ASSERT_NE(rec, nullptr) << where.toStdString() << " row " << r;
            EXPECT_EQ(rec->PATIENT_ID, list->topLevelItem(r)->text(0)) << where.toStdString() << " row " << r;
            EXPECT_EQ(rec->PATIENT_EXAMNAME, list->topLevelItem(r)->text(2)) << where.toStdString() << " row " << r;
            data.push_back(list->RecordIndexOfRow(r));
        }
        std::sort(data.begin(), data.end());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(data[size_t(i)], i) << where.toStdString();
    }

    // In viewport coordinates, so mouse events that use it have to go to list->viewport() and not
    // to the list itself.
    QPoint RowPoint(int row) const { return list->visualItemRect(list->topLevelItem(row)).center(); }

    // Clicks the middle of the section, since a press near its edge would take hold of the divider
    // and resize the column instead of sorting.
    void ClickHeader(int column)
    {
        QHeaderView* h = list->header();
        const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }

    ProgramHome home;
    std::unique_ptr<RecordingOwner> owner;
    CListCtrlPat* list = nullptr;
    DragSource* source = nullptr;
};

QImage CheckFace(bool checked)
{
    // The picture holds two 18 by 18 faces side by side: the unchecked box starts at x = 0, the
    // checked one at x = 18.
    return QPixmap(QStringLiteral(":/tz/browser/list_201.png")).copy(checked ? 18 : 0, 0, 18, 18).toImage();
}

} // namespace

// Runs short scripts of changes on one list. After each step the pairing is checked, so a failure
// names the very step that broke it and not just the end result.
TEST_F(PatientList, RowsAndRecordsStayPairedThroughEveryChange)
{
    // An empty rows text has two meanings. After an add, an overwrite or a sort it skips the
    // comparison; after a removal it means the list must now be empty.
    struct Step {
        char op;  // a add, o overwrite (exam "changed"), r RemovePatientRow, x RemoveByApplyNo, s header click
        const char* arg;
        int n;    // add: index; s: column
        const char* rows;
    };
    // Index -1 appends. The sort cases separate the orders: without regard to case the exams run
    // bite, Ceph, ct, pano, giving D4 b2 c3 A1. Ages padded to five characters run 7, 12, 35, 102,
    // while the plain texts would put 102 first. A row added after a sort goes where its index
    // says, and the list is not sorted again.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"append, then insert at the top and in the middle",
         {{'a', "A1", -1, "A1"}, {'a', "b2", -1, "A1 b2"}, {'a', "c3", 0, "c3 A1 b2"}, {'a', "D4", 2, "c3 A1 D4 b2"},
          {'a', "E5", 4, "c3 A1 D4 b2 E5"}}},
        {"insert at 0 on an empty list",
         {{'a', "A1", 0, "A1"}, {'a', "b2", 0, "b2 A1"}, {'r', "b2", 0, "A1"}, {'a', "c3", 1, "A1 c3"}}},
        {"overwrite keeps the row where it is",
         {{'a', "A1", -1, "A1"}, {'a', "b2", -1, "A1 b2"}, {'a', "c3", -1, "A1 b2 c3"}, {'o', "b2", 0, "A1 b2 c3"},
          {'o', "A1", 2, "A1 b2 c3"}}},
        {"removals by chart number and by order number",
         {{'a', "A1", -1, ""}, {'a', "b2", -1, ""}, {'a', "c3", -1, ""}, {'a', "D4", -1, "A1 b2 c3 D4"},
          {'r', "A1", 0, "b2 c3 D4"}, {'x', "1003", 0, "b2 D4"}, {'r', "zz", 0, "b2 D4"}, {'x', "9999", 0, "b2 D4"},
          {'x', "1004", 0, "b2"}, {'r', "b2", 0, ""}, {'r', "b2", 0, ""}, {'x', "1002", 0, ""}}},
        {"chart number without regard to case, then changes on the sorted rows",
         {{'a', "b2", -1, ""}, {'a', "D4", -1, ""}, {'a', "A1", -1, ""}, {'a', "c3", -1, "b2 D4 A1 c3"},
          {'s', "", 0, "A1 b2 c3 D4"}, {'s', "", 0, "D4 c3 b2 A1"}, {'a', "E5", 1, "D4 E5 c3 b2 A1"},
          {'o', "c3", 0, "D4 E5 c3 b2 A1"}, {'r', "b2", 0, "D4 E5 c3 A1"}, {'x', "1004", 0, "E5 c3 A1"},
          {'a', "b2", 0, "b2 E5 c3 A1"}}},
        {"exam name ascending then descending",
         {{'a', "A1", -1, ""}, {'a', "b2", -1, ""}, {'a', "c3", -1, ""}, {'a', "D4", -1, "A1 b2 c3 D4"},
          {'s', "", 2, "D4 b2 c3 A1"}, {'s', "", 2, "A1 c3 b2 D4"}, {'r', "c3", 0, "A1 b2 D4"}}},
        {"age compares the padded texts",
         {{'a', "A1", -1, ""}, {'a', "b2", -1, ""}, {'a', "c3", -1, ""}, {'a', "D4", -1, "A1 b2 c3 D4"},
          {'s', "", 4, "A1 D4 b2 c3"}, {'s', "", 4, "c3 b2 D4 A1"}, {'s', "", 0, "A1 b2 c3 D4"},
          {'x', "1001", 0, "b2 c3 D4"}, {'a', "A1", 2, "b2 c3 A1 D4"}}},
    };
    for (const auto& c : cases) {
        // Clearing also resets the sort state, so the first header click of every case sorts
        // ascending whatever the case before did.
        list->ClearPatients();
        for (const Step& s : c.steps) {
            const QString arg = QString::fromLatin1(s.arg);
            const QString where = QStringLiteral("%1: %2 %3 %4").arg(c.name).arg(s.op).arg(arg).arg(s.n);
            switch (s.op) {
            case 'a':
                EXPECT_TRUE(list->AddPatient(Patient(arg), s.n));
                break;
            case 'o': {
                PATIENT_TABLE p = Patient(arg);
                p.PATIENT_EXAMNAME = QStringLiteral("changed");
                EXPECT_TRUE(list->AddPatient(p, s.n));
                // The row is searched for because an overwritten patient stays where it was, and
                // the index given in the step is ignored.
                EXPECT_EQ(list->topLevelItem(list->FindRow(arg))->text(2), "changed") << where.toStdString();
                break;
            }
            case 'r':
                // True is expected even when the patient is not listed ("zz") or the list is
                // already empty, so the result does not tell whether a row went.
                EXPECT_TRUE(list->RemovePatientRow(Patient(arg)));
                break;
            case 'x':
                list->RemoveByApplyNo(arg);
                break;
            case 's':
                // The sort goes through a real header click, so the direction flips as it does for
                // a user: ascending first, descending on the second click of the same column.
                ClickHeader(s.n);
                EXPECT_EQ(list->m_nSortColumn, s.n);
                break;
            }
            if (*s.rows || s.op == 'r' || s.op == 'x') {
                EXPECT_EQ(Rows().join(' '), QString::fromLatin1(s.rows)) << where.toStdString();
            }
            ExpectPaired(where);
        }
    }
}

// Many patients at once end as the same rows and records as adding them one by one: a chart number already
// listed, or given twice, keeps its first row and takes the later record.
TEST_F(PatientList, AppendingManyMatchesAddingOneByOne)
{
    auto changed = [](const char* id, const char* exam) {
        PATIENT_TABLE p = Patient(QString::fromLatin1(id));
        p.PATIENT_EXAMNAME = QString::fromLatin1(exam);
        return p;
    };
    // In "three times" E5 is listed first and c3 is appended once. The later records replace the
    // earlier ones in place, so the rows end as E5 c3 with the exams x and three.
    const struct {
        const char* name;
        std::vector<PATIENT_TABLE> listed;
        std::vector<PATIENT_TABLE> batch;
    } cases[] = {
        {"empty list", {}, {Patient("A1"), Patient("b2"), Patient("c3")}},
        {"appended after listed rows", {Patient("D4")}, {Patient("A1"), Patient("b2")}},
        {"twice in the batch", {}, {Patient("A1"), Patient("b2"), changed("A1", "later"), Patient("c3")}},
        {"already listed", {Patient("A1"), Patient("b2")}, {Patient("c3"), changed("A1", "again"), Patient("D4")}},
        {"three times", {Patient("E5")}, {changed("c3", "one"), changed("c3", "two"), changed("E5", "x"),
                                          changed("c3", "three")}},
        {"nothing", {Patient("A1")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One by one.
        list->ClearPatients();
        for (const PATIENT_TABLE& p : c.listed)
            list->AddPatient(p, -1);
        for (const PATIENT_TABLE& p : c.batch)
            list->AddPatient(p, -1);
        const QStringList rowsOneByOne = Rows();
        QStringList examsOneByOne;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            examsOneByOne << list->RecordOfRow(r)->PATIENT_EXAMNAME;
        // At once.
        list->ClearPatients();
        // The starting rows are added singly here as well, so the two runs differ in nothing but
        // how the batch goes in.
        for (const PATIENT_TABLE& p : c.listed)
            list->AddPatient(p, -1);
        std::vector<int> progress;
        list->AppendPatients(c.batch, [&progress](int done) { progress.push_back(done); });
        EXPECT_EQ(Rows(), rowsOneByOne);
        QStringList exams;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            exams << list->RecordOfRow(r)->PATIENT_EXAMNAME;
        EXPECT_EQ(exams, examsOneByOne);
        ExpectPaired(QString::fromLatin1(c.name));
        // Progress counts the patients handed in, not the rows made. The batch with A1 twice
        // reports 1 2 3 4 although three rows result.
        ASSERT_EQ(progress.size(), c.batch.size());
        for (size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ(progress[i], int(i) + 1);
    }
}

TEST_F(PatientList, OverwriteSelectsOnlyThatRow)
{
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    list->selectAll();
    // NoUpdate moves the current item without touching the selection. All three rows stay
    // selected, so the overwrite really has two rows to deselect and a current item to move.
    list->setCurrentItem(list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    PATIENT_TABLE p = Patient("c3");
    p.PATIENT_MATCH = QStringLiteral("Y");
    ASSERT_TRUE(list->AddPatient(p, 0));  // the position does not matter for a listed patient
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{list->topLevelItem(2)});
    EXPECT_EQ(list->currentItem(), list->topLevelItem(2));
    EXPECT_EQ(list->RecordOfRow(2)->PATIENT_MATCH, "Y");
    // A match of Y shows as CURRENT and ticks the box in column 0; on an overwrite both must
    // follow the new record.
    EXPECT_EQ(list->topLevelItem(2)->text(6), "CURRENT");
    EXPECT_EQ(list->topLevelItem(2)->icon(0).pixmap(18, 18).toImage(), CheckFace(true));

    // A new patient leaves the selection alone.
    list->AddPatient(Patient("D4"), 0);
    // The insert at the top pushes c3 from row 2 to row 3, and the selection has to travel with
    // it.
    EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{list->topLevelItem(3)});
}

TEST_F(PatientList, CellTexts)
{
    // Sex and match are compared with regard to case: "m" becomes ETC and "y" counts as no match.
    // The age is padded to five characters but never cut. The birth date gets a dash after four
    // characters and another after the next two, so 198005 ends in a dash, 19805 gives 1980-5 and
    // 198 stays as it is.
    const struct {
        const char *sex, *age, *birth, *match;
        const char *sexText, *ageText, *birthText, *state;
        bool checked;
    } cases[] = {
        {"M", "41", "19800521", "Y", "M", "   41", "1980-05-21", "CURRENT", true},
        {"F", "7", "198005", "N", "F", "    7", "1980-05-", "EXIST", false},
        {"O", "0", "19805", "", "ETC", "    0", "1980-5", "EXIST", false},
        {"m", "123456", "198", "y", "ETC", "123456", "198", "EXIST", false},
    };
    // Serves as both the number in the chart ID and the row index, which holds because every
    // patient has a new ID and is appended.
    int i = 0;
    for (const auto& c : cases) {
        PATIENT_TABLE p;
        p.PATIENT_ID = QStringLiteral("P%1").arg(i);
        // A doubled apostrophe must come out single both in the cell and in the stored record,
        // which is checked separately below.
        p.PATIENT_NAME = QStringLiteral("O''Brien");
        p.PATIENT_EXAMNAME = QStringLiteral("Pano");
        p.PATIENT_SEX = QString::fromLatin1(c.sex);
        p.PATIENT_AGE = QString::fromLatin1(c.age);
        p.PATIENT_BIRTH_DATE = QString::fromLatin1(c.birth);
        p.PATIENT_MATCH = QString::fromLatin1(c.match);
        list->AddPatient(p, -1);
        const QTreeWidgetItem* item = list->topLevelItem(i);
        const QStringList expected = {p.PATIENT_ID, "O'Brien", "Pano", c.sexText, c.ageText, c.birthText, c.state};
        for (int col = 0; col < CListCtrlPat::kColumns; ++col)
            EXPECT_EQ(item->text(col), expected[col]) << c.sex << " " << c.age << " column " << col;
        EXPECT_EQ(item->icon(0).pixmap(18, 18).toImage(), CheckFace(c.checked)) << c.match;
        EXPECT_EQ(list->RecordOfRow(i)->PATIENT_NAME, "O'Brien");
        ++i;
    }
    for (int col = 0; col < CListCtrlPat::kColumns; ++col)
        EXPECT_EQ(list->headerItem()->text(col), GetMultiString(11, col));
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(219, 224, 209));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(list->header()->sectionsMovable());

    // Leaves a picture of the list beside the test program for a look by eye; whether saving
    // worked is not checked.
    list->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/patient_list.png"));
}

// Editing goes by selection, not by chart number: the first selected row in display order takes
// the new data, and the call refuses when nothing is selected.
TEST_F(PatientList, UpdateSelectedPatientRewritesTheFirstSelectedRow)
{
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    PATIENT_TABLE edit = Patient("b2");
    edit.PATIENT_NAME = QStringLiteral("Edited");
    edit.PATIENT_SEX = QStringLiteral("M");
    edit.PATIENT_BIRTH_DATE = QStringLiteral("20000101");
    edit.PATIENT_MATCH = QStringLiteral("Y");

    // Nothing is selected yet, so the call returns false and both the record and the cell keep the
    // old name, although b2 is in the list.
    EXPECT_FALSE(list->UpdateSelectedPatient(edit));
    EXPECT_EQ(list->RecordOfRow(1)->PATIENT_NAME, "Name b2");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Name b2");

    // Rows 2 and 1 selected, in that order: the first in row order is rewritten.
    list->topLevelItem(2)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    ASSERT_TRUE(list->UpdateSelectedPatient(edit));
    const QTreeWidgetItem* item = list->topLevelItem(1);
    EXPECT_EQ(item->text(1), "Edited");
    EXPECT_EQ(item->text(3), "M");
    EXPECT_EQ(item->text(4), GetAgeFromBirthDate("20000101"));  // not padded
    EXPECT_EQ(item->text(5), "2000-01-01");
    // The state text follows the new match while the tick does not, unlike AddPatient on a listed
    // patient, which refreshes both.
    EXPECT_EQ(item->text(6), "CURRENT");
    EXPECT_EQ(item->icon(0).pixmap(18, 18).toImage(), CheckFace(false));  // the box stays as it was
    EXPECT_EQ(list->RecordOfRow(1)->PATIENT_NAME, "Edited");
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Name c3");

    // Handing in the stored record itself.
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    // Source and target are the same object here. An update that emptied the target before copying
    // would lose the name.
    EXPECT_TRUE(list->UpdateSelectedPatient(*list->RecordOfRow(0)));
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Name A1");
}

// GetSelectedPatient returns how many rows are selected but fills the record for exactly one.
// SelectedRecord and NotifySelectedPatient follow the same rule: with none or several selected
// there is no record and no message.
TEST_F(PatientList, SelectionCountsAndNotification)
{
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    PATIENT_TABLE out;
    EXPECT_EQ(list->GetSelectedPatient(&out), 0);
    EXPECT_EQ(list->SelectedRecord(), nullptr);
    list->NotifySelectedPatient();
    EXPECT_TRUE(owner->messages.empty());

    list->SelectOnlyRow(1);
    EXPECT_EQ(list->GetSelectedPatient(&out), 1);
    EXPECT_EQ(out.PATIENT_ID, "b2");
    EXPECT_EQ(list->SelectedRecord(), list->RecordOfRow(1));
    list->NotifySelectedPatient();
    EXPECT_EQ(owner->messages, (std::vector<std::pair<UINT, QString>>{{WM_SELECT_PATIENT, "b2"}}));
    EXPECT_EQ(list->m_nClickedRecord, -1);  // a notification is no click

    list->topLevelItem(2)->setSelected(true);
    // Emptied on purpose: it still holds b2 from the single selection, which would look like a
    // record filled in by the call below.
    out = PATIENT_TABLE();
    EXPECT_EQ(list->GetSelectedPatient(&out), 2);
    EXPECT_TRUE(out.PATIENT_ID.isEmpty());
    EXPECT_EQ(list->SelectedRecord(), nullptr);
    owner->messages.clear();
    list->NotifySelectedPatient();
    EXPECT_TRUE(owner->messages.empty());
}

// Pins down which messages a click sends, in what order, and which record they carry. Button
// messages come without a record and so log an empty string.
TEST_F(PatientList, MouseButtonsSendTheirMessages)
{
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    ClickHeader(0);  // rows stay in order but no longer share positions with the array after a descending click
    ClickHeader(0);
    ASSERT_EQ(Rows().join(' '), "c3 b2 A1");
    using Log = std::vector<std::pair<UINT, QString>>;

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(1));
    // The selection message comes after the button-up, so the owner has seen the whole click
    // before it hears of the patient.
    EXPECT_EQ(owner->messages, (Log{{kDown, ""}, {kUp, ""}, {WM_SELECT_PATIENT, "b2"}}));
    EXPECT_EQ(list->m_nClickedRecord, list->RecordIndexOfRow(1));

    // Control adds row 0 to row 1, making two selected. Shift then extends from row 0 to row 2,
    // making three. Neither sends a selection message, and the clicked record stays b2.
    const struct {
        Qt::KeyboardModifiers mods;
        int row;
        int selected;
    } multi[] = {{Qt::ControlModifier, 0, 2}, {Qt::ShiftModifier, 2, 3}};
    for (const auto& m : multi) {
        owner->messages.clear();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, m.mods, RowPoint(m.row));
        EXPECT_EQ(owner->messages, (Log{{kDown, ""}, {kUp, ""}})) << int(m.mods);
        EXPECT_EQ(list->selectedItems().size(), m.selected) << int(m.mods);
        EXPECT_EQ(list->m_nClickedRecord, list->RecordIndexOfRow(1));
    }

    // A double click reaches a widget as press, release, double click, release.
    owner->messages.clear();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, RowPoint(2));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, RowPoint(2));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowPoint(2));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, RowPoint(2));
    // The second press arrives as the double click, so there is no second button-down. The last
    // release still reports button-up but does not select again.
    EXPECT_EQ(owner->messages,
              (Log{{kDown, ""}, {kUp, ""}, {WM_SELECT_PATIENT, "A1"}, {WM_PATIENT_DBLCLK, "A1"}, {kUp, ""}}));
    // Row 2 shows A1, the first patient added, so after the descending sort row number and record
    // index differ. Remembering the row would be wrong here.
    EXPECT_EQ(list->m_nClickedRecord, list->RecordIndexOfRow(2));

    // Below the rows: the buttons are reported, no patient is.
    owner->messages.clear();
    // Five pixels above the bottom edge; three rows do not reach that far down in a window 260
    // high.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 5));
    EXPECT_EQ(owner->messages, (Log{{kDown, ""}, {kUp, ""}}));
    // The right button reports nothing.
    owner->messages.clear();
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, RowPoint(0));
    EXPECT_TRUE(owner->messages.empty());
}

// A drop counts when the button comes up over visible rows. The header, the drag source and a
// hidden list do not count.
TEST_F(PatientList, ImageDragReleaseCountsOnlyOverTheRows)
{
    list->AddPatient(Patient("A1"), -1);
    using Log = std::vector<std::pair<UINT, QString>>;
    const QPoint overRows = list->viewport()->mapToGlobal(RowPoint(0));
    const QPoint overHeader = list->header()->mapToGlobal(QPoint(10, 5));

    // A drag from the image list: its widget keeps the mouse and reports where the button came up.
    const struct {
        QPoint releaseAt;
        bool sent;
    } cases[] = {{overRows, true}, {source->mapToGlobal(QPoint(20, 20)), false}, {overHeader, false}};
    for (const auto& c : cases) {
        owner->messages.clear();
        // The list does not start watching by itself; the test sets the flag, as the owner would
        // for the length of a drag.
        list->m_bImageDragWatch = true;
        QTest::mousePress(source, Qt::LeftButton, {}, QPoint(20, 20));
        // Release points are global, so they are mapped back into the source widget, which
        // receives the events even where the point lies outside it.
        QTest::mouseMove(source, source->mapFromGlobal(c.releaseAt));
        QTest::mouseRelease(source, Qt::LeftButton, {}, source->mapFromGlobal(c.releaseAt));
        list->m_bImageDragWatch = false;
        EXPECT_EQ(owner->messages, (c.sent ? Log{{kUp, ""}} : Log{})) << c.releaseAt.x() << "," << c.releaseAt.y();
    }

    // While the owner watches a drag, leaving the list marks the mouse outside: its own button-up then says nothing.
    list->m_bImageDragWatch = true;
    // The mouse has to be over the list first, so that the next move onto the source is a real
    // leave.
    QTest::mouseMove(list->viewport(), RowPoint(0));
    QTest::mouseMove(source, QPoint(30, 30));
    EXPECT_TRUE(list->m_bMouseOutside);
    owner->messages.clear();
    // Sent straight to the list while the mark still says outside: the mark decides, not the
    // position in the event.
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, RowPoint(0));
    EXPECT_EQ(owner->messages, Log{});
    // Moving back over the rows clears the mark, and the same release is reported again.
    QTest::mouseMove(list->viewport(), RowPoint(0));
    EXPECT_FALSE(list->m_bMouseOutside);
    owner->messages.clear();
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, RowPoint(0));
    EXPECT_EQ(owner->messages, (Log{{kUp, ""}}));
    list->m_bImageDragWatch = false;

    // A hidden list takes no drop.
    list->hide();
    owner->messages.clear();
    // The same point that counted above; the one difference is that the list is now hidden.
    list->ImageDragReleasedAt(overRows);
    EXPECT_EQ(owner->messages, Log{});
}

// ResendCurrentPatient sends the clicked patient again. It works from m_nClickedRecord, an index
// into the records, so inserts and removals have to adjust that index.
TEST_F(PatientList, ResendFollowsTheClickedPatient)
{
    EXPECT_FALSE(list->ResendCurrentPatient());
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    // Rows alone are not enough: until one has been clicked there is nobody to resend.
    EXPECT_FALSE(list->ResendCurrentPatient());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(2));
    owner->messages.clear();
    ASSERT_TRUE(list->ResendCurrentPatient());
    // Inserts and removals before it keep the resend on the same patient.
    list->AddPatient(Patient("D4"), 0);
    list->RemovePatientRow(Patient("A1"));
    ASSERT_TRUE(list->ResendCurrentPatient());
    EXPECT_EQ(owner->messages,
              (std::vector<std::pair<UINT, QString>>{{WM_SELECT_PATIENT, "c3"}, {WM_SELECT_PATIENT, "c3"}}));
    // Its own removal: nothing left to resend.
    list->RemoveByApplyNo("1003");
    EXPECT_FALSE(list->ResendCurrentPatient());

    // Emptying keeps the index; a shorter new list refuses it, a long enough one resends what now stands there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(1));
    const int clicked = list->m_nClickedRecord;
    // D4 and b2 are left at this point, so row 1 is b2 with record index 1. The steps below depend
    // on that value.
    ASSERT_EQ(clicked, 1);
    list->ClearPatients();
    EXPECT_EQ(list->m_nClickedRecord, clicked);
    list->AddPatient(Patient("E5"), -1);
    owner->messages.clear();
    // One record makes index 1 out of range, so the call must refuse and not read past the end.
    // With A1 added, index 1 is valid again and A1 is sent.
    EXPECT_FALSE(list->ResendCurrentPatient());
    list->AddPatient(Patient("A1"), -1);
    EXPECT_TRUE(list->ResendCurrentPatient());
    EXPECT_EQ(owner->messages, (std::vector<std::pair<UINT, QString>>{{WM_SELECT_PATIENT, "A1"}}));
}

// The sort direction is kept per column and must return to its starting state when the list is
// cleared.
TEST_F(PatientList, SortStateStartsOverAfterClearing)
{
    // Because the click on an empty list leaves the direction alone, the first click with rows
    // present still sorts ascending: Ceph, ct, pano, which is b2 c3 A1.
    ClickHeader(2);  // empty list: the column is noted, nothing flips
    EXPECT_EQ(list->m_nSortColumn, 2);
    EXPECT_FALSE(list->m_bSortAsc[2]);
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    ClickHeader(2);
    EXPECT_TRUE(list->m_bSortAsc[2]);
    EXPECT_EQ(Rows().join(' '), "b2 c3 A1");
    list->ClearPatients();
    EXPECT_EQ(list->m_nSortColumn, -1);
    for (bool asc : list->m_bSortAsc)
        EXPECT_FALSE(asc);
    for (const char* id : {"A1", "b2", "c3"})
        list->AddPatient(Patient(id), -1);
    // Had the direction survived the clearing, this click would have sorted descending and given
    // A1 c3 b2.
    ClickHeader(2);  // ascending again
    EXPECT_EQ(Rows().join(' '), "b2 c3 A1");
}

// Widths are read when the columns are set up and written back after the user has dragged a
// divider. Changes made by the program wait until such a drag.
TEST_F(PatientList, ColumnWidthsComeFromLayoutAndAreWrittenOnlyAfterADividerDrag)
{
    // Stored before Build because the widths are read in InitColumns; the list made by SetUp has
    // already read its own.
    home.Set("LAYOUT", "patient_name_w", "123");
    home.Set("LAYOUT", "patient_state_w", "77");
    Build();
    // 123 and 77 come from the ini file; the other five are the defaults for keys that are not
    // there.
    const int expected[] = {80, 123, 110, 50, 50, 100, 77};
    for (int c = 0; c < CListCtrlPat::kColumns; ++c)
        EXPECT_EQ(list->columnWidth(c), expected[c]) << c;

    // Set by the program, or a section clicked for sorting: nothing written.
    list->setColumnWidth(2, 200);
    list->AddPatient(Patient("A1"), -1);
    ClickHeader(3);
    // "none" is the fallback handed to Get, so receiving it back proves that the key was never
    // written.
    EXPECT_EQ(home.Get("LAYOUT", "patient_study_w", "none"), "none");
    EXPECT_EQ(home.Get("LAYOUT", "patient_id_w", "none"), "none");

    // The user drags the divider after column 0.
    QHeaderView* h = list->header();
    const int y = h->height() / 2;
    // The last pixel inside column 0, close enough to the border for the header to take the press
    // as a divider drag.
    const int edge = h->sectionViewportPosition(0) + h->sectionSize(0) - 1;
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    // Two moves imitate a drag in progress, so a handler that reacts to every step is exercised
    // too.
    QTest::mouseMove(h->viewport(), QPoint(edge + 15, y));
    QTest::mouseMove(h->viewport(), QPoint(edge + 30, y));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
    EXPECT_GT(list->columnWidth(0), 80);
    // In column order, since the loop pairs keys[c] with column c.
    const char* keys[] = {"patient_id_w",  "patient_name_w",     "patient_study_w", "patient_gender_w",
                          "patient_age_w", "patient_birthday_w", "patient_state_w"};
    for (int c = 0; c < CListCtrlPat::kColumns; ++c)
        EXPECT_EQ(home.Get("LAYOUT", keys[c]), QString::number(list->columnWidth(c))) << keys[c];
    // Column 2 was widened by the program and never dragged, yet its 200 is stored now: one drag
    // writes the widths of all columns.
    EXPECT_EQ(home.Get("LAYOUT", "patient_study_w"), "200");

    // A later list starts with them.
    const int dragged = list->columnWidth(0);
    // Makes a new list that reads the ini file afresh, so the width must come from there and not
    // from the old widget.
    Build();
    EXPECT_EQ(list->columnWidth(0), dragged);
}

// The setting is in tenths of a point: 240 gives a font of 24.0 points.
TEST_F(PatientList, TextSizeSetsAnArialFontAndTheRowHeight)
{
    list->AddPatient(Patient("A1"), -1);
    // Measured before Build replaces the list, as the yardstick for the enlarged row.
    const int plainHeight = list->visualItemRect(list->topLevelItem(0)).height();

    home.Set("DISPLAY", "PatientList Text Size", "240");
    // Makes sure the new value has reached the current settings before the list is rebuilt;
    // otherwise a failure below could be blamed on the list.
    ASSERT_EQ(tz::ImageSettings::Current()->browser.patientListTextSize, 240);
    Build();
    list->AddPatient(Patient("A1"), -1);
    EXPECT_EQ(list->font().family(), "Arial");
    EXPECT_DOUBLE_EQ(list->font().pointSizeF(), 24.0);
    const int bigHeight = list->visualItemRect(list->topLevelItem(0)).height();
    // The row must be at least as high as the font, or the larger text would be cut off.
    EXPECT_GE(bigHeight, QFontMetrics(list->font()).height());
    EXPECT_GT(bigHeight, plainHeight);
}

// The resend is called from a job, yet the owner must receive its message on the GUI thread, where
// widgets may be used.
TEST_F(PatientList, ResendFromABackgroundJobIsHandledOnTheGuiThread)
{
    for (const char* id : {"A1", "b2"})
        list->AddPatient(Patient(id), -1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(1));
    owner->messages.clear();
    QVariant sent;
    bool done = false;
    // A local copy lets the job's lambda capture just the list pointer and not the whole test
    // object.
    CListCtrlPat* target = list;
    const tz::JobHandle job = tz::JobRunner::Instance().Start(
        "resend", [target](tz::JobContext&) { return QVariant(target->ResendCurrentPatient()); }, owner.get(),
        [&](const QVariant& r) {
            sent = r;
            done = true;
        });
    ASSERT_TRUE(job.IsValid());
    // Waits with the event loop running. The owner has to handle the message on this very thread,
    // so a blocking wait would hold it up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    // The job's own return value: the resend must report success to the background caller as well.
    EXPECT_TRUE(sent.toBool());
    EXPECT_EQ(owner->messages, (std::vector<std::pair<UINT, QString>>{{WM_SELECT_PATIENT, "b2"}}));
    EXPECT_FALSE(owner->offGuiThread);
}
