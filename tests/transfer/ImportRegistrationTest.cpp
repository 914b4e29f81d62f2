// The import run that registers the rows of the import list: pictures, DICOM files, CT series, face scans, STL and
// other files stored with their rows in the scratch database; the stored files read back by dcmdump, dciodvfy,
// pydicom and ImageMagick.
#include "ImportTestCommon.h"

#include "AppConfig.h"
#include "DicomUid.h"
#include "ImportRun.h"
#include "ImportUids.h"
#include "ViewGeometry.h"
#include "IniFile.h"
#include "common/DcmDumpTags.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <map>

namespace {

// The local date is read anew at each call, and the tests compare it with the day folder and
// STUDY_DATE the run writes, so a test and its run must fall on the same day.
QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

// A dcmdump value: the text in brackets, or the number after the VR. Texts as stored (dcmdump converts no Korean
// character set here).
QString Tag(const QString& path, const QString& tag)
{
    // An absent tag gives "<absent>", while a tag present with empty brackets gives an empty
    // string; tests that tell the two apart rely on this.
    const auto tags = DumpTags(path);
    if (!tags.count(tag))
        return QStringLiteral("<absent>");
    // Text after the first line break is dropped, so where an entry holds several lines, the first
    // one decides.
    const QString line = tags.at(tag).section(QLatin1Char('\n'), 0, 0);
    // The first opening and the last closing bracket are taken, so a value that itself holds
    // brackets comes back whole.
    const int a = line.indexOf('['), b = line.lastIndexOf(']');
    if (a >= 0 && b > a)
        return line.mid(a + 1, b - a - 1);
    // Values without brackets are split at blanks and the second word is taken: "US 600 ..." gives
    // "600", and "(no value available)" after the VR gives "(no", the prefix NoValue looks for.
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.size() > 1 ? parts[1] : QString();
}

// Absent, or present without a value.
bool NoValue(const QString& value) { return value == "<absent>" || value.startsWith("(no"); }

QString Identify(const QString& path, const char* format)
{
    // The tool judges by the data rather than the file name, which lets a test find JPEG data
    // under a ".dcm" name. The trim removes the line end so that results compare exactly.
    return RunTool("identify", {"-format", format, path}).out.trimmed();
}

// One run of the registration over the fixture's store, with what it reported.
struct RunBench {
    // Each bench has a store of its own, and the remaining members are filled from it. A test
    // needing two independent situations therefore makes two benches instead of cleaning one up.
    ImportStore s;
    // The rows in here are the input of the run. The sink in Go() records changes in "changed" and
    // writes nothing back here, so a row added as "NEW" is still "NEW" for a second Go().
    IMPORT_RUN_SETUP setup;
    QStringList boxes;  // "caption|text"
    // Row index, then column index, then the last text the run wrote there. Columns the run never
    // touched have no entry, which is how Col() can tell "left alone" from "written as empty".
    std::map<int, std::map<int, QString>> changed;
    std::vector<IMAGE_TABLE> records;

