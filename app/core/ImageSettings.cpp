/*
 * Reads the main INI file into an ImageSettings value and shares it between threads as an
 * immutable snapshot stored with the path and file stamp it came from. Current compares path and
 * stamp with the stored snapshot and returns it while they match; otherwise it takes the load
 * mutex, checks again and reads the file. Reload skips the comparison. Both end in LoadLocked,
 * which fills a new snapshot and swaps it into the slot, so a caller still holding the old one is
 * undisturbed. The small methods of the setting groups interpret stored text when asked, such as
 * the tab mask and the sort order.
 */
#include "ImageSettings.h"

#include "AppConfig.h"
#include "FileStamp.h"

#include "IniFile.h"

#include <QFile>
#include <QLocale>

#include <atomic>
#include <mutex>

namespace tz {

// An empty but present value is passed on as it is; only a missing key takes the fallback.
int LanguageSettings::Index() const
{
    return GetLanguageIndexFor(value.value_or(QStringLiteral("USA")));
}

QString LanguageSettings::DicomCharacterSet() const
{
    // The locale is asked on every call and is not part of the snapshot, so this answer can change
    // without a reload. It wins over the language stored in the file.
    if (QLocale().language() == QLocale::Thai)
        return QStringLiteral("ISO_IR 192");
    return GetDicomCharacterSetFor(value.value_or(QStringLiteral("KOREA")));
}

// The defaults given here repeat the member initialisers in the header, so that a
// default-constructed ImageSettings agrees with one read from an empty file. Change both together.
// Flags are read as numbers and compared with 0, so 2 or -1 turns a flag on just as 1 does.
ImageSettings ImageSettings::FromContents(const IniFile::Contents& ini)
{
    const QString display = QStringLiteral("DISPLAY"), pi = QStringLiteral("PATIENT_INFO"),
                  setting = QStringLiteral("SETTING"), save = QStringLiteral("SAVE"), dp = QStringLiteral("Dicom_Print");
    ImageSettings s;

    DisplaySettings& d = s.display;
    // The text is cut to 255 characters before the lookup; BrowserSettings::deviceModeText keeps
    // the same key's text uncut.
    d.deviceMode = GetDeviceModeFor(ini.String(QStringLiteral("LOCAL"), QString::fromLatin1(kModeKey)).left(255));
    d.panoramaDisplay = ini.Int(display, QStringLiteral("PANORAMA_DISPLAY"), 85);
    // An empty value reads as the default too.
    if (!ini.String(display, QStringLiteral("ONESHOTCEP_ZOOM")).isEmpty())
        d.oneShotCephZoom = ini.Int(display, QStringLiteral("ONESHOTCEP_ZOOM"), 0);
    d.logoDisplay = ini.Int(display, QStringLiteral("LogoDisplay"), 0) != 0;
    d.fastMouseWheel = ini.Int(setting, QStringLiteral("MouseWheelEvent"), 0) != 0;
    d.sharpenLevel = ini.Int(setting, QStringLiteral("Sharpen level(1,2,3)"), 1);

    InfoTextSettings& t = s.infoText;
    t.infoTextSize = ini.Int(display, QStringLiteral("Info Text Size"), 12);
    t.showZoom = ini.Int(pi, QStringLiteral("ShowZoom"), 1) != 0;
    t.showWindowWidth = ini.Int(pi, QStringLiteral("ShowWindowWidth"), 1) != 0;
    t.showWindowLevel = ini.Int(pi, QStringLiteral("ShowWindowLevel"), 1) != 0;
    t.showId = ini.Int(pi, QStringLiteral("ShowID"), 1) != 0;
    t.showName = ini.Int(pi, QStringLiteral("ShowName"), 1) != 0;
    t.showStudyDate = ini.Int(pi, QStringLiteral("ShowStudyDate"), 1) != 0;
    t.showStudyTime = ini.Int(pi, QStringLiteral("ShowStudyTime"), 1) != 0;
    // The two separators are cut to 260 characters here, while PageSettings takes the same
    // DateSeparation key at full length.
    t.timeSeparation = ini.String(pi, QStringLiteral("TimeSeparation")).left(260);
    t.dateSeparation = ini.String(pi, QStringLiteral("DateSeparation")).left(260);
    t.studyDateType = ini.Int(pi, QStringLiteral("StudyDateType"), 0);
    t.showAge = ini.Int(pi, QStringLiteral("ShowAge"), 1) != 0;
    t.showBirth = ini.Int(pi, QStringLiteral("ShowBirth"), 0) != 0;
    t.showGeneratorValue = ini.Int(pi, QStringLiteral("ShowGeneratorValue"), 1) != 0;
    t.hospitalFontSize = ini.Int(setting, QStringLiteral("FontSize"), 45);
    t.showHosName = ini.Int(pi, QStringLiteral("ShowHosName"), 0) != 0;
    t.showDoctor = ini.Int(pi, QStringLiteral("ShowDoctor"), 0) != 0;
    t.showModality = ini.Int(pi, QStringLiteral("ShowModality"), 0) != 0;
    t.showExposureTime = ini.Int(pi, QStringLiteral("ShowExposureTime"), 0) != 0;
    // The same key is read again for PageSettings with default 1. A file without ShowDap therefore
    // gives false here and true for the export band; a file that has the key gives both the same
    // answer.
    t.showDap = ini.Int(pi, QStringLiteral("ShowDap"), 0) != 0;

    PageSettings& p = s.page;
    p.dateSeparation = ini.String(pi, QStringLiteral("DateSeparation"));
    // The key name holds "=1": no line can match it, so the default decides, as it always has.
    p.dateTakenCaption = ini.String(pi, QStringLiteral("DateTaken=1"), QStringLiteral("1")) == QLatin1String("1");
    p.studyDateType = ini.Int(pi, QStringLiteral("StudyDateType"), 0);
    p.printFontSize = ini.Int(QStringLiteral("PRINT"), QStringLiteral("FontSize"), 45);
    p.hospitalNameGap = ini.Int(QStringLiteral("PRINT"), QStringLiteral("HospitalNameGap"), 0);
    p.ruler = ini.Int(save, QStringLiteral("Ruler"), 0) != 0;
    p.cephSpacingForPrint = ini.String(setting, QStringLiteral("ChangeCephPixelspacingWhenPrint"));
    p.printLogoWidth = ini.Int(dp, QStringLiteral("Print_LogoWidth"), 160);
    p.viewLogoWidth = ini.Int(dp, QStringLiteral("View_LogoWidth"), 160);
    p.patientInfoSize = ini.Int(dp, QStringLiteral("PatientInfoSize"), 45);
    // Lower case lets users of the value compare it with "right" or "left" directly, however the
    // file spells it.
    p.logoPos = ini.String(dp, QStringLiteral("LogoPos"), QStringLiteral("right")).toLower();
    p.patientInfoPos = ini.String(dp, QStringLiteral("PatientInfoPos"), QStringLiteral("left")).toLower();
    p.exportShowDap = ini.Int(pi, QStringLiteral("ShowDap"), 1) != 0;

    SaveSettings& v = s.save;
    v.setDpi = ini.Int(save, QStringLiteral("SetDPI"), -1);
    v.fileReadOnly = ini.Int(setting, QStringLiteral("FileReadOnly"), 1) != 0;
    v.fileHidden = ini.Int(setting, QStringLiteral("FileHidden"), 1) != 0;

    LoadSettings& l = s.load;
    const QString camera = QStringLiteral("CAMERA"), ct = QStringLiteral("Dicom_CT");
    l.extendedZoomPixel = ini.Int(save, QStringLiteral("ExtendedZoomPixel"), 0);
    l.printZoomArea = ini.Int(save, QStringLiteral("PrintZoomArea"), 0);
    l.intraFixValue = ini.Int(display, QStringLiteral("intra_fix_value"), 0);
    l.intraWidth = ini.Int(display, QStringLiteral("intra_width"), 128);
    l.intraCenter = ini.Int(display, QStringLiteral("intra_center"), 256);
    l.cameraChangeResolution = ini.Int(camera, QStringLiteral("ChangeResolution"), 0) != 0;
    l.cameraSaveJpgImage = ini.Int(camera, QStringLiteral("save_jpg_image"), 0) != 0;
    l.cameraChangeWidth = ini.Int(camera, QStringLiteral("ChangeWidth"), 800);
    l.cameraChangeHeight = ini.Int(camera, QStringLiteral("ChangeHeight"), 600);
    l.saveGifImage = ini.Int(setting, QStringLiteral("Save Gif Image"), 0) != 0;
    l.ctChangeModality = ini.Int(ct, QStringLiteral("ChangeModality"), 0) != 0;
    l.ctModality = ini.String(ct, QStringLiteral("Modality"), QStringLiteral("CT")).left(260);

    s.raw3d.earLodYCoordinate = ini.Int(QStringLiteral("3D"), QStringLiteral("EarLodYCoordinate"), 624);
    s.raw3d.earLodGap = ini.Int(QStringLiteral("3D"), QStringLiteral("EarLodGap"), 1);

    const QString local = QStringLiteral("LOCAL"), languageKey = QString::fromLatin1(kLanguageKey);
    // The optional stays empty when the key is missing, because the two methods of
    // LanguageSettings replace a missing value differently: Index with "USA", DicomCharacterSet
    // with "KOREA". Storing one default here would change one of them.
    if (ini.Contains(local, languageKey))
        s.language.value = ini.String(local, languageKey).left(259);

    ViewerSettings& vw = s.viewer;
    vw.wwlSensitivity = ini.Int(setting, QStringLiteral("WWLSensitivity"), 1);
    vw.continuousRuler = ini.Int(setting, QStringLiteral("ContinuousRuler"), 0) != 0;
    vw.multiLayerOption = ini.Int(setting, QStringLiteral("multilayer_option"), 2);
    vw.autoSharpenLevel = ini.Int(setting, QStringLiteral("AutoSharpenLevel"), 0);
    vw.useTwain = ini.Int(QStringLiteral("TWAIN"), QStringLiteral("UseTwain"), 0);
    const QString implant = QStringLiteral("Implant");
    vw.implantSizePoint = ini.String(implant, QStringLiteral("Size point"), QStringLiteral("6"));
    vw.implantRotationPoint = ini.String(implant, QStringLiteral("Rotation point"), QStringLiteral("15"));
    vw.tabMode = ini.String(local, QStringLiteral("TABMODE"), QStringLiteral("1023"));
    const QString consult = QStringLiteral("Consultation");
    vw.consultSensor = ini.Int(consult, QStringLiteral("Sensor"), 1) != 0;
    vw.consultCamera = ini.Int(consult, QStringLiteral("Camera"), 1) != 0;
    vw.consultPanoCeph = ini.Int(consult, QStringLiteral("PanoCeph"), 1) != 0;
    vw.consultPatientInfo = ini.Int(display, QStringLiteral("ConsultationPatientInfo(Sensor,Camera)"), 0);
    const QString mag = QStringLiteral("Overlay Mag");
    vw.magType = ini.Int(mag, QStringLiteral("Type"), 1);
    vw.magRatio = ini.String(mag, QStringLiteral("Ratio")).trimmed().toDouble();
    vw.magWidth = ini.Int(mag, QStringLiteral("Width"), 60);
    vw.magHeight = ini.Int(mag, QStringLiteral("Height"), 60);
    // Reads the three colour keys of one section and packs them with red in the lowest byte.
    const auto colour = [&ini](const QString& section) {
        const auto c = [&](const char* key, int def) {
            // Only the low 8 bits are kept, so a value out of range cannot spill into the
            // neighbouring colour: 256 becomes 0 and -1 becomes 255.
            return std::uint32_t(ini.Int(section, QString::fromLatin1(key), def)) & 0xFFu;
        };
        // With no keys in the section this is 0 | 255 << 8 | 0 = 0x00FF00, the green that the
        // header's initialisers also hold.
        return c("Red Color", 0) | (c("Green Color", 255) << 8) | (c("Blue Color", 0) << 16);
    };
    const QString font = QStringLiteral("Overlay Font"), line = QStringLiteral("Overlay Line"),
                  arrow = QStringLiteral("Overlay Arrow");
    vw.backgroundColor = colour(QStringLiteral("Background"));
    vw.fontColor = colour(font);
    vw.fontName = ini.String(font, QStringLiteral("Font Name"), QStringLiteral("Arial")).left(256);
    vw.fontSize = ini.Int(font, QStringLiteral("Font Size"), 10);
    vw.fontBold = ini.Int(font, QStringLiteral("Bold"), 0) != 0;
    vw.fontItalic = ini.Int(font, QStringLiteral("Italic"), 0) != 0;
    vw.lineColor = colour(line);
    vw.lineWidth = ini.Int(line, QStringLiteral("Width"), 2);
    vw.arrowSize = ini.Int(arrow, QStringLiteral("Size"), 20);
    vw.arrowAngle = ini.Int(arrow, QStringLiteral("Angle"), 20);

    BrowserSettings& b = s.browser;
    b.showThumbnailDate = ini.Int(display, QStringLiteral("ShowThumbnailDate"), 1) != 0;
    b.useIntraoralNumber = ini.Int(setting, QStringLiteral("useIntraoralnumber"), 0) != 0;
    b.ctWheelSlice = ini.Int(setting, QStringLiteral("ct_wheel_slice"), 1);
    b.thumbDelete = ini.Int(setting, QStringLiteral("ThumbDelete"), 1) != 0;
    b.orderBy = ini.String(setting, QStringLiteral("orderby"), QStringLiteral("DESC")).left(260);
    b.imageListOrder = ini.String(display, QStringLiteral("ImageListOrder(NORMAL,DATE)"), QStringLiteral("NORMAL"));
    b.patientListTextSize = ini.Int(display, QStringLiteral("PatientList Text Size"), 0);
    b.trdSendPopupMenu = ini.Int(QStringLiteral("FaceSendSet"), QStringLiteral("TrdSendPopupMenu"), 0);
    b.sendFlag = ini.Int(QStringLiteral("Dicom_Setting"), QStringLiteral("SendFlag"), 0);
    // Kept as text beside the number that DisplaySettings::deviceMode derives from the same key.
    b.deviceModeText = ini.String(local, QString::fromLatin1(kModeKey));

    s.grid.gap = ini.Int(display, QStringLiteral("Grid Gap"), 30);
    s.grid.thickness = ini.Int(display, QStringLiteral("Grid Thickness"), 1);
    return s;
}

// Tabs 0 and 1 have no bit in the mask, so no TABMODE value can hide them.
bool ViewerSettings::IsTabEnabled(int tab) const
{
    if (tab < 2)
        return true;
    // The limit of 17 is tested first and keeps the shift within the 16 bits of TabModeBits: tab 2
    // uses bit 0, tab 17 uses bit 15. The default 1023 has bits 0 to 9 set, which shows tabs 2 to
    // 11 and hides 12 to 17.
    return tab <= 17 && (TabModeBits() >> (tab - 2)) & 1;
}

// Parses by hand because QString::toInt would reject the whole text when something follows the
// digits: "1023abc" gives 1023 here, and a text without leading digits gives 0.
int ViewerSettings::TabModeBits() const
{
    // As the number was always read: leading blanks, an optional sign, then digits up to the first other character.
    const QString t = tabMode.trimmed();
    int i = 0;
    const bool negative = i < t.size() && t[i] == QLatin1Char('-');
    // One sign at most is skipped; a second one ends the number at once, so "--5" gives 0.
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        ++i;
    quint64 v = 0;
    // QChar::isDigit also accepts digits of other scripts, for which subtracting '0' would give a
    // wrong value; the test below 128 leaves only ASCII. Masking after each digit makes long
    // numbers wrap at 32 bits instead of overflowing: "4294967297" gives 1.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i)
        v = (v * 10 + quint64(t[i].unicode() - '0')) & 0xFFFFFFFFull;
    // Two's complement within 32 bits: "-1" becomes 0xFFFFFFFF, of which the low 16 bits are
    // 65535, so tabs 2 to 17 are all shown.
    if (negative)
        v = (~v + 1) & 0xFFFFFFFFull;
    return int(v & 0xFFFF);
}

// Only "ASC" gives false, with blanks around it and letter case ignored; an empty or misspelt word
// counts as newest first.
bool BrowserSettings::OrderNewestFirst() const
{
    return orderBy.trimmed().compare(QLatin1String("ASC"), Qt::CaseInsensitive) != 0;
}

bool BrowserSettings::ImageListByDate() const
{
    // Unlike the sort word above, this comparison is case-sensitive: "date" does not count as
    // "DATE".
    return imageListOrder.trimmed() == QLatin1String("DATE");
}

ImageSettings ImageSettings::FromFile(const QString& iniPath)
{
    return FromContents(IniFile::ReadAll(iniPath));
}

namespace {

using Stamp = tz::FileStamp;

// Values together with the path and stamp they were read under. LoadLocked fills it before
// publishing; after that it is reached only through pointers to const, which is why readers need
// no lock on the values.
struct Snapshot {
    ImageSettings values;
    QString path;
    Stamp stamp;
};

// The snapshot in use. Its own lock is held only to copy or swap the pointer, never while a file is read.
class Slot {
public:
    static Slot& Instance()
    {
        static Slot slot;
        return slot;
    }
    // Returns a copy of the pointer, so the snapshot stays alive for the caller even if Store
    // replaces it right afterwards. Null until the first load.
    std::shared_ptr<const Snapshot> Load()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }
    void Store(std::shared_ptr<const Snapshot> s)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current.swap(s);
        }
        // s now holds the old snapshot: it is freed here, outside the lock, once no reader holds it.
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_current;
};

