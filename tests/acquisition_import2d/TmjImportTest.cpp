// Dynamic TMJ captures through their import into the store, the database, the panels and the viewer's TMJ player,
// read back with pydicom, dcmdump, dciodvfy and Python's configparser.
#include "ImportTestCommon.h"
#include "IniReadBack.h"

#include "CImageViewWnd.h"
#include "CSelPatForm.h"
#include "DicomUid.h"
#include "TmjImport.h"

#include <QDate>
#include <QDirIterator>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>

using imp::Import;

namespace {

// Pastes expr into a one-line Python script and returns what it prints, trimmed. Several values
// joined by commas in expr come back parted by single spaces, so callers compare or split one
// string. The exit code is not looked at: a script that fails shows up as text that does not
// match. The file goes in as an argument, so its path needs no quoting for Python.
QString PyDicom(const QString& file, const QString& expr)
{
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\nd = pydicom.dcmread(sys.argv[1])\nprint(%1)").arg(expr),
                                {file});
    return r.out.trimmed();
}

// The plain files of a folder, sorted by QStringList::sort.
QStringList Entries(const QString& folder)
{
    // Hidden files are listed too, so a leftover whose name starts with a dot would fail a
    // comparison. The sort is case-sensitive: 0000A.raw comes before CaptureInfo.ini, and that
    // before notes.txt. Expected lists must be in this same order.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    names.sort();
    return names;
}

// The files of the store that lie in a MULTI_2D folder.
QStringList MultiFiles(const QString& store)
{
    // The order is whatever the iterator yields, so the result suits a test for emptiness or a
    // failure message, not a comparison with a list.
    QStringList found;
    QDirIterator it(store, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.contains("/MULTI_2D/"))
            found << f;
    }
    return found;
}

// The frame samples: side A frame k starts at 10 + k, side B frame k at 500 + k, so a stored frame tells which
// file it came from.
int Seed(QChar side, int k)
{
    // For example A frame 2 starts at 12 and B frame 2 at 502. The tests expect a stored sample of
    // Seed % 4000 + 100, here 112 and 602, so a swapped side or a shifted frame number shows in
    // the first pixel.
    return (side == 'A' ? 10 : 500) + k;
}

// Adds to the import fixture a maker of capture folders and readers for what an import leaves
// behind: the stored capture file's path gives both the store folder and the base name its sibling
// files share.
struct Tmj : Import {
    static constexpr int kWidth = 64, kHeight = 48;

    // A TMJ capture folder: framesA / framesB frame files (written last to first), the counts and the patient keys.
    QString TmjCapture(const QString& name, int countA, int countB, int framesA, int framesB,
                       std::vector<std::pair<QString, QString>> extra = {}, const QString& chart = "P1",
                       int width = kWidth)
    {
        // The defaults describe a complete capture for P1. Its name, Scan Name, differs on purpose
        // from the patient table's, so a stored PatientName tells which of the two the import
        // used.
        std::vector<std::pair<QString, QString>> keys{{"Patient Info/ChartNo", chart},
                                                      {"Patient Info/Name", "Scan Name"},
                                                      {"Patient Info/Sex", "F"},
                                                      {"Patient Info/Age", "44"},
                                                      {"2D setting/Width", QString::number(width)},
                                                      {"2D setting/Height", QString::number(kHeight)},
                                                      {"2D setting/ProjCountA", QString::number(countA)},
                                                      {"2D setting/ProjCountB", QString::number(countB)},
                                                      {"2D setting/KVP", "70"},
                                                      {"2D setting/MA", "8"},
                                                      {"2D setting/SpacingX", "0.1"},
                                                      {"2D setting/SpacingY", "0.125"}};
        // An extra key that is already among the defaults replaces the value in place; a new one
        // is appended. An empty value keeps the key with nothing behind it, as in {"Patient
        // Info/Name", ""}, which is how a test makes a capture lack its name.
        for (const auto& [k, v] : extra) {
            bool replaced = false;
            for (auto& kv : keys)
                if (kv.first == k) {
                    kv.second = v;
                    replaced = true;
                }
            if (!replaced)
                keys.emplace_back(k, v);
        }
        const QString folder = Capture(name, keys);
        // Counting down makes the creation order the reverse of the name order, so an import that
        // took the files as they were made would number them wrongly. With framesA at 0 no side A
        // file is written, whatever countA says: counts and files are set independently.
        for (int k = framesA - 1; k >= 0; --k)
            imp::Write(QDir(folder).filePath(QString::asprintf("%04dA.raw", k)), imp::RawImage(width, kHeight, Seed('A', k)));
        for (int k = framesB - 1; k >= 0; --k)
            imp::Write(QDir(folder).filePath(QString::asprintf("%04dB.raw", k)), imp::RawImage(width, kHeight, Seed('B', k)));
        return folder;
    }
    QString StoreFolderOf(const QString& storedIni) const { return QFileInfo(storedIni).absolutePath(); }
    // The first 17 characters of the stored capture file's name are the base name; what follows is
    // _CaptureInfo.ini. Callers check that the path is not empty first.
    static QString BaseOf(const QString& storedIni) { return QFileInfo(storedIni).fileName().left(17); }
    // Matches the start of any recorded box, so an empty text would match whatever box came up.
    // Callers that expect no box must not ask with an empty text.
    bool Told(const QString& text) const
    {
        for (const auto& c : tz::RecordedMessageBoxes())
            if (c.text.startsWith(text))
                return true;
        return false;
    }
};

