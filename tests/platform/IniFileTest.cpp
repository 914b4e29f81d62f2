/*
 * Checks the INI layer from the outside, through the Windows-style profile functions and the
 * static IniFile functions. A typical test puts exact bytes into a file in its own temporary
 * folder, calls the layer, then compares the value it returns or the raw bytes it leaves on disk.
 * Reads are checked for Windows lookup rules, writes for touching nothing but their own line,
 * whatever the encoding, byte-order mark or line breaks. Expected bytes are assembled here with
 * the encoding helpers and plain literals, so a layout mistake in the writer can't hide behind a
 * matching mistake in the reader.
 */
#include "Encoding.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace tz;

namespace {

// The QFile closes and flushes when it leaves scope, so the bytes are on disk before the caller
// uses the path. A literal passed as bytes ends at its first zero byte; content with zeros has to
// come as a QByteArray with a length.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Opened without the Text flag, so carriage returns arrive as stored and line breaks can be
// compared byte for byte.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Shared by four tests, so a changed line can shift expectations in all of them. The repeats are
// deliberate: FILE_TYPE occurs twice in [LOCAL] with different case, and a second [local] section
// follows later, which shows which duplicate wins.
const char* const kSample =
    "[LOCAL]\r\n"
    "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)=JAPAN\r\n"
    "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=  KALSEN-C  \r\n"
    "FILE_TYPE=1\r\n"
    "file_type=7\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "Number=42abc\r\n"
    "Negative=-5\r\n"
    "Hex=0x1F\r\n"
    "Words=abc\r\n"
    "Eq=a=b\r\n"
    "; comment=1\r\n"
    "[Patient Info = 00]\r\n"
    "Name=Kim\r\n"
    "[local]\r\n"
    "FILE_TYPE=9\r\n"
    "Only2=yes\r\n";

} // namespace

TEST(IniFile, ReadsWithWindowsRules)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.ini", kSample);
    // The default differs from the expected value wherever the two could be confused. Empty has
    // the default "def" but must give "", because a key that exists with no value still counts as
    // found, while "; comment" must fall back to "d" because a comment line is no key. Eq splits
    // at its first equals sign, giving "a=b", and one pair of quotes is removed with the spaces
    // inside it kept.
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "", "JAPAN"},
        {"local", "language(korea,japan,usa,russia)", "", "JAPAN"},
        {"LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", "", "KALSEN-C"},
        {"LOCAL", "FILE_TYPE", "", "1"},          // first match wins inside the section
        {"LOCAL", "Only2", "none", "none"},       // first matching section only
        {"LOCAL", "Quoted", "", "  spaced  "},
        {"LOCAL", "Single", "", "x"},
        {"LOCAL", "Empty", "def", ""},
        {"LOCAL", "Eq", "", "a=b"},
        {"LOCAL", "; comment", "d", "d"},
        {"LOCAL", "Missing", "fallback", "fallback"},
        {"Patient Info = 00", "Name", "", "Kim"},
        {"patient info = 00", "NAME", "", "Kim"},
        {"Patient Info", "Name", "-", "-"},
        {"NoSection", "Name", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, path), QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
    // A file that does not exist behaves like an absent key and yields the default.
    EXPECT_EQ(GetPrivateProfileString("LOCAL", "x", "d", dir.filePath("missing.ini")), "d");
}

TEST(IniFile, ReadsIntegersFromLeadingDigits)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.ini", kSample);
    // The default applies to an absent key and to an empty value, but not to text without digits:
    // Words=abc gives 0 although the default is 9, while Empty gives 9. Number=42abc stops at the
    // first letter and gives 42, and Hex=0x1F is read as base 16, giving 31.
    struct Case {
        const char* key;
        int def;
        int expected;
    } cases[] = {
        {"FILE_TYPE", -1, 1}, {"Number", 0, 42}, {"Negative", 0, -5}, {"Hex", 0, 31},
        {"Words", 9, 0},      {"Empty", 9, 9},   {"Missing", -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("LOCAL", c.key, c.def, path), c.expected) << c.key;
}

