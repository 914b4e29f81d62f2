// Saved 3D projects taken into the store, in the real main view on a scratch database: the project files are real
// DICOM files (img2dcm and dcmodify), the stored results are read back with dcmdump, dcmj2pnm and dciodvfy, and
// every failure is forced at the server (a renamed table, triggers, a narrowed account) or on disk.
#include "CtSeries.h"
#include "External3DTestCommon.h"
#include "common/DayLog.h"
#include "common/RunTool.h"
#include "common/ViewJobs.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppMessages.h"
#include "CDBQuery.h"
#include "DicomUid.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "JobRunner.h"
#include "PatientData.h"
#include "ProjectRegister.h"
#include "Viewer3DSession.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// ---- the names and values a registration makes ----

TEST(ProjectNames, TheCopyKeepsTheNamesOwnCase)
{
    // The suffix goes in front of the last extension only, and the extension keeps the case it
    // came in. So a.dcm.dcm splits into a.dcm and .dcm and gives a.dcm_copy.dcm, while SHOT.DCM
    // must not turn into SHOT_copy.dcm.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"proj.dcm", "proj_copy.dcm"},
        {"SHOT.DCM", "SHOT_copy.DCM"},
        {"Mixed.Dcm", "Mixed_copy.Dcm"},
        {"a.dcm.dcm", "a.dcm_copy.dcm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectCopyName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ProjectNames, SiblingsAreFoundInAnyCase)
{
    // This needs a file system that tells cases apart: the name asked for is built from the
    // project's base name and a lower-case extension, but the name returned must be the one on
    // disk. SHOT.DCM with jpg therefore gives SHOT.JPG. When no such file is there, the plain name
    // comes back, so a returned name does not prove that the file exists.
    QTemporaryDir dir;
    ASSERT_TRUE(e3d::PutFile(dir.filePath("SHOT.JPG"), "j"));
    ASSERT_TRUE(e3d::PutFile(dir.filePath("SHOT.w3d"), "w"));
    ASSERT_TRUE(e3d::PutFile(dir.filePath("plain.jpg"), "j"));
    const struct {
        const char* name;
        const char* ext;
        const char* want;
    } cases[] = {
        {"SHOT.DCM", "jpg", "SHOT.JPG"},   // only the capital one is there
        {"SHOT.DCM", "w3d", "SHOT.w3d"},
        {"plain.dcm", "jpg", "plain.jpg"},
        {"plain.dcm", "w3d", "plain.w3d"}, // none there: the plain name
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectSiblingName(dir.path(), QString::fromUtf8(c.name), QString::fromUtf8(c.ext)),
                  QString::fromUtf8(c.want))
            << c.name << " " << c.ext;
}

TEST(ProjectNames, TheProjectFolderTakesOnlySingleSafeNames)
{
    // An empty result is the refusal. The patient ID and the date must each be a single folder
    // name: empty text, dot names, either kind of slash and a line break are turned down, while a
    // space inside, as in Kim 01, is allowed. An accepted pair ends in a backslash, so a file name
    // can be appended directly.
    const struct {
        const char* id;
        const char* date;
        const char* want;
    } cases[] = {
        {"P1", "20240105", "P1\\20240105\\PRJ\\"},
        {"Kim 01", "20231224", "Kim 01\\20231224\\PRJ\\"},
        {"", "20240105", ""},
        {"P1", "", ""},
        {"..", "20240105", ""},
        {".", "20240105", ""},
        {"../P2", "20240105", ""},
        {"P1\\x", "20240105", ""},
        {"P1", "2024/01", ""},
        {"P1\n", "20240105", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectFilePath(QString::fromUtf8(c.id), QString::fromUtf8(c.date)), QString::fromUtf8(c.want))
            << c.id << " " << c.date;
}

TEST(ProjectNames, VuraUidIsTheRootTheStampAndOneOneOne)
{
    const QString root = tz::UidRoot();
    EXPECT_EQ(VuraProjectUid("20240105101500123"), root + ".20240105101500123.1.1.1");
    // A stamp with leading zeros would make an invalid component.
    const QString zeros = VuraProjectUid("00240105101500123");
    // DICOM forbids a leading zero in a UID component of more than one digit, so the stamp
    // 00240105101500123 has to lose its two zeros and becomes 240105101500123.
    EXPECT_EQ(zeros, root + ".240105101500123.1.1.1");
    EXPECT_TRUE(tz::IsValidUid(zeros));
    // Nothing usable in the stamp: still a valid, new UID.
    const QString bad = VuraProjectUid("2024-01-05");
    EXPECT_TRUE(tz::IsValidUid(bad)) << bad.toStdString();
    // The same unusable stamp is passed twice and must give two different UIDs. A constant
    // fallback would be valid too, but the second project registered with it would collide with
    // the first.
    EXPECT_NE(bad, VuraProjectUid("2024-01-05"));
}

TEST(ProjectNames, VuraSearchPathLeadsFromPrjToCt3dAndNeverOutside)
{
    IMAGE_TABLE r;
    r.SERIES_UID = "1.2.3.4";
    // PRJ is turned into CT3D only in the record's own folder part, which is why /opt/PRJ/TempDown
    // and the patient folder PRJX come through unchanged. An empty result means that nothing is to
    // be searched: it is expected for a folder that climbs with two dots, a series UID holding
    // slashes, an empty series UID and an empty download folder.
    const struct {
        const char* tempDown;
        const char* filePath;
        const char* series;
        const char* want;
    } cases[] = {
        {"/p/TempDown", "P1\\20240105\\CT3D\\", "1.2.3.4", "/p/TempDown/P1/20240105/CT3D/1.2.3.4.xml"},
        {"/p/TempDown", "P1\\20240105\\PRJ\\", "1.2.3.4", "/p/TempDown/P1/20240105/CT3D/1.2.3.4.xml"},
        // Our own folders are never rewritten, whatever their names hold.
        {"/opt/PRJ/TempDown", "P1\\20240105\\PRJ\\", "1.2.3.4", "/opt/PRJ/TempDown/P1/20240105/CT3D/1.2.3.4.xml"},
        {"/p/TempDown", "PRJX\\20240105\\CT3D\\", "1.2.3.4", "/p/TempDown/PRJX/20240105/CT3D/1.2.3.4.xml"},
        {"/p/TempDown", "..\\..\\etc\\", "1.2.3.4", ""},
        {"/p/TempDown", "P1\\..\\..\\", "1.2.3.4", ""},
        {"/p/TempDown", "P1\\20240105\\CT3D\\", "../../x", ""},
        {"/p/TempDown", "P1\\20240105\\CT3D\\", "", ""},
        {"", "P1\\20240105\\CT3D\\", "1.2.3.4", ""},
    };
    for (const auto& c : cases) {
        r.FILE_PATH = QString::fromUtf8(c.filePath);
        r.SERIES_UID = QString::fromUtf8(c.series);
        EXPECT_EQ(VuraProjectSearchPath(QString::fromUtf8(c.tempDown), r), QString::fromUtf8(c.want))
            << c.tempDown << " " << c.filePath << " " << c.series;
    }
}

TEST(ProjectNames, MemoCutsTheCtStudyDateAndTime)
{
    // The text is cut at fixed positions and the separators are written regardless. Two empty
    // values leave the bare "-- ::", and a time of four digits ends after the second colon because
    // there are no seconds to cut. The same bare form is expected below as the MEMO of a project
    // whose study has no CT row.
    EXPECT_EQ(CtStudyMemo("20240105", "101500"), "2024-01-05 10:15:00");
    EXPECT_EQ(CtStudyMemo("", ""), "-- ::");
    EXPECT_EQ(CtStudyMemo("20240105", "1015"), "2024-01-05 10:15:");
}

TEST(ProjectNames, StatementTextShowsItsValues)
{
    // Each mark takes the next value in order, put in single quotes with an inner quote doubled,
    // so O'Neil reads 'O''Neil'. The tests below compare log lines and message boxes with
    // statements in this form.
    EXPECT_EQ(BoundStatementText("SELECT a FROM t WHERE x = ? AND y = ?", {"1.2", "O'Neil"}),
              "SELECT a FROM t WHERE x = '1.2' AND y = 'O''Neil'");
    // A "?" inside a quoted literal is no mark.
    EXPECT_EQ(BoundStatementText("SELECT '?' FROM t WHERE x = ?", {"v"}), "SELECT '?' FROM t WHERE x = 'v'");
}

// ---- in the main view ----

QString RandomUid(const char* tail)
{
    // The random part runs from 1 to 999999, so it never starts with a zero and the UID stays
    // valid. The tail is chosen by the caller and keeps the UIDs of one run apart even if two
    // random parts happen to be equal.
    return QStringLiteral("1.2.826.0.1.3680043.9.7777.60.%1.%2")
        .arg(QRandomGenerator::global()->bounded(1, 1000000))
        .arg(QString::fromUtf8(tail));
}

struct ProjectHeader {
    QString patientId = QStringLiteral("P1");
    // This has no default. Each test sets its own value, because the instance UID decides whether
    // a project counts as registered already.
    QString sop;
    QString study = QStringLiteral("1.2.3.1");
    // When left empty, MakeProject uses the instance UID with .9 appended.
    QString series;
    QString studyDate = QStringLiteral("20240105");
    QString modality = QStringLiteral("CT");
    QString seriesNumber = QStringLiteral("3");
    QString instanceNumber = QStringLiteral("7");
    QSize size{160, 120};
};

// A colour picture with structure, distinct per seed.
QImage Picture(QSize size, int seed)
{
    QImage img(size, QImage::Format_RGB32);
    // The remainder by 256 keeps each channel within a byte. The seed shifts red by 50 and green
    // by 20 per step: the pixel at 0,0 is (50, 20, 0) for seed 1 and (100, 40, 0) for seed 2.
    // Files made with different seeds therefore differ in their pixels as well as in their
    // headers.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb((x * 3 + seed * 50) % 256, (y * 5 + seed * 20) % 256, ((x + y) * 2) % 256));
    return img;
}

// A saved project as a DICOM viewer leaves one: a picture made DICOM by img2dcm, its header set by dcmodify.
::testing::AssertionResult MakeProject(const QString& path, const ProjectHeader& h, int seed = 1)
{
    // The intermediate JPEG lives in a folder of its own, which goes away on return. In the output
    // folder it would be taken for the snapshot that belongs to the project.
    QTemporaryDir work;
    const QString jpeg = work.filePath("p.jpg");
    if (!Picture(h.size, seed).save(jpeg, "JPG", 95))
        return ::testing::AssertionFailure() << "picture";
    // The target may lie in folders that do not exist yet, as the slice below P1/20240105/CT3D
    // does in NothingToRegister.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ToolResult r = RunTool("img2dcm", {jpeg, path});
    if (r.code != 0)
        return ::testing::AssertionFailure() << "img2dcm: " << r.out.toStdString();
    // The -nb option stops dcmodify from leaving a .bak file beside the project, which would break
    // the tests that expect an empty output folder. Each -i inserts the element or replaces the
    // one that img2dcm wrote. The study time is fixed at 101500.
    r = RunTool("dcmodify",
                {"-nb", "-i", "(0010,0010)=Test^Patient", "-i", "(0010,0020)=" + h.patientId, "-i", "(0008,0018)=" + h.sop,
                 "-i", "(0020,000d)=" + h.study, "-i", "(0020,000e)=" + (h.series.isEmpty() ? h.sop + ".9" : h.series),
                 "-i", "(0008,0020)=" + h.studyDate, "-i", "(0008,0030)=101500", "-i", "(0008,0060)=" + h.modality,
                 "-i", "(0020,0011)=" + h.seriesNumber, "-i", "(0020,0013)=" + h.instanceNumber, path});
    if (r.code != 0)
        return ::testing::AssertionFailure() << "dcmodify: " << r.out.toStdString();
    return ::testing::AssertionSuccess();
}

// Each test starts with P1 shown in the main view, P1's CT series in the store and the database,
// and a 3D session on that CT. A test then drops a project into the output folder and either
// announces it through the view or calls the registration directly, and checks the rows, the
// store, the boxes, the log and the two lists. P2 is there as the patient who is not shown.
struct Registration : ::testing::Test {
    // Declared before the view's environment and so destroyed after it, which keeps the box
    // recorder in place while the view is torn down.
    RecordBoxes boxes;
    e2e::EndToEnd e;
    ctseries::Volume volume;
    IMAGE_TABLE ct;
    CSelPatForm* form = nullptr;
    QString output;   // the viewers' output folder
    QString tempDown; // the program's download folder
    // The view asks for this through the hook set in SetUp. It decides whether an announced
    // project is handled as one of the own viewer or of OnDemand3D, without either program
    // running.
    bool tesk3D = false;

    void SetUp() override
    {
        ASSERT_TRUE(e.Build());
        ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P2", "Other Patient"), QString()));
        volume.root = e.store.path();
        volume.filePath = "P1\\20240105\\CT3D\\";
        volume.fileName = "CT_1";
        // This equals the default study of ProjectHeader. The MEMO cases depend on it, since the
        // CT's date and time are looked up by the study.
        volume.studyUid = "1.2.3.1";
        volume.seriesUid = "1.2.826.0.1.3680043.9.7777.61.1";
        const QString made = ctseries::Make(volume);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        ct = ctseries::Row(volume);
        // These two values are the source of the MEMO 2024-01-05 10:15:00 expected further down.
        ct.STUDY_DATE = "20240105";
        ct.STUDY_TIME = "101500";
        // The row has to be in the table before the patient page is opened, so that the page's
        // list already holds the CT when a test counts its entries.
        ASSERT_TRUE(InsertImage(e.bdb.db, ct));
        form = e.OpenPatientPage("P1");
        ASSERT_NE(form, nullptr);
        WaitForGreetingImport(e.view);
        PATIENT_TABLE p1;
        ASSERT_EQ(ReadPatient(e.bdb.db, "P1", &p1), DB_FOUND);
        SetCurrent3DSession({ct, p1});
        output = e.view->m_Cfg.m_str3DViewerOutput;
        tempDown = e.view->m_Cfg.m_strLocalTempDownPath;
        ASSERT_FALSE(output.isEmpty());
        ASSERT_FALSE(tempDown.isEmpty());
        QDir().mkpath(output);
        // Both process checks are replaced, so the outcome does not depend on which programs run
        // on the test machine.
        e.view->m_isTesk3DViewerRunning = [this] { return tesk3D; };
        e.view->m_isOnDemand3DRunning = [] { return false; };
        // The flag must be up before a test starts: while it is 0 the view counts as closing, and
        // RegisterVuraProjects then leaves the project where it is.
        ASSERT_TRUE(QTest::qWaitFor([&] { return e.view->m_bViewerWatchRun.load() == 1; }, 10000));
        // The setting is written to the main ini file and would otherwise carry over from an
        // earlier test. With 0 the MEMO is the project's modality, with 1 it is the CT's study
        // date and time.
        SetAnnoSaveDateOri(0);
        // Boxes shown while the view was being built must not be counted as results of the test.
        tz::ClearRecordedMessageBoxes();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the view may be
        // missing here. Jobs still running use the view and have to end before the members are
        // destroyed.
        if (e.view)
            WaitViewJobs(e.view);
    }

    void SetAnnoSaveDateOri(int value)
    {
        tz::IniFile::WriteString(GetMainIniPath(), "SETTING", "AnnoSaveDateOri", QString::number(value));
    }
    // The viewer announces a saved project; true when the view reports the registration done.
    bool Announce(bool ownViewer)
    {
        // The hook's answer must be set before the message goes out, because the view asks for it
        // while handling the message. The result rests on the "saved" box alone, so other boxes
        // can be recorded as well when this returns true, for instance the one about an instance
        // that is stored already.
        tesk3D = ownViewer;
        tz::ClearRecordedMessageBoxes();
        e.view->SendViewMessage(WM_PROJECT_SAVED, 0, 0);
        return boxes.Shown(GetMultiString(18, 38));
    }
    // RegisterVuraProjects on a job thread, as the VURA launcher calls it, while this thread serves the GUI.
    bool RunVura(const IMAGE_TABLE& record)
    {
        // The flag is shared and not a local variable, because after a timeout this method returns
        // while the job may still be running and will set the flag later. For the same reason the
        // record is captured by value.
        auto done = std::make_shared<std::atomic<bool>>(false);
        CViriVedozaView* view = e.view;
        tz::JobRunner::Instance().Start("RegisterVuraProjects", [view, record, done](tz::JobContext&) {
            RegisterVuraProjects(view, record);
            *done = true;
            return QVariant();
        });
        // The wait keeps the event loop running, so work that the job hands to the GUI thread gets
        // done. A plain blocking wait would leave the job waiting for this thread. False means
        // that the job did not finish within 60 seconds.
        return QTest::qWaitFor([done] { return done->load(); }, 60000);
    }

    QString StoreFile(const QString& filePath, const QString& name) const
    {
        QString rel = filePath;
        rel.replace('\\', '/');
        return QDir(e.store.path()).filePath(rel + name);
    }
    QString Db(const QString& sql, const QStringList& params = {}) { return e.bdb.Value(sql, params); }
    int Rows(const QString& sql, const QStringList& params = {}) { return e.bdb.Count(sql, params); }
    int RowsOf(const QString& uid) { return Rows("select * from image where SOPINSTANCE_UID=?", {uid}); }
    QStringList LogLines() const { return ReadLogLines(e.view->LogFilePath()); }
    bool ErrorLogged(const QString& text) const
    {
        // The text may stand anywhere in the line, because error lines carry paths and statements
        // around it. InfoLogged is stricter and wants the text at the end, so that a line for
        // patient P1 is not matched by one for P10.
        for (const QString& l : LogLines())
            if (l.startsWith("[ERR]") && l.contains(text))
                return true;
        return false;
    }
    bool InfoLogged(const QString& text) const
    {
        for (const QString& l : LogLines())
            if (l.startsWith("[INF]") && l.endsWith(text))
                return true;
        return false;
    }
    const tz::MessageBoxCall* Box(const QString& text) const
    {
        // The vector is static so that the returned pointer stays valid after the return. The next
        // call replaces its contents, so a pointer from an earlier call must not be used after
        // that.
        static std::vector<tz::MessageBoxCall> calls;
        calls = boxes.calls();
        for (const auto& c : calls)
            if (c.text == text)
                return &c;
        return nullptr;
    }
    bool ListHas(const QString& uid) const
    {
        // This looks at the list of the patient page, while ViewerHas looks at what the grid has
        // loaded. The tests need both, as the two are filled separately and a project can be in
        // one without the other.
        for (const IMAGE_TABLE& r : form->Images())
            if (r.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }
    bool ViewerHas(const QString& uid) const
    {
        for (const IMAGE_TABLE& r : e.grid->m_LoadList)
            if (r.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }
};

QString Today() { return QDate::currentDate().toString("yyyyMMdd"); }

// One element of a DICOM file as pydicom reads it, by keyword ("Rows", "SOPInstanceUID").
QString Header(const QString& file, const char* keyword)
{
    // An element that is absent gives an empty string. A failed read gives a marker text instead,
    // which matches none of the expected values and shows Python's output in the failure message.
    const ToolResult r = Python("import sys, pydicom\nd = pydicom.dcmread(sys.argv[1])\nprint(getattr(d, sys.argv[2], ''))",
                                {file, QString::fromLatin1(keyword)});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<pydicom failed: %1>").arg(r.out);
}

// The row's columns a registration writes, as stored.
struct StoredRow {
    QStringList values;
};
// The order matters: the tests address the values by position, for example 2 for the patient ID,
// 11 for MEMO, 12 for the study date and 13 for the study time. RowOf reads exactly 14 columns, so
// a column added here needs that number changed, along with the expected lists.
const char* const kRowColumns = "STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, IMAGE_NUM, FILE_NAME, FILE_PATH, "
                                "STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, MODALITY, MEMO, STUDY_DATE, STUDY_TIME";

QStringList RowOf(SchemaDb& db, const QString& uid)
{
    // An empty list stands both for a refused query and for no such row. That is why callers check
    // for 14 values before they index into the result.
    CDBQuery q(db.db);
    QStringList out;
    if (!q.Open(QStringLiteral("select %1 from image where SOPINSTANCE_UID=?").arg(kRowColumns), {uid}) || !q.MoveNext())
        return out;
    for (int i = 0; i < 14; ++i)
        out << q.GetFieldValue(i);
    return out;
}

TEST_F(Registration, OnDemandProjectsBecomeRowsAndFilesOfThePatientsPrjFolder)
{
    const QString otherStudy = "1.2.826.0.1.3680043.9.7777.62.9";  // no CT row
    // The three rows cover the MEMO rule. Setting 0 takes the project's modality. Setting 1 takes
    // the date and time of the CT in the session's study. Setting 1 with a session study that has
    // no CT row gives the empty form "-- ::".
    const struct {
        const char* name;
        int dateOri;
        bool sessionOnCt;
        const char* memo;
    } cases[] = {
        {"memo_modality.dcm", 0, true, "CT"},
        {"memo_ct_date.dcm", 1, true, "2024-01-05 10:15:00"},
        {"memo_no_ct.dcm", 1, false, "-- ::"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        SetAnnoSaveDateOri(c.dateOri);
        IMAGE_TABLE session = ct;
        if (!c.sessionOnCt)
            session.STUDY_UID = otherStudy;
        // The session's patient is left empty on purpose: the row must still belong to P1, and
        // only the study of the session's image varies here.
        SetCurrent3DSession({session, PATIENT_TABLE()});
        ProjectHeader h;
        h.sop = RandomUid("1") + QString::number(n);
        h.series = h.sop + ".5";
        const QString name = QString::fromUtf8(c.name);
        const QString found = QDir(output).filePath(name);
        ASSERT_TRUE(MakeProject(found, h, n));
        // The bytes are read before the announcement, since a successful registration moves the
        // file out of the output folder.
        const QByteArray bytes = e3d::FileBytes(found);
        // The day is taken before and after the registration, and either is accepted, so a run
        // that crosses midnight does not fail.
        const QString before = Today();

        ASSERT_TRUE(Announce(false)) << boxes.Texts().join('|').toStdString();
        const QString after = Today();

        const QStringList row = RowOf(e.bdb, h.sop);
        ASSERT_EQ(row.size(), 14);
        // The series and image numbers 3 and 7 come from the project's header, and so do the
        // patient, the study, the series and the date in the folder name. The last two columns
        // hold the moment of registration and are checked apart from these.
        EXPECT_EQ(row.mid(0, 12), (QStringList{h.study, h.series, "P1", "3", "7", name, "P1\\20240105\\PRJ\\", "0", "02",
                                                "00", "CT", QString::fromUtf8(c.memo)}));
        EXPECT_TRUE(row[12] == before || row[12] == after) << row[12].toStdString();
        EXPECT_TRUE(QRegularExpression("^\\d{6}$").match(row[13]).hasMatch()) << row[13].toStdString();
        // The project and its copy are in the store, the output folder is empty of it.
        EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", name)), bytes);
        EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", ProjectCopyName(name))), bytes);
        EXPECT_FALSE(QFileInfo::exists(found));
        // The patient's last study is today's registration.
        EXPECT_EQ(Db("select LAST_STUDY_DATE from patient where PATIENT_ID='P1'"), row[12]);
        const QString dttm = Db("select LAST_STUDY_DTTM from patient where PATIENT_ID='P1'");
        // The format ends in a space, so the stored value must hold the complete date followed by
        // a time. The time itself is not checked.
        EXPECT_TRUE(dttm.startsWith(QDate::fromString(row[12], "yyyyMMdd").toString("yyyy-MM-dd "))) << dttm.toStdString();
        EXPECT_TRUE(InfoLogged("Insert Ondemand Project , Patient ID = P1"));
        EXPECT_TRUE(InfoLogged("End Ondemand Project , Patient ID = P1"));
        // The shown patient's list is loaded again and holds the project.
        ASSERT_TRUE(e2e::Settled(e, form));
        EXPECT_TRUE(ListHas(h.sop));
    }
}

TEST_F(Registration, OwnViewerProjectIsStoredAsTheDicomImageOfItsSnapshot)
{
    ProjectHeader h;
    h.sop = RandomUid("2");
    h.series = h.sop + ".5";
    h.modality = "OT";
    const QString found = QDir(output).filePath("shot1.dcm");
    ASSERT_TRUE(MakeProject(found, h, 3));
    // The snapshot is 240 by 180 and the project's own picture 160 by 120, so the Rows and Columns
    // checked later tell which of the two pictures ended up in the store.
    const QImage snapshot = Picture({240, 180}, 7);
    const QString jpg = QDir(output).filePath("shot1.jpg");
    ASSERT_TRUE(snapshot.save(jpg, "JPG", 95));
    const QByteArray jpgBytes = e3d::FileBytes(jpg);
    const QByteArray w3dBytes("project data of the own viewer");
    ASSERT_TRUE(e3d::PutFile(QDir(output).filePath("shot1.w3d"), w3dBytes));
    // Both sizes are taken before the announcement, so that exactly one added entry can be shown
    // in the list and in the viewer.
    const size_t listed = form->Images().size();
    const size_t loaded = e.grid->m_arrLoaded.size();

    ASSERT_TRUE(Announce(true)) << boxes.Texts().join('|').toStdString();

    const QStringList row = RowOf(e.bdb, h.sop);
    ASSERT_EQ(row.size(), 14);
    EXPECT_EQ(row.mid(0, 11), (QStringList{h.study, h.series, "P1", "3", "7", "shot1.dcm", "P1\\20240105\\PRJ\\", "0",
                                            "02", "00", "OT"}));
    EXPECT_EQ(row[11], "") << "the own viewer writes no MEMO";
    const QString stored = StoreFile("P1\\20240105\\PRJ\\", "shot1.dcm");
    ASSERT_TRUE(QFileInfo::exists(stored));
    // The stored file is the snapshot under the project's header.
    EXPECT_EQ(Header(stored, "SOPInstanceUID"), h.sop);
    EXPECT_EQ(Header(stored, "PatientID"), "P1");
    EXPECT_EQ(Header(stored, "StudyInstanceUID"), h.study);
    EXPECT_EQ(Header(stored, "Rows"), "180");
    EXPECT_EQ(Header(stored, "Columns"), "240");
    // The pixels have been replaced under a header that was written for another picture, so the
    // result is checked as a whole for DICOM errors and not only by single elements.
    EXPECT_EQ(DciodvfyErrors(stored), QSet<QString>());
    QTemporaryDir work;
    const QString png = work.filePath("stored.png");
    const ToolResult shown = RunTool("dcmj2pnm", {"+on", stored, png});
    ASSERT_EQ(shown.code, 0) << shown.out.toStdString();
    const QImage decoded(png);
    QImage expected;
    // The expected picture is decoded from the saved JPEG and not taken from the snapshot in
    // memory. The loss of that first compression is thus in both pictures and does not count as a
    // difference.
    ASSERT_TRUE(expected.loadFromData(jpgBytes, "JPG"));
    ASSERT_EQ(decoded.size(), expected.size());
    qint64 diff = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = decoded.pixel(x, y), b = expected.pixel(x, y);
            diff += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
        }
    // This is the mean difference per colour channel. With 240 by 180 pixels and three channels
    // there are 129600 samples, so the sum must stay below 388800. The margin allows for rounding
    // between two decoders and for lossy coding, but not for a different picture.
    EXPECT_LT(double(diff) / (expected.width() * expected.height() * 3), 3.0);
    // Its copy, the snapshot and the project data sit beside it; the output folder keeps none of them.
    EXPECT_TRUE(QFileInfo::exists(StoreFile("P1\\20240105\\PRJ\\", "shot1_copy.dcm")));
    EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", "shot1.jpg")), jpgBytes);
    EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", "shot1.w3d")), w3dBytes);
    for (const char* gone : {"shot1.dcm", "shot1.jpg", "shot1.w3d"})
        EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath(gone))) << gone;
    EXPECT_TRUE(InfoLogged("Insert Tsk3D Project , Patient ID = P1"));
    // The closing line names OnDemand for the own viewer too; only the line about the insert tells
    // the two apart.
    EXPECT_TRUE(InfoLogged("End Ondemand Project , Patient ID = P1"));
    // The shown and loaded patient's list and viewer take the record at once.
    EXPECT_EQ(form->Images().size(), listed + 1);
    // There is no wait for a reload here, unlike in the OnDemand test: the new record must be in
    // the list as soon as the announcement returns.
    EXPECT_TRUE(ListHas(h.sop));
    EXPECT_TRUE(ViewerHas(h.sop));
    EXPECT_EQ(e.grid->m_arrLoaded.size(), loaded + 1);
    for (const IMAGE_TABLE& r : e.grid->m_LoadList)
        if (r.SOPINSTANCE_UID == h.sop) {
            // The viewer's record is not a plain copy of the table row: it carries the type name
            // CT_PROJECT, and its MODALITY is empty although the row holds OT.
            EXPECT_EQ(r.TYPE_NAME, "CT_PROJECT");
            EXPECT_EQ(r.FILE_PATH, "P1\\20240105\\PRJ\\");
            EXPECT_EQ(r.MODALITY, "");
        }
}

TEST_F(Registration, OwnViewerProjectWithoutSiblingsIsStoredAsWritten)
{
    ProjectHeader h;
    h.sop = RandomUid("3");
    const QString found = QDir(output).filePath("bare.dcm");
    ASSERT_TRUE(MakeProject(found, h, 4));
    const QByteArray bytes = e3d::FileBytes(found);
    ASSERT_TRUE(Announce(true)) << boxes.Texts().join('|').toStdString();
    // With no snapshot to put in, the project must arrive byte for byte. Decoding and writing it
    // again would already fail here, even if the picture looked the same.
    EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", "bare.dcm")), bytes);
    EXPECT_EQ(RowsOf(h.sop), 1);
    // The missing siblings are not reported: the one box is the view's "saved".
    EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(18, 38)});
    EXPECT_FALSE(QFileInfo::exists(StoreFile("P1\\20240105\\PRJ\\", "bare.w3d")));
}

TEST_F(Registration, CapitalExtensionsAreRegisteredWithTheirSiblings)
{
    ProjectHeader h;
    h.sop = RandomUid("4");
    h.modality = "OT";
    // The project and both siblings carry capital extensions, so a search for *.dcm, .jpg or .w3d
    // that minds the case would leave files behind in the output folder.
    const QString found = QDir(output).filePath("SHOT2.DCM");
    ASSERT_TRUE(MakeProject(found, h, 5));
    ASSERT_TRUE(Picture({200, 100}, 2).save(QDir(output).filePath("SHOT2.JPG"), "JPG", 95));
    ASSERT_TRUE(e3d::PutFile(QDir(output).filePath("SHOT2.W3D"), "data"));

    ASSERT_TRUE(Announce(true)) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(Db("select FILE_NAME from image where SOPINSTANCE_UID=?", {h.sop}), "SHOT2.DCM");
    for (const char* f : {"SHOT2.DCM", "SHOT2_copy.DCM", "SHOT2.JPG", "SHOT2.W3D"})
        EXPECT_TRUE(QFileInfo::exists(StoreFile("P1\\20240105\\PRJ\\", f))) << f;
    // The project's own picture is 160 wide and SHOT2.JPG is 200, so a width of 200 shows that the
    // capital-named snapshot was found and used, not just moved along.
    EXPECT_EQ(Header(StoreFile("P1\\20240105\\PRJ\\", "SHOT2.DCM"), "Columns"), "200");
    EXPECT_TRUE(QDir(output).entryList(QDir::Files).isEmpty()) << QDir(output).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(Box(GetMultiString(19, 54) + "- File move fail"), nullptr);
}

TEST_F(Registration, AnotherPatientsProjectLeavesTheShownPatientsListAndViewerAlone)
{
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own viewer" : "OnDemand");
        // A list reload from the previous pass must be finished before the list is noted, or its
        // late arrival would look like a change made by this pass.
        ASSERT_TRUE(e2e::Settled(e, form));
        const std::vector<IMAGE_TABLE> listBefore = form->Images();
        const size_t viewerBefore = e.grid->m_LoadList.size();
        ProjectHeader h;
        // Only the patient ID and the date change; the session and the shown page stay with P1.
        // The header thus decides whom the project belongs to, and P1's list, viewer and current
        // patient must remain as they were.
        h.patientId = "P2";
        h.studyDate = "20231111";
        h.sop = RandomUid(own ? "51" : "52");
        const QString name = own ? "p2own.dcm" : "p2od.dcm";
        ASSERT_TRUE(MakeProject(QDir(output).filePath(name), h, 6));
        ASSERT_TRUE(Announce(own)) << boxes.Texts().join('|').toStdString();
        ASSERT_TRUE(e2e::Settled(e, form));
        EXPECT_EQ(RowOf(e.bdb, h.sop).value(2), "P2");
        EXPECT_TRUE(QFileInfo::exists(StoreFile("P2\\20231111\\PRJ\\", name)));
        EXPECT_EQ(Db("select LAST_STUDY_DATE from patient where PATIENT_ID='P2'"), Today());
        EXPECT_FALSE(ListHas(h.sop));
        EXPECT_EQ(form->Images().size(), listBefore.size());
        EXPECT_EQ(form->CurrentPatient().PATIENT_ID, "P1");
        EXPECT_FALSE(ViewerHas(h.sop));
        EXPECT_EQ(e.grid->m_LoadList.size(), viewerBefore);
    }
}

