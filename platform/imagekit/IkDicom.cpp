/*
 * Reads DICOM files into the kit's images and writes images back as DICOM. LoadDicom splits a file
 * in two: ExtractPixels turns the first frame into the image's own pixels, while the dataset stays
 * with the image without pixel data and with its texts in UTF-8. The element functions work on
 * that dataset through the image handle. SaveDicomFile goes the other way on a copy: it rebuilds
 * the pixel module, fills in missing elements, encodes the texts and writes the file. Signed gray
 * pixels are held shifted by an offset, which loading adds and saving takes off.
 */
#include "IkDicom.h"

#include "IkInternal.h"
#include "DicomUid.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <cstdlib>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <dcmtk/oflog/oflog.h>

#include <iconv.h>

#include <algorithm>
#include <map>
#include <string>
#include <cstring>
#include <mutex>

namespace ik {

namespace detail {

void DicomDeleter::operator()(DcmFileFormat* ff) const { delete ff; }

// A deep copy that the caller owns; null gives null.
std::unique_ptr<DcmFileFormat, DicomDeleter> CloneDicom(const DcmFileFormat* ff) {
    if (!ff) return {};
    return std::unique_ptr<DcmFileFormat, DicomDeleter>(new DcmFileFormat(*ff));
}

}  // namespace detail

using detail::Get;
using detail::ImageRec;
using detail::FrameSamples;

namespace {

// Reports the error and answers 1, so that callers can report and return in one statement. The
// code itself goes to ReportError, not to the caller.
int Fail(int code, int line, const QString& text = QString()) {
    ReportError(code, QStringLiteral("dicom"), line, text);
    return 1;
}

// Splits a packed tag: 0x00280120 becomes (0028,0120).
DcmTagKey Key(quint32 tag) { return DcmTagKey(quint16(tag >> 16), quint16(tag & 0xFFFF)); }

// The order of the table is the numbering that callers of DicomInsert use: 0 is AE, 10 is LO, 26
// is UT. An entry put in between would shift the ones after it. Numbers outside the table give UN.
DcmEVR EvrOf(int vr) {
    static const DcmEVR map[] = {EVR_AE, EVR_AS, EVR_AT, EVR_CS, EVR_DA, EVR_DS, EVR_DT, EVR_FD, EVR_FL,
                                 EVR_IS, EVR_LO, EVR_LT, EVR_OB, EVR_OF, EVR_OW, EVR_PN, EVR_SH, EVR_SL,
                                 EVR_SQ, EVR_SS, EVR_ST, EVR_TM, EVR_UI, EVR_UL, EVR_UN, EVR_US, EVR_UT};
    if (vr < 0 || vr >= int(sizeof(map) / sizeof(map[0]))) return EVR_UN;
    return map[vr];
}

// DICOM pads values to an even length with a blank or a NUL. Padding at the end goes; leading
// blanks stay.
QByteArray Trimmed(const OFString& s) {
    QByteArray b(s.c_str(), int(s.size()));
    while (!b.isEmpty() && (b.endsWith(' ') || b.endsWith('\0'))) b.chop(1);
    return b;
}

// The value representations whose bytes depend on the Specific Character Set; the others need no
// conversion.
bool IsTextVr(DcmEVR vr) {
    return vr == EVR_PN || vr == EVR_LO || vr == EVR_SH || vr == EVR_LT || vr == EVR_ST || vr == EVR_UT ||
           vr == EVR_UC;
}

bool IsAscii(const QByteArray& b) {
    for (char c : b)
        if (uchar(c) >= 0x80) return false;
    return true;
}

// Converts between two iconv encodings; false when a character has no place in the target.
bool Recode(const char* to, const char* from, const QByteArray& in, QByteArray* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    // iconv wants a pointer to writable input, hence the copy. The output has four bytes for each
    // input byte plus 16 for escape sequences; should that run out, iconv fails and the answer is
    // false with *out untouched.
    QByteArray src = in;
    QByteArray buf(src.size() * 4 + 16, '\0');
    char* ip = src.data();
    size_t il = size_t(src.size());
    char* op = buf.data();
    size_t ol = size_t(buf.size());
    bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
    if (ok) ok = iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);  // back to the initial state
    iconv_close(cd);
    if (!ok) return false;
    *out = buf.left(int(buf.size() - int(ol)));
    return true;
}

bool Iconv(const char* to, const QByteArray& utf8, QByteArray* out) { return Recode(to, "UTF-8", utf8, out); }

// One text value in an ISO 2022 set with code extensions: every non-ASCII run gets its designation.
bool EncodeIso2022(const QByteArray& utf8, bool korean, QByteArray* out) {
    if (IsAscii(utf8)) {
        *out = utf8;
        return true;
    }
    // One designation in front is enough for the piece: ASCII characters keep their bytes in
    // EUC-KR, so mixed text needs no switching back.
    if (korean) {
        QByteArray euc;
        if (!Iconv("EUC-KR", utf8, &euc)) return false;
        *out = QByteArray("\x1b$)C") + euc;
        return true;
    }
    // This iconv encoding writes its escape sequences itself, and the last step of Recode returns
    // the text to ASCII at its end.
    return Iconv("ISO-2022-JP", utf8, out);
}

// Splits a value at the delimiters that reset the code extension state and encodes each piece.
bool EncodeValueIso2022(const QByteArray& utf8, bool korean, bool personName, QByteArray* out) {
    QByteArray result, piece;
    // Runs one step past the end, so that the last piece is encoded too; the made-up delimiter of
    // that step is not appended.
    for (int i = 0; i <= utf8.size(); ++i) {
        const char c = i < utf8.size() ? utf8[i] : '\0';
        // A reader falls back to the default set at these characters, so text after one needs its
        // designation again: two Korean name parts joined by ^ get one each. In values other than
        // person names ^ and = are plain text.
        const bool delim = i == utf8.size() || c == '\\' || c == '\r' || c == '\n' ||
                           (personName && (c == '^' || c == '='));
        if (!delim) {
            piece.append(c);
            continue;
        }
        QByteArray enc;
        if (!EncodeIso2022(piece, korean, &enc)) return false;
        result += enc;
        if (i < utf8.size()) result.append(c);
        piece.clear();
    }
    *out = result;
    return true;
}

bool IconvFrom(const char* from, const QByteArray& in, QByteArray* out) { return Recode("UTF-8", from, in, out); }

// Korean and Japanese sets with code extensions, for files DCMTK cannot convert itself (a single
// "ISO 2022 IR 149" value, with or without its escape sequences).
bool DecodeIso2022Texts(DcmDataset* ds, const OFString& charset) {
    const bool korean = charset.find("IR 149") != OFString_npos;
    const bool japanese = charset.find("IR 87") != OFString_npos || charset.find("IR 159") != OFString_npos ||
                          charset.find("IR 13") != OFString_npos;
    if (!korean && !japanese) return false;
    // Decoded texts are gathered first and stored after the loop, so one that fails leaves the
    // dataset as it was.
    std::vector<std::pair<DcmElement*, QByteArray>> decoded;
    for (unsigned long i = 0; i < ds->card(); ++i) {
        DcmElement* el = ds->getElement(i);
        if (!el || !IsTextVr(el->ident())) continue;
        OFString s;
        el->getOFStringArray(s);
        QByteArray raw(s.c_str(), int(s.size()));
        // ISO 2022 Japanese uses 7-bit bytes throughout, so a text can look like ASCII and still
        // need decoding; the escape character gives it away.
        if (IsAscii(raw) && !raw.contains('\x1b')) continue;
        QByteArray utf8;
        bool ok;
        if (korean) {
            // EUC-KR bytes stand by themselves, and the decoder would not know the designation.
            raw.replace("\x1b$)C", "");
            ok = IconvFrom("EUC-KR", raw, &utf8);
        } else {
            ok = IconvFrom("ISO-2022-JP-3", raw, &utf8) || IconvFrom("ISO-2022-JP-2", raw, &utf8);
        }
        if (!ok) return false;
        decoded.emplace_back(el, utf8);
    }
    for (auto& [el, utf8] : decoded) el->putString(utf8.constData(), Uint32(utf8.size()));
    return true;
}

std::once_flag g_codecOnce;

void PutUs(DcmItem* ds, const DcmTagKey& key, int v) { ds->putAndInsertUint16(key, Uint16(v)); }

// Pixel module of interleaved 8-bit RGB samples.
void PutRgb8Module(DcmItem* ds)
{
    ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    PutUs(ds, DCM_PlanarConfiguration, 0);
    PutUs(ds, DCM_BitsAllocated, 8);
    PutUs(ds, DCM_BitsStored, 8);
    PutUs(ds, DCM_HighBit, 7);
    PutUs(ds, DCM_PixelRepresentation, 0);
}

}  // namespace