// dciodvfy's verdict on a file: its error lines, or a line that says it did not run.
QStringList VerifyErrors(const QString& file)
{
    // Empty output or a negative code is returned as an entry of the list. Callers test for an
    // empty list, so a tool that did not run fails the test instead of passing as a file without
    // errors. Warnings are left out.
    const ToolResult r = RunTool("dciodvfy", {file});
    if (r.code < 0 || r.out.trimmed().isEmpty())
        return {QStringLiteral("dciodvfy did not run: ") + r.out};
    QStringList errors;
    for (const QString& line : r.out.split('\n'))
        if (line.startsWith("Error"))
            errors << line;
    return errors;
}

} // namespace

// One capture with three frames a side goes through the whole run, and then each place it should
// have reached is checked in turn: the row, the store, the emptied source folders, the DICOM
// contents, the panel and the player.
TEST_F(Tmj, ACaptureBecomesFramesACoverARowAndTheProjectFile)
{
    const QString folder = TmjCapture("P1[tmj]", 3, 3, 3, 3);
    const QString proj = QDir(projRoot).filePath("P1[tmj]");
    // The projection folder bears the same name as the capture folder. Its four frames are 16
    // bytes each, which the size check on the stored 0002.raw relies on; notes.txt is there to be
    // left behind.
    for (int j = 0; j < 4; ++j)
        imp::Write(QDir(proj).filePath(QString::asprintf("%04d.raw", j)), QByteArray(16, char('a' + j)));
    imp::Write(QDir(proj).filePath("notes.txt"), "not a frame");
    // The cine controls as a TMJ player leaves them, and an import-busy flag this import does not own.
    CImageViewWnd* grid = e.tabs->SelPatForm()->Grid();
    ASSERT_NE(grid, nullptr);
    // The controls are switched on first so that finding them disabled later proves the import did
    // it.
    grid->EnableCineControls(true);
    // The flag is raised before the run and must still be up after it: the import may not lower a
    // flag that was already set. The test then lowers it by hand.
    e.view->Session().m_bImportBusy = 1;

    ASSERT_EQ(SearchIncomeFolderForMultiTmj(JobOf(e.view)), 0);
    EXPECT_EQ(e.view->Session().m_bImportBusy, 1);
    e.view->Session().m_bImportBusy = 0;
    // GoogleTest evaluates the streamed part only when the check fails, so front() is not reached
    // on an empty list.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << tz::RecordedMessageBoxes().front().text.toStdString();

    // The row.
    ASSERT_EQ(Rows("SELECT * FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '09'"), 1);
    const QString uid = Db("SELECT SOPINSTANCE_UID FROM image WHERE TYPE_CODE = '09'");
    // A placeholder can stand for a value but not for a column name, so the column is pasted into
    // the text and the UID is bound.
    const auto col = [&](const char* c) { return Db(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(c), {uid}); };
    const QString name = col("FILE_NAME"), path = col("FILE_PATH"), base = name.left(17);
    const QString study = col("STUDY_UID"), series = col("SERIES_UID"), date = col("STUDY_DATE");
    EXPECT_EQ(name, base + "_0000.dcm");
    EXPECT_EQ(path, "P1\\" + date + "\\MULTI_2D\\");
    EXPECT_EQ(date, QDate::currentDate().toString("yyyyMMdd"));
    EXPECT_EQ(col("TYPE_CODE_SUB"), "00");
    EXPECT_EQ(col("MODALITY"), "DX");
    EXPECT_EQ(col("PROJECTINI"), base + "_CaptureInfo");
    // Three columns are checked in one go: series number 1, image number 1 and storage number 0
    // join to 110.
    EXPECT_EQ(col("SERIES_NUM") + col("IMAGE_NUM") + col("STORAGE_NUM"), "110");
    // The UIDs nest: the series is the study's UID plus .1, and the cover's is the series' plus
    // another .1. The row carries the cover's UID, not a frame's.
    EXPECT_EQ(series, study + ".1");
    EXPECT_EQ(uid, series + ".1");
    EXPECT_TRUE(tz::IsValidUid(uid)) << uid.toStdString();
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    EXPECT_EQ(Db("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), date);
    EXPECT_TRUE(Db("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID = 'P1'")
                    .startsWith(QDate::currentDate().toString("yyyy-MM-dd")));

    // The store holds the six frames, the cover, the capture file and the projection frames, all by the base name.
    const QString store = QFileInfo(StoreFile(path, name)).absolutePath();
    // Twelve names in all: the cover, the capture file, six frames and four projection frames.
    // Comparing the whole list also catches a file too many, such as a raw file of the cover left
    // in the store.
    QStringList want{base + "_0000.dcm", base + "_CaptureInfo.ini"};
    for (int k = 0; k < 3; ++k)
        want << QString::asprintf("%s_%04dA.dcm", qPrintable(base), k) << QString::asprintf("%s_%04dB.dcm", qPrintable(base), k);
    for (int j = 0; j < 4; ++j)
        want << QString::asprintf("%s_%04d.raw", qPrintable(base), j);
    want.sort();
    EXPECT_EQ(Entries(store), want);
    EXPECT_EQ(QFile(QDir(store).filePath(base + "_0002.raw")).size(), 16);
    const QStringList ini = IniLines(QDir(store).filePath(base + "_CaptureInfo.ini"));
    EXPECT_TRUE(ini.contains("[2D setting] ProjCountA=3")) << ini.join('\n').toStdString();
    EXPECT_TRUE(ini.contains("[2D setting] ProjCountB=3"));
    // The capture folder stays, empty; the projection folder keeps only what was no frame.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // AllEntries with Hidden counts subfolders and dot files as well, so nothing at all may
    // remain.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(Entries(proj), QStringList{"notes.txt"});

    // Every file a UID of its own, one study and series; frame k of a side from that side's k-th file.
    QSet<QString> uids;
    for (const QChar side : {QChar('A'), QChar('B')}) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(side).arg(k).toStdString());
            const QString f = QDir(store).filePath(QString::asprintf("%s_%04d%c.dcm", qPrintable(base), k, side.toLatin1()));
            // The values come back parted by spaces, and the name Test Patient takes two places,
            // which makes ten parts. The first nine are compared as one string; the tenth, the
            // UID, is collected. InstanceNumber counts from 0 within each side, so an A and a B
            // frame share each number.
            const QString got = PyDicom(f, "d.InstanceNumber, d.Modality, d.StudyInstanceUID == '" + study +
                                               "', d.SeriesInstanceUID == '" + series + "', str(d.PatientName), "
                                               "d.Columns, d.Rows, int(d.pixel_array[0][0]), d.SOPInstanceUID");
            const QStringList parts = got.split(' ');
            ASSERT_EQ(parts.size(), 10) << got.toStdString();
            // The last number is the first pixel: side B frame 1 has seed 501 and must read 601.
            // The name is the patient table's, not the capture's Scan Name.
            EXPECT_EQ(parts.mid(0, 9).join(' '),
                      QStringLiteral("%1 DX True True Test Patient %2 %3 %4")
                          .arg(k).arg(kWidth).arg(kHeight).arg(Seed(side, k) % 4000 + 100));
            uids << parts[9];
            EXPECT_EQ(e2e::DumpValue(f, "0028,0030"), "0.100\\0.125");
        }
    }
    const QString cover = QDir(store).filePath(name);
    uids << PyDicom(cover, "d.SOPInstanceUID");
    // Six frames and the cover make seven. The set drops duplicates, so any UID used twice would
    // leave fewer.
    EXPECT_EQ(uids.size(), 7);
    EXPECT_TRUE(uids.contains(uid));
    // The cover: both sides and the band, 2 x 64 + 15 wide (the loader keeps an even width: 142) and 48 + 115 high.
    EXPECT_EQ(PyDicom(cover, "d.InstanceNumber, d.Columns, d.Rows, d.StudyDescription, d.KVP"), "1 142 163 TMJ 70");
    // Indexes are row, then column. A margin of 5 surrounds the images: side A starts at column 5,
    // side B at 5 + 64 + 5 = 74, and the corner stays 0. The expected samples are 110 for A and
    // 600 for B.
    EXPECT_EQ(PyDicom(cover, "int(d.pixel_array[5][5]), int(d.pixel_array[5][74]), int(d.pixel_array[0][0])"),
              QStringLiteral("%1 %2 0").arg(Seed('A', 0) % 4000 + 100).arg(Seed('B', 0) % 4000 + 100));
    // The band starts at row 5 + 48 + 5 = 58 and takes 100 rows; with the lower margin of 5 that
    // gives the 163 rows. Its columns 5 to 137 span both images and the gap. A band left blank at
    // 0 would fail here.
    EXPECT_EQ(PyDicom(cover, "int(d.pixel_array[58:158, 5:138].max())"), "16383");
    // One file of each kind is verified, the cover and a frame.
    for (const QString& f : {cover, QDir(store).filePath(base + "_0001B.dcm")}) {
        const QStringList errors = VerifyErrors(f);
        EXPECT_TRUE(errors.isEmpty()) << f.toStdString() << "\n" << errors.join('\n').toStdString();
    }

    // The panel lists the image; the cine controls wait for the TMJ player.
    bool listed = false;
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        listed = listed || (r.SOPINSTANCE_UID == uid && r.TYPE_NAME == "DYNAMIC-TMJ");
    EXPECT_TRUE(listed);
    // Each control is tested for null before use, and an assertion stops the test there.
    for (QPushButton* b : grid->m_DynButtons)
        ASSERT_TRUE(b && !b->isEnabled());
    for (QSlider* s : grid->m_DynSliders)
        ASSERT_TRUE(s && !s->isEnabled());

    // The viewer's TMJ player finds both series of three frames.
    WaitIdle();
    // The list must hold an entry before series 0 is loaded from it.
    ASSERT_EQ(grid->m_arrDynTmj.size(), 1u) << "the viewer did not take the image";
    grid->LoadDynamicTmjSeries(0);
    EXPECT_EQ(grid->m_FirstFrames.size(), 3u);
    EXPECT_EQ(grid->m_SecondFrames.size(), 3u);
    // Loading the series is what gives the button back; it was disabled just above.
    EXPECT_TRUE(grid->m_DynButtons[0]->isEnabled());
}

