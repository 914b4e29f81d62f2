// The chart programs' patient files: the section reader, the import of the per-order files (Japanese interface)
// and of the single file, and the chart bridge's hand-off, against scratch databases and files made here.
#include "DeskTestCommon.h"

#include "AppConfig.h"
#include "Encoding.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// FF FE is the byte-order mark of little-endian UTF-16. The tests that write UTF-8 put no mark in
// front.
QByteArray Utf16LeWithMark(const QString& text)
{
    return QByteArray("\xFF\xFE", 2) + tz::ToUtf16LeBytes(text);
}

// A complete patient of a per-order file.
Keys OrderKeys(const QString& applyNo, const QString& id, const QString& name)
{
    // Tests change entries by position: the sex at index 3 must stay there. The date in 2020
    // differs from the 20240615 expected in the stored orders, so a date copied from the file
    // would show.
    return {{"PATIENT_APPLYNO", applyNo}, {"PATIENT_ID", id},        {"PATIENT_NAME", name},
            {"PATIENT_SEX", "M"},         {"PATIENT_AGE", "41"},     {"PATIENT_EXAMNAME", "PANO"},
            {"INPUT_DATE", "20200101"}};
}

// A complete patient of the single file.
Keys PatientKeys(const QString& applyNo, const QString& id, const QString& name)
{
    // The single-file test edits the age as entry [4] and drops the birth date with pop_back, so
    // the age must stay at index 4 and the birth date last.
    return {{"PATIENT_APPLYNO", applyNo}, {"PATIENT_ID", id}, {"PATIENT_NAME", name}, {"PATIENT_SEX", "F"},
            {"PATIENT_AGE", "52"},        {"PATIENT_BIRTH_DATE", "19720101"}};
}

// A column name cannot be a bound parameter, so it goes into the SQL text and the callers pass
// fixed names. The order number is bound.
QString OrderColumn(CDBConnection& db, const QString& column, const QString& applyNo)
{
    return DeskOnDb::Value(db, QStringLiteral("SELECT %1 FROM orderlist WHERE PATIENT_APPLYNO = ?").arg(column),
                           {applyNo});
}

QString OrderNumbers(CDBConnection& db)
{
    // GROUP_CONCAT gives NULL for a table without rows, which COALESCE turns into an empty string.
    // Sorting by number makes the result independent of the order in which the rows were stored,
    // and the default separator is a comma, as in "A0,A1".
    return DeskOnDb::Value(db, QStringLiteral("SELECT COALESCE(GROUP_CONCAT(PATIENT_APPLYNO ORDER BY PATIENT_APPLYNO), '') "
                                              "FROM orderlist"));
}

// Counts only the message for an incomplete patient. The import tests also compare the number of
// all calls, which shows that no other box came up.
int IncompleteBoxes(const RecordBoxes& boxes)
{
    int n = 0;
    for (const auto& c : boxes.calls())
        if (c.text == GetMultiString(18, 69))
            ++n;
    return n;
}

// The per-order layout for the length of a test.
struct JapaneseInterface {
    // The language kind outlives this object, so the destructor puts kind 2 back, also when an
    // ASSERT leaves the test early. It sets 2 whatever the kind was before. The tests declare it
    // after ChartDesk, so it ends before the desk does.
    JapaneseInterface() { InitLangKind(1); }
    ~JapaneseInterface() { InitLangKind(2); }
};

// The desk with a share folder of its own in the program folder.
struct ChartDesk : DeskOnDb {
    // The DeskOnDb base is built before this member, and the member before the constructor's body
    // runs, so the body can already hand the path to desk.
    QString share = tz::ProgramFolder() + QStringLiteral("/share");
    ChartDesk()
    {
        QDir().mkpath(share);
        desk->SetNetworkSharePath(share);
    }
    QString File(const QString& name) const { return share + QLatin1Char('/') + name; }
};

} // namespace

// ---- the section reader ----

