// Names of exported files: the SaveFileType patterns, collision numbers, de-identified names, CT slice names, unsafe
// field values and the folder text.
#include "ExportNaming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The tests below read these by position: pattern 1 joins them in this order as
// 1234_HONG_20240305_PANO.
const EXPORT_NAME_FIELDS kFields{QStringLiteral("1234"), QStringLiteral("HONG"), QStringLiteral("20240305"),
                                 QStringLiteral("PANO")};

// One SaveFileType value with its name for number 0, which adds no suffix, and for number 2, which
// adds _2 before the extension.
struct NameCase {
    int type;
    const char* plain;
    const char* second;  // n = 2
};

TEST(ExportNaming, EveryPatternAndItsNumberedForm)
{
    // Type 5 puts the year, the first four digits of the date, after the date: 20240305 becomes
    // 20240305_2024.
    const NameCase cases[] = {
        {1, "1234_HONG_20240305_PANO.jpg", "1234_HONG_20240305_PANO_2.jpg"},
        {2, "HONG.jpg", "HONG_2.jpg"},
        {3, "HONG_1234.jpg", "HONG_1234_2.jpg"},
        {4, "1234.jpg", "1234_2.jpg"},
        {5, "1234_HONG_20240305_2024_PANO.jpg", "1234_HONG_20240305_2024_PANO_2.jpg"},
        {6, "HONG_20240305.jpg", "HONG_20240305_2.jpg"},
        {7, "PANO_1234_20240305.jpg", "PANO_1234_20240305_2.jpg"},
        // Values outside 1 to 7 name as 1.
        {0, "1234_HONG_20240305_PANO.jpg", "1234_HONG_20240305_PANO_2.jpg"},
        {8, "1234_HONG_20240305_PANO.jpg", "1234_HONG_20240305_PANO_2.jpg"},
        {-3, "1234_HONG_20240305_PANO.jpg", "1234_HONG_20240305_PANO_2.jpg"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ExportFileName(c.type, kFields, QStringLiteral("jpg"), 0), QLatin1String(c.plain));
        EXPECT_EQ(ExportFileName(c.type, kFields, QStringLiteral("jpg"), 2), QLatin1String(c.second));
    }
}

// Each round creates the file it was just given a name for, so the next call finds that name taken
// and counts on: no suffix, then _1, then _2.
TEST(ExportNaming, FreeNameCountsPastFilesAlreadyThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const EXPORT_NAME_FIELDS f{QStringLiteral("C"), QStringLiteral("N"), QStringLiteral("D"), QStringLiteral("T")};
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const QString name = FreeExportFileName(dir.path(), 6, f, QStringLiteral("jpg"), false);
        names << name;
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(names, (QStringList{"N_D.jpg", "N_D_1.jpg", "N_D_2.jpg"}));
    // A dangling link holds its name as well.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("N_D_3.jpg")));
    // The link's target does not exist, so a check that follows links would call N_D_3.jpg free,
    // and writing to it would create the file "nowhere" instead. The expected name therefore moves
    // on to _4.
    EXPECT_EQ(FreeExportFileName(dir.path(), 6, f, QStringLiteral("jpg"), false), "N_D_4.jpg");
}

TEST(ExportNaming, HiddenNamesCarryOnlyTheDate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const EXPORT_NAME_FIELDS f{QStringLiteral("1234"), QStringLiteral("HONG"), QStringLiteral("20240305"),
                               QStringLiteral("PANO")};
    // Nothing is created in this loop, so each type must give the same unnumbered name; with
    // hiding on, the pattern no longer matters.
    for (int type : {1, 2, 4, 7}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(FreeExportFileName(dir.path(), type, f, QStringLiteral("dcm"), true), "20240305.dcm");
    }
    QFile(dir.filePath("20240305.dcm")).open(QIODevice::WriteOnly);
    EXPECT_EQ(FreeExportFileName(dir.path(), 1, f, QStringLiteral("dcm"), true), "20240305_1.dcm");
    // The extension is part of the collision check: 20240305.dcm is taken, but 20240305.trd is
    // still free and gets no number.
    EXPECT_EQ(FreeExportFileName(dir.path(), 1, f, QStringLiteral("trd"), true), "20240305.trd");
}

TEST(ExportNaming, CtNamesHaveFourDigitsAndNoYear)
{
    // Unlike the plain export names, a slice number of 0 is written out, as 0000. Type 5 gives the
    // same name as type 1 here, and hiding drops all fields, the date included, so that number 2
    // becomes just 0002.dcm.
    const struct {
        int type;
        bool hide;
        int number;
        const char* name;
    } cases[] = {
        {1, false, 3, "1234_HONG_20240305_PANO_0003.dcm"},
        {2, false, 3, "HONG_0003.dcm"},
        {3, false, 12, "HONG_1234_0012.dcm"},
        {4, false, 0, "1234_0000.dcm"},
        {5, false, 7, "1234_HONG_20240305_PANO_0007.dcm"},
        {6, false, 399, "HONG_20240305_0399.dcm"},
        {7, false, 1, "PANO_1234_20240305_0001.dcm"},
        {9, false, 1, "1234_HONG_20240305_PANO_0001.dcm"},
        {4, true, 2, "0002.dcm"},
        {1, true, 1234, "1234.dcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CtExportFileName(c.type, kFields, QStringLiteral("dcm"), c.number, c.hide), QLatin1String(c.name));
    }
}

TEST(ExportNaming, FieldsBecomeSingleSafeComponents)
{
    // A pair of dots becomes one underscore and so does each forbidden character: "..\..\etc" has
    // two pairs and two backslashes, which makes four underscores before "etc". Letters outside
    // ASCII stay, and an empty field stays empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"KIM/LEE", "KIM_LEE"},
        {"..\\..\\etc", "____etc"},
        {"..", "_"},
        {"a..b", "a_b"},
        {"x\ny\tz", "x_y_z"},
        {"C:*?\"<>|", "C_______"},
        {"홍길동", "홍길동"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SafeNameComponent(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
    // However the fields read, the name stays one entry of the target folder.
    const EXPORT_NAME_FIELDS hostile{QStringLiteral("../../x"), QStringLiteral("a/b"), QStringLiteral("..\\d"),
                                     QStringLiteral("t/..")};
    // The patterns put different fields first, last and next to each other, so each is tried with
    // values that hold separators and double dots.
    for (int type = 1; type <= 7; ++type) {
        const QString name = ExportFileName(type, hostile, QStringLiteral("dcm"), 1);
        EXPECT_FALSE(name.contains('/')) << name.toStdString();
        EXPECT_FALSE(name.contains('\\')) << name.toStdString();
        EXPECT_FALSE(name.contains("..")) << name.toStdString();
        const QString ct = CtExportFileName(type, hostile, QStringLiteral("dcm"), 1, false);
        EXPECT_FALSE(ct.contains('/') || ct.contains('\\') || ct.contains("..")) << ct.toStdString();
    }
}

TEST(ExportNaming, FolderTextGetsBackslashesAndOneAtTheEnd)
{
    // Slashes turn into backslashes, and one is added at the end only where none stands yet, so
    // text that already has its final form comes back unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:/Export", "D:\\Export\\"},
        {"D:\\Export\\", "D:\\Export\\"},
        {"C:\\", "C:\\"},
        {"/home/staff/out", "\\home\\staff\\out\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportTargetFolderText(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

} // namespace
