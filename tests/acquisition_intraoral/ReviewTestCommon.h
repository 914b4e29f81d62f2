#pragma once
// A program folder of its own for each review-dialog test: ViriVedoza.ini, info_INTRA.ini, and, when asked, an
// engine plugin copied in as planaris2D.so; message boxes recorded.
#include "CTwainImageManagement.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "common/TestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace review {

class Home : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir.isValid());
        qputenv("TESK_ZIRURE_HOME", dir.path().toLocal8Bit());
        tz::IniFile::WriteString(Path("ViriVedoza.ini"), "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "USA");
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        CTwainImageManagement::s_nCheckStepMs = 1;
    }
    void TearDown() override
    {
        tz::SetMessageBoxRecording(false);
        qunsetenv("TESK_ZIRURE_HOME");
        qunsetenv("P2D_RECORD_FILE");
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    void Info(const char* section, const char* key, const QString& value) const
    {
        tz::IniFile::WriteString(Path("info_INTRA.ini"), section, key, value);
    }
    // Copies an engine build into the program folder.
    bool InstallEngine(const char* built) const
    {
        QFile::remove(Path("planaris2D.so"));
        return QFile::copy(QString::fromLocal8Bit(built), Path("planaris2D.so"));
    }
    // The recording engine, writing its calls into calls.txt.
    bool InstallRecordingEngine()
    {
#ifdef TZ_P2D_RECORDING
        qputenv("P2D_RECORD_FILE", Path("calls.txt").toLocal8Bit());
        return InstallEngine(TZ_P2D_RECORDING);
#else
        return false;
#endif
    }
    QStringList Calls() const
    {
        QFile f(Path("calls.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void ClearCalls() const { QFile::remove(Path("calls.txt")); }

    QTemporaryDir dir;
};

// A width x height capture whose sample at (x, y) is f(x, y).
template <typename F>
std::vector<uint16_t> Samples(int width, int height, F f)
{
    std::vector<uint16_t> s(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s[size_t(y) * size_t(width) + size_t(x)] = uint16_t(f(x, y));
    return s;
}

inline void Register(CTwainImageManagement& d, const std::vector<uint16_t>& s, int width, int height)
{
    d.RegisterImage(s.data(), width, height, s.data(), width, height);
}

// A ramp capture of 0..255 samples, as a scanner source gives them.
inline void RegisterRamp(CTwainImageManagement& d, int width = 40, int height = 30)
{
    Register(d, Samples(width, height, [&](int x, int y) { return (x * 7 + y * 3) % 256; }), width, height);
}

} // namespace review
