// Writes to stand-in drives (stdio files) read back by xorriso and isoinfo; progress, cancel and refusals.
#include "DiscRecording.h"
#include "MessageBox.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/SlowPipe.h"
#include "common/TestApp.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The dialog's side of WM_BURN_UPDATE, on the test's main thread.
class Receiver : public QObject {
public:
    // The record is a copy, because the message carries only a pointer to one that belongs to the
    // sender.
    struct Event {
        int action;
        BURN_PROGRESS record;
    };
    std::vector<Event> events;
    // When set, a writing-data event is answered with 0, which asks the burn to stop.
    bool cancelOnWrite = false;

    // Stores a burn update and answers it through SetResult, which the burning side reads as go on
    // (1) or cancel (0). Window messages of other kinds are swallowed without a result; ordinary
    // Qt events go to the base class.
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::EventType())
            return QObject::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message() != WM_BURN_UPDATE)
            return true;
        events.push_back({static_cast<int>(m->wParam()), *reinterpret_cast<const BURN_PROGRESS*>(m->lParam())});
        // The condition groups as (cancelOnWrite and writing data) ? 0 : 1. With the flag set, a
        // validating event still gets 1, so the cancel can only fall once data is being written.
        m->SetResult(cancelOnWrite && m->wParam() == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA ? 0 : 1);
        return true;
    }
};

// Creates the parent folders as needed. A failing ASSERT leaves only this function, which must
// return void for that reason; the calling test carries on with the failure recorded.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The length is also the seed, so a given length yields the same bytes on every run and two files
// of equal length have equal content.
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
    // Puts the process-wide state into a known condition before registering a CD-R backed by a
    // plain file. Boxes recorded by an earlier test are dropped, since the tests count them
    // exactly.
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
    // Strips the six characters of "stdio:", so "stdio:/tmp/cdr.iso" becomes "/tmp/cdr.iso". It
    // follows m_address, which a test may point at another drive.
    QString Disc() const { return m_address.mid(6); }

    // The package: nested folders, a Korean name, a 3-byte file and an empty file.
    QString MakePackage()
    {
        // The last folder name matters: with the base folder included it becomes the top entry on
        // the disc, which the readers look for.
        const QString root = m_tmp.filePath(QStringLiteral("TempDown/QMZTESK"));
        WriteFile(root + QStringLiteral("/Image/12345/pano.dcm"), RandomBytes(70000));
        WriteFile(root + QStringLiteral("/Image/12345/홍길동_파노라마.jpg"), RandomBytes(5000));
        WriteFile(root + QStringLiteral("/Tesk-Viewer/three.txt"), QByteArray("abc"));
        WriteFile(root + QStringLiteral("/Tesk-Viewer/empty.dat"), QByteArray());
        // Lies ten folders deep counting QMZTESK, more than the eight levels plain ISO 9660
        // allows, so deep trees are covered too.
        WriteFile(root + QStringLiteral("/a/b/c/d/e/f/g/h/i/deep.txt"), QByteArray("deep"));
        return root;
    }

    // Runs Burn on a worker while the main thread handles the receiver's messages.
    bool BurnOnWorker(CDiscFormatData& format, Receiver& receiver, const std::shared_ptr<DiscImageStream>& stream)
    {
        // Burn needs the receiver's answers, and the receiver lives on the main thread. Burning on
        // this thread, or waiting for the result without handling events, would leave those
        // messages unanswered. Capturing by reference is fine because the function does not return
        // before the worker is done.
        auto result = std::async(std::launch::async, [&] { return format.Burn(&receiver, stream); });
        // Waits at most 5 ms at a time, so progress messages are handled promptly between the
        // polls.
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    }

    // Builds an ISO 9660 and Joliet image of the folder, with the folder itself at the root. The
    // builder is local, so the returned stream is used after the builder is gone. Failures are
    // recorded with EXPECT, so the stream may be null when it reaches the caller.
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
        // Size in bytes of the most recent image only; each call overwrites it, so a test must
        // compare it before building another one.
        m_lastSize = static_cast<qint64>(image.ResultSize());
        return stream;
    }

    // Declared first and therefore destroyed last, after the other members.
    QTemporaryDir m_tmp;
    ProgramHome m_home;
    QString m_address;
    qint64 m_lastSize = 0;
};

