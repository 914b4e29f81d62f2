/*
 * Tests the functions that store, list, count, delete and expire images, on a scratch database
 * with the program's tables. Img builds a row in memory, Insert writes rows through the real
 * InsertImage, and the tests then call the function under test. Results are checked through the
 * read functions and, where these would hide a NULL or a default, by direct selects with Value and
 * IsNull. The fixture is made anew for each test, so some tests drop a table to see how a failure
 * is reported.
 */
#include "DataTestCommon.h"

#include "ImageData.h"
#include "PatientData.h"

#include <QDate>

namespace {

// The study UID comes from the date, so images of one day share a study even across patients:
// 20240301 gives study-20240301. The folder is patient, date and a closing backslash, as in
// P1\20240101\. Members not set here stay empty.
IMAGE_TABLE Img(const char* uid, const char* type, const char* sub, const char* date, const char* time,
                const char* file, const char* patient = "P1")
{
    IMAGE_TABLE r;
    r.SOPINSTANCE_UID = QString::fromLatin1(uid);
    r.STUDY_UID = QStringLiteral("study-") + QString::fromLatin1(date);
    r.SERIES_UID = QStringLiteral("series-1");
    r.PATIENT_ID = QString::fromUtf8(patient);
    r.SERIES_NUM = QStringLiteral("1");
    r.IMAGE_NUM = QStringLiteral("1");
    r.FILE_NAME = QString::fromUtf8(file);
    r.FILE_PATH = r.PATIENT_ID + QStringLiteral("\\") + QString::fromLatin1(date) + QStringLiteral("\\");
    r.STORAGE_NUM = QStringLiteral("0");
    r.TYPE_CODE = QString::fromLatin1(type);
    r.TYPE_CODE_SUB = QString::fromLatin1(sub);
    r.STUDY_DATE = QString::fromLatin1(date);
    r.STUDY_TIME = QString::fromLatin1(time);
    r.MODALITY = QStringLiteral("DX");
    return r;
}

// Keeps the order of the rows, so comparing the lists also checks the sorting.
QStringList Uids(const std::vector<IMAGE_TABLE>& images)
{
    QStringList uids;
    for (const IMAGE_TABLE& r : images)
        uids << r.SOPINSTANCE_UID;
    return uids;
}

class ImageData : public DataDb {
protected:
    // An ASSERT can stand only in a function returning void, and it leaves just this helper: the
    // test goes on after a failed insert, with the failure recorded.
    void Insert(const std::vector<IMAGE_TABLE>& images)
    {
        for (const IMAGE_TABLE& r : images) {
            QString error;
            ASSERT_TRUE(InsertImage(db, r, &error)) << r.SOPINSTANCE_UID.toStdString() << ": " << error.toStdString();
        }
    }
    void InsertPatient(const char* id)
    {
        PATIENT_TABLE p;
        p.PATIENT_ID = QString::fromUtf8(id);
        QString error;
        // The :: is needed because the member of the same name hides the function from
        // PatientData.h.
        ASSERT_TRUE(::InsertPatient(db, p, QStringLiteral("2020-01-01 00:00:00"), &error)) << error.toStdString();
    }
    // One patient with images of every group, on three days.
    void InsertLibrary()
    {
        // ct2 and ct3 have the same date and time and differ only in file name, which decides
        // their order. The image of P2 shares a study UID with three of P1 and must not turn up in
        // the results of P1.
        Insert({
            Img("ct1", "01", "00", "20240101", "100000", "ct_a"),
            Img("ct2", "01", "00", "20240301", "100000", "ct_b"),
            Img("ct3", "01", "00", "20240301", "100000", "ct_c"),
            Img("pr1", "02", "00", "20240101", "110000", "proj_a.dcm"),
            Img("pr2", "02", "00", "20240201", "110000", "proj_b.dcm"),
            Img("pano1", "03", "00", "20240201", "090000", "pano_a.dcm"),
            Img("io1", "05", "03", "20240101", "080000", "io_a.dcm"),
            Img("io2", "05", "03", "20240301", "080000", "io_b.dcm"),
            Img("odd", "99", "00", "20240401", "080000", "odd.dcm"), // no image_type row
            Img("other", "05", "01", "20240301", "080000", "x.dcm", "P2"),
        });
    }
};

TEST_F(ImageData, InsertedImageReadsBackWithItsTypeNames)
{
    // Quotes, a backslash, a percent sign and Hangul must all come back unchanged.
    IMAGE_TABLE r = Img("1.2.410.200.1", "04", "01", "20240105", "101112.123", "이미지 'a' \\b.dcm", "환자1");
    r.EXAMNAME = "11,12 \"front\"";
    r.MEMO = "메모 50%_ \\ 'quoted'";
    r.PROJECTINI = "20240105101112_CaptureInfo";
    r.PIXELSPACING_X = "0.125";
    r.PIXELSPACING_Y = "0.25";
    QString error;
    ASSERT_TRUE(InsertImage(db, r, &error)) << error.toStdString();
    IMAGE_TABLE b;
    ASSERT_EQ(ReadImage(db, r.SOPINSTANCE_UID, &b, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(b.SOPINSTANCE_UID, r.SOPINSTANCE_UID);
    EXPECT_EQ(b.STUDY_UID, r.STUDY_UID);
    EXPECT_EQ(b.SERIES_UID, r.SERIES_UID);
    EXPECT_EQ(b.PATIENT_ID, "환자1");
    EXPECT_EQ(b.SERIES_NUM, "1");
    EXPECT_EQ(b.IMAGE_NUM, "1");
    EXPECT_EQ(b.FILE_NAME, "이미지 'a' \\b.dcm");
    EXPECT_EQ(b.FILE_PATH, "환자1\\20240105\\");
    EXPECT_EQ(b.STORAGE_NUM, "0");
    EXPECT_EQ(b.TYPE_CODE, "04");
    EXPECT_EQ(b.TYPE_CODE_SUB, "01");
    // The names are not part of the inserted row; they are looked up from the type codes 04 and
    // 01.
    EXPECT_EQ(b.TYPE_NAME, "CEPHALO");
    EXPECT_EQ(b.TYPE_NAME_SUB, "[FRONTAL]");
    EXPECT_EQ(b.TYPE_POS1, "");
    EXPECT_EQ(b.STUDY_DATE, "20240105");
    EXPECT_EQ(b.STUDY_TIME, "101112.123");
    EXPECT_EQ(b.MODALITY, "DX");
    EXPECT_EQ(b.EXAMNAME, r.EXAMNAME);
    EXPECT_EQ(b.MEMO, r.MEMO);
    EXPECT_EQ(b.PROJECTINI, r.PROJECTINI);
    EXPECT_EQ(b.PIXELSPACING_X, "0.125");
    EXPECT_EQ(b.PIXELSPACING_Y, "0.25");
}

TEST_F(ImageData, EmptyFieldsTakeTheColumnDefaults)
{
    // Members left empty are not stored as '': the column default applies, or NULL where there is
    // none.
    IMAGE_TABLE r;
    r.SOPINSTANCE_UID = "bare";
    r.PATIENT_ID = "P1";
    r.TYPE_CODE = "03";
    r.TYPE_CODE_SUB = "00";
    QString error;
    ASSERT_TRUE(InsertImage(db, r, &error)) << error.toStdString();
    // Selected directly, because ReadImage gives an empty text for NULL and could not show the
    // difference.
    EXPECT_EQ(Value("SELECT PIXELSPACING_X FROM image WHERE SOPINSTANCE_UID = 'bare'"), "0");
    EXPECT_EQ(Value("SELECT BACKUP_STATE FROM image WHERE SOPINSTANCE_UID = 'bare'"), "N");
    EXPECT_TRUE(IsNull("SELECT PROJECTINI FROM image WHERE SOPINSTANCE_UID = 'bare'"));
    EXPECT_TRUE(IsNull("SELECT SERIES_NUM FROM image WHERE SOPINSTANCE_UID = 'bare'"));
    IMAGE_TABLE b;
    ASSERT_EQ(ReadImage(db, "bare", &b), DB_FOUND);
    EXPECT_EQ(b.PROJECTINI, "");
    EXPECT_EQ(b.SERIES_NUM, "");
    EXPECT_EQ(b.TYPE_NAME, "PANORAMA");

}

TEST_F(ImageData, PatientImagesByGroupAndOrder)
{
    InsertLibrary();
    // Others is sorted by type before date: pano1, type 03, comes first in both orders, ahead of
    // the two images of type 05. All goes by date and time alone, and its oldest-first list is the
    // exact reverse of the newest-first one. Image odd is in neither group, as its type has no
    // image_type row.
    const struct {
        const char* name;
        ImageGroup group;
        bool newestFirst;
        QStringList uids;
    } cases[] = {
        {"ct newest", ImageGroup::CtVolumes, true, {"ct3", "ct2", "ct1"}},
        // File names stay newest first even for the oldest-first order.
        {"ct oldest", ImageGroup::CtVolumes, false, {"ct1", "ct3", "ct2"}},
        {"projections newest", ImageGroup::CtProjections, true, {"pr2", "pr1"}},
        {"projections oldest", ImageGroup::CtProjections, false, {"pr1", "pr2"}},
        {"others newest", ImageGroup::Others, true, {"pano1", "io2", "io1"}},
        {"others oldest", ImageGroup::Others, false, {"pano1", "io1", "io2"}},
        {"all newest", ImageGroup::All, true, {"ct3", "ct2", "io2", "pr2", "pano1", "pr1", "ct1", "io1"}},
        {"all oldest", ImageGroup::All, false, {"io1", "ct1", "pr1", "pano1", "pr2", "io2", "ct2", "ct3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IMAGE_TABLE> images;
        QString error;
        ASSERT_TRUE(ReadPatientImages(db, "P1", c.group, c.newestFirst, &images, &error)) << error.toStdString();
        EXPECT_EQ(Uids(images), c.uids);
    }
    std::vector<IMAGE_TABLE> images;
    // The same vector is used for the calls that follow; each call replaces its content.
    ASSERT_TRUE(ReadPatientImages(db, "P1", ImageGroup::CtProjections, true, &images));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].TYPE_CODE, "02");
    EXPECT_EQ(images[0].TYPE_CODE_SUB, "00");
    EXPECT_EQ(images[0].TYPE_NAME, "CT_PROJECT");
    EXPECT_EQ(images[0].FILE_NAME, "proj_b.dcm");
    EXPECT_EQ(images[0].STUDY_TIME, "110000");
    ASSERT_TRUE(ReadPatientImages(db, "P1", ImageGroup::Others, true, &images));
    // Newest first gives pano1, io2, io1, so index 1 is io2.
    EXPECT_EQ(images[1].TYPE_NAME, "INTRA_ORAL");
    EXPECT_EQ(images[1].TYPE_CODE_SUB, "03");

    // An image whose type has no image_type row is still found by its UID.
    IMAGE_TABLE odd;
    ASSERT_EQ(ReadImage(db, "odd", &odd), DB_FOUND);
    EXPECT_EQ(odd.TYPE_CODE, "99");
    EXPECT_EQ(odd.TYPE_NAME, "");
    // A patient without images is a success with an empty list, and the three rows of the call
    // before must be gone.
    ASSERT_TRUE(ReadPatientImages(db, "nobody", ImageGroup::All, true, &images));
    EXPECT_TRUE(images.empty());
}

TEST_F(ImageData, CountsOfFilesAndPatients)
{
    Insert({Img("f1", "05", "00", "20240101", "1", "a_b.dcm"), Img("f2", "05", "00", "20240101", "1", "a_b.dcm", "P2"),
            Img("f3", "05", "00", "20240101", "1", "axb.dcm")});
    // f2 has another folder (P2\...), so only f1 names P1's a_b.dcm.
    const struct {
        const char* file;
        const char* path;
        int count;
    } cases[] = {
        {"a_b.dcm", "P1\\20240101\\", 1},
        {"a_b.dcm", "P2\\20240101\\", 1},
        {"axb.dcm", "P1\\20240101\\", 1},
        {"a%.dcm", "P1\\20240101\\", 0},
        {"a_b.dcm", "P1\\20240101", 0},
        {"a_b.dcm", "P1%", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QString error;
        EXPECT_EQ(CountImagesNamingFile(db, c.file, c.path, &error), c.count) << error.toStdString();
    }
    // Counts f1 and f3; f2 belongs to P2.
    EXPECT_EQ(CountPatientImages(db, "P1"), 2);
    EXPECT_EQ(CountPatientImages(db, "nobody"), 0);
}

// DeleteImageRow moves the row to deleteimage. With 0 days the copy gets no DELETE_DATE; with 30
// it gets the day of the deletion itself, not a day 30 days ahead.
TEST_F(ImageData, DeleteKeepsTheCopyWithTheDeleteDateRule)
{
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    Insert({Img("d0", "05", "00", "20240101", "1", "d0.dcm"), Img("d30", "05", "00", "20240101", "1", "d30.dcm")});
    const struct {
        const char* uid;
        int deleteDay;
        const char* date; // nullptr: NULL
    } cases[] = {{"d0", 0, nullptr}, {"d30", 30, "today"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        QString error;
        ASSERT_EQ(DeleteImageRow(db, c.uid, c.deleteDay, &error), DB_FOUND) << error.toStdString();
        // The row pointer may be null when only the presence of the image matters.
        EXPECT_EQ(ReadImage(db, c.uid, nullptr), DB_NOT_FOUND);
        EXPECT_EQ(Value("SELECT FILE_NAME FROM deleteimage WHERE SOPINSTANCE_UID = ?", {c.uid}),
                  QString::fromLatin1(c.uid) + ".dcm");
        // The text in date only tells that a date is expected; the comparison uses the current
        // day.
        if (c.date)
            EXPECT_EQ(Value("SELECT DELETE_DATE FROM deleteimage WHERE SOPINSTANCE_UID = ?", {c.uid}), today);
        else
            EXPECT_TRUE(IsNull("SELECT DELETE_DATE FROM deleteimage WHERE SOPINSTANCE_UID = ?", {c.uid}));
    }
    QString error;
    // A second delete finds nothing, though the copy of d0 is still in deleteimage.
    EXPECT_EQ(DeleteImageRow(db, "d0", 0, &error), DB_NOT_FOUND);
    EXPECT_EQ(DeleteImageRow(db, "never", 0, &error), DB_NOT_FOUND);
}

TEST_F(ImageData, DeleteWhoseCopyFailsKeepsTheRow)
{
    Insert({Img("keep", "05", "00", "20240101", "1", "k.dcm")});
    // Without this table the copy cannot be written. The image row must then stay, or the image
    // would be lost from both tables.
    Run("DROP TABLE deleteimage");
    db.SetRetryCount(0);
    QString error;
    EXPECT_EQ(DeleteImageRow(db, "keep", 7, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadImage(db, "keep", nullptr), DB_FOUND);
}

TEST_F(ImageData, StudiesOfAPatient)
{
    InsertLibrary();
    std::vector<STUDY_ROW> studies;
    QString error;
    ASSERT_TRUE(ReadPatientStudies(db, "P1", &studies, &error)) << error.toStdString();
    ASSERT_EQ(studies.size(), 4u);
    // The newest study holds only the image whose type has no image_type row: it counts here,
    // though ReadPatientImages leaves it out.
    EXPECT_EQ(studies[0].STUDY_UID, "study-20240401");
    EXPECT_EQ(studies[0].count, 1);
    EXPECT_EQ(studies[1].STUDY_DATE, "20240301");
    // The image of P2 has the same study UID but is not counted, so the number is 3 and not 4.
    EXPECT_EQ(studies[1].count, 3); // ct2, ct3, io2
    EXPECT_EQ(studies[2].count, 2);
    EXPECT_EQ(studies[3].STUDY_DATE, "20240101");
    EXPECT_EQ(studies[3].count, 3);
    ASSERT_TRUE(ReadPatientStudies(db, "nobody", &studies, &error));
    EXPECT_TRUE(studies.empty());
}

TEST_F(ImageData, LastStudyIsRewrittenFromTheRemainingImages)
{
    // The patient row must exist, since the dates are read back from it.
    InsertPatient("L1");
    Insert({Img("l1", "05", "00", "20240101", "235959", "l1.dcm", "L1"),
            Img("l2", "05", "00", "20240301", "080000.5", "l2.dcm", "L1"),
            Img("l3", "05", "00", "20240301", "173000", "l3.dcm", "L1"),
            Img("l4", "05", "00", "20240601", "090000", "l4.dcm", "OTHER")});
    // The steps build on each other, each deleting the newest image still left. After l3 is gone,
    // l2 with time 080000.5 gives 08:00:00, its fraction cut. With no image left both columns
    // become NULL. l4 is newer than all of them but belongs to another patient and never counts.
    const struct {
        const char* deleteUid; // nullptr: none
        const char* date;      // nullptr: NULL
        const char* dttm;
    } steps[] = {
        {nullptr, "20240301", "2024-03-01 17:30:00"},
        {"l3", "20240301", "2024-03-01 08:00:00"},
        {"l2", "20240101", "2024-01-01 23:59:59"},
        {"l1", nullptr, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.deleteUid ? s.deleteUid : "none");
        if (s.deleteUid) {
            ASSERT_EQ(DeleteImageRow(db, s.deleteUid, 0), DB_FOUND);
        }
        QString error;
        // Called after each delete by the test, because the date to store depends on the images
        // that remain.
        ASSERT_TRUE(RefreshPatientLastStudy(db, "L1", &error)) << error.toStdString();
        if (s.date) {
            EXPECT_EQ(Value("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'L1'"), s.date);
            EXPECT_EQ(Value("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID = 'L1'"), s.dttm);
        } else {
            EXPECT_TRUE(IsNull("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'L1'"));
            EXPECT_TRUE(IsNull("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID = 'L1'"));
        }
    }
}

TEST_F(ImageData, RetentionRowsBeforeACutoff)
{
    IMAGE_TABLE a = Img("r1", "03", "00", "20200101", "1", "r1.dcm");
    // The value starts with date and time in 14 digits, the same form as the cutoff
    // 20240101000000, so r1 and r2 lie before it and r3 after.
    a.PROJECTINI = "20200101120000_CaptureInfo";
    IMAGE_TABLE b = Img("r2", "01", "00", "20200102", "1", "r2");
    b.PROJECTINI = "20200102120000";
    IMAGE_TABLE c = Img("r3", "03", "00", "20250101", "1", "r3.dcm");
    c.PROJECTINI = "20250101120000_CaptureInfo";
    Insert({a, b, c});
    std::vector<PROJECT_ROW> projects;
    QString error;
    ASSERT_TRUE(ReadProjectRowsBefore(db, "20240101000000", &projects, &error)) << error.toStdString();
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].FILE_PATH, "P1\\20200101\\");

    // With true r1 is cleared and r2 stays; r2 differs in its type code and has no _CaptureInfo
    // ending. With false r2 is cleared too, and r3 is kept by the cutoff both times.
    ASSERT_TRUE(ClearProjectIniBefore(db, "20240101000000", true, &error));
    EXPECT_TRUE(IsNull("SELECT PROJECTINI FROM image WHERE SOPINSTANCE_UID = 'r1'"));
    EXPECT_EQ(Value("SELECT PROJECTINI FROM image WHERE SOPINSTANCE_UID = 'r2'"), "20200102120000");
    ASSERT_TRUE(ClearProjectIniBefore(db, "20240101000000", false, &error));
    EXPECT_TRUE(IsNull("SELECT PROJECTINI FROM image WHERE SOPINSTANCE_UID = 'r2'"));
    EXPECT_EQ(Value("SELECT PROJECTINI FROM image WHERE SOPINSTANCE_UID = 'r3'"), "20250101120000_CaptureInfo");

    std::vector<RETENTION_ROW> rows;
    // With true the rows come from image and carry the study date; with false, further down, they
    // come from deleteimage and carry DELETE_DATE.
    ASSERT_TRUE(ReadRetentionRows(db, "20240101", true, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    // Holds for both 20200101 and 20200102, so the check does not depend on which row comes first.
    EXPECT_EQ(rows[0].date.left(6), "202001");
    ASSERT_TRUE(DeleteImageRowBefore(db, "r1", "20240101", &error));
    // The cutoff is checked again in the delete itself, and a row that is too young is no error:
    // the call succeeds and removes nothing.
    ASSERT_TRUE(DeleteImageRowBefore(db, "r3", "20240101", &error)); // too young: stays
    EXPECT_EQ(ReadImage(db, "r1", nullptr), DB_NOT_FOUND);
    EXPECT_EQ(ReadImage(db, "r3", nullptr), DB_FOUND);

    ASSERT_EQ(DeleteImageRow(db, "r2", 30), DB_FOUND);
    // The delete has just stamped r2 with the current day, which lies after the cutoff, so the
    // date is set back to make the row due.
    Run("UPDATE deleteimage SET DELETE_DATE = '20200301' WHERE SOPINSTANCE_UID = 'r2'");
    ASSERT_TRUE(ReadRetentionRows(db, "20240101", false, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SOPINSTANCE_UID, "r2");
    EXPECT_EQ(rows[0].date, "20200301");
    EXPECT_EQ(rows[0].TYPE_CODE, "01");
    // Only the date is cleared; the row stays in deleteimage.
    ASSERT_TRUE(ClearDeleteDateBefore(db, "r2", "20240101", &error));
    EXPECT_TRUE(IsNull("SELECT DELETE_DATE FROM deleteimage WHERE SOPINSTANCE_UID = 'r2'"));
}

TEST_F(ImageData, FailingStatementsAreFailuresNotEmptyResults)
{
    InsertLibrary();
    Run("DROP TABLE image");
    db.SetRetryCount(0);
    QString error;
    // Starts with one entry, so the size check in the loop shows that a failed read leaves the
    // caller's list untouched.
    std::vector<IMAGE_TABLE> images(1);
    for (ImageGroup group : {ImageGroup::All, ImageGroup::CtVolumes, ImageGroup::CtProjections, ImageGroup::Others}) {
        // Emptied each time, so that a text left by the previous group cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(ReadPatientImages(db, "P1", group, true, &images, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(images.size(), 1u);
    }
    error.clear();
    // DB_READ_ERROR keeps a failed select apart from DB_NOT_FOUND; a caller must not take the
    // image for missing.
    EXPECT_EQ(ReadImage(db, "ct1", nullptr, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    // Failure is -1, because 0 would say that no image names the file.
    EXPECT_EQ(CountImagesNamingFile(db, "ct_a", "P1\\20240101\\", &error), -1);
    EXPECT_EQ(CountPatientImages(db, "P1", &error), -1);
    EXPECT_FALSE(InsertImage(db, Img("new", "05", "00", "20240101", "1", "n.dcm"), &error));
    EXPECT_EQ(DeleteImageRow(db, "ct1", 0, &error), DB_READ_ERROR);
    std::vector<STUDY_ROW> studies;
    EXPECT_FALSE(ReadPatientStudies(db, "P1", &studies, &error));
    EXPECT_FALSE(RefreshPatientLastStudy(db, "P1", &error));
    std::vector<PROJECT_ROW> projects;
    EXPECT_FALSE(ReadProjectRowsBefore(db, "2030", &projects, &error));
    std::vector<RETENTION_ROW> rows;
    EXPECT_FALSE(ReadRetentionRows(db, "2030", true, &rows, &error));
}

} // namespace
