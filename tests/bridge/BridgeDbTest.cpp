// The bridge's database commands in this process against the test server: the chart hand-off file, the patient
// and image searches, the downloads.
#include "BridgeTestCommon.h"
#include "viewer_e2e/BrowserTestCommon.h"

#include "ImageData.h"
#include "PatientData.h"
#include "PatientHandOff.h"
#include "SearchDownload.h"

namespace {

// Calls the bridge's functions in this process and judges them by what they leave behind: ini
// files, converted pictures, recorded message boxes and log lines. Tests seed patient or image
// rows, pass the shared BridgeState to SetInputInfo, SearchPatient, SearchImage or DownloadImage,
// and read the results back through the bt helpers. SetUp must finish first, because it gives the
// state its log path and makes the log folder. Image adds rows but no picture files, so the
// download tests write the matching DICOM files themselves.
class BridgeDb : public bt::Fixture {
protected:
    BridgeState state;
    void SetUp() override
    {
        bt::Fixture::SetUp();
        // A fatal assertion in the base SetUp ends only that function, so this one has to ask.
        // Without the check it would go on with a home folder or database that was not made.
        if (HasFatalFailure())
            return;
        // The path is built from the date once, at set-up, and the bridge's functions get it
        // through the state.
        state.logPath = BridgeLogPath(QDate::currentDate());
        QDir().mkpath(Home(QStringLiteral("Log")));
    }
    // The result is false when the insert fails, so callers wrap it in ASSERT_TRUE. The defaults
    // describe one image of patient P1 on storage 0, taken at 10:15:00; a test spells out the
    // later arguments only when it needs another storage, image count or patient.
    bool Image(const QString& file, const QString& type, const QString& sub, const QString& date,
               const QString& time = QStringLiteral("101500"), const QString& storage = QStringLiteral("0"),
               const QString& imageNum = QStringLiteral("1"), const QString& patient = QStringLiteral("P1"))
    {
        // The counter is raised before use, so the first row ends in .1 and the next in .2. Rows
        // that agree in patient, file name and date, as in the unknown-storage test, still differ
        // in this UID.
        IMAGE_TABLE row = MakeImageRow(patient, QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(++m_uid), file,
                                       type, sub, date);
        // MakeImageRow takes no argument for these three fields, so they are set afterwards and
        // replace whatever it put there.
        row.STUDY_TIME = time;
        row.STORAGE_NUM = storage;
        row.IMAGE_NUM = imageNum;
        return InsertImage(bdb.db, row);
    }
    // googletest makes a new fixture object for every test, so the numbering starts again at 1 in
    // each.
    int m_uid = 0;
};

} // namespace

