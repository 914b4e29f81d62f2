// The free-FOV geometry of the patient's newest panorama for the CT capture programs: the trajectory mode, the
// initial position, the frame count and the projection width go into the device's parameter files, and an 8-bit
// JPEG copy of the panorama into the program folder. Runs inside every hand-off; nothing here is shown to the user.
#include "CaptureLaunch.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "IkDicom.h"
#include "ImageData.h"
#include "ImageKit.h"
#include "ImageStore.h"
#include "IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <climits>

namespace {

// The files and names of one device family.
struct Device {
    QString written;      // section of the written keys
    QString read;         // section of info_PANO.ini read for the defaults
    const char* frameKey; // frame-count key of that section, with the trajectory mode
    bool archInCt;        // USING_PANO_FREEFOV_ARCH goes to info_CT.ini rather than GeoCal.ini
};

Device DeviceOf(int mode)
{
    if (mode == 9 || mode == 10)
        return {QStringLiteral("arc-z"), QStringLiteral("TeethSetting"), "TotalFrameCount%d", false};
    return {QStringLiteral("KALSEN"), QStringLiteral("PANO Setting"), "PanoTotalFrameCount%d", mode == 1};
}

// The leading sign and digits, as the C library reads an integer; 0 when there are none.
int LeadingInt(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    if (!ok)
        return m.captured(1).startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
    return int(qBound(qlonglong(INT_MIN), v, qlonglong(INT_MAX)));
}

// The leading number of a text, as the C library reads a floating value, whatever the locale; 0 when none.
double LeadingNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

QString IntText(int value)
{
    return QString::asprintf("%d", value);
}

// A value kept in tenths, written in units with one decimal.
QString TenthsText(double tenths)
{
    return QString::asprintf("%.1f", tenths / 10.0);
}

// An element the reader did not know the type of (a private element of an implicit-VR file) comes back as its
// bytes in hex ("32\31\35..."); the geometry is plain ASCII, so those bytes are its text.
QString PlainText(const QString& value)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{2}(\\\\[0-9A-Fa-f]{2})*$"));
    if (!hex.match(value).hasMatch())
        return value;
    QByteArray bytes;
    for (const QString& b : value.split(QLatin1Char('\\')))
        bytes.append(char(b.toInt(nullptr, 16)));
    while (!bytes.isEmpty() && (bytes.back() == ' ' || bytes.back() == '\0'))
        bytes.chop(1);
    return QString::fromLatin1(bytes);
}

// The folder a row's FILE_PATH is below: the image store for storage "0" (or any text that reads as 0), a listed
// storage's own path, nothing for a number the table does not list.
QString StoreRootOf(const CONFIG_INFO* cfg, const QString& storageNum)
{
    if (!cfg)
        return QString();
    if (LeadingInt(storageNum) == 0)
        return cfg->m_strNfsPath;
    const qsizetype i = cfg->m_arrStorageNo.indexOf(storageNum);
    return i >= 0 ? cfg->m_arrStoragePath.value(i) : QString();
}

bool IsFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The loaded panorama as ./panorama.jpg: grey images through their display window to 8 bits first. A save that
// fails leaves no picture behind.
void SavePicture(CMedImage& image)
{
    if (image.IsGrayscale()) {
        image.ApplyModalityAndVoiLut();
        ik::ReduceDepthWithLut(image.m_hImage);
    }
    if (!ik::ImageIsValid(image.m_hImage))
        return;
    const QString old = ProgramFile(QStringLiteral("panorama.jpg"));
    if (QFileInfo::exists(old))
        ik::RemoveFile(old);
    // Found again: with the old one gone, the name is the program's own.
    const QString target = ProgramFile(QStringLiteral("panorama.jpg"));
    if (ik::SaveFile(image.m_hImage, target, ik::kFormatJpeg) != 0)
        ik::RemoveFile(target);
}

// The image file into the image object without the loaders' message boxes; false when it cannot be read.
bool LoadQuietly(CMedImage& image, const QString& path)
{
    if (ik::LoadFile(path, 1, &image.m_hImage) == 0 && ik::ImageIsValid(image.m_hImage))
        return true;
    // Nobody reports this failure; its entries must not end up in the next image's log lines.
    ik::ErrorClear();
    return false;
}

} // namespace

