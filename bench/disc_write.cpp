// Disc write: a ~300 MB package (60 files of 5 MB random data in the implant library's 3 folders) staged as the media
// dialog stages it, made into an ISO 9660 + Joliet image and burnt through CDiscFormatData::Burn to a DVD-R stand-in
// (a stdio file), beside `xorriso -as mkisofs -J -o` of the same files (one process, whose start-up is lost in the
// seconds). Floor: one cp of the package's files into one folder (its bytes written once; we write them twice, staged
// and in the image). Prints each run, the medians and their ratio (goal: at most 1.1).
//
//   disc_write [work folder] [runs]     (default: a new folder under /tmp, removed afterwards; 3 runs)
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "DiscRecording.h"
#include "MediaPackage.h"
#include "MessageBox.h"
#include "WindowMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <future>

namespace {

class Sink : public QObject {
public:
    int events = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::EventType())
            return QObject::event(e);
        ++events;
        static_cast<WindowMessageEvent*>(e)->SetResult(1);
        return true;
    }
};

bool MakeFolder(const QString& root)
{
    QByteArray block(5 * 1024 * 1024, Qt::Uninitialized);
    for (const QString& part : ImplantParts()) {
        const QString dir = root + QLatin1Char('/') + part;
        if (!QDir().mkpath(dir))
            return false;
        for (int i = 0; i < 20; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            QFile f(dir + QStringLiteral("/image%1.dcm").arg(i, 2, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    tz::SetMessageBoxRecording(true);
    QTemporaryDir tmp(QStringLiteral("/tmp/disc_write-XXXXXX"));
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const QString source = work + QStringLiteral("/Implant");
    const QString folder = work + QStringLiteral("/staging/QMZTESK");
    if (!QFileInfo::exists(source) && !MakeFolder(source)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(source));
        return 1;
    }
    const QString disc = work + QStringLiteral("/dvd.iso");
    const QString reference = work + QStringLiteral("/xorriso.iso");
    QFile::remove(disc);
    QFile::remove(reference);
    // Page cache warm for both: read the folder once.
    {
        QProcess warm;
        warm.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\"/*/* > /dev/null"), source});
        warm.waitForFinished(-1);
    }

    SetDiscDriveScan(false);
    DISC_STAND_IN drive;
    drive.address = QStringLiteral("stdio:") + disc;
    drive.profile = IMAPI_PROFILE_TYPE_DVD_DASH_RECORDABLE;
    drive.capacity = 4700000000ull;
    RegisterDiscStandIn(drive);

    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    std::vector<double> oursRuns, stagingRuns, theirsRuns;
    int events = 0;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(disc);
        QFile::remove(reference);
        Sink sink;
        QElapsedTimer t;
        t.start();
        MEDIA_PACKAGE_REQUEST package;
        package.implantFolder = source;
        QStringList notWritten;
        if (!RemoveStagingFolder(folder) || !WriteMediaPackage(package, folder, true, {}, &notWritten)) {
            std::fprintf(stderr, "staging failed: %s\n", qPrintable(notWritten.join(QLatin1Char(' '))));
            return 1;
        }
        const double staging = t.elapsed() / 1000.0;
        auto burn = std::async(std::launch::async, [&] {
            CDiscRecorder recorder;
            if (!recorder.Initialize(drive.address))
                return QStringLiteral("recorder");
            CDiscFormatData format;
            if (!format.Initialize(&recorder, QStringLiteral("BurnCD")))
                return format.GetErrorMessage();
            CFileSystemImage image;
            image.put_FileSystemsToCreate(FsiFileSystemISO9660 | FsiFileSystemJoliet);
            image.put_VolumeName(QStringLiteral("BENCH"));
            image.ChooseImageDefaultsForMediaType(IMAPI_MEDIA_TYPE_DVDDASHR);
            if (FAILED(image.AddTree(folder, true)))
                return QStringLiteral("AddTree");
            std::shared_ptr<DiscImageStream> stream;
            if (FAILED(image.CreateResultImage(&stream)))
                return QStringLiteral("CreateResultImage");
            if (!format.Burn(&sink, stream))
                return format.GetErrorMessage();
            return QString();
        });
        while (burn.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        const QString failure = burn.get();
        const double ours = t.elapsed() / 1000.0;
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "burn failed: %s\n", qPrintable(failure));
            return 1;
        }

        t.restart();
        QProcess xorriso;
        xorriso.start(QStringLiteral("xorriso"), {QStringLiteral("-as"), QStringLiteral("mkisofs"),
                                                  QStringLiteral("-quiet"), QStringLiteral("-J"), QStringLiteral("-o"),
                                                  reference, source});
        if (!xorriso.waitForFinished(-1) || xorriso.exitCode() != 0) {
            std::fprintf(stderr, "xorriso failed: %s\n", xorriso.readAllStandardError().constData());
            return 1;
        }
        const double theirs = t.elapsed() / 1000.0;
        oursRuns.push_back(ours);
        stagingRuns.push_back(staging);
        theirsRuns.push_back(theirs);
        events = sink.events;
        std::printf("run %d: staging + burn %.2f s (staging %.2f s), xorriso %.2f s\n", run + 1, ours, staging, theirs);
    }
    // The parts hold files of the same names: the folder is copied whole.
    const double cpFloor = CpFilesMs({QStringLiteral("-r"), source}, work + QStringLiteral("/cpfloor"), 3) / 1000.0;
    const double ours = Median(oursRuns), theirs = Median(theirsRuns);
    std::printf("folder %s, disc image %lld bytes, median of %d runs\n", qPrintable(folder),
                static_cast<long long>(QFileInfo(disc).size()), runs);
    std::printf("staging + burn to DVD-R stand-in (image + write, %d events): %.2f s (staging %.2f s)\n", events,
                ours, Median(stagingRuns));
    std::printf("xorriso -as mkisofs -J -o:                          %.2f s (%lld bytes)\n", theirs,
                static_cast<long long>(QFileInfo(reference).size()));
    std::printf("ratio ours / xorriso: %.3f (goal <= 1.1); floor: cp of the package's files %.2f s\n", ours / theirs,
                cpFloor);
    return 0;
}
