/*
 * Writes small INI files into temporary folders and checks what tz::ImageSettings makes of them,
 * by two routes. FromFile parses the path it is given and serves the tests of defaults and values.
 * Current and Reload work on ViriVedoza.ini in the folder named by TESK_ZIRURE_HOME and share a
 * cached snapshot. FileLoads tells a cached answer from a fresh read, so the tests compare it
 * before and after a step instead of with fixed totals. The variable, the cache and the counter
 * belong to the whole process, so these tests must run one after another within it.
 */
#include "ImageSettings.h"

#include "AppConfig.h"
#include "Encoding.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using tz::ImageSettings;

namespace {

// Makes a fresh temporary folder the program folder for as long as the object lives. The
// destructor unsets the variable and does not bring back an earlier value, so after an inner Home
// ends the outer path must be set again by hand.
struct Home {
    QTemporaryDir dir;
    Home() { qputenv("TESK_ZIRURE_HOME", dir.path().toUtf8()); }
    ~Home() { qunsetenv("TESK_ZIRURE_HOME"); }
    QString Ini() const { return dir.filePath(QStringLiteral("ViriVedoza.ini")); }
    // Replaces the file in one step, as an editor saving it would.
    void Replace(const QByteArray& bytes) const
    {
        // QSaveFile writes a temporary file and renames it over the target at commit. A thread
        // reading meanwhile gets the old text or the new one, never a part, and the path ends up
        // on a new inode.
        QSaveFile f(Ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        ASSERT_TRUE(f.commit());
    }
    // Writes over the same file (same inode).
    void Overwrite(const QByteArray& bytes) const
    {
        // Truncating first leaves the file empty for a moment, so this is for steps where no other
        // thread reads. The destructor closes the file, so the bytes are written out when the
        // method returns.
        QFile f(Ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// The number of digits also sets the file size: Grid(123, 2) and Grid(456, 2) are equally long,
// Grid(11, 2) is one byte shorter. The change tests depend on that.
QByteArray Grid(int gap, int thickness)
{
    return QStringLiteral("[DISPLAY]\r\nGrid Gap=%1\r\nGrid Thickness=%2\r\n").arg(gap).arg(thickness).toLatin1();
}

// Every value as the single reads gave it for a file without the keys; numbers written out, not taken from the
// structs' own initialisers.
void ExpectDefaults(const ImageSettings& s)
{
    EXPECT_EQ(s.display.deviceMode, -1);
    EXPECT_EQ(s.display.panoramaDisplay, 85);
    // An optional keeps a missing zoom apart from any stored number, negative ones included.
    EXPECT_FALSE(s.display.oneShotCephZoom.has_value());
    EXPECT_FALSE(s.display.logoDisplay);
    EXPECT_FALSE(s.display.fastMouseWheel);
    EXPECT_EQ(s.display.sharpenLevel, 1);

    const tz::InfoTextSettings& t = s.infoText;
    EXPECT_EQ(t.infoTextSize, 12);
    // Joined into one condition, so a failure says that some flag is off but not which one.
    EXPECT_TRUE(t.showZoom && t.showWindowWidth && t.showWindowLevel && t.showId && t.showName && t.showStudyDate &&
                t.showStudyTime && t.showAge && t.showGeneratorValue);
    // showDap is off here while page.exportShowDap below is on: both come from the key ShowDap,
    // each with its own default.
    EXPECT_FALSE(t.showBirth || t.showHosName || t.showDoctor || t.showModality || t.showExposureTime || t.showDap);
    EXPECT_EQ(t.timeSeparation, QString());
    EXPECT_EQ(t.dateSeparation, QString());
    EXPECT_EQ(t.studyDateType, 0);
    EXPECT_EQ(t.hospitalFontSize, 45);

    const tz::PageSettings& p = s.page;
    EXPECT_EQ(p.dateSeparation, QString());
    EXPECT_TRUE(p.dateTakenCaption);
    EXPECT_EQ(p.studyDateType, 0);
    EXPECT_EQ(p.printFontSize, 45);
    EXPECT_EQ(p.hospitalNameGap, 0);
    EXPECT_FALSE(p.ruler);
    EXPECT_EQ(p.cephSpacingForPrint, QString());
    EXPECT_EQ(p.printLogoWidth, 160);
    EXPECT_EQ(p.viewLogoWidth, 160);
    EXPECT_EQ(p.patientInfoSize, 45);
    EXPECT_EQ(p.logoPos, QStringLiteral("right"));
    EXPECT_EQ(p.patientInfoPos, QStringLiteral("left"));
    EXPECT_TRUE(p.exportShowDap);

    EXPECT_EQ(s.save.setDpi, -1);
    EXPECT_TRUE(s.save.fileReadOnly);
    EXPECT_TRUE(s.save.fileHidden);

    const tz::LoadSettings& l = s.load;
    EXPECT_EQ(l.extendedZoomPixel, 0);
    EXPECT_EQ(l.printZoomArea, 0);
    EXPECT_EQ(l.intraFixValue, 0);
    EXPECT_EQ(l.intraWidth, 128);
    EXPECT_EQ(l.intraCenter, 256);
    EXPECT_FALSE(l.cameraChangeResolution || l.cameraSaveJpgImage || l.saveGifImage || l.ctChangeModality);
    EXPECT_EQ(l.cameraChangeWidth, 800);
    EXPECT_EQ(l.cameraChangeHeight, 600);
    EXPECT_EQ(l.ctModality, QStringLiteral("CT"));

    EXPECT_EQ(s.raw3d.earLodYCoordinate, 624);
    EXPECT_EQ(s.raw3d.earLodGap, 1);

    // With the key missing the two answers fall back to different languages: the index to USA, the
    // character set to KOREA. A single shared default would break one of them.
    EXPECT_FALSE(s.language.value.has_value());
    EXPECT_EQ(s.language.Index(), 2);                                          // "USA"
    EXPECT_EQ(s.language.DicomCharacterSet(), QStringLiteral("\\ISO 2022 IR 149")); // "KOREA"

    EXPECT_EQ(s.grid.gap, 30);
    EXPECT_EQ(s.grid.thickness, 1);

    EXPECT_TRUE(s.browser.showThumbnailDate);
    EXPECT_FALSE(s.browser.useIntraoralNumber);
    EXPECT_EQ(s.browser.ctWheelSlice, 1);
    EXPECT_TRUE(s.browser.thumbDelete);
    EXPECT_TRUE(s.browser.OrderNewestFirst());
    EXPECT_FALSE(s.browser.ImageListByDate());
    EXPECT_EQ(s.browser.patientListTextSize, 0);
    EXPECT_EQ(s.browser.trdSendPopupMenu, 0);
    EXPECT_EQ(s.browser.sendFlag, 0);
    // 1023 is 1024 - 1, so the low ten bits are all set when TABMODE is missing.
    EXPECT_EQ(s.viewer.TabModeBits(), 1023);
}

} // namespace

TEST(ImageSettings, MissingKeysGiveTheDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ViriVedoza.ini"));
    // Four ways of having no value: no file, an empty file, sections without known keys, and a key
    // above the first section header together with a commented-out one. Grid Gap=5 belongs to no
    // section, so the gap must stay 30.
    for (const char* text : {static_cast<const char*>(nullptr), "", "[DISPLAY]\r\nOther=1\r\n[PATIENT_INFO]\r\n",
                             "Grid Gap=5\r\n[LOCAL]\r\n; LANGUAGE(KOREA,JAPAN,USA,RUSSIA)=JAPAN\r\n"}) {
        QFile::remove(path);
        if (text) {
            // The file object ends with this block, so its bytes are flushed and closed before
            // FromFile opens the path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        SCOPED_TRACE(text ? text : "(no file)");
        ExpectDefaults(ImageSettings::FromFile(path));
    }
}

TEST(ImageSettings, ValuesOfATableOfFiles)
{
    // The content is bytes, not text, so that one case can hold UTF-16. The check is a
    // std::function because one of the lambdas captures a variable.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<void(const ImageSettings&)> check;
    };
    // 40 characters more than the 260 that a value keeps. One check holds a reference to it, so it
    // must outlive the table.
    const QString longText(300, QLatin1Char('x'));
    const std::vector<Case> cases = {
        {"odd key names",
         "[LOCAL]\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=JAPAN\r\nMODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=V-LUMA_ALL\r\n"
         "[SETTING]\r\nSharpen level(1,2,3)=3\r\nSave Gif Image=1\r\nMouseWheelEvent=1\r\n"
         "[PATIENT_INFO]\r\nDateTaken=0\r\nDateTaken=1=0\r\n",
         [](const ImageSettings& s) {
             EXPECT_EQ(s.language.value, QStringLiteral("JAPAN"));
             // The index is the place in the list inside the key name, counted from 0: KOREA 0,
             // JAPAN 1, USA 2.
             EXPECT_EQ(s.language.Index(), 1);
             EXPECT_EQ(s.language.DicomCharacterSet(),
                       QStringLiteral("ISO 2022 IR 87\\ISO 2022 IR 159\\ISO 2022 IR 13\\ISO_IR 13"));
             // The value need not be one of the six names listed in the key: this word is none of
             // them and still has its own number.
             EXPECT_EQ(s.display.deviceMode, 7);
             EXPECT_EQ(s.display.sharpenLevel, 3);
             EXPECT_TRUE(s.display.fastMouseWheel);
             EXPECT_TRUE(s.load.saveGifImage);
             EXPECT_TRUE(s.page.dateTakenCaption); // "DateTaken=1" names no key a line can hold
         }},
        {"leading digits, case, spaces and first match",
         "[display]\r\ngrid gap=12px\r\n  Grid Thickness =  3 \r\nGRID GAP=99\r\nInfo Text Size=0x10\r\n"
         "PANORAMA_DISPLAY=70%\r\nONESHOTCEP_ZOOM=\r\nintra_fix_value=1abc\r\nintra_width=-40\r\n"
         "[DISPLAY]\r\nLogoDisplay=1\r\n[save]\r\nSetDPI=300 dpi\r\nRuler=abc\r\n[3d]\r\nEarLodGap=+4\r\n",
         [](const ImageSettings& s) {
             // Section and key names match in any case, and the first match wins: "12px" gives 12
             // and the later GRID GAP=99 is ignored.
             EXPECT_EQ(s.grid.gap, 12);
             // Spaces before the key and around the value are dropped.
             EXPECT_EQ(s.grid.thickness, 3);
             // The prefix 0x makes the number hexadecimal, 0x10 = 16. A decimal reading would stop
             // at the x and give 0.
             EXPECT_EQ(s.infoText.infoTextSize, 16);
             EXPECT_EQ(s.display.panoramaDisplay, 70);
             EXPECT_FALSE(s.display.oneShotCephZoom.has_value()); // empty reads as missing
             // Without the prefix, letters end the number even where they are hexadecimal digits:
             // "1abc" is 1.
             EXPECT_EQ(s.load.intraFixValue, 1);
             EXPECT_EQ(s.load.intraWidth, -40);
             EXPECT_FALSE(s.display.logoDisplay); // a repeated section is never read
             EXPECT_EQ(s.save.setDpi, 300);
             EXPECT_FALSE(s.page.ruler); // no digits: 0
             EXPECT_EQ(s.raw3d.earLodGap, 4);
             // Defaults apply key by key: the section is there and EarLodGap is read, yet this
             // missing key still gives 624.
             EXPECT_EQ(s.raw3d.earLodYCoordinate, 624);
         }},
        {"quotes, lower-cased positions and the two ShowDap defaults",
         "[Dicom_Print]\r\nLogoPos=\"Center\"\r\nPatientInfoPos=RIGHT\r\nPrint_LogoWidth=200\r\nView_LogoWidth=90\r\n"
         "[Dicom_CT]\r\nChangeModality=1\r\nModality='MR'\r\n[PATIENT_INFO]\r\nShowDap=\r\nShowID=0\r\n"
         "DateSeparation=/\r\nTimeSeparation=" + longText.toLatin1() + "\r\nStudyDateType=4\r\n"
         "[DISPLAY]\r\nONESHOTCEP_ZOOM=-20\r\n[SETTING]\r\nFileHidden=0\r\nFontSize=30\r\n"
         "ChangeCephPixelspacingWhenPrint=0.1\r\n[PRINT]\r\nFontSize=50\r\n",
         [&longText](const ImageSettings& s) {
             // Enclosing quotes are removed and the word is lower-cased, so code comparing
             // positions needs to know only one spelling.
             EXPECT_EQ(s.page.logoPos, QStringLiteral("center"));
             EXPECT_EQ(s.page.patientInfoPos, QStringLiteral("right"));
             EXPECT_EQ(s.page.printLogoWidth, 200);
             EXPECT_EQ(s.page.viewLogoWidth, 90);
             EXPECT_TRUE(s.load.ctChangeModality);
             EXPECT_EQ(s.load.ctModality, QStringLiteral("MR"));
             // An empty ShowDap reads as missing, so each of its two readers falls back to its own
             // default and they disagree.
             EXPECT_FALSE(s.infoText.showDap);
             EXPECT_TRUE(s.page.exportShowDap);
             EXPECT_FALSE(s.infoText.showId);
             EXPECT_EQ(s.infoText.dateSeparation, QStringLiteral("/"));
             // One DateSeparation line feeds both the info text and the page, and StudyDateType
             // does the same below.
             EXPECT_EQ(s.page.dateSeparation, QStringLiteral("/"));
             // A value is cut to its first 260 characters, here 260 of 300.
             EXPECT_EQ(s.infoText.timeSeparation, longText.left(260));
             EXPECT_EQ(s.infoText.studyDateType, 4);
             EXPECT_EQ(s.page.studyDateType, 4);
             EXPECT_EQ(s.display.oneShotCephZoom, -20);
             // FileReadOnly is not in the file, so turning FileHidden off must leave it at its
             // default.
             EXPECT_TRUE(s.save.fileReadOnly);
             EXPECT_FALSE(s.save.fileHidden);
             // FontSize stands in two sections: [SETTING] gives 30 for this field, [PRINT] gives
             // 50 for the print size. Mixing up the sections would swap them.
             EXPECT_EQ(s.infoText.hospitalFontSize, 30);
             EXPECT_EQ(s.page.printFontSize, 50);
             // Kept as text, so the digits come back just as they were written.
             EXPECT_EQ(s.page.cephSpacingForPrint, QStringLiteral("0.1"));
         }},
        {"UTF-16 file",
         QByteArray("\xFF\xFE") +
             tz::ToUtf16LeBytes(QStringLiteral("[LOCAL]\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=KOREA\r\n[Dicom_CT]\r\n"
                                               "Modality=한글\r\n[CAMERA]\r\nChangeResolution=1\r\nChangeWidth=1024\r\n"
                                               "[DISPLAY]\r\nGrid Gap=15\r\n")),
         [](const ImageSettings& s) {
             // The bytes FF FE at the start mark the file as UTF-16, so the section and key names
             // have to be decoded before they can match.
             EXPECT_EQ(s.language.Index(), 0);
             EXPECT_EQ(s.language.DicomCharacterSet(), QStringLiteral("\\ISO 2022 IR 149"));
             EXPECT_EQ(s.load.ctModality, QStringLiteral("한글"));
             // Modality is read on its own, whether or not ChangeModality is present.
             EXPECT_FALSE(s.load.ctChangeModality);
             EXPECT_TRUE(s.load.cameraChangeResolution);
             EXPECT_EQ(s.load.cameraChangeWidth, 1024);
             EXPECT_EQ(s.load.cameraChangeHeight, 600);
             EXPECT_EQ(s.grid.gap, 15);
         }},
        {"language value present but empty or unknown",
         "[LOCAL]\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=\r\n",
         [](const ImageSettings& s) {
             // Comparing with a QString also demands that the optional holds one. So an empty
             // language is kept apart from a missing one, unlike the empty zoom above, which reads
             // as missing.
             EXPECT_EQ(s.language.value, QString());
             EXPECT_EQ(s.language.Index(), 0);                                      // not the missing key's "USA"
             EXPECT_EQ(s.language.DicomCharacterSet(), QStringLiteral("ISO 2022 IR 6")); // not "KOREA"
         }},
        {"the browser's order words and tab bits",
         "[SETTING]\r\norderby=asc\r\nThumbDelete=0\r\nct_wheel_slice=0\r\n[DISPLAY]\r\n"
         "ImageListOrder(NORMAL,DATE)=DATE\r\nShowThumbnailDate=0\r\n[LOCAL]\r\nTABMODE=24 tabs\r\n",
         [](const ImageSettings& s) {
             EXPECT_FALSE(s.browser.OrderNewestFirst());
             EXPECT_TRUE(s.browser.ImageListByDate());
             EXPECT_FALSE(s.browser.thumbDelete);
             // A stored 0 is taken as it stands and not raised to the default 1.
             EXPECT_EQ(s.browser.ctWheelSlice, 0);
             EXPECT_FALSE(s.browser.showThumbnailDate);
             EXPECT_EQ(s.viewer.TabModeBits(), 24);  // leading digits, as the number was always read
             // 24 is 16 + 8, which turns on tabs 5 and 6. In the next case 8 alone is enough for
             // tab 5.
             EXPECT_TRUE(s.viewer.IsTabEnabled(5));
             EXPECT_TRUE(s.viewer.IsTabEnabled(6));
             EXPECT_FALSE(s.viewer.IsTabEnabled(2));
         }},
        {"an order word that is no direction, and bits above the sixteenth",
         "[SETTING]\r\norderby=DESC; drop table image\r\n[DISPLAY]\r\nImageListOrder(NORMAL,DATE)=date\r\n"
         "[LOCAL]\r\nTABMODE=65544\r\n",
         [](const ImageSettings& s) {
             // The word is reduced to a bool, so whatever follows it in the file goes no further
             // through this method.
             EXPECT_TRUE(s.browser.OrderNewestFirst());   // anything but ASC is DESC
             EXPECT_FALSE(s.browser.ImageListByDate());   // only the exact word
             EXPECT_EQ(s.viewer.TabModeBits(), 8);        // 65536 + 8: the low 16 bits
             EXPECT_TRUE(s.viewer.IsTabEnabled(5));
             EXPECT_FALSE(s.viewer.IsTabEnabled(2));
         }},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, so it must not contain a slash: that would point
        // into a folder nobody made.
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Without the close the text could still sit in the buffer when FromFile reads the path.
        f.close();
        const ImageSettings s = ImageSettings::FromFile(path);
        c.check(s);
        // Same language answers as the per-file functions the snapshot replaces.
        EXPECT_EQ(s.language.Index(), GetLanguageIndex(path));
    }
}

TEST(ImageSettings, CurrentLoadsOnceAndAgainOnlyWhenTheFileChanges)
{
    Home h;
    h.Replace(Grid(11, 2));
    // The counter runs on through the whole process, so only the difference means anything.
    const auto before = ImageSettings::FileLoads();
    // Holding this pointer keeps the snapshot alive, so no later one can get the same address and
    // the comparison below really means the same object.
    const auto first = ImageSettings::Current();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ImageSettings::Current().get(), first.get());
    EXPECT_EQ(ImageSettings::FileLoads(), before + 1);
    EXPECT_EQ(first->grid.gap, 11);

    // The steps run in order and each starts from the file the one before it left, so they cannot
    // be rearranged freely.
    struct Change {
        const char* what;
        std::function<void()> make;
        int gap;
    } changes[] = {
        {"written in place, longer", [&] { h.Overwrite(Grid(123, 2)); }, 123},
        {"written in place, same size, later time",
         [&] {
             // Size and inode stay as they were, so only the time can give the change away. It is
             // set five seconds ahead because two quick writes may get the same time stamp.
             h.Overwrite(Grid(456, 2));
             QFile f(h.Ini());
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
         },
         456},
        {"replaced by another file", [&] { h.Replace(Grid(7, 2)); }, 7},
        {"deleted", [&] { QFile::remove(h.Ini()); }, 30},
        {"created again", [&] { h.Replace(Grid(8, 2)); }, 8},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const auto loads = ImageSettings::FileLoads();
        c.make();
        EXPECT_EQ(ImageSettings::Current()->grid.gap, c.gap);
        // The second call must come from the cache, also after the deletion: a missing file counts
        // as one load and is then remembered.
        EXPECT_EQ(ImageSettings::Current()->grid.gap, c.gap);
        EXPECT_EQ(ImageSettings::FileLoads(), loads + 1);
    }
    // The snapshot handed out first never changed.
    EXPECT_EQ(first->grid.gap, 11);

    // Another program folder is another file.
    const auto loads = ImageSettings::FileLoads();
    {
        // Its end unsets the variable and removes its folder, while the folder of h stays in
        // place.
        Home other;
        other.Replace(Grid(41, 2));
        EXPECT_EQ(ImageSettings::Current()->grid.gap, 41);
    }
    qputenv("TESK_ZIRURE_HOME", h.dir.path().toUtf8());
    EXPECT_EQ(ImageSettings::Current()->grid.gap, 8);
    // One load for the other folder and one for coming back: the cache keeps the snapshot of one
    // path, not one for each path.
    EXPECT_EQ(ImageSettings::FileLoads(), loads + 2);
}

TEST(ImageSettings, ReloadAfterASaveTakesTheNewValuesAtOnce)
{
    Home h;
    h.Replace("[PATIENT_INFO]\r\nShowID=1\r\n");
    const auto held = ImageSettings::Current();
    ASSERT_TRUE(held->infoText.showId);
    const auto loads = ImageSettings::FileLoads();
    // What a settings dialog does: its writes, then one reload.
    ASSERT_TRUE(WritePrivateProfileString("PATIENT_INFO", "ShowID", "0", h.Ini()));
    // The file has no [DISPLAY] section yet, so this write must add the section as well as the
    // key.
    ASSERT_TRUE(WritePrivateProfileString("DISPLAY", "Grid Gap", "44", h.Ini()));
    const auto reloaded = ImageSettings::Reload();
    // The two writes load nothing themselves; the single load is the one Reload makes.
    EXPECT_EQ(ImageSettings::FileLoads(), loads + 1);
    EXPECT_FALSE(reloaded->infoText.showId);
    EXPECT_EQ(reloaded->grid.gap, 44);
    // The reload saw the file as it is now: using it does not load again.
    EXPECT_EQ(ImageSettings::Current().get(), reloaded.get());
    EXPECT_EQ(ImageSettings::FileLoads(), loads + 1);
    EXPECT_TRUE(held->infoText.showId);
}

TEST(ImageSettings, ReadersKeepAConsistentSnapshotWhileTheGuiThreadReloads)
{
    Home h;
    // Each file version holds one number in three keys; a snapshot mixing two versions would show it.
    auto version = [](int n) {
        // arg(n) replaces every %1, so one call puts the same number into all three keys.
        return QStringLiteral("[DISPLAY]\r\nGrid Gap=%1\r\nGrid Thickness=%1\r\nInfo Text Size=%1\r\n").arg(n).toLatin1();
    };
    // Replace and not Overwrite: a reader that met a truncated file would get the defaults 30, 1
    // and 12, which count as mixed.
    h.Replace(version(1));
    ImageSettings::Current();
    std::atomic<bool> stop{false};
    // Shared by all readers, hence atomic. The threads only count, and the verdict is given after
    // the join.
    std::atomic<int> mixed{0}, changedUnderHand{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // The pointer is held for the whole round, so a reload during the yield must not
                // alter what the second comparison sees.
                const auto s = ImageSettings::Current();
                const int gap = s->grid.gap;
                if (s->grid.thickness != gap || s->infoText.infoTextSize != gap)
                    ++mixed;
                std::this_thread::yield();
                if (s->grid.gap != gap || s->infoText.infoTextSize != gap)
                    ++changedUnderHand;
                ++reads;
            }
        });
    for (int n = 2; n <= 300; ++n) {
        h.Replace(version(n));
        if (n % 2 == 0)
            ImageSettings::Reload(); // the dialog path; odd versions are found by the readers' stat
    }
    // The writing may be over before the readers have done much. Waiting for 1000 rounds in total
    // makes the zero counts below mean something.
    while (reads < 1000)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(changedUnderHand.load(), 0);
    // The last version is even, so it went through Reload. This call also settles the cache before
    // the counter is read again.
    EXPECT_EQ(ImageSettings::Current()->grid.gap, 300);

    // Many threads asking while nothing changes load nothing.
    const auto loads = ImageSettings::FileLoads();
    // Four threads with 500 calls each make 2000 requests, none of which may touch the counter.
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                ImageSettings::Current();
        });
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(ImageSettings::FileLoads(), loads);
}
