// The DICOM series an intra-oral sensor's own program leaves in its output folder, made by the Stella stand-in and
// imported into the store, the database and the panels of the real main view; read back with pydicom and dcmdump,
// and sent to storescp.
#include "ImportTestCommon.h"

#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "IntraOralSeries.h"
#include "JobRunner.h"
#include "common/RunTool.h"

#include <QDate>
#include <QDirIterator>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using imp::Import;
using imp::PyDicom;

namespace {

// Every entry of a folder (hidden ones too), by name.
QStringList Entries(const QString& folder)
{
    // Hidden and System let dot files and dangling links show up as leftovers. A folder that does
    // not exist gives an empty list too, so tests that care check isDir as well. The sort by name
    // is case-sensitive: "Q0001.dcm" comes before "notes.txt", and expected lists must be written
    // in that order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Values are kept as text, just as the database returns them, so numbers are compared through
// QString::number. The order of the fields matters: SeriesRows fills the struct by position.
struct SeriesRow {
    QString uid, study, series, name, path, sub, num, seriesNum, date, time, modality;
};

// The intra-oral rows of the store's MULTI_2D folders, by image number.
std::vector<SeriesRow> SeriesRows(Import& t, const QString& patient)
{
    std::vector<SeriesRow> rows;
    // The cast sorts image 10 after image 9, which a text sort would not do; the file name settles
    // equal numbers. Tests rely on this order to match rows[i] with the i-th file that was stored.
    const QStringList uids = t.e.bdb.Values("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = ? AND TYPE_CODE = '05' "
                                            "AND FILE_PATH LIKE '%MULTI_2D%' ORDER BY CAST(IMAGE_NUM AS UNSIGNED), FILE_NAME",
                                            {patient});
    for (const QString& uid : uids) {
        // A column name cannot be bound as a statement parameter, so it is pasted into the text;
        // the names come from the literals below. The UID is bound, and each field costs one query
        // of its own.
        auto v = [&](const char* column) {
            return t.Db(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(QLatin1String(column)), {uid});
        };
        rows.push_back({uid, v("STUDY_UID"), v("SERIES_UID"), v("FILE_NAME"), v("FILE_PATH"), v("TYPE_CODE_SUB"),
                        v("IMAGE_NUM"), v("SERIES_NUM"), v("STUDY_DATE"), v("STUDY_TIME"), v("MODALITY")});
    }
    return rows;
}

// Fixture for the import tests. A test makes a folder with OutputFolder, fills it with RunStella,
// may then alter the files, and calls ImportIntraOralDicomSeries on it. Whatever it needs from the
// source files must be read or copied before the import, because stored sources are deleted.
class IntraSeries : public Import {
protected:
    QTemporaryDir tmp;
    QString stella;

    void SetUp() override
    {
        Import::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the set-up would go on with a half-built environment.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(tmp.isValid());
        stella = tmp.filePath("prog/Stella");
        QDir().mkpath(QFileInfo(stella).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), stella));
        // The copy has to be executable by its owner, or RunTool could not start it.
        QFile::setPermissions(stella, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Both variables are set in the test's own process, from which the started program
        // inherits them. They must be in place before the first RunStella, and the ini path must
        // be the one RunStella writes.
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(tmp.filePath("standins.log")));
        qputenv("TZ_STANDIN_INI", QFile::encodeName(tmp.filePath("standin.ini")));
    }
    void TearDown() override
    {
        // The variables belong to the whole test process and point into this test's temporary
        // folder, so they are removed before later tests can inherit a dead path.
        qunsetenv("TZ_STANDIN_LOG");
        qunsetenv("TZ_STANDIN_INI");
        Import::TearDown();
    }

    // An output folder as the acquisition hand-off makes it, with the order for the sensor program.
    QString OutputFolder(const QString& name, const QString& xmlId = "P1", const QString& xmlName = "Test Patient")
    {
        // The brackets in names such as "P1[send0]" are part of the folder name; tests with
        // several rounds put a counter in it, so that a round never meets the files of the one
        // before.
        const QString folder = tmp.filePath("slice/" + name);
        EXPECT_TRUE(QDir().mkpath(folder));
        // Output_Destination is the folder itself, so the program's files land beside its order.
        // Values are escaped because a "&" or "<" in a name would break the XML. The
        // three-argument arg fills the places in one pass, so a "%1" inside a value is not taken
        // for a placeholder.
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<InputData>"
                           "<Interface_Version>1</Interface_Version><Patient_ID>%1</Patient_ID>"
                           "<Patient_FirstName>%2</Patient_FirstName><Patient_LastName></Patient_LastName>"
                           "<Patient_DOB>19800101</Patient_DOB><Patient_Gender>M</Patient_Gender><Study_UID></Study_UID>"
                           "<Accession_Number></Accession_Number><Output_Destination>%3</Output_Destination>"
                           "<Output_Type>DUAL</Output_Type><Output_Character_Set></Output_Character_Set>"
                           "<Acquisition_Mode>AG</Acquisition_Mode><Template_Path></Template_Path>"
                           "<UI_Language>ENGLISH</UI_Language><Calling_Application_Version>0</Calling_Application_Version>"
                           "<Teeth_Numbering_System>EUROPEAN</Teeth_Numbering_System></InputData>")
                .arg(xmlId.toHtmlEscaped(), xmlName.toHtmlEscaped(), folder.toHtmlEscaped());
        imp::Write(QDir(folder).filePath("InputData.xml"), xml.toUtf8());
        return folder;
    }

    // Runs the sensor program on the folder's order with these options; its exit code.
    int RunStella(const QString& folder, const std::vector<std::pair<QString, QString>>& options)
    {
        const QString ini = tmp.filePath("standin.ini");
        // Options of an earlier run would otherwise remain: a "Bad" or "Codes" key left in the
        // file would change the next series.
        QFile::remove(ini);
        for (const auto& [key, value] : options)
            EXPECT_TRUE(tz::IniFile::WriteString(ini, "Stella", key, value));
        const ToolResult r = RunTool(stella, {QDir(folder).filePath("InputData.xml")});
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the code returned; callers wrap the call in ASSERT_EQ to stop the test.
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << StellaLog().toStdString();
        return r.code;
    }
    QString StellaLog() const
    {
        QFile f(tmp.filePath("standins.log"));
        // A log that cannot be opened reads as empty text, so the failure message in RunStella can
        // still be put together when the program never wrote one.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Copies of the sensor program's files as it left them; the import deletes what it stored.
    QString KeepSources(const QString& folder)
    {
        // The copy folder takes the output folder's own name, so copies of different series do not
        // collide; QFile::copy would refuse to overwrite a file that exists.
        const QString copy = tmp.filePath("sources/" + QFileInfo(folder).fileName());
        QDir().mkpath(copy);
        for (const QString& name : QDir(folder).entryList({"*.dcm"}, QDir::Files))
            EXPECT_TRUE(QFile::copy(QDir(folder).filePath(name), QDir(copy).filePath(name)));
        return copy;
    }

    // Counts over all patients, unlike SeriesRows, so an image stored under a wrong patient still
    // changes the number.
    int StoredSeriesRows() { return Rows("SELECT * FROM image WHERE TYPE_CODE = '05' AND FILE_PATH LIKE '%MULTI_2D%'"); }

    // The row of a SOP instance, and its stored file.
    QString StoredFileOf(const QString& sopUid)
    {
        // FILE_PATH and FILE_NAME are two columns of one row; the path is relative to the store
        // and written with backslashes, as in "P1\20261216\MULTI_2D\", and StoreFile makes the
        // file's path from the two.
        const QString name = Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {sopUid});
        const QString path = Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {sopUid});
        return StoreFile(path, name);
    }

    // The cast gives null if the view's toolbar is of another type; callers use the result without
    // testing it.
    CToolbarDlg* Toolbar() const { return dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg()); }
};