int PreparePanoFreeFOV(CSelPatForm* form, const QString& patientId)
{
    CDBConnection* db = form ? form->Database() : nullptr;
    if (!db)
        return 0;
    const Device device = DeviceOf(GetDeviceMode(GetMainIniPath()));
    const QString infoPano = ProgramFile(QStringLiteral("info_PANO.ini"));
    const QString geoCal = ProgramFile(QStringLiteral("GeoCal.ini"));
    const QString archFile = device.archInCt ? ProgramFile(QStringLiteral("info_CT.ini")) : geoCal;
    auto writeArch = [&](const QString& value) {
        WritePrivateProfileString(device.written, QStringLiteral("USING_PANO_FREEFOV_ARCH"), value, archFile);
    };
    auto writeGeo = [&](const char* key, const QString& value) {
        WritePrivateProfileString(device.written, QString::fromLatin1(key), value, geoCal);
    };
    // The device's own values, where the panorama gives none.
    const QString S = device.read;
    auto deviceTrajectory = [&] { return GetPrivateProfileInt(S, QStringLiteral("Trajectory_Mode"), 2, infoPano); };
    auto deviceInit = [&](int t) {
        return GetPrivateProfileInt(S, QString::asprintf("PInitValue%d", t), 220, infoPano);
    };
    auto deviceFrames = [&](int t) {
        return GetPrivateProfileInt(S, QString::asprintf(device.frameKey, t), 2800, infoPano);
    };
    auto deviceWidth = [&] {
        return GetPrivateProfileInt(QStringLiteral("Detector"), QStringLiteral("CountOfLine"), 60, infoPano);
    };

    IMAGE_TABLE pano;
    const int found = ReadNewestPanorama(*db, patientId, &pano);
    if (found == DB_READ_ERROR)
        return 0;
    if (found == DB_NOT_FOUND) {
        const int t = deviceTrajectory();
        writeArch(IntText(t));
        writeGeo("FREE_FOV_P_INIT_PANO", TenthsText(deviceInit(t)));
        writeGeo("FREE_FOV_PANO_TOTAL_FRAME", IntText(deviceFrames(t)));
        writeGeo("FREE_FOV_PANO_PROJ_WIDTH", IntText(deviceWidth()));
        return 0;
    }

    const QString root = StoreRootOf(form->Config(), pano.STORAGE_NUM);
    const QString imagePath = tz::store::StoredPath(root, pano.FILE_PATH, pano.FILE_NAME);
    const QString projectIni = tz::store::StoredPath(root, pano.FILE_PATH, pano.PROJECTINI, QStringLiteral(".ini"));
    if (CViriVedozaView* view = form->View())
        view->WriteLog(QStringLiteral("Save Pano Image"), 0);

    CMedImage image;
    if (IsFile(projectIni) && IsFile(imagePath)) {
        const QString section = QStringLiteral("2D Setting");
        auto projectValue = [&](const char* key) {
            return GetPrivateProfileInt(section, QString::fromLatin1(key), -1, projectIni);
        };
        int t = projectValue("Traj_Mode");
        if (t == -1)
            t = deviceTrajectory();
        writeArch(IntText(t));
        int init = projectValue("PInitValue");
        if (init == -1)
            init = deviceInit(t);
        writeGeo("FREE_FOV_P_INIT_PANO", TenthsText(init));
        int frames = projectValue("ImageCountForRecon");
        if (frames == -1)
            frames = deviceFrames(t);
        writeGeo("FREE_FOV_PANO_TOTAL_FRAME", IntText(frames));
        int width = projectValue("ProjWidth");
        if (width == -1)
            width = deviceWidth();
        writeGeo("FREE_FOV_PANO_PROJ_WIDTH", IntText(width));
        if (LoadQuietly(image, imagePath))
            SavePicture(image);
        return 1;
    }

    // Without a project file the image's own record of its capture: initial position in tenths, trajectory
    // mode, frame count, projection width and a flag that the fields are valid.
    if (!IsFile(imagePath) || !LoadQuietly(image, imagePath))
        return 1;
    QString text;
    image.GetDicomString(ik::MakeTag(0x8587, 0x0001), text);
    const QStringList fields = PlainText(text).split(QLatin1Char('/'));
    if (fields.size() < 5 || LeadingInt(fields[4]) == 0)
        return 1;
    writeGeo("FREE_FOV_P_INIT_PANO", TenthsText(LeadingNumber(fields[0])));
    writeArch(fields[1]);
    writeGeo("FREE_FOV_PANO_TOTAL_FRAME", fields[2]);
    writeGeo("FREE_FOV_PANO_PROJ_WIDTH", fields[3]);
    SavePicture(image);
    return 1;
}
