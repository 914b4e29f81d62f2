// 500 CT slices (512x512, 16-bit, explicit little endian, ~0.5 MB each) sent over one association by
// SendDicomFiles, beside DCMTK's storescu sending the same files to the same peer in the same run: storescu with
// its defaults and with our PDU size (-pdu). Two peers: storescp --ignore (receives and answers, stores nothing)
// and storescp writing to a tmpfs folder. Floor: the same bytes read from the files and copied over a loopback TCP
// connection to a process that only reads them; beside it `cp` of the files to tmpfs. Medians of the runs.
// Usage: dicom_send [slices] [runs]; TZ_BENCH_PEER_CPU=<core> pins the peers (storescp, the floor's reader).
#include "ProcessHeap.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CONFIG_INFO.h"
#include "DicomStoreClient.h"
#include "MessageBox.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include "BenchSlice.h"
#include "BenchStats.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The PDU size our storage association proposes (its fixed association values).
constexpr int kOurPdu = 16384;

QString PeerCpu()
{
    return qEnvironmentVariable("TZ_BENCH_PEER_CPU");
}

void PinToPeerCpu()
{
    bool ok = false;
    const int cpu = PeerCpu().toInt(&ok);
    if (!ok)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// One 512x512 16-bit CT slice made by dump2dcm from raw pixels: a body-like disc of Hounsfield values.
QString MakeCtSlice(const QTemporaryDir& work)
{
    const int n = 512;
    QByteArray raw(n * n * 2, Qt::Uninitialized);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int dx = x - n / 2, dy = y - n / 2;
            int hu = dx * dx + dy * dy < 200 * 200 ? 40 + ((x * 7 + y * 13) % 60) : -1000;
            if (dx * dx + dy * dy < 30 * 30)
                hu = 1200 + (x + y) % 200;
            const uint16_t v = uint16_t(hu + 1024);
            raw[2 * (y * n + x)] = char(v & 0xFF);
            raw[2 * (y * n + x) + 1] = char(v >> 8);
        }
    const QString rawPath = work.filePath("pixels.raw"), dump = work.filePath("slice.txt"),
                  slice = work.filePath("slice.dcm");
    QFile r(rawPath);
    if (!r.open(QIODevice::WriteOnly) || r.write(raw) != raw.size())
        return QString();
    r.close();
    const QString text = QStringLiteral(
        "(0008,0016) UI =CTImageStorage\n"
        "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.91.1]\n"
        "(0008,0060) CS [CT]\n"
        "(0010,0010) PN [BENCH^CT]\n(0010,0020) LO [P1]\n"
        "(0020,000d) UI [1.2.826.0.1.3680043.9.7777.91.2]\n"
        "(0020,000e) UI [1.2.826.0.1.3680043.9.7777.91.3]\n"
        "(0020,0013) IS [1]\n"
        "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 512\n(0028,0011) US 512\n"
        "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n"
        "(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n"
        "(7fe0,0010) OW =%1\n").arg(rawPath);
    QFile d(dump);
    if (!d.open(QIODevice::WriteOnly) || d.write(text.toLatin1()) < 0)
        return QString();
    d.close();
    return Dump2Dcm(dump, slice) ? slice : QString();
}

// Reads every file and writes its bytes to a loopback TCP connection whose other end only reads: seconds.
double LoopbackCopySeconds(const QStringList& files)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        PinToPeerCpu();
        const int c = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(1 << 16);
        while (c >= 0 && ::read(c, buf.data(), buf.size()) > 0) {
        }
        ::_exit(0);
    }
    ::close(listener);
    QElapsedTimer t;
    t.start();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return -1;
    for (const QString& f : files) {
        QFile in(f);
        if (!in.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = in.readAll();
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t w = ::write(s, bytes.constData() + done, size_t(bytes.size() - done));
            if (w <= 0)
                return -1;
            done += w;
        }
    }
    ::shutdown(s, SHUT_WR);
    ::waitpid(child, nullptr, 0);
    ::close(s);
    return t.nsecsElapsed() / 1e9;
}

