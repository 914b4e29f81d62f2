// The import dialog's delete command over a scratch database and a store of real files: stored images archived and
// removed with every file of their kind (or kept for the retention), loaded rows only leaving the list, the list
// renumbered and audited, and the faults that must leave data as it was.
#include "ImportTestCommon.h"

#include "Retention.h"
#include "CImageWnd.h"
#include "SysUtil.h"

#include <QDate>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

const char* const kArchivedColumns[] = {
    "SOPINSTANCE_UID", "STUDY_UID",     "SERIES_UID", "PATIENT_ID",     "SERIES_NUM",     "IMAGE_NUM",
    "FILE_NAME",       "FILE_PATH",     "STORAGE_NUM", "TYPE_CODE",     "TYPE_CODE_SUB",  "STUDY_DATE",
    "STUDY_TIME",      "MODALITY",      "EXAMNAME",   "MEMO",           "PROJECTINI",     "PIXELSPACING_X",
    "PIXELSPACING_Y",  "BACKUP_STATE",  "DELETE_DATE", "cap_state"};

// A stored image of P1 and the files that are its own (relative to its storage root).
struct Stored {
    QString uid;
    QString filePath;  // FILE_PATH as stored, "\" separated
    QString fileName;
    QString code;
    QString imageNum;
    QString project;
    QStringList files;     // each file of the image, made before the run
    QString storage = QStringLiteral("0");
};

QStringList Numbered(const QString& base, int count, const char* format)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << base + QString::asprintf(format, i);
    return out;
}

// The dialog over the store, with its selected rows deleted through the delete button.
struct DeleteRun {
    ImportStore& s;
    std::unique_ptr<ImportDialog> d;

    explicit DeleteRun(ImportStore& store) : s(store) {}

    // Writes each file (a DICOM copy for ".dcm" names, a short text otherwise) and the image row.
    ::testing::AssertionResult Add(const Stored& st, const QString& base = QString())
    {
        const QString root = base.isEmpty() ? s.root : base;
        for (const QString& f : st.files) {
            if (f.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive)) {
                if (!s.Dicom(root, f))
                    return ::testing::AssertionFailure() << "cannot copy " << f.toStdString();
            } else {
                WriteFile(root + QLatin1Char('/') + f);
            }
        }
        IMAGE_TABLE r = ImportStore::Image(QStringLiteral("P1"), st.uid, st.filePath, st.fileName, st.code,
                                           QStringLiteral("00"), QStringLiteral("20240101"));
        r.IMAGE_NUM = st.imageNum;
        r.PROJECTINI = st.project;
        r.STORAGE_NUM = st.storage;
        if (!s.Add(r))
            return ::testing::AssertionFailure() << s.error.toStdString();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Open()
    {
        d = std::make_unique<ImportDialog>(s);
        if (!d->Show())
            return ::testing::AssertionFailure() << "dialog not shown";
        return ::testing::AssertionSuccess();
    }
    int RowOf(const QString& uid) const { return d->Column(CImportImgDlg::kColSopInstanceUid).indexOf(uid); }
    void SelectUids(const QStringList& uids)
    {
        d->dlg.List()->clearSelection();
        for (const QString& uid : uids) {
            const int row = RowOf(uid);
            ASSERT_GE(row, 0) << uid.toStdString();
            d->dlg.List()->topLevelItem(row)->setSelected(true);
        }
    }
    void Delete() { d->dlg.Button(CImportImgDlg::IDC_BTN_DELETE)->click(); }
    bool Exists(const QString& rel) const { return QFileInfo::exists(s.root + QLatin1Char('/') + rel); }
    // The 22 archived columns of a row of table, one text.
    QString Archived(const char* table, const QString& uid)
    {
        QStringList cols;
        for (const char* c : kArchivedColumns)
            cols << QStringLiteral("COALESCE(CAST(%1 AS CHAR), '<null>')").arg(QLatin1String(c));
        return s.sdb.Value(QStringLiteral("SELECT CONCAT_WS('|', %1) FROM %2 WHERE SOPINSTANCE_UID = ?")
                               .arg(cols.join(QStringLiteral(", ")), QLatin1String(table)),
                           {uid});
    }
};

