// The patient identity of a moved image: a file-level copy through DCMTK in which only the five patient elements
// (and, for a name beyond ASCII, the character set) change; read back with dcmdump.
#include "DicomPatch.h"
#include "ImageSettings.h"
#include "ImagingTestUtil.h"
#include "common/DcmDumpTags.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <map>

namespace {

using DicomPatch::PatientIdentity;

// Kept in ascending order, because the tests compare it as a list with the result of
// DifferingTags.
const QStringList kIdentityTags{"(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)", "(0010,1010)"};

// Holds what one test needs on disk: a temporary folder that is removed with the object, and the
// program home whose settings a test can change.
struct Sources {
    QTemporaryDir dir;
    ProgramHome home;
    // A JPEG made with ImageMagick taken in by img2dcm with an old patient; uncompressed: decoded with dcmdjpeg.
    QString Make(const QString& name, bool uncompressed, const QString& charset = QString())
    {
        const QString jpg = dir.filePath(name + ".jpg");
        const QString dcm = dir.filePath(name + ".dcm");
        // A tool that fails gives an empty path. Callers assert on that before they use the file.
        if (RunTool("convert", {"-size", "64x48", "gradient:black-white", "-depth", "8", jpg}).code != 0)
            return {};
        // The old patient differs from the targets used below, so a value left standing is
        // noticed. Spacing, study description and institution are there to show up if the rewrite
        // disturbs something else.
        QStringList args{jpg, dcm, "-k", "PatientName=OLD^PAT", "-k", "PatientID=OLD1", "-k",
                         "PatientBirthDate=19700101", "-k", "PatientSex=M", "-k", "PatientAge=054Y", "-k",
                         "PixelSpacing=0.1\\0.1", "-k", "StudyDescription=Pano check", "-k", "InstitutionName=Clinic"};
        if (!charset.isEmpty())
            args << "-k" << ("SpecificCharacterSet=" + charset);
        if (RunTool("img2dcm", args).code != 0)
            return {};
        // The decoded copy gets a name of its own, so callers must go on with the returned path
        // rather than build it from the name.
        if (uncompressed) {
            const QString plain = dir.filePath(name + "_plain.dcm");
            if (RunTool("dcmdjpeg", {dcm, plain}).code != 0)
                return {};
            return plain;
        }
        return dcm;
    }
};

// Tags are dumped before and after, and the set of differences must be exactly the five patient
// elements. A sixth change fails the test, and so does one of the five that stayed the same.
TEST(DicomIdentity, OnlyThePatientElementsChange)
{
    imgtest::EnsureApp();
    Sources s;
    struct Case {
        const char* what;
        bool uncompressed;
        // The fields run name, ID, birth date, sex, age. An age of "44" is stored as 044Y, while
        // "1980" is no full date and "abc" no age, so both come out as empty elements.
        PatientIdentity target;
        std::map<QString, QString> expected; // tag -> value text as dcmdump shows it
    } cases[] = {
        {"jpeg file, full identity", false, {"NEW^ONE", "P2", "19800215", "F", "44"},
         {{"(0010,0010)", "[NEW^ONE]"}, {"(0010,0020)", "[P2]"}, {"(0010,0030)", "[19800215]"},
          {"(0010,0040)", "[F]"}, {"(0010,1010)", "[044Y]"}}},
        {"plain file, full identity", true, {"NEW^TWO", "P3", "20010101", "O", "023Y"},
         {{"(0010,0010)", "[NEW^TWO]"}, {"(0010,0020)", "[P3]"}, {"(0010,0030)", "[20010101]"},
          {"(0010,0040)", "[O]"}, {"(0010,1010)", "[023Y]"}}},
        // Empty or unusable target values leave nothing of the old patient behind.
        {"empty values", false, {"", "P4", "1980", "", "abc"},
         {{"(0010,0010)", "(no value available)"}, {"(0010,0020)", "[P4]"},
          {"(0010,0030)", "(no value available)"}, {"(0010,0040)", "(no value available)"},
          {"(0010,1010)", "(no value available)"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString src = s.Make(QStringLiteral("src%1").arg(n), c.uncompressed);
        ASSERT_FALSE(src.isEmpty());
        // The counter goes up only here, so src0 belongs to dst0.
        const QString dst = s.dir.filePath(QStringLiteral("moved/dst%1.dcm").arg(n++));
        // The folder is made beforehand because the rewrite does not create one; a missing folder
        // is a write failure, as a later test shows.
        QDir().mkpath(QFileInfo(dst).path());
        const auto before = DumpTags(src);
        // Starts as true, so a successful rewrite has to clear it rather than leave it untouched.
        bool readFailed = true;
        const DicomPatch::Result r = DicomPatch::RewritePatientIdentity(src, dst, c.target, &readFailed);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_FALSE(readFailed);
        const auto after = DumpTags(dst);
        EXPECT_EQ(DifferingTags(before, after), kIdentityTags);
        for (const auto& [tag, value] : c.expected)
            EXPECT_TRUE(after.at(tag).contains(value)) << tag.toStdString() << " " << after.at(tag).toStdString();
        EXPECT_EQ(before.at("(0002,0010)"), after.at("(0002,0010)")); // transfer syntax kept
    }
}

TEST(DicomIdentity, NameBeyondAsciiGoesInAsUtf8)
{
    imgtest::EnsureApp();
    Sources s;
    const PatientIdentity korean{QStringLiteral("김민수"), "P5", "19991231", "F", "25"};
    struct Case {
        const char* what;
        const char* charset;  // of the source file
        QStringList changed;  // besides the five patient elements
    } cases[] = {
        {"ASCII file is converted", "", {"(0008,0005)"}},
        {"UTF-8 file stays as it is", "ISO_IR 192", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty charset leaves the element out of the arguments for img2dcm. The other case
        // declares UTF-8 from the start.
        const QString src = s.Make(QStringLiteral("k%1").arg(n), true, QString::fromLatin1(c.charset));
        ASSERT_FALSE(src.isEmpty());
        const QString dst = s.dir.filePath(QStringLiteral("kdst%1.dcm").arg(n++));
        const DicomPatch::Result r = DicomPatch::RewritePatientIdentity(src, dst, korean);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // The second argument asks for UTF-8 output, so the Korean name can be compared as text.
        const auto after = DumpTags(dst, true);
        EXPECT_TRUE(after.at("(0008,0005)").contains("ISO_IR 192"));
        EXPECT_TRUE(after.at("(0010,0010)").contains(QStringLiteral("[김민수]"))) << after.at("(0010,0010)").toStdString();
        QStringList expected = kIdentityTags + c.changed;
        // The character set tag was appended at the end but sorts before the group 0010 tags, and
        // the comparison depends on order.
        expected.sort();
        // Read back without conversion: dcmdump's own UTF-8 output names a character set of its own.
        EXPECT_EQ(DifferingTags(DumpTags(src), DumpTags(dst)), expected);
    }
}

// Callers can tell a bad source from a bad destination by the flag. In both situations there must
// be an error text and no file at the destination.
TEST(DicomIdentity, FailuresTellReadFromWriteAndLeaveNoFile)
{
    imgtest::EnsureApp();
    Sources s;
    const QString good = s.Make("good", false);
    ASSERT_FALSE(good.isEmpty());
    QFile::copy(good, s.dir.filePath("cut.dcm"));
    QFile::resize(s.dir.filePath("cut.dcm"), 100);
    // Cut within the preamble: only zeros, which parse as empty group-0000 elements.
    QFile::copy(good, s.dir.filePath("stub.dcm"));
    // Both cuts lie within the 128-byte preamble. An empty element made of zeros takes 8 bytes, so
    // 40 bytes hold exactly five and parse without an error, while 100 bytes leave 4 over. The
    // short file must be refused all the same.
    QFile::resize(s.dir.filePath("stub.dcm"), 40);
    const PatientIdentity p{"A^B", "P6", "", "", ""};
    struct Case {
        const char* what;
        QString source, destination;
        bool readFailed;
    } cases[] = {
        {"missing source", s.dir.filePath("none.dcm"), s.dir.filePath("out1.dcm"), true},
        {"truncated source", s.dir.filePath("cut.dcm"), s.dir.filePath("out2.dcm"), true},
        {"source cut within its preamble", s.dir.filePath("stub.dcm"), s.dir.filePath("out4.dcm"), true},
        {"folder missing at the destination", good, s.dir.filePath("no/such/out3.dcm"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected value, so the call has to set the flag in each
        // case.
        bool readFailed = !c.readFailed;
        const DicomPatch::Result r = DicomPatch::RewritePatientIdentity(c.source, c.destination, p, &readFailed);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(readFailed, c.readFailed);
        EXPECT_FALSE(QFileInfo::exists(c.destination));
    }
    // No working file may remain in the folder after the failures either.
    EXPECT_TRUE(QDir(s.dir.path()).entryList({"*.part-*"}).isEmpty());
}

TEST(DicomIdentity, StoredAttributesFollowTheSettings)
{
    imgtest::EnsureApp();
    Sources s;
    const QString src = s.Make("attr", false);
    ASSERT_FALSE(src.isEmpty());
    for (const bool readOnly : {true, false}) {
        s.home.Set("SETTING", "FileReadOnly", readOnly ? "1" : "0");
        s.home.Set("SETTING", "FileHidden", "0");
        // The changed keys take effect for the next rewrite once the settings are loaded again.
        tz::ImageSettings::Reload();
        const QString dst = s.dir.filePath(QStringLiteral("attr_%1.dcm").arg(readOnly));
        ASSERT_TRUE(DicomPatch::RewritePatientIdentity(src, dst, {"X^Y", "P7", "", "", ""}).ok);
        EXPECT_EQ(bool(QFileInfo(dst).permissions() & QFileDevice::WriteOwner), !readOnly); // root writes anyway: ask the mode
    }
    tz::ImageSettings::Reload();
}

// Source and destination are the same path, so the earlier state has to be dumped before the call.
TEST(DicomIdentity, ElementsRewrittenInPlaceChangeOnlyThemselves)
{
    imgtest::EnsureApp();
    Sources s;
    struct Case {
        const char* what;
        bool uncompressed;
        std::vector<DicomPatch::ElementText> values;
        // The keys double as the full list of tags allowed to change. The physician's name
        // therefore lists the character set too, since a value beyond ASCII turns the file to
        // UTF-8. An empty text leaves the element in place without a value.
        std::map<QString, QString> expected; // tag -> value text as dcmdump (UTF-8) shows it
    } cases[] = {
        {"exam name", false, {{0x0008, 0x1030, "Implant"}}, {{"(0008,1030)", "[Implant]"}}},
        {"empty exam name", true, {{0x0008, 0x1030, ""}}, {{"(0008,1030)", "(no value available)"}}},
        {"study date and time", false, {{0x0008, 0x0020, "20230405"}, {0x0008, 0x0030, "081530"}},
         {{"(0008,0020)", "[20230405]"}, {"(0008,0030)", "[081530]"}}},
        {"referring physician beyond ASCII", true, {{0x0008, 0x0090, QStringLiteral("이^의사")}},
         {{"(0008,0090)", QStringLiteral("[이^의사]")}, {"(0008,0005)", "[ISO_IR 192]"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = s.Make(QStringLiteral("inplace%1").arg(n++), c.uncompressed);
        ASSERT_FALSE(file.isEmpty());
        const auto before = DumpTags(file);
        const DicomPatch::Result r = DicomPatch::RewriteElements(file, file, c.values);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        QStringList tags;
        for (const auto& [tag, value] : c.expected)
            tags << tag;
        tags.sort();
        EXPECT_EQ(DifferingTags(before, DumpTags(file)), tags);
        // A second dump, this time in UTF-8, serves the value checks. The difference above uses
        // unconverted dumps on both sides, so that dcmdump's conversion does not count as a
        // change.
        const auto after = DumpTags(file, true);
        for (const auto& [tag, value] : c.expected)
            EXPECT_TRUE(after.at(tag).contains(value)) << tag.toStdString() << " " << after.at(tag).toStdString();
    }
    EXPECT_TRUE(QDir(s.dir.path()).entryList({"*.part-*"}).isEmpty());
}

} // namespace
