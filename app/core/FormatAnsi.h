#pragma once
// printf-style formatting into a fixed 256-byte buffer of local 8-bit text.

// Formats into buffer (255 characters and the terminating zero). A result that would need 256 bytes or more is
// refused: the buffer is emptied and the result is false, so a text is never cut short nor written past the end.
// A format error (vsnprintf failing) is refused the same way.
bool FormatAnsi256(char (&buffer)[256], const char* format, ...) __attribute__((format(printf, 2, 3)));
