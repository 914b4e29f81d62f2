// Moves started from the dialog's arrow buttons over a store of DCMTK-made files: what lands in the other patient's
// folders (dcmdump read-backs), what stays, the rows, both match states, the boxes, progress and the refresh of
// both sides.
#include "MoveTestCommon.h"

#include "ChartExport.h"
#include "ImageKit.h"
#include "ImageSettings.h"
#include "Paths.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStringDecoder>
#include <QThread>

#include <atomic>

namespace {

using Dlg = CImageMoveDlg;

// The header values a move must keep, besides the pixel data and the UIDs.
const QStringList kKeptKeys{
    "PatientName=HONG^GILDONG",         "PatientID=P1",
    "PatientSex=M",                     "PatientAge=034Y",
    "PatientBirthDate=19900101",        "StudyDate=20240101",
    "StudyTime=101500",                 "ReferringPhysicianName=DR^WHO",
    "ImageAndFluoroscopyAreaDoseProduct=12.5", "ExposureTime=250",
    "StudyInstanceUID=1.2.826.0.1.3680043.9.7.1", "SeriesInstanceUID=1.2.826.0.1.3680043.9.7.1.1",
};
// The five elements that name the patient.
const QStringList kPatientTags{"(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)", "(0010,1010)"};

// Joins with a forward slash and cleans nothing, so a trailing slash in rel survives:
// "P1/20240101/" comes back ready to have "pano1.dcm" appended, as the tests below do.
QString Native(const ImportStore& s, const QString& rel)
{
    return s.root + QLatin1Char('/') + rel;
}

// Makes the parent folders first, because opening a file for writing does not create them. The
// file is opened without text translation, so the "\r\n" in the ini texts lands byte for byte. A
// failed open or a short write gives false.
bool WriteText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, the same as an empty one. The wait loop in the
// chart test relies on this while its arguments file does not exist yet.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, since a moved file may carry the hidden mark. Sorting by name lets
// the result be compared with a literal list. Subfolders are left out, and a missing folder gives
// an empty list, just as an empty one does.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Decodes the file as little-endian UTF-16; read as 8-bit text, the paths searched for in it would
// not match.
QString ReadLog(const QString& path)
{
    QStringDecoder utf16(QStringDecoder::Utf16LE);
    return utf16(Bytes(path));
}

// The store with P2 given a sex, an age and a birth date of his own, so that every patient element changes.
struct MoveFixture {
    ImportStore s;
    MoveFixture()
    {
        // A constructor cannot return a failure, so a store that is not ready is left alone here
        // and each test asserts s.ready before it goes on.
        if (s.ready)
            s.sdb.Exec("UPDATE patient SET PATIENT_SEX = 'F', PATIENT_AGE = '29', PATIENT_BIRTH_DATE = '19950304' "
                       "WHERE PATIENT_ID = 'P2'");
        QDir().mkpath(s.home + QStringLiteral("/Log"));
    }
    // A P1 image row under P1\20240101\<sub> (sub ends in "\" or is empty).
    IMAGE_TABLE Row(const QString& uid, const QString& name, const QString& code, const QString& sub = QString())
    {
        // The date folder and the date argument have to agree. With sub "CT3D\101500\" the stored
        // path becomes "P1\20240101\CT3D\101500\"; with no sub it ends after the date.
        IMAGE_TABLE r = ImportStore::Image("P1", uid, QStringLiteral("P1\\20240101\\") + sub, name, code,
                                           QStringLiteral("00"), QStringLiteral("20240101"));
        return r;
    }
    // The dialog with P1 on the left (preset) and P2 looked up on the right.
    std::unique_ptr<MoveDialog> OpenP1ToP2()
    {
        // Null means the dialog did not show, so callers assert the pointer before using it. They
        // declare the fixture first, which makes the dialog go away before the store it was opened
        // over.
        auto d = std::make_unique<MoveDialog>(s);
        if (!d->Show())
            return nullptr;
        d->LookUp(false, QStringLiteral("P2"));
        return d;
    }
};

// ---- start checks ----

struct StartCase {
    const char* what;
    const char* preset;
    const char* lookUpLeft;  // nullptr: no look-up on the left
    const char* lookUpRight;
    const char* typedRight;  // typed into the right edit without a look-up
    int button;
    // Selects row 0 of the source side, which follows from the button: the left list for a move to
    // the right, the right list for a move to the left.
    bool select;
    // Section and index of the expected text for GetMultiString. With section 0 the test instead
    // demands that the move opens no box at all.
    int boxSection, boxIndex;     // a box expected (0: none)
    // With section 0 the status line must still read what it read before the button was pressed.
    int statusSection, statusIndex;  // a status line expected (0: none)
};

TEST(MoveRun, StartChecksRefuseBeforeAnythingIsTouched)
{
    const StartCase cases[] = {
        {"no patient on either side", "", nullptr, nullptr, nullptr, Dlg::IDC_BTN_MOVE_TO_RIGHT, false, 19, 95, 0, 0},
        // The right look-up finds the left patient: its own box, then the move's.
        {"the same patient on both sides", "P1", "P1", "P1", nullptr, Dlg::IDC_BTN_MOVE_TO_RIGHT, true, 19, 95, 0, 0},
        {"no target looked up", "P1", nullptr, nullptr, nullptr, Dlg::IDC_BTN_MOVE_TO_RIGHT, true, 0, 0, 19, 92},
        {"a target typed but not looked up", "P1", nullptr, nullptr, "P2", Dlg::IDC_BTN_MOVE_TO_RIGHT, true, 0, 0, 19, 92},
        // The left side holds only the preset chart number: it is no move target.
        {"a preset chart number as target", "P1", nullptr, "P2", nullptr, Dlg::IDC_BTN_MOVE_TO_LEFT, true, 0, 0, 19, 92},
        {"no row selected", "P1", nullptr, "P2", nullptr, Dlg::IDC_BTN_MOVE_TO_RIGHT, false, 0, 0, 19, 94},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Store, box recorder and dialog are made anew for each case, so that a look-up or a
        // selection from one case cannot decide the next.
        MoveFixture f;
        ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
        ASSERT_TRUE(f.s.Add(f.Row("1.2.1", "a.dcm", "03")));
        ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/a.dcm"));
        // P2 needs an image of its own: in the case that moves to the left, the right list is the
        // source and its row 0 has to exist to be selected.
        ASSERT_TRUE(f.s.Add(ImportStore::Image("P2", "1.2.2", "P2\\20240101\\", "b.dcm", "03", "00", "20240101")));
        ASSERT_TRUE(f.s.Dicom(f.s.root, "P2/20240101/b.dcm"));
        RecordBoxes boxes;
        MoveDialog d(f.s, QString::fromLatin1(c.preset));
        ASSERT_TRUE(d.Show());
        if (c.lookUpLeft)
            d.LookUp(true, QString::fromLatin1(c.lookUpLeft));
        if (c.lookUpRight)
            d.LookUp(false, QString::fromLatin1(c.lookUpRight));
        if (c.typedRight)
            d.dlg.IdEdit(false)->setText(QString::fromLatin1(c.typedRight));
        if (c.select) {
            const bool sourceLeft = c.button == Dlg::IDC_BTN_MOVE_TO_RIGHT;
            ASSERT_GT(d.dlg.RowCount(sourceLeft), 0);
            d.Select(sourceLeft, {0});
        }
        // Counted after the look-ups, because the same-patient case already gets a box from its
        // right look-up. Only what the move itself adds is then compared.
        const size_t boxesBefore = boxes.calls().size();
        const QString statusBefore = d.dlg.Status()->text();
        // True is expected although every case here is refused, so this result does not say that
        // images went across. The files, rows and texts checked below do.
        ASSERT_TRUE(d.Move(c.button));

        const auto calls = boxes.calls();
        if (c.boxSection) {
            ASSERT_EQ(calls.size(), boxesBefore + 1);
            EXPECT_EQ(calls.back().text.toStdString(), GetMultiString(c.boxSection, c.boxIndex).toStdString());
        } else {
            EXPECT_EQ(calls.size(), boxesBefore);
        }
        if (c.statusSection)
            EXPECT_EQ(d.dlg.Status()->text().toStdString(), GetMultiString(c.statusSection, c.statusIndex).toStdString());
        else
            EXPECT_EQ(d.dlg.Status()->text(), statusBefore);
        EXPECT_TRUE(QFileInfo::exists(Native(f.s, "P1/20240101/a.dcm")));
        EXPECT_TRUE(QFileInfo::exists(Native(f.s, "P2/20240101/b.dcm")));
        EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.1"), "P1");
        EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.2"), "P2");
        // Every control is usable again.
        for (int id : {Dlg::IDC_BTN_MOVE_ALL_TO_LEFT, Dlg::IDC_BTN_MOVE_TO_LEFT, Dlg::IDC_BTN_MOVE_TO_RIGHT,
                       Dlg::IDC_BTN_MOVE_ALL_TO_RIGHT, Dlg::IDC_BTN_SEARCH_LEFT, Dlg::IDC_BTN_SEARCH_RIGHT})
            EXPECT_TRUE(d.dlg.Button(id)->isEnabled()) << id;
        EXPECT_TRUE(d.dlg.List(true)->isEnabled());
        EXPECT_TRUE(d.dlg.IdEdit(false)->isEnabled());
    }
}

// ---- single-file images ----

TEST(MoveRun, SingleFileGoesAcrossWithTheTargetsIdentityItsCopiesAndItsProject)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    IMAGE_TABLE row = f.Row("1.2.30", "pano1.dcm", "03");
    row.PROJECTINI = "cap_CaptureInfo";
    ASSERT_TRUE(f.s.Add(row));
    const QString from = Native(f.s, "P1/20240101/");
    ASSERT_TRUE(MakeDicomSource(from + "pano1.dcm", kKeptKeys));
    ASSERT_TRUE(WriteText(from + "pano1.jpg", "thumbnail"));
    ASSERT_TRUE(WriteText(from + "pano1_ori.jpg", "full size"));
    // The row names the project without its extension. Its raw files drop the "_CaptureInfo" part
    // as well: cap_CaptureInfo.ini goes with cap_0000.raw and cap_0001.raw, which match
    // ImageCount=2.
    ASSERT_TRUE(WriteText(from + "cap_CaptureInfo.ini", "[2D setting]\r\nImageCount=2\r\n"));
    ASSERT_TRUE(WriteText(from + "cap_0000.raw", "raw 0"));
    ASSERT_TRUE(WriteText(from + "cap_0001.raw", "raw 1"));
    // The tags and the ini bytes are read now because the source files are gone once the move is
    // done.
    const auto before = DumpTags(from + "pano1.dcm");
    const QByteArray ini = Bytes(from + "cap_CaptureInfo.ini");

