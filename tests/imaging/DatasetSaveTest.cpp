// Datasets built from records and saved as DICOM files, checked with dciodvfy, dcmdump, dcmdjpeg
// and pydicom.
#include "ImagingTestUtil.h"

#include "DicomUid.h"
#include "IkDicom.h"

#include <QDir>
#include <QFileInfo>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

using namespace imgtest;

namespace {

enum class Kind { Gray16, Gray8, Rgb };

// The helper returns void because ASSERT_NE needs that. A fatal failure in here only leaves the
// helper, and the calling test runs on.
void BuildPixels(CMedImage& img, Kind kind, int w, int h) {
    if (kind == Kind::Gray16) {
        // The 16-bit branch leaves the whole job to the shared loader and returns before the
        // handle and window code below, which serves only the two QImage kinds.
        LoadGray16(img, w, h);
        return;
    }
    QImage q(w, h, kind == Kind::Rgb ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    // The remainders keep each channel in the 0 to 255 that QColor accepts. At the 40 by 24 used
    // here nothing wraps yet: the largest values are 117 for red, 115 for green and 62 for blue.
    // An 8-bit gray image stores the gray of the colour.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) q.setPixelColor(x, y, QColor((x * 3) % 256, (y * 5) % 256, (x + y) % 256));
    img.m_hImage = ik::FromQImage(q);
    ASSERT_NE(img.m_hImage, 0u);
    // The handle was assigned directly, so the window and level have to be set up for it by a
    // separate call.
    img.InitWindowLevel();
}

// Keeps the lines that begin with "Error", with that exact case. Warnings and the other remarks
// dciodvfy prints are dropped, so they do not fail a test.
QStringList Errors(const QString& dciodvfyOutput) {
    QStringList errs;
    for (const QString& line : dciodvfyOutput.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error"))) errs << line;
    return errs;
}

}  // namespace

// Adds nothing to ImagingTest. It gives the tests below a suite name of their own, and googletest
// builds a fresh fixture object for each of them.
class DatasetSaveTest : public ImagingTest {};

// Modality and pixel kind together decide the SOP class: gray CT gets the CT class, while the same
// modality in colour gets the Secondary Capture class that the other modalities have.
TEST_F(DatasetSaveTest, EachKindOfImageIsAValidFile) {
    struct Case {
        const char* modality;
        Kind kind;
        const char* sopClass;
    };
    const Case cases[] = {
        {"CT", Kind::Gray16, "1.2.840.10008.5.1.4.1.1.2"},  // CT slice through DCMTK
        {"PX", Kind::Gray16, "1.2.840.10008.5.1.4.1.1.7"},  // panorama
        {"DX", Kind::Gray16, "1.2.840.10008.5.1.4.1.1.7"},  // cephalogram
        {"IO", Kind::Gray8, "1.2.840.10008.5.1.4.1.1.7"},   // intra-oral
        {"XC", Kind::Rgb, "1.2.840.10008.5.1.4.1.1.7"},     // camera
        {"CT", Kind::Rgb, "1.2.840.10008.5.1.4.1.1.7"},     // colour picture of a CT study
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.modality) + " kind " + std::to_string(int(c.kind)));
        CMedImage img;
        BuildPixels(img, c.kind, 40, 24);
        // The record is a local copy handed over by pointer because the build writes into it:
        // other tests here see the modality upper-cased and generated UIDs filled in.
        IMAGE_INFO rec = SampleRecord(QString::fromLatin1(c.modality));
        ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
        // The counter goes up here, so the compressed file below takes the next number: the first
        // case writes kind0.dcm and kind1c.dcm. The letter c keeps that name apart from kind1.dcm,
        // the plain file of the second case.
        const QString path = Path(QStringLiteral("kind%1.dcm").arg(n++));
        ASSERT_TRUE(img.SaveDicomFile(path, false, false, false, false));
        const ToolResult v = RunTool(QStringLiteral("dciodvfy"), {path});
        EXPECT_TRUE(Errors(v.out).isEmpty()) << v.out.toStdString();
        // The compressed form is as valid.
        const QString packed = Path(QStringLiteral("kind%1c.dcm").arg(n));
        // The same object is saved a second time, so the first save must leave the image and its
        // dataset usable. The second argument asks for compression.
        ASSERT_TRUE(img.SaveDicomFile(packed, true, false, false, false));
        const ToolResult vc = RunTool(QStringLiteral("dciodvfy"), {packed});
        EXPECT_TRUE(Errors(vc.out).isEmpty()) << vc.out.toStdString();
        // -Un makes dcmdump print UIDs as numbers. Without it a known class appears under its name
        // and the comparison with the number would fail. +P limits the output to the one element.
        const ToolResult d = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), QStringLiteral("+P"), QStringLiteral("0008,0016"), path});
        EXPECT_TRUE(d.out.contains(QString::fromLatin1(c.sopClass))) << d.out.toStdString();
        // The meta header names the dataset's own class and instance.
        const ToolResult py = Python(QStringLiteral("import sys,pydicom\nd=pydicom.dcmread(sys.argv[1])\n"
                                                    "print(d.file_meta.MediaStorageSOPInstanceUID==d.SOPInstanceUID,"
                                                    "d.file_meta.MediaStorageSOPClassUID==d.SOPClassUID)"),
                                     {path});
        // Python prints the two comparisons with a space between them and a line end after them,
        // hence the trim.
        EXPECT_EQ(py.out.trimmed(), QStringLiteral("True True")) << py.out.toStdString();
    }
}

