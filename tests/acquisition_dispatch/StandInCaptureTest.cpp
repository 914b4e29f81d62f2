// The stand-in under a capture program's name delivers a capture as the program would: its folder trees into the
// work folder (copied, or made as intra-oral, camera and TMJ captures), then its text on the channel, and it logs the
// answers it hears until the import's end.
#include "acquisition_import2d/IniReadBack.h"
#include "common/ChannelPeer.h"
#include "common/RunTool.h"

#include "IniFile.h"
#include "IpcChannel.h"
#include "Process.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace {

const QString kChannel = QStringLiteral("IPC_TEST_SHARED_MEMORY");
const QString kCapture = QStringLiteral("P1[20261216101010]");
// Bounds on waits for the other process; reaching one fails the test's own checks.
constexpr int kBoundMs = 30000;

// A fixed seed gives the same bytes on every run. SetUp() uses a different seed for each image
// file, so two files swapped during a copy show up when the trees are compared.
QByteArray RandomBytes(int n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    // Opening a QFile for writing does not create missing folders, so the parents are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every file below folder: relative path -> bytes.
std::map<QString, QByteArray> Tree(const QString& folder)
{
    std::map<QString, QByteArray> out;
    // Hidden files are listed too, so a leftover that a copy forgot would appear as an extra key.
    // Empty folders leave no trace in the map.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // A file that cannot be opened keeps its key with a marker as content, so a comparison
        // tells it apart from a file that is missing.
        out[QDir(folder).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

class StandInCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // This file name ties three things together: the TeskPano section that Option() writes,
        // the name LogOf() expects in the log, and the process that Start() launches.
        program = Path(QStringLiteral("prog/TeskPano.exe"));
        QDir().mkpath(QFileInfo(program).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(Path(QStringLiteral("standins.log"))));
        qputenv("TZ_STANDIN_INI", QFile::encodeName(Path(QStringLiteral("standin.ini"))));
        qputenv("TESK_ZIRURE_HOME", QFile::encodeName(QFileInfo(program).absolutePath()));
        ASSERT_TRUE(channel.Open(kChannel)) << channel.OpenErrorText().toStdString();

        // A panorama with its projection frames, and a second capture in the same delivery.
        const QByteArray info = "[Patient Info]\r\nChartNo=P1\r\nName=Hong\r\n[2D setting]\r\nWidth=64\r\nHeight=32\r\n"
                                "ImageCount=2\r\n";
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/%1/CaptureInfo.ini").arg(kCapture)), info));
        // 64 x 32 pixels of two bytes are 4096 bytes, which agrees with the Width and Height in
        // the capture file above.
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/%1/panorama.raw").arg(kCapture)), RandomBytes(64 * 32 * 2, 1)));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/P2[20261216101500]/CaptureInfo.ini")), "[Patient Info]\r\nChartNo=P2\r\n"));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/P2[20261216101500]/cephalo.raw")), RandomBytes(4096, 2)));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/proj/%1/0000.raw").arg(kCapture)), RandomBytes(8192, 3)));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/proj/%1/0001.raw").arg(kCapture)), RandomBytes(8192, 4)));
        // The incoming folder already holds another capture, and a stale file of the same name.
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("work/slice/Old[20261201090000]/CaptureInfo.ini")), "[Patient Info]\r\nChartNo=OLD\r\n"));
        // These five bytes have to be replaced by the 4096 of the source file, whereas the Old
        // folder beside them has to survive the delivery.
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("work/slice/%1/panorama.raw").arg(kCapture)), "stale"));
    }

    void TearDown() override
    {
        // pid is -1 before Start() and again once ExitCode() has seen the end, so this branch is
        // for a test that stopped early or ran into the time bound.
        if (pid > 0 && tz::WaitForProcess(pid, 0) != tz::WaitResult::Exited) {
            tz::TerminateProcess(pid, 1000);
            // The end is awaited here because root is destroyed after TearDown() and deletes the
            // folder the process runs in.
            tz::WaitForProcess(pid, 5000);
        }
        // The environment belongs to the whole test process, so what SetUp() put there would
        // otherwise reach the tests that follow.
        qunsetenv("TZ_STANDIN_LOG");
        qunsetenv("TZ_STANDIN_INI");
        qunsetenv("TESK_ZIRURE_HOME");
    }

    QString Path(const QString& relative) const { return root.filePath(relative); }
    // Writing a key again replaces its value, which lets a test adjust one option after the common
    // ones. The assertion leaves just this helper; the calling test is marked failed but runs on.
    void Option(const char* key, const QString& value) const
    {
        ASSERT_TRUE(tz::IniFile::WriteString(Path(QStringLiteral("standin.ini")), QStringLiteral("TeskPano"), QLatin1String(key), value));
    }
    void CaptureOptions(const QString& send, int awaitMs) const
    {
        Option("CaptureFrom", Path(QStringLiteral("src/slice")));
        Option("CaptureTo", Path(QStringLiteral("work/slice")));
        Option("ProjFrom", Path(QStringLiteral("src/proj")));
        Option("ProjTo", Path(QStringLiteral("work/proj")));
        Option("Send", send);
        Option("AwaitMs", QString::number(awaitMs));
    }
    void Start()
    {
        // Taken before the process exists, so that even a text sent immediately counts as new for
        // Wait(). Taken afterwards, it could already include that text, and the test would wait
        // for another until the bound.
        generation = channel.Generation();
        pid = tz::StartProcess(program, {}, QFileInfo(program).absolutePath());
        ASSERT_GT(pid, 0);
    }
    // The exit code, or -1 when it did not end within the bound.
    int ExitCode()
    {
        int code = -1;
        if (tz::WaitForProcess(pid, kBoundMs, &code) != tz::WaitResult::Exited)
            return -1;
        // Cleared once the end is certain. After a timeout pid keeps its value, so TearDown() can
        // still terminate the process.
        pid = -1;
        return code;
    }
    // Starts the stand-in and expects it to give up before sending: exit 3, nothing on the channel, its start and
    // one reason logged. The reason.
    QString ExpectNotDelivered()
    {
        Start();
        // The assertion in Start() returns from Start() alone, and this function cannot use ASSERT
        // macros itself because it returns a value. Without the check it would go on to wait for a
        // process that did not start.
        if (HasFatalFailure())
            return QString();
        const pid_t standIn = pid;
        EXPECT_EQ(ExitCode(), 3);
        // Compared after the process has ended, so no late text can slip past the check.
        EXPECT_EQ(channel.Generation(), generation) << "no text on the channel";
        const std::vector<QStringList> log = LogOf(standIn);
        EXPECT_EQ(log.size(), 2u);
        return log.size() == 2 ? log[1].join(' ') : QString();
    }
    // The fields after pid and name of the log lines of the process started last.
    std::vector<QStringList> LogOf(pid_t of) const
    {
        // The log collects the lines of all starts within one test, so they are picked by process
        // id. A line of pid, TeskPano.exe, sent and a text, separated by tabs, yields {sent,
        // text}; a start line with just pid and name yields an empty list.
        std::vector<QStringList> out;
        QFile f(Path(QStringLiteral("standins.log")));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            // Also drops the empty piece that split() leaves behind the final line break.
            if (fields.size() < 2 || fields.at(0).toInt() != of)
                continue;
            EXPECT_EQ(fields.at(1), QStringLiteral("TeskPano.exe"));
            out.push_back(fields.mid(2));
        }
        return out;
    }
    // The delivered trees beside the incoming folder's earlier content.
    std::map<QString, QByteArray> ExpectedSlice() const
    {
        // The stale panorama.raw needs no entry of its own: it shares its path with a source file,
        // so the map demands the source's bytes there.
        std::map<QString, QByteArray> t = Tree(Path(QStringLiteral("src/slice")));
        t[QStringLiteral("Old[20261201090000]/CaptureInfo.ini")] = "[Patient Info]\r\nChartNo=OLD\r\n";
        return t;
    }

    // Declared before channel, so it is constructed first and outlives the channel.
    channel_peer::Namespace ns{"standin"};
    QTemporaryDir root;
    QString program;
    tz::IpcChannel channel;
    uint64_t generation = 0;
    // -1 means there is no process to look after.
    pid_t pid = -1;
};

} // namespace

