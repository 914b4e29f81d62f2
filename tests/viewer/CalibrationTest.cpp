// Pixel spacing of an image row and the length calibration: the real calibration dialog driven by QTest over a ruler
// mark drawn with the pane's calibration tool on an image loaded from a DICOM file, rows on the test server.
#include "MeasureFixture.h"

#include "CSettingCalibrationDlg.h"
#include "ImageMarks.h"
#include "PixelSpacing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QtEndian>
#include <QtTest/QTest>

#include <cstring>
#include <map>

namespace {

// Drives the calibration dialog the way a user would and keeps what it showed for the test to
// check. DrawRuler sends mouse events to a pane, a timer answers the modal dialog that follows,
// and seen, measured and grabbed carry the outcome back to the test body. GoogleTest builds a new
// fixture for each TEST_F, so none of these fields carries over between tests. Spacing in memory
// is an integer in 1/100000 mm (0.100 mm is 10000), while the image row holds it as text in mm.
struct Calibration : MeasureFixture {
    // What the test does in the dialog: the axis item, the typed length, the same-type box, OK or Cancel.
    struct Answer {
        // Index in the axis box: 0 sets both axes, 1 only X, 2 only Y.
        int item = 0;
        QString length;
        bool sameType = false;
        bool ok = true;
    };

