// The implant and crown library: its naming and listing rules, the library dialog over a real Implant tree of
// PNG pictures made with ImageMagick, and the composed pictures it writes, read back with ImageMagick.
#include "CDlgImplantResource.h"
#include "CImplantDlg.h"
#include "IAPController.h"
#include "ImplantLibrary.h"
#include "MessageBox.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// A picture with a transparent background and an opaque block inside, written by ImageMagick.
bool MakePng(const QString& path, int w, int h, const QString& colour = QStringLiteral("red"))
{
    // Creates the missing parent folders, so a test can name a picture in a library folder that
    // does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The block runs from 2,2 to w-3,h-3, which leaves a transparent border two pixels wide. For
    // 70 x 145 that is 2,2 to 67,142. The PNG32 prefix forces an alpha channel into the file.
    const ToolResult r = RunTool(QStringLiteral("convert"),
                                 {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(w).arg(h),
                                  QStringLiteral("xc:none"), QStringLiteral("-fill"), colour, QStringLiteral("-draw"),
                                  QStringLiteral("rectangle 2,2,%1,%2").arg(w - 3).arg(h - 3),
                                  QStringLiteral("PNG32:") + path});
    return r.code == 0 && QFileInfo::exists(path);
}

// A failure comes back as a readable text with the tool's output, so the comparison in the test
// fails and shows the reason.
QString Identify(const QString& format, const QString& path)
{
    const ToolResult r = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), format, path});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<identify failed: %1>").arg(r.out);
}

// Alpha (0..1) of one pixel, read by ImageMagick.
double AlphaAt(const QString& path, int x, int y)
{
    // The bracketed geometry cuts out the single pixel at x,y, and the fx expression prints its
    // alpha.
    const ToolResult r = RunTool(QStringLiteral("convert"),
                                 {path + QStringLiteral("[1x1+%1+%2]").arg(x).arg(y), QStringLiteral("-format"),
                                  QStringLiteral("%[fx:a]"), QStringLiteral("info:")});
    bool ok = false;
    const double a = r.out.trimmed().toDouble(&ok);
    // -1 lies outside the range of an alpha, so a failed call cannot be taken for transparent or
    // opaque.
    return r.code == 0 && ok ? a : -1.0;
}

// QDirIterator promises no order, so the list is sorted to make two snapshots comparable. Hidden
// files are included so that a stray one is noticed too.
QStringList AllFiles(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    out.sort();
    return out;
}

