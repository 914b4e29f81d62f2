// The frame header of a JPEG stream, found by a walk over its marker segments that never leaves the
// stream and never stands still.
#include "IkInternal.h"

namespace ik::detail {

bool FindJpegFrameHeader(const uint8_t* data, size_t size, JpegFrameHeader* out, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    auto hex = [](int marker) { return QStringLiteral("FF%1").arg(marker, 2, 16, QLatin1Char('0')).toUpper(); };
    if (!data || size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return fail(QStringLiteral("the JPEG stream does not start with SOI"));
    size_t pos = 2;
    // Every step moves on by at least four bytes, so the walk ends within size / 4 steps.
    for (;;) {
        if (pos + 4 > size)
            return fail(QStringLiteral("the JPEG stream ends after %1 bytes, before its frame header").arg(size));
        if (data[pos] != 0xFF)
            return fail(QStringLiteral("byte %1 of the JPEG stream is not a marker").arg(pos));
        const int marker = data[pos + 1];
        if (marker == 0xDA || marker == 0xD9)
            return fail(QStringLiteral("the JPEG stream reaches %1 at byte %2 without a frame header")
                            .arg(marker == 0xDA ? QStringLiteral("its scan") : QStringLiteral("its end"))
                            .arg(pos));
        // Segments with a length: DHT, JPG, DAC, DQT, DNL, DRI, DHP, EXP, APPn, JPGn, COM. The frame
        // headers are the other markers from C0 to CF.
        const bool segment = marker == 0xC4 || marker == 0xC8 || marker == 0xCC || (marker >= 0xDB && marker <= 0xFE);
        const bool frame = !segment && marker >= 0xC0 && marker <= 0xCF;
        // Fill bytes, stand-alone markers (TEM, RSTn, a second SOI) and reserved codes have no place
        // before the frame header.
        if (!segment && !frame)
            return fail(QStringLiteral("marker %1 at byte %2 of the JPEG stream is not allowed before its frame header")
                            .arg(hex(marker))
                            .arg(pos));
        const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2)
            return fail(QStringLiteral("the %1 segment at byte %2 of the JPEG stream has a length of %3")
                            .arg(hex(marker))
                            .arg(pos)
                            .arg(length));
        if (pos + 2 + length > size)
            return fail(QStringLiteral("the %1 segment at byte %2 of the JPEG stream runs past its end")
                            .arg(hex(marker))
                            .arg(pos));
        if (frame) {
            const uint8_t* p = data + pos + 4;
            const int components = length >= 8 ? p[5] : 0;
            if (length < 8 || length != 8 + 3 * size_t(components))
                return fail(QStringLiteral("the frame header of the JPEG stream is %1 bytes long for %2 components")
                                .arg(length)
                                .arg(components));
            if (out) {
                out->marker = marker;
                out->precision = p[0];
                out->height = p[1] << 8 | p[2];
                out->width = p[3] << 8 | p[4];
                out->components = components;
            }
            return true;
        }
        pos += 2 + length;
    }
}

}  // namespace ik::detail