    RecordBoxes boxes;
    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->dlg.RowCount(true), 1);
    // A real click rather than Select, so that the preview load is covered too: the next line
    // expects exactly one load, of the file in the clicked row.
    d->ClickRow(true, 0);
    EXPECT_EQ(d->loads, QStringList{from + "pano1.dcm"});
    ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_TO_RIGHT));

    const QString to = Native(f.s, "P2/20240101/");
    EXPECT_EQ(FilesIn(to), (QStringList{"cap_0000.raw", "cap_0001.raw", "cap_CaptureInfo.ini", "pano1.dcm",
                                        "pano1.jpg", "pano1_ori.jpg"}));
    // The file's own folder, the date folder above it and the patient folder were left with
    // nothing in them, so the check is made at the patient level.
    EXPECT_FALSE(QFileInfo::exists(Native(f.s, "P1"))) << "the emptied folders are removed";
    EXPECT_EQ(Bytes(to + "cap_CaptureInfo.ini"), ini);
    EXPECT_EQ(Bytes(to + "pano1_ori.jpg"), "full size");

    const auto after = DumpTags(to + "pano1.dcm");
    // The list must match exactly, in both directions. A missing tag means an element kept P1's
    // value, since the fixture makes all five differ; an extra one means the move changed
    // something like a study UID or the exposure time.
    EXPECT_EQ(DifferingTags(before, after), kPatientTags);
    EXPECT_TRUE(after.at("(0010,0010)").contains("[KIM^OTHER]"));
    EXPECT_TRUE(after.at("(0010,0020)").contains("[P2]"));
    EXPECT_TRUE(after.at("(0010,0030)").contains("[19950304]"));
    EXPECT_TRUE(after.at("(0010,0040)").contains("[F]"));
    // The database holds the age as "29"; in the header it becomes three digits and a unit,
    // "029Y".
    EXPECT_TRUE(after.at("(0010,1010)").contains("[029Y]"));
    // The default [SETTING] FileReadOnly and FileHidden marks of a written DICOM file.
    EXPECT_TRUE(ik::IsFileReadOnly(to + "pano1.dcm"));

    EXPECT_EQ(ImageColumn(f.s, "FILE_PATH", "1.2.30"), "P2\\20240101\\");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.30"), "P2");
    EXPECT_EQ(ImageColumn(f.s, "FILE_NAME", "1.2.30"), "pano1.dcm");
    EXPECT_EQ(ImageColumn(f.s, "STORAGE_NUM", "1.2.30"), "0");
    // P1 has no image left, so its match state drops to N, while P2 gains its first one and
    // becomes Y.
    EXPECT_EQ(MatchOf(f.s, "P1"), "N");
    EXPECT_EQ(MatchOf(f.s, "P2"), "Y");

    // Both sides shown as they are now, the run's end on the status line.
    EXPECT_EQ(d->dlg.RowCount(true), 0);
    ASSERT_EQ(d->dlg.RowCount(false), 1);
    EXPECT_EQ(d->dlg.Text(false, 0, Dlg::kColFilePath), "P2\\20240101\\");
    EXPECT_EQ(d->dlg.Status()->text().toStdString(), GetMultiString(18, 53).toStdString());
    // Progress counts images, not files on disk: six files went across here, yet the range is 1. A
    // CT study counts by its slices instead, as the CT test shows.
    EXPECT_EQ(d->dlg.Progress()->maximum(), 1);
    EXPECT_EQ(d->dlg.Progress()->value(), 1);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text.toStdString();
    const QString log = ReadLog(d->dlg.m_strLogPath);
    EXPECT_TRUE(log.contains("[MoveFile_Server]" + tz::ToWindowsPath(from + "pano1.dcm") + " to " +
                             tz::ToWindowsPath(to + "pano1.dcm")))
        << log.toStdString();
}

