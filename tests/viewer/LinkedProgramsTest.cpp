// The compare view's and the linked programs' checks of the patient and image selection, and the start of an
// entry's program: a real grid, a recording browser and small stand-in programs that leave a marker file.
#include "RecordingBrowser.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "LinkedPrograms.h"
#include "MessageBox.h"

#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Sets just the type code and the file name; the checks below read nothing else of a row.
IMAGE_TABLE Row(const char* type, const char* file)
{
    IMAGE_TABLE r;
    r.TYPE_CODE = QString::fromLatin1(type);
    r.FILE_NAME = QString::fromLatin1(file);
    return r;
}

// The browser only records what it is asked to open or launch, so a test sees which road a call
// took from its lists and counters. Real processes start only through the scripts made by StandIn.
class LinkedPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDOK; });
        tz::ClearRecordedMessageBoxes();
        grid = std::make_unique<CImageViewWnd>();
        grid->SetBrowser(&browser);
        // Notes the id of each message the grid's hook reports, which lets Sent() tell whether a
        // command got through. TearDown removes the hook before the grid is destroyed.
        grid->m_onWindowProc = [this](UINT m, WPARAM, LPARAM) { messages.push_back(m); };
        // Points to the grid's own configuration, so it must not be used once the grid is gone.
        cfg = grid->Config();
    }
    void TearDown() override
    {
        grid->m_onWindowProc = nullptr;
        grid->m_arrLoaded.clear();  // the test owns its images
        grid.reset();
        tz::SetMessageBoxRecording(false);
    }

    // A stand-in program below the program folder that writes its working folder and argument count to a marker.
    QString StandIn(const QString& name)
    {
        EXPECT_TRUE(QDir(home.path()).mkpath("Viewers"));
        const QString path = home.filePath("Viewers/" + name);
        const QString marker = home.filePath(name + ".marker");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The script fills a .tmp file and renames it at the end, so the marker appears only when
        // both lines are in it. Writing it directly would let WaitForFile return on a half-written
        // file.
        f.write(QStringLiteral("#!/bin/sh\npwd > '%1.tmp'\necho \"$#\" >> '%1.tmp'\nmv '%1.tmp' '%1'\n")
                    .arg(marker)
                    .toUtf8());
        // Closing writes out the script and gives up the write handle; Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        // A newly created file is not executable, so the owner's execute right is added here.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        return marker;
    }
    // Waits in steps of 20 ms that keep the event loop running. The last look at the file also
    // catches one that arrives just as the time runs out.
    static bool WaitForFile(const QString& path, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(path) && t.elapsed() < ms)
            QTest::qWait(20);
        return QFileInfo::exists(path);
    }
    // The count only grows: Entry(4, ...) makes it at least 5 and leaves the entries below as they
    // were. Without a path the entry's stored path is emptied.
    void Entry(int index, int kind, const QString& storedPath = QString())
    {
        cfg->m_nViewerCount = std::max(cfg->m_nViewerCount, index + 1);
        cfg->m_nViewerKind[index] = kind;
        cfg->m_strViewerPath[index] = storedPath;
    }
    bool Sent(UINT message) const { return std::find(messages.begin(), messages.end(), message) != messages.end(); }
    std::vector<tz::MessageBoxCall> Boxes() const { return tz::RecordedMessageBoxes(); }
    // The test keeps ownership and the grid gets a plain pointer, which is why the grid's list is
    // emptied before the grid is destroyed.
    CMedImage* Loaded()
    {
        images.push_back(std::make_unique<CMedImage>());
        grid->m_arrLoaded.push_back(images.back().get());
        return images.back().get();
    }

    // Built before all other members, so TestApp() has run by the time the browser and the grid
    // need it.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    ProgramHome home;
    RecordingBrowser browser;
    std::vector<std::unique_ptr<CMedImage>> images;
    std::unique_ptr<CImageViewWnd> grid;
    CONFIG_INFO* cfg = nullptr;
    std::vector<UINT> messages;
};

} // namespace