TEST_F(StandInCapture, CopiesItsTreesThenSendsItsTextAndLogsTheAnswersUntilTheEnd)
{
    CaptureOptions(QStringLiteral("[IPC_MULTI_PANO]"), kBoundMs);
    channel_peer::Peer listener("listen", kChannel, Path(QStringLiteral("listener.txt")));
    ASSERT_TRUE(listener.Started());
    ASSERT_TRUE(listener.WaitReady());
    ASSERT_NO_FATAL_FAILURE(Start());
    const pid_t standIn = pid;

    QString text;
    ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
    EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_PANO]"));
    // Both trees are whole by the time the text is out.
    EXPECT_EQ(Tree(Path(QStringLiteral("work/slice"))), ExpectedSlice());
    EXPECT_EQ(Tree(Path(QStringLiteral("work/proj"))), Tree(Path(QStringLiteral("src/proj"))));
    // Two empty trees would also compare equal; the count rules that out.
    EXPECT_EQ(Tree(Path(QStringLiteral("work/proj"))).size(), 2u);
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_MULTI_PANO]"), kBoundMs)) << "another process hears it too";

    ASSERT_TRUE(channel.Send(QStringLiteral("[IPC_TESK_RECV] Patient ID = P1")));
    ASSERT_TRUE(channel.Send(QStringLiteral("[IPC_TESK_END] Patient ID = P1")));
    ASSERT_TRUE(channel.Send(QStringLiteral("[IPC_MULTI_CEP_] after the end")));
    EXPECT_EQ(ExitCode(), 0);

    // The empty first entry is the start line, which has nothing after pid and name.
    const std::vector<QStringList> expected = {
        {},
        {QStringLiteral("sent"), QStringLiteral("[IPC_MULTI_PANO]")},
        {QStringLiteral("recv"), QStringLiteral("[IPC_TESK_RECV] Patient ID = P1")},
        {QStringLiteral("recv"), QStringLiteral("[IPC_TESK_END] Patient ID = P1")},
    };
    EXPECT_EQ(LogOf(standIn), expected);
}

