// The dose table rule, the dose and exposure texts of an exported DICOM copy (read back with dcmdump, checked with
// dciodvfy, the stored file untouched) and the pane's export in its four kinds (identify, dcmdump).
#include "MeasureFixture.h"

#include "DoseTable.h"

#include <QFileInfo>

namespace {

// Tests how dose and exposure texts are chosen and how they get into an exported DICOM copy. The
// lookups are checked first on bare values; then an image is loaded and exported, and
// ApplyDoseInfo fills the copy that the export wrote, so that order is needed. Results are read
// back with outside command-line programs rather than the viewer's own reader. A hash of the
// stored file taken beforehand shows that the work went into the copy alone.
struct DoseExport : MeasureFixture {
    // dciodvfy's error lines for a file.
    static QStringList IodErrors(const QString& path)
    {
        const ToolResult r = RunTool(QStringLiteral("dciodvfy"), {path});
        QStringList out;
        for (const QString& line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Error")))
                out << line.trimmed();
        return out;
    }
    static QString Dump(const QString& path, const QString& tag)
    {
        // dcmdump +P prints the element asked for and nothing when it is absent, so an empty
        // result means the tag is not in the file.
        const ToolResult r = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), tag, path});
        return r.out.trimmed();
    }
};

}  // namespace

TEST(DoseTable, RuleOverTheTableEntryAndTheInputs)
{
    const QString seven = QStringLiteral("1.1,1.2,1.3,1.4,1.5,1.6,1.7");
    struct Case {
        const char* name;
        QString entry, current, want;
    };
    // The item's index is the leading number of the current minus 5: 10 gives index 5, the item
    // 1.6, and "6mA" gives 1.2. 4 falls before the list and 12 past its seven items, and both
    // answer with an empty text, not a dash.
    const Case cases[] = {
        {"10 mA takes the sixth item", seven, "10", "1.6"},
        {"5 mA takes the first", seven, "5", "1.1"},
        {"4 mA stays empty", seven, "4", ""},
        {"beyond the list is empty", seven, "12", ""},
        {"a dash anywhere gives a dash", "1.1,-,1.3", "5", "-"},
        {"missing key (default) gives a dash", "-", "10", "-"},
        {"leading number of the current", seven, "6mA", "1.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoseFromTableEntry(c.entry, c.current), c.want) << c.name;
    EXPECT_EQ(DoseTableSection(QStringLiteral("03")), QStringLiteral("Panorama"));
    EXPECT_EQ(DoseTableSection(QStringLiteral("04")), QStringLiteral("Cephalo_Normal"));
    EXPECT_TRUE(DoseTableSection(QStringLiteral("05")).isEmpty());

    // Answers for one section and key and returns a dash for the rest, as an ini lookup with "-"
    // for its default would.
    auto table = [](const QString& section, const QString& key) {
        return section == QLatin1String("Panorama") && key == QLatin1String("70") ? QStringLiteral("1,2,3,4,5,6")
                                                                                : QStringLiteral("-");
    };
    struct Resolve {
        const char* name;
        DoseInputs in;
        QString dap, exposure;
    };
    // The two texts are settled separately: the first pair of inputs wins, then the last pair (the
    // row's), then the table. The table holds dose alone, so an exposure time that neither pair
    // supplies ends as a dash. Index 10 - 5 = 5 picks "6".
    const Resolve resolves[] = {
        {"own values stay", {"2.5", "12", "70", "10", "03", "9", "9"}, "2.5", "12"},
        {"row values next", {"", "", "70", "10", "03", "3.3", "20"}, "3.3", "20"},
        {"table last", {"", "", "70", "10", "03", "", ""}, "6", "-"},
        {"no section", {"", "", "70", "10", "05", "", ""}, "-", "-"},
        {"no current", {"", "", "70", "", "03", "", ""}, "-", "-"},
        {"missing key", {"", "", "90", "10", "03", "", ""}, "-", "-"},
    };
    for (const Resolve& r : resolves) {
        const DoseTexts t = ResolveDoseTexts(r.in, table);
        EXPECT_EQ(t.dap, r.dap) << r.name;
        EXPECT_EQ(t.exposureTime, r.exposure) << r.name;
    }
}

TEST_F(DoseExport, TheExportedCopyGetsTheDoseTheStoredFileNever)
{
    QFile ini(tdb.home() + QStringLiteral("/Value.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Section and key have to match the image: type 03 reads Panorama, and the key 70 is the kV
    // value written to (0018,0060) below.
    ini.write("[Panorama]\r\n70=1.1,1.2,1.3,1.4,1.5,1.6,1.7\r\n");
    ini.close();
    struct Case {
        const char* name;
        QString uid, type, current, rowDose, rowExposure;
        QString wantDap, wantExposure;  // empty: the element is not in the copy
    };
    // An element is left out when its text is no valid number for its type: "n/a" or a dash for
    // the dose, and 1.5 for the exposure time, which DICOM stores as an integer string.
    const Case cases[] = {
        {"panorama from the table, exposure from the row", "1.2.826.0.20.1", "03", "10", QString(), "12", "1.6", "12"},
        {"row dose that is no number stays out", "1.2.826.0.20.2", "03", "10", "n/a", "1.5", "", ""},
        {"intra-oral without data gets dashes only in memory", "1.2.826.0.20.3", "05", "10", QString(), QString(), "", ""},
        {"4 mA leaves the dose empty", "1.2.826.0.20.4", "03", "4", QString(), "7", "", "7"},
    };
    QTemporaryDir out;
    for (const Case& c : cases) {
        Dicom(c.uid, 64, 48, {QStringLiteral("(0018,0060)=70"), QStringLiteral("(0018,1151)=") + c.current});
        Row(c.uid, c.type, QString(), QString(), c.rowDose, c.rowExposure);
        CMedImage* image = Load(c.uid, c.type);
        ASSERT_NE(image, nullptr) << c.name;
        CImageWnd* pane = Show(image);
        const QString stored = store.filePath(QStringLiteral("P1/") + c.uid + QStringLiteral(".dcm"));
        const QByteArray storedSha = Sha(stored);
        const QString base = out.filePath(c.uid);
        ASSERT_TRUE(pane->ExportImage(base, 4, QString(), 0, false)) << c.name;
        const QString copy = base + QStringLiteral(".dcm");
        // The small test file may have errors of its own, so this list is the baseline and just
        // new ones count against the dose step.
        const QStringList before = IodErrors(copy);
        ASSERT_TRUE(CImageWnd::ApplyDoseInfo(image, &db, copy)) << c.name;
        const QString dap = Dump(copy, QStringLiteral("0018,115e"));
        const QString exposure = Dump(copy, QStringLiteral("0018,1150"));
        if (c.wantDap.isEmpty())
            EXPECT_TRUE(dap.isEmpty()) << c.name << ": " << dap.toStdString();
        else
            EXPECT_TRUE(dap.contains(QStringLiteral("DS [%1]").arg(c.wantDap))) << c.name << ": " << dap.toStdString();
        if (c.wantExposure.isEmpty())
            EXPECT_TRUE(exposure.isEmpty()) << c.name << ": " << exposure.toStdString();
        else
            EXPECT_TRUE(exposure.contains(QStringLiteral("IS [%1]").arg(c.wantExposure)))
                << c.name << ": " << exposure.toStdString();
        for (const QString& e : IodErrors(copy))
            EXPECT_TRUE(before.contains(e)) << c.name << ": new error " << e.toStdString();
        EXPECT_EQ(Sha(stored), storedSha) << c.name;
        EXPECT_TRUE(Dump(stored, QStringLiteral("0018,115e")).isEmpty()) << c.name;
        // The image keeps the numbers it got for its texts, never a dash.
        EXPECT_EQ(image->m_Info.ImageAndFluoroscopyAreaDoseProduct, c.wantDap) << c.name;
    }
    // No file to fill: nothing done.
    EXPECT_FALSE(CImageWnd::ApplyDoseInfo(grid->m_arrLoaded.back(), &db, out.filePath(QStringLiteral("none.dcm"))));
    // Here the file exists, so the missing image alone makes the call fail.
    EXPECT_FALSE(CImageWnd::ApplyDoseInfo(nullptr, &db, out.filePath(QStringLiteral("1.2.826.0.20.1.dcm"))));
}

TEST_F(DoseExport, PaneExportWritesFourKindsAndNothingElse)
{
    const QString uid = QStringLiteral("1.2.826.0.21");
    Dicom(uid, 64, 48);
    Row(uid, QStringLiteral("03"));
    CMedImage* image = Load(uid, QStringLiteral("03"));
    ASSERT_NE(image, nullptr);
    CImageWnd* pane = Show(image);
    const QString stored = store.filePath(QStringLiteral("P1/") + uid + QStringLiteral(".dcm"));
    const QByteArray storedSha = Sha(stored);
    QTemporaryDir out;
    struct Case {
        int kind;
        const char* ext;
        const char* format;  // identify's name; empty for DICOM
    };
    const Case cases[] = {{1, ".jpg", "JPEG"}, {2, ".bmp", "BMP3"}, {3, ".tif", "TIFF"}, {4, ".dcm", ""}};
    for (const Case& c : cases) {
        const QString base = out.filePath(QStringLiteral("k%1").arg(c.kind));
        ASSERT_TRUE(pane->ExportImage(base, c.kind, QString(), 0, false)) << c.kind;
        const QString file = base + QLatin1String(c.ext);
        ASSERT_TRUE(QFile::exists(file)) << c.kind;
        // An empty format name marks the DICOM row, which is judged by its tags: 48 rows by 64
        // columns and the UID of the source image.
        if (*c.format) {
            const ToolResult id = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"),
                                                                       QStringLiteral("%m %wx%h"), file});
            EXPECT_EQ(id.out.trimmed(), QStringLiteral("%1 64x48").arg(QLatin1String(c.format))) << id.out.toStdString();
        } else {
            EXPECT_TRUE(Dump(file, QStringLiteral("0028,0010")).contains(QStringLiteral("US 48")));
            EXPECT_TRUE(Dump(file, QStringLiteral("0028,0011")).contains(QStringLiteral("US 64")));
            EXPECT_TRUE(Dump(file, QStringLiteral("0008,0018")).contains(uid));
        }
        // Kinds run 1 to 4 in order and each adds one file, so the running total equals the kind;
        // reordering the table would break this check.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), c.kind) << "one file per export";
    }
    EXPECT_EQ(Sha(stored), storedSha);
    // Other kinds and an empty pane write nothing.
    for (int kind : {0, 5, -1})
        EXPECT_FALSE(pane->ExportImage(out.filePath(QStringLiteral("bad")), kind, QString(), 0, false)) << kind;
    // Taking the image out of the pane leaves nothing to export, so kind 1, accepted above, now
    // fails too.
    grid->PlaceInPane(pane, nullptr);
    EXPECT_FALSE(pane->ExportImage(out.filePath(QStringLiteral("empty")), 1, QString(), 0, false));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 4);
}