TEST(IniFile, WriteKeepsRestOfFileAndAppendsNewKeysAtSectionEnd)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "w.ini",
                                   "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    // The three writes build on each other. "a" finds [A] regardless of case, and NEW goes after
    // x=1 but before the blank line that separates the sections. Writing "X" then replaces the
    // value and keeps the file's own spelling "x", and the unknown section C is added at the end.
    ASSERT_TRUE(WritePrivateProfileString("a", "NEW", "v", path));
    ASSERT_TRUE(WritePrivateProfileString("A", "X", "10", path));
    ASSERT_TRUE(WritePrivateProfileString("C", "z", "3", path));
    EXPECT_EQ(ReadAll(path), QByteArray("; head\r\n[A]\r\nx=10\r\nNEW=v\r\n\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n"));
    // Null value deletes a key, null key a section.
    ASSERT_TRUE(WritePrivateProfileString("B", "y", QString(), path));
    // QString() is null, which differs from an empty string. Deleting y left the [B] header
    // standing, whereas this call removes the [C] header together with its key.
    ASSERT_TRUE(WritePrivateProfileString("C", QString(), QString(), path));
    EXPECT_EQ(ReadAll(path), QByteArray("; head\r\n[A]\r\nx=10\r\nNEW=v\r\n\r\n[B]\r\n"));
}

TEST(IniFile, ValueWithLineBreaksCannotAddKeysOrSections)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "inj.ini", "[Login]\r\nAuthority=N\r\n[SERVER]\r\nIP=10.0.0.5\r\n");
    // The stored value ends at the first line break of either kind, so a value that begins with
    // one is stored as empty. The plain "N" shows that ordinary values pass through unchanged. All
    // rows write to the same file in turn, so damage from one row would also show in the next.
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {
        {"S\r\n[SERVER]\r\nIP=203.0.113.9", "S"},
        {"B\n[SERVER]\nIP=203.0.113.9\nDBPORT=1", "B"},
        {"\rIP=203.0.113.9", ""},
        {"N", "N"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WritePrivateProfileString("Login", "Authority", QString::fromUtf8(c.value), path)) << c.value;
        EXPECT_EQ(GetPrivateProfileString("Login", "Authority", "?", path), QString::fromUtf8(c.stored)) << c.value;
        EXPECT_EQ(GetPrivateProfileString("SERVER", "IP", "", path), "10.0.0.5") << c.value;
        // The second row carries DBPORT=1 in its text, so getting the default back proves that no
        // such key reached the file.
        EXPECT_EQ(GetPrivateProfileInt("SERVER", "DBPORT", 3306, path), 3306) << c.value;
        // Lookups stop at the first matching section, so a second [SERVER] placed after the real
        // one would go unnoticed by the reads above. The full list of names exposes it.
        EXPECT_EQ(IniFile::SectionNames(path), QStringList({"Login", "SERVER"})) << c.value;
        EXPECT_EQ(IniFile::KeyNames(path, "Login"), QStringList({"Authority"})) << c.value;
    }
    // A key or section name with a line break is refused and the file stays as it was.
    const QByteArray before = ReadAll(path);
    EXPECT_FALSE(WritePrivateProfileString("Login", "ID\r\n[SERVER]\r\nIP", "x", path));
    EXPECT_FALSE(WritePrivateProfileString("Login]\n[SERVER", "IP", "x", path));
    EXPECT_EQ(ReadAll(path), before);
}

