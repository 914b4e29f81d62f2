// The saved-project downloads into TempDown for the three viewer families: project files and CT slices made by the
// DICOM toolkit's tools in a store of their own, the copies compared byte for byte or read back by dcmdump and
// pydicom, and TempDown's clean-up before each download.
#include "CtSeries.h"
#include "External3DTestCommon.h"

#include "common/DcmDumpTags.h"
#include "common/EnvVar.h"
#include "common/TestApp.h"

#include "AppConfig.h"
#include "MessageBox.h"
#include "ProjectDownload.h"
#include "SysUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

using e3d::FilesIn;
using e3d::LevelOneLines;
using e3d::kExplicitLittle;

enum class Family { CT, Tesk3D, Vura };

const char* NameOf(Family f)
{
    switch (f) {
    case Family::CT: return "CT project";
    case Family::Tesk3D: return "own viewer project";
    case Family::Vura: return "VURA project";
    }
    return "";
}

int Download(Family f, JOB3D_CONTEXT& job, IJob3DHost& host)
{
    switch (f) {
    case Family::CT: return DownloadCTProject(job, host);
    case Family::Tesk3D: return DownloadTesk3DProject(job, host);
    case Family::Vura: return DownloadVuraProject(job, host);
    }
    return -1;
}

const QByteArray kProjectDicom = "project as DICOM\n";
const QByteArray kProjectW3d = "project of the own viewer\n";
const QByteArray kProjectXml = "<project of=\"VURA\"/>\n";
const QString kSeriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.3.1.9");

// Every file below folder, relative, sorted.
QStringList AllFiles(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        out << base.relativeFilePath(it.next());
    out.sort();
    return out;
}

class ProjectDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        InitLangKind(2);
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        ForgetLastNetworkShare();
        store = home.filePath(QStringLiteral("store"));
        tempDown = home.filePath(QStringLiteral("TempDown"));
    }
    void TearDown() override
    {
        tz::SetMessageBoxRecording(false);
        ForgetLastNetworkShare();
    }

    // The study's CT volume in root (storage "0" by default), FILE_PATH "P1\20240301\CT\".
    ctseries::Volume Volume(bool lossy = false, int slices = 4) const
    {
        ctseries::Volume s;
        s.root = store;
        s.lossy = lossy;
        s.slices = slices;
        return s;
    }

    // The project row of the study in PRJ, its files (.dcm, .w3d, .xml) in root.
    IMAGE_TABLE Project(Family f, const QString& root) const
    {
        IMAGE_TABLE p;
        p.STUDY_UID = ctseries::Volume().studyUid;
        p.SERIES_UID = kSeriesUid;
        p.SOPINSTANCE_UID = kSeriesUid + QStringLiteral(".1");
        p.PATIENT_ID = QStringLiteral("P1");
        p.FILE_PATH = QStringLiteral("P1\\20240301\\PRJ\\");
        p.FILE_NAME = f == Family::Vura ? QStringLiteral("PRJ_1.xml") : QStringLiteral("PRJ_1.dcm");
        p.STORAGE_NUM = QStringLiteral("0");
        p.TYPE_CODE = QStringLiteral("02");
        p.TYPE_CODE_SUB = QStringLiteral("00");
        p.IMAGE_NUM = QStringLiteral("1");
        const QString folder = root + QStringLiteral("/P1/20240301/PRJ/");
        EXPECT_TRUE(e3d::PutFile(folder + QStringLiteral("PRJ_1.dcm"), kProjectDicom));
        EXPECT_TRUE(e3d::PutFile(folder + QStringLiteral("PRJ_1.w3d"), kProjectW3d));
        EXPECT_TRUE(e3d::PutFile(folder + QStringLiteral("PRJ_1.xml"), kProjectXml));
        return p;
    }

    // A project job as the project thread has it: the project record, and the panel's list holding another
    // study's CT, the project and then the study's CT.
    JOB3D_CONTEXT Job(Family f, const ctseries::Volume& s, int fileType = 0)
    {
        JOB3D_CONTEXT job = e3d::MakeJob(home.path(), store, fileType);
        job.image = Project(f, store);
        IMAGE_TABLE other = ctseries::Row(s);
        other.STUDY_UID = QStringLiteral("9.9.9");
        other.FILE_PATH = QStringLiteral("P1\\20230101\\CT\\");
        job.imageList = {other, job.image, ctseries::Row(s)};
        return job;
    }

    // Where a family puts the slices (below TempDown, native).
    QString Dest(Family f) const
    {
        return tempDown + (f == Family::Vura ? QStringLiteral("/P1/20240301/CT3D") : QStringLiteral("/P1/20240301/CT"));
    }
    // The project file a family places, and its bytes.
    QString PlacedProject(Family f) const
    {
        switch (f) {
        case Family::CT: return QStringLiteral("CT_1.dcm");
        case Family::Tesk3D: return QStringLiteral("CT_1.w3d");
        case Family::Vura: return kSeriesUid + QStringLiteral(".xml");
        }
        return QString();
    }
    static QByteArray ProjectBytes(Family f)
    {
        return f == Family::CT ? kProjectDicom : f == Family::Tesk3D ? kProjectW3d : kProjectXml;
    }
    static QStringList SliceNames(const ctseries::Volume& s, int count = -1)
    {
        QStringList out;
        for (int i = 0; i < (count < 0 ? s.slices : count); ++i)
            out << ctseries::SliceName(s, i);
        return out;
    }

    ProgramHome home;
    QString store;
    QString tempDown;
};