// Each test gets its own program home, with the library under Implant. Most tests build pictures
// there, open the dialog without showing it, fill its controls and call its handlers directly,
// then check the files on disk and the dialog's fields.
class ImplantLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // Message boxes are recorded and answered with 1 by the callback, so none of them waits
        // for a user.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        base = home.filePath(QStringLiteral("Implant"));
    }
    void TearDown() override { tz::SetMessageBoxRecording(false); }

    QString Pic(const QString& rel) const { return base + QLatin1Char('/') + rel; }
    // The sizes in the names of the USER and MANUFACTURE pictures are in millimetres and fit the
    // pixels at 0.1 mm per pixel: 7.00 x 14.50 is 70 x 145. Zeta is made before Acme, so an
    // alphabetical list cannot come from the order of creation.
    void MakeTree()
    {
        ASSERT_TRUE(MakePng(Pic("USER/0001_Alpha_7.00_14.50_7.00_5.00_5.00_10.00.png"), 70, 145));
        // The number skips from 1 to 4, so the highest number and the count of pictures differ.
        ASSERT_TRUE(MakePng(Pic("USER/0004_beta_4.00_10.00_0.00_0.00_4.00_10.00.png"), 40, 100, "blue"));
        ASSERT_TRUE(MakePng(Pic("USER/Default.png"), 70, 145, "green"));
        ASSERT_TRUE(MakePng(Pic("TEMPLATE/Crown.png"), 50, 40));
        ASSERT_TRUE(MakePng(Pic("TEMPLATE/Implant.png"), 20, 60, "blue"));
        // A picture with zero implant sizes is a crown template, and one with zero crown sizes,
        // like the next, is an implant template.
        ASSERT_TRUE(MakePng(Pic("MANUFACTURE/0000_CrownT_10.00_8.00_10.00_8.00_0.00_0.00.png"), 100, 80));
        ASSERT_TRUE(MakePng(Pic("MANUFACTURE/0000_ImplT_4.00_10.00_0.00_0.00_4.00_10.00.png"), 40, 100, "blue"));
        ASSERT_TRUE(MakePng(Pic("Zeta/0001_Z_1.00_1.00_1.00_1.00_0.00_0.00.png"), 10, 10));
        ASSERT_TRUE(MakePng(Pic("Acme/0007_A_2.00_2.00_0.00_0.00_2.00_2.00.png"), 10, 10));
    }
    // The spacing and overlap are set before OnInitDialog, because that call already fills the
    // list and the preview. It is called by hand, since the dialog is not run here.
    std::unique_ptr<CImplantDlg> OpenDialog(float spacing = 0.1f)
    {
        auto dlg = std::make_unique<CImplantDlg>();
        dlg->m_fPixelSpacing = spacing;
        dlg->m_fOverlap = 0.1f;
        dlg->OnInitDialog();
        return dlg;
    }
    // The controls are found by object name, which is the control number written as text. An
    // unknown number gives a null pointer.
    QTableWidget* List(CImplantDlg* d) const { return d->findChild<QTableWidget*>(QStringLiteral("1129")); }
    QLineEdit* Edit(CImplantDlg* d, int id) const { return d->findChild<QLineEdit*>(QString::number(id)); }
    QCheckBox* Box(CImplantDlg* d, int id) const { return d->findChild<QCheckBox*>(QString::number(id)); }
    QComboBox* Combo(CImplantDlg* d, int id) const { return d->findChild<QComboBox*>(QString::number(id)); }
    // Reads the cells in the order the rows stand now, so after a sort it returns the sorted
    // order.
    QStringList Column(CImplantDlg* d, int c) const
    {
        QStringList out;
        for (int r = 0; r < List(d)->rowCount(); ++r)
            out.append(List(d)->item(r, c)->text());
        return out;
    }

    ProgramHome home;
    QString base;
};

// A name splits at the underscores into number, title and six sizes. Missing parts become zero or
// an empty title, and both kinds of slash end the folder part. In My_Crown, the word Crown is read
// as the first size and gives 0, and the last size, 4.00, is lost.
TEST(ImplantNames, SplitRuleReadsNumberTitleAndSixSizes)
{
    struct Case {
        const char* name;
        int number;
        const char* title;
        float sizes[6];  // total W/H, crown W/H, implant W/H
    } cases[] = {
        {"/x/Implant/USER/0003_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png", 3, "Crown6", {10, 8, 10, 8, 0, 0}},
        // A title with "_": the text after it is read as the first size, and every size moves one place.
        {"0012_My_Crown_5.50_6.25_1.00_2.00_3.00_4.00.png", 12, "My", {0, 5.5f, 6.25f, 1, 2, 3}},
        {"0002_Short_4.00.png", 2, "Short", {4, 0, 0, 0, 0, 0}},
        {"picture.png", 0, "", {0, 0, 0, 0, 0, 0}},
        {"C:\\Lib\\USER\\0100_Win_1.50_2.50_0.00_0.00_1.50_2.50.png", 100, "Win", {1.5f, 2.5f, 0, 0, 1.5f, 2.5f}},
    };
    for (const Case& c : cases) {
        const IMPLANT_ITEM item = ParseLibraryName(QString::fromUtf8(c.name));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item.FilePath, QString::fromUtf8(c.name));
        EXPECT_EQ(item.Number, c.number);
        EXPECT_EQ(item.Title, QString::fromUtf8(c.title));
        // The same order as in the file name, so the index in a failure message tells which size
        // is wrong.
        const float got[6] = {item.TotalWidth, item.TotalHeight, item.CrownWidth,
                              item.CrownHeight, item.ImplantWidth, item.ImplantHeight};
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(got[i], c.sizes[i]) << "size " << i;
    }
    // The crown sizes are left unset and must come out as 0.00, so a new item has to start with
    // zeros.
    IMPLANT_ITEM item;
    item.Title = "T";
    item.TotalWidth = 4.5f;
    item.TotalHeight = 8.5f;
    item.ImplantWidth = 4.5f;
    item.ImplantHeight = 8.5f;
    // The number is padded to four digits and each size is written with two decimals.
    EXPECT_EQ(LibraryFileName(7, item), "0007_T_4.50_8.50_0.00_0.00_4.50_8.50.png");
}

