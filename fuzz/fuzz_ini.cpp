// Feeds arbitrary bytes to the INI layer as a settings file: every read, then a write of a key whose value comes
// from the input, which the next read must give back unless the write was refused.
#include "IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString Value(const uint8_t* data, size_t size)
{
    // The last bytes, as UTF-16 units, make the value written: any unit but the halves of surrogate pairs, which an
    // 8-bit file cannot keep, and blanks, which a read trims.
    QString v;
    for (size_t i = size >= 16 ? size - 16 : 0; i + 1 < size; i += 2) {
        const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
        v += QChar::isSurrogate(c) || QChar::isSpace(c) ? QChar(u'?') : QChar(c);
    }
    return v;
}

QString Unquote(const QString& v)
{
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = new QTemporaryDir();
    const QString path = dir->filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QString section = QStringLiteral("Fuzz Section");
    const QString key = QStringLiteral("Key");
    for (const QString& s : tz::IniFile::SectionNames(path))
        tz::IniFile::SectionLines(path, s);
    tz::IniFile::ReadInt(path, section, key, 7);
    const tz::IniFile::Contents all = tz::IniFile::ReadAll(path);
    all.Int(section, key, 7);

    const QString value = Value(data, size);
    if (!tz::IniFile::WriteString(path, section, key, value))
        return 0;
    const QString expected = Unquote(value);
    const QString single = tz::IniFile::ReadString(path, section, key);
    const QString whole = tz::IniFile::ReadAll(path).String(section, key);
    if (single != expected || whole != expected) {
        // A write that succeeded must read back.
        std::fprintf(stderr, "wrote %s, read %s and %s\n", expected.toUtf8().toHex(' ').constData(),
                     single.toUtf8().toHex(' ').constData(), whole.toUtf8().toHex(' ').constData());
        std::abort();
    }
    tz::IniFile::DeleteKey(path, section, key);
    tz::IniFile::DeleteSection(path, section);
    return 0;
}