const Family kFamilies[] = {Family::CT, Family::Tesk3D, Family::Vura};

} // namespace

// Each family places its project file and the study's slices where its viewer looks, byte for byte, on a local and
// on a network store; nothing else lands there.
TEST_F(ProjectDownload, PlacesTheProjectAndTheSlicesPerFamily)
{
    const ctseries::Volume s = Volume();
    ASSERT_EQ(ctseries::Make(s), QString());
    for (Family f : kFamilies)
        for (int fileType : {0, 1}) {
            SCOPED_TRACE(QStringLiteral("%1, FILE_TYPE %2").arg(QLatin1String(NameOf(f))).arg(fileType).toStdString());
            QDir(tempDown).removeRecursively();
            JOB3D_CONTEXT job = Job(f, s, fileType);
            e3d::RecordingHost host;
            ASSERT_EQ(Download(f, job, host), 1) << host.m_log.join('\n').toStdString();
            EXPECT_TRUE(host.m_boxes.empty());
            EXPECT_TRUE(LevelOneLines(host.m_log).isEmpty()) << host.m_log.join('\n').toStdString();
            EXPECT_EQ(host.m_range, s.slices);
            EXPECT_EQ(host.m_pos, s.slices - 1);
            EXPECT_EQ(host.m_posCalls, s.slices);

            QStringList expected = SliceNames(s) << PlacedProject(f);
            expected.sort();
            EXPECT_EQ(FilesIn(Dest(f)), expected);
            for (int i = 0; i < s.slices; ++i)
                EXPECT_EQ(e3d::FileBytes(Dest(f) + QLatin1Char('/') + ctseries::SliceName(s, i)),
                          ctseries::Bytes(ctseries::SlicePath(s, i)))
                    << i;
            EXPECT_EQ(e3d::FileBytes(Dest(f) + QLatin1Char('/') + PlacedProject(f)), ProjectBytes(f));
            // Only the one folder below TempDown.
            QStringList all = AllFiles(tempDown);
            QStringList rel;
            for (const QString& name : expected)
                rel << QDir(tempDown).relativeFilePath(Dest(f) + QLatin1Char('/') + name);
            rel.sort();
            EXPECT_EQ(all, rel);
        }
}