TEST(ChartFilesSection, AValueStandsAfterItsKeyAtTheStartOfALine)
{
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    // A key counts only at the start of a line, in exact case and directly followed by the equals
    // sign, so PATIENT_IDX does not answer for PATIENT_ID. The value runs from the first equals
    // sign to the end of the line: "PATIENT_ID=a=b" gives "a=b". A key without a value and a key
    // that is not found both give an empty string.
    const Case cases[] = {
        {"A=1\r\nB=2\r\n", "B", "2"},
        {"B=2\r\nA=1\r\n", "B", "2"},
        {"A=1\r\nB=two words\r\n", "B", "two words"},
        {"A=1\r\nB=2", "B", "2"},        // last line without a line break
        {"A=1\nB=2\nC=3", "B", "2"},     // LF only
        {"B=\r\nA=1", "B", ""},
        {"X=PATIENT_ID=9\r\n", "PATIENT_ID", ""},               // inside another value
        {"X=PATIENT_ID=9\r\nPATIENT_ID=5\r\n", "PATIENT_ID", "5"},
        {"PATIENT_IDX=1\r\nPATIENT_ID=2\r\n", "PATIENT_ID", "2"},
        {" PATIENT_ID=3\r\n", "PATIENT_ID", ""},
        {"patient_id=4\r\n", "PATIENT_ID", ""},                 // exact case
        {"PATIENT_ID=a=b\r\n", "PATIENT_ID", "a=b"},
        {"", "PATIENT_ID", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetValueAfterKey(QLatin1String(c.text), QLatin1String(c.key)), QLatin1String(c.value))
            << c.text << " / " << c.key;
}

TEST(ChartFilesSection, UnicodeAndEightBitFilesGiveTheSameRecord)
{
    ProgramHome home;
    // Section 1 stands between two others that share keys with it but hold different values, so
    // reading past either of its edges would show in the record.
    const QString text =
        Section(0, {{"PATIENT_APPLYNO", "A0"}, {"PATIENT_ID", "C0"}, {"PATIENT_NAME", "First"}})
        + Section(1, {{"PATIENT_APPLYNO", "A1"},
                      {"PATIENT_ID", "C1"},
                      {"PATIENT_NAME", QStringLiteral("홍길동")},
                      {"PATIENT_ENAME", "HONG GILDONG"},
                      {"PATIENT_SEX", "M"},
                      {"PATIENT_AGE", "41"},
                      {"PATIRNT_ADDR", QStringLiteral("서울 O'Neil-ro 1")},
                      {"PATIENT_PID", "830101-1"},
                      {"PATIENT_DOCTOR", "Dr/Kim"},
                      {"PATIENT_PHON1", "02-111"},
                      {"PATIENT_PHON2", "010-222"},
                      {"PATIENT_EXAMNAME", "CT'S"},
                      {"INPUT_DATE", "20240601"},
                      {"PATIENT_BIRTH_DATE", "19830101"}})
        + Section(2, {{"PATIENT_APPLYNO", "A2"}});
    const QString utf16 = home.filePath(QStringLiteral("u16.ini"));
    const QString utf8 = home.filePath(QStringLiteral("u8.ini"));
    ASSERT_TRUE(Put(utf16, Utf16LeWithMark(text)));
    ASSERT_TRUE(Put(utf8, text.toUtf8()));

    for (const QString& path : {utf16, utf8}) {
        SCOPED_TRACE(path.toStdString());
        const PATIENT_TABLE r = ReadPatientInfoSection(path, 1);
        EXPECT_EQ(r.PATIENT_APPLYNO, "A1");
        EXPECT_EQ(r.PATIENT_ID, "C1");
        EXPECT_EQ(r.PATIENT_NAME, QStringLiteral("홍길동"));
        EXPECT_EQ(r.PATIENT_ENAME, "HONG GILDONG");
        EXPECT_EQ(r.PATIENT_SEX, "M");
        EXPECT_EQ(r.PATIENT_AGE, "41");
        // The key in the text is spelled PATIRNT_ADDR, and the reader must accept that spelling to
        // fill PATIENT_ADDR.
        EXPECT_EQ(r.PATIENT_ADDR, QStringLiteral("서울 O'Neil-ro 1"));
        EXPECT_EQ(r.PATIENT_PID, "830101-1");
        EXPECT_EQ(r.PATIENT_DOCTOR, "Dr/Kim");
        EXPECT_EQ(r.PATIENT_PHON1, "02-111");
        EXPECT_EQ(r.PATIENT_PHON2, "010-222");
        EXPECT_EQ(r.PATIENT_EXAMNAME, "CT'S");
        EXPECT_EQ(r.INPUT_DATE, "20240601");
        // Fields without a key of the format keep the cleared values.
        EXPECT_EQ(r.PATIENT_BIRTH_DATE, "");
        EXPECT_EQ(r.PATIENT_IPDOPD, "O");
        EXPECT_EQ(r.PATIENT_MATCH, "N");
        EXPECT_EQ(ReadPatientInfoSection(path, 0).PATIENT_NAME, "First");
        // A missing key empties its field, sex and age too.
        const PATIENT_TABLE last = ReadPatientInfoSection(path, 2);
        EXPECT_EQ(last.PATIENT_APPLYNO, "A2");
        EXPECT_EQ(last.PATIENT_SEX, "");
        EXPECT_EQ(last.PATIENT_AGE, "");
    }
}

TEST(ChartFilesSection, ASectionEndsAtTheNextHeaderOfAnyNumber)
{
    ProgramHome home;
    const QString path = home.filePath(QStringLiteral("gap.ini"));
    // Sections 00, 01 and 03; 02 is missing. The last line has no line break.
    const QString text = Section(0, {{"PATIENT_APPLYNO", "A0"}, {"PATIENT_DOCTOR", "Dr. Zero"}})
                         + Section(1, {{"PATIENT_APPLYNO", "A1"}, {"PATIENT_ID", "C1"}})
                         + QStringLiteral("[Patient Info = 03]\r\nPATIENT_ID=C3\r\nPATIENT_DOCTOR=Dr. Three\r\n"
                                          "PATIENT_APPLYNO=A3");
    ASSERT_TRUE(Put(path, text.toUtf8()));

    // The header after section 1 is 03. A reader that took only number 02 as the end would run on
    // and pick up "Dr. Three".
    const PATIENT_TABLE one = ReadPatientInfoSection(path, 1);
    EXPECT_EQ(one.PATIENT_APPLYNO, "A1");
    EXPECT_EQ(one.PATIENT_ID, "C1");
    EXPECT_EQ(one.PATIENT_DOCTOR, ""); // not section 3's
    // Section 0 has no PATIENT_ID line, so a search that ran past its end would return "C1".
    EXPECT_EQ(ReadPatientInfoSection(path, 0).PATIENT_ID, ""); // not section 1's

    const PATIENT_TABLE three = ReadPatientInfoSection(path, 3);
    EXPECT_EQ(three.PATIENT_APPLYNO, "A3");
    EXPECT_EQ(three.PATIENT_DOCTOR, "Dr. Three");

    for (const PATIENT_TABLE& none : {ReadPatientInfoSection(path, 2), ReadPatientInfoSection(path + ".missing", 0)}) {
        EXPECT_EQ(none.PATIENT_APPLYNO, "");
        // A section or file that is not found leaves the record as cleared, with sex "O" and age
        // "0". A section that is found but lacks these keys gives empty strings instead, so the
        // two cases can be told apart.
        EXPECT_EQ(none.PATIENT_SEX, "O");
        EXPECT_EQ(none.PATIENT_AGE, "0");
    }
}

// ---- the single file ----

TEST(ChartFilesImport, TheSingleFileStoresItsCompletePatientsAndGoes)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    // C0 exists before the import. Its PATIENT_SIGN is checked in the patient table further down,
    // while the other fields are checked in the order.
    ASSERT_TRUE(InsertPatient(d.main(), MakePatient(QStringLiteral("C0"), QStringLiteral("Kim")), QString()));
    // 7 characters and 200 times x make 207. The order keeps the first 127, which are the 7 and
    // 120 of the x. The quote shows that such a value gets through the SQL unchanged.
    const QString exam = QStringLiteral("PANO'S ") + QString(200, QLatin1Char('x'));
    Keys first = PatientKeys("A0", "C0", "Kim");
    first[4].second = QStringLiteral("35y");
    first.insert(first.end(), {{"PATIENT_ENAME", "KIM"},
                               {"PATIENT_ADDR", "O'Neil Road 5"},
                               {"PATIENT_PID", "720101-2"},
                               {"PATIENT_IPDOPD", "I"},
                               {"PATIENT_DOCTOR", "Dr/Lee/"},
                               {"PATIENT_PHON1", "010-1111"},
                               {"PATIENT_PHON2", "02-2222"},
                               {"PATIENT_EXAMNAME", exam},
                               {"PATIENT_SIGN", "Y"},
                               {"INPUT_DATE", "20200101"}});
    Keys emptyAge = PatientKeys("A1", "C1", "Lee");
    emptyAge[4].second.clear();
    emptyAge.pop_back(); // no birth date either: the store then leaves both empty
    Keys noName = PatientKeys("A2", "C2", "");
    // Section 2 is refused for its empty name, yet the walk goes on and stores A3. The empty order
    // number in section 4 ends the walk, so A5 is not stored although it is complete.
    const QString text = Section(0, first) + Section(1, emptyAge) + Section(2, noName)
                         + Section(3, PatientKeys("A3", "C3", "Park")) + Section(4, {{"PATIENT_APPLYNO", ""}})
                         + Section(5, PatientKeys("A5", "C5", "Choi"));
    const QString path = d.File(QStringLiteral("Argument.ini"));
    ASSERT_TRUE(Put(path, text.toUtf8()));

    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());

    // Neither the refused A2 nor the unreached A5 keeps the file from being deleted.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(OrderNumbers(d.main()), "A0,A1,A3");
    EXPECT_EQ(IncompleteBoxes(d.f.boxes), 1);
    EXPECT_EQ(d.f.boxes.calls().size(), 1u);
    CDBConnection& db = d.main();
    // The text "35y" is stored as its number.
    EXPECT_EQ(OrderColumn(db, "PATIENT_AGE", "A0"), "35");
    EXPECT_EQ(OrderColumn(db, "PATIENT_ENAME", "A0"), "KIM");
    EXPECT_EQ(OrderColumn(db, "PATIENT_ADDR", "A0"), "O'Neil Road 5");
    EXPECT_EQ(OrderColumn(db, "PATIENT_PID", "A0"), "720101-2");
    EXPECT_EQ(OrderColumn(db, "PATIENT_IPDOPD", "A0"), "I");
    // This layout drops the slashes from the doctor's name. It also swaps the phones: 010-1111
    // comes in as PATIENT_PHON1 and is stored as PATIENT_PHON2.
    EXPECT_EQ(OrderColumn(db, "PATIENT_DOCTOR", "A0"), "DrLee");
    EXPECT_EQ(OrderColumn(db, "PATIENT_PHON1", "A0"), "02-2222");
    EXPECT_EQ(OrderColumn(db, "PATIENT_PHON2", "A0"), "010-1111");
    EXPECT_EQ(OrderColumn(db, "PATIENT_EXAMNAME", "A0"), exam.left(127));
    // The file's own INPUT_DATE of 20200101 is not taken over.
    EXPECT_EQ(OrderColumn(db, "INPUT_DATE", "A0"), "20240615");
    EXPECT_EQ(OrderColumn(db, "PATIENT_BIRTH_DATE", "A0"), "19720101");
    EXPECT_EQ(DeskOnDb::Value(db, QStringLiteral("SELECT PATIENT_SIGN FROM patient WHERE PATIENT_ID = 'C0'")), "Y");
    // An empty age reads as 0, which counts as present.
    EXPECT_EQ(OrderColumn(db, "PATIENT_ID", "A1"), "C1");
    EXPECT_EQ(OrderColumn(db, "PATIENT_AGE", "A1"), "");
}

