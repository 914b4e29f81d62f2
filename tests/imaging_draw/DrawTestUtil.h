// Shared set-up of the drawing, view, export and print tests.
#pragma once

#include "CMedImage.h"
#include "MessageBox.h"
#include "ImageKit.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QFile>
#include <gtest/gtest.h>

namespace drawtest {

inline void EnsureApp() { TestApp(); }

inline HIGEAR Gray8(int w, int h, int value)
{
    HIGEAR img = ik::ImageCreate(ik::PixelFormat::Gray8, w, h);
    std::fill(ik::PixelData(img), ik::PixelData(img) + size_t(w) * h, uint8_t(value));
    return img;
}

inline HIGEAR Gray16(int w, int h, int value)
{
    HIGEAR img = ik::ImageCreate(ik::PixelFormat::Gray16, w, h);
    auto* p = reinterpret_cast<uint16_t*>(ik::PixelData(img));
    std::fill(p, p + size_t(w) * h, uint16_t(value));
    return img;
}

inline void SetGray8(HIGEAR img, int x, int y, int v)
{
    ik::PixelData(img)[size_t(y) * ik::RowBytes(img) + x] = uint8_t(v);
}

// Output of a command line tool (stdout and stderr together); exit code in *code.
inline QString ToolOutput(const QString& program, const QStringList& args, int* code = nullptr)
{
    const ToolResult r = ::RunTool(program, args);
    if (code)
        *code = r.code;
    return r.out;
}

inline void WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A program folder of its own for each test, with an optional ViriVedoza.ini.
class HomeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(home.isValid());
        tz::SetMessageBoxRecording(true);
    }
    void TearDown() override
    {
        tz::SetMessageBoxRecording(false);
    }
    void Ini(const QByteArray& text) { WriteText(home.filePath(QStringLiteral("ViriVedoza.ini")), text); }
    // A loaded gray image bound to nothing, window 128/256.
    void Load(CMedImage& m, HIGEAR img)
    {
        m.m_hImage = img;
        m.m_hDisplayImage = img;
        int w = 0, h = 0, bpp = 0;
        ik::ImageInfo(img, &w, &h, &bpp);
        m.m_nWidth = w;
        m.m_nHeight = h;
        m.m_nBitsPerPixel = bpp;
        m.m_bColor = ik::ChannelCount(img) != 1;
        m.m_dRescaleIntercept = 0.0;
        m.m_nWindowCenter = m.m_nDefaultWindowCenter = 128;
        m.m_nWindowWidth = m.m_nDefaultWindowWidth = 256;
        if (!m.m_bColor)
            ik::DisplayContrast(img, 1.0, 0.0, 128, 256, 1.0);
        m.m_dZoom = 1.0;
        m.m_bLoaded = true;
    }
    ProgramHome home;
};

} // namespace drawtest