TEST_F(DiscBurn, TreeIsReadBackByIndependentReaders)
{
    const QString package = MakePackage();
    CDiscRecorder recorder;
    ASSERT_TRUE(recorder.Initialize(m_address));
    // Access is taken before the format object is set up and given back after the burn. The other
    // burns in these tests run without this step.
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
    // Starts at the number of events, meaning none found, and std::min then keeps the earliest
    // index. If events 0 and 1 come before the first write, it ends up as 2.
    std::size_t firstWrite = receiver.events.size();
    // Starting at -1 lets a first address of 0 pass. Equal addresses in a row are accepted; only a
    // step backwards fails.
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
    // Together with the check on the last event, this rules out a completion reported earlier as
    // well.
    EXPECT_EQ(std::count_if(receiver.events.begin(), receiver.events.end(),
                            [](const auto& e) { return e.action == IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED; }),
              1);
    // Without a writing event the checks in the loop above would pass without having tested
    // anything.
    ASSERT_GT(writes, 0);
    ASSERT_LT(firstWrite, receiver.events.size());
    // Looks only at the events before the first write, so an initialisation reported later does
    // not count.
    const bool hardwareBefore = std::any_of(receiver.events.begin(), receiver.events.begin() + firstWrite, [](const auto& e) {
        return e.action == IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE;
    });
    EXPECT_TRUE(hardwareBefore);
    // Times belong to writing and finalization only. The other actions must carry a total of 0,
    // not a value left over from an earlier event.
    for (const auto& e : receiver.events) {
        if (e.action != IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA &&
            e.action != IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION) {
            EXPECT_EQ(e.record.totalTime, 0) << "action " << e.action;
        }
    }

    // The folder itself stands at the root; every file is there with its size.
    const ToolResult ls = RunTool(QStringLiteral("xorriso"),
                                  {QStringLiteral("-indev"), Disc(), QStringLiteral("-find"), QStringLiteral("/"),
                                   QStringLiteral("-exec"), QStringLiteral("lsdl")});
    ASSERT_EQ(ls.code, 0) << qPrintable(ls.out);
    EXPECT_TRUE(ls.out.contains(QStringLiteral("'/QMZTESK'"))) << qPrintable(ls.out);
    // These are regular expressions on the listing, where the number is the file size. The space
    // before the 0 keeps a size such as 10 from passing as empty.
    for (const char* line : {"3 .* '/QMZTESK/Tesk-Viewer/three.txt'", " 0 .* '/QMZTESK/Tesk-Viewer/empty.dat'",
                             "70000 .* '/QMZTESK/Image/12345/pano.dcm'", "'/QMZTESK/Image/12345/홍길동_파노라마.jpg'",
                             "'/QMZTESK/a/b/c/d/e/f/g/h/i/deep.txt'"})
        EXPECT_TRUE(ls.out.contains(QRegularExpression(QString::fromUtf8(line)))) << line << "\n" << qPrintable(ls.out);

    // isoinfo reads Joliet (lower-case names) and ISO 9660 (upper-case, versioned) apart.
    const ToolResult joliet = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-J"), QStringLiteral("-f"), QStringLiteral("-i"), Disc()});
    ASSERT_EQ(joliet.code, 0) << qPrintable(joliet.out);
    // The version suffix and line end are part of the search text, so a longer name that merely
    // starts with the path does not match.
    for (const char* path : {"/QMZTESK/Tesk-Viewer/three.txt", "/QMZTESK/Image/12345/pano.dcm", "/QMZTESK/a/b/c/d/e/f/g/h/i/deep.txt"})
        EXPECT_TRUE(joliet.out.contains(QString::fromUtf8(path) + QStringLiteral(";1\n"))) << path << "\n" << qPrintable(joliet.out);
    const ToolResult iso = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-f"), QStringLiteral("-i"), Disc()});
    // The dash becomes an underscore because ISO 9660 names do not allow it, which shows that this
    // listing is not the Joliet one.
    EXPECT_TRUE(iso.out.contains(QStringLiteral("/QMZTESK/TESK_VIEWER/THREE.TXT;1"))) << qPrintable(iso.out);
    const ToolResult pvd = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), Disc()});
    EXPECT_TRUE(pvd.out.contains(QStringLiteral("Volume id: 2024_05_31_HONG\n"))) << qPrintable(pvd.out);
    EXPECT_TRUE(pvd.out.contains(QStringLiteral("Joliet"))) << qPrintable(pvd.out);

    // The bytes come back as they went.
    const QString out = m_tmp.filePath(QStringLiteral("extracted"));
    // xorriso refuses to copy files from the image to disk until -osirrox is turned on. The folder
    // QMZTESK is extracted as "extracted", so the same relative paths fit both sides below.
    const ToolResult x = RunTool(QStringLiteral("xorriso"), {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), Disc(),
                                                             QStringLiteral("-extract"), QStringLiteral("/QMZTESK"), out});
    ASSERT_EQ(x.code, 0) << qPrintable(x.out);
    // Covers the Korean name, the empty file and the deep one too, since a correct listing says
    // nothing about content.
    for (const char* rel : {"Image/12345/pano.dcm", "Image/12345/홍길동_파노라마.jpg", "Tesk-Viewer/three.txt",
                            "Tesk-Viewer/empty.dat", "a/b/c/d/e/f/g/h/i/deep.txt"}) {
        QFile a(package + QLatin1Char('/') + QString::fromUtf8(rel)), b(out + QLatin1Char('/') + QString::fromUtf8(rel));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << rel;
        EXPECT_EQ(a.readAll(), b.readAll()) << rel;
    }
}

