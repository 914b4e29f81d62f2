// Loading image files: DICOM and raster files, failures, side files, camera reduction, zoom-area
// slots and the grayscale test; the loader over a corpus of malformed files.
#include "ImagingTestUtil.h"

#include "IkDicom.h"
#include "common/DicomFixtures.h"

#include <QDir>
#include <QRandomGenerator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

using namespace imgtest;

// Checks what loading an image file leaves behind: handles, sizes, messages and log text, for good
// files, damaged ones and headers that claim far more than they hold. The helpers build such
// headers byte by byte, so that a file of a few dozen bytes can announce gigabytes of pixels.
// LoadInChild runs one load in a forked process under an address-space limit; its exit code tells
// the outcome, and the log file on disk carries the reason back to the parent. Settings have to be
// written before the load that depends on them.
class FileLoadTest : public ImagingTest {};

namespace {

// Skips the two bytes in front of the text and reads the rest as UTF-16 in the machine's byte
// order. A log that cannot be opened, or is shorter than two bytes, gives an empty string, so a
// search for a reason in it fails.
QString ReadLog(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 2) return {};
    const QByteArray b = f.readAll();
    // The length counts 16-bit units, not bytes: a file of 12 bytes gives (12 - 2) / 2 = 5 units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
}

// Appends the low byte first and drops everything above 16 bits; Le32 relies on that when it
// passes v >> 16. Le32 of 0x00010203 appends 03 02 01 00, Be32 of the same value 00 01 02 03.
void Le16(QByteArray& b, quint32 v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); }
void Le32(QByteArray& b, quint32 v) { Le16(b, v & 0xFFFF), Le16(b, v >> 16); }
void Be16(QByteArray& b, quint32 v) { b.append(char(v >> 8 & 0xFF)).append(char(v & 0xFF)); }
void Be32(QByteArray& b, quint32 v) { Be16(b, v >> 16), Be16(b, v & 0xFFFF); }

// The CRC that PNG puts behind each chunk, worked out bit by bit. A wrong value could get the file
// refused for its checksum and leave its size untested.
quint32 Crc32(const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= uchar(ch);
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Headers of a few dozen bytes claiming vast pictures, with a token of pixel data behind them.
QByteArray TiffClaiming(quint32 w, quint32 h, quint16 photometric, quint16 samples) {
    // Tag, type (3 short, 4 long), value: one strip of 8 bytes right behind the directory.
    const quint32 entries[][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, photometric},
                                  {273, 4, 8 + 2 + 9 * 12 + 4}, {277, 3, samples}, {278, 4, h}, {279, 4, 8}};
    // The explicit length keeps the zero byte, at which a plain C string would end.
    QByteArray b("II*\0", 4);
    // The directory starts right behind the 8-byte header. With its 2-byte count, nine entries of
    // 12 bytes and a 4-byte end it is 122 bytes from the file's start to the strip, the value
    // stored under tag 273.
    Le32(b, 8);
    Le16(b, 9);
    for (const auto& e : entries) {
        Le16(b, e[0]);
        Le16(b, e[1]);
        Le32(b, 1);
        // The value field is four bytes wide whatever the type. In little-endian order a short
        // fills the first two, and two zero bytes pad the rest; without them the following entries
        // would shift.
        if (e[1] == 3) {
            Le16(b, e[2]);
            Le16(b, 0);
        } else {
            Le32(b, e[2]);
        }
    }
    // A next-directory offset of zero ends the chain: the file holds one picture.
    Le32(b, 0);
    return b + QByteArray(8, '\0');
}

// Builds a PNG whose chunks have correct lengths and checksums, so that the width and height are
// what a reader has to object to.
QByteArray PngClaiming(quint32 w, quint32 h) {
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray c;
        Be32(c, quint32(data.size()));
        c += type + data;
        // The checksum covers the type and the data but not the length in front of them.
        Be32(c, Crc32(type + data));
        return c;
    };
    QByteArray ihdr;
    Be32(ihdr, w);
    Be32(ihdr, h);
    ihdr += QByteArray::fromHex("0802000000");  // 8-bit RGB
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr) +
           chunk("IDAT", QByteArray::fromHex("789c030000000001")) + chunk("IEND", {});
}