    RunBench()
    {
        // The patient is copied, so a test may change setup.patient without touching the database
        // row. The run then sees the changed values while queries on the patient table still show
        // the stored ones.
        setup.patient = s.patient1;
        setup.storeRoot = s.root;
        setup.tempDown = s.tempDown;
        setup.programFolder = s.home;
        setup.types = RegistrationTypes();
        setup.mainIniPath = GetMainIniPath();
        setup.logPath = s.home + QStringLiteral("/import.log");
    }
    int TypeIndex(const QString& name, const QString& sub = QStringLiteral("00")) const
    {
        // Name and sub-code must both match and the comparison is exact; the first hit wins. A
        // name missing from the table yields -1, which Add() turns into codes "00".
        for (size_t i = 0; i < setup.types.size(); ++i)
            if (setup.types[i].TYPE_NAME == name && setup.types[i].TYPE_CODE_SUB == sub)
                return int(i);
        return -1;
    }
    // A new row for the file at path, typed by name ("Unknown": as the load leaves it).
    IMPORT_ROW& Add(const QString& path, const QString& typeName = QStringLiteral("Unknown"),
                    const QString& sub = QStringLiteral("00"))
    {
        IMPORT_ROW r;
        // The index is taken before the push, so it equals the row's place in the vector and the
        // key under which the sink reports changes. The shown number is one higher: the first row
        // has row 0 and number "1".
        r.row = int(setup.rows.size());
        r.number = QString::number(r.row + 1);
        r.folder = QFileInfo(path).absolutePath();
        r.fileName = QFileInfo(path).fileName();
        r.typeName = typeName;
        r.state = QStringLiteral("NEW");
        // A type that is not in the table gives -1. The type index is then clamped to "0", which
        // points at the first type of the table, while the type code stays "00". The run has to go
        // by the code and name for such a row, not by the index.
        const int index = TypeIndex(typeName, sub);
        r.typeIndex = QString::number(std::max(index, 0));
        r.typeCode = index >= 0 ? setup.types[size_t(index)].TYPE_CODE : QStringLiteral("00");
        r.typeCodeSub = sub;
        setup.rows.push_back(r);
        // The reference points into the vector, and the next Add() may move the elements. Callers
        // must finish changing the row before they add another one, as the tests below do.
        return setup.rows.back();
    }
    IMPORT_RUN_RESULT Go()
    {
        // The sink only collects: messages, row changes and records pile up in the bench over
        // several calls. A test that runs twice and reads columns afterwards has to clear
        // "changed" in between, or it may read the first run's values.
        IMPORT_RUN_SINK sink;
        sink.message = [this](const QString& text, const QString& caption) { boxes << caption + "|" + text; };
        sink.setRow = [this](int row, const std::vector<std::pair<int, QString>>& columns) {
            // A later text for the same column replaces the earlier one, so Col() shows the final
            // state of a row and not the steps on the way.
            for (const auto& [c, t] : columns)
                changed[row][c] = t;
        };
        sink.addRecord = [this](const IMAGE_TABLE& r) { records.push_back(r); };
        return RunImportRegistration(s.sdb.db, setup, sink);
    }
    // A column of a row as the run left it ("<same>" when the run did not touch it).
    QString Col(int row, int column) const
    {
        // The marker stands for "no write at all". It differs from an empty string, which the run
        // does write, for example to column 9 of a registered picture.
        const auto r = changed.find(row);
        if (r == changed.end() || !r->second.count(column))
            return QStringLiteral("<same>");
        return r->second.at(column);
    }
    // The stored file of a registered row.
    QString Stored(int row, const QString& suffix = QString()) const
    {
        // Column 1 holds the folder below the store root with backslashes and a closing one,
        // column 2 the file name. "P1\20240101\MULTI_2D\" and "a.dcm" become root +
        // "/P1/20240101/MULTI_2D/a.dcm". The suffix is for rows whose name carries none, such as
        // face scans. For an unregistered row the result is a path made of "<same>" markers, so
        // check the state first.
        QString rel = Col(row, 1);
        rel.replace('\\', '/');
        return s.root + "/" + rel + Col(row, 2) + suffix;
    }
    // The image row with that SOP instance UID, NULL read as "<null>"; empty when there is none.
    std::map<QString, QString> Db(const QString& sop)
    {
        static const QStringList cols{"SOPINSTANCE_UID", "STUDY_UID", "SERIES_UID", "PATIENT_ID", "SERIES_NUM",
                                      "IMAGE_NUM", "FILE_NAME", "FILE_PATH", "STORAGE_NUM", "TYPE_CODE",
                                      "TYPE_CODE_SUB", "STUDY_DATE", "STUDY_TIME", "MODALITY", "EXAMNAME",
                                      "MEMO", "PROJECTINI", "cap_state"};
        QStringList select;
        // NULL is turned into a marker inside the query, because a test must be able to tell a
        // NULL column from one holding an empty text.
        for (const QString& c : cols)
            select << QStringLiteral("COALESCE(%1, '<null>')").arg(c);
        CDBQuery q(s.sdb.db);
        std::map<QString, QString> out;
        // No matching row and a failed query both return an empty map. Calling at() on it throws,
        // so tests that are not sure of the row assert that the map is not empty first.
        if (!q.Open("SELECT " + select.join(", ") + " FROM image WHERE SOPINSTANCE_UID = ?", {sop}) || !q.MoveNext())
            return out;
        for (int i = 0; i < cols.size(); ++i)
            out[cols[i]] = q.GetFieldValue(i);
        return out;
    }
    int Images() { return s.sdb.Count("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1'"); }
    QString Boxes() const { return boxes.join(" // "); }
};

QStringList Files(const QString& folder)
{
    // Hidden files are listed too, so a leftover with a leading dot would be noticed. A folder
    // that does not exist gives an empty list just as an empty folder does, so "nothing left"
    // holds in both cases. Sorting by name makes exact comparisons possible.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(ImportRunPieces, TypeNamesCameraSizesAndSuffixes)
{
    // The name comparison is case-sensitive: "panorama" is treated as unknown, though "PANORAMA"
    // is a type. The chart modality is separate from the DICOM one, as CAMERA shows with "VI"
    // against an empty modality. A CT_CAPTURE takes the examination name passed in as its
    // description.
    const struct {
        const char* name;
        const char* modality;
        const char* chart;
        const char* description;
    } types[] = {{"PANORAMA", "PX", "PA", "PANORAMA"}, {"CEPHALO", "DX", "DX", "CEPHALO"},
                 {"CAMERA", "", "VI", "CAMERA"},       {"Unknown", "", "", "Unknown"},
                 {"TMJ", "DX", "PA", "TMJ"},           {"CT_CAPTURE", "CT", "", "Implant plan"},
                 {"panorama", "", "", "Unknown"}};
    for (const auto& t : types) {
        const PICTURE_TYPE_FIELDS f = PictureTypeFields(t.name, "Implant plan");
        EXPECT_EQ(f.modality, t.modality) << t.name;
        EXPECT_EQ(f.chartModality, t.chart) << t.name;
        EXPECT_EQ(f.studyDescription, t.description) << t.name;
    }
    // With an empty examination name the description falls back to the type name, so it is not
    // left blank.
    EXPECT_EQ(PictureTypeFields("CT_CAPTURE", "").studyDescription, "CT_CAPTURE");

    // The picture is scaled to fit both limits, keeping its proportions and cutting fractions.
    // 1000x500 is limited by its width: 500 * 800 / 1000 = 400. 700x900 is limited by its height:
    // 700 * 600 / 900 = 466.7, cut to 466. 3000x10 gives a height of 2.7, cut to 2. A picture
    // already inside the limits, such as 640x480, is not enlarged.
    const struct {
        int w, h, nw, nh;
    } sizes[] = {{1600, 1200, 800, 600}, {1000, 500, 800, 400}, {700, 900, 466, 600}, {800, 600, 800, 600},
                 {640, 480, 640, 480},   {3000, 10, 800, 2}};
    for (const auto& c : sizes) {
        int w = 0, h = 0;
        ViewGeometry::CameraTargetSize(c.w, c.h, 800, 600, &w, &h);
        EXPECT_EQ(QSize(w, h), QSize(c.nw, c.nh)) << c.w << "x" << c.h;
    }

    // Only the part after the last dot of the file name is replaced. A dot in a folder name does
    // not count: "noext" under "v1.5" gets the suffix appended, and the folders "stl.trd" and
    // "TRD" keep their spelling.
    const struct {
        const char* path;
        const char* suffix;
        const char* out;
    } names[] = {{"/data/stl.trd/P_stl/20240101.STL", ".jpg", "/data/stl.trd/P_stl/20240101.jpg"},
                 {"/data/TRD/x.Trd", ".bmp", "/data/TRD/x.bmp"},
                 {"/data/v1.5/noext", ".auto", "/data/v1.5/noext.auto"},
                 {"C:\\a.b\\X.JPG", ".auto", "C:\\a.b\\X.auto"}};
    for (const auto& n : names)
        EXPECT_EQ(WithSuffix(n.path, n.suffix), n.out);
}

// Pictures of each type name in one run: the stored DICOM files carry the patient, Modality and Study Description
// of the type, pass dciodvfy, and their rows, list rows and records agree; the patient is marked.
TEST(ImportRun, PicturesAreStoredAsDicomFilesOfTheirTypeName)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    // The patient starts unmatched and with an old study date, so the "Y" and today's date checked
    // at the end can only come from the run.
    ASSERT_TRUE(b.s.sdb.Exec("UPDATE patient SET PATIENT_MATCH = 'N', LAST_STUDY_DATE = '20200101' "
                             "WHERE PATIENT_ID = 'P1'"));
    // This is the description the CT_CAPTURE row must carry; the other types take their own type
    // name, which shows that the examination name does not leak into them.
    b.setup.patient.PATIENT_EXAMNAME = QStringLiteral("Implant plan");
    b.setup.hospitalName = QStringLiteral("Clinic One");
    // Each case also uses another picture format, so one run covers the reading of all five as
    // well. The index in this table, the row index and the index of the reported record are the
    // same throughout the loop below.
    const struct {
        const char* file;
        const char* type;
        const char* sub;
        const char* modality;
        const char* description;
    } cases[] = {{"pano.bmp", "PANORAMA", "00", "PX", "PANORAMA"},
                 {"ceph.jpg", "CEPHALO", "01", "DX", "CEPHALO"},
                 {"cam.tif", "CAMERA", "02", "", "CAMERA"},
                 {"what.gif", "Unknown", "00", "", "Unknown"},
                 {"capture.png", "CT_CAPTURE", "00", "CT", "Implant plan"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(MakePicture(b.s.work.filePath(c.file), 120, 90));
        b.Add(b.s.work.filePath(c.file), c.type, c.sub);
    }
    const IMPORT_RUN_RESULT r = b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    EXPECT_TRUE(r.reachedMainPass);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.registered, 5);
    // This must stop the test on a mismatch, because the loop below indexes the records directly.
    ASSERT_EQ(b.records.size(), 5u);

    QSet<QString> sops;
    QString study;
    for (int i = 0; i < 5; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        const QString sop = b.Col(i, 10);
        EXPECT_TRUE(tz::IsValidUid(sop)) << sop.toStdString();
        sops.insert(sop);
        EXPECT_EQ(b.Col(i, 11), "CURRENT");
        EXPECT_EQ(b.Col(i, 1), "P1\\" + Today() + "\\MULTI_2D\\");
        // The number in the name is the row's position, padded to four digits: the second picture
        // (i = 1) ends in "_0002.dcm", and both column 12 and IMAGE_NUM hold "2".
        EXPECT_TRUE(b.Col(i, 2).endsWith(QStringLiteral("_%1.dcm").arg(i + 1, 4, 10, QChar('0'))));
        EXPECT_EQ(b.Col(i, 9), "");
        EXPECT_EQ(b.Col(i, 12), QString::number(i + 1));
        EXPECT_EQ(b.Col(i, 13), "0");
        const QString stored = b.Stored(i);
        ASSERT_TRUE(QFileInfo::exists(stored));
        EXPECT_EQ(Tag(stored, "(0010,0020)"), "P1");
        EXPECT_EQ(Tag(stored, "(0010,0010)"), "HONG^GILDONG");
        EXPECT_EQ(Tag(stored, "(0010,0040)"), "M");
        // Modality is required in the file: the kit writes "OT" where the type gives none; the row keeps ''.
        EXPECT_EQ(Tag(stored, "(0008,0060)"), *c.modality ? c.modality : "OT");
        EXPECT_EQ(Tag(stored, "(0008,1030)"), c.description);
        EXPECT_EQ(Tag(stored, "(0010,1010)"), "034Y");
        EXPECT_EQ(Tag(stored, "(0008,0080)"), "Clinic One");
        EXPECT_EQ(Tag(stored, "(0008,0018)"), sop);
        // These files are built entirely by the run, so no error at all is accepted. Imported
        // DICOM files are measured against their source's errors instead.
        EXPECT_EQ(DciodvfyErrors(stored), QSet<QString>());

        const auto row = b.Db(sop);
        ASSERT_FALSE(row.empty());
        // A file left "Unknown" keeps the row's codes "00": the first type of the table is not its type.
        IMAGE_TYPE type = b.setup.types[size_t(b.setup.rows[size_t(i)].typeIndex.toInt())];
        if (QString(c.type) == "Unknown") {
            type = IMAGE_TYPE();
            type.TYPE_CODE = type.TYPE_CODE_SUB = "00";
            type.TYPE_NAME = "Unknown";
        }
        // UIDs, date and time are expected as the stored file has them, not as constants. This
        // ties row and file together: if the run made one value for the header and another for the
        // database, the comparison would fail.
        const std::map<QString, QString> expected{
            {"SOPINSTANCE_UID", sop},
            {"STUDY_UID", Tag(stored, "(0020,000d)")},
            {"SERIES_UID", Tag(stored, "(0020,000e)")},
            {"PATIENT_ID", "P1"},
            {"SERIES_NUM", "1"},
            {"IMAGE_NUM", QString::number(i + 1)},
            {"FILE_NAME", b.Col(i, 2)},
            {"FILE_PATH", b.Col(i, 1)},
            {"STORAGE_NUM", "0"},
            {"TYPE_CODE", type.TYPE_CODE},
            {"TYPE_CODE_SUB", type.TYPE_CODE_SUB},
            {"STUDY_DATE", Tag(stored, "(0008,0020)")},
            {"STUDY_TIME", Tag(stored, "(0008,0030)")},
            {"MODALITY", c.modality},
        };
        for (const auto& [column, value] : expected)
            EXPECT_EQ(row.at(column), value) << column.toStdString();
        EXPECT_EQ(row.at("STUDY_DATE"), Today());
        // The first picture sets the study and the others must repeat it.
        if (i == 0)
            study = row.at("STUDY_UID");
        EXPECT_EQ(row.at("STUDY_UID"), study) << "one study for the run";

        const IMAGE_TABLE& rec = b.records[size_t(i)];
        EXPECT_EQ(rec.SOPINSTANCE_UID, sop);
        EXPECT_EQ(rec.TYPE_NAME, type.TYPE_NAME);
        EXPECT_EQ(rec.TYPE_NAME_SUB, type.TYPE_NAME_SUB);
        EXPECT_EQ(rec.FILE_NAME, b.Col(i, 2));
    }
    // Five entries in a set mean that no instance UID was given out twice.
    EXPECT_EQ(sops.size(), 5);
    EXPECT_EQ(b.s.sdb.Value("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    EXPECT_EQ(b.s.sdb.Value("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), Today());
}

// A name outside Korean is read back by pydicom as UTF-8 under "ISO_IR 192".
TEST(ImportRun, ANonKoreanNameIsStoredAsUtf8)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    const QString name = QString::fromUtf8("Müller^Jürgen");
    b.setup.patient.PATIENT_NAME = name;
    ASSERT_TRUE(MakePicture(b.s.work.filePath("a.bmp"), 40, 30));
    b.Add(b.s.work.filePath("a.bmp"), "PANORAMA");
    b.Go();
    ASSERT_EQ(b.Col(0, 11), "CURRENT") << b.Boxes().toStdString();
    // pydicom decodes the name by the character set the file declares, so a correct name proves
    // that text and declaration fit together; Tag() would show only the stored text. json.dumps
    // escapes everything outside ASCII, which keeps the result independent of the console's
    // encoding.
    const ToolResult r = Python("import sys, json, pydicom\n"
                                "ds=pydicom.dcmread(sys.argv[1])\n"
                                "print(json.dumps({'name':str(ds.PatientName),"
                                "'charset':str(ds.get('SpecificCharacterSet',''))}))\n",
                                {b.Stored(0)});
    // The JSON is printed last, so taking only the last line leaves out anything the interpreter
    // or a library printed before it.
    const QJsonObject o = QJsonDocument::fromJson(r.out.trimmed().section('\n', -1).toUtf8()).object();
    EXPECT_EQ(o.value("name").toString(), name) << r.out.toStdString();
    EXPECT_EQ(o.value("charset").toString(), "ISO_IR 192");
}

