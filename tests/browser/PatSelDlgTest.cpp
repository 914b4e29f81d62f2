// The patient choice dialog: its list, taking a row by OK or double-click, and the keys that must not close it.
#include "app_ui/UiTestCommon.h"

#include "AppConfig.h"
#include "CPatSelDlg.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Twelve texts of patient n, in the order AddPatientRow takes them.
QStringList Queued(int n)
{
    // Field and number make each text unique, such as "name-2", so a swapped column or a wrong row
    // shows up in a comparison.
    QStringList t;
    for (const char* field : {"id", "name", "sex", "birth", "age", "pid", "last", "addr", "doctor", "phone1",
                              "phone2", "exam"})
        t << QStringLiteral("%1-%2").arg(QLatin1String(field)).arg(n);
    return t;
}

void Add(CPatSelDlg& d, int n)
{
    const QStringList t = Queued(n);
    d.AddPatientRow(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11]);
}

// The chosen patient, in the order AddPatientRow takes the texts.
QStringList Chosen(const CPatSelDlg& d)
{
    // With the same order on both sides, a whole choice is checked by one comparison: taking row 1
    // must equal Queued(2).
    return {d.m_strID,         d.m_strName,    d.m_strSex,     d.m_strBirthDate, d.m_strAge,    d.m_strPID,
            d.m_strLastStudyDate, d.m_strAddress, d.m_strDoctor, d.m_strPhone1,    d.m_strPhone2, d.m_strExamName};
}

struct ShownDialog {
    // Must stay above the dialog: members are initialized in the order they are declared, and a
    // widget needs the application to exist first.
    QApplication* app = EnsureApp();
    CPatSelDlg dialog;
    explicit ShownDialog(int patients)
    {
        // Patients count from 1 and rows from 0, so row r shows patient r + 1. They are queued
        // before the dialog is shown.
        for (int n = 1; n <= patients; ++n)
            Add(dialog, n);
        dialog.show();
        dialog.activateWindow();
    }
    bool Exposed() { return QTest::qWaitForWindowExposed(&dialog); }
    QPoint RowPoint(int row) const
    {
        QTreeWidget* list = dialog.List();
        // In the viewport's coordinates, so clicks at this point must go to the viewport and not
        // to the list.
        return list->visualItemRect(list->topLevelItem(row)).center();
    }
};

}  // namespace

TEST(PatSelDlg, ListsTheQueuedPatientsWithTheHiddenColumnsFilled)
{
    ShownDialog s(2);
    ASSERT_TRUE(s.Exposed());
    QTreeWidget* list = s.dialog.List();
    ASSERT_EQ(list->objectName(), "1129");
    ASSERT_EQ(list->columnCount(), 12);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 12; ++col)
            EXPECT_EQ(list->topLevelItem(row)->text(col), Queued(row + 1)[col]) << row << "," << col;
    // Only the first seven columns are visible and have a width to check; columns 7 to 11 are
    // hidden yet hold their texts.
    const int widths[] = {80, 80, 40, 80, 40, 100, 80};
    for (int col = 0; col < 12; ++col) {
        EXPECT_EQ(list->headerItem()->text(col), GetMultiString(6, col)) << col;
        EXPECT_EQ(list->isColumnHidden(col), col >= 7) << col;
        if (col < 7) {
            EXPECT_EQ(list->columnWidth(col), widths[col]) << col;
        }
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(list->rootIsDecorated());

    const QImage shot = s.dialog.grab().toImage();
    shot.save(QStringLiteral(TZ_BINARY_DIR "/PatSelDlg.png"));
    // A point close to the bottom left corner, where the dialog's own background shows.
    EXPECT_EQ(shot.pixelColor(2, shot.height() - 3), QColor(219, 224, 209));
}

