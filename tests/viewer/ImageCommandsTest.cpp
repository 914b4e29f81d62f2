// Turning, mirroring and processing the selected images: the stored DICOM files are checked with dcmdump and
// pydicom (numpy's rot90/flip of the original pixels), the JPEG copy beside them with ImageMagick's identify.
#include "RecordingBrowser.h"
#include "GridPanes.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "StoredFileTurn.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Compares the pixels of `after` with those of `before` turned by numpy: "same" or what differs.
const char* kComparePixels = R"PY(
import sys, numpy, pydicom
before = pydicom.dcmread(sys.argv[1]).pixel_array
after = pydicom.dcmread(sys.argv[2]).pixel_array
op = sys.argv[3]
if op == "cw":
    want = numpy.rot90(before, k=-1, axes=(0, 1))
elif op == "ccw":
    want = numpy.rot90(before, k=1, axes=(0, 1))
elif op == "flipv":
    want = numpy.flip(before, axis=0)
else:
    want = numpy.flip(before, axis=1)
if want.shape != after.shape:
    print("shape", want.shape, after.shape)
elif not numpy.array_equal(want, after):
    print("differs at", numpy.argwhere(want != after)[:3].tolist())
else:
    print("same")
)PY";

// A 16-bit grey file with a pattern that no turn maps onto itself, with edges a sharpening sees.
const char* kMakeGray16 = R"PY(
import sys, numpy, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage
rows, cols = int(sys.argv[2]), int(sys.argv[3])
y, x = numpy.mgrid[0:rows, 0:cols]
pixels = ((x * 37 + y * 101 + ((x // 2 + y // 3) % 2) * 1500) % 4096).astype(numpy.uint16)
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
meta.MediaStorageSOPInstanceUID = sys.argv[4]
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = SecondaryCaptureImageStorage
ds.SOPInstanceUID = sys.argv[4]
ds.PatientID = "P1"
ds.PatientName = "Test^Patient"
ds.Modality = "DX"
ds.PixelSpacing = ["0.1", "0.2"]
ds.Rows, ds.Columns = rows, cols
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
ds.PixelData = pixels.tobytes()
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[1], write_like_original=False)
)PY";

// Chooses the tools in MakeStored and what a test can check: only the Rgb8 file has a JPEG copy,
// only the Gray16 one is written with a known PixelSpacing.
enum class Kind { Rgb8, Gray16 };

// Each +P limits the printout to one tag: Rows, Columns, SOPInstanceUID and PixelSpacing. The exit
// code is not looked at here; if the tool prints nothing, DumpedUs finds no match and the caller's
// size check fails.
QString Dump(const QString& path)
{
    return RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0028,0010"), QStringLiteral("+P"),
                                               QStringLiteral("0028,0011"), QStringLiteral("+P"),
                                               QStringLiteral("0008,0018"), QStringLiteral("+P"),
                                               QStringLiteral("0028,0030"), path})
        .out;
}
// Reads an unsigned short by the name dcmdump prints at the end of the line: from "(0028,0010) US
// 30  #  2, 1 Rows" the name "Rows" gives 30. The dot in the pattern does not cross a line break,
// so value and name come from the same line. A missing tag gives -1, which no real size can equal.
int DumpedUs(const QString& dump, const char* name)
{
    const QRegularExpression re(QStringLiteral("US (\\d+)\\s+#.*%1").arg(QLatin1String(name)));
    const auto m = re.match(dump);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
// Asks for width before height, so "30 48" becomes QSize(30, 48). Output that is not two words, as
// after a failed run, gives an invalid QSize that differs from the sizes the tests expect.
QSize IdentifySize(const QString& path)
{
    const QStringList wh = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), path})
                               .out.trimmed()
                               .split(QLatin1Char(' '));
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}
// Size of the picture in memory.
int Width(const CMedImage* image)
{
    // ImageInfo fills all three values at once; the height and depth are asked for but dropped
    // here.
    int w = 0, h = 0, bpp = 0;
    ik::ImageInfo(image->m_hImage, &w, &h, &bpp);
    return w;
}
int Height(const CMedImage* image)
{
    int w = 0, h = 0, bpp = 0;
    ik::ImageInfo(image->m_hImage, &w, &h, &bpp);
    return h;
}
// A file that cannot be opened gives an empty array, so a stored file that vanished compares
// unequal to the bytes read from it earlier.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fixture built anew for every test: one form with its grid, a toolbar, a recording browser and an
// empty temporary store. The panes get plain pointers to images that the fixture owns, so the
// teardown order matters.
class ImageCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget is built, so this stays ahead of the
        // form and the toolbar.
        TestApp();
        ASSERT_TRUE(home.isValid() && store.isValid());
        // Message boxes are recorded and answered with 1 by the callback instead of waiting for a
        // user. The list is then cleared, so that Boxes() shows only what the running test caused.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ClearRecordedMessageBoxes();
        tz::ImageSettings::Reload();
        form = std::make_unique<CImageViewForm>();
        form->resize(900, 700);
        grid = form->Grid();
        grid->SetBrowser(&browser);
        toolbarOwner = std::make_unique<CToolbarDlg>();
        toolbar = toolbarOwner.get();
        // The link goes both ways: the grid gets the toolbar and the toolbar gets the grid. Both
        // are plain pointers here; the unique_ptr members keep the objects alive.
        grid->SetToolbar(toolbar);
        toolbar->SetGrid(grid);
        // The tests use grid panes 0 to 2, so a smaller layout than this would leave them without
        // a pane to show in.
        Layout(2, 2);
    }
    void TearDown() override
    {
        // Order matters: the panes let go of their images first, then the form goes while the
        // toolbar it was given still exists, and the images go last of the three because the panes
        // held plain pointers to them.
        grid->UnbindAllPanes();
        form.reset();
        toolbarOwner.reset();
        images.clear();
        tz::SetMessageBoxRecording(false);
    }

    void Layout(int cols, int rows) { AddGridPanes(grid, cols, rows); }

    // A stored file: an 8-bit RGB one made by img2dcm from a bitmap made by convert (with the JPEG copy beside
    // it), or a 16-bit grey one made by pydicom.
    QString MakeStored(Kind kind, const QString& name, int width, int height)
    {
        const QString dcm = store.filePath(name + QStringLiteral(".dcm"));
        if (kind == Kind::Rgb8) {
            const QString bmp = store.filePath(name + QStringLiteral("_src.bmp"));
            // i is the column and j the row. Dividing by 255 brings the value into the 0 to 1
            // range that -fx expects: at i=10, j=5 it is 40 + 45 + 50%7 = 86, so 86/255. The
            // unequal factors for i and j keep a turned or mirrored picture from matching the
            // original.
            const QString fx = QStringLiteral("((i*4+j*9+(i*j)%7)%256)/255");
            // The formula gives all three channels the same value, so without TrueColor convert
            // could choose a grey or palette bitmap and the DICOM file would not be the RGB one
            // wanted.
            EXPECT_EQ(RunTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
                                                         QStringLiteral("xc:black"), QStringLiteral("-fx"), fx,
                                                         QStringLiteral("-type"), QStringLiteral("TrueColor"),
                                                         QStringLiteral("BMP3:") + bmp})
                          .code,
                      0);
            const ToolResult made = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, dcm});
            EXPECT_EQ(made.code, 0) << made.out.toStdString();
            // The copy is made from the same bitmap and shares the base name of the .dcm file,
            // which is how a turn finds it. The bitmap must still exist here and is removed only
            // afterwards.
            EXPECT_EQ(RunTool(QStringLiteral("convert"), {bmp, store.filePath(name + QStringLiteral(".jpg"))}).code, 0);
            QFile::remove(bmp);
        } else {
            // The script takes rows before columns, so height is passed ahead of width. The
            // counter gives each grey file of a test its own SOPInstanceUID, the first one ending
            // in .1.
            const ToolResult made = Python(QString::fromLatin1(kMakeGray16),
                                           {dcm, QString::number(height), QString::number(width),
                                            QStringLiteral("1.2.826.0.1.3680043.9.7777.77.%1").arg(++m_nUid)});
            EXPECT_EQ(made.code, 0) << made.out.toStdString();
        }
        EXPECT_TRUE(QFile::exists(dcm));
        return dcm;
    }
    // The image loaded from the stored file and shown in a pane.
    CMedImage* Show(CImageWnd* pane, const QString& path, bool active = true)
    {
        // The fixture takes over the image at the end, after the pane has its plain pointer. That
        // pointer stays valid when the vector grows, because only the unique_ptr moves and not the
        // image.
        auto image = std::make_unique<CMedImage>();
        // An EXPECT and not an ASSERT: gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(image->LoadImageFile(path, QString())) << image->m_strMessage.toStdString();
        image->m_strFilePath = path;
        pane->SetImage(image.get(), true, false);
        // Marks the pane as selected, which is what makes a grid command visit it.
        // PanesVisitedByMode passes false for one pane to show that it is then left alone.
        pane->m_bActive = active;
        images.push_back(std::move(image));
        return images.back().get();
    }
    // Must be called before the command under test, since the turn rewrites the file in place. An
    // old copy is removed first because QFile::copy does not overwrite.
    QString Original(const QString& path)
    {
        const QString copy = store.filePath(QStringLiteral("original_%1").arg(QFileInfo(path).fileName()));
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(path, copy));
        return copy;
    }
    // The order is original first, turned file second. The script knows "cw", "ccw" and "flipv"
    // and takes any other word, such as "fliph", as a left-right mirror. If the script fails, its
    // output is not "same" and the caller's check fails.
    static QString Compare(const QString& before, const QString& after, const char* op)
    {
        return Python(QString::fromLatin1(kComparePixels), {before, after, QString::fromLatin1(op)}).out.trimmed();
    }
    // Texts in the order the boxes came up since SetUp. Nothing clears the list during a test, so
    // a check inside a loop also covers the rounds before it.
    QStringList Boxes() const
    {
        QStringList out;
        for (const auto& c : tz::RecordedMessageBoxes())
            out << c.text;
        return out;
    }

    ProgramHome home;
    QTemporaryDir store;
    RecordingBrowser browser;
    std::unique_ptr<CToolbarDlg> toolbarOwner;
    CToolbarDlg* toolbar = nullptr;
    std::unique_ptr<CImageViewForm> form;
    CImageViewWnd* grid = nullptr;
    std::vector<std::unique_ptr<CMedImage>> images;
    // Starts at 0 for every test, as gtest builds a new fixture each time; the UIDs are therefore
    // unique within one test only.
    int m_nUid = 0;
};

