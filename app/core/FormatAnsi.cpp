#include "FormatAnsi.h"

#include <cstdarg>
#include <cstdio>

bool FormatAnsi256(char (&buffer)[256], const char* format, ...)
{
    if (!format) {
        buffer[0] = '\0';
        return false;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // n is the length the whole text needs, without the zero: 255 is the longest that fits.
    if (n < 0 || n >= int(sizeof buffer)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}
