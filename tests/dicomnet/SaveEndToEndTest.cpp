// Image > Save in the real main view: a mark drawn with the mouse on a panorama, the grid's command, and the copy in
// the database, the image list and the thumbnail strip; the copy read back by dcmdump and pydicom.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AnnotatedSave.h"
#include "CThumb.h"
#include "DicomOutput.h"
#include "ImageExport.h"
#include "UiClock.h"
#include "common/RunTool.h"

#include <QMouseEvent>

namespace {
using namespace e2e;

// Sends the event straight to the widget, so its handlers have finished when this returns.
// Following Qt's convention, button is the one that changed and held is the state after the event:
// a press passes left for both, a move NoButton with left held, a release left with nothing held.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Drag(QWidget* w, QPoint from, QPoint to)
{
    SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Pixels of a DICOM file whose red and green differ by more than 100 (a grey picture has none).
int ColouredPixels(const QString& file)
{
    // The cast to int comes before the subtraction because unsigned 8-bit samples would wrap: 10 -
    // 200 gives 66 and the pixel would be missed, while the signed difference of 190 is counted.
    const ToolResult r = Python(QStringLiteral("import sys, numpy, pydicom\n"
                                               "a = pydicom.dcmread(sys.argv[1]).pixel_array.astype(int)\n"
                                               "print(0 if a.ndim < 3 else int((abs(a[..., 0] - a[..., 1]) > 100).sum()))\n"),
                                {file});
    bool ok = false;
    const int n = r.out.trimmed().toInt(&ok);
    // Output that isn't a number gives -1, which fails both the "more than 50" and the "exactly 0"
    // check, so a broken script can't pass as a grey picture.
    return ok ? n : -1;
}

// Holds the UI clock at one moment for a scope. The destructor clears it even when a failed ASSERT
// returns early, so the fixed time can't leak into later tests.
struct ClockAt {
    explicit ClockAt(const QDateTime& at) { SetUiClock([at] { return at; }); }
    ~ClockAt() { SetUiClock({}); }
};

TEST(SaveEndToEnd, ImageSaveOfADrawnMarkShowsTheCopyInTheListsAndTheStrip)
{
    EndToEnd e;
    // Grey sources matter for the pixel checks below: any strong colour in the copy must come from
    // the drawn mark.
    e.grayPanoramas = true;
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes(IDYES);
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    if (!e.grid->m_fnSaveAnnotatedImage)
        InstallDicomOutput(e.grid);
    e.ClickTab(5);
    ASSERT_EQ(e.grid->m_nViewMode, kModePano);
    e.grid->SetLayout(2, 1, 0, 0);
    QCoreApplication::processEvents();
    auto panes = e.FilledPanes();
    ASSERT_GE(panes.size(), 1u);
    CImageWnd* pane = panes[0];
    QTest::mouseClick(pane, Qt::LeftButton, {}, pane->rect().center());
    QCoreApplication::processEvents();
    // The drag and the save command both rely on this pane being the selected one, so the test
    // stops here if the click didn't activate it.
    ASSERT_TRUE(pane->m_bActive);

    e.grid->SetDrawTool(kToolRect, false);
    Drag(pane, QPoint(pane->width() / 4, pane->height() / 4), QPoint(pane->width() * 3 / 4, pane->height() * 3 / 4));
    QCoreApplication::processEvents();
    CMedImage* image = pane->Image();
    ASSERT_GT(image->GetAnnotationMarkCount(), 0) << "the drag drew no mark";
    // The identity and the counts are taken before the save, since the later checks compare
    // against them, such as rows + 1.
    const QString source = image->m_strFilePath;
    const QString sourceUid = image->m_Info.SOPInstanceUID;
    const int rows = e.bdb.Value("SELECT COUNT(*) FROM image").toInt();
    const int listed = form->ImageList()->RecordCount();
    const int thumbs = e.strip->Count();

    {
        // 14:20:05 becomes the "142005" expected below, both in the copy's file name and as the
        // last component of its UID.
        ClockAt clock(QDateTime(QDate(2025, 6, 2), QTime(14, 20, 5)));
        ASSERT_TRUE(e.grid->OnCommand(kCmdSaveImage));  // Image > Save
    }
    QCoreApplication::processEvents();

    const QString copy = AnnotatedCopyPath(source, QStringLiteral("142005"));
    ASSERT_TRUE(QFileInfo(copy).isFile()) << copy.toStdString() << "\n" << boxes.calls().size();
    const QString uid = DumpValue(copy, "0008,0018");
    EXPECT_TRUE(uid.endsWith(QStringLiteral(".142005"))) << uid.toStdString();
    EXPECT_NE(uid, sourceUid);
    // The copy gets its own instance UID but must stay in the source's study.
    EXPECT_EQ(DumpValue(copy, "0020,000D"), DumpValue(source, "0020,000D"));
    EXPECT_GT(ColouredPixels(copy), 50) << "the rectangle is burned in";
    // The mark goes into the copy alone; the source file's pixels must stay grey.
    EXPECT_EQ(ColouredPixels(source), 0);

    EXPECT_EQ(e.bdb.Value("SELECT COUNT(*) FROM image").toInt(), rows + 1);
    EXPECT_EQ(e.bdb.Value("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid}), QFileInfo(copy).fileName());
    EXPECT_EQ(e.bdb.Value("SELECT PATIENT_ID FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "P1");
    EXPECT_EQ(form->ImageList()->RecordCount(), listed + 1);
    EXPECT_GE(form->ImageList()->FindRowByUid(uid), 0);
    EXPECT_EQ(e.strip->Count(), thumbs + 1);
    bool inStrip = false;
    for (int i = 0; i < e.strip->Count(); ++i)
        inStrip = inStrip || (e.strip->Thumb(i) && e.strip->Thumb(i)->m_strSopInstanceUid == uid);
    EXPECT_TRUE(inStrip);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 62)));
    EXPECT_TRUE(std::any_of(e.grid->m_LoadList.begin(), e.grid->m_LoadList.end(),
                            [&uid](const IMAGE_TABLE& r) { return r.SOPINSTANCE_UID == uid; }));

    e.frame->repaint();
    // Only writing the screenshot is checked, not what it shows.
    const QImage shot = e.frame->grab().toImage();
    EXPECT_TRUE(shot.save(ShotFolder() + QStringLiteral("/annotated_save.png")));
}

} // namespace
