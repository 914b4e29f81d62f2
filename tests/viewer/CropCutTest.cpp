// The cut of crop frames into intra-oral images: each piece a DICOM file under MULTI_2D (checked by dciodvfy and
// pydicom) and an image row, in the source image's patient's folder; deleted slots, refused patients, failed
// inserts and the UID limits.
#include "MeasureFixture.h"

#include "AppConfig.h"
#include "CropGeometry.h"
#include "DicomUid.h"
#include "IAPController.h"
#include "PatientData.h"

#include <QDirIterator>
#include <set>

namespace {

// Lays crop frames over a displayed source image, cuts them with a right press and compares what
// the cut leaves on disk, in the image and patient tables, in the pane and in the browser. The
// fixture stores one 1800 by 700 image, selects its patient and shows the image in a pane. A test
// then creates frames and sends the press through a helper that aims at the overlay's current
// object, so frames have to exist first. Files are read back with dciodvfy and this pydicom
// script, whose print order the first test indexes; rows are read back by type code '05', which
// leaves out the source row.
const char* kReadPieces = R"PY(
import sys, pydicom
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    px = ds.pixel_array
    print(ds.SOPInstanceUID, ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.PatientID, ds.Modality,
          ds.BitsAllocated, ds.SamplesPerPixel, px.shape[1], px.shape[0])
)PY";

struct CropCut : MeasureFixture {
    CImageWnd* pane = nullptr;
    CMedImage* image = nullptr;
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.60");

    // The order matters: the patient and the selection come first, then the file, then its row,
    // and only then can the image be loaded by its UID and shown. PATIENT_MATCH starts at N so
    // that a test can tell whether a cut changed it to Y, and the tab starts at 5 so that the
    // switch to tab 0 is visible.
    void SetUp() override
    {
        MeasureFixture::SetUp();
        PATIENT_TABLE p;
        p.PATIENT_ID = QStringLiteral("P1");
        p.PATIENT_NAME = QStringLiteral("Crop^Patient");
        p.PATIENT_SEX = QStringLiteral("F");
        p.PATIENT_BIRTH_DATE = QStringLiteral("19800101");
        p.PATIENT_MATCH = QStringLiteral("N");
        ASSERT_TRUE(InsertPatient(db, p, QStringLiteral("2024-01-01 10:00:00"))) << db.GetDBErrorText().toStdString();
        browser.m_selectedPatients = 1;
        browser.m_selectedPatient = p;
        browser.m_tab = 5;
        // The pixel spacing of 0.1 mm ties frame sizes to pixels: a frame of 310 by 410 pixels
        // covers 31 by 41 mm. The study date and time are those the pieces are expected to
        // inherit.
        Dicom(uid, 1800, 700, {QStringLiteral("(0028,0030)=0.1\\0.1"), QStringLiteral("(0010,0020)=P1"),
                               QStringLiteral("(0008,0020)=20230405"), QStringLiteral("(0008,0030)=081122")});
        Row(uid, QStringLiteral("03"));
        // No WHERE clause is needed, as the source image has the only row at this point. The row
        // then agrees with the date and time written into the file.
        ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE image SET STUDY_DATE='20230405', STUDY_TIME='081122'")));
        image = Load(uid, QStringLiteral("03"));
        ASSERT_NE(image, nullptr);
        pane = ShowAtImageSize(image, 1800, 700);
        // At zoom 1 one screen pixel is one image pixel. The frame sizes and positions expected
        // below are plain pixel numbers that rest on this.
        ASSERT_DOUBLE_EQ(image->m_dZoom, 1.0);
    }
    void TearDown() override
    {
        // The UID root outlives the fixture object, so a root set by one test would otherwise
        // carry over into the next.
        tz::SetUidRoot(QString());
        MeasureFixture::TearDown();
    }

