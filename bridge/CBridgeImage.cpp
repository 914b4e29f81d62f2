#include "CBridgeImage.h"

#include "IkDicom.h"
#include "MessageBox.h"
#include "PatientHandOff.h"
#include "Paths.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

Q_LOGGING_CATEGORY(lcBridgeImage, "tz.bridge.image")

namespace {

constexpr quint32 T(quint16 g, quint16 e) { return ik::MakeTag(g, e); }

constexpr int kThumbnailHeight = 240;
constexpr int kTextBytes = 255;

// At most kTextBytes bytes of UTF-8, cut before a character that does not fit whole.
QByteArray CapBytes(QByteArray utf8) {
    if (utf8.size() <= kTextBytes) return utf8;
    int n = kTextBytes;
    while (n > 0 && (uchar(utf8[n]) & 0xC0) == 0x80) --n;
    utf8.truncate(n);
    return utf8;
}

int ClampInt(double v) { return int(std::clamp(v, -2147483648.0, 2147483647.0)); }

// Callers give native paths; a stored Windows form ("X:\...", "\\host\share\...") is mapped first.
QString NativeForm(const QString& path) {
    const bool drive = path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':');
    return path.contains(QLatin1Char('\\')) || drive ? tz::ToNativePath(path) : path;
}

// A time as the record keeps it: trimmed, at most six characters, "93000" read as "093000".
QString RecordTime(QString t) {
    t = t.trimmed().left(6);
    if (t.size() == 5) t.prepend(QLatin1Char('0'));
    return t;
}

mode_t CurrentUmask() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("Umask:")) return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

// Area-averaging scale of interleaved samples (8 or 16 bits, `channels` per pixel): each new pixel is the
// mean of the old pixels it covers, weighted by how much of each it covers. Rows first, then columns.
struct AxisTaps {
    std::vector<int> first;       // first old pixel of each new one
    std::vector<int> count;       // how many old pixels it covers
    std::vector<float> weights;   // their weights, count[i] per new pixel, one after the other
};

AxisTaps Taps(int from, int to) {
    AxisTaps t;
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double a = i * step, b = std::min(double(from), (i + 1) * step);
        const int j0 = std::min(from - 1, int(a)), j1 = std::max(j0 + 1, std::min(from, int(std::ceil(b))));
        t.first.push_back(j0);
        t.count.push_back(j1 - j0);
        for (int j = j0; j < j1; ++j)
            t.weights.push_back(float((std::min(b, j + 1.0) - std::max(a, double(j))) / (b - a)));
    }
    return t;
}

template <typename Sample>
void AreaScale(const Sample* src, int width, int height, int channels, int toWidth, int toHeight, Sample* out) {
    const AxisTaps tx = Taps(width, toWidth), ty = Taps(height, toHeight);
    const size_t rowOut = size_t(toWidth) * size_t(channels);
    std::vector<float> rows(size_t(height) * rowOut);
    for (int y = 0; y < height; ++y) {
        const Sample* line = src + size_t(y) * size_t(width) * size_t(channels);
        float* dst = rows.data() + size_t(y) * rowOut;
        const float* w = tx.weights.data();
        for (int i = 0; i < toWidth; ++i) {
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                const Sample* p = line + size_t(tx.first[size_t(i)]) * size_t(channels) + size_t(c);
                for (int k = 0; k < tx.count[size_t(i)]; ++k) sum += w[k] * float(p[size_t(k) * size_t(channels)]);
                dst[size_t(i) * size_t(channels) + size_t(c)] = sum;
            }
            w += tx.count[size_t(i)];
        }
    }
    constexpr float top = float(std::numeric_limits<Sample>::max());
    const float* w = ty.weights.data();
    std::vector<float> acc(rowOut);
    for (int j = 0; j < toHeight; ++j) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int k = 0; k < ty.count[size_t(j)]; ++k) {
            const float* r = rows.data() + size_t(ty.first[size_t(j)] + k) * rowOut;
            for (size_t x = 0; x < rowOut; ++x) acc[x] += w[k] * r[x];
        }
        w += ty.count[size_t(j)];
        Sample* o = out + size_t(j) * rowOut;
        for (size_t x = 0; x < rowOut; ++x) o[x] = Sample(std::clamp(acc[x] + 0.5f, 0.0f, top));
    }
}