TEST_F(LinkedPrograms, CompareChecksThePatientsAndTheLoadedImages)
{
    // The first two rows have a loaded image, so only the number of patients can refuse them; the
    // third has the right number of patients and lacks the image. Only the last row may send the
    // toggle message.
    struct Case {
        int patients;
        bool loaded;
        int section, index;  // the refusal, 0/0 for none
    } cases[] = {
        {2, true, 20, 13},
        {0, true, 20, 12},
        {1, false, 18, 50},
        {1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.patients << " patients, loaded " << c.loaded);
        tz::ClearRecordedMessageBoxes();
        messages.clear();
        grid->m_arrLoaded.clear();
        if (c.loaded)
            Loaded();
        browser.m_selectedPatients = c.patients;
        // The return value is 0 whether the call is refused or not, so the outcome must be read
        // from the message boxes and the sent messages.
        EXPECT_EQ(ToggleCompareView(grid.get(), &browser), 0);
        const auto boxes = Boxes();
        if (c.section) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, GetMultiString(c.section, c.index));
            EXPECT_EQ(boxes[0].caption, GetMultiString(20, 11));
            EXPECT_FALSE(Sent(WM_VIEWER_ONLY_TOGGLE));
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(Sent(WM_VIEWER_ONLY_TOGGLE));
        }
    }
    grid->m_arrLoaded.clear();
}

TEST_F(LinkedPrograms, PlainProgramRunsInItsFolderEvenWithoutAPatient)
{
    const QString marker = StandIn("plain.sh");
    // Kind -1 is a plain program. Its path is stored with a leading dot and backslashes and must
    // be found below the program folder.
    Entry(2, -1, ".\\Viewers\\plain.sh");
    browser.m_selectedPatients = 0;
    EXPECT_EQ(CallLinkedProgram(grid.get(), &browser, 2), 0);
    ASSERT_TRUE(WaitForFile(marker));
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Both sides are made canonical because the shell may report the temporary folder by another
    // name, for instance through a symbolic link.
    EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(), QFileInfo(home.filePath("Viewers")).canonicalFilePath());
    EXPECT_EQ(lines[1], "0");  // no arguments
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(cfg->m_nCur3DViewer, 0);  // a plain program is no viewer choice: the first entry stays
}

TEST_F(LinkedPrograms, RunLinkedProgramPathReportsAMissingProgram)
{
    // An empty path, a missing file below the program folder and a drive path with nothing behind
    // it must all return false.
    EXPECT_FALSE(RunLinkedProgramPath(QString()));
    EXPECT_FALSE(RunLinkedProgramPath(".\\Viewers\\none.sh"));
    EXPECT_FALSE(RunLinkedProgramPath("C:\\Program Files\\Viewer\\viewer.exe"));
    const QString marker = StandIn("direct.sh");
    // The stored form with a drive letter maps below the program folder too.
    ASSERT_TRUE(QDir(home.path()).mkpath("drives/E/v"));
    // The copy still writes the marker of the original, since that path is part of the script's
    // text. So the wait below uses the same marker.
    ASSERT_TRUE(QFile::copy(home.filePath("Viewers/direct.sh"), home.filePath("drives/E/v/direct.sh")));
    QFile::setPermissions(home.filePath("drives/E/v/direct.sh"),
                          QFile::permissions(home.filePath("Viewers/direct.sh")));
    EXPECT_TRUE(RunLinkedProgramPath("E:\\v\\direct.sh"));
    ASSERT_TRUE(WaitForFile(marker));
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The first line is the working folder, which must be the folder of the copy on the mapped
    // drive and not Viewers.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(f.readLine()).trimmed()).canonicalFilePath(),
              QFileInfo(home.filePath("drives/E/v")).canonicalFilePath());
}

