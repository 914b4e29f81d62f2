// DICOM pixel data other systems write: JPEG 2000 (lossless and lossy, fragmented, multi-frame), broken
// codestreams, samples of one bit and of 32 bits. Fixtures are made from our own files with pydicom and
// gdcmconv; pydicom decodes the same files as the independent reader.
#include "IkDicom.h"
#include "ImageKit.h"

#include "common/DicomFixtures.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

using dcmfix::Fixture;

// Builds small DICOM files from numpy expressions, loads them with the kit and compares samples,
// dataset elements and error entries with pydicom's reading or with values computed here. LoadInto
// is the common path: it fills a Loaded, which owns the image handle and a copy of the kit's
// errors. The error list is shared by the kit's calls, so it is emptied around each load. External
// tools are slow to start, so larger tests prepare their files in batches and match results by
// index. The tool check is a macro because GTEST_SKIP has to return from the test itself.
#define REQUIRE_TOOLS(gdcm)                                                                 \
    do {                                                                                    \
        if (!dcmfix::HavePydicom()) GTEST_SKIP() << "python3 with pydicom, numpy and PIL missing"; \
        if ((gdcm) && !dcmfix::HaveGdcmconv()) GTEST_SKIP() << "gdcmconv (libgdcm-tools) missing"; \
    } while (0)

// Everything written to the process's standard error while it lives.
class StderrCapture {
public:
    // Works on descriptor 2, not on the stream, so output written past stdio is caught too. If no
    // temporary file can be made, stderr stays where it was and the captured text is empty.
    StderrCapture() {
        // Text buffered earlier belongs to the old destination and has to leave before the switch.
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::tmpfile();
        if (m_file) ::dup2(::fileno(m_file), 2);
    }
    // Puts stderr back even when a failed assertion leaves the test early.
    ~StderrCapture() { Restore(); }
    // Can be called more than once: the first call switches back and reads the text, later ones,
    // the destructor's included, return the same text.
    QByteArray Restore() {
        if (m_saved < 0) return m_text;
        // Without this flush, text still buffered would go to the real stderr after the switch and
        // be missed.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        // Marks the capture as finished, so the saved descriptor is not closed twice.
        m_saved = -1;
        if (m_file) {
            // The duplicated descriptor shares its file position with m_file, so after writing it
            // stands at the end.
            std::rewind(m_file);
            char buf[4096];
            size_t got;
            while ((got = std::fread(buf, 1, sizeof buf, m_file)) > 0) m_text.append(buf, qsizetype(got));
            // Closing also removes the file, as tmpfile promises.
            std::fclose(m_file);
            m_file = nullptr;
        }
        return m_text;
    }

private:
    int m_saved = -1;
    FILE* m_file = nullptr;
    QByteArray m_text;
};

// Owns the image in h and deletes it at the end of its scope. It must not be copied, since both
// copies would delete the same handle; LoadInto therefore fills it through a pointer. rc starts at
// -1 so that an unused one does not look like a success.
struct Loaded {
    int rc = -1;
    ik::Handle h = 0;
    QList<ik::ErrorEntry> errors;
    ~Loaded() { ik::ImageDelete(h); }
};

void LoadInto(const QString& path, Loaded* l) {
    // Entries left by earlier kit calls would otherwise be taken for errors of this load.
    ik::ErrorClear();
    l->rc = ik::LoadDicomFile(path, &l->h);
    for (int i = 0; i < ik::ErrorCount(); ++i) {
        ik::ErrorEntry e;
        if (ik::ErrorGet(i, &e)) l->errors.append(e);
    }
    // The entries have been copied by now; emptying the list keeps them out of the next case.
    ik::ErrorClear();
}

// Ignores whether the element was found, so callers treat an empty text as an absent element.
QString Element(ik::Handle h, quint16 group, quint16 element) {
    QByteArray v;
    ik::DicomFind(h, ik::MakeTag(group, element), &v);
    return QString::fromLatin1(v);
}

}  // namespace