// Registers DCMTK's decoders and encoders once for the process, from whichever thread comes first,
// and silences its log below fatal errors. LoadDicom and WriteFileFormat call it before they touch
// compressed data.
void RegisterCodecs() {
    std::call_once(g_codecOnce, [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        DcmRLEDecoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DJEncoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DJLSEncoderRegistration::registerCodecs();
    });
}

bool DicomDatasetExists(Handle h) {
    ImageRec* r = Get(h);
    return r && r->dicom;
}

// Gives the image a new, empty dataset. One it already had is deleted, and pointers got from
// DicomDataset or DicomMeta before this call are no longer valid.
int DicomDatasetCreate(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    r->dicom.reset(new DcmFileFormat());
    return 0;
}

// The pointer stays the image's property; null means a bad handle or an image without a dataset.
DcmDataset* DicomDataset(Handle h) {
    ImageRec* r = Get(h);
    return r && r->dicom ? r->dicom->getDataset() : nullptr;
}

DcmMetaInfo* DicomMeta(Handle h) {
    ImageRec* r = Get(h);
    return r && r->dicom ? r->dicom->getMetaInfo() : nullptr;
}

int DicomPart10Set(Handle h, int field, const QByteArray& value) {
    DcmMetaInfo* meta = DicomMeta(h);
    if (!meta) return Fail(kErrBadHandle, __LINE__);
    // The field number read in decimal is the meta element number.
    const quint16 element = quint16(QString::number(field).toUInt(nullptr, 16));
    const OFCondition c = meta->putAndInsertString(DcmTagKey(0x0002, element), value.constData());
    return c.good() ? 0 : Fail(kErrBadArgument, __LINE__);
}

// Counts the top-level elements, not those inside sequences. No dataset counts as 0.
int DicomElementCount(Handle h) {
    DcmDataset* ds = DicomDataset(h);
    return ds ? int(ds->card()) : 0;
}

// False means that the element is missing. True with an empty value means that it is there but
// empty, or cannot be read as text. Tags of group 0002 are looked up in the meta header, others in
// the dataset.
bool DicomFind(Handle h, quint32 tag, QByteArray* value) {
    if (value) value->clear();
    DcmItem* item = nullptr;
    if ((tag >> 16) == 0x0002)
        item = DicomMeta(h);
    else
        item = DicomDataset(h);
    if (!item) return false;
    DcmElement* el = nullptr;
    if (item->findAndGetElement(Key(tag), el).bad() || !el) return false;
    OFString s;
    if (el->getOFStringArray(s).bad()) return true;  // present without a readable value
    if (value) *value = Trimmed(s);
    return true;
}

bool DicomFindValueString(Handle h, quint32 tag, QByteArray* value) {
    return DicomFind(h, tag, value);  // getOFStringArray renders numeric VRs as text already
}

// Takes the first of several values: "40\400" gives 40. Text that does not start with a finite
// number gives false and leaves *value alone; what follows the number is ignored.
bool DicomFindNumber(Handle h, quint32 tag, double* value) {
    QByteArray text;
    if (!DicomFind(h, tag, &text)) return false;
    const QByteArray first = text.split('\\').first().trimmed();
    if (first.isEmpty()) return false;
    char* end = nullptr;
    const double v = std::strtod(first.constData(), &end);
    if (end == first.constData() || !std::isfinite(v)) return false;
    if (value) *value = v;
    return true;
}

void ApplyPixelPadding(Handle h) {
    DisplayState* d = Display(h);
    if (!d) return;
    double pad = 0;
    d->hasPadding = DicomFindNumber(h, MakeTag(0x0028, 0x0120), &pad);
    // The clamp comes before the conversion, because turning a double outside the range of int
    // into one is undefined.
    d->padding = d->hasPadding ? int(std::clamp(pad, -2147483648.0, 2147483647.0)) : 0;
}

QList<QByteArray> DicomFindAll(Handle h, quint32 tag) {
    QList<QByteArray> out;
    DcmDataset* ds = DicomDataset(h);
    if (!ds) return out;
    DcmStack stack;
    // The stack remembers the last hit and the search goes on behind it, into the items of
    // sequences as well, so the list holds matches at every depth in file order.
    while (ds->search(Key(tag), stack, ESM_afterStackTop, OFTrue).good()) {
        auto* el = dynamic_cast<DcmElement*>(stack.top());
        if (!el) continue;
        OFString s;
        el->getOFStringArray(s);
        out.append(Trimmed(s));
    }
    return out;
}

// Adds or replaces one element from text. The vr number counts only where the dictionary does not
// settle the matter, that is for unknown tags and for private ones, whose group is odd; for a
// standard tag it is ignored.
int DicomInsert(Handle h, quint32 tag, int vr, const QByteArray& bytes) {
    DcmItem* item = (tag >> 16) == 0x0002 ? static_cast<DcmItem*>(DicomMeta(h)) : DicomDataset(h);
    if (!item) return Fail(kErrBadHandle, __LINE__);
    DcmTag dtag(Key(tag));
    if (dtag.getEVR() == EVR_UNKNOWN || dtag.getEVR() == EVR_UN || (tag >> 16) % 2 == 1) dtag.setVR(DcmVR(EvrOf(vr)));
    // A private tag without a creator is no legal private element to DCMTK, which would make it an unknown one and
    // read the text as hexadecimal bytes; a text element keeps the text.
    DcmElement* el = (tag >> 16) % 2 == 1 && dtag.getEVR() == EVR_LO ? new DcmLongString(dtag)
                                                                    : DcmItem::newDicomElement(dtag);
    if (!el) return Fail(kErrBadArgument, __LINE__);
    // An empty value still makes an element, one of zero length.
    OFCondition c = bytes.isEmpty() ? el->putString("") : el->putString(bytes.constData(), Uint32(bytes.size()));
    // OFTrue replaces an element of the same tag. On success the item owns el; after a failure it
    // is still ours and must be deleted.
    if (c.good()) c = item->insert(el, OFTrue);
    if (c.bad()) {
        delete el;
        return Fail(kErrBadArgument, __LINE__);
    }
    return 0;
}

int DicomRemove(Handle h, quint32 tag) {
    DcmDataset* ds = DicomDataset(h);
    if (!ds) return Fail(kErrBadHandle, __LINE__);
    // The result is not looked at, so removing an element that is not there counts as done.
    ds->findAndDeleteElement(Key(tag));
    return 0;
}