// Camera pictures under ChangeResolution 1 are brought within 800 x 600; with save_jpg_image 1 the ".dcm" name holds
// JPEG data.
TEST(ImportRun, CameraPicturesAreResizedOrKeptAsJpeg)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    tz::IniFile::WriteString(b.setup.mainIniPath, "CAMERA", "ChangeResolution", "1");
    tz::IniFile::WriteString(b.setup.mainIniPath, "CAMERA", "save_jpg_image", "0");
    // Rows is the height and Columns the width, so the expected pair is turned round against the
    // source size: 700 wide and 900 high becomes 600 rows and 466 columns.
    const struct {
        const char* file;
        int w, h;
        const char* rows;
        const char* columns;
    } cases[] = {{"c1.jpg", 1600, 1200, "600", "800"},
                 {"c2.bmp", 1000, 500, "400", "800"},
                 {"c3.gif", 700, 900, "600", "466"},
                 {"c4.jpg", 640, 480, "480", "640"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(MakePicture(b.s.work.filePath(c.file), c.w, c.h));
        b.Add(b.s.work.filePath(c.file), "CAMERA", "01");
    }
    b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].file);
        ASSERT_EQ(b.Col(i, 11), "CURRENT");
        EXPECT_EQ(Tag(b.Stored(i), "(0028,0010)"), cases[i].rows);
        EXPECT_EQ(Tag(b.Stored(i), "(0028,0011)"), cases[i].columns);
    }

    RunBench j;
    ASSERT_TRUE(j.s.ready) << j.s.error.toStdString();
    tz::IniFile::WriteString(j.setup.mainIniPath, "CAMERA", "save_jpg_image", "1");
    ASSERT_TRUE(MakePicture(j.s.work.filePath("big.jpg"), 1600, 1200));
    j.Add(j.s.work.filePath("big.jpg"), "CAMERA", "01");
    j.Go();
    // The setting is put back before the first assertion that could leave the test, so a failure
    // does not leave it switched on.
    tz::IniFile::WriteString(j.setup.mainIniPath, "CAMERA", "save_jpg_image", "0");
    ASSERT_EQ(j.Col(0, 11), "CURRENT") << j.Boxes().toStdString();
    EXPECT_TRUE(j.Col(0, 2).endsWith(".dcm"));
    EXPECT_EQ(Identify(j.Stored(0), "%m"), "JPEG");
    // Although the file is no DICOM file, it is registered with an image row like any other
    // picture.
    EXPECT_FALSE(j.Db(j.Col(0, 10)).empty());
    EXPECT_FALSE(QFileInfo::exists(WithSuffix(j.Stored(0), ".jpg"))) << "the export was moved under the .dcm name";
}

