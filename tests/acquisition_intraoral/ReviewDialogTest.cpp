// The review dialog in GDI+ mode: labels, thumbnails, the list, orientation, deletion, resizing, the tooth chart in
// both layouts, the filter values and their settings file, the raw view and the window itself.
#include "ReviewTestCommon.h"

#include "BitmapFilters.h"
#include "CRawViewer.h"
#include "ToothChart.h"

#include <QComboBox>
#include <QListWidget>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using review::Register;
using review::RegisterRamp;
using review::Samples;

namespace {

// Fixture of the dialog tests. Each test builds its dialogs with Make() and reads their members
// directly. The two mark helpers look at the buttons' toggled state and not at the records, so a
// test can check the chart and the stored group or teeth separately.
class ReviewDialog : public review::Home {
protected:
    std::unique_ptr<CTwainImageManagement> Make()
    {
        // The null parent leaves the unique_ptr as the only owner, so a dialog ends with its
        // scope. The tests that compare one dialog with the next rely on that.
        auto d = std::make_unique<CTwainImageManagement>(nullptr);
        d->SetLogPath(Path("review.log"));
        return d;
    }
    static bool Marked(const CTwainImageManagement& d, int index) { return d.m_ToothButtons[index]->m_bToggled; }
    // Walks only the first m_nGroupCount buttons, 14 in the group layout and 32 in the FDI one, so
    // buttons the layout does not use cannot appear. The result is in button order, not click
    // order: clicking 20 and then 0 gives {0, 20}.
    static std::vector<int> MarkedButtons(const CTwainImageManagement& d)
    {
        std::vector<int> out;
        for (int i = 0; i < d.m_nGroupCount; ++i)
            if (Marked(d, i))
                out.push_back(i);
        return out;
    }
};

TEST_F(ReviewDialog, LabelsCountEveryImageOfTheProcessAcrossDialogs)
{
    // The counter is static and other tests of the same process move it too, so the expected
    // labels are built from the value read here and not from zero.
    const int first = CTwainImageManagement::s_nImageCounter;
    {
        auto a = Make();
        for (int i = 0; i < 4; ++i)
            RegisterRamp(*a);
        ASSERT_EQ(a->m_pList->count(), 4);
        // The number is padded to four decimal digits: a counter of 7 gives "[0007]".
        EXPECT_TRUE(a->m_pList->item(0)->text().startsWith(QStringLiteral("[%1]").arg(first, 4, 10, QLatin1Char('0'))));
        const QRegularExpression form(QStringLiteral("^\\[\\d{4}\\] \\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
        EXPECT_TRUE(form.match(a->m_pList->item(3)->text()).hasMatch()) << a->m_pList->item(3)->text().toStdString();
    }
    // The first dialog is destroyed by now. The label still continues at first + 4, because the
    // count belongs to the class and not to a dialog.
    auto b = Make();
    RegisterRamp(*b);
    EXPECT_TRUE(b->m_pList->item(0)->text().startsWith(QStringLiteral("[%1]").arg(first + 4, 4, 10, QLatin1Char('0'))))
        << b->m_pList->item(0)->text().toStdString();
}

TEST_F(ReviewDialog, NewImageIsSelectedWithItsThumbnailFittedAndBlackWhenFlat)
{
    auto d = Make();
    // The height is cut, not rounded: 1000 * 120 / 1004 = 119.5 gives 119 rows, which leaves row
    // 119 of the 120 x 120 thumbnail uncovered.
    Register(*d, Samples(1004, 1000, [](int x, int) { return x % 256; }), 1004, 1000);
    ASSERT_EQ(d->SelectedIndex(), 0);
    EXPECT_TRUE(d->Button(IDC_TWAIN_DELETE)->isEnabled());
    // This reference points into the container, so it is read only before the next Register() adds
    // an element and may move the others.
    const QImage& t = d->m_Thumbnails[0];
    ASSERT_EQ(t.size(), QSize(120, 120));
    // 120 x 119 at (0, 0): the last row stays transparent.
    EXPECT_EQ(qAlpha(t.pixel(60, 118)), 255);
    EXPECT_EQ(qAlpha(t.pixel(60, 119)), 0);

    // With every sample at 77 the lowest and highest values are equal and there is no range to
    // stretch, so opaque black is expected instead of some gray. 50 x 40 fits as 120 x 96, and the
    // three points lie inside that area.
    Register(*d, Samples(50, 40, [](int, int) { return 77; }), 50, 40);
    const QImage& flat = d->m_Thumbnails[1];
    for (const QPoint p : {QPoint(5, 20), QPoint(60, 60), QPoint(115, 90)})
        EXPECT_EQ(flat.pixel(p), qRgba(0, 0, 0, 255)) << p.x() << "," << p.y();
    EXPECT_EQ(d->SelectedIndex(), 1);
    EXPECT_EQ(d->m_Records[1]->m_nImageListIndex, 1);
}

TEST_F(ReviewDialog, RegisteredSamplesAreCopiedNotKept)
{
    auto d = Make();
    auto s = Samples(6, 4, [](int x, int y) { return x + 10 * y; });
    auto raw = Samples(8, 4, [](int x, int) { return 200 + x; });
    d->RegisterImage(s.data(), 6, 4, raw.data(), 8, 4);
    // Clearing both buffers after the call exposes a kept pointer: the checks below would then
    // read 0 instead of 5 + 10 * 3 = 35 and 200 + 7 = 207.
    s.assign(s.size(), 0);
    raw.assign(raw.size(), 0);
    const BitmapEx& r = *d->m_Records[0];
    ASSERT_EQ(r.format(), QImage::Format_Grayscale16);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(r.constScanLine(3))[5], 35);
    ASSERT_TRUE(r.m_pSecond);
    EXPECT_EQ(r.m_pSecond->size(), QSize(8, 4));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(r.m_pSecond->constScanLine(2))[7], 207);
    EXPECT_EQ(r.m_nGamma, 200);
    EXPECT_EQ(r.m_nBrightness, 0);

    // A null reviewed picture or a zero width refuses the whole capture, even though the raw
    // picture passed with it is usable.
    d->RegisterImage(nullptr, 6, 4, raw.data(), 8, 4);
    d->RegisterImage(s.data(), 0, 4, raw.data(), 8, 4);
    EXPECT_EQ(d->m_Records.size(), 1u) << "unusable captures are not added";
}

TEST_F(ReviewDialog, OrientationCommandsActOnTheSelectedImage)
{
    auto d = Make();
    d->OnBnClickedButtonCw(); // nothing selected: nothing happens
    RegisterRamp(*d);
    RegisterRamp(*d);
    d->m_pList->setCurrentRow(0);
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonCcw();
    // Turns are counted in quarters, clockwise up and counter-clockwise down: 0 + 1 + 1 - 1 = 1.
    EXPECT_EQ(d->m_Records[0]->m_nRotation, 1);
    d->OnBnClickedButtonCcw();
    d->OnBnClickedButtonCcw();
    // The count wraps within 0 to 3: two steps back from 1 go through 0 to 3, never to -1.
    EXPECT_EQ(d->m_Records[0]->m_nRotation, 3);
    d->OnBnClickedButtonHFlip();
    EXPECT_EQ(d->m_Records[0]->m_nHFlip, 1);
    EXPECT_TRUE(d->Button(IDC_TWAIN_HFLIP)->m_bToggled);
    d->OnBnClickedButtonVFlip();
    d->OnBnClickedButtonVFlip();
    EXPECT_EQ(d->m_Records[0]->m_nVFlip, 0);
    EXPECT_FALSE(d->Button(IDC_TWAIN_VFLIP)->m_bToggled);
    // The second image was registered last but row 0 was selected, so an untouched record here
    // shows that the commands follow the selection and not the newest image.
    EXPECT_EQ(d->m_Records[1]->m_nRotation, 0);
    EXPECT_EQ(d->m_Records[1]->m_nHFlip, 0);
    // The marks stay when another image is selected.
    d->m_pList->setCurrentRow(1);
    EXPECT_TRUE(d->Button(IDC_TWAIN_HFLIP)->m_bToggled);

    // The thumbnail follows the record: a picture bright on its left turned once is bright at the top.
    auto e = Make();
    // A 40 x 40 picture fills the whole thumbnail at three times its size, so column 10 shows
    // source column 3, in the bright half. After the clockwise turn the left side is on top: (60,
    // 10) is bright and (60, 110) dark.
    Register(*e, Samples(40, 40, [](int x, int) { return x < 20 ? 255 : 0; }), 40, 40);
    EXPECT_GT(qGray(e->m_Thumbnails[0].pixel(10, 60)), 200);
    e->OnBnClickedButtonCw();
    EXPECT_GT(qGray(e->m_Thumbnails[0].pixel(60, 10)), 200);
    EXPECT_LT(qGray(e->m_Thumbnails[0].pixel(60, 110)), 50);
}

TEST_F(ReviewDialog, DeleteRemovesTheSelectedImageAndKeepsThumbnailIndices)
{
    auto d = Make();
    d->OnBnClickedDelete(); // nothing selected
    for (int i = 0; i < 3; ++i)
        RegisterRamp(*d);
    d->m_pList->setCurrentRow(1);
    // The address is kept to show that the record moves down one place as the same object and is
    // not rebuilt.
    BitmapEx* third = d->m_Records[2].get();
    d->OnBnClickedDelete();
    ASSERT_EQ(d->m_pList->count(), 2);
    ASSERT_EQ(d->m_Records.size(), 2u);
    EXPECT_EQ(d->m_Records[1].get(), third);
    // The record now sits at index 1 but still names thumbnail 2, and the thumbnail container
    // keeps its three entries. A lookup therefore has to go through m_nImageListIndex; using the
    // list row would show the deleted image's picture here.
    EXPECT_EQ(third->m_nImageListIndex, 2);
    EXPECT_EQ(d->m_Thumbnails.size(), 3u);
    EXPECT_EQ(d->m_Removed.size(), 1u);
    // Deleting selects no neighbour. A second press of the button thus cannot remove another image
    // by accident, and the button stays disabled until a row is chosen.
    EXPECT_EQ(d->SelectedIndex(), -1);
    EXPECT_FALSE(d->Button(IDC_TWAIN_DELETE)->isEnabled());
    EXPECT_TRUE(MarkedButtons(*d).empty());

    auto one = Make();
    RegisterRamp(*one);
    one->OnBnClickedDelete();
    EXPECT_EQ(one->m_pList->count(), 0);
    EXPECT_EQ(one->GetSelectedImage(), nullptr);
}

TEST_F(ReviewDialog, ResizingMovesTheRightHandButtonsAndNeverGoesBelowTheFirstSize)
{
    auto d = Make();
    d->show();
    const QSize first = d->size();
    auto geometry = [&](int id) { return d->Control(id)->geometry(); };
    // The starting places are taken after show(), so the later comparisons use the geometry of the
    // shown window.
    const QRect list = d->m_pList->geometry(), view = d->m_pViewer->geometry(), save = geometry(IDC_TWAIN_SAVE),
                info = geometry(IDC_TWAIN_SAVE_INFO);
    d->resize(first.width() + 100, first.height() + 50);
    // Lets pending resize and layout events run before the geometry is read.
    QCoreApplication::processEvents();
    // The list grows downwards only, the viewer grows both ways, and the save button keeps its
    // size and moves right by the added width.
    EXPECT_EQ(d->m_pList->geometry(), list.adjusted(0, 0, 0, 50));
    EXPECT_EQ(d->m_pViewer->geometry(), view.adjusted(0, 0, 100, 50));
    EXPECT_EQ(geometry(IDC_TWAIN_SAVE), save.translated(100, 0));
    EXPECT_EQ(geometry(IDC_TWAIN_SAVE_INFO), info) << "other controls keep their places";

    // Below the first size the layout is that of the first size.
    QResizeEvent smaller(first - QSize(200, 200), d->size());
    // The event is sent by hand because the minimum size would keep resize() from reaching this
    // size. The handler gets a size 200 smaller each way and has to raise it to the first size
    // before it computes the layout.
    QCoreApplication::sendEvent(d.get(), &smaller);
    EXPECT_EQ(d->m_pList->geometry(), list);
    EXPECT_EQ(d->m_pViewer->geometry(), view);
    EXPECT_EQ(geometry(IDC_TWAIN_SAVE), save);
    EXPECT_EQ(d->minimumSize(), first);
}

TEST_F(ReviewDialog, EscapeHidesAndTheNextImageJoinsTheSameList)
{
    auto d = Make();
    for (int i = 0; i < 3; ++i)
        RegisterRamp(*d);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    // The dialog is hidden, not destroyed, so the fourth image joins the three already there and
    // is selected as index 3.
    RegisterRamp(*d);
    EXPECT_EQ(d->m_pList->count(), 4);
    EXPECT_EQ(d->SelectedIndex(), 3);
}

// ---- tooth chart ----

TEST(ToothChart, IndexToFdi)
{
    // The indices run along the upper row from 18 to 11 and 21 to 28, then along the lower row
    // from 48 to 41 and 31 to 38. Index 2 is 18 - 2 = 16. Text that is no number or lies outside 0
    // to 31 gives 0, which is no FDI tooth.
    const std::pair<const char*, int> cases[] = {{"0", 18},  {"7", 11},  {"8", 21},  {"15", 28}, {"16", 48},
                                                 {"23", 41}, {"24", 31}, {"31", 38}, {"2", 16},  {"3", 15},
                                                 {"32", 0},  {"-1", 0},  {"x", 0}};
    for (const auto& [index, fdi] : cases)
        EXPECT_EQ(ToothIndexToFdi(QString::fromLatin1(index)), fdi) << index;
}

TEST(ToothChart, GroupOfLowestTooth)
{
    // The pairs sit mostly at the edges of the groups: tooth 5 still belongs to group 3, and 6
    // opens group 4, which lasts through 9. Groups count from 1 here, while a record's m_nGroup
    // counts from 0.
    const std::pair<int, int> cases[] = {{0, 1},   {1, 1},   {2, 2},   {5, 3},   {6, 4},   {9, 4},   {10, 5}, {13, 6},
                                         {15, 7},  {16, 8},  {19, 9},  {21, 10}, {22, 11}, {25, 11}, {27, 12},
                                         {29, 13}, {30, 14}, {31, 14}};
    for (const auto& [tooth, group] : cases)
        EXPECT_EQ(ToothGroupOfTooth(tooth), group) << tooth;
}

TEST_F(ReviewDialog, ToothGroupLayoutGivesNewImagesTheMarkedGroupAndItsRotation)
{
    // The key's number is the zero-based group and its value the quarter turns, so Rotate3 belongs
    // to button 1428 + 3 = 1431. The keys are written before Make() so that the dialog finds them.
    Info("Capture Info", "Rotate3", "1");
    Info("Capture Info", "Rotate5", "2");
    Info("Capture Info", "Rotate0", "3");
    auto d = Make();
    EXPECT_EQ(d->m_nGroupCount, 14);
    // isVisibleTo() answers as if the dialog were shown, so the layout can be checked without
    // opening a window.
    EXPECT_FALSE(d->m_ToothButtons[14]->isVisibleTo(d.get()));
    // Nothing marked: group 0 and its rotation, button 1428 marked afterwards.
    RegisterRamp(*d);
    EXPECT_EQ(d->m_Records[0]->m_nGroup, 0);
    EXPECT_EQ(d->m_Records[0]->m_nRotation, 3);
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{0});