TEST(ChartFilesImport, TheFallbackFolderServesWhenTheShareHasNoFile)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    // Neither file: false, nothing shown.
    EXPECT_FALSE(d.desk->ImportChartArgumentFiles());
    d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("Chart File Fallback"),
               QStringLiteral("\\\\fileserver\\share\\DICOM"));
    // The fallback folder is now set but holds no file, which still counts as nothing to import
    // and shows no box.
    EXPECT_FALSE(d.desk->ImportChartArgumentFiles());
    EXPECT_TRUE(d.f.boxes.calls().empty());

    // The setting holds a Windows share path. ToNativePath gives the local path for it, so the
    // file is put where the import looks.
    const QString fallback = tz::ToNativePath(QStringLiteral("\\\\fileserver\\share\\DICOM")) + QStringLiteral("/Argument.ini");
    ASSERT_TRUE(Put(fallback, Section(0, PatientKeys("F1", "C1", "Kim")).toUtf8()));
    // Per-order files do not count in this layout.
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_1.ini")), Section(0, OrderKeys("P1", "C9", "Jung")).toUtf8()));

    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_EQ(OrderNumbers(d.main()), "F1");
    EXPECT_FALSE(QFile::exists(fallback));
    EXPECT_TRUE(QFile::exists(d.File(QStringLiteral("Argument_1.ini"))));

    // The share's own file comes first.
    ASSERT_TRUE(Put(fallback, Section(0, PatientKeys("F2", "C2", "Lee")).toUtf8()));
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument.ini")), Section(0, PatientKeys("S1", "C3", "Park")).toUtf8()));
    // One run takes one file: S1 comes from the share, and the fallback file with F2 is neither
    // read into the orders nor deleted.
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_EQ(OrderNumbers(d.main()), "F1,S1");
    EXPECT_TRUE(QFile::exists(fallback));
}