// Serialises loads, so that two threads seeing the same change load the file once.
std::mutex& LoadMutex()
{
    // Lock order: this mutex is taken first and the slot's own lock inside it, through Load and
    // Store. The slot does not take this mutex, so the two cannot deadlock.
    static std::mutex m;
    return m;
}

// Atomic because FileLoads reads it without holding LoadMutex.
std::atomic<std::uint64_t> g_fileLoads{0};

// A null snapshot, as before the first load, is not fresh. Comparing the path as well makes a
// moved program folder cause a load even if both files had equal stamps.
bool Fresh(const std::shared_ptr<const Snapshot>& s, const QString& path, const Stamp& now)
{
    return s && s->path == path && s->stamp == now;
}

// Aliasing constructor of shared_ptr: the result points at the values but shares ownership of the
// whole snapshot, so nothing is copied and the snapshot lives as long as any caller keeps its
// settings. s must not be null, since it is dereferenced here.
std::shared_ptr<const ImageSettings> ValuesOf(const std::shared_ptr<const Snapshot>& s)
{
    return std::shared_ptr<const ImageSettings>(s, &s->values);
}

// Caller holds LoadMutex.
std::shared_ptr<const Snapshot> LoadLocked(const QString& path)
{
    auto s = std::make_shared<Snapshot>();
    s->path = path;
    // Stat before the read: a write between the two leaves a stamp older than the values, so the next check loads
    // again instead of keeping a stale snapshot.
    s->stamp = Stamp::Of(path);
    s->values = ImageSettings::FromFile(path);
    ++g_fileLoads;
    // The pointer becomes one to const before it is published, so nothing can write through it
    // after Store.
    std::shared_ptr<const Snapshot> done = std::move(s);
    Slot::Instance().Store(done);
    return done;
}

} // namespace

