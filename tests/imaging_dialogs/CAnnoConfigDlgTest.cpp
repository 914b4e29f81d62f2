/*
 * Checks the annotation settings dialog against a real ini file in a program home of its own. The
 * constructor fills the controls from the file, accept writes them back and triggers a reload, and
 * reject leaves the file alone. Since the file is read at construction, a test has to write its
 * values before it creates the dialog. Controls are found by their numeric id, which is also their
 * object name.
 */
#include "CAnnoConfigDlg.h"
#include "CColorPicker.h"

#include "ImageSettings.h"
#include "IniFile.h"
#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Widgets can't be created without an application object, so this must run before any dialog is
// built.
QApplication* EnsureApp()
{
    return &TestApp();
}

// One ini entry with its value as text, used both to fill the file and to state what is expected
// in it.
struct Key { const char* section; const char* key; const char* value; };

// GoogleTest builds a new fixture for each test, so settings written by one test go with its own
// m_home and are not handed on through it.
class AnnoConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(m_home.isValid());
    }
    QString Ini() const { return m_home.filePath(QStringLiteral("ViriVedoza.ini")); }
    QString Read(const char* s, const char* k) const
    {
        // The odd default makes a missing key visible: it can't be mistaken for a stored empty
        // value.
        return tz::IniFile::ReadString(Ini(), QString::fromLatin1(s), QString::fromLatin1(k), QStringLiteral("<absent>"));
    }
    void Write(const char* s, const char* k, const char* v) const
    {
        tz::IniFile::WriteString(Ini(), QString::fromLatin1(s), QString::fromLatin1(k), QString::fromLatin1(v));
    }
    // Raw content for comparing the file before and after. A file that can't be opened gives an
    // empty array.
    QByteArray Bytes() const
    {
        QFile f(Ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Finds a control by id and type; a control of another class counts as not found. Callers use
    // the result at once, so the id must exist in the dialog with type T.
    template <class T> static T* Ctl(QWidget* w, int id)
    {
        T* c = w->findChild<T*>(QString::number(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    ProgramHome m_home;
};

} // namespace

TEST_F(AnnoConfigTest, EmptyFileShowsDefaultsAndOkWritesExactlyThem)
{
    // Counts calls of the callback given to the dialog, to show that accept calls it exactly once.
    int reloads = 0;
    CAnnoConfigDlg dlg(nullptr, [&] { ++reloads; });
    EXPECT_EQ(Ctl<CColorPicker>(&dlg, 1000)->GetColor(), QColor(0, 255, 0));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1122)->text(), QStringLiteral("Arial"));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1123)->text(), QStringLiteral("13"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1005)->currentText(), QStringLiteral("2"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1002)->currentText(), QStringLiteral("20"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1003)->currentText(), QStringLiteral("20"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1006)->currentText(), QStringLiteral("Circle"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1009)->currentText(), QStringLiteral("1.5"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1007)->currentText(), QStringLiteral("100"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1008)->currentText(), QStringLiteral("100"));
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1005)->count(), 25);
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1002)->count(), 26);
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1003)->count(), 9);
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1009)->count(), 9);
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1007)->count(), 7);
    // Lays the dialog out at its natural size, as it is never shown before the picture is taken.
    dlg.adjustSize();
    const QString grabs = QStringLiteral(TZ_BINARY_DIR "/test-grabs");
    // Saving an image does not create folders, so the target must exist first.
    QDir().mkpath(grabs);
    EXPECT_TRUE(dlg.grab().save(grabs + QStringLiteral("/CAnnoConfigDlg.png")));
    dlg.accept();
    EXPECT_EQ(reloads, 1);
    // OK writes all 20 keys even though the user changed nothing. The shape shown as Circle is
    // stored as type 1, not by its name.
    const Key expected[] = {
        {"Overlay Font", "Red Color", "0"}, {"Overlay Font", "Green Color", "255"}, {"Overlay Font", "Blue Color", "0"},
        {"Background", "Red Color", "0"},   {"Background", "Green Color", "255"},   {"Background", "Blue Color", "0"},
        {"Overlay Line", "Red Color", "0"}, {"Overlay Line", "Green Color", "255"}, {"Overlay Line", "Blue Color", "0"},
        {"Overlay Font", "Font Name", "Arial"}, {"Overlay Font", "Font Size", "13"}, {"Overlay Font", "Bold", "0"},
        {"Overlay Font", "Italic", "0"}, {"Overlay Line", "Width", "2"}, {"Overlay Arrow", "Size", "20"},
        {"Overlay Arrow", "Angle", "20"}, {"Overlay Mag", "Type", "1"}, {"Overlay Mag", "Ratio", "1.5"},
        {"Overlay Mag", "Width", "100"}, {"Overlay Mag", "Height", "100"},
    };
    for (const Key& k : expected)
        EXPECT_EQ(Read(k.section, k.key), QString::fromLatin1(k.value)) << k.section << " " << k.key;
}

