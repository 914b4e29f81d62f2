// Shared helpers of the image object tests: a temporary program folder with its INI file, the
// DICOM tools as real peers, and fixture files made with them.
#pragma once

#include "CMedImage.h"
#include "IniFile.h"
#include "MessageBox.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QFile>
#include <gtest/gtest.h>

namespace imgtest {

// Call this before creating a QWidget in a test, since Qt requires an application object to exist
// first.
inline void EnsureApp() { TestApp(); }
using ::Python;
using ::RunTool;
using ::ToolResult;

// Google Test builds a new fixture object for each test, so one test's files and INI settings
// never reach the next through `dir`. Tests set INI keys with SetIni() before the call that is
// expected to read them, and name their files through Path() so that they land in the same folder.
class ImagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetIni(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QStringLiteral("USA"));
        // Every message box is answered with 1 by the callback instead of waiting for a user. The
        // list is cleared afterwards so that a test checking RecordedMessageBoxes() sees only its
        // own boxes.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ClearRecordedMessageBoxes();
    }
    // Recording is switched through free functions, not through the fixture, so it would stay on
    // after this object is gone if it were not turned off here.
    void TearDown() override { tz::SetMessageBoxRecording(false); }

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Ini() const { return dir.filePath(QStringLiteral("ViriVedoza.ini")); }
    // The key goes through unchanged, commas and brackets included, so it must match the spelling
    // the reading code uses, character for character.
    void SetIni(const QString& section, const QString& key, const QString& value) {
        WritePrivateProfileString(section, key, value, Ini());
    }

    // A 16-bit gray DICOM file written by pydicom. extra: python statements on `ds`.
    QString MakeGray16(const QString& name, int w, int h, const QString& extra = {}, int base = 100, int step = 7) {
        const QString path = Path(name);
        // Pixel i, counted row by row, is (i * step + base) % 4096, which stays within the 12
        // stored bits: with the defaults, pixel 0 is 100, pixel 1 is 107 and pixel 571 wraps from
        // 4097 to 1. `extra` runs after all elements are set and before the save, so it can add or
        // override any of them; it sits at top level and must start unindented. The text %4096
        // also looks like a place marker (%40) to arg(), and survives only because a single arg()
        // replaces the lowest-numbered marker, %1. A second chained arg() would corrupt it.
        const QString script = QStringLiteral(
            "import sys, array, pydicom\n"
            "from pydicom.dataset import Dataset, FileMetaDataset\n"
            "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
            "w,h,base,step=int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4]),int(sys.argv[5])\n"
            "meta=FileMetaDataset(); meta.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.7'\n"
            "meta.MediaStorageSOPInstanceUID=generate_uid(); meta.TransferSyntaxUID=ExplicitVRLittleEndian\n"
            "ds=Dataset(); ds.file_meta=meta; ds.is_little_endian=True; ds.is_implicit_VR=False\n"
            "ds.SOPClassUID=meta.MediaStorageSOPClassUID; ds.SOPInstanceUID=meta.MediaStorageSOPInstanceUID\n"
            "ds.StudyInstanceUID=generate_uid(); ds.SeriesInstanceUID=generate_uid(); ds.Modality='PX'\n"
            "ds.PatientName='Test^Patient'; ds.PatientID='P1'; ds.StudyDate='20240102'; ds.StudyTime='101112'\n"
            "ds.Rows=h; ds.Columns=w; ds.SamplesPerPixel=1; ds.PhotometricInterpretation='MONOCHROME2'\n"
            "ds.BitsAllocated=16; ds.BitsStored=12; ds.HighBit=11; ds.PixelRepresentation=0\n"
            "ds.PixelData=array.array('H',[(i*step+base)%4096 for i in range(w*h)]).tobytes()\n"
            "%1\n"
            "ds.save_as(sys.argv[1], write_like_original=False)\n").arg(extra);
        const ToolResult r = Python(script, {path, QString::number(w), QString::number(h), QString::number(base),
                                             QString::number(step)});
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be
        // used in a function returning QString. After a tool failure the path is still returned
        // and the test goes on.
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        return path;
    }

    // An 8-bit image file written by Qt (BMP or JPEG by extension).
    QString MakeRaster(const QString& name, int w, int h, bool color) {
        QImage img(w, h, color ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        // Each colour channel follows a different rule, so swapped channels or a flipped picture
        // change the bytes: pixel (10, 4) is (70, 20, 14) in colour and 14 in gray.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixelColor(x, y, color ? QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256)
                                              : QColor((x + y) % 256, (x + y) % 256, (x + y) % 256));
        const QString path = Path(name);
        EXPECT_TRUE(img.save(path));
        return path;
    }

    // A DICOM file made by img2dcm from an image written by Qt, then edited with dcmodify.
    QString MakeImg2Dcm(const QString& name, const QStringList& modify = {}, bool color = false) {
        // The suffix is appended to the full name, so "gray.dcm" is made from "gray.dcm.bmp" and
        // the two files cannot collide.
        const QString bmp = MakeRaster(name + QStringLiteral(".bmp"), 48, 32, color);
        const QString path = Path(name);
        ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, path});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        if (!modify.isEmpty()) {
            // -nb stops dcmodify from leaving a backup file beside the edited one.
            QStringList args{QStringLiteral("-nb"), QStringLiteral("-ie")};
            args += modify;
            args << path;
            // Erasing an element the file lacks is reported and ignored (-ie); the file stays usable.
            r = RunTool(QStringLiteral("dcmodify"), args);
            // The output is searched instead of testing the exit code: "F: " is the DCMTK log
            // prefix for fatal messages, while ordinary errors are tolerated here.
            EXPECT_FALSE(r.out.contains(QLatin1String("F: "))) << r.out.toStdString();
        }
        return path;
    }

    // Being a member, it is constructed before SetUp() runs and lasts until the fixture is
    // destroyed, after TearDown().
    ProgramHome dir;
};

