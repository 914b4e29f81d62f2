// JPEG 2000 pixel data (transfer syntaxes .4.90 and .4.91): the fragments of one frame are taken from
// the encapsulated pixel element with DCMTK and their codestream is decoded with OpenJPEG from memory.
#include "IkInternal.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ik::detail {

namespace {

const QString kModule = QStringLiteral("jpeg2000");

int Fail(int code, int line, const QString& text) {
    ReportError(code, kModule, line, text);
    return 1;
}

struct Fragment {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;  // of its item tag, counted from the first fragment's item tag
};

bool StartsWith(const Fragment& f, const uint8_t* magic, size_t n) {
    return f.size >= n && std::memcmp(f.data, magic, n) == 0;
}

const uint8_t kSoc[] = {0xFF, 0x4F, 0xFF, 0x51};  // start of codestream and image size marker
const uint8_t kJp2[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

bool StartsFrame(const Fragment& f) { return StartsWith(f, kSoc, sizeof kSoc) || StartsWith(f, kJp2, sizeof kJp2); }

// Indices of the fragments that make up one frame: by the basic offset table when it is usable, one
// fragment per frame when the counts agree, otherwise by the fragments that begin a codestream.
bool FrameFragments(const std::vector<Fragment>& frags, DcmPixelItem* table, int frame, int frames,
                    size_t* first, size_t* last) {
    if (frames <= 1) {
        *first = 0;
        *last = frags.size();
        return frame == 0;
    }
    Uint8* bot = nullptr;
    const size_t botBytes = table ? size_t(table->getLength()) : 0;
    if (botBytes >= size_t(frames) * 4 && table->getUint8Array(bot).good() && bot) {
        std::vector<size_t> offsets(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            const uint8_t* p = bot + size_t(i) * 4;
            offsets[size_t(i)] = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
        }
        auto fragmentAt = [&](size_t pos) -> long {
            for (size_t j = 0; j < frags.size(); ++j)
                if (frags[j].position == pos) return long(j);
            return -1;
        };
        bool usable = offsets[0] == 0;
        for (int i = 1; i < frames && usable; ++i) usable = offsets[size_t(i)] > offsets[size_t(i) - 1];
        for (int i = 0; i < frames && usable; ++i) usable = fragmentAt(offsets[size_t(i)]) >= 0;
        if (usable) {
            *first = size_t(fragmentAt(offsets[size_t(frame)]));
            *last = frame + 1 < frames ? size_t(fragmentAt(offsets[size_t(frame) + 1])) : frags.size();
            return true;
        }
    }
    if (frags.size() == size_t(frames)) {
        *first = size_t(frame);
        *last = size_t(frame) + 1;
        return true;
    }
    std::vector<size_t> starts;
    for (size_t j = 0; j < frags.size(); ++j)
        if (StartsFrame(frags[j])) starts.push_back(j);
    if (starts.size() != size_t(frames) || starts[0] != 0) return false;
    *first = starts[size_t(frame)];
    *last = frame + 1 < frames ? starts[size_t(frame) + 1] : frags.size();
    return true;
}

// OpenJPEG reads the codestream from memory.
struct Source {
    const uint8_t* data = nullptr;
    OPJ_SIZE_T size = 0;
    OPJ_SIZE_T pos = 0;
};

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* s = static_cast<Source*>(user);
    if (s->pos >= s->size) return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = std::min(bytes, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T SkipFn(OPJ_OFF_T bytes, void* user) {
    auto* s = static_cast<Source*>(user);
    if (bytes > 0 && s->pos >= s->size) return -1;
    if (bytes < 0) bytes = -std::min<OPJ_OFF_T>(-bytes, OPJ_OFF_T(s->pos));
    else bytes = std::min<OPJ_OFF_T>(bytes, OPJ_OFF_T(s->size - s->pos));
    s->pos = OPJ_SIZE_T(OPJ_OFF_T(s->pos) + bytes);
    return bytes;
}

OPJ_BOOL SeekFn(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<Source*>(user);
    if (to < 0 || OPJ_SIZE_T(to) > s->size) return OPJ_FALSE;
    s->pos = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

// The library's own messages: errors are kept for the error list, the rest stays quiet.
void KeepMessage(const char* msg, void* user) {
    auto* text = static_cast<QString*>(user);
    QString m = QString::fromUtf8(msg).trimmed();
    if (m.isEmpty() || text->contains(m)) return;
    if (!text->isEmpty()) *text += QStringLiteral("; ");
    *text += m;
}
void Quiet(const char*, void*) {}

// More tiles than a dental picture is ever cut into; each costs OpenJPEG set-up work before decoding.
constexpr qint64 kMaxTiles = 4096;

QString HoldsText(int frame, qint64 w, qint64 h, int components, int rows, int cols, int samplesPerPixel) {
    return QStringLiteral("JPEG 2000 frame %1 holds %2 x %3 pixels of %4 samples, the dataset gives %5 x %6 pixels "
                          "of %7")
        .arg(frame + 1)
        .arg(w)
        .arg(h)
        .arg(components)
        .arg(cols)
        .arg(rows)
        .arg(samplesPerPixel);
}

// What the SIZ segment of a codestream gives.
struct ImageSize {
    qint64 width = 0;
    qint64 height = 0;
    int components = 0;
    qint64 tiles = 0;
};

quint32 Be32(const uint8_t* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// Reads the SIZ segment, the second marker of every codestream; a JP2 file is walked box by box to its
// codestream box first. Nothing at or past `size` is read.
bool ReadImageSize(const uint8_t* data, size_t size, bool jp2, ImageSize* out, QString* why) {
    if (jp2) {
        // Every box is at least its header long, so the walk ends.
        size_t pos = 0;
        for (;;) {
            if (pos + 8 > size) {
                *why = QStringLiteral("the JP2 file has no codestream box");
                return false;
            }
            quint64 length = Be32(data + pos);
            size_t header = 8;
            if (length == 1 && pos + 16 <= size) {
                length = quint64(Be32(data + pos + 8)) << 32 | Be32(data + pos + 12);
                header = 16;
            } else if (length == 0) {
                length = size - pos;
            }
            if (length < header || length > size - pos) {
                *why = QStringLiteral("a box of the JP2 file runs past its end");
                return false;
            }
            if (std::memcmp(data + pos + 4, "jp2c", 4) == 0) {
                data += pos + header;
                size = size_t(length) - header;
                break;
            }
            pos += size_t(length);
        }
    }
    // SOC, SIZ, its length, then Rsiz, four sizes and four offsets of 32 bits, Csiz, three bytes a component.
    if (size < 4 + 40 || !StartsWith(Fragment{data, size, 0}, kSoc, sizeof kSoc)) {
        *why = QStringLiteral("the codestream does not start with SOC and SIZ");
        return false;
    }
    const uint8_t* siz = data + 4;
    const size_t length = size_t(siz[0]) << 8 | siz[1];
    const int components = siz[36] << 8 | siz[37];
    if (length != 38 + 3 * size_t(components) || 2 + length > size - 2 || components == 0) {
        *why = QStringLiteral("the SIZ segment of the codestream is malformed");
        return false;
    }
    const qint64 xsiz = Be32(siz + 4), ysiz = Be32(siz + 8), xo = Be32(siz + 12), yo = Be32(siz + 16);
    const qint64 xt = Be32(siz + 20), yt = Be32(siz + 24), xto = Be32(siz + 28), yto = Be32(siz + 32);
    if (xo >= xsiz || yo >= ysiz || xt == 0 || yt == 0 || xto > xo || yto > yo) {
        *why = QStringLiteral("the SIZ segment of the codestream gives no image");
        return false;
    }
    out->width = xsiz - xo;
    out->height = ysiz - yo;
    out->components = components;
    out->tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
    return true;
}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

}  // namespace

int DecodeJpeg2000Frame(DcmDataset* ds, int frame, int frames, int rows, int cols, int samplesPerPixel,
                        FrameSamples* out) {
    DcmElement* el = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el)
        return Fail(kErrFormat, __LINE__, QStringLiteral("no pixel data"));
    auto* pixelData = dynamic_cast<DcmPixelData*>(el);
    DcmPixelSequence* seq = nullptr;
    if (!pixelData || pixelData->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, seq).bad() || !seq)
        return Fail(kErrFormat, __LINE__, QStringLiteral("pixel data is not encapsulated"));
    DcmPixelItem* table = nullptr;
    std::vector<Fragment> frags;
    size_t position = 0;
    for (unsigned long i = 0; i < seq->card(); ++i) {
        DcmPixelItem* item = nullptr;
        if (seq->getItem(item, i).bad() || !item) continue;
        if (i == 0) {
            table = item;  // the basic offset table
            continue;
        }
        Uint8* data = nullptr;
        const size_t len = size_t(item->getLength());
        if (len > 0 && (item->getUint8Array(data).bad() || !data))
            return Fail(kErrFileRead, __LINE__, QStringLiteral("fragment %1 cannot be read").arg(i));
        frags.push_back({data, len, position});
        position += 8 + len;
    }
    size_t first = 0, last = 0;
    if (frags.empty() || !FrameFragments(frags, table, frame, frames, &first, &last) || first >= last)
        return Fail(kErrFormat, __LINE__, QStringLiteral("frame %1 of %2 has no fragments").arg(frame + 1).arg(frames));
    // A frame split over several fragments is one codestream.
    QByteArray joined;
    const uint8_t* code = frags[first].data;
    size_t codeSize = frags[first].size;
    if (last - first > 1) {
        for (size_t j = first; j < last; ++j)
            joined.append(reinterpret_cast<const char*>(frags[j].data), qsizetype(frags[j].size));
        code = reinterpret_cast<const uint8_t*>(joined.constData());
        codeSize = size_t(joined.size());
    }
    const Fragment whole{code, codeSize, 0};
    const bool jp2 = StartsWith(whole, kJp2, sizeof kJp2);
    if (!jp2 && !StartsWith(whole, kSoc, sizeof kSoc))
        return Fail(kErrDecode, __LINE__, QStringLiteral("frame %1 is not a JPEG 2000 codestream").arg(frame + 1));

    // OpenJPEG's header reader sets up every tile the SIZ segment asks for before anything can be
    // checked, so a file of a few hundred bytes claiming a vast image or a great many tiles costs
    // seconds and memory there. The size is read and checked here first.
    ImageSize claimed;
    QString why;
    if (!ReadImageSize(code, codeSize, jp2, &claimed, &why))
        return Fail(kErrDecode, __LINE__,
                    QStringLiteral("JPEG 2000 header of frame %1 is truncated or corrupt: %2").arg(frame + 1).arg(why));
    if (claimed.width != cols || claimed.height != rows || claimed.components != samplesPerPixel)
        return Fail(kErrFormat, __LINE__,
                    HoldsText(frame, claimed.width, claimed.height, claimed.components, rows, cols, samplesPerPixel));
    // OpenJPEG holds every sample in 32 bits while it decodes.
    if (CheckFrameSize(cols, rows, qint64(samplesPerPixel) * 4, kModule, __LINE__)) return 1;
    if (claimed.tiles > kMaxTiles)
        return Fail(kErrFormat, __LINE__,
                    QStringLiteral("JPEG 2000 frame %1 is cut into %2 tiles, more than the %3 that are read")
                        .arg(frame + 1)
                        .arg(claimed.tiles)
                        .arg(kMaxTiles));

    QString errors;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return Fail(kErrMemory, __LINE__, QStringLiteral("no JPEG 2000 decoder"));
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_error_handler(codec.get(), KeepMessage, &errors);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) return Fail(kErrDecode, __LINE__, errors);
    // A truncated codestream is an error, not a picture with its lower part missing.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    // Decoding stays on the calling thread whatever OPJ_NUM_THREADS says.
    opj_codec_set_threads(codec.get(), 0);

    Source src{code, OPJ_SIZE_T(codeSize), 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) return Fail(kErrMemory, __LINE__, QStringLiteral("no JPEG 2000 stream"));
    opj_stream_set_user_data(stream.get(), &src, nullptr);
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(codeSize));
    opj_stream_set_read_function(stream.get(), ReadFn);
    opj_stream_set_skip_function(stream.get(), SkipFn);
    opj_stream_set_seek_function(stream.get(), SeekFn);