// Names are compared as the hex of their UTF-8 bytes. Hex holds no spaces, so "Clínica Dental"
// stays one word in the tool's output, and the console's encoding cannot alter the result.
QString Hex(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toHex());
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// positions

TEST(IntraOralPosition, EveryToothCodeOfBothRegions)
{
    // One expected position with the tooth codes that lead to it; several codes share a position,
    // for example T-54210, T-54220 and T-54650 all give "07".
    struct Row {
        const char* position;
        std::vector<const char*> teeth;
    };
    const std::vector<Row> upper{
        {"07", {"T-54210", "T-54220", "T-54650"}},
        {"06", {"T-54230", "T-54240", "T-54640"}},
        {"05", {"T-54250", "T-54260", "T-54630"}},
        {"04", {"T-54270", "T-54280", "T-54290", "T-54300", "T-54610", "T-54620", "T-54660", "T-54670"}},
        {"03", {"T-54310", "T-54320", "T-54680"}},
        {"02", {"T-54330", "T-54340", "T-54690"}},
        {"01", {"T-54350", "T-54360", "T-54700"}},
    };
    // Positions 08 to 14 belong to the lower list and 01 to 07 to the upper one. "01" has two
    // meanings: it is the place of T-54350 in the upper list and also the answer for a tooth that
    // is not found.
    const std::vector<Row> lower{
        {"14", {"T-54370", "T-54380", "T-54800"}},
        {"13", {"T-54390", "T-54400", "T-54790"}},
        {"12", {"T-54410", "T-54420", "T-54780"}},
        {"11", {"T-54430", "T-54440", "T-54450", "T-54460", "T-54710", "T-54720", "T-54760", "T-54770"}},
        {"10", {"T-54470", "T-54480", "T-54730"}},
        {"09", {"T-54490", "T-54500", "T-54740"}},
        {"08", {"T-54510", "T-54520", "T-54750"}},
    };
    // A region restricts the look-up to its own list; a tooth of the other list is unknown there ("01"). Any other
    // region looks in both.
    for (const auto& [list, own, other] : {std::tuple{&upper, "T-11170", "T-11180"}, std::tuple{&lower, "T-11180", "T-11170"}}) {
        // Worked through for T-54370 of the lower list: with T-11180 it gives "14", with T-11170
        // it is not found and gives "01", and with "T-11190" or an empty region both lists are
        // searched and it gives "14" again.
        for (const Row& row : *list) {
            for (const char* tooth : row.teeth) {
                SCOPED_TRACE(tooth);
                EXPECT_EQ(GetIntraOralPosition(own, tooth), row.position);
                EXPECT_EQ(GetIntraOralPosition(other, tooth), "01");
                // The shortened "T-1117" and the lower-case "t-11170" must not count as the upper
                // region: codes match whole and by case, so these fall under "any other region".
                for (const char* region : {"T-11190", "", "T-1117", "t-11170"})
                    EXPECT_EQ(GetIntraOralPosition(region, tooth), row.position) << region;
            }
        }
    }
    // Unknown teeth give "01" whatever the region. The samples are a code in no list, one cut
    // short, one in lower case, an empty one and a region code in the tooth's place.
    for (const char* region : {"T-11170", "T-11180", "T-99999", ""}) {
        for (const char* tooth : {"T-54000", "T-5437", "t-54370", "", "T-11170"})
            EXPECT_EQ(GetIntraOralPosition(region, tooth), "01") << region << " " << tooth;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// the series

TEST_F(IntraSeries, SensorSeriesBecomesIntraOralImagesOfThePatient)
{
    // Both columns start from values the import has to change, so the "Y" and the date checked at
    // the end can have come from nowhere else.
    e.bdb.Exec("UPDATE patient SET PATIENT_MATCH = 'N', LAST_STUDY_DATE = NULL WHERE PATIENT_ID = 'P1'");
    const QString hospital = e.view->m_Cfg.m_strHospitalName;
    // With an empty hospital name the later check of the institution would prove nothing.
    ASSERT_FALSE(hospital.isEmpty());
    // The program writes its own idea of the patient; the import gives the files ours.
    const QString out = OutputFolder("P1[20261216120000]", "P1-XML", "From Xml");
    // Codes has one entry per image: region and tooth, a region alone, or "-" for neither. The
    // five entries cover a hit in each list, no codes, a missing tooth, and a tooth that belongs
    // to the other region.
    ASSERT_EQ(RunStella(out, {{"Count", "5"}, {"Codes", "T-11180/T-54370,T-11170/T-54210,-,T-11170,T-11170/T-54370"}}), 0);
    EXPECT_TRUE(StellaLog().contains(QStringLiteral("\tStella\tread\tP1-XML\tFrom Xml\t") + out + "\n"))
        << StellaLog().toStdString();
    // The copies are taken before the import, which removes what it has stored; the loop below
    // compares each stored file with its copy.
    const QString sources = KeepSources(out);
    ASSERT_EQ(QDir(sources).entryList({"P*.dcm"}, QDir::Files).size(), 5);

    ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");

    const std::vector<SeriesRow> rows = SeriesRows(*this, "P1");
    ASSERT_EQ(rows.size(), 5u);
    // In the order of the Codes option: T-54370 in the lower region gives 14, T-54210 in the upper
    // 07, "-" and the region without a tooth give 00, and T-54370 asked for in the upper region
    // gives 01. So 00 means no tooth was named, and 01 can mean the named one was not found.
    const char* const positions[] = {"14", "07", "00", "00", "01"};
    for (size_t i = 0; i < rows.size(); ++i) {
        const SeriesRow& r = rows[i];
        SCOPED_TRACE(r.name.toStdString());
        // The program counts its files from 1 and the import counts from 0: P0001.dcm is stored as
        // "_0000.dcm" with image number 0.
        const QString source = QDir(sources).filePath(QString::asprintf("P%04d.dcm", int(i) + 1));
        const QString stored = StoreFile(r.path, r.name);
        ASSERT_TRUE(QFileInfo(stored).isFile());
        EXPECT_EQ(r.num, QString::number(i));
        EXPECT_TRUE(r.name.endsWith(QString::asprintf("_%04d.dcm", int(i))));
        EXPECT_EQ(r.sub, QLatin1String(positions[i]));
        EXPECT_EQ(r.modality, "IO");
        EXPECT_EQ(r.seriesNum, "1");
        // The program's identifiers and dates stay; the row and the folder take them.
        const QStringList own = PyDicom(source, "d.SOPInstanceUID, d.StudyInstanceUID, d.SeriesInstanceUID, d.StudyDate, "
                                                "d.StudyTime, str(d.PatientName), d.PatientID, d.InstanceNumber").split(' ');
        // Five identifiers and dates, two words for "From Xml", then the patient ID and the
        // instance number make nine pieces. Any other count would shift the indexes used below.
        ASSERT_EQ(own.size(), 9) << own.join(' ').toStdString();
        EXPECT_EQ(own.mid(5).join(' '), QStringLiteral("From Xml P1-XML %1").arg(i + 1));
        EXPECT_EQ(r.uid, own[0]);
        EXPECT_EQ(r.study, own[1]);
        EXPECT_EQ(r.series, own[2]);
        EXPECT_EQ(r.date, own[3]);
        EXPECT_EQ(r.time, own[4]);
        // The folder comes from our patient ID and the file's own Study Date, not from the day of
        // the import.
        EXPECT_EQ(r.path, QStringLiteral("P1\\%1\\MULTI_2D\\").arg(own[3]));
        EXPECT_EQ(PyDicom(stored, "d.SOPInstanceUID, d.StudyInstanceUID, d.SeriesInstanceUID, d.StudyDate, d.StudyTime"),
                  own.mid(0, 5).join(' '));
        // Patient, institution and instance number are ours; the study description and orientation are not written.
        EXPECT_EQ(PyDicom(stored, "d.PatientID + '|' + str(d.PatientName) + '|' + d.InstitutionName + '|' + "
                                  "str(d.InstanceNumber) + '|' + d.Modality + '|' + str(d.SeriesNumber) + '|' + "
                                  "str('StudyDescription' in d) + '|' + str('ImageOrientationPatient' in d)"),
                  QStringLiteral("P1|Test Patient|%1|%2|IO|1|False|False").arg(hospital).arg(i));
        // The program's pixels, as they were.
        const ToolResult same = Python("import sys, pydicom\na = pydicom.dcmread(sys.argv[1]).pixel_array\n"
                                       "b = pydicom.dcmread(sys.argv[2]).pixel_array\n"
                                       "print(a.shape == b.shape and bool((a == b).all()), a.shape)",
                                       {source, stored});
        // Decoded pixels are compared rather than file bytes, since the header has changed. The
        // shapes are tested first, because arrays of different shape cannot be compared element by
        // element; (24, 32) is rows by columns.
        EXPECT_EQ(same.out.trimmed(), "True (24, 32)");
    }
    EXPECT_EQ(rows[0].study, rows[4].study);
    EXPECT_EQ(rows[0].series, rows[4].series);

    // The patient is examined, the panel lists the images with the list's own sub-type, the folder is empty.
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    EXPECT_EQ(Db("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), rows[0].date);
    std::map<QString, QString> listed;
    // Keyed by SOP instance, so the order of the panel's list does not matter. An image the panel
    // lacks reads as an empty string below and fails the comparison.
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        listed[r.SOPINSTANCE_UID] = r.TYPE_CODE + " " + r.TYPE_CODE_SUB + " " + r.TYPE_NAME + " " + r.TYPE_NAME_SUB;
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(listed[rows[i].uid], QStringLiteral("05 %1 INTRA_ORAL 00").arg(QLatin1String(positions[i])));
    // The folder itself has to survive while its content goes, the program's InputData.xml
    // included.
    EXPECT_TRUE(QFileInfo(out).isDir());
    EXPECT_EQ(Entries(out), QStringList());
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        ADD_FAILURE() << c.caption.toStdString() << ": " << c.text.toStdString();
    // The flag must be back at 0 after the import, or the view would go on counting as busy with
    // it.
    EXPECT_EQ(e.view->Session().m_bImageImportBusy, 0);
}

TEST_F(IntraSeries, NamesFollowTheFilesCharacterSet)
{
    // The file's own set stays when it can carry both the name and the hospital: "Müller^Jörg"
    // with "Clínica" fits ISO_IR 100 (Latin-1). If either does not fit, the file goes over to
    // ISO_IR 192 (UTF-8), as with "王小明". Plain ASCII in a file without a set needs no declaration,
    // so none is added.
    const struct {
        const char* fileSet;   // written into the program's file; "" none
        QString name;
        QString hospital;
        const char* expected;  // the stored file's set; "none" when it has none
    } cases[] = {
        {"", QStringLiteral("홍길동"), QStringLiteral("Clinic"), "ISO_IR 192"},
        {"", QStringLiteral("王小明"), QStringLiteral("Clinic"), "ISO_IR 192"},
        {"", QStringLiteral("Plain^Name"), QStringLiteral("Clinic"), "none"},
        {"ISO_IR 100", QStringLiteral("김철수"), QStringLiteral("Clinic"), "ISO_IR 192"},
        {"ISO_IR 100", QStringLiteral("Müller^Jörg"), QStringLiteral("Clínica"), "ISO_IR 100"},
        // A text the set can carry comes before the name it cannot: both must read back.
        {"ISO_IR 100", QStringLiteral("王小明"), QStringLiteral("Clínica Dental"), "ISO_IR 192"},
        {"ISO_IR 192", QStringLiteral("Ωmega^홍"), QStringLiteral("Clinic"), "ISO_IR 192"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " in " + c.fileSet);
        const QString out = OutputFolder(QStringLiteral("P1[charset%1]").arg(n++));
        ASSERT_EQ(RunStella(out, {{"Count", "1"}}), 0);
        const QString file = QDir(out).filePath("P0001.dcm");
        if (*c.fileSet) {
            // The tag is only declared, nothing is converted; that is harmless here as the
            // program's name for the patient is plain ASCII. With -nb no backup file is left in
            // the folder, which the import would otherwise find there.
            const ToolResult r = RunTool("dcmodify", {"-nb", "-i", QStringLiteral("(0008,0005)=%1").arg(c.fileSet), file});
            ASSERT_EQ(r.code, 0) << r.out.toStdString();
        }
        // Read now because the source is gone after the import; the UID survives into the stored
        // file and leads back to its row.
        const QString uid = PyDicom(file, "d.SOPInstanceUID");
        e.view->m_Cfg.m_strHospitalName = c.hospital;
        ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", c.name);
        const QString stored = StoredFileOf(uid);
        ASSERT_TRUE(QFileInfo(stored).isFile()) << stored.toStdString();
        // The set is followed by two hex words. A stored text in one encoding under a declaration
        // of another would decode to different characters and change its hex.
        EXPECT_EQ(PyDicom(stored, "d.get('SpecificCharacterSet', 'none'), str(d.PatientName).encode('utf-8').hex(), "
                                  "str(d.InstitutionName).encode('utf-8').hex()"),
                  QStringLiteral("%1 %2 %3").arg(QLatin1String(c.expected), Hex(c.name), Hex(c.hospital)));
        // dcmdump decodes by the declared set as well.
        if (QLatin1String(c.expected) == QLatin1String("ISO_IR 100")) {
            // A second reader that does not share pydicom's decoding: +U8 converts the output to
            // UTF-8 and +P limits it to the patient's name.
            const ToolResult dump = RunTool("dcmdump", {"+U8", "+P", "0010,0010", stored});
            EXPECT_TRUE(dump.out.contains(c.name)) << dump.out.toStdString();
        }
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(IntraSeries, FolderIsEmptiedButForTheFileThatWasNotStored)
{
    const QString out = OutputFolder("P1[20261216120100]");
    // Three good images, one extra text file and one broken file, which the program names
    // P9999.dcm.
    ASSERT_EQ(RunStella(out, {{"Count", "3"}, {"Extra", "notes.txt"}, {"Bad", "1"}}), 0);
    // A name in another case is still one of the series, as in a Windows listing; a DICOM file named otherwise is not.
    ASSERT_TRUE(QFile::rename(QDir(out).filePath("P0003.dcm"), QDir(out).filePath("p0003.DCM")));
    // A valid DICOM file with the same SOP instance as P0001. It must be removed with the rest and
    // not imported, or there would be a fourth image.
    ASSERT_TRUE(QFile::copy(QDir(out).filePath("P0001.dcm"), QDir(out).filePath("Q0001.dcm")));
    imp::Write(QDir(out).filePath("sub/deeper/frame.raw"), "raw");
    // A folder whose name fits the series pattern: it must not be counted as an image, and it is
    // deleted with its content.
    imp::Write(QDir(out).filePath("P0004.dcm/inside.txt"), "a folder named like a file of the series");
    ASSERT_EQ(Entries(out), QStringList({"InputData.xml", "P0001.dcm", "P0002.dcm", "P0004.dcm", "P9999.dcm",
                                         "Q0001.dcm", "notes.txt", "p0003.DCM", "sub"}));
    const int before = StoredSeriesRows();
    // The bar starts out in use with 9 steps, so the maximum of 4 found later shows that the
    // import set it up anew.
    Toolbar()->BeginProgress(9, "other work");

    ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");

    // Three images stored; the broken file is the fourth of the listing and stays, unchanged.
    const std::vector<SeriesRow> rows = SeriesRows(*this, "P1");
    // The listing ignores case, so p0003.DCM is third and P9999.dcm fourth. In a case-sensitive
    // order the broken file would come third and take the number 2.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(StoredSeriesRows(), before + 3);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].num, QString::number(i));
    // A failed file protects itself and nothing else: the order, the extra file, Q0001.dcm and
    // both folders are gone.
    EXPECT_EQ(Entries(out), QStringList{"P9999.dcm"});
    QFile bad(QDir(out).filePath("P9999.dcm"));
    ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
    EXPECT_EQ(bad.readAll(), "not a DICOM file\n");
    // Its save failed: the one box of the series.
    const std::vector<tz::MessageBoxCall> boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "File Error");
    // The box names the target path, not the source: the translated text, then the absolute path
    // in the store under the patient's folder.
    EXPECT_TRUE(boxes[0].text.startsWith(GetMultiString(19, 5) + QDir(e.store.path()).filePath("P1/")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith("_0003.dcm")) << boxes[0].text.toStdString();
    // Nothing of it in the store.
    QDirIterator it(QDir(e.store.path()).filePath("P1"), {"*_0003.dcm"}, QDir::Files, QDirIterator::Subdirectories);
    // A save that fails must not leave a partial file behind, at whatever depth it was being
    // written.
    EXPECT_FALSE(it.hasNext());
    // The bar counted every file and is hidden again; its caption names the last file from 0.
    EXPECT_EQ(Toolbar()->ProgressBar()->maximum(), 4);
    EXPECT_EQ(Toolbar()->ProgressText()->text(), "Intra-oral Data Loading ( 3 / 4 )");
    // Runs what is still in the event queue, so that a queued hide has taken effect before the bar
    // is looked at.
    QCoreApplication::processEvents();
    EXPECT_FALSE(Toolbar()->ProgressBar()->isVisible());
}

TEST_F(IntraSeries, FolderWithoutSeriesStoresNothingAndIsEmptied)
{
    const struct {
        const char* name;
        std::vector<const char*> files;
    } cases[] = {
        {"empty", {}},
        {"others", {"notes.txt", "sub/x.raw", "sub/deeper/y.raw", "P0001.txt", "XP0001.dcm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = tmp.filePath(QStringLiteral("slice/%1").arg(QLatin1String(c.name)));
        ASSERT_TRUE(QDir().mkpath(out));
        for (const char* f : c.files)
            imp::Write(QDir(out).filePath(QLatin1String(f)), "x");
        const int before = StoredSeriesRows();
        // Set by hand to show that the import clears this flag even when it finds no image to
        // store.
        e.view->Session().m_bPanoReconBusy = 1;
        Toolbar()->BeginProgress(5, "other work");
        QCoreApplication::processEvents();
        // The bar has to be seen first; otherwise finding it hidden after the import would prove
        // nothing.
        ASSERT_TRUE(Toolbar()->ProgressBar()->isVisible());

        ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");
        QCoreApplication::processEvents();

        EXPECT_EQ(StoredSeriesRows(), before);
        EXPECT_TRUE(QFileInfo(out).isDir());
        EXPECT_EQ(Entries(out), QStringList());
        EXPECT_EQ(e.view->Session().m_bPanoReconBusy, 0);
        EXPECT_FALSE(Toolbar()->ProgressBar()->isVisible());
        EXPECT_FALSE(Toolbar()->ProgressText()->isVisible());
        // The maximum of 1 and value of 0 are a reset bar, not the 5 steps set above: it is put
        // back as well as hidden.
        EXPECT_EQ(Toolbar()->ProgressBar()->maximum(), 1);
        EXPECT_EQ(Toolbar()->ProgressBar()->value(), 0);
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(IntraSeries, StoredImagesAreSentToTheIntraOralNodeDatedWhereTheyAreNot)
{
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    // The whole round is run for both settings of m_nFileType, and the same objects have to arrive
    // each time.
    for (int fileType : {0, 1}) {
        SCOPED_TRACE(fileType);
        QTemporaryDir received, download;
        DicomPeer peer;
        ASSERT_TRUE(peer.Start("storescp", {"-od", received.path()}));
        CONFIG_INFO& cfg = e.view->m_Cfg;
        // The settings are restored straight after the import, so the second round begins with the
        // values this one found.
        const CONFIG_INFO saved = cfg;
        cfg.m_bSendDicom = 1;
        cfg.m_nFileType = fileType;
        cfg.m_strNfsPath = e.store.path();
        cfg.m_strTempDownPath = download.path();
        // Index 3 is the node that has to receive these images. Index 1 below gets port 1 of the
        // same machine, where no peer was started, so images sent there would be missing from the
        // received folder.
        cfg.m_strDicomServerIP[3] = "127.0.0.1";
        cfg.m_nDicomServerPort[3] = peer.Port();
        cfg.m_strDicomServerAE[3] = "STORESCP";
        cfg.m_strDicomMyAE[3] = "TESKCLIENT";
        // Another node that would take the images if the send went to the wrong one.
        cfg.m_strDicomServerIP[1] = "127.0.0.1";
        cfg.m_nDicomServerPort[1] = 1;

        const QString out = OutputFolder(QStringLiteral("P1[send%1]").arg(fileType));
        ASSERT_EQ(RunStella(out, {{"Count", "2"}}), 0);
        const QString undated = QDir(out).filePath("P0002.dcm");
        // The second file loses its Study Date and Study Time while the first keeps both, so one
        // series shows the two cases side by side.
        const ToolResult r = RunTool("dcmodify", {"-nb", "-e", "(0008,0020)", "-e", "(0008,0030)", undated});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        ASSERT_EQ(PyDicom(undated, "'StudyDate' in d, 'StudyTime' in d"), "False False");
        const QString datedUid = PyDicom(QDir(out).filePath("P0001.dcm"), "d.SOPInstanceUID");
        const QString datedWhen = PyDicom(QDir(out).filePath("P0001.dcm"), "d.StudyDate, d.StudyTime");
        const QString undatedUid = PyDicom(undated, "d.SOPInstanceUID");

        ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");
        const QString said = peer.Output();
        cfg = saved;

        // One object per stored image, each dated: the program's own date and time, else the moment of the send.
        std::map<QString, QString> got;
        // The receiver chooses its own file names, so the objects are told apart by their SOP
        // instance UID.
        for (const QString& name : Entries(received.path()))
            got[PyDicom(received.filePath(name), "d.SOPInstanceUID")] =
                PyDicom(received.filePath(name), "d.StudyDate, d.StudyTime, str(d.PatientName)");
        ASSERT_EQ(got.size(), 2u) << said.toStdString();
        EXPECT_EQ(got[datedUid], datedWhen + " Test Patient");
        const QStringList undatedGot = got[undatedUid].split(' ');
        // Date, time and the two words of "Test Patient": a missing date or time would leave fewer
        // pieces and shift the indexes below.
        ASSERT_EQ(undatedGot.size(), 4) << got[undatedUid].toStdString();
        EXPECT_EQ(undatedGot[0], today);
        // The moment of sending cannot be known beforehand, so only its form is checked: six
        // digits, hours to seconds, with no fraction.
        EXPECT_TRUE(QRegularExpression("^\\d{6}$").match(undatedGot[1]).hasMatch()) << undatedGot[1].toStdString();
        // The sent copies stay in the download folder under the stored names; nothing else is left there.
        QStringList names;
        for (const QString& uid : {datedUid, undatedUid})
            names << Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid});
        // Entries returns its list sorted by name, so the expected names are sorted the same way
        // before the two are compared.
        names.sort();
        EXPECT_EQ(Entries(download.path()), names);
        for (const QString& uid : {datedUid, undatedUid})
            EXPECT_TRUE(QFileInfo(StoredFileOf(uid)).isFile());
        EXPECT_EQ(Entries(out), QStringList());
    }
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        ADD_FAILURE() << c.caption.toStdString() << ": " << c.text.toStdString();
}

TEST_F(IntraSeries, SendOffStoresWithoutSending)
{
    QTemporaryDir received, download;
    DicomPeer peer;
    // The receiver really runs and node 3 is fully set up, so an empty folder afterwards comes
    // from m_bSendDicom being 0 and not from a failed connection.
    ASSERT_TRUE(peer.Start("storescp", {"-od", received.path()}));
    CONFIG_INFO& cfg = e.view->m_Cfg;
    cfg.m_bSendDicom = 0;
    cfg.m_strTempDownPath = download.path();
    cfg.m_strDicomServerIP[3] = "127.0.0.1";
    cfg.m_nDicomServerPort[3] = peer.Port();
    cfg.m_strDicomServerAE[3] = "STORESCP";
    cfg.m_strDicomMyAE[3] = "TESKCLIENT";
    const QString out = OutputFolder("P1[nosend]");
    ASSERT_EQ(RunStella(out, {{"Count", "2"}}), 0);
    ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");
    // With the receiver stopped, nothing can still arrive after its folder has been read.
    peer.Stop();
    EXPECT_EQ(SeriesRows(*this, "P1").size(), 2u);
    EXPECT_EQ(Entries(received.path()), QStringList());
    EXPECT_EQ(Entries(download.path()), QStringList());
}

TEST_F(IntraSeries, PatientIdOrStudyDateThatCannotBeAStoreFolderStoresNothing)
{
    int n = 0;
    // The IDs stand for climbing out of the store, a nested folder, the parent folder itself and
    // no ID at all. The output folders are named by the counter, so the bad ID reaches the import
    // alone.
    for (const QString& id : {QStringLiteral("../P1"), QStringLiteral("P1/x"), QStringLiteral(".."), QString()}) {
        SCOPED_TRACE(id.toStdString());
        tz::ClearRecordedMessageBoxes();
        const QString out = OutputFolder(QStringLiteral("id%1").arg(n++));
        ASSERT_EQ(RunStella(out, {{"Count", "2"}}), 0);
        // Counts image rows of all kinds and patients, because a bad ID could lead a row to some
        // other patient.
        const int before = Rows("SELECT * FROM image");
        ImportIntraOralDicomSeries(JobOf(e.view), out, id, "Test Patient");
        EXPECT_EQ(Rows("SELECT * FROM image"), before);
        // One refusal for the series; the program's files stay for a later import.
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_TRUE(tz::RecordedMessageBoxes().front().text.contains("cannot name a folder"));
        // The images are kept but InputData.xml is not in the list: the folder is still cleared of
        // everything except the files of the series.
        EXPECT_EQ(Entries(out), QStringList({"P0001.dcm", "P0002.dcm"}));
    }

    // A Study Date that would climb out of the patient's folder is a save that fails.
    tz::ClearRecordedMessageBoxes();
    const QString out = OutputFolder("date");
    ASSERT_EQ(RunStella(out, {{"Count", "2"}}), 0);
    // Only the first file gets the Study Date "..", so the second must still be stored: one file
    // that fails does not end the series.
    const ToolResult r = RunTool("dcmodify", {"-nb", "-m", "(0008,0020)=..", QDir(out).filePath("P0001.dcm")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");
    EXPECT_EQ(SeriesRows(*this, "P1").size(), 1u);
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes().front().caption, "File Error");
    EXPECT_TRUE(tz::RecordedMessageBoxes().front().text.startsWith(GetMultiString(19, 5)));
    EXPECT_EQ(Entries(out), QStringList{"P0001.dcm"});
    // "P1/../MULTI_2D" would resolve to this folder directly under the store, so its absence shows
    // that the date was not used as a path.
    EXPECT_FALSE(QFileInfo::exists(QDir(e.store.path()).filePath("MULTI_2D")));
}

TEST_F(IntraSeries, FileWithoutItsUidsIsStoredUnderNewOnes)
{
    const QString out = OutputFolder("P1[nouids]");
    ASSERT_EQ(RunStella(out, {{"Count", "2"}}), 0);
    const QString file = QDir(out).filePath("P0002.dcm");
    const QString study = PyDicom(file, "d.StudyInstanceUID");
    // The SOP instance and series UIDs are erased, while the study UID stays and must be carried
    // over unchanged.
    const ToolResult r = RunTool("dcmodify", {"-nb", "-e", "(0008,0018)", "-e", "(0020,000e)", file});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    ASSERT_EQ(PyDicom(file, "'SOPInstanceUID' in d, 'SeriesInstanceUID' in d"), "False False");

    ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");

    const std::vector<SeriesRow> rows = SeriesRows(*this, "P1");
    ASSERT_EQ(rows.size(), 2u);
    // Rows are ordered by image number, which follows the file listing, so index 1 is P0002.dcm.
    const SeriesRow& row = rows[1];
    const QString stored = StoreFile(row.path, row.name);
    ASSERT_TRUE(QFileInfo(stored).isFile());
    EXPECT_FALSE(row.uid.isEmpty());
    EXPECT_NE(row.uid, rows[0].uid);
    EXPECT_FALSE(row.series.isEmpty());
    EXPECT_EQ(row.study, study);
    // The new UIDs have to be the same in the row and in the stored file; otherwise the database
    // would point to an object that does not exist under that name.
    EXPECT_EQ(PyDicom(stored, "d.SOPInstanceUID, d.StudyInstanceUID, d.SeriesInstanceUID"),
              QStringList({row.uid, row.study, row.series}).join(' '));
    EXPECT_EQ(Entries(out), QStringList());
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

// Each round renames one table, imports one image and renames the table back, so the import meets
// a real statement error. The checks then cover rows, stored files, the source and the boxes.
TEST_F(IntraSeries, DatabaseFailuresKeepTheSourceAndTellTheUser)
{
    const struct {
        const char* away;          // the table taken away for the import
        int rows;                  // image rows stored
        // Boxes come in pairs, first the message and then the failed statement. A missing image
        // table gives one pair; a missing patient table gives two, one for each of the two
        // updates.
        std::vector<const char*> boxes; // beginnings of the box texts, in order (empty: the statement box)
    } cases[] = {
        // The row cannot be inserted: the stored file goes too.
        {"image", 0, {"<19,24>", "INSERT INTO image"}},
        // The patient cannot be updated: the row is still inserted, and the second update fails as well.
        {"patient", 1, {"Patient Update Fail\r\n", "UPDATE patient SET PATIENT_MATCH", "Patient Update Fail\r\n",
                        "UPDATE patient SET LAST_STUDY_DATE"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.away);
        tz::ClearRecordedMessageBoxes();
        const QString out = OutputFolder(QStringLiteral("db%1").arg(n++));
        ASSERT_EQ(RunStella(out, {{"Count", "1"}}), 0);
        const QString uid = PyDicom(QDir(out).filePath("P0001.dcm"), "d.SOPInstanceUID");
        ASSERT_TRUE(e.bdb.Exec(QStringLiteral("RENAME TABLE %1 TO %1_away").arg(QLatin1String(c.away))));
        ImportIntraOralDicomSeries(JobOf(e.view), out, "P1", "Test Patient");
        // The table comes back before anything is checked, since the queries below need it.
        ASSERT_TRUE(e.bdb.Exec(QStringLiteral("RENAME TABLE %1_away TO %1").arg(QLatin1String(c.away))));

        EXPECT_EQ(Rows("SELECT * FROM image WHERE SOPINSTANCE_UID = ?", {uid}), c.rows);
        QStringList stored;
        QDirIterator it(QDir(e.store.path()).filePath("P1"), {"*_0000.dcm"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            // The number _0000 is also given to the first image of other imports for P1, so the
            // UID decides which file belongs to this round.
            if (PyDicom(f, "d.SOPInstanceUID") == uid)
                stored << f;
        }
        EXPECT_EQ(stored.size(), c.rows);
        // The source stays in both cases, even when the row and the stored file exist and only the
        // patient's update failed.
        EXPECT_EQ(Entries(out), QStringList{"P0001.dcm"});
        const std::vector<tz::MessageBoxCall> boxes = tz::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            // "<19,24>" is a mark of this table for a text taken from the program's translations
            // at run time; the other entries are compared as they stand.
            const QString begin = QLatin1String(c.boxes[i]) == QLatin1String("<19,24>") ? GetMultiString(19, 24)
                                                                                        : QString::fromLatin1(c.boxes[i]);
            EXPECT_TRUE(boxes[i].text.startsWith(begin)) << boxes[i].text.toStdString();
            EXPECT_EQ(boxes[i].caption, i % 2 == 0 ? QStringLiteral("DB Error") : QString());
        }
        EXPECT_EQ(e.view->Session().m_bImageImportBusy, 0);
    }
}

// The sub-type name tells where an entry came from: an empty one was read back from the database,
// "00" was added by the import itself. Each case uses a new patient with no images.
TEST_F(IntraSeries, TheFirstImageOfTheShownPatientReloadsHisImages)
{
    // A reload reads the list from the rows, whose sub-type name is the image_type table's; the import's own entry
    // carries "00".
    const struct {
        const char* patient;
        int count;
        int tab;
        const char* subName;  // of every listed entry afterwards
    } cases[] = {
        {"P2", 1, 0, ""},
        {"P3", 2, 0, "00"},
        {"P4", 1, 1, "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patient);
        ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient(c.patient, "New Patient"), QString()));
        CSelPatForm* form = e.OpenPatientPage(c.patient);
        ASSERT_NE(form, nullptr);
        // The user clicked the patient: his is the record a reload selects again.
        CListCtrlPat* patients = form->PatientList();
        ASSERT_EQ(patients->topLevelItemCount(), 1);
        // The items of a tree widget are drawn in its viewport, so the click goes there, at the
        // centre of the one row. Calling the selection directly would skip what a click sets off.
        QTest::mouseClick(patients->viewport(), Qt::LeftButton, {},
                          patients->visualItemRect(patients->topLevelItem(0)).center());
        ASSERT_TRUE(e2e::Settled(e, form));
        ASSERT_EQ(form->CurrentPatient().PATIENT_ID, c.patient);
        // The list must be empty at the start, so that the image stored next is the patient's
        // first.
        ASSERT_EQ(form->Images().size(), 0u);
        if (c.tab != e.tabs->CurrentTab())
            e.ClickTab(c.tab);
        ASSERT_EQ(e.tabs->CurrentTab(), c.tab);
        const QString out = OutputFolder(QStringLiteral("%1[reload]").arg(QLatin1String(c.patient)), c.patient);
        ASSERT_EQ(RunStella(out, {{"Count", QString::number(c.count)}}), 0);

        ImportIntraOralDicomSeries(JobOf(e.view), out, c.patient, "New Patient");
        // The reload may still be running when the import returns, so the form has to settle
        // before its list is read.
        ASSERT_TRUE(e2e::Settled(e, form));

        ASSERT_EQ(int(form->Images().size()), c.count);
        for (const IMAGE_TABLE& r : form->Images())
            EXPECT_EQ(r.TYPE_NAME + "/" + r.TYPE_NAME_SUB, QStringLiteral("INTRA_ORAL/%1").arg(QLatin1String(c.subName)));
        // Goes back to tab 0, where the next patient's page is opened and clicked.
        if (c.tab != 0)
            e.ClickTab(0);
    }
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        ADD_FAILURE() << c.caption.toStdString() << ": " << c.text.toStdString();
}

TEST_F(IntraSeries, ImportOnAJobThreadShowsItsBoxesThroughTheGuiThread)
{
    const QString out = OutputFolder("P1[20261216120200]");
    ASSERT_EQ(RunStella(out, {{"Count", "2"}, {"Bad", "1"}}), 0);
    // A local pointer lets the job capture the view by value, without reaching through the fixture
    // from the other thread; the folder name is copied into the job as well.
    CViriVedozaView* view = e.view;
    const tz::JobHandle job = tz::JobRunner::Instance().Start("intra-oral series", [view, out](tz::JobContext&) {
        ImportIntraOralDicomSeries(JobOf(view), out, "P1", "Test Patient");
        return QVariant(true);
    });
    ASSERT_TRUE(job.IsValid());
    // The GUI thread serves the job's boxes and panel updates meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.IsFinished(); }, 120000));

    const std::vector<SeriesRow> rows = SeriesRows(*this, "P1");
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<tz::MessageBoxCall> boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "File Error");
    // The two good images take the numbers 0 and 1, so the broken P9999.dcm is tried as number 2.
    EXPECT_TRUE(boxes[0].text.endsWith("_0002.dcm")) << boxes[0].text.toStdString();
    EXPECT_EQ(Entries(out), QStringList{"P9999.dcm"});
    QStringList listed;
    for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
        listed << r.SOPINSTANCE_UID;
    EXPECT_TRUE(listed.contains(rows[0].uid));
    EXPECT_TRUE(listed.contains(rows[1].uid));
}

// ---------------------------------------------------------------------------------------------------------------
// emptying a folder

namespace {

// A folder with files of every kind, nested folders, a read-only folder and links to what lies outside it.
void MakeTree(const QString& root, const QString& outside)
{
    imp::Write(QDir(root).filePath("a.txt"), "a");
    imp::Write(QDir(root).filePath(".hidden"), "h");
    imp::Write(QDir(root).filePath("ro.txt"), "r");
    // On Unix, removing a file needs write permission on its folder, not on the file, so this one
    // tests that its mode does not hold up the clearing.
    QFile::setPermissions(QDir(root).filePath("ro.txt"), QFileDevice::ReadOwner);
    imp::Write(QDir(root).filePath("sub/x.raw"), "x");
    imp::Write(QDir(root).filePath("sub/deep/er/still/y.raw"), "y");
    imp::Write(QDir(root).filePath("locked/z.raw"), "z");
    // z.raw must be written before the folder loses its write permission. Without that permission
    // an ordinary user cannot remove the entry inside, so the clearing has to deal with the
    // folder's mode first.
    QFile::setPermissions(QDir(root).filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    imp::Write(QDir(outside).filePath("keep.txt"), "outside");
    // symlink takes the target first and the link's path second. Clearing has to remove the links
    // themselves; following "dirlink" would delete keep.txt outside the tree.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(QDir(root).filePath("dirlink")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(QDir(outside).filePath("keep.txt")).constData(),
                        QFile::encodeName(QDir(root).filePath("filelink")).constData()), 0);
}

} // namespace

TEST(DeleteFolderContents, EmptiesEveryLevelAndKeepsTheFolder)
{
    const struct {
        const char* form;
        // Wraps the different ways to call the two functions, so that one set of checks covers
        // them all.
        std::function<void(const QString&)> empty;
    } cases[] = {
        {"with closing separator", [](const QString& f) { CViriVedozaView::DeleteFolderContents(f + "/"); }},
        {"without closing separator", [](const QString& f) { CViriVedozaView::DeleteFolderContents(f); }},
        {"recursive", [](const QString& f) { CViriVedozaView::DeleteFolderContentsRecursive(f); }},
        {"recursive, empty keep list", [](const QString& f) { CViriVedozaView::DeleteFolderContentsRecursive(f, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        QTemporaryDir tmp;
        const QString root = tmp.filePath("work"), outside = tmp.filePath("outside");
        MakeTree(root, outside);
        // A neighbour whose name begins with the folder's: never part of it.
        imp::Write(tmp.filePath("workmate/n.txt"), "n");
        // Afterwards the root is an empty folder, and both the links' target and "workmate" are
        // untouched; comparing paths by their beginning alone would take "workmate" for part of
        // "work".
        c.empty(root);
        EXPECT_TRUE(QFileInfo(root).isDir());
        EXPECT_EQ(Entries(root), QStringList());
        EXPECT_EQ(Entries(outside), QStringList{"keep.txt"});
        EXPECT_EQ(Entries(tmp.filePath("workmate")), QStringList{"n.txt"});
    }
}

TEST(DeleteFolderContents, KeptFilesStayWithTheirFolders)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("work"), outside = tmp.filePath("outside");
    MakeTree(root, outside);
    // Keeping y.raw also keeps the chain sub/deep/er/still above it, while sub/x.raw beside that
    // chain goes. The third path lies outside the root: it does not save "filelink", although that
    // link points to it.
    CViriVedozaView::DeleteFolderContentsRecursive(
        root, {QDir(root).filePath("a.txt"), QDir(root).filePath("sub/deep/er/still/y.raw"), QDir(outside).filePath("keep.txt")});
    EXPECT_EQ(Entries(root), QStringList({"a.txt", "sub"}));
    EXPECT_EQ(Entries(QDir(root).filePath("sub")), QStringList{"deep"});
    EXPECT_EQ(Entries(QDir(root).filePath("sub/deep/er/still")), QStringList{"y.raw"});
    EXPECT_EQ(Entries(outside), QStringList{"keep.txt"});
}

TEST(DeleteFolderContents, NothingToEmptyDoesNothing)
{
    QTemporaryDir tmp;
    const QString missing = tmp.filePath("missing");
    CViriVedozaView::DeleteFolderContents(missing + "/");
    CViriVedozaView::DeleteFolderContentsRecursive(missing);
    // Clearing a folder that does not exist must not create it.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // An empty path is not the current folder.
    imp::Write(tmp.filePath("here.txt"), "h");
    const QString before = QDir::currentPath();
    // With the temporary folder as the current one, a call that took an empty path for "here"
    // would delete here.txt and nothing of value.
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    CViriVedozaView::DeleteFolderContents(QString());
    CViriVedozaView::DeleteFolderContentsRecursive(QString());
    // The old current folder is restored before the check and before the temporary folder is
    // removed, so later tests do not run in a folder that is gone.
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("here.txt")));
}