    QString PatientFolder() const { return store.filePath(QStringLiteral("MULTI_2D/P1")); }
    // A folder that does not exist gives an empty list, just like an empty folder. The files come
    // in name order, which need not be the order of the frames, so callers match them to rows by
    // UID and not by index.
    QStringList Pieces() const
    {
        QStringList out;
        for (const QFileInfo& f : QDir(PatientFolder()).entryInfoList({QStringLiteral("*.dcm")}, QDir::Files))
            out << f.absoluteFilePath();
        return out;
    }
    QStringList TempDownFiles() const
    {
        return QDir(tdb.home() + QStringLiteral("/TempDown")).entryList(QDir::Files);
    }
    // A right press in the middle of the current frame.
    void RightPressInCurrentFrame()
    {
        // The frame's rectangle is in the overlay's world coordinates while the mouse event needs
        // client ones, so the centre is converted. ASSERT_NE needs a void function and leaves only
        // this helper when it fails.
        IAPObject* current = pane->m_pOverlay->m_pCurrentObject;
        ASSERT_NE(current, nullptr);
        const PointF c = pane->m_pOverlay->WorldToClient(current->m_rect.X + current->m_rect.Width / 2,
                                                         current->m_rect.Y + current->m_rect.Height / 2);
        Send(pane, QEvent::MouseButtonPress, QPointF(c.X, c.Y), Qt::RightButton, Qt::RightButton);
        // Qt's last argument lists the buttons still held after the event, so it is the right
        // button for the press and none for the release.
        Send(pane, QEvent::MouseButtonRelease, QPointF(c.X, c.Y), Qt::RightButton, Qt::NoButton);
    }
    // The fields are filled by position in CutRows, so their order must stay the same as the
    // column order of its SELECT.
    struct StoredRow {
        QString sop, study, series, name, path, type, sub, date, time, modality, memo, storage;
    };
    // Sorting by the two-digit subcode puts the rows in frame order: with all 14 frames cut, row 0
    // has subcode 01 and row 13 has 14. The query is fixed to patient P1 and reads TYPE_CODE_SUB,
    // so tests that change either of these need another way to check the result.
    std::vector<StoredRow> CutRows()
    {
        std::vector<StoredRow> rows;
        CDBQuery q(db);
        EXPECT_TRUE(q.Open(QStringLiteral("SELECT SOPINSTANCE_UID, STUDY_UID, SERIES_UID, FILE_NAME, FILE_PATH, "
                                          "TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, STUDY_TIME, MODALITY, MEMO, "
                                          "STORAGE_NUM FROM image WHERE PATIENT_ID = ? AND TYPE_CODE = '05' "
                                          "ORDER BY TYPE_CODE_SUB"),
                           {QStringLiteral("P1")}));
        while (q.MoveNext())
            rows.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                            q.GetFieldValue(4), q.GetFieldValue(5), q.GetFieldValue(6), q.GetFieldValue(7),
                            q.GetFieldValue(8), q.GetFieldValue(9), q.GetFieldValue(10), q.GetFieldValue(11)});
        return rows;
    }
    QString PatientMatch() { return Column2(QStringLiteral("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID='P1'")); }
    QString Column2(const QString& sql)
    {
        CDBQuery q(db);
        return q.Open(sql) && q.MoveNext() ? q.GetFieldValue(0) : QStringLiteral("<none>");
    }
    // Collects only the lines that begin with Error; warnings and the tool's other output do not
    // count against a piece.
    static QStringList IodErrors(const QString& path)
    {
        const ToolResult r = RunTool(QStringLiteral("dciodvfy"), {path});
        QStringList out;
        for (const QString& line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Error")))
                out << line.trimmed();
        return out;
    }
};

}  // namespace