TEST(IniFile, NewFileIsCreatedWithSection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.ini");
    ASSERT_TRUE(WritePrivateProfileString("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "KOREA", path));
    EXPECT_EQ(ReadAll(path), QByteArray("[LOCAL]\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=KOREA\r\n"));
    // The write creates a file but not the folders above it, and reports the failure through its
    // return value.
    EXPECT_FALSE(WritePrivateProfileString("A", "b", "c", dir.filePath("no/such/folder/x.ini")));
}

TEST(IniFile, Utf16FileIsReadAndWrittenInItsForm)
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("[Patient Info = 00]\r\nName=김철수\r\n");
    // The mark is added by hand because the conversion helper produces the text units alone.
    const QString path = WriteFile(dir, "u.ini", QByteArray("\xFF\xFE") + ToUtf16LeBytes(text));
    EXPECT_EQ(GetPrivateProfileString("patient info = 00", "name", "", path), QStringLiteral("김철수"));
    ASSERT_TRUE(WritePrivateProfileString("Patient Info = 00", "Memo", QStringLiteral("日本語"), path));
    const QByteArray bytes = ReadAll(path);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // The two mark bytes are cut off before decoding, as they are not part of the text. The new
    // key must follow Name as UTF-16, with the same line break.
    EXPECT_EQ(FromUtf16LeBytes(bytes.mid(2)), text + QStringLiteral("Memo=日本語\r\n"));

    const QString created = dir.filePath("created.ini");
    // The file made here carries the UTF-16 mark from the start, and the first write keeps that
    // form. A file that the write itself creates, as in the test above for a new file, comes out
    // as 8-bit text without a mark.
    ASSERT_TRUE(IniFile::CreateUnicodeFile(created));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", QStringLiteral("값"), created));
    EXPECT_EQ(ReadAll(created), QByteArray("\xFF\xFE") + ToUtf16LeBytes(QStringLiteral("[S]\r\nk=값\r\n")));
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", created), QStringLiteral("값"));
}

TEST(IniFile, EightBitAndUtf8BomFilesKeepTheirForm)
{
    QTemporaryDir dir;
    // EA B0 92 is one Korean syllable in UTF-8. The file uses bare line feeds, so the added line
    // must end in a line feed too, not in the Windows pair.
    const QString plain = WriteFile(dir, "p.ini", "[S]\nk=\xEA\xB0\x92\n");
    ASSERT_TRUE(WritePrivateProfileString("S", "n", "1", plain));
    EXPECT_EQ(ReadAll(plain), QByteArray("[S]\nk=\xEA\xB0\x92\nn=1\n"));
    const QString bom = WriteFile(dir, "b.ini", "\xEF\xBB\xBF[S]\r\nk=v\r\n");
    // Finding the section shows that the mark is not taken for part of the first line; otherwise
    // "[S]" would not be recognised as a header.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", bom), "v");
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "w", bom));
    EXPECT_EQ(ReadAll(bom), QByteArray("\xEF\xBB\xBF[S]\r\nk=w\r\n"));
}

TEST(IniFile, FileFromAnotherEncodingKeepsItsBytesOnWrite)
{
    QTemporaryDir dir;
    // EUC-KR bytes (not valid UTF-8) in a value written on another system.
    const QByteArray euc("[SETTING]\r\nHospital=\xC4\xA1\xB0\xFA\r\nPort=104\r\n");
    const QString path = WriteFile(dir, "e.ini", euc);
    EXPECT_EQ(GetPrivateProfileString("setting", "port", "", path), "104");
    ASSERT_TRUE(WritePrivateProfileString("SETTING", "Port", "11112", path));
    // The file now holds two encodings: the old Hospital bytes exactly as they were, and the new
    // value as UTF-8. Decoding and re-encoding the whole file would have replaced the bytes that
    // are not valid UTF-8.
    ASSERT_TRUE(WritePrivateProfileString("SETTING", "Name", QStringLiteral("치과"), path));
    EXPECT_EQ(ReadAll(path), QByteArray("[SETTING]\r\nHospital=\xC4\xA1\xB0\xFA\r\nPort=11112\r\nName=") +
                                 QStringLiteral("치과").toUtf8() + "\r\n");
    EXPECT_EQ(GetPrivateProfileString("SETTING", "Name", "", path), QStringLiteral("치과"));
    EXPECT_EQ(GetPrivateProfileInt("SETTING", "Port", 0, path), 11112);

    // The same behind a UTF-8 mark: the mark stays, the foreign bytes too.
    const QString marked = WriteFile(dir, "m.ini", QByteArray("\xEF\xBB\xBF[S]\rk=\xC4\xA1\r"));
    ASSERT_TRUE(WritePrivateProfileString("s", "n", QStringLiteral("값"), marked));
    EXPECT_EQ(ReadAll(marked), QByteArray("\xEF\xBB\xBF[S]\rk=\xC4\xA1\rn=") + QStringLiteral("값").toUtf8() + "\r");
    EXPECT_EQ(GetPrivateProfileString("S", "N", "", marked), QStringLiteral("값"));
}

TEST(IniFile, ListsSectionsAndKeys)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.ini", kSample);
    // Names come in file order with their own spelling, and sections that differ in case alone are
    // listed separately although a lookup treats them as equal.
    EXPECT_EQ(IniFile::SectionNames(path), (QStringList{"LOCAL", "Patient Info = 00", "local"}));
    EXPECT_EQ(IniFile::KeyNames(path, "Patient Info = 00"), QStringList{"Name"});
}