// A failure text ends the listening with exit code 0, just as the end text does. When 300 ms pass
// without an answer the code is 5.
TEST_F(StandInCapture, AFailedImportEndsTheWaitAsWellAndSilenceRunsItOut)
{
    const struct {
        const char* what;
        int awaitMs;
        QStringList replies;
        int exitCode;
        QStringList received;
    } cases[] = {
        {"the import failed", kBoundMs,
         {QStringLiteral("[IPC_TESK_RECV] Patient ID = P1"), QStringLiteral("[IPC_TESK_FAIL] Patient ID = P1")}, 0,
         {QStringLiteral("[IPC_TESK_RECV] Patient ID = P1"), QStringLiteral("[IPC_TESK_FAIL] Patient ID = P1")}},
        {"nobody answered", 300, {}, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureOptions(QStringLiteral("[IPC_MULTI_PANO]"), c.awaitMs);
        ASSERT_NO_FATAL_FAILURE(Start());
        const pid_t standIn = pid;
        QString text;
        ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
        EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_PANO]"));
        for (const QString& reply : c.replies)
            ASSERT_TRUE(channel.Send(reply));
        EXPECT_EQ(ExitCode(), c.exitCode);
        QStringList received;
        // value() gives an empty string for a missing field, so the start line, which has no
        // fields, is passed over without a size check.
        for (const QStringList& fields : LogOf(standIn))
            if (fields.value(0) == QLatin1String("recv"))
                received << fields.value(1);
        EXPECT_EQ(received, c.received);
    }
}

