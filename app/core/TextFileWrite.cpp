/*
 * Writes texts as UTF-8 bytes; an empty text writes nothing and succeeds if the device is
 * writable.
 */
#include "TextFileWrite.h"

#include <QIODevice>

bool WriteUtf8String(const QString& text, QIODevice& file)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return file.isWritable();
    return file.write(bytes) == bytes.size();
}

bool WriteAnsiString(const QString& text, QIODevice& file) { return WriteUtf8String(text, file); }