double CpSeconds(const QStringList& files)
{
    QTemporaryDir target(QStringLiteral("/dev/shm/tz-bench-cp-XXXXXX"));
    QElapsedTimer t;
    t.start();
    if (RunTool("cp", files + QStringList{target.path()}, {}, 600000).code != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

// storescp on a free port: --ignore, or writing every instance it receives to a tmpfs folder.
bool StartPeer(DicomPeer& peer, bool ignore, QTemporaryDir& out)
{
    QStringList args{"-aet", "STORESCP"};
    if (ignore)
        args << "--ignore";
    else
        args << "+uf" << "-od" << out.path();  // a file name per reception: nothing to warn about
    if (!PeerCpu().isEmpty())
        return peer.Start("taskset", QStringList{"-c", PeerCpu(), "storescp"} + args);
    return peer.Start("storescp", args);
}

double StorescuSeconds(int port, const QStringList& files, const QStringList& extra)
{
    QElapsedTimer t;
    t.start();
    const ToolResult r = RunTool("storescu", extra + QStringList{"-aec", "STORESCP", "-aet", "BENCH", "127.0.0.1",
                                                                 QString::number(port)} + files, {}, 600000);
    if (r.code != 0) {
        std::fprintf(stderr, "storescu failed: %s\n", qPrintable(r.out));
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir work;
    const QString slice = MakeCtSlice(work);
    if (slice.isEmpty()) {
        std::fprintf(stderr, "cannot make the CT slice with dump2dcm\n");
        return 1;
    }
    QStringList files;
    QDir().mkpath(work.filePath("series"));
    for (int k = 0; k < count; ++k) {
        const QString f = work.filePath(QStringLiteral("series/ct_%1.dcm").arg(k, 4, 10, QLatin1Char('0')));
        if (!QFile::copy(slice, f))
            return 1;
        files << f;
    }
    // Every slice its own instance.
    if (RunTool("dcmodify", QStringList{"-nb", "-gin"} + files, {}, 600000).code != 0) {
        std::fprintf(stderr, "dcmodify failed\n");
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += QFileInfo(f).size();

    tz::SetMessageBoxRecording(true);
    CImageViewWnd grid;
    struct Peer
    {
        const char* name;
        bool ignore;
        std::vector<double> ours, scuDefault, scuSamePdu;
    } peers[] = {{"storescp --ignore", true, {}, {}, {}}, {"storescp -od <tmpfs>", false, {}, {}, {}}};
    std::vector<double> loopback, cp;
    for (int run = 0; run < runs; ++run) {
        for (Peer& p : peers) {
            QTemporaryDir out(QStringLiteral("/dev/shm/tz-bench-scp-XXXXXX"));
            DicomPeer peer;
            if (!StartPeer(peer, p.ignore, out)) {
                std::fprintf(stderr, "storescp did not start\n");
                return 1;
            }
            CONFIG_INFO* cfg = grid.Config();
            cfg->m_strDicomServerIP[kDicomCtNode] = "127.0.0.1";
            cfg->m_nDicomServerPort[kDicomCtNode] = peer.Port();
            cfg->m_strDicomServerAE[kDicomCtNode] = "STORESCP";
            cfg->m_strDicomMyAE[kDicomCtNode] = "BENCH";
            QElapsedTimer t;
            t.start();
            if (SendDicomFiles(&grid, &files, 1) != 1) {
                std::fprintf(stderr, "SendDicomFiles failed\n");
                return 1;
            }
            p.ours.push_back(t.nsecsElapsed() / 1e9);
            const double a = StorescuSeconds(peer.Port(), files, {});
            const double b = StorescuSeconds(peer.Port(), files, {"-pdu", QString::number(kOurPdu)});
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "peer said: %s\n", qPrintable(peer.Output().right(2000)));
                return 1;
            }
            p.scuDefault.push_back(a);
            p.scuSamePdu.push_back(b);
        }
        loopback.push_back(LoopbackCopySeconds(files));
        cp.push_back(CpSeconds(files));
        if (loopback.back() < 0 || cp.back() < 0) {
            std::fprintf(stderr, "floor copy failed\n");
            return 1;
        }
    }
    const double mb = bytes / 1e6;
    std::printf("%d CT slices 512x512 16-bit, %.1f MB, %d runs (median)\n", count, mb, runs);
    for (const Peer& p : peers) {
        const double ours = Median(p.ours), a = Median(p.scuDefault), b = Median(p.scuSamePdu);
        std::printf("peer %s\n", p.name);
        std::printf("  SendDicomFiles:          %.3f s  %7.1f MB/s\n", ours, mb / ours);
        std::printf("  storescu (defaults):     %.3f s  %7.1f MB/s   ratio %.2fx\n", a, mb / a, a / ours);
        std::printf("  storescu -pdu %d:     %.3f s  %7.1f MB/s   ratio %.2fx\n", kOurPdu, b, mb / b, b / ours);
    }
    const double lo = Median(loopback), c = Median(cp);
    std::printf("floor: loopback TCP copy of the files' bytes %.3f s  %.1f MB/s; cp to tmpfs %.3f s  %.1f MB/s\n", lo,
                mb / lo, c, mb / c);
    std::printf("ratio = storescu seconds / ours (goal: at least 1.2x)\n");
    return 0;
}