TEST_F(StandInCapture, AMissingCaptureFolderSendsNothing)
{
    CaptureOptions(QStringLiteral("[IPC_MULTI_PANO]"), kBoundMs);
    // Has to follow CaptureOptions(), which sets the same key to a folder that exists.
    Option("CaptureFrom", Path(QStringLiteral("src/nowhere")));
    const QString reason = ExpectNotDelivered();
    EXPECT_TRUE(reason.startsWith(QLatin1String("not delivered: no folder"))) << reason.toStdString();
    // The P2 folder is checked because SetUp() does not put it into the work folder. The P1 folder
    // is there from the start with its stale file and would prove nothing.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/slice/P2[20261216101500]"))));
}

TEST_F(StandInCapture, ATextAloneIsSentWithoutWaitingWhenAwaitIsZero)
{
    Option("Send", QStringLiteral("[IPC_MULTI_SIGN]"));
    Option("AwaitMs", QStringLiteral("0"));
    ASSERT_NO_FATAL_FAILURE(Start());
    const pid_t standIn = pid;
    QString text;
    ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
    EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_SIGN]"));
    EXPECT_EQ(ExitCode(), 0);
    const std::vector<QStringList> expected = {{}, {QStringLiteral("sent"), QStringLiteral("[IPC_MULTI_SIGN]")}};
    EXPECT_EQ(LogOf(standIn), expected);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/slice/P2[20261216101500]")))) << "no trees without CaptureFrom";
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/proj"))));
}

namespace {

// What ImageMagick reads in a picture file: "format width height colourspace".
QString Identify(const QString& path)
{
    const ToolResult r = RunTool("identify", {"-format", "%m %w %h %[colorspace]", path});
    // On failure the tool's own output is part of the result, so the failed comparison shows why.
    return r.code == 0 ? r.out.trimmed() : "<unreadable> " + r.out;
}

// The smallest and largest sample of a raw file read by ImageMagick as 16-bit little-endian gray of width x height.
QString RawRange(const QString& path, int width, int height)
{
    // A raw file has no header, so size, depth and byte order have to come before the input name.
    // The info: target prints the formatted text without writing a picture.
    const ToolResult r = RunTool("convert", {"-size", QString("%1x%2").arg(width).arg(height), "-depth", "16",
                                             "-endian", "LSB", "gray:" + path, "-format", "%[min] %[max]", "info:"});
    return r.code == 0 ? r.out.trimmed() : "<unreadable> " + r.out;
}

} // namespace