TEST(ChartFilesImport, AFileStaysWhileAnyOfItsPatientsCouldNotBeStored)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    const QString path = d.File(QStringLiteral("Argument.ini"));
    ASSERT_TRUE(Put(path, (Section(0, PatientKeys("A0", "C0", "Kim")) + Section(1, PatientKeys("A1", "C1", "Lee"))).toUtf8()));
    // Order number A1 already belongs to patient C9, so storing it for C1 fails. A0 comes before
    // it in the file and is stored all the same.
    ASSERT_TRUE(d.main().Execute(QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID) VALUES ('A1', 'C9')")));

    // In this layout true means that a file was found, not that its patients were stored.
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(d.f.boxes.Shown(GetMultiString(20, 86)));
    EXPECT_EQ(OrderColumn(d.main(), "PATIENT_ID", "A0"), "C0");

    // Once the cause is gone the next run takes it (the first patient's order is brought up to date).
    ASSERT_TRUE(d.main().Execute(QStringLiteral("DELETE FROM orderlist WHERE PATIENT_ID = 'C9'")));
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(OrderNumbers(d.main()), "A0,A1");

    // A file without any section in use, or with refused ones only, goes without a store.
    ASSERT_TRUE(Put(path, Section(0, {{"PATIENT_ID", "C7"}}).toUtf8()));
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_FALSE(QFile::exists(path));
    // The order number is present but the ID is empty, so the patient is refused. No store was
    // tried and failed, and the file goes.
    ASSERT_TRUE(Put(path, Section(0, PatientKeys("A8", "", "Nobody")).toUtf8()));
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(OrderNumbers(d.main()), "A0,A1");

    // A file that is no text is not deleted unread.
    tz::ClearRecordedMessageBoxes();
    // The zero bytes are appended by count, because a QByteArray made from a C string ends at its
    // first zero byte. The section in front of them is readable, yet nothing of it may reach the
    // orders.
    const QByteArray binary = QByteArray("[Patient Info = 00]\r\nPATIENT_APPLYNO=A9\r\n") + QByteArray(5, '\0');
    ASSERT_TRUE(Put(path, binary));
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(OrderNumbers(d.main()), "A0,A1");
}