void SetDeleteDay(int days)
{
    WritePrivateProfileString("SETTING", "deleteday", QString::number(days), GetMainIniPath());
}

} // namespace

// Each kind of stored image loses every file of its own at once with deleteday 0, and keeps them with deleteday 7
// until the retention's pass over the deleted images; the archive copies the image row's 22 columns.
TEST(ImportDelete, EachKindOfStoredImageIsArchivedAndItsFilesGoNowOrByTheRetention)
{
    const QString ctDir1 = "P1/20240101/CT3D/101500/", ctDir0 = "P1/20240101/CT3D/111500/";
    std::vector<Stored> images = {
        // A 2D image whose name is upper case: its companions keep the name's case.
        {"2d", "P1\\20240101\\", "IMG.DCM", "05", "1", "",
         {"P1/20240101/IMG.DCM", "P1/20240101/IMG.jpg", "P1/20240101/IMG_ori.jpg", "P1/20240101/IMG.w3d",
          "P1/20240101/IMG.trd"}},
        // A panorama with the raws and the capture file its capture left beside it.
        {"pano", "P1\\20240101\\", "20240101_pano.dcm", "03", "1", "",
         QStringList{"P1/20240101/20240101_pano.dcm", "P1/20240101/20240101_pano.jpg",
                     "P1/20240101/20240101_pano_ori.jpg", "P1/20240101/20240101_CaptureInfo.ini"} +
             Numbered("P1/20240101/20240101_", 3, "%04d.raw")},
        // CT volumes of both project layouts: slices, preview, raws by the project's count, the project file.
        {"ct1", "P1\\20240101\\CT3D\\101500\\", "20240101101500000", "01", "3", "Proj1",
         Numbered(ctDir1 + "20240101101500000", 3, "_%04d.dcm") + Numbered(ctDir1 + "Proj1", 4, "_%04d.raw") +
             QStringList{ctDir1 + "20240101101500000.jpg", ctDir1 + "Proj1.ini"}},
        {"ct0", "P1\\20240101\\CT3D\\111500\\", "20240101111500000", "01", "2", "Proj0",
         Numbered(ctDir0 + "20240101111500000", 2, "_%04d.dcm") + Numbered(ctDir0 + "Proj0", 5, "_%04d.raw") +
             QStringList{ctDir0 + "20240101111500000.jpg", ctDir0 + "Proj0.ini"}},
    };
    // Files beside them that are not theirs: another image's, a raw past the project's count, lower-case forms.
    const QStringList bystanders = {"P1/20240101/other.dcm", "P1/20240101/img.jpg", "P1/20240101/20240101_0003.raw",
                                    ctDir1 + "Proj1_0004.raw", ctDir0 + "Proj0_0005.raw"};

    for (const int deleteDay : {0, 7}) {
        SCOPED_TRACE(deleteDay);
        ImportStore s;
        ASSERT_TRUE(s.ready) << s.error.toStdString();
        AuditInScratch audit(s);
        SetDeleteDay(deleteDay);
        DeleteRun run(s);
        for (const Stored& st : images)
            ASSERT_TRUE(run.Add(st));
        for (const QString& f : bystanders)
            WriteFile(s.root + "/" + f);
        // Each section names another count: only the one the project's layout picks is used.
        WriteFile(s.root + "/" + ctDir1 + "Proj1.ini",
                  "[Recon]\r\nNewRecon=1\r\n[CTsettings]\r\nImageCount=4\r\n[CT settings]\r\nImageCount=1\r\n");
        WriteFile(s.root + "/" + ctDir0 + "Proj0.ini",
                  "[Recon]\r\nNewRecon=0\r\n[CT settings]\r\nImageCount=5\r\n[CTsettings]\r\nImageCount=1\r\n");
        WriteFile(s.root + "/P1/20240101/20240101_CaptureInfo.ini", "[2D setting]\r\nImageCount=3\r\n");
        ASSERT_TRUE(s.sdb.Exec("UPDATE image SET MEMO = 'memo', EXAMNAME = 'exam', PIXELSPACING_X = '0.1', "
                               "PIXELSPACING_Y = '0.2', BACKUP_STATE = 'Y', DELETE_DATE = '20231111', cap_state = '3'"));
        std::map<QString, QString> before;
        for (const Stored& st : images)
            before[st.uid] = run.Archived("image", st.uid);
        ASSERT_TRUE(run.Open());
        ASSERT_EQ(run.d->dlg.RowCount(), int(images.size()));

        QStringList uids;
        for (const Stored& st : images)
            uids << st.uid;
        run.SelectUids(uids);
        RecordBoxes boxes(IDYES);
        run.Delete();
        ASSERT_EQ(boxes.calls().size(), 1u) << "the CT question only";
        EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 33));
        EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
        EXPECT_EQ(run.d->dlg.RowCount(), 0);

        for (const Stored& st : images) {
            SCOPED_TRACE(st.uid.toStdString());
            EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = ?", {st.uid}), 0);
            QString expected = before[st.uid];
            if (deleteDay > 0)
                expected.replace("|20231111|", "|" + Today() + "|");
            EXPECT_EQ(run.Archived("deleteimage", st.uid), expected);
            for (const QString& f : st.files)
                EXPECT_EQ(run.Exists(f), deleteDay > 0) << f.toStdString();
        }
        for (const QString& f : bystanders)
            EXPECT_TRUE(run.Exists(f)) << f.toStdString();

        if (deleteDay > 0) {
            // A week on, the retention's pass over the deleted images removes what was kept.
            ASSERT_TRUE(s.sdb.Exec("UPDATE deleteimage SET DELETE_DATE = ?",
                                   {QDate::currentDate().addDays(-8).toString("yyyyMMdd")}));
            RetentionContext ctx = RetentionContext::FromConfig(s.cfg);
            ctx.nfsPath = s.root;
            ctx.today = QDate::currentDate();
            ASSERT_TRUE(RunImageRetention(s.sdb.db, ctx, deleteDay, false));
            for (const char* f : {"P1/20240101/IMG.DCM", "P1/20240101/20240101_pano.dcm",
                                  "P1/20240101/20240101_pano.jpg", "P1/20240101/20240101_pano_ori.jpg"})
                EXPECT_FALSE(run.Exists(f)) << f;
            for (const QString& f : Numbered(ctDir1 + "20240101101500000", 3, "_%04d.dcm") +
                                        Numbered(ctDir0 + "20240101111500000", 2, "_%04d.dcm"))
                EXPECT_FALSE(run.Exists(f)) << f.toStdString();
            EXPECT_TRUE(run.Exists("P1/20240101/other.dcm"));
        }
    }
}