    auto failWith = [&](int code, int line, const QString& what) {
        return Fail(code, line, errors.isEmpty() ? what : what + QStringLiteral(": ") + errors);
    };
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw) || !raw) {
        if (raw) opj_image_destroy(raw);
        return failWith(kErrDecode, __LINE__,
                        QStringLiteral("JPEG 2000 header of frame %1 is truncated or corrupt").arg(frame + 1));
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    // The codestream must be the picture the header describes; checked before anything is decoded.
    const qint64 w = qint64(image->x1) - image->x0, h = qint64(image->y1) - image->y0;
    if (w != cols || h != rows || int(image->numcomps) != samplesPerPixel)
        return Fail(kErrFormat, __LINE__, HoldsText(frame, w, h, int(image->numcomps), rows, cols, samplesPerPixel));
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1)
            return Fail(kErrFormat, __LINE__, QStringLiteral("subsampled JPEG 2000 components are not supported"));
        if (comp.prec < 1 || comp.prec > 31)
            return Fail(kErrFormat, __LINE__,
                        QStringLiteral("JPEG 2000 samples of %1 bits are not supported").arg(comp.prec));
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return failWith(kErrDecode, __LINE__,
                        QStringLiteral("JPEG 2000 codestream of frame %1 is truncated or corrupt").arg(frame + 1));
    const int channels = int(image->numcomps);
    for (int c = 0; c < channels; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || qint64(comp.w) != w || qint64(comp.h) != h)
            return failWith(kErrDecode, __LINE__,
                            QStringLiteral("JPEG 2000 frame %1 decoded incompletely").arg(frame + 1));
    }
    const size_t n = size_t(w) * size_t(h);
    out->width = int(w);
    out->height = int(h);
    out->channels = channels;
    out->precision = int(image->comps[0].prec);
    out->isSigned = image->comps[0].sgnd != 0;
    try {
        out->values.assign(n * size_t(channels), 0);
    } catch (const std::bad_alloc&) {
        return Fail(kErrMemory, __LINE__, QString());
    }
    for (int c = 0; c < channels; ++c) {
        const OPJ_INT32* d = image->comps[c].data;
        int64_t* o = out->values.data() + c;
        for (size_t i = 0; i < n; ++i) o[i * size_t(channels)] = d[i];
    }
    return 0;
}

}  // namespace ik::detail