// op is the word passed to Compare; swaps is true for the quarter turns, where rows and columns
// change places, and false for the mirrorings.
struct TurnCase {
    Kind kind;
    int command;
    const char* op;
    bool swaps;
};

TEST_F(ImageCommands, TurnRewritesStoredFileFromItsOwnPixels)
{
    // Each of the four operations runs on both kinds of file, once through the plain command and
    // once through its popup twin, so the eight rows cover eight different command ids.
    const TurnCase cases[] = {
        {Kind::Rgb8, kCmdRotateCw, "cw", true},        {Kind::Rgb8, kCmdPopupRotateCcw, "ccw", true},
        {Kind::Rgb8, kCmdFlipVert, "flipv", false},    {Kind::Rgb8, kCmdPopupFlipHorz, "fliph", false},
        {Kind::Gray16, kCmdPopupRotateCw, "cw", true}, {Kind::Gray16, kCmdRotateCcw, "ccw", true},
        {Kind::Gray16, kCmdPopupFlipVert, "flipv", false}, {Kind::Gray16, kCmdFlipHorz, "fliph", false},
    };
    int n = 0;
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + (c.kind == Kind::Rgb8 ? " rgb" : " gray16"));
        // 48 by 30 is not square, so a quarter turn shows in the size: Rows goes from 30 to 48 and
        // Columns from 48 to 30.
        const QString path = MakeStored(c.kind, QStringLiteral("turn%1").arg(++n), 48, 30);
        const QString before = Original(path);
        // Cuts the dump before the tag name, then keeps what follows the last bracket: the UID
        // with its length. The Rows and Columns lines have no brackets and cannot disturb this.
        // The same cut after the turn must give the same text.
        const QString uidBefore = Dump(path).section(QStringLiteral("SOPInstanceUID"), 0, 0).section(QLatin1Char('['), -1);
        CMedImage* image = Show(grid->Pane(0), path);
        // Set to zero after the image is shown, so that the count of exactly one below belongs to
        // the command alone.
        browser.m_repaints = 0;
        ASSERT_TRUE(grid->OnCommand(c.command));

        const QString dump = Dump(path);
        EXPECT_EQ(DumpedUs(dump, "Rows"), c.swaps ? 48 : 30) << dump.toStdString();
        EXPECT_EQ(DumpedUs(dump, "Columns"), c.swaps ? 30 : 48);
        EXPECT_EQ(dump.section(QStringLiteral("SOPInstanceUID"), 0, 0).section(QLatin1Char('['), -1), uidBefore);
        EXPECT_EQ(Compare(before, path, c.op), QStringLiteral("same"));
        // PixelSpacing holds the row spacing first, then the column spacing. The file was written
        // with 0.1\0.2, so a quarter turn must store 0.2\0.1 while a mirroring leaves the order as
        // it was.
        if (c.kind == Kind::Gray16)  // the spacing axes follow a quarter turn
            EXPECT_TRUE(dump.contains(c.swaps ? QStringLiteral("[0.2\\0.1]") : QStringLiteral("[0.1\\0.2]")))
                << dump.toStdString();
        else  // the JPEG copy beside the file turns with it
            EXPECT_EQ(IdentifySize(store.filePath(QStringLiteral("turn%1.jpg").arg(n))),
                      c.swaps ? QSize(30, 48) : QSize(48, 30));
        // The picture in memory turned too, and the strip was repainted.
        EXPECT_EQ(Width(image), c.swaps ? 30 : 48);
        EXPECT_EQ(Height(image), c.swaps ? 48 : 30);
        EXPECT_EQ(browser.m_repaints, 1);
        EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
        // Frees the pane for the next round; the image itself lives on in the fixture until
        // TearDown.
        grid->Pane(0)->SetImage(nullptr, true, false);
    }
    // Nothing is left beside the files but the files and their copies.
    for (const QString& name : QDir(store.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.contains(QLatin1String("turning"))) << name.toStdString();
}