// The width is the larger of the two. The height is the crown less the overlap, plus the implant:
// 0.9 * 80 + 100 = 172. With the last argument true the full heights are added, giving 180.
TEST(ImplantNames, ComposedSizeOverlapsTheCrownUnlessTold)
{
    EXPECT_EQ(ComposedPictureSize({100, 80}, {40, 100}, 0.1, false), QSizeF(100, 0.9 * 80 + 100));
    EXPECT_EQ(ComposedPictureSize({100, 80}, {40, 100}, 0.1, true), QSizeF(100, 180));
    EXPECT_EQ(ComposedPictureSize({30, 20}, {50, 100}, 0.1, false), QSizeF(50, 118));
    // With no implant the result is the crown's own size.
    EXPECT_EQ(ComposedPictureSize({100, 80}, {0, 0}, 0.1, true), QSizeF(100, 80));
}

TEST_F(ImplantLibrary, FoldersAndPicturesAreListedInTheirOrder)
{
    MakeTree();
    QDir().mkpath(Pic("USER/0009_folder.png"));  // a folder is never a picture
    QString templ;
    // USER comes first and the others follow by name. TEMPLATE is not in the list: its path is
    // handed back through the second argument.
    EXPECT_EQ(LibraryFolderNames(base, &templ), QStringList({"USER", "Acme", "MANUFACTURE", "Zeta"}));
    // Comparing QFileInfo objects asks whether both name the same folder, so a different spelling
    // of the path does not matter.
    EXPECT_EQ(QFileInfo(templ), QFileInfo(Pic("TEMPLATE")));
    const QStringList user = LibraryPictures(Pic("USER"));
    // Default.png and the folder ending in .png are left out. Only the two numbered pictures
    // remain.
    EXPECT_EQ(user, QStringList({Pic("USER/0001_Alpha_7.00_14.50_7.00_5.00_5.00_10.00.png"),
                                 Pic("USER/0004_beta_4.00_10.00_0.00_0.00_4.00_10.00.png")}));
    EXPECT_EQ(HighestLibraryNumber(user), 4);
    // Without the folders the list is still USER alone.
    EXPECT_EQ(LibraryFolderNames(home.filePath("nothing"), &templ), QStringList({"USER"}));
    // templ still held the path from the first call, so this shows that the function empties it
    // when there is no TEMPLATE folder.
    EXPECT_TRUE(templ.isEmpty());
}

