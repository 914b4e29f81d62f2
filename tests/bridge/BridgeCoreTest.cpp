// The bridge's pure parts: the command-line grammar, dates and ages, the log, the chart patient files and the
// capture hand-off file.
#include "BridgeTestCommon.h"

#include "CommandLine.h"
#include "PatientHandOff.h"
#include "SearchDownload.h"

#include <QRegularExpression>

#include <sys/stat.h>

using bridge::CommandLine;

// Blanks are taken two at a time from the left and the result is not scanned again, so a run of n
// blanks shrinks to n/2, rounded up. Five blanks are two pairs and a single, which leaves three.
// Code that splits on blanks afterwards must therefore still expect empty fields.
TEST(BridgeCommandLine, BlankPairsAreMadeOneInASinglePass)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a b", "a b"}, {"a  b", "a b"}, {"a   b", "a  b"}, {"a    b", "a  b"}, {"a     b", "a   b"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(bridge::ReduceBlankPairs(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;
}

// The arguments are joined with single blanks behind the program path, blank pairs are reduced,
// and the fields are then counted by blanks. Argument borders are lost on the way: "searchpatient
// P1" passed as one argument gives the same word and argument as two separate ones.
TEST(BridgeCommandLine, FieldsWordAndTextsByPosition)
{
    const QString prog = QStringLiteral("/opt/tesk zirure/qmzbridge");
    const struct {
        QStringList args;
        const char* word;
        const char* argument;
        // Everything from field 3 to the end of the line, so a path with blanks stays whole:
        // "/tmp/My Results/R.ini" comes back as one text. The same rule yields "P1 /tmp/r.ini"
        // once an empty field 2 has pushed the patient along.
        const char* result;  // SearchResultFile
    } cases[] = {
        // The program path's blank never shifts the fields: it is not part of the line.
        {{"searchpatient", "P1", "/tmp/r.ini"}, "searchpatient", "P1", "/tmp/r.ini"},
        {{"SearchPatient", "P1", "/tmp/My Results/R.ini"}, "searchpatient", "P1", "/tmp/My Results/R.ini"},
        // An empty first argument (two blanks after the program) still leaves the word at field 1.
        {{"", "searchimage", "P1", "/tmp/r.ini"}, "searchimage", "P1", "/tmp/r.ini"},
        // Three blanks become two: an empty field shifts the later ones.
        {{"searchpatient", "", "", "P1", "/tmp/r.ini"}, "searchpatient", "", "P1 /tmp/r.ini"},
        {{"searchpatient  P1", "/x"}, "searchpatient", "P1", "/x"},
    };
    for (const auto& c : cases) {
        const CommandLine line(prog, c.args);
        // The path holds a blank of its own, yet must come back uncut as field 0.
        EXPECT_EQ(line.Field(0), prog);
        // The word is compared in lower case, so "SearchPatient" and "searchpatient" select the
        // same command.
        EXPECT_EQ(line.Word(), QLatin1String(c.word)) << c.args.join('|').toStdString();
        EXPECT_EQ(line.Argument(), QLatin1String(c.argument)) << c.args.join('|').toStdString();
        EXPECT_EQ(line.SearchResultFile(), QLatin1String(c.result)) << c.args.join('|').toStdString();
    }
    // A field number past the end gives an empty text, so callers need no count beforehand.
    EXPECT_EQ(CommandLine(prog, {"a", "b"}).Field(7), QString());
    EXPECT_EQ(CommandLine(prog, {"a", "b"}).Whole(), prog + QStringLiteral(" a b"));
}