// Rows loaded in this dialog only leave the list: the user's own file stays wherever it lies and no row of any
// table changes, while the slices a CT load copied into the store (and nothing else there) go.
TEST(ImportDelete, LoadedRowsLeaveTheListAndOnlyACtLoadsCopiesLeaveTheStore)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s);
    SetDeleteDay(0);
    DeleteRun run(s);
    ASSERT_TRUE(run.Add({"kept", "P1\\", "kept.dcm", "05", "1", "", {"P1/kept.dcm"}}));
    ASSERT_TRUE(run.Open());

    const QString mine = s.work.filePath("mine.dcm");
    ASSERT_TRUE(QFile::copy(s.dicom, mine));
    const int loaded = run.d->dlg.AddLoadedFileRow(mine);
    // A CT series copied into the store and not registered: the row as the load leaves it.
    const QString stamp = "20240101101010123";
    const QString ctDir = "P1/20240101/CT3D/101010/";
    for (const QString& f : Numbered(ctDir + stamp, 3, "_%04d.dcm"))
        ASSERT_TRUE(s.Dicom(s.root, f));
    ASSERT_TRUE(s.Dicom(s.root, ctDir + "20240101090000000_0000.dcm"));  // an earlier import's slice
    QStringList ct = ImportDialog::LoadedRow("P1\\20240101\\CT3D\\101010\\", stamp, "01", "CT_3D");
    ct[CImportImgDlg::kColNumber] = QString::number(run.d->dlg.NextRowNumber());
    ct[CImportImgDlg::kColImageNum] = "3";
    const int ctRow = run.d->dlg.AppendRow(ct);
    ASSERT_EQ(run.d->dlg.RowCount(), 3);
    const QString archived = s.sdb.Value("SELECT COUNT(*) FROM deleteimage");

    run.d->Select({loaded, ctRow});
    RecordBoxes boxes(IDYES);
    run.Delete();
    EXPECT_EQ(boxes.calls().size(), 1u) << "the CT question only";
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColFileName), QStringList{"kept.dcm"});
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColNumber), QStringList{"1"});
    EXPECT_TRUE(QFileInfo::exists(mine));
    for (const QString& f : Numbered(ctDir + stamp, 3, "_%04d.dcm"))
        EXPECT_FALSE(run.Exists(f)) << f.toStdString();
    EXPECT_TRUE(run.Exists(ctDir + "20240101090000000_0000.dcm"));
    EXPECT_TRUE(run.Exists("P1/kept.dcm"));
    EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = 'kept'"), 1);
    EXPECT_EQ(s.sdb.Value("SELECT COUNT(*) FROM deleteimage"), archived);
    EXPECT_FALSE(run.d->dlg.m_bImagesChanged) << "no stored image went";
}