// Builds a one-component JPEG stream around the claimed size; the entropy-coded data behind it is
// 16 zero bytes, however large w and h are.
QByteArray JpegClaiming(quint16 w, quint16 h) {
    QByteArray b = QByteArray::fromHex("ffd8ffdb004300") + QByteArray(64, '\1');
    b += QByteArray::fromHex("ffc0000b08");
    // A JPEG frame header stores the height before the width, the reverse of this function's
    // parameters.
    Be16(b, h);
    Be16(b, w);
    b += QByteArray::fromHex("01011100ffda000801010000003f00") + QByteArray(16, '\0') + QByteArray::fromHex("ffd9");
    return b;
}

QByteArray BmpClaiming(qint32 w, qint32 h) {
    QByteArray b("BM");
    // 14 bytes of file header, 40 of info header and 16 of pixels make 70, the file's real length.
    // The size field is therefore honest, and the width and height alone are out of proportion.
    Le32(b, 14 + 40 + 16);
    Le32(b, 0);
    Le32(b, 14 + 40);
    for (quint32 v : {40u, quint32(w), quint32(h)}) Le32(b, v);
    Le16(b, 1);
    Le16(b, 24);
    for (quint32 v : {0u, 0u, 2835u, 2835u, 0u, 0u}) Le32(b, v);
    return b + QByteArray(16, '\0');
}

// The size goes in twice, once for the logical screen and once for the image on it, so that both
// agree and neither gives a smaller figure.
QByteArray GifClaiming(quint16 w, quint16 h) {
    QByteArray b("GIF89a");
    Le16(b, w);
    Le16(b, h);
    b += QByteArray::fromHex("0000002c00000000");
    Le16(b, w);
    Le16(b, h);
    return b + QByteArray::fromHex("0002024401003b");
}

// Loads a file in a child whose address space may grow by at most 1 GB beyond what it holds, so that a
// decoder asking for more fails visibly (an uncaught allocation failure aborts the child) instead of
// being granted memory the system would only overcommit. Exit code: 0 loaded with the expected size,
// 1 refused, 2 loaded with another size, 4 an exception escaped the load.
struct ChildResult {
    // The defaults stand for a child that could not be started or waited for: not exited, no code,
    // signal 0. Callers test exited before they look at code.
    bool exited = false;
    int code = -1;
    int signal = 0;
};