TEST_F(AnnoConfigTest, StoredValuesRoundTrip)
{
    const Key stored[] = {
        {"Overlay Font", "Red Color", "12"}, {"Overlay Font", "Green Color", "34"}, {"Overlay Font", "Blue Color", "56"},
        {"Background", "Red Color", "200"}, {"Background", "Green Color", "201"}, {"Background", "Blue Color", "202"},
        {"Overlay Line", "Red Color", "255"}, {"Overlay Line", "Green Color", "0"}, {"Overlay Line", "Blue Color", "128"},
        {"Overlay Font", "Font Name", "DejaVu Sans"}, {"Overlay Font", "Font Size", "18"}, {"Overlay Font", "Bold", "1"},
        {"Overlay Font", "Italic", "1"}, {"Overlay Line", "Width", "44"}, {"Overlay Arrow", "Size", "58"},
        {"Overlay Arrow", "Angle", "90"}, {"Overlay Mag", "Type", "0"}, {"Overlay Mag", "Ratio", "4.5"},
        {"Overlay Mag", "Width", "350"}, {"Overlay Mag", "Height", "200"},
    };
    for (const Key& k : stored)
        Write(k.section, k.key, k.value);
    CAnnoConfigDlg dlg(nullptr);
    EXPECT_EQ(Ctl<CColorPicker>(&dlg, 1010)->GetColor(), QColor(200, 201, 202));
    EXPECT_TRUE(Ctl<QCheckBox>(&dlg, 1124)->isChecked());
    // With the file gone, whatever is read back after accept must come from the dialog's own state
    // and not from the earlier writes.
    QFile::remove(Ini());
    dlg.accept();
    for (const Key& k : stored)
        EXPECT_EQ(Read(k.section, k.key), QString::fromLatin1(k.value)) << k.section << " " << k.key;
}

// A stored value that is not in its list selects a fixed item, which need not be the default for a
// missing key: an unknown angle shows 60, a missing one 20. The line width 7 shows 6, where an
// empty file shows 2.
TEST_F(AnnoConfigTest, ValuesOutsideTheListsTakeTheFallbackItem)
{
    struct Case { const char* section; const char* key; const char* stored; int combo; const char* shown; };
    // The ratio is matched as text: "2.0" is found in the list, but "2" is not and falls back to
    // 1.5.
    const Case cases[] = {
        {"Overlay Line", "Width", "7", 1005, "6"},
        {"Overlay Arrow", "Size", "11", 1002, "20"},
        {"Overlay Arrow", "Angle", "15", 1003, "60"},
        {"Overlay Mag", "Ratio", "2.0", 1009, "2.0"},
        {"Overlay Mag", "Ratio", "2", 1009, "1.5"},
        {"Overlay Mag", "Width", "450", 1007, "100"},
        {"Overlay Mag", "Type", "7", 1006, "Circle"},
    };
    for (const Case& c : cases) {
        // Each case starts without a file, so a value from the case before can't affect the next.
        QFile::remove(Ini());
        Write(c.section, c.key, c.stored);
        CAnnoConfigDlg dlg(nullptr);
        EXPECT_EQ(Ctl<QComboBox>(&dlg, c.combo)->currentText(), QString::fromLatin1(c.shown)) << c.key << "=" << c.stored;
    }
    // Colour components keep their low eight bits.
    QFile::remove(Ini());
    // 257 is 256 + 1, so the low byte leaves 1.
    Write("Overlay Line", "Red Color", "257");
    CAnnoConfigDlg dlg(nullptr);
    EXPECT_EQ(Ctl<CColorPicker>(&dlg, 1004)->GetColor().red(), 1);
}

