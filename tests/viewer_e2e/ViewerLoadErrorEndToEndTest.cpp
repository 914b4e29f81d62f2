// A patient whose stored image no longer decodes: opening his page loads the others and tells the user once, with
// the image loader's reason for the one it could not read.
#include "ViewerE2ECommon.h"

#include <QFile>

TEST(ViewerLoadError, AnUndecodableStoredImageGivesOneBoxWithTheLoadersReason)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    const QString damaged = e.store.filePath("P1/io2.dcm");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    }
    RecordBoxes boxes;
    ASSERT_NE(e.OpenPatientPage("P1"), nullptr);

    const std::vector<tz::MessageBoxCall> shown = boxes.calls();
    ASSERT_EQ(shown.size(), 1u) << boxes.Texts().join("\n----\n").toStdString();
    EXPECT_TRUE(shown[0].text.startsWith("ErrCnt = ")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(GetMultiString(20, 71) + "=")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith("io2.dcm")) << shown[0].text.toStdString();

    // The other images are loaded and shown.
    QStringList loaded;
    for (CMedImage* image : e.grid->m_arrLoaded)
        loaded << QFileInfo(image->m_strFileName).fileName();
    EXPECT_EQ(loaded.size(), int(e.images.size()) - 1) << loaded.join(',').toStdString();
    EXPECT_FALSE(loaded.contains("io2.dcm"));
}
