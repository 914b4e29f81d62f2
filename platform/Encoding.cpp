/*
 * Converts between QString and bytes: named charsets through iconv, UTF-16 by hand in both byte
 * orders, and whole text files whose kind is told by a byte-order mark or by where zero bytes
 * fall. Little-endian UTF-16 is the common form: both iconv directions pass through it, and the
 * big-endian functions swap its bytes. DecodeTextFile reports the kind it used, and passing that
 * to EncodeTextFile writes text back in the same form.
 */
#include "Encoding.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <utility>

namespace tz {

QByteArray LocaleCharset()
{
    const char* cs = nl_langinfo(CODESET);
    // A process that never called setlocale() reports the C locale's "ANSI_X3.4-1968"; Debian's programs
    // run with a UTF-8 locale, so take UTF-8 then.
    if (!cs || !*cs || QByteArray(cs) == "ANSI_X3.4-1968")
        return QByteArrayLiteral("UTF-8");
    // Copied because later nl_langinfo or setlocale calls may overwrite the returned string.
    return QByteArray(cs);
}

namespace {

// A bad spot costs unitSize input bytes and puts replacement into the output as it stands, so it
// must already be in the target encoding. ok then becomes false, but the rest of the text is still
// converted. A charset pair iconv doesn't know gives an empty result.
QByteArray RunIconv(const char* to, const char* from, const QByteArray& in, const QByteArray& replacement, int unitSize, bool* ok)
{
    bool good = true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (ok)
            *ok = false;
        return {};
    }
    QByteArray out;
    out.reserve(in.size() * 2 + 16);
    char* inPtr = const_cast<char*>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    char buf[4096];
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Appended before the error check, since iconv may have written output before it stopped.
        out.append(buf, static_cast<qsizetype>(sizeof buf - outLeft));
        if (r == static_cast<size_t>(-1)) {
            // The buffer is merely full. iconv has advanced inPtr and inLeft, so the next round
            // goes on from there with an empty buffer.
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (truncated sequence): replace one input unit and go on.
            good = false;
            out.append(replacement);
            // With one byte left of a two-byte unit, skipping two would make the unsigned inLeft
            // wrap around.
            size_t skip = std::min<size_t>(static_cast<size_t>(unitSize), inLeft);
            inPtr += skip;
            inLeft -= skip;
            // Puts the converter back into its initial state before it goes on after the skipped
            // unit.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Without input, iconv writes what a stateful charset needs at the end, such as the closing
    // escape sequence of ISO-2022-JP.
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buf, static_cast<qsizetype>(sizeof buf - outLeft));
    iconv_close(cd);
    if (ok)
        *ok = good;
    return out;
}

} // namespace

QString ConvertFromCharset(const QByteArray& bytes, const char* charset, bool* ok)
{
    // The replacement is a question mark in UTF-16LE, hence two bytes; the input is skipped one
    // byte at a time.
    QByteArray le = RunIconv("UTF-16LE", charset, bytes, QByteArrayLiteral("?\0"), 1, ok);
    return FromUtf16LeBytes(le);
}

QByteArray ConvertToCharset(const QString& text, const char* charset, bool* ok)
{
    return RunIconv(charset, "UTF-16LE", ToUtf16LeBytes(text), QByteArrayLiteral("?"), 2, ok);
}

QString LocalToUnicode(const QByteArray& bytes)
{
    const QByteArray cs = LocaleCharset();
    if (cs == "UTF-8")
        return QString::fromUtf8(bytes);
    return ConvertFromCharset(bytes, cs.constData());
}

QByteArray UnicodeToLocal(const QString& text)
{
    const QByteArray cs = LocaleCharset();
    if (cs == "UTF-8")
        return text.toUtf8();
    return ConvertToCharset(text, cs.constData());
}

// Writes the low byte first whatever the machine's own order: U+20AC becomes AC 20.
QByteArray ToUtf16LeBytes(const QString& text)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        out[2 * i] = static_cast<char>(c & 0xFF);
        out[2 * i + 1] = static_cast<char>(c >> 8);
    }
    return out;
}

QString FromUtf16LeBytes(const QByteArray& bytes)
{
    QString out;
    // The division drops an odd last byte: 5 bytes give 2 characters.
    out.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Read as unsigned, because a negative char such as 0xAC would set all the high bits when
        // combined.
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
    }
    return out;
}

