/*
 * Checks the path and text conversions against fixed expected values. The path test sets the home
 * folder through an environment variable, converts Windows paths to native ones and back, then
 * moves the share root and expects both directions to follow. The encoding test covers a legacy
 * charset, UTF-16LE bytes, byte order marks in text files and the local 8-bit form.
 */
#include "Encoding.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tz;

TEST(Paths, ConvertsBetweenWindowsAndNativeForms)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qunsetenv("TESK_ZIRURE_SHARES");
    const QString h = home.path();
    EXPECT_EQ(ProgramFolder(), h);
    struct Case {
        QString windows;
        QString native;
    } cases[] = {
        {"\\\\server\\images\\2024\\a.dcm", h + "/shares/server/images/2024/a.dcm"},
        {"\\\\server\\images\\", h + "/shares/server/images/"},
        {"E:\\DICOM\\x.dcm", h + "/drives/E/DICOM/x.dcm"},
        {"c:\\Temp", h + "/drives/C/Temp"},
        {".\\TempDown\\a.jpg", h + "/TempDown/a.jpg"},
        {"Image\\2024\\", "Image/2024/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToNativePath(c.windows), c.native) << c.windows.toStdString();
        // Two rows do not return to their input: c:\Temp comes back with an upper-case drive
        // letter, and the native form of .\TempDown no longer carries the dot.
        if (!c.windows.startsWith(".") && !c.windows.startsWith("c:")) {
            EXPECT_EQ(ToWindowsPath(c.native), c.windows) << c.native.toStdString();
        }
    }
    EXPECT_EQ(ToWindowsPath(h + "/drives/C/Temp"), "C:\\Temp");
    EXPECT_EQ(ToNativePath("/srv/data/x"), "/srv/data/x");
    EXPECT_EQ(ToWindowsPath("/srv/data/x"), "\\srv\\data\\x");
    // Set after earlier conversions, so the checks pass only if the share root is looked up anew
    // and not kept from the first call.
    qputenv("TESK_ZIRURE_SHARES", "/mnt/tz");
    EXPECT_EQ(ToNativePath("\\\\nas\\img\\p"), "/mnt/tz/nas/img/p");
    EXPECT_EQ(ToWindowsPath("/mnt/tz/nas/img/p"), "\\\\nas\\img\\p");
    qunsetenv("TESK_ZIRURE_SHARES");
    QString host, share, rest;
    EXPECT_TRUE(SplitSharePath("\\\\h\\s\\a\\b", &host, &share, &rest));
    EXPECT_EQ(host + "|" + share + "|" + rest, "h|s|a/b");
    EXPECT_FALSE(SplitSharePath("\\\\honly", &host, &share));
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    // The temporary folder goes away with this test, so later tests must not find its path.
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(Encoding, ConvertsBetweenCharsets)
{
    const QString korean = QStringLiteral("홍길동");
    bool ok = false;
    const QByteArray euc = ConvertToCharset(korean, "EUC-KR", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(euc, QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF"));
    EXPECT_EQ(ConvertFromCharset(euc, "EUC-KR", &ok), korean);
    EXPECT_TRUE(ok);
    // A character the charset lacks is replaced, and reported.
    EXPECT_EQ(ConvertToCharset(QStringLiteral("a€b"), "ISO-8859-1", &ok), QByteArray("a?b"));
    EXPECT_FALSE(ok);
    ConvertToCharset("x", "NO-SUCH-CHARSET", &ok);
    EXPECT_FALSE(ok);
    // A is U+0041 and the syllable U+AC00, so low byte first gives 41 00 00 AC. The explicit
    // length keeps the zero bytes, where a plain literal would end.
    EXPECT_EQ(ToUtf16LeBytes(QStringLiteral("A가")), QByteArray("A\0\0\xAC", 4));
    EXPECT_EQ(FromUtf16LeBytes(QByteArray("A\0\0\xAC", 4)), QStringLiteral("A가"));
    TextFileKind kind;
    // The literal is split because a is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(DecodeTextFile(QByteArray("\xFF\xFE" "a\0", 4), &kind), "a");
    EXPECT_EQ(kind, TextFileKind::Utf16LeBom);
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBFz", &kind), "z");
    EXPECT_EQ(kind, TextFileKind::Utf8Bom);
    EXPECT_EQ(EncodeTextFile("q", TextFileKind::Utf16LeBom), QByteArray("\xFF\xFEq\0", 4));
    // The program's locale is UTF-8 on Debian.
    EXPECT_EQ(UnicodeToLocal(korean), korean.toUtf8());
    EXPECT_EQ(LocalToUnicode(korean.toUtf8()), korean);
}