// Writes uncompressed sources, compresses them with gdcmconv, has pydicom decode the result and
// compares the kit's samples with that. Cases with a fragment count are split into new files
// first, and the kit reads those instead.
TEST(DicomPixels, Jpeg2000MatchesAnIndependentDecoder) {
    REQUIRE_TOOLS(true);
    QTemporaryDir dir;
    auto make = [](int alloc, int stored, bool isSigned, const char* values) {
        Fixture s;
        s.bitsAllocated = alloc;
        s.bitsStored = stored;
        s.isSigned = isSigned;
        s.values = QString::fromLatin1(values);
        return s;
    };
    // In the value expressions x and y are the position, c the channel and f the frame.
    Fixture rgb = make(8, 8, false, "(x * 9 + y * 5 + c * 80) % 256");
    rgb.samples = 3;
    rgb.photometric = QStringLiteral("RGB");
    // The lossy cases use smooth waves, because the sharp jumps of a wrapping ramp suffer much
    // more from lossy wavelet coding. 120 plus or minus 100 stays between 20 and 220, within 8
    // bits.
    Fixture smoothRgb = rgb;
    smoothRgb.values = QStringLiteral("(120 + 100 * np.sin(x / 6.0 + c) * np.cos(y / 5.0)).astype(int)");
    Fixture mono1 = make(16, 12, false, "(x * 37 + y * 101) % 4096");
    mono1.photometric = QStringLiteral("MONOCHROME1");
    // The f * 500 term makes the frames differ, so that samples from a wrong frame would be
    // noticed.
    Fixture frames = make(16, 12, false, "(x * 37 + y * 101 + f * 500) % 4096");
    frames.frames = 3;
    // A meanDiff of 0 stands for lossless coding and demands equality sample by sample; a positive
    // value selects the looser lossy checks.
    struct Case {
        const char* name;
        Fixture fixture;
        bool lossy;
        int fragments;      // 0: as gdcmconv writes it; otherwise fragments per frame
        bool offsetTable;
        double meanDiff;    // largest mean absolute difference from pydicom's pixels
        const char* edit = nullptr;  // python statements changing each codestream `b` before it is split
    };
    // Some writers put the JP2 file format (boxes around the codestream) into the pixel data.
    const char* jp2 = "import io; from PIL import Image; o=io.BytesIO(); "
                      "Image.open(io.BytesIO(b)).save(o, format='JPEG2000', no_jp2=False); b=o.getvalue()";
    // Order matters: the decoded results are found by the same index. The signed expressions stay
    // within their stored bits; "signed12", for instance, runs from -1403 to 1443 on 40 x 24
    // pixels.
    const Case cases[] = {
        {"gray12", make(16, 12, false, "(x * 37 + y * 101) % 4096"), false, 0, false, 0},
        {"gray16full", make(16, 16, false, "(x * 1601 + y * 2741) % 65536"), false, 0, false, 0},
        {"signed16", make(16, 16, true, "(x * 53 - y * 97) * 5"), false, 0, false, 0},
        {"signed12", make(16, 12, true, "x * 37 - y * 61"), false, 0, false, 0},
        {"gray8", make(8, 8, false, "(x * 7 + y * 11) % 256"), false, 0, false, 0},
        {"rgb", rgb, false, 0, false, 0},
        {"monochrome1", mono1, false, 0, false, 0},
        {"gray12lossy", make(16, 12, false, "(2000 + 1500 * np.sin(x / 6.0) * np.cos(y / 5.0)).astype(int)"), true, 0,
         false, 1.0},
        {"signed16lossy", make(16, 16, true, "(1000 * np.sin(x / 7.0) - 500 * np.cos(y / 4.0)).astype(int)"), true, 0,
         false, 1.0},
        {"rgblossy", smoothRgb, true, 0, false, 1.0},
        {"threefragments", make(16, 12, false, "(x * 37 + y * 101) % 4096"), false, 3, false, 0},
        {"framesOnePerFragment", frames, false, 0, false, 0},
        {"framesWithOffsetTable", frames, false, 2, true, 0},
        {"framesWithoutOffsetTable", frames, false, 3, false, 0},
        {"jp2Gray", make(8, 8, false, "(x * 7 + y * 11) % 256"), false, 1, false, 0, jp2},
        {"jp2Rgb", rgb, false, 1, false, 0, jp2},
    };
    // The tools' start-up costs far more than these small files: each python step runs once for all cases.
    std::vector<std::pair<QString, Fixture>> sources;
    for (const Case& c : cases)
        sources.emplace_back(dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm")), c.fixture);
    // The fixture helpers return an error text, and an empty one means success. Comparing with an
    // empty string prints that text on failure.
    ASSERT_EQ(dcmfix::WriteAll(sources), QString());
    QStringList compressed, lossySources;
    std::vector<dcmfix::Reencapsulation> splits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QString::fromLatin1(c.name));
        // Gets one entry for each case, split or not, so index i stays valid for both lists.
        compressed << base + QStringLiteral(".j2k.dcm");
        ASSERT_EQ(dcmfix::ToJpeg2000(base + QStringLiteral(".dcm"), compressed.last(), c.lossy), QString());
        // Lossy cases also need their uncompressed source decoded, to measure what the coding
        // changed.
        if (c.lossy) lossySources << base + QStringLiteral(".dcm");
        if (c.fragments > 0)
            splits.push_back({compressed.last(), base + QStringLiteral(".split.dcm"), c.fragments, c.offsetTable,
                              QString::fromLatin1(c.edit)});
    }
    // pydicom reads the files as gdcmconv wrote them (it takes each fragment of a multi-frame file for a
    // frame); the kit reads the same codestreams after they were split into fragments.
    const std::vector<dcmfix::Decoded> decoded = dcmfix::PydicomFirstFrames(compressed + lossySources);
    // Writes separate .split.dcm files; the compressed files that pydicom read stay as they were.
    ASSERT_EQ(dcmfix::ReencapsulateAll(splits), QString());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QString::fromLatin1(c.name));
        const QString j2k = c.fragments > 0 ? base + QStringLiteral(".split.dcm") : compressed[qsizetype(i)];
        const dcmfix::Decoded& ref = decoded[i];
        ASSERT_TRUE(ref.ok) << ref.log.toStdString();
        // Compares pointers, which works because the JP2 cases store this very pointer. The check
        // confirms that the edit really wrapped the codestream; otherwise these cases would
        // silently test a bare one.
        if (c.edit == jp2) {
            QFile f(j2k);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll().contains(QByteArray::fromHex("0000000c6a5020200d0a870a")));
        }
        Loaded l;
        LoadInto(j2k, &l);
        ASSERT_EQ(l.rc, 0) << (l.errors.isEmpty() ? std::string() : l.errors[0].text.toStdString());
        int w = 0, h = 0;
        ASSERT_TRUE(ik::ImageInfo(l.h, &w, &h, nullptr));
        EXPECT_EQ(w, ref.cols);
        EXPECT_EQ(h, ref.rows);
        EXPECT_EQ(ik::ChannelCount(l.h), ref.channels);
        const std::vector<double> got = dcmfix::KitSamples(l.h);
        // The loops below index both lists with one counter, so the sizes must agree first.
        ASSERT_EQ(got.size(), ref.values.size());
        const auto [mn, mx] = std::minmax_element(got.begin(), got.end());
        double diff = 0;
        size_t differing = 0;
        // This i counts samples and hides the case index; the case is reached through c, ref and
        // base.
        for (size_t i = 0; i < got.size(); ++i) {
            diff += std::abs(got[i] - ref.values[i]);
            differing += got[i] != ref.values[i];
        }
        diff /= double(got.size());
        // For lossless coding the number of differing samples is checked, since a tiny mean could
        // hide a few wrong pixels.
        if (c.meanDiff == 0) {
            EXPECT_EQ(differing, 0u);
            EXPECT_EQ(*mn, ref.min);
            EXPECT_EQ(*mx, ref.max);
        } else {
            EXPECT_LE(diff, c.meanDiff);
            // The extremes may shift by 2 percent of the range: "gray12lossy" spans about 3000,
            // which allows about 60.
            const double range = ref.max - ref.min;
            EXPECT_NEAR(*mn, ref.min, range * 0.02);
            EXPECT_NEAR(*mx, ref.max, range * 0.02);
            // The coding did lose something, and not much: the picture is still the source's.
            const dcmfix::Decoded& source =
                decoded[std::size(cases) + size_t(lossySources.indexOf(base + QStringLiteral(".dcm")))];
            // The sources were decoded behind the 16 compressed files: "gray12lossy" is first in
            // lossySources and so at index 16, "rgblossy" at 18.
            ASSERT_TRUE(source.ok) << source.log.toStdString();
            ASSERT_EQ(source.values.size(), got.size());
            double fromSource = 0;
            for (size_t i = 0; i < got.size(); ++i) fromSource += std::abs(got[i] - source.values[i]);
            fromSource /= double(got.size());
            // Exactly 0 would mean that the file was coded without loss and the lossy path was not
            // tested.
            EXPECT_GT(fromSource, 0.0);
            EXPECT_LT(fromSource, (source.max - source.min) * 0.03);
        }
        // MONOCHROME1 samples are kept as stored, as the comparison above shows; the inversion is
        // only a property of the image.
        EXPECT_EQ(ik::IsInverseGray(l.h), c.fixture.photometric == QLatin1String("MONOCHROME1"));
        // Signed data are held with a nonzero offset, unsigned data with an offset of 0.
        EXPECT_EQ(ik::PixelOffset(l.h) != 0, c.fixture.isSigned);
        // The dataset describes the pixels the image now holds; the pixel data itself is not kept.
        EXPECT_EQ(Element(l.h, 0x0028, 0x0004), c.fixture.samples == 3 ? QStringLiteral("RGB") : c.fixture.photometric);
        EXPECT_FALSE(ik::DicomFind(l.h, ik::MakeTag(0x7FE0, 0x0010), nullptr));
    }
}