// The own viewer's project is the .w3d file beside the row's DICOM file: the row's extension is compared without
// regard to case, the name keeps its own case, and a folder whose name holds ".dcm" stays as it is.
TEST_F(ProjectDownload, OwnViewerProjectIsTheW3dBesideTheRowsFile)
{
    struct Case {
        QString filePath;
        QString fileName;
        QString stored;  // the .w3d file in the store, relative to its root
    };
    const Case cases[] = {
        {QStringLiteral("P1\\20240301\\PRJ\\"), QStringLiteral("Prj_Mixed.DCM"),
         QStringLiteral("P1/20240301/PRJ/Prj_Mixed.w3d")},
        {QStringLiteral("P1\\20240301\\PRJ.dcm\\"), QStringLiteral("x.dcm"),
         QStringLiteral("P1/20240301/PRJ.dcm/x.w3d")},
        {QStringLiteral("P1\\20240301\\PRJ\\"), QStringLiteral("y.w3d"), QStringLiteral("P1/20240301/PRJ/y.w3d")},
    };
    const ctseries::Volume s = Volume(false, 2);
    ASSERT_EQ(ctseries::Make(s), QString());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        const QByteArray bytes = "w3d number " + QByteArray::number(n++);
        ASSERT_TRUE(e3d::PutFile(store + QLatin1Char('/') + c.stored, bytes));
        JOB3D_CONTEXT job = Job(Family::Tesk3D, s);
        job.image.FILE_PATH = c.filePath;
        job.image.FILE_NAME = c.fileName;
        e3d::RecordingHost host;
        ASSERT_EQ(DownloadTesk3DProject(job, host), 1) << host.m_log.join('\n').toStdString();
        EXPECT_EQ(e3d::FileBytes(Dest(Family::Tesk3D) + QStringLiteral("/CT_1.w3d")), bytes);
    }
}

