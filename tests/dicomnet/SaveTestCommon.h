#pragma once
// A grid over a scratch database and a store of DICOM files made by img2dcm and dcmodify, holding a patient's
// images the way the viewer holds them (load list, loaded images, panes), for the annotated save and the export.
// The browser's lists are recorded; the real ones are in the end-to-end test.
#include "common/GridPanes.h"
#include "app_ui/UiTestCommon.h"
#include "common/DcmDumpTags.h"
#include "common/RunTool.h"
#include "viewer/RecordingBrowser.h"

#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CThumb.h"
#include "CONFIG_INFO.h"
#include "DataAccess.h"
#include "ImageData.h"
#include "ImageMarks.h"
#include "ImageSettings.h"
#include "PatientData.h"
#include "UiClock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace savetest {

// The recorded browser with the lists the save and the export use.
class ListBrowser : public RecordingBrowser {
public:
    void AddImageToList(const IMAGE_TABLE& record) override { m_listed.push_back(record); }
    bool FindListedPatient(const QString& patientId, PATIENT_TABLE* patient) const override
    {
        for (const PATIENT_TABLE& p : m_patients)
            if (p.PATIENT_ID == patientId) {
                if (patient)
                    *patient = p;
                return true;
            }
        return false;
    }
    void SetListedPatientMigrateState(const QString& patientId, const QString& state) override
    {
        for (PATIENT_TABLE& p : m_patients)
            if (p.PATIENT_ID == patientId)
                p.MIGRATE_STATE = state;
    }
    void RenameListedImageUid(const QString& oldUid, const QString& newUid) override
    {
        for (IMAGE_TABLE& r : m_listed)
            if (r.SOPINSTANCE_UID == oldUid)
                r.SOPINSTANCE_UID = newUid;
    }
    std::vector<IMAGE_TABLE> m_listed;     // the image list's rows
    std::vector<PATIENT_TABLE> m_patients; // the patient list's records
};

// One stored file and its row.
struct Stored {
    IMAGE_TABLE row;
    QString path;
};

inline QByteArray Sha(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// One element's value as dcmdump prints it ("0020,0013"); "<none>" when the file lacks it.
inline QString Element(const QString& file, const char* tag)
{
    const auto tags = DumpTags(file);
    const auto it = tags.find(QStringLiteral("(%1)").arg(QLatin1String(tag)));
    if (it == tags.end())
        return QStringLiteral("<none>");
    const QString line = it->second;
    const qsizetype open = line.indexOf(QLatin1Char('[')), close = line.indexOf(QLatin1Char(']'));
    if (open >= 0 && close > open)
        return line.mid(open + 1, close - open - 1);
    // numbers: "US 120   # 2, 1 Rows"
    return line.section(QLatin1Char('#'), 0, 0).simplified().section(QLatin1Char(' '), 1, 1);
}

// The RGB of one pixel of a DICOM file as pydicom decodes it ("r,g,b"; a grey pixel gives its value three times).
inline QString PixelOf(const QString& file, int x, int y)
{
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                               "d = pydicom.dcmread(sys.argv[1])\n"
                                               "a = d.pixel_array\n"
                                               "p = a[int(sys.argv[3]), int(sys.argv[2])]\n"
                                               "v = [int(c) for c in p] if a.ndim == 3 else [int(p)] * 3\n"
                                               "print(','.join(str(c) for c in v))\n"),
                                {file, QString::number(x), QString::number(y)});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<pydicom: %1>").arg(r.out.trimmed());
}

// True when every component of the UID is "0" or begins with another digit.
inline bool ComponentsValid(const QString& uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    for (const QString& c : uid.split(QLatin1Char('.'))) {
        if (c.isEmpty() || (c.size() > 1 && c.startsWith(QLatin1Char('0'))))
            return false;
        for (QChar ch : c)
            if (!ch.isDigit())
                return false;
    }
    return true;
}