TEST_F(ImageCommands, ProcessedPictureNeverReachesTheStoredFile)
{
    // Sharpened, smoothed, inverted or coloured in the viewer: the file still turns from its own pixels.
    const int processing[][2] = {{kCmdSharpen, -1}, {kCmdInvert, -1}, {kCmdSharpen, kCmdInvert}, {kCmdMultiColoring, -1},
                                 {kCmdSmooth, kCmdFilmColoring}};
    int n = 0;
    // Each row is one or two commands run in order; -1 fills the second place when there is only
    // one and is skipped below.
    for (const auto& steps : processing) {
        SCOPED_TRACE(n);
        const QString path = MakeStored(Kind::Gray16, QStringLiteral("proc%1").arg(++n), 40, 26);
        const QString before = Original(path);
        CMedImage* image = Show(grid->Pane(1), path);
        const QImage shownBefore = ik::ToQImage(image->m_hImage);
        for (int command : steps) {
            if (command > 0) {
                ASSERT_TRUE(grid->OnCommand(command));
            }
        }
        // Guards the proof: had the processing left the picture as it was, a turn that wrongly
        // saved the shown pixels would still compare as "same".
        if (steps[0] != kCmdMultiColoring) {
            ASSERT_NE(ik::ToQImage(image->m_hImage), shownBefore) << "the processing changed nothing to prove";
        }
        // The original was copied before any processing, so "same" here means that the file holds
        // its own pixels turned and no trace of the sharpening, smoothing, inverting or colouring.
        ASSERT_TRUE(grid->OnCommand(kCmdRotateCcw));
        EXPECT_EQ(Compare(before, path, "ccw"), QStringLiteral("same"));
        grid->Pane(1)->SetImage(nullptr, true, false);
    }
}