    // Group 4 (1431) for this image turns it by its group's rotation; group 1 gives back that of group 1.
    d->OnBnClickedCapturegroup(1431);
    EXPECT_EQ(d->m_Records[0]->m_nGroup, 3);
    EXPECT_EQ(d->m_Records[0]->m_nRotation, 1);
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{3});
    d->OnBnClickedCapturegroup(1428);
    // Choosing a group sets the rotation and does not add to it: going from 1 to group 0's 3 gives
    // 3, where adding would give 4 and wrap to 0.
    EXPECT_EQ(d->m_Records[0]->m_nRotation, 3);

    // Group 6 marked when the next image arrives: it takes group 6 with group 6's rotation.
    d->OnBnClickedCapturegroup(1433);
    // The first image was still selected when 1433 was pressed, so it took group index 5 as well.
    // The new image then inherits the mark that is set at this moment.
    RegisterRamp(*d);
    EXPECT_EQ(d->m_Records[1]->m_nGroup, 5);
    EXPECT_EQ(d->m_Records[1]->m_nRotation, 2);
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{5});

    // Selecting an image marks its group; deselecting clears the mark.
    d->m_pList->setCurrentRow(0);
    // Both images hold group index 5 here, so changing the row changes no mark. Pressing 1430 next
    // gives the first image index 2, and from then on the marks differ between the rows.
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{5});
    d->OnBnClickedCapturegroup(1430);
    d->m_pList->setCurrentRow(1);
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{5});
    d->m_pList->setCurrentRow(0);
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{2});
    d->m_pList->clearSelection();
    EXPECT_TRUE(MarkedButtons(*d).empty());
    EXPECT_FALSE(d->Button(IDC_TWAIN_DELETE)->isEnabled());
}

