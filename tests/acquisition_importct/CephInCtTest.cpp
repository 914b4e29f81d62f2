// The lateral and frontal cephalograms of a CT capture through their import into the store, the database, the
// patient page and the viewer, read back with pydicom and dciodvfy.
#include "acquisition_import2d/ImportTestCommon.h"

#include "CImageViewWnd.h"
#include "CListCtrlPat.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "CtImport.h"
#include "DicomUid.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <set>

using imp::Import;

namespace {

// One image row as CephRows reads it. Every column is kept as text, so numbers are compared in the
// form the query returns them, such as "1" for SERIES_NUM and "00" for TYPE_CODE_SUB.
struct CephRow {
    QString sop, study, series, patient, seriesNum, imageNum, name, path, storage, type, sub, date, time, modality,
        capState;
};

// Fixture of the cephalogram tests. A test sets the CT header, builds a slice folder and hands it
// to InputImageForCephInCT, then reads the outcome back from four places: the rows, the store's
// files, what stays in the ceph folder, and the lists of the patient page.
struct Ceph : Import {
    // The header the CT import leaves in the view.
    void CtHeader(const QString& chart, const QString& name, const QString& date, const QString& time,
                  const QString& kvp = "90")
    {
        IMAGE_INFO& h = e.view->Session().m_CTHeader;
        // Clears what an earlier case of the same test left, so that the fields not set below are
        // at their defaults. StudyTime matters twice: it is the prefix of the stored file names
        // and the time the image times are counted back from.
        h = IMAGE_INFO();
        h.PatientID = chart;
        h.PatientName = name;
        h.StudyDate = date;
        h.StudyTime = time;
        h.KVP = kvp;
    }
    // Minutes from an image back to the CT, one value for each view. A failing ASSERT leaves only
    // this helper, not the test that called it.
    void CephMinutes(int la, int pa)
    {
        const QString ini = QDir(home).filePath("CephinCT.ini");
        ASSERT_TRUE(tz::IniFile::WriteString(ini, "CepTime", "LaMinute", QString::number(la)));
        ASSERT_TRUE(tz::IniFile::WriteString(ini, "CepTime", "PaMinute", QString::number(pa)));
    }

    // What SliceFolder builds. The defaults agree with each other: 64 samples by 40 rows, and a
    // Volume_Z of 40. Tests set volumeZ and rows apart to see which of the two the image height
    // follows.
    struct Slices {
        int volumeX = 64;
        int volumeZ = 40;
        int rows = 40;           // of each raw file
        bool lateral = true, frontal = true;
        QString newRecon = "0";
        QString infoName = "CaptureInfo.ini";
    };
    // A slice folder as the CT capture program leaves it, with its cephalograms in "ceph".
    QString SliceFolder(const QString& name, const Slices& s)
    {
        const QString folder = QDir(incoming).filePath(name);
        QDir().mkpath(folder);
        const QString info = QDir(folder).filePath(s.infoName);
        // NewRecon chooses the spelling of the section that counts: "1" goes with "ReconSettings",
        // "0" with "Recon Settings".
        const bool run = s.newRecon == "1";
        tz::IniFile::WriteString(info, "Recon", "NewRecon", s.newRecon);
        const QString recon = run ? "ReconSettings" : "Recon Settings";
        tz::IniFile::WriteString(info, recon, "Volume_X", QString::number(s.volumeX));
        tz::IniFile::WriteString(info, recon, "Volume_Y", QString::number(s.volumeX));
        tz::IniFile::WriteString(info, recon, "Volume_Z", QString::number(s.volumeZ));
        // The other spelling holds other values, so that reading the wrong section shows.
        const QString other = run ? "Recon Settings" : "ReconSettings";
        // With a width of 10 instead of 64, the 5120 bytes of a default raw file would give 256
        // rows of 10 columns, which the checks on Rows and Columns would catch.
        tz::IniFile::WriteString(info, other, "Volume_X", "10");
        // The index is 0 for the lateral and 1 for the frontal, and the same number comes back in
        // the raw name, in TYPE_CODE_SUB and as the last component of the study UID. The third
        // argument of RawImage, 1000 or 2000, gives the two files different samples, so that
        // swapped images are noticed.
        for (int k = 0; k < 2; ++k)
            if (k == 0 ? s.lateral : s.frontal)
                imp::Write(RawPath(folder, k), imp::RawImage(s.volumeX, s.rows, 1000 * (k + 1)));
        return folder;
    }
    static QString RawPath(const QString& folder, int k)
    {
        return QDir(folder).filePath(QString::asprintf("ceph/%04d.raw", k));
    }
    static QString DcmPath(const QString& folder, int k)
    {
        return QDir(folder).filePath(QString::asprintf("ceph/%04d.dcm", k));
    }