// Before a download TempDown loses the earlier viewers' top-level files of the family's kinds and the working
// download folder is emptied; the screenshots the output watcher has not taken in yet (top-level *.bmp, the
// PatientInfo.ini, and *.tif / *.png in the download folders) stay while they lie in the viewers' own folder.
TEST_F(ProjectDownload, TempDownIsClearedButUnimportedScreenshotsStay)
{
    const ctseries::Volume s = Volume(false, 2);
    ASSERT_EQ(ctseries::Make(s), QString());
    const QStringList before{QStringLiteral("a.dcm"),        QStringLiteral("b.txt"),
                             QStringLiteral("c.TXT"),        QStringLiteral("d.tif"),
                             QStringLiteral("e.png"),        QStringLiteral("f.xml"),
                             QStringLiteral("shot1.bmp"),    QStringLiteral("SHOT2.BMP"),
                             QStringLiteral("PatientInfo.ini"), QStringLiteral("other.ini"),
                             QStringLiteral("g.trd"),        QStringLiteral("P0/old/x.dcm"),
                             QStringLiteral("P0/old/cap.tif"), QStringLiteral("P0/old/cap2.PNG"),
                             QStringLiteral("P0/old/y.txt"), QStringLiteral("P0/old/z.bmp"),
                             QStringLiteral("P0/deeper/down/cap3.png")};
    const QStringList workBefore{QStringLiteral("w.dcm"), QStringLiteral("w.bmp"), QStringLiteral("PatientInfo.ini"),
                                 QStringLiteral("sub/z.tif")};
    struct Case {
        Family family;
        int fileType;
        QStringList after;      // below the program's TempDown, the download's own folder aside
        bool workEmptied;       // the image path's TempDown (FILE_TYPE 0) lost everything
    };
    const QStringList watcherKeeps{QStringLiteral("P0/deeper/down/cap3.png"), QStringLiteral("P0/old/cap.tif"),
                                   QStringLiteral("P0/old/cap2.PNG"), QStringLiteral("PatientInfo.ini"),
                                   QStringLiteral("SHOT2.BMP"), QStringLiteral("shot1.bmp")};
    auto without = [&](const QStringList& gone) {
        QStringList out;
        for (const QString& f : before)
            if (!gone.contains(f))
                out << f;
        out.sort();
        return out;
    };
    const QStringList scriptKinds{QStringLiteral("a.dcm"), QStringLiteral("b.txt"), QStringLiteral("c.TXT")};
    const QStringList vuraKinds{QStringLiteral("a.dcm"), QStringLiteral("d.tif"), QStringLiteral("e.png"),
                                QStringLiteral("f.xml")};
    const Case cases[] = {
        {Family::CT, 1, watcherKeeps, false},
        {Family::Tesk3D, 1, watcherKeeps, false},
        {Family::Vura, 1, watcherKeeps, false},
        {Family::CT, 0, without(scriptKinds), true},
        {Family::Tesk3D, 0, without(scriptKinds), true},
        {Family::Vura, 0, without(vuraKinds), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, FILE_TYPE %2").arg(QLatin1String(NameOf(c.family))).arg(c.fileType).toStdString());
        QDir(tempDown).removeRecursively();
        const QString work = store + QStringLiteral("/TempDown");
        QDir(work).removeRecursively();
        for (const QString& f : before)
            ASSERT_TRUE(e3d::PutFile(tempDown + QLatin1Char('/') + f, "x"));
        ASSERT_TRUE(QDir().mkpath(tempDown + QStringLiteral("/P0/empty")));
        for (const QString& f : workBefore)
            ASSERT_TRUE(e3d::PutFile(work + QLatin1Char('/') + f, "w"));
        JOB3D_CONTEXT job = Job(c.family, s, c.fileType);
        e3d::RecordingHost host;
        ASSERT_EQ(Download(c.family, job, host), 1) << host.m_log.join('\n').toStdString();

        QStringList left;
        for (const QString& f : AllFiles(tempDown))
            if (!f.startsWith(QLatin1String("P1/")))
                left << f;
        EXPECT_EQ(left, c.after);
        // The emptied folders go with their content; those holding a kept file stay.
        EXPECT_EQ(QDir(tempDown + QStringLiteral("/P0/empty")).exists(), c.fileType == 0);
        EXPECT_TRUE(QDir(tempDown + QStringLiteral("/P0/deeper/down")).exists());
        if (c.workEmptied) {
            EXPECT_TRUE(QDir(work).exists());
            EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        }
        // The download itself is all there.
        EXPECT_EQ(e3d::FileBytes(Dest(c.family) + QLatin1Char('/') + PlacedProject(c.family)), ProjectBytes(c.family));
    }
}

// A CT-project download leaves the slices already in place as they are (an earlier download of the same CT on a
// local store); the own viewer and the VURA module are given every slice afresh. The project file is always new.
TEST_F(ProjectDownload, SlicesAlreadyThereAreSkippedOnlyForTheScriptViewers)
{
    const ctseries::Volume s = Volume(false, 3);
    ASSERT_EQ(ctseries::Make(s), QString());
    struct Case {
        Family family;
        bool staleStays;
    };
    for (const Case& c : {Case{Family::CT, true}, Case{Family::Tesk3D, false}, Case{Family::Vura, false}}) {
        SCOPED_TRACE(NameOf(c.family));
        QDir(tempDown).removeRecursively();
        const QString stale = Dest(c.family) + QLatin1Char('/') + ctseries::SliceName(s, 1);
        ASSERT_TRUE(e3d::PutFile(stale, "stale slice"));
        ASSERT_TRUE(e3d::PutFile(Dest(c.family) + QLatin1Char('/') + PlacedProject(c.family), "stale project"));
        ASSERT_TRUE(e3d::PutFile(Dest(c.family) + QStringLiteral("/extra.dcm"), "extra"));
        JOB3D_CONTEXT job = Job(c.family, s, 0);
        e3d::RecordingHost host;
        ASSERT_EQ(Download(c.family, job, host), 1) << host.m_log.join('\n').toStdString();
        EXPECT_EQ(e3d::FileBytes(stale),
                  c.staleStays ? QByteArray("stale slice") : ctseries::Bytes(ctseries::SlicePath(s, 1)));
        EXPECT_EQ(e3d::FileBytes(Dest(c.family) + QLatin1Char('/') + ctseries::SliceName(s, 0)),
                  ctseries::Bytes(ctseries::SlicePath(s, 0)));
        EXPECT_EQ(e3d::FileBytes(Dest(c.family) + QLatin1Char('/') + PlacedProject(c.family)), ProjectBytes(c.family));
        // Only the own viewer's download clears the folder of other files first.
        EXPECT_EQ(QFile::exists(Dest(c.family) + QStringLiteral("/extra.dcm")), c.family != Family::Tesk3D);
    }
}

// No CT row of the project's study in the panel's list: TempDown is cleared all the same, the (19,0) box titled
// (19,1), nothing placed, 0.
TEST_F(ProjectDownload, NoCtRowOfTheStudyFails)
{
    const ctseries::Volume s = Volume(false, 2);
    ASSERT_EQ(ctseries::Make(s), QString());
    for (Family f : kFamilies)
        for (int fileType : {0, 1}) {
            SCOPED_TRACE(QStringLiteral("%1, FILE_TYPE %2").arg(QLatin1String(NameOf(f))).arg(fileType).toStdString());
            QDir(tempDown).removeRecursively();
            ASSERT_TRUE(e3d::PutFile(tempDown + QStringLiteral("/old.dcm"), "x"));
            ASSERT_TRUE(e3d::PutFile(tempDown + QStringLiteral("/P9/old.dcm"), "x"));
            JOB3D_CONTEXT job = Job(f, s, fileType);
            // Another study's CT and the project only.
            job.imageList.pop_back();
            e3d::RecordingHost host;
            EXPECT_EQ(Download(f, job, host), 0);
            ASSERT_EQ(host.m_boxes.size(), 1u);
            EXPECT_EQ(host.m_boxes[0].text, GetMultiString(19, 0));
            EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(19, 1));
            const QStringList errors = LevelOneLines(host.m_log);
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(QLatin1String("no CT volume"))) << errors[0].toStdString();
            EXPECT_FALSE(QFile::exists(tempDown + QStringLiteral("/old.dcm")));
            EXPECT_EQ(QFile::exists(tempDown + QStringLiteral("/P9/old.dcm")), fileType == 0);
            EXPECT_FALSE(QDir(tempDown + QStringLiteral("/P1")).exists());
            EXPECT_EQ(host.m_posCalls, 0);
        }
}

