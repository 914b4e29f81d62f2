/*
 * Exercises the copying of CT slices from one DICOM file to another, with patient data either
 * taken from the image object or replaced by fixed hidden values. The fixture writes small slices
 * to a source folder, the export writes to a second folder, and the result is read back with
 * command line tools instead of the code under test. Each test works on fresh folders, and the
 * object holds patient values that differ from those in the files, so a dump shows which side a
 * value came from.
 */
#include "DrawTestUtil.h"
#include "DicomPatch.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QDir>
#include <QFileInfo>

using drawtest::HomeFixture;
using drawtest::ToolOutput;

namespace {
// A small CT slice written with DCMTK: 4 x 4 16-bit pixels.
void WriteSlice(const QString& path, int number, const char* name = "Park^Jisoo")
{
    // Each slice gets its own SOP Instance UID, 100 + number at the end, while the study and
    // series UIDs are fixed. The hidden export test relies on that grouping.
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.%1").arg(100 + number).toLatin1());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, name);
    ds->putAndInsertString(DCM_PatientID, "CH-4711");
    ds->putAndInsertString(DCM_PatientBirthDate, "19800101");
    ds->putAndInsertString(DCM_StudyDate, "20240124");
    ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(number + 1).constData());
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    // The high bit is one less than the bits stored. The largest pixel, 15 * 100 + 5 = 1505, fits
    // well into 12 bits.
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    Uint16 px[16];
    for (int i = 0; i < 16; ++i)
        px[i] = Uint16(i * 100 + number);
    ds->putAndInsertUint16Array(DCM_PixelData, px, 16);
    ASSERT_TRUE(ff.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
}
} // namespace

// Two folders in the test's own home: src with slices 0, 1, 2, 3 and 5, and dst, which starts
// empty. Slice 4 is left out on purpose for the missing file test.
class CtExport : public HomeFixture {
protected:
    void SetUp() override
    {
        // Has to run first, as it starts the application and checks the home folder in which the
        // paths below are made.
        HomeFixture::SetUp();
        src = home.filePath(QStringLiteral("src"));
        dst = home.filePath(QStringLiteral("dst"));
        QDir().mkpath(src);
        QDir().mkpath(dst);
        for (int i : {0, 1, 2, 3, 5})
            WriteSlice(QStringLiteral("%1/%2.dcm").arg(src).arg(i, 4, 10, QLatin1Char('0')), i);
        // Name and birth date differ from those WriteSlice puts into the files, and the files
        // carry no age. The patient ID is not set here.
        m.m_Info.PatientName = QStringLiteral("박지수");
        m.m_Info.PatientAge = QStringLiteral("32");
        m.m_Info.PatientBirthDate = QStringLiteral("19911231");
    }
    // Pads the number to four digits, as the files were written: 4 becomes 0004.dcm.
    QString Slice(const QString& dir, int i) const { return QStringLiteral("%1/%2.dcm").arg(dir).arg(i, 4, 10, QLatin1Char('0')); }
    QString src, dst;
    // No image is loaded into it in these tests; the export works from the source path and m_Info.
    CMedImage m;
};

TEST_F(CtExport, MissingOrEmptySliceIsReportedNotInvented)
{
    // The source does not exist. Besides returning false, the export must leave no file at the
    // destination and must name the slice in the error text.
    EXPECT_FALSE(m.ExportCtSeries(Slice(src, 4), Slice(dst, 4), false));
    EXPECT_FALSE(QFileInfo::exists(Slice(dst, 4)));
    EXPECT_TRUE(m.m_strLastExportError.contains(QStringLiteral("0004.dcm")));
    // Now the file exists but has zero bytes, which has to fail in the same way as a missing one.
    drawtest::WriteText(Slice(src, 4), QByteArray());
    EXPECT_FALSE(m.ExportCtSeries(Slice(src, 4), Slice(dst, 4), false));
    EXPECT_FALSE(QFileInfo::exists(Slice(dst, 4)));
    // Not DICOM at all.
    drawtest::WriteText(Slice(src, 6), "not a dicom file");
    EXPECT_FALSE(m.ExportCtSeries(Slice(src, 6), Slice(dst, 6), false));
}