TEST_F(DiscBurn, CancelOnTheFirstWriteEventStopsTheWrite)
{
    // The medium is a pipe read slowly, so the write is surely under way when the first progress comes.
    SlowPipe pipe(m_tmp.filePath(QStringLiteral("slow.pipe")));
    ASSERT_TRUE(pipe.Ready());
    DISC_STAND_IN slow;
    slow.address = QStringLiteral("stdio:") + pipe.Path();
    RegisterDiscStandIn(slow);
    // Moves the fixture to the slow drive, so that Disc() would follow it as well.
    m_address = slow.address;
    const QString big = m_tmp.filePath(QStringLiteral("big"));
    // Four parts of 10 MiB make 41,943,040 bytes of content, the amount compared with what the
    // pipe received.
    for (int i = 0; i < 4; ++i)
        WriteFile(big + QStringLiteral("/part%1.bin").arg(i), RandomBytes(10 * 1024 * 1024));
    CDiscRecorder recorder;
    ASSERT_TRUE(recorder.Initialize(m_address));
    CDiscFormatData format;
    ASSERT_TRUE(format.Initialize(&recorder, QStringLiteral("BurnCD")));
    Receiver receiver;
    // The receiver answers 0 to the first writing event; everything before it is still answered
    // with 1.
    receiver.cancelOnWrite = true;
    const auto stream = Image(big);
    EXPECT_FALSE(BurnOnWorker(format, receiver, stream));
    EXPECT_EQ(format.GetHresult(), E_DISC_CANCELLED);
    // The same text must appear in the format object and in the single box. The code is printed as
    // eight hex digits, padded with zeros.
    const QString text = QString::asprintf("IDiscFormat2Data->Write Failed! Error:0x%08x", static_cast<unsigned>(E_DISC_CANCELLED));
    EXPECT_EQ(format.GetErrorMessage(), text);
    const auto boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    // Exactly one means that the first answer was obeyed and no further writing progress followed
    // the cancel.
    EXPECT_EQ(std::count_if(receiver.events.begin(), receiver.events.end(),
                            [](const auto& e) { return e.action == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA; }),
              1);
    for (const auto& e : receiver.events)
        EXPECT_NE(e.action, IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED);
    // The reader has to finish before its byte count is final, so the join comes before Drained().
    pipe.Join();
    // The files alone hold 40 MiB, so a smaller count proves that the image was not written to the
    // end.
    EXPECT_LT(pipe.Drained(), 40 * 1024 * 1024);
    // The drive is free again: a new image writes to a fresh stand-in.
    DISC_STAND_IN again;
    again.address = QStringLiteral("stdio:") + m_tmp.filePath(QStringLiteral("second.iso"));
    RegisterDiscStandIn(again);
    CDiscRecorder second;
    ASSERT_TRUE(second.Initialize(again.address));
    CDiscFormatData format2;
    ASSERT_TRUE(format2.Initialize(&second, QStringLiteral("BurnCD")));
    // Has cancelOnWrite at its default of false, so this burn is let through.
    Receiver quiet;
    const QString small = m_tmp.filePath(QStringLiteral("small"));
    WriteFile(small + QStringLiteral("/x.txt"), QByteArray("x"));
    EXPECT_TRUE(BurnOnWorker(format2, quiet, Image(small)));
    // Written for real: a cancel must not leave the next write a silent no-op.
    EXPECT_GT(QFileInfo(m_tmp.filePath(QStringLiteral("second.iso"))).size(), 0);
}