TEST_F(ImageCommands, ReadOnlyStoredFileTurnsAndStaysReadOnly)
{
    const QString path = MakeStored(Kind::Rgb8, QStringLiteral("locked"), 50, 20);
    const QString before = Original(path);
    Show(grid->Pane(0), path);  // the loader clears the attributes of what it loads; the store sets them again
    ASSERT_TRUE(ik::SetFileAttributes(path, true, true));
    // Makes sure the protection really is in place before the turn; otherwise the test would pass
    // without having met a read-only file.
    ASSERT_TRUE(ik::IsFileReadOnly(path));
    // Called on the pane itself and not through a grid command; true means clockwise, as the
    // comparison with "cw" below shows. The 50 by 20 picture then has 50 rows.
    EXPECT_TRUE(grid->Pane(0)->RotateImage(true));
    EXPECT_EQ(DumpedUs(Dump(path), "Rows"), 50);
    EXPECT_EQ(Compare(before, path, "cw"), QStringLiteral("same"));
    // The store's protection is kept: the turned file is read-only and hidden again.
    EXPECT_TRUE(ik::IsFileReadOnly(path));
    EXPECT_TRUE(ik::IsFileHidden(path));
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

TEST_F(ImageCommands, FileThatCannotBeRewrittenStaysAndTheCommandGoesOn)
{
    // First pane: a stored file whose turned copy cannot be written (its temporary name is taken by a folder);
    // second pane: a bitmap, which is no DICOM file; third pane: a good file, still turned after both failures.
    const QString blocked = MakeStored(Kind::Gray16, QStringLiteral("blocked"), 40, 20);
    // The folder must bear exactly the temporary name the turn uses: a dot, the file name,
    // ".turning-" and the id of this process, such as ".blocked.dcm.turning-4711". If that naming
    // changes, this line has to change with it, or nothing is blocked.
    ASSERT_TRUE(QDir(store.path()).mkdir(QStringLiteral(".blocked.dcm.turning-%1").arg(QCoreApplication::applicationPid())));
    const QString bitmap = store.filePath(QStringLiteral("plain.bmp"));
    QImage picture(30, 20, QImage::Format_Grayscale8);
    picture.fill(90);
    ASSERT_TRUE(picture.save(bitmap));
    const QString good = MakeStored(Kind::Gray16, QStringLiteral("good"), 40, 20);
    // Taken before the command, so that both failing files can be compared byte for byte and not
    // just by size.
    const QByteArray blockedBytes = Bytes(blocked), bitmapBytes = Bytes(bitmap);

    CMedImage* first = Show(grid->Pane(0), blocked);
    CMedImage* second = Show(grid->Pane(1), bitmap);
    CMedImage* third = Show(grid->Pane(2), good);
    ASSERT_TRUE(grid->OnCommand(kCmdRotateCw));

    EXPECT_EQ(Bytes(blocked), blockedBytes);
    EXPECT_EQ(Bytes(bitmap), bitmapBytes);
    EXPECT_EQ(Width(first), 40);  // the picture in memory stays as the file is
    EXPECT_EQ(Width(second), 30);
    // Only the good picture is turned: 40 by 20 becomes 20 wide, with 40 rows in the file.
    EXPECT_EQ(Width(third), 20);
    EXPECT_EQ(DumpedUs(Dump(good), "Rows"), 40);
    const QStringList boxes = Boxes();
    // One box for each failure, in pane order, and none for the good file. This is an ASSERT
    // because the lines below index into the list.
    ASSERT_EQ(boxes.size(), 2) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes[0].contains(QLatin1String("could not be saved"))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[1].contains(QLatin1String("cannot be turned"))) << boxes[1].toStdString();
}

