// A picture file of a few bytes whose PNG text chunk claims 1.48 GB: the PNG library allocates a chunk by its
// length field before it reads it, while reading the header, so the size check came too late.
#include "IkInternal.h"
#include "ImageKit.h"

#include <QFile>
#include <QImageReader>
#include <QString>
#include <gtest/gtest.h>

namespace {

QString LastErrorText() {
    ik::ErrorEntry e;
    return ik::ErrorGet(ik::ErrorCount() - 1, &e) ? e.text : QString();
}

// 87 bytes: a 1 x 1 gray PNG whose tEXt chunk after the header claims 0x58000000 bytes.
const QString kOverlongChunk = QStringLiteral(TZ_SOURCE_DIR "/tests/imagekit/fixtures/text-chunk-claims-1.48GB.png");

}  // namespace

TEST(OverlongPngChunk, IsRefusedBeforeThePngLibraryReadsIt) {
    ASSERT_EQ(QFile(kOverlongChunk).size(), 87);
    for (int reader = 0; reader < 2; ++reader) {
        SCOPED_TRACE(reader == 0 ? "kit loader" : "picture reader of the print logos");
        ik::ErrorClear();
        ik::Handle h = 0;
        const bool refused = reader == 0 ? ik::LoadFile(kOverlongChunk, 1, &h) != 0 : ik::ReadPicture(kOverlongChunk).isNull();
        EXPECT_TRUE(refused);
        EXPECT_EQ(h, 0u);
        EXPECT_TRUE(LastErrorText().contains(QLatin1String("the PNG chunk 74455874 at byte 33 claims 1476395008 bytes, "
                                                           "more than the 87 bytes the file has")))
            << LastErrorText().toStdString();
        ik::ErrorClear();
    }
}

TEST(OverlongPngChunk, QtsOwnLimitIsTheKits) {
    ik::ApplyImageAllocationLimit();
    EXPECT_EQ(QImageReader::allocationLimit(), int(ik::MaxFrameBytes() / (1024 * 1024)));
    ik::SetMaxFrameBytes(qint64(16) << 20);
    EXPECT_EQ(QImageReader::allocationLimit(), 16);
    ik::SetMaxFrameBytes(ik::kMaxFrameBytes);
    EXPECT_EQ(QImageReader::allocationLimit(), 512);
}