// Companions: a cephalogram's ".auto" and a panorama DICOM file's ".raw" go with the stored file.
TEST(ImportRun, CompanionsFollowTheStoredFile)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    ASSERT_TRUE(MakePicture(b.s.work.filePath("X.JPG"), 50, 40));
    // The companion is found although the picture's suffix is in capitals: "X.JPG" belongs to
    // "X.auto".
    WriteFile(b.s.work.filePath("X.auto"), "landmarks");
    ASSERT_TRUE(MakeDicomSource(b.s.work.filePath("pano.dcm"), {"StudyDescription=PANORAMA", "PatientID=SRC"}));
    WriteFile(b.s.work.filePath("pano.raw"), "layers");
    b.Add(b.s.work.filePath("X.JPG"), "CEPHALO");
    b.Add(b.s.work.filePath("pano.dcm"), "PANORAMA");
    b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    ASSERT_EQ(b.Col(0, 11), "CURRENT");
    ASSERT_EQ(b.Col(1, 11), "CURRENT");
    QFile autoFile(WithSuffix(b.Stored(0), ".auto"));
    ASSERT_TRUE(autoFile.open(QIODevice::ReadOnly)) << autoFile.fileName().toStdString();
    EXPECT_EQ(autoFile.readAll(), "landmarks");
    const QString name = b.Col(1, 2);
    // The panorama's companion carries the stamp without the image number: "<stamp>_0001.dcm" goes
    // with "<stamp>_Multi-Layer.raw". The last underscore is the one before the number, hence
    // lastIndexOf.
    const QString raw = QFileInfo(b.Stored(1)).absolutePath() + "/" + name.left(name.lastIndexOf('_')) +
                        "_Multi-Layer.raw";
    QFile rawFile(raw);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly)) << raw.toStdString();
    EXPECT_EQ(rawFile.readAll(), "layers");
    EXPECT_TRUE(QFileInfo::exists(b.s.work.filePath("X.auto"))) << "the source's companion stays";
}

// A DICOM file keeps its own header with the patient replaced and gains no dciodvfy error; the same file again gets
// new study, series and instance UIDs in file and row alike. A picture after it keeps the run's study and takes
// none of its pixel spacing, rescale or window.
TEST(ImportRun, DicomFilesTwiceAndAPictureAfterThem)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    const QString src = b.s.work.filePath("ext.dcm");
    // The numbers and pixel values here differ from what a plain picture gets, so that anything
    // carried over into the picture imported third becomes visible: series 4 against 1, and
    // spacing, window and rescale against none.
    ASSERT_TRUE(MakeDicomSource(src, {"PatientID=SRC9", "PatientName=SOURCE^NAME", "Modality=DX",
                                      "StudyDescription=CEPHALO", "SeriesNumber=4", "InstanceNumber=2",
                                      "(0028,0030)=0.1\\0.1", "(0028,1050)=40", "(0028,1051)=400",
                                      "(0028,1052)=-5", "(0028,1053)=2"}));
    const auto sourceTags = DumpTags(src);
    // Without this check, a source that failed to get its spacing would let the later "no value"
    // test on the picture pass without proving anything.
    ASSERT_TRUE(sourceTags.count("(0028,0030)"));
    ASSERT_TRUE(MakePicture(b.s.work.filePath("after.bmp"), 30, 20));
    b.Add(src, "Unknown");
    b.Add(src, "Unknown");
    b.Add(b.s.work.filePath("after.bmp"), "PANORAMA");
    b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(b.Col(i, 11), "CURRENT") << i;

    // The made source may have errors of its own. They serve as a baseline: subtracting them from
    // the stored file's errors leaves just those the import added, and that remainder must be
    // empty.
    const QSet<QString> sourceErrors = DciodvfyErrors(src);
    QStringList studies, series, sops;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QString f = b.Stored(i);
        EXPECT_EQ(Tag(f, "(0010,0020)"), "P1");
        EXPECT_EQ(Tag(f, "(0010,0010)"), "HONG^GILDONG");
        EXPECT_EQ(Tag(f, "(0008,0060)"), "DX");
        EXPECT_EQ(Tag(f, "(0008,1030)"), "CEPHALO");
        // The name uses the file's own Instance Number, 2, not the place in the list: the first
        // row would otherwise end in "_0001". As both imports end alike, their stamps must differ,
        // which the comparison of the two stored paths below checks.
        EXPECT_TRUE(b.Col(i, 2).endsWith("_0002.dcm"));
        EXPECT_TRUE(DciodvfyErrors(f).subtract(sourceErrors).isEmpty()) << RunTool("dciodvfy", {f}).out.toStdString();
        const auto row = b.Db(b.Col(i, 10));
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.at("STUDY_UID"), Tag(f, "(0020,000d)"));
        EXPECT_EQ(row.at("SERIES_UID"), Tag(f, "(0020,000e)"));
        EXPECT_EQ(row.at("SOPINSTANCE_UID"), Tag(f, "(0008,0018)"));
        // The instance UID also stands in the file's meta header, and DICOM requires the two to be
        // equal. Renewing just the one in the data set would break the file.
        EXPECT_EQ(Tag(f, "(0002,0003)"), Tag(f, "(0008,0018)"));
        EXPECT_EQ(row.at("MODALITY"), "DX");
        studies << row.at("STUDY_UID");
        series << row.at("SERIES_UID");
        sops << row.at("SOPINSTANCE_UID");
        for (const QString& uid : {studies.last(), series.last(), sops.last()})
            EXPECT_TRUE(tz::IsValidUid(uid)) << uid.toStdString();
    }
    EXPECT_EQ(sops[0], Tag(src, "(0008,0018)")) << "the first keeps the file's own instance";
    EXPECT_NE(studies[0], studies[1]);
    EXPECT_NE(series[0], series[1]);
    EXPECT_NE(sops[0], sops[1]);
    EXPECT_NE(b.Stored(0), b.Stored(1));

    const QString pic = b.Stored(2);
    const auto row = b.Db(b.Col(2, 10));
    ASSERT_FALSE(row.empty());
    EXPECT_NE(row.at("STUDY_UID"), studies[1]) << "the picture keeps the run's study, not the file's before it";
    EXPECT_NE(row.at("STUDY_UID"), studies[0]);
    // Database and header must agree on the run's study, so a stale study UID in only one of them
    // is caught too.
    EXPECT_EQ(Tag(pic, "(0020,000d)"), row.at("STUDY_UID"));
    EXPECT_EQ(Tag(pic, "(0020,0011)"), "1");
    for (const char* tag : {"(0028,0030)", "(0028,1050)", "(0028,1051)", "(0028,1052)", "(0028,1053)"})
        EXPECT_TRUE(NoValue(Tag(pic, tag))) << tag << " " << Tag(pic, tag).toStdString();
    EXPECT_EQ(Tag(pic, "(0008,0060)"), "PX");
    EXPECT_EQ(DciodvfyErrors(pic), QSet<QString>());
}