TEST(StoredFileTurn, JpegCopyNameChangesOnlyTheExtension)
{
    // Only a .dcm ending counts: "dcm" in a folder or at the start of the file name stays, and
    // capitals are kept, so .DCM becomes .JPG. A name with another ending, or with none, gives an
    // empty path, meaning that there is no copy to turn.
    const std::pair<const char*, const char*> cases[] = {
        {"/store/dcm/P1/dcm_01.dcm", "/store/dcm/P1/dcm_01.jpg"},
        {"/store/P1/IMG.DCM", "/store/P1/IMG.JPG"},
        {"/store/P1/a.dcm.bak", ""},
        {"/store/P1/dcmfile", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(JpegCopyPathOf(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST_F(ImageCommands, PanesVisitedByMode)
{
    // Every pane of every set is selected, plus one unselected grid pane; the mode decides who is visited.
    struct Case {
        int mode;
        bool orientation;  // else invert
        int turnedSet;     // 0 grid panes, 1 consultation cells, 2 dynamic-TMJ pair
    } cases[] = {
        {kModePano, true, 0},        {kModeConsult, true, 1},  {kModeDynamicTmj, true, 0},
        {kModePano, false, 0},       {kModeConsult, false, 1}, {kModeDynamicTmj, false, 2},
    };
    // One 24 by 16 master that is never shown itself. Each pane gets its own copy, because a turn
    // rewrites the file and would spoil it for the other panes and rounds.
    const QString path = MakeStored(Kind::Gray16, QStringLiteral("visit"), 24, 16);
    int n = 0;
    // The dynamic-TMJ mode is the one to watch: a turn there goes to the grid panes, while an
    // invert goes to the pair. In the other two modes both kinds of command visit the same set.
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::vector<CImageWnd*> sets[3] = {{grid->Pane(0), grid->Pane(1)},
                                           {grid->ConsultCell(0), grid->ConsultCell(7)},
                                           {grid->DynPane(0), grid->DynPane(1)}};
        // Remembers each pane with the number of its set, to be held against turnedSet later. Its
        // size also numbers the copies: visit0_0 to visit0_5 in the first round.
        std::vector<std::pair<CImageWnd*, int>> shown;
        for (int s = 0; s < 3; ++s)
            for (CImageWnd* pane : sets[s]) {
                const QString copy = store.filePath(QStringLiteral("visit%1_%2.dcm").arg(n).arg(shown.size()));
                ASSERT_TRUE(QFile::copy(path, copy));
                Show(pane, copy);
                shown.emplace_back(pane, s);
            }
        const QString idleCopy = store.filePath(QStringLiteral("visit%1_idle.dcm").arg(n));
        ASSERT_TRUE(QFile::copy(path, idleCopy));
        CMedImage* idle = Show(grid->Pane(2), idleCopy, false);
        const QImage idlePixels = ik::ToQImage(idle->m_hImage);
        // Filled in the order of shown, so that one index fits both lists when the pixels are
        // compared after the command.
        std::vector<QImage> pixels;
        for (auto& [pane, s] : shown)
            pixels.push_back(ik::ToQImage(pane->Image()->m_hImage));

        grid->m_nViewMode = c.mode;
        // The flag carries over from round to round, so it is compared with its value just before
        // the command and not with a fixed one.
        const bool invertedBefore = grid->m_bInverted;
        grid->OnCommand(c.orientation ? kCmdRotateCw : kCmdInvert);
        for (size_t i = 0; i < shown.size(); ++i) {
            CMedImage* image = shown[i].first->Image();
            // Checked in both directions: a pane of the right set must change and a pane of the
            // other two must not. For a turn the width tells, 16 if visited and 24 if not; for an
            // invert the pixels do.
            const bool visited = shown[i].second == c.turnedSet;
            if (c.orientation)
                EXPECT_EQ(Width(image), visited ? 16 : 24) << i;
            else
                EXPECT_EQ(ik::ToQImage(image->m_hImage) != pixels[i], visited) << i;
        }
        EXPECT_EQ(Width(idle), 24);
        EXPECT_EQ(ik::ToQImage(idle->m_hImage), idlePixels);
        EXPECT_EQ(grid->m_bInverted, c.orientation ? invertedBefore : !invertedBefore);
        // Empties every pane, so that the next round starts without selected images left from this
        // one.
        grid->UnbindAllPanes();
        ++n;
    }
}

TEST_F(ImageCommands, InvertTwiceAndColouringsOfColourImages)
{
    CMedImage* gray = Show(grid->Pane(0), MakeStored(Kind::Gray16, QStringLiteral("g"), 32, 20));
    CMedImage* colour = Show(grid->Pane(1), MakeStored(Kind::Rgb8, QStringLiteral("c"), 32, 20));
    // The colouring checks below rest on this difference, so the test stops here if the loader
    // does not tell the two images apart.
    ASSERT_TRUE(gray->IsGrayscale());
    ASSERT_FALSE(colour->IsGrayscale());
    const QImage grayBefore = ik::ToQImage(gray->m_hImage), colourBefore = ik::ToQImage(colour->m_hImage);

    // Invert twice: the flag and the pixels are back.
    grid->m_bInverted = false;
    grid->OnInvert();
    EXPECT_TRUE(grid->m_bInverted);
    EXPECT_NE(ik::ToQImage(gray->m_hImage), grayBefore);
    grid->OnInvert();
    EXPECT_FALSE(grid->m_bInverted);
    EXPECT_EQ(ik::ToQImage(gray->m_hImage), grayBefore);
    EXPECT_EQ(ik::ToQImage(colour->m_hImage), colourBefore);

    // The two colourings reach the grey image only.
    const struct {
        int command;
        // A pointer to member lets one loop read a different flag of the same two images for each
        // command.
        bool CMedImage::*flag;
    } colourings[] = {{kCmdMultiColoring, &CMedImage::m_bMultiColoring}, {kCmdFilmColoring, &CMedImage::m_bFilmColoring}};
    for (const auto& c : colourings) {
        ASSERT_TRUE(grid->OnCommand(c.command));
        EXPECT_TRUE(gray->*c.flag) << c.command;
        EXPECT_FALSE(colour->*c.flag) << c.command;
        EXPECT_EQ(ik::ToQImage(colour->m_hImage), colourBefore);
    }
}

TEST_F(ImageCommands, AdjustPressesTheToolbarButtonAndSetsWindowLevel)
{
    Show(grid->Pane(0), MakeStored(Kind::Gray16, QStringLiteral("adj"), 20, 20));
    // Toolbar and grid both start in the draw mode, so that the pressed button and the mouse mode
    // have to change for the checks to pass.
    toolbar->SetModePressed(kTbDraw);
    grid->SetMouseMode(kMouseDraw);
    ASSERT_TRUE(grid->OnCommand(kCmdAdjustImage));
    EXPECT_EQ(toolbar->PressedModeButton(), int(kTbAdjust));
    EXPECT_EQ(grid->m_nMouseMode, int(kMouseWindowLevel));
    EXPECT_EQ(grid->Pane(0)->m_nMouseMode, int(kMouseWindowLevel));
    // Without a toolbar the mode still changes.
    grid->SetToolbar(nullptr);
    // Moves away from window/level first; otherwise the mode left by the command above would
    // satisfy the last check.
    grid->SetMouseMode(kMouseZoom);
    grid->OnAdjust();
    EXPECT_EQ(grid->m_nMouseMode, int(kMouseWindowLevel));
}

} // namespace

// The menus send their commands as window messages: the grid runs its own and answers 0 for any other id.
TEST_F(ImageCommands, CommandMessagesReachTheGridsCommandMap)
{
    CMedImage* gray = Show(grid->Pane(0), MakeStored(Kind::Gray16, QStringLiteral("m"), 32, 20));
    const QImage before = ik::ToQImage(gray->m_hImage);
    // A known starting value, so that a single invert must leave the flag true.
    grid->m_bInverted = false;
    EXPECT_EQ(tz::SendMessage(grid, WM_COMMAND, WPARAM(kCmdInvert), 0), 1);
    EXPECT_TRUE(grid->m_bInverted);
    EXPECT_NE(ik::ToQImage(gray->m_hImage), before);
    // This id is not in the grid's own command map; besides the answer 0, the flag must stay as
    // the invert left it.
    EXPECT_EQ(tz::SendMessage(grid, WM_COMMAND, WPARAM(kCmdLayout2x2), 0), 0);
    EXPECT_TRUE(grid->m_bInverted);
}
