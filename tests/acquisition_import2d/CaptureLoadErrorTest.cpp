// A capture whose picture cannot be decoded: the import tells the user once, in its own "File Error" box, and that
// box carries the image loader's reason; nothing is stored.
#include "ImportTestCommon.h"

#include <QDirIterator>

using imp::Import;

namespace {

// A camera capture of one picture for chart P1 whose picture file holds no picture.
QString BrokenCameraCapture(Import& t, const QString& name)
{
    const QString folder = t.Capture(name, {{"Patient Info/ChartNo", "P1"},
                                            {"Patient Info/Name", "Cam Name"},
                                            {"Patient Info/Sex", "F"},
                                            {"Patient Info/Age", "041Y"},
                                            {"2D setting/Position", "03"},
                                            {"Image Info = 00/Width", "64"},
                                            {"Image Info = 00/Height", "48"},
                                            {"Image Info = 00/Position", "01"},
                                            {"Image Info = 00/SpacingX", "0.05"},
                                            {"Image Info = 00/SpacingY", "0.05"}});
    imp::Write(QDir(folder).filePath("camera_0000.bmp"), QByteArray("BM") + QByteArray(60, '\x5a'));
    return folder;
}

QStringList StoredCameraFiles(Import& t)
{
    QStringList files;
    QDirIterator it(QDir(t.e.store.path()).filePath("P1"), {"*.dcm", "*.jpg"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.contains("MULTI_2D"))
            files << f;
    }
    return files;
}

}  // namespace

TEST_F(Import, ABrokenCapturePictureGivesOneBoxWithTheLoadersReason)
{
    const QString folder = BrokenCameraCapture(*this, "P1[20261216121230]");
    const QString picture = QDir(folder).filePath("camera_0000.bmp");
    tz::ClearRecordedMessageBoxes();
    SearchIncomeFolderForPanoCepIntraCamera(e.view);
    WaitIdle();

    const std::vector<tz::MessageBoxCall> boxes = tz::RecordedMessageBoxes();
    QStringList texts;
    for (const auto& b : boxes)
        texts << b.text;
    ASSERT_EQ(boxes.size(), 1u) << texts.join("\n----\n").toStdString();
    const QString& text = boxes[0].text;
    EXPECT_EQ(boxes[0].caption, QStringLiteral("File Error"));
    EXPECT_TRUE(text.startsWith(GetMultiString(19, 23))) << text.toStdString();
    // The loader's reason below the import's line: its error count and the file.
    const qsizetype reason = text.indexOf("ErrCnt = ");
    ASSERT_GT(reason, 0) << text.toStdString();
    EXPECT_TRUE(text.mid(reason).contains(GetMultiString(20, 71) + "=")) << text.toStdString();
    EXPECT_TRUE(text.mid(reason).endsWith("camera_0000.bmp")) << text.toStdString();
    EXPECT_TRUE(StoredCameraFiles(*this).isEmpty()) << StoredCameraFiles(*this).join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(picture));
}