TEST(PatSelDlg, DoubleClickOnARowTakesItAndOutsideDoesNothing)
{
    ShownDialog s(3);
    ASSERT_TRUE(s.Exposed());
    QWidget* viewport = s.dialog.List()->viewport();
    // Five pixels above the lower edge, below the last of the three rows.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() - 5));
    EXPECT_TRUE(s.dialog.isVisible());
    EXPECT_TRUE(s.dialog.m_strID.isEmpty());

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, s.RowPoint(1));
    EXPECT_FALSE(s.dialog.isVisible());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Chosen(s.dialog), Queued(2));
}

TEST(PatSelDlg, DoubleClickHandlerIgnoresIndexesOutsideTheRows)
{
    ShownDialog s(2);
    ASSERT_TRUE(s.Exposed());
    // Valid rows are 0 and 1. The values tried are one below, the first one past the end and one
    // far beyond it.
    for (int row : {-1, 2, 7}) {
        s.dialog.OnNMDblclkPatientList(row);
        EXPECT_TRUE(s.dialog.isVisible()) << row;
        EXPECT_TRUE(s.dialog.m_strID.isEmpty()) << row;
    }
}

TEST(PatSelDlg, EnterEscAndSpaceNeitherCloseNorChoose)
{
    ShownDialog s(2);
    ASSERT_TRUE(s.Exposed());
    QTreeWidget* list = s.dialog.List();
    list->setFocus();
    // Gives Enter and Space a row they could take, so an empty ID afterwards means something.
    list->setCurrentItem(list->topLevelItem(1));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) {
        QTest::keyClick(list, key);
        EXPECT_TRUE(s.dialog.isVisible()) << key;
        EXPECT_TRUE(s.dialog.m_strID.isEmpty()) << key;
    }
    // Space is left out here, since it presses a focused push button.
    s.dialog.OkButton()->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(s.dialog.OkButton(), key);
        EXPECT_TRUE(s.dialog.isVisible()) << key;
    }
    // QDialog itself rejects on Escape, so the key is also sent to the dialog directly and not
    // only through its children.
    QTest::keyClick(&s.dialog, Qt::Key_Escape);
    EXPECT_TRUE(s.dialog.isVisible());
    EXPECT_TRUE(s.dialog.m_strID.isEmpty());
}

TEST(PatSelDlg, OkTakesTheFirstSelectedRowOrNothing)
{
    {
        ShownDialog s(2);
        ASSERT_TRUE(s.Exposed());
        QTest::mouseClick(s.dialog.OkButton(), Qt::LeftButton);
        EXPECT_FALSE(s.dialog.isVisible());
        EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
        // OK without a selection still ends as Accepted, so the result alone does not tell a
        // caller that a patient was chosen; the texts are empty then.
        EXPECT_EQ(Chosen(s.dialog), QStringList(12, QString()));
    }
    {
        ShownDialog s(3);
        ASSERT_TRUE(s.Exposed());
        QTreeWidget* list = s.dialog.List();
        // The lower row is selected first. Row 1 is taken all the same, so "first" means topmost
        // in the list and not earliest selected.
        list->topLevelItem(2)->setSelected(true);
        list->topLevelItem(1)->setSelected(true);
        QTest::mouseClick(s.dialog.OkButton(), Qt::LeftButton);
        EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
        EXPECT_EQ(Chosen(s.dialog), Queued(2));
    }
}

TEST(PatSelDlg, CancelEndsWithoutAChoice)
{
    ShownDialog s(2);
    ASSERT_TRUE(s.Exposed());
    // A row is selected so that the empty ID below is the effect of Cancel and not of an empty
    // selection.
    s.dialog.List()->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(s.dialog.CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(s.dialog.isVisible());
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(s.dialog.m_strID.isEmpty());
}

TEST(PatSelDlg, RunsModallyUntilARowIsTaken)
{
    EnsureApp();
    CPatSelDlg dialog;
    Add(dialog, 1);
    Add(dialog, 2);
    // exec() blocks, so the input is queued beforehand and runs once its event loop starts. Taking
    // the row comes last, because it is what lets exec() return.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::keyClick(dialog.List(), Qt::Key_Escape);
        QTest::keyClick(dialog.List(), Qt::Key_Return);
        dialog.OnNMDblclkPatientList(0);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(Chosen(dialog), Queued(1));
}