    // Draws a ruler from image point a to b with the calibration tool; the dialog that follows gets the answer.
    void DrawRuler(CImageWnd* pane, QPointF a, QPointF b, const Answer& answer)
    {
        // The tool must be active before the press, or the drag would not draw a calibration
        // ruler.
        pane->SetTool(kToolCalibration, true);
        // Callers give points in image pixels; this maps them to pane coordinates, so the ruler's
        // length in pixels does not depend on how the image is scaled in the pane.
        const QTransform toClient = CMedImage::ImageToClientTransform(pane->Image()->m_hImage, pane->rect());
        // Cleared on each call, since one test may draw several rulers and a leftover true would
        // end the wait before the new dialog opens.
        seen = false;
        // The dialog opens from a posted message: wait for it with a timer, answer it once.
        auto* poll = new QTimer;
        poll->setInterval(10);
        // The answer is captured by value because the lambda runs later, from an event loop. Ticks
        // before the dialog is up find no matching modal widget and return, so the timer just
        // tries again 10 ms later.
        QObject::connect(poll, &QTimer::timeout, [this, answer, poll] {
            auto* dlg = qobject_cast<CSettingCalibrationDlg*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            // Stopped before the dialog is touched, so no later tick can answer a second time.
            poll->stop();
            seen = true;
            // Read before anything is typed, so it is the length measured with the old spacing.
            measured = dlg->findChild<QLineEdit*>(QStringLiteral("1234"))->text();
            // One screenshot per test is enough; if saving fails the flag stays false and the next
            // dialog tries again.
            if (!grabbed)
                grabbed = dlg->grab().save(tdb.home() + QStringLiteral("/calibration.png"));
            dlg->findChild<QComboBox*>(QStringLiteral("1002"))->setCurrentIndex(answer.item);
            auto* length = dlg->findChild<QLineEdit*>(QStringLiteral("1237"));
            // Selecting everything makes the typed digits replace the text already in the field
            // instead of adding to it.
            length->selectAll();
            QTest::keyClicks(length, answer.length);
            // Set in both directions, so the result does not depend on the box's initial state.
            dlg->findChild<QCheckBox*>(QStringLiteral("1238"))->setChecked(answer.sameType);
            QTest::mouseClick(dlg->findChild<QPushButton*>(answer.ok ? QStringLiteral("1") : QStringLiteral("2")),
                              Qt::LeftButton);
        });
        poll->start();
        // The button states follow what Qt reports for a real drag: the move has no button of its
        // own but the left one held, and the release leaves none held.
        Send(pane, QEvent::MouseButtonPress, toClient.map(a), Qt::LeftButton, Qt::LeftButton);
        Send(pane, QEvent::MouseMove, toClient.map(b), Qt::NoButton, Qt::LeftButton);
        Send(pane, QEvent::MouseButtonRelease, toClient.map(b), Qt::LeftButton, Qt::NoButton);
        QElapsedTimer clock;
        clock.start();
        // Gives up after 5 seconds with seen still false, which the callers assert on, so a dialog
        // that never opens fails the test instead of hanging it.
        while (!seen && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        // The timer has no parent, so it is freed here; after a timeout it is also still running,
        // and deleting it keeps it from answering a later dialog.
        delete poll;
    }
    // Walks the image's marks until the id becomes -1 and counts those whose type is ruler; a mark
    // whose query fails is skipped.
    static int RulerCount(CMedImage* image)
    {
        int n = 0, id = -1;
        mk::MarkFirst(image->m_hImage, &id);
        for (; id != -1; mk::MarkNext(image->m_hImage, &id)) {
            mk::MarkAttributes a;
            if (mk::MarkQuery(image->m_hImage, id, &a) == 0 && a.type == mk::kMarkRuler)
                ++n;
        }
        return n;
    }

    bool seen = false;
    bool grabbed = false;
    QString measured;
};

}  // namespace

TEST_F(Calibration, SpacingComesFromTheRowElseFromTheHeader)
{
    struct Case {
        const char* name;
        bool row;           // the image has a row
        QString x, y;       // its texts
        int headerX, headerY;
        int wantX, wantY;
        bool calibrated;
    };
    // Each axis is decided by itself: with "-0.100" and "0.300" over a header of 8000 and 9000, X
    // falls back to 8000 while Y takes 30000 from the row. The image counts as calibrated only if
    // both axes end above zero, so 10000 with 0 does not.
    const Case cases[] = {
        {"row values", true, "0.100", "0.250", 8000, 9000, 10000, 25000, true},
        {"zero text takes the header", true, "0.000", "0.000", 8000, 9000, 8000, 9000, true},
        {"negative takes the header", true, "-0.100", "0.300", 8000, 9000, 8000, 30000, true},
        {"empty takes the header", true, "", "", 8000, 9000, 8000, 9000, true},
        {"null takes the header", true, QString(), QString(), 7000, 7000, 7000, 7000, true},
        {"header 0 leaves it uncalibrated", true, "0", "0", 0, 0, 0, 0, false},
        {"one axis 0 is uncalibrated", true, "0.100", "0", 0, 0, 10000, 0, false},
        {"no row takes the header", false, "", "", 6000, 6500, 6000, 6500, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh UID per case, so the last case, which adds no row, cannot find one left by an
        // earlier case.
        const QString uid = QStringLiteral("1.2.826.0.1.%1").arg(++n);
        if (c.row)
            Row(uid, QStringLiteral("03"), c.x, c.y);
        CMedImage image;
        image.m_Info.SOPInstanceUID = uid;
        image.m_nDicomPixelSpacingRow = c.headerX;
        image.m_nDicomPixelSpacingCol = c.headerY;
        image.m_bHasPixelSpacing = !c.calibrated;  // the call must set both flags either way
        image.m_bDicomPixelSpacing = !c.calibrated;
        DownloadQueryImageInfo(&image, &db);
        EXPECT_EQ(image.m_nPixelSpacingX, c.wantX) << c.name;
        EXPECT_EQ(image.m_nPixelSpacingY, c.wantY) << c.name;
        EXPECT_EQ(image.m_bHasPixelSpacing, c.calibrated) << c.name;
        EXPECT_EQ(image.m_bDicomPixelSpacing, c.calibrated) << c.name;
    }
    // An image without a row is a normal case and must not raise an error box.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Calibration, SpacingFunctionsNeedAConnectionAndReportAFailedStatement)
{
    CMedImage image;
    image.m_Info.SOPInstanceUID = QStringLiteral("9.9");
    image.m_nPixelSpacingX = 1234;
    // Never opened, so both calls must return quietly; 1234 is a marker that shows whether the
    // spacing was touched.
    CDBConnection closed(DB_KIND_MYSQL);
    DownloadQueryImageInfo(&image, &closed);
    UpdateQueryImageInfo(&image, &closed);
    DownloadQueryImageInfo(nullptr, &db);
    EXPECT_EQ(image.m_nPixelSpacingX, 1234);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    // Without the spacing columns both statements fail and say so; the spacing in memory stays.
    ASSERT_TRUE(db.Execute(QStringLiteral("ALTER TABLE image DROP COLUMN PIXELSPACING_X")));
    DownloadQueryImageInfo(&image, &db);
    UpdateQueryImageInfo(&image, &db);
    const auto boxes = tz::RecordedMessageBoxes();
    // An assert, because the lines below index both boxes. They come in call order, the read first
    // and the update second.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Error::DownloadQueryImageInfo::"))) << boxes[0].text.toStdString();
    // Longer than the prefix alone, so some error text must follow it.
    EXPECT_GT(boxes[0].text.size(), int(strlen("Error::DownloadQueryImageInfo::")));
    EXPECT_TRUE(boxes[1].text.startsWith(QStringLiteral("Error::UpdateQueryImageInfo::"))) << boxes[1].text.toStdString();
    EXPECT_EQ(image.m_nPixelSpacingX, 1234);
}

TEST_F(Calibration, UpdateWritesThreeDecimalsIntoTheImagesRowOnly)
{
    Row(QStringLiteral("a"), QStringLiteral("03"), QStringLiteral("0"), QStringLiteral("0"));
    Row(QStringLiteral("b"), QStringLiteral("03"), QStringLiteral("0"), QStringLiteral("0"));
    CMedImage image;
    image.m_Info.SOPInstanceUID = QStringLiteral("a");
    image.m_nPixelSpacingX = 12345;   // 0.12345 mm
    image.m_nPixelSpacingY = 100000;  // 1 mm
    UpdateQueryImageInfo(&image, &db);
    // Three decimals are stored: 12345 is 0.12345 mm and becomes "0.123", and a whole millimetre
    // keeps its zeros as "1.000".
    EXPECT_EQ(Column(QStringLiteral("a"), QStringLiteral("PIXELSPACING_X")), QStringLiteral("0.123"));
    EXPECT_EQ(Column(QStringLiteral("a"), QStringLiteral("PIXELSPACING_Y")), QStringLiteral("1.000"));
    // Row b is there to catch an update that is not limited to the image's own UID.
    EXPECT_EQ(Column(QStringLiteral("b"), QStringLiteral("PIXELSPACING_X")), QStringLiteral("0"));
}

// A ruler of 30 by 40 pixels (50 long) on an image with 0.2 mm per pixel in its header: 10 mm measured. Typing
// 20 mm doubles the spacing on the axes the item names; both columns are stored.
TEST_F(Calibration, TheDialogsAxisChoiceSetsTheSpacingAndStoresBothColumns)
{
    struct Case {
        int item;
        int wantX, wantY;
        const char* dbX;
        const char* dbY;
    };
    // Measured 10 mm against typed 20 mm gives a factor of 2, so 20000 becomes 40000 on the chosen
    // axes. The other axis keeps 20000 but is still written: its column goes from "0" to "0.200".
    const Case cases[] = {
        {0, 40000, 40000, "0.400", "0.400"},
        {1, 40000, 20000, "0.400", "0.200"},
        {2, 20000, 40000, "0.200", "0.400"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString uid = QStringLiteral("1.2.826.0.2.%1").arg(++n);
        Dicom(uid, 100, 75, {QStringLiteral("(0028,0030)=0.2\\0.2")});
        // Zero texts make the load fall back to the header's 0.2 mm, so the columns read later can
        // only come from the calibration.
        Row(uid, QStringLiteral("03"), QStringLiteral("0"), QStringLiteral("0"));
        CMedImage* image = Load(uid, QStringLiteral("03"));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->m_nDicomPixelSpacingRow, 20000);
        CImageWnd* pane = Show(image);
        DrawRuler(pane, {10, 10}, {40, 50}, {c.item, QStringLiteral("20"), false, true});
        ASSERT_TRUE(seen) << "the calibration dialog did not open for item " << c.item;
        EXPECT_EQ(measured, QStringLiteral("10.000"));
        EXPECT_TRUE(image->m_bHasPixelSpacing);
        EXPECT_EQ(image->m_nPixelSpacingX, c.wantX) << c.item;
        EXPECT_EQ(image->m_nPixelSpacingY, c.wantY) << c.item;
        EXPECT_EQ(Column(uid, QStringLiteral("PIXELSPACING_X")), QLatin1String(c.dbX)) << c.item;
        EXPECT_EQ(Column(uid, QStringLiteral("PIXELSPACING_Y")), QLatin1String(c.dbY)) << c.item;
        // The overlay keeps its own copy of the spacing, as a float in mm, and must follow the
        // change.
        EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingX, c.wantX / 100000.0f);
        EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingY, c.wantY / 100000.0f);
        EXPECT_EQ(RulerCount(image), 0) << "the measuring ruler stays only while the dialog is open";
        EXPECT_FALSE(image->m_AnnotationIds.contains(QString::number(pane->m_nMarkCounter)));
    }
    EXPECT_TRUE(grabbed);
}

TEST_F(Calibration, CancelDeletesTheRulerAndChangesNothing)
{
    const QString uid = QStringLiteral("1.2.826.0.3");
    Dicom(uid, 100, 75, {QStringLiteral("(0028,0030)=0.2\\0.2")});
    // The row's 0.300 differs from the header's 0.2, so the 30000 expected below also shows that
    // the row's value was in use.
    Row(uid, QStringLiteral("03"), QStringLiteral("0.300"), QStringLiteral("0.300"));
    CMedImage* image = Load(uid, QStringLiteral("03"));
    ASSERT_NE(image, nullptr);
    CImageWnd* pane = Show(image);
    // A ruler drawn earlier that stays: the calibration's own ruler is the one that goes.
    pane->SetTool(kToolCalibration, true);
    int kept = 0;
    {
        mk::MarkAttributes attr;
        ASSERT_TRUE(mk::ToolGet(image->m_hImage, &attr));
        // Created directly on the image rather than with the mouse, so no dialog opens for it.
        ASSERT_EQ(mk::MarkCreate(image->m_hImage, attr, {QPointF(1, 1), QPointF(5, 1)}, QString(), &kept), 0);
    }
    // A length and the same-type box are filled in as well, so the test would notice if Cancel
    // still applied them.
    DrawRuler(pane, {10, 10}, {40, 50}, {0, QStringLiteral("99"), true, false});
    ASSERT_TRUE(seen);
    EXPECT_EQ(image->m_nPixelSpacingX, 30000);
    EXPECT_EQ(image->m_nPixelSpacingY, 30000);
    EXPECT_EQ(Column(uid, QStringLiteral("PIXELSPACING_X")), QStringLiteral("0.300"));
    // One ruler left, together with the kept id still being found, means the calibration's own
    // ruler is the one that was removed.
    EXPECT_EQ(RulerCount(image), 1);
    mk::Mark mark;
    EXPECT_TRUE(mk::MarkGet(image->m_hImage, kept, &mark));
}

TEST_F(Calibration, TheSameTypeBoxCalibratesOnlyThatTypesImagesAndRows)
{
    struct Img {
        const char* uid;
        const char* type;
    };
    // All three start at 0.2 mm from the header; the type in the row is what sets the third apart.
    const Img imgs[] = {{"1.2.826.0.4.1", "03"}, {"1.2.826.0.4.2", "03"}, {"1.2.826.0.4.3", "05"}};
    std::map<QString, CMedImage*> loaded;
    for (const Img& i : imgs) {
        const QString uid = QLatin1String(i.uid);
        Dicom(uid, 100, 75, {QStringLiteral("(0028,0030)=0.2\\0.2")});
        Row(uid, QLatin1String(i.type), QStringLiteral("0"), QStringLiteral("0"));
        loaded[uid] = Load(uid, QLatin1String(i.type));
        ASSERT_NE(loaded[uid], nullptr);
    }
    CImageWnd* first = Show(loaded[QStringLiteral("1.2.826.0.4.1")], 0);
    Show(loaded[QStringLiteral("1.2.826.0.4.2")], 1);
    // A ruler on the second panorama that the calibration must rewrite.
    grid->Pane(1)->SetTool(kToolCalibration, true);
    int other = 0;
    {
        mk::MarkAttributes attr;
        ASSERT_TRUE(mk::ToolGet(loaded[QStringLiteral("1.2.826.0.4.2")]->m_hImage, &attr));
        ASSERT_EQ(mk::MarkCreate(loaded[QStringLiteral("1.2.826.0.4.2")]->m_hImage, attr, {QPointF(0, 0), QPointF(10, 0)}, QString(), &other), 0);
        // Words 0 and 2 hold the spacing of 0.2 mm per pixel; the words not listed are zero.
        const qint32 words[15] = {20000, 100000, 20000, 100000, 10, 10, 3};
        ASSERT_EQ(mk::MarkBlockCreate(loaded[QStringLiteral("1.2.826.0.4.2")]->m_hImage, other, mk::kBlockToolData, words, int(sizeof words)), 0);
        mk::Mark before;
        ASSERT_TRUE(mk::MarkGet(loaded[QStringLiteral("1.2.826.0.4.2")]->m_hImage, other, &before));
        // Checks the starting point: 10 pixels at 0.2 mm read 2 mm, so the 4 mm at the end must
        // come from the calibration.
        ASSERT_EQ(mk::MarkCaption(before).trimmed(), QStringLiteral("2 mm"));
    }
    DrawRuler(first, {10, 10}, {40, 50}, {0, QStringLiteral("20"), true, true});
    ASSERT_TRUE(seen);
    for (const char* uid : {"1.2.826.0.4.1", "1.2.826.0.4.2"}) {
        EXPECT_EQ(loaded[QLatin1String(uid)]->m_nPixelSpacingX, 40000) << uid;
        EXPECT_EQ(loaded[QLatin1String(uid)]->m_nPixelSpacingY, 40000) << uid;
        EXPECT_FLOAT_EQ(loaded[QLatin1String(uid)]->m_Overlay.m_fPixelSpacingX, 0.4f) << uid;
        EXPECT_EQ(Column(QLatin1String(uid), QStringLiteral("PIXELSPACING_X")), QStringLiteral("0.400")) << uid;
        EXPECT_EQ(Column(QLatin1String(uid), QStringLiteral("PIXELSPACING_Y")), QStringLiteral("0.400")) << uid;
    }
    // The "05" image keeps the header's spacing in memory and its row keeps the original "0", so
    // neither was written.
    EXPECT_EQ(loaded[QStringLiteral("1.2.826.0.4.3")]->m_nPixelSpacingX, 20000);
    EXPECT_EQ(Column(QStringLiteral("1.2.826.0.4.3"), QStringLiteral("PIXELSPACING_X")), QStringLiteral("0"));
    // The other pane's ruler now carries the new spacing in words 0 and 2, and measures 10 px as 4 mm.
    mk::Mark mark;
    ASSERT_TRUE(mk::MarkGet(loaded[QStringLiteral("1.2.826.0.4.2")]->m_hImage, other, &mark));
    // Makes sure the first four 32-bit words exist before they are read through the pointer.
    ASSERT_GE(mark.toolData.size(), 16);
    const auto* w = reinterpret_cast<const qint32*>(mark.toolData.constData());
    EXPECT_EQ(qFromLittleEndian(w[0]), 40000);
    EXPECT_EQ(qFromLittleEndian(w[2]), 40000);
    EXPECT_EQ(mk::MarkCaption(mark).trimmed(), QStringLiteral("4 mm"));
}

// A quarter turn swaps the axes of a calibration stored in the row, so the turned file loads measuring as before;
// a flip, an equal spacing and a row without a calibration stay as they were.
TEST_F(Calibration, AQuarterTurnSwapsTheStoredCalibration)
{
    struct Case {
        const char* uid;
        int command;
        const char* x;
        const char* y;
        const char* wantX;
        const char* wantY;
    } cases[] = {
        {"t1", kCmdRotateCw, "0.100", "0.200", "0.200", "0.100"},
        {"t2", kCmdRotateCcw, "0.150", "0.050", "0.050", "0.150"},
        {"t3", kCmdFlipHorz, "0.100", "0.200", "0.100", "0.200"},
        {"t4", kCmdRotateCw, "0.100", "0.100", "0.100", "0.100"},
        {"t5", kCmdRotateCw, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        const QString uid = QString::fromLatin1(c.uid);
        Dicom(uid, 30, 20);
        Row(uid, QStringLiteral("03"), QString::fromLatin1(c.x), QString::fromLatin1(c.y));
        CMedImage* image = Load(uid, QStringLiteral("03"));
        ASSERT_NE(image, nullptr);
        CImageWnd* pane = Show(image);
        // The command goes to the grid, not to the pane, so the pane is marked active to be the
        // one it acts on.
        pane->m_bActive = true;
        ASSERT_TRUE(grid->OnCommand(c.command));
        EXPECT_EQ(Column(uid, QStringLiteral("PIXELSPACING_X")), QString::fromLatin1(c.wantX));
        EXPECT_EQ(Column(uid, QStringLiteral("PIXELSPACING_Y")), QString::fromLatin1(c.wantY));
        // Deactivated and emptied so the next case's command cannot act on this image again.
        pane->m_bActive = false;
        grid->PlaceInPane(pane, nullptr);
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}