TEST_F(BridgeDb, HandOffFileInTheStoreReadBackByAnotherReader)
{
    PatientFieldList list{"C 12 A", QStringLiteral("홍길동"), "F", "20000229", "1 Main St", "Dr. Kim", "010-1", "Pano"};
    ASSERT_TRUE(SetInputInfo(state, list, 0, QString()));
    // The list is changed by the call: both blanks of "C 12 A" come back as underscores. The
    // caller then holds the same id as the file does.
    EXPECT_EQ(list[kFieldId], QStringLiteral("C_12_A")) << "the list takes the id as written";
    const QString file = store.filePath(QStringLiteral("Argument.ini"));
    ASSERT_TRUE(QFileInfo::exists(file));
    const QString section = QStringLiteral("Patient Info = 00");
    EXPECT_EQ(bt::PySections(file), QStringList{section});
    // The comparison covers the order of the keys as well as their names. The eight fields of the
    // list become ten keys, because the call adds the apply number and the age.
    EXPECT_EQ(bt::PyKeys(file, section),
              (QStringList{"PATIENT_APPLYNO", "PATIENT_ID", "PATIENT_NAME", "PATIENT_SEX", "PATIENT_BIRTH_DATE",
                           "PATIENT_AGE", "PATIENT_ADDR", "PATIENT_DOCTOR", "PATIENT_PHON1", "PATIENT_EXAMNAME"}));
    const QString applyNo = bt::PyIni(file, section, QStringLiteral("PATIENT_APPLYNO"));
    EXPECT_EQ(applyNo.size(), 16);
    // Only the first six characters are compared, against the date without the first digit of its
    // year. On 9 March 2024 at ten the right side is "024030910" and the number has to begin with
    // "024030": three digits of the year, the month and the tens of the day. Hour and minute play
    // no part, so the time the call takes does not matter.
    EXPECT_TRUE(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhh")).mid(1).startsWith(applyNo.left(6)));
    EXPECT_EQ(bt::PyIni(file, section, QStringLiteral("PATIENT_ID")), QStringLiteral("C_12_A"));
    EXPECT_EQ(bt::PyIni(file, section, QStringLiteral("PATIENT_NAME")), QStringLiteral("홍길동"));
    // The age depends on the day of the run, so the expected value is computed rather than written
    // down. The birth date is a 29 February, a day most years do not have.
    EXPECT_EQ(bt::PyIni(file, section, QStringLiteral("PATIENT_AGE")),
              QString::number(CalcAgeFromBirthDate(QStringLiteral("20000229"))));
    EXPECT_EQ(bt::PyIni(file, section, QStringLiteral("PATIENT_DOCTOR")), QStringLiteral("Dr. Kim"));
    EXPECT_TRUE(Log().contains(QStringLiteral("INI Path : ") + file));
}

TEST_F(BridgeDb, HandOffFileOnTheServersShareWhenTheStoreIsThere)
{
    SetMain(QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), QStringLiteral("1"));
    const QString share = Home(QStringLiteral("shares/imgsrv/DICOM"));
    // The share has to exist before the call, and its folder carries the same name as the server
    // set below.
    QDir().mkpath(share);
    // The hand-off path comes from the server's name alone; the database is not asked.
    SetMain(QStringLiteral("SERVER"), QStringLiteral("IP"), QStringLiteral("imgsrv"));
    PatientFieldList list{"C1", "Kim", "M", "19800517", "", "", "", ""};
    ASSERT_TRUE(SetInputInfo(state, list, 0, QString()));
    EXPECT_EQ(bt::PyIni(share + QStringLiteral("/Argument.ini"), QStringLiteral("Patient Info = 00"),
                        QStringLiteral("PATIENT_ID")),
              QStringLiteral("C1"));
    // The file goes to one place: with the share in use, no copy appears in the store.
    EXPECT_FALSE(QFileInfo::exists(store.filePath(QStringLiteral("Argument.ini"))));
}

TEST_F(BridgeDb, AnEmptyPatientIdHandsNothingOver)
{
    // The first id is a null string, the second only blanks. Blanks inside an id become
    // underscores, but an id of nothing else counts as empty and is refused.
    for (const QString& id : {QString(), QStringLiteral("   ")}) {
        // The boxes are cleared in every round; otherwise the second round would count the first
        // one's box too and find two.
        tz::ClearRecordedMessageBoxes();
        PatientFieldList list{id, "Kim", "M", "19800517", "", "", "", ""};
        EXPECT_FALSE(SetInputInfo(state, list, 0, QString()));
        EXPECT_FALSE(QFileInfo::exists(store.filePath(QStringLiteral("Argument.ini"))));
        const auto boxes = tz::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, EmptyPatientIdText());
    }
    EXPECT_TRUE(Log().contains(QStringLiteral("No patient ID : nothing handed over")));
}

TEST_F(BridgeDb, AnUnreachableDatabaseWritesNoHandOff)
{
    // With this port the connection fails, while the patient data below is complete. What stops
    // the hand-off is therefore the database and not the input.
    SetMain(QStringLiteral("SERVER"), QStringLiteral("DBPORT"), QStringLiteral("1"));
    PatientFieldList list{"C1", "Kim", "M", "19800517", "", "", "", ""};
    EXPECT_FALSE(SetInputInfo(state, list, 0, QString()));
    EXPECT_FALSE(QFileInfo::exists(store.filePath(QStringLiteral("Argument.ini"))));
    QStringList titles;
    for (const auto& b : tz::RecordedMessageBoxes())
        titles << b.caption;
    // Comparing the whole list fixes both the number of boxes and their order: first the failed
    // connection, then the query that could not run.
    EXPECT_EQ(titles, (QStringList{"Database error", "Query error"}));
    EXPECT_TRUE(Log().contains(QStringLiteral("Query error : ")));
}

