// A capture whose picture cannot be decoded, from the CAMERA button: the stand-in camera program delivers it and
// reports it through the channel; the import tells the user once, in its own "File Error" box that carries the image
// loader's reason, stores nothing and answers that the capture failed.
#include "CaptureProgramFixture.h"

#include <QDirIterator>
#include <QTemporaryDir>

namespace {

class CaptureLoadError : public CaptureProgramFixture {};

// A camera capture of one picture for chart P1 whose picture file holds no picture, made under `root`.
QString BrokenCameraCapture(const QString& root, const QString& name)
{
    const QString folder = QDir(root).filePath(name);
    QDir().mkpath(folder);
    const QString info = QDir(folder).filePath("CaptureInfo.ini");
    const std::vector<std::pair<QString, QString>> keys = {
        {"Patient Info/ChartNo", "P1"},      {"Patient Info/Name", "Cam Name"}, {"Patient Info/Sex", "F"},
        {"Patient Info/Age", "041Y"},        {"2D setting/Position", "03"},     {"Image Info = 00/Width", "64"},
        {"Image Info = 00/Height", "48"},    {"Image Info = 00/Position", "01"},
        {"Image Info = 00/SpacingX", "0.05"}, {"Image Info = 00/SpacingY", "0.05"}};
    for (const auto& [where, value] : keys) {
        const int slash = where.indexOf('/');
        tz::IniFile::WriteString(info, where.left(slash), where.mid(slash + 1), value);
    }
    imp::Write(QDir(folder).filePath("camera_0000.bmp"), QByteArray("BM") + QByteArray(60, '\x5a'));
    return folder;
}

QStringList StoredCameraFiles(const QString& store)
{
    QStringList files;
    QDirIterator it(QDir(store).filePath("P1"), {"*.dcm", "*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.contains("MULTI_2D"))
            files << f;
    }
    return files;
}

}  // namespace

TEST_F(CaptureLoadError, ABrokenCapturePictureGivesOneBoxWithTheLoadersReason)
{
    ASSERT_NO_FATAL_FAILURE(Open("TeskCamera.exe", {{"SUB_MODE(INTRA_ORAL,CAMERA)", "CAMERA"}}));
    QTemporaryDir made;
    BrokenCameraCapture(made.path(), "P1[20261216121230]");
    Option("CaptureFrom", made.path());
    Option("CaptureTo", incoming);
    Option("Send", "[IPC_MULTI_CAM_]");
    Option("AwaitMs", "120000");
    tz::ClearRecordedMessageBoxes();
    ASSERT_NO_FATAL_FAILURE(Click(kTbCamera));

    const QStringList answers = Answers();
    EXPECT_TRUE(answers.join('|').contains("[IPC_TESK_FAIL]")) << answers.join('|').toStdString();
    WaitViewJobs(e.view);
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
    EXPECT_TRUE(StoredCameraFiles(e.store.path()).isEmpty()) << StoredCameraFiles(e.store.path()).join('\n').toStdString();
    // The capture stays for the next run.
    EXPECT_TRUE(QFileInfo::exists(QDir(incoming).filePath("P1[20261216121230]/camera_0000.bmp")));
}