TEST_F(Registration, RegisteredAlreadyMeansTheInstanceUidNotTheFileName)
{
    // a_known.dcm: its instance is stored already (under another name); c_same_name.dcm: its name is the name of
    // another patient's stored project, its instance is new.
    ProjectHeader known;
    // The prefixes a, b and c put the known project first in name order, so that when the files
    // are taken in that order, stopping at it would leave the other two unregistered.
    known.sop = RandomUid("71");
    ASSERT_TRUE(MakeProject(QDir(output).filePath("a_known.dcm"), known, 7));
    IMAGE_TABLE stored = MakeImageRow("P1", known.sop, "earlier.dcm", "02", "00", "20240105");
    ASSERT_TRUE(InsertImage(e.bdb.db, stored));
    ProjectHeader fresh;
    fresh.sop = RandomUid("72");
    ASSERT_TRUE(MakeProject(QDir(output).filePath("b_new.dcm"), fresh, 8));
    ProjectHeader same;
    same.sop = RandomUid("73");
    ASSERT_TRUE(MakeProject(QDir(output).filePath("c_same_name.dcm"), same, 9));
    // The same file name under another patient must not count as registered. The new instance goes
    // to P1's folder, so the two files do not meet in the store.
    IMAGE_TABLE others = MakeImageRow("P2", RandomUid("74"), "c_same_name.dcm", "02", "00", "20231111");
    ASSERT_TRUE(InsertImage(e.bdb.db, others));

    ASSERT_TRUE(Announce(false)) << boxes.Texts().join('|').toStdString();

    const tz::MessageBoxCall* dup = Box(GetMultiString(19, 98));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->caption, GetMultiString(19, 43));
    EXPECT_TRUE(ErrorLogged(GetMultiString(19, 98) + " SELECT COUNT(*) FROM image WHERE SOPINSTANCE_UID = '" + known.sop + "'"));
    // A project whose instance is stored already is taken out of the output folder and gets no
    // second file in the store. The older row keeps its file name earlier.dcm.
    EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath("a_known.dcm")));
    EXPECT_FALSE(QFileInfo::exists(StoreFile("P1\\20240105\\PRJ\\", "a_known.dcm")));
    EXPECT_EQ(RowsOf(known.sop), 1);
    EXPECT_EQ(Db("select FILE_NAME from image where SOPINSTANCE_UID=?", {known.sop}), "earlier.dcm");
    // The pass goes on with the next files.
    EXPECT_EQ(RowsOf(fresh.sop), 1);
    EXPECT_EQ(RowsOf(same.sop), 1);
    EXPECT_TRUE(QFileInfo::exists(StoreFile("P1\\20240105\\PRJ\\", "c_same_name.dcm")));
    EXPECT_TRUE(QDir(output).entryList({"*.dcm"}, QDir::Files).isEmpty());
    // Only one box of the kind, for the one stored already.
    int dups = 0;
    for (const auto& c : boxes.calls())
        dups += c.text == GetMultiString(19, 98);
    // The two other projects must not raise this box, even though the name of one of them is in
    // the table.
    EXPECT_EQ(dups, 1);
}