TEST_F(CtExport, HiddenIdentityWithConsistentNewUids)
{
    ASSERT_TRUE(m.ExportCtSeries(Slice(src, 0), Slice(dst, 0), true));
    ASSERT_TRUE(m.ExportCtSeries(Slice(src, 1), Slice(dst, 1), true));
    const QString a = ToolOutput(QStringLiteral("dcmdump"), {Slice(dst, 0)});
    const QString b = ToolOutput(QStringLiteral("dcmdump"), {Slice(dst, 1)});
    // The hidden values must replace the file's identity and also the object's: the birth date is
    // neither 19800101 from the file nor 19911231 from m_Info.
    for (const QString& d : {a, b}) {
        EXPECT_TRUE(d.contains(QStringLiteral("[QMZTESK]"))) << d.toStdString();
        EXPECT_TRUE(d.contains(QStringLiteral("[000001]")));
        EXPECT_TRUE(d.contains(QStringLiteral("(0010,0030) DA [19920101]")));
        EXPECT_TRUE(d.contains(QStringLiteral("[032Y]")));
        EXPECT_FALSE(d.contains(QStringLiteral("Park")));
        EXPECT_FALSE(d.contains(QStringLiteral("CH-4711")));
        // Study, series and instance UIDs of the source share this prefix, so one search covers
        // them all, including the copy in the file header.
        EXPECT_FALSE(d.contains(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.")));
        EXPECT_TRUE(d.contains(QStringLiteral("LittleEndianExplicit")));
    }
    // Both slices keep one study and one series.
    auto uid = [](const QString& dump, const char* tag) {
        // Takes the text between the first brackets after the tag, so a line "(0020,000d) UI
        // [1.2.3]" gives 1.2.3. Both searches start at the tag to skip the brackets of earlier
        // lines.
        const int i = dump.indexOf(QString::fromLatin1(tag));
        const int open = dump.indexOf(QLatin1Char('['), i), close = dump.indexOf(QLatin1Char(']'), i);
        return dump.mid(open + 1, close - open - 1);
    };
    EXPECT_EQ(uid(a, "(0020,000d)"), uid(b, "(0020,000d)"));
    EXPECT_EQ(uid(a, "(0020,000e)"), uid(b, "(0020,000e)"));
    EXPECT_NE(uid(a, "(0008,0018)"), uid(b, "(0008,0018)"));
    // DICOM requires the instance UID in the file header to equal the one in the dataset, so both
    // have to be renewed together.
    EXPECT_EQ(uid(a, "(0008,0018)"), uid(a, "(0002,0003)"));
    int code = 0;
    const QString check = ToolOutput(QStringLiteral("dciodvfy"), {Slice(dst, 0)}, &code);
    // Just this kind of message is judged, because the tiny slice lacks other attributes that a
    // full CT image needs.
    EXPECT_FALSE(check.contains(QStringLiteral("Error - Value invalid for this VR"))) << check.toStdString();
    // The source is untouched.
    EXPECT_TRUE(ToolOutput(QStringLiteral("dcmdump"), {Slice(src, 0)}).contains(QStringLiteral("Park^Jisoo")));
}

TEST_F(CtExport, NameInUtf8OrKeptForKorean)
{
    // Without hiding, the object's name replaces the file's. It is not Latin text, so the dataset
    // must also declare UTF-8, which is ISO_IR 192.
    ASSERT_TRUE(m.ExportCtSeries(Slice(src, 2), Slice(dst, 2), false));
    QString d = ToolOutput(QStringLiteral("dcmdump"), {Slice(dst, 2)});
    EXPECT_TRUE(d.contains(QStringLiteral("[ISO_IR 192]"))) << d.toStdString();
    EXPECT_TRUE(d.contains(QStringLiteral("박지수")));
    // The same object is used again after the INI file changes, so the language has to take effect
    // at the next export. With KOREA the name in the source file stays.
    Ini("[LOCAL]\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=KOREA\r\n");
    ASSERT_TRUE(m.ExportCtSeries(Slice(src, 3), Slice(dst, 3), false));
    d = ToolOutput(QStringLiteral("dcmdump"), {Slice(dst, 3)});
    EXPECT_TRUE(d.contains(QStringLiteral("Park^Jisoo"))) << d.toStdString();
}

TEST_F(CtExport, TransferSyntaxKeptOnlyForProcess14)
{
    int code = 0;
    const QString p14 = home.filePath(QStringLiteral("p14.dcm")), sv1 = home.filePath(QStringLiteral("sv1.dcm"));
    // The options differ in one character: +el with a letter gives lossless Process 14, and +e1
    // with a digit gives its first-order prediction variant.
    ToolOutput(QStringLiteral("dcmcjpeg"), {QStringLiteral("+el"), Slice(src, 0), p14}, &code);
    ASSERT_EQ(code, 0);
    ToolOutput(QStringLiteral("dcmcjpeg"), {QStringLiteral("+e1"), Slice(src, 0), sv1}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(m.ExportCtSeries(p14, dst + QStringLiteral("/p14.dcm"), false));
    ASSERT_TRUE(m.ExportCtSeries(sv1, dst + QStringLiteral("/sv1.dcm"), false));
    const QString d14 = ToolOutput(QStringLiteral("dcmdump"), {dst + QStringLiteral("/p14.dcm")});
    // dcmdump may print the syntax by name or by number. The blank after Process14 ends the name
    // there, so longer names with the same start do not match.
    EXPECT_TRUE(d14.contains(QStringLiteral("=JPEGLossless:Non-hierarchical:Process14 ")) ||
                d14.contains(QStringLiteral("1.2.840.10008.1.2.4.57]")))
        << d14.mid(d14.indexOf(QStringLiteral("(0002,0010)")), 120).toStdString();
    // The other lossless variant is not kept; the export decodes it to plain little endian.
    EXPECT_TRUE(ToolOutput(QStringLiteral("dcmdump"), {dst + QStringLiteral("/sv1.dcm")}).contains(QStringLiteral("LittleEndianExplicit")));
}

TEST_F(CtExport, PatchPatientInfo)
{
    const QString out = dst + QStringLiteral("/patched.dcm");
    // Age "32" is written in the DICOM form of three digits and a unit. As the object has no ID
    // set, the one in the file remains.
    ASSERT_TRUE(m.PatchDicomFilePatientInfo(Slice(src, 0), out, false));
    QString d = ToolOutput(QStringLiteral("dcmdump"), {out});
    EXPECT_TRUE(d.contains(QStringLiteral("(0010,1010) AS [032Y]"))) << d.toStdString();
    EXPECT_TRUE(d.contains(QStringLiteral("[19911231]")));
    EXPECT_TRUE(d.contains(QStringLiteral("CH-4711")));
    // Writes over the file of the previous call, so no value of the first result may survive in
    // it.
    ASSERT_TRUE(m.PatchDicomFilePatientInfo(Slice(src, 0), out, true));
    d = ToolOutput(QStringLiteral("dcmdump"), {out});
    EXPECT_FALSE(d.contains(QStringLiteral("CH-4711")));
    EXPECT_FALSE(d.contains(QStringLiteral("19911231")));
    EXPECT_FALSE(m.PatchDicomFilePatientInfo(src + QStringLiteral("/none.dcm"), out, false));
    // A destination that cannot be written is a failure.
    EXPECT_FALSE(m.PatchDicomFilePatientInfo(Slice(src, 0), home.filePath(QStringLiteral("no/dir/x.dcm")), false));

    EXPECT_EQ(DicomPatch::AgeString(QStringLiteral("032Y")), QStringLiteral("032Y"));
    // A bare number counts as years and is padded to three digits; text that is no age gives an
    // empty string.
    EXPECT_EQ(DicomPatch::AgeString(QStringLiteral("5")), QStringLiteral("005Y"));
    EXPECT_EQ(DicomPatch::AgeString(QStringLiteral("old")), QString());
    // Read as year, month and day, this would be month 28 and day 79.
    EXPECT_EQ(DicomPatch::ValidDate(QStringLiteral("41612879")), QString());
    // An empty birth date still yields a well-formed one.
    EXPECT_EQ(DicomPatch::HiddenIdentity::BirthDate(QString()), QStringLiteral("19000101"));
}