TEST_F(CropCut, FourteenPiecesBecomeValidIntraOralImages)
{
    // The setting is written before the cut because the MEMO check below depends on it: 20230405
    // and 081122 are expected there as 2023-04-05 08:11:22.
    AddIni(QStringLiteral("\n[SETTING]\nAnnoSaveDateOri=1\n"));
    pane->CreateFmxFrames();
    ASSERT_EQ(pane->m_CropFrames.size(), 14u);
    RightPressInCurrentFrame();

    EXPECT_EQ(pane->m_nCropStored, 14) << pane->m_strCropError.toStdString();
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    // A completed cut takes its frames and overlay objects away. A refused one keeps them, as
    // PiecesOfAnotherPatientAreRefused checks.
    EXPECT_TRUE(pane->m_CropFrames.empty());
    EXPECT_FALSE(pane->m_bArchShown);
    EXPECT_TRUE(pane->m_pOverlay->m_objects.empty());
    EXPECT_EQ(browser.m_tab, 0);
    EXPECT_EQ(browser.m_resends, 1);
    ASSERT_EQ(browser.m_newImages.size(), 14u);

    const QStringList files = Pieces();
    ASSERT_EQ(files.size(), 14);
    for (const QString& f : files)
        EXPECT_TRUE(IodErrors(f).isEmpty()) << f.toStdString() << ": " << IodErrors(f).join('\n').toStdString();

    const std::vector<StoredRow> rows = CutRows();
    ASSERT_EQ(rows.size(), 14u);
    // One set takes all three kinds of UID, so 14 rows must bring 42 different values. A study UID
    // shared by two pieces, or equal to some series UID, would fail the insert check.
    std::set<QString> uids, names;
    for (size_t i = 0; i < rows.size(); ++i) {
        const StoredRow& r = rows[i];
        EXPECT_EQ(r.sub, QString::asprintf("%02d", int(i) + 1));
        // The row keeps a path relative to the store, with backslashes and a closing one, while
        // the file itself is looked up below through PatientFolder with forward slashes.
        EXPECT_EQ(r.path, QStringLiteral("MULTI_2D\\P1\\"));
        EXPECT_EQ(r.storage, QStringLiteral("0"));
        EXPECT_EQ(r.modality, QStringLiteral("IO"));
        EXPECT_EQ(r.date, QStringLiteral("20230405")) << "the source image's study date";
        EXPECT_EQ(r.time, QStringLiteral("081122"));
        EXPECT_EQ(r.memo, QStringLiteral("2023-04-05 08:11:22"));
        EXPECT_TRUE(QFileInfo::exists(PatientFolder() + QLatin1Char('/') + r.name)) << r.name.toStdString();
        for (const QString& u : {r.sop, r.study, r.series}) {
            EXPECT_LE(u.size(), 64);
            EXPECT_TRUE(tz::IsValidUid(u)) << u.toStdString();
            EXPECT_TRUE(uids.insert(u).second) << "repeated UID " << u.toStdString();
        }
        EXPECT_TRUE(names.insert(r.name).second);
        // The browser must be told of the pieces in frame order too, since entry i is compared
        // with the row sorted to place i.
        EXPECT_EQ(browser.m_newImages[i].TYPE_CODE_SUB, r.sub);
        EXPECT_EQ(browser.m_newImages[i].TYPE_NAME, QStringLiteral("INTRA_ORAL"));
    }
    EXPECT_EQ(PatientMatch(), QStringLiteral("Y"));

    // pydicom reads every piece: gray 8-bit, the patient's, its row's UIDs, the frame's size in image pixels.
    const ToolResult py = Python(QString::fromLatin1(kReadPieces), files);
    ASSERT_EQ(py.code, 0) << py.out.toStdString();
    const QStringList lines = py.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 14);
    // The script prints in the order of the file list, so each line is matched to its row by
    // looking up the SOP UID in this set.
    std::set<QString> rowSops;
    for (const StoredRow& r : rows)
        rowSops.insert(r.sop);
    for (const QString& line : lines) {
        // Splitting at blanks works because none of the nine printed values contains one. Field 7
        // is the width and field 8 the height, as the script prints shape[1] before shape[0].
        const QStringList f = line.split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 9) << line.toStdString();
        EXPECT_TRUE(rowSops.count(f[0])) << line.toStdString();
        EXPECT_EQ(f[3], QStringLiteral("P1"));
        EXPECT_EQ(f[4], QStringLiteral("IO"));
        EXPECT_EQ(f[5], QStringLiteral("8"));
        EXPECT_EQ(f[6], QStringLiteral("1"));
        EXPECT_EQ(f[7], QStringLiteral("200"));
        EXPECT_EQ(f[8], QStringLiteral("250"));
    }
    // The cut must not leave working files behind in TempDown once the pieces are in the patient's
    // folder.
    EXPECT_TRUE(TempDownFiles().isEmpty()) << TempDownFiles().join(' ').toStdString();
}