// Rows 2 and 3 of five go: the rest are numbered 1 to 3, the records registered in this dialog lose theirs, the
// patient's last study is today, one audit row is written (the idle notice in the dialog's own words), and the
// controls are usable again with the combos of the current mode.
TEST(ImportDelete, TheListIsRenumberedTheRecordsFollowAndOneAuditRowIsWritten)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s, true);
    ASSERT_TRUE(s.sdb.Exec("DELETE FROM log"));
    ASSERT_TRUE(s.sdb.Exec("UPDATE patient SET LAST_STUDY_DATE = '20200101', LAST_STUDY_DTTM = '2020-01-01 10:00:00' "
                           "WHERE PATIENT_ID = 'P1'"));
    SetDeleteDay(0);
    DeleteRun run(s);
    for (int i = 1; i <= 5; ++i) {
        const QString uid = QStringLiteral("r%1").arg(i);
        IMAGE_TABLE r = ImportStore::Image("P1", uid, "P1\\", uid + ".dcm", "05", "00", QStringLiteral("2024010%1").arg(i));
        ASSERT_TRUE(s.Dicom(s.root, "P1/" + uid + ".dcm"));
        ASSERT_TRUE(s.Add(r));
    }
    ASSERT_TRUE(run.Open());
    const QStringList uids = run.d->Column(CImportImgDlg::kColSopInstanceUid);
    ASSERT_EQ(uids.size(), 5);
    // Two of them registered in this dialog, the second of those twice over (only the first record goes).
    for (const QString& uid : {uids[2], uids[3], uids[3]}) {
        IMAGE_TABLE rec;
        rec.SOPINSTANCE_UID = uid;
        run.d->dlg.m_arrImageRecords.push_back(rec);
    }
    run.d->dlg.Radio(CImportImgDlg::IDC_RADIO_3D)->click();
    const QStringList combo3d = ImportDialog::Items(run.d->dlg.TypeCombo());
    ASSERT_FALSE(run.d->dlg.TypeCombo()->isEnabled()) << "the 3D mode offers no choice of type";
    ASSERT_FALSE(run.d->dlg.Button(CImportImgDlg::IDC_BTN_INPUT)->isEnabled()) << "nor input";

    // The preview shows the second row, which goes.
    run.d->ClickRow(1);
    ASSERT_FALSE(run.d->dlg.m_strPreviewPath.isEmpty());
    run.d->Select({1, 2});
    RecordBoxes boxes;
    run.Delete();
    EXPECT_EQ(run.d->dlg.m_strPreviewPath, QString());
    EXPECT_EQ(run.d->dlg.Preview()->Image(), nullptr);
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColNumber), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColSopInstanceUid), (QStringList{uids[0], uids[3], uids[4]}));
    ASSERT_EQ(run.d->dlg.m_arrImageRecords.size(), 2u);
    EXPECT_EQ(run.d->dlg.m_arrImageRecords[0].SOPINSTANCE_UID, uids[3]);
    EXPECT_EQ(run.d->dlg.m_arrImageRecords[1].SOPINSTANCE_UID, uids[3]);
    EXPECT_TRUE(run.d->dlg.m_bImagesChanged);
    for (int i : {1, 2}) {
        EXPECT_FALSE(run.Exists("P1/" + uids[i] + ".dcm"));
        EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = ?", {uids[i]}), 0);
    }

    EXPECT_EQ(s.sdb.Value("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), Today());
    EXPECT_TRUE(s.sdb.Value("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID = 'P1'")
                    .startsWith(QDate::currentDate().toString("yyyy-MM-dd ")));
    ASSERT_EQ(s.sdb.Count("SELECT * FROM log"), 1);
    EXPECT_EQ(s.sdb.Value("SELECT contents FROM log"), QString::fromUtf8("영상 삭제 (object_id : P1)"));
    EXPECT_EQ(s.sdb.Value("SELECT action_type FROM log"), "15");
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text,
              QString::fromUtf8("30분간 활동이 없어 로그아웃 합니다.\n다시 로그인해 주시기 바랍니다."));

    for (int id : {CImportImgDlg::IDC_BTN_LOAD, CImportImgDlg::IDC_BTN_INPUT, CImportImgDlg::IDC_BTN_DELETE,
                   CImportImgDlg::IDC_BTN_CLOSE})
        EXPECT_TRUE(run.d->dlg.Button(id)->isEnabled()) << id;
    // The 3D filling again, but the input button stays usable.
    EXPECT_FALSE(run.d->dlg.TypeCombo()->isEnabled());
    EXPECT_EQ(ImportDialog::Items(run.d->dlg.TypeCombo()), combo3d);
    EXPECT_EQ(run.d->dlg.TypeCombo()->currentText(), "CT_3D");
    EXPECT_EQ(run.d->dlg.m_nImageMode, int(CImportImgDlg::IDC_RADIO_3D));
}

