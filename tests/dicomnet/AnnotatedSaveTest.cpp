// Image > Save: annotated copies and replaced sources against the test server, read back with dcmdump and pydicom.
#include "SaveTestCommon.h"

#include "AnnotatedSave.h"
#include "CThumb.h"
#include "DicomOutput.h"

#include <QRegularExpression>

using namespace savetest;

namespace {

// ---------------------------------------------------------------- names

TEST(AnnotatedSaveNames, CopyAndCompanionPathsChangeOnlyTheExtension)
{
    // copy is the annotated copy expected for the time 103015; an empty jpeg means that the source
    // has no companion.
    struct Case {
        const char* source;
        const char* copy;
        const char* jpeg;
    };
    // The extension is matched without regard to case and kept as written in the copy, while the
    // companion gets a lower-case .jpg. Only an extension at the end of the file name counts: a
    // dot in a folder name is ignored, and a file named just ".dcm" has none, so its copy becomes
    // ".dcm_103015.dcm".
    const Case cases[] = {
        {"/store/P1/pano.dcm", "/store/P1/pano_103015.dcm", "/store/P1/pano.jpg"},
        {"/store/P1/PANO.DCM", "/store/P1/PANO_103015.DCM", "/store/P1/PANO.jpg"},
        // "dcm" elsewhere in the path stays where it is
        {"/dcm/dcmstore/P1dcm/xdcm.dcm", "/dcm/dcmstore/P1dcm/xdcm_103015.dcm", "/dcm/dcmstore/P1dcm/xdcm.jpg"},
        {"C:\\dcm\\P1\\a.b.dcm", "C:\\dcm\\P1\\a.b_103015.dcm", "C:\\dcm\\P1\\a.b.jpg"},
        // a file that is no .dcm never has its copy land on itself, and has no companion
        {"/store/P1/face.jpg", "/store/P1/face_103015.dcm", ""},
        {"/store/P1.d/noext", "/store/P1.d/noext_103015.dcm", ""},
        {"/store/P1/.dcm", "/store/P1/.dcm_103015.dcm", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnnotatedCopyPath(QLatin1String(c.source), QStringLiteral("103015")), QLatin1String(c.copy))
            << c.source;
        EXPECT_EQ(CompanionJpegPath(QLatin1String(c.source)), QLatin1String(c.jpeg)) << c.source;
    }
}

TEST(AnnotatedSaveNames, SuffixDateTextAndSpacing)
{
    // A UID component may not start with a zero unless it is the single digit 0, so leading zeros
    // go: 093015 gives .93015, and 000000 keeps one digit as .0.
    const std::pair<const char*, const char*> suffixes[] = {
        {"103015", ".103015"}, {"093015", ".93015"}, {"000507", ".507"}, {"000000", ".0"}, {"100000", ".100000"}};
    for (const auto& [time, suffix] : suffixes)
        EXPECT_EQ(AnnotatedUidSuffix(QLatin1String(time)), QLatin1String(suffix)) << time;

    EXPECT_EQ(SourceDateText("20240105", "101500"), "2024-01-05 10:15:00");
    // A time of four digits gets 00 as its seconds: "0915" becomes 09:15:00. Without a date the
    // whole text is empty, even when there is a time.
    EXPECT_EQ(SourceDateText("20240105", "0915"), "2024-01-05 09:15:00");
    EXPECT_EQ(SourceDateText("", "101500"), "");

    // Of two values the first goes to X and the second to Y; a single value serves both, and an
    // empty text gives zeros. The results have five decimals, so "0.1" becomes 0.10000.
    const std::tuple<const char*, const char*, const char*> spacings[] = {
        {"0.12500\\0.25000", "0.12500", "0.25000"},
        {"0.1", "0.10000", "0.10000"},
        {"12.5\\12.5", "12.50000", "12.50000"},
        {"", "0.00000", "0.00000"},
    };
    for (const auto& [text, x, y] : spacings) {
        QString gotX, gotY;
        RowPixelSpacing(QLatin1String(text), &gotX, &gotY);
        EXPECT_EQ(gotX, QLatin1String(x)) << text;
        EXPECT_EQ(gotY, QLatin1String(y)) << text;
    }
}

// ---------------------------------------------------------------- against the server

using AnnotatedSave = SaveGrid;

TEST_F(AnnotatedSave, TwoPanesGiveCopiesAndRowsWithTheNextNumbers)
{
    const QString study = QStringLiteral("1.2.826.0.1.3680043.9.7777.100");
    Stored a = MakeStored("pano1.dcm", "1.2.826.0.1.3680043.9.7777.1", study, "4");
    Stored b = MakeStored("pano2.dcm", "1.2.826.0.1.3680043.9.7777.2", study, "7");
    // Its number 40 belongs to another study, so it must not push the next number to 41.
    MakeStored("other.dcm", "1.2.826.0.1.3680043.9.7777.3", QStringLiteral("1.2.826.0.1.3680043.9.7777.999"), "40");
    CMedImage* first = Show(a, 0);
    ASSERT_NE(first, nullptr);
    Mark(first);
    ASSERT_NE(Show(b, 3), nullptr);  // no marks: saved after the question
    const int rowsBefore = ImageRows();
    const size_t loadedBefore = grid->m_arrLoaded.size();

    ASSERT_TRUE(SaveAnnotatedImage(grid.get())) << BoxTexts();

    // The question comes once although two panes are saved: it is asked for the pane without
    // marks, and the fixture's answer lets the save go on.
    EXPECT_EQ(BoxesWithText(GetMultiString(19, 4)), 1) << BoxTexts();
    const QString copies[] = {store.filePath("P1/pano1_103015.dcm"), store.filePath("P1/pano2_103015.dcm")};
    const Stored* sources[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        const QString& copy = copies[i];
        ASSERT_TRUE(QFileInfo::exists(copy)) << copy.toStdString();
        const QString uid = Element(copy, "0008,0018");
        // Of the three UIDs only the instance's is new; study and series stay those of the source,
        // so the copy joins the same series. The suffix is the fixture's clock time, 10:30:15,
        // which also names the file.
        EXPECT_TRUE(uid.endsWith(".103015")) << uid.toStdString();
        EXPECT_NE(uid, sources[i]->row.SOPINSTANCE_UID);
        EXPECT_TRUE(ComponentsValid(uid)) << uid.toStdString();
        EXPECT_EQ(Element(copy, "0020,000d"), study);
        EXPECT_EQ(Element(copy, "0020,000e"), sources[i]->row.SERIES_UID);
        EXPECT_EQ(Element(copy, "0020,0013"), QString::number(8 + i));  // the study's highest (7) plus one, then two
        // File and row get the date of the save. The source's own date goes into MEMO when
        // AnnoSaveDateOri is set, which it is not here, so MEMO is expected empty below.
        EXPECT_EQ(Element(copy, "0008,0020"), "20250602");
        // the row names what the file holds
        EXPECT_EQ(Column(uid, "STUDY_UID"), study);
        EXPECT_EQ(Column(uid, "SERIES_UID"), sources[i]->row.SERIES_UID);
        EXPECT_EQ(Column(uid, "PATIENT_ID"), "P1");
        EXPECT_EQ(Column(uid, "SERIES_NUM"), Element(copy, "0020,0011"));
        EXPECT_EQ(Column(uid, "IMAGE_NUM"), QString::number(8 + i));
        EXPECT_EQ(Column(uid, "FILE_NAME"), QFileInfo(copy).fileName());
        EXPECT_EQ(Column(uid, "FILE_PATH"), "P1\\");
        EXPECT_EQ(Column(uid, "STORAGE_NUM"), "0");
        EXPECT_EQ(Column(uid, "TYPE_CODE"), "03");
        EXPECT_EQ(Column(uid, "TYPE_CODE_SUB"), "00");
        EXPECT_EQ(Column(uid, "STUDY_DATE"), "20250602");
        EXPECT_EQ(Column(uid, "STUDY_TIME"), "103015");
        EXPECT_EQ(Column(uid, "MODALITY"), Element(copy, "0008,0060"));
        EXPECT_EQ(Column(uid, "EXAMNAME"), Element(copy, "0008,1030"));
        EXPECT_EQ(Column(uid, "MEMO"), "");
        EXPECT_EQ(Column(uid, "PIXELSPACING_X"), "0.12500");
        EXPECT_EQ(Column(uid, "PIXELSPACING_Y"), "0.25000");
        // the new row went to the image list
        ASSERT_EQ(browser.m_listed.size(), 2u);
        EXPECT_EQ(browser.m_listed[size_t(i)].SOPINSTANCE_UID, uid);
        EXPECT_EQ(browser.m_listed[size_t(i)].TYPE_NAME, "PANORAMA");  // joined with its image_type row
    }
    // ... to the load list and the grid, and the strip shows the last one
    EXPECT_EQ(grid->m_LoadList.back().FILE_NAME, QFileInfo(copies[1]).fileName());
    EXPECT_EQ(ImageRows(), rowsBefore + 2);
    EXPECT_EQ(grid->m_arrLoaded.size(), loadedBefore + 2);
    EXPECT_EQ(browser.m_thumbs.back()->m_Info.SOPInstanceUID, Element(copies[1], "0008,0018"));
    // the mark is burned into the first copy only; the ramp around it is untouched
    const QStringList red = PixelOf(copies[0], 20, 40).split(',');
    ASSERT_EQ(red.size(), 3) << red.join(',').toStdString();
    EXPECT_GT(red[0].toInt(), 200);
    EXPECT_LT(red[1].toInt(), 60);
    // The second copy is written in colour too, with three values for the pixel; equal red and
    // green mean plain grey without a mark.
    const QStringList plain = PixelOf(copies[1], 20, 40).split(',');
    ASSERT_EQ(plain.size(), 3);
    EXPECT_EQ(plain[0], plain[1]);
    // the sources and their rows are as they were; the closing box and its timer
    EXPECT_EQ(Column(a.row.SOPINSTANCE_UID, "IMAGE_NUM"), "4");
    EXPECT_EQ(BoxesWithText(GetMultiString(20, 62)), 1);
    EXPECT_TRUE(grid->HasTimer(1));
}

TEST_F(AnnotatedSave, EmptyStudyBeforeTenGivesNumberOneAValidUidAndTheSourceDateMemo)
{
    // An hour below ten tells the two forms of the time apart: the file name and STUDY_TIME keep
    // 090507, while the UID suffix drops the zero.
    SetClock(QTime(9, 5, 7));
    Ini("SETTING", "AnnoSaveDateOri", "1");
    // The stored image has an empty number, so the study has no highest number to count from and
    // the copy starts at 1.
    Stored a = MakeStored("early.dcm", "1.2.826.0.1.3680043.9.7777.11", "1.2.826.0.1.3680043.9.7777.110", "");
    CMedImage* image = Show(a, 1);
    ASSERT_NE(image, nullptr);
    Mark(image);
    ASSERT_TRUE(SaveAnnotatedImage(grid.get())) << BoxTexts();
    const QString copy = store.filePath("P1/early_090507.dcm");
    ASSERT_TRUE(QFileInfo::exists(copy));
    const QString uid = Element(copy, "0008,0018");
    EXPECT_TRUE(uid.endsWith(".90507")) << uid.toStdString();
    EXPECT_TRUE(ComponentsValid(uid)) << uid.toStdString();
    EXPECT_EQ(Element(copy, "0020,0013"), "1");
    EXPECT_EQ(Column(uid, "IMAGE_NUM"), "1");
    EXPECT_EQ(Column(uid, "MEMO"), "2024-01-05 10:15:00");
    EXPECT_EQ(Column(uid, "STUDY_DATE"), "20250602");
    EXPECT_EQ(Column(uid, "STUDY_TIME"), "090507");
}

TEST_F(AnnotatedSave, ReplacingKeepsTheRowsAndGivesThemTheFilesNewUids)
{
    // With AnnoSave set to 1 the save writes over the source files instead of adding copies, so
    // the rows are changed and none is inserted.
    Ini("SETTING", "AnnoSave", "1");
    const QString study = QStringLiteral("1.2.826.0.1.3680043.9.7777.200");
    Stored a = MakeStored("r1.dcm", "1.2.826.0.1.3680043.9.7777.21", study, "2");
    Stored b = MakeStored("r2.dcm", "1.2.826.0.1.3680043.9.7777.22", study, "5");
    CMedImage* first = Show(a, 0);
    CMedImage* second = Show(b, 1);
    ASSERT_TRUE(first && second);
    Mark(first);
    Mark(second);
    // The image list is filled by hand so that the new UIDs can be checked there as well as in the
    // database, the load list and the images.
    browser.m_listed = {a.row, b.row};
    const int rowsBefore = ImageRows();
    ASSERT_NE(first->m_pThumb, nullptr);
    // QImage shares its data until one side changes, so this copy keeps the old picture when the
    // thumbnail is redrawn or replaced.
    const QImage thumbBefore = first->m_pThumb->m_bitmap;

    ASSERT_TRUE(SaveAnnotatedImage(grid.get())) << BoxTexts();

    EXPECT_EQ(ImageRows(), rowsBefore);
    const Stored* sources[] = {&a, &b};
    CMedImage* images[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const Stored& s = *sources[i];
        const QString uid = Element(s.path, "0008,0018");
        EXPECT_TRUE(uid.endsWith(".103015")) << uid.toStdString();
        EXPECT_NE(uid, s.row.SOPINSTANCE_UID);
        // every replaced image of the command carries the study's highest number plus one
        EXPECT_EQ(Element(s.path, "0020,0013"), "6");
        // the row now names the file's identity and keeps its own number
        EXPECT_EQ(Column(s.row.SOPINSTANCE_UID, "FILE_NAME"), "<none>");
        // The old UID no longer finds a row, and the new one finds the row with the old file name,
        // so the row was changed in place. Numbers now differ between the two: the rows keep 2 and
        // 5, both files say 6.
        EXPECT_EQ(Column(uid, "FILE_NAME"), s.row.FILE_NAME);
        EXPECT_EQ(Column(uid, "IMAGE_NUM"), s.row.IMAGE_NUM);
        EXPECT_EQ(images[i]->m_Info.SOPInstanceUID, uid);
        EXPECT_EQ(grid->m_LoadList[size_t(i)].SOPINSTANCE_UID, uid);
        EXPECT_EQ(browser.m_listed[size_t(i)].SOPINSTANCE_UID, uid);
        EXPECT_FALSE(QFileInfo::exists(AnnotatedCopyPath(s.path, "103015")));
        EXPECT_TRUE(QFileInfo::exists(CompanionJpegPath(s.path)));
        const QStringList red = PixelOf(s.path, 20, 40).split(',');
        ASSERT_EQ(red.size(), 3);
        EXPECT_GT(red[0].toInt(), 200);
        EXPECT_LT(red[1].toInt(), 60);
    }
    // the image's own strip entry shows the replaced picture with its mark, and names the new UID
    ASSERT_NE(first->m_pThumb, nullptr);
    const QImage thumbAfter = first->m_pThumb->m_bitmap;
    EXPECT_NE(thumbAfter, thumbBefore);
    // The mark is scaled down with the picture, so its exact place and colour are not fixed; a
    // pixel counts when its red exceeds its green by more than 80. Grey pixels have equal channels
    // and never count.
    int reddish = 0;
    for (int y = 0; y < thumbAfter.height(); ++y)
        for (int x = 0; x < thumbAfter.width(); ++x) {
            const QColor c = thumbAfter.pixelColor(x, y);
            reddish += c.red() > c.green() + 80 ? 1 : 0;
        }
    EXPECT_GT(reddish, 0);
    EXPECT_EQ(first->m_pThumb->m_strSopInstanceUid, first->m_Info.SOPInstanceUID);
    EXPECT_EQ(BoxesWithText(GetMultiString(20, 62)), 1);
}

// Failures once the source has been moved aside: the source comes back byte for byte and its row keeps its UID.
TEST_F(AnnotatedSave, AFailureAfterTheSourceMovedPutsItBack)
{
    Ini("SETTING", "AnnoSave", "1");
    struct Case {
        const char* name;
        std::function<void(SaveGrid&, CMedImage*)> breakIt;
        QString text;
    };
    // Releasing the image leaves no picture to write. The trigger instead makes the server refuse
    // the row's new UID, and the server's message is expected after the program's own text in the
    // box.
    const Case cases[] = {
        {"image not made",
         [](SaveGrid&, CMedImage* image) { image->ReleaseImage(false); },
         GetMultiString(19, 5)},
        {"row not renamed",
         [](SaveGrid& f, CMedImage*) {
             ASSERT_TRUE(f.sdb.Exec(QStringLiteral(
                 "CREATE TRIGGER keep_uid BEFORE UPDATE ON image FOR EACH ROW "
                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'rows are frozen'")))
                 << f.sdb.db.GetDBErrorText().toStdString();
         },
         GetMultiString(19, 130) + QStringLiteral("rows are frozen")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tz::ClearRecordedMessageBoxes();
        // The counter gives each case its own UID and file, so what an earlier case left behind
        // cannot satisfy the checks.
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.3%1").arg(n);
        Stored s = MakeStored(QStringLiteral("f%1.dcm").arg(n), uid, uid + QStringLiteral(".0"), "3");
        grid->UnbindAllPanes();
        Layout(2, 2);
        CMedImage* image = Show(s, 0);
        ASSERT_NE(image, nullptr);
        Mark(image);
        // Taken before the failure is set up. An equal hash afterwards proves the content is back,
        // which the box alone would not; the file and its row must also still agree on the old
        // UID.
        const QByteArray before = Sha(s.path);
        c.breakIt(*this, image);

        EXPECT_FALSE(SaveAnnotatedImage(grid.get()));

        EXPECT_EQ(BoxesWithText(c.text), 1) << BoxTexts();
        EXPECT_EQ(Sha(s.path), before);
        EXPECT_EQ(Element(s.path, "0008,0018"), uid);
        EXPECT_EQ(Column(uid, "FILE_NAME"), s.row.FILE_NAME);
        EXPECT_FALSE(QFileInfo::exists(AnnotatedCopyPath(s.path, "103015")));
        EXPECT_EQ(BoxesWithText(GetMultiString(20, 62)), 0);
        ++n;
    }
    // The trigger belongs to the table and outlasts the loop; while it exists, no image row can be
    // updated.
    sdb.Exec(QStringLiteral("DROP TRIGGER IF EXISTS keep_uid"));
}

TEST_F(AnnotatedSave, AFailedNumberQueryTouchesNoFile)
{
    Ini("SETTING", "AnnoSave", "1");
    Stored s = MakeStored("q.dcm", "1.2.826.0.1.3680043.9.7777.41", "1.2.826.0.1.3680043.9.7777.410", "1");
    CMedImage* image = Show(s, 0);
    ASSERT_NE(image, nullptr);
    Mark(image);
    const QByteArray before = Sha(s.path);
    const QString jpeg = CompanionJpegPath(s.path);
    // Both hashes are taken before the column goes. The column in turn is dropped only after the
    // image is stored with its number and shown, so that the save's number query is the step that
    // fails.
    const QByteArray jpegBefore = Sha(jpeg);
    // the server answers the number query with an error
    ASSERT_TRUE(sdb.Exec(QStringLiteral("ALTER TABLE image DROP COLUMN IMAGE_NUM")));

    EXPECT_FALSE(SaveAnnotatedImage(grid.get()));

    // One box and no more, as the save stops at the failed query. Its text begins with the
    // program's own sentence and includes the server's error, which names the column.
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u) << BoxTexts();
    EXPECT_TRUE(tz::RecordedMessageBoxes()[0].text.startsWith(GetMultiString(20, 23)));
    EXPECT_TRUE(tz::RecordedMessageBoxes()[0].text.contains(QStringLiteral("IMAGE_NUM")));
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].caption, GetMultiString(20, 22));
    EXPECT_EQ(Sha(s.path), before);
    EXPECT_EQ(Sha(jpeg), jpegBefore);
    EXPECT_FALSE(QFileInfo::exists(AnnotatedCopyPath(s.path, "103015")));
}

TEST_F(AnnotatedSave, ACopyThatCannotBeWrittenOrRegisteredLeavesNoRowAndNoFile)
{
    // copyIsDirectory says whether the test itself put a folder at the copy's path, which must
    // still be there after the save has failed.
    struct Case {
        const char* name;
        std::function<void(SaveGrid&, const QString& copy)> breakIt;
        QString text;
        bool copyIsDirectory;
    };
    // A folder with the copy's name makes the path impossible to write as a file. In the second
    // case the insert trigger refuses the row, and no copy may remain without one.
    const Case cases[] = {
        {"target unwritable", [](SaveGrid&, const QString& copy) { ASSERT_TRUE(QDir().mkpath(copy)); },
         GetMultiString(19, 5), true},
        {"row refused",
         [](SaveGrid& f, const QString&) {
             ASSERT_TRUE(f.sdb.Exec(QStringLiteral(
                 "CREATE TRIGGER no_rows BEFORE INSERT ON image FOR EACH ROW "
                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no new rows'")));
         },
         GetMultiString(19, 130) + QStringLiteral("no new rows"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tz::ClearRecordedMessageBoxes();
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.5%1").arg(n);
        Stored s = MakeStored(QStringLiteral("c%1.dcm").arg(n), uid, uid + QStringLiteral(".0"), "1");
        grid->UnbindAllPanes();
        Layout(2, 2);
        CMedImage* image = Show(s, 2);
        ASSERT_NE(image, nullptr);
        Mark(image);
        const QString copy = AnnotatedCopyPath(s.path, "103015");
        c.breakIt(*this, copy);
        // Counted after the source was stored and the failure set up, so a difference can come
        // only from the save.
        const int rows = ImageRows();
        const size_t listed = browser.m_listed.size();

        EXPECT_FALSE(SaveAnnotatedImage(grid.get()));

        EXPECT_EQ(BoxesWithText(c.text), 1) << BoxTexts();
        EXPECT_EQ(ImageRows(), rows);
        EXPECT_EQ(browser.m_listed.size(), listed);
        EXPECT_EQ(QFileInfo(copy).isDir(), c.copyIsDirectory);
        // The folder and the file are asked for separately, because a plain test for existence
        // would be true for the folder of the first case.
        EXPECT_FALSE(QFileInfo(copy).isFile());
        ++n;
    }
    sdb.Exec(QStringLiteral("DROP TRIGGER IF EXISTS no_rows"));
}

TEST_F(AnnotatedSave, MigrationStateFBecomesPAfterASave)
{
    // The save turns F into P and leaves N alone; the second round catches a save that sets P
    // without looking at the state.
    for (const char* state : {"F", "N"}) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(sdb.Exec(QStringLiteral("UPDATE patient SET MIGRATE_STATE = ? WHERE PATIENT_ID = 'P1'"),
                             {QLatin1String(state)}));
        // The state is held twice, in the patient table and in the browser's list. Both start
        // equal here, and both are checked after the save.
        browser.m_patients[0].MIGRATE_STATE = QLatin1String(state);
        // A UID takes digits and dots only, so the letter is turned into 1 or 2; the file name can
        // hold it as it is.
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.6%1").arg(QLatin1String(state) == "F" ? 1 : 2);
        Stored s = MakeStored(QStringLiteral("m%1.dcm").arg(QLatin1String(state)), uid, uid + ".0", "1");
        grid->UnbindAllPanes();
        Layout(1, 1);
        CMedImage* image = Show(s, 0);
        ASSERT_NE(image, nullptr);
        Mark(image);
        ASSERT_TRUE(SaveAnnotatedImage(grid.get())) << BoxTexts();
        const QString expected = QLatin1String(state) == "F" ? QStringLiteral("P") : QStringLiteral("N");
        EXPECT_EQ(sdb.Value(QStringLiteral("SELECT MIGRATE_STATE FROM patient WHERE PATIENT_ID = 'P1'")), expected);
        EXPECT_EQ(browser.m_patients[0].MIGRATE_STATE, expected);
    }
}

TEST_F(AnnotatedSave, RemoveAnnotationClearsThePanesOnlyAfterEveryPaneWasSaved)
{
    Ini("SAVE", "RemoveAnnotation", "1");
    const QString study = QStringLiteral("1.2.826.0.1.3680043.9.7777.700");
    Stored a = MakeStored("ra.dcm", "1.2.826.0.1.3680043.9.7777.71", study, "1");
    Stored b = MakeStored("rb.dcm", "1.2.826.0.1.3680043.9.7777.72", study, "2");
    CMedImage* first = Show(a, 0);
    CMedImage* second = Show(b, 1);
    ASSERT_TRUE(first && second);
    Mark(first);
    Mark(second);
    ASSERT_TRUE(SaveAnnotatedImage(grid.get())) << BoxTexts();
    // Both copies must hold the mark: clearing the panes right after the first save would leave
    // the second copy plain.
    for (const QString& copy : {store.filePath("P1/ra_103015.dcm"), store.filePath("P1/rb_103015.dcm")}) {
        const QStringList red = PixelOf(copy, 20, 40).split(',');
        ASSERT_EQ(red.size(), 3) << copy.toStdString();
        EXPECT_GT(red[0].toInt(), 200) << copy.toStdString();
        EXPECT_LT(red[1].toInt(), 60) << copy.toStdString();
    }
    EXPECT_EQ(first->GetAnnotationMarkCount(), 0);
    EXPECT_EQ(second->GetAnnotationMarkCount(), 0);
    EXPECT_TRUE(first->m_AnnotationIds.isEmpty());
}

TEST_F(AnnotatedSave, RefusalsAndSkips)
{
    Stored s = MakeStored("s.dcm", "1.2.826.0.1.3680043.9.7777.81", "1.2.826.0.1.3680043.9.7777.810", "1");
    CMedImage* image = Show(s, 0);
    ASSERT_NE(image, nullptr);
    const int rows = ImageRows();
    const QString copy = AnnotatedCopyPath(s.path, "103015");

    // no marks and the answer No: the pane is skipped, nothing is confirmed
    boxes = std::make_unique<RecordBoxes>(IDNO);
    // A skipped pane is no failure, so the result is true, as it is with no pane selected at the
    // end. The refusal for authority level 0 returns false.
    EXPECT_TRUE(SaveAnnotatedImage(grid.get()));
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u) << BoxTexts();
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(19, 4));
    // The low four bits of the type hold the button set; the mask leaves out the flags for icon
    // and default button.
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].type & 0xF, MB_YESNO);
    EXPECT_FALSE(QFileInfo::exists(copy));

    // authority level 0
    boxes = std::make_unique<RecordBoxes>(IDYES);
    // With a mark the pane needs no question, so the one box that follows is the refusal.
    Mark(image);
    grid->Config()->m_nAuthority = 0;
    EXPECT_FALSE(SaveAnnotatedImage(grid.get()));
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(20, 25));
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].caption, GetMultiString(20, 24));
    EXPECT_FALSE(QFileInfo::exists(copy));

    // no selected pane: nothing saved, nothing shown
    tz::ClearRecordedMessageBoxes();
    // Authority goes back to 1 first; otherwise the refusal would hide what an unselected pane
    // does.
    grid->Config()->m_nAuthority = 1;
    grid->Pane(0)->m_bActive = false;
    EXPECT_TRUE(SaveAnnotatedImage(grid.get()));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(ImageRows(), rows);
}

TEST_F(AnnotatedSave, TheGridCommandsReachTheSave)
{
    Stored s = MakeStored("cmd.dcm", "1.2.826.0.1.3680043.9.7777.91", "1.2.826.0.1.3680043.9.7777.910", "1");
    CMedImage* image = Show(s, 0);
    ASSERT_NE(image, nullptr);
    Mark(image);
    InstallDicomOutput(grid.get());
    ASSERT_TRUE(grid->OnCommand(kCmdSaveImage));
    EXPECT_TRUE(QFileInfo::exists(store.filePath("P1/cmd_103015.dcm")));
    // The name and the UID suffix come from the clock, so a second save at the same time would
    // lead to the same path; moving the time on gives the second copy a file of its own.
    SetClock(QTime(11, 0, 1));
    grid->SaveAnnotatedImage();  // the toolbar's Draw > Save
    EXPECT_TRUE(QFileInfo::exists(store.filePath("P1/cmd_110001.dcm")));
}

} // namespace
