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

// UTF-16 big-endian bytes of a text, without byte-order mark, and back.
QByteArray ToUtf16BeBytes(const QString& text);
QString FromUtf16BeBytes(const QByteArray& bytes);

// The forms of a text file: 8-bit (the locale's encoding), UTF-8 with a mark, UTF-16 with or without a mark.
enum class TextFileKind { Ansi, Utf8Bom, Utf16LeBom, Utf16BeBom, Utf16Le, Utf16Be };

// The form of a file's bytes: a byte-order mark, else UTF-16 recognised by its zero bytes (units that hold no NUL,
// no unpaired surrogate and no control character but tab, CR and LF), else 8-bit. False, and *kind untouched, for
// bytes that are no text in any of these forms: NUL bytes that do not make such UTF-16, or an odd number of bytes
// after a UTF-16 mark. *why (when given) then says which.
bool DetectTextFileKind(const QByteArray& bytes, TextFileKind* kind, QString* why = nullptr);

// Decodes in the detected form (bytes that are no text are read as 8-bit); 8-bit files are read in the locale's
// encoding.
QString DecodeTextFile(const QByteArray& bytes, TextFileKind* kind = nullptr);
// The bytes of a text in a form, its byte-order mark included where the form has one.
QByteArray EncodeTextFile(const QString& text, TextFileKind kind);
// Byte-order mark of a form; empty for forms without one.
QByteArray TextFileMark(TextFileKind kind);

// The longest start of the text whose UTF-8 form takes at most maxBytes, never cutting a character.
QString CutToUtf8Bytes(const QString& text, int maxBytes);
// At most maxChars UTF-16 units, never half a surrogate pair; empty for maxChars of 0 or less.
QString CutToChars(const QString& text, int maxChars);
// The text without its control characters (C0, DEL and C1: tab and line breaks too), as a name handed to other
// programs must be: they end XML text, INI lines and HL7 or DICOM values.
QString WithoutControlChars(const QString& text);

} // namespace tz
