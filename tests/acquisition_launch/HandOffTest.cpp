// The hand-off of the selected patient: Argument.ini byte for byte, the launcher and the capture program started,
// the refusals with their messages, the free-space clean-up, the stale capture programs, the self-check.
#include "LaunchTestCommon.h"
#include "common/RunTool.h"

#include <QJsonDocument>
#include <QJsonObject>

using launch::Fixture;

namespace {

// Builds the expected bytes by hand: the mark FF FE, then each 16-bit unit with its low byte
// first, so "A" becomes 41 00. The file is thus compared with bytes that don't come from the INI
// code under test.
QByteArray Utf16(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Ends each line with CR LF, the last one too, as the byte comparison needs.
QString Lines(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// A file that can't be opened reads as empty, so a missing file fails the comparison instead of
// stopping the test.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sections and keys of an INI file as python3's configparser reads them, in file order.
QString PythonView(const QString& path, const char* encoding)
{
    // A second parser checks that the file is valid INI. Strict mode refuses duplicate sections
    // and keys, optionxform = str keeps the case of the keys, and without interpolation a percent
    // sign stays plain text.
    const ToolResult r = Python(QStringLiteral(
        "import configparser, json, sys\n"
        "c = configparser.ConfigParser(interpolation=None, strict=True)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding=sys.argv[2])\n"
        "print(json.dumps([[s, list(c[s].items())] for s in c.sections()], ensure_ascii=False))\n"),
        {path, QString::fromLatin1(encoding)});
    // On failure the text can't match an expected result, and it carries the tool's output into
    // the test log.
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("python failed: ") + r.out;
}

} // namespace

TEST_F(Fixture, ArgumentIniIsWrittenAndTheLauncherStartsTheCaptureProgram)
{
    // What the commands left in the old file is carried over; the old file was an 8-bit one.
    tz::IniFile::WriteString(ArgumentIni(), "Software Info", "CaptureProgram", "2");
    tz::IniFile::WriteString(ArgumentIni(), "Software Info", "ModelScan", "1");
    // This key must be missing from the new file, which shows that the file is written anew and
    // only chosen keys are carried over.
    tz::IniFile::WriteString(ArgumentIni(), "Software Info", "Stale", "gone");
    tz::IniFile::WriteString(File("ViriVedoza.ini"), "FaceSendSet", "UseTrdSend", "1");
    ASSERT_TRUE(InsertPatient(bdb.db, Patient(), QString()));
    // The consent mark is taken from the database row, so this "Y" becomes SignPersonalData=1
    // below.
    ASSERT_TRUE(bdb.Exec("update patient set PATIENT_SIGN='Y' where PATIENT_ID='C-1001'"));
    Install("TeskIntro.exe");
    Install("TeskPano.exe");
    ListPatients({Patient()}, {0});

    ASSERT_TRUE(form->CallCaptureSW("TeskPano.exe", 0));
    // The message is built only when the check fails, so front() isn't called on an empty list.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().toStdString();

    const QString work = tz::ToWindowsPath(store.path() + "/Temp");
    // The order of sections and keys is part of the comparison. CaptureProgram and ModelScan come
    // from the old file, UseTrdSend from the main settings and WorkFolder from the store folder.
    const QByteArray want = Utf16(Lines({"[Software Info]", "BeforeCalled=", "NowCalled=TeskPano.exe",
                                         "CaptureProgram=2", "ModelScan=1", "WorkFolder=" + work, "[Patient Info]",
                                         "ChartNo=C-1001", "Name=Hong Gildong", "Sex=F", "Age=44",
                                         "Phone=010-1234-5678", "BirthDate=19800101",
                                         "ExamName=Cone beam CT-Two Jaw", "Doctor=Dr. Kim", "Hospital=Clinic",
                                         "DeviceName=BREVON", "SignPersonalData=1", "UseTrdSend=1",
                                         "[DCM settings]", "AppNo=A77"}));
    EXPECT_EQ(ReadAll(ArgumentIni()), want);
    // The same content as JSON. JSON doubles backslashes, so the work folder has to be doubled in
    // the expected text too.
    EXPECT_EQ(PythonView(ArgumentIni(), "utf-16"),
              QStringLiteral("[[\"Software Info\", [[\"BeforeCalled\", \"\"], [\"NowCalled\", \"TeskPano.exe\"], "
                             "[\"CaptureProgram\", \"2\"], [\"ModelScan\", \"1\"], [\"WorkFolder\", \"%1\"]]], "
                             "[\"Patient Info\", [[\"ChartNo\", \"C-1001\"], [\"Name\", \"Hong Gildong\"], "
                             "[\"Sex\", \"F\"], [\"Age\", \"44\"], [\"Phone\", \"010-1234-5678\"], "
                             "[\"BirthDate\", \"19800101\"], [\"ExamName\", \"Cone beam CT-Two Jaw\"], "
                             "[\"Doctor\", \"Dr. Kim\"], [\"Hospital\", \"Clinic\"], [\"DeviceName\", \"BREVON\"], "
                             "[\"SignPersonalData\", \"1\"], [\"UseTrdSend\", \"1\"]]], "
                             "[\"DCM settings\", [[\"AppNo\", \"A77\"]]]]")
                  .arg(QString(work).replace("\\", "\\\\")));

    // The launcher got "/" and the file's path, and started the program the file names; nobody waited for them.
    ASSERT_TRUE(WaitFor([&] { return StartedNames().contains("TeskPano.exe"); })) << StartedNames().join(",").toStdString();
    // Read only after the capture program has shown up. It is started by the launcher and not by
    // the form, so it can appear some time after the call returned.
    const std::vector<launch::Start> starts = Starts();
    ASSERT_EQ(starts.front().name, "TeskIntro.exe");
    EXPECT_EQ(starts.front().args, (QStringList{"/", ArgumentIni()}));
    EXPECT_EQ(form->m_strBeforeCalled, "TeskPano.exe");
    // The signature texts name the store, the patient and the clinic.
    EXPECT_EQ(form->m_strSignImagePath, store.path() + "\\C-1001\\Clinic_C-1001_Hong Gildong.png");
    EXPECT_EQ(form->m_strSignSubFolder, "C-1001_Hong Gildong\\");
    EXPECT_EQ(form->m_strSignFileName, "Clinic_C-1001_Hong Gildong.png");
    EXPECT_EQ(form->m_strSignPatientID, "C-1001");

    // The next hand-off names the previous program; the store folder with the image path's own Windows form.
    ASSERT_TRUE(form->CallCaptureSW("TeskTmj.exe", 0));
    // The name comes from what the form remembered after the first successful call.
    EXPECT_EQ(Arg("Software Info", "BeforeCalled"), "TeskPano.exe");
    EXPECT_EQ(Arg("Software Info", "NowCalled"), "TeskTmj.exe");
}

TEST_F(Fixture, AFirstHandOffWithoutAnOldFileWritesEmptyCarriedKeys)
{
    ListPatients({Patient()}, {0});
    view->m_Cfg.m_nFileType = 1;  // images on the share: the work folder is the program folder's
    // So little space would lead to a warning and a question if it were read, so the call passing
    // with only the launcher message shows that the check is skipped.
    freeMB = {1};                 // and the local disk is not asked
    ASSERT_TRUE(form->CallCaptureSW("./TeskDigital/TeskDigital.exe", 0));
    EXPECT_TRUE(storesAsked.empty());
    EXPECT_EQ(Arg("Software Info", "CaptureProgram"), "");
    EXPECT_EQ(Arg("Software Info", "ModelScan"), "");
    EXPECT_EQ(Arg("Software Info", "BeforeCalled"), "");
    EXPECT_EQ(Arg("Software Info", "WorkFolder"), tz::ToWindowsPath(home + "/Temp"));
    // No row for the patient: the consent mark is left empty. No launcher in the folder: (20,21), still TRUE.
    EXPECT_EQ(Arg("Patient Info", "SignPersonalData"), "");
    EXPECT_EQ(Boxes(), (std::vector<QString>{GetMultiString(20, 21)}));
    // The missing launcher is told to the user but doesn't count as a refusal, so the program is
    // remembered as the previous one.
    EXPECT_EQ(form->m_strBeforeCalled, "./TeskDigital/TeskDigital.exe");
}

TEST_F(Fixture, ThePenwickHandOffIsUtf8WithAHyphenatedBirthDate)
{
    Install("TeskIntro.exe");
    // The test's stand for C:\Penwick\Penwick.exe: the drive letter becomes a folder below
    // "drives".
    Install("drives/C/Penwick/Penwick.exe");
    // The date is cut at fixed places, four, two and two characters, and joined with hyphens even
    // where a part is empty: "199005" gives "1990-05-".
    const struct {
        const char* birth;
        const char* written;
    } cases[] = {{"19800101", "1980-01-01"}, {"1990", "1990--"}, {"199005", "1990-05-"}, {"", "--"}};
    for (const auto& c : cases) {
        PATIENT_TABLE p = Patient();
        p.PATIENT_BIRTH_DATE = QString::fromLatin1(c.birth);
        // A Korean name shows that the text is really UTF-8, which plain ASCII could not.
        p.PATIENT_NAME = QStringLiteral("홍길동");
        ListPatients({p}, {0});
        ASSERT_TRUE(form->CallCaptureSW("C:\\Penwick\\Penwick.exe", 0));
        const QByteArray bytes = ReadAll(ArgumentIni());
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[Software Info]\r\n")) << bytes.left(40).toHex().toStdString();
        // The line breaks on both sides make this match the whole line, so "1990--" can't pass as
        // the start of a longer date.
        EXPECT_TRUE(bytes.contains("\r\nBirthDate=" + QByteArray(c.written) + "\r\n")) << c.birth;
        EXPECT_TRUE(bytes.contains("\r\nName=" + QStringLiteral("홍길동").toUtf8() + "\r\n"));
        // The "sig" variant drops the byte order mark. With plain utf-8 the parser would not
        // recognise the first section line.
        const QString parsed = PythonView(ArgumentIni(), "utf-8-sig");
        EXPECT_TRUE(parsed.contains(QStringLiteral("[\"BirthDate\", \"%1\"]").arg(c.written))) << parsed.toStdString();
    }
    // The launcher found the Windows path below the drives folder.
    EXPECT_TRUE(WaitFor([&] { return StartedNames().contains("Penwick.exe"); })) << StartedNames().join(",").toStdString();
}

TEST_F(Fixture, TheConsentMarkComesFromThePatientRow)
{
    ASSERT_TRUE(InsertPatient(bdb.db, Patient(), QString()));
    ListPatients({Patient()}, {0});
    // NULL, empty and "0" count as no consent, while "1" and "Y" count as consent. A patient
    // without a row gives an empty mark, which keeps "unknown" apart from "no". The delete must
    // come last, as the updates need the row.
    const struct {
        const char* sql;
        const char* mark;
    } cases[] = {{"update patient set PATIENT_SIGN=NULL", "0"},
                 {"update patient set PATIENT_SIGN=''", "0"},
                 {"update patient set PATIENT_SIGN='0'", "0"},
                 {"update patient set PATIENT_SIGN='1'", "1"},
                 {"update patient set PATIENT_SIGN='Y'", "1"},
                 {"delete from patient", ""}};
    for (const auto& c : cases) {
        ASSERT_TRUE(bdb.Exec(QString::fromLatin1(c.sql)));
        ASSERT_TRUE(form->CallCaptureSW("TeskCamera.exe", 0));
        EXPECT_EQ(Arg("Patient Info", "SignPersonalData"), QString::fromLatin1(c.mark)) << c.sql;
    }
    // A chart number that reads like SQL is only ever a bound value.
    PATIENT_TABLE odd = Patient();
    // Pasted into the query, this text would make the condition true for each row and find the
    // consent of C-1001. Bound as a value it matches no row, so the mark stays empty.
    odd.PATIENT_ID = QStringLiteral("x' OR '1'='1");
    // The last case above deleted the row, and a row with consent is needed for a wrong match to
    // show.
    ASSERT_TRUE(InsertPatient(bdb.db, Patient(), QString()));
    ASSERT_TRUE(bdb.Exec("update patient set PATIENT_SIGN='Y'"));
    ListPatients({odd}, {0});
    ASSERT_TRUE(form->CallCaptureSW("TeskCamera.exe", 0));
    EXPECT_EQ(Arg("Patient Info", "SignPersonalData"), "");
    EXPECT_EQ(Arg("Patient Info", "ChartNo"), odd.PATIENT_ID);
}

TEST_F(Fixture, RefusalsShowTheirTextAndKeepTheRememberedProgram)
{
    // Set beforehand so that a refused call which still changed the remembered program would be
    // noticed.
    form->m_strBeforeCalled = QStringLiteral("TeskCep.exe");
    PATIENT_TABLE noName = Patient();
    noName.PATIENT_NAME.clear();
    const struct {
        const char* what;
        std::function<void()> set;
        std::vector<std::pair<int, int>> boxes;  // (section, index) of the texts shown, in order
        // Whether Argument.ini exists after the refusal. Only the missing name is found after
        // writing has begun; the other checks come before it.
        bool wroteFile;
    } cases[] = {
        {"CT reconstruction", [&] { view->Session().m_bCTReconBusy = 1; ListPatients({Patient()}, {0}); }, {{20, 18}}, false},
        {"panorama reconstruction", [&] { view->Session().m_bPanoReconBusy = 1; ListPatients({Patient()}, {0}); }, {{20, 18}}, false},
        {"no patient", [&] { ListPatients({Patient()}, {}); }, {{20, 12}}, false},
        {"two patients",
         [&] {
             PATIENT_TABLE b = Patient();
             b.PATIENT_ID = "C-2";
             ListPatients({Patient(), b}, {0, 1});
         },
         {{20, 13}}, false},
        {"no name", [&] { ListPatients({noName}, {0}); }, {{19, 61}}, true},
    };
    for (const auto& c : cases) {
        QFile::remove(ArgumentIni());
        tz::ClearRecordedMessageBoxes();
        // Runs after the messages are cleared, so only those of the hand-off are compared.
        c.set();
        EXPECT_FALSE(form->CallCaptureSW("TeskPano.exe", 0)) << c.what;
        std::vector<QString> want;
        for (const auto& [s, i] : c.boxes)
            want.push_back(GetMultiString(s, i));
        EXPECT_EQ(Boxes(), want) << c.what;
        EXPECT_EQ(QFileInfo::exists(ArgumentIni()), c.wroteFile) << c.what;
        EXPECT_EQ(form->m_strBeforeCalled, "TeskCep.exe") << c.what;
        // Left set, a flag would refuse the next case with the wrong message.
        view->Session().m_bCTReconBusy = 0;
        view->Session().m_bPanoReconBusy = 0;
    }
    // The refusal captions: the notice caption for a reconstruction, the patient caption for the selection.
    tz::ClearRecordedMessageBoxes();
    view->Session().m_bCTReconBusy = 1;
    form->CallCaptureSW("TeskPano.exe", 0);
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes().front().caption, GetMultiString(20, 3));
    // The file a refused hand-off wrote keeps what was written and has no work folder.
    view->Session().m_bCTReconBusy = 0;
    ListPatients({noName}, {0});
    form->CallCaptureSW("TeskPano.exe", 0);
    EXPECT_EQ(Arg("Patient Info", "UseTrdSend"), "");
    // The refusal for the missing name comes after the patient section and before the work folder
    // is written, so this key doesn't exist at all.
    EXPECT_EQ(Arg("Software Info", "WorkFolder"), "<none>");
}

TEST_F(Fixture, TheImportBusyFlagIsClearedOnlyWhenNoImportRuns)
{
    ListPatients({Patient()}, {0});
    view->Session().m_bImportBusy = 1;
    view->Session().m_nImportJobsRunning = 1;
    // The result is not of interest here. While an import is counted as running, the flag must
    // stay.
    form->CallCaptureSW("TeskPano.exe", 0);
    EXPECT_EQ(view->Session().m_bImportBusy.load(), 1);
    view->Session().m_nImportJobsRunning = 0;
    form->CallCaptureSW("TeskPano.exe", 0);
    EXPECT_EQ(view->Session().m_bImportBusy.load(), 0);
    // Even a refused hand-off clears it.
    view->Session().m_bImportBusy = 1;
    view->Session().m_bCTReconBusy = 1;
    // The flag is cleared before the reconstruction check, so it goes even though this call is
    // turned away.
    EXPECT_FALSE(form->CallCaptureSW("TeskPano.exe", 0));
    EXPECT_EQ(view->Session().m_bImportBusy.load(), 0);
}

TEST_F(Fixture, LowDiskSpaceWarnsAsksAndFreesOnlyImportedCaptures)
{
    Install("TeskIntro.exe");
    ListPatients({Patient()}, {0});
    // Limits in megabytes: above 10240 nothing is said, from 10240 down a warning appears, and
    // from 2048 down the user is also asked whether to free space. The space is then read again:
    // 3000 lets the hand-off go on, and 2048 refuses it with a second warning. A negative reading
    // is treated as low space.
    const struct {
        // The readings in the order they are handed out. The second one is needed only when the
        // first leads to the question.
        std::deque<std::int64_t> free;
        int answer;
        bool result;
        std::vector<std::pair<int, int>> boxes;
    } cases[] = {
        {{10241}, IDNO, true, {}},
        {{10240}, IDNO, true, {{18, 92}}},
        {{2049}, IDNO, true, {{18, 92}}},
        {{2048, 3000}, IDNO, true, {{18, 92}, {23, 2}}},
        {{2048, 2048}, IDNO, false, {{18, 92}, {23, 2}, {18, 92}}},
        {{-5, -5}, IDNO, false, {{18, 92}, {23, 2}, {18, 92}}},
    };
    for (const auto& c : cases) {
        tz::ClearRecordedMessageBoxes();
        freeMB = c.free;
        answer = c.answer;
        EXPECT_EQ(form->CallCaptureSW("TeskPano.exe", 0), c.result) << c.free.front();
        std::vector<QString> want;
        for (const auto& [s, i] : c.boxes)
            want.push_back(GetMultiString(s, i));
        EXPECT_EQ(Boxes(), want) << c.free.front();
    }
    EXPECT_EQ(storesAsked.front(), store.path());

    // Yes: downloads and imported captures go, captures still holding exposures stay with their projections.
    const auto make = [](const QString& path) {
        // Creates the folders and a one-byte file. The result is asserted, because a file that was
        // never made would pass a later check that it is gone.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    for (const QString& base : {home, store.path()}) {
        // Three captures: C-1 with a CaptureInfo.ini, C-2 with an Error_CaptureInfo.ini and C-3
        // with a "success" mark. Only C-3 may be removed, along with its projections. The same
        // tree is made below both the program folder and the store.
        ASSERT_TRUE(make(base + "/Temp/slice/C-1[20240101]/CaptureInfo.ini"));
        ASSERT_TRUE(make(base + "/Temp/slice/C-1[20240101]/0001.raw"));
        ASSERT_TRUE(make(base + "/Temp/proj/C-1[20240101]/p0001.raw"));
        ASSERT_TRUE(make(base + "/Temp/slice/C-2[20240102]/Error_CaptureInfo.ini"));
        ASSERT_TRUE(make(base + "/Temp/slice/C-3[20240103]/success"));
        ASSERT_TRUE(make(base + "/Temp/proj/C-3[20240103]/p0001.raw"));
        ASSERT_TRUE(make(base + "/Temp/slice/loose.raw"));
        ASSERT_TRUE(make(base + "/TempDown/x_0001.dcm"));
        ASSERT_TRUE(make(base + "/TempDown/sub/y.dcm"));
        // A read-only file must go as well.
        QFile::setPermissions(base + "/TempDown/x_0001.dcm", QFileDevice::ReadOwner);
    }
    tz::ClearRecordedMessageBoxes();
    // The space stays low after the clean-up, so the call is still refused and the last message
    // can be checked for the folders that were kept.
    freeMB = {100};
    answer = IDYES;
    EXPECT_FALSE(form->CallCaptureSW("TeskPano.exe", 0));
    ASSERT_EQ(Boxes().size(), 3u);
    const QString told = Boxes().back();
    EXPECT_TRUE(told.startsWith(GetMultiString(18, 91))) << told.toStdString();
    EXPECT_TRUE(told.contains(GetMultiString(18, 93)));
    for (const QString& base : {home, store.path()}) {
        EXPECT_TRUE(QFile::exists(base + "/Temp/slice/C-1[20240101]/0001.raw"));
        EXPECT_TRUE(QFile::exists(base + "/Temp/proj/C-1[20240101]/p0001.raw"));
        EXPECT_TRUE(QFile::exists(base + "/Temp/slice/C-2[20240102]/Error_CaptureInfo.ini"));
        EXPECT_FALSE(QFile::exists(base + "/Temp/slice/C-3[20240103]"));
        EXPECT_FALSE(QFile::exists(base + "/Temp/proj/C-3[20240103]"));
        EXPECT_FALSE(QFile::exists(base + "/Temp/slice/loose.raw"));
        EXPECT_TRUE(QDir(base + "/TempDown").isEmpty());
        // TempDown itself has to remain; only its contents go.
        EXPECT_TRUE(QDir(base + "/TempDown").exists());
    }
    // The capture lies below both roots, so its name is expected twice.
    EXPECT_EQ(told.count("C-1[20240101]"), 2);
    EXPECT_EQ(told.count("C-2[20240102]"), 2);
    EXPECT_FALSE(told.contains("C-3"));
}

TEST(ClearFolderContents, EmptiesTheFolderAndKeepsIt)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("work");
    QDir().mkpath(root + "/a/b");
    QFile f1(root + "/a/b/deep.txt");
    ASSERT_TRUE(f1.open(QIODevice::WriteOnly));
    f1.close();
    QFile f2(root + "/ro.txt");
    ASSERT_TRUE(f2.open(QIODevice::WriteOnly));
    f2.close();
    QFile::setPermissions(root + "/ro.txt", QFileDevice::ReadOwner);
    // A link to a folder outside goes, but what it points at stays.
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside);
    QFile keep(outside + "/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(QFile::link(outside, root + "/link"));
    // Given in Windows form here and in the native form for the missing folder below, so both have
    // to work.
    ClearFolderContents(tz::ToWindowsPath(root));
    EXPECT_TRUE(QDir(root).exists());
    // Hidden and System are needed to list dot files and broken links too. Without them such
    // leftovers would go unseen and the folder would seem empty.
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    // A missing folder is passed over.
    ClearFolderContents(dir.filePath("missing"));
    // The call must not create the folder it was asked to empty.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}
