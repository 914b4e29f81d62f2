#pragma once
// INI files with the Windows private-profile rules: section and key names compared without regard to case, first
// match wins, values trimmed (one pair of surrounding quotes removed), defaults for missing keys, integer reads of
// the leading digits. Files are read and kept in their own form: UTF-16 (little- or big-endian, with a byte-order
// mark or recognised by its zero bytes), UTF-8 with a mark, 8-bit (locale) files. A write changes only the line it
// writes (and its line break); every other line keeps its bytes and its own line break. A file that is no text
// (NUL bytes that do not make UTF-16) is neither read nor written. A write takes a lock and replaces the file
// atomically. A write keeps the form it found: UTF-16 without a mark gets its mark when the text written would no
// longer be recognised as such; a write that would leave an 8-bit or UTF-8 file no text (a NUL) is refused.
#include "Encoding.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tz::IniFile {

// Value of [section] key, or def when the file, section or key is missing.
QString ReadString(const QString& path, const QString& section, const QString& key, const QString& def = QString());

// Leading sign and digits of the value ("0x" for hexadecimal); def when the key is missing or empty; 0 when the
// value holds no digits.
int ReadInt(const QString& path, const QString& section, const QString& key, int def);

// Replaces the value of the first matching key or adds the key at the end of its section (the section at the end of
// the file when missing). A new or changed line ends with the line break most lines of the file end with (CR LF in
// a new file; a changed last line without a break stays without one). A new file is an 8-bit file. False when the file cannot be read or written, or is no text (it is
// left unchanged then); *error (when given) gets the reason, which names the file.
bool WriteString(const QString& path, const QString& section, const QString& key, const QString& value,
                 QString* error = nullptr);

bool DeleteKey(const QString& path, const QString& section, const QString& key, QString* error = nullptr);
bool DeleteSection(const QString& path, const QString& section, QString* error = nullptr);

// Why the last write, key or section deletion of this thread failed; empty after one that succeeded. This layer
// keeps no log: callers that log write failures take the reason from here or from *error.
QString LastWriteError();

QStringList SectionNames(const QString& path);
// Keys of the first matching section, in file order.
QStringList KeyNames(const QString& path, const QString& section);
// "key=value" lines of the first matching section, as written (keys and values trimmed).
QStringList SectionLines(const QString& path, const QString& section);

// A whole file read with one open, for a caller that needs many of its values: lookups give what ReadString and
// ReadInt give on the same file (first matching section and key, names without regard to case, quotes removed).
class Contents {
public:
    // False, and nothing held, when the file cannot be read.
    bool Load(const QString& path);
    bool Contains(const QString& section, const QString& key) const;
    QString String(const QString& section, const QString& key, const QString& def = QString()) const;
    int Int(const QString& section, const QString& key, int def) const;

private:
    const QString* Find(const QString& section, const QString& key) const;
    // Folded section name -> folded key name -> value; only the first of each is kept.
    QHash<QString, QHash<QString, QString>> m_sections;
    // A file whose bytes are not valid in its encoding: names are matched in its own bytes, as the single reads do.
    bool m_raw = false;
    TextFileKind m_kind = TextFileKind::Ansi;
};

// The whole file into a Contents; an empty one when the file cannot be read.
Contents ReadAll(const QString& path);

// How many times this layer has opened, or tried to open, a file for reading since the program started (single
// reads, whole-file reads and the read before each write): tests bound with it how often a path reads settings.
std::uint64_t FileReads();

// Creates an empty UTF-16LE file (byte-order mark only) when no file exists, so later writes keep that form.
bool CreateUnicodeFile(const QString& path);

} // namespace tz::IniFile

// The Windows names, argument order as the Windows calls (file last). A null value deletes the key, a null key the
// section.
QString GetPrivateProfileString(const QString& section, const QString& key, const QString& def, const QString& path);
int GetPrivateProfileInt(const QString& section, const QString& key, int def, const QString& path);
bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value, const QString& path);