// ---- the per-order files ----

TEST(ChartFilesImport, PerOrderFilesOfTheJapaneseInterface)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    JapaneseInterface japanese;
    // Per-order files keep the phones by name and spell the address key their way.
    Keys first = OrderKeys("P00", "C00", QStringLiteral("山田"));
    first.insert(first.end(), {{"PATIENT_PHON1", "03-111"}, {"PATIENT_PHON2", "090-222"},
                               {"PATIRNT_ADDR", "Tokyo 1'2"}, {"PATIENT_DOCTOR", "Dr/Sato"}});
    Keys noSex = OrderKeys("P02", "C02", "Mori");
    noSex.erase(noSex.begin() + 3);
    const QString one = Section(0, first) + Section(1, OrderKeys("P01", "C01", "Ito")) + Section(2, noSex)
                        + Section(3, OrderKeys("P03", "C03", "Abe"));
    // P02 without a sex is passed over and P03 after it is still stored. Q00 without a name is the
    // first of its file, and Q01 after it is not stored either. The two refusals show one box
    // each.
    Keys noName = OrderKeys("Q00", "D00", "");
    const QString two = Section(0, noName) + Section(1, OrderKeys("Q01", "D01", "Kato"));
    // The three files differ in form on purpose: UTF-16 with a mark, UTF-8, and a name with a
    // small first letter and a capital extension, which the listing must find as well.
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_001.ini")), Utf16LeWithMark(one)));
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_002.ini")), two.toUtf8()));
    ASSERT_TRUE(Put(d.File(QStringLiteral("argument_003.INI")), Section(0, OrderKeys("R00", "E00", "Ono")).toUtf8()));
    // Not of the listing: other names, the single file, a folder.
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument.ini")), Section(0, OrderKeys("S00", "F00", "Sato")).toUtf8()));
    ASSERT_TRUE(Put(d.File(QStringLiteral("Other_1.ini")), Section(0, OrderKeys("T00", "G00", "Ueda")).toUtf8()));
    // This name has the form of a per-order file, so only its being a folder keeps it out.
    ASSERT_TRUE(QDir().mkpath(d.File(QStringLiteral("Argument_dir.ini"))));

    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());

    EXPECT_EQ(OrderNumbers(d.main()), "P00,P01,P03,R00");
    EXPECT_EQ(IncompleteBoxes(d.f.boxes), 2);
    EXPECT_EQ(d.f.boxes.calls().size(), 2u);
    CDBConnection& db = d.main();
    EXPECT_EQ(OrderColumn(db, "PATIENT_NAME", "P00"), QStringLiteral("山田"));
    EXPECT_EQ(OrderColumn(db, "PATIENT_PHON1", "P00"), "03-111");
    EXPECT_EQ(OrderColumn(db, "PATIENT_PHON2", "P00"), "090-222");
    EXPECT_EQ(OrderColumn(db, "PATIENT_ADDR", "P00"), "Tokyo 1'2");
    // Unlike the import of the single file, this layout keeps the slash in the doctor's name, and
    // the phones stay under their own names.
    EXPECT_EQ(OrderColumn(db, "PATIENT_DOCTOR", "P00"), "Dr/Sato");
    EXPECT_EQ(OrderColumn(db, "INPUT_DATE", "P00"), "20240615");
    EXPECT_EQ(OrderColumn(db, "PATIENT_AGE", "P01"), "41");
    for (const char* gone : {"Argument_001.ini", "Argument_002.ini", "argument_003.INI"})
        EXPECT_FALSE(QFile::exists(d.File(QLatin1String(gone)))) << gone;
    for (const char* kept : {"Argument.ini", "Other_1.ini", "Argument_dir.ini"})
        EXPECT_TRUE(QFileInfo::exists(d.File(QLatin1String(kept)))) << kept;

    // None left: nothing shown, true.
    tz::ClearRecordedMessageBoxes();
    // Without per-order files this layout returns true, where the single-file layout returns
    // false. The Argument.ini still in the share makes no difference.
    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