// Cancel is looked at before each slice: later slices are not placed and the result is 1 (the caller then launches
// nothing).
TEST_F(ProjectDownload, CancelStopsBeforeTheNextSlice)
{
    const ctseries::Volume s = Volume(false, 4);
    ASSERT_EQ(ctseries::Make(s), QString());
    for (Family f : kFamilies) {
        SCOPED_TRACE(NameOf(f));
        QDir(tempDown).removeRecursively();
        JOB3D_CONTEXT job = Job(f, s, 1);
        e3d::RecordingHost host;
        host.m_cancelAtPos = 1;
        EXPECT_EQ(Download(f, job, host), 1);
        EXPECT_EQ(host.m_pos, 1);
        QStringList expected = SliceNames(s, 2) << PlacedProject(f);
        expected.sort();
        EXPECT_EQ(FilesIn(Dest(f)), expected);
        EXPECT_TRUE(host.m_boxes.empty());

        QDir(tempDown).removeRecursively();
        JOB3D_CONTEXT again = Job(f, s, 1);
        e3d::RecordingHost early;
        early.m_cancel = 1;
        EXPECT_EQ(Download(f, again, early), 1);
        EXPECT_EQ(early.m_posCalls, 0);
        EXPECT_EQ(FilesIn(Dest(f)), QStringList{PlacedProject(f)});
    }
}

