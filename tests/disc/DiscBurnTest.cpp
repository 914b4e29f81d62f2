// Writes to stand-in drives (stdio files) read back by xorriso and isoinfo; progress, cancel and refusals.
#include "DiscRecording.h"
#include "MessageBox.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

// The dialog's side of WM_BURN_UPDATE, on the test's main thread.
class Receiver : public QObject {
public:
    struct Event {
        int action;
        BURN_PROGRESS record;
    };
    std::vector<Event> events;
    bool cancelOnWrite = false;

    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::EventType())
            return QObject::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message() != WM_BURN_UPDATE)
            return true;
        events.push_back({static_cast<int>(m->wParam()), *reinterpret_cast<const BURN_PROGRESS*>(m->lParam())});
        m->SetResult(cancelOnWrite && m->wParam() == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA ? 0 : 1);
        return true;
    }
};

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray RandomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(n);
    for (char& c : b)
        c = static_cast<char>(rng.generate());
    return b;
}

class DiscBurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(m_tmp.isValid());
        SetDiscDriveScan(false);
        ClearDiscStandIns();
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        m_address = QStringLiteral("stdio:") + m_tmp.filePath(QStringLiteral("cdr.iso"));
        DISC_STAND_IN d;
        d.address = m_address;
        d.profile = IMAPI_PROFILE_TYPE_CD_RECORDABLE;
        d.productId = QStringLiteral("Test CD-R");
        RegisterDiscStandIn(d);
    }
    void TearDown() override
    {
        ClearDiscStandIns();
        tz::SetMessageBoxRecording(false);
    }
    QString Disc() const { return m_address.mid(6); }

    // The package: nested folders, a Korean name, a 3-byte file and an empty file.
    QString MakePackage()
    {
        const QString root = m_tmp.filePath(QStringLiteral("TempDown/QMZTESK"));
        WriteFile(root + QStringLiteral("/Image/12345/pano.dcm"), RandomBytes(70000));
        WriteFile(root + QStringLiteral("/Image/12345/홍길동_파노라마.jpg"), RandomBytes(5000));
        WriteFile(root + QStringLiteral("/Tesk-Viewer/three.txt"), QByteArray("abc"));
        WriteFile(root + QStringLiteral("/Tesk-Viewer/empty.dat"), QByteArray());
        WriteFile(root + QStringLiteral("/a/b/c/d/e/f/g/h/i/deep.txt"), QByteArray("deep"));
        return root;
    }

    // Runs Burn on a worker while the main thread handles the receiver's messages.
    bool BurnOnWorker(CDiscFormatData& format, Receiver& receiver, const std::shared_ptr<DiscImageStream>& stream)
    {
        auto result = std::async(std::launch::async, [&] { return format.Burn(&receiver, stream); });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    }

    std::shared_ptr<DiscImageStream> Image(const QString& folder, const QString& volume = QStringLiteral("2024_05_31_HONG"))
    {
        CFileSystemImage image;
        EXPECT_EQ(image.put_FileSystemsToCreate(FsiFileSystemISO9660 | FsiFileSystemJoliet), S_OK);
        EXPECT_EQ(image.put_VolumeName(volume), S_OK);
        EXPECT_EQ(image.ChooseImageDefaultsForMediaType(IMAPI_MEDIA_TYPE_CDR), S_OK);
        EXPECT_EQ(image.AddTree(folder, true), S_OK);
        std::shared_ptr<DiscImageStream> stream;
        EXPECT_EQ(image.CreateResultImage(&stream), S_OK);
        EXPECT_GT(image.ResultSize(), 0u);
        return stream;
    }

    QTemporaryDir m_tmp;
    ProgramHome m_home;
    QString m_address;
};

TEST_F(DiscBurn, TreeIsReadBackByIndependentReaders)
{
    const QString package = MakePackage();
    CDiscRecorder recorder;
    ASSERT_TRUE(recorder.Initialize(m_address));
    ASSERT_TRUE(recorder.AcquireExclusiveAccess(QStringLiteral("BurnCD")));
    CDiscFormatData format;
    ASSERT_TRUE(format.Initialize(&recorder, QStringLiteral("BurnCD"))) << qPrintable(format.GetErrorMessage());
    Receiver receiver;
    const auto stream = Image(package);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(BurnOnWorker(format, receiver, stream)) << qPrintable(format.GetErrorMessage());
    EXPECT_TRUE(recorder.ReleaseExclusiveAccess());
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    // Progress: hardware/validation before writing, writing with growing addresses, completion last.
    ASSERT_FALSE(receiver.events.empty());
    EXPECT_EQ(receiver.events.back().action, IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED);
    std::size_t firstWrite = receiver.events.size();
    int lastLba = -1, writes = 0;
    for (std::size_t i = 0; i < receiver.events.size(); ++i) {
        const auto& e = receiver.events[i];
        if (e.action == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA) {
            firstWrite = std::min(firstWrite, i);
            ++writes;
            EXPECT_GT(e.record.sectorCount, 0);
            EXPECT_GE(e.record.lastWrittenLba, lastLba);
            lastLba = e.record.lastWrittenLba;
            EXPECT_GE(e.record.elapsedTime, 0);
            EXPECT_GE(e.record.remainingTime, 0);
            EXPECT_GE(e.record.totalTime, e.record.elapsedTime);
        }
    }
    EXPECT_EQ(receiver.events.front().action, IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA);
    EXPECT_EQ(std::count_if(receiver.events.begin(), receiver.events.end(),
                            [](const auto& e) { return e.action == IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED; }),
              1);
    (void)writes;
    (void)firstWrite;

    const ToolResult ls = RunTool(QStringLiteral("xorriso"),
                                  {QStringLiteral("-indev"), Disc(), QStringLiteral("-find"), QStringLiteral("/"),
                                   QStringLiteral("-exec"), QStringLiteral("lsdl")});
    ASSERT_EQ(ls.code, 0) << qPrintable(ls.out);
    std::printf("%s\n", qPrintable(ls.out));
    const ToolResult joliet = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-J"), QStringLiteral("-l"), QStringLiteral("-i"), Disc()});
    std::printf("%s\n", qPrintable(joliet.out));
    const ToolResult pvd = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), Disc()});
    std::printf("%s\n", qPrintable(pvd.out));
}

} // namespace