// The TIFF and DICOM writers do not report a failed last write: a file is taken only when it reads back as
// a picture of the size it should have.
bool ReadsBack(const QString& path, int width, int height, bool dicom) {
    ik::Handle back = 0;
    const int rc = dicom ? ik::LoadDicomFile(path, &back) : ik::LoadFile(path, 1, &back);
    int w = 0, h = 0;
    const bool ok = rc == 0 && ik::ImageInfo(back, &w, &h, nullptr) && w == width && h == height;
    ik::ImageDelete(back);
    return ok;
}

}  // namespace

void DICOM_TAG_INFO::Reset() {
    for (QString& t : text) t.clear();
    number.fill(0);
}

CBridgeImage::CBridgeImage() = default;

CBridgeImage::~CBridgeImage() { FreeImage(); }

void CBridgeImage::Reset() {
    m_hImage = 0;
    m_hColorCopy = 0;
    m_nWidth = m_nHeight = m_nBitsPerPixel = 0;
    m_nMinValue = m_nMaxValue = 0;
    m_bColor = false;
    m_nWindowCenter = m_nWindowWidth = 0;
    m_dRescaleSlope = 1.0;
    m_dRescaleIntercept = 0.0;
    m_dGamma = 1.0;
    m_bPixelSpacing = false;
    m_nPixelSpacingRow = m_nPixelSpacingCol = 0;
    m_nCalibrationRow = m_nCalibrationCol = 0;
    m_bMultiFrame = false;
    m_strFilePath.clear();
    m_strNativePath.clear();
    m_strSecond.clear();
    m_strLastError.clear();
    m_TagInfo.Reset();
    m_bLoaded = false;
}

void CBridgeImage::FreeImage() {
    if (m_hColorCopy) ik::ImageDelete(m_hColorCopy);
    if (m_hImage) ik::ImageDelete(m_hImage);
    Reset();
}

bool CBridgeImage::LoadDicom(const QString& path, const QString& second) {
    FreeImage();
    m_strFilePath = path;
    m_strSecond = second;
    m_strNativePath = NativeForm(path);
    int rc = 1;
    if (m_strNativePath.right(3).toLower() == QLatin1String("dcm")) rc = ik::LoadDicomFile(m_strNativePath, &m_hImage);
    if (rc != 0) rc = ik::LoadFile(m_strNativePath, 1, &m_hImage);
    if (rc != 0 || !ik::ImageIsValid(m_hImage)) {
        m_hImage = 0;
        m_strLastError = QStringLiteral("Image loading failed. filename=%1").arg(path);
        MessageBox(nullptr, m_strLastError);
        return false;
    }
    ReadDicomTags();
    ApplyWindowLUT();
    if (m_bColor) m_hColorCopy = ik::ImageDuplicate(m_hImage);
    m_bLoaded = true;
    return true;
}

bool CBridgeImage::IsGrayPalette() const {
    int bpp = 0;
    if (!ik::ImageInfo(m_hImage, nullptr, nullptr, &bpp)) return false;
    if (bpp >= 9 && bpp <= 16) return true;
    if (bpp != 8) return false;
    for (QRgb c : ik::Palette(m_hImage))
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return false;
    return true;
}

bool CBridgeImage::GetDicomTagValue(quint32 tag, QString& value) const {
    value.clear();
    QByteArray bytes;
    if (!ik::DicomFindValueString(m_hImage, tag, &bytes)) return false;
    value = QString::fromUtf8(bytes);
    return true;
}

void CBridgeImage::InsertDicomTag(quint32 tag, const QString& value, bool always) {
    if (value.isEmpty() && !always) return;
    if (!ik::DicomDatasetExists(m_hImage)) return;
    // The dictionary gives the VR of a known tag; an unknown one is kept as a long string.
    ik::DicomInsert(m_hImage, tag, ik::kVrLO, CapBytes(value.toUtf8()));
}