TEST(IniFile, ConcurrentWritersAndReadersNeverSeeHalfAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("c.ini");
    // A long value makes each read and rewrite take longer, which widens the window in which a
    // reader could meet a partly written file. It is stored before any thread starts, so the
    // reader has no valid reason to see anything else.
    const QString big(20000, QLatin1Char('x'));
    ASSERT_TRUE(WritePrivateProfileString("S", "k0", big, path));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            // The default is empty, so a file that can't be opened or is cut short counts as bad
            // just like a damaged value.
            if (GetPrivateProfileString("S", "k0", "", path) != big)
                ++bad;
        }
    });
    std::vector<std::thread> writers;
    // Each thread takes its own copy of t, since the loop changes the variable while the threads
    // run. Together they write 4 * 25 = 100 distinct keys, so with k0 the file must end up with
    // 101; two writes that both started from the same old content would leave fewer.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                WritePrivateProfileString("S", QStringLiteral("t%1_%2").arg(t).arg(i), big.left(100), path);
        });
    // The writers are joined before the flag is set, so the reader keeps reading through the whole
    // of the writing. The reader is joined before the counter is checked and before the locals it
    // refers to go away.
    for (auto& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // No write was lost.
    EXPECT_EQ(IniFile::KeyNames(path, "S").size(), 1 + 4 * 25);
}

TEST(IniFile, WholeFileReadAnswersAsTheSingleReads)
{
    QTemporaryDir dir;
    const QString sample = WriteFile(dir, "a.ini", kSample);
    const QString utf16 = WriteFile(dir, "u.ini", QByteArray("\xFF\xFE") +
                                                      ToUtf16LeBytes(QStringLiteral("[Patient Info = 00]\r\nName=김철수\r\n"
                                                                                    "[DISPLAY]\r\nGrid Gap=12\r\n")));
    const QString bom = WriteFile(dir, "b.ini", "\xEF\xBB\xBF[S]\r\nk=v\r\nn=0x10\r\n");
    const QString euc = WriteFile(dir, "e.ini", "[SETTING]\r\nHospital=\xC4\xA1\xB0\xFA\r\nPort=104\r\n");
    // Collects the shapes where two parsers could easily disagree: a key before any section, an
    // empty section name, padded names, a header without its closing bracket, a line without a key
    // name and one without an equals sign.
    const QString odd = WriteFile(dir, "o.ini",
                                  "k0=before any section\n[]\nempty=1\n[ Spaced ]\n  Key One = 1 \n[PATIENT_INFO]\n"
                                  "DateTaken=0\nDateTaken=1=x\n[X\nopen=2\n[Y]\n=novalue\nnoequals\n");
    const QString missing = dir.filePath("missing.ini");
    struct Case {
        QString path;
        const char* section;
        const char* key;
    } cases[] = {
        {sample, "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"}, {sample, "local", "language(korea,japan,usa,russia)"},
        {sample, "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"}, {sample, "LOCAL", "FILE_TYPE"},
        {sample, "LOCAL", "Only2"}, {sample, "LOCAL", "Quoted"}, {sample, "LOCAL", "Single"}, {sample, "LOCAL", "Empty"},
        {sample, "LOCAL", "Eq"}, {sample, "LOCAL", "; comment"}, {sample, "LOCAL", "Missing"},
        {sample, "LOCAL", "Number"}, {sample, "LOCAL", "Negative"}, {sample, "LOCAL", "Hex"}, {sample, "LOCAL", "Words"},
        {sample, "Patient Info = 00", "Name"}, {sample, "patient info = 00", "NAME"}, {sample, "Patient Info", "Name"},
        {sample, "NoSection", "Name"}, {sample, " LOCAL ", " FILE_TYPE "},
        {utf16, "patient info = 00", "name"}, {utf16, "DISPLAY", "Grid Gap"}, {utf16, "DISPLAY", "Grid Thickness"},
        {bom, "S", "k"}, {bom, "s", "N"}, {euc, "setting", "port"}, {euc, "SETTING", "Hospital"},
        {odd, "", "k0"}, {odd, "", "empty"}, {odd, "spaced", "key one"}, {odd, "PATIENT_INFO", "DateTaken=1"},
        {odd, "PATIENT_INFO", "DateTaken"}, {odd, "X", "open"}, {odd, "Y", ""}, {odd, "Y", "noequals"},
        {missing, "LOCAL", "FILE_TYPE"},
    };
    for (const Case& c : cases) {
        const IniFile::Contents all = IniFile::ReadAll(c.path);
        // Several defaults are tried because a found key must ignore them, while an absent one
        // must return each of them unchanged.
        for (const char* def : {"", "d", "7"})
            EXPECT_EQ(all.String(c.section, c.key, def), IniFile::ReadString(c.path, c.section, c.key, def))
                << c.path.toStdString() << " [" << c.section << "] " << c.key;
        for (int def : {-1, 0, 9})
            EXPECT_EQ(all.Int(c.section, c.key, def), IniFile::ReadInt(c.path, c.section, c.key, def))
                << c.path.toStdString() << " [" << c.section << "] " << c.key;
        // There is no single-read call for presence here, so it is derived: none of the sample
        // values is the control character \x01, and getting it back as the default means the key
        // was not found. An empty value still counts as present.
        EXPECT_EQ(all.Contains(c.section, c.key),
                  IniFile::ReadString(c.path, c.section, c.key, "\x01") != QStringLiteral("\x01"));
    }
    // The values themselves, so that agreeing on a wrong answer does not pass.
    EXPECT_EQ(IniFile::ReadAll(sample).String("LOCAL", "FILE_TYPE"), "1");
    EXPECT_EQ(IniFile::ReadAll(utf16).String("Patient Info = 00", "Name"), QStringLiteral("김철수"));
    EXPECT_EQ(IniFile::ReadAll(euc).Int("SETTING", "Port", 0), 104);
    // The line "DateTaken=1=x" has the key DateTaken and the value "1=x". Asking for "DateTaken=1"
    // must therefore miss and return the default "1"; a match up to the second equals sign would
    // return "x".
    EXPECT_EQ(IniFile::ReadAll(odd).String("PATIENT_INFO", "DateTaken=1", "1"), "1");
    IniFile::Contents none;
    // After a failed load the object can still be asked, and it answers with the defaults.
    EXPECT_FALSE(none.Load(missing));
    EXPECT_EQ(none.Int("LOCAL", "FILE_TYPE", 5), 5);
}