TEST(MoveRun, WrittenFilesTakeTheMarksTheSettingsAskFor)
{
    struct Case {
        const char* readOnly;
        const char* hidden;
    };
    // The pair 1 and 1 is left out because the single-file test above already runs with both marks
    // at their defaults.
    for (const Case& c : {Case{"1", "0"}, Case{"0", "1"}, Case{"0", "0"}}) {
        SCOPED_TRACE(std::string(c.readOnly) + c.hidden);
        MoveFixture f;
        ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
        WritePrivateProfileString("SETTING", "FileReadOnly", c.readOnly, GetMainIniPath());
        WritePrivateProfileString("SETTING", "FileHidden", c.hidden, GetMainIniPath());
        // The new ini values are written after the fixture was built, so the settings are read in
        // again before the move uses them.
        tz::ImageSettings::Reload();
        ASSERT_TRUE(f.s.Add(f.Row("1.2.31", "x.dcm", "05")));
        ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/x.dcm"));
        auto d = f.OpenP1ToP2();
        ASSERT_TRUE(d);
        d->Select(true, {0});
        ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_TO_RIGHT));
        const QString moved = Native(f.s, "P2/20240101/x.dcm");
        ASSERT_TRUE(QFileInfo::exists(moved));
        EXPECT_EQ(ik::IsFileReadOnly(moved), QByteArray(c.readOnly) == "1");
        // Hidden is an extended attribute; a file system without them cannot show it.
        if (QByteArray(c.hidden) == "0") {
            EXPECT_FALSE(ik::IsFileHidden(moved));
        }
    }
    // Both marks go back to 1 and are read in again, so that tests running later in the same
    // process start from the defaults the single-file test expects.
    WritePrivateProfileString("SETTING", "FileReadOnly", "1", GetMainIniPath());
    WritePrivateProfileString("SETTING", "FileHidden", "1", GetMainIniPath());
    tz::ImageSettings::Reload();
}