// A project whose CT was stored with lossy compression: the script viewers and the own viewer get every slice
// decoded and written uncompressed with the pixels the toolkit's own decoder gives; the VURA module gets the stored
// files as they are.
TEST_F(ProjectDownload, LossyProjectCtIsWrittenUncompressed)
{
    const ctseries::Volume s = Volume(true, 3);
    ASSERT_EQ(ctseries::Make(s), QString());
    ASSERT_TRUE(DumpTags(ctseries::SlicePath(s, 0))[QStringLiteral("(0002,0010)")].contains(
        QLatin1String("JPEGExtended")));
    QTemporaryDir refs;
    for (int i = 0; i < s.slices; ++i) {
        const ToolResult r = RunTool(QStringLiteral("dcmdjpeg"),
                                     {ctseries::SlicePath(s, i), refs.filePath(QStringLiteral("ref%1.dcm").arg(i))});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
    }
    static const char* script =
        "import sys, json, warnings, numpy as np, pydicom\n"
        "warnings.simplefilter('ignore')\n"
        "out = []\n"
        "for path, ref in zip(sys.argv[1::2], sys.argv[2::2]):\n"
        "    ds = pydicom.dcmread(path); r = pydicom.dcmread(ref)\n"
        "    out.append({'ts': str(ds.file_meta.TransferSyntaxUID),\n"
        "                'same': bool(np.array_equal(ds.pixel_array, r.pixel_array)),\n"
        "                'sop': str(ds.SOPInstanceUID) == str(r.SOPInstanceUID)})\n"
        "print(json.dumps(out))\n";
    for (Family f : kFamilies)
        for (int fileType : {0, 1}) {
            SCOPED_TRACE(QStringLiteral("%1, FILE_TYPE %2").arg(QLatin1String(NameOf(f))).arg(fileType).toStdString());
            QDir(tempDown).removeRecursively();
            JOB3D_CONTEXT job = Job(f, s, fileType);
            e3d::RecordingHost host;
            ASSERT_EQ(Download(f, job, host), 1) << host.m_log.join('\n').toStdString();
            EXPECT_TRUE(LevelOneLines(host.m_log).isEmpty());
            if (f == Family::Vura) {
                for (int i = 0; i < s.slices; ++i)
                    EXPECT_EQ(e3d::FileBytes(Dest(f) + QLatin1Char('/') + ctseries::SliceName(s, i)),
                              ctseries::Bytes(ctseries::SlicePath(s, i)));
                continue;
            }
            QStringList args;
            for (int i = 0; i < s.slices; ++i)
                args << Dest(f) + QLatin1Char('/') + ctseries::SliceName(s, i)
                     << refs.filePath(QStringLiteral("ref%1.dcm").arg(i));
            const ToolResult r = Python(QString::fromLatin1(script), args);
            ASSERT_EQ(r.code, 0) << r.out.toStdString();
            const QJsonArray back = QJsonDocument::fromJson(r.out.split('\n', Qt::SkipEmptyParts).last().toUtf8()).array();
            ASSERT_EQ(back.size(), s.slices);
            for (int i = 0; i < s.slices; ++i) {
                SCOPED_TRACE(i);
                const QJsonObject o = back[i].toObject();
                EXPECT_EQ(o["ts"].toString(), kExplicitLittle);
                EXPECT_TRUE(o["same"].toBool());
                EXPECT_TRUE(o["sop"].toBool());
                EXPECT_TRUE(DumpTags(args[2 * i])[QStringLiteral("(0002,0010)")].contains(
                    QLatin1String("=LittleEndianExplicit")));
            }
            // Only the slices and the project: no work copy left behind.
            QStringList expected = SliceNames(s) << PlacedProject(f);
            expected.sort();
            EXPECT_EQ(FilesIn(Dest(f)), expected);
        }
}

