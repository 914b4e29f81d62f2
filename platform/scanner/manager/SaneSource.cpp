/*
 * Wraps one SANE device: opening it, listing and setting its options, and scanning a page into an
 * Image with top-down, unpadded rows. A scan is Start, then Read. Start checks the frame's form
 * and records it in m_layout, and Read refuses to run without that layout. Read gathers one frame,
 * or one per colour band, and converts the samples to the byte order a DIB uses. Close clears the
 * layout and the handle, and methods that need a device check the handle first.
 */
#include "SaneSource.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace twainmgr {

namespace {

bool IsWord(const SANE_Option_Descriptor* d)
{
    // Options that hold an array of words are left out, because the callers hand SANE a single
    // word as the buffer and a larger option would overrun it.
    return (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == SANE_Int(sizeof(SANE_Word));
}

double ToNumber(const SANE_Option_Descriptor* d, SANE_Word w)
{
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

SANE_Word ToWord(const SANE_Option_Descriptor* d, double v)
{
    // Integer options are rounded, not cut off, so 299.6 becomes 300.
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

// Resolutions offered when a device takes any value of a range.
constexpr double kCommonResolutions[] = {50, 75, 100, 150, 200, 300, 400, 600, 1200, 2400};

std::uint8_t HighByte(const std::uint8_t* sample)
{
    std::uint16_t v;
    // Copying avoids a misaligned read, as the sample is only a byte pointer. A value of 0x12AB
    // gives 0x12.
    std::memcpy(&v, sample, sizeof v); // SANE delivers 16-bit samples in host order
    return std::uint8_t(v >> 8);
}

// The bytes a row of this frame needs; a device that promises fewer is not read.
SANE_Int MinimumRowBytes(const SANE_Parameters& p)
{
    // A width of 0 or less counts as one pixel, so the minimum is at least 1 and a device
    // reporting 0 bytes per line fails the check in Start.
    const SANE_Int w = std::max<SANE_Int>(p.pixels_per_line, 1);
    const SANE_Int bytes = p.depth == 16 ? 2 : 1;
    // Bits are rounded up to whole bytes: 10 pixels need 2 bytes in gray and 4 in colour.
    if (p.depth == 1)
        return p.format == SANE_FRAME_RGB ? (3 * w + 7) / 8 : (w + 7) / 8;
    // A frame holding a single colour band counts one sample per pixel, like gray.
    return p.format == SANE_FRAME_RGB ? 3 * w * bytes : w * bytes;
}

// What the DIB of such a frame is; a bit count of 0 for a form we do not hand over.
ImageLayout LayoutOf(const SANE_Parameters& p)
{
    ImageLayout l;
    l.width = p.pixels_per_line;
    // SANE gives -1 here when the length is not known in advance, as with a hand-fed page. Read
    // later puts in the number of rows that really came.
    l.height = p.lines;
    switch (p.format) {
    case SANE_FRAME_GRAY:
        if (p.depth == 1 || p.depth == 8) { // line art comes as 8-bit black and white
            l.bitCount = 8;
            l.samples = 1;
            l.bitsPerSample = 8;
        } else if (p.depth == 16) {
            l.bitCount = 16;
            l.samples = 1;
            l.bitsPerSample = 16;
        }
        break;
    // Separate bands get the same layout as interleaved colour, because Read merges them into one
    // 24-bit image.
    case SANE_FRAME_RGB:
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE:
        // 16-bit colour keeps its high bytes: a DIB has no 48-bit form its readers know.
        if (p.depth == 8 || p.depth == 16) {
            l.bitCount = 24;
            l.samples = 3;
            l.bitsPerSample = 8;
        }
        break;
    default:
        break;
    }
    return l;
}

} // namespace

TW_UINT16 ConditionOf(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
        return TWCC_SUCCESS;
    case SANE_STATUS_NO_MEM:
        return TWCC_LOWMEMORY;
    case SANE_STATUS_JAMMED:
        return TWCC_PAPERJAM;
    case SANE_STATUS_ACCESS_DENIED:
        return TWCC_DENIED;
    case SANE_STATUS_INVAL:
    case SANE_STATUS_UNSUPPORTED:
        return TWCC_BADVALUE;
    // Conditions without a closer match, such as an open cover or an empty feeder, end up here.
    default:
        return TWCC_OPERATIONERROR;
    }
}

SaneSource::~SaneSource()
{
    Close();
}

// Any device already open is closed first, so after a failure the object holds none.
SANE_Status SaneSource::Open(const QString& deviceName)
{
    Close();
    SANE_Handle h = nullptr;
    const SANE_Status status = sane_open(deviceName.toUtf8().constData(), &h);
    if (status != SANE_STATUS_GOOD)
        return status;
    m_handle = h;
    m_name = deviceName;
    return SANE_STATUS_GOOD;
}

void SaneSource::Close()
{
    if (!m_handle)
        return;
    // A scan that may still be running is stopped before the handle is given up; SANE handles must
    // not be used after sane_close.
    sane_cancel(m_handle);
    sane_close(m_handle);
    m_handle = nullptr;
    m_name.clear();
    m_layout = {};
}

// Returns the option's index, or -1 when there is no device or no such option.
int SaneSource::FindOption(const char* name) const
{
    if (!m_handle || !name)
        return -1;
    SANE_Int count = 0;
    // Option 0 of a SANE device holds the number of options, itself included. With a count of 12
    // the named ones are 1 to 11.
    if (!sane_get_option_descriptor(m_handle, 0)
        || sane_control_option(m_handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (d && d->name && std::strcmp(d->name, name) == 0)
            return i;
    }
    return -1;
}

// Gives the values a user may pick for an option and the place of the current one. Nothing is
// returned for an option that is missing, inactive, unreadable or of a kind that cannot be listed.
std::optional<OptionChoices> SaneSource::Choices(const char* name) const
{
    const int i = FindOption(name);
    if (i < 0)
        return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !(d->cap & SANE_CAP_SOFT_DETECT))
        return std::nullopt;

    OptionChoices c;
    c.name = QString::fromUtf8(name);
    c.title = QString::fromUtf8(d->title ? d->title : name);
    c.settable = SANE_OPTION_IS_SETTABLE(d->cap);

    if (d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->size > 0) {
        QByteArray value(d->size, '\0');
        if (sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        const QString current = QString::fromUtf8(value.constData());
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s) {
            const QString item = QString::fromUtf8(*s);
            // The size before the append is the index this item is about to get.
            if (item == current)
                c.current = int(c.labels.size());
            c.labels << item;
            c.values << item;
        }
        return c;
    }
    if (!IsWord(d))
        return std::nullopt;

    SANE_Word word = 0;
    if (sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    const double current = ToNumber(d, word);
    // The current value goes in first so that it is offered even when the device's list or the
    // common resolutions lack it. Sorting and removing duplicates follow. At 300 with a free range
    // of 75 to 600, the list becomes 75, 100, 150, 200, 300, 400, 600 and the current index is 4.
    std::vector<double> numbers{current};
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        const SANE_Word* list = d->constraint.word_list;
        // The first word of a SANE word list is its length, so the values start at index 1.
        for (SANE_Word k = 1; k <= list[0]; ++k)
            numbers.push_back(ToNumber(d, list[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        for (double v : kCommonResolutions) {
            const SANE_Word w = ToWord(d, v);
            // The test is made on raw words, so fixed-point steps compare exactly. With minimum
            // 100, maximum 600 and step 100, 150 is dropped while 100, 200, 300, 400 and 600 stay.
            if (w >= r->min && w <= r->max && (r->quant == 0 || (w - r->min) % r->quant == 0))
                numbers.push_back(v);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (double v : numbers) {
        if (v == current)
            c.current = int(c.labels.size());
        c.labels << QString::number(v, 'g', 10);
        c.values << v;
    }
    return c;
}

// Returns false with a reason in error, when one is wanted. A device may settle on a nearby value
// and still report success, so read the option again to learn what is in force.
bool SaneSource::Set(const char* name, const QVariant& value, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const int i = FindOption(name);
    const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(m_handle, i);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return fail(QStringLiteral("The option %1 cannot be set.").arg(QString::fromUtf8(name)));

    SANE_Int info = 0;
    SANE_Status status;
    if (d->type == SANE_TYPE_STRING && d->size > 0) {
        // One byte is kept for the terminator, and the buffer is then filled up to the option's
        // full size, because the device may write the value it chose back into it.
        QByteArray text = value.toString().toUtf8().left(d->size - 1);
        text.resize(d->size, '\0');
        status = sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, text.data(), &info);
    } else if (IsWord(d)) {
        SANE_Word word = ToWord(d, value.toDouble());
        status = sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, &word, &info);
    } else {
        return fail(QStringLiteral("The option %1 cannot be set.").arg(QString::fromUtf8(name)));
    }
    if (status != SANE_STATUS_GOOD)
        return fail(QString::fromUtf8(sane_strstatus(status)));
    return true;
}

double SaneSource::Resolution(bool vertical) const
{
    // The shared option is tried before the one for the single axis. An inactive or unreadable
    // option falls through to the next, and 0 means that neither gave a value.
    for (const char* name : {"resolution", vertical ? "y-resolution" : "x-resolution"}) {
        const int i = FindOption(name);
        const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(m_handle, i);
        if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !IsWord(d))
            continue;
        SANE_Word word = 0;
        if (sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, &word, nullptr) == SANE_STATUS_GOOD)
            return ToNumber(d, word);
    }
    return 0;
}

SANE_Status SaneSource::Start()
{
    m_layout = {};
    if (!m_handle)
        return SANE_STATUS_INVAL;
    // The device's estimate first: a form we cannot hand over is refused before anything moves.
    SANE_Parameters estimate{};
    // Only an estimate that was obtained and is unusable stops the scan. A device that cannot give
    // one is still started and judged by its real parameters below.
    if (sane_get_parameters(m_handle, &estimate) == SANE_STATUS_GOOD && LayoutOf(estimate).bitCount == 0)
        return SANE_STATUS_UNSUPPORTED;
    SANE_Status status = sane_start(m_handle);
    if (status != SANE_STATUS_GOOD)
        return status;
    // The parameters are binding only once the scan has started, so they are asked for again.
    status = sane_get_parameters(m_handle, &m_params);
    if (status != SANE_STATUS_GOOD) {
        sane_cancel(m_handle);
        return status;
    }
    const ImageLayout l = LayoutOf(m_params);
    // Read walks rows by bytes_per_line and takes a full width of samples from each, so a shorter
    // row would lead it past the data.
    if (l.bitCount == 0 || l.width <= 0 || m_params.bytes_per_line < MinimumRowBytes(m_params)) {
        sane_cancel(m_handle);
        return SANE_STATUS_UNSUPPORTED;
    }
    // Set only after every check has passed, which is what lets Read take a nonzero bit count as
    // leave to go ahead.
    m_layout = l;
    return SANE_STATUS_GOOD;
}

// Collects the current frame up to its end. The normal end arrives as SANE_STATUS_EOF and is
// turned into good; any other status returns false and may leave part of the frame in bytes.
bool SaneSource::ReadFrame(std::vector<std::uint8_t>& bytes, SANE_Status& status)
{
    bytes.clear();
    // An unknown length reserves nothing, and the vector grows as data arrives.
    if (m_params.lines > 0)
        bytes.reserve(std::size_t(m_params.lines) * std::size_t(m_params.bytes_per_line));
    std::vector<SANE_Byte> buffer(64 * 1024);
    for (;;) {
        SANE_Int length = 0;
        status = sane_read(m_handle, buffer.data(), SANE_Int(buffer.size()), &length);
        if (status == SANE_STATUS_EOF)
            break;
        if (status != SANE_STATUS_GOOD)
            return false;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + std::max<SANE_Int>(length, 0));
    }
    status = SANE_STATUS_GOOD;
    return true;
}

// Expects a successful Start, which has already begun the first frame. The image is filled only
// after all frames are in, so every failure leaves it empty.
SANE_Status SaneSource::Read(Image& image)
{
    image = {};
    if (!m_handle || m_layout.bitCount == 0)
        return SANE_STATUS_INVAL;
    const std::size_t width = std::size_t(m_layout.width);
    const std::size_t outPixel = std::size_t(m_layout.bitCount / 8);

    // One frame for gray and interleaved colour; one per band for a multi-pass colour scan.
    std::vector<std::uint8_t> planes[3];
    SANE_Parameters params[3]{};
    std::vector<std::uint8_t> single;
    SANE_Parameters singleParams{};
    std::size_t rows = 0;
    bool first = true;
    bool banded = false;
    for (;;) {
        // Each further frame needs its own sane_start, and its parameters may differ from the last
        // ones.
        if (!first) {
            SANE_Status status = sane_start(m_handle);
            if (status == SANE_STATUS_GOOD)
                status = sane_get_parameters(m_handle, &m_params);
            if (status != SANE_STATUS_GOOD)
                return status;
        }
        std::vector<std::uint8_t> bytes;
        SANE_Status status;
        if (!ReadFrame(bytes, status))
            return status;
        if (m_params.bytes_per_line <= 0)
            return SANE_STATUS_IO_ERROR;
        // Only whole rows count: 1050 bytes at 100 per line make 10 rows. Rows beyond a length the
        // device announced are ignored.
        std::size_t frameRows = bytes.size() / std::size_t(m_params.bytes_per_line);
        if (m_params.lines >= 0)
            frameRows = std::min(frameRows, std::size_t(m_params.lines));
        // The shortest frame sets the height, so no stored band is read past its end.
        rows = first ? frameRows : std::min(rows, frameRows);
        // Red, green and blue follow each other in SANE's frame numbering and become 0, 1 and 2;
        // gray and interleaved colour come out negative.
        const int band = int(m_params.format) - int(SANE_FRAME_RED);
        if (first)
            banded = band >= 0 && band < 3;
        // Without bands the first frame is the picture. Later frames are still read until the
        // device marks the last one, but their data is dropped.
        if (!banded) {
            if (first) {
                single = std::move(bytes);
                singleParams = m_params;
            }
        } else if (band >= 0 && band < 3 && m_params.pixels_per_line == m_layout.width
                   && (m_params.depth == 8 || m_params.depth == 16)
                   && m_params.bytes_per_line >= MinimumRowBytes(m_params)) {
            // Each band keeps its own parameters, because depth and bytes per line may differ
            // between passes.
            planes[band] = std::move(bytes);
            params[band] = m_params;
        }
        first = false;
        if (m_params.last_frame)
            break;
    }
    if (rows == 0)
        return SANE_STATUS_IO_ERROR;

    image.layout = m_layout;
    image.layout.height = int(rows);
    image.pixels.assign(rows * width * outPixel, 0);
    std::uint8_t* out = image.pixels.data();
    const SANE_Parameters& p = singleParams;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* o = out + r * width * outPixel;
        if (banded) {
            for (int c = 0; c < 3; ++c) {
                if (planes[c].empty())
                    continue; // a band the device never sent stays dark
                const std::uint8_t* s = planes[c].data() + r * std::size_t(params[c].bytes_per_line);
                // DIB pixels are stored blue, green, red, so band 0 (red) goes to offset 2 and
                // band 2 (blue) to offset 0.
                for (std::size_t x = 0; x < width; ++x)
                    o[3 * x + std::size_t(2 - c)] = params[c].depth == 16 ? HighByte(s + 2 * x) : s[x];
            }
        } else if (p.format == SANE_FRAME_GRAY) {
            const std::uint8_t* s = single.data() + r * std::size_t(p.bytes_per_line);
            for (std::size_t x = 0; x < width; ++x) {
                if (p.depth == 1) {
                    // The leftmost pixel sits in the highest bit: pixel 10 is bit 5 of byte 1.
                    o[x] = (s[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255; // a set bit is black
                } else if (p.depth == 8) {
                    o[x] = s[x];
                } else {
                    std::uint16_t v;
                    std::memcpy(&v, s + 2 * x, sizeof v);
                    // The sample came in host order and is stored low byte first, as a DIB is laid
                    // out.
                    qToLittleEndian(v, o + 2 * x);
                }
            }
        } else {
            const std::uint8_t* s = single.data() + r * std::size_t(p.bytes_per_line);
            const std::size_t step = p.depth == 16 ? 2 : 1;
            for (std::size_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t* sample = s + (3 * x + std::size_t(c)) * step;
                    o[3 * x + std::size_t(2 - c)] = step == 2 ? HighByte(sample) : *sample;
                }
            }
        }
    }
    return SANE_STATUS_GOOD;
}

// Stops the scan but keeps the device open. Read makes no such call itself, whether it succeeds or
// fails, so ending the scan is left to the caller or to Close.
void SaneSource::Cancel()
{
    if (m_handle)
        sane_cancel(m_handle);
}

} // namespace twainmgr
