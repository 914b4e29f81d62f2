// The package helpers on their own: XML element names made from file names (checked by a real XML parser), the
// capacity and time texts, the JPEG names, and the kit copy that keeps the private files at home.
#include "MediaPackage.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, because QFile creates no folders. A short write counts as
// failure.
bool Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(MediaPackage, XmlTagsAreValidNamesAndStableForAddingAndRemoving)
{
    // A first character that cannot start a name is kept behind an underscore, so "1.2.3.dcm"
    // gives "_1.2.3.dcm". The same goes for names beginning with "xml" in either case. Characters
    // not allowed further in, and the colon, which would mark a namespace prefix, become
    // underscores one for one.
    struct Case {
        const char* fileName;
        const char* tag;
    } cases[] = {
        {"1.2.3.dcm", "_1.2.3.dcm"},
        {"pano.dcm", "pano.dcm"},
        {"_x.dcm", "_x.dcm"},
        {"a b&c<d>.dcm", "a_b_c_d_.dcm"},
        {"-dash.dcm", "_-dash.dcm"},
        {".hidden", "_.hidden"},
        {"xmlfile.dcm", "_xmlfile.dcm"},
        {"XMLfile.dcm", "_XMLfile.dcm"},
        {"ns:name.dcm", "ns_name.dcm"},
        {"홍길동.dcm", "홍길동.dcm"},
        {"", "_"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.fileName);
        SCOPED_TRACE(name.toStdString());
        const QString tag = MediaXmlTag(name);
        EXPECT_EQ(tag, QString::fromUtf8(c.tag));
        EXPECT_EQ(MediaXmlTag(name), tag) << "the same name gives the same tag";
        // A parser accepts a document that holds it.
        QDomDocument doc;
        QDomElement root = doc.createElement("QMZTESK");
        doc.appendChild(root);
        root.appendChild(doc.createElement(tag));
        QXmlStreamReader reader(doc.toByteArray());
        // atEnd() also turns true on an error, so the loop ends for a bad document too and
        // hasError() has to be asked afterwards.
        while (!reader.atEnd())
            reader.readNext();
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    }
}

TEST(MediaPackage, CapacityAndTimeTexts)
{
    // Units are decimal and chosen before rounding: 999999 is below a million, so it is shown in
    // KB as 999.999, rounded to 1000.0, while 1000000 is already 1.0 MB. The disc's name is
    // appended as given.
    struct Cap {
        std::uint64_t bytes;
        const char* name;
        const char* text;
    } caps[] = {
        {0, "700MB", "0.0 KB / 700MB"},
        {2048, "700MB", "2.0 KB / 700MB"},
        {999999, "700MB", "1000.0 KB / 700MB"},
        {1000000, "700MB", "1.0 MB / 700MB"},
        {12300288, "700MB", "12.3 MB / 700MB"},
        {750000128, "700MB", "750.0 MB / 700MB"},
        {1000000000, "4.7GB", "1.0 GB / 4.7GB"},
        {4600000000ULL, "4.7GB", "4.6 GB / 4.7GB"},
    };
    for (const Cap& c : caps)
        EXPECT_EQ(MediaCapacityText(c.bytes, c.name), c.text) << c.bytes;

    // Minutes are not folded into hours, so 3600 seconds read 60:00. 125 is 2 * 60 + 5 and gives
    // 2:05 with a padded zero, and a negative time counts as zero.
    struct Time {
        int seconds;
        const char* text;
    } times[] = {{300, "5:00"}, {125, "2:05"}, {59, "0:59"}, {3600, "60:00"}, {0, "0:00"}, {-5, "0:00"}};
    for (const Time& t : times)
        EXPECT_EQ(BurnTimeText(t.seconds), t.text) << t.seconds;
}

// The cut goes by length, not by the dot. A name shorter than three characters is used up whole,
// which leaves "jpg".
TEST(MediaPackage, JpegNamesReplaceTheLastThreeCharacters)
{
    EXPECT_EQ(MediaJpegName("1.2.840.1.dcm"), "1.2.840.1.jpg");
    EXPECT_EQ(MediaJpegName("pano.DCM"), "pano.jpg");
    EXPECT_EQ(MediaJpegName("ab"), "jpg");
    EXPECT_EQ(MediaJpegName(""), "jpg");
}

TEST(MediaPackage, TheKitCopyLeavesThePrivateFilesAndSubFoldersBehind)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString kit = tmp.filePath("kit"), out = tmp.filePath("out");
    ASSERT_TRUE(Put(kit + "/viewer.bin", "v") && Put(kit + "/ViriVedoza.ini", "[DB]") &&
                Put(kit + "/viriVEDOZA.KEY", "k") && Put(kit + "/ViriVedoza.ini.txt", "t") &&
                Put(kit + "/sub/inner.txt", "i") && Put(out + "/viewer.bin", "old"));
    QStringList failed;
    EXPECT_TRUE(CopyFolderFiles(kit, out, true, &failed));
    EXPECT_TRUE(failed.isEmpty());
    QStringList names = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    names.sort();
    // QStringList sorts by character code, so the capital V comes before the small v. AllEntries
    // would also list "sub" if the folder had been made.
    EXPECT_EQ(names, (QStringList{"ViriVedoza.ini.txt", "viewer.bin"}));
    QFile copied(out + "/viewer.bin");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "v") << "an older copy is replaced";
    // The match ignores case, but it is on the whole name: a further ending such as ".txt" makes
    // the file an ordinary one.
    for (const char* name : {"ViriVedoza.ini", "viriVEDOZA.KEY", "VIRIVEDOZA.INI", "vIrIvEdOzA.kEy"})
        EXPECT_TRUE(IsPrivateKitFile(name)) << name;
    EXPECT_FALSE(IsPrivateKitFile("ViriVedoza.ini.txt"));

    // Without the skip (the implant library) every file goes; a missing source has nothing to copy.
    const QString all = tmp.filePath("all");
    ASSERT_TRUE(QDir().mkpath(all));
    EXPECT_TRUE(CopyFolderFiles(kit, all, false));
    // The four files directly in the kit, the two private ones included; sub/inner.txt stays
    // behind in this mode as well.
    EXPECT_EQ(QDir(all).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(CopyFolderFiles(tmp.filePath("none"), all, false));
    // A target that cannot take the files is reported.
    failed.clear();
    // The helper does not create the target folder. Both public files are named, so the copy goes
    // on after the first failure, and the skipped private files are not counted as failed.
    EXPECT_FALSE(CopyFolderFiles(kit, tmp.filePath("missing/target"), true, &failed));
    failed.sort();
    EXPECT_EQ(failed, (QStringList{"ViriVedoza.ini.txt", "viewer.bin"}));
}

TEST(MediaPackage, CopyFileByNameTakesOnlyTheExactName)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(Put(tmp.filePath("src/Pano.dcm"), "P"));
    // The names differ in the case of one letter, which a file system that ignores case would let
    // through on a plain open.
    EXPECT_FALSE(CopyFileByName(tmp.filePath("src"), tmp.filePath("dst"), "pano.dcm"));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("dst/pano.dcm")));
    // Nothing in the test makes "dst", so this helper has to create its target folder, unlike
    // CopyFolderFiles.
    EXPECT_TRUE(CopyFileByName(tmp.filePath("src"), tmp.filePath("dst"), "Pano.dcm"));
    EXPECT_TRUE(QFileInfo(tmp.filePath("dst/Pano.dcm")).isFile());
}