TEST_F(ReviewDialog, FdiLayoutKeepsTheTeethOfEachImage)
{
    Info("Setting", "FDI_UI", "1");
    Info("Capture Info", "brightness", "12");
    Info("Capture Info", "gamma", "150");
    auto d = Make();
    EXPECT_EQ(d->m_nGroupCount, 32);
    EXPECT_TRUE(d->m_ToothButtons[31]->isVisibleTo(d.get()));
    EXPECT_TRUE(d->Control(IDC_TWAIN_SHARPEN_SCROLL)->isVisibleTo(d.get()));
    RegisterRamp(*d);
    RegisterRamp(*d);
    // These references outlive the later clicks because the container holds the records by pointer
    // and no record is removed in this test.
    const BitmapEx& a = *d->m_Records[0];
    const BitmapEx& b = *d->m_Records[1];
    EXPECT_TRUE(b.m_Teeth.isEmpty());
    // Without a tooth the group is -1 and not 0, since 0 is a valid index here: it means tooth 18.
    EXPECT_EQ(b.m_nGroup, -1);
    EXPECT_EQ(b.m_nRotation, 0);
    EXPECT_EQ(b.m_nBrightness, 12) << "a new image takes the start values";
    EXPECT_EQ(b.m_nGamma, 150);

    d->OnBnClickedCapturegroup(1428 + 2); // tooth 16
    d->OnBnClickedCapturegroup(1428 + 3); // tooth 15
    // Teeth are stored as button indices in text form, in click order. A second click on the same
    // tooth takes out just that entry.
    EXPECT_EQ(b.m_Teeth, (QStringList{"2", "3"}));
    d->OnBnClickedCapturegroup(1428 + 2);
    EXPECT_EQ(b.m_Teeth, (QStringList{"3"}));
    d->m_pList->setCurrentRow(0);
    EXPECT_TRUE(MarkedButtons(*d).empty());
    d->OnBnClickedCapturegroup(1428 + 20);
    d->OnBnClickedCapturegroup(1428 + 0);
    EXPECT_EQ(a.m_Teeth, (QStringList{"20", "0"}));
    d->m_pList->setCurrentRow(1);
    EXPECT_EQ(MarkedButtons(*d), std::vector<int>{3});
    EXPECT_EQ(b.m_nGroup, 3);
    d->m_pList->setCurrentRow(0);
    EXPECT_EQ(MarkedButtons(*d), (std::vector<int>{0, 20}));
    EXPECT_EQ(a.m_nGroup, 0) << "the last tooth chosen";
    // The name translates the indices and orders them: 0 is 18 and 20 is 48 - 4 = 44, so 18 comes
    // first although it was clicked last.
    EXPECT_EQ(TeethStudyName(a.m_Teeth), QStringLiteral("18,44"));
}