// Whatever Series and Instance Number a file holds, every identifier the run makes from them is valid.
TEST(ImportRun, IdentifiersStayValidWhateverTheNumbersHold)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    // Thirty digits fit no 64-bit integer, so code that converts the number would overflow or fall
    // back to zero. The other cases aim at the UID rules: a component must not be empty, and must
    // not begin with a zero unless it is just "0".
    const QString digits30 = QString(30, '9');
    const struct {
        const char* name;
        QString series;
        QString instance;
    } cases[] = {{"zero-led", "007", "007"}, {"empty", "", ""}, {"thirty digits", digits30, digits30}};
    int n = 0;
    for (const auto& c : cases) {
        const QString path = b.s.work.filePath(QStringLiteral("n%1.dcm").arg(n++));
        QStringList keys{"SeriesNumber=" + c.series, "InstanceNumber=" + c.instance};
        ASSERT_TRUE(MakeDicomSource(path, keys)) << c.name;
        // Twice: the second is renewed from the numbers.
        b.Add(path);
        b.Add(path);
    }
    b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    for (int i = 0; i < int(b.setup.rows.size()); ++i) {
        // Each case contributes two rows in a row, so rows 0 and 1 belong to case 0, and rows 4
        // and 5 to case 2.
        SCOPED_TRACE(cases[i / 2].name);
        ASSERT_EQ(b.Col(i, 11), "CURRENT") << i;
        const auto row = b.Db(b.Col(i, 10));
        ASSERT_FALSE(row.empty());
        for (const char* col : {"STUDY_UID", "SERIES_UID", "SOPINSTANCE_UID"})
            EXPECT_TRUE(tz::IsValidUid(row.at(col))) << col << " " << row.at(col).toStdString();
        EXPECT_EQ(Tag(b.Stored(i), "(0008,0018)"), row.at("SOPINSTANCE_UID"));
    }
    for (const auto& c : cases)
        for (const QString& parent : {QStringLiteral("1.2.3"), QString(60, '1')}) {
            const QString uid = ChildUid(parent, c.instance);
            EXPECT_TRUE(tz::IsValidUid(uid)) << c.name << " " << uid.toStdString();
        }
}

// A CT capture joins the patient's newest CT 3D study; without one the run makes its own. Study UIDs of one stamp
// and of runs back to back differ.
TEST(ImportRun, CtCaptureJoinsTheNewestCtStudy)
{
    const QString stamp = QStringLiteral("20240101120000123");
    // Both calls get the same stamp, so the stamp alone cannot be what makes the UID unique.
    EXPECT_NE(NewImportStudyUid(stamp), NewImportStudyUid(stamp));

    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    ASSERT_TRUE(MakePicture(b.s.work.filePath("cap.bmp"), 40, 30));
    // Without CT of the patient: a study of the run's own, not another patient's CT.
    IMAGE_TABLE other = ImportStore::Image("P2", "1.2.9.1", "P2\\", "x", "01", "00", "20250101");
    other.STUDY_UID = "1.2.9";
    ASSERT_TRUE(b.s.Add(other)) << b.s.error.toStdString();
    b.Add(b.s.work.filePath("cap.bmp"), "CT_CAPTURE");
    b.Go();
    ASSERT_EQ(b.Col(0, 11), "CURRENT") << b.Boxes().toStdString();
    const QString own = b.Db(b.Col(0, 10)).at("STUDY_UID");
    EXPECT_NE(own, "1.2.9");
    EXPECT_TRUE(tz::IsValidUid(own));

    // Date decides first, then time: .2 and .3 share 20240301, and 080000 beats 070000. The winner
    // is inserted in the middle, so neither the first nor the last inserted row would pass by
    // chance.
    for (const auto& [uid, date, time] : {std::tuple{"1.2.5.1", "20230101", "090000"},
                                          std::tuple{"1.2.5.2", "20240301", "080000"},
                                          std::tuple{"1.2.5.3", "20240301", "070000"}}) {
        IMAGE_TABLE ct = ImportStore::Image("P1", QString(uid) + ".9", "P1\\", "ct", "01", "00", date, time);
        ct.STUDY_UID = uid;
        ASSERT_TRUE(b.s.Add(ct)) << b.s.error.toStdString();
    }
    // Row indexes start at 0 again, so the old changes must go together with the rows; otherwise
    // Col(0, ...) could still answer for the first run.
    b.setup.rows.clear();
    b.changed.clear();
    b.Add(b.s.work.filePath("cap.bmp"), "CT_CAPTURE");
    // The panorama after the capture is expected in the same CT study, with that study's date:
    // what the capture joined becomes the study of the pictures that follow in this run.
    b.Add(b.s.work.filePath("cap.bmp"), "PANORAMA");
    b.Go();
    ASSERT_EQ(b.Col(0, 11), "CURRENT") << b.Boxes().toStdString();
    for (int i = 0; i < 2; ++i) {
        const auto row = b.Db(b.Col(i, 10));
        EXPECT_EQ(row.at("STUDY_UID"), "1.2.5.2");
        EXPECT_EQ(row.at("STUDY_DATE"), "20240301");
        EXPECT_EQ(Tag(b.Stored(i), "(0020,000d)"), "1.2.5.2");
    }

    // Two runs back to back make two studies.
    RunBench c;
    ASSERT_TRUE(c.s.ready) << c.s.error.toStdString();
    ASSERT_TRUE(MakePicture(c.s.work.filePath("p.bmp"), 20, 20));
    c.Add(c.s.work.filePath("p.bmp"), "PANORAMA");
    c.Go();
    const QString first = c.Db(c.Col(0, 10)).at("STUDY_UID");
    // Only the recorded changes are cleared. The row itself stays in the setup as "NEW", so the
    // second Go() imports the same picture again, and the UID read afterwards is surely the second
    // run's.
    c.changed.clear();
    c.Go();
    const QString second = c.Db(c.Col(0, 10)).at("STUDY_UID");
    EXPECT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
}

