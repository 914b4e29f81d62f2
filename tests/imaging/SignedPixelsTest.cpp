// Signed gray images (Pixel Representation 1) made by pydicom: the values the image object holds and shows
// against pydicom's, the colour maps against an unsigned twin, and the ear-rod line's slice as pydicom reads it.
#include "ImagingTestUtil.h"

#include "ImageSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace imgtest;

namespace {

// Writes <name>.dcm with pydicom from a flat list of stored values, and answers with pydicom's own reading of
// the file: its pixel_array and the modality values (rescale applied), as JSON.
const char* const kMake = R"PY(
import sys, json, numpy, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
from pydicom.pixel_data_handlers.util import apply_modality_lut
path, spec = sys.argv[1], json.loads(sys.argv[2])
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = spec['sopClass']
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = generate_uid(); ds.SeriesInstanceUID = generate_uid(); ds.Modality = spec['modality']
ds.PatientName = 'Signed^Test'; ds.PatientID = 'S1'; ds.StudyDate = '20240102'; ds.StudyTime = '101112'
ds.Rows = spec['rows']; ds.Columns = spec['cols']; ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = spec['allocated']; ds.BitsStored = spec['stored']; ds.HighBit = spec['stored'] - 1
ds.PixelRepresentation = spec['rep']
ds.RescaleIntercept = spec['intercept']; ds.RescaleSlope = spec['slope']
ds.WindowCenter = spec['center']; ds.WindowWidth = spec['width']
kind = {(8, 0): 'u1', (8, 1): 'i1', (16, 0): '<u2', (16, 1): '<i2'}[(spec['allocated'], spec['rep'])]
values = numpy.array(spec['values'], dtype=numpy.int64)
# Fewer stored than allocated bits: the upper bits are sign-extended, the form pydicom reads back.
ds.PixelData = values.astype(kind if spec['rep'] == 0 else kind.replace('i', 'u')).tobytes()
ds.save_as(path, write_like_original=False)
back = pydicom.dcmread(path)
print(json.dumps({'stored': back.pixel_array.astype(int).ravel().tolist(),
                  'modality': [float(v) for v in apply_modality_lut(back.pixel_array, back).ravel()]}))
)PY";

// pydicom's reading of a file: its stored values and its modality values.
struct PydicomRead
{
    // Both lists run row by row over the same pixels, so one index addresses the same pixel in
    // each.
    std::vector<int> stored;
    std::vector<double> modality;
    // Set by ReadPydicom when the file has Pixel Representation 1, that is, signed samples; Make
    // leaves it false.
    bool rescaleApplied = false;
};

// Reads a file the image object has saved, with pydicom as the independent judge. When the script
// fails, the output does not parse and the lists stay empty, so callers compare the sizes before
// they index.
PydicomRead ReadPydicom(const QString& path)
{
    const ToolResult r = Python(QStringLiteral(
                                    "import sys, json, pydicom\n"
                                    "from pydicom.pixel_data_handlers.util import apply_modality_lut\n"
                                    "d = pydicom.dcmread(sys.argv[1])\n"
                                    "print(json.dumps({'stored': d.pixel_array.astype(int).ravel().tolist(),"
                                    " 'modality': [float(v) for v in apply_modality_lut(d.pixel_array, d).ravel()],"
                                    " 'rep': int(d.PixelRepresentation)}))\n"),
                                {path});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    PydicomRead out;
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    for (const QJsonValue& v : o.value(QStringLiteral("stored")).toArray())
        out.stored.push_back(v.toInt());
    for (const QJsonValue& v : o.value(QStringLiteral("modality")).toArray())
        out.modality.push_back(v.toDouble());
    out.rescaleApplied = o.value(QStringLiteral("rep")).toInt() == 1;
    return out;
}

// One file to make. rep is the Pixel Representation, 0 unsigned and 1 signed; centre and width are
// in modality units, after slope and intercept. The script knows 8 and 16 allocated bits, and the
// number of values must be a multiple of kCols.
struct Spec
{
    const char* name;
    const char* modality;
    int allocated;
    int stored;
    int rep;
    double slope;
    double intercept;
    int center;
    int width;
    std::vector<int> values;
};

// Make writes a file and collects pydicom's reading of it; Values, Shown and Colours extract the
// same pixels in the same row order from the loaded image object. The tests then compare the lists
// index by index.
class SignedPixelsTest : public ImagingTest
{
protected:
    static constexpr int kCols = 8;