// Nothing selected, or the CT question answered No: no row, file or table changes and nothing is audited.
TEST(ImportDelete, NoSelectionOrNoToTheCtQuestionDeletesNothing)
{
    struct Case {
        const char* name;
        bool selectCt;
        size_t boxes;
    } cases[] = {{"nothing selected", false, 0}, {"CT, answered No", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportStore s;
        ASSERT_TRUE(s.ready) << s.error.toStdString();
        AuditInScratch audit(s);
        ASSERT_TRUE(s.sdb.Exec("DELETE FROM log"));
        SetDeleteDay(0);
        DeleteRun run(s);
        const QString dir = "P1/20240101/CT3D/";
        ASSERT_TRUE(run.Add({"ct", "P1\\20240101\\CT3D\\", "20240101101500000", "01", "2", "",
                             Numbered(dir + "20240101101500000", 2, "_%04d.dcm")}));
        ASSERT_TRUE(run.Add({"io", "P1\\", "io.dcm", "05", "1", "", {"P1/io.dcm"}}));
        ASSERT_TRUE(run.Open());
        const QStringList rows = run.d->Column(CImportImgDlg::kColSopInstanceUid);
        run.d->dlg.List()->clearSelection();
        if (c.selectCt)
            run.SelectUids({"ct"});
        RecordBoxes boxes(IDNO);
        run.Delete();
        EXPECT_EQ(boxes.calls().size(), c.boxes);
        EXPECT_EQ(run.d->Column(CImportImgDlg::kColSopInstanceUid), rows);
        EXPECT_EQ(run.d->Column(CImportImgDlg::kColState), QStringList(2, "CURRENT"));
        EXPECT_TRUE(run.Exists(dir + "20240101101500000_0000.dcm"));
        EXPECT_TRUE(run.Exists("P1/io.dcm"));
        EXPECT_EQ(s.sdb.Count("SELECT * FROM image"), 2);
        EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage"), 0);
        EXPECT_EQ(s.sdb.Count("SELECT * FROM log"), 0);
        EXPECT_TRUE(run.d->dlg.Button(CImportImgDlg::IDC_BTN_DELETE)->isEnabled());
    }
}

// A storage number no entry names: its rows are handled and its files left. A share that cannot be connected stops
// the run at its row with the "[NFS]" message: rows before it are gone from the list (renumbered, audited), that row
// and the ones after keep their rows and files.
TEST(ImportDelete, AnUnknownStorageKeepsFilesAndAShareThatFailsStopsTheRunThere)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s);
    ASSERT_TRUE(s.sdb.Exec("DELETE FROM log"));
    SetDeleteDay(0);
    DeleteRun run(s);
    Stored first{"a", "P1\\", "a.dcm", "05", "1", "", {"P1/a.dcm", "P1/a.jpg"}};
    Stored unknown{"u", "P1\\", "u.dcm", "05", "1", "", {"P1/u.dcm", "P1/u.jpg"}, "9"};
    Stored away{"b", "P1\\", "b.dcm", "05", "1", "", {}, "5"};
    Stored after{"c", "P1\\", "c.dcm", "05", "1", "", {"P1/c.dcm", "P1/c.jpg"}};
    for (const Stored& st : {first, unknown, away, after})
        ASSERT_TRUE(run.Add(st));
    ASSERT_TRUE(s.sdb.Exec("UPDATE image SET STUDY_DATE = CASE SOPINSTANCE_UID WHEN 'a' THEN '20240101' "
                           "WHEN 'u' THEN '20240102' WHEN 'b' THEN '20240103' ELSE '20240104' END"));
    ASSERT_TRUE(run.Open());
    ASSERT_EQ(run.d->Column(CImportImgDlg::kColSopInstanceUid), (QStringList{"a", "u", "b", "c"}));

    run.d->Select({0, 1, 2, 3});
    RecordBoxes boxes;
    run.Delete();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, StorageFailureText(s.gone, "F:\\gone", "Gone"));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColSopInstanceUid), (QStringList{"b", "c"}));
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColNumber), (QStringList{"1", "2"}));
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColState), QStringList(2, "CURRENT"));
    EXPECT_EQ(s.sdb.Count("SELECT * FROM log"), 1);
    EXPECT_EQ(s.cfg.m_arrStorageConnected, (QStringList{"Y", "N"}));

    // Gone: the first image, rows and files; the unknown storage's rows, not its files.
    EXPECT_FALSE(run.Exists("P1/a.dcm"));
    EXPECT_FALSE(run.Exists("P1/a.jpg"));
    EXPECT_TRUE(run.Exists("P1/u.dcm"));
    EXPECT_TRUE(run.Exists("P1/u.jpg"));
    for (const char* uid : {"a", "u"}) {
        EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = ?", {uid}), 0) << uid;
        EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage WHERE SOPINSTANCE_UID = ?", {uid}), 1) << uid;
    }
    // Kept: the share's image and the one after it.
    for (const char* uid : {"b", "c"}) {
        EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = ?", {uid}), 1) << uid;
        EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage WHERE SOPINSTANCE_UID = ?", {uid}), 0) << uid;
    }
    EXPECT_TRUE(run.Exists("P1/c.dcm"));
    EXPECT_TRUE(run.Exists("P1/c.jpg"));
}