// Forks, limits the child, loads there and turns the wait status into a ChildResult. The width and
// height matter only if the load succeeds. There is no time limit, so a load that hangs in the
// child also holds up the parent.
ChildResult LoadInChild(const QString& path, const QString& logPath, int width, int height) {
    // Empties the output buffers before the fork; otherwise the child would inherit pending text
    // and could write it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        // The first number in statm is the process's total size in pages. If it cannot be read,
        // pages stays 0 and the limit is 1 GB in all, not 1 GB on top.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // With 50000 pages of 4096 bytes the limit is 204800000 + 1073741824 = 1278541824 bytes.
        // Starting from the present size keeps the margin the same however large the test program
        // itself is.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
        struct rlimit rl{limit, limit};
        // Code 3 keeps a child that could not set its limit apart from a refused load (1) and a
        // good one (0), so the callers' comparisons fail.
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        // The child never returns into the test framework, whatever the load does.
        try {
            CMedImage img;
            img.m_strLogPath = logPath;
            // _exit ends the process at once, without destructors or exit handlers, so the child
            // does not tear down state it inherited from the parent.
            if (!img.LoadImageFile(path, QString())) _exit(1);
            _exit(img.m_nWidth == width && img.m_nHeight == height ? 0 : 2);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return {};
    ChildResult r;
    r.exited = WIFEXITED(status);
    // An exit code is meaningful only after a normal exit; after a signal it stays -1 and the
    // signal number is filled in instead.
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

}  // namespace

TEST_F(FileLoadTest, LoadsDicomAndRasterFilesWithTheirCopies) {
    struct Case {
        QString path;
        bool color;
    };
    const Case cases[] = {
        {MakeImg2Dcm(QStringLiteral("gray.dcm")), false},
        {MakeImg2Dcm(QStringLiteral("color.dcm"), {}, true), true},
        {MakeRaster(QStringLiteral("pic.jpg"), 40, 30, true), true},
        {MakeRaster(QStringLiteral("pic.bmp"), 40, 30, false), false},
        {MakeGray16(QStringLiteral("deep.dcm"), 20, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(c.path, QString()));
        // The display image is the very handle of the loaded image at this point, while the loaded
        // copy is a separate one. A colour base exists for colour pictures only.
        EXPECT_TRUE(img.m_bLoaded);
        EXPECT_EQ(img.m_bColor, c.color);
        EXPECT_EQ(img.m_hDisplayImage, img.m_hImage);
        EXPECT_TRUE(ik::ImageIsValid(img.m_hLoadedCopy));
        EXPECT_NE(img.m_hLoadedCopy, img.m_hImage);
        EXPECT_EQ(ik::ImageIsValid(img.m_hColorBase), c.color);
        EXPECT_EQ(img.m_nLastResult, 0);
        EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
        // Loading again replaces the handles instead of leaking them.
        const HIGEAR old = img.m_hLoadedCopy;
        // The second load goes through the same object, so it has to release the copy from the
        // first; the old handle then no longer counts as valid.
        ASSERT_TRUE(img.LoadImageFile(c.path, QString()));
        EXPECT_FALSE(ik::ImageIsValid(old));
    }
}

TEST_F(FileLoadTest, FailuresReturnFalseWithAMessage) {
    // An undecodable file is a failed load, not an empty image.
    const QString bad = Path(QStringLiteral("bad.dcm"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The 128-byte preamble and the DICM mark are in place, so the file passes for DICOM up to
    // there; the 40 bytes that follow are filler.
    f.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    f.close();
    CMedImage img;
    EXPECT_FALSE(img.LoadImageFile(bad, QString()));
    EXPECT_FALSE(img.m_bLoaded);
    EXPECT_TRUE(img.m_strMessage.startsWith(QLatin1String("ErrCnt = ")));
    // The loader shows nothing itself: its caller tells the user, once.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(img.LoadImageFile(Path(QStringLiteral("missing.dcm")), QString()));
    EXPECT_TRUE(img.m_strMessage.endsWith(Path(QStringLiteral("missing.dcm"))));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    tz::ClearRecordedMessageBoxes();
    // Names beginning with MIG_, in either case, fail without a message. The same object still
    // held the text of the previous failure, so the empty string also shows that a load clears it.
    for (const char* name : {"MIG_lost.dcm", "mig_lost.jpg"}) {
        EXPECT_FALSE(img.LoadImageFile(Path(QString::fromLatin1(name)), QString()));
        EXPECT_TRUE(img.m_strMessage.isEmpty()) << name;
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_FALSE(img.LoadImageFileQuick(Path(QStringLiteral("mig_none.dcm"))));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(FileLoadTest, ModelLoadsItsPicture) {
    MakeRaster(QStringLiteral("model.jpg"), 30, 20, true);
    CMedImage img;
    // No model.stl exists in the folder: the load is asked for the model and takes the .jpg of the
    // same base name, which then becomes the object's file path.
    ASSERT_TRUE(img.LoadImageFile(Path(QStringLiteral("model.stl")), QString()));
    EXPECT_EQ(img.m_nWidth, 30);
    EXPECT_TRUE(img.m_strFilePath.endsWith(QLatin1String("model.jpg")));
}

TEST_F(FileLoadTest, CameraPicturesAreReducedOnceAndStoredReduced) {
    SetIni(QStringLiteral("CAMERA"), QStringLiteral("ChangeResolution"), QStringLiteral("1"));
    struct Case {
        int w, h, ew, eh;
        bool saveJpg;
    };
    // The larger pictures are brought to a width of 800 with their proportions kept: 1000 x 500 is
    // scaled by 0.8 to 800 x 400. One of 700 is not enlarged, and with save_jpg_image on, 1600 x
    // 1200 stays as it is.
    const Case cases[] = {{1600, 1200, 800, 600, false}, {1000, 500, 800, 400, false}, {700, 500, 700, 500, false},
                          {1600, 1200, 1600, 1200, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        SetIni(QStringLiteral("CAMERA"), QStringLiteral("save_jpg_image"), c.saveJpg ? QStringLiteral("1") : QStringLiteral("0"));
        CMedImage src;
        QImage q(c.w, c.h, QImage::Format_RGB888);
        q.fill(QColor(10, 200, 30));
        // The image is put into the object directly instead of being loaded, so the window set-up
        // and the dataset have to be made by hand before the file can be saved.
        src.m_hImage = ik::FromQImage(q);
        src.InitWindowLevel();
        IMAGE_INFO rec = SampleRecord(QStringLiteral("XC"));
        ASSERT_TRUE(src.CreateDicomDataset(&rec, false));
        const QString path = Path(QStringLiteral("Cam%1.dcm").arg(n++));
        ASSERT_TRUE(src.SaveDicomFile(path, false, false, false, false));
        CMedImage img;
        // Type code 06 is set before the load, since the reduction happens during it.
        img.m_strTypeCode = QStringLiteral("06");
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        EXPECT_EQ(img.m_nWidth, c.ew);
        EXPECT_EQ(img.m_nHeight, c.eh);
        // This object has no type code set, so the smaller size it finds must already be in the
        // file: the first load wrote the reduced picture back.
        CMedImage again;
        ASSERT_TRUE(again.LoadImageFile(path, QString()));
        EXPECT_EQ(again.m_nWidth, c.ew);
        // The rewriting must leave no temporary file next to the picture.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*_temp.dcm")}, QDir::Files).size(), 0);
    }
}

TEST_F(FileLoadTest, ZoomAreaSlots) {
    SetIni(QStringLiteral("SAVE"), QStringLiteral("PrintZoomArea"), QStringLiteral("1"));
    struct Case {
        int w;
        int side;
        int gap;
    };
    // The side is an eighth of the width less a margin, and both margin and gap grow between these
    // two widths. For 1600 the side is 185: slot 0 starts at y = 215, slot 1 at x = 185 + 30 =
    // 215, slot 2 ends at 1600 - 215 = 1385 and slot 3 starts at 1415. For 1608 the side is 176
    // and slot 1 starts at 226.
    const Case cases[] = {{1600, 200 - 15, 30}, {1608, 201 - 25, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        const QString path = Path(QStringLiteral("z%1.bmp").arg(c.w));
        QImage q(c.w, 400, QImage::Format_Grayscale8);
        q.fill(5);
        ASSERT_TRUE(q.save(path));
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        EXPECT_EQ(img.m_ZoomAreaFrame[0].left, 0);
        EXPECT_EQ(img.m_ZoomAreaFrame[0].top, 400 - c.side);
        EXPECT_EQ(img.m_ZoomAreaFrame[1].left, c.side + c.gap);
        EXPECT_EQ(img.m_ZoomAreaFrame[2].right, c.w - c.side - c.gap);
        EXPECT_EQ(img.m_ZoomAreaFrame[3].left, c.w - c.side);
        EXPECT_EQ(img.m_ZoomAreaFrame[3].bottom, 400);
    }
}

TEST_F(FileLoadTest, GrayscaleTest) {
    CMedImage img;
    QImage pal(4, 4, QImage::Format_Indexed8);
    pal.setColorTable({qRgb(0, 0, 0), qRgb(1, 1, 1)});
    pal.fill(1);
    img.m_hImage = ik::FromQImage(pal);
    EXPECT_TRUE(img.IsGrayscale());
    // A single palette entry with unequal parts is enough to make the image count as colour.
    pal.setColorTable({qRgb(0, 0, 0), qRgb(1, 2, 1)});
    // The handle is replaced by plain assignment, so the old image has to be deleted first or
    // nothing would refer to it any more.
    ik::ImageDelete(img.m_hImage);
    img.m_hImage = ik::FromQImage(pal);
    EXPECT_FALSE(img.IsGrayscale());
    ik::ImageDelete(img.m_hImage);
    LoadGray16(img, 4, 4);
    // Declaring 12 of the 16 bits significant must not change the answer.
    ik::SetSignificantBits(img.m_hImage, 12);
    EXPECT_TRUE(img.IsGrayscale());
    ik::ImageDelete(img.m_hImage);
    // QImage leaves these pixels uninitialised, so the answer for a 32-bit image has to come from
    // its format and not from its contents.
    img.m_hImage = ik::FromQImage(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_FALSE(img.IsGrayscale());
}

TEST_F(FileLoadTest, IntraOralFixedWindowAndMultiLayerCompanion) {
    SetIni(QStringLiteral("DISPLAY"), QStringLiteral("intra_fix_value"), QStringLiteral("1"));
    CMedImage img;
    img.m_strTypeCode = QStringLiteral("05");
    const QString path = MakeGray16(QStringLiteral("Pano_0001.dcm"), 8, 8);
    ASSERT_TRUE(img.LoadImageFile(path, QString()));
    // With intra_fix_value on, an image of type 05 gets the fixed window 128 / 256 whatever its
    // pixels hold.
    EXPECT_EQ(img.m_nDefaultWindowCenter, 128);
    EXPECT_EQ(img.m_nDefaultWindowWidth, 256);
    EXPECT_FALSE(img.HasMultiLayerFile());
    // The companion's name keeps the part up to the underscore: Pano_0001.dcm goes with
    // Pano_Multi-Layer.raw. An empty file will do, and the same object answers differently once it
    // exists, so the check is made at each call.
    QFile companion(Path(QStringLiteral("Pano_Multi-Layer.raw")));
    ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
    companion.close();
    EXPECT_TRUE(img.HasMultiLayerFile());
}

TEST_F(FileLoadTest, EnsureLoadedBringsAReleasedImageBack) {
    const QString path = MakeGray16(QStringLiteral("ens.dcm"), 8, 8);
    CMedImage img;
    // An object that has never loaded anything has no file to go back to, so this must fail.
    EXPECT_FALSE(img.EnsureImageLoaded());
    ASSERT_TRUE(img.LoadImageFile(path, QString()));
    // Releasing drops the image but leaves the object able to find its file, which the next
    // EnsureImageLoaded depends on.
    img.ReleaseImage(false);
    EXPECT_FALSE(ik::ImageIsValid(img.m_hImage));
    EXPECT_TRUE(img.EnsureImageLoaded());
    EXPECT_TRUE(ik::ImageIsValid(img.m_hImage));
}

TEST_F(FileLoadTest, ThumbnailsAndJpegCopies) {
    const QString path = MakeGray16(QStringLiteral("th.dcm"), 160, 100);
    const QString thumb = Path(QStringLiteral("th_small.jpg"));
    CMedImage img;
    ASSERT_TRUE(img.SaveThumbnailFile(path, thumb));
    // The thumbnail is made without leaving an image in the object.
    EXPECT_FALSE(ik::ImageIsValid(img.m_hImage));
    QImage t(thumb);
    // Thumbnails are 80 high and keep their proportions: 160 x 100 becomes 160 * 80 / 100 = 128
    // wide.
    EXPECT_EQ(t.height(), 80);
    EXPECT_EQ(t.width(), 128);
    CMedImage copy;
    // With empty target names the JPEG copy is named after the source and put beside it. Unlike
    // SaveThumbnailFile, this call leaves the reduced image in the object.
    ASSERT_TRUE(copy.SaveJpegCopyAndThumbnail(path, QString(), false, QString()));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("th.jpg"))));
    int w = 0, h = 0;
    ik::ImageInfo(copy.m_hImage, &w, &h, nullptr);
    EXPECT_EQ(h, 80);

    const QString jpg = MakeRaster(QStringLiteral("turn.jpg"), 30, 20, true);
    // Operation 1 swaps the sides of the 30 x 20 picture and writes the result over the file
    // itself.
    ASSERT_TRUE(CMedImage::TransformImageFile(&img, jpg, 1));
    EXPECT_EQ(QImage(jpg).width(), 20);
    EXPECT_EQ(img.m_nLastResult, 0);
}

TEST_F(FileLoadTest, MalformedCorpusNeverCrashesTheLoader) {
    // Truncations and byte flips of valid files, headers with absurd sizes, and plain noise.
    QList<QByteArray> seeds;
    for (const QString& p : {MakeGray16(QStringLiteral("seed16.dcm"), 16, 8), MakeImg2Dcm(QStringLiteral("seed8.dcm")),
                             MakeImg2Dcm(QStringLiteral("seedc.dcm"), {}, true), MakeRaster(QStringLiteral("seed.jpg"), 16, 8, true),
                             MakeRaster(QStringLiteral("seed.bmp"), 16, 8, false)}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        seeds << f.readAll();
    }
    // A fixed seed gives the same corpus on every run, so a failing file number can be reproduced.
    QRandomGenerator rng(1234);
    QList<QByteArray> corpus;
    for (const QByteArray& s : seeds) {
        // 132 is the preamble plus the DICM mark, and 131 cuts into the mark. left() returns the
        // whole array when the cut lies beyond its end, so a short seed may also enter unchanged.
        for (int cut : {0, 4, 131, 132, 200, int(s.size()) / 2, int(s.size()) - 1}) corpus << s.left(cut);
        for (int i = 0; i < 20; ++i) {
            QByteArray m = s;
            // At most four bytes change: two draws may hit the same position, and a drawn value
            // may equal the old one.
            for (int k = 0; k < 4; ++k) m[int(rng.bounded(m.size()))] = char(rng.bounded(256));
            corpus << m;
        }
    }
    // Rows and Columns claiming a huge image over a tiny pixel element.
    {
        CMedImage img;
        const QString p = MakeGray16(QStringLiteral("huge.dcm"), 4, 4, QStringLiteral("ds.Rows=65535; ds.Columns=65535"));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        corpus << f.readAll();
    }
    corpus << QByteArray(128, '\0') + "DICM" + QByteArray::fromHex("02001000554900FF") + QByteArray(64, 'A');
    // Files that must be refused, with the reason the log gives.
    struct Refused {
        QString path;
        QString reason;
    };
    std::vector<Refused> refused;
    {
        // A JPEG baseline stream cut short, with a TEM marker behind its SOI: DCMTK's own search for the
        // frame header stands still on that marker for ever (its decompressor hangs on this file).
        dcmfix::Fixture gray8;
        gray8.bitsAllocated = 8;
        gray8.bitsStored = 8;
        gray8.values = QStringLiteral("(x * 7 + y * 3) % 256");
        const QString plain = Path(QStringLiteral("jpeg_plain.dcm"));
        const QString baseline = Path(QStringLiteral("jpeg_baseline.dcm"));
        const QString tem = Path(QStringLiteral("jpeg_tem.dcm"));
        ASSERT_EQ(dcmfix::Write(plain, gray8), QString());
        const ToolResult r = RunTool(QStringLiteral("dcmcjpeg"), {QStringLiteral("+eb"), plain, baseline});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        // The edit keeps the first two bytes, inserts FF 01 and goes on with bytes 2 to 47, 50
        // bytes in all. The inserted marker therefore sits at byte 2, as the expected reason says.
        ASSERT_EQ(dcmfix::Reencapsulate(baseline, tem, 1, false, QStringLiteral("b=b[:2]+b'\\xff\\x01'+b[2:48]")),
                  QString());
        refused.push_back({tem, QStringLiteral("IG Error -7 detail: the JPEG stream of frame 1 is undecodable: "
                                               "marker FF01 at byte 2 of the JPEG stream is not allowed before its "
                                               "frame header")});
        // The same stream whole loads.
        CMedImage img;
        // Shows that the refusal comes from the edit and not from the compression or the fixture.
        EXPECT_TRUE(img.LoadImageFile(baseline, QString()));
        EXPECT_EQ(img.m_nWidth, gray8.cols);
    }
    {
        // Compressed frames whose headers make the decoder set up far more than the file holds: JPEG 2000
        // codestreams whose SIZ segment asks OpenJPEG for thousands of tiles before any check (a picture
        // far wider than the dataset's, cut into small tiles; the dataset's own size cut into single
        // pixels), and frames within the limit as stored that the decoder would hold in wider samples
        // (32-bit JPEG 2000 samples in one tile, 16-bit coefficients of a progressive JPEG). Rows and
        // Columns agree with the edited headers where a size is given.
        struct Edited {
            const char* name;
            int bits, rows, cols;
            const char* compress;  // "j2k", or the dcmcjpeg option
            const char* edit;
            // Zero leaves the dataset's own Rows and Columns alone; otherwise dcmodify writes
            // these values after the stream has been edited.
            int newRows, newCols;
            QString reason;
        };
        // In the SIZ segment, counted from its marker at i, the picture's width and height are at
        // i+6 and i+10, the tile's at i+22 and i+26. j2k_wide gives 327696 / 16 = 20481 tiles,
        // j2k_tiles 128 * 64 = 8192. j2k_vast would need 16384 * 16384 * 2 bytes = 512 MB as
        // stored, just within the limit, but 1024 MB in 4-byte samples. In the progressive JPEG,
        // height and width are at i+5 and i+7; 20000 * 20000 * 2 bytes are 763 MB.
        const Edited edits[] = {
            {"j2k_wide.dcm", 16, 8, 16, "j2k",
             "i=b.find(b'\\xff\\x51'); b=b[:i+6]+(327696).to_bytes(4,'big')+b[i+10:i+22]+(16).to_bytes(4,'big')+"
             "(8).to_bytes(4,'big')+b[i+30:]",
             0, 0,
             QStringLiteral("IG Error -6 detail: JPEG 2000 frame 1 holds 327696 x 8 pixels of 1 samples, the dataset "
                            "gives 16 x 8 pixels of 1")},
            {"j2k_tiles.dcm", 16, 64, 128, "j2k",
             "i=b.find(b'\\xff\\x51'); b=b[:i+22]+(1).to_bytes(4,'big')+(1).to_bytes(4,'big')+b[i+30:]", 0, 0,
             QStringLiteral("IG Error -6 detail: JPEG 2000 frame 1 is cut into 8192 tiles, more than the 4096 that are "
                            "read")},
            {"j2k_vast.dcm", 16, 24, 40, "j2k",
             "i=b.find(b'\\xff\\x51'); n=(16384).to_bytes(4,'big'); b=b[:i+6]+n+n+b[i+14:i+22]+n+n+b[i+30:]", 16384,
             16384,
             QStringLiteral("IG Error -6 detail: the frame of 16384 x 16384 pixels of 4 bytes needs 1024 MB, more than "
                            "the 512 MB a frame may have")},
            {"jpeg_progressive_vast.dcm", 8, 24, 40, "+ep",
             "i=b.find(b'\\xff\\xc2'); b=b[:i+5]+(20000).to_bytes(2,'big')+(20000).to_bytes(2,'big')+b[i+9:]", 20000,
             20000,
             QStringLiteral("IG Error -6 detail: the frame of 20000 x 20000 pixels of 2 bytes needs 763 MB, more than "
                            "the 512 MB a frame may have")},
        };
        for (const Edited& c : edits) {
            dcmfix::Fixture f;
            f.bitsAllocated = f.bitsStored = c.bits;
            if (c.bits == 8) f.values = QStringLiteral("(x * 7 + y * 3) % 256");
            f.rows = c.rows;
            f.cols = c.cols;
            const QString plain = Path(QString::fromLatin1(c.name) + QStringLiteral(".plain"));
            const QString packed = Path(QString::fromLatin1(c.name) + QStringLiteral(".packed"));
            ASSERT_EQ(dcmfix::Write(plain, f), QString());
            if (QLatin1String(c.compress) == QLatin1String("j2k")) {
                ASSERT_EQ(dcmfix::ToJpeg2000(plain, packed, false), QString());
            } else {
                const ToolResult r =
                    RunTool(QStringLiteral("dcmcjpeg"), {QString::fromLatin1(c.compress), plain, packed});
                ASSERT_EQ(r.code, 0) << r.out.toStdString();
            }
            const QString bad = Path(QString::fromLatin1(c.name));
            ASSERT_EQ(dcmfix::Reencapsulate(packed, bad, 1, false, QString::fromLatin1(c.edit)), QString());
            // Rows and Columns follow the edited header so that the frame's size is what gets
            // refused, not a disagreement with the dataset as in j2k_wide. The -nb option keeps
            // dcmodify from leaving a backup file.
            if (c.newRows) {
                const ToolResult r = RunTool(QStringLiteral("dcmodify"),
                                             {QStringLiteral("-nb"), QStringLiteral("-m"),
                                              QStringLiteral("(0028,0010)=%1").arg(c.newRows), QStringLiteral("-m"),
                                              QStringLiteral("(0028,0011)=%1").arg(c.newCols), bad});
                ASSERT_EQ(r.code, 0) << r.out.toStdString();
            }
            refused.push_back({bad, c.reason});
        }
    }
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.path.toStdString());
        tz::ClearRecordedMessageBoxes();
        CMedImage img;
        img.m_strLogPath = c.path + QStringLiteral(".log");
        {
            // Starting with an empty log means that the reason found below was written by this
            // load.
            QFile log(img.m_strLogPath);
            ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        }
        EXPECT_FALSE(img.LoadImageFile(c.path, QString()));
        EXPECT_FALSE(img.m_bLoaded);
        // The whole text is compared: the count is 1 although the object is fresh, and the path
        // follows the equals sign directly. The detailed reason goes to the log only.
        EXPECT_EQ(img.m_strMessage, QStringLiteral("ErrCnt = 1\r\nThe image file cannot be loaded=") + c.path);
        EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
        const QString log = ReadLog(img.m_strLogPath);
        EXPECT_TRUE(log.contains(c.reason)) << log.toStdString();
        QFile f(c.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The refused files join the corpus, so they are also tried under a .jpg name and through
        // the quick loader.
        corpus << f.readAll();
    }
    int n = 0;
    for (const QByteArray& bytes : corpus) {
        // Each of the 142 byte arrays (5 seeds with 7 cuts and 20 changed copies each, 2 single
        // files, 5 refused ones) is tried under both extensions, which makes 284 files.
        for (const char* ext : {"dcm", "jpg"}) {
            const QString p = Path(QStringLiteral("m%1.%2").arg(n++).arg(QLatin1String(ext)));
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            CMedImage img;
            const bool ok = img.LoadImageFile(p, QString());
            if (ok) {
                // Damaged files may load or fail. A load that reports success has to come with a
                // usable image, though; for the quick loader it is enough that it returns.
                EXPECT_TRUE(ik::ImageIsValid(img.m_hImage));
                EXPECT_GT(img.m_nWidth, 0);
            }
            CMedImage quick;
            quick.LoadImageFileQuick(p);
        }
    }
}

TEST_F(FileLoadTest, VastPictureInASmallFileIsRefused) {
    // A bitmap header claiming 8 x 16777222 pixels over a few bytes of data.
    const QByteArray bytes = QByteArray::fromBase64(
        "Qk0aAQAAAAAAAIoAAAB8AAAACAAAAAYAAAEBABgAAAAAAJAAAAAAAAAAAAAAAAAAAAAA/wAAAAAAAAD/AAD/AAAAAAAA/0JHUnMAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAYAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAADMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM2ZmZmZm"
        "ZmZmZmZmZmZmZmZmZmZmZmZmZpmZmZmZR0lGODlhmZn/////////////////");
    // The same bytes under both names: the refusal must not depend on the extension.
    for (const char* name : {"vast.bmp", "vast.dcm"}) {
        const QString p = Path(QString::fromLatin1(name));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        CMedImage img;
        EXPECT_FALSE(img.LoadImageFile(p, QString())) << name;
    }
}

TEST_F(FileLoadTest, HeadersClaimingHugeFramesAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each header describes a frame well above 512 MB: the bitmap's 16000 * 16000 * 3 bytes are
    // about 732 MB, the PGM's 30000 * 30000 * 2 about 1717 MB. tiff_named.jpg has TIFF content
    // under a JPEG name.
    std::vector<Case> cases = {
        {"rgb.tif", TiffClaiming(65535, 65535, 2, 3)},     // decoded through 32-bit RGBA: 16 GB
        {"gray.tif", TiffClaiming(65535, 65535, 1, 1)},    // 4 GB of 8-bit gray
        {"tiff_named.jpg", TiffClaiming(65535, 65535, 2, 3)},
        {"big.png", PngClaiming(100000, 100000)},
        {"big.jpg", JpegClaiming(60000, 60000)},
        {"big.bmp", BmpClaiming(16000, 16000)},
        {"big.gif", GifClaiming(65535, 65535)},
        {"big.pgm", QByteArray("P5\n30000 30000\n65535\n") + QByteArray(16, '\0')},
    };
    {
        const QString p =
            MakeGray16(QStringLiteral("huge_src.dcm"), 4, 4, QStringLiteral("ds.Rows=65535; ds.Columns=65535"));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        cases.push_back({"huge.dcm", f.readAll()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the cases honest: the claimed size can come from the header alone, not from data
        // in the file.
        EXPECT_LT(c.bytes.size(), 1024);
        const QString path = Path(QString::fromLatin1(c.name));
        const QString log = Path(QString::fromLatin1(c.name) + QStringLiteral(".log"));
        for (const QString& p : {path, log}) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The log is created as well but stays empty, ready for the child to write to.
            if (p == path) f.write(c.bytes);
        }
        // No size is expected, as the load has to be refused; a picture that did load would come
        // back as code 2, or as 0 if it were empty.
        const ChildResult r = LoadInChild(path, log, 0, 0);
        ASSERT_TRUE(r.exited) << "the load died of signal " << r.signal;
        EXPECT_EQ(r.code, 1);
        const QString text = ReadLog(log);
        // Code 1 alone could be any refusal. The text shows that the size limit was the reason,
        // rather than a decoder giving up on the short data.
        EXPECT_TRUE(text.contains(QLatin1String("IG Error -6 detail: the frame of "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("more than the 512 MB a frame may have"))) << text.toStdString();
    }
}

TEST_F(FileLoadTest, LargeImagesUnderTheLimitStillLoad) {
    // 81 MB of gray through Qt and 36 MB of colour through libtiff's RGBA path, in the same 1 GB margin.
    QImage gray(9000, 9000, QImage::Format_Grayscale8);
    // Each row is filled with a single gray level that repeats every 256 rows.
    for (int y = 0; y < gray.height(); ++y) std::memset(gray.scanLine(y), y % 256, size_t(gray.width()));
    ASSERT_TRUE(gray.save(Path(QStringLiteral("large.png"))));
    QImage color(4000, 3000, QImage::Format_RGB888);
    color.fill(QColor(20, 140, 220));
    const ik::Handle h = ik::FromQImage(color);
    ASSERT_EQ(ik::SaveFile(h, Path(QStringLiteral("large.tif")), ik::kFormatTiff), 0);
    ik::ImageDelete(h);
    struct Case {
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{"large.png", 9000, 9000}, Case{"large.tif", 4000, 3000}}) {
        SCOPED_TRACE(c.name);
        // The size is passed this time, so code 0 means both that the load succeeded under the
        // limit and that the picture has its full width and height.
        const ChildResult r = LoadInChild(Path(QString::fromLatin1(c.name)), QString(), c.width, c.height);
        ASSERT_TRUE(r.exited) << "the load died of signal " << r.signal;
        EXPECT_EQ(r.code, 0);
    }
}