    // The file written by pydicom; *read gets pydicom's values of it.
    QString Make(const Spec& s, PydicomRead* read)
    {
        // The keys must match those the script looks up in spec, or it stops with a KeyError and
        // the exit code check below fails.
        QJsonObject spec;
        // The SOP class follows the modality: CT Image Storage for "CT", Secondary Capture for the
        // rest.
        spec[QStringLiteral("sopClass")] = QString::fromLatin1(
            QByteArray(s.modality) == "CT" ? "1.2.840.10008.5.1.4.1.1.2" : "1.2.840.10008.5.1.4.1.1.7");
        spec[QStringLiteral("modality")] = QString::fromLatin1(s.modality);
        // Integer division: 16 values make 2 rows and 48 make 6. A remainder would be dropped here
        // while its pixels still went into the file.
        spec[QStringLiteral("rows")] = int(s.values.size()) / kCols;
        spec[QStringLiteral("cols")] = kCols;
        spec[QStringLiteral("allocated")] = s.allocated;
        spec[QStringLiteral("stored")] = s.stored;
        spec[QStringLiteral("rep")] = s.rep;
        spec[QStringLiteral("slope")] = s.slope;
        spec[QStringLiteral("intercept")] = s.intercept;
        spec[QStringLiteral("center")] = s.center;
        spec[QStringLiteral("width")] = s.width;
        QJsonArray values;
        for (int v : s.values)
            values.append(v);
        spec[QStringLiteral("values")] = values;
        const QString path = Path(QString::fromLatin1(s.name) + QStringLiteral(".dcm"));
        const ToolResult r =
            Python(QString::fromLatin1(kMake),
                   {path, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        // Values are appended, so the caller has to pass a fresh PydicomRead.
        for (const QJsonValue& v : o.value(QStringLiteral("stored")).toArray())
            read->stored.push_back(v.toInt());
        for (const QJsonValue& v : o.value(QStringLiteral("modality")).toArray())
            read->modality.push_back(v.toDouble());
        return path;
    }

    // The image object's values of each pixel: the held sample less the offset, and its modality value.
    static void Values(CMedImage& img, std::vector<int>* stored, std::vector<double>* modality)
    {
        // Results go out through pointers because ASSERT needs a void function. After a failed
        // assertion the lists stay short and the caller's comparison fails too.
        int w = 0, h = 0;
        ASSERT_TRUE(ik::ImageInfo(img.m_hImage, &w, &h, nullptr));
        // Signed samples are held shifted up by this offset so that they fit an unsigned type:
        // with an offset of 32768, a held 31768 stands for the stored value -1000.
        const int offset = ik::PixelOffset(img.m_hImage);
        const bool wide = ik::ImageFormat(img.m_hImage) == ik::PixelFormat::Gray16;
        std::vector<uint8_t> row(size_t(ik::RowBytes(img.m_hImage)));
        for (int y = 0; y < h; ++y) {
            ASSERT_TRUE(ik::RowGet(img.m_hImage, y, row.data()));
            for (int x = 0; x < w; ++x) {
                // Gray16 rows hold two bytes per pixel and are read as such; otherwise one byte is
                // one pixel.
                const int held = wide ? reinterpret_cast<const uint16_t*>(row.data())[x] : row[size_t(x)];
                stored->push_back(held - offset);
                // Uses the rescale the image object took from the file, so a wrong slope,
                // intercept or offset shows up here: stored -1000 with slope 1 and intercept -24
                // gives -1024.
                modality->push_back((held - offset) * img.m_dRescaleSlope + img.m_dRescaleIntercept);
            }
        }
    }

    // The gray levels the display shows, row by row.
    static std::vector<int> Shown(CMedImage& img)
    {
        // The conversion guarantees one byte per pixel, which the scan line access below relies
        // on.
        const QImage shown = ik::RenderDisplayImage(img.m_hImage).convertToFormat(QImage::Format_Grayscale8);
        std::vector<int> levels;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                levels.push_back(shown.constScanLine(y)[x]);
        return levels;
    }

    // Reads m_hDisplayImage, unlike Shown, because the colouring puts its result there. RGB32
    // gives the pixels one common form, so the values can be compared directly.
    static std::vector<QRgb> Colours(const CMedImage& img)
    {
        const QImage shown = ik::RenderDisplayImage(img.m_hDisplayImage).convertToFormat(QImage::Format_RGB32);
        std::vector<QRgb> out;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                out.push_back(shown.pixel(x, y));
        return out;
    }
};

// Stored values from the most negative to the most positive of the stored bits, two rows of eight.
std::vector<int> Ramp(int bits)
{
    // For 8 bits the ends are -128 and 127, for 12 bits -2048 and 2047.
    const int lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
    std::vector<int> v;
    // Sixteen evenly spaced values with both ends included; for 8 bits the step is 255 / 15 = 17,
    // giving -128, -111, -94 and so on up to 127.
    for (int i = 0; i < 16; ++i)
        v.push_back(lo + int(std::lround(double(hi - lo) * i / 15.0)));
    // The three values around zero, where a sign error shows first, replace computed ones. The
    // order stays rising: for 8 bits the neighbours are -60 at index 4 and 8 at index 8.
    v[5] = -1;
    v[6] = 0;
    v[7] = 1;
    return v;
}

} // namespace

TEST_F(SignedPixelsTest, ValuesAndShownLevelsFollowPydicom)
{
    // The cases cover both sample sizes with full and with fewer stored bits, where the sign bit
    // is not the top bit of the sample. The 8-bit sample with 7 stored bits runs from -64 to 63,
    // which slope 2 and intercept 10 turn into -118 to 136, beyond both ends of its window.
    const Spec cases[] = {
        {"signed8", "PX", 8, 8, 1, 1.0, 0.0, 0, 200, Ramp(8)},
        {"signed8of7", "PX", 8, 7, 1, 2.0, 10.0, 0, 200, Ramp(7)},
        {"signed16", "CT", 16, 16, 1, 1.0, -24.0, 40, 400, {-32768, -3000, -1024, -1000, -200, -1, 0, 1,
                                                            20, 40, 240, 241, 1000, 3000, 20000, 32767}},
        {"signed12", "CT", 16, 12, 1, 0.5, 7.0, 100, 600, Ramp(12)},
    };
    for (const Spec& c : cases) {
        SCOPED_TRACE(c.name);
        PydicomRead expected;
        const QString path = Make(c, &expected);
        // Must hold before the next line, since min_element of an empty list cannot be
        // dereferenced.
        ASSERT_EQ(expected.stored.size(), c.values.size());
        // pydicom reads the negative values back.
        EXPECT_LT(*std::min_element(expected.stored.begin(), expected.stored.end()), 0);

        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        std::vector<int> stored;
        std::vector<double> modality;
        Values(img, &stored, &modality);
        EXPECT_EQ(stored, expected.stored);
        ASSERT_EQ(modality.size(), expected.modality.size());
        for (size_t i = 0; i < modality.size(); ++i)
            EXPECT_NEAR(modality[i], expected.modality[i], 1e-6) << i;

        // The window the image is shown with, over pydicom's values: below it black, above it white, rising
        // in between.
        const std::vector<int> levels = Shown(img);
        ASSERT_EQ(levels.size(), expected.modality.size());
        // Takes the window from the image and not from the case, so the check follows what is
        // really applied.
        const int width = img.m_nWindowWidth;
        // The width is a divisor below.
        ASSERT_GT(width, 0);
        // Centre 40 and width 400 span -160 to 240.
        const double lo = img.m_nWindowCenter - width / 2.0, hi = img.m_nWindowCenter + width / 2.0;
        // Values within one unit of an edge go to the last branch, whose tolerance of three levels
        // covers different conventions for the exact edge. In the signed16 case stored 0 is -24,
        // so (-24 + 160) / 400 * 255 gives about 87.
        for (size_t i = 0; i < levels.size(); ++i) {
            const double v = expected.modality[i];
            if (v < lo - 1)
                EXPECT_EQ(levels[i], 0) << i << " value " << v;
            else if (v > hi + 1)
                EXPECT_EQ(levels[i], 255) << i << " value " << v;
            else
                EXPECT_NEAR(levels[i], (v - lo) / width * 255.0, 3.0) << i << " value " << v;
        }
    }
}

TEST_F(SignedPixelsTest, ColourMapsOfASignedImageEqualThoseOfItsUnsignedTwin)
{
    // The twin holds each value plus the offset, its intercept less the offset times the slope: the same
    // modality values.
    const std::vector<int> values = {-32768, -3000, -1024, -1000, -200, -60, -1, 0,
                                     1,      20,    40,    100,   240,  1000, 3000, 32767};
    // Stored -1000 becomes 31768, and with the twin's intercept of -32792 it is -1024 again, the
    // same as -1000 - 24 in the signed file.
    std::vector<int> shifted;
    for (int v : values)
        shifted.push_back(v + 32768);
    const Spec signedSpec{"colour_signed", "CT", 16, 16, 1, 1.0, -24.0, 40, 400, values};
    const Spec twinSpec{"colour_unsigned", "CT", 16, 16, 0, 1.0, -24.0 - 32768.0, 40, 400, shifted};
    PydicomRead signedRead, twinRead;
    const QString signedPath = Make(signedSpec, &signedRead);
    const QString twinPath = Make(twinSpec, &twinRead);
    // The precondition of the whole comparison: if pydicom read different modality values, a
    // difference in colour would prove nothing.
    ASSERT_EQ(signedRead.modality, twinRead.modality);

    // Both files are loaded afresh in each pass, so the first colouring cannot carry over into the
    // second.
    for (bool film : {false, true}) {
        SCOPED_TRACE(film ? "film" : "multi-colour");
        CMedImage a, b;
        ASSERT_TRUE(a.LoadImageFile(signedPath, QString()));
        ASSERT_TRUE(b.LoadImageFile(twinPath, QString()));
        // Equal gray pictures first, so that a later difference can be put down to the colour map.
        EXPECT_EQ(Shown(a), Shown(b));
        for (CMedImage* img : {&a, &b})
            film ? img->ApplyFilmColoring() : img->ApplyMultiColoring();
        // The colouring must have made a separate display image; if the handles were the same,
        // Colours would read m_hImage itself.
        ASSERT_NE(a.m_hDisplayImage, a.m_hImage);
        // Indexes 2 and 13 used below hold -1024 and 1000, that is -1048 and 976 after the
        // intercept, one on either side of the window from -160 to 240.
        const std::vector<QRgb> ca = Colours(a), cb = Colours(b);
        EXPECT_EQ(ca, cb);
        // The window's low and high ends do not share a colour: the map spans the values.
        EXPECT_NE(ca[2], ca[13]);
    }
}

TEST_F(SignedPixelsTest, EarRodLineKeepsTheSignedValuesOfTheSlice)
{
    // Odd columns rise from -1000 and even ones fall, between -2702 and 739. The values thus vary
    // on both sides of zero and none equals -32768, so a pixel of the band cannot be mistaken for
    // an original one.
    std::vector<int> values;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < kCols; ++x)
            values.push_back(-1000 + 37 * (y * kCols + x) * (x % 2 ? 1 : -1));
    const Spec spec{"slice", "CT", 16, 16, 1, 1.0, -24.0, 40, 400, values};
    PydicomRead before;
    const QString path = Make(spec, &before);

