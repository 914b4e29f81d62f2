// A click on an image-list column header re-orders the viewer and its strip: every image once, in the list's order.
#include "ViewerE2ECommon.h"

#include "CThumb.h"

#include <QHeaderView>

namespace {
using namespace e2e;

// Clicks the same column header twice and, after each reload, compares the file names in the list
// with those in the strip, position by position. The array sizes are checked as well, since a
// reload that appended instead of replacing would raise them. The second half switches to the
// intra-oral tab to see that paging still follows from the right number of images.
QStringList ListOrder(const CListCtrlImg* list)
{
    QStringList names;
    for (int i = 0; const IMAGE_TABLE* r = list->Record(i); ++i)
        names << r->FILE_NAME;
    return names;
}

QStringList StripOrder(const CSWThumbWnd* strip)
{
    QStringList names;
    // A missing thumbnail becomes a placeholder instead of being skipped, so later names keep
    // their positions and the comparison shows where the gap is.
    for (int i = 0; i < strip->Count(); ++i)
        names << (strip->Thumb(i) ? strip->Thumb(i)->m_strFileName : QStringLiteral("<none>"));
    return names;
}

void ClickHeader(CListCtrlImg* list, int column)
{
    QHeaderView* h = list->header();
    // The middle of the section, away from its edges, where a press could start a column resize
    // instead of a sort.
    const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

TEST(ImageListSortEndToEnd, HeaderClicksShowEachImageOnceInTheListsOrder)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    CListCtrlImg* list = form->ImageList();
    const int total = int(e.images.size());
    ASSERT_EQ(list->topLevelItemCount(), total);
    ASSERT_EQ(e.strip->Count(), total);

    const int dateColumn = 3;
    QStringList previous;
    for (int click = 0; click < 2; ++click) {  // ascending, then descending
        SCOPED_TRACE(click);
        ClickHeader(list, dateColumn);
        ASSERT_TRUE(Settled(e, form));
        const QStringList order = ListOrder(list);
        ASSERT_EQ(order.size(), total);
        // On the first pass previous is empty, so this can only bite on the second click, which
        // has to change the order.
        EXPECT_NE(order, previous);
        previous = order;

        EXPECT_EQ(e.grid->m_arrLoaded.size(), size_t(total));
        EXPECT_EQ(e.grid->m_arrAll.size(), size_t(total));
        EXPECT_EQ(e.grid->m_arrPano.size(), 3u);
        EXPECT_EQ(e.grid->m_arrIntra.size(), 5u);
        EXPECT_EQ(e.grid->m_arrCamera.size(), 1u);
        EXPECT_EQ(e.grid->m_arrIntraPos[0].size(), 1u);
        EXPECT_EQ(StripOrder(e.strip), order);
    }

    // The intra-oral tab, two by two: five images still make two pages, and its strip shows five.
    e.grid->SetLayout(2, 2, 0, 0);
    e.ClickTab(7);
    ASSERT_EQ(e.grid->m_nViewMode, kModeIntra);
    EXPECT_EQ(e.strip->Count(), 5);
    EXPECT_EQ(e.grid->m_nPageCount, 2);
    EXPECT_EQ(e.FilledPanes().size(), 4u);
}

}  // namespace