namespace {

// How a file of the table is encoded: 8-bit or UTF-16 of either order, and the byte-order mark it starts with.
struct Form {
    const char* name;
    int unit;  // 1: 8-bit, 2: UTF-16
    bool bigEndian;
    QByteArray mark;
};

// Adds no byte-order mark, so it can encode single lines. The caller puts the mark in front of the
// whole file once.
QByteArray Encode(const Form& form, const QString& text)
{
    if (form.unit == 1)
        return text.toUtf8();
    return form.bigEndian ? ToUtf16BeBytes(text) : ToUtf16LeBytes(text);
}

// The lines of a file's bytes after its mark, each with the bytes of its own line break; split here on the raw
// units, independently of the layer under test.
std::vector<QByteArray> ByteLines(const Form& form, const QByteArray& bytes)
{
    std::vector<QByteArray> lines;
    const QByteArray body = bytes.mid(form.mark.size());
    // The cast to unsigned matters where char is signed: a byte of 0x80 or more would turn
    // negative and spoil the combined unit. In little-endian order the bytes 0D 00 give 0x000D, in
    // big-endian order 00 0D does.
    auto unitAt = [&](qsizetype i) {
        if (form.unit == 1)
            return int(static_cast<unsigned char>(body[i]));
        const auto a = static_cast<unsigned char>(body[i]), b = static_cast<unsigned char>(body[i + 1]);
        return form.bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    qsizetype begin = 0;
    // Steps by whole units, so a 0A byte that is half of a UTF-16 character is not mistaken for a
    // line break.
    for (qsizetype i = 0; i + form.unit <= body.size(); i += form.unit) {
        const int u = unitAt(i);
        if (u != '\r' && u != '\n')
            continue;
        // A carriage return followed by a line feed is one break. The bound is checked before the
        // next unit is read. For "a\r\nb" in 8-bit form the index moves from 1 to 2, the first
        // line is the three bytes up to there, and "b" is left as the last line.
        if (u == '\r' && i + 2 * form.unit <= body.size() && unitAt(i + form.unit) == '\n')
            i += form.unit;
        lines.push_back(body.mid(begin, i + form.unit - begin));
        begin = i + form.unit;
    }
    // Text after the last break is a line of its own, but a file that ends in a break gets no
    // extra empty line.
    if (begin < body.size())
        lines.push_back(body.mid(begin));
    return lines;
}

} // namespace

// A write changes the one line it writes (and gives a break to a last line that gets a line after it); every other
// line keeps its bytes and its own line break, the file keeps its encoding and its mark or lack of one.
TEST(IniFile, WriteChangesOnlyTheLineItWrites)
{
    const Form ansi{"8-bit", 1, false, QByteArray()};
    const Form utf8Bom{"UTF-8 with mark", 1, false, QByteArray("\xEF\xBB\xBF")};
    const Form le{"UTF-16LE", 2, false, QByteArray()};
    const Form leBom{"UTF-16LE with mark", 2, false, QByteArray("\xFF\xFE")};
    const Form be{"UTF-16BE", 2, true, QByteArray()};
    const Form beBom{"UTF-16BE with mark", 2, true, QByteArray("\xFE\xFF")};
    // Every file holds these lines; the files differ in their line breaks and encoding.
    const QStringList texts = {QStringLiteral("; 치과 head"), "[A]", "x=1", "", "[B]", "y=2"};
    const QString crlf = "\r\n", lf = "\n", cr = "\r";
    struct File {
        const char* name;
        Form form;
        QStringList eols; // the break of each line ("" for a last line without one)
        // The break expected on changed and added lines: the one the file uses most. In the tie,
        // where each kind occurs twice, CRLF is expected.
        QString dominant;
    } files[] = {
        {"LF", ansi, {lf, lf, lf, lf, lf, lf}, lf},
        {"CRLF", ansi, {crlf, crlf, crlf, crlf, crlf, crlf}, crlf},
        {"lone CR", ansi, {cr, cr, cr, cr, cr, cr}, cr},
        {"mixed, LF most", ansi, {lf, crlf, lf, cr, lf, ""}, lf},
        {"mixed, a tie", ansi, {crlf, lf, cr, crlf, lf, cr}, crlf},
        {"mixed, CR most", ansi, {cr, crlf, cr, cr, lf, cr}, cr},
        {"UTF-8 with mark, mixed", utf8Bom, {crlf, cr, crlf, lf, crlf, crlf}, crlf},
        {"UTF-16LE with mark", leBom, {crlf, crlf, crlf, crlf, crlf, crlf}, crlf},
        {"UTF-16LE without mark", le, {crlf, crlf, lf, crlf, cr, crlf}, crlf},
        {"UTF-16LE without mark, LF", le, {lf, lf, lf, lf, lf, ""}, lf},
        {"UTF-16BE with mark", beBom, {lf, lf, lf, lf, lf, lf}, lf},
        {"UTF-16BE without mark", be, {crlf, crlf, crlf, crlf, crlf, crlf}, crlf},
    };
    enum Op { Change, Insert, Append };
    struct Write {
        const char* section;
        const char* key;
        QString value;
        Op op;
        int line;          // Change: the line changed; Insert: the line the new one follows
        QStringList added; // the texts of the changed or added lines
    } writes[] = {
        {"a", "X", "10", Change, 2, {"x=10"}},                                  // existing key, first section
        {"B", "Y", QStringLiteral("이십"), Change, 5, {QStringLiteral("y=이십")}}, // existing key on the last line
        {"A", "new", "v", Insert, 2, {"new=v"}},                                // new key, before the blank line
        {"b", "z", "3", Insert, 5, {"z=3"}},                                    // new key at the end of the file
        {"C", "k", QStringLiteral("값"), Append, 5, {"[C]", QStringLiteral("k=값")}}, // new section
    };
    // Each of the 12 files is combined with each of the 5 writes, and each pair starts from a
    // fresh copy of the original bytes.
    for (const File& file : files) {
        QByteArray original = file.form.mark;
        for (int i = 0; i < texts.size(); ++i)
            original += Encode(file.form, texts[i] + file.eols[i]);
        const std::vector<QByteArray> before = ByteLines(file.form, original);
        // The expectations below address lines by index, so the split must yield exactly one entry
        // per text, including a last line without a break.
        ASSERT_EQ(before.size(), size_t(texts.size())) << file.name;
        for (const Write& w : writes) {
            QTemporaryDir dir;
            const QString path = WriteFile(dir, "f.ini", original);
            EXPECT_EQ(GetPrivateProfileString("B", "y", "-", path), "2") << file.name;
            // Starts non-empty so that the check after the write proves a success clears the text
            // instead of merely leaving it alone.
            QString error = "unset";
            ASSERT_TRUE(IniFile::WriteString(path, w.section, w.key, w.value, &error)) << file.name << ": " << w.key;
            EXPECT_TRUE(error.isEmpty());
            const QByteArray bytes = ReadAll(path);
            SCOPED_TRACE(std::string(file.name) + ", key " + w.key);
            ASSERT_TRUE(bytes.startsWith(file.form.mark));
            if (file.form.mark.isEmpty()) {
                EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
                EXPECT_FALSE(bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"));
            }
            // With two-byte units the size must stay even; an odd size would mean that something
            // was inserted as single bytes. For 8-bit files the check holds trivially.
            EXPECT_EQ(bytes.size() % file.form.unit, file.form.mark.size() % file.form.unit);

            std::vector<QByteArray> expected = before;
            const QByteArray dominant = Encode(file.form, file.dominant);
            if (w.op == Change) {
                const bool hadBreak = !file.eols[w.line].isEmpty();
                // A changed line takes the dominant break even if it had another one. In the file
                // "UTF-16LE without mark", x=1 ends in a line feed, and its replacement x=10 must
                // end in CRLF. A last line without a break stays without one.
                expected[w.line] = Encode(file.form, w.added[0]) + (hadBreak ? dominant : QByteArray());
            } else {
                // In "mixed, LF most" the last line y=2 has no break. Adding z=3 directly would
                // join the two lines, so y=2 gains a line feed first.
                if (file.eols[w.line].isEmpty())
                    expected[w.line] += dominant; // a line now follows it
                // The position advances with each added text, so a new section's header at index 6
                // comes before its key at index 7. For the insert into [A] the new line takes
                // index 3 and pushes the blank line down.
                qsizetype at = w.line + 1;
                for (const QString& t : w.added)
                    expected.insert(expected.begin() + at++, Encode(file.form, t) + dominant);
            }
            const std::vector<QByteArray> after = ByteLines(file.form, bytes);
            ASSERT_EQ(after.size(), expected.size());
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_EQ(after[i].toHex(' '), expected[i].toHex(' ')) << "line " << i;
            // The layer reads back what it wrote, and the rest as before.
            EXPECT_EQ(GetPrivateProfileString(w.section, w.key, "-", path), w.value);
            // Reads x after every write: 10 if this write changed it, otherwise the original 1,
            // which catches a write that lands in the wrong section.
            EXPECT_EQ(GetPrivateProfileString("a", "x", "-", path), w.op == Change && w.line == 2 ? "10" : "1");
            EXPECT_EQ(IniFile::ReadAll(path).String(w.section, w.key, "-"), w.value);
        }
    }
}

// A file that is no text in any form the layer knows is neither read nor written: reads give defaults, writes and
// deletions fail with a reason naming the file, and the file keeps every byte.
TEST(IniFile, NonTextFileIsLeftUntouchedAndTheWriteFails)
{
    const QByteArray png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 33);
    // The explicit length keeps the zero byte after x=1 and what follows it. That single zero is
    // enough to make otherwise ordinary text count as binary.
    const QByteArray nulInText("[A]\r\nx=1\0\r\n", 11);
    // Behind the two mark bytes come seven more, three whole UTF-16 units and half of a fourth, so
    // the mark alone does not make the content text.
    const QByteArray oddAfterMark("\xFF\xFE[\0A\0]\0\r", 9);
    const QByteArray nulsEverywhere("[A]\0\0\0\r\n\0x=1\0\0", 14);
    for (const QByteArray& content : {png, nulInText, oddAfterMark, nulsEverywhere}) {
        QTemporaryDir dir;
        const QString path = WriteFile(dir, "bin.ini", content);
        SCOPED_TRACE(content.toHex(' ').toStdString());
        TextFileKind kind = TextFileKind::Ansi;
        EXPECT_FALSE(DetectTextFileKind(content, &kind));
        QString error;
        EXPECT_FALSE(IniFile::WriteString(path, "A", "x", "2", &error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains("not a text file")) << error.toStdString();
        EXPECT_FALSE(WritePrivateProfileString("C", "k", "v", path));
        // Section and key differ from the first attempt but the reason must be the same text, as
        // it depends on the file and not on what was to be written.
        EXPECT_EQ(IniFile::LastWriteError(), error);
        // Deletions rewrite the file as well, so they must be refused like any other write.
        EXPECT_FALSE(WritePrivateProfileString("A", "x", QString(), path));
        EXPECT_FALSE(WritePrivateProfileString("A", QString(), QString(), path));
        EXPECT_EQ(ReadAll(path), content);
        // Reads see the same file the writes refused.
        EXPECT_EQ(GetPrivateProfileString("A", "x", "d", path), "d");
        EXPECT_EQ(GetPrivateProfileInt("A", "x", 7, path), 7);
        IniFile::Contents all;
        EXPECT_FALSE(all.Load(path));
        EXPECT_TRUE(IniFile::SectionNames(path).isEmpty());
    }
    // A good write afterwards clears the reason.
    QTemporaryDir dir;
    ASSERT_TRUE(WritePrivateProfileString("A", "x", "1", dir.filePath("good.ini")));
    EXPECT_TRUE(IniFile::LastWriteError().isEmpty());
}

TEST(IniFile, Utf16WithoutMarkIsRecognisedByItsZeroBytes)
{
    // The kind is compared for text rows alone; in the others it is a placeholder. A proper
    // surrogate pair is accepted while a lone one is refused, as are the control character \x01
    // and zero bytes behind a UTF-8 mark. The literal "a\x01" "b" is split because the compiler
    // would otherwise read the b as another hex digit. Empty content counts as 8-bit text, so a
    // write to an empty file can go ahead.
    struct Case {
        QByteArray bytes;
        bool text;
        TextFileKind kind;
    } cases[] = {
        {ToUtf16LeBytes(QStringLiteral("[S]\r\nk=가나\r\n")), true, TextFileKind::Utf16Le},
        {ToUtf16BeBytes(QStringLiteral("[S]\nk=가나\n")), true, TextFileKind::Utf16Be},
        {ToUtf16BeBytes(QStringLiteral("[가]")), true, TextFileKind::Utf16Be},
        {ToUtf16LeBytes(QStringLiteral("😀=1\r\n")), true, TextFileKind::Utf16Le},
        {ToUtf16LeBytes(QString(QChar(0xD800)) + "=1"), false, TextFileKind::Ansi},  // a lone surrogate
        {ToUtf16LeBytes(QStringLiteral("a\x01" "b")), false, TextFileKind::Ansi},
        {QByteArray("[S]\r\nk=\xEA\xB0\x80\r\n"), true, TextFileKind::Ansi},
        {QByteArray("\xEF\xBB\xBF[S]"), true, TextFileKind::Utf8Bom},
        {QByteArray("\xEF\xBB\xBF[\0S\0]\0", 9), false, TextFileKind::Ansi},
        {QByteArray(), true, TextFileKind::Ansi},
    };
    for (const Case& c : cases) {
        TextFileKind kind = TextFileKind::Ansi;
        EXPECT_EQ(DetectTextFileKind(c.bytes, &kind), c.text) << c.bytes.toHex(' ').toStdString();
        if (c.text) {
            EXPECT_EQ(int(kind), int(c.kind)) << c.bytes.toHex(' ').toStdString();
        }
    }
    QTemporaryDir dir;
    // Runs the recognition through real reads and writes with Korean names. The final comparison
    // covers the whole file, so it also shows that no mark was added and that the new section was
    // written as little-endian UTF-16.
    const QString path = WriteFile(dir, "le.ini", ToUtf16LeBytes(QStringLiteral("[환자]\r\n이름=김\r\n")));
    EXPECT_EQ(GetPrivateProfileString("환자", "이름", "", path), QStringLiteral("김"));
    ASSERT_TRUE(WritePrivateProfileString("환자", "이름", QStringLiteral("박"), path));
    ASSERT_TRUE(WritePrivateProfileString("Other", "k", "v", path));
    EXPECT_EQ(ReadAll(path), ToUtf16LeBytes(QStringLiteral("[환자]\r\n이름=박\r\n[Other]\r\nk=v\r\n")));
}
