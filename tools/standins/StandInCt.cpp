// A CT capture as the CT capture programs leave it: the slice folder with its reconstructed slices (16-bit raw
// files, or DICOM CT files made by DCMTK's dump2dcm), its scout frames, the face scan and the two cephalograms when
// asked for, and CaptureInfo.ini last; before it the projection twin with its frames, the face camera's bitmaps and
// its own CaptureInfo.ini.
#include "StandInRoles.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <initializer_list>
#include <map>
#include <string>

namespace {

// Names of the CaptureInfo.ini sections whose spelling depends on NewRecon. Both ini files of one
// capture take theirs from a single instance, so the projection twin and the slice folder always
// agree.
struct CtSections {
    QString ct, recon, patient;
};

// The two sets differ only in the spaces: "CTsettings" for a new reconstruction, "CT settings"
// otherwise. A reader looking for one spelling does not find the other.
CtSections SectionsOf(bool newRecon)
{
    if (newRecon)
        return {QStringLiteral("CTsettings"), QStringLiteral("ReconSettings"), QStringLiteral("PatientInfo")};
    return {QStringLiteral("CT settings"), QStringLiteral("Recon Settings"), QStringLiteral("Patient Info")};
}

// An option of a CT capture, its default when not given (none: empty).
QString CtOption(const char* key)
{
    // PhysicianName, DAP, ImageType, ModelScanType and ModelScan are deliberately not in this
    // table: they fall back to empty text, which the isEmpty() tests below take as "not given". A
    // default added here for one of them would make its key appear in every capture.
    static const std::map<std::string, const char*> defaults{
        {"NewRecon", "0"},
        {"Scout", "0"},
        {"Voxel", "0.25"},
        {"DSD", "650"},
        {"DSO", "400"},
        {"KVP", "70"},
        {"MA", "7"},
        {"Exposure_time", "14.0"},
        {"Field_of_view", "80"},
        {"Window_Center", "1000"},
        {"Window_Width", "4000"},
        {"Rescale_Intercept", "-1000"},
        {"Rescale_slope", "1"},
        {"ChartNo", "P1"},
        {"Name", "Stand In"},
        {"Hospital", "Stand-in Clinic"},
        {"CharacterSet", "ISO_IR 100"},
        {"InstitutionAddress", "1 Test Street"},
    };
    const auto found = defaults.find(key);
    return standin::OptionText(QLatin1String(key), QLatin1String(found == defaults.end() ? "" : found->second));
}

// Writes each key even when its value is empty, so DAP appears in the CT section with no value
// when it was not given. KeysIfGiven is the variant that leaves such keys out.
void KeysAsGiven(standin::IniText& ini, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        ini.Key(key, CtOption(key));
}

// The acquisition keys of the CT section.
void CtKeys(standin::IniText& ini)
{
    KeysAsGiven(ini, {"DSD", "DSO", "KVP", "MA", "Exposure_time", "Field_of_view", "DAP"});
}

// The keys of the list that were given, and no others.
void KeysIfGiven(standin::IniText& ini, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (!CtOption(key).isEmpty())
            ini.Key(key, CtOption(key));
}

// Opens its own section, so any key added to the same ini after this call belongs to the patient.
// Both ini files therefore call it last, just before saving.
void PatientKeys(standin::IniText& ini, const QString& section)
{
    ini.Section(section);
    KeysAsGiven(ini, {"ChartNo", "Name", "Hospital"});
    // A capture program without a physician field writes no key at all.
    if (!CtOption("PhysicianName").isEmpty())
        KeysAsGiven(ini, {"PhysicianName"});
    KeysAsGiven(ini, {"CharacterSet", "InstitutionAddress"});
}

// Pads with zeros to at least four digits: 7 with ".raw" gives "0007.raw". A larger number is not
// cut, so 12345 gives "12345.raw".
QString Numbered(int i, const char* suffix)
{
    return QStringLiteral("%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

// The values the slices of one capture have in common. They are made once, before the slice loop,
// because a UID made anew per slice would split the capture into separate studies, series or
// frames of reference.
struct CtSeries {
    QString study, series, frame, date, time;
};

// The dump of slice i: a 16-bit MONOCHROME2 CT image whose samples dump2dcm reads from pixelFile.
QByteArray SliceDump(const CtSeries& s, int i, int width, int height, const QString& voxel, const QString& pixelFile)
{
    using standin::DumpText;
    // Option text passes through DumpText before it is put between the brackets of a dump line.
    const auto option = [](const char* key) { return DumpText(CtOption(key)); };
    const QByteArray v = DumpText(voxel);
    QByteArray d;
    // The dump always declares UTF-8. The CharacterSet option goes into CaptureInfo.ini only and
    // has no effect here.
    d += "(0008,0005) CS [ISO_IR 192]\n";
    d += "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n";
    d += "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n";
    // Made anew on each call, since every slice is a DICOM object of its own and needs its own
    // instance UID.
    d += "(0008,0018) UI [" + standin::NewUid().toLatin1() + "]\n";
    d += "(0008,0020) DA [" + s.date.toLatin1() + "]\n";
    d += "(0008,0030) TM [" + s.time.toLatin1() + "]\n";
    d += "(0008,0050) SH []\n";
    d += "(0008,0060) CS [CT]\n";
    d += "(0008,0070) LO [Stand-in CT]\n";
    d += "(0008,0080) LO [" + option("Hospital") + "]\n";
    d += "(0008,0090) PN [" + option("PhysicianName") + "]\n";
    d += "(0010,0010) PN [" + option("Name") + "]\n";
    d += "(0010,0020) LO [" + option("ChartNo") + "]\n";
    d += "(0010,0030) DA []\n";
    d += "(0010,0040) CS []\n";
    d += "(0018,0050) DS [" + v + "]\n";
    d += "(0018,0060) DS [" + option("KVP") + "]\n";
    d += "(0018,5100) CS [HFS]\n";
    d += "(0020,000d) UI [" + s.study.toLatin1() + "]\n";
    d += "(0020,000e) UI [" + s.series.toLatin1() + "]\n";
    d += "(0020,0010) SH [1]\n";
    d += "(0020,0011) IS [1]\n";
    d += "(0020,0012) IS [1]\n";
    // Instance numbers start at 1 while file names start at 0: slice 0 is 0000.dcm with instance
    // number 1.
    d += "(0020,0013) IS [" + QByteArray::number(i + 1) + "]\n";
    // Only z moves, by one voxel per slice: with a voxel of 0.25, slice 3 lies at 0.750. A voxel
    // text that is not a number converts to 0 and would put all slices at the same position.
    d += "(0020,0032) DS [0\\0\\" + QByteArray::number(i * voxel.toDouble(), 'f', 3) + "]\n";
    // Rows run along x and columns along y, so the slices stack along z, in step with the
    // positions above.
    d += "(0020,0037) DS [1\\0\\0\\0\\1\\0]\n";
    d += "(0020,0052) UI [" + s.frame.toLatin1() + "]\n";
    d += "(0020,0060) CS []\n";
    d += "(0020,1040) LO []\n";
    d += "(0028,0002) US 1\n";
    d += "(0028,0004) CS [MONOCHROME2]\n";
    // Rows are the height and columns the width. They must match the ramp written to pixelFile,
    // which has to hold width times height samples of two bytes.
    d += "(0028,0010) US " + QByteArray::number(height) + "\n";
    d += "(0028,0011) US " + QByteArray::number(width) + "\n";
    d += "(0028,0030) DS [" + v + "\\" + v + "]\n";
    // Unsigned samples using all 16 bits. The rescale values below turn them into CT numbers: with
    // slope 1 and intercept -1000, a sample of 1200 becomes 200.
    d += "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n";
    d += "(0028,1050) DS [" + option("Window_Center") + "]\n";
    d += "(0028,1051) DS [" + option("Window_Width") + "]\n";
    d += "(0028,1052) DS [" + option("Rescale_Intercept") + "]\n";
    d += "(0028,1053) DS [" + option("Rescale_slope") + "]\n";
    // The "=" tells dump2dcm to load the value from the named file, so that file must exist by the
    // time the dump is converted. The name is encoded as the file system expects it, not as dump
    // text.
    d += "(7fe0,0010) OW =" + QFile::encodeName(pixelFile) + "\n";
    return d;
}

// Makes missing parent folders too, and succeeds when the folder is already there; files already
// in it stay.
bool MakeFolder(const QString& path, QString* error)
{
    if (QDir().mkpath(path))
        return true;
    *error = QStringLiteral("cannot make ") + path;
    return false;
}

// The face camera's bitmaps in the projection twin, named by frame number, each of one colour whose red is the
// number (modulo 256), so a reader can tell which frame it holds.
bool WriteCameraBitmaps(const QString& twin, QString* error)
{
    const QString camera = QDir(twin).filePath(QStringLiteral("camera"));
    if (!MakeFolder(camera, error))
        return false;
    // The numbers have gaps and do not depend on ProjFrames, so the bitmaps need not pair up with
    // the raw frames.
    for (const int n : {4, 16, 61, 120, 128, 235}) {
        QImage picture(48, 36, QImage::Format_RGB888);
        // Frame 235 gets red 235, green 90 and blue 193, which is 705 modulo 256. The modulo keeps
        // the colour valid if a number above 255 joins the list.
        picture.fill(QColor(n % 256, 90, (n * 3) % 256));
        const QString bmp = QDir(camera).filePath(QStringLiteral("CCW_%1.bmp").arg(n, 4, 10, QLatin1Char('0')));
        if (!picture.save(bmp, "BMP")) {
            *error = QStringLiteral("cannot write the bitmap ") + bmp;
            return false;
        }
    }
    return true;
}

} // namespace

// Returns the path of the slice folder, or an empty string on failure. Options are checked first,
// then the twin is written, then the slice folder with its CaptureInfo.ini at the very end. A
// failure part way leaves the files written so far but returns before that last ini is saved.
QString standin::MakeCtCapture(bool dicomSlices, const QString& captureTo, const QString& name, int width, int height,
                               QString* error)
{
    // Zero is accepted: it gives a capture with no slices and a Volume_Z of 0.
    const int count = Option(QStringLiteral("Count"), 8);
    if (count < 0) {
        *error = QStringLiteral("bad Count %1").arg(count);
        return QString();
    }
    const int scouts = Option(QStringLiteral("Scouts"), 0);
    const int scoutWidth = Option(QStringLiteral("ScoutWidth"), 24);
    const int scoutHeight = Option(QStringLiteral("ScoutHeight"), 16);
    if (scouts < 0) {
        *error = QStringLiteral("bad Scouts %1").arg(scouts);
        return QString();
    }
    // Checked even when Scouts is 0, because the Scout flag alone is enough to put this size into
    // CaptureInfo.ini.
    if (scoutWidth <= 0 || scoutHeight <= 0) {
        *error = QStringLiteral("bad scout size %1 x %2").arg(scoutWidth).arg(scoutHeight);
        return QString();
    }
    // Checked before anything is written, so a refused capture leaves no folder an import could take.
    if (scouts > 0 && !dicomSlices) {
        *error = QStringLiteral("Scouts with Make ct: the scout frames and the raw slices would both be %04d.raw");
        return QString();
    }
    const bool camera = Option(QStringLiteral("Camera"), 0) != 0;
    const QString projTo = OptionText(QStringLiteral("ProjTo"));
    if (camera && projTo.isEmpty()) {
        *error = QStringLiteral("Camera without ProjTo: the camera bitmaps belong in the projection twin");
        return QString();
    }
    // Kept as text because both ini files repeat it as given. Only exactly "1" selects the section
    // names without spaces.
    const QString newRecon = CtOption("NewRecon");
    const CtSections sections = SectionsOf(newRecon == QLatin1String("1"));
    const QString voxel = CtOption("Voxel");

    // The projection twin first: the import takes the slice folder as whole once its CaptureInfo.ini is there.
    if (!projTo.isEmpty()) {
        // The twin has the same folder name as the slice folder, under another root.
        const QString proj = QDir(projTo).filePath(name);
        if (!MakeFolder(proj, error))
            return QString();
        const int frames = Option(QStringLiteral("ProjFrames"), 4);
        // The last ramp argument starts at 100 for projections, 200 for slices, 300 for
        // cephalograms and 400 for scouts, so the kinds get different values as long as none has
        // more than 100 images.
        for (int k = 0; k < frames; ++k)
            if (!WriteWhole(QDir(proj).filePath(Numbered(k, ".raw")), RawRamp(width, height, 100 + k), error))
                return QString();
        if (camera && !WriteCameraBitmaps(proj, error))
            return QString();
        // ProjInfo=0 leaves a twin with frames but no CaptureInfo.ini.
        if (Option(QStringLiteral("ProjInfo"), 1) != 0) {
            IniText ini;
            ini.Section(QStringLiteral("Recon"));
            ini.Key("NewRecon", newRecon);
            ini.Section(sections.ct);
            // May claim more frames than there are, as a broken capture would.
            ini.Key("ImageCount", QString::number(Option(QStringLiteral("ImageCount"), frames)));
            CtKeys(ini);
            PatientKeys(ini, sections.patient);
            if (!ini.Save(QDir(proj).filePath(QStringLiteral("CaptureInfo.ini")), error))
                return QString();
        }
    }

    const QString folder = QDir(captureTo).filePath(name);
    if (!MakeFolder(folder, error))
        return QString();
    // Scouts lie directly beside the slices and are told apart by extension alone: 0000.raw is a
    // scout, 0000.dcm a slice.
    for (int k = 0; k < scouts; ++k)
        if (!WriteWhole(QDir(folder).filePath(Numbered(k, ".raw")), RawRamp(scoutWidth, scoutHeight, 400 + k), error))
            return QString();
    if (dicomSlices) {
        // Removed with its contents when this block is left, on the error returns too, so each
        // slice has to be converted inside the loop.
        QTemporaryDir work;
        if (!work.isValid()) {
            *error = QStringLiteral("no work folder: ") + work.errorString();
            return QString();
        }
        // Read once, so date and time come from the same moment even around midnight.
        const QDateTime now = QDateTime::currentDateTime();
        const CtSeries series{NewUid(), NewUid(), NewUid(), now.toString(QStringLiteral("yyyyMMdd")),
                              now.toString(QStringLiteral("hhmmss"))};
        for (int i = 0; i < count; ++i) {
            const QString pixels = work.filePath(Numbered(i, ".pix"));
            const QString dump = work.filePath(Numbered(i, ".txt"));
            // The order matters: the dump names the pixel file and the conversion reads both. The
            // first step that fails stops the rest.
            if (!WriteWhole(pixels, RawRamp(width, height, 200 + i), error)
                || !WriteWhole(dump, SliceDump(series, i, width, height, voxel, pixels), error)
                || !RunDump2Dcm(dump, QDir(folder).filePath(Numbered(i, ".dcm")), error))
                return QString();
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (!WriteWhole(QDir(folder).filePath(Numbered(i, ".raw")), RawRamp(width, height, 200 + i), error))
                return QString();
    }

    if (Option(QStringLiteral("Face"), 0) != 0) {
        const QString face = QDir(folder).filePath(QStringLiteral("Face"));
        if (!MakeFolder(face, error))
            return QString();
        // Placeholder text of 8 times 19 bytes, 152 in all, not a real scan.
        if (!WriteWhole(QDir(face).filePath(QStringLiteral("0000.trd")), QByteArray("stand-in face scan\n").repeated(8),
                        error))
            return QString();
        if (Option(QStringLiteral("FaceBmp"), 1) != 0) {
            QImage picture(40, 30, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y, qRgb(x * 6, y * 8, 128));
            const QString bmp = QDir(face).filePath(QStringLiteral("0000.bmp"));
            if (!picture.save(bmp, "BMP")) {
                *error = QStringLiteral("cannot write the bitmap ") + bmp;
                return QString();
            }
        }
    }
    if (Option(QStringLiteral("Ceph"), 0) != 0) {
        // A projection through the volume: a row per slice.
        const QString ceph = QDir(folder).filePath(QStringLiteral("ceph"));
        if (!MakeFolder(ceph, error))
            return QString();
        // With 8 slices each cephalogram is 8 rows high. The subfolder keeps 0000.raw and 0001.raw
        // apart from scouts or raw slices of the same name.
        for (int k = 0; k < 2; ++k)
            if (!WriteWhole(QDir(ceph).filePath(Numbered(k, ".raw")), RawRamp(width, count, 300 + k), error))
                return QString();
    }

    IniText ini;
    ini.Section(QStringLiteral("Recon"));
    ini.Key("NewRecon", newRecon);
    ini.Section(sections.ct);
    CtKeys(ini);
    KeysAsGiven(ini, {"Scout"});
    KeysIfGiven(ini, {"ImageType"});
    // The scout size; a study flagged Scout without frames still says it.
    if (scouts > 0 || Option(QStringLiteral("Scout"), 0) != 0) {
        // In this section Width and Height mean the scout frames; the slice size is given by
        // Volume_X and Volume_Y below.
        ini.Key("Width", QString::number(scoutWidth));
        ini.Key("Height", QString::number(scoutHeight));
    }
    KeysIfGiven(ini, {"ModelScanType"});
    ini.Section(sections.recon);
    KeysAsGiven(ini, {"Window_Center", "Window_Width", "Rescale_Intercept", "Rescale_slope"});
    // One option serves all three axes, and the DICOM slices take their thickness, spacing and
    // positions from the same text.
    ini.Key("Voxel_X", voxel);
    ini.Key("Voxel_Y", voxel);
    ini.Key("Voxel_Z", voxel);
    // VolumeX changes only what the ini claims; the slices keep the real width.
    ini.Key("Volume_X", QString::number(Option(QStringLiteral("VolumeX"), width)));
    ini.Key("Volume_Y", QString::number(height));
    ini.Key("Volume_Z", QString::number(count));
    // The model-scan flag is read from "ReconSettings" whatever NewRecon names the Recon section.
    if (!CtOption("ModelScan").isEmpty()) {
        // With NewRecon "1" the open section already has this name and the key simply joins it.
        // Otherwise the open one is "Recon Settings", and a further section is started for this
        // key alone.
        if (sections.recon != QLatin1String("ReconSettings"))
            ini.Section(QStringLiteral("ReconSettings"));
        KeysIfGiven(ini, {"ModelScan"});
    }
    PatientKeys(ini, sections.patient);
    // Must stay the last write, since the presence of this file marks the slice folder as
    // complete.
    if (!ini.Save(QDir(folder).filePath(QStringLiteral("CaptureInfo.ini")), error))
        return QString();
    return folder;
}