    tz::ImageSettings settings;
    settings.raw3d.earLodYCoordinate = 3;
    settings.raw3d.earLodGap = 1;
    // The pass with false is the control: the same call and the same save must then leave all 48
    // pixels as they were.
    for (bool inBand : {true, false}) {
        SCOPED_TRACE(inBand ? "slice in the band" : "slice outside the band");
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        img.DrawEarLodLine(inBand, settings);
        const QString out = Path(inBand ? QStringLiteral("band.dcm") : QStringLiteral("plain.dcm"));
        ASSERT_TRUE(img.SaveDicomFile(out, false, false, false, false));

        const PydicomRead after = ReadPydicom(out);
        ASSERT_EQ(after.stored.size(), before.stored.size());
        // The saved file must still be marked as signed; otherwise the stored values below would
        // be read in another range.
        EXPECT_TRUE(after.rescaleApplied);
        for (size_t i = 0; i < after.stored.size(); ++i) {
            const int y = int(i) / kCols;
            // With the band drawn, rows 0, 1 and 5 must come through unchanged, in stored as well
            // as in modality values.
            if (inBand && y >= 2 && y <= 4)
                EXPECT_EQ(after.stored[i], -32768) << i; // the band holds the lowest value: black
            else {
                EXPECT_EQ(after.stored[i], before.stored[i]) << i;
                EXPECT_DOUBLE_EQ(after.modality[i], before.modality[i]) << i;
            }
        }
    }
}
