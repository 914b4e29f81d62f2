// The UIDs of a panoramic capture made at set times of the program's clock: the instance UID's last component is
// the second and millisecond without a leading zero, whatever the month, day, hour, minute or second.
#include "ImportTestCommon.h"

#include "CaptureImport.h"
#include "CaptureScan.h"
#include "DicomUid.h"
#include "UiClock.h"

#include <QDate>

using imp::Import;
using imp::PyDicom;

namespace {

// Fixes the program's clock at one moment per row of kStamps and checks the resulting UIDs twice:
// straight from CaptureSopUid, then through a whole import, in the image row and in the stored
// DICOM file. ClockAt sets the clock for its scope and its destructor passes SetUiClock an empty
// function, so a test that leaves early on a failed ASSERT does not keep the fixed time.
struct ClockAt {
    explicit ClockAt(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~ClockAt() { SetUiClock({}); }
};

struct Stamp {
    QDateTime at;
    const char* lastComponent;  // of the instance UID
};

// The dates must stay distinct: the import test finds its row by STUDY_DATE and expects one
// capture on that day.
const Stamp kStamps[] = {
    {QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6)), "5006"},        // every field with a leading zero
    {QDateTime(QDate(2024, 11, 12), QTime(13, 14, 15, 167)), "15167"}, // none
    {QDateTime(QDate(2024, 10, 1), QTime(0, 0, 0, 0)), "0"},           // midnight
    {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 9, 999)), "9999"},
    {QDateTime(QDate(2024, 2, 29), QTime(10, 0, 0, 50)), "50"},
    {QDateTime(QDate(2024, 7, 4), QTime(9, 30, 59, 0)), "59000"},
    {QDateTime(QDate(2024, 3, 10), QTime(20, 10, 10, 10)), "10010"},
};

} // namespace

TEST(CaptureUid, TheSecondAndMillisecondComponentLosesItsLeadingZeros)
{
    for (const Stamp& s : kStamps) {
        // The text has five digits whatever the time: 5 s and 6 ms give 05006, which must come out
        // as 5006, and midnight gives 00000, which must come out as 0. DICOM allows a component to
        // begin with zero only when it is the single digit 0.
        const QString sszzz = s.at.toString(QStringLiteral("sszzz"));
        SCOPED_TRACE(sszzz.toStdString());
        const QString uid = capimport::CaptureSopUid(QStringLiteral("1.2.3.4"), sszzz);
        EXPECT_EQ(uid, QStringLiteral("1.2.3.4.") + QLatin1String(s.lastComponent));
        EXPECT_TRUE(tz::IsValidUid(uid)) << uid.toStdString();
    }
}

TEST_F(Import, APanoramaTakenAtAnyTimeHasItsInstanceUidUnderItsSeriesWithoutLeadingZeros)
{
    QStringList seen;
    int n = 0;
    for (const Stamp& s : kStamps) {
        const QString stamp = s.at.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
        SCOPED_TRACE(stamp.toStdString());
        // Declared before the capture is written and scanned, so the import runs under the fixed
        // time; the folder name holds no date that could supply it.
        ClockAt clock(s.at);
        const QString folder = Capture(QStringLiteral("P1[uid%1]").arg(n++),
                                       {{"Patient Info/ChartNo", "P1"}, {"2D setting/Width", "64"},
                                        {"2D setting/Height", "32"}});
        imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(64, 32));
        ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
        WaitIdle();

        CDBQuery q(e.bdb.db);
        // Rows of earlier rounds stay in the table, hence the date in the condition.
        ASSERT_TRUE(q.Open("SELECT SOPINSTANCE_UID, SERIES_UID, STUDY_UID, STUDY_DATE, STUDY_TIME, FILE_PATH, "
                           "FILE_NAME FROM image WHERE PATIENT_ID = 'P1' AND CAP_STATE = '1' AND STUDY_DATE = ?",
                           {stamp.left(8)}));
        ASSERT_TRUE(q.MoveNext()) << "no capture row of " << stamp.left(8).toStdString();
        const QString sop = q.GetFieldValue(0), series = q.GetFieldValue(1), study = q.GetFieldValue(2);
        EXPECT_EQ(q.GetFieldValue(4), stamp.mid(8, 6));
        // For the first stamp the study UID goes on from the root with 20240102030405006; series
        // and instance UIDs each extend the one before.
        EXPECT_TRUE(study.startsWith(tz::UidRoot() + QLatin1Char('.') + stamp + QLatin1Char('.')))
            << study.toStdString();
        EXPECT_TRUE(series.startsWith(study + QLatin1Char('.'))) << series.toStdString();
        EXPECT_EQ(sop, series + QLatin1Char('.') + QLatin1String(s.lastComponent));
        for (const QString& uid : {sop, series, study})
            EXPECT_TRUE(tz::IsValidUid(uid)) << uid.toStdString();
        EXPECT_FALSE(seen.contains(sop));
        seen << sop;

        // The file says the same.
        QString rel = q.GetFieldValue(5);
        // The row's path may hold backslashes, which QDir does not treat as separators on Linux.
        rel.replace('\\', '/');
        const QString file = QDir(e.store.path()).filePath(rel + q.GetFieldValue(6));
        EXPECT_EQ(PyDicom(file, "d.SOPInstanceUID, d.SeriesInstanceUID, d.StudyDate, d.StudyTime"),
                  QStringLiteral("%1 %2 %3 %4").arg(sop, series, stamp.left(8), stamp.mid(8, 6)));
        EXPECT_FALSE(q.MoveNext()) << "one capture of the day";
    }
}