namespace {

// Pixels through DCMTK's image toolkit for everything the direct path does not take.
int LoadThroughDicomImage(DcmFileFormat& ff, Handle* out) {
    // The last two arguments are the first frame and the number of frames, so one frame is
    // processed however many the file has.
    DicomImage img(&ff, ff.getDataset()->getCurrentXfer(), CIF_UsePartialAccessToPixelData, 0, 1);
    if (img.getStatus() != EIS_Normal) return Fail(kErrDecode, __LINE__);
    const int w = int(img.getWidth()), hgt = int(img.getHeight());
    if (img.isMonochrome()) {
        // The output has 8 or 16 bits: a depth of 12 asks for 16, a depth of 6 for 8.
        const int depth = std::clamp(img.getDepth(), 8, 16);
        const int bits = depth > 8 ? 16 : 8;
        const void* data = img.getOutputData(bits, 0, 0);
        if (!data) return Fail(kErrDecode, __LINE__);
        const PixelFormat fmt = bits == 16 ? PixelFormat::Gray16 : PixelFormat::Gray8;
        int rc = ImageFromBlock(fmt, w, hgt, data, size_t(w) * size_t(hgt) * size_t(bits / 8), false, out);
        // DCMTK renders into the depth it was asked for, so the samples use the full 16 bits and
        // not those of the source.
        if (rc == 0 && bits == 16) SetSignificantBits(*out, 16);
        return rc;
    }
    const void* data = img.getOutputData(8, 0, 0);
    if (!data) return Fail(kErrDecode, __LINE__);
    return ImageFromBlock(PixelFormat::Rgb24, w, hgt, data, size_t(w) * size_t(hgt) * 3, false, out);
}

// The pixel module of a dataset as it was read.
struct PixelHeader {
    // The defaults stand for elements the file lacks: one sample per pixel, unsigned, interleaved.
    // A bitsStored of 0 means that the file gave none, and readers of this struct then fall back
    // to another width.
    Uint16 rows = 0, cols = 0, spp = 1, bitsAlloc = 0, bitsStored = 0, pixRep = 0, planar = 0;
    int frames = 1;
    OFString photo;
    bool mono() const { return spp == 1 && (photo == "MONOCHROME2" || photo == "MONOCHROME1"); }
};

// The pixel module elements that describe the gray pixels the kit holds after a conversion.
void DescribeGrayPixels(DcmDataset* ds, const ImageRec* r) {
    // Run after the samples have been converted, so that the dataset agrees with the image and no
    // longer with the file. Gray of 12 bits gives 16 allocated, 12 stored and high bit 11. An
    // offset other than 0 is the sign that the values are signed.
    const bool wide = r->fmt == PixelFormat::Gray16;
    const int bits = wide ? std::clamp(r->significantBits, 9, 16) : std::clamp(r->significantBits, 1, 8);
    PutUs(ds, DCM_BitsAllocated, wide ? 16 : 8);
    PutUs(ds, DCM_BitsStored, bits);
    PutUs(ds, DCM_HighBit, bits - 1);
    PutUs(ds, DCM_PixelRepresentation, r->offset != 0 ? 1 : 0);
}

// A decimal string of at most 16 characters.
void PutDs(DcmDataset* ds, const DcmTagKey& key, double v) {
    QByteArray text;
    // Takes the most digits that fit. At 12 digits -1.11111111111e-10 has 18 characters; at 10
    // digits it has 16 and is taken.
    for (int digits = 12; digits >= 4; --digits) {
        text = QByteArray::number(v, 'g', digits);
        if (text.size() <= 16) break;
    }
    ds->putAndInsertString(key, text.constData());
}

// Gray samples into the kit's pixel model: 8-bit gray for unsigned samples of a byte, otherwise 16-bit
// gray with signed samples held shifted by half their range. Samples wider than 16 bits keep their
// values when these fit 16 bits; otherwise they are reduced by a power of two, and the dataset's
// Rescale Slope and Intercept are changed so that the modality values keep their meaning.
int GrayFromSamples(DcmDataset* ds, const PixelHeader& hd, FrameSamples& s, Handle* out) {
    std::vector<int64_t>& v = s.values;
    // Either side may say signed: the header, or the decoder that made the samples. The vector is
    // changed in place, so the caller's samples are not the original ones afterwards.
    const bool isSigned = hd.pixRep == 1 || s.isSigned;
    // The header's BitsStored counts when it lies in 1 to 32; otherwise the decoder's precision is
    // used.
    const int bits = hd.bitsStored >= 1 && hd.bitsStored <= 32 ? hd.bitsStored : std::clamp(s.precision, 1, 32);
    if (hd.pixRep == 1 && !s.isSigned) {
        // A signed header over unsigned samples: they are two's complement numbers of BitsStored bits.
        const int64_t mask = (int64_t(1) << bits) - 1, sign = int64_t(1) << (bits - 1);
        // With 12 bits the mask is 4095 and the sign bit 2048, so a sample of 4095 becomes 4095 -
        // 4096 = -1.
        for (int64_t& x : v) {
            x &= mask;
            if (x & sign) x -= int64_t(1) << bits;
        }
    }
    const size_t n = v.size();
    const auto make = [&](PixelFormat fmt) { return detail::CreateForOverwrite(fmt, s.width, s.height); };
    Handle h = 0;
    if (bits <= 16) {
        // Lossy coding can overshoot the stored range a little.
        const int64_t lo = isSigned ? -(int64_t(1) << (bits - 1)) : 0;
        // For 12 bits the range is 0 to 4095, or -2048 to 2047 when signed. Without the clamp a
        // value just outside would wrap to the other end of the gray scale when it is stored.
        const int64_t hi = isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
        for (int64_t& x : v) x = std::clamp(x, lo, hi);
        if (!isSigned && bits <= 8 && hd.bitsAlloc <= 8) {
            if (!(h = make(PixelFormat::Gray8))) return 1;
            ImageRec* r = Get(h);
            uint8_t* px = r->pixels.mut();
            for (size_t i = 0; i < n; ++i) px[i] = uint8_t(v[i]);
            r->significantBits = bits == 1 ? 1 : 8;
        } else {
            if (!(h = make(PixelFormat::Gray16))) return 1;
            ImageRec* r = Get(h);
            // Gray16 uses at least 9 bits, so signed 8-bit samples are held with an offset of 256:
            // -128 is stored as 128 and 127 as 383. With 12 bits the offset is 2048, and -2048
            // becomes 0.
            const int stored = std::clamp(bits, 9, 16);
            r->significantBits = stored;
            r->offset = isSigned ? 1 << (stored - 1) : 0;
            auto* p = reinterpret_cast<uint16_t*>(r->pixels.mut());
            for (size_t i = 0; i < n; ++i) p[i] = uint16_t(v[i] + r->offset);
        }
    } else {
        const auto [mnIt, mxIt] = std::minmax_element(v.begin(), v.end());
        const int64_t mn = n ? *mnIt : 0, mx = n ? *mxIt : 0;
        int stored = 0;
        // Looks for the smallest width from 9 to 16 that holds the values actually present: 0 to
        // 3000 needs 12 bits. If none does, stored stays 0 and the samples are reduced below.
        for (int b = 9; b <= 16 && !stored; ++b) {
            const bool fits = isSigned ? (mn >= -(int64_t(1) << (b - 1)) && mx < (int64_t(1) << (b - 1)))
                                       : (mn >= 0 && mx < (int64_t(1) << b));
            if (fits) stored = b;
        }
        if (!(h = make(PixelFormat::Gray16))) return 1;
        ImageRec* r = Get(h);
        auto* p = reinterpret_cast<uint16_t*>(r->pixels.mut());
        if (stored) {
            r->significantBits = stored;
            r->offset = isSigned ? 1 << (stored - 1) : 0;
            for (size_t i = 0; i < n; ++i) p[i] = uint16_t(v[i] + r->offset);
        } else {
            // For values from 0 to 1000000 a shift of 3 still leaves 125000, a shift of 4 gives
            // 62500, which fits. A stored p then stands for p * 16 + mn, which is what the new
            // slope and intercept say; the four lowest bits are lost.
            int shift = 0;
            while (((mx - mn) >> shift) > 65535) ++shift;
            r->significantBits = 16;
            for (size_t i = 0; i < n; ++i) p[i] = uint16_t((v[i] - mn) >> shift);
            double slope = 1.0, intercept = 0.0;
            Float64 f = 0;
            // A slope that is missing or 0 counts as 1, a missing intercept as 0.
            if (ds->findAndGetFloat64(DCM_RescaleSlope, f).good() && f != 0.0) slope = f;
            if (ds->findAndGetFloat64(DCM_RescaleIntercept, f).good()) intercept = f;
            PutDs(ds, DCM_RescaleSlope, slope * double(int64_t(1) << shift));
            PutDs(ds, DCM_RescaleIntercept, intercept + slope * double(mn));
        }
    }
    ImageRec* r = Get(h);
    // The samples of MONOCHROME1 keep their stored values; the flag leaves the inversion to the
    // display.
    r->inverseGray = hd.photo == "MONOCHROME1";
    DescribeGrayPixels(ds, r);
    *out = h;
    return 0;
}

// Colour samples into 24-bit RGB; wider samples keep their upper eight bits.
int ColorFromSamples(DcmDataset* ds, const PixelHeader& hd, const FrameSamples& s, Handle* out) {
    const size_t n = size_t(s.width) * size_t(s.height);
    const int bits = std::clamp(s.precision, 1, 16);
    const int64_t top = (int64_t(1) << bits) - 1;
    // Samples of 12 bits are shifted by 4, so 4095 becomes 255. Samples of 8 bits or fewer keep
    // their values and are not stretched.
    const int shift = std::max(0, bits - 8);
    Handle h = detail::CreateForOverwrite(PixelFormat::Rgb24, s.width, s.height);
    if (!h) return 1;
    uint8_t* p = Get(h)->pixels.mut();
    for (size_t i = 0; i < n * 3; ++i) p[i] = uint8_t(std::clamp<int64_t>(s.values[i], 0, top) >> shift);
    // YBR_RCT and YBR_ICT come out of the decoder as RGB already; YBR_FULL is converted here.
    if (hd.photo == "YBR_FULL") {
        for (size_t i = 0; i < n; ++i) {
            uint8_t* c = p + i * 3;
            // The three values are read before the first is overwritten, as the conversion works
            // in place. The factors are those of full-range JPEG YCbCr, with 128 as the zero of
            // both colour channels.
            const double y = c[0], cb = c[1] - 128.0, cr = c[2] - 128.0;
            c[0] = uint8_t(std::clamp(std::lround(y + 1.402 * cr), 0L, 255L));
            c[1] = uint8_t(std::clamp(std::lround(y - 0.344136 * cb - 0.714136 * cr), 0L, 255L));
            c[2] = uint8_t(std::clamp(std::lround(y + 1.772 * cb), 0L, 255L));
        }
    }
    // The dataset must now describe 8-bit interleaved RGB, whatever the file held.
    PutRgb8Module(ds);
    *out = h;
    return 0;
}

// The first frame of a JPEG 2000 file.
int LoadJpeg2000Pixels(DcmDataset* ds, const PixelHeader& hd, Handle* out) {
    // Other combinations, palette colour among them, are refused with a message and not sent
    // through DCMTK.
    const bool color = hd.spp == 3 && (hd.photo == "RGB" || hd.photo == "YBR_RCT" || hd.photo == "YBR_ICT" ||
                                       hd.photo == "YBR_FULL");
    if (!hd.mono() && !color)
        return Fail(kErrFormat, __LINE__,
                    QStringLiteral("JPEG 2000 with %1 and %2 samples per pixel is not supported")
                        .arg(QString::fromLatin1(hd.photo.c_str()))
                        .arg(hd.spp));
    FrameSamples s;
    // Index 0 asks for the first frame; the total number of frames goes along with it.
    if (int rc = detail::DecodeJpeg2000Frame(ds, 0, hd.frames, hd.rows, hd.cols, hd.spp, &s)) return rc;
    return color ? ColorFromSamples(ds, hd, s, out) : GrayFromSamples(ds, hd, s, out);
}

// Samples of one bit, eight to a byte, the first pixel in the lowest bit: a bilevel image of 0 and 1.
int LoadBilevelPixels(DcmDataset* ds, const PixelHeader& hd, Handle* out) {
    const size_t n = size_t(hd.rows) * size_t(hd.cols);
    DcmElement* el = nullptr;
    Uint8* bytes = nullptr;
    // Ten pixels need (10 + 7) / 8 = 2 bytes. The length is checked before the loop, which reads
    // without further tests.
    if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el || el->getUint8Array(bytes).bad() || !bytes ||
        el->getLength() < (n + 7) / 8)
        return Fail(kErrDecode, __LINE__);
    Handle h = detail::CreateForOverwrite(PixelFormat::Gray8, hd.cols, hd.rows);
    if (!h) return 1;
    ImageRec* r = Get(h);
    uint8_t* px = r->pixels.mut();
    // Rows are not padded to whole bytes, the bits just run on: pixel 10 is bit 2 of byte 1.
    for (size_t i = 0; i < n; ++i) px[i] = uint8_t((bytes[i >> 3] >> (i & 7)) & 1);
    r->significantBits = 1;
    r->inverseGray = hd.photo == "MONOCHROME1";
    DescribeGrayPixels(ds, r);
    *out = h;
    return 0;
}