TEST_F(StandInCapture, MakesIntraOralCameraAndTmjCapturesWithTheirCaptureFileLast)
{
    // The keys of an image section as configparser lists them.
    const auto image = [](const char* n, const char* w, const char* h, const char* pos, bool studyName) {
        // The order matters, since the list is compared with the capture file line by line.
        // image("00", "64", "48", "11", true) gives eight lines, from "[Image Info = 00] Width=64"
        // to "[Image Info = 00] StudyName=11".
        QStringList l;
        for (const QString& kv : {QString("Width=") + w, QString("Height=") + h, QString("Position=") + pos,
                                  QString("SpacingX=0.100"), QString("SpacingY=0.100"), QString("KVP=70"),
                                  QString("MA=7")})
            l << QString("[Image Info = %1] %2").arg(n, kv);
        // Intra-oral images repeat their position as StudyName; the camera case passes false and
        // expects no such key.
        if (studyName)
            l << QString("[Image Info = %1] StudyName=%2").arg(n, pos);
        return l;
    };
    const auto tmjSetting = [](int a, int b, const char* w, const char* h) {
        return QStringList{QString("[2D setting] ProjCountA=%1").arg(a), QString("[2D setting] ProjCountB=%1").arg(b),
                           QString("[2D setting] Width=") + w, QString("[2D setting] Height=") + h,
                           "[2D setting] KVP=70", "[2D setting] MA=7", "[2D setting] SpacingX=0.100",
                           "[2D setting] SpacingY=0.100"};
    };
    const auto numbered = [](const char* pattern, int count, const QString& what) {
        // numbered("intra_oral_%04d.raw", 2, what) gives intra_oral_0000.raw and
        // intra_oral_0001.raw, both with the same description. A count of 0 gives an empty map.
        std::map<QString, QString> files;
        for (int k = 0; k < count; ++k)
            files[QString::asprintf(pattern, k)] = what;
        return files;
    };
    const auto join = [](std::map<QString, QString> a, const std::map<QString, QString>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const QStringList patient{"[Patient Info] ChartNo=P1", "[Patient Info] Name=Stand In", "[Patient Info] Sex=M",
                              "[Patient Info] Age=40"};
    const QStringList position01{"[2D setting] Position=01"};

    const struct {
        const char* what;
        std::vector<std::pair<const char*, QString>> options;
        QString folder;                    // the folder's name (a pattern when the stand-in names it)
        std::map<QString, QString> files;  // relative path -> "raw WxH", or what identify says of it
        std::map<QString, QString> proj;   // the projection folder's files
        // The complete capture file. With positions "05, 14" and five images, the remaining three
        // continue the default list at its third entry: 31, 41, 12. In the last case the file says
        // 7 and 2 projections although three A frames and no B frames are made, because ProjCountA
        // and ProjCountB override the real counts.
        QStringList ini;
    } cases[] = {
        {"raw intra-oral images of the default folder, patient and size",
         {{"Make", "intra-raw"}},
         "^P1\\[\\d{14}\\]$",
         numbered("intra_oral_%04d.raw", 2, "raw 64x48"),
         {},
         patient + image("00", "64", "48", "11", true) + image("01", "64", "48", "21", true) + position01},
        {"JPEG intra-oral images of a patient, size and positions given; past the list the default positions",
         {{"Make", "intra-jpg"}, {"Folder", "C-7[20261216101010]"}, {"ChartNo", "C-7"}, {"Name", "Kim Minji"},
          {"Sex", "F"}, {"Age", "31"}, {"Count", "5"}, {"Width", "40"}, {"Height", "30"}, {"Positions", "05, 14"}},
         "^C-7\\[20261216101010\\]$",
         numbered("intra_oral_%04d.jpg", 5, "JPEG 40 30 Gray"),
         {},
         QStringList{"[Patient Info] ChartNo=C-7", "[Patient Info] Name=Kim Minji", "[Patient Info] Sex=F",
                     "[Patient Info] Age=31"}
             + image("00", "40", "30", "05", true) + image("01", "40", "30", "14", true)
             + image("02", "40", "30", "31", true) + image("03", "40", "30", "41", true)
             + image("04", "40", "30", "12", true) + position01},
        {"camera bitmaps by ImageMagick",
         {{"Make", "camera"}, {"Folder", "P1[20261216111111]"}, {"Count", "3"}, {"Width", "320"}, {"Height", "240"}},
         "^P1\\[20261216111111\\]$",
         numbered("camera_%04d.bmp", 3, "BMP3 320 240 sRGB"),
         {},
         patient + image("00", "320", "240", "01", false) + image("01", "320", "240", "02", false)
             + image("02", "320", "240", "03", false) + position01},
        {"TMJ frames of both sides with the projection frames",
         {{"Make", "tmj"}, {"Folder", "P1[20261216121212]"}, {"CountA", "2"}, {"CountB", "3"}, {"ProjFrames", "5"},
          {"Width", "40"}, {"Height", "30"}},
         "^P1\\[20261216121212\\]$",
         join(numbered("%04dA.raw", 2, "raw 40x30"), numbered("%04dB.raw", 3, "raw 40x30")),
         numbered("%04d.raw", 5, "raw 40x30"),
         patient + tmjSetting(2, 3, "40", "30")},
        {"a TMJ capture of side A alone with counts of its own in the capture file",
         {{"Make", "tmj"}, {"Folder", "P1[20261216131313]"}, {"CountB", "0"}, {"ProjCountA", "7"},
          {"ProjCountB", "2"}},
         "^P1\\[20261216131313\\]$",
         numbered("%04dA.raw", 3, "raw 64x48"),
         numbered("%04d.raw", 4, "raw 64x48"),
         patient + tmjSetting(7, 2, "64", "48")},
    };
    // Decides how a file is checked: a match means size and sample range of a raw file, anything
    // else is compared with what Identify() returns.
    static const QRegularExpression rawSize("^raw (\\d+)x(\\d+)$");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Options left from the previous case would hide the defaults that this case relies on.
        QFile::remove(Path("standin.ini"));
        // One capture folder is expected below, so the previous case's folder has to go.
        QDir(Path("made")).removeRecursively();
        QDir(Path("madeproj")).removeRecursively();
        Option("CaptureTo", Path("made"));
        Option("ProjTo", Path("madeproj"));
        Option("Send", "[IPC_MULTI_MADE]");
        Option("AwaitMs", "0");
        // Applied after the common options, so a case can override those as well.
        for (const auto& [key, value] : c.options)
            Option(key, value);
        ASSERT_NO_FATAL_FAILURE(Start());
        const pid_t standIn = pid;
        QString text;
        ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
        EXPECT_EQ(text, "[IPC_MULTI_MADE]");

        // Whole by the time the text is out: read as soon as it came.
        const QStringList folders = QDir(Path("made")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Fatal, because folders[0] is used from here on.
        ASSERT_EQ(folders.size(), 1) << folders.join('|').toStdString();
        EXPECT_TRUE(QRegularExpression(c.folder).match(folders[0]).hasMatch()) << folders[0].toStdString();
        const QString folder = Path("made/" + folders[0]);
        const QString info = QDir(folder).filePath("CaptureInfo.ini");
        EXPECT_EQ(IniLines(info), c.ini);
        const QDateTime infoTime = QFileInfo(info).lastModified();
        std::map<QString, QByteArray> tree = Tree(folder);
        // Taking the capture file out leaves just the images for the comparison of names, and a
        // result of 1 proves that it was there.
        ASSERT_EQ(tree.erase("CaptureInfo.ini"), 1u);

        const QString projFolder = Path("madeproj/" + folders[0]);
        // The projection folder bears the same name as the capture folder. In cases without
        // projection frames it does not exist, Tree() returns an empty map, and that matches the
        // empty expectation.
        for (const auto& [where, expected, found] :
             {std::tuple{folder, &c.files, tree}, std::tuple{projFolder, &c.proj, Tree(projFolder)}}) {
            SCOPED_TRACE(where.toStdString());
            std::set<QString> names, expectedNames;
            std::set<QByteArray> contents;
            for (const auto& [name, bytes] : found) {
                names.insert(name);
                contents.insert(bytes);
            }
            for (const auto& [name, what] : *expected)
                expectedNames.insert(name);
            EXPECT_EQ(names, expectedNames);
            // Equal contents collapse in the set, so two identical images would make it smaller
            // than the map of files.
            EXPECT_EQ(contents.size(), found.size()) << "every image of its own";
            for (const auto& [name, what] : *expected) {
                const QString path = QDir(where).filePath(name);
                SCOPED_TRACE(name.toStdString());
                const QRegularExpressionMatch raw = rawSize.match(what);
                if (raw.hasMatch()) {
                    const int w = raw.captured(1).toInt(), h = raw.captured(2).toInt();
                    // Two bytes per sample: 64 x 48 makes 6144 bytes.
                    EXPECT_EQ(QFileInfo(path).size(), qint64(w) * h * 2);
                    // Little-endian 16-bit samples of a detector's range; read the other way round they are not.
                    const QStringList range = RawRange(path, w, h).split(' ');
                    ASSERT_EQ(range.size(), 2) << range.join(' ').toStdString();
                    // A sample of 100 is 0x0064; with its bytes swapped it would read as 0x6400,
                    // or 25600, far above the upper limit of 4099.
                    EXPECT_GE(range[0].toInt(), 100);
                    EXPECT_LE(range[1].toInt(), 4099);
                    // A picture of one flat value would pass both limits but not this check.
                    EXPECT_LT(range[0].toInt(), range[1].toInt());
                } else {
                    EXPECT_EQ(Identify(path), what);
                }
                if (where == folder) {
                    // Equal times are accepted, since files written in quick succession can carry
                    // the same time stamp.
                    EXPECT_GE(infoTime, QFileInfo(path).lastModified()) << "the capture file comes last";
                }
            }
        }
        // Without projection frames neither of the two files compared here exists.
        if (!c.proj.empty()) {
            EXPECT_LE(QFileInfo(QDir(projFolder).filePath("0000.raw")).lastModified(),
                      QFileInfo(QDir(folder).filePath("0000A.raw")).lastModified())
                << "the projection frames are in place first";
        }
        EXPECT_EQ(ExitCode(), 0);
        // The made line names the finished folder and has to stand before the sent line.
        const std::vector<QStringList> expectedLog = {{}, {"made", folder}, {"sent", "[IPC_MULTI_MADE]"}};
        EXPECT_EQ(LogOf(standIn), expectedLog);
    }
}

TEST_F(StandInCapture, ACaptureThatCannotBeMadeSendsNothing)
{
    const struct {
        const char* what;
        std::vector<std::pair<const char*, QString>> options;
        // A folder of that name cannot be opened as a file for writing, which makes the write fail
        // whatever the user's permissions are.
        const char* blocker;  // a folder made where an image file goes
        // Just the start is compared because the rest varies, such as the message of convert. A
        // width of 0 with the default height of 48 gives "bad size 0 x 48".
        QString reason;       // the start of the logged reason
    } cases[] = {
        {"convert cannot write the bitmap", {{"Make", "camera"}, {"Width", "32"}, {"Height", "24"}},
         "camera_0001.bmp", "not delivered: convert failed (1): "},
        {"an image file cannot be written", {{"Make", "intra-raw"}}, "intra_oral_0000.raw",
         "not delivered: cannot write "},
        {"a kind not known", {{"Make", "ceph"}}, nullptr, "not delivered: unknown Make ceph"},
        {"no incoming folder", {{"Make", "intra-raw"}, {"CaptureTo", ""}}, nullptr,
         "not delivered: Make without CaptureTo"},
        {"no pixels", {{"Make", "tmj"}, {"Width", "0"}}, nullptr, "not delivered: bad size 0 x 48"},
    };
    const QString made = Path("made/P1[20261216141414]");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path("standin.ini"));
        // Removes the previous case's blocker along with the folder.
        QDir(Path("made")).removeRecursively();
        Option("CaptureTo", Path("made"));
        Option("Folder", "P1[20261216141414]");
        Option("Send", "[IPC_MULTI_MADE]");
        Option("AwaitMs", "0");
        for (const auto& [key, value] : c.options)
            Option(key, value);
        if (c.blocker) {
            ASSERT_TRUE(QDir().mkpath(QDir(made).filePath(c.blocker)));
        }
        const QString reason = ExpectNotDelivered();
        EXPECT_TRUE(reason.startsWith(c.reason)) << reason.toStdString();
        if (c.blocker) {
            // The reason has to name the very file that was blocked, not merely report some
            // failure.
            EXPECT_TRUE(reason.contains(QDir(made).filePath(c.blocker))) << reason.toStdString();
        }
        // The capture file is written after the images, so a capture that failed on one of them
        // must not have it.
        EXPECT_FALSE(QFileInfo::exists(QDir(made).filePath("CaptureInfo.ini")));
    }
}