    // The cephalogram rows of a patient, type code 04. Sorting by TYPE_CODE_SUB puts the lateral
    // at index 0 and the frontal at index 1 when one capture has both, and the tests rely on this
    // when they index the result with k.
    std::vector<CephRow> CephRows(const QString& chart)
    {
        std::vector<CephRow> rows;
        CDBQuery q(e.bdb.db);
        EXPECT_TRUE(q.Open("SELECT SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, IMAGE_NUM, FILE_NAME, "
                           "FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, STUDY_TIME, MODALITY, "
                           "CAP_STATE FROM image WHERE PATIENT_ID = ? AND TYPE_CODE = '04' ORDER BY TYPE_CODE_SUB, "
                           "FILE_NAME",
                           {chart}))
            << q.GetErrorMessage().toStdString();
        while (q.MoveNext()) {
            CephRow r;
            // The pointers stand in the order of the SELECT list, since the fields are filled by
            // position. A new column has to be added to the query, to this array and to the loop
            // bound of 15 together.
            QString* f[] = {&r.sop,  &r.study,   &r.series, &r.patient, &r.seriesNum, &r.imageNum,
                            &r.name, &r.path,    &r.storage, &r.type,   &r.sub,       &r.date,
                            &r.time, &r.modality, &r.capState};
            for (int i = 0; i < 15; ++i)
                *f[i] = q.GetFieldValue(i);
            rows.push_back(r);
        }
        return rows;
    }
    // The path is written with backslashes, as the FILE_PATH column holds it, and goes through
    // StoreFile like the paths read from the rows. The empty name leaves the folder itself.
    QString StoreFolder(const QString& chart, const QString& date) const
    {
        return StoreFile(chart + "\\" + date + "\\MULTI_2D\\", QString());
    }
    // The files of the store's MULTI_2D folders, but the JPEG copies the viewer leaves beside what it shows.
    QStringList MultiFiles() const
    {
        QStringList found;
        // The walk covers the whole store, so a file put under a wrong patient or date is found
        // too. It lists plain files; a folder in the place of a file shows up through the files in
        // it.
        QDirIterator it(e.store.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (f.contains("/MULTI_2D/") && !f.endsWith(".jpg"))
                found << f;
        }
        // QDirIterator promises no order; the tests compare with lists in ascending order.
        found.sort();
        return found;
    }
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& c : tz::RecordedMessageBoxes())
            texts << c.caption + "|" + c.text;
        return texts;
    }
    // The text in column 6 of the patient's line. A patient without a line gives "<no row>", which
    // fails a comparison readably instead of using a null item.
    QString PatientRowState(const QString& chart) const
    {
        CListCtrlPat* list = e.tabs->SelPatForm()->PatientList();
        const int row = list->FindRow(chart);
        return row < 0 ? QStringLiteral("<no row>") : list->topLevelItem(row)->text(6);
    }
    bool InViewer(const QString& sop)
    {
        // The image may reach the grid after the import has returned, so this runs the event loop
        // for up to 20 seconds until the UID turns up. Places in the array can be null and are
        // skipped.
        return QTest::qWaitFor(
            [&] {
                for (CMedImage* image : e.tabs->SelPatForm()->Grid()->m_arrLoaded)
                    if (image && image->m_Info.SOPInstanceUID == sop)
                        return true;
                return false;
            },
            20000);
    }
};

// For "1.2.3" this gives "3". Without a dot lastIndexOf returns -1, so mid starts at 0 and the
// whole text comes back.
QString LastComponent(const QString& uid)
{
    return uid.mid(uid.lastIndexOf('.') + 1);
}
// For "1.2.3" this gives "1.2". Without a dot left gets -1, which also returns the whole text.
QString WithoutLastComponent(const QString& uid)
{
    return uid.left(uid.lastIndexOf('.'));
}

} // namespace