// Samples of 32 bits: read in the file's byte order, then into the 16-bit model.
int LoadWidePixels(DcmDataset* ds, const PixelHeader& hd, bool bigEndian, Handle* out) {
    const size_t n = size_t(hd.rows) * size_t(hd.cols);
    DcmElement* el = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el || el->getLength() < n * 4)
        return Fail(kErrDecode, __LINE__);
    FrameSamples s;
    s.width = hd.cols;
    s.height = hd.rows;
    s.channels = 1;
    // A BitsStored outside 1 to 32 counts as 32, so the shifts below stay defined.
    s.precision = hd.bitsStored >= 1 && hd.bitsStored <= 32 ? hd.bitsStored : 32;
    s.isSigned = hd.pixRep == 1;
    s.values.resize(n);
    // Shifting a 32-bit number by 32 is undefined, so the full width has a mask of its own.
    const uint32_t mask = s.precision == 32 ? 0xFFFFFFFFu : (1u << s.precision) - 1;
    const uint32_t sign = 1u << (s.precision - 1);
    auto put = [&](size_t i, uint32_t raw) {
        raw &= mask;
        // With 24 signed bits 0xFFFFFF is 16777215 - 16777216 = -1. The sum is done in 64 bits,
        // where 1 << 32 still fits.
        s.values[i] = s.isSigned && (raw & sign) ? int64_t(raw) - (int64_t(1) << s.precision) : int64_t(raw);
    };
    // Words of an OW element are held in the machine's order; the file's order decides which comes first.
    Uint16* words = nullptr;
    Uint8* bytes = nullptr;
    if (el->getUint16Array(words).good() && words) {
        for (size_t i = 0; i < n; ++i) {
            // In a little-endian file the low word comes first: 0x5678 and then 0x1234 make
            // 0x12345678. In a big-endian one the first word is the high one.
            const uint32_t a = words[2 * i], b = words[2 * i + 1];
            put(i, bigEndian ? (a << 16 | b) : (b << 16 | a));
        }
    } else if (el->getUint8Array(bytes).good() && bytes) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* q = bytes + 4 * i;
            put(i, uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24);
        }
    } else {
        return Fail(kErrDecode, __LINE__);
    }
    return GrayFromSamples(ds, hd, s, out);
}