TEST(MoveRun, AnUnreadableFileGoesAcrossUnchangedOnlyUnderAMigName)
{
    struct Case {
        const char* what;
        const char* name;
        bool moves;
    };
    // The two names that move show the rule: "mig_" may stand in capitals or small letters, and at
    // the start or further inside the name. All three files hold the same unreadable bytes, so
    // only the name decides.
    const Case cases[] = {
        {"a migrated file, capital letters", "MIG_old.dcm", true},
        {"a migrated file", "x_mig_old.dcm", true},
        {"any other file", "plain.dcm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveFixture f;
        ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
        const QString name = QString::fromLatin1(c.name);
        ASSERT_TRUE(f.s.Add(f.Row("1.2.40", name, "05")));
        const QByteArray bytes = "not a DICOM file at all";
        ASSERT_TRUE(WriteText(Native(f.s, "P1/20240101/" + name), bytes));
        RecordBoxes boxes;
        auto d = f.OpenP1ToP2();
        ASSERT_TRUE(d);
        d->Select(true, {0});
        ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_TO_RIGHT));

        // The read failure is told once; nothing else is, whether the file went across or stayed.
        const auto calls = boxes.calls();
        // The count is 1 in every case, so the box alone does not tell whether the file moved; the
        // branches below look at the bytes and the row.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(19, 26))) << calls[0].text.toStdString();
        EXPECT_EQ(calls[0].caption, GetMultiString(19, 25));
        if (c.moves) {
            EXPECT_EQ(Bytes(Native(f.s, "P2/20240101/" + name)), bytes);
            EXPECT_FALSE(QFileInfo::exists(Native(f.s, "P1/20240101/" + name)));
            EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.40"), "P2");
            EXPECT_EQ(MatchOf(f.s, "P1"), "N");
        } else {
            EXPECT_EQ(Bytes(Native(f.s, "P1/20240101/" + name)), bytes);
            // Not even an empty patient folder may be left behind for a target that received
            // nothing.
            EXPECT_FALSE(QFileInfo::exists(Native(f.s, "P2")));
            EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.40"), "P1");
            EXPECT_EQ(ImageColumn(f.s, "FILE_PATH", "1.2.40"), "P1\\20240101\\");
        }
    }
}

// ---- CT studies and 3D faces ----

