#pragma once
// Writing texts into an open file as bytes, without a terminator: UTF-8, the form of the hand-off files and scripts.
#include <QString>

class QIODevice;

// Writes the UTF-8 bytes of text (no byte-order mark, no terminator) in one write. False when the device did not
// take all of them.
bool WriteUtf8String(const QString& text, QIODevice& file);
// The hand-offs' "8-bit" text: the system's encoding is UTF-8, so this is WriteUtf8String.
bool WriteAnsiString(const QString& text, QIODevice& file);