TEST_F(ImplantLibrary, OnlyTheFirstTenTemplatesOfEachKind)
{
    // Both placeholders in the name take the same number, as in 0003_C0003, so a title tells which
    // file it came from.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(MakePng(Pic(QStringLiteral("MANUFACTURE/%1_C%1_9.00_7.00_9.00_7.00_0.00_0.00.png")
                                    .arg(i, 4, 10, QLatin1Char('0'))),
                            9, 7));
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(MakePng(Pic(QStringLiteral("MANUFACTURE/%1_I%1_4.00_9.00_0.00_0.00_4.00_9.00.png")
                                    .arg(i, 4, 10, QLatin1Char('0'))),
                            4, 9));
    const LibraryTemplates t = LoadLibraryTemplates(Pic("MANUFACTURE"));
    // The limit counts crowns and implants separately. The names alternate between the two kinds,
    // so taking the first ten files of the folder would give five of each.
    ASSERT_EQ(t.crowns.size(), 10u);
    ASSERT_EQ(t.implants.size(), 10u);
    EXPECT_EQ(t.crowns.front().Title, "C0000");
    // The files are taken in name order, so C0010 and C0011 are the ones dropped.
    EXPECT_EQ(t.crowns.back().Title, "C0009");
    EXPECT_EQ(t.implants.back().Title, "I0009");

    auto dlg = OpenDialog();
    EXPECT_EQ(Combo(dlg.get(), 1003)->count(), 10);
    EXPECT_EQ(Combo(dlg.get(), 1004)->count(), 10);
    EXPECT_TRUE(Combo(dlg.get(), 1003)->isEnabled());
}

TEST_F(ImplantLibrary, DialogListsTheUserFolderAndDoneReturnsTheRowsOwnFile)
{
    MakeTree();
    // Same title and sizes as row 1 under another number: a name search would find either file.
    ASSERT_TRUE(MakePng(Pic("USER/0002_Alpha_7.00_14.50_7.00_5.00_5.00_10.00.png"), 70, 145, "yellow"));
    auto dlg = OpenDialog();
    // USER, Acme, MANUFACTURE and Zeta. TEMPLATE is not offered.
    EXPECT_EQ(Combo(dlg.get(), 1002)->count(), 4);
    EXPECT_EQ(Column(dlg.get(), 0), QStringList({"1", "2", "3"}));  // row numbers, not file numbers
    EXPECT_EQ(Column(dlg.get(), 1), QStringList({"Alpha", "Alpha", "beta"}));
    EXPECT_EQ(Column(dlg.get(), 3), QStringList({"14.50", "14.50", "10.00"}));
    // Taken from the file numbers: there are three rows, but the highest number is 4.
    EXPECT_EQ(dlg->m_nHighestNumber, 4);
    EXPECT_EQ(dlg->m_nReadOnly, 0);
    EXPECT_EQ(Edit(dlg.get(), 1229)->text(), "Alpha");
    // The preview shows row 0 in true size at 0.1 mm per pixel.
    EXPECT_EQ(dlg->Preview()->m_nMode, 2);
    // 7.00 mm at 0.1 mm per pixel is 70 pixels, and 14.50 mm is 145.
    EXPECT_FLOAT_EQ(dlg->Preview()->m_fSingleWidth, 70.0f);
    EXPECT_FLOAT_EQ(dlg->Preview()->m_fSingleHeight, 145.0f);

    // Row 1 is the twin made above. Only the path kept with the row can tell it from row 0.
    dlg->SelectOnly(1);
    dlg->ShowRow(1);
    dlg->OnDone();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(QFileInfo(dlg->Result().FilePath), QFileInfo(Pic("USER/0002_Alpha_7.00_14.50_7.00_5.00_5.00_10.00.png")));
    EXPECT_EQ(dlg->Result().Number, 2);
    EXPECT_EQ(dlg->Result().Title, "Alpha");
    EXPECT_FLOAT_EQ(dlg->Result().TotalHeight, 14.5f);
    EXPECT_FLOAT_EQ(dlg->Result().ImplantWidth, 5.0f);

    // The row's file gone: the default picture and its sizes.
    dlg->SelectOnly(2);
    // The file is deleted behind the dialog's back, so the row is still listed when Done is
    // handled.
    ASSERT_TRUE(QFile::remove(Pic("USER/0004_beta_4.00_10.00_0.00_0.00_4.00_10.00.png")));
    dlg->OnDone();
    EXPECT_EQ(dlg->Result().FilePath, home.path() + "/Implant/USER/Default.png");
    EXPECT_EQ(dlg->Result().Title, "Default");
    EXPECT_EQ(dlg->Result().Number, 0);
    // The name Default.png holds no sizes and would parse to zeros, so these values have to come
    // from the dialog itself.
    EXPECT_FLOAT_EQ(dlg->Result().TotalWidth, 7.0f);
    EXPECT_FLOAT_EQ(dlg->Result().TotalHeight, 14.5f);
    EXPECT_FLOAT_EQ(dlg->Result().CrownHeight, 5.0f);
    EXPECT_FLOAT_EQ(dlg->Result().ImplantHeight, 10.0f);
}