TEST_F(ReviewDialog, ChartButtonsSitOnTheChartFrame)
{
    for (const char* fdi : {"0", "1"}) {
        Info("Setting", "FDI_UI", fdi);
        auto d = Make();
        const QPoint origin = d->m_pChartFrame->geometry().topLeft();
        for (int i = 0; i < d->m_nGroupCount; ++i) {
            // The rectangles are relative to the chart frame while the button geometry is relative
            // to the dialog, hence the shift by the frame's corner. The button picture must match
            // the rectangle's size exactly.
            const QRect r = *fdi == '1' ? FdiToothRect(i) : ToothGroupRect(i);
            EXPECT_EQ(d->m_ToothButtons[i]->geometry(), r.translated(origin)) << fdi << " " << i;
            ASSERT_TRUE(d->m_ToothButtons[i]->m_pNormal);
            EXPECT_EQ(d->m_ToothButtons[i]->m_pNormal->size(), r.size());
        }
    }
}

// ---- processing values ----

TEST_F(ReviewDialog, SettingsFileGivesTheControlsTheirStartValues)
{
    {
        // This block checks the values before the test writes any Capture Info key. The dialog is
        // gone before the keys are added, and a second one reads them.
        auto d = Make();
        EXPECT_EQ(d->m_pSharpen->currentText(), QStringLiteral("2"));
        EXPECT_FALSE(d->m_pLocal[0]->isChecked());
        EXPECT_TRUE(d->m_pLocal[1]->isChecked());
        EXPECT_FALSE(d->m_pLocal[2]->isChecked());
        for (QComboBox* c : d->m_pLevel) {
            EXPECT_EQ(c->itemText(0), QStringLiteral("0"));
            // The level lists run downwards, so the text is the negated index. The file holds the
            // positive number: dej_value 3 shows as "-3" below.
            EXPECT_EQ(c->itemText(4), QStringLiteral("-4"));
            EXPECT_EQ(c->currentText(), QStringLiteral("0"));
            EXPECT_TRUE(c->isEnabled());
        }
        // m_pScroll holds brightness, contrast, gamma and sharpen, in this order. Gamma's neutral
        // 200 is the middle of its range: (110 + 290) / 2.
        EXPECT_EQ(d->m_pScroll[0]->value(), 0);
        EXPECT_EQ(d->m_pScroll[2]->value(), 200);
        EXPECT_EQ(d->m_pScroll[2]->minimum(), 110);
        EXPECT_EQ(d->m_pScroll[2]->maximum(), 290);
        EXPECT_EQ(d->m_pScroll[0]->minimum(), -255);
        EXPECT_EQ(d->m_pScroll[1]->maximum(), 100);
        EXPECT_EQ(d->m_pScroll[3]->maximum(), 10);
        EXPECT_FALSE(d->m_pSharpen->isVisibleTo(d.get())) << "engine controls hide in GDI+ mode";
        EXPECT_TRUE(d->Control(IDC_TWAIN_ORIGINAL)->isVisibleTo(d.get()));
    }
    Info("Capture Info", "sharpen", "5");
    Info("Capture Info", "perio", "1");
    Info("Capture Info", "endo", "0");
    Info("Capture Info", "dej_value", "3");
    Info("Capture Info", "gamma", "150");
    Info("Capture Info", "sharpen_scroll", "4");
    auto d = Make();
    EXPECT_EQ(d->m_pSharpen->currentText(), QStringLiteral("5"));
    EXPECT_TRUE(d->m_pLocal[0]->isChecked());
    EXPECT_FALSE(d->m_pLocal[1]->isChecked());
    EXPECT_EQ(d->m_pLevel[2]->currentText(), QStringLiteral("-3"));
    EXPECT_EQ(d->m_nStartGamma, 150);
    EXPECT_EQ(d->m_pScroll[3]->value(), 4);

    // "Default Param" gives the selected image the start values, "Original Image" the neutral ones.
    RegisterRamp(*d);
    d->OnBnClickedDefaultParam();
    EXPECT_EQ(d->m_Records[0]->m_nGamma, 150);
    // The record's sharpen value comes from sharpen_scroll, which is 4. The key "sharpen", set to
    // 5 above, belongs to the engine's list.
    EXPECT_EQ(d->m_Records[0]->m_nSharpen, 4);
    EXPECT_EQ(d->m_pScroll[2]->value(), 150);
    d->OnBnClickedOriginalImage();
    EXPECT_EQ(d->m_Records[0]->m_nGamma, 200);
    EXPECT_EQ(d->m_pScroll[2]->value(), 200);
    EXPECT_EQ(d->m_pScroll[3]->value(), 0);
}