// Starts from one good file and damages a copy in a single way for each case. The load has to
// fail, leave the handle at 0, and report the expected module, code and wording as its last error.
TEST(DicomPixels, BrokenJpeg2000IsRefusedWithAReason) {
    REQUIRE_TOOLS(true);
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.dcm"));
    const QString good = dir.filePath(QStringLiteral("good.dcm"));
    ASSERT_EQ(dcmfix::Write(plain, Fixture()), QString());
    ASSERT_EQ(dcmfix::ToJpeg2000(plain, good, false), QString());
    struct Case {
        const char* name;
        const char* edit;      // python statements on the codestream `b`
        const char* rowsTo;    // a Rows value written over the file's, or null
        bool cutFile;          // the file itself ends in the middle of its pixel data
        const char* module;
        int code;
        const char* says;      // part of the error text
    };
    // The first three change the codestream. "otherSize" leaves it whole but makes the dataset
    // disagree with it. "fileCut" fails earlier, in the DICOM reader, hence the other module and
    // code.
    const Case cases[] = {
        {"truncated", "b=b[:len(b)//2]", nullptr, false, "jpeg2000", ik::kErrDecode, "truncated or corrupt"},
        {"mainHeaderZeroed", "b=b[:4]+bytes(36)+b[40:]", nullptr, false, "jpeg2000", ik::kErrDecode, "corrupt"},
        {"notACodestream", "b=bytes(range(256))*2", nullptr, false, "jpeg2000", ik::kErrDecode, "not a JPEG 2000"},
        {"otherSize", nullptr, "20", false, "jpeg2000", ik::kErrFormat, "the dataset gives 40 x 20 pixels"},
        {"fileCut", nullptr, nullptr, true, "dicom", ik::kErrFileRead, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm"));
        // The edit runs on the unwrapped codestream, which is then packed into one fragment. Cases
        // without an edit start from an unchanged copy.
        if (c.edit) {
            ASSERT_EQ(dcmfix::Reencapsulate(good, path, 1, false, QString::fromLatin1(c.edit)), QString());
        } else {
            ASSERT_TRUE(QFile::copy(good, path));
        }
        if (c.rowsTo) {
            // Changes only the Rows element in the dataset; -nb keeps dcmodify from leaving a
            // backup file. The codestream still has its own height, so the two sizes contradict
            // each other.
            const ToolResult r = RunTool(QStringLiteral("dcmodify"),
                                         {QStringLiteral("-nb"), QStringLiteral("-m"),
                                          QStringLiteral("(0028,0010)=%1").arg(QLatin1String(c.rowsTo)), path});
            ASSERT_EQ(r.code, 0) << r.out.toStdString();
        }
        if (c.cutFile) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Cuts 200 bytes off the end, inside the pixel data, while the lengths recorded before
            // them still count those bytes.
            ASSERT_TRUE(f.resize(f.size() - 200));
        }
        Loaded l;
        StderrCapture err;
        LoadInto(path, &l);
        // Ends the capture before the checks, so that their failure messages reach the real
        // stderr.
        const QByteArray printed = err.Restore();
        EXPECT_NE(l.rc, 0);
        EXPECT_EQ(l.h, 0u);
        ASSERT_FALSE(l.errors.isEmpty());
        // Earlier entries are allowed; the last one has to name the cause.
        const ik::ErrorEntry& e = l.errors.last();
        EXPECT_EQ(e.module, QLatin1String(c.module));
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(e.text.contains(QLatin1String(c.says))) << e.text.toStdString();
        if (e.module == QLatin1String("jpeg2000")) {
            EXPECT_FALSE(e.text.isEmpty());
        }
        // Reasons belong in the error list alone; a decoder's own messages must not leak to the
        // console.
        EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
    }
}