TEST_F(BridgeDb, SearchPatientWritesHisDataOrNoFile)
{
    PATIENT_TABLE p = MakePatient(QStringLiteral("P1"), QStringLiteral("홍길동"));
    p.PATIENT_BIRTH_DATE = QStringLiteral("19800517");
    p.PATIENT_ADDR = QStringLiteral("1 Main St");
    p.PATIENT_DOCTOR = QStringLiteral("Dr K");
    p.PATIENT_PHON1 = QStringLiteral("555");
    p.PATIENT_EXAMNAME = QStringLiteral("CT");
    ASSERT_TRUE(InsertPatient(bdb.db, p, QString()));
    // The folder name holds a blank, so a path cut at the first blank would miss the file.
    const QString result = store.filePath(QStringLiteral("My Results/patient.ini"));
    QDir().mkpath(QFileInfo(result).absolutePath());
    SearchPatient(state, QStringLiteral("P1"), result);
    EXPECT_EQ(bt::PySections(result), (QStringList{"Result", "PatientInfo"}));
    EXPECT_EQ(bt::PyIni(result, QStringLiteral("Result"), QStringLiteral("Count")), QStringLiteral("1"));
    // Unlike the hand-off file, this answer has neither an apply number nor an age: the keys are
    // the eight stored fields.
    EXPECT_EQ(bt::PyKeys(result, QStringLiteral("PatientInfo")),
              (QStringList{"PATIENT_ID", "PATIENT_NAME", "PATIENT_SEX", "PATIENT_BIRTH_DATE", "PATIENT_ADDR",
                           "PATIENT_DOCTOR", "PATIENT_PHON1", "PATIENT_EXAMNAME"}));
    EXPECT_EQ(bt::PyIni(result, QStringLiteral("PatientInfo"), QStringLiteral("PATIENT_NAME")), QStringLiteral("홍길동"));
    // The stored 19800517 is turned into month-day-year with dashes for the chart program.
    EXPECT_EQ(bt::PyIni(result, QStringLiteral("PatientInfo"), QStringLiteral("PATIENT_BIRTH_DATE")),
              QStringLiteral("05-17-1980"));
    EXPECT_EQ(bt::PyIni(result, QStringLiteral("PatientInfo"), QStringLiteral("PATIENT_EXAMNAME")), QStringLiteral("CT"));

    // An earlier answer does not survive a search that finds nobody; an id that would change the statement is
    // only a value.
    for (const QString& id : {QStringLiteral("P2"), QStringLiteral("P1' OR '1'='1")}) {
        // The file of the P1 search still exists in the first round, so this call has to delete
        // it. In the second round, an id pasted into the statement would match P1 and write the
        // file again.
        SearchPatient(state, id, result);
        EXPECT_FALSE(QFileInfo::exists(result)) << id.toStdString();
    }
}