TEST_F(AnnoConfigTest, CancelWritesNothing)
{
    Write("Overlay Line", "Width", "10");
    // Taken after the write above, so the comparison covers a file with content and would show any
    // added or changed key.
    const QByteArray before = Bytes();
    int reloads = 0;
    CAnnoConfigDlg dlg(nullptr, [&] { ++reloads; });
    // Changing controls must stay inside the dialog until accept; these two edits give reject
    // something to throw away.
    Ctl<CColorPicker>(&dlg, 1000)->SetColor(Qt::red);
    Ctl<QComboBox>(&dlg, 1005)->setCurrentIndex(10);
    dlg.reject();
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(reloads, 0);
}

TEST_F(AnnoConfigTest, FontChoiceConvertsThroughTheTable)
{
    // 12 points are 16 pixels and 96 pixels are 72 points. Sizes missing from the table, such as
    // 13 and 17, come back unchanged.
    EXPECT_EQ(CAnnoConfigDlg::PointsToPixels(12), 16);
    EXPECT_EQ(CAnnoConfigDlg::PointsToPixels(13), 13);
    EXPECT_EQ(CAnnoConfigDlg::PixelsToPoints(96), 72);
    EXPECT_EQ(CAnnoConfigDlg::PixelsToPoints(17), 17);
    // Built before the size is written, so this dialog starts from the default, while the next one
    // reads the stored 12.
    CAnnoConfigDlg dlg(nullptr);
    Write("Overlay Font", "Font Size", "12");
    CAnnoConfigDlg twelve(nullptr);
    const QFont initial = twelve.InitialFont();
    EXPECT_EQ(initial.pixelSize(), 16);
    // After InitialFont the member holds the converted 16 and no longer the stored 12.
    EXPECT_EQ(twelve.m_nFontSize, 16);

    QFont points(QStringLiteral("DejaVu Serif"));
    points.setPointSize(12);
    points.setItalic(true);
    points.setWeight(QFont::Bold);
    // A font set in points keeps its number: 12 is shown and stored as 12, without going through
    // the pixel table.
    dlg.ApplyChosenFont(points);
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1123)->text(), QStringLiteral("12"));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1122)->text(), QStringLiteral("DejaVu Serif"));
    EXPECT_TRUE(Ctl<QCheckBox>(&dlg, 1125)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(&dlg, 1124)->isChecked());
    EXPECT_EQ(dlg.m_nFontSize, 12);

    QFont pixels(QStringLiteral("DejaVu Sans"));
    // A QFont set in pixels reports -1 as its point size, so the dialog has to go by the pixel
    // size. As 17 is not in the table, it stays 17.
    pixels.setPixelSize(17);
    pixels.setWeight(QFont::DemiBold);
    dlg.ApplyChosenFont(pixels);
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1123)->text(), QStringLiteral("17"));
    // This font is neither QFont::Bold nor italic, so the box ticked by the previous font must be
    // cleared again.
    EXPECT_FALSE(Ctl<QCheckBox>(&dlg, 1124)->isChecked());
    dlg.accept();
    EXPECT_EQ(Read("Overlay Font", "Font Size"), QStringLiteral("17"));
    EXPECT_EQ(Read("Overlay Font", "Font Name"), QStringLiteral("DejaVu Sans"));
}

TEST_F(AnnoConfigTest, OkReloadsTheSettingsSnapshotOnceAndCancelDoesNot)
{
    Write("DISPLAY", "Grid Gap", "17");
    // This first use loads the snapshot, so the counter read next already includes that load.
    EXPECT_EQ(tz::ImageSettings::Current()->grid.gap, 17);
    const auto loads = tz::ImageSettings::FileLoads();
    {
        CAnnoConfigDlg dlg(nullptr);
        dlg.reject();
    }
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads);
    // No callback is passed here, so the reload counted below is done by the dialog itself.
    CAnnoConfigDlg dlg(nullptr);
    dlg.accept();
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 1);
    // The reload saw the file as the dialog left it: the next use loads nothing.
    EXPECT_EQ(tz::ImageSettings::Current()->grid.gap, 17);
    // The grid gap is not one of the dialog's keys. It must survive the save, and reading it again
    // must be served from the snapshot without another load.
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 1);
}
