#include "TextFileWrite.h"

#include "Encoding.h"

#include <QIODevice>

namespace {

bool WriteAll(const QByteArray& bytes, QIODevice& file)
{
    if (bytes.isEmpty())
        return file.isWritable();
    return file.write(bytes) == bytes.size();
}

} // namespace

bool WriteAnsiString(const QString& text, QIODevice& file) { return WriteAll(tz::UnicodeToLocal(text), file); }

bool WriteUtf8String(const QString& text, QIODevice& file) { return WriteAll(text.toUtf8(), file); }