// One list of expectations serves both modalities. CT is written through DCMTK and PX through the
// image kit, so the two writers have to agree on these elements down to value representation and
// number format.
TEST_F(DatasetSaveTest, DcmdumpShowsTheRecordElements) {
    for (const char* modality : {"CT", "PX"}) {
        SCOPED_TRACE(modality);
        CMedImage img;
        LoadGray16(img, 32, 16);
        IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality));
        ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
        const QString path = Path(QStringLiteral("dump_%1.dcm").arg(QLatin1String(modality)));
        ASSERT_TRUE(img.SaveDicomFile(path, false, false, false, false));
        const QString out = RunTool(QStringLiteral("dcmdump"), {path}).out;
        // Each entry is text as dcmdump prints it: tag, value representation, value in brackets.
        // The modality entry stops at the open bracket because its value changes with the loop.
        // The doubled backslash is a single one in the string, the DICOM separator between two
        // values.
        const char* expected[] = {"(0010,0020) LO [C0001]", "(0008,0060) CS [", "(0008,0070) LO [QMZTESK]",
                                  "(0028,0030) DS [0.10000\\0.10000]", "(0018,0060) DS [90]",
                                  "(0008,0050) SH [A1]", "(0010,0040) CS [M]", "(0028,1051) DS [4096]",
                                  "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]", "(0020,0011) IS [1]"};
        for (const char* e : expected) EXPECT_TRUE(out.contains(QString::fromLatin1(e))) << e << "\n" << out.toStdString();
    }
}

// The test does not fix which character set is written. It asks that a foreign reader, pydicom,
// and the program's own loader both get back the exact name that went in.
TEST_F(DatasetSaveTest, PatientNameReadsBackInEachLanguage) {
    struct Case {
        const char* language;
        QString name;
    };
    const Case cases[] = {
        {"KOREA", QStringLiteral("홍길동")},
        {"JAPAN", QStringLiteral("山田^太郎")},
        {"USA", QStringLiteral("Smith^John")},
        {"USA", QStringLiteral("Müller^Jürgen")},
    };
    // Counts across both loops, so four names times two modalities give name0.dcm to name7.dcm and
    // no save meets an earlier file.
    int n = 0;
    for (const Case& c : cases) {
        for (const char* modality : {"CT", "PX"}) {
            SCOPED_TRACE(std::string(c.language) + " " + modality);
            // The list in parentheses is part of the key's name and must be spelled in full. The
            // language is set before the dataset is built, so that the build runs under it.
            SetIni(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QString::fromLatin1(c.language));
            CMedImage img;
            LoadGray16(img, 16, 16);
            IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality), c.name);
            ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
            const QString path = Path(QStringLiteral("name%1.dcm").arg(n++));
            ASSERT_TRUE(img.SaveDicomFile(path, false, false, false, false));
            // The script writes UTF-8 bytes straight to the output buffer. That keeps the child's
            // locale from re-encoding the name, and it adds no line end, so the result is compared
            // without trimming.
            const ToolResult py = Python(
                QStringLiteral("import sys,pydicom\nd=pydicom.dcmread(sys.argv[1])\n"
                               "sys.stdout.buffer.write(str(d.PatientName).encode('utf-8'))"),
                {path});
            // This and the next check do not end the test, so the program's own loader is still
            // tried when pydicom fails.
            EXPECT_EQ(py.code, 0) << py.out.toStdString();
            EXPECT_EQ(py.out, c.name) << py.out.toStdString();
            // Our own loader reads it back too.
            CMedImage back;
            ASSERT_TRUE(back.LoadImageFile(path, QString()));
            EXPECT_EQ(back.m_Info.PatientName, c.name);
        }
    }
}