// The archive refused for the second of three images (a trigger of the scratch database): that row stays listed
// with its state, its image row and its files, and both texts of the failure are shown; the other two go.
TEST(ImportDelete, AnImageWhoseArchiveFailsStaysListedWithItsFiles)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s);
    SetDeleteDay(0);
    DeleteRun run(s);
    for (int i = 1; i <= 3; ++i) {
        const QString uid = QStringLiteral("f%1").arg(i);
        Stored st{uid, "P1\\", uid + ".dcm", "05", "1", "", {"P1/" + uid + ".dcm", "P1/" + uid + ".jpg"}};
        ASSERT_TRUE(run.Add(st));
        ASSERT_TRUE(s.sdb.Exec("UPDATE image SET STUDY_DATE = ? WHERE SOPINSTANCE_UID = ?",
                               {QStringLiteral("2024010%1").arg(i), uid}));
    }
    // Made over the native link: the ODBC driver would split the body at its semicolons.
    CDBConnection native(DB_KIND_MYSQL);
    ASSERT_TRUE(s.sdb.tdb.Connect(native));
    ASSERT_TRUE(native.Execute("CREATE TRIGGER refuse_f2 BEFORE INSERT ON deleteimage FOR EACH ROW BEGIN "
                               "IF NEW.SOPINSTANCE_UID = 'f2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                               "'archive refused'; END IF; END"))
        << native.GetDBErrorText().toStdString();
    ASSERT_TRUE(run.Open());
    ASSERT_EQ(run.d->Column(CImportImgDlg::kColSopInstanceUid), (QStringList{"f1", "f2", "f3"}));

    run.d->Select({0, 1, 2});
    RecordBoxes boxes;
    run.Delete();
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColSopInstanceUid), QStringList{"f2"});
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColState), QStringList{"CURRENT"});
    EXPECT_EQ(run.d->Column(CImportImgDlg::kColNumber), QStringList{"1"});
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_TRUE(boxes.calls()[0].text.contains("f2")) << boxes.calls()[0].text.toStdString();
    EXPECT_TRUE(boxes.calls()[1].text.contains("archive refused")) << boxes.calls()[1].text.toStdString();
    EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = 'f2'"), 1);
    EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage WHERE SOPINSTANCE_UID = 'f2'"), 0);
    EXPECT_TRUE(run.Exists("P1/f2.dcm"));
    EXPECT_TRUE(run.Exists("P1/f2.jpg"));
    for (const QString uid : {"f1", "f3"}) {
        SCOPED_TRACE(uid.toStdString());
        EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE SOPINSTANCE_UID = ?", {uid}), 0);
        EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage WHERE SOPINSTANCE_UID = ?", {uid}), 1);
        EXPECT_FALSE(run.Exists("P1/" + uid + ".dcm"));
        EXPECT_FALSE(run.Exists("P1/" + uid + ".jpg"));
    }
}