TEST_F(DiscBurn, Refusals)
{
    const QString package = MakePackage();
    CDiscRecorder recorder;
    ASSERT_TRUE(recorder.Initialize(m_address));
    CDiscFormatData format;
    ASSERT_TRUE(format.Initialize(&recorder, QStringLiteral("BurnCD")));
    Receiver receiver;
    auto stream = Image(package);
    // No window or no stream: false, nothing shown, nothing written.
    EXPECT_FALSE(format.Burn(nullptr, stream));
    EXPECT_FALSE(format.Burn(&receiver, nullptr));
    // Has a valid window and stream but no recorder, which separates this refusal from the two
    // above.
    CDiscFormatData uninitialised;
    EXPECT_FALSE(uninitialised.Burn(&receiver, stream));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_TRUE(receiver.events.empty());
    EXPECT_FALSE(QFileInfo::exists(Disc()));

    // A medium too small: refused before anything is written, with both sizes named.
    DISC_STAND_IN tiny;
    // Uses the address already registered, so the recorder and format object set up earlier meet
    // the changed medium without being initialised again.
    tiny.address = m_address;
    // Room for 20 sectors is 40,960 bytes, less than the 70,000 bytes of pano.dcm alone.
    tiny.capacity = 20 * 2048;
    RegisterDiscStandIn(tiny);
    // Uses the stream from the refused calls above. A refusal does not use it up, and m_lastSize
    // still describes it.
    EXPECT_FALSE(BurnOnWorker(format, receiver, stream));
    EXPECT_EQ(format.GetHresult(), E_DISC_MEDIA_FULL);
    EXPECT_FALSE(QFileInfo::exists(Disc()));
    const auto boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(QString::asprintf("IDiscFormat2Data->Write Failed! Error:0x%08x",
                                                           static_cast<unsigned>(E_DISC_MEDIA_FULL))));
    // The size is rounded up to whole sectors: 40,961 bytes would give (40,961 + 2,047) / 2,048 =
    // 21, since one byte over 20 sectors needs another one.
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("%1 sectors").arg((m_lastSize + 2047) / 2048))) << qPrintable(boxes[0].text);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("20 sectors free"))) << qPrintable(boxes[0].text);

    // No medium.
    tz::ClearRecordedMessageBoxes();
    // The capacity is raised first, so the refusal can only come from the profile of 0 and not
    // from a lack of space.
    tiny.capacity = 700000000;
    tiny.profile = 0;
    RegisterDiscStandIn(tiny);
    EXPECT_FALSE(BurnOnWorker(format, receiver, Image(package)));
    EXPECT_EQ(format.GetHresult(), E_DISC_NO_MEDIA);
    EXPECT_FALSE(QFileInfo::exists(Disc()));

    // A written medium has no room left.
    tiny.profile = IMAPI_PROFILE_TYPE_CD_RECORDABLE;
    // Registering again with a recordable profile makes the same address writable, and the format
    // object that has just failed must now succeed.
    RegisterDiscStandIn(tiny);
    EXPECT_TRUE(BurnOnWorker(format, receiver, Image(package)));
    // Starts at -1 so that the 0 expected below must come from the call. The image is far smaller
    // than the 700,000,000 bytes of capacity, so 0 reflects a medium that counts as written, not
    // one that is full.
    std::int64_t sectors = -1;
    ASSERT_EQ(format.GetInterface()->get_FreeSectorsOnMedia(&sectors), S_OK);
    EXPECT_EQ(sectors, 0);
    // An image is generated once.
    auto once = Image(package);
    ASSERT_EQ(WriteImageStreamToFile(once, m_tmp.filePath(QStringLiteral("once.iso"))), S_OK);
    // The first write consumed the stream, so the second gets E_FAIL. Whoever needs the image
    // twice has to build it twice.
    EXPECT_EQ(WriteImageStreamToFile(once, m_tmp.filePath(QStringLiteral("twice.iso"))), E_FAIL);
    // Valid because the image written here is the last one built, so m_lastSize belongs to it.
    EXPECT_EQ(QFileInfo(m_tmp.filePath(QStringLiteral("once.iso"))).size(), m_lastSize);
}

