// Timings of the view path: window/level change plus repaint of a 3000 x 1500 panoramic at fit
// zoom, and thumbnails of 100 images, beside one memory copy of the same pixels as the floor. No other
// program's figure is taken: the floor (one memcpy of the 16-bit pixels) is what a repaint is measured against.
#include "ProcessHeap.h"
#include "CMedImage.h"
#include "ImageKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
HIGEAR Panoramic(int w, int h)
{
    HIGEAR img = ik::ImageCreate(ik::PixelFormat::Gray16, w, h);
    auto* p = reinterpret_cast<uint16_t*>(ik::PixelData(img));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = uint16_t((x * 7 + y * 3) & 0x0FFF);
    return img;
}

void Bind(CMedImage& m, HIGEAR img)
{
    int w = 0, h = 0, bpp = 0;
    ik::ImageInfo(img, &w, &h, &bpp);
    m.m_hImage = m.m_hDisplayImage = img;
    m.m_nWidth = w;
    m.m_nHeight = h;
    m.m_nBitsPerPixel = bpp;
    m.m_dRescaleIntercept = 0.0;
    m.m_nWindowCenter = m.m_nDefaultWindowCenter = 2048;
    m.m_nWindowWidth = m.m_nDefaultWindowWidth = 4096;
    m.m_bLoaded = true;
}
} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int W = 3000, H = 1500, frames = 40;

    // Floor: one pass over the pixels.
    std::vector<uint16_t> src(size_t(W) * H, 1), dst(size_t(W) * H);
    QElapsedTimer t;
    t.start();
    const int copies = 20;
    for (int i = 0; i < copies; ++i) {
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(uint16_t));
        src[size_t(i)] = dst[size_t(i) + 1];
    }
    const double floorMs = t.nsecsElapsed() / 1e6 / copies;

    CMedImage m;
    Bind(m, Panoramic(W, H));
    QWidget window;
    window.resize(1600, 900);
    m.m_pWnd = &window;
    m.ZoomToFit(nullptr, true);
    QImage surface(window.size(), QImage::Format_RGB32);
    QPainter painter(&surface);
    // Each figure draws one frame first: the fonts and settings load once per process, not per frame.
    const auto timeFrames = [&] {
        m.Draw(&painter);
        t.restart();
        for (int i = 0; i < frames; ++i) {
            m.SetWindowLevel(1500 + 20 * i, 2000 + 10 * i);
            m.Draw(&painter);
        }
        return t.nsecsElapsed() / 1e6 / frames;
    };
    const double frameMs = timeFrames();

    // The same frames with a settings file of a clinic's size in the program folder (the repaint must not read it).
    {
        QFile ini(home.filePath(QStringLiteral("ViriVedoza.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[PATIENT_INFO]\r\nShowID=1\r\nShowName=1\r\nDateSeparation=-\r\nStudyDateType=0\r\n"
                  "[DISPLAY]\r\nInfo Text Size=12\r\nLogoDisplay=0\r\nGrid Gap=30\r\n");
        for (int sct = 0; sct < 30; ++sct) {
            ini.write(QStringLiteral("[Section%1]\r\n").arg(sct).toLatin1());
            for (int k = 0; k < 10; ++k)
                ini.write(QStringLiteral("Key %1=value %2\r\n").arg(k).arg(sct * 10 + k).toLatin1());
        }
    }
    m.m_bHasDataset = true;
    m.m_Info.PatientID = QStringLiteral("P-1");
    const double frameIniMs = timeFrames();

    // At rest: the viewer draws a loaded image smoothed once a drag ends (the drag itself draws it unsmoothed).
    if (ik::DisplayState* d = ik::Display(m.m_hImage)) {
        d->qualityA = 61440;
        d->qualityB = 50;
    }
    const double frameSmoothMs = timeFrames();
    painter.end();

    std::vector<CMedImage*> images;
    for (int i = 0; i < 100; ++i) {
        auto* img = new CMedImage;
        Bind(*img, Panoramic(1000, 500));
        img->m_Info.StudyDate = QStringLiteral("20240124");
        img->m_Info.StudyTime = QStringLiteral("101112");
        images.push_back(img);
    }
    t.restart();
    for (CMedImage* img : images)
        img->CreateThumbnail();
    const double thumbsMs = t.nsecsElapsed() / 1e6;
    for (CMedImage* img : images)
        delete img;

    std::printf("allocator: the program's settings (large freed blocks kept in the heap)\n");
    std::printf("memory copy of %d x %d 16-bit pixels (floor): %8.3f ms\n", W, H, floorMs);
    std::printf("window/level change + repaint at fit zoom %.3f:  %8.3f ms per frame (%.1f x floor)\n", m.m_dZoom,
                frameMs, frameMs / floorMs);
    std::printf("the same with a 330-line ViriVedoza.ini and patient texts:  %8.3f ms per frame\n", frameIniMs);
    std::printf("the same drawn smoothed, as at rest after a drag:  %8.3f ms per frame\n", frameSmoothMs);
    std::printf("thumbnails of 100 images of 1000 x 500:          %8.3f ms (%.3f ms each)\n", thumbsMs, thumbsMs / 100);
    return 0;
}