TEST(ChartFilesImport, APerOrderFileStaysWhenItsStoreFailed)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    JapaneseInterface japanese;
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_a.ini")), Section(0, OrderKeys("P1", "C1", "Ito")).toUtf8()));
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_b.ini")), Section(0, OrderKeys("P2", "C2", "Abe")).toUtf8()));
    // Order number P2 is taken by patient C9, so the patient of Argument_b.ini cannot be stored.
    // The files are judged one by one: Argument_a.ini still goes.
    ASSERT_TRUE(d.main().Execute(QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID) VALUES ('P2', 'C9')")));

    EXPECT_TRUE(d.desk->ImportChartArgumentFiles());

    EXPECT_FALSE(QFile::exists(d.File(QStringLiteral("Argument_a.ini"))));
    EXPECT_TRUE(QFile::exists(d.File(QStringLiteral("Argument_b.ini"))));
    EXPECT_TRUE(d.f.boxes.Shown(GetMultiString(20, 86)));
}

// ---- the chart bridge's hand-off ----

TEST(ChartFilesHandOff, TheLastSectionInUseIsHandedOverAndTheFileGoes)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    const QString work = tz::ProgramFolder() + QStringLiteral("/bridge");
    // The hand-off takes its folder from this entry, so the file below lies in a folder of its own
    // and not directly in the share.
    tz::IniFile::WriteString(tz::ProgramFolder() + QStringLiteral("/Chartcall.ini"), QStringLiteral("Chart"),
                             QStringLiteral("WorkFolder"), work);
    const QString path = work + QStringLiteral("/Argument.ini");
    const QString longName = QString(40, QChar(0xAC00)); // 120 bytes of UTF-8
    Keys second = {{"PATIENT_APPLYNO", "H2"},       {"PATIENT_ID", "C2"},          {"PATIENT_NAME", longName},
                   {"PATIENT_ENAME", "NOT READ"},   {"PATIENT_AGE", "7 years"},    {"PATIENT_ADDR", "Han'gang 3"},
                   {"PATIENT_DOCTOR", "Dr/Yoo"},     {"PATIENT_PHON1", "010-1"},    {"PATIENT_PHON2", "02-2"},
                   {"PATIENT_EXAMNAME", "CT'S"},     {"PATIENT_SIGN", "Y"},         {"PATIENT_BIRTH_DATE", "20170101"}};
    // No completeness check here: the second section has no sex.
    ASSERT_TRUE(Put(path, (Section(0, PatientKeys("H1", "C1", "Kim")) + Section(1, second)).toUtf8()));

    const PATIENT_TABLE got = d.desk->GetPatientInfoFromINI();

    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(OrderNumbers(d.main()), ""); // the caller stores it
    EXPECT_EQ(got.PATIENT_APPLYNO, "H2");
    EXPECT_EQ(got.PATIENT_ID, "C2");
    // At three bytes each, 33 characters make 99 bytes and a 34th would make 102. The cut falls
    // between characters, so none is broken in the middle.
    EXPECT_EQ(got.PATIENT_NAME, QString(33, QChar(0xAC00)));
    // The section does hold an English name and a sign, but the hand-off leaves both fields empty.
    // The sex is empty for another reason: the section has no such key.
    EXPECT_EQ(got.PATIENT_ENAME, "");
    EXPECT_EQ(got.PATIENT_SIGN, "");
    EXPECT_EQ(got.PATIENT_SEX, "");
    EXPECT_EQ(got.PATIENT_AGE, "7");
    EXPECT_EQ(got.PATIENT_ADDR, "Han'gang 3");
    // The slash stays here, unlike in the import of the single file, while the phones below are
    // swapped just as they are there.
    EXPECT_EQ(got.PATIENT_DOCTOR, "Dr/Yoo");
    EXPECT_EQ(got.PATIENT_PHON1, "02-2");
    EXPECT_EQ(got.PATIENT_PHON2, "010-1");
    EXPECT_EQ(got.PATIENT_EXAMNAME, "CT'S");
    EXPECT_EQ(got.PATIENT_BIRTH_DATE, "20170101");
    EXPECT_EQ(got.INPUT_DATE, "20240615");

    // No file: a cleared record.
    EXPECT_TRUE(d.desk->GetPatientInfoFromINI().PATIENT_ID.isEmpty());
}