struct SaveGrid : ::testing::Test {
    SchemaDb sdb;
    QTemporaryDir store;
    ListBrowser browser;
    std::unique_ptr<CImageViewWnd> grid;
    std::unique_ptr<RecordBoxes> boxes;
    PATIENT_TABLE patient;

    void SetUp() override
    {
        ASSERT_TRUE(sdb.ready) << sdb.tdb.error.toStdString();
        ASSERT_TRUE(store.isValid());
        boxes = std::make_unique<RecordBoxes>(IDYES);
        tz::ImageSettings::Reload();
        CThumb::InstallHooks();  // images keep strip entries, as in the program
        patient = MakePatientRecord(QStringLiteral("P1"), QStringLiteral("HONG^GILDONG"), QStringLiteral("N"));
        browser.m_patients.push_back(patient);
        QString why;
        ASSERT_TRUE(InsertPatient(sdb.db, patient, QString(), &why)) << why.toStdString();
        grid = std::make_unique<CImageViewWnd>();
        grid->SetDatabase(&sdb.db);
        grid->SetBrowser(&browser);
        grid->resize(640, 480);
        CONFIG_INFO* cfg = grid->Config();
        ASSERT_NE(cfg, nullptr);
        cfg->m_strAppPath = sdb.tdb.home();
        cfg->m_strTempDownPath = sdb.tdb.home() + QStringLiteral("/TempDown");
        cfg->m_strImagePath = store.path();
        cfg->m_nAuthority = 1;
        cfg->m_strHospitalName = QStringLiteral("Clinic");
        grid->m_nViewMode = kModeAll;
        Layout(2, 2);
        // 10:30:15 on the 2nd of June 2025, unless a test sets another time.
        SetClock(QTime(10, 30, 15));
    }
    void TearDown() override
    {
        SetUiClock({});
        if (grid)
            grid->UnbindAllPanes();
        grid.reset();
        boxes.reset();
    }

    static PATIENT_TABLE MakePatientRecord(const QString& id, const QString& name, const QString& migrate)
    {
        PATIENT_TABLE p;
        p.PATIENT_ID = id;
        p.PATIENT_NAME = name;
        p.PATIENT_SEX = QStringLiteral("F");
        p.PATIENT_BIRTH_DATE = QStringLiteral("19800101");
        p.MIGRATE_STATE = migrate;
        return p;
    }

    void SetClock(const QTime& time)
    {
        const QDateTime at(QDate(2025, 6, 2), time);
        SetUiClock([at] { return at; });
    }

    // cols x rows panes of the grid's size, none selected.
    void Layout(int cols, int rows) { LayoutGridPanesUnselected(grid.get(), cols, rows); }

    // [section] key=value in the program's main settings file.
    static void Ini(const char* section, const char* key, const QString& value)
    {
        WritePrivateProfileString(QLatin1String(section), QLatin1String(key), value, GetMainIniPath());
    }