// Each case imports one folder directly, without the search. A count of 0 drops its side even when
// files are there, while any other count does not limit the number of frames: counts of 1 and 1
// with 3 and 4 files store 3 and 4.
TEST_F(Tmj, TheCountsSwitchSidesOnAndEveryFrameFoundIsStored)
{
    struct Case {
        const char* name;
        int countA, countB, framesA, framesB;
        int storedA, storedB;
        // With both sides the raw cover is 2 x 64 + 15 = 143 wide, so the width drops to 142 and
        // the height stays 163. With one side the width is 64 + 10 = 74, already even, so the odd
        // height of 163 drops to 162. The first case still has the two-sided width although no
        // side A frame is stored.
        int coverColumns, coverRows;  // the loader evens an odd side: the width first, else the height
        bool lowerCase;
    } cases[] = {
        {"no side A count", 0, 2, 2, 2, 0, 2, 2 * kWidth + 14, kHeight + 115, false},
        {"more files than counted", 1, 1, 3, 4, 3, 4, 2 * kWidth + 14, kHeight + 115, false},
        {"no 0000B.raw", 2, 0, 2, 0, 2, 0, kWidth + 10, kHeight + 114, false},
        {"names in other cases", 2, 2, 2, 2, 2, 2, 2 * kWidth + 14, kHeight + 115, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TmjCapture(QStringLiteral("P1[%1]").arg(n++), c.countA, c.countB, c.framesA, c.framesB);
        QString info = QDir(folder).filePath("CaptureInfo.ini");
        // The capture file is renamed along with the frames, so the path handed to the import has
        // to follow.
        if (c.lowerCase) {
            for (const QString& f : Entries(folder))
                ASSERT_TRUE(QFile::rename(QDir(folder).filePath(f), QDir(folder).filePath(f.toLower())));
            info = QDir(folder).filePath("captureinfo.ini");
        }
        const QString stored = InputImageForMultiTmj(JobOf(e.view), folder, info);
        ASSERT_FALSE(stored.isEmpty());
        const QString store = StoreFolderOf(stored), base = BaseOf(stored);
        int a = 0, b = 0;
        // The cases share one patient and so one store folder, where earlier cases' files still
        // lie; the base name picks out this one's.
        for (const QString& f : Entries(store)) {
            if (!f.startsWith(base))
                continue;
            // Each comparison adds 0 or 1. The cover ends in _0000.dcm and counts for neither
            // side.
            a += f.endsWith("A.dcm");
            b += f.endsWith("B.dcm");
        }
        EXPECT_EQ(a, c.storedA);
        EXPECT_EQ(b, c.storedB);
        EXPECT_EQ(PyDicom(QDir(store).filePath(base + "_0000.dcm"), "d.Columns, d.Rows"),
                  QStringLiteral("%1 %2").arg(c.coverColumns).arg(c.coverRows));
        EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_EQ(Rows("SELECT * FROM image WHERE FILE_NAME = ? AND TYPE_CODE = '09'", {base + "_0000.dcm"}), 1);
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Tmj, CapturesWithoutTheirPatientStoreNothing)
{
    // P2 gets a table entry so that the last case can show that this alone is enough to import.
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P2", "Table Only"), QString()));
    // The odd chart number is in the table as well; otherwise its case would be refused as an
    // unknown patient and never reach the check of the folder name.
    ASSERT_TRUE(e.bdb.Exec("INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES ('a/b', 'Slash')"));
    // An empty message would make the unknown-patient case read as one that should be stored,
    // since an empty told has that meaning below.
    ASSERT_FALSE(GetMultiString(19, 45).isEmpty());
    struct Case {
        const char* name;
        QString chart;
        std::vector<std::pair<QString, QString>> keys;
        QString told;          // the start of the box's text; empty: stored
        bool setAside;         // the capture file renamed so later runs pass it by
    } cases[] = {
        {"no name", "P1", {{"Patient Info/Name", ""}}, "Ini Error(data is not enough)", false},
        {"no sex", "P1", {{"Patient Info/Sex", ""}}, "Ini Error(data is not enough)", false},
        {"no age", "P1", {{"Patient Info/Age", ""}}, "Ini Error(data is not enough)", false},
        {"no chart number", "", {}, "Ini Error(data is not enough)", false},
        {"patient nowhere", "X9", {}, GetMultiString(19, 45), false},
        {"chart number no folder", "a/b", {}, "The chart number \"a/b\"", true},
        {"patient in the table only", "P2", {}, QString(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a box from an earlier case cannot satisfy Told.
        tz::ClearRecordedMessageBoxes();
        const QString folder = TmjCapture(QStringLiteral("C%1").arg(n++), 1, 1, 1, 1, c.keys, c.chart);
        const QStringList before = Entries(folder);
        const QString stored = InputImageForMultiTmj(JobOf(e.view), folder, QDir(folder).filePath("CaptureInfo.ini"));
        // The stored case must stay last in the table: the refused cases expect no row and no file
        // in the store, which would no longer hold after it.
        if (c.told.isEmpty()) {
            ASSERT_FALSE(stored.isEmpty());
            EXPECT_EQ(PyDicom(QDir(StoreFolderOf(stored)).filePath(BaseOf(stored) + "_0000.dcm"), "str(d.PatientName)"),
                      "Table Only");
            continue;
        }
        EXPECT_EQ(stored, QString());
        EXPECT_TRUE(Told(c.told));
        EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 0);
        EXPECT_TRUE(MultiFiles(e.store.path()).isEmpty()) << MultiFiles(e.store.path()).join('\n').toStdString();
        QStringList after = before;
        // The expected list is the one from before with the capture file's name changed, then
        // sorted again to match the order Entries gives. In the other refused cases the folder
        // must be exactly as it was.
        if (c.setAside)
            after.replaceInStrings(QRegularExpression("^CaptureInfo.ini$"), "Error_CaptureInfo.ini");
        after.sort();
        EXPECT_EQ(Entries(folder), after);
    }
    // A chart number that was no folder made none beside the store.
    EXPECT_FALSE(QFileInfo::exists(QDir(e.store.path()).filePath("a")));
}

// A failure at the database must undo the file work: frames and projection files go back, the
// store is emptied, and the same capture then imports normally.
TEST_F(Tmj, ARefusedRowLeavesTheCaptureImportableAndNothingInTheStore)
{
    const QString folder = TmjCapture("P1[row]", 2, 2, 2, 2);
    const QString proj = QDir(projRoot).filePath("P1[row]");
    for (int j = 0; j < 3; ++j)
        imp::Write(QDir(proj).filePath(QString::asprintf("%04d.raw", j)), QByteArray(8, 'p'));
    const QStringList before = Entries(folder);
    // COALESCE turns a NULL into an empty string, so the value before and after can be compared
    // either way.
    const QString match = Db("SELECT COALESCE(PATIENT_MATCH, '') FROM patient WHERE PATIENT_ID = 'P1'");
    // The trigger makes the database refuse every INSERT into image, with a text of its own that
    // the message box must pass on.
    ASSERT_TRUE(e.bdb.Exec("CREATE TRIGGER no_tmj BEFORE INSERT ON image FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no rows today'"));
    const QString stored = InputImageForMultiTmj(JobOf(e.view), folder, QDir(folder).filePath("CaptureInfo.ini"));
    // Dropped before the checks, so that the second run below can insert its row.
    ASSERT_TRUE(e.bdb.Exec("DROP TRIGGER no_tmj"));
    EXPECT_EQ(stored, QString());
    bool told = false;
    for (const auto& c : tz::RecordedMessageBoxes())
        told = told || (c.caption == "DB Error" && c.text.startsWith(GetMultiString(19, 24)) && c.text.contains("no rows today"));
    EXPECT_TRUE(told);
    // The capture as the capture program left it (the cover's raw file gone too), the frames back, the store empty.
    EXPECT_EQ(Entries(folder), before);
    EXPECT_EQ(Entries(proj), (QStringList{"0000.raw", "0001.raw", "0002.raw"}));
    EXPECT_TRUE(MultiFiles(e.store.path()).isEmpty()) << MultiFiles(e.store.path()).join('\n').toStdString();
    // The refused import must not mark the patient as matched; a successful one sets Y.
    EXPECT_EQ(Db("SELECT COALESCE(PATIENT_MATCH, '') FROM patient WHERE PATIENT_ID = 'P1'"), match);

    // The next run imports it.
    tz::ClearRecordedMessageBoxes();
    // The second run works on what the first one put back, so it also proves that the restored
    // files are usable: one row appears and the projection folder is emptied.
    ASSERT_EQ(SearchIncomeFolderForMultiTmj(JobOf(e.view)), 0);
    EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 1);
    EXPECT_TRUE(Entries(proj).isEmpty());
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Tmj, ARunImportsItsCapturesInNameOrderAndPassesOthersBy)
{
    // Made in the opposite order of their names; two folders that are no TMJ capture.
    TmjCapture("P1[b]", 1, 1, 1, 1, {}, "P1", 80);
    TmjCapture("P1[a]", 1, 1, 1, 1, {}, "P1", 72);
    // The first of these has a capture file but no 0000A.raw, the second a frame but no capture
    // file. A loose frame directly in the incoming folder is the third thing to be passed by.
    const QString noFrame = Capture("P1[c]", {{"Patient Info/ChartNo", "P1"}});
    imp::Write(QDir(noFrame).filePath("0000B.raw"), imp::RawImage(8, 8));
    const QString noInfo = QDir(incoming).filePath("P1[d]");
    imp::Write(QDir(noInfo).filePath("0000A.raw"), imp::RawImage(8, 8));
    imp::Write(QDir(incoming).filePath("0000A.raw"), imp::RawImage(8, 8));

    ASSERT_EQ(SearchIncomeFolderForMultiTmj(JobOf(e.view)), 0);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    ASSERT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 2);
    // The capture of P1[a] (72 wide) came first: an earlier or equal base name and the study counter one lower.
    QStringList names, studies;
    // The covers are looked up by width, 72 first, so names and studies end up in the expected
    // import order whatever order the database returns. Both rows have the same folder, so the
    // path of either will do.
    for (const int width : {72, 80}) {
        const QString store = StoreFile(Db("SELECT FILE_PATH FROM image WHERE TYPE_CODE = '09' LIMIT 1"), "");
        QString found;
        for (const QString& f : Entries(store))
            if (f.endsWith("_0000.dcm") && PyDicom(QDir(store).filePath(f), "d.Columns") == QString::number(2 * width + 14))
                found = f;
        ASSERT_FALSE(found.isEmpty()) << width;
        names << found;
        studies << Db("SELECT STUDY_UID FROM image WHERE FILE_NAME = ?", {found});
    }
    EXPECT_LE(names[0], names[1]);
    // The last component of the study UID is the counter, and the second capture's must be exactly
    // one higher.
    EXPECT_EQ(studies[1].section('.', -1).toInt(), studies[0].section('.', -1).toInt() + 1)
        << studies.join(' ').toStdString();
    // The folders that were no capture are as they were.
    EXPECT_EQ(Entries(noFrame), (QStringList{"0000B.raw", "CaptureInfo.ini"}));
    EXPECT_EQ(Entries(noInfo), QStringList{"0000A.raw"});
    EXPECT_TRUE(QFileInfo(QDir(incoming).filePath("0000A.raw")).isFile());
}

// The token is cancelled before the run starts. The return value is 0 as for a normal run, so the
// row count and the capture file still in place are what show that nothing was imported.
TEST_F(Tmj, AStoppedRunImportsNothing)
{
    const QString folder = TmjCapture("P1[stop]", 1, 1, 1, 1);
    tz::CancelToken token;
    token.Cancel();
    EXPECT_EQ(SearchIncomeFolderForMultiTmj(JobOf(e.view), token), 0);
    EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 0);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath("CaptureInfo.ini")).isFile());
    // The next run imports it; a run with nothing waiting changes nothing.
    ASSERT_EQ(SearchIncomeFolderForMultiTmj(JobOf(e.view)), 0);
    EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 1);
    // The folder is still there but was emptied by the import, so a third run finds no capture in
    // it and adds no second row.
    EXPECT_EQ(SearchIncomeFolderForMultiTmj(JobOf(e.view)), 0);
    EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 1);
}