TEST_F(LinkedPrograms, ImageKindsFollowTheImageListsAnswers)
{
    const IMAGE_TABLE pano = Row("03", "pano.dcm"), ct = Row("01", "ct.dcm"), photo = Row("06", "photo.jpg");
    // Refusal 15 means that no row of the list suits the kind, 16 that suitable rows exist but
    // none is selected. Kinds 0, 1 and 8 need a CT row, type "01", somewhere in the list, yet they
    // open the selected row even if it is another type, as the pano.dcm case shows.
    struct Case {
        const char* what;
        int kind;
        std::vector<IMAGE_TABLE> rows;
        std::vector<int> selected;
        int refusal;               // 20/n, 0 for none
        const char* openedFile;    // the record Open3DViewer gets, null for none
    } cases[] = {
        {"CT kind, empty list", 0, {}, {}, 15, nullptr},
        {"CT kind, no CT row", 0, {pano, photo}, {}, 15, nullptr},
        {"CT kind, CT rows none selected", 0, {pano, ct}, {}, 16, nullptr},
        {"CT kind, the CT row selected", 8, {pano, ct}, {1}, 0, "ct.dcm"},
        {"CT kind, another row selected", 1, {pano, ct}, {0}, 0, "pano.dcm"},
        {"any kind, none selected", 4, {pano, photo}, {}, 16, nullptr},
        {"any kind, two selected", 3, {ct, pano, photo}, {1, 2}, 0, "pano.dcm"},
        {"any kind, empty list", 6, {}, {}, 15, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tz::ClearRecordedMessageBoxes();
        browser.m_opened3D.clear();
        browser.m_selectedPatients = 1;
        browser.m_imageRows = c.rows;
        browser.m_selectedImageRows = c.selected;
        Entry(1, c.kind, ".\\Viewers\\never.sh");
        // Starts from -1 so that the 1 expected below must have been stored by this call, also in
        // the refused cases.
        cfg->m_nCur3DViewer = -1;
        EXPECT_EQ(CallLinkedProgram(grid.get(), &browser, 1), 0);
        EXPECT_EQ(cfg->m_nCur3DViewer, 1);
        const auto boxes = Boxes();
        if (c.refusal) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, GetMultiString(20, c.refusal));
            EXPECT_EQ(boxes[0].caption, GetMultiString(20, 14));
            EXPECT_TRUE(browser.m_opened3D.empty());
        } else {
            EXPECT_TRUE(boxes.empty());
            ASSERT_EQ(browser.m_opened3D.size(), 1u);
            EXPECT_EQ(browser.m_opened3D[0].record.FILE_NAME, c.openedFile);
            EXPECT_EQ(browser.m_opened3D[0].kind, c.kind);
            EXPECT_TRUE(browser.m_opened3D[0].fromLinkButton);
        }
    }
    // The calls leave this folder below the program folder; the test does not create it itself.
    EXPECT_TRUE(QDir(home.filePath("TempDown")).exists());
}

TEST_F(LinkedPrograms, TwoSelectedRowsAskTheListForTheFirst)
{
    browser.m_selectedPatients = 1;
    browser.m_imageRows = {Row("05", "a.dcm"), Row("03", "b.dcm"), Row("04", "c.dcm")};
    // The first selected row is the first in the order of selection, not the topmost: {2, 0} gives
    // row 2, which is c.dcm.
    browser.m_selectedImageRows = {2, 0};
    Entry(0, 3);
    CallLinkedProgram(grid.get(), &browser, 0);
    ASSERT_EQ(browser.m_imageQueries.size(), 1u);
    // Kind 3 is not limited to CT, so the list is asked once, for any image type, with the row
    // index taken from the selection.
    EXPECT_FALSE(browser.m_imageQueries[0].ct);
    EXPECT_EQ(browser.m_imageQueries[0].index, 2);
    ASSERT_EQ(browser.m_opened3D.size(), 1u);
    EXPECT_EQ(browser.m_opened3D[0].record.FILE_NAME, "c.dcm");
}