TEST_F(CropCut, PieceHoldsTheFramesAreaOfTheImage)
{
    pane->CreateFilmFrames(2, 1);  // 310 by 410 pixels, left edge 500 pixels left of the centre
    ASSERT_EQ(pane->m_CropFrames.size(), 1u);
    const QRectF box = pane->FrameImageRect(pane->m_CropFrames[0]);
    // The numbers follow from the 1800 by 700 image: its centre is at x 900, and 500 to the left
    // gives 400; centred vertically, (700 - 410) / 2 gives 145.
    ASSERT_EQ(box, QRectF(400, 145, 310, 410));
    RightPressInCurrentFrame();
    ASSERT_EQ(Pieces().size(), 1);
    // The stored piece against the same area of the source file (the display's window may move a level by one).
    const char* compare = R"PY(
import sys, numpy, pydicom
src = pydicom.dcmread(sys.argv[1]).pixel_array.astype(int)
if src.ndim == 3: src = src[..., 0]
piece = pydicom.dcmread(sys.argv[2]).pixel_array.astype(int)
area = src[145:145 + 410, 400:400 + 310]
print(piece.shape == area.shape and numpy.abs(piece - area).mean() < 2.0, numpy.abs(piece - area).mean())
)PY";
    // The script turns both images into signed integers before subtracting, since unsigned 8-bit
    // values would wrap around. If the shapes differ, the output does not begin with True, so a
    // piece of the wrong size fails here as well.
    const ToolResult r = Python(QString::fromLatin1(compare), {image->m_strFilePath, Pieces().first()});
    EXPECT_TRUE(r.out.startsWith(QLatin1String("True"))) << r.out.toStdString();
}

TEST_F(CropCut, DeletedSlotIsSkippedButCounted)
{
    pane->CreateFmxFrames();
    // Index 4 is the fifth frame, subcode 05. The 13 remaining pieces must keep their own numbers,
    // so the last is still 14 and 05 is a gap; closing the gap would file later pieces under the
    // wrong position.
    pane->m_CropFrames[4]->m_bSelected = true;
    pane->DeleteSelection();
    // The helper presses inside the current object, so a frame that was not deleted is made
    // current.
    pane->m_pOverlay->m_pCurrentObject = pane->m_CropFrames[6];
    RightPressInCurrentFrame();

    const std::vector<StoredRow> rows = CutRows();
    ASSERT_EQ(rows.size(), 13u);
    QStringList subs;
    for (const StoredRow& r : rows)
        subs << r.sub;
    EXPECT_FALSE(subs.contains(QStringLiteral("05")));
    EXPECT_EQ(subs.first(), QStringLiteral("01"));
    EXPECT_EQ(subs.last(), QStringLiteral("14"));
    EXPECT_EQ(Pieces().size(), 13);
    EXPECT_EQ(PatientMatch(), QStringLiteral("Y"));
}

TEST_F(CropCut, PressOutsideTheCurrentFrameCutsNothing)
{
    pane->CreateFmxFrames();
    Send(pane, QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(pane->m_CropFrames.size(), 14u);
    EXPECT_TRUE(CutRows().empty());
    // The folder itself must be absent, which an empty Pieces list would not show.
    EXPECT_FALSE(QDir(PatientFolder()).exists());
}

TEST_F(CropCut, PiecesOfAnotherPatientAreRefused)
{
    struct Case {
        int selected;
        const char* patient;
    } cases[] = {{1, "P2"}, {0, ""}, {2, ""}};
    for (const Case& c : cases) {
        tz::ClearRecordedMessageBoxes();
        browser.m_selectedPatients = c.selected;
        browser.m_selectedPatient.PATIENT_ID = QString::fromLatin1(c.patient);
        pane->CreateFmxFrames();
        RightPressInCurrentFrame();
        EXPECT_EQ(pane->m_nCropStored, 0);
        EXPECT_TRUE(CutRows().empty());
        EXPECT_TRUE(Pieces().isEmpty());
        EXPECT_TRUE(browser.m_newImages.empty());
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u) << c.selected;
        EXPECT_FALSE(tz::RecordedMessageBoxes().front().text.isEmpty());
        EXPECT_EQ(pane->m_CropFrames.size(), 14u) << "the frames stay for a cut with the right patient";
        EXPECT_EQ(PatientMatch(), QStringLiteral("N"));
        // The refusal leaves its 14 frames on the pane, so they are removed before the next case
        // creates its own.
        pane->RemoveOverlayObjects();
    }
}