TEST(MoveRun, CtStudyIsRewrittenSliceBySliceAndItsProjectMovesOnTheStoreMachine)
{
    // Type 0 takes the project files along and type 1 leaves them in the source folder. The
    // slices, the row and the progress must come out the same for both.
    for (int fileType : {0, 1}) {
        SCOPED_TRACE(fileType);
        MoveFixture f;
        ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
        f.s.cfg.m_nFileType = fileType;
        IMAGE_TABLE row = f.Row("1.2.50", "CT_1", "01", "CT3D\\101500\\");
        row.IMAGE_NUM = "3";
        row.PROJECTINI = "proj";
        ASSERT_TRUE(f.s.Add(row));
        const QString from = Native(f.s, "P1/20240101/CT3D/101500/");
        std::vector<std::map<QString, QString>> before;
        for (int k = 0; k < 3; ++k) {
            // A CT row holds only the stem of its files. FILE_NAME "CT_1" with IMAGE_NUM 3 stands
            // for CT_1_0000.dcm to CT_1_0002.dcm, counted from zero, while InstanceNumber counts
            // from one.
            const QString slice = from + QString::asprintf("CT_1_%04d.dcm", k);
            // Each slice gets its own InstanceNumber, so two slices swapped during the move would
            // show up as an extra differing tag in the comparison by index below.
            ASSERT_TRUE(MakeDicomSource(slice, kKeptKeys + QStringList{"Modality=CT",
                                                                        QString("InstanceNumber=%1").arg(k + 1)}));
            before.push_back(DumpTags(slice));
        }
        ASSERT_TRUE(WriteText(from + "proj.ini", "[Recon]\r\nNewRecon=1\r\n[CTsettings]\r\nImageCount=2\r\n"));
        ASSERT_TRUE(WriteText(from + "proj_0000.raw", "r0"));
        ASSERT_TRUE(WriteText(from + "proj_0001.raw", "r1"));

        RecordBoxes boxes;
        auto d = f.OpenP1ToP2();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->dlg.Text(true, 0, Dlg::kColTypeName), "CT_3D");
        ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_ALL_TO_RIGHT));

        const QString to = Native(f.s, "P2/20240101/CT3D/101500/");
        QStringList expected{"CT_1_0000.dcm", "CT_1_0001.dcm", "CT_1_0002.dcm"};
        if (fileType == 0)
            expected << "proj.ini" << "proj_0000.raw" << "proj_0001.raw";
        // FilesIn returns names in order, so the list is sorted to match after the project files
        // were appended.
        expected.sort();
        EXPECT_EQ(FilesIn(to), expected);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(DifferingTags(before[size_t(k)], DumpTags(to + QString::asprintf("CT_1_%04d.dcm", k))),
                      kPatientTags);
        }
        if (fileType == 0)
            EXPECT_FALSE(QFileInfo::exists(Native(f.s, "P1")));
        else  // a client machine leaves the project where it is
            EXPECT_EQ(FilesIn(from), (QStringList{"proj.ini", "proj_0000.raw", "proj_0001.raw"}));
        EXPECT_EQ(ImageColumn(f.s, "FILE_PATH", "1.2.50"), "P2\\20240101\\CT3D\\101500\\");
        EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.50"), "P2");
        // The row keeps its project name in both rounds, even when the ini file itself stayed in
        // P1's folder.
        EXPECT_EQ(ImageColumn(f.s, "PROJECTINI", "1.2.50"), "proj");
        // Three slices make three steps; the three project files add none, even when they move.
        EXPECT_EQ(d->dlg.Progress()->maximum(), 3);
        EXPECT_EQ(d->dlg.Progress()->value(), 3);
        EXPECT_TRUE(boxes.calls().empty());
    }
}

TEST(MoveRun, CtStudyWithASliceThatCannotBeReadStaysWhole)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    IMAGE_TABLE row = f.Row("1.2.51", "CT_2", "01");
    row.IMAGE_NUM = "3";
    ASSERT_TRUE(f.s.Add(row));
    // A second image with a later type code, listed after the CT, shows that the run goes on once
    // the study has failed.
    ASSERT_TRUE(f.s.Add(f.Row("1.2.52", "after.dcm", "05")));
    ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/after.dcm"));
    const QString from = Native(f.s, "P1/20240101/");
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(f.s.Dicom(f.s.root, QString::asprintf("P1/20240101/CT_2_%04d.dcm", k)));
    // Forty bytes end inside the 128-byte preamble of a DICOM file, so this slice cannot be read.
    // It is the last of the three, which leaves two good slices that must not turn up alone in
    // P2's folder.
    ASSERT_TRUE(QFile::resize(from + "CT_2_0002.dcm", 40));

    RecordBoxes boxes;
    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_ALL_TO_RIGHT));

    // The CT is left as it was, with no copy in the target's folder; the image after it still moves.
    EXPECT_EQ(FilesIn(from), (QStringList{"CT_2_0000.dcm", "CT_2_0001.dcm", "CT_2_0002.dcm"}));
    EXPECT_EQ(FilesIn(Native(f.s, "P2/20240101/")), QStringList{"after.dcm"});
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.51"), "P1");
    EXPECT_EQ(ImageColumn(f.s, "FILE_PATH", "1.2.51"), "P1\\20240101\\");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.52"), "P2");
    // P1 still owns the CT, so its state stays Y, unlike in the single-file test where its last
    // image left.
    EXPECT_EQ(MatchOf(f.s, "P1"), "Y");
    EXPECT_EQ(MatchOf(f.s, "P2"), "Y");
    const auto calls = boxes.calls();
    // Only the first box is pinned down: it has to carry the read failure and name the damaged
    // slice. More boxes may follow it.
    ASSERT_GE(calls.size(), 1u);
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(19, 26)));
    EXPECT_TRUE(calls[0].text.contains("CT_2_0002.dcm")) << calls[0].text.toStdString();
    EXPECT_EQ(d->dlg.RowCount(true), 1);
    EXPECT_EQ(d->dlg.RowCount(false), 1);
}