TEST_F(BridgeDb, SearchImagePlainListsEveryRowWithItsModalityCode)
{
    // The modality code has to be looked up, not computed from the type: types 02 and 07 share
    // code 6, 03 gives 2, and 10 gives 0.
    const struct {
        const char* file;
        const char* type;
        const char* sub;
        const char* modality;
    } rows[] = {{"ct.dcm", "01", "00", "1"},   {"proj.dcm", "02", "00", "6"}, {"pano.dcm", "03", "00", "2"},
                {"ceph.dcm", "04", "00", "3"}, {"io.dcm", "05", "11", "4"},   {"cam.dcm", "06", "01", "5"},
                {"cap.dcm", "07", "00", "6"},  {"tmj.dcm", "08", "00", "7"},  {"face.dcm", "10", "00", "0"}};
    for (const auto& r : rows)
        ASSERT_TRUE(Image(QLatin1String(r.file), QLatin1String(r.type), QLatin1String(r.sub), QStringLiteral("20240309"),
                          QStringLiteral("070504")));
    // This tenth row belongs to P2. The count of nine below shows that the search keeps to one
    // patient.
    ASSERT_TRUE(Image(QStringLiteral("other.dcm"), QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("20240101"),
                      QStringLiteral("101500"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("P2")));
    const QString result = store.filePath(QStringLiteral("images.ini"));
    ASSERT_TRUE(bt::PutFile(result, "[Stale]\r\nKey=1\r\n"));
    SearchImage(state, QStringLiteral("P1"), result, false);
    EXPECT_EQ(bt::PyIni(result, QStringLiteral("Result"), QStringLiteral("Count")), QStringLiteral("9"));
    EXPECT_FALSE(bt::PySections(result).contains(QStringLiteral("Stale"))) << "the file is made anew";
    // The sections are collected by file name because the test makes no demand on the order of the
    // rows. A name that is missing yields an empty string and fails the comparison below.
    QMap<QString, QString> modalityOf;
    for (int i = 1; i <= 9; ++i) {
        const QString s = QStringLiteral("Image_%1").arg(i);
        EXPECT_EQ(bt::PyKeys(result, s), (QStringList{"FileName", "Modality", "StudyDate", "StudyTime"}));
        modalityOf[bt::PyIni(result, s, QStringLiteral("FileName"))] = bt::PyIni(result, s, QStringLiteral("Modality"));
        // Month, day, hour, minute and second of the seeded 20240309 and 070504 are all different,
        // so two swapped parts would show.
        EXPECT_EQ(bt::PyIni(result, s, QStringLiteral("StudyDate")), QStringLiteral("03-09-2024"));
        EXPECT_EQ(bt::PyIni(result, s, QStringLiteral("StudyTime")), QStringLiteral("07:05:04"));
    }
    for (const auto& r : rows)
        EXPECT_EQ(modalityOf.value(QLatin1String(r.file)), QLatin1String(r.modality)) << r.file;

    // Finding nobody is answered differently from SearchPatient, which removes its file: here the
    // file stays with a count of 0, and the nine old image sections are gone.
    SearchImage(state, QStringLiteral("P9"), result, false);
    EXPECT_EQ(bt::PySections(result), QStringList{"Result"});
    EXPECT_EQ(bt::PyIni(result, QStringLiteral("Result"), QStringLiteral("Count")), QStringLiteral("0"));
}

TEST_F(BridgeDb, SearchImageVddsKeepsTheChartProgramsValues)
{
    // The sub type matters as well as the type: 04 with 00 is "FRS", 04 with 01 is "Photo". The
    // file names cover an upper-case extension and a CT row without any extension.
    const struct {
        const char* file;
        const char* type;
        const char* sub;
        const char* vddsType;
        const char* typeNr;
    } rows[] = {{"PANO.DCM", "03", "00", "PSA", "3"},     {"ceph.dcm", "04", "00", "FRS", "4"},
                {"ceph2.dcm", "04", "01", "Photo", "7"},  {"io.dcm", "05", "11", "Periodontal X-ray", "19"},
                {"cam.dcm", "06", "00", "Intraoral image", "8"}, {"ct", "01", "00", "Photo", "7"}};
    for (const auto& r : rows)
        ASSERT_TRUE(Image(QLatin1String(r.file), QLatin1String(r.type), QLatin1String(r.sub), QStringLiteral("20240309"),
                          QStringLiteral("070504")));
    const QString pic = store.filePath(QStringLiteral("vdds/vddspic.ini"));
    // This is the chart program's request, which the answer is written into. The backslashes in
    // BVS have to come back as they are, not read as escapes.
    ASSERT_TRUE(bt::PutFile(pic, "[PATID]\r\nPATID=P1\r\nPVS=pvs-value\r\nBVS=C:\\bvs\\x\r\nREADY=1\r\n"));
    SearchImage(state, QStringLiteral("P1"), pic, true);
    // The four keys of the request keep their places and the three new ones follow, so the file
    // was extended and not made anew as in the plain search.
    EXPECT_EQ(bt::PyKeys(pic, QStringLiteral("PATID")),
              (QStringList{"PATID", "PVS", "BVS", "READY", "DATE", "PRXNR", "ERRORLEVEL"}));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("PVS")), QStringLiteral("pvs-value"));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("BVS")), QStringLiteral("C:\\bvs\\x"));
    // The request came with READY=1; the 0 shows that the call itself changed it.
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("READY")), QStringLiteral("0"));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("PRXNR")), QStringLiteral("0"));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("ERRORLEVEL")), QStringLiteral("0"));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("MMOS"), QStringLiteral("COUNT")), QStringLiteral("6"));
    QMap<QString, QStringList> byId;
    for (int i = 1; i <= 6; ++i) {
        const QString s = QStringLiteral("MMO%1").arg(i);
        EXPECT_EQ(bt::PyKeys(pic, s),
                  (QStringList{"MMOID", "PRXNR", "EXT", "TYPE", "TYPENR", "DATE", "TIME", "THUMBNAIL"}));
        byId[bt::PyIni(pic, s, QStringLiteral("MMOID"))] = {bt::PyIni(pic, s, QStringLiteral("TYPE")),
                                                            bt::PyIni(pic, s, QStringLiteral("TYPENR")),
                                                            bt::PyIni(pic, s, QStringLiteral("DATE")),
                                                            bt::PyIni(pic, s, QStringLiteral("TIME")),
                                                            bt::PyIni(pic, s, QStringLiteral("EXT"))};
    }
    for (const auto& r : rows) {
        // The expected id is the file name in lower case without its extension: PANO.DCM gives
        // "pano" and ct stays "ct". Lowering comes first because remove is case-sensitive.
        const QString id = QString::fromLatin1(r.file).toLower().remove(QStringLiteral(".dcm"));
        // Here the date keeps its eight stored digits and the time loses its seconds: 070504
        // becomes 07:05.
        EXPECT_EQ(byId.value(id),
                  (QStringList{QLatin1String(r.vddsType), QLatin1String(r.typeNr), "20240309", "07:05", "JPG"}))
            << r.file;
    }
}