// The Delete key or the pop-up's entry while a run works starts no second run. The run is held on a row lock of
// another connection until the request has been made from inside the run's wait.
TEST(ImportDelete, ARequestWhileARunWorksStartsNothing)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s);
    ASSERT_TRUE(s.sdb.Exec("DELETE FROM log"));
    SetDeleteDay(0);
    DeleteRun run(s);
    ASSERT_TRUE(run.Add({"h1", "P1\\", "h1.dcm", "05", "1", "", {"P1/h1.dcm"}}));
    ASSERT_TRUE(run.Add({"h2", "P1\\", "h2.dcm", "05", "1", "", {"P1/h2.dcm"}}));
    ASSERT_TRUE(run.Open());

    CDBConnection other(DB_KIND_MYSQL);
    ASSERT_TRUE(s.sdb.tdb.Connect(other));
    ASSERT_TRUE(other.Execute("START TRANSACTION"));
    ASSERT_TRUE(other.Execute("UPDATE image SET MEMO = 'held' WHERE SOPINSTANCE_UID IN ('h1', 'h2')"));

    run.d->Select({0, 1});
    bool busy = false, asked = false;
    QTimer::singleShot(0, &run.d->dlg, [&] {
        asked = true;
        busy = run.d->dlg.IsBusy();
        run.d->dlg.OnCommand(CImportImgDlg::ID_IMPORT_DELETE);
        QTest::keyClick(run.d->dlg.List(), Qt::Key_Delete);
        other.Execute("COMMIT");
    });
    RecordBoxes boxes;
    run.Delete();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(run.d->dlg.RowCount(), 0);
    EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage"), 2);
    EXPECT_EQ(s.sdb.Count("SELECT * FROM log"), 1) << "one run, one audit row";
    EXPECT_FALSE(run.d->dlg.IsBusy());
}