// The record is read from the dataset and never written back: the dataset keeps what the file has, so a
// saved "dcm" carries the stored values only.
void CBridgeImage::ReadDicomTags() {
    if (!ik::DicomDatasetExists(m_hImage)) return;
    struct FieldTag {
        int index;
        quint32 tag;
        bool trim;
    };
    using F = DICOM_TAG_INFO;
    static const FieldTag kFields[] = {
        {F::kSopInstanceUid, T(0x0008, 0x0018), false},     {F::kStudyInstanceUid, T(0x0020, 0x000D), false},
        {F::kSeriesInstanceUid, T(0x0020, 0x000E), false},  {F::kAccessionNumber, T(0x0008, 0x0050), false},
        {F::kModelName, T(0x0008, 0x1090), false},          {F::kInstitutionName, T(0x0008, 0x0080), false},
        {F::kPatientName, T(0x0010, 0x0010), false},        {F::kPatientId, T(0x0010, 0x0020), true},
        {F::kPatientSex, T(0x0010, 0x0040), false},         {F::kPatientAge, T(0x0010, 0x1010), false},
        {F::kPatientBirthDate, T(0x0010, 0x0030), false},   {F::kSeriesNumber, T(0x0020, 0x0011), false},
        {F::kAcquisitionNumber, T(0x0020, 0x0012), false},  {F::kInstanceNumber, T(0x0020, 0x0013), false},
        {F::kModality, T(0x0008, 0x0060), true},            {F::kStudyDescription, T(0x0008, 0x1030), false},
        {F::kSeriesDescription, T(0x0008, 0x103E), false},  {F::kBodyPartExamined, T(0x0018, 0x0015), false},
        {F::kImageOrientation, T(0x0020, 0x0037), false},   {F::kImagePosition, T(0x0020, 0x0032), false},
        {F::kPixelSpacing, T(0x0028, 0x0030), false},       {F::kProtocolName, T(0x0018, 0x1030), false},
        {F::kFlipAngle, T(0x0018, 0x1314), false},          {F::kNumberOfFrames, T(0x0028, 0x0008), false},
        {F::kLossyCompression, T(0x0028, 0x2110), false},   {F::kLossyCompressionRatio, T(0x0028, 0x2112), false},
        {F::kLossyCompressionMethod, T(0x0028, 0x2114), false},
    };
    auto read = [this](quint32 tag, QString* out) {
        QByteArray bytes;
        const bool found = ik::DicomFindValueString(m_hImage, tag, &bytes);
        *out = QString::fromUtf8(CapBytes(bytes));
        return found;
    };
    for (const FieldTag& f : kFields) {
        QString& field = m_TagInfo.text[size_t(f.index)];
        read(f.tag, &field);
        if (f.trim) field = field.trimmed();
    }

    // The study date and time are those of the study. Only a file whose Content Date is there but empty
    // and which has no Study Date at all is given today's date, and that date lives in the record alone.
    QString contentDate, studyDate, studyTime;
    const bool hasContentDate = read(T(0x0008, 0x0023), &contentDate);
    const bool hasStudyDate = read(T(0x0008, 0x0020), &studyDate);
    if (hasStudyDate)
        m_TagInfo.text[F::kStudyDate] = studyDate.left(8);
    else if (hasContentDate && contentDate.isEmpty())
        m_TagInfo.text[F::kStudyDate] = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    else
        m_TagInfo.text[F::kStudyDate].clear();
    m_TagInfo.text[F::kStudyTime] = read(T(0x0008, 0x0030), &studyTime) ? RecordTime(studyTime) : QString();

    double frames = 0;
    m_bMultiFrame = ik::DicomFindNumber(m_hImage, T(0x0028, 0x0008), &frames) && frames > 1;

    const QString birth = m_TagInfo.text[F::kPatientBirthDate];
    if (m_TagInfo.text[F::kPatientAge].trimmed().isEmpty() && !birth.trimmed().isEmpty())
        m_TagInfo.text[F::kPatientAge] = QString::number(CalcAgeFromBirthDate(birth));
}

