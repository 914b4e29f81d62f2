// The toolbar's review dialog inside the real main view: two captures reviewed and saved with "Save and Exit"; the
// folder is announced on the real channel, the view's running 2D import stores both, its "success" mark comes back
// and the dialog hides.
#include "acquisition_import2d/ImportTestCommon.h"

#include "CToolbarDlg.h"
#include "CTwainImageManagement.h"
#include "CaptureCommands.h"
#include "CSelPatForm.h"
#include "ImageData.h"

#include <QListWidget>
#include <QTest>

using imp::Import;
using imp::PyDicom;

namespace {

// Makes a capture with a known value at every position. The seed shifts the pattern, so seeds 0
// and 9 give two different pictures. With seed 0 the first row starts 0, 3, 6, 9.
std::vector<uint16_t> Shot(int width, int height, int seed)
{
    std::vector<uint16_t> s(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s[size_t(y) * size_t(width) + size_t(x)] = uint16_t((x * 3 + y * 5 + seed) % 256);
    return s;
}

TEST_F(Import, ReviewDialogHandsItsCapturesToTheRunningImport)
{
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    auto* commands = dynamic_cast<CaptureCommands*>(toolbar->Acquisition());
    ASSERT_NE(commands, nullptr);
    CTwainImageManagement* d = commands->OpenReviewDialog(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_strChartNo, "P1");
    // Both sides are made absolute, so a relative and an absolute spelling of the same folder
    // count as equal.
    EXPECT_EQ(QDir(d->m_strSaveFolder).absolutePath(),
              QDir(capimport::CaptureFolders(e.view->m_Cfg).work).absolutePath());
    EXPECT_EQ(commands->OpenReviewDialog(0), d) << "one dialog for the run";

    const auto a = Shot(64, 48, 0);
    const auto b = Shot(64, 48, 9);
    d->RegisterImage(a.data(), 64, 48, a.data(), 64, 48);
    d->show();
    d->RegisterImage(b.data(), 64, 48, b.data(), 64, 48);
    d->OnBnClickedCapturegroup(1430); // the second image: group 3 (14-13)
    // The second image was registered last and is selected, so the group and the turn go to it.
    // Its 64 x 48 becomes 48 x 64 in the stored file, while the first image stays as captured.
    d->OnBnClickedButtonCw();

    // The identifiers stored before the save are kept, so that the two rows found later can be
    // shown to be new.
    const QStringList existing = e.bdb.Values("SELECT SOPINSTANCE_UID FROM image");
    const QSet<QString> before(existing.begin(), existing.end());
    QTest::mouseClick(d->Button(IDC_TWAIN_SAVE), Qt::LeftButton);
    const QString capture = d->m_strSlicePath;
    ASSERT_FALSE(capture.isEmpty());
    QElapsedTimer t;
    t.start();
    // qWait() keeps the event loop running, which the import and the dialog both need to make
    // progress here. The loop also waits for m_nSaving, because a hidden dialog alone does not
    // show that the save has ended. After 40 seconds it gives up and the checks below fail.
    while ((d->isVisible() || d->m_nSaving) && t.elapsed() < 40000)
        QTest::qWait(20);
    EXPECT_FALSE(d->isVisible()) << "the import confirmed the folder";
    EXPECT_EQ(d->m_nSaving, 0);
    WaitIdle();

    // The cast sorts the image numbers as numbers, so 10 comes after 9. The order matters: uids[0]
    // is taken as the first capture from here on.
    const QStringList uids = e.bdb.Values("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '05' "
                                          "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED)");
    ASSERT_EQ(uids.size(), 2);
    for (const QString& uid : uids)
        EXPECT_FALSE(before.contains(uid));
    const QStringList subs = e.bdb.Values("SELECT TYPE_CODE_SUB FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '05' "
                                          "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED)");
    // The sub code is the zero-based group plus one in two digits: the untouched first image has
    // group 0 and gives "01", and button 1430 is index 2 and gives "03".
    EXPECT_EQ(subs, (QStringList{"01", "03"}));
    const QString firstFile = StoreFile(Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uids[0]}),
                                        Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uids[0]}));
    const QString secondFile = StoreFile(Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uids[1]}),
                                         Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uids[1]}));
    EXPECT_EQ(PyDicom(firstFile, "d.Columns, d.Rows, d.Modality"), "64 48 IO");
    EXPECT_EQ(PyDicom(secondFile, "d.Columns, d.Rows"), "48 64") << "saved turned";
    // The first image as reviewed: the capture's own samples.
    EXPECT_EQ(PyDicom(firstFile, "[int(v) for v in d.pixel_array.flatten()[:4]]"),
              QStringLiteral("[%1, %2, %3, %4]").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]));

    QStringList listed;
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        if (uids.contains(r.SOPINSTANCE_UID))
            listed << r.TYPE_NAME;
    EXPECT_EQ(listed, (QStringList{"INTRA_ORAL", "INTRA_ORAL"}));
    EXPECT_FALSE(QFileInfo::exists(capture + "/success")) << "the dialog took the mark";
    EXPECT_FALSE(QFileInfo::exists(capture + "/Intra_oral_0000.raw")) << "the import took the capture";
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    // The next acquisition starts with a new dialog.
    commands->DeleteReviewDialog();
    // The pointer d is not used past the delete call. Callers have to ask ReviewDialog() again,
    // which gives null until a new dialog is opened.
    EXPECT_EQ(commands->ReviewDialog(), nullptr);
}

} // namespace
