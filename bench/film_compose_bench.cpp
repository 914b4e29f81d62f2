// A "3X2" film of six 3000 x 1500 pictures at zoom 1.0 in 300 x 150 cells composed by ComposeFilm (with the default
// patient lines), beside ImageMagick montage tiling the same six pictures, read from PNG files and scaled to the
// film's cell size, with 5-pixel gaps and a label into an 8-bit grey raster (one process a run, reported with and
// without its start-up). Ours starts from the pictures in memory, montage from their PNG files. Floor: one memory
// copy of the six pictures. Prints each run, the medians, their ratio (goal: at most 1.00) and the peak resident
// memory of this process and of the largest montage run.
//   film_compose_bench [runs]
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "common/RunTool.h"

#include "FilmCompose.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kPictures = 6;
constexpr int kWidth = 3000;
constexpr int kHeight = 1500;

// A picture with some structure (a gradient, a grid and a disc) so that neither side meets flat rows only.
QImage MakePicture(int index)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, kWidth, kHeight);
    g.setColorAt(0, QColor(20 + 30 * index, 20, 20));
    g.setColorAt(1, QColor(230, 230, 200 - 20 * index));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(0, 0, 0), 3));
    for (int x = 0; x < kWidth; x += 150)
        p.drawLine(x, 0, x, kHeight);
    for (int y = 0; y < kHeight; y += 150)
        p.drawLine(0, y, kWidth, y);
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QPoint(kWidth / 2, kHeight / 2), 400 + 50 * index, 400);
    return img;
}

long PeakKb(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir work;
    if (!work.isValid())
        return 1;

    film::FilmRequest request;
    request.layout = film::k3x2;
    request.text.name = QStringLiteral("BENCH^FILM");
    request.text.id = QStringLiteral("B-0001");
    request.text.age = QStringLiteral("41");
    request.text.birthDate = QStringLiteral("19830405");
    request.text.studyDate = QStringLiteral("20240131");
    QStringList pngs;
    for (int i = 0; i < kPictures; ++i) {
        film::CellInput cell;
        cell.picture = MakePicture(i);
        cell.cellWidth = 300;
        cell.cellHeight = 150;
        cell.sourceWidth = kWidth;
        cell.sourceHeight = kHeight;
        cell.zoom = 1.0;
        request.cells << cell;
        const QString png = work.filePath(QStringLiteral("cell%1.png").arg(i));
        if (!cell.picture.save(png)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
            return 1;
        }
        pngs << png;
    }

    // montage's own default face is often not installed: the file of the face our labels fall back to.
    const QString font = RunTool(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"),
                                                             QStringLiteral("sans-serif:bold")})
                             .out.trimmed();
    if (font.isEmpty()) {
        std::fprintf(stderr, "fc-match found no sans-serif face\n");
        return 1;
    }

    std::vector<double> ours, tools;
    QSize page;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const film::FilmResult res = film::ComposeFilm(request);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (res.page.isNull()) {
            std::fprintf(stderr, "ComposeFilm gave no page\n");
            return 1;
        }
        page = res.page.size();

        const QString out = work.filePath(QStringLiteral("montage%1.gray").arg(run));
        QStringList args{QStringLiteral("-background"), QStringLiteral("black"),
                         QStringLiteral("-fill"),       QStringLiteral("white"),
                         QStringLiteral("-font"),       font,
                         QStringLiteral("-pointsize"),  QStringLiteral("52"),
                         QStringLiteral("-label"),      QStringLiteral("X1.0")};
        args << pngs;
        args << QStringLiteral("-tile") << QStringLiteral("3x2") << QStringLiteral("-geometry")
             << QStringLiteral("%1x%2!+5+5").arg(int(res.cells[0].W)).arg(int(res.cells[0].H))
             << QStringLiteral("-depth") << QStringLiteral("8")
             << QStringLiteral("gray:") + out;
        t.restart();
        const ToolResult tool = RunTool(QStringLiteral("montage"), args, {}, 600000);
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        if (tool.code != 0) {
            std::fprintf(stderr, "montage failed: %s\n", qPrintable(tool.out));
            return 1;
        }
        QFile::remove(out);
        ours.push_back(ms);
        tools.push_back(toolMs);
        std::printf("run %d: ComposeFilm %.1f ms, montage %.1f ms\n", run + 1, ms, toolMs);
    }
    const double a = Median(ours), b = Median(tools);
    std::printf("median of %d runs, %d pictures of %dx%d into a %dx%d page: ComposeFilm %.1f ms, montage %.1f ms, "
                "ratio %.2f (goal: at most 1.00)\n",
                runs, kPictures, kWidth, kHeight, page.width(), page.height(), a, b, a / b);
    PrintPeerSplit("  ", "montage", {a, b, PeerStartupMs(QStringLiteral("montage")), 1});
    size_t pictureBytes = 0;
    for (const film::CellInput& cell : request.cells)
        pictureBytes += size_t(cell.picture.sizeInBytes());
    std::printf("  floor: memory copy of the six pictures (%zu bytes) %.2f ms\n", pictureBytes,
                MemoryCopyMs(pictureBytes));
    std::printf("peak resident memory: this process %.1f MB (pictures included), montage %.1f MB\n",
                PeakKb(RUSAGE_SELF) / 1024.0, PeakKb(RUSAGE_CHILDREN) / 1024.0);
    return 0;
}
