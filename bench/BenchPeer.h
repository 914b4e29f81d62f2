#pragma once
// A bench's peer tools and floors: what one start of a peer costs, so a peer run as one process per file can be told
// apart from its work, and the floors (memory copy, reading the files, cp) beside which both sides are put.
#include "BenchStats.h"
#include "common/RunTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <vector>

// One run of program with args, started as the benches start their peers: the median of runs, in ms. With the
// default args (its version) that is its start-up alone.
inline double PeerStartupMs(const QString& program, const QStringList& args = {QStringLiteral("--version")},
                            int runs = 15)
{
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (RunTool(program, args).code < 0)
            return 0.0;
        v.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return Median(v);
}

// The peer's time with and without its start-ups (starts of startMs each) and our time against both.
struct PeerSplit {
    double ours = 0, peer = 0, startMs = 0;
    int starts = 0;
    double Startups() const { return startMs * starts; }
    double Work() const { return peer - Startups(); }
};

// "<peer> 1234.5 ms, of it 400 start-ups of 2.1 ms; without them 394.5 ms; ratio 0.80 with start-up, 2.51 without"
// (the ratio is ours to the peer's; "n/a" when the start-ups take all of the peer's time).
inline void PrintPeerSplit(const char* indent, const char* peer, const PeerSplit& s)
{
    char without[48];
    if (s.Work() > 0)
        std::snprintf(without, sizeof without, "%.2f", s.ours / s.Work());
    else
        std::snprintf(without, sizeof without, "n/a");
    std::printf("%s%s %.1f ms, of it %d start-up%s of %.2f ms; without them %.1f ms; ratio %.2f with its start-up, "
                "%s without\n",
                indent, peer, s.peer, s.starts, s.starts == 1 ? "" : "s", s.startMs, s.Work(),
                s.peer > 0 ? s.ours / s.peer : 0.0, without);
}

// Floor: one memory copy of bytes (both buffers touched first), the median of runs, in ms.
inline double MemoryCopyMs(size_t bytes, int runs = 7)
{
    std::vector<char> from(bytes, 1), to(bytes, 0);
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        std::memcpy(to.data(), from.data(), bytes);
        v.push_back(double(t.nsecsElapsed()) / 1e6);
        from[size_t(i) % bytes] = char(to[size_t(i + 1) % bytes] + 1);  // the copy cannot be dropped
    }
    return Median(v);
}

// Floor: every file read once by this process (from the page cache) through one reused buffer, the median of runs,
// in ms.
inline double ReadFilesMs(const QStringList& files, int runs = 5)
{
    std::vector<char> buffer(1 << 20);
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        qint64 bytes = 0;
        for (const QString& f : files) {
            QFile in(f);
            if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                continue;
            for (qint64 n; (n = in.read(buffer.data(), qint64(buffer.size()))) > 0;)
                bytes += n;
        }
        v.push_back(double(t.nsecsElapsed()) / 1e6);
        if (bytes == 0)
            return 0.0;
    }
    return Median(v);
}

// Floor: one `cp` of the files (or of "-r" and folders) into a fresh folder, removed after each run; the median of
// runs, in ms.
inline double CpFilesMs(const QStringList& files, const QString& folder, int runs = 5)
{
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QElapsedTimer t;
        t.start();
        if (RunTool(QStringLiteral("cp"), files + QStringList{folder}).code != 0)
            return 0.0;
        v.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    QDir(folder).removeRecursively();
    return Median(v);
}
