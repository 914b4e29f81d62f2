#include "Encoding.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>

namespace tz {

QByteArray LocaleCharset()
{
    const char* cs = nl_langinfo(CODESET);
    // A process that never called setlocale() reports the C locale's "ANSI_X3.4-1968"; Debian's programs
    // run with a UTF-8 locale, so take UTF-8 then.
    if (!cs || !*cs || QByteArray(cs) == "ANSI_X3.4-1968")
        return QByteArrayLiteral("UTF-8");
    return QByteArray(cs);
}

namespace {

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
        out.append(buf, static_cast<qsizetype>(sizeof buf - outLeft));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (truncated sequence): replace one input unit and go on.
            good = false;
            out.append(replacement);
            size_t skip = std::min<size_t>(static_cast<size_t>(unitSize), inLeft);
            inPtr += skip;
            inLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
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
    out.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
    }
    return out;
}

QString DecodeTextFile(const QByteArray& bytes, TextFileKind* kind)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (kind)
            *kind = TextFileKind::Utf16LeBom;
        return FromUtf16LeBytes(bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        if (kind)
            *kind = TextFileKind::Utf8Bom;
        return QString::fromUtf8(bytes.mid(3));
    }
    if (kind)
        *kind = TextFileKind::Ansi;
    return LocalToUnicode(bytes);
}

QByteArray EncodeTextFile(const QString& text, TextFileKind kind)
{
    switch (kind) {
    case TextFileKind::Utf16LeBom:
        return QByteArrayLiteral("\xFF\xFE") + ToUtf16LeBytes(text);
    case TextFileKind::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    case TextFileKind::Ansi:
        break;
    }
    return UnicodeToLocal(text);
}

} // namespace tz