// The plain file is the reference. The packed one is decoded by dcmdjpeg, a tool outside the
// program, and the two pixel blocks are compared byte for byte.
TEST_F(DatasetSaveTest, JpegLosslessSaveIsPixelIdentical) {
    for (const char* modality : {"CT", "PX"}) {
        SCOPED_TRACE(modality);
        CMedImage img;
        LoadGray16(img, 64, 40, 7);
        IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality));
        rec.WindowWidth = QStringLiteral("200");  // the compressed writer of 2D images takes narrow windows
        ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
        const QString plain = Path(QStringLiteral("plain_%1.dcm").arg(QLatin1String(modality)));
        const QString packed = Path(QStringLiteral("packed_%1.dcm").arg(QLatin1String(modality)));
        ASSERT_TRUE(img.SaveDicomFile(plain, false, false, false, false));
        ASSERT_TRUE(img.SaveDicomFile(packed, true, false, false, false));
        // -M leaves long values such as pixel data unloaded, and -Un keeps the transfer syntax as
        // a number. The number expected below is JPEG Lossless with first-order prediction.
        const QString xfer = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-M"), QStringLiteral("-Un"), QStringLiteral("+P"),
                                                             QStringLiteral("0002,0010"), packed})
                                 .out;
        EXPECT_TRUE(xfer.contains(QLatin1String("1.2.840.10008.1.2.4.70"))) << xfer.toStdString();
        const QString out = Path(QStringLiteral("unpacked_%1.dcm").arg(QLatin1String(modality)));
        // The exit code is asserted because the comparison below needs the decoded file.
        ASSERT_EQ(RunTool(QStringLiteral("dcmdjpeg"), {packed, out}).code, 0);
        const ToolResult py = Python(QStringLiteral("import sys,pydicom\na=pydicom.dcmread(sys.argv[1]).PixelData\n"
                                                    "b=pydicom.dcmread(sys.argv[2]).PixelData\nprint(a==b, len(a))"),
                                     {plain, out});
        // 64 by 40 pixels of two bytes make 5120 bytes. Printing the length as well keeps two
        // equally empty or shortened blocks from passing as identical.
        EXPECT_EQ(py.out.trimmed(), QStringLiteral("True 5120")) << py.out.toStdString();
    }
}

// The save runs in a forked child, since a file size limit set in the test process would also hit
// the tests after it. The parent only looks at the exit status and at what is left on disk.
TEST_F(DatasetSaveTest, FailedWriteLeavesThePreviousFileIntact) {
    const QString target = Path(QStringLiteral("Keep.dcm"));
    const QByteArray previous("previous file content");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(previous);
    }
    // Both rounds use the same target, so the second one also depends on the old content having
    // survived the first.
    for (const char* modality : {"CT", "PX"}) {
        SCOPED_TRACE(modality);
        // The child may write at most 4 KiB per file: the new file cannot be written, the move of
        // the previous one aside is unaffected.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // By default the signal for exceeding the size limit kills the process. Once it is
            // ignored, the write fails with an error instead, and the save can handle it.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &rl);
            // The child uses no ASSERT macros: a return from the test body would let it carry on
            // as a second copy of the test program.
            CMedImage img;
            // 200 by 200 pixels of two bytes are 80000 bytes, far above the limit of 4096, so an
            // uncompressed save is bound to fail partway.
            std::vector<uint16_t> px(200 * 200, 1234);
            // The size goes into m_Info first, because the buffer call below has no argument for
            // it.
            img.m_Info.ImageWidth = 200;
            img.m_Info.ImageHeight = 200;
            img.LoadImageFromBuffer(px.data(), nullptr, true);
            IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality));
            img.CreateDicomDataset(&rec, true);
            // Exit code 0 stands for the expected failure and 1 for a save that claimed success.
            // _exit skips destructors and exit handlers, so the child does not clean up things the
            // parent still uses.
            _exit(img.SaveDicomFile(target, false, false, false, false) ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code to read, so a crash stops the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), previous);
        // The previous file must be back under its own name, with no copy left under the temporary
        // one.
        EXPECT_FALSE(QFile::exists(Path(QStringLiteral("Keep_Temp.dcm"))));
    }
}