TEST_F(ImplantLibrary, EmptyFolderShowsTheTestValuesAndReadOnlyFoldersLockTheEdits)
{
    // The library has no USER folder and no templates here, so the dialog has to open with nothing
    // to list.
    QDir().mkpath(Pic("Other"));
    auto dlg = OpenDialog();
    EXPECT_EQ(List(dlg.get())->rowCount(), 0);
    EXPECT_EQ(Edit(dlg.get(), 1229)->text(), "Test");
    EXPECT_EQ(Edit(dlg.get(), 1224)->text(), "7.00");
    EXPECT_EQ(Edit(dlg.get(), 1009)->text(), "10.00");
    EXPECT_FALSE(Combo(dlg.get(), 1003)->isEnabled());
    EXPECT_EQ(Combo(dlg.get(), 1003)->placeholderText(), "Empty");
    // Done with no row at all ends in the same default result as a row whose file is gone.
    dlg->OnDone();
    EXPECT_EQ(dlg->Result().Title, "Default");

    // USER is listed first even though it is missing, so index 1 is Other.
    Combo(dlg.get(), 1002)->setCurrentIndex(1);
    dlg->OnFolderChange();
    EXPECT_EQ(dlg->m_nReadOnly, 1);
    EXPECT_FALSE(Edit(dlg.get(), 1229)->isEnabled());
    EXPECT_FALSE(Box(dlg.get(), 1116)->isChecked());
    EXPECT_FALSE(Box(dlg.get(), 1117)->isChecked());
}

