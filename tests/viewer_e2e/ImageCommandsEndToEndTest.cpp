// The side form's turn button in the real main view: the selected panorama's stored file is rewritten turned (read
// back by dcmdump, its pixels compared by pydicom after DCMTK's own decompression), its JPEG copy turns with it, and
// the panorama that was not selected stays as it was.
#include "ViewerE2ECommon.h"

#include "common/RunTool.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QRegularExpression>

namespace {
using namespace e2e;

// Clicks the side form's turn button on one of two displayed panoramas and checks the result
// outside the viewer. The helpers read sizes with command-line tools, hash files and make
// decompressed copies, so the verdict doesn't rest on the viewer's own image state alone. The test
// records the starting sizes, copy and hash first, because the button overwrites the stored file
// in place. It then selects a pane, clicks, and compares file, JPEG copy, neighbour and displayed
// picture with those records.
int DumpedUs(const QString& path, const char* tag)
{
    const QString out = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QLatin1String(tag), path}).out;
    const auto m = QRegularExpression(QStringLiteral("US (\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QByteArray Hash(const QString& path)
{
    // An empty array means the file could not be opened; a readable file of zero bytes still gives
    // a 32-byte digest.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QSize IdentifySize(const QString& path)
{
    const QStringList wh = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), path})
                               .out.trimmed()
                               .split(QLatin1Char(' '));
    // Anything but exactly two parts gives a default QSize, which is invalid, so the caller's
    // isValid check catches a failed tool run.
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// Uncompressed copy made by DCMTK (the same decoder the program reads with).
QString Decompressed(const QString& path, const QString& target)
{
    // A copy left at the target would otherwise pass for a fresh result if the tool failed to
    // write.
    QFile::remove(target);
    const ToolResult r = RunTool(QStringLiteral("dcmdjpeg"), {path, target});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return target;
}

// k=-1 is a quarter turn clockwise: the pixel at row r, column c of an image with R rows lands at
// row c, column R-1-r. Shapes are compared first, and both are printed on a mismatch.
const char* kRotatedClockwise = R"PY(
import sys, numpy, pydicom
before = pydicom.dcmread(sys.argv[1]).pixel_array
after = pydicom.dcmread(sys.argv[2]).pixel_array
want = numpy.rot90(before, k=-1)
print("same" if want.shape == after.shape and numpy.array_equal(want, after) else "differs %s %s" % (want.shape, after.shape))
)PY";

TEST(ImageCommandsEndToEnd, SideFormTurnButtonRewritesTheSelectedStoredFile)
{
    EndToEnd e;
    e.grayPanoramas = true;
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    e.ClickTab(5);
    ASSERT_EQ(e.grid->m_nViewMode, kModePano);
    e.grid->SetLayout(2, 1, 0, 0);
    QCoreApplication::processEvents();
    auto panes = e.FilledPanes();
    ASSERT_GE(panes.size(), 2u);

    CImageWnd* chosen = panes[0];
    CImageWnd* other = panes[1];
    const QString file = chosen->Image()->m_strFilePath;
    const QString otherFile = other->Image()->m_strFilePath;
    ASSERT_TRUE(file.startsWith(e.store.path())) << file.toStdString();
    const QString jpeg = file.left(file.size() - 4) + QStringLiteral(".jpg");
    ASSERT_TRUE(QFile::exists(jpeg)) << "the loader keeps a JPEG copy beside the file";
    const int rows = DumpedUs(file, "0028,0010"), columns = DumpedUs(file, "0028,0011");
    ASSERT_GT(rows, 0);
    // With equal sides, swapping rows and columns would leave both numbers unchanged and the later
    // size checks would show nothing.
    ASSERT_NE(rows, columns);
    const QSize jpegBefore = IdentifySize(jpeg);
    ASSERT_TRUE(jpegBefore.isValid());
    const QString before = Decompressed(file, e.store.filePath(QStringLiteral("before.dcm")));
    const QByteArray otherHash = Hash(otherFile);

    QTest::mouseClick(chosen, Qt::LeftButton, {}, chosen->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(chosen->m_bActive);
    ASSERT_FALSE(other->m_bActive);
    QPushButton* turnRight = e.tabs->ImageViewForm()->OrientationButton(1);
    ASSERT_NE(turnRight, nullptr);
    ASSERT_EQ(turnRight->text(), QStringLiteral("R"));
    QTest::mouseClick(turnRight, Qt::LeftButton);
    QCoreApplication::processEvents();

    EXPECT_EQ(DumpedUs(file, "0028,0010"), columns);
    EXPECT_EQ(DumpedUs(file, "0028,0011"), rows);
    const QString after = Decompressed(file, e.store.filePath(QStringLiteral("after.dcm")));
    EXPECT_EQ(Python(QString::fromLatin1(kRotatedClockwise), {before, after}).out.trimmed(), QStringLiteral("same"));
    EXPECT_EQ(IdentifySize(jpeg), jpegBefore.transposed());
    EXPECT_EQ(Hash(otherFile), otherHash);
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ik::ImageInfo(chosen->Image()->m_hImage, &w, &h, &bpp));
    // QSize takes width first, so the old row count is now the width: 600 rows by 1000 columns
    // becomes 600 wide and 1000 high.
    EXPECT_EQ(QSize(w, h), QSize(rows, columns)) << "the pane shows the turned picture";
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_GT(GrabLevels(chosen, QStringLiteral("turned_pane")), 8);
}

} // namespace