TEST(MoveRun, FaceScanAndItsBitmapMoveAsTheyAre)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    // The row's name "face1" has no extension; it stands for both face1.trd and face1.bmp, and the
    // pair has to arrive together.
    ASSERT_TRUE(f.s.Add(f.Row("1.2.60", "face1", "10", "FACE\\")));
    const QString from = Native(f.s, "P1/20240101/FACE/");
    ASSERT_TRUE(WriteText(from + "face1.trd", "scan bytes"));
    ASSERT_TRUE(ImportStore::Bitmap(from + "face1.bmp", Qt::green));
    // Kept for a byte comparison, as the bitmap must arrive without being encoded again.
    const QByteArray bmp = Bytes(from + "face1.bmp");

    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    d->Select(true, {0});
    ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_TO_RIGHT));

    const QString to = Native(f.s, "P2/20240101/FACE/");
    EXPECT_EQ(FilesIn(to), (QStringList{"face1.bmp", "face1.trd"}));
    EXPECT_EQ(Bytes(to + "face1.trd"), "scan bytes");
    EXPECT_EQ(Bytes(to + "face1.bmp"), bmp);
    EXPECT_FALSE(QFileInfo::exists(Native(f.s, "P1")));
    EXPECT_EQ(ImageColumn(f.s, "FILE_PATH", "1.2.60"), "P2\\20240101\\FACE\\");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.60"), "P2");
}

// ---- both directions, storages, progress ----

TEST(MoveRun, RightToLeftMovesTheSelectedRowsToTheLookedUpLeftPatient)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) {
        // The first letter of the name ends the UID, giving 1.2.7.a, 1.2.7.b and 1.2.7.c, so the
        // row that stays can be asked for below as 1.2.7.b.
        ASSERT_TRUE(f.s.Add(ImportStore::Image("P2", QString("1.2.7.") + name[0], "P2\\20240202\\", name, "05", "00",
                                               "20240202")));
        ASSERT_TRUE(f.s.Dicom(f.s.root, QString("P2/20240202/") + name));
    }
    MoveDialog d(f.s, "P2");
    ASSERT_TRUE(d.Show());
    // The dialog opens with P2 on the left as a mere preset, which is no move target. This look-up
    // puts P1 there as a full patient, and the next one brings P2 in as the source.
    d.LookUp(true, "P1");
    d.LookUp(false, "P2");
    ASSERT_EQ(d.dlg.RowCount(false), 3);
    // Rows 0 and 2 with a gap between them: a move that took the whole span, or only the first
    // row, would fail the checks on b.dcm and c.dcm.
    d.Select(false, {0, 2});
    ASSERT_TRUE(d.Move(Dlg::IDC_BTN_MOVE_TO_LEFT));

    EXPECT_EQ(FilesIn(Native(f.s, "P1/20240202")), (QStringList{"a.dcm", "c.dcm"}));
    EXPECT_EQ(FilesIn(Native(f.s, "P2/20240202")), QStringList{"b.dcm"});
    EXPECT_TRUE(DumpTags(Native(f.s, "P1/20240202/a.dcm")).at("(0010,0010)").contains("[HONG^GILDONG]"));
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.7.b"), "P2");
    EXPECT_EQ(MatchOf(f.s, "P1"), "Y");
    EXPECT_EQ(MatchOf(f.s, "P2"), "Y");
    EXPECT_EQ(d.Column(true, Dlg::kColFileName), (QStringList{"a.dcm", "c.dcm"}));
    EXPECT_EQ(d.Column(false, Dlg::kColFileName), QStringList{"b.dcm"});
}