TEST_F(ReviewDialog, ScrollBarsSetTheSelectedImagesValues)
{
    auto d = Make();
    d->m_pScroll[0]->triggerAction(QAbstractSlider::SliderSingleStepAdd); // no image: only the position moves
    EXPECT_EQ(d->m_pScroll[0]->value(), 1);
    RegisterRamp(*d);
    // The page step of 10 starts from position 1, left by the step made before there was an image,
    // so the brightness becomes 11.
    d->m_pScroll[0]->triggerAction(QAbstractSlider::SliderPageStepAdd);
    d->m_pScroll[1]->triggerAction(QAbstractSlider::SliderSingleStepSub);
    d->m_pScroll[2]->setValue(300); // kept within the range
    d->m_pScroll[3]->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const BitmapEx& r = *d->m_Records[0];
    EXPECT_EQ(r.m_nBrightness, 11);
    EXPECT_EQ(r.m_nContrast, -1);
    EXPECT_EQ(r.m_nGamma, 290);
    EXPECT_EQ(r.m_nSharpen, 10);
}

TEST_F(ReviewDialog, SaveCaptureInfoWritesTheScrollPositions)
{
    auto d = Make();
    // No image is registered: the values saved below come from the bars themselves and not from a
    // record.
    d->m_pScroll[0]->setValue(10);
    d->m_pScroll[1]->setValue(-5);
    d->m_pScroll[2]->setValue(180);
    d->m_pScroll[3]->setValue(3);
    d->OnBnClickedSaveCaptureInfo();
    const std::pair<const char*, const char*> written[] = {
        {"brightness", "10"}, {"contrast", "-5"}, {"gamma", "180"}, {"sharpen_scroll", "3"}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(GetPrivateProfileString("Capture Info", key, "?", Path("info_INTRA.ini")), QLatin1String(value)) << key;
    // "?" is the default passed in, so getting it back means that the key is not in the file.
    EXPECT_EQ(GetPrivateProfileString("Capture Info", "perio", "?", Path("info_INTRA.ini")), QStringLiteral("?"))
        << "the engine keys are written in engine mode only";
    EXPECT_EQ(d->m_nStartBrightness, 0) << "the start values wait for the next dialog";
}

// ---- the raw view ----

TEST_F(ReviewDialog, RawViewShowsTheBackgroundWithoutAnImageAndTheFittedPictureWithOne)
{
    auto d = Make();
    // Compose() returns the picture as an image of the given size, so the view's drawing can be
    // checked pixel by pixel without a window.
    const QImage empty = d->m_pViewer->Compose(500, 400);
    for (const QPoint p : {QPoint(0, 0), QPoint(250, 200), QPoint(499, 399)})
        EXPECT_EQ(empty.pixel(p), 0xFF102040u) << "no frame either";

    // 1004 x 1000 white in 500 x 400: 401 wide at 49.
    Register(*d, Samples(1004, 1000, [](int, int) { return 16383; }), 1004, 1000);
    d->m_Records[0]->m_nContrast = 0;
    const QImage flat = d->m_pViewer->Compose(500, 400);
    EXPECT_EQ(flat.pixel(48, 200), 0xFF102040u);
    // A flat capture has no contrast range: one level over the whole fitted rectangle.
    EXPECT_NE(flat.pixel(49, 200), 0xFF102040u);
    // The fitted picture covers columns 49 to 49 + 401 - 1 = 449. Column 449 must therefore still
    // be picture and column 450 background.
    EXPECT_EQ(flat.pixel(449, 200), flat.pixel(49, 200));
    EXPECT_EQ(flat.pixel(250, 5), flat.pixel(49, 200));
    EXPECT_EQ(flat.pixel(450, 200), 0xFF102040u);
    EXPECT_EQ(flat.pixel(0, 200), 0xFF000000u) << "the frame";
    EXPECT_EQ(flat.pixel(250, 0), 0xFF000000u);

    // A ramp, turned once: 1000 x 1004 before fitting, bright rows now on the left after a quarter turn of a
    // picture that is bright at its bottom.
    Register(*d, Samples(1004, 1000, [](int, int y) { return y * 16; }), 1004, 1000);
    d->OnBnClickedButtonCw();
    const QImage turned = d->m_pViewer->Compose(500, 400);
    // The fit is computed from the turned size, with width and height swapped. The samples are
    // taken five pixels inside the edges, away from the pixels that scaling may blend.
    const QRect fit = RawViewFitRect(1000, 1004, 500, 400);
    EXPECT_EQ(turned.pixel(fit.left() - 1, 200), 0xFF102040u);
    EXPECT_GT(qGray(turned.pixel(fit.left() + 5, 200)), 200);
    EXPECT_LT(qGray(turned.pixel(fit.right() - 5, 200)), 50);
}

// ---- the window ----

TEST_F(ReviewDialog, WindowInBothLayoutsAndModes)
{
    const struct {
        const char* fdi;
        int mode;
        const char* file;
    } cases[] = {{"0", 0, "review_groups_gdi"}, {"1", 0, "review_fdi_gdi"}, {"0", 1, "review_groups_engine"},
                 {"1", 1, "review_fdi_engine"}};
    const QString shots = QCoreApplication::applicationDirPath() + "/acquisition_intraoral_shots";
    QDir().mkpath(shots);
    for (const auto& c : cases) {
        Info("Setting", "FDI_UI", c.fdi);
        auto d = Make();
        d->SetPatientInfo("C-1042", "Hong Gildong", "M", "41", Path("Temp"));
        // Samples are registered only for GDI+ mode. The engine cases show an empty dialog, so
        // this test runs without an engine.
        if (c.mode == 0) {
            RegisterRamp(*d, 300, 200);
            RegisterRamp(*d, 200, 300);
            d->OnBnClickedCapturegroup(1430);
        }
        d->SetProcessingMode(c.mode);
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        const QImage shot = d->grab().toImage();
        ASSERT_TRUE(shot.save(shots + "/" + c.file + ".png"));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Twain Image Management"));
        // The header: white text on black at (25, 82).
        bool white = false;
        // Looks for one bright pixel in the header's area instead of comparing the text, so the
        // check does not depend on the exact shape of the font. Both loop conditions stop the
        // search at the first hit.
        for (int y = 82; y < 100 && !white; ++y)
            for (int x = 25; x < 120 && !white; ++x)
                white = qGray(shot.pixel(x, y)) > 200;
        EXPECT_TRUE(white) << c.file;
        EXPECT_EQ(shot.pixel(3, 300), qRgb(0, 0, 0)) << "black background";
        EXPECT_EQ(d->m_pSharpen->isVisible(), c.mode == 1) << c.file;
        EXPECT_EQ(d->Control(IDC_TWAIN_ORIGINAL)->isVisible(), c.mode == 0) << c.file;
        if (c.mode == 1) {
            // Engine mode changes the brightness bar from -255 to 255 with 0 as neutral to 0 to
            // 255 with 128 as neutral. A stored position therefore has a meaning only together
            // with the mode.
            EXPECT_EQ(d->m_pScroll[0]->minimum(), 0);
            EXPECT_EQ(d->m_pScroll[0]->maximum(), 255);
            EXPECT_EQ(d->m_pScroll[0]->value(), 128);
            EXPECT_FALSE(d->Control(IDC_TWAIN_SHARPEN_SCROLL)->isVisible());
        }
    }
}

} // namespace
