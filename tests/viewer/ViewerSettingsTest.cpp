// The viewer's values of the settings object: defaults, colours packed as the panes take them, tab bits.
#include "ImageSettings.h"
#include "IniFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks the viewer part of the settings from INI text to the values the panes read. Read writes
// the text to a temporary file, closes it so that the parser finds the whole content, and returns
// the viewer values by value, so they outlive the file. The tab test skips the file and sets
// tabMode directly.
tz::ViewerSettings Read(const QString& text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ViriVedoza.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    return tz::ImageSettings::FromFile(path).viewer;
}

} // namespace

TEST(ViewerSettings, DefaultsOfAnEmptyFile)
{
    const tz::ViewerSettings v = Read(QString());
    EXPECT_EQ(v.wwlSensitivity, 1);
    EXPECT_EQ(v.multiLayerOption, 2);
    EXPECT_EQ(v.magWidth, 60);
    EXPECT_EQ(v.fontName, QStringLiteral("Arial"));
    EXPECT_EQ(v.lineColor, 0x00FF00u);
    EXPECT_EQ(v.tabMode, QStringLiteral("1023"));
    EXPECT_TRUE(v.consultCamera);
}

TEST(ViewerSettings, ColoursKeepTheLowByteOfEachComponent)
{
    const tz::ViewerSettings v = Read(QStringLiteral(
        "[Overlay Line]\nRed Color=258\nGreen Color=0\nBlue Color=16\n[Background]\nRed Color=1\nGreen Color=2\n"
        "Blue Color=3\n[Overlay Mag]\nRatio=2.5\n[Consultation]\nCamera=0\n"));
    EXPECT_EQ(v.lineColor, 0x100002u);  // 258 & 0xFF = 2
    // Red sits in the lowest byte, green in the next and blue above them, so 1, 2, 3 packs to
    // 0x030201.
    EXPECT_EQ(v.backgroundColor, 0x030201u);
    EXPECT_DOUBLE_EQ(v.magRatio, 2.5);
    EXPECT_FALSE(v.consultCamera);
}

TEST(ViewerSettings, TabBitsStartAtTabTwo)
{
    // Tabs 0 and 1 need no bit. Tab n from 2 up needs bit n - 2: tab 6 needs 16, which 15 lacks.
    struct Case {
        const char* mode;
        int tab;
        bool enabled;
    } cases[] = {
        {"0", 0, true}, {"0", 1, true}, {"0", 2, false}, {"1", 2, true}, {"16", 6, true},
        {"1023", 10, true}, {"15", 6, false}, {"256", 10, true}, {"255", 10, false},
    };
    for (const Case& c : cases) {
        tz::ViewerSettings v;
        v.tabMode = QString::fromLatin1(c.mode);
        EXPECT_EQ(v.IsTabEnabled(c.tab), c.enabled) << c.mode << " tab " << c.tab;
    }
}