// The last blank of the line divides folder from file, and the folder begins at field 3. A folder
// may therefore hold blanks but a file name may not: "/tmp/My Out/Sub" with "Pano One.dcm" gives
// the folder "/tmp/My Out/Sub Pano" and the file "One.dcm". With only "downloadimage P1" no text
// is left for the folder, and the file is "P1".
TEST(BridgeCommandLine, DownloadTargetRunsToTheLastBlank)
{
    const struct {
        QStringList args;
        const char* folder;
        const char* file;
    } cases[] = {
        {{"downloadimage", "P1", "/tmp/out", "A.dcm"}, "/tmp/out", "A.dcm"},
        {{"DownloadAll", "P1", "/tmp/My Out/Sub", "Pano One.dcm"}, "/tmp/My Out/Sub Pano", "One.dcm"},
        {{"downloadthumbnail", "P1", "/tmp/My Out", "a.dcm"}, "/tmp/My Out", "a.dcm"},
        {{"downloadimage", "P1"}, "", "P1"},
    };
    for (const auto& c : cases) {
        QString folder, file;
        CommandLine(QStringLiteral("qmzbridge"), c.args).DownloadTarget(&folder, &file);
        EXPECT_EQ(folder, QLatin1String(c.folder)) << c.args.join('|').toStdString();
        EXPECT_EQ(file, QLatin1String(c.file)) << c.args.join('|').toStdString();
    }
}

TEST(BridgeCommandLine, KeyedTextsAreFoundWithoutCaseAndKeepTheirs)
{
    // Joined, the keyed part reads INI_PATH=/tmp/Chart Files/P 1.ini Img_Path=/tmp/Out Put/X. The
    // keys differ in case from those looked up below, while the values must come back with their
    // capitals.
    const CommandLine line(QStringLiteral("qmzbridge"),
                           {"Pano", "INI_PATH=/tmp/Chart Files/P 1.ini", "Img_Path=/tmp/Out Put/X"});
    // The end mark begins with a blank, so the separator before the next key does not end up in
    // the path.
    EXPECT_EQ(line.TextBetween(QStringLiteral("ini_path="), QStringLiteral(" img_path=")),
              QStringLiteral("/tmp/Chart Files/P 1.ini"));
    // Without an end mark the text runs to the end of the line, blanks included; a key that is not
    // found gives an empty text.
    EXPECT_EQ(line.TextAfter(QStringLiteral("img_path=")), QStringLiteral("/tmp/Out Put/X"));
    EXPECT_EQ(line.TextAfter(QStringLiteral("nothere=")), QString());
}

// Colon field 1 is the text after the program path up to the first colon, and the numbers go on
// from there: x is 2, y is 3, z is 4, "ID 7" is 5. Blanks and quotation marks inside a field are
// kept.
TEST(BridgeCommandLine, ColonFieldsAreNumberedAsAfterADriveLetter)
{
    const CommandLine line(QStringLiteral("/usr/bin/qmzbridge"),
                           {"/p\"Doe,", "John\":x:y:z:ID 7:a:05/17/1980:b:\"F\""});
    // The word still ends at the first blank, so it holds only the first half of the quoted name,
    // in lower case.
    EXPECT_EQ(line.Word(), QStringLiteral("/p\"doe,"));
    EXPECT_EQ(line.ColonField(1), QStringLiteral("/p\"Doe, John\""));
    EXPECT_EQ(line.ColonField(5), QStringLiteral("ID 7"));
    EXPECT_EQ(line.ColonField(7), QStringLiteral("05/17/1980"));
    EXPECT_EQ(line.ColonField(9), QStringLiteral("\"F\""));
    EXPECT_EQ(line.ColonField(12), QString());
}