// Two saves go to one name. The attributes of the result have to follow the two settings, whatever
// the file had before the second save.
TEST_F(DatasetSaveTest, SavingOverAProtectedFileReplacesItAndAppliesAttributes) {
    struct Case {
        const char* readOnlyKey;
        const char* hiddenKey;
        bool readOnly;
        bool hidden;
    };
    // The four pairs cover each combination of the settings. In the second, FileReadOnly is "0"
    // and FileHidden is "1", so the file must end up writable and hidden.
    const Case cases[] = {{"1", "1", true, true}, {"0", "1", false, true}, {"1", "0", true, false}, {"0", "0", false, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        SetIni(QStringLiteral("SETTING"), QStringLiteral("FileReadOnly"), QString::fromLatin1(c.readOnlyKey));
        SetIni(QStringLiteral("SETTING"), QStringLiteral("FileHidden"), QString::fromLatin1(c.hiddenKey));
        const QString target = Path(QStringLiteral("Prot%1.dcm").arg(n++));
        CMedImage first;
        LoadGray16(first, 16, 16, 1);
        IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
        ASSERT_TRUE(first.CreateDicomDataset(&rec, true));
        ASSERT_TRUE(first.SaveDicomFile(target, false, true, true, false));
        // Sets both attributes regardless of the settings, so that the second save meets a
        // protected file in each case, even where both keys are "0".
        ik::SetFileAttributes(target, true, true);
        CMedImage second;
        LoadGray16(second, 24, 16, 9);
        IMAGE_INFO rec2 = SampleRecord(QStringLiteral("PX"));
        ASSERT_TRUE(second.CreateDicomDataset(&rec2, true));
        ASSERT_TRUE(second.SaveDicomFile(target, false, true, true, false));
        EXPECT_EQ(ik::IsFileReadOnly(target), c.readOnly);
        EXPECT_EQ(ik::IsFileHidden(target), c.hidden);
        CMedImage back;
        ASSERT_TRUE(back.LoadImageFile(target, QString()));
        // The first image was 16 wide and the second 24, so the width tells which of them is on
        // disk.
        EXPECT_EQ(back.m_nWidth, 24);
        // The pattern covers the whole folder, so a temporary file left by an earlier case is
        // noticed too.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*_Temp.dcm")}, QDir::Files).size(), 0);
    }
}

TEST_F(DatasetSaveTest, TemporaryNameKeepsCaseAndNeverEqualsTarget) {
    // A file whose name differs from the target's temporary name only in case is left alone.
    const QString bystander = Path(QStringLiteral("img_Temp.dcm"));
    {
        QFile f(bystander);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bystander");
    }
    // The names cover an upper-case extension, none at all, and the usual one, whose temporary
    // name would be Img_Temp.dcm beside the bystander img_Temp.dcm.
    for (const QString& name : {QStringLiteral("Img.DCM"), QStringLiteral("noextension"), QStringLiteral("Img.dcm")}) {
        SCOPED_TRACE(name.toStdString());
        const QString target = Path(name);
        // Round 0 writes the target with a width of 16, round 1 saves over it with 24. Reading the
        // width back shows that the second save really replaced the file.
        for (int round = 0; round < 2; ++round) {
            CMedImage img;
            LoadGray16(img, 16 + round * 8, 16);
            IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
            ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
            ASSERT_TRUE(img.SaveDicomFile(target, false, false, false, false));
            CMedImage back;
            // The quick loader has to succeed only for names ending in dcm in either case. For
            // "noextension" the second half is true, and the kit's own loader on the next line,
            // which returns 0 on success, does the check.
            ASSERT_TRUE(back.LoadImageFileQuick(target) || !target.endsWith(QLatin1String("dcm"), Qt::CaseInsensitive));
            ASSERT_EQ(ik::LoadDicomFile(target, &back.m_hImage), 0);
            int w = 0;
            ik::ImageInfo(back.m_hImage, &w, nullptr, nullptr);
            EXPECT_EQ(w, 16 + round * 8);
        }
    }
    QFile f(bystander);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("bystander"));
}