TEST_F(ImplantLibrary, AddToListComposesCrownOverImplantWithTransparentBackground)
{
    MakeTree();
    auto dlg = OpenDialog(0.1f);
    // Fatal because the later check for mode 1 proves that the edits changed the preview only if
    // it was in another mode before.
    ASSERT_EQ(dlg->Preview()->m_nMode, 2);  // showing row 0
    Edit(dlg.get(), 1229)->setText("Pair");
    // At 0.1 mm per pixel the crown becomes 100 x 80 pixels and the implant 40 x 100.
    Edit(dlg.get(), 1224)->setText("10.00");
    Edit(dlg.get(), 1227)->setText("8.00");
    Edit(dlg.get(), 1008)->setText("4.00");
    Edit(dlg.get(), 1009)->setText("10.00");
    ASSERT_TRUE(Box(dlg.get(), 1117)->isChecked());
    EXPECT_EQ(dlg->Preview()->m_nMode, 1);
    QRectF size;
    dlg->Preview()->GetComposedSize(&size, false);
    EXPECT_NEAR(size.height(), 0.9 * 80 + 100, 1e-3);
    EXPECT_NEAR(size.width(), 100, 1e-3);

    dlg->OnAddToList();
    // The number is the highest one, 4, plus one. The total width is the wider part, 10.00. The
    // total height is the overlapped 172 pixels, or 17.20 mm, not the plain sum of 18.00.
    const QString made = Pic("USER/0005_Pair_10.00_17.20_10.00_8.00_4.00_10.00.png");
    ASSERT_TRUE(QFileInfo::exists(made)) << AllFiles(base).join('\n').toStdString();
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(Identify("%w %h", made), "100 172");
    // The alpha channel has to survive the writing, or the background would cover what lies
    // beneath the picture.
    EXPECT_EQ(Identify("%[channels]", made), "srgba");
    EXPECT_NEAR(AlphaAt(made, 0, 0), 0.0, 1e-6);   // corner: the cleared background
    EXPECT_NEAR(AlphaAt(made, 50, 30), 1.0, 1e-6);  // inside the crown
    // The list reloaded, the new row chosen.
    EXPECT_EQ(List(dlg.get())->rowCount(), 3);
    // The number, the title and the list position could all match by chance, so the row's own path
    // is compared.
    EXPECT_EQ(dlg->RowPath(List(dlg.get())->currentRow()), made);
    EXPECT_EQ(dlg->m_nHighestNumber, 5);

    // The implant part off: no overlap, crown size only.
    Edit(dlg.get(), 1229)->setText("CrownOnly");
    Edit(dlg.get(), 1224)->setText("10.00");
    Edit(dlg.get(), 1227)->setText("8.00");
    Box(dlg.get(), 1117)->setChecked(false);
    // The check handler is called directly after the box is changed. It must lock and empty the
    // implant edits, so no old size gets into the next name.
    dlg->OnImplantCheck();
    EXPECT_FALSE(Edit(dlg.get(), 1008)->isEnabled());
    EXPECT_TRUE(Edit(dlg.get(), 1009)->text().isEmpty());
    dlg->OnAddToList();
    // Without an implant the total equals the crown and the implant sizes are zero. The full 8.00
    // remains, because there is nothing to overlap.
    const QString crown = Pic("USER/0006_CrownOnly_10.00_8.00_10.00_8.00_0.00_0.00.png");
    ASSERT_TRUE(QFileInfo::exists(crown)) << AllFiles(base).join('\n').toStdString();
    EXPECT_EQ(Identify("%w %h", crown), "100 80");
    // Both parts off is not allowed: the crown box comes back.
    Box(dlg.get(), 1116)->setChecked(false);
    // The implant box is already off at this point, so clearing the crown box would leave no part
    // to draw.
    dlg->OnCrownCheck();
    EXPECT_TRUE(Box(dlg.get(), 1116)->isChecked());

    // The dialog as the user sees it.
    dlg->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // The picture is saved beside the test program, outside the temporary home, so it can be
    // looked at afterwards.
    EXPECT_TRUE(dlg->grab().save(QCoreApplication::applicationDirPath() + "/implant_library_dialog.png"));
}

TEST_F(ImplantLibrary, SavingChoosesTheWriterByTheCaseSensitiveEnding)
{
    // The sides differ, so swapped dimensions would show. The half transparent fill also goes to
    // the JPEG writer, whose format has no alpha.
    QImage img(8, 6, QImage::Format_ARGB32);
    img.fill(QColor(10, 20, 30, 128));
    const struct {
        const char* name;
        bool written;
        const char* format;
    } cases[] = {
        {"a.png", true, "PNG"}, {"a.bmp", true, "BMP"}, {"a.jpg", true, "JPEG"},
        {"b.PNG", false, ""},   {"b.Jpg", false, ""},   {"b.gif", false, ""},
    };
    for (const auto& c : cases) {
        const QString path = home.filePath(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SaveImageByExtension(img, path), c.written);
        // A refused ending must not leave an empty file behind.
        EXPECT_EQ(QFileInfo::exists(path), c.written);
        if (c.written) {
            // The format is read from the written file. Only the start is compared, since
            // ImageMagick may report a variant such as BMP3.
            EXPECT_TRUE(Identify("%m", path).startsWith(QString::fromUtf8(c.format))) << Identify("%m", path).toStdString();
            EXPECT_EQ(Identify("%w %h", path), "8 6");
        }
    }
}

