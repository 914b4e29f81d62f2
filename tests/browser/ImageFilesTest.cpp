// The files of a stored image as deletion and moving find them.
#include "ImageFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how a database row becomes the list of files that belong to an image, and how the list
// for a moved image is derived. A test describes the row with Row, writes the project ini into a
// temporary store with Write, resolves, and compares the file names of one role through Names.
// Just the ini files are created: the image paths follow from the row and the counts in the ini,
// so they are listed without the files being there.
IMAGE_TABLE Row(const char* typeCode, const char* typeName, const char* name, const char* path, const char* num = "1",
                const char* project = "")
{
    IMAGE_TABLE r;
    r.TYPE_CODE = QString::fromLatin1(typeCode);
    r.TYPE_NAME = QString::fromUtf8(typeName);
    r.FILE_NAME = QString::fromUtf8(name);
    r.FILE_PATH = QString::fromUtf8(path);
    r.IMAGE_NUM = QString::fromLatin1(num);
    r.PROJECTINI = QString::fromUtf8(project);
    r.STORAGE_NUM = QStringLiteral("0");
    return r;
}

// The folder is made first, since opening a file does not create it. A failed assertion leaves
// this helper but not the calling test. The file is closed on return, so its text is on disk
// before the row is resolved.
void Write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Keeps the order of PathsOf, so the comparisons check the order of the files as well as their
// names.
QStringList Names(const IMAGE_FILES& files, FileRole role)
{
    QStringList names;
    for (const QString& p : files.PathsOf(role))
        names << QFileInfo(p).fileName();
    return names;
}