// The object never receives pixels, so the save must refuse before it moves or opens the existing
// target.
TEST_F(DatasetSaveTest, InvalidImageTouchesNothing) {
    const QString target = Path(QStringLiteral("x.dcm"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    // Closing flushes the text to disk before the save is tried and lets the same QFile be opened
    // again for reading.
    f.close();
    CMedImage img;
    EXPECT_FALSE(img.SaveDicomFile(target, false, true, true, false));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}

// Empty UID fields ask the build to generate values. It must write them back into the record,
// because the caller needs the study's UID to put further slices into the same study.
TEST_F(DatasetSaveTest, GeneratedUidsReachTheCallerAndNoTwoFilesShareOne) {
    IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
    rec.StudyInstanceUID.clear();
    rec.SeriesInstanceUID.clear();
    QStringList sops;
    QString study;
    for (int i = 0; i < 3; ++i) {
        // Each slice works on a copy, so a generated instance UID does not travel through rec to
        // the next slice.
        IMAGE_INFO slice = rec;
        slice.SOPInstanceUID.clear();
        CMedImage img;
        LoadGray16(img, 16, 16);
        ASSERT_TRUE(img.CreateDicomDataset(&slice, true));
        ASSERT_FALSE(slice.StudyInstanceUID.isEmpty());
        ASSERT_FALSE(slice.SOPInstanceUID.isEmpty());
        // The first build makes the study's UID; later slices carry it on.
        if (i == 0) {
            rec.StudyInstanceUID = slice.StudyInstanceUID;
            rec.SeriesInstanceUID = slice.SeriesInstanceUID;
            study = slice.StudyInstanceUID;
        }
        EXPECT_EQ(slice.StudyInstanceUID, study);
        const QString path = Path(QStringLiteral("uid%1.dcm").arg(i));
        ASSERT_TRUE(img.SaveDicomFile(path, false, false, false, false));
        const ToolResult py = Python(QStringLiteral("import sys,pydicom\nd=pydicom.dcmread(sys.argv[1])\n"
                                                    "print(d.file_meta.MediaStorageSOPInstanceUID, d.SOPInstanceUID, d.StudyInstanceUID)"),
                                     {path});
        // The three UIDs are printed with single spaces between them and contain none themselves,
        // so the split gives exactly three parts: meta header, dataset, study.
        const QStringList parts = py.out.trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 3) << py.out.toStdString();
        EXPECT_EQ(parts[0], parts[1]);
        EXPECT_EQ(parts[1], slice.SOPInstanceUID);
        EXPECT_EQ(parts[2], study);
        sops << parts[0];
    }
    // Any repeated UID would shrink the list below the three files written.
    sops.removeDuplicates();
    EXPECT_EQ(sops.size(), 3);
}

TEST_F(DatasetSaveTest, GeneratedUidsTakeTheProgramsRoot) {
    const QString root = QStringLiteral("1.2.826.0.1.3680043.9.7777");
    // The root belongs to no single image, so it is cleared again at the end of the test rather
    // than left for later tests.
    ASSERT_TRUE(tz::SetUidRoot(root));
    // CT takes the DCMTK route, PX the image kit's.
    for (const char* modality : {"CT", "PX"}) {
        SCOPED_TRACE(modality);
        IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality));
        rec.StudyInstanceUID.clear();
        rec.SeriesInstanceUID.clear();
        rec.SOPInstanceUID.clear();
        CMedImage img;
        LoadGray16(img, 16, 16);
        ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
        const QString path = Path(QStringLiteral("root-%1.dcm").arg(QString::fromLatin1(modality)));
        ASSERT_TRUE(img.SaveDicomFile(path, false, false, false, false));
        // Instance, study and series UID of the dataset, then the instance UID repeated in the
        // meta header.
        for (const char* tag : {"0008,0018", "0020,000d", "0020,000e", "0002,0003"}) {
            const QString dump = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QString::fromLatin1(tag), path}).out;
            // Takes the text between the first pair of brackets: "UI [1.2.3]" gives 1.2.3. Without
            // brackets the result is empty and the check below fails.
            const QString uid = dump.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
            // The added dot makes the root end at a full component, so a longer number such as
            // 77770 would not count.
            EXPECT_TRUE(uid.startsWith(root + QLatin1Char('.'))) << tag << ": " << dump.toStdString();
        }
    }
    tz::SetUidRoot(QString());
}

