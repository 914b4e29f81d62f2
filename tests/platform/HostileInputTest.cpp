// Inputs that fuzzing found to break the INI layer and the text cuts: a write that would change how the next read
// sees the file's form, and a cut to no characters at all.
#include "Encoding.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The file of the given bytes in the folder.
QString WriteBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? f.fileName() : QString();
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// "[A]" CR LF "k=1" CR LF as UTF-16LE without a byte-order mark: known as UTF-16 only by how its text looks.
TEST(HostileIni, WriteToUnmarkedUtf16KeepsTheFormTheReadFound)
{
    const QByteArray unmarked = tz::ToUtf16LeBytes(QStringLiteral("[A]\r\nk=1\r\n"));
    struct Case {
        const char* what;
        QString value;
    };
    const Case cases[] = {
        {"a control character", QString(QChar(0x01))},
        {"an escape sequence", QStringLiteral("\x1b[0m")},
        // Zero bytes at even offsets: more of them than of the text's own odd ones.
        {"characters whose zero byte comes first", QString(40, QChar(0x0100))},
        {"a NUL", QString(QChar(0)) + QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = WriteBytes(dir, QStringLiteral("u.ini"), unmarked);
        ASSERT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1"));
        ASSERT_TRUE(tz::IniFile::WriteString(path, QStringLiteral("A"), QStringLiteral("v"), c.value));
        // The section is still there with both keys, and the file is still UTF-16LE.
        EXPECT_EQ(tz::IniFile::SectionNames(path), QStringList{QStringLiteral("A")});
        EXPECT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1"));
        EXPECT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("v")), c.value.trimmed());
        EXPECT_EQ(tz::IniFile::ReadAll(path).String(QStringLiteral("A"), QStringLiteral("v")), c.value.trimmed());
        tz::TextFileKind kind = tz::TextFileKind::Ansi;
        ASSERT_TRUE(tz::DetectTextFileKind(Bytes(path), &kind));
        EXPECT_TRUE(kind == tz::TextFileKind::Utf16LeBom || kind == tz::TextFileKind::Utf16Le);
        EXPECT_EQ(tz::DecodeTextFile(Bytes(path)).left(10), QStringLiteral("[A]\r\nk=1\r\n"));
    }
    // A value that leaves the file recognisable changes its bytes only by its own line: no mark is added.
    QTemporaryDir dir;
    const QString path = WriteBytes(dir, QStringLiteral("u.ini"), unmarked);
    ASSERT_TRUE(tz::IniFile::WriteString(path, QStringLiteral("A"), QStringLiteral("v"), QStringLiteral("홍길동")));
    EXPECT_EQ(Bytes(path), tz::ToUtf16LeBytes(QStringLiteral("[A]\r\nk=1\r\nv=홍길동\r\n")));
}

TEST(HostileIni, AValueAnEightBitFileCannotHoldIsRefusedAndTheFileKept)
{
    for (const QByteArray& start : {QByteArray("[A]\r\nk=1\r\n"), QByteArray("\xEF\xBB\xBF[A]\r\nk=1\r\n")}) {
        QTemporaryDir dir;
        const QString path = WriteBytes(dir, QStringLiteral("a.ini"), start);
        QString why;
        EXPECT_FALSE(tz::IniFile::WriteString(path, QStringLiteral("A"), QStringLiteral("v"),
                                              QStringLiteral("x") + QChar(0) + QStringLiteral("y"), &why));
        EXPECT_TRUE(why.contains(path)) << why.toStdString();
        EXPECT_EQ(Bytes(path), start);
        EXPECT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1"));
    }
}

// A file with a byte that is no UTF-8 is held byte for byte; the last byte of "à" (C3 A0) is 0xA0, which a trim
// took for a no-break space, and the name came back as "K" and a broken character. Both cases were found by
// fuzz_ini.
TEST(HostileIni, ByteForByteFilesKeepTheirValuesWhole)
{
    const QByteArray file("[A]\r\nbad=\xff\r\nname=K\xc3\xa0\r\nsec=\xe2\x80\x85\r\n");
    QTemporaryDir dir;
    const QString path = WriteBytes(dir, QStringLiteral("raw.ini"), file);
    EXPECT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("name")), QStringLiteral("Kà"));
    EXPECT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("sec")), QString(QChar(0x2005)));
    EXPECT_EQ(tz::IniFile::ReadAll(path).String(QStringLiteral("A"), QStringLiteral("name")), QStringLiteral("Kà"));
    // The input the fuzzer found: a UTF-8 file with a mark and a broken sequence, a value written whose last
    // character (U+0A60) ends in 0xA0.
    const QByteArray found = QByteArray::fromHex("efbbbf5b46757a7a205365636e5d0a4b65791d60ed998deab8b8eb8f600a");
    const QString path2 = WriteBytes(dir, QStringLiteral("found.ini"), found);
    const QString value = QStringLiteral("가나") + QChar(0x0A60);
    ASSERT_TRUE(tz::IniFile::WriteString(path2, QStringLiteral("Fuzz Section"), QStringLiteral("Key"), value));
    EXPECT_EQ(tz::IniFile::ReadString(path2, QStringLiteral("Fuzz Section"), QStringLiteral("Key")), value);
    // A value that begins with U+FEFF, in such a file: the decoder took it for a byte-order mark.
    const QString zwnbsp = QChar(0xFEFF) + QString(3, QChar(0x0D0D));
    ASSERT_TRUE(tz::IniFile::WriteString(path, QStringLiteral("A"), QStringLiteral("v"), zwnbsp));
    EXPECT_EQ(tz::IniFile::ReadString(path, QStringLiteral("A"), QStringLiteral("v")), zwnbsp);
    EXPECT_EQ(tz::IniFile::ReadAll(path).String(QStringLiteral("A"), QStringLiteral("v")), zwnbsp);
}

TEST(HostileText, CutToNoCharactersReadsNothingBeforeTheText)
{
    // The text starts just after a high surrogate of its buffer: a cut that looked at the unit before its start
    // took it for half a pair and gave the whole text back.
    static const char16_t buffer[] = {0xD83D, u'a', u'b', u'c'};
    const QString text = QString::fromRawData(reinterpret_cast<const QChar*>(buffer + 1), 3);
    EXPECT_EQ(tz::CutToChars(text, 0), QString());
    EXPECT_EQ(tz::CutToChars(text, -5), QString());
    EXPECT_EQ(tz::CutToChars(text, 1), QStringLiteral("a"));
    EXPECT_EQ(tz::CutToChars(text, 3), QStringLiteral("abc"));
}

TEST(HostileText, ControlCharactersLeaveNames)
{
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("Hong\x01Gil"), QStringLiteral("HongGil")},
        {QStringLiteral("\x1b[31mKim\x7f"), QStringLiteral("[31mKim")},
        {QStringLiteral("Lee\tSun\r\nA") + QChar(0x85), QStringLiteral("LeeSunA")},
        {QStringLiteral("홍길동 & <Kim>"), QStringLiteral("홍길동 & <Kim>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tz::WithoutControlChars(c.in), c.out) << c.in.toStdString();
}