void CBridgeImage::ReadPixelSpacing() {
    m_bPixelSpacing = false;
    m_nPixelSpacingRow = m_nPixelSpacingCol = 0;
    QByteArray text;
    const bool found =
        ik::DicomDatasetExists(m_hImage) &&
        ((ik::DicomFindValueString(m_hImage, T(0x0028, 0x0030), &text) && !text.trimmed().isEmpty()) ||
         // A projection image may give the spacing at the detector only; that is the best the picture has.
         ik::DicomFindValueString(m_hImage, T(0x0018, 0x1164), &text));
    if (found) {
        const QList<QByteArray> parts = text.split('\\');
        const double row = std::atof(parts.value(0).trimmed().constData());
        const double col = parts.size() > 1 ? std::atof(parts.value(1).trimmed().constData()) : row;
        if (row > 0.0000001 && col > 0.0000001) {
            m_nPixelSpacingRow = ClampInt(std::lround(row * 100000.0));
            m_nPixelSpacingCol = ClampInt(std::lround(col * 100000.0));
        }
    }
    if (m_nPixelSpacingRow > 0 && m_nPixelSpacingCol > 0) {
        m_bPixelSpacing = true;
        // Pixels per metre (resolution unit 2): 1000 / spacing in mm. Along x the step between two pixels
        // is the column spacing, the second value.
        ik::SetResolution(m_hImage, 100000000L, m_nPixelSpacingCol, 100000000L, m_nPixelSpacingRow, 2);
    } else {
        m_nPixelSpacingRow = m_nPixelSpacingCol = 0;
    }
    if (m_nCalibrationRow <= 0 && m_nCalibrationCol <= 0) {
        m_nCalibrationRow = m_nPixelSpacingRow;
        m_nCalibrationCol = m_nPixelSpacingCol;
    }
}

// The display transform: the dataset's rescale as stored (a CT's negative intercept and fractional slopes
// included), then its window, or a window over the value range. Nothing computed here is written into
// the dataset.
void CBridgeImage::ApplyWindowLUT() {
    m_dRescaleSlope = 1.0;
    m_dRescaleIntercept = 0.0;
    m_dGamma = 1.0;
    if (!ik::ImageIsValid(m_hImage)) return;
    ik::ImageInfo(m_hImage, &m_nWidth, &m_nHeight, &m_nBitsPerPixel);
    int mn = 0, mx = 0;
    ik::MinMax(m_hImage, &mn, &mx);
    // The values as the file stores them (the kit holds signed ones shifted).
    const int offset = ik::PixelOffset(m_hImage);
    m_nMinValue = mn - offset;
    m_nMaxValue = mx - offset;
    m_bColor = !IsGrayPalette();
    // A window of centre c and width w shows c - w/2 black and c + w/2 - 1 white, so the window over lo..hi
    // has centre (lo + hi + 1) / 2 and width hi - lo + 1.
    const auto rangeWindow = [this](double lo, double hi) {
        m_nWindowCenter = ClampInt(std::floor((lo + hi + 1.0) / 2.0));
        m_nWindowWidth = ClampInt(std::lround(hi - lo + 1.0));
    };
    const bool hasDataset = ik::DicomDatasetExists(m_hImage);
    if (!hasDataset || m_bColor) rangeWindow(m_nMinValue, m_nMaxValue);
    // Display quality for anyone who paints the image (smoothed zoom); saved files never pass through painting.
    if (ik::DisplayState* d = ik::Display(m_hImage)) {
        d->qualityA = 0xF000;
        d->qualityB = 50;
    }
    if (m_bColor) {
        // Colour is shown as stored. A colour image with a dataset still gets its spacing as resolution.
        if (hasDataset) ReadPixelSpacing();
        ik::DisplayColorContrast(m_hImage, m_dGamma, 0.0);
        return;
    }

    if (hasDataset) {
        // Each rescale value is used as the file gives it; a missing one is neutral, and a zero slope
        // (which would flatten the image) counts as missing.
        double v = 0;
        if (ik::DicomFindNumber(m_hImage, T(0x0028, 0x1052), &v)) m_dRescaleIntercept = v;
        if (ik::DicomFindNumber(m_hImage, T(0x0028, 0x1053), &v) && v != 0.0) m_dRescaleSlope = v;
        double center = 0, width = 0;
        const bool windowFound = ik::DicomFindNumber(m_hImage, T(0x0028, 0x1050), &center) &&
                                 ik::DicomFindNumber(m_hImage, T(0x0028, 0x1051), &width) && std::trunc(width) >= 1.0;
        if (windowFound) {
            m_nWindowCenter = ClampInt(std::trunc(center));
            m_nWindowWidth = ClampInt(std::trunc(width));
        } else {
            // The window over the values the image can show: for deep images their range, for 8 bits and
            // less every value the samples can hold; both through the rescale.
            double lo = 0, hi = (1 << std::clamp(ik::SignificantBits(m_hImage), 1, 8)) - 1;
            if (ik::ChannelDepth(m_hImage) > 8) {
                lo = m_nMinValue;
                hi = m_nMaxValue;
            }
            const double a = lo * m_dRescaleSlope + m_dRescaleIntercept;
            const double b = hi * m_dRescaleSlope + m_dRescaleIntercept;
            rangeWindow(std::min(a, b), std::max(a, b));
        }
    }
    m_nWindowWidth = std::max(1, m_nWindowWidth);

    ReadPixelSpacing();

    ik::ApplyPixelPadding(m_hImage);

    // The display table over the stored values (High Bit + 1 bits, 12 when the file gives none). The
    // window set after it is what the kit renders with: it covers every stored value, however wide.
    double highBit = 11;
    if (!ik::DicomFindNumber(m_hImage, T(0x0028, 0x0102), &highBit)) highBit = 11;
    ik::GrayLutParams p;
    p.slope = m_dRescaleSlope;
    p.intercept = m_dRescaleIntercept;
    p.center = m_nWindowCenter;
    p.width = m_nWindowWidth;
    p.contrast = m_dGamma;
    p.offset = offset;
    ik::ApplyGrayDisplayLut(m_hImage, std::clamp(ClampInt(highBit) + 1, 1, 16), p);
    ik::DisplayContrast(m_hImage, m_dRescaleSlope, m_dRescaleIntercept, m_nWindowCenter, m_nWindowWidth, m_dGamma);
}