TEST_F(CropCut, FailedInsertRemovesItsFileAndTellsTheUser)
{
    // The count of a UID still works; the insert names a column that is gone.
    ASSERT_TRUE(db.Execute(QStringLiteral("ALTER TABLE image RENAME COLUMN TYPE_CODE_SUB TO SUB_GONE")))
        << db.GetDBErrorText().toStdString();
    pane->CreateFilmFrames(0, 2);
    RightPressInCurrentFrame();
    EXPECT_EQ(pane->m_nCropStored, 0);
    EXPECT_TRUE(Pieces().isEmpty()) << Pieces().join(' ').toStdString();
    EXPECT_TRUE(browser.m_newImages.empty());
    const auto boxes = tz::RecordedMessageBoxes();
    // Two frames give two messages: the first failed insert does not stop the cut from trying the
    // second piece.
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.caption, QStringLiteral("DB Error"));
        EXPECT_TRUE(b.text.startsWith(GetMultiString(19, 24))) << b.text.toStdString();
        EXPECT_GT(b.text.size(), GetMultiString(19, 24).size()) << "the database's reason follows";
    }
    EXPECT_TRUE(TempDownFiles().isEmpty());
    EXPECT_EQ(PatientMatch(), QStringLiteral("N"));
}

TEST_F(CropCut, TakenUidsAndLongRootsGiveFreshValidUids)
{
    // A 40-character root leaves no room for the stamp and the counter: fresh UIDs are used instead.
    ASSERT_TRUE(tz::SetUidRoot(QStringLiteral("1.2.826.0.1.3680043.9.7777.123456.789012")));
    pane->CreateFilmFrames(1, 2);
    RightPressInCurrentFrame();
    std::vector<StoredRow> rows = CutRows();
    ASSERT_EQ(rows.size(), 2u);
    for (const StoredRow& r : rows)
        for (const QString& u : {r.sop, r.study, r.series}) {
            EXPECT_LE(u.size(), 64);
            EXPECT_TRUE(tz::IsValidUid(u)) << u.toStdString();
        }
    EXPECT_NE(rows[0].sop, rows[1].sop);
    EXPECT_NE(rows[0].name, rows[1].name);

    // Under a short root a second cut in the same second never reuses a stored UID or file.
    tz::SetUidRoot(QStringLiteral("1.2.3"));
    pane->CreateFilmFrames(1, 2);
    RightPressInCurrentFrame();
    // The frames are created again because the cut before removed them.
    pane->CreateFilmFrames(1, 2);
    RightPressInCurrentFrame();
    rows = CutRows();
    // The rows add up over the whole test: two from the long root and two from each of the two
    // cuts under the short one.
    ASSERT_EQ(rows.size(), 6u);
    std::set<QString> sops, names;
    for (const StoredRow& r : rows) {
        sops.insert(r.sop);
        names.insert(r.name);
    }
    EXPECT_EQ(sops.size(), 6u);
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(Pieces().size(), 6);
}

TEST_F(CropCut, PatientFolderIsOneSafeName)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = QStringLiteral("../x");
    p.PATIENT_NAME = QStringLiteral("Odd^Name");
    ASSERT_TRUE(InsertPatient(db, p, QStringLiteral("2024-01-01 10:00:00")));
    // The source row has to move to the new patient as well, because a cut is refused when the
    // image's patient is not the selected one.
    ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE image SET PATIENT_ID = ?"), {p.PATIENT_ID}));
    browser.m_selectedPatient = p;
    pane->CreateFilmFrames(0, 1);
    RightPressInCurrentFrame();
    ASSERT_EQ(pane->m_nCropStored, 1) << pane->m_strCropError.toStdString();
    // Both dots and the slash each become an underscore, so ../x turns into ___x and stays one
    // folder below MULTI_2D. Used unchanged, the ID would lead to x directly in the store, which
    // the check after next rules out.
    const QString folder = store.filePath(QStringLiteral("MULTI_2D/___x"));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(store.filePath(QStringLiteral("x"))));
    CDBQuery q(db);
    // CutRows looks only for patient P1, so the piece is found by its type code. Its stored path
    // must name the same altered folder, or the file could not be found from the row.
    ASSERT_TRUE(q.Open(QStringLiteral("SELECT FILE_PATH FROM image WHERE TYPE_CODE = '05'")) && q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), QStringLiteral("MULTI_2D\\___x\\"));
}