TEST(ChartFilesHandOff, AFileWithoutASectionInUseIsLeftAndTheShareIsTheDefault)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    // No Chartcall.ini: the work folder is the share.
    const QString path = d.File(QStringLiteral("Argument.ini"));
    ASSERT_TRUE(Put(path, (Section(0, {{"PATIENT_ID", "C0"}}) + Section(1, PatientKeys("H1", "C1", "Kim"))).toUtf8()));

    // Section 0 has no order number, which ends the walk before H1 is reached. The cleared record
    // with sex "O" comes back and the file stays, whereas ImportChartArgumentFiles deletes a file
    // like this.
    const PATIENT_TABLE got = d.desk->GetPatientInfoFromINI();

    EXPECT_TRUE(got.PATIENT_ID.isEmpty());
    EXPECT_EQ(got.PATIENT_SEX, "O");
    EXPECT_TRUE(QFile::exists(path));

    ASSERT_TRUE(Put(path, Section(0, PatientKeys("H1", "C1", "Kim")).toUtf8()));
    EXPECT_EQ(d.desk->GetPatientInfoFromINI().PATIENT_ID, "C1");
    EXPECT_FALSE(QFile::exists(path));
}

TEST(ChartFilesHandOff, TheJapaneseHandOffReturnsTheFirstCompletePatientAndStoresTheOthers)
{
    ChartDesk d;
    ASSERT_TRUE(d.ready);
    JapaneseInterface japanese;
    // P0 has no name: it shows the one box expected below, its file goes, and the search moves on
    // to Argument_1.ini.
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_0.ini")), Section(0, OrderKeys("P0", "C0", "")).toUtf8()));
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_1.ini")),
                    (Section(0, OrderKeys("P1", "C1", "Ito")) + Section(1, OrderKeys("P2", "C2", "Abe"))).toUtf8()));
    ASSERT_TRUE(Put(d.File(QStringLiteral("Argument_2.ini")), Section(0, OrderKeys("P3", "C3", "Ono")).toUtf8()));

    const PATIENT_TABLE got = d.desk->GetPatientInfoFromINI();

    // P1 goes to the caller and is therefore absent from the orders below. P2 from the same file
    // and P3 from the next one are stored by the hand-off itself.
    EXPECT_EQ(got.PATIENT_APPLYNO, "P1");
    EXPECT_EQ(got.PATIENT_ID, "C1");
    EXPECT_EQ(got.PATIENT_NAME, "Ito");
    EXPECT_EQ(got.INPUT_DATE, "20240615");
    EXPECT_EQ(OrderNumbers(d.main()), "P2,P3");
    EXPECT_EQ(IncompleteBoxes(d.f.boxes), 1);
    for (const char* gone : {"Argument_0.ini", "Argument_1.ini", "Argument_2.ini"})
        EXPECT_FALSE(QFile::exists(d.File(QLatin1String(gone)))) << gone;

    // Nothing complete anywhere: a cleared record.
    EXPECT_TRUE(d.desk->GetPatientInfoFromINI().PATIENT_ID.isEmpty());
}