TEST_F(DatasetSaveTest, CtRecordsTakeTheDcmtkRouteAndItStartsEmpty) {
    CMedImage img;
    LoadGray16(img, 16, 16);
    // Lower case on purpose: the route is chosen by modality, and this spelling must reach the
    // DCMTK one as well.
    IMAGE_INFO rec = SampleRecord(QStringLiteral("ct"));
    rec.ImageAndFluoroscopyAreaDoseProduct = QStringLiteral("12.5");
    ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
    EXPECT_EQ(rec.Modality, QStringLiteral("CT"));  // upper-cased in place
    // A DCMTK dataset on the object marks this route. The kit route leaves the pointer null, as
    // the next test checks.
    ASSERT_NE(img.m_pDataset, nullptr);
    const QString a = Path(QStringLiteral("a.dcm"));
    ASSERT_TRUE(img.SaveDicomFile(a, false, false, false, false));
    EXPECT_TRUE(RunTool(QStringLiteral("dcmdump"), {a}).out.contains(QLatin1String("(0018,115e)")));
    // A later build without a dose must not carry the earlier one.
    IMAGE_INFO rec2 = SampleRecord(QStringLiteral("CT"));
    // There is no new CreateDicomDataset call. The save has to build the dataset from the replaced
    // m_Info, and from an empty start, or the dose written to a.dcm would show up in b.dcm.
    img.m_Info = rec2;
    const QString b = Path(QStringLiteral("b.dcm"));
    ASSERT_TRUE(img.SaveDicomFile(b, false, false, false, false));
    EXPECT_FALSE(RunTool(QStringLiteral("dcmdump"), {b}).out.contains(QLatin1String("(0018,115e)")));
}

TEST_F(DatasetSaveTest, LossyCtAndColourCtTakeTheKitRoute) {
    CMedImage img;
    LoadGray16(img, 16, 16);
    IMAGE_INFO rec = SampleRecord(QStringLiteral("CT"));
    // "01" is DICOM's mark for an image that has been lossy compressed. It alone moves this gray
    // CT record off the DCMTK route.
    rec.LossyImageCompression = QStringLiteral("01");
    ASSERT_TRUE(img.CreateDicomDataset(&rec, true));
    EXPECT_EQ(img.m_pDataset, nullptr);
    // On the kit route the dataset hangs on the image handle, so it is looked up there. The class
    // is still the CT one.
    EXPECT_TRUE(ik::DicomDatasetExists(img.m_hImage));
    QByteArray cls;
    ASSERT_TRUE(ik::DicomFind(img.m_hImage, ik::MakeTag(0x0008, 0x0016), &cls));
    EXPECT_EQ(cls, QByteArray("1.2.840.10008.5.1.4.1.1.2"));
}

// Two copies are derived from one source, and each needs an instance UID that matches neither the
// source nor the other copy.
TEST_F(DatasetSaveTest, DerivedCopiesAreNewInstances) {
    for (const char* modality : {"CT", "PX"}) {
        SCOPED_TRACE(modality);
        CMedImage img;
        LoadGray16(img, 16, 16);
        IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality));
        ASSERT_TRUE(img.CreateDicomDataset(&rec, false));
        const QString source = img.m_Info.SOPInstanceUID;
        ASSERT_FALSE(source.isEmpty());
        QStringList uids;
        for (int i = 0; i < 2; ++i) {
            HIGEAR copy = ik::ImageDuplicate(img.m_hImage);
            ASSERT_TRUE(img.CreateDicomDatasetForDerivedImage(&copy, &img.m_hImage, &img.m_Info));
            QByteArray uid;
            // Where the new dataset ends up depends on the route: a CT copy has to be written to a
            // file and dumped, while a PX copy carries it on its own handle.
            if (img.m_Info.Modality == QLatin1String("CT")) {
                // Gray CT copies are built into the object's DCMTK file object.
                const QString path = Path(QStringLiteral("derived%1.dcm").arg(i));
                ASSERT_EQ(ik::WriteFileFormat(*img.m_FileFormat, path, 0, nullptr), 0);
                const QString dump =
                    RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0008,0018"), path}).out;
                uid = dump.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0).toLatin1();
            } else {
                ASSERT_TRUE(ik::DicomFind(copy, ik::MakeTag(0x0008, 0x0018), &uid));
            }
            uids << QString::fromLatin1(uid);
            // The duplicate belongs to the test, so it is released in each round, after its UID
            // has been read.
            ik::ImageDelete(copy);
        }
        EXPECT_NE(uids[0], uids[1]);
        EXPECT_NE(uids[0], source);
        EXPECT_FALSE(uids[0].isEmpty());
    }
}