// Each row is read from its own storage, found by its STORAGE_NO and not by its place in the storage list: a CT on
// storage "1" listed second after "5", and a project on a share while its CT lies in the main store.
TEST_F(ProjectDownload, EachRowIsReadFromTheStorageItNames)
{
    EnvVar shares("TESK_ZIRURE_SHARES", home.filePath(QStringLiteral("mnt")));
    const QString one = home.filePath(QStringLiteral("mnt/s1.invalid/a"));
    const QString five = home.filePath(QStringLiteral("mnt/s5.invalid/e"));
    // The real volume on storage "1" and in the main store; a decoy with other pixels on storage "5".
    ctseries::Volume real = Volume(false, 3);
    for (const QString& root : {one, store}) {
        real.root = root;
        ASSERT_EQ(ctseries::Make(real), QString());
    }
    ctseries::Volume decoy = Volume(false, 3);
    decoy.root = five;
    decoy.size = 32;
    ASSERT_EQ(ctseries::Make(decoy), QString());
    for (const QString& root : {one, five})
        Project(Family::CT, root);
    ASSERT_TRUE(e3d::PutFile(five + QStringLiteral("/P1/20240301/PRJ/PRJ_1.dcm"), "project on five"));
    ASSERT_TRUE(e3d::PutFile(five + QStringLiteral("/P1/20240301/PRJ/PRJ_1.w3d"), "w3d on five"));
    ASSERT_TRUE(e3d::PutFile(five + QStringLiteral("/P1/20240301/PRJ/PRJ_1.xml"), "xml on five"));

    struct Case {
        const char* what;
        QString ctStorage, projectStorage;
        QString sliceRoot;  // where the slices must come from
        QByteArray project; // the bytes placed (empty: the family's own)
        QStringList connected;
    };
    const Case cases[] = {
        {"CT on storage 1, listed second", QStringLiteral("1"), QStringLiteral("0"), one, {},
         {QStringLiteral("N"), QStringLiteral("Y")}},
        {"project on storage 5, CT in the main store", QStringLiteral("0"), QStringLiteral("5"), store, "on five",
         {QStringLiteral("Y"), QStringLiteral("N")}},
    };
    for (Family f : kFamilies)
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(NameOf(f)), QLatin1String(c.what)).toStdString());
            ForgetLastNetworkShare();
            QDir(tempDown).removeRecursively();
            real.root = store;
            JOB3D_CONTEXT job = Job(f, real, 1);
            job.store.storageNo = {QStringLiteral("5"), QStringLiteral("1")};
            job.store.storageNickname = {QStringLiteral("Five"), QStringLiteral("One")};
            job.store.storagePath = {QStringLiteral("\\\\s5.invalid\\e"), QStringLiteral("\\\\s1.invalid\\a")};
            job.store.storageID = {QStringLiteral("u5"), QStringLiteral("u1")};
            job.store.storagePwd = {QStringLiteral("p5"), QStringLiteral("p1")};
            job.store.storageLocalPath = {QStringLiteral("L5"), QStringLiteral("L1")};
            job.store.storageConnected = {QStringLiteral("N"), QStringLiteral("N")};
            job.imageList.back().STORAGE_NUM = c.ctStorage;
            job.image.STORAGE_NUM = c.projectStorage;
            e3d::RecordingHost host;
            ASSERT_EQ(Download(f, job, host), 1) << host.m_log.join('\n').toStdString();
            EXPECT_TRUE(host.m_boxes.empty());
            real.root = c.sliceRoot;
            for (int i = 0; i < real.slices; ++i)
                EXPECT_EQ(e3d::FileBytes(Dest(f) + QLatin1Char('/') + ctseries::SliceName(real, i)),
                          ctseries::Bytes(ctseries::SlicePath(real, i)))
                    << i;
            const QByteArray placed = e3d::FileBytes(Dest(f) + QLatin1Char('/') + PlacedProject(f));
            if (c.project.isEmpty())
                EXPECT_EQ(placed, ProjectBytes(f));
            else
                EXPECT_TRUE(placed.endsWith("on five")) << placed.toStdString();
            EXPECT_EQ(job.store.storageConnected, c.connected);
        }
}