TEST(MoveRun, StoragesAreKeptAndOneThatCannotBeReachedEndsTheRunWithBothSidesRefreshed)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    // Row order in the list: type code, then date: annex, main, missing share, unknown storage.
    ASSERT_TRUE(f.s.Add(ImportStore::Image("P1", "1.2.80", "P1\\20240101\\", "annex.dcm", "03", "00", "20240101",
                                           "101500", "2")));
    ASSERT_TRUE(f.s.Dicom(f.s.annex, "P1/20240101/annex.dcm"));
    ASSERT_TRUE(f.s.Add(ImportStore::Image("P1", "1.2.81", "P1\\20240101\\", "main.dcm", "04", "00", "20240101")));
    ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/main.dcm"));
    ASSERT_TRUE(f.s.Add(ImportStore::Image("P1", "1.2.82", "P1\\20240101\\", "unknown.dcm", "05", "00", "20240101",
                                           "101500", "7")));
    ASSERT_TRUE(f.s.Add(ImportStore::Image("P1", "1.2.83", "P1\\20240101\\", "gone.dcm", "06", "00", "20240101",
                                           "101500", "5")));
    RecordBoxes boxes;
    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    // The codes 03, 04, 05 and 06 fix this order. It matters that the unknown storage comes before
    // the share that cannot be reached: the other way round, the run would end before the unknown
    // one was reported.
    ASSERT_EQ(d->Column(true, Dlg::kColFileName),
              (QStringList{"annex.dcm", "main.dcm", "unknown.dcm", "gone.dcm"}));
    ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_ALL_TO_RIGHT));

    // The image stays on its own storage: only the patient part of the path changes beneath the
    // annex root, and STORAGE_NUM remains 2.
    EXPECT_EQ(FilesIn(f.s.annex + "/P2/20240101"), QStringList{"annex.dcm"});
    EXPECT_EQ(FilesIn(f.s.root + "/P2/20240101"), QStringList{"main.dcm"});
    EXPECT_EQ(ImageColumn(f.s, "STORAGE_NUM", "1.2.80"), "2");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.80"), "P2");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.82"), "P1");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.83"), "P1");
    const auto calls = boxes.calls();
    // Two boxes for two different outcomes: the unknown storage costs one image and the run goes
    // on, while the unreachable share stops it.
    ASSERT_EQ(calls.size(), 2u);
    // The unknown storage is named and its image left alone; the share's message ends the run.
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 103))) << calls[0].text.toStdString();
    EXPECT_TRUE(calls[0].text.contains("STORAGE_NUM 7")) << calls[0].text.toStdString();
    EXPECT_TRUE(calls[1].text.contains("[NFS]")) << calls[1].text.toStdString();
    EXPECT_EQ(calls[1].caption, GetMultiString(20, 3));
    // An early end still sets both match states and shows both sides as they are.
    EXPECT_EQ(MatchOf(f.s, "P1"), "Y");
    EXPECT_EQ(MatchOf(f.s, "P2"), "Y");
    EXPECT_EQ(d->Column(true, Dlg::kColFileName), (QStringList{"unknown.dcm", "gone.dcm"}));
    EXPECT_EQ(d->Column(false, Dlg::kColFileName), (QStringList{"annex.dcm", "main.dcm"}));
    // The text for a completed run must not appear, although two images did go across.
    EXPECT_NE(d->dlg.Status()->text(), GetMultiString(18, 53));
}

TEST(MoveRun, ProgressRangeIsNotCutToSixteenBits)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    IMAGE_TABLE row = f.Row("1.2.90", "CT_BIG", "01");
    row.IMAGE_NUM = "70000";  // its slices are not there: the study stays
    ASSERT_TRUE(f.s.Add(row));
    ASSERT_TRUE(f.s.Add(f.Row("1.2.91", "one.dcm", "05")));
    ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/one.dcm"));
    RecordBoxes boxes;
    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_ALL_TO_RIGHT));
    // 70000 slices and one single file make 70001. Held in sixteen bits that would wrap to 4465
    // (70001 - 65536).
    EXPECT_EQ(d->dlg.Progress()->maximum(), 70001);
    // The bar still reaches its end: a study that stays behind counts with all its slices, so
    // skipped images do not leave it short.
    EXPECT_EQ(d->dlg.Progress()->value(), 70001);
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.90"), "P1");
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.91"), "P2");
}

TEST(MoveRun, ATargetWhoseChartNumberIsNoSafeFolderNameReceivesNothing)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    QString why;
    // As a path part, ".." would lead out of the store: root/../20240101 lies beside the root and
    // not beneath it.
    ASSERT_TRUE(InsertPatient(f.s.sdb.db, MakePatient("..", "DOTS^ONLY"), "20240101120000", &why))
        << why.toStdString();
    ASSERT_TRUE(f.s.Add(f.Row("1.2.95", "x.dcm", "05")));
    ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/x.dcm"));
    RecordBoxes boxes;
    MoveDialog d(f.s);
    ASSERT_TRUE(d.Show());
    d.LookUp(false, "..");
    // The look-up must have accepted this patient first; otherwise the move would be refused for
    // want of a target and the chart number would not be tested.
    ASSERT_EQ(d.dlg.m_patRight.PATIENT_ID, "..");
    d.Select(true, {0});
    ASSERT_TRUE(d.Move(Dlg::IDC_BTN_MOVE_TO_RIGHT));
    EXPECT_TRUE(QFileInfo::exists(Native(f.s, "P1/20240101/x.dcm")));
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.95"), "P1");
    // FilesIn leaves folders out, so P1's folder does not count here; the check is that no loose
    // file landed in the root itself.
    EXPECT_EQ(FilesIn(f.s.root), QStringList());
    ASSERT_FALSE(boxes.calls().empty());
    EXPECT_TRUE(boxes.calls().front().text.startsWith(GetMultiString(20, 103)));
}

// ---- chart programs ----