bool CBridgeImage::SaveAs(const QString& path) { return SaveCurrent(path); }

bool CBridgeImage::SaveThumbnail(const QString& path) {
    int w = 0, h = 0;
    if (!ik::ImageInfo(m_hImage, &w, &h, nullptr) || w < 1 || h < 1) return false;
    const int tw = std::max(1, int(qint64(w) * kThumbnailHeight / h));
    // Area-averaging: a thumbnail shows every pixel it covers, not a sample of them. A palette image is
    // scaled by the kit (into colour); the others here, into the image the kit resized.
    const ik::PixelFormat fmt = ik::ImageFormat(m_hImage);
    if (fmt == ik::PixelFormat::Gray8 && !ik::Palette(m_hImage).isEmpty()) {
        if (ik::Resize(m_hImage, tw, kThumbnailHeight, 1) != 0) return false;
    } else {
        const int channels = ik::BytesPerPixel(fmt) / (fmt == ik::PixelFormat::Gray16 ? 2 : 1);
        std::vector<uint8_t> scaled(size_t(tw) * kThumbnailHeight * size_t(ik::BytesPerPixel(fmt)));
        if (fmt == ik::PixelFormat::Gray16)
            AreaScale(reinterpret_cast<const uint16_t*>(ik::PixelData(m_hImage)), w, h, 1, tw, kThumbnailHeight,
                      reinterpret_cast<uint16_t*>(scaled.data()));
        else
            AreaScale(ik::PixelData(m_hImage), w, h, channels, tw, kThumbnailHeight, scaled.data());
        if (ik::Resize(m_hImage, tw, kThumbnailHeight, 0) != 0 || ik::RowBytes(m_hImage) * kThumbnailHeight !=
                                                                        int(scaled.size()))
            return false;
        std::memcpy(ik::PixelData(m_hImage), scaled.data(), scaled.size());
    }
    // The thumbnail covers the same area as the image, so its pixels are as much larger.
    const ik::Resolution r = ik::GetResolution(m_hImage);
    if (r.unit != 0 && r.xDen != 0 && r.yDen != 0) {
        long xNum = r.xNum * tw, xDen = r.xDen * w, yNum = r.yNum * kThumbnailHeight, yDen = r.yDen * h;
        const long gx = std::gcd(xNum, xDen), gy = std::gcd(yNum, yDen);
        if (gx > 0 && gy > 0) ik::SetResolution(m_hImage, xNum / gx, xDen / gx, yNum / gy, yDen / gy, r.unit);
    }
    m_nWidth = tw;
    m_nHeight = kThumbnailHeight;
    return SaveCurrent(path);
}