// A share that cannot be connected shows its "[NFS]" box alone; an unknown storage number, a folder or name of a
// row that would lead outside its folder, a missing project file or slice each fail with the (19,0) box and one
// level-1 line, and nothing is written outside TempDown.
TEST_F(ProjectDownload, FailuresShowTheirBoxAndGiveZero)
{
    struct Case {
        const char* what;
        Family family;
        int fileType;
        std::function<void(const ctseries::Volume&, JOB3D_CONTEXT&)> spoil;
        const char* reason;   // in the level-1 line
        bool projectPlaced;   // the project file reached TempDown before the failure
    };
    auto ctRow = [](JOB3D_CONTEXT& job) -> IMAGE_TABLE& { return job.imageList.back(); };
    auto missingSlice = [](const ctseries::Volume& s, JOB3D_CONTEXT&) {
        ASSERT_TRUE(QFile::remove(ctseries::SlicePath(s, 2)));
    };
    auto missingProject = [this](const ctseries::Volume&, JOB3D_CONTEXT&) {
        for (const char* ext : {".dcm", ".w3d", ".xml"})
            ASSERT_TRUE(QFile::remove(store + QStringLiteral("/P1/20240301/PRJ/PRJ_1") + QLatin1String(ext)));
    };
    std::vector<Case> cases;
    for (Family f : kFamilies) {
        cases.push_back({"climbing project folder", f, 0,
                         [](const ctseries::Volume&, JOB3D_CONTEXT& j) {
                             j.image.FILE_PATH = QStringLiteral("P1\\..\\..\\x\\");
                         },
                         "leads outside", false});
        cases.push_back({"absolute CT folder", f, 1,
                         [ctRow](const ctseries::Volume&, JOB3D_CONTEXT& j) {
                             ctRow(j).FILE_PATH = QStringLiteral("/etc/");
                         },
                         "leads outside", false});
        cases.push_back({"project name with a folder", f, 0,
                         [](const ctseries::Volume&, JOB3D_CONTEXT& j) {
                             j.image.FILE_NAME = QStringLiteral("..\\PRJ_1.dcm");
                         },
                         "no single name", false});
        cases.push_back({"CT name with a folder", f, 1,
                         [ctRow](const ctseries::Volume&, JOB3D_CONTEXT& j) {
                             ctRow(j).FILE_NAME = QStringLiteral("../CT_1");
                         },
                         "no single name", false});
        cases.push_back({"unknown storage", f, 0,
                         [ctRow](const ctseries::Volume&, JOB3D_CONTEXT& j) {
                             ctRow(j).STORAGE_NUM = QStringLiteral("7");
                         },
                         "no storage numbered \"7\"", false});
        cases.push_back({"missing slice, local", f, 0, missingSlice,
                         f == Family::Vura ? "cannot copy" : "slice 2 is missing", f != Family::Vura});
        cases.push_back({"missing slice, network", f, 1, missingSlice,
                         f == Family::Vura ? "cannot copy" : "slice 2 is missing", f != Family::Vura});
        cases.push_back({"missing project file", f, 1, missingProject, "cannot copy the project", false});
    }
    cases.push_back({"VURA series UID with a folder", Family::Vura, 0,
                     [](const ctseries::Volume&, JOB3D_CONTEXT& j) { j.image.SERIES_UID = QStringLiteral("../up"); },
                     "no single name", false});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1: %2").arg(QLatin1String(NameOf(c.family)), QLatin1String(c.what)).toStdString());
        store = home.filePath(QStringLiteral("store%1").arg(n++));
        QDir(tempDown).removeRecursively();
        const ctseries::Volume s = Volume(false, 3);
        ASSERT_EQ(ctseries::Make(s), QString());
        JOB3D_CONTEXT job = Job(c.family, s, c.fileType);
        c.spoil(s, job);
        e3d::RecordingHost host;
        EXPECT_EQ(Download(c.family, job, host), 0);
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, GetMultiString(19, 0));
        EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(19, 1));
        const QStringList errors = LevelOneLines(host.m_log);
        ASSERT_EQ(errors.size(), 1) << host.m_log.join('\n').toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.reason))) << errors[0].toStdString();
        EXPECT_EQ(QFile::exists(Dest(c.family) + QLatin1Char('/') + PlacedProject(c.family)), c.projectPlaced);
        EXPECT_FALSE(QDir(home.filePath(QStringLiteral("x"))).exists());
        EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("up.xml"))));
        EXPECT_FALSE(QFile::exists(tempDown + QStringLiteral("/PRJ_1.dcm")));
    }

    // A share that cannot be connected: its own box, nothing else.
    for (Family f : kFamilies) {
        SCOPED_TRACE(NameOf(f));
        const ctseries::Volume s = Volume(false, 2);
        ASSERT_EQ(ctseries::Make(s), QString());
        JOB3D_CONTEXT job = Job(f, s, 1);
        job.store.storageNo = {QStringLiteral("1")};
        job.store.storageNickname = {QStringLiteral("One")};
        job.store.storagePath = {QStringLiteral("\\\\nowhere.invalid\\a")};
        job.store.storageID = {QStringLiteral("u")};
        job.store.storagePwd = {QStringLiteral("p")};
        job.store.storageLocalPath = {QStringLiteral("L")};
        job.store.storageConnected = {QStringLiteral("N")};
        job.image.STORAGE_NUM = QStringLiteral("1");
        e3d::RecordingHost host;
        EXPECT_EQ(Download(f, job, host), 0);
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, job.store.ShareFailureText(0));
        EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(20, 3));
        EXPECT_FALSE(QDir(Dest(f)).exists());
    }
}