// Input is month/day/year. One-digit months and days are padded, so 5/7/1980 becomes 19800507 and
// the result has eight digits.
TEST(BridgeCommandLine, SlashDatesBecomeYearMonthDay)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"05/17/1980", "19800517"}, {"5/7/1980", "19800507"}, {"12/31/2001", "20011231"}};
    for (const auto& c : cases)
        EXPECT_EQ(bridge::SlashDateToYmd(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;
}

// A year counts only once the birthday is reached: born 19800517, the age is 43 on 16 May 2024 and
// 44 a day later. Someone born on 29 February is still 23 on 28 February 2024. Blanks around the
// date are ignored, but nine digits, separators or a day such as 30 February give 0.
TEST(BridgeHandOff, AgeInWholeYearsAndZeroForWhatIsNoDate)
{
    const struct {
        const char* birth;
        // The day is handed in, so the expected ages do not change with the date of the test run.
        QDate today;
        int age;
    } cases[] = {
        {"20000229", QDate(2024, 2, 28), 23}, {"20000229", QDate(2024, 2, 29), 24}, {"20000229", QDate(2023, 3, 1), 23},
        {"19800517", QDate(2024, 5, 16), 43}, {"19800517", QDate(2024, 5, 17), 44},
        {"19801231", QDate(2024, 1, 1), 43},  {" 19800615 ", QDate(2024, 6, 15), 44},
        {"20240616", QDate(2024, 6, 15), 0},  {"198006150", QDate(2024, 6, 15), 0},
        {"19800230", QDate(2024, 6, 15), 0},  {"1980.06.15", QDate(2024, 6, 15), 0},
        // A birth in the future, and texts that hold no date, give 0 (not the current year).
        {"20300101", QDate(2024, 5, 17), 0},   {"", QDate(2024, 5, 17), 0},          {"1980", QDate(2024, 5, 17), 0},
        {"1980-05-17", QDate(2024, 5, 17), 0}, {"19801317", QDate(2024, 5, 17), 0},  {"abcdefgh", QDate(2024, 5, 17), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalcAgeFromBirthDate(QLatin1String(c.birth), c.today), c.age) << c.birth << " on "
                                                                               << c.today.toString().toStdString();
}

TEST(BridgeHandOff, ApplicationNumberIsSixteenCharactersOfTheMoment)
{
    const QDateTime at(QDate(2024, 3, 9), QTime(7, 5, 4, 32));
    // The year loses its first digit: 024, 03, 09, 07, 05, 04 and the milliseconds as 032 make 3 +
    // 5 * 2 + 3 = 16 characters.
    EXPECT_EQ(MakeApplyNo(at), QStringLiteral("0240309070504032"));
    EXPECT_EQ(MakeApplyNo(QDateTime::currentDateTime()).size(), 16);
    EXPECT_EQ(WideToUtf8CStringA(QStringLiteral("김")), QByteArray("\xEA\xB9\x80"));
    EXPECT_TRUE(WideToUtf8CStringA(QString()).isEmpty());
}

TEST(BridgeLog, UnicodeLinesWithTimeStampsOwnerOnly)
{
    // Gives the test its own program folder; the log path below is resolved inside it.
    ProgramHome home;
    const QString path = BridgeLogPath(QDate(2024, 3, 9));
    EXPECT_EQ(path, home.filePath(QStringLiteral("Log/[03_09]_Bridge.txt")));
    QDir().mkpath(home.filePath(QStringLiteral("Log")));
    WriteBridgeLog(path, QStringLiteral("##### Start QMZBridge #####"));
    // An empty text writes a bare line end without a time stamp, which sets blocks of the log
    // apart.
    WriteBridgeLog(path, QString());
    WriteBridgeLog(path, QStringLiteral("이름 : 김"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Each call appends to the file, so the mark may be written only when the file is new. The
    // search starts at 2 to skip the real one.
    EXPECT_EQ(bytes.indexOf("\xFF\xFE", 2), -1) << "one byte-order mark only";
    const QString text = tz::FromUtf16LeBytes(bytes.mid(2));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Three lines give four parts, because the last line also ends in CR LF and leaves an empty
    // part behind it.
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("##### Start QMZBridge #####")));
    EXPECT_EQ(lines[1], QString());
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("이름 : 김")));
    EXPECT_EQ(lines[3], QString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BridgeHandOff, ChartPatientFilesPlainAndVdds)
{
    ProgramHome home;
    BridgeState state;
    // The name in UTF-8 of an otherwise plain file.
    const QString plain = home.filePath(QStringLiteral("chart.ini"));
    ASSERT_TRUE(bt::PutFile(plain, QByteArray("[PatientInfo]\r\nPATIENT_ID=C 12\r\nPATIENT_NAME=\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99\r\n"
                                              "PATIENT_SEX=F\r\nPATIENT_BIRTH_DATE=19900101\r\nPATIENT_ADDR=Seoul\r\n"
                                              "PATIENT_DOCTOR=Kim\r\nPATIENT_PHON1=010\r\nPATIENT_EXAMNAME=Pano\r\n")));
    PatientFieldList list;
    GetInputInfo(state, plain, list, false);
    // The list order is fixed: id, name, sex, birth date, address, doctor, phone, examination.
    // Readers pick entries by index.
    EXPECT_EQ(list, (QStringList{"C 12", QStringLiteral("홍길동"), "F", "19900101", "Seoul", "Kim", "010", "Pano"}));

    // The name is put together as "last, first", and the comma appears only when both parts are
    // there. Sex W is turned into F; the match is exact, so a small w passes through unchanged.
    const struct {
        const char* body;
        const char* name;
        const char* sex;
    } vdds[] = {
        {"LASTNAME=Doe\r\nFIRSTNAME=Jane\r\nSEX=W\r\n", "Doe, Jane", "F"},
        {"FIRSTNAME=Jane\r\nSEX=M\r\n", "Jane", "M"},
        {"LASTNAME=Doe\r\nSEX=w\r\n", "Doe", "w"},
    };
    // Every round writes the same file anew, so no key of the previous row survives.
    for (const auto& v : vdds) {
        const QString file = home.filePath(QStringLiteral("vddspat.ini"));
        ASSERT_TRUE(bt::PutFile(file, QByteArray("[PATIENT]\r\nPATID=V1\r\nBIRTHDAY=19751224\r\nDOCTOR=Lee\r\n"
                                                 "HOMEPHONE1=123\r\n") + v.body));
        PatientFieldList got;
        GetInputInfo(state, file, got, true);
        // Stops here on a short list, since the checks below index into it. The file has no
        // examination name, yet its entry must exist.
        ASSERT_EQ(got.size(), 8);
        EXPECT_EQ(got[kFieldId], QStringLiteral("V1"));
        EXPECT_EQ(got[kFieldName], QString::fromUtf8(v.name));
        EXPECT_EQ(got[kFieldSex], QString::fromUtf8(v.sex));
        EXPECT_EQ(got[kFieldBirthDate], QStringLiteral("19751224"));
        EXPECT_EQ(got[kFieldDoctor], QStringLiteral("Lee"));
        EXPECT_EQ(got[kFieldPhone], QStringLiteral("123"));
    }
    PatientFieldList missing;
    GetInputInfo(state, home.filePath(QStringLiteral("none.ini")), missing, false);
    // A file that is not there still yields eight empty entries, so the index constants stay
    // usable.
    EXPECT_EQ(missing, QStringList(8, QString()));
}

TEST(BridgeHandOff, CaptureHandOffFileReadBackByAnotherReader)
{
    ProgramHome home;
    BridgeState state;
    // The age written to the file depends on the current day, so the birth date is derived from
    // it. On 29 February addYears gives 28 February, which still makes 30 years.
    const QDate today = QDate::currentDate();
    const QString birth = today.addYears(-30).toString(QStringLiteral("yyyyMMdd"));
    ASSERT_TRUE(WriteArgumentIni(state, {"C1", QStringLiteral("홍길동"), "Female", birth, "addr", "Dr K", "tel", "Ceph"}));
    const QString file = home.filePath(QStringLiteral("Argument.ini"));
    // Compares the key order too. Address and phone are handed in but not written, while Age is
    // worked out from the birth date.
    EXPECT_EQ(bt::PyKeys(file, QStringLiteral("Patient Info")),
              (QStringList{"ChartNo", "Name", "Sex", "BirthDate", "Doctor", "ExamName", "Age"}));
    EXPECT_EQ(bt::PyIni(file, QStringLiteral("Patient Info"), QStringLiteral("Name")), QStringLiteral("홍길동"));
    // "Female" was handed in; the file carries the one-letter form.
    EXPECT_EQ(bt::PyIni(file, QStringLiteral("Patient Info"), QStringLiteral("Sex")), QStringLiteral("F"));
    EXPECT_EQ(bt::PyIni(file, QStringLiteral("Patient Info"), QStringLiteral("Age")), QStringLiteral("30"));
    EXPECT_EQ(bt::PyIni(file, QStringLiteral("Patient Info"), QStringLiteral("Doctor")), QStringLiteral("Dr K"));
}

// The flag chooses between two output forms: with true the date stays as stored and the time loses
// its seconds.
TEST(BridgeSearch, DateTimeTypeAndPathTables)
{
    EXPECT_EQ(FormatDbDate(QStringLiteral("20240309"), false), QStringLiteral("03-09-2024"));
    EXPECT_EQ(FormatDbDate(QStringLiteral("20240309"), true), QStringLiteral("20240309"));
    EXPECT_EQ(FormatDbTime(QStringLiteral("070504"), false), QStringLiteral("07:05:04"));
    EXPECT_EQ(FormatDbTime(QStringLiteral("070504"), true), QStringLiteral("07:05"));
    BridgeState state;
    // One code gives two answers: a modality digit with false, and a type name plus a number in
    // state.TYPENR with true. Codes outside the table, such as "10" or an empty one, fall back to
    // "0", "Photo" and "7".
    const struct {
        const char* code;
        const char* modality;
        const char* vddsType;
        const char* typeNr;
    } types[] = {{"01", "1", "Photo", "7"}, {"02", "6", "Photo", "7"}, {"03", "2", "PSA", "3"},
                 {"04", "3", "FRS", "4"},   {"05", "4", "Periodontal X-ray", "19"}, {"06", "5", "Intraoral image", "8"},
                 {"07", "6", "Photo", "7"}, {"08", "7", "Photo", "7"}, {"10", "0", "Photo", "7"}, {"", "0", "Photo", "7"}};
    for (const auto& t : types) {
        EXPECT_EQ(GetImageTypeName(state, QLatin1String(t.code), false), QLatin1String(t.modality)) << t.code;
        // Cleared so that a number left by the row before cannot pass: "01" and "02" both expect
        // "7".
        state.TYPENR.clear();
        EXPECT_EQ(GetImageTypeName(state, QLatin1String(t.code), true), QLatin1String(t.vddsType)) << t.code;
        EXPECT_EQ(state.TYPENR, QLatin1String(t.typeNr)) << t.code;
    }
    // Only the text after the last dot counts, and its case is kept.
    EXPECT_EQ(GetFileExtension(QStringLiteral("a.b.DCM")), QStringLiteral("DCM"));
    EXPECT_EQ(GetFileExtension(QStringLiteral("abc")), QString());
    // Both kinds of separator are understood, as stored paths may come in either form.
    EXPECT_EQ(GetFileNamePart(QStringLiteral("D:\\store\\P1\\x.dcm")), QStringLiteral("x.dcm"));
    EXPECT_EQ(GetFileNamePart(QStringLiteral("/s/P1/y.dcm")), QStringLiteral("y.dcm"));
    // The flag decides whether the closing separator stays on the folder, which matters when a
    // file name is appended.
    EXPECT_EQ(GetFolderPart(QStringLiteral("D:\\store\\x.dcm"), true), QStringLiteral("D:\\store\\"));
    EXPECT_EQ(GetFolderPart(QStringLiteral("D:\\store\\x.dcm"), false), QStringLiteral("D:\\store"));
}
