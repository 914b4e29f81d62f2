// A capture whose CaptureInfo.ini claims 16384 x 16384 samples beside a raw file of 64 bytes: the readers used to
// allocate the claimed size (1.9 GB in all) before looking at the file. They now refuse it with a reason that
// names the file and both sizes.
#include "CMedImage.h"
#include "CaptureInfoFile.h"
#include "MessageBox.h"
#include "RawCapture.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace {

const QString kFolder = QStringLiteral(TZ_SOURCE_DIR "/tests/acquisition_import2d/fixtures/claims-16384x16384");

}  // namespace

TEST(ClaimedCaptureSize, AFileShorterThanItsClaimIsRefusedBeforeAnythingOfThatSizeIsMade)
{
    const QString info = kFolder + QStringLiteral("/CaptureInfo.ini");
    const QString raw = kFolder + QStringLiteral("/panorama.raw");
    const QString section = capinfo::SectionName(capinfo::Section::TwoD, false);
    const int width = capinfo::ReadInt(info, section, QStringLiteral("Width"), 0);
    const int height = capinfo::ReadInt(info, section, QStringLiteral("Height"), 0);
    ASSERT_EQ(width, 16384);
    ASSERT_EQ(height, 16384);
    ASSERT_EQ(QFile(raw).size(), 64);

    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
    tz::ClearRecordedMessageBoxes();  // what earlier tests of this program left
    IMAGE_INFO record;
    record.ImageWidth = width;
    record.ImageHeight = height;
    CMedImage image;
    EXPECT_FALSE(image.LoadImageFromRaw(&record, raw, true));
    EXPECT_FALSE(image.m_bLoaded);
    EXPECT_TRUE(image.m_strMessage.startsWith(QLatin1String("ErrCode=1\n"))) << image.m_strMessage.toStdString();
    EXPECT_TRUE(image.m_strMessage.contains(raw) && image.m_strMessage.endsWith(QLatin1String("16384 x 16384: 64 bytes")))
        << image.m_strMessage.toStdString();
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    tz::SetMessageBoxRecording(false);

    // The other readers of the same file; a claim whose bytes no allocation could hold throws from the read.
    EXPECT_EQ(rawcap::GetRawMaxValue(raw, width, height), -1);
    EXPECT_TRUE(rawcap::GrayPictureFromRaw(raw, width, height).isNull());
    EXPECT_EQ(rawcap::GetRawMaxValue(raw, 1 << 20, 1 << 20), -1);
    EXPECT_TRUE(rawcap::GrayPictureFromRaw(raw, 1 << 20, 1 << 20).isNull());
    // A file that holds its claim is read as before.
    EXPECT_EQ(rawcap::GetRawMaxValue(raw, 4, 8), 0x4141);
}
