#pragma once
// 8-bit texts ("ANSI": hand-off files, scripts, IPC) in the locale's encoding, and other iconv conversions.
#include <QByteArray>
#include <QString>

namespace tz {

// Name of the locale's 8-bit encoding as iconv knows it ("UTF-8" on Debian).
QByteArray LocaleCharset();

// Locale 8-bit bytes <-> text. Bytes the locale cannot represent become '?'.
QString LocalToUnicode(const QByteArray& bytes);
QByteArray UnicodeToLocal(const QString& text);

// Any iconv charset. *ok (when given) is false when the charset is unknown or a byte/character could not be
// converted; the result then holds what could be converted, unconvertible parts replaced by '?'.
QString ConvertFromCharset(const QByteArray& bytes, const char* charset, bool* ok = nullptr);
QByteArray ConvertToCharset(const QString& text, const char* charset, bool* ok = nullptr);

// UTF-16 little-endian bytes of a text, without byte-order mark.
QByteArray ToUtf16LeBytes(const QString& text);
QString FromUtf16LeBytes(const QByteArray& bytes);

enum class TextFileKind { Ansi, Utf8Bom, Utf16LeBom };

// Detects the byte-order mark and decodes; 8-bit files without a mark are read in the locale's encoding.
QString DecodeTextFile(const QByteArray& bytes, TextFileKind* kind = nullptr);
QByteArray EncodeTextFile(const QString& text, TextFileKind kind);

} // namespace tz