// Damages 60 copies of one file at random. Either result is accepted, provided it is consistent:
// an image of the right size, or an error entry and no handle.
TEST(DicomPixels, FlippedCodestreamBytesNeverCrash) {
    REQUIRE_TOOLS(true);
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.dcm"));
    const QString good = dir.filePath(QStringLiteral("good.dcm"));
    Fixture s;
    s.rows = 32;
    s.cols = 48;
    ASSERT_EQ(dcmfix::Write(plain, s), QString());
    ASSERT_EQ(dcmfix::ToJpeg2000(plain, good, false), QString());
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Finds where the codestream begins, so that the damage hits the decoder and not the DICOM
    // header. A missing codestream gives -1 and stops the test at the next line.
    const int soc = bytes.indexOf(QByteArray::fromHex("ff4fff51"));
    ASSERT_GT(soc, 0);
    // The fixed seed produces the same 60 files on each run, so a failure can be repeated.
    QRandomGenerator rng(20240102);
    for (int i = 0; i < 60; ++i) {
        QByteArray m = bytes;
        for (int k = 0; k < 3; ++k) {
            // bounded excludes its upper limit, so the position runs from soc to the last byte.
            // The three positions may coincide.
            const int at = soc + int(rng.bounded(m.size() - soc));
            m[at] = char(rng.bounded(256));
        }
        const QString path = dir.filePath(QStringLiteral("flip%1.dcm").arg(i));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(m);
        // Closing flushes the buffered bytes; the kit opens the file by its path right afterwards.
        out.close();
        Loaded l;
        LoadInto(path, &l);
        // Pixel values are not compared, because damaged data can still decode, only to other
        // values.
        if (l.rc == 0) {
            int w = 0, h = 0;
            ASSERT_TRUE(ik::ImageInfo(l.h, &w, &h, nullptr));
            EXPECT_EQ(w, s.cols);
            EXPECT_EQ(h, s.rows);
        } else {
            ASSERT_FALSE(l.errors.isEmpty());
            EXPECT_EQ(l.h, 0u);
        }
    }
}