TEST_F(Ceph, BothImagesAreStoredRowedListedAndShown)
{
    // Taken from the CT time 10:15:00, three minutes give 10:12:00 for the lateral and seven give
    // 10:08:00 for the frontal, the two values in times below.
    CephMinutes(3, 7);
    CtHeader("P1", "Test^Patient", "20260115", "101500", "85");
    const QString folder = SliceFolder("P1[ceph]", Slices{});
    // Made again from the arguments SliceFolder uses, because the import moves the raw files out
    // of the folder and the samples are still needed for comparison afterwards.
    const QByteArray lateralRaw = imp::RawImage(64, 40, 1000), frontalRaw = imp::RawImage(64, 40, 2000);
    CSelPatForm* form = e.tabs->SelPatForm();
    const size_t listedBefore = form->Images().size();
    // P1's row as one not yet examined.
    CListCtrlPat* patients = form->PatientList();
    const int p1 = patients->FindRecord("P1");
    ASSERT_GE(p1, 0);
    // The record and the shown line both start in another state than the expected one; otherwise
    // the later checks for "Y" and "CURRENT" could pass without the import having changed
    // anything.
    patients->Record(p1)->PATIENT_MATCH = "N";
    ASSERT_TRUE(patients->ShowMatchState(p1, false, "EXIST"));

    InputImageForCephInCT(JobOf(e.view), folder);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();

    // The rows.
    const std::vector<CephRow> rows = CephRows("P1");
    ASSERT_EQ(rows.size(), 2u);
    const QString relative = "P1\\20260115\\MULTI_2D\\";
    const char* times[] = {"101200", "100800"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const CephRow& r = rows[size_t(k)];
        // Comparing whole lists prints all the columns of a row when one differs. The file name
        // keeps the CT time 101500, while STUDY_TIME holds the image's own, earlier time.
        EXPECT_EQ(QStringList({r.patient, r.seriesNum, r.imageNum, r.name, r.path, r.storage, r.type, r.sub, r.date,
                               r.time, r.modality, r.capState}),
                  QStringList({"P1", "1", "1", QString::asprintf("101500_%04d.dcm", k), relative, "0", "04",
                               QString::asprintf("%02d", k), "20260115", times[k], "DX", "1"}));
        // The UIDs are nested: the series is the study plus ".1", and the instance UID continues
        // the series UID after a dot. Here k is therefore the last component of the study, not of
        // the series.
        EXPECT_EQ(r.series, r.study + ".1");
        EXPECT_TRUE(r.sop.startsWith(r.series + ".")) << r.sop.toStdString();
        for (const QString& uid : {r.sop, r.study, r.series})
            EXPECT_TRUE(tz::IsValidUid(uid)) << uid.toStdString();
        EXPECT_EQ(LastComponent(r.study), QString::number(k));
    }
    // The two studies differ only in their last component.
    EXPECT_NE(rows[0].study, rows[1].study);
    EXPECT_EQ(WithoutLastComponent(rows[0].study), WithoutLastComponent(rows[1].study));

    // The store holds both raw files and both DICOM files; the ceph folder keeps none of them.
    const QString store = StoreFolder("P1", "20260115");
    QStringList want;
    for (const char* n : {"101500_0000.dcm", "101500_0000.raw", "101500_0001.dcm", "101500_0001.raw"})
        want << QDir(store).filePath(n);
    // The wanted names are listed in ascending order, as MultiFiles returns them. Any further file
    // in a MULTI_2D folder, JPEG copies aside, makes this fail.
    EXPECT_EQ(MultiFiles(), want);
    QFile lateral(QDir(store).filePath("101500_0000.raw")), frontal(QDir(store).filePath("101500_0001.raw"));
    ASSERT_TRUE(lateral.open(QIODevice::ReadOnly) && frontal.open(QIODevice::ReadOnly));
    EXPECT_EQ(lateral.readAll(), lateralRaw);
    EXPECT_EQ(frontal.readAll(), frontalRaw);
    // Hidden entries are counted as well, so a leftover that a plain listing would pass over still
    // fails the check.
    EXPECT_TRUE(QDir(QDir(folder).filePath("ceph")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // The DICOM files, as pydicom and dciodvfy read them.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const QString f = QDir(store).filePath(rows[size_t(k)].name);
        // The raw file is 64 samples wide and 40 rows high, so Rows is 40 and Columns 64.
        // QString::arg replaces all three %1 markers with the one image time, which holds the
        // study, content and creation times to the same value.
        EXPECT_EQ(imp::PyDicom(f, "d.Modality, d.BitsAllocated, d.BitsStored, d.Rows, d.Columns, d.PatientID, "
                                  "str(d.PatientName), d.StudyDate, d.StudyTime, d.ContentTime, d.InstanceCreationTime, "
                                  "d.KVP, d.RescaleSlope, d.RescaleIntercept, d.SeriesNumber, d.InstanceNumber"),
                  QStringLiteral("DX 16 16 40 64 P1 Test^Patient 20260115 %1 %1 %1 85 0.10 0 1 1").arg(times[k]));
        // The UIDs are compared inside Python, so the result is three truth values. It ties the
        // file to its row: a file with fresh UIDs of its own would be valid but could not be found
        // from the database.
        EXPECT_EQ(imp::PyDicom(f, "d.SOPInstanceUID == '" + rows[size_t(k)].sop + "', d.StudyInstanceUID == '" +
                                      rows[size_t(k)].study + "', d.SeriesInstanceUID == '" + rows[size_t(k)].series +
                                      "'"),
                  "True True True");
        // The samples as the raw file held them.
        const QByteArray& raw = k == 0 ? lateralRaw : frontalRaw;
        // A sample at row r and column c lies at r * 64 + c, so [17][5] is sample 1093 and
        // [39][63] is 2559, the last of 2560. The first, the last and an inner sample together
        // show a wrong width or a shifted start.
        const auto* px = reinterpret_cast<const quint16*>(raw.constData());
        EXPECT_EQ(imp::PyDicom(f, "int(d.pixel_array[0][0]), int(d.pixel_array[39][63]), int(d.pixel_array[17][5])"),
                  QStringLiteral("%1 %2 %3").arg(px[0]).arg(px[39 * 64 + 63]).arg(px[17 * 64 + 5]));
        const QSet<QString> errors = imp::CleanErrors(f);
        EXPECT_TRUE(errors.isEmpty()) << QStringList(errors.values()).join('\n').toStdString();
    }

    // The patient list, the image list and the viewer.
    EXPECT_EQ(PatientRowState("P1"), "CURRENT");
    EXPECT_EQ(patients->Record(p1)->PATIENT_MATCH, "Y");
    // FindRow gives the line in the shown list, while p1 from FindRecord is an index into the
    // records. The two are not interchangeable, so the line is looked up here.
    EXPECT_TRUE(patients->RowShowsMatch(patients->FindRow("P1")));
    EXPECT_EQ(form->Images().size(), listedBefore + 2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // Without the flag an image absent from the list would pass unnoticed, as the comparison
        // in the loop would simply not run.
        bool listed = false;
        for (const IMAGE_TABLE& t : form->Images())
            if (t.SOPINSTANCE_UID == rows[size_t(k)].sop) {
                listed = true;
                EXPECT_EQ(QStringList({t.TYPE_CODE, t.TYPE_CODE_SUB, t.TYPE_NAME, t.TYPE_NAME_SUB, t.FILE_NAME,
                                       t.FILE_PATH, t.STUDY_TIME, t.STUDY_UID, t.MODALITY, t.TYPE_POS1, t.EXAMNAME,
                                       t.MEMO}),
                          QStringList({"04", QString::asprintf("%02d", k), "CEPHALO", k == 0 ? "[LATERAL]" : "[FRONTAL]",
                                       rows[size_t(k)].name, relative, times[k], rows[size_t(k)].study, "DX", "", "",
                                       ""}));
            }
        EXPECT_TRUE(listed);
        EXPECT_TRUE(InViewer(rows[size_t(k)].sop));
    }
}

// The minutes are taken off the clock time alone. Ten minutes before 00:05:00 is 23:55:00 with the
// date left as it was, and 1441 minutes before 12:00:00 is 11:59:00, since the full day drops out.
TEST_F(Ceph, ImageTimesAreMinutesBeforeTheCtOnTheClock)
{
    struct Case {
        const char* name;
        bool ini;
        int la, pa;
        const char* ctTime;
        const char* lateral;
        const char* frontal;
    } cases[] = {
        {"ten minutes past midnight's edge", true, 10, 0, "000500", "235500", "000500"},
        {"no minutes", true, 0, 0, "143000", "143000", "143000"},
        {"no CephinCT.ini", false, 5, 5, "090000", "090000", "090000"},
        {"a day and more", true, 24 * 60 + 1, 61, "120000", "115900", "105900"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, so that the case without an ini really runs without
        // one. Its 5 and 5 are then not written, and both images keep the CT time.
        QFile::remove(QDir(home).filePath("CephinCT.ini"));
        if (c.ini)
            CephMinutes(c.la, c.pa);
        CtHeader("P1", "Test^Patient", "20260301", c.ctTime);
        const QString folder = SliceFolder(QStringLiteral("P1[t%1]").arg(n++), Slices{});
        InputImageForCephInCT(JobOf(e.view), folder);
        const std::vector<CephRow> all = CephRows("P1");
        std::vector<CephRow> rows;
        // The rows of earlier cases stay in the table under the same patient. The CT time differs
        // from case to case and begins the file name, so it picks out the two rows of this one.
        for (const CephRow& r : all)
            if (r.name.startsWith(QLatin1String(c.ctTime)))
                rows.push_back(r);
        ASSERT_EQ(rows.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const QString want = QLatin1String(k == 0 ? c.lateral : c.frontal);
            // The date stays that of the CT even where the time went back past midnight.
            EXPECT_EQ(rows[size_t(k)].date, "20260301");
            EXPECT_EQ(rows[size_t(k)].time, want);
            const QString f = StoreFile(rows[size_t(k)].path, rows[size_t(k)].name);
            EXPECT_EQ(imp::PyDicom(f, "d.StudyDate, d.StudyTime, d.ContentTime, d.InstanceCreationTime"),
                      "20260301 " + want + " " + want + " " + want);
        }
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();
}

// An absent lateral raw file is no error: no message appears and the frontal is still made. It
// also keeps its number 1 in the file name, the sub code and the study UID, and does not move up
// to 0.
TEST_F(Ceph, OnlyTheFrontalRawMakesOnlyTheFrontalImage)
{
    CtHeader("P1", "Test^Patient", "20260116", "080000");
    Slices s;
    s.lateral = false;
    const QString folder = SliceFolder("P1[front]", s);
    InputImageForCephInCT(JobOf(e.view), folder);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();
    const std::vector<CephRow> rows = CephRows("P1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sub, "01");
    EXPECT_EQ(rows[0].name, "080000_0001.dcm");
    EXPECT_EQ(LastComponent(rows[0].study), "1");
    const QString store = StoreFolder("P1", "20260116");
    EXPECT_EQ(MultiFiles(),
              QStringList({QDir(store).filePath("080000_0001.dcm"), QDir(store).filePath("080000_0001.raw")}));
    EXPECT_FALSE(QFileInfo::exists(DcmPath(folder, 0)));
}

// The height follows from the size of the raw file: 960000 bytes at 800 samples of 2 bytes are 600
// rows. The slice counts 540 and 300 differ from that on purpose. The last case also needs the
// width from the run-together section and an info file whose name is in lower case.
TEST_F(Ceph, RowsComeFromTheRawFileNotFromTheSliceCount)
{
    struct Case {
        const char* name;
        int sliceCount;  // the view's, from the projections it made
        int volumeZ;
        const char* newRecon;
        const char* infoName;
    } cases[] = {
        {"the view's slice count 540", 540, 300, "0", "CaptureInfo.ini"},
        {"no slice count, Volume_Z 300", 0, 300, "0", "CaptureInfo.ini"},
        {"run-together sections, lower-case file", 540, 540, "1", "captureinfo.ini"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives 090000, 090001 and 090002. The time begins the stored name, so the cases, which
        // share a patient and a date, do not write to the same file. It has to be read before n is
        // raised further down.
        const QString time = QStringLiteral("0900%1").arg(n, 2, 10, QLatin1Char('0'));
        CtHeader("P1", "Test^Patient", "20260117", time);
        e.view->Session().m_nCTSliceCount = c.sliceCount;
        Slices s;
        s.volumeX = 800;
        s.rows = 600;
        s.volumeZ = c.volumeZ;
        s.newRecon = c.newRecon;
        s.infoName = c.infoName;
        s.lateral = false;
        const QString folder = SliceFolder(QStringLiteral("P1[rows%1]").arg(n++), s);
        // Checks the premise of the test: with a raw file of another size the 600 rows expected
        // below would mean nothing.
        ASSERT_EQ(QFileInfo(RawPath(folder, 1)).size(), 800 * 600 * 2);
        InputImageForCephInCT(JobOf(e.view), folder);
        const QString f = QDir(StoreFolder("P1", "20260117")).filePath(time + "_0001.dcm");
        EXPECT_EQ(imp::PyDicom(f, "d.Rows, d.Columns, d.BitsAllocated, d.BitsStored, d.pixel_array.shape"),
                  "600 800 16 16 (600, 800)");
        const QSet<QString> errors = imp::CleanErrors(f);
        EXPECT_TRUE(errors.isEmpty()) << QStringList(errors.values()).join('\n').toStdString();
    }
    e.view->Session().m_nCTSliceCount = 0;
    // Three cases with the frontal alone make one row each.
    EXPECT_EQ(CephRows("P1").size(), 3u);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();
}

// Two patients captured at the same date and time must not share a UID, so the CT time by itself
// cannot be what makes a study unique.
TEST_F(Ceph, StudiesAreUniquePerCaptureAtTheSameCtTime)
{
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P2", "Second Patient"), QString()));
    CtHeader("P1", "Test^Patient", "20260118", "101010");
    InputImageForCephInCT(JobOf(e.view), SliceFolder("P1[a]", Slices{}));
    CtHeader("P2", "Second^Patient", "20260118", "101010");
    InputImageForCephInCT(JobOf(e.view), SliceFolder("P2[b]", Slices{}));
    std::vector<CephRow> rows = CephRows("P1");
    const std::vector<CephRow> second = CephRows("P2");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // After this, indexes 0 and 1 are the images of P1 and 2 and 3 those of P2. The sets drop
    // duplicates, so four entries mean four different UIDs.
    rows.insert(rows.end(), second.begin(), second.end());
    std::set<QString> studies, series, sops;
    for (const CephRow& r : rows) {
        studies.insert(r.study);
        series.insert(r.series);
        sops.insert(r.sop);
        EXPECT_TRUE(tz::IsValidUid(r.study)) << r.study.toStdString();
    }
    EXPECT_EQ(studies.size(), 4u);
    EXPECT_EQ(series.size(), 4u);
    EXPECT_EQ(sops.size(), 4u);
    // Within one capture only the last component differs.
    EXPECT_EQ(WithoutLastComponent(rows[0].study), WithoutLastComponent(rows[1].study));
    EXPECT_EQ(WithoutLastComponent(rows[2].study), WithoutLastComponent(rows[3].study));
    // The part before the last component belongs to the capture. If it were the same for both, the
    // lateral of P1 and the lateral of P2 would end up with one study UID.
    EXPECT_NE(WithoutLastComponent(rows[0].study), WithoutLastComponent(rows[2].study));
}

// The patient is in the database, but the page has not listed it. Files and rows are still made,
// while the lists on screen and the state of P1, which is listed, stay as they were.
TEST_F(Ceph, APatientNotListedStillGetsFilesAndRows)
{
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P7", "Unlisted Patient"), QString()));
    CSelPatForm* form = e.tabs->SelPatForm();
    CListCtrlPat* patients = form->PatientList();
    ASSERT_EQ(patients->FindRow("P7"), -1);
    const int listedRows = patients->topLevelItemCount();
    // Taken before the import, so that a state wrongly set on another patient's line shows up.
    const QString p1State = PatientRowState("P1");
    const QString p1Match = patients->Record(patients->FindRecord("P1"))->PATIENT_MATCH;
    const size_t listedImages = form->Images().size();

    CtHeader("P7", "Unlisted^Patient", "20260119", "111111");
    InputImageForCephInCT(JobOf(e.view), SliceFolder("P7[x]", Slices{}));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();
    EXPECT_EQ(CephRows("P7").size(), 2u);
    EXPECT_EQ(MultiFiles().size(), 4u);
    EXPECT_EQ(patients->topLevelItemCount(), listedRows);
    EXPECT_EQ(PatientRowState("P1"), p1State);
    EXPECT_EQ(patients->Record(patients->FindRecord("P1"))->PATIENT_MATCH, p1Match);
    EXPECT_EQ(form->Images().size(), listedImages);
}

// A lateral that cannot be turned into an image ends the import with a message naming that file.
// The frontal is then not tried, and the ceph folder is left as it was found.
TEST_F(Ceph, ARawThatCannotBeAnImageStopsBeforeTheFrontal)
{
    struct Case {
        const char* name;
        int volumeX;
        int rows;
        bool withInfo;
    } cases[] = {
        {"no width", 0, 40, true},
        {"shorter than one row", 64, 0, true},
        {"wider than an image may be", 70000, 1, true},
        {"no CaptureInfo.ini", 64, 40, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages add up over the cases; without this a box from an earlier case would still be
        // in the list.
        tz::ClearRecordedMessageBoxes();
        CtHeader("P1", "Test^Patient", "20260120", "121212");
        Slices s;
        s.volumeX = c.volumeX;
        s.rows = c.rows;
        const QString folder = SliceFolder(QStringLiteral("P1[bad%1]").arg(n++), s);
        // A row of 64 samples takes 128 bytes, so 64 bytes do not fill one and the height comes
        // out as 0.
        if (c.rows == 0)
            imp::Write(RawPath(folder, 0), QByteArray(64, 'x'));  // half a row of 64 samples
        // Without the file there is no width to divide the raw size by, although both raw files
        // are well formed.
        if (!c.withInfo) {
            ASSERT_TRUE(QFile::remove(QDir(folder).filePath("CaptureInfo.ini")));
        }
        InputImageForCephInCT(JobOf(e.view), folder);
        bool told = false;
        for (const auto& box : tz::RecordedMessageBoxes())
            told = told || (box.text == GetMultiString(19, 23) + RawPath(folder, 0) && box.caption == "File Error");
        EXPECT_TRUE(told) << BoxTexts().join('\n').toStdString();
        // Holds for the whole table and store and not just for this case, since none of the cases
        // stores anything.
        EXPECT_TRUE(CephRows("P1").empty());
        EXPECT_TRUE(MultiFiles().isEmpty()) << MultiFiles().join('\n').toStdString();
        // Both raw files stay; no DICOM file was made, not even of the frontal.
        EXPECT_TRUE(QFileInfo(RawPath(folder, 0)).isFile());
        EXPECT_TRUE(QFileInfo(RawPath(folder, 1)).isFile());
        EXPECT_FALSE(QFileInfo::exists(DcmPath(folder, 0)));
        EXPECT_FALSE(QFileInfo::exists(DcmPath(folder, 1)));
    }
}

// The raw and the DICOM file are moved separately, and one failing does not undo the other. Here
// the lateral raw arrives and its DICOM file does not: that is written to the log without a
// message, the lateral gets no row or list entry, and the frontal goes on as usual.
TEST_F(Ceph, AFailedDicomMoveMakesNoRow)
{
    CtHeader("P1", "Test^Patient", "20260121", "131313");
    const QString store = StoreFolder("P1", "20260121");
    // A non-empty folder where the lateral DICOM file would go: nothing can replace it.
    imp::Write(QDir(store).filePath("131313_0000.dcm/keep"), "x");
    const QString folder = SliceFolder("P1[move]", Slices{});
    InputImageForCephInCT(JobOf(e.view), folder);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();
    const std::vector<CephRow> rows = CephRows("P1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sub, "01");
    // The lateral raw moved, its DICOM file stayed where it was made.
    EXPECT_TRUE(QFileInfo(QDir(store).filePath("131313_0000.raw")).isFile());
    EXPECT_TRUE(QFileInfo(DcmPath(folder, 0)).isFile());
    EXPECT_TRUE(QFileInfo(QDir(store).filePath("131313_0001.dcm")).isFile());
    EXPECT_TRUE(LogHas("Ceph file move error : " + DcmPath(folder, 0)));
    bool listed = false;
    for (const IMAGE_TABLE& t : e.tabs->SelPatForm()->Images())
        listed = listed || t.FILE_NAME == "131313_0000.dcm";
    EXPECT_FALSE(listed);
}

// Unlike a single failed move, which is logged while the import goes on, neither lateral file
// arriving gives a message and ends the import. The frontal targets are blocked as well, but it is
// the absence of a frontal DICOM file that proves the stop.
TEST_F(Ceph, EveryMoveFailingIsToldAndStops)
{
    CtHeader("P1", "Test^Patient", "20260122", "141414");
    const QString store = StoreFolder("P1", "20260122");
    for (const char* n : {"141414_0000.raw", "141414_0000.dcm", "141414_0001.raw", "141414_0001.dcm"})
        imp::Write(QDir(store).filePath(QString::fromLatin1(n) + "/keep"), "x");
    const QString folder = SliceFolder("P1[nomove]", Slices{});
    InputImageForCephInCT(JobOf(e.view), folder);
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u) << BoxTexts().join('\n').toStdString();
    EXPECT_EQ(tz::RecordedMessageBoxes().front().text, "Ceph File Move error");
    EXPECT_TRUE(CephRows("P1").empty());
    // The lateral stays as it was made; the frontal was not made.
    EXPECT_TRUE(QFileInfo(RawPath(folder, 0)).isFile());
    EXPECT_TRUE(QFileInfo(DcmPath(folder, 0)).isFile());
    EXPECT_TRUE(QFileInfo(RawPath(folder, 1)).isFile());
    EXPECT_FALSE(QFileInfo::exists(DcmPath(folder, 1)));
}

// The trigger refuses each insert into the image table, so both images reach the store without a
// row. The refusal of the lateral does not hold up the frontal: two messages come, four files are
// stored and both images are listed.
TEST_F(Ceph, ARefusedRowIsToldAndLoggedAndTheImageStillListed)
{
    CtHeader("P1", "Test^Patient", "20260123", "151515");
    ASSERT_TRUE(e.bdb.Exec("CREATE TRIGGER no_ceph BEFORE INSERT ON image FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no ceph rows today'"));
    InputImageForCephInCT(JobOf(e.view), SliceFolder("P1[row]", Slices{}));
    // Dropped straight after the import and before the checks, so that a failing check cannot
    // leave the table refusing inserts.
    ASSERT_TRUE(e.bdb.Exec("DROP TRIGGER no_ceph"));
    const std::vector<tz::MessageBoxCall> boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u) << BoxTexts().join('\n').toStdString();
    for (const auto& box : boxes) {
        EXPECT_TRUE(box.text.startsWith("DB errorCeph Insert Fail\n")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("no ceph rows today")) << box.text.toStdString();
    }
    EXPECT_TRUE(LogHas("DB errorCeph Insert Fail"));
    EXPECT_TRUE(CephRows("P1").empty());
    EXPECT_EQ(MultiFiles().size(), 4u);
    int listed = 0;
    for (const IMAGE_TABLE& t : e.tabs->SelPatForm()->Images())
        listed += t.FILE_NAME.startsWith("151515_");
    EXPECT_EQ(listed, 2);
}

TEST_F(Ceph, TheCephalogramsTheCaptureProgramLeavesAreStored)
{
    // The stand-in CT capture program leaves its capture in the view's incoming folder.
    QTemporaryDir prog;
    ASSERT_TRUE(prog.isValid());
    // The name without ".exe" is also the section the settings are written to below, so the two
    // have to change together.
    const QString program = prog.filePath("Tesk-CT_KSN.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), program));
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString ini = prog.filePath("standin.ini");
    for (const auto& [key, value] : std::vector<std::pair<QString, QString>>{
             {"Make", "ct"}, {"CaptureTo", incoming}, {"Folder", "P1[20260124]"}, {"Count", "30"}, {"Width", "48"},
             {"Height", "48"}, {"Ceph", "1"}, {"NewRecon", "1"}, {"LifeMs", "0"}})
        ASSERT_TRUE(tz::IniFile::WriteString(ini, "Tesk-CT_KSN", key, value));
    qputenv("TZ_STANDIN_INI", QFile::encodeName(ini));
    qputenv("TZ_STANDIN_LOG", QFile::encodeName(prog.filePath("standins.log")));
    const ToolResult made = RunTool(program, {});
    // Unset before the exit code is checked, because a failing ASSERT returns at once and later
    // programs would inherit the variables.
    qunsetenv("TZ_STANDIN_INI");
    qunsetenv("TZ_STANDIN_LOG");
    ASSERT_EQ(made.code, 0) << made.out.toStdString();
    const QString folder = QDir(incoming).filePath("P1[20260124]");
    // Read now, since the import moves the file away. An unreadable file gives an empty array,
    // which the size check below reports.
    const QByteArray lateral = [&] {
        QFile f(RawPath(folder, 0));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // 48 samples by 30 rows of 2 bytes are 2880 bytes. The rows follow Count and not Height, which
    // is why pydicom is expected to report 30 rows and 48 columns.
    ASSERT_EQ(lateral.size(), 48 * 30 * 2);

    CtHeader("P1", "Test^Patient", "20260124", "160000");
    InputImageForCephInCT(JobOf(e.view), folder);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts().join('\n').toStdString();
    const std::vector<CephRow> rows = CephRows("P1");
    ASSERT_EQ(rows.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const QString f = StoreFile(rows[size_t(k)].path, rows[size_t(k)].name);
        EXPECT_EQ(imp::PyDicom(f, "d.Rows, d.Columns"), "30 48");
    }
    const auto* px = reinterpret_cast<const quint16*>(lateral.constData());
    // The last sample, number 1439 of 0 to 1439; it would be wrong or out of range with another
    // width or height.
    EXPECT_EQ(imp::PyDicom(StoreFile(rows[0].path, rows[0].name), "int(d.pixel_array[29][47])"),
              QString::number(px[29 * 48 + 47]));
}