// The syntaxes that ExtractPixels puts through CheckJpegStream before decoding. JPEG-LS and RLE
// are not among them and go straight to their decoders.
bool IsJpegProcess(E_TransferSyntax xfer) {
    switch (xfer) {
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess2_4:
    case EXS_JPEGProcess6_8:
    case EXS_JPEGProcess10_12:
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1: return true;
    default: return false;
    }
}

// DCMTK's JPEG decoder looks for the sample precision in the first fragment of a frame by a walk of the
// markers of its own, which never ends on some corrupt streams. Ours is bounded by the fragment and
// accepts only a clean chain of marker segments from SOI to the frame header; DCMTK's walk then goes
// along the same chain and stops at the same header. Only the first frame is decoded, so the first
// fragment is the only one it walks.
int CheckJpegStream(DcmDataset* ds, const PixelHeader& hd) {
    auto undecodable = [](int line, const QString& why) {
        return Fail(kErrDecode, line, QStringLiteral("the JPEG stream of frame 1 is undecodable: ") + why);
    };
    DcmElement* el = nullptr;
    DcmPixelSequence* seq = nullptr;
    DcmPixelItem* item = nullptr;
    Uint8* data = nullptr;
    auto* pixelData = ds->findAndGetElement(DCM_PixelData, el).good() ? dynamic_cast<DcmPixelData*>(el) : nullptr;
    // Item 0 of the sequence is the offset table, so the first fragment of pixel data is item 1.
    if (!pixelData || pixelData->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, seq).bad() || !seq ||
        seq->getItem(item, 1).bad() || !item || item->getLength() == 0 || item->getUint8Array(data).bad() || !data)
        return undecodable(__LINE__, QStringLiteral("the pixel data holds no fragment"));
    detail::JpegFrameHeader sof;
    QString why;
    if (!detail::FindJpegFrameHeader(data, item->getLength(), &sof, &why)) return undecodable(__LINE__, why);
    if (sof.precision < 2 || sof.precision > 16)
        return undecodable(__LINE__, QStringLiteral("samples of %1 bits").arg(sof.precision));
    // ExtractPixels has checked the frame size by the dataset's numbers. That check covers the
    // stream only if the stream has the same dimensions and components.
    if (sof.width != hd.cols || sof.height != hd.rows || sof.components != hd.spp)
        return undecodable(__LINE__,
                           QStringLiteral("it holds %1 x %2 pixels of %3 components, the dataset gives %4 x %5 pixels "
                                          "of %6 samples")
                               .arg(sof.width)
                               .arg(sof.height)
                               .arg(sof.components)
                               .arg(hd.cols)
                               .arg(hd.rows)
                               .arg(hd.spp));
    // A progressive stream is decoded through the DCT coefficients of the whole frame, 16 bits each.
    const bool progressive = sof.marker == 0xC2 || sof.marker == 0xC6 || sof.marker == 0xCA || sof.marker == 0xCE;
    // Two bytes for each sample: 4000 x 4000 pixels of 3 samples need 96000000 bytes, which must
    // stay within the kit's limit as well.
    if (progressive && CheckFrameSize(hd.cols, hd.rows, qint64(hd.spp) * 2, QStringLiteral("dicom"), __LINE__))
        return 1;
    return 0;
}

// Decodes the first frame into the uncompressed form. Only that frame is shown, so the decoder is told
// that there is one: it neither decodes nor holds the others. Number of Frames is put back after.
bool DecodeFirstFrame(DcmDataset* ds) {
    OFString frames;
    const bool hadFrames = ds->findAndGetOFStringArray(DCM_NumberOfFrames, frames).good();
    if (hadFrames) ds->putAndInsertString(DCM_NumberOfFrames, "1");
    const bool ok = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() &&
                    ds->canWriteXfer(EXS_LittleEndianExplicit);
    // Put back on failure too, so the dataset keeps the file's own number in both cases.
    if (hadFrames) ds->putAndInsertString(DCM_NumberOfFrames, frames.c_str());
    return ok;
}