// Checks one-bit samples on their way through loading, display, inversion and saving, for both
// gray interpretations.
TEST(DicomPixels, BilevelSamplesAreZeroAndOne) {
    REQUIRE_TOOLS(false);
    QTemporaryDir dir;
    // 13 columns: rows do not end on a byte boundary; frame 2 differs so that only frame 1 is taken.
    for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
        SCOPED_TRACE(photometric);
        Fixture s;
        s.rows = 7;
        s.cols = 13;
        s.frames = 2;
        s.bitsAllocated = 1;
        s.bitsStored = 1;
        s.photometric = QString::fromLatin1(photometric);
        s.values = QStringLiteral("((x * 3 + y * 5 + f) % 7 < 3).astype(int)");
        const QString path = dir.filePath(QStringLiteral("bits-%1.dcm").arg(QLatin1String(photometric)));
        ASSERT_EQ(dcmfix::Write(path, s), QString());
        const dcmfix::Decoded ref = dcmfix::PydicomFirstFrame(path);
        ASSERT_TRUE(ref.ok) << ref.log.toStdString();
        Loaded l;
        LoadInto(path, &l);
        ASSERT_EQ(l.rc, 0);
        // The packed bits are spread to one byte for each sample, while the significant bit count
        // still records that only 0 and 1 occur.
        EXPECT_EQ(ik::ImageFormat(l.h), ik::PixelFormat::Gray8);
        EXPECT_EQ(ik::SignificantBits(l.h), 1);
        const std::vector<double> got = dcmfix::KitSamples(l.h);
        ASSERT_EQ(got.size(), size_t(7 * 13));
        for (int i = 0; i < 7 * 13; ++i) {
            const int x = i % 13, y = i / 13;
            // The pattern is recomputed with f = 0, the first frame: pixel 0,0 gives 0 and so
            // sample 1, pixel 1,0 gives 3 and so sample 0. This checks the kit independently of
            // pydicom.
            ASSERT_EQ(got[size_t(i)], ((x * 3 + y * 5) % 7 < 3) ? 1.0 : 0.0) << "pixel " << x << "," << y;
            ASSERT_EQ(got[size_t(i)], ref.values[size_t(i)]);
        }
        // Without a window the two values are black and white (white and black for MONOCHROME1).
        const bool inverse = s.photometric == QLatin1String("MONOCHROME1");
        EXPECT_EQ(ik::IsInverseGray(l.h), inverse);
        const QImage shown = ik::RenderDisplayImage(l.h);
        for (int i = 0; i < 7 * 13; ++i) {
            const int x = i % 13, y = i / 13;
            // Sample 1 is shown as 255 for MONOCHROME2 and as 0 for MONOCHROME1; sample 0 the
            // other way round.
            const int expected = (got[size_t(i)] == 1.0) != inverse ? 255 : 0;
            ASSERT_EQ(qGray(shown.pixel(x, y)), expected) << "pixel " << x << "," << y;
        }
        // An inverted bilevel image stays 0 and 1.
        ik::Invert(l.h);
        // Inversion has to use the one-bit range: 1 becomes 0, not 254 as in an ordinary 8-bit
        // image.
        EXPECT_EQ(dcmfix::KitSamples(l.h)[0], 1.0 - got[0]);
        // Inverting again restores the samples; the saved file is compared with the values read at
        // first.
        ik::Invert(l.h);
        // Written and read again, the image is still bilevel with the same photometric interpretation.
        const QString again = dir.filePath(QStringLiteral("again-%1.dcm").arg(QLatin1String(photometric)));
        ASSERT_EQ(ik::SaveDicomFile(l.h, again, 0), 0);
        Loaded back;
        LoadInto(again, &back);
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(ik::SignificantBits(back.h), 1);
        EXPECT_EQ(dcmfix::KitSamples(back.h), got);
        EXPECT_EQ(ik::IsInverseGray(back.h), inverse);
        // pydicom reads the saved file as well, so a mistake that the kit makes in both writing
        // and reading would still show.
        const dcmfix::Decoded refAgain = dcmfix::PydicomFirstFrame(again);
        ASSERT_TRUE(refAgain.ok) << refAgain.log.toStdString();
        EXPECT_EQ(refAgain.values, ref.values);
    }
}