TEST_F(LinkedPrograms, PatientSelectionIsCheckedForEveryKindButThePlainProgram)
{
    for (int kind : {0, 3, 5, 7, 9}) {
        for (int patients : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " patients " << patients);
            tz::ClearRecordedMessageBoxes();
            browser.m_selectedPatients = patients;
            // A CT row is present and selected, so the number of patients is the only thing left
            // to refuse the call.
            browser.m_imageRows = {Row("01", "ct.dcm")};
            browser.m_selectedImageRows = {0};
            Entry(4, kind, ".\\Viewers\\never.sh");
            CallLinkedProgram(grid.get(), &browser, 4);
            const auto boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, GetMultiString(20, patients == 0 ? 12 : 13));
            EXPECT_EQ(boxes[0].caption, GetMultiString(20, 11));
            // The entry becomes the current viewer even though the call is refused.
            EXPECT_EQ(cfg->m_nCur3DViewer, 4);
        }
    }
    // After all ten refusals nothing was opened or launched, and the image list was never asked:
    // the patient check comes before any question about images.
    EXPECT_TRUE(browser.m_opened3D.empty());
    EXPECT_EQ(browser.m_dArivLaunches, 0);
    EXPECT_EQ(browser.m_teskCephLaunches, 0);
    EXPECT_TRUE(browser.m_imageQueries.empty());
}

TEST_F(LinkedPrograms, CephalometricKindsRunTheirLaunchersOtherKindsTheProgram)
{
    browser.m_selectedPatients = 1;  // no image rows: the launchers choose their own
    Entry(0, 5);
    Entry(1, 7);
    // Kind 5 goes to one launcher and kind 7 to the other. Each counter is checked after its own
    // call, so swapped launchers would be noticed.
    CallLinkedProgram(grid.get(), &browser, 0);
    EXPECT_EQ(browser.m_dArivLaunches, 1);
    EXPECT_EQ(browser.m_teskCephLaunches, 0);
    CallLinkedProgram(grid.get(), &browser, 1);
    EXPECT_EQ(browser.m_teskCephLaunches, 1);
    EXPECT_EQ(cfg->m_nCur3DViewer, 1);
    EXPECT_TRUE(Boxes().empty());

    const QString marker = StandIn("other.sh");
    Entry(3, 9, ".\\Viewers\\other.sh");
    CallLinkedProgram(grid.get(), &browser, 3);
    // Kind 9 needs a patient but no image: with an empty image list it still starts its program,
    // and unlike a plain program it becomes the current viewer.
    EXPECT_TRUE(WaitForFile(marker));
    EXPECT_EQ(cfg->m_nCur3DViewer, 3);
    EXPECT_TRUE(browser.m_opened3D.empty());
}

TEST_F(LinkedPrograms, ProjectionGridOpensTheCurrentThumbnailsProject)
{
    CMedImage* image = Loaded();
    image->m_strFileName = "proj_0007.dcm";
    browser.m_thumbs = {image};
    browser.m_current = 0;
    browser.m_selectedPatients = 0;  // no patient check on this road
    grid->m_nViewMode = kModeCtProjection;
    // These kinds lead to the 3D viewer or to a launcher elsewhere. In the projection view each of
    // them opens the project of the current thumbnail instead, found by its file name.
    for (int kind : {0, 3, 5}) {
        SCOPED_TRACE(kind);
        browser.m_openedProjects.clear();
        Entry(2, kind);
        CallLinkedProgram(grid.get(), &browser, 2);
        ASSERT_EQ(browser.m_openedProjects.size(), 1u);
        EXPECT_EQ(browser.m_openedProjects[0], "proj_0007.dcm");
        EXPECT_EQ(cfg->m_nCur3DViewer, 2);
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(browser.m_opened3D.empty());
    EXPECT_EQ(browser.m_dArivLaunches, 0);

    // Without a current thumbnail the usual checks apply.
    browser.m_current = -1;
    // Entry 2 still has kind 5 from the last pass and no patient is selected, so the call now ends
    // at the usual patient message, 20/12.
    browser.m_openedProjects.clear();
    CallLinkedProgram(grid.get(), &browser, 2);
    EXPECT_TRUE(browser.m_openedProjects.empty());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, GetMultiString(20, 12));
    // Drops the browser's plain pointer to an image that the fixture owns and will free.
    browser.m_thumbs.clear();
}