TEST(ImageFiles, KindByTypeNameThenCode)
{
    // The type name decides when there is one: code 03 named CEPHALO is Other. The code counts
    // where the name is empty, so 03 with no name is a panorama.
    struct Case {
        const char* code;
        const char* name;
        ImageKind kind;
    } cases[] = {
        {"01", "CT_3D", ImageKind::CtVolume}, {"03", "PANORAMA", ImageKind::Panorama},
        {"10", "3D-FACE", ImageKind::Face},   {"10", "3D_FACE", ImageKind::Face},
        {"01", "", ImageKind::CtVolume},      {"03", "", ImageKind::Panorama},
        {"10", "", ImageKind::Face},          {"04", "CEPHALO", ImageKind::Other},
        {"03", "CEPHALO", ImageKind::Other},  {"02", "CT_PROJECT", ImageKind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindOfImage(Row(c.code, c.name, "a.dcm", "P\\")), c.kind) << c.code << " " << c.name;
}

TEST(ImageFiles, CtVolumeListsSlicesJpegRawsAndProjectLast)
{
    QTemporaryDir store;
    const QString folder = store.path() + "/P1/20240101";
    // NewRecon=1 selects [CTsettings], so the raw count is 3 and not 9, which gives proj_0000.raw
    // to proj_0002.raw. The number of slices is separate and comes from the row's IMAGE_NUM, here
    // 2.
    Write(folder + "/proj.ini", "[Recon]\nNewRecon=1\n[CTsettings]\nImageCount=3\n[CT settings]\nImageCount=9\n");
    IMAGE_FILES f;
    QString why;
    ASSERT_TRUE(ResolveImageFiles(store.path(), Row("01", "CT_3D", "CtVol", "P1\\20240101\\", "2", "proj"), &f, &why))
        << why.toStdString();
    EXPECT_EQ(f.kind, ImageKind::CtVolume);
    // For a volume the stored path is the bare base name; the slices add _0000.dcm and so on to
    // it, which is why the Dicom role stays empty.
    EXPECT_EQ(f.stored, folder + "/CtVol");
    EXPECT_EQ(Names(f, FileRole::Slice), QStringList({"CtVol_0000.dcm", "CtVol_0001.dcm"}));
    EXPECT_EQ(Names(f, FileRole::Dicom), QStringList());
    EXPECT_EQ(Names(f, FileRole::Companion), QStringList({"CtVol.jpg"}));
    EXPECT_EQ(Names(f, FileRole::Raw), QStringList({"proj_0000.raw", "proj_0001.raw", "proj_0002.raw"}));
    ASSERT_FALSE(f.files.empty());
    // The raw count is read from the ini. Being last, it outlives the raws when the list is worked
    // through in order.
    EXPECT_EQ(f.files.back().path, folder + "/proj.ini");
    EXPECT_EQ(f.files.back().role, FileRole::ProjectIni);
}

TEST(ImageFiles, OldSectionNamesAndTwoDCaptureRaws)
{
    QTemporaryDir store;
    const QString folder = store.path() + "/P1/d";
    // Without a [Recon] section the count comes from the section name with a space. The raws drop
    // _CaptureInfo from the project name, so x_CaptureInfo gives x_0000.raw and x_0001.raw.
    Write(folder + "/x_CaptureInfo.ini", "[2D setting]\nImageCount=2\n");
    IMAGE_FILES f;
    ASSERT_TRUE(ResolveImageFiles(store.path(), Row("04", "CEPHALO", "Ceph.DCM", "P1\\d\\", "1", "x_CaptureInfo"), &f));
    EXPECT_EQ(Names(f, FileRole::Dicom), QStringList({"Ceph.DCM"}));
    // Suffixes replace the final ".DCM" only, and the name keeps its case.
    EXPECT_EQ(Names(f, FileRole::Companion),
              QStringList({"Ceph.jpg", "Ceph_ori.jpg", "Ceph.w3d", "Ceph_copy.dcm"}));
    EXPECT_EQ(Names(f, FileRole::Raw), QStringList({"x_0000.raw", "x_0001.raw"}));
    EXPECT_EQ(Names(f, FileRole::ProjectIni), QStringList({"x_CaptureInfo.ini"}));
}

TEST(ImageFiles, PanoramaLeftoversAndFaceFiles)
{
    QTemporaryDir store;
    const QString folder = store.path() + "/P1/d";
    // NewRecon=1 goes with the section name without a space. The row below has no project, so the
    // ini is found from the image name: x_pano.dcm leads to x_CaptureInfo.ini.
    Write(folder + "/x_CaptureInfo.ini", "[Recon]\nNewRecon=1\n[2Dsetting]\nImageCount=2\n");
    IMAGE_FILES f;
    ASSERT_TRUE(ResolveImageFiles(store.path(), Row("03", "PANORAMA", "x_pano.dcm", "P1\\d\\"), &f));
    EXPECT_EQ(Names(f, FileRole::Raw), QStringList({"x_0000.raw", "x_0001.raw"}));
    EXPECT_EQ(Names(f, FileRole::ProjectIni), QStringList({"x_CaptureInfo.ini"}));

    ASSERT_TRUE(ResolveImageFiles(store.path(), Row("10", "3D-FACE", "face.dcm", "P1\\d\\"), &f));
    EXPECT_TRUE(Names(f, FileRole::Companion).contains("face.dcm.trd"));
    EXPECT_TRUE(Names(f, FileRole::Companion).contains("face.dcm.bmp"));
    // A name without ".dcm" gets no copies named after it (the stored file itself must never be one of them).
    ASSERT_TRUE(ResolveImageFiles(store.path(), Row("06", "CAMERA", "photo.jpg", "P1\\d\\"), &f));
    EXPECT_EQ(Names(f, FileRole::Dicom), QStringList({"photo.jpg"}));
    // f still held the face's companions before this call, so the empty list also shows that
    // resolving replaces earlier contents.
    EXPECT_EQ(Names(f, FileRole::Companion), QStringList());
}

TEST(ImageFiles, RowsThatLeadOutsideTheStorageResolveToNothing)
{
    QTemporaryDir store;
    // In order: a parent folder as name, a separator inside the name, a path that climbs out, one
    // that starts at the root, a drive letter, a project that climbs out, and an empty name.
    struct Case {
        const char* name;
        const char* path;
        const char* project;
    } cases[] = {
        {"..", "P1\\", ""},          {"a/b.dcm", "P1\\", ""},    {"a.dcm", "..\\..\\etc\\", ""},
        {"a.dcm", "\\abs\\", ""},    {"a.dcm", "C:\\x\\", ""},   {"a.dcm", "P1\\", "..\\up"},
        {"", "P1\\", ""},
    };
    for (const Case& c : cases) {
        IMAGE_FILES f;
        QString why;
        EXPECT_FALSE(ResolveImageFiles(store.path(), Row("04", "", c.name, c.path, "1", c.project), &f, &why))
            << c.name << " " << c.path;
        EXPECT_TRUE(f.files.empty());
        EXPECT_FALSE(why.isEmpty());
    }
    IMAGE_FILES f;
    EXPECT_FALSE(ResolveImageFiles(QString(), Row("04", "", "a.dcm", "P1\\"), &f));
}

TEST(ImageFiles, MovedFilesPairWithTheSourceByIndex)
{
    QTemporaryDir store;
    Write(store.path() + "/P1/d/proj.ini", "[CT settings]\nImageCount=2\n");
    // Three slices, one JPEG, two raws and the ini make seven entries on either side.
    const IMAGE_TABLE r = Row("01", "CT_3D", "Vol", "P1\\d\\", "3", "proj");
    IMAGE_FILES from, to;
    ASSERT_TRUE(ResolveImageFiles(store.path(), r, &from));
    // Nothing has been moved yet and P2 has no folder, so the raw count for the target must come
    // from the ini under P1. Without that the lists would differ in length and could not be
    // paired.
    ASSERT_TRUE(ResolveMovedImageFiles(store.path(), r, MovedFilePath("P2", r.FILE_PATH), &to));
    ASSERT_EQ(from.files.size(), to.files.size());
    for (size_t i = 0; i < from.files.size(); ++i) {
        EXPECT_EQ(from.files[i].role, to.files[i].role);
        QString expected = from.files[i].path;
        expected.replace(store.path() + "/P1/", store.path() + "/P2/");
        EXPECT_EQ(to.files[i].path, expected);
    }
}

TEST(ImageFiles, MovedFolderKeepsTheRestOfThePathAndRefusesUnsafeIds)
{
    EXPECT_EQ(MovedFilePath("P2", "P1\\20240101\\"), "P2\\20240101\\");
    // The first folder is what gets replaced. With nothing after it the result is just the new ID
    // and its closing backslash.
    EXPECT_EQ(MovedFilePath("P2", "P1"), "P2\\");
    EXPECT_EQ(MovedFilePath("P2", "P1\\a\\b\\"), "P2\\a\\b\\");
    for (const char* id : {"", ".", "..", "a/b", "a\\b", "C:"})
        EXPECT_EQ(MovedFilePath(QString::fromLatin1(id), "P1\\d\\"), QString()) << id;
}

} // namespace