TEST_F(Registration, NothingToRegister)
{
    // No "*.dcm" at the top of the output folder (one in a sub-folder, as a download leaves it, does not count).
    ProjectHeader h;
    h.sop = RandomUid("8");
    ASSERT_TRUE(MakeProject(QDir(output).filePath("P1/20240105/CT3D/slice.dcm"), h));
    ASSERT_TRUE(e3d::PutFile(QDir(output).filePath("note.txt"), "x"));
    tz::ClearRecordedMessageBoxes();
    // The registration is called directly because its return value matters here. Announce would
    // report only whether the "saved" box was shown.
    EXPECT_FALSE(RegisterOnDemandProject(e.view));
    const tz::MessageBoxCall* none = Box(GetMultiString(18, 39));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->caption, GetMultiString(19, 43));
    EXPECT_TRUE(ErrorLogged("OnDemand project file :" + GetMultiString(18, 39)));
    EXPECT_EQ(RowsOf(h.sop), 0);
    EXPECT_TRUE(QFileInfo::exists(QDir(output).filePath("P1/20240105/CT3D/slice.dcm")));

    // No output folder configured: nothing shown, nothing logged.
    const int lines = LogLines().size();
    const QString saved = e.view->m_Cfg.m_str3DViewerOutput;
    // The path is put back before the checks, so the view has its output folder again whatever
    // they find.
    e.view->m_Cfg.m_str3DViewerOutput.clear();
    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(RegisterOnDemandProject(e.view));
    EXPECT_FALSE(RegisterTesk3DProject(e.view));
    e.view->m_Cfg.m_str3DViewerOutput = saved;
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(LogLines().size(), lines);
}

