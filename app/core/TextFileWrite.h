#pragma once
// Writing texts into an open file as bytes, without a terminator: the system's 8-bit encoding ("ANSI", the form
// of hand-off files and scripts) or UTF-8.
#include <QString>

class QIODevice;

// Converts text to the locale's 8-bit encoding (characters it cannot hold become '?') and writes every byte.
// False when the device did not take all of them.
bool WriteAnsiString(const QString& text, QIODevice& file);
// Writes the UTF-8 bytes of text (no byte-order mark). False when the device did not take all of them.
bool WriteUtf8String(const QString& text, QIODevice& file);