// Double-checked loading. The usual path costs one stat and a short lock on the slot, and does not
// wait for a load running in another thread unless the stored snapshot is out of date.
std::shared_ptr<const ImageSettings> ImageSettings::Current()
{
    const QString path = GetMainIniPath();
    std::shared_ptr<const Snapshot> s = Slot::Instance().Load();
    if (Fresh(s, path, Stamp::Of(path)))
        return ValuesOf(s);
    std::lock_guard<std::mutex> lock(LoadMutex());
    // Both the slot and the stamp are read again, because another thread may have finished a load
    // while this one waited for the mutex; without this each waiting thread would read the file
    // once more.
    s = Slot::Instance().Load();
    if (Fresh(s, path, Stamp::Of(path)))
        return ValuesOf(s); // another thread loaded it meanwhile
    return ValuesOf(LoadLocked(path));
}

// Waits for a load already in progress and then reads again, because that load may have begun
// before the caller's last write. Snapshots handed out earlier keep their old values.
std::shared_ptr<const ImageSettings> ImageSettings::Reload()
{
    std::lock_guard<std::mutex> lock(LoadMutex());
    return ValuesOf(LoadLocked(GetMainIniPath()));
}

std::uint64_t ImageSettings::FileLoads()
{
    return g_fileLoads.load();
}

} // namespace tz