TEST_F(Tmj, ACoverThatCannotBeMadeLeavesNothingOfTheCaptureInTheStore)
{
    // The frames are stored, then the cover's raw file cannot be written: 0000.raw is a folder.
    const QString folder = TmjCapture("P1[cover]", 2, 2, 2, 2);
    const QStringList before = Entries(folder);
    // A folder of that name blocks the file from being written. Entries lists plain files only, so
    // this folder does not disturb the comparison at the end.
    ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath("0000.raw")));
    const QString stored = InputImageForMultiTmj(JobOf(e.view), folder, QDir(folder).filePath("CaptureInfo.ini"));
    EXPECT_EQ(stored, QString());
    bool told = false;
    // The box must end with 0001B.raw, the last side B frame of this capture with two frames a
    // side, and not with the name of the cover's raw file.
    for (const auto& c : tz::RecordedMessageBoxes())
        told = told || (c.caption == "File Error" && c.text.startsWith(GetMultiString(19, 23))
                        && c.text.endsWith("0001B.raw"));
    EXPECT_TRUE(told);
    // The frames stored before the failure must be gone from the store again, and no row may point
    // to them.
    EXPECT_TRUE(MultiFiles(e.store.path()).isEmpty()) << MultiFiles(e.store.path()).join('\n').toStdString();
    EXPECT_EQ(Rows("SELECT * FROM image WHERE TYPE_CODE = '09'"), 0);
    // The capture file stays: a later run tries again.
    EXPECT_EQ(Entries(folder), before);
}