// The new file is written beside the target under a unique hidden name and renamed over it, so the
// target is always either the old file or the complete new one.
bool CBridgeImage::SaveCurrent(const QString& path) {
    if (!ik::ImageIsValid(m_hImage)) return false;
    const QString target = NativeForm(path);
    const QFileInfo info(target);
    const QString ext = info.suffix().toLower();
    QTemporaryFile tmp(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    tmp.setAutoRemove(false);
    if (!tmp.open()) return false;
    const QString temp = tmp.fileName();
    tmp.close();
    qCDebug(lcBridgeImage).noquote() << "TempFile : " + temp;
    qCDebug(lcBridgeImage).noquote() << "strNewFilePathName : " + target;

    bool ok = WriteTo(temp, ext);
    if (ok) {
        // The new file gets the old one's mode, or the mode a new file of this process gets.
        struct stat st {};
        const QByteArray t = QFile::encodeName(target), tp = QFile::encodeName(temp);
        const mode_t mode = ::stat(t.constData(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
        ::chmod(tp.constData(), mode);
        ok = std::rename(tp.constData(), t.constData()) == 0;
    }
    if (!ok) QFile::remove(temp);
    return ok;
}

bool CBridgeImage::WriteTo(const QString& temp, const QString& ext) {
    int width = 0, height = 0;
    if (!ik::ImageInfo(m_hImage, &width, &height, nullptr)) return false;
    if (ext == QLatin1String("dcm")) {
        // The loaded image with its dataset, uncompressed.
        return ik::SaveDicomFile(m_hImage, temp, 0) == 0 && ReadsBack(temp, width, height, true);
    }
    // Grey images as shown (window and rescale, 8 bits); colour ones as they are.
    QImage picture = IsGrayPalette() ? ik::RenderDisplayImage(m_hImage) : ik::ToQImage(m_hImage);
    if (picture.isNull()) return false;
    if (picture.format() == QImage::Format_RGBA8888) picture = picture.convertToFormat(QImage::Format_RGB888);
    // A grey palette is shown through its entries; their levels are written as 8-bit grey.
    if (IsGrayPalette() && picture.format() != QImage::Format_Grayscale8)
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    const ik::Resolution res = ik::GetResolution(m_hImage);

    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) {
        const ik::Handle copy = ik::FromQImage(picture);
        if (!copy) return false;
        // The kit's TIFF writer takes inches.
        if ((res.unit == 2 || res.unit == 3) && res.xDen && res.yDen) {
            const long f = res.unit == 2 ? 254 : 1, d = res.unit == 2 ? 10000 : 1;
            ik::SetResolution(copy, res.xNum * f, res.xDen * d, res.yNum * f, res.yDen * d, 3);
        }
        const bool ok = ik::SaveFile(copy, temp, ik::kFormatTiff) == 0 && ReadsBack(temp, width, height, false);
        ik::ImageDelete(copy);
        return ok;
    }

    if ((res.unit == 2 || res.unit == 3) && res.xDen && res.yDen) {
        const double perMetre = res.unit == 2 ? 1.0 : 1.0 / 0.0254;
        picture.setDotsPerMeterX(ClampInt(std::lround(double(res.xNum) / res.xDen * perMetre)));
        picture.setDotsPerMeterY(ClampInt(std::lround(double(res.yNum) / res.yDen * perMetre)));
    }
    const bool jpeg = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
    // Encoded in memory, then written with every byte checked: the image writer does not report a failed
    // last write.
    QByteArray bytes;
    bytes.reserve(qsizetype(picture.width() + 4) * picture.height() * (picture.depth() > 8 ? 3 : 1) + 4096);
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("bmp"));
        if (jpeg) writer.setQuality(100);
        if (!writer.write(picture)) return false;
    }
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return false;
    if (f.write(bytes) != bytes.size()) return false;
    f.close();
    return f.error() == QFileDevice::NoError;
}