TEST(MoveRun, ChartCopiesAreNamedAfterTheTarget)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    const QString linker = ChartLinkerPath();
    const QString argsFile = f.s.home + "/linker-args.txt";
    // A shell script takes the linker's place. It appends each argument on a line of its own and
    // then "--", which tells the reader below that the whole call has been written.
    ASSERT_TRUE(WriteText(linker, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                      argsFile.toUtf8() + "'\nprintf -- '--\\n' >> '" + argsFile.toUtf8() + "'\n"));
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    QFile::setPermissions(linker, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString drPad = f.s.home + "/drpad";
    WritePrivateProfileString("Dicom_Setting", "I-Pro SaveDriver", "D:", GetMainIniPath());
    WritePrivateProfileString("Dicom_Setting", "Dr.Pad Path", tz::ToWindowsPath(drPad), GetMainIniPath());
    f.s.cfg.m_bIPro = 1;
    f.s.cfg.m_bDrPad = 1;
    ASSERT_TRUE(f.s.Add(f.Row("1.2.100", "pano.dcm", "03")));
    ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/pano.dcm"));

    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    d->Select(true, {0});
    ASSERT_TRUE(d->Move(Dlg::IDC_BTN_MOVE_TO_RIGHT));
    const QString iPro = tz::ToNativePath("D:\\DICOM\\I-Pro");
    EXPECT_EQ(d->dlg.m_lastResult.chartFiles.size(), 2);
    // The name is the target's chart number P2 followed by 1. Nothing in it may come from P1,
    // whose image it was.
    EXPECT_TRUE(QFileInfo::exists(iPro + "/P21.jpg"));
    const QString drPadFolder = DrPadFolderName("KIM^OTHER", "P2");
    EXPECT_EQ(QDir(drPad).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{drPadFolder});
    EXPECT_EQ(FilesIn(drPad + "/" + drPadFolder).size(), 1);
    // Asks for the format found in the content, so a DICOM file merely renamed to .jpg would not
    // pass.
    EXPECT_EQ(RunTool("identify", {"-format", "%m", iPro + "/P21.jpg"}).out.trimmed(), "JPEG");

    // The linker is not waited for.
    QElapsedTimer t;
    t.start();
    QStringList lines;
    // Ends on the "--" mark or after 20 seconds. Stopping at the first line found could catch the
    // script halfway through its arguments.
    while (t.elapsed() < 20000 && !lines.contains("--")) {
        lines = QString::fromUtf8(Bytes(argsFile)).split('\n', Qt::SkipEmptyParts);
        QThread::msleep(50);
    }
    EXPECT_EQ(lines, (QStringList{"P2", "KIM^OTHER", "PA", iPro + "/P21.jpg", "--"}));
    f.s.cfg.m_bIPro = f.s.cfg.m_bDrPad = 0;
}

// ---- closing ----

TEST(MoveRun, TheDialogStaysOpenWhileAMoveRunsAndClosesAfterwards)
{
    MoveFixture f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    ASSERT_TRUE(f.s.Add(f.Row("1.2.110", "x.dcm", "05")));
    ASSERT_TRUE(f.s.Dicom(f.s.root, "P1/20240101/x.dcm"));
    auto d = f.OpenP1ToP2();
    ASSERT_TRUE(d);
    std::atomic<bool> release{false}, started{false};
    // This hook blocks until release is set, so it has to run on another thread than the test,
    // which goes on using the dialog meanwhile. Both flags are atomic because the two threads
    // share them.
    d->dlg.m_fnOnMoveStarted = [&] {
        started = true;
        while (!release)
            QThread::msleep(5);
    };
    d->Select(true, {0});
    QPushButton* right = d->dlg.Button(Dlg::IDC_BTN_MOVE_TO_RIGHT);
    // Pressed directly and not through Move, since the test has to carry on while the run is held
    // in the hook.
    QTest::mouseClick(right, Qt::LeftButton, {}, right->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 10000));
    EXPECT_TRUE(d->dlg.IsBusy());
    EXPECT_FALSE(right->isEnabled());
    EXPECT_FALSE(d->dlg.List(true)->isEnabled());
    // Closing the window and pressing Escape are two separate ways out of a dialog, and both have
    // to be ignored while the move is busy.
    d->dlg.close();
    QTest::keyClick(&d->dlg, Qt::Key_Escape);
    EXPECT_TRUE(d->dlg.isVisible());
    release = true;
    // Once released, the run must finish as usual: the attempts to close it must not have
    // cancelled the move, so the row belongs to P2 afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d->dlg.IsBusy(); }, 60000));
    EXPECT_EQ(ImageColumn(f.s, "PATIENT_ID", "1.2.110"), "P2");
    EXPECT_TRUE(right->isEnabled());
    // The same call that was ignored during the run now has to work, which shows that the block
    // ends with the move.
    d->dlg.close();
    EXPECT_FALSE(d->dlg.isVisible());
}

}  // namespace