    // A DICOM file <store>/P1/<name> of a grey ramp (width x height) with the given identity, and its row.
    Stored MakeStored(const QString& name, const QString& uid, const QString& studyUid, const QString& imageNum,
                      const QString& type = QStringLiteral("03"), int width = 160, int height = 120)
    {
        Stored s;
        QDir().mkpath(store.filePath(QStringLiteral("P1")));
        s.path = store.filePath(QStringLiteral("P1/") + name);
        const QString bmp = s.path + QStringLiteral(".src.bmp");
        QImage q(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                q.setPixelColor(x, y, QColor(x * 255 / width, x * 255 / width, x * 255 / width));
        EXPECT_TRUE(q.save(bmp));
        ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, s.path});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        QFile::remove(bmp);
        r = RunTool(QStringLiteral("dcmodify"),
                    {QStringLiteral("-nb"), QStringLiteral("-i"), QStringLiteral("(0008,0018)=") + uid,
                     QStringLiteral("-i"), QStringLiteral("(0020,000d)=") + studyUid, QStringLiteral("-i"),
                     QStringLiteral("(0020,000e)=") + uid + QStringLiteral(".1"), QStringLiteral("-i"),
                     QStringLiteral("(0020,0011)=3"), QStringLiteral("-i"), QStringLiteral("(0008,0060)=PX"),
                     QStringLiteral("-i"), QStringLiteral("(0008,1030)=PANORAMA 16 17"), QStringLiteral("-i"),
                     QStringLiteral("(0010,0020)=P1"), QStringLiteral("-i"), QStringLiteral("(0028,0030)=0.125\\0.25"),
                     QStringLiteral("-i"), QStringLiteral("(0020,0013)=") + (imageNum.isEmpty() ? QStringLiteral("1") : imageNum),
                     s.path});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        s.row.SOPINSTANCE_UID = uid;
        s.row.STUDY_UID = studyUid;
        s.row.SERIES_UID = uid + QStringLiteral(".1");
        s.row.PATIENT_ID = QStringLiteral("P1");
        s.row.SERIES_NUM = QStringLiteral("3");
        s.row.IMAGE_NUM = imageNum;
        s.row.FILE_NAME = name;
        s.row.FILE_PATH = QStringLiteral("P1\\");
        s.row.STORAGE_NUM = QStringLiteral("0");
        s.row.TYPE_CODE = type;
        s.row.TYPE_CODE_SUB = QStringLiteral("00");
        s.row.TYPE_NAME = type == QLatin1String("03") ? QStringLiteral("PANORAMA") : QString();  // as the list reads it
        s.row.STUDY_DATE = QStringLiteral("20240105");
        s.row.STUDY_TIME = QStringLiteral("101500");
        s.row.MODALITY = QStringLiteral("PX");
        QString why;
        EXPECT_TRUE(InsertImage(sdb.db, s.row, &why)) << why.toStdString();
        return s;
    }

    // The row loaded as the viewer loads it, its full image placed in the pane and the pane selected.
    CMedImage* Show(const Stored& s, int pane)
    {
        grid->AddLoadRecord(s.row);
        const size_t before = grid->m_arrLoaded.size();
        EXPECT_TRUE(grid->LoadImageRecord(s.row, false));
        if (grid->m_arrLoaded.size() == before)
            return nullptr;
        CMedImage* image = grid->m_arrLoaded.back();
        // the loader keeps the small side copy; the page brings the full file back, the strip entry stays
        image->ReleaseImage(true);
        EXPECT_TRUE(image->EnsureImageLoaded());
        grid->PlaceInPane(grid->Pane(pane), image);
        grid->Pane(pane)->m_bActive = true;
        return image;
    }

    // A red rectangle mark from (20, 20) to (60, 60) in image pixels: its left side covers x 20..22.
    static void Mark(CMedImage* image)
    {
        mk::MarkAttributes rect;
        rect.type = mk::kMarkRectangle;
        mk::SetColor(rect.color1, 0x0000FF);
        rect.lineWidth = 3;
        mk::MarkCreate(image->m_hImage, rect, {{20, 20}, {60, 60}}, QString(), nullptr);
    }

    // A column of the row with that UID ("<none>" without one).
    QString Column(const QString& uid, const char* column)
    {
        return sdb.Value(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(QLatin1String(column)),
                         {uid});
    }
    int ImageRows() { return sdb.Value(QStringLiteral("SELECT COUNT(*) FROM image")).toInt(); }

    // The recorded boxes with that text.
    int BoxesWithText(const QString& text) const
    {
        int n = 0;
        for (const auto& c : tz::RecordedMessageBoxes())
            n += c.text == text ? 1 : 0;
        return n;
    }
    // The recorded texts, for failure messages.
    static std::string BoxTexts()
    {
        std::string out;
        for (const auto& c : tz::RecordedMessageBoxes())
            out += "[" + c.caption.toStdString() + "] " + c.text.toStdString() + "\n";
        return out;
    }
};

} // namespace savetest
