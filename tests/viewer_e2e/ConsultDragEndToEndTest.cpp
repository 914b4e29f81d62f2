// The consultation board inside the real main view: an intra-oral image dragged with the mouse from its cell
// (position 3) onto the cell of position 7, the question answered Yes, and the image row re-filed in the database.
#include "ViewerE2ECommon.h"

#include "CDBQuery.h"
#include "MessageBox.h"

#include <QCursor>
#include <QTimer>

namespace {
using namespace e2e;

QString TypeOf(CDBConnection& db, const QString& uid)
{
    CDBQuery q(db);
    if (!q.Open("SELECT TYPE_CODE, TYPE_CODE_SUB, MODALITY FROM image WHERE SOPINSTANCE_UID = ?", {uid}) || !q.MoveNext())
        return "<none>";
    return q.GetFieldValue(0) + "/" + q.GetFieldValue(1) + "/" + q.GetFieldValue(2);
}

TEST(ConsultDragEndToEnd, DragFromPositionThreeToSevenRefilesTheImage)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));

    e.ClickTab(2);
    ASSERT_EQ(e.tabs->CurrentTab(), 2);
    ASSERT_EQ(e.grid->m_nViewMode, kModeConsult);
    CImageWnd* from = e.grid->ConsultCell(4);  // intra-oral position 3
    CImageWnd* to = e.grid->ConsultCell(8);    // intra-oral position 7, empty
    ASSERT_TRUE(from->isVisible() && to->isVisible());
    CMedImage* moved = from->Image();
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(to->Image(), nullptr);
    const QString uid = moved->m_Info.SOPInstanceUID;
    ASSERT_EQ(TypeOf(e.bdb.db, uid), "05/03/DX");

    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDYES; });
    tz::ClearRecordedMessageBoxes();
    const QPoint start = from->rect().center();
    const QPoint end = to->rect().center();
    // The press handler holds the mouse until the button comes up, so the move and the release come from a timer,
    // each once the handler waits for it: the move once the press's loop holds the mouse, the release once the
    // drag's loop shows its picture cursor. A handler slower to get there than a fixed delay would otherwise see the
    // move before it took the press point, or the release before its drag began.
    int stage = 0;
    QTimer step;
    step.setInterval(10);
    QObject::connect(&step, &QTimer::timeout, [&] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (stage == 0 && QWidget::mouseGrabber() == e.grid) {
            stage = 1;
            QCursor::setPos(to->mapToGlobal(end));
            QTest::mouseMove(to, end);
        } else if (stage == 1 && cursor && cursor->shape() == Qt::BitmapCursor) {
            stage = 2;
            step.stop();
            QTest::mouseRelease(to, Qt::LeftButton, {}, end);
        }
    });
    step.start();
    QCursor::setPos(from->mapToGlobal(start));
    QTest::mousePress(from, Qt::LeftButton, {}, start);
    step.stop();
    ASSERT_EQ(stage, 2) << "the press ended before the drag reached the cell";
    ASSERT_TRUE(QTest::qWaitFor([] { return !tz::RecordedMessageBoxes().empty(); }, 60000));
    QTest::qWait(50);

    const auto boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, GetMultiString(18, 67) + "\n[ IntraOral [3] ] -> [ IntraOral [7] ]");
    EXPECT_EQ(TypeOf(e.bdb.db, uid), "05/07/IO");
    EXPECT_EQ(moved->m_strTypeCodeSub, "07");
    EXPECT_TRUE(e.grid->m_arrIntraPos[2].empty());
    EXPECT_EQ(e.grid->m_arrIntraPos[6], std::vector<CMedImage*>{moved});
    EXPECT_EQ(from->Image(), nullptr);
    EXPECT_EQ(to->Image(), moved);
    EXPECT_EQ(e.grid->m_nActiveConsultCell, 8);
    EXPECT_EQ(e.strip->Count(), 1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_GT(GrabLevels(to, "consult_drag_target"), 16);
    e.grid->grab().save(ShotFolder() + "/consult_drag_board.png");
    tz::SetMessageBoxRecording(false);
}

}  // namespace