// A stored row's type is written back; rows in other states are left.
TEST(ImportRun, CurrentRowsGetTheirTypeWrittenBack)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    // Both images begin with codes "03" and "00" and both list rows ask for CEPHALO, sub-code
    // "01". The row's state is thus the only difference that can explain why one changes and the
    // other does not.
    ASSERT_TRUE(b.s.Add(ImportStore::Image("P1", "1.2.7.1", "P1\\", "a.dcm", "03", "00", "20240101")));
    ASSERT_TRUE(b.s.Add(ImportStore::Image("P1", "1.2.7.2", "P1\\", "b.dcm", "03", "00", "20240101")));
    ASSERT_TRUE(b.s.sdb.Exec("UPDATE patient SET PATIENT_MATCH = 'N' WHERE PATIENT_ID = 'P1'"));
    // The path does not exist. A row already in the store is updated by its instance UID alone, so
    // its source file is not needed.
    IMPORT_ROW& cur = b.Add("/nowhere/a.dcm", "CEPHALO", "01");
    cur.state = "CURRENT";
    cur.sopUid = "1.2.7.1";
    IMPORT_ROW& failed = b.Add("/nowhere/b.dcm", "CEPHALO", "01");
    failed.state = "FAILED";
    failed.sopUid = "1.2.7.2";
    const IMPORT_RUN_RESULT r = b.Go();
    EXPECT_TRUE(r.changed);
    // Nothing new is registered, yet the run counts as a change and marks the patient: writing
    // back a type is enough for both.
    EXPECT_EQ(r.registered, 0);
    EXPECT_EQ(b.Db("1.2.7.1").at("TYPE_CODE"), "04");
    EXPECT_EQ(b.Db("1.2.7.1").at("TYPE_CODE_SUB"), "01");
    EXPECT_EQ(b.Db("1.2.7.2").at("TYPE_CODE"), "03");
    EXPECT_EQ(b.s.sdb.Value("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
}

// Face scans, STL models and other files are plain copies with rows of their own kind.
TEST(ImportRun, FaceStlAndOtherFilesArePlainCopiesWithTheirRows)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    FaceToolStandIn tool(b.s.home);
    ASSERT_TRUE(tool.Install());
    ASSERT_TRUE(ImportStore::Bitmap(b.s.home + "/Other.bmp", Qt::gray, 60, 40));
    // A patient folder and source folders with "stl" and "trd" in them: only the suffixes change.
    const QString src = b.s.work.filePath("stl.trd.Src");
    WriteFile(src + "/own.trd", "scan one");
    // Only "own.trd" gets a picture beside it. "bare.trd" has none, so its thumbnail must come
    // from the tool; the single recorded call at the end shows that the tool was not started for
    // the first scan.
    ASSERT_TRUE(ImportStore::Bitmap(src + "/own.bmp", Qt::red, 30, 20));
    WriteFile(src + "/bare.trd", "scan two");
    WriteFile(src + "/a.stl", "solid a");
    WriteFile(src + "/b.STL", "solid b");
    ASSERT_TRUE(MakePicture(src + "/Notes.PNG", 20, 20));
    b.Add(src + "/own.trd", "3D_FACE");
    b.Add(src + "/bare.trd", "3D_FACE");
    b.Add(src + "/a.stl", "STL");
    b.Add(src + "/b.STL", "STL");
    b.Add(src + "/Notes.PNG", "OTHER");
    const IMPORT_RUN_RESULT r = b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    EXPECT_EQ(r.registered, 5);

    // A face row's FILE_NAME has no suffix, so ".trd" is added to reach the file; STL and other
    // rows carry the suffix in the name. A null content means the bytes are not compared. The
    // record's type of an "OTHER" file is its extension in lower case, here "png".
    const struct {
        const char* code;
        const char* modality;
        const char* storedSuffix;  // of the file beside the row's FILE_NAME
        const char* content;
        const char* recordType;
    } kinds[] = {{"10", "CT", ".trd", "scan one", "3D-FACE"},
                 {"10", "CT", ".trd", "scan two", "3D-FACE"},
                 {"11", "CT", "", "solid a", "STL"},
                 {"11", "CT", "", "solid b", "STL"},
                 {"12", "", "", nullptr, "png"}};
    QSet<QString> sops;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(b.Col(i, 11), "CURRENT");
        const QString sop = b.Col(i, 10);
        EXPECT_TRUE(tz::IsValidUid(sop)) << sop.toStdString();
        // These rows have no study or series UID. An instance UID formed by appending to an empty
        // parent would begin with a dot.
        EXPECT_FALSE(sop.startsWith('.'));
        sops.insert(sop);
        EXPECT_EQ(b.Col(i, 1), "P1\\" + Today() + "\\CT3D\\");
        // Each of these files counts as image 1 of its own, unlike pictures, which are numbered by
        // their place in the run.
        EXPECT_EQ(b.Col(i, 12), "1");
        const auto row = b.Db(sop);
        ASSERT_FALSE(row.empty());
        const std::map<QString, QString> expected{
            {"PATIENT_ID", "P1"},        {"SERIES_NUM", "1"},         {"IMAGE_NUM", "1"},
            {"FILE_NAME", b.Col(i, 2)},  {"FILE_PATH", b.Col(i, 1)}, {"STORAGE_NUM", "0"},
            {"TYPE_CODE", kinds[i].code}, {"TYPE_CODE_SUB", "00"},   {"MODALITY", kinds[i].modality},
            {"EXAMNAME", ""},             {"cap_state", "1"},         {"STUDY_DATE", Today()},
        };
        for (const auto& [column, value] : expected)
            EXPECT_EQ(row.at(column), value) << column.toStdString();
        for (const char* col : {"STUDY_UID", "SERIES_UID"})
            EXPECT_TRUE(row.at(col) == "<null>" || row.at(col).isEmpty()) << col << row.at(col).toStdString();
        const QString stored = b.Stored(i, kinds[i].storedSuffix);
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << stored.toStdString();
        if (kinds[i].content) {
            EXPECT_EQ(f.readAll(), kinds[i].content);
        }
        EXPECT_EQ(b.records[size_t(i)].TYPE_NAME, kinds[i].recordType);
    }
    EXPECT_EQ(sops.size(), 5);

    // Face thumbnails: the user's own is copied and stays; the tool's is moved.
    EXPECT_EQ(QImage(b.Stored(0, ".bmp")).size(), QSize(30, 20));
    EXPECT_TRUE(QFileInfo::exists(src + "/own.bmp"));
    EXPECT_EQ(QImage(b.Stored(1, ".bmp")).size(), QSize(122, 80));
    EXPECT_FALSE(QFileInfo::exists(src + "/bare.bmp"));
    ASSERT_EQ(tool.Calls().size(), 1u);
    // STL previews "<stamp>.jpg" from STL.bmp, beside the lower-case ".stl".
    for (int i : {2, 3}) {
        EXPECT_TRUE(b.Col(i, 2).endsWith(".stl"));
        EXPECT_EQ(QImage(WithSuffix(b.Stored(i), ".jpg")).size(), QSize(92, 70));
    }
    // The other file keeps its extension in lower case, with a ".jpg" preview.
    EXPECT_TRUE(b.Col(4, 2).endsWith(".png")) << b.Col(4, 2).toStdString();
    EXPECT_TRUE(QFileInfo::exists(WithSuffix(b.Stored(4), ".jpg")));
    EXPECT_TRUE(QFileInfo::exists(src + "/Notes.PNG"));
}

// A patient whose id holds "stl" and "trd": paths keep their case, only suffixes change.
TEST(ImportRun, PathsKeepTheirCaseAroundTheSuffix)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    // The folder "STLtrd.Stl" ends in something that looks like a suffix. Replacing ".stl" in the
    // whole path without regard to case, or lowering the whole path, would send the file to
    // another folder than the one listed below.
    PATIENT_TABLE p = MakePatient("STLtrd.Stl", "CASE^KEEP");
    ASSERT_TRUE(InsertPatient(b.s.sdb.db, p, "20240101120000", &b.s.error)) << b.s.error.toStdString();
    b.setup.patient = p;
    WriteFile(b.s.work.filePath("m.stl"), "solid");
    WriteFile(b.s.work.filePath("f.trd"), "face");
    ASSERT_TRUE(ImportStore::Bitmap(b.s.work.filePath("f.bmp"), Qt::blue, 10, 10));
    b.Add(b.s.work.filePath("m.stl"), "STL");
    b.Add(b.s.work.filePath("f.trd"), "3D_FACE");
    b.Go();
    ASSERT_EQ(b.Col(0, 11), "CURRENT") << b.Boxes().toStdString();
    ASSERT_EQ(b.Col(1, 11), "CURRENT") << b.Boxes().toStdString();
    // The folder is spelled exactly as the patient id, so on a case-sensitive file system changed
    // spelling anywhere in the path leaves this listing without the files.
    const QString folder = b.s.root + "/STLtrd.Stl/" + Today() + "/CT3D";
    const QStringList files = Files(folder);
    EXPECT_TRUE(files.contains(b.Col(0, 2))) << files.join(",").toStdString();
    EXPECT_TRUE(files.contains(WithSuffix(b.Col(0, 2), ".jpg")));
    EXPECT_TRUE(files.contains(b.Col(1, 2) + ".trd"));
    EXPECT_TRUE(files.contains(b.Col(1, 2) + ".bmp"));
}