// ---- failures: the project stays in the output folder, no row is left ----

struct Failure {
    const char* name;
    // Runs before the project is made, so it can change the header, or put a file of its own in
    // the project's place, in which case no real project is built.
    std::function<void(Registration&, ProjectHeader&, const QString& name)> arrange;
    // Runs right after the registration and before the checks, since these query the database that
    // arrange may have changed.
    std::function<void(Registration&)> repair;
    std::function<QString()> box;      // the failure's box text
    std::function<QString()> caption;  // its caption (null: not checked)
    std::function<QString(const ProjectHeader&, const QString& found)> logged;  // a text of its error line
};

// A second account of the scratch database that may not read TYPE_CODE of image.
struct NarrowAccount {
    QString user = QStringLiteral("tznarrow%1").arg(QRandomGenerator::global()->bounded(1, 1000000));
    QString password = QStringLiteral("pw%1").arg(QRandomGenerator::global()->bounded(1, 1000000));
    bool Create(SchemaDb& bdb)
    {
        const QString db = bdb.tdb.database;
        const QString who = QStringLiteral("'%1'@'%2'").arg(user);
        bool ok = true;
        // MySQL treats the same user name from two hosts as two accounts, and a local connection
        // may arrive under either one, so both are created with the same rights.
        for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
            const QString u = who.arg(host);
            ok = ok && bdb.Exec(QStringLiteral("CREATE USER %1 IDENTIFIED BY '%2'").arg(u, password)) &&
                 bdb.Exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.patient TO %2").arg(db, u)) &&
                 bdb.Exec(QStringLiteral("GRANT INSERT, DELETE ON `%1`.image TO %2").arg(db, u)) &&
                 bdb.Exec(QStringLiteral("GRANT SELECT (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME, FILE_PATH) ON `%1`.image "
                                         "TO %2")
                              .arg(db, u));
        }
        return ok;
    }
    void Drop(SchemaDb& bdb)
    {
        // IF EXISTS lets this run after a Create that stopped halfway.
        for (const char* host : {"127.0.0.1", "localhost"})
            bdb.Exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%2'").arg(user, QLatin1String(host)));
    }
};