TEST_F(ImplantLibrary, ColumnClickSortsAscendingFirstWithoutRegardToCase)
{
    // The numbers, titles and widths each give a different order, so every sort below can be told
    // from the one before.
    ASSERT_TRUE(MakePng(Pic("USER/0001_gamma_1.00_1.00_1.00_1.00_0.00_0.00.png"), 10, 10));
    ASSERT_TRUE(MakePng(Pic("USER/0002_Alpha_3.00_1.00_1.00_1.00_0.00_0.00.png"), 10, 10));
    ASSERT_TRUE(MakePng(Pic("USER/0003_beta_2.00_1.00_1.00_1.00_0.00_0.00.png"), 10, 10));
    auto dlg = OpenDialog();
    EXPECT_EQ(Column(dlg.get(), 1), QStringList({"gamma", "Alpha", "beta"}));
    QHeaderView* header = List(dlg.get())->horizontalHeader();
    dlg->show();
    // The dialog is shown first so the header is laid out. The click lands 10 pixels into the
    // title column, away from the edge where a press would resize it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(Column(dlg.get(), 1), QStringList({"Alpha", "beta", "gamma"}));
    EXPECT_EQ(Column(dlg.get(), 0), QStringList({"2", "3", "1"}));  // the numbers travel with their rows
    // The path must move with its row, because Done and Delete act on the path of the chosen row.
    EXPECT_TRUE(dlg->RowPath(0).contains("0002_Alpha"));
    // A second click on the same column reverses the order.
    dlg->OnColumnClick(1);
    EXPECT_EQ(Column(dlg.get(), 1), QStringList({"gamma", "beta", "Alpha"}));
    dlg->OnColumnClick(2);  // another column starts ascending
    EXPECT_EQ(Column(dlg.get(), 2), QStringList({"1.00", "2.00", "3.00"}));
    EXPECT_EQ(dlg->m_nSortColumn, 2);
}