// Rows that cannot be registered are reported and left; what they stored goes again.
TEST(ImportRun, FailedRowsAreReportedAndLeaveNothing)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    ASSERT_TRUE(MakePicture(b.s.work.filePath("ok.bmp"), 20, 20));
    IMPORT_ROW& bad = b.Add(b.s.work.filePath("ok.bmp"), "PANORAMA");
    // The index lies beyond the type table, so the row must be refused before the table is read
    // with it.
    bad.typeIndex = "99";
    b.Add(b.s.work.filePath("gone.stl"), "STL");
    IMPORT_ROW& ct = b.Add(b.s.work.filePath("x"), "CT_3D");
    // A CT row names files that are already in the store: the folder is relative to the root and
    // the name is a stamp without number or suffix. No slices with that stamp exist, so three are
    // announced and none can be read.
    ct.folder = "P1\\" + Today() + "\\CT3D\\";
    ct.fileName = "20240101000000000";
    ct.imageNum = "3";
    // A valid row comes last to show that none of the three failures before it stops the run.
    b.Add(b.s.work.filePath("ok.bmp"), "PANORAMA");
    const IMPORT_RUN_RESULT r = b.Go();
    // A failed row gets "F" in column 0 while its state column is not written, so it keeps its
    // "NEW" in the list.
    EXPECT_EQ(b.Col(0, 0), "F");
    EXPECT_EQ(b.Col(0, 11), "<same>");
    EXPECT_EQ(b.Col(1, 0), "F");
    EXPECT_EQ(b.Col(1, 11), "<same>");
    EXPECT_EQ(b.Col(2, 0), "F");
    EXPECT_EQ(b.Col(2, 11), "<same>");
    EXPECT_EQ(b.Col(3, 11), "CURRENT") << "the run goes on";
    EXPECT_EQ(r.registered, 1);
    // The count is asserted because the texts are read by index. Messages come in row order, and
    // the valid row adds none.
    ASSERT_EQ(b.boxes.size(), 3) << b.Boxes().toStdString();
    EXPECT_EQ(b.boxes[0], "File Error|" + GetMultiString(19, 27) + "ok.bmp");
    EXPECT_EQ(b.boxes[1], "File Error|" + GetMultiString(20, 64) + "gone.stl");
    EXPECT_EQ(b.boxes[2], "File Error|" + GetMultiString(19, 23) + "20240101000000000");
    EXPECT_EQ(b.Images(), 1);
    EXPECT_EQ(Files(b.s.root + "/P1/" + Today() + "/CT3D"), QStringList()) << "no copy of a missing STL";
}

// A stored name never replaces a file there: every name the next seconds could take is in use already.
TEST(ImportRun, AStoredNameNeverReplacesAFile)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    ASSERT_TRUE(MakePicture(b.s.work.filePath("p.bmp"), 20, 20));
    const QString folder = b.s.root + "/P1/" + Today() + "/MULTI_2D";
    QDir().mkpath(folder);
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // A stamp counts milliseconds, so the loop occupies each name from now to 1.5 seconds ahead,
    // with the "_0001.dcm" ending that the first row would get. A run starting within that time
    // finds its first choice taken and has to move on to a free name.
    for (int ms = 0; ms < 1500; ++ms) {
        const QString name = now.addMSecs(ms).toString("yyyyMMddhhmmsszzz") + "_0001.dcm";
        WriteFile(folder + "/" + name, "keep");
        taken << name;
    }
    b.Add(b.s.work.filePath("p.bmp"), "PANORAMA");
    b.Go();
    ASSERT_EQ(b.Col(0, 11), "CURRENT") << b.Boxes().toStdString();
    EXPECT_FALSE(taken.contains(b.Col(0, 2)));
    int kept = 0;
    for (const QString& n : taken) {
        QFile f(folder + "/" + n);
        // Opening and content are both required, so a file that was replaced, emptied or deleted
        // is missing from the sum, which must reach the full 1500.
        kept += f.open(QIODevice::ReadOnly) && f.readAll() == "keep";
    }
    EXPECT_EQ(kept, taken.size());
}

// An insert the database refuses removes the stored file and its companions; a refused plain file ends the run.
TEST(ImportRun, ARefusedInsertRemovesTheStoredFileAndCompanions)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    // The trigger makes the server refuse each insert into the image table, after the files have
    // been copied. This reaches the clean-up path, which a missing source file would not.
    ASSERT_TRUE(b.s.sdb.Exec("CREATE TRIGGER refuse_import BEFORE INSERT ON image FOR EACH ROW "
                             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'"));
    ASSERT_TRUE(MakePicture(b.s.work.filePath("C.JPG"), 20, 20));
    WriteFile(b.s.work.filePath("C.auto"), "a");
    ASSERT_TRUE(MakeDicomSource(b.s.work.filePath("pano.dcm"), {"StudyDescription=PANORAMA"}));
    WriteFile(b.s.work.filePath("pano.raw"), "r");
    WriteFile(b.s.work.filePath("m.stl"), "solid");
    WriteFile(b.s.work.filePath("late.stl"), "solid");
    b.Add(b.s.work.filePath("C.JPG"), "CEPHALO");
    b.Add(b.s.work.filePath("pano.dcm"), "PANORAMA");
    b.Add(b.s.work.filePath("m.stl"), "STL");
    b.Add(b.s.work.filePath("late.stl"), "STL");
    // The two refused DICOM rows are reported and the run goes on; the first refused STL is
    // reported and ends it. Four rows therefore give three messages, and "late.stl" is never
    // tried.
    const IMPORT_RUN_RESULT r = b.Go();
    EXPECT_TRUE(r.endedEarly);
    EXPECT_FALSE(r.changed);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.Col(i, 11), "<same>") << i;
    ASSERT_EQ(b.boxes.size(), 3) << b.Boxes().toStdString();
    EXPECT_TRUE(b.boxes[0].contains("refused by test"));
    EXPECT_TRUE(b.boxes[2].contains("m.stl"));
    // An empty folder covers more than the ".dcm" files: the ".auto" and ".raw" companions copied
    // beside them must be gone as well.
    EXPECT_EQ(Files(b.s.root + "/P1/" + Today() + "/MULTI_2D"), QStringList());
    EXPECT_EQ(Files(b.s.root + "/P1/" + Today() + "/CT3D"), QStringList());
}