// Picks the way from the dataset to the image's pixels. The header is read and the frame size
// checked first; JPEG 2000 then goes off to its own decoder and other compressed data is unpacked.
// After that, gray of 1, 8, 16 or 32 bits and 8-bit RGB are read directly, and what is left goes
// to LoadThroughDicomImage. *out must be 0 on entry.
int ExtractPixels(DcmFileFormat& ff, Handle* out) {
    DcmDataset* ds = ff.getDataset();
    PixelHeader hd;
    // Rows and Columns are required. The elements read after them are optional and leave the
    // defaults of PixelHeader when missing.
    if (ds->findAndGetUint16(DCM_Rows, hd.rows).bad() || ds->findAndGetUint16(DCM_Columns, hd.cols).bad() ||
        hd.rows == 0 || hd.cols == 0)
        return Fail(kErrFormat, __LINE__);
    ds->findAndGetUint16(DCM_SamplesPerPixel, hd.spp);
    ds->findAndGetUint16(DCM_BitsAllocated, hd.bitsAlloc);
    ds->findAndGetUint16(DCM_BitsStored, hd.bitsStored);
    ds->findAndGetUint16(DCM_PixelRepresentation, hd.pixRep);
    ds->findAndGetUint16(DCM_PlanarConfiguration, hd.planar);
    ds->findAndGetOFString(DCM_PhotometricInterpretation, hd.photo);
    Sint32 frames = 1;
    // Counts of 1 or less, negative ones included, leave the default of one frame.
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1) hd.frames = int(frames);
    const Uint16 rows = hd.rows, cols = hd.cols, spp = hd.spp, bitsAlloc = hd.bitsAlloc, bitsStored = hd.bitsStored,
                 pixRep = hd.pixRep, planar = hd.planar;
    const OFString& photo = hd.photo;
    if (!ds->tagExists(DCM_PixelData)) return Fail(kErrFormat, __LINE__);
    // A header claiming a frame beyond the kit's limit is refused before decoding.
    if (CheckFrameSize(cols, rows, qint64(std::max<Uint16>(spp, 1)) * std::max(1, (bitsAlloc + 7) / 8),
                       QStringLiteral("dicom"), __LINE__))
        return 1;
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    // DCMTK has no JPEG 2000 codec; OpenJPEG decodes the codestream.
    if (xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000) return LoadJpeg2000Pixels(ds, hd, out);
    // Other compressed files are decoded into the uncompressed form first.
    if (DcmXfer(xfer).isEncapsulated()) {
        if (IsJpegProcess(xfer))
            if (int rc = CheckJpegStream(ds, hd)) return rc;
        if (!DecodeFirstFrame(ds))
            return Fail(kErrDecode, __LINE__,
                        QStringLiteral("transfer syntax %1 cannot be decoded")
                            .arg(QString::fromLatin1(DcmXfer(xfer).getXferID())));
    }
    const size_t n = size_t(rows) * size_t(cols);
    const bool mono = hd.mono();
    if (mono && bitsAlloc == 1) return LoadBilevelPixels(ds, hd, out);
    // The file's byte order matters only for data that came uncompressed; what DecodeFirstFrame
    // unpacked is little-endian.
    if (mono && bitsAlloc == 32)
        return LoadWidePixels(ds, hd, !DcmXfer(xfer).isEncapsulated() && DcmXfer(xfer).isBigEndian(), out);
    if (mono && (bitsAlloc == 8 || bitsAlloc == 16)) {
        const size_t bytes = n * size_t(bitsAlloc / 8);
        const Uint8* data8 = nullptr;
        const Uint16* data16 = nullptr;
        unsigned long count = 0;
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el) return Fail(kErrFormat, __LINE__);
        // One-bit samples held in bytes are left out, since a single bit has no room for a sign;
        // they are masked to 0 and 1 further down.
        const bool signedBytes = bitsAlloc == 8 && pixRep == 1 && bitsStored != 1;
        const PixelFormat fmt = bitsAlloc == 16 ? PixelFormat::Gray16 : PixelFormat::Gray8;
        // The direct read needs an element whose words have the size of the samples. Bytes stored
        // as OW, for instance, go through the element's array below.
        if (!signedBytes && el->getVR() == (bitsAlloc == 16 ? EVR_OW : EVR_OB)) {
            // The samples go from the file straight into the image's own rows, in the host's byte order.
            if (el->getLength() < bytes) return Fail(kErrDecode, __LINE__);
            if (!(*out = detail::CreateForOverwrite(fmt, cols, rows))) return 1;
            // On failure the new image is deleted and *out set back to 0, so no half-filled image
            // is left behind.
            if (el->getPartialValue(Get(*out)->pixels.mut(), 0, Uint32(bytes)).bad()) {
                ImageDelete(*out);
                *out = 0;
                return Fail(kErrDecode, __LINE__);
            }
        } else if (bitsAlloc == 16) {
            Uint16* p = nullptr;
            if (el->getUint16Array(p).bad() || !p) return Fail(kErrDecode, __LINE__);
            data16 = p;
            // Counted in samples of two bytes, to be compared with n.
            count = el->getLength() / 2;
            if (count < n) return Fail(kErrDecode, __LINE__);
        } else {
            Uint8* p = nullptr;
            if (el->getUint8Array(p).bad() || !p) return Fail(kErrDecode, __LINE__);
            data8 = p;
            count = el->getLength();
            if (count < n) return Fail(kErrDecode, __LINE__);
        }
        if (signedBytes) {
            // Signed bytes go the way of decoded signed samples: 16-bit gray held shifted by half the range.
            FrameSamples s;
            s.width = cols;
            s.height = rows;
            s.channels = 1;
            // A BitsStored outside 2 to 8 counts as 8.
            s.precision = bitsStored >= 2 && bitsStored <= 8 ? bitsStored : 8;
            s.isSigned = true;
            s.values.resize(n);
            const int mask = (1 << s.precision) - 1, sign = 1 << (s.precision - 1);
            for (size_t i = 0; i < n; ++i) {
                // With 8 bits the byte 254 has the sign bit 128 set and becomes 254 - 256 = -2.
                const int raw = data8[i] & mask;
                s.values[i] = raw & sign ? raw - (1 << s.precision) : raw;
            }
            return GrayFromSamples(ds, hd, s, out);
        }
        // Still 0 when the samples were not read straight into the image; they are then taken from
        // the element's array.
        if (!*out) {
            const void* src = bitsAlloc == 16 ? static_cast<const void*>(data16) : static_cast<const void*>(data8);
            if (int rc = ImageFromBlock(fmt, cols, rows, src, bytes, false, out)) return rc;
        }
        ImageRec* r = Get(*out);
        if (bitsAlloc == 8 && bitsStored == 1) {
            // A bilevel image held in bytes.
            uint8_t* px = r->pixels.mut();
            for (size_t i = 0; i < n; ++i) px[i] &= 1;
            r->significantBits = 1;
        }
        if (bitsAlloc == 16) {
            // A BitsStored outside 9 to 16 counts as 16, and no bits are masked off then.
            const int stored = bitsStored >= 9 && bitsStored <= 16 ? bitsStored : 16;
            auto* p = reinterpret_cast<uint16_t*>(r->pixels.mut());
            if (stored < 16) {
                // Bits above the stored ones are not part of the sample, and left in place they
                // would turn into huge gray values.
                const uint16_t mask = uint16_t((1u << stored) - 1);
                for (size_t i = 0; i < n; ++i) p[i] &= mask;
            }
            r->significantBits = stored;
            if (pixRep == 1) {
                // Signed pixels are held shifted by half the range; the offset is taken off again
                // by the display transform and when the file is written.
                const int half = 1 << (stored - 1);
                // With 12 bits half is 2048: 4095 means -1 and is held as 2047, 0 is held as 2048.
                // The order of the gray values is then right for unsigned comparison.
                for (size_t i = 0; i < n; ++i) {
                    int v = p[i];
                    if (v & half) v -= (1 << stored);
                    p[i] = uint16_t(v + half);
                }
                r->offset = half;
            }
        }
        // The stored values stay; the display turns MONOCHROME1 over after the window.
        r->inverseGray = photo == "MONOCHROME1";
        return 0;
    }
    if (spp == 3 && bitsAlloc == 8 && photo == "RGB") {
        Uint8* p = nullptr;
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el || el->getUint8Array(p).bad() || !p ||
            el->getLength() < n * 3)
            return Fail(kErrDecode, __LINE__);
        // Planar configuration 0 is interleaved and taken as it is. Otherwise the whole red plane
        // comes first, then green, then blue, and they are woven together below.
        if (planar == 0) return ImageFromBlock(PixelFormat::Rgb24, cols, rows, p, n * 3, false, out);
        std::vector<uint8_t> rgb(n * 3);
        for (size_t i = 0; i < n; ++i) {
            rgb[i * 3] = p[i];
            rgb[i * 3 + 1] = p[n + i];
            rgb[i * 3 + 2] = p[2 * n + i];
        }
        return ImageFromBlock(PixelFormat::Rgb24, cols, rows, rgb.data(), rgb.size(), false, out);
    }
    return LoadThroughDicomImage(ff, out);
}

}  // namespace

int LoadDicomFile(const QString& path, Handle* out) {
    bool isDicom = false;
    return detail::LoadDicom(path, out, &isDicom);
}

// Loads pixels and dataset into one new image. *out is set as the last step, so a failure leaves
// it 0, while *isDicom keeps what was found and tells a broken DICOM image from a file that is
// none. isDicom must not be null.
int detail::LoadDicom(const QString& path, Handle* out, bool* isDicom) {
    *isDicom = false;
    if (!out) return Fail(kErrBadArgument, __LINE__);
    *out = 0;
    RegisterCodecs();
    auto ff = std::unique_ptr<DcmFileFormat, detail::DicomDeleter>(new DcmFileFormat());
    const QByteArray native = QFile::encodeName(path);
    // The automatic mode takes files with a meta header as well as bare datasets.
    if (ff->loadFile(native.constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect).bad())
        return Fail(kErrFileRead, __LINE__);
    // A dataset with pixel data is a DICOM image, whatever else fails on the way.
    *isDicom = ff->getDataset()->tagExists(DCM_PixelData);
    Handle h = 0;
    if (int rc = ExtractPixels(*ff, &h)) return rc;
    DcmDataset* ds = ff->getDataset();
    // The image now holds the pixels, and SaveDicomFile puts them back through PutPixelModule; a
    // second copy here would cost memory and go stale after an edit.
    ds->findAndDeleteElement(DCM_PixelData);
    // Texts are held in UTF-8 inside the program; (0008,0005) keeps naming the file's own set,
    // which is the set the dataset is written in again.
    OFString charset;
    const bool hadCharset = ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good();
    if (hadCharset && !charset.empty() && charset != "ISO_IR 192" && DcmSpecificCharacterSet::isConversionAvailable()) {
        // DCMTK's conversion comes first, our own only when that fails. The first renames the set
        // to UTF-8, so the file's name for it is written back.
        if (ds->convertToUTF8().good() || DecodeIso2022Texts(ds, charset))
            ds->putAndInsertString(DCM_SpecificCharacterSet, charset.c_str());
    }
    if (!hadCharset) ds->findAndDeleteElement(DCM_SpecificCharacterSet);
    ds->removeAllButCurrentRepresentations();
    Get(h)->dicom = std::move(ff);
    *out = h;
    return 0;
}