TEST_F(ImplantLibrary, EnterFinishesAndEscIsIgnored)
{
    MakeTree();
    CImplantDlg dlg;
    dlg.m_fPixelSpacing = 0.1f;
    bool visibleAfterEsc = false;
    // The timer fires once exec has started its event loop, so the keys reach a running dialog.
    // exec blocks, so everything done to the dialog has to happen in here.
    QTimer::singleShot(0, &dlg, [&] {
        // Esc goes both to the list and to the dialog, since either could be the one to close it.
        QTest::keyClick(dlg.findChild<QTableWidget*>("1129"), Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCoreApplication::processEvents();
        // Only stored here and checked after exec returns, when the dialog is closed in any case.
        visibleAfterEsc = dlg.isVisible();
        QTest::keyClick(dlg.findChild<QLineEdit*>("1229"), Qt::Key_Return);
    });
    // Rejecting makes the check on the result of exec fail, where otherwise the test would hang.
    QTimer::singleShot(10000, &dlg, [&] { dlg.reject(); });  // a way out should Enter not finish it
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(visibleAfterEsc);
    // No row was chosen, so Enter returns the picture of the first row.
    EXPECT_TRUE(dlg.Result().FilePath.endsWith("0001_Alpha_7.00_14.50_7.00_5.00_5.00_10.00.png"));
}

TEST_F(ImplantLibrary, RefusedTitlesWriteNothingAnywhere)
{
    MakeTree();
    auto dlg = OpenDialog();
    // The snapshot covers the whole home and not just the library, so a title such as ../up that
    // leads out of USER would be noticed.
    const QStringList before = AllFiles(home.path());
    // Path separators, characters not allowed in Windows file names, a tab, the parent folder and
    // an empty title.
    const char* titles[] = {"../up", "a/b", "x\\y", "..", "a*b", "q?", "<t>", "c:d", "p|q", "tab\tx", "\"q\"", ""};
    for (const char* title : titles) {
        SCOPED_TRACE(title);
        // Cleared for each title, so the count of one below belongs to this title alone.
        tz::ClearRecordedMessageBoxes();
        Edit(dlg.get(), 1229)->setText(QString::fromUtf8(title));
        dlg->OnAddToList();
        EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_EQ(AllFiles(home.path()), before);
    }
    EXPECT_FALSE(IsSafeLibraryTitle(QStringLiteral("bell\x07")));
    EXPECT_TRUE(IsSafeLibraryTitle(QStringLiteral("Crown 6 (wide)")));
    // The new path starts from the canonical folder, so the expected text is built the same way. A
    // link in the temporary path would otherwise make the two differ.
    EXPECT_TRUE(NewLibraryPicturePath(Pic("USER"), 3, ParseLibraryName("0003_ok_1_1_1_1_1_1.png"))
                    .startsWith(QFileInfo(Pic("USER")).canonicalFilePath() + "/0003_ok_"));
}

TEST_F(ImplantLibrary, PictureThatCannotBeWrittenIsReportedAndTheListComesFromDisk)
{
    MakeTree();
    auto dlg = OpenDialog();
    Edit(dlg.get(), 1229)->setText("Blocked");
    Edit(dlg.get(), 1224)->setText("10.00");
    Edit(dlg.get(), 1227)->setText("8.00");
    Edit(dlg.get(), 1008)->setText("4.00");
    Edit(dlg.get(), 1009)->setText("10.00");
    // A folder already holds the new picture's name, so the write fails.
    ASSERT_TRUE(QDir().mkpath(Pic("USER/0005_Blocked_10.00_17.20_10.00_8.00_4.00_10.00.png")));
    // The fields give the name of the folder just made: number 5, total 10.00 x 17.20.
    dlg->OnAddToList();
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_TRUE(tz::RecordedMessageBoxes().front().text.contains("0005_Blocked"));
    // The folder carries a picture's name but must not turn up as a row. The list shows what was
    // really written.
    EXPECT_EQ(Column(dlg.get(), 1), QStringList({"Alpha", "beta"}));
}

TEST_F(ImplantLibrary, DeleteRemovesOnlyTheRowsOwnFileAndOnlyInTheUserFolder)
{
    MakeTree();
    // Same title and sizes as number 4 under another number, so deleting by what the row shows
    // could remove the wrong file.
    const QString twin = Pic("USER/0002_beta_4.00_10.00_0.00_0.00_4.00_10.00.png");
    ASSERT_TRUE(MakePng(twin, 40, 100));
    auto dlg = OpenDialog();
    ASSERT_EQ(Column(dlg.get(), 1), QStringList({"Alpha", "beta", "beta"}));
    // The rows follow the file numbers: 1, 2 and 4. Row 2 is therefore number 4, not the twin.
    dlg->SelectOnly(2);
    EXPECT_TRUE(dlg->OnCommand(CImplantDlg::kIdPopupDelete));
    EXPECT_FALSE(QFileInfo::exists(Pic("USER/0004_beta_4.00_10.00_0.00_0.00_4.00_10.00.png")));
    EXPECT_TRUE(QFileInfo::exists(twin));
    EXPECT_EQ(Column(dlg.get(), 1), QStringList({"Alpha", "beta"}));
    // After a deletion the list is filled again and the first row is current.
    EXPECT_EQ(List(dlg.get())->currentRow(), 0);

    // The list button and the Delete key in the user folder.
    dlg->SelectOnly(1);
    dlg->show();
    // The dialog is shown and the list gets the focus before the key is sent, as when a user
    // presses Delete on a chosen row.
    List(dlg.get())->setFocus();
    QTest::keyClick(List(dlg.get()), Qt::Key_Delete);
    EXPECT_FALSE(QFileInfo::exists(twin));
    EXPECT_EQ(List(dlg.get())->rowCount(), 1);

    // Another folder: neither the popup nor the button deletes.
    QComboBox* folders = Combo(dlg.get(), 1002);
    folders->setCurrentIndex(folders->findText("Acme"));
    dlg->OnFolderChange();
    ASSERT_EQ(List(dlg.get())->rowCount(), 1);
    dlg->SelectOnly(0);
    // A row is selected, so nothing but the folder can stop the two commands.
    dlg->OnCommand(CImplantDlg::kIdPopupDelete);
    dlg->OnCommand(CImplantDlg::kIdDelete);
    EXPECT_TRUE(QFileInfo::exists(Pic("Acme/0007_A_2.00_2.00_0.00_0.00_2.00_2.00.png")));
    EXPECT_EQ(List(dlg.get())->rowCount(), 1);
}

}  // namespace