TEST_F(Registration, EveryFailureKeepsTheProjectAndLeavesNoRow)
{
    NarrowAccount narrow;
    // Only the view's connection changes. The test's own queries stay on the full account, which
    // also creates and drops the narrow one. An ASSERT in here leaves only this lambda, which is
    // why the loop asks for fatal failures after arrange and after repair.
    auto reconnect = [](Registration& t, const QString& user, const QString& password) {
        const TestDb& d = t.e.bdb.tdb;
        ASSERT_TRUE(t.e.view->m_db.Connect(d.host, d.database, d.port, user, password)) << t.e.view->m_db.GetDBErrorText().toStdString();
    };
    const Failure cases[] = {
        {"F1 look-up refused",
         [](Registration& t, ProjectHeader&, const QString&) { ASSERT_TRUE(t.e.bdb.Exec("RENAME TABLE image TO image_gone")); },
         [](Registration& t) { ASSERT_TRUE(t.e.bdb.Exec("RENAME TABLE image_gone TO image")); },
         [] { return GetMultiString(19, 52); }, [] { return GetMultiString(19, 43); },
         [](const ProjectHeader&, const QString&) { return GetMultiString(19, 52); }},
        {"F2 copy to the store root refused",
         [](Registration& t, ProjectHeader&, const QString& name) {
             // With file type 1 a project is first copied to the store root before it is loaded. A
             // folder that already has the project's name there makes that copy fail.
             t.e.view->m_Cfg.m_nFileType = 1;
             t.e.view->m_Cfg.m_strNfsPath = t.e.store.path();
             ASSERT_TRUE(QDir().mkpath(QDir(t.e.store.path()).filePath(name)));
         },
         [](Registration& t) { t.e.view->m_Cfg.m_nFileType = 0; },
         [] { return GetMultiString(19, 97); }, [] { return GetMultiString(19, 43); },
         [](const ProjectHeader&, const QString& found) { return GetMultiString(19, 97) + " - src path : " + found + "dst path : "; }},
        {"F3 file cannot be loaded",
         [](Registration& t, ProjectHeader&, const QString& name) {
             // These 600 bytes are no DICOM file. As the file now exists, the loop leaves it alone
             // and does not build a project over it.
             ASSERT_TRUE(e3d::PutFile(QDir(t.output).filePath(name), QByteArray(600, 'x')));
         },
         [](Registration&) {}, [] { return GetMultiString(19, 53); }, [] { return GetMultiString(19, 43); },
         [](const ProjectHeader&, const QString& found) { return "file load error , file : " + found; }},
        {"F3 patient ID that is no folder name",
         [](Registration&, ProjectHeader& h, const QString&) { h.patientId = "../P1"; },
         [](Registration&) {}, [] { return GetMultiString(19, 53); }, [] { return GetMultiString(19, 43); },
         [](const ProjectHeader&, const QString& found) { return "file load error , file : " + found; }},
        {"F4 insert refused",
         [](Registration& t, ProjectHeader&, const QString&) {
             ASSERT_TRUE(t.e.bdb.Exec("CREATE TRIGGER no_projects BEFORE INSERT ON image FOR EACH ROW "
                                      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no new projects'"));
         },
         [](Registration& t) { ASSERT_TRUE(t.e.bdb.Exec("DROP TRIGGER no_projects")); },
         [] { return GetMultiString(19, 54); }, nullptr,
         [](const ProjectHeader&, const QString&) { return QStringLiteral("no new projects"); }},
        {"F5 read-back refused",
         [&narrow, reconnect](Registration& t, ProjectHeader&, const QString&) {
             // The account is created over the full connection before the view moves to it, and
             // repair goes the other way round: first the view returns, then the account is
             // dropped.
             ASSERT_TRUE(narrow.Create(t.e.bdb));
             reconnect(t, narrow.user, narrow.password);
         },
         [&narrow, reconnect](Registration& t) {
             reconnect(t, t.e.bdb.tdb.user, t.e.bdb.tdb.password);
             narrow.Drop(t.e.bdb);
         },
         [] { return QStringLiteral("Image Type_code query error\n"); }, [] { return GetMultiString(20, 22); },
         [](const ProjectHeader& h, const QString&) {
             return "SELECT TYPE_CODE FROM image WHERE SOPINSTANCE_UID = '" + h.sop + "' AND PATIENT_ID = 'P1'";
         }},
        {"F6 row reads back with another type",
         [](Registration& t, ProjectHeader&, const QString&) {
             // The insert goes through, but the trigger stores type 05 where the registration
             // wrote 02. Only reading the row back can notice this, and the row that was written
             // must then be removed.
             ASSERT_TRUE(t.e.bdb.Exec("CREATE TRIGGER other_type BEFORE INSERT ON image FOR EACH ROW "
                                      "SET NEW.TYPE_CODE = '05'"));
         },
         [](Registration& t) { ASSERT_TRUE(t.e.bdb.Exec("DROP TRIGGER other_type")); },
         [] { return QStringLiteral("Image TypeCode is not correct"); }, nullptr,
         [](const ProjectHeader&, const QString&) { return QStringLiteral(" Image Type code: 05"); }},
        {"F7 patient update refused",
         [](Registration& t, ProjectHeader&, const QString&) {
             // The insert into image is allowed here and only the patient update is refused, so
             // the row has to be taken back for the count of 0 below.
             ASSERT_TRUE(t.e.bdb.Exec("CREATE TRIGGER no_stamp BEFORE UPDATE ON patient FOR EACH ROW "
                                      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'patients frozen'"));
         },
         [](Registration& t) { ASSERT_TRUE(t.e.bdb.Exec("DROP TRIGGER no_stamp")); },
         [] { return QStringLiteral("DB Update Error"); }, nullptr,
         [](const ProjectHeader&, const QString&) { return QStringLiteral("patients frozen"); }},
        {"F8 project folder cannot be made",
         [](Registration& t, ProjectHeader& h, const QString&) {
             // A file where the PRJ folder belongs.
             ASSERT_TRUE(e3d::PutFile(t.StoreFile(QStringLiteral("P1\\%1\\").arg(h.studyDate), "PRJ"), "not a folder"));
         },
         [](Registration&) {}, [] { return GetMultiString(19, 54) + "- File move fail"; },
         [] { return GetMultiString(19, 43); },
         [](const ProjectHeader&, const QString& found) { return "File move fail, src path : " + found + "dst path : "; }},
    };
    int n = 0;
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        for (const bool own : {false, true}) {
            SCOPED_TRACE(own ? "own viewer" : "OnDemand");
            ProjectHeader h;
            h.sop = RandomUid("9") + QStringLiteral(".%1%2").arg(n).arg(own ? 1 : 2);
            // Each pass gets its own day: case 1 uses 20240202 for OnDemand and 20240203 for the
            // own viewer, and case 9 uses 20240218 and 20240219. What one pass leaves in the store
            // cannot disturb another.
            h.studyDate = QStringLiteral("202402%1").arg(n * 2 + (own ? 1 : 0), 2, 10, QLatin1Char('0'));
            const QString name = QStringLiteral("fail%1%2.dcm").arg(n).arg(own ? "o" : "d");
            const QString found = QDir(output).filePath(name);
            c.arrange(*this, h, name);
            if (HasFatalFailure())
                return;
            if (!QFileInfo::exists(found)) {
                ASSERT_TRUE(MakeProject(found, h, n));
            }
            if (own) {
                ASSERT_TRUE(Picture({90, 60}, n).save(QDir(output).filePath(QStringLiteral("fail%1o.jpg").arg(n)), "JPG"));
            }
            const QByteArray bytes = e3d::FileBytes(found);
            tz::ClearRecordedMessageBoxes();
            const bool result = own ? RegisterTesk3DProject(e.view) : RegisterOnDemandProject(e.view);
            // Repair comes before the first check. With the table still renamed, the row count
            // below could not be read, and a fatal failure would leave the trigger or the account
            // behind for the next case.
            c.repair(*this);
            if (HasFatalFailure())
                return;
            EXPECT_FALSE(result);
            std::vector<tz::MessageBoxCall> calls = boxes.calls();
            // The start of the text is enough, because a box may add details such as the path
            // after the fixed words. It need not be the first box either.
            const auto it = std::find_if(calls.begin(), calls.end(),
                                         [&](const tz::MessageBoxCall& b) { return b.text.startsWith(c.box()); });
            ASSERT_NE(it, calls.end()) << boxes.Texts().join('|').toStdString();
            if (c.caption) {
                EXPECT_EQ(it->caption, c.caption());
            }
            EXPECT_TRUE(ErrorLogged(c.logged(h, found))) << LogLines().join('\n').toStdString();
            // The saved project is where the viewer left it, as it was (the own viewer may have put its snapshot
            // into it already), and nothing of it is in the store.
            EXPECT_TRUE(QFileInfo::exists(found));
            if (!own) {
                EXPECT_EQ(e3d::FileBytes(found), bytes);
            }
            EXPECT_EQ(RowsOf(h.sop), 0);
            // For the patient ID ../P1 this path leads out of the store root, so the two checks
            // below also show that nothing was written beside it.
            const QString prj = StoreFile(QStringLiteral("%1\\%2\\PRJ\\").arg(h.patientId, h.studyDate), "");
            EXPECT_FALSE(QFileInfo::exists(prj + name));
            EXPECT_FALSE(QFileInfo::exists(prj + ProjectCopyName(name)));
            // A pass takes the *.dcm files it finds in the output folder, so a project left here
            // would be registered by the next pass. The last line removes the folder that the F2
            // case made at the store root.
            QFile::remove(found);
            QFile::remove(QDir(output).filePath(QStringLiteral("fail%1o.jpg").arg(n)));
            QDir(QDir(e.store.path()).filePath(name)).removeRecursively();
        }
    }
    // Nothing was written outside the store's patient folders.
    EXPECT_FALSE(QFileInfo::exists(QDir(e.store.path()).filePath("../P1")));
}

TEST_F(Registration, RefusedInsertShowsTheServersTextAndTheStatement)
{
    ASSERT_TRUE(e.bdb.Exec("CREATE TRIGGER no_projects BEFORE INSERT ON image FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no new projects'"));
    ProjectHeader h;
    h.sop = RandomUid("10");
    const QString found = QDir(output).filePath("refused.dcm");
    ASSERT_TRUE(MakeProject(found, h));
    EXPECT_FALSE(Announce(false));
    // The trigger is dropped before the checks, so a failed one does not leave the table refusing
    // inserts.
    ASSERT_TRUE(e.bdb.Exec("DROP TRIGGER no_projects"));
    const std::vector<tz::MessageBoxCall> calls = boxes.calls();
    ASSERT_GE(calls.size(), 2u) << boxes.Texts().join('|').toStdString();
    // The first box has the fixed text with the server's message in its caption, and the second
    // box shows the statement with its values filled in. At least two boxes are required
    // beforehand, since both are indexed here.
    EXPECT_EQ(calls[0].text, GetMultiString(19, 54));
    EXPECT_TRUE(calls[0].caption.contains("no new projects")) << calls[0].caption.toStdString();
    EXPECT_TRUE(calls[1].text.startsWith("INSERT INTO image (")) << calls[1].text.toStdString();
    EXPECT_TRUE(calls[1].text.contains("'" + h.sop + "'"));
    // The folder's backslashes appear as they are stored; they are not doubled in the shown
    // statement.
    EXPECT_TRUE(calls[1].text.contains("'P1\\20240105\\PRJ\\'"));
    EXPECT_TRUE(ErrorLogged(" Query : INSERT INTO image ("));
    EXPECT_TRUE(QFileInfo::exists(found));
    EXPECT_EQ(RowsOf(h.sop), 0);
}

TEST_F(Registration, AStoredProjectOfTheSameNameIsNeverOverwritten)
{
    ProjectHeader first;
    first.sop = RandomUid("11");
    // The two projects use different seeds and instance UIDs. The second therefore passes the
    // check for registered instances and is stopped only by the file name, and an overwritten file
    // would show in the bytes.
    ASSERT_TRUE(MakeProject(QDir(output).filePath("same.dcm"), first, 1));
    ASSERT_TRUE(Announce(false));
    const QString stored = StoreFile("P1\\20240105\\PRJ\\", "same.dcm");
    const QByteArray storedBytes = e3d::FileBytes(stored);
    const QByteArray copyBytes = e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", "same_copy.dcm"));
    ASSERT_FALSE(storedBytes.isEmpty());

    ProjectHeader second;
    second.sop = RandomUid("12");
    const QString found = QDir(output).filePath("same.dcm");
    ASSERT_TRUE(MakeProject(found, second, 2));
    EXPECT_FALSE(Announce(false));
    ASSERT_NE(Box(GetMultiString(19, 54) + "- File move fail"), nullptr) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(e3d::FileBytes(stored), storedBytes);
    EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20240105\\PRJ\\", "same_copy.dcm")), copyBytes);
    EXPECT_TRUE(QFileInfo::exists(found));
    EXPECT_EQ(RowsOf(first.sop), 1);
    // The refused move must also leave no row for the second project, or the table would point to
    // the first project's file under the second one's UID.
    EXPECT_EQ(RowsOf(second.sop), 0);
}

TEST_F(Registration, NetworkStoreLoadsThroughATemporaryCopyAndMovesAcrossFileSystems)
{
    // The store on another file system than the output folder (memory-backed), as a network share is.
    QTemporaryDir shm(QStringLiteral("/dev/shm/tz-prj-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString savedNfsPath = e.view->m_Cfg.m_strNfsPath;
    e.view->m_Cfg.m_nFileType = 1;
    e.view->m_Cfg.m_strNfsPath = shm.path();
    ProjectHeader h;
    h.sop = RandomUid("13");
    const QString found = QDir(output).filePath("net.dcm");
    ASSERT_TRUE(MakeProject(found, h));
    const QByteArray bytes = e3d::FileBytes(found);
    const bool ok = RegisterOnDemandProject(e.view);
    // The file type is put back before the checks, so that a fatal one does not leave the view on
    // the network setting while the fixture is torn down.
    e.view->m_Cfg.m_nFileType = 0;
    ASSERT_TRUE(ok) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(e3d::FileBytes(QDir(shm.path()).filePath("P1/20240105/PRJ/net.dcm")), bytes);
    EXPECT_TRUE(QFileInfo::exists(QDir(shm.path()).filePath("P1/20240105/PRJ/net_copy.dcm")));
    EXPECT_FALSE(QFileInfo::exists(found));
    // The temporary copy at the store root is gone.
    EXPECT_FALSE(QFileInfo::exists(QDir(shm.path()).filePath("net.dcm")));
    EXPECT_EQ(RowsOf(h.sop), 1);

    // A load that fails removes the temporary copy too.
    e.view->m_Cfg.m_nFileType = 1;
    // The bytes are no DICOM data, so the copy to the store root succeeds and the load after it
    // fails. The copy must then go, while the original stays in the output folder.
    ASSERT_TRUE(e3d::PutFile(QDir(output).filePath("broken.dcm"), QByteArray(300, 'y')));
    EXPECT_FALSE(RegisterOnDemandProject(e.view));
    e.view->m_Cfg.m_nFileType = 0;
    e.view->m_Cfg.m_strNfsPath = savedNfsPath;
    EXPECT_FALSE(QFileInfo::exists(QDir(shm.path()).filePath("broken.dcm")));
    EXPECT_TRUE(QFileInfo::exists(QDir(output).filePath("broken.dcm")));
}

// ---- the VURA module's project ----

TEST_F(Registration, VuraProjectIsMovedUnderANewUidIntoTheCtsPrjFolder)
{
    // The CT was taken on another day than the project is saved.
    ASSERT_TRUE(e.bdb.Exec("update image set STUDY_DATE='20231224' where SOPINSTANCE_UID=?", {ct.SOPINSTANCE_UID}));
    IMAGE_TABLE ctRecord = ct;
    ctRecord.STUDY_DATE = "20231224";
    IMAGE_TABLE projectRecord = ctRecord;  // a saved VURA project of the same CT, opened again
    // The record points to the PRJ folder and to an older project's file. The new XML must still
    // be looked for under CT3D and be named after the series, so both cases find the same path.
    projectRecord.FILE_PATH = "P1\\20240105\\PRJ\\";
    projectRecord.FILE_NAME = "1.2.3.old.xml";
    projectRecord.TYPE_CODE = "02";
    const struct {
        const char* name;
        IMAGE_TABLE record;
    } cases[] = {{"CT record", ctRecord}, {"project record", projectRecord}};
    QStringList uids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = QDir(tempDown).filePath("P1/20240105/CT3D/" + ct.SERIES_UID + ".xml");
        const QByteArray content = QByteArray("<vura project=\"") + c.name + "\"/>";
        ASSERT_TRUE(e3d::PutFile(xml, content));
        const size_t listed = form->Images().size();
        // The stamp has 17 digits: date, time and milliseconds. With a fixed width, comparing the
        // strings is the same as comparing the times, so the stamp in the UID can be checked
        // against the moments before and after the run.
        const QString before = QDateTime::currentDateTime().toString("yyyyMMddHHmmsszzz");
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(RunVura(c.record));
        const QString after = QDateTime::currentDateTime().toString("yyyyMMddHHmmsszzz");
        EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();

        const QStringList found = e.bdb.Values("select SOPINSTANCE_UID from image where TYPE_CODE='02' and FILE_NAME like '%.xml' order by STUDY_TIME");
        QString uid;
        // The second pass finds the first pass's project as well, so the new UID is the one not
        // seen before.
        for (const QString& u : found)
            if (!uids.contains(u))
                uid = u;
        ASSERT_FALSE(uid.isEmpty());
        uids << uid;
        const QRegularExpression shape("^" + QRegularExpression::escape(tz::UidRoot()) + "\\.(\\d{17})\\.1\\.1\\.1$");
        const QRegularExpressionMatch m = shape.match(uid);
        ASSERT_TRUE(m.hasMatch()) << uid.toStdString();
        EXPECT_TRUE(tz::IsValidUid(uid));
        const QString stamp = m.captured(1);
        EXPECT_TRUE(stamp >= before && stamp <= after) << stamp.toStdString();
        const QStringList row = RowOf(e.bdb, uid);
        ASSERT_EQ(row.size(), 14);
        // The date and time columns are cut from the same stamp as the UID: 20240105101500123
        // would give 20240105 and 101500. Study and series are those of the CT, both numbers are
        // 1, and MEMO stays empty.
        EXPECT_EQ(row, (QStringList{ct.STUDY_UID, ct.SERIES_UID, "P1", "1", "1", uid + ".xml", "P1\\20231224\\PRJ\\", "0",
                                    "02", "00", "CT", "", stamp.left(8), stamp.mid(8, 6)}));
        EXPECT_EQ(e3d::FileBytes(StoreFile("P1\\20231224\\PRJ\\", uid + ".xml")), content);
        EXPECT_FALSE(QFileInfo::exists(xml));
        EXPECT_EQ(Db("select LAST_STUDY_DATE from patient where PATIENT_ID='P1'"), stamp.left(8));
        EXPECT_EQ(form->Images().size(), listed + 1);
        EXPECT_TRUE(ListHas(uid));
        EXPECT_TRUE(ViewerHas(uid));
    }
}

TEST_F(Registration, VuraFailuresKeepTheProjectAndLeaveNoRow)
{
    // The XML is written again at this place for each case, and none of the failures may move or
    // change it.
    const QString xml = QDir(tempDown).filePath("P1/20240105/CT3D/" + ct.SERIES_UID + ".xml");
    const struct {
        const char* name;
        std::function<void()> arrange, repair;
        QString box;
        QString caption;  // empty: not checked
        QString logged;
    } cases[] = {
        {"K1 look-up refused", [&] { ASSERT_TRUE(e.bdb.Exec("RENAME TABLE image TO image_gone")); },
         [&] { ASSERT_TRUE(e.bdb.Exec("RENAME TABLE image_gone TO image")); }, GetMultiString(19, 52),
         GetMultiString(19, 43), GetMultiString(19, 52)},
        {"K2 insert refused",
         [&] {
             ASSERT_TRUE(e.bdb.Exec("CREATE TRIGGER no_projects BEFORE INSERT ON image FOR EACH ROW "
                                    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no vura rows'"));
         },
         [&] { ASSERT_TRUE(e.bdb.Exec("DROP TRIGGER no_projects")); }, GetMultiString(19, 54), QString(),
         "no vura rows"},
        {"move refused",
         [&] {
             // A file where the PRJ folder belongs (the cases before left it empty).
             QDir().rmdir(StoreFile("P1\\20240105\\", "PRJ"));
             ASSERT_TRUE(e3d::PutFile(StoreFile("P1\\20240105\\", "PRJ"), "not a folder"));
         },
         [&] { QFile::remove(StoreFile("P1\\20240105\\", "PRJ")); }, GetMultiString(19, 54) + "- File move fail",
         GetMultiString(19, 43), "File move fail, src path : " + xml + "dst path : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(e3d::PutFile(xml, "<vura/>"));
        const int projects = Rows("select * from image where TYPE_CODE='02'");
        c.arrange();
        tz::ClearRecordedMessageBoxes();
        const bool ran = RunVura(ct);
        // Repair runs before the job's result is checked, so the table is back in order even when
        // the job did not finish in time.
        c.repair();
        ASSERT_TRUE(ran);
        const std::vector<tz::MessageBoxCall> calls = boxes.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].text, c.box);
        if (!c.caption.isEmpty()) {
            EXPECT_EQ(calls[0].caption, c.caption);
        }
        EXPECT_TRUE(ErrorLogged(c.logged)) << LogLines().join('\n').toStdString();
        EXPECT_EQ(e3d::FileBytes(xml), QByteArray("<vura/>"));
        // The count is compared with the one taken before the case, which also catches a row that
        // was inserted and not taken back.
        EXPECT_EQ(Rows("select * from image where TYPE_CODE='02'"), projects);
    }
}

TEST_F(Registration, VuraDoesNothingOnceTheViewIsClosingOrForAnUnsafeFolder)
{
    const QString xml = QDir(tempDown).filePath("P1/20240105/CT3D/" + ct.SERIES_UID + ".xml");
    ASSERT_TRUE(e3d::PutFile(xml, "<vura/>"));
    // A flag of 0 is what the registration sees while the view is closing. It is set back to 1 at
    // once, because the later parts of this test must fail for other reasons.
    e.view->m_bViewerWatchRun = 0;
    ASSERT_TRUE(RunVura(ct));
    e.view->m_bViewerWatchRun = 1;
    EXPECT_TRUE(QFileInfo::exists(xml));
    EXPECT_EQ(Rows("select * from image where TYPE_CODE='02'"), 0);

    // A record whose folder climbs out of the download folder finds nothing there.
    const QString outside = QDir(tempDown).filePath("../" + ct.SERIES_UID + ".xml");
    ASSERT_TRUE(e3d::PutFile(outside, "<vura/>"));
    IMAGE_TABLE climbing = ct;
    climbing.FILE_PATH = "..\\";
    ASSERT_TRUE(RunVura(climbing));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(Rows("select * from image where TYPE_CODE='02'"), 0);
    EXPECT_TRUE(ErrorLogged("VURA project : no safe path"));
    // This file lies beside the download folder and not in it, so it is removed by hand.
    QFile::remove(outside);

    // A CT record whose patient ID cannot be a store folder.
    IMAGE_TABLE unsafe = ct;
    // The record's folder still names P1, so the XML is found. The refusal comes from the patient
    // ID, which cannot become a folder of the store, and it uses the same box as a project that
    // cannot be loaded.
    unsafe.PATIENT_ID = "../P1";
    tz::ClearRecordedMessageBoxes();
    ASSERT_TRUE(RunVura(unsafe));
    EXPECT_NE(Box(GetMultiString(19, 53)), nullptr) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(xml));
    EXPECT_EQ(Rows("select * from image where TYPE_CODE='02'"), 0);
}

// ---- without the panels ----

TEST(RegistrationWithoutPanels, AViewWithoutPatientPanelStillRegisters)
{
    SchemaDb bdb;
    ASSERT_TRUE(bdb.ready);
    ASSERT_TRUE(InsertPatient(bdb.db, MakePatient("P1", "Test Patient"), QString()));
    RecordBoxes boxes;
    // The folders are declared before the view and so outlive it: they are removed only once the
    // view is destroyed.
    QTemporaryDir store, out;
    CViriVedozaView view;
    ASSERT_TRUE(bdb.tdb.Connect(view.m_db));
    view.m_Cfg.m_strImagePath = store.path();
    view.m_Cfg.m_str3DViewerOutput = out.path();
    // The flag is set by hand here, because a VURA project is registered only while it is not 0.
    view.m_bViewerWatchRun = 1;
    ProjectHeader h;
    h.sop = RandomUid("20");
    ASSERT_TRUE(MakeProject(QDir(out.path()).filePath("alone.dcm"), h));
    EXPECT_TRUE(RegisterOnDemandProject(&view)) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(bdb.Count("select * from image where SOPINSTANCE_UID=?", {h.sop}), 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(store.path()).filePath("P1/20240105/PRJ/alone.dcm")));

    // The VURA project too, from a job thread.
    view.m_Cfg.m_strLocalTempDownPath = out.path();
    IMAGE_TABLE record = MakeImageRow("P1", RandomUid("21"), "CT_1", "01", "00", "20240105");
    record.FILE_PATH = "P1\\20240105\\CT3D\\";
    ASSERT_TRUE(e3d::PutFile(QDir(out.path()).filePath("P1/20240105/CT3D/" + record.SERIES_UID + ".xml"), "<v/>"));
    // The flag is shared with the job for the same reason as in RunVura: the job may outlast the
    // wait if it times out.
    auto done = std::make_shared<std::atomic<bool>>(false);
    CViriVedozaView* v = &view;
    tz::JobRunner::Instance().Start("RegisterVuraProjects", [v, record, done](tz::JobContext&) {
        RegisterVuraProjects(v, record);
        *done = true;
        return QVariant();
    });
    ASSERT_TRUE(QTest::qWaitFor([done] { return done->load(); }, 60000));
    // Each backslash is written four times: C++ halves them to two, and MySQL reads the pair as
    // one. Undoubled in the SQL, the last one would escape the closing quote. The OnDemand
    // project's row has the same folder, so the file name's ending picks out the VURA one.
    EXPECT_EQ(bdb.Count("select * from image where FILE_PATH='P1\\\\20240105\\\\PRJ\\\\' and FILE_NAME like '%.xml'"), 1);
    // No box at all is expected, not even the "saved" one: that box belongs to the view's handling
    // of the message, and the registrations were called directly.
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST(RegistrationWithoutPatient, NoShownPatientStillRegisters)
{
    RecordBoxes boxes;
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_FALSE(form->HasCurrentPatient());
    ASSERT_FALSE(form->HasLoadPatient());
    const QString output = e.view->m_Cfg.m_str3DViewerOutput;
    ProjectHeader h;
    h.sop = RandomUid("30");
    ASSERT_TRUE(MakeProject(QDir(output).filePath("nobody.dcm"), h));
    for (const bool own : {false, true}) {
        // The first pass has moved its project away, so the own viewer gets a new file with a new
        // instance UID. With the old UID it would count as registered already.
        if (own) {
            h.sop = RandomUid("31");
            ASSERT_TRUE(MakeProject(QDir(output).filePath("nobody2.dcm"), h));
        }
        EXPECT_TRUE(own ? RegisterTesk3DProject(e.view) : RegisterOnDemandProject(e.view))
            << boxes.Texts().join('|').toStdString();
        EXPECT_EQ(e.bdb.Count("select * from image where SOPINSTANCE_UID=?", {h.sop}), 1);
        // With no patient shown, the stored project must not appear in the empty page, although
        // the same call would extend the list when its own patient is shown.
        EXPECT_TRUE(form->Images().empty());
    }
}

} // namespace