// Row texts that would lead out of the store (a "..", an absolute folder, a project name with a path) delete
// nothing outside it; the rows themselves are still archived or leave the list.
TEST(ImportDelete, RowsLeadingOutOfTheStoreDeleteNothingOutsideIt)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s);
    SetDeleteDay(0);
    DeleteRun run(s);
    const QString outside = s.home;  // the store's parent
    const QString stamp = "20240101101010123";
    // Files a careless join would reach, each beside a file of the same name inside the store.
    const QStringList victims = {outside + "/v1.dcm",         outside + "/v1.jpg",   s.work.filePath("v2.dcm"),
                                 s.work.filePath("v2.jpg"),   outside + "/v3.dcm",   outside + "/v4.ini",
                                 outside + "/v4_0000.raw",    outside + "/" + stamp + "_0000.dcm"};
    // A refused join gives no path at all: the process's working folder is no store either.
    const QString workingFolderVictim = QDir::current().filePath(stamp + "_0001.dcm");
    for (const QString& v : victims + QStringList{workingFolderVictim})
        WriteFile(v);
    const QString absolute = QDir::toNativeSeparators(s.work.path()) + "/";
    ASSERT_TRUE(run.Add({"up", "P1\\..\\..\\", "v1.dcm", "05", "1", "", {}}));
    ASSERT_TRUE(run.Add({"abs", absolute, "v2.dcm", "05", "1", "", {}}));
    ASSERT_TRUE(run.Add({"name", "P1\\", "..\\..\\v3.dcm", "05", "1", "", {}}));
    ASSERT_TRUE(run.Add({"proj", "P1\\ct\\", "20240101101500000", "01", "1", "..\\..\\..\\v4", {}}));
    WriteFile(outside + "/v4.ini", "[Recon]\r\nNewRecon=1\r\n[CTsettings]\r\nImageCount=1\r\n");
    WriteFile(s.root + "/P1/ct/..\\..\\..\\v4.ini", "[Recon]\r\nNewRecon=1\r\n[CTsettings]\r\nImageCount=1\r\n");
    ASSERT_TRUE(run.Open());
    ASSERT_EQ(run.d->dlg.RowCount(), 4);
    // A loaded CT row whose folder climbs out of the store.
    QStringList ct = ImportDialog::LoadedRow("..\\", stamp, "01", "CT_3D");
    ct[CImportImgDlg::kColImageNum] = "1";
    run.d->dlg.AppendRow(ct);

    run.d->Select({0, 1, 2, 3, 4});
    RecordBoxes boxes(IDYES);
    run.Delete();
    for (const QString& v : victims + QStringList{workingFolderVictim})
        EXPECT_TRUE(QFileInfo::exists(v)) << v.toStdString();
    QFile::remove(workingFolderVictim);
    EXPECT_EQ(run.d->dlg.RowCount(), 0);
    EXPECT_EQ(s.sdb.Count("SELECT * FROM image"), 0);
    EXPECT_EQ(s.sdb.Count("SELECT * FROM deleteimage"), 4);
}