TEST_F(BridgeDb, DownloadsOfPanoramaAndCtRowsAsBmpFiles)
{
    ASSERT_TRUE(bt::MakeGray16(store.filePath(QStringLiteral("P1/PANO1.dcm")), 600, 300, 2048, 4096));
    ASSERT_TRUE(Image(QStringLiteral("PANO1.dcm"), QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("20240309")));
    // A CT volume of 401 slices: the middle one, number 200, is the one converted.
    for (int slice : {0, 199, 200, 201})
        ASSERT_TRUE(bt::MakeGray16(store.filePath(QStringLiteral("P1/CT7_%1.dcm").arg(slice, 4, 10, QLatin1Char('0'))),
                                   64 + slice % 7, 48, 1000, 4000, QStringLiteral("-1024")));
    // The image count of 401 leads to slice 401 / 2 = 200. The four slices written are 64, 67, 68
    // and 69 pixels wide (64 plus the remainder by 7), so the width of the result tells which one
    // was converted.
    ASSERT_TRUE(Image(QStringLiteral("CT7"), QStringLiteral("01"), QStringLiteral("00"), QStringLiteral("20240309"),
                      QStringLiteral("101500"), QStringLiteral("0"), QStringLiteral("401")));
    const QString out = store.filePath(QStringLiteral("Chart Out"));
    QDir().mkpath(out);

    // Mode 2 writes the full picture and the thumbnail, whose name ends in "t". The request is in
    // lower case while the row says PANO1.dcm, so the match ignores case.
    DownloadImage(state, QStringLiteral("P1"), out, QStringLiteral("pano1.dcm"), 2, QStringLiteral("bmp"));
    EXPECT_EQ(bt::Identify(out + QStringLiteral("/pano1.bmp")), QStringLiteral("600x300 Grayscale 8"));
    EXPECT_EQ(bt::Identify(out + QStringLiteral("/pano1t.bmp")), QStringLiteral("480x240 Grayscale 8"));
    // The state remembers the full picture, although the same call wrote a thumbnail too.
    EXPECT_EQ(state.lastSavedImage, out + QStringLiteral("/pano1.bmp"));

    DownloadImage(state, QStringLiteral("P1"), out, QStringLiteral("ct7"), 0, QStringLiteral("bmp"));
    EXPECT_EQ(bt::Identify(out + QStringLiteral("/ct7.bmp")), QStringLiteral("68x48 Grayscale 8")) << "slice 200 is 68 wide";
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/ct7t.bmp")));
    // Mode 1 adds the thumbnail that mode 0 left out. The file is named in lower case although the
    // request said CT7.
    DownloadImage(state, QStringLiteral("P1"), out, QStringLiteral("CT7"), 1, QStringLiteral("bmp"));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/ct7t.bmp")));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(BridgeDb, ARowOnAnUnknownStorageIsSkippedAndTheOthersGoOut)
{
    const QString second = store.filePath(QStringLiteral("second"));
    ASSERT_TRUE(bdb.Exec(QStringLiteral("INSERT INTO storagemgr (STORAGE_NO, STORAGE_NICKNAME, STORAGE_PATH) VALUES "
                                        "('3', 'second', ?)"),
                         {second}));
    // Both storages hold a file of the same name, 40 pixels wide here and 50 in the store, so the
    // width of the result shows which folder was read.
    ASSERT_TRUE(bt::MakeGray16(second + QStringLiteral("/P1/a.dcm"), 40, 30, 0, 0));
    ASSERT_TRUE(bt::MakeGray16(store.filePath(QStringLiteral("P1/a.dcm")), 50, 30, 0, 0));
    // Storage 3 is found by its number, not by its place in the list; storage 9 does not exist.
    ASSERT_TRUE(Image(QStringLiteral("a.dcm"), QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("20240309"),
                      QStringLiteral("101500"), QStringLiteral("9")));
    ASSERT_TRUE(Image(QStringLiteral("a.dcm"), QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("20240309"),
                      QStringLiteral("101500"), QStringLiteral("3")));
    const QString out = store.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // One request matches both rows. The row on storage 9 cannot be resolved, and it must not end
    // the work before the row on storage 3 is done.
    DownloadImage(state, QStringLiteral("P1"), out, QStringLiteral("A.DCM"), 0, QStringLiteral("bmp"));
    EXPECT_EQ(bt::Identify(out + QStringLiteral("/a.bmp")), QStringLiteral("40x30 Grayscale 8"));
    EXPECT_TRUE(Log().contains(QStringLiteral("No storage 9 for a.dcm : skipped")));
}
