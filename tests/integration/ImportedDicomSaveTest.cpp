// An imported DICOM file written under its final name and sent to storage node 0 (storescp on a loopback port) from
// the real main window: the switch, the name, the study date and time, the name's character set by interface
// language, the TempDown folder of a client, and a source that cannot be read.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppConfig.h"
#include "CaptureHandOuts.h"
#include "IniFile.h"
#include "Paths.h"
#include "ImageSettings.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"
#include "common/ViewJobs.h"

#include <QDirIterator>
#include <QRegularExpression>

namespace {
using namespace e2e;

QStringList Received(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// pydicom's reading of a file: charset, name (decoded by the file's own charset), study date and time, SOP UID.
QStringList Read(const QString& file)
{
    const ToolResult r = Python(QStringLiteral(
        "import sys, pydicom\n"
        "d = pydicom.dcmread(sys.argv[1])\n"
        "print(d.get('SpecificCharacterSet', '-'))\n"
        "print(str(d.PatientName))\n"
        "print(d.get('StudyDate', '-'))\n"
        "print(d.get('StudyTime', '-'))\n"
        "print(d.SOPInstanceUID)\n"), {file});
    return r.code == 0 ? r.out.trimmed().split('\n') : QStringList{QStringLiteral("<pydicom failed> ") + r.out};
}

struct SaveFixture {
    EndToEnd e;
    DicomPeer peer;
    QTemporaryDir received;
    QString withStudy, withoutStudy;

    ::testing::AssertionResult Build()
    {
        if (!e.bdb.ready)
            return ::testing::AssertionFailure() << "no scratch database";
        auto built = e.Build();
        if (!built)
            return built;
        if (!peer.Start("storescp", {"-od", received.path()}))
            return ::testing::AssertionFailure() << "storescp";
        CONFIG_INFO& cfg = e.view->m_Cfg;
        cfg.m_strDicomServerIP[0] = "127.0.0.1";
        cfg.m_nDicomServerPort[0] = peer.Port();
        cfg.m_strDicomServerAE[0] = "STORESCP";
        cfg.m_strDicomMyAE[0] = "TESKCLIENT";
        cfg.m_nAuthority = 1;
        // Two sources an import leaves: one with its study date and time, one without.
        QImage picture(320, 200, QImage::Format_Grayscale8);
        picture.fill(90);
        const QString jpeg = e.bdb.tdb.home() + "/shot.jpg";
        if (!picture.save(jpeg, "JPG", 90))
            return ::testing::AssertionFailure() << "picture";
        withStudy = e.bdb.tdb.home() + "/work/with.dcm";
        withoutStudy = e.bdb.tdb.home() + "/work/without.dcm";
        QDir().mkpath(e.bdb.tdb.home() + "/work");
        for (const QString& f : {withStudy, withoutStudy}) {
            auto made = MakeDicom(jpeg, f, "P1", f == withStudy ? "1.2.826.0.1.3680043.9.7777.501"
                                                                    : "1.2.826.0.1.3680043.9.7777.502", "DX");
            if (!made)
                return made;
        }
        QString out;
        if (!Run("dcmodify", {"-nb", "-ea", "(0008,0020)", "-ea", "(0008,0030)", withoutStudy}, &out))
            return ::testing::AssertionFailure() << out.toStdString();
        // As the imports leave them: uncompressed.
        for (const QString& f : {withStudy, withoutStudy})
            if (!Run("dcmdjpeg", {f, f}, &out))
                return ::testing::AssertionFailure() << out.toStdString();
        return ::testing::AssertionSuccess();
    }

    // What the peer received since the last call (pydicom's reading of each), the files taken away.
    QList<QStringList> TakeReceived(int expected = 1)
    {
        QStringList at;
        for (int i = 0; i < 600 && (at = Received(received.path())).size() < expected; ++i)
            QTest::qWait(50);
        QList<QStringList> out;
        for (const QString& file : at) {
            out << Read(file);
            QFile::remove(file);
        }
        return out;
    }

    void Language(const char* value)
    {
        tz::IniFile::WriteString(GetMainIniPath(), "LOCAL", kLanguageKey, QString::fromLatin1(value));
        tz::ImageSettings::Reload();
    }

    // A study date given on the way: today's, as the clock had it before or after the call.
    static bool IsToday(const QString& date, const QDate& before)
    {
        return date == before.toString("yyyyMMdd") || date == QDate::currentDate().toString("yyyyMMdd");
    }
};

TEST(ImportedDicomSave, WrittenUnderItsNameWithStudyAndCharsetAndSentToTheFirstNode)
{
    SaveFixture f;
    ASSERT_TRUE(f.Build());
    RecordBoxes boxes;
    const QString store = tz::ToNativePath(f.e.view->m_Cfg.m_strImagePath);

    // Not enabled: nothing is touched.
    EXPECT_TRUE(SaveImportedDicom(JobOf(f.e.view), f.withStudy, "ABC", 7, false, "Kim"));
    EXPECT_FALSE(QFileInfo::exists(store + "/ABC_0007.dcm"));

    const struct {
        const char* language;
        bool study;
        const char* charset;  // as pydicom reads it
        QString name;         // what pydicom reads
    } cases[] = {
        {"USA", true, "ISO_IR 192", QStringLiteral("홍^길동")},
        {"USA", false, "ISO_IR 192", QStringLiteral("홍^길동")},
        // The Korean interface writes its own set and leaves UTF-8 alone.
        {"KOREA", false, "['', 'ISO 2022 IR 149']", QString()},
        {"KOREA", true, "['', 'ISO 2022 IR 149']", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.study ? " with study" : " without study"));
        f.Language(c.language);
        const QString source = c.study ? f.withStudy : f.withoutStudy;
        const QDate before = QDate::currentDate();
        ASSERT_TRUE(SaveImportedDicom(JobOf(f.e.view), source, "ABC", 7, true, QStringLiteral("홍^길동")));
        const QString written = store + "/ABC_0007.dcm";
        ASSERT_TRUE(QFileInfo::exists(written));
        const QStringList mine = Read(written);
        ASSERT_EQ(mine.size(), 5) << mine.join('|').toStdString();
        EXPECT_EQ(mine[0], QString::fromLatin1(c.charset));
        if (!c.name.isEmpty())
            EXPECT_EQ(mine[1], c.name);
        if (c.study) {
            EXPECT_EQ(mine[2], "20240105");
            EXPECT_EQ(mine[3], "101500");
        } else {
            EXPECT_TRUE(f.IsToday(mine[2], before)) << mine[2].toStdString();
            EXPECT_TRUE(QRegularExpression("^\\d{6}$").match(mine[3]).hasMatch()) << mine[3].toStdString();
        }
        // The peer has what was written; the source stays.
        EXPECT_EQ(f.TakeReceived(), QList<QStringList>{mine});
        EXPECT_TRUE(QFileInfo::exists(source));
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(ImportedDicomSave, AClientWritesInTempDownAndABadSourceSendsNothing)
{
    SaveFixture f;
    ASSERT_TRUE(f.Build());
    RecordBoxes boxes;
    f.Language("USA");
    CONFIG_INFO& cfg = f.e.view->m_Cfg;
    cfg.m_nFileType = 1;
    const QString tempDown = tz::JoinPath(cfg.m_strAppPath, "TempDown");
    const QDate before = QDate::currentDate();
    ASSERT_TRUE(SaveImportedDicom(JobOf(f.e.view), f.withoutStudy, "CT9", 12, true, QString()));
    const QString written = tempDown + "/CT9_0012.dcm";
    ASSERT_TRUE(QFileInfo::exists(written));
    // Without a name given, the file's own stands, now in UTF-8.
    const QStringList mine = Read(written);
    ASSERT_EQ(mine.size(), 5) << mine.join('|').toStdString();
    EXPECT_EQ(mine[0], "ISO_IR 192");
    EXPECT_EQ(mine[1], "Test^Patient");
    EXPECT_TRUE(f.IsToday(mine[2], before)) << mine[2].toStdString();
    EXPECT_EQ(f.TakeReceived(), QList<QStringList>{mine});
    EXPECT_TRUE(QFileInfo::exists(f.withoutStudy));

    // A read-only file of an earlier save gives way to the new one.
    cfg.m_nFileType = 0;
    const QString store = tz::ToNativePath(cfg.m_strImagePath);
    ASSERT_TRUE(SaveImportedDicom(JobOf(f.e.view), f.withStudy, "ABC", 1, true, QString()));
    ASSERT_EQ(f.TakeReceived().size(), 1);
    QFile::setPermissions(store + "/ABC_0001.dcm", QFileDevice::ReadOwner);
    ASSERT_TRUE(SaveImportedDicom(JobOf(f.e.view), f.withoutStudy, "ABC", 1, true, QString()));
    const QStringList replaced = Read(store + "/ABC_0001.dcm");
    EXPECT_EQ(replaced.value(4), "1.2.826.0.1.3680043.9.7777.502");
    EXPECT_EQ(f.TakeReceived(), QList<QStringList>{replaced});

    // A source that is no DICOM file, or none at all: false, nothing sent, and the earlier file of that name is gone
    // rather than left to pass for this one.
    const QString broken = f.e.bdb.tdb.home() + "/work/broken.dcm";
    {
        QFile b(broken);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("not a DICOM file");
    }
    EXPECT_FALSE(SaveImportedDicom(JobOf(f.e.view), broken, "ABC", 1, true, QString()));
    EXPECT_FALSE(QFileInfo::exists(store + "/ABC_0001.dcm"));
    EXPECT_FALSE(SaveImportedDicom(JobOf(f.e.view), f.e.bdb.tdb.home() + "/work/missing.dcm", "ABC", 2, true, QString()));
    EXPECT_FALSE(QFileInfo::exists(store + "/ABC_0002.dcm"));
    // A prefix that would leave the folder writes nothing.
    EXPECT_FALSE(SaveImportedDicom(JobOf(f.e.view), f.withStudy, "../ABC", 3, true, QString()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(store).path() + "/ABC_0003.dcm"));
    QTest::qWait(300);
    EXPECT_TRUE(Received(f.received.path()).isEmpty());
    // Only the image object's own load failures were shown.
    ASSERT_EQ(boxes.calls().size(), 2u);
    for (const auto& c : boxes.calls())
        EXPECT_TRUE(c.text.startsWith("ErrCnt = ")) << c.text.toStdString();
}

} // namespace
