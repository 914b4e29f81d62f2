// Painting takes its INI values from the settings snapshot: the file is loaded once for many draws, and once more
// after a change.
#include "DrawTestUtil.h"

#include "ImageSettings.h"
#include "IniFile.h"

#include <QPainter>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

struct Pane {
    QWidget window;
    CMedImage image;
    QImage target{320, 200, QImage::Format_RGB32};
};

bool WhiteIn(const QImage& img, const QRect& r)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixel(x, y) == qRgb(255, 255, 255))
                return true;
    return false;
}

} // namespace

class DrawSettings : public drawtest::HomeFixture {
protected:
    // Five panes, each with a dataset, its patient lines on a blue background and the overlay grid on.
    void MakePanes()
    {
        for (int i = 0; i < 5; ++i) {
            auto pane = std::make_unique<Pane>();
            pane->window.resize(320, 200);
            Load(pane->image, drawtest::Gray8(120, 80, 40 + 10 * i));
            pane->image.m_pWnd = &pane->window;
            pane->image.SetBackgroundColor(0x00FF0000);
            pane->image.m_bHasDataset = true;
            pane->image.m_Info.PatientID = QStringLiteral("P-%1").arg(i);
            pane->image.m_bShowOverlay = true;
            pane->image.m_bGrid = true;  // copied into the overlay at every paint
            panes.push_back(std::move(pane));
        }
    }
    void DrawAll(int times)
    {
        for (int t = 0; t < times; ++t)
            for (auto& pane : panes) {
                pane->target.fill(Qt::black);
                QPainter p(&pane->target);
                ASSERT_TRUE(pane->image.Draw(&p));
            }
    }
    // White letters of the first patient line (ID, else the name or date line moving up).
    bool AllShowTheId() const
    {
        for (const auto& pane : panes)
            if (!WhiteIn(pane->target, QRect(5, 5, 60, 14)))
                return false;
        return true;
    }
    bool NoneShowsTheId() const
    {
        for (const auto& pane : panes)
            if (WhiteIn(pane->target, QRect(5, 5, 60, 14)))
                return false;
        return true;
    }
    std::vector<std::unique_ptr<Pane>> panes;
};

TEST_F(DrawSettings, ManyDrawsLoadTheFileOnceAndOnceMoreAfterEachChange)
{
    Ini("[PATIENT_INFO]\r\nShowID=1\r\n[DISPLAY]\r\nGrid Gap=20\r\n");
    const auto start = tz::ImageSettings::FileLoads();
    const auto startReads = tz::IniFile::FileReads();
    MakePanes();
    DrawAll(4);
    EXPECT_LE(tz::ImageSettings::FileLoads(), start + 1);
    // Nothing else on the paint path reads an INI file either.
    EXPECT_LE(tz::IniFile::FileReads(), startReads + 1);
    EXPECT_TRUE(AllShowTheId());

    // A settings dialog's save: its write, then its reload.
    const auto beforeSave = tz::ImageSettings::FileLoads();
    const QString ini = home.filePath(QStringLiteral("ViriVedoza.ini"));
    for (const char* key : {"ShowID", "ShowName", "ShowStudyDate", "ShowStudyTime"})
        ASSERT_TRUE(WritePrivateProfileString("PATIENT_INFO", key, "0", ini));
    const auto readsAfterWrites = tz::IniFile::FileReads();
    tz::ImageSettings::Reload();
    DrawAll(4);
    EXPECT_EQ(tz::ImageSettings::FileLoads(), beforeSave + 1);
    EXPECT_EQ(tz::IniFile::FileReads(), readsAfterWrites + 1);
    EXPECT_TRUE(NoneShowsTheId());

    // An edit from outside the program: seen by its stat at the next draw, loaded once.
    const auto beforeEdit = tz::ImageSettings::FileLoads();
    const auto readsBeforeEdit = tz::IniFile::FileReads();
    Ini("[PATIENT_INFO]\r\nShowID=1\r\n[DISPLAY]\r\nGrid Gap=25\r\n");
    DrawAll(4);
    EXPECT_EQ(tz::ImageSettings::FileLoads(), beforeEdit + 1);
    EXPECT_EQ(tz::IniFile::FileReads(), readsBeforeEdit + 1);
    EXPECT_TRUE(AllShowTheId());
}

TEST_F(DrawSettings, DrawFollowsTheSnapshotItIsGiven)
{
    Ini("[PATIENT_INFO]\r\nShowID=1\r\n");
    MakePanes();
    Pane& pane = *panes.front();
    tz::ImageSettings hidden;
    hidden.infoText.showId = hidden.infoText.showName = false;
    hidden.infoText.showStudyDate = hidden.infoText.showStudyTime = false;
    hidden.grid.gap = 0; // centre lines only
    const auto loads = tz::ImageSettings::FileLoads();
    {
        QPainter p(&pane.target);
        ASSERT_TRUE(pane.image.Draw(&p, hidden));
    }
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads); // a given snapshot needs no file
    EXPECT_FALSE(WhiteIn(pane.target, QRect(5, 5, 60, 14)));
    // With gap 0 no black grid line crosses the left edge away from the centre.
    int blackRows = 0;
    for (int y = 0; y < 200; ++y)
        if (y != 100 && pane.target.pixel(1, y) == qRgb(0, 0, 0))
            ++blackRows;
    EXPECT_EQ(blackRows, 0);

    pane.target.fill(Qt::white);
    {
        QPainter p(&pane.target);
        ASSERT_TRUE(pane.image.Draw(&p)); // the current snapshot: ID shown, grid every 30 pixels
    }
    EXPECT_TRUE(WhiteIn(pane.target, QRect(5, 5, 60, 14)));
    EXPECT_EQ(pane.target.pixel(1, 130), qRgb(0, 0, 0));
}