// 32-bit samples are held in 16 bits. Values that fit are kept; others are shifted and scaled, and
// the rescale elements change with them so that sample * slope + intercept still gives the
// modality value.
TEST(DicomPixels, WideSamplesKeepTheirModalityValues) {
    REQUIRE_TOOLS(false);
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool isSigned;
        const char* values;
        const char* rescale;  // python statements on ds
        bool exact;           // the stored values fit 16 bits and are kept as they are
        double slope;         // Rescale Slope of the pixels held
    };
    // 40 x 24 pixels. Values beyond 16 bits are moved to start at 0 and reduced by the smallest power of
    // two that brings their span within 16 bits: "signedWide" spans 354013 (8 times 44252), "unsignedHuge"
    // 3.9e9 (65536 times 59510).
    const Case cases[] = {
        {"unsignedNarrow", false, "x * 97 + y * 13", "", true, 1.0},
        {"signedNarrow", true, "x * 97 - y * 211", "ds.RescaleSlope='1'; ds.RescaleIntercept='-1024'", true, 1.0},
        {"unsignedOffset", false, "100000 + x * 97 + y * 13", "ds.RescaleSlope='0.5'; ds.RescaleIntercept='3'", false, 0.5},
        {"signedWide", true, "(x - 20) * 9000 + y * 131", "ds.RescaleSlope='0.01'; ds.RescaleIntercept='-10'", false, 0.08},
        {"unsignedHuge", false, "x * 100000000 + y * 7", "ds.RescaleSlope='0.000001'; ds.RescaleIntercept='0'", false,
         0.065536},
    };
    std::vector<std::pair<QString, Fixture>> files;
    QStringList paths;
    for (const Case& c : cases) {
        Fixture s;
        s.bitsAllocated = 32;
        s.bitsStored = 32;
        s.isSigned = c.isSigned;
        s.values = QString::fromLatin1(c.values);
        s.extra = QString::fromLatin1(c.rescale);
        paths << dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm"));
        files.emplace_back(paths.last(), s);
    }
    ASSERT_EQ(dcmfix::WriteAll(files), QString());
    // Reads the files twice: first the raw stored values, then, with the flag set, the values
    // after the rescale.
    const std::vector<dcmfix::Decoded> storedValues = dcmfix::PydicomFirstFrames(paths);
    const std::vector<dcmfix::Decoded> modalityValues = dcmfix::PydicomFirstFrames(paths, true);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const QString& path = paths[qsizetype(k)];
        const dcmfix::Decoded& stored = storedValues[k];
        const dcmfix::Decoded& ref = modalityValues[k];
        ASSERT_TRUE(ref.ok && stored.ok) << ref.log.toStdString();
        Loaded l;
        LoadInto(path, &l);
        ASSERT_EQ(l.rc, 0);
        ASSERT_EQ(ik::ImageFormat(l.h), ik::PixelFormat::Gray16);
        int w = 0, h = 0;
        ik::ImageInfo(l.h, &w, &h, nullptr);
        EXPECT_EQ(w, ref.cols);
        EXPECT_EQ(h, ref.rows);
        // The image's dataset gives the modality transform of the pixels it holds.
        bool okSlope = true, okIntercept = true;
        QString slopeText = Element(l.h, 0x0028, 0x1053), interceptText = Element(l.h, 0x0028, 0x1052);
        // Without rescale elements the transform is the identity, slope 1 and intercept 0.
        const double slope = slopeText.isEmpty() ? 1.0 : slopeText.toDouble(&okSlope);
        const double intercept = interceptText.isEmpty() ? 0.0 : interceptText.toDouble(&okIntercept);
        ASSERT_TRUE(okSlope && okIntercept) << slopeText.toStdString() << " " << interceptText.toStdString();
        // The dataset has to describe the 16-bit pixels now held, no longer the 32 bits of the
        // file.
        EXPECT_EQ(Element(l.h, 0x0028, 0x0100), QStringLiteral("16"));
        const std::vector<double> got = dcmfix::KitSamples(l.h);
        ASSERT_EQ(got.size(), ref.values.size());
        double worst = 0;
        // Uses the transform from the image's own dataset. For "unsignedOffset" the values start
        // at 100000, so moving them to 0 turns the intercept 3 into 3 + 100000 * 0.5 = 50003.
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] * slope + intercept - ref.values[i]));
        // The slope grows by the reduction factor: "signedWide" is divided by 8, as 4 would leave
        // 88503, beyond 65535, and 0.01 becomes 0.08. The comparison allows the rounding of a
        // number read from text.
        EXPECT_DOUBLE_EQ(slope, c.slope);
        if (c.exact) {
            // Compares with the raw stored values: matching modality values alone would also allow
            // shifted samples with an adjusted intercept.
            EXPECT_EQ(got, stored.values);
            EXPECT_EQ(worst, 0.0);
        } else {
            // A modality value is off by less than one step of the slope held.
            EXPECT_LT(worst, slope);
        }
    }
}