// Turns the UTF-8 texts of the dataset into the wanted character set and declares it. The set
// returned is the one actually declared, which can differ from the one asked for: texts that it
// cannot carry stay in UTF-8 under ISO_IR 192.
QString EncodeDatasetTexts(DcmDataset* ds, const QString& charset) {
    if (!ds) return charset;
    bool allAscii = true;
    for (unsigned long i = 0; i < ds->card() && allAscii; ++i) {
        DcmElement* el = ds->getElement(i);
        if (!el || !IsTextVr(el->ident())) continue;
        OFString s;
        el->getOFStringArray(s);
        allAscii = IsAscii(QByteArray(s.c_str(), int(s.size())));
    }
    QString set = charset.trimmed();
    // Korean switches away from the default repertoire by escape sequences: alone, the set would take the place of
    // ASCII and peers would misread every plain text.
    if (set == QLatin1String("ISO 2022 IR 149")) set = QStringLiteral("\\ISO 2022 IR 149");
    auto setCharset = [&](const QString& value) {
        if (value.isEmpty())
            ds->findAndDeleteElement(DCM_SpecificCharacterSet);
        else
            ds->putAndInsertString(DCM_SpecificCharacterSet, value.toLatin1().constData());
        return value;
    };
    // Plain ASCII needs no conversion, so the wanted set is declared at once.
    if (allAscii) return setCharset(set);
    if (set == QLatin1String("ISO_IR 192")) return setCharset(set);
    // The lone Korean set has had its backslash put in front above, so this one form is enough.
    const bool korean = set == QLatin1String("\\ISO 2022 IR 149");
    const bool japanese = set.startsWith(QLatin1String("ISO 2022 IR 87")) ||
                          set.startsWith(QLatin1String("\\ISO 2022 IR 87")) ||
                          set.startsWith(QLatin1String("ISO 2022 IR 13"));
    if (korean || japanese) {
        // Encoded values are gathered first and stored only when the last one has succeeded; until
        // then the dataset keeps its UTF-8.
        std::vector<std::pair<DcmElement*, QByteArray>> encoded;
        bool ok = true;
        for (unsigned long i = 0; i < ds->card() && ok; ++i) {
            DcmElement* el = ds->getElement(i);
            if (!el || !IsTextVr(el->ident())) continue;
            OFString s;
            el->getOFStringArray(s);
            const QByteArray utf8(s.c_str(), int(s.size()));
            if (IsAscii(utf8)) continue;
            QByteArray enc;
            // Person names are the one kind of value that is also split at ^ and =.
            ok = EncodeValueIso2022(utf8, korean, el->ident() == EVR_PN, &enc);
            if (ok) encoded.emplace_back(el, enc);
        }
        if (ok) {
            for (auto& [el, enc] : encoded) el->putString(enc.constData(), Uint32(enc.size()));
            return setCharset(set);
        }
        // Nothing has been stored yet, so the texts are still UTF-8 and are declared as such.
        return setCharset(QStringLiteral("ISO_IR 192"));
    }
    // Only a single set without code extensions goes to DCMTK. An empty set or another list of
    // sets falls through to UTF-8.
    if (!set.isEmpty() && !set.contains(QLatin1Char('\\')) && !set.startsWith(QLatin1String("ISO 2022")) &&
        DcmSpecificCharacterSet::isConversionAvailable()) {
        // Converted on a copy: a text the set cannot carry stops the conversion half-way, and the texts already
        // converted would then sit in the other set's bytes under the UTF-8 declared below.
        DcmDataset trial(*ds);
        if (trial.convertCharacterSet("ISO_IR 192", set.toLatin1().constData(), 0, OFTrue).good()) {
            *ds = trial;
            return setCharset(set);
        }
    }
    return setCharset(QStringLiteral("ISO_IR 192"));
}

// Fills in what a storage object needs and leaves values that are there alone. The class is
// settled first, because the second half depends on it, and the series UID before the frame of
// reference that is looked up by it.
void CompleteForStorage(DcmDataset* ds) {
    if (!ds) return;
    // True for an element that is missing and for one that is there without a value. Elements that
    // may be empty are tested with tagExists instead, so an empty one is left as it is.
    auto empty = [ds](const DcmTagKey& k) {
        OFString v;
        return ds->findAndGetOFStringArray(k, v).bad() || v.empty();
    };
    if (empty(DCM_SOPClassUID)) ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    for (const DcmTagKey& k : {DCM_SOPInstanceUID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID})
        if (empty(k)) ds->putAndInsertString(k, tz::NewUid().constData());
    if (empty(DCM_Modality)) ds->putAndInsertString(DCM_Modality, "OT");
    for (const DcmTagKey& k : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex, DCM_StudyDate,
                               DCM_StudyTime, DCM_ReferringPhysicianName, DCM_StudyID, DCM_AccessionNumber,
                               DCM_SeriesNumber, DCM_InstanceNumber})
        if (!ds->tagExists(k)) ds->insertEmptyElement(k);
    OFString cls;
    ds->findAndGetOFString(DCM_SOPClassUID, cls);
    if (cls == UID_SecondaryCaptureImageStorage) {
        if (empty(DCM_ConversionType)) ds->putAndInsertString(DCM_ConversionType, "WSD");
        if (!ds->tagExists(DCM_PatientOrientation)) ds->insertEmptyElement(DCM_PatientOrientation);
        // Rescale values of a secondary capture need their type.
        if ((ds->tagExists(DCM_RescaleIntercept) || ds->tagExists(DCM_RescaleSlope)) && empty(DCM_RescaleType))
            ds->putAndInsertString(DCM_RescaleType, "US");
    } else if (cls == UID_CTImageStorage) {
        if (empty(DCM_FrameOfReferenceUID)) {
            // Slices of one series share one frame of reference.
            static std::mutex m;
            static std::map<std::string, std::string> bySeries;
            OFString series;
            ds->findAndGetOFString(DCM_SeriesInstanceUID, series);
            std::lock_guard<std::mutex> lock(m);
            // A series seen for the first time gets an empty entry and then a new UID; its further
            // slices find that same UID. The map lives as long as the process and is shared by
            // threads, hence the lock.
            auto& uid = bySeries[series.c_str()];
            if (uid.empty()) uid = tz::NewUid().toStdString();
            ds->putAndInsertString(DCM_FrameOfReferenceUID, uid.c_str());
        }
        for (const DcmTagKey& k : {DCM_PositionReferenceIndicator, DCM_PatientPosition, DCM_KVP, DCM_AcquisitionNumber, DCM_SliceThickness})
            if (!ds->tagExists(k)) ds->insertEmptyElement(k);
        // An intercept of 0 and a slope of 1 leave the stored values as they are.
        if (empty(DCM_RescaleIntercept)) ds->putAndInsertString(DCM_RescaleIntercept, "0");
        if (empty(DCM_RescaleSlope)) ds->putAndInsertString(DCM_RescaleSlope, "1");
        if (empty(DCM_ImageType)) ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    }
}