// CT rows: the slices' header makes the row; a refused insert removes only that row's own slices.
TEST(ImportRun, CtRowsAreRegisteredAndARefusedOneTakesOnlyItsSlices)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    const QString rel = "P1\\" + Today() + "\\CT3D\\";
    const QString folder = b.s.root + "/P1/" + Today() + "/CT3D";
    // Two series of slices made by hand, each with a header of the patient.
    const QStringList stamps{"20240101000000001", "20240101000000002"};
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 3; ++n) {
            const QString path = folder + QStringLiteral("/%1_%2.dcm").arg(stamps[k]).arg(n, 4, 10, QChar('0'));
            ASSERT_TRUE(MakeDicomSource(path, {"PatientID=P1", "PatientName=HONG^GILDONG", "Modality=CT",
                                               QStringLiteral("StudyInstanceUID=1.2.40.%1").arg(k + 1),
                                               QStringLiteral("SeriesInstanceUID=1.2.40.%1.1").arg(k + 1),
                                               QStringLiteral("SOPInstanceUID=1.2.40.%1.1.%2").arg(k + 1).arg(n + 1),
                                               "StudyDate=20240101", "StudyTime=101010"}));
        }
    for (const QString& st : stamps) {
        IMPORT_ROW& r = b.Add(b.s.work.filePath("x"), "CT_3D");
        // The path passed to Add() only fills the row. What matters for CT is set here: the folder
        // inside the store, the stamp shared by the slices and their number.
        r.folder = rel;
        r.fileName = st;
        r.imageNum = "3";
    }
    b.Go();
    EXPECT_TRUE(b.boxes.isEmpty()) << b.Boxes().toStdString();
    ASSERT_EQ(b.Col(0, 11), "CURRENT");
    // One row stands for the whole series and is found under the instance UID of its first slice;
    // IMAGE_NUM then holds the number of slices, not a position.
    const auto row = b.Db("1.2.40.1.1.1");
    ASSERT_FALSE(row.empty());
    const std::map<QString, QString> expected{
        {"STUDY_UID", "1.2.40.1"}, {"SERIES_UID", "1.2.40.1.1"}, {"PATIENT_ID", "P1"},
        {"SERIES_NUM", "1"},       {"IMAGE_NUM", "3"},           {"FILE_NAME", stamps[0]},
        {"FILE_PATH", rel},        {"STORAGE_NUM", "0"},         {"TYPE_CODE", "01"},
        {"TYPE_CODE_SUB", "00"},   {"STUDY_DATE", "20240101"},   {"STUDY_TIME", "101010"},
        {"MODALITY", "CT"},        {"EXAMNAME", ""},             {"MEMO", ""},
        {"PROJECTINI", ""}};
    for (const auto& [column, value] : expected)
        EXPECT_EQ(row.at(column), value) << column.toStdString();
    ASSERT_EQ(b.records.size(), 2u);
    // The record calls the type "CT", although the list row was added as "CT_3D".
    EXPECT_EQ(b.records[0].TYPE_NAME, "CT");

    // The same series again under a third stamp, refused by the database: its slices go, the others stay.
    RunBench c;
    ASSERT_TRUE(c.s.ready) << c.s.error.toStdString();
    const QString cfolder = c.s.root + "/P1/" + Today() + "/CT3D";
    // Slices of two stamps lie in one folder, but only the one ending in 3 is in the import list.
    // The other shows that the clean-up goes by the row's stamp and does not empty the folder.
    for (const QString& st : {QStringLiteral("20240101000000001"), QStringLiteral("20240101000000003")})
        for (int n = 0; n < 2; ++n)
            ASSERT_TRUE(MakeDicomSource(cfolder + QStringLiteral("/%1_%2.dcm").arg(st).arg(n, 4, 10, QChar('0')),
                                        {"PatientID=P1", "Modality=CT"}));
    ASSERT_TRUE(MakePicture(c.s.work.filePath("first.bmp"), 20, 20));
    c.Add(c.s.work.filePath("first.bmp"), "PANORAMA");
    IMPORT_ROW& r = c.Add(c.s.work.filePath("x"), "CT_3D");
    r.folder = rel;
    r.fileName = "20240101000000003";
    r.imageNum = "2";
    // Only inserts with type code "01" are refused, so the panorama before the CT row passes and
    // must outlive the early end of the run.
    ASSERT_TRUE(c.s.sdb.Exec("CREATE TRIGGER refuse_ct BEFORE INSERT ON image FOR EACH ROW "
                             "IF NEW.TYPE_CODE = '01' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no CT'; END IF"));
    const IMPORT_RUN_RESULT res = c.Go();
    EXPECT_TRUE(res.endedEarly);
    EXPECT_EQ(c.Col(0, 11), "CURRENT") << "the picture before stays registered";
    // Here the state column is written with something other than "NEW", unlike the failures in the
    // tests above, where it is left untouched.
    EXPECT_NE(c.Col(1, 11), "NEW");
    EXPECT_NE(c.Col(1, 11), "<same>");
    EXPECT_EQ(c.Col(1, 0), "F");
    EXPECT_EQ(Files(cfolder), (QStringList{"20240101000000001_0000.dcm", "20240101000000001_0001.dcm"}));
    // The list is searched for a whole entry, so this asks for a message with an empty caption and
    // exactly this text.
    EXPECT_TRUE(c.boxes.contains("|" + GetMultiString(23, 28))) << c.Boxes().toStdString();
    EXPECT_TRUE(QFileInfo::exists(c.Stored(0)));
}

// With I-Pro on, each stored 2D image reaches the I-Pro folder as "<ID><n>.jpg"; a row whose file could not be
// written sends nothing.
TEST(ImportRun, IProCopiesFollowOnlyWrittenFiles)
{
    RunBench b;
    ASSERT_TRUE(b.s.ready) << b.s.error.toStdString();
    b.setup.iPro = true;
    b.setup.fileType = 1;  // a client: the I-Pro folder lies under the store
    ASSERT_TRUE(MakePicture(b.s.work.filePath("p.bmp"), 40, 30));
    b.Add(b.s.work.filePath("p.bmp"), "PANORAMA");
    IMPORT_RUN_RESULT r = b.Go();
    ASSERT_EQ(b.Col(0, 11), "CURRENT") << b.Boxes().toStdString();
    EXPECT_EQ(r.chartExports, 1);
    // The name joins the patient id "P1" and the running number 1. The format string yields type
    // and size together, which shows that the copy is a real JPEG of unchanged size.
    EXPECT_EQ(Identify(b.s.root + "/I-Pro/P11.jpg", "%m %wx%h"), "JPEG 40x30");

    RunBench f;
    ASSERT_TRUE(f.s.ready) << f.s.error.toStdString();
    f.setup.iPro = true;
    f.setup.fileType = 1;
    // A file where the day's 2D folder should be: nothing can be written there.
    WriteFile(f.s.root + "/P1/" + Today() + "/MULTI_2D", "in the way");
    ASSERT_TRUE(MakePicture(f.s.work.filePath("p.bmp"), 40, 30));
    f.Add(f.s.work.filePath("p.bmp"), "PANORAMA");
    r = f.Go();
    EXPECT_EQ(f.Col(0, 0), "F");
    EXPECT_EQ(r.chartExports, 0);
    // Comparing the whole list also rules out a second message about the copy that was not sent.
    EXPECT_EQ(f.boxes, QStringList{"File Error|" + GetMultiString(20, 64) + "p.bmp"});
    EXPECT_FALSE(QFileInfo::exists(f.s.root + "/I-Pro/P11.jpg"));
    EXPECT_EQ(f.Images(), 0);
}