// A record as the capture imports fill it.
inline IMAGE_INFO SampleRecord(const QString& modality, const QString& name = QStringLiteral("Hong^Gildong")) {
    // The image width and height are left unset, so a caller that loads raw pixels must fill them
    // in first.
    IMAGE_INFO r;
    r.PatientName = name;
    r.PatientID = QStringLiteral("C0001");
    r.PatientSex = QStringLiteral("M");
    r.PatientBirthDate = QStringLiteral("19800101");
    r.PatientAge = QStringLiteral("044Y");
    r.StudyDate = QStringLiteral("20240102");
    r.StudyTime = QStringLiteral("101112");
    r.SeriesDate = r.StudyDate;
    r.SeriesTime = r.StudyTime;
    r.ContentDate = r.StudyDate;
    r.ContentTime = r.StudyTime;
    r.AcquisitionDate = r.StudyDate;
    r.AcquisitionTime = r.StudyTime;
    r.Modality = modality;
    r.SeriesNumber = QStringLiteral("1");
    r.InstanceNumber = QStringLiteral("1");
    r.InstanceNumber2 = QStringLiteral("1");
    r.AccessionNumber = QStringLiteral("A1");
    r.ReferringPhysicianName = QStringLiteral("Doc^Tor");
    r.InstitutionName = QStringLiteral("Clinic");
    r.ManufacturerModelName = QStringLiteral("Model");
    r.StudyDescription = QStringLiteral("Study");
    r.BodyPartExamined = QStringLiteral("JAW");
    // The escaped backslash is one character in the string, the DICOM separator between the values
    // of a multi-valued element.
    r.PixelSpacing = QStringLiteral("0.10000\\0.10000");
    r.KVP = QStringLiteral("90");
    r.ExposureTime = QStringLiteral("12");
    r.XZorTubeCurrent = QStringLiteral("8");
    r.DistanceSourceToDetector = QStringLiteral("600");
    r.DistanceSourceToPatient = QStringLiteral("500");
    r.WindowCenter = QStringLiteral("2048");
    r.WindowWidth = QStringLiteral("4096");
    r.RescaleIntercept = QStringLiteral("0");
    r.RescaleSlope = QStringLiteral("1");
    r.SliceThickness = QStringLiteral("0.2");
    // Matches "CT" in either case and anywhere in the text. Other modalities keep the record's
    // initial orientation, position, slice location and photometric fields.
    if (modality.contains(QLatin1String("CT"), Qt::CaseInsensitive)) {
        r.ImageOrientationPatient = QStringLiteral("1\\0\\0\\0\\1\\0");
        r.ImagePositionPatient = QStringLiteral("0\\0\\0");
        r.SliceLocation = QStringLiteral("0");
        r.PhotometricInterpretation = QStringLiteral("MONOCHROME2");
    }
    return r;
}

// A 16-bit gray image in the object, built from a buffer (no dataset).
inline void LoadGray16(CMedImage& img, int w, int h, uint16_t base = 100) {
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((base + i * 3) % 4096);
    // With no record passed, m_Info is where the object can find the size, as the bare pointer
    // carries none; it must be set before the load. The final `true` keeps the width as given
    // instead of padding it. A failed ASSERT leaves only this helper, and the calling test
    // continues.
    img.m_Info.ImageWidth = w;
    img.m_Info.ImageHeight = h;
    ASSERT_TRUE(img.LoadImageFromBuffer(px.data(), nullptr, true));
}

}  // namespace imgtest