TEST_F(DiscBurn, ImageOptionsAndTreeFailures)
{
    CFileSystemImage image;
    // Neither an empty choice nor an unknown flag is accepted, and UDF on its own is refused too.
    // Only the combination the fixture also uses goes through.
    EXPECT_EQ(image.put_FileSystemsToCreate(0), E_INVALIDARG);
    EXPECT_EQ(image.put_FileSystemsToCreate(8), E_INVALIDARG);
    EXPECT_EQ(image.put_FileSystemsToCreate(FsiFileSystemUDF), E_INVALIDARG);
    EXPECT_EQ(image.put_FileSystemsToCreate(FsiFileSystemISO9660 | FsiFileSystemJoliet), S_OK);
    // The accepted types are listed one by one because they are not a single range: 13 and 15 are
    // refused although 12 and 16 are accepted.
    for (const int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18})
        EXPECT_EQ(image.ChooseImageDefaultsForMediaType(type), S_OK) << type;
    for (const int type : {0, 13, 15, 19, -1})
        EXPECT_EQ(image.ChooseImageDefaultsForMediaType(type), E_INVALIDARG) << type;
    EXPECT_EQ(image.AddTree(m_tmp.filePath(QStringLiteral("missing")), true), E_DISC_IMAGE);
    EXPECT_EQ(image.AddTree(QString(), false), E_DISC_IMAGE);
    const QString locked = m_tmp.filePath(QStringLiteral("locked"));
    WriteFile(locked + QStringLiteral("/x"), "x");
    // Leaves only the write permission, so the folder exists but cannot be listed, unlike the
    // missing one above.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    if (!QFileInfo(locked).isReadable()) {  // root reads everything
        EXPECT_EQ(image.AddTree(locked, false), E_DISC_IMAGE);
    }
    // Given back so that the temporary folder can be removed at the end.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Without the base folder its content lands at the root; volume names in their ISO 9660 form.
    const struct {
        QString name;
        QString isoId;
    } names[] = {{QStringLiteral("hong 2024-05"), QStringLiteral("HONG_2024_05")},
                 {QString(), QStringLiteral("DISC")},
                 {QString(40, QLatin1Char('a')), QString(32, QLatin1Char('A'))}};
    int n = 0;
    for (const auto& c : names) {
        // Folder and image share one number per round, plain0 and plain0.iso, because n is raised
        // only where the image name is formed. A use of n after that line would already see the
        // next number.
        const QString folder = m_tmp.filePath(QStringLiteral("plain%1").arg(n));
        WriteFile(folder + QStringLiteral("/top.txt"), "top");
        CFileSystemImage img;
        ASSERT_EQ(img.put_VolumeName(c.name), S_OK);
        ASSERT_EQ(img.AddTree(folder, false), S_OK);
        std::shared_ptr<DiscImageStream> stream;
        ASSERT_EQ(img.CreateResultImage(&stream), S_OK);
        const QString iso = m_tmp.filePath(QStringLiteral("plain%1.iso").arg(n++));
        ASSERT_EQ(WriteImageStreamToFile(stream, iso), S_OK);
        const ToolResult pvd = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), iso});
        // The line end closes the comparison, so an identifier of 33 letters would fail the last
        // row.
        EXPECT_TRUE(pvd.out.contains(QStringLiteral("Volume id: ") + c.isoId + QLatin1Char('\n'))) << qPrintable(pvd.out);
        const ToolResult ls = RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-J"), QStringLiteral("-f"), QStringLiteral("-i"), iso});
        // With the multiline option the caret matches at each line start, so "/plain0/top.txt"
        // would not pass and the file must stand directly at the root.
        EXPECT_TRUE(ls.out.contains(QRegularExpression(QStringLiteral("^/top.txt"), QRegularExpression::MultilineOption))) << qPrintable(ls.out);
    }
}

} // namespace