QByteArray ToUtf16BeBytes(const QString& text)
{
    QByteArray out = ToUtf16LeBytes(text);
    for (qsizetype i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

QString FromUtf16BeBytes(const QByteArray& bytes)
{
    // Clearing the lowest bit makes the size even, 5 to 4, so the swap works on whole pairs.
    QByteArray le = bytes.left(bytes.size() & ~qsizetype(1));
    for (qsizetype i = 0; i + 1 < le.size(); i += 2)
        std::swap(le[i], le[i + 1]);
    return FromUtf16LeBytes(le);
}

namespace {

// A guess at UTF-16 without a mark must look like text: no NUL unit, surrogates in pairs, no control character
// but tab, CR and LF.
bool LooksLikeUtf16Text(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

QByteArray Body(const QByteArray& bytes, TextFileKind kind)
{
    // Kinds without a mark have an empty one, so nothing is cut from them.
    return bytes.mid(TextFileMark(kind).size());
}

} // namespace

QByteArray TextFileMark(TextFileKind kind)
{
    switch (kind) {
    case TextFileKind::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case TextFileKind::Utf16LeBom:
        return QByteArrayLiteral("\xFF\xFE");
    case TextFileKind::Utf16BeBom:
        return QByteArrayLiteral("\xFE\xFF");
    case TextFileKind::Ansi:
    case TextFileKind::Utf16Le:
    case TextFileKind::Utf16Be:
        break;
    }
    return QByteArray();
}

// Marks are checked first, then zero bytes. Text without either, including an empty file, is Ansi.
// On failure kind is left untouched, which DecodeTextFile relies on.
bool DetectTextFileKind(const QByteArray& bytes, TextFileKind* kind, QString* why)
{
    auto fail = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };
    auto found = [kind](TextFileKind k) {
        if (kind)
            *kind = k;
        return true;
    };
    for (const TextFileKind k : {TextFileKind::Utf16LeBom, TextFileKind::Utf16BeBom}) {
        if (bytes.startsWith(TextFileMark(k)))
            return bytes.size() % 2 == 0 ? found(k) : fail("an odd number of bytes after a UTF-16 byte-order mark");
    }
    const bool utf8Mark = bytes.startsWith(TextFileMark(TextFileKind::Utf8Bom));
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            ++(i % 2 == 0 ? evenZeros : oddZeros);
    }
    if (evenZeros + oddZeros == 0)
        return found(utf8Mark ? TextFileKind::Utf8Bom : TextFileKind::Ansi);
    if (!utf8Mark && bytes.size() % 2 == 0) {
        // ASCII characters of little-endian text have their zero byte at the odd offset, of big-endian text at the
        // even one; the order the zeros point to is the only one tried (both on a tie).
        for (const TextFileKind k : {TextFileKind::Utf16Le, TextFileKind::Utf16Be}) {
            // "Hi" as 48 00 69 00 has two zeros at odd offsets and none at even ones, so only
            // little-endian is tried. On a tie little-endian goes first and wins if its text
            // passes.
            if (k == TextFileKind::Utf16Le ? oddZeros < evenZeros : evenZeros < oddZeros)
                continue;
            const QString text = k == TextFileKind::Utf16Le ? FromUtf16LeBytes(bytes) : FromUtf16BeBytes(bytes);
            if (LooksLikeUtf16Text(text))
                return found(k);
        }
    }
    return fail("NUL bytes that do not make UTF-16 text");
}

QString DecodeTextFile(const QByteArray& bytes, TextFileKind* kind)
{
    // Stays in force when detection fails, so such bytes are decoded with the locale's charset.
    TextFileKind k = TextFileKind::Ansi;
    DetectTextFileKind(bytes, &k);
    if (kind)
        *kind = k;
    switch (k) {
    case TextFileKind::Utf16LeBom:
    case TextFileKind::Utf16Le:
        return FromUtf16LeBytes(Body(bytes, k));
    case TextFileKind::Utf16BeBom:
    case TextFileKind::Utf16Be:
        return FromUtf16BeBytes(Body(bytes, k));
    case TextFileKind::Utf8Bom:
        return QString::fromUtf8(Body(bytes, k));
    case TextFileKind::Ansi:
        break;
    }
    return LocalToUnicode(bytes);
}

QByteArray EncodeTextFile(const QString& text, TextFileKind kind)
{
    switch (kind) {
    case TextFileKind::Utf16LeBom:
    case TextFileKind::Utf16Le:
        return TextFileMark(kind) + ToUtf16LeBytes(text);
    case TextFileKind::Utf16BeBom:
    case TextFileKind::Utf16Be:
        return TextFileMark(kind) + ToUtf16BeBytes(text);
    case TextFileKind::Utf8Bom:
        return TextFileMark(kind) + text.toUtf8();
    case TextFileKind::Ansi:
        break;
    }
    return UnicodeToLocal(text);
}

// Adds up the UTF-8 size of whole characters and stops before the first that doesn't fit. With 3
// bytes allowed, "a€" gives "a", as 1 + 3 is over the limit. A surrogate pair counts as one
// character of 4 bytes and is never split.
QString CutToUtf8Bytes(const QString& text, int maxBytes)
{
    int bytes = 0;
    int end = 0;
    while (end < text.size()) {
        const char32_t c = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1))
                               : text.at(end).unicode();
        const int units = c > 0xFFFF ? 2 : 1;
        const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += units;
    }
    return text.left(end);
}

QString CutToChars(const QString& text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    if (maxChars <= 0)
        return QString();
    // If the last character kept were the first half of a surrogate pair, it is dropped too, and
    // the result is one shorter than maxChars.
    return text.left(text.at(maxChars - 1).isHighSurrogate() ? maxChars - 1 : maxChars);
}

QString WithoutControlChars(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // This category includes tabs and line ends, so the lines of a text are run together with no
    // space between.
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control)
            out += c;
    return out;
}

} // namespace tz