// Writes the elements that describe the pixels. It must choose among the same three cases as
// StoredPixels, 16-bit gray, 8-bit gray without a palette and RGB for the rest, or the header
// would not fit the data.
void detail::PutPixelModuleHeader(DcmItem* ds, const ImageRec* r) {
    PutUs(ds, DCM_Rows, r->height);
    PutUs(ds, DCM_Columns, r->width);
    // The image holds a single frame, so a count from the source file would be wrong here.
    ds->findAndDeleteElement(DCM_NumberOfFrames);
    ds->findAndDeleteElement(DCM_PlanarConfiguration);
    ds->findAndDeleteElement(DCM_RedPaletteColorLookupTableDescriptor);
    if (r->fmt == PixelFormat::Gray16) {
        const int bits = std::clamp(r->significantBits, 9, 16);
        PutUs(ds, DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, r->inverseGray ? "MONOCHROME1" : "MONOCHROME2");
        PutUs(ds, DCM_BitsAllocated, 16);
        PutUs(ds, DCM_BitsStored, bits);
        PutUs(ds, DCM_HighBit, bits - 1);
        PutUs(ds, DCM_PixelRepresentation, r->offset != 0 ? 1 : 0);
        return;
    }
    if (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty()) {
        const int bits = std::clamp(r->significantBits, 1, 8);
        PutUs(ds, DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, r->inverseGray ? "MONOCHROME1" : "MONOCHROME2");
        PutUs(ds, DCM_BitsAllocated, 8);
        PutUs(ds, DCM_BitsStored, bits);
        PutUs(ds, DCM_HighBit, bits - 1);
        PutUs(ds, DCM_PixelRepresentation, 0);
        return;
    }
    PutUs(ds, DCM_SamplesPerPixel, 3);
    PutRgb8Module(ds);
    // Rescale and window belong to gray images only.
    ds->findAndDeleteElement(DCM_RescaleIntercept);
    ds->findAndDeleteElement(DCM_RescaleSlope);
    ds->findAndDeleteElement(DCM_WindowCenter);
    ds->findAndDeleteElement(DCM_WindowWidth);
}

// Gives the samples in the form the file stores and answers the bits of a sample, 8 or 16, which
// tells PutPixelModule how to read the bytes.
int detail::StoredPixels(const ImageRec* r, std::vector<uint8_t>* out) {
    const size_t n = size_t(r->width) * size_t(r->height);
    if (r->fmt == PixelFormat::Gray16) {
        out->resize(n * 2);
        if (r->offset == 0) {
            // Without an offset the held values are the stored ones and are copied unchanged.
            std::memcpy(out->data(), r->pixels.data(), n * 2);
            return 16;
        }
        const int bits = std::clamp(r->significantBits, 9, 16);
        const auto* p = reinterpret_cast<const uint16_t*>(r->pixels.data());
        auto* q = reinterpret_cast<Uint16*>(out->data());
        const int mask = (1 << bits) - 1;
        // The reverse of loading: with 12 bits and an offset of 2048, a held 2047 is -1, and -1 &
        // 4095 gives 4095, its two's complement in the stored bits.
        for (size_t i = 0; i < n; ++i) q[i] = Uint16((int(p[i]) - r->offset) & mask);
        return 16;
    }
    if (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty()) {
        out->assign(r->pixels.begin(), r->pixels.begin() + std::ptrdiff_t(n));
        return 8;
    }
    std::vector<uint8_t>& rgb = *out;
    rgb.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (r->fmt == PixelFormat::Gray8) {
            const uint8_t v = r->pixels[i];
            // An index beyond the palette is shown as the gray of its own number, so the palette
            // is not read past its end.
            const QRgb c = v < r->palette.size() ? r->palette[v] : qRgb(v, v, v);
            rgb[i * 3] = uint8_t(qRed(c));
            rgb[i * 3 + 1] = uint8_t(qGreen(c));
            rgb[i * 3 + 2] = uint8_t(qBlue(c));
        } else {
            const int bpp = BytesPerPixel(r->fmt);
            // Copies the first three bytes of a pixel; in a format of four bytes the last one is
            // left out.
            std::memcpy(&rgb[i * 3], r->pixels.data() + i * size_t(bpp), 3);
        }
    }
    return 8;
}

// Replaces the pixel module with the image's current pixels. A result of 16 means that the bytes
// are 16-bit words, so their number is halved for the array call.
void detail::PutPixelModule(DcmDataset* ds, const ImageRec* r) {
    PutPixelModuleHeader(ds, r);
    std::vector<uint8_t> stored;
    if (StoredPixels(r, &stored) == 16)
        ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(stored.data()), stored.size() / 2);
    else
        ds->putAndInsertUint8Array(DCM_PixelData, stored.data(), stored.size());
}

// Writes the file in one transfer syntax: 12 asks for lossless JPEG, 5 for lossless JPEG-LS, other
// numbers for uncompressed little-endian. The meta header of ff is changed on the way. error may
// be null.
int WriteFileFormat(DcmFileFormat& ff, const QString& path, int compression, QString* error) {
    RegisterCodecs();
    DcmDataset* ds = ff.getDataset();
    DcmMetaInfo* meta = ff.getMetaInfo();
    // The meta header names the dataset's own class and instance.
    OFString cls, inst;
    ds->findAndGetOFString(DCM_SOPClassUID, cls);
    ds->findAndGetOFString(DCM_SOPInstanceUID, inst);
    if (!cls.empty()) meta->putAndInsertString(DCM_MediaStorageSOPClassUID, cls.c_str());
    if (!inst.empty()) meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, inst.c_str());
    // The old entry could name the syntax the file was read in; saveFile enters the one that is
    // written.
    meta->findAndDeleteElement(DCM_TransferSyntaxUID);
    E_TransferSyntax xfer = EXS_LittleEndianExplicit;
    OFCondition c;
    if (compression == 12) {
        xfer = EXS_JPEGProcess14SV1;
        // Predictor 1, as this transfer syntax demands, and a point transform of 0, so no low bits
        // are dropped.
        DJ_RPLossless params(1, 0);
        c = ds->chooseRepresentation(xfer, &params);
    } else if (compression == 5) {
        xfer = EXS_JPEGLSLossless;
        // An allowed deviation of 0 together with the lossless flag keeps the samples exact.
        DJLSRepresentationParameter params(0, OFTrue);
        c = ds->chooseRepresentation(xfer, &params);
    } else {
        c = ds->chooseRepresentation(xfer, nullptr);
    }
    // Two conditions, since a representation can be there while some other part of the dataset
    // still cannot be written in this syntax.
    if (c.bad() || !ds->canWriteXfer(xfer)) {
        if (error) *error = QString::fromLatin1(c.bad() ? c.text() : "cannot write transfer syntax");
        return Fail(kErrEncode, __LINE__);
    }
    c = ff.saveFile(QFile::encodeName(path).constData(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_withoutPadding,
                    0, 0, EWM_fileformat);
    if (c.bad()) {
        if (error) *error = QString::fromLatin1(c.text());
        return Fail(kErrFileWrite, __LINE__);
    }
    return 0;
}

// Writes an image as DICOM, with or without a dataset of its own. Pixels come first, then the
// missing elements, then the texts, so that the encoding sees the dataset in its final form.
int SaveDicomFile(Handle h, const QString& path, int compression) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    DcmFileFormat ff;
    // A full copy: the pixel data, the filled-in elements and the encoded texts stay out of the
    // image's own dataset, which goes on in UTF-8.
    if (r->dicom) ff = *r->dicom;
    DcmDataset* ds = ff.getDataset();
    detail::PutPixelModule(ds, r);
    CompleteForStorage(ds);
    OFString charset;
    // Without a set the string stays empty, and EncodeDatasetTexts then declares UTF-8 if a text
    // is not ASCII.
    ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    EncodeDatasetTexts(ds, QString::fromLatin1(charset.c_str()));
    // Numbers other than 0, 5 and 12 are taken as 12, lossless JPEG.
    if (compression != 0 && compression != 5 && compression != 12) compression = 12;
    QString err;
    int rc = WriteFileFormat(ff, path, compression, &err);
    // When the compressed write fails, the image is written once more uncompressed, so one that a
    // codec refuses can still be saved; the result is then that of the second try.
    if (rc != 0 && compression != 0) rc = WriteFileFormat(ff, path, 0, &err);
    return rc;
}

}  // namespace ik
