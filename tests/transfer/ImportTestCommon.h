#pragma once
// Set-up shared by the import tests: a scratch database with a known set of image types and two patients, a store
// of DICOM files made by img2dcm (the main root and a second storage), the configuration pointing at it, and the
// program folder (TESK_ZIRURE_HOME) with the shipped bitmaps and a stand-in for the face thumbnail tool.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "AuditLog.h"
#include "CImportImgDlg.h"
#include "CONFIG_INFO.h"
#include "ImageData.h"
#include "IniFile.h"
#include "LoginSession.h"
#include "PatientData.h"
#include "UiClock.h"
#include "common/RunTool.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

// The image types of the fixture, in the order the dialog loads them (TYPE_CODE, TYPE_CODE_SUB): a test can name a
// type by its index there.
struct ImportType {
    const char* code;
    const char* sub;
    const char* name;
    const char* subName;
    const char* pos1;
    const char* pos2;
};
inline const std::vector<ImportType>& ImportTypes()
{
    static const std::vector<ImportType> types = {
        {"01", "00", "CT_3D", "", "CTP", ""},         // 0
        {"02", "00", "CT_PROJECT", "", "PJP", "PJQ"}, // 1
        {"03", "00", "PANORAMA", "", "PX", "PY"},     // 2
        {"04", "00", "CEPHALO", "[LATERAL]", "C1", ""}, // 3
        {"04", "01", "CEPHALO", "[FRONTAL]", "C2", ""}, // 4
        {"05", "00", "INTRA_ORAL", "UPPER", "11", "18"}, // 5
        {"05", "01", "INTRA_ORAL", "LOWER", "31", "38"}, // 6
        {"06", "00", "CAMERA", "FACE", "", ""},       // 7
        {"06", "01", "CAMERA", "SMILE", "S1", ""},    // 8
        {"06", "02", "CAMERA", "SIDE", "S2", ""},     // 9
        {"08", "00", "PANO_TMJ", "", "", ""},         // 10: its name begins as PANORAMA's does
        {"10", "00", "3D_FACE", "", "", ""},          // 11
    };
    return types;
}

// The stand-in for the face thumbnail tool at <program folder>/Glimpra_util/Glimpra: a shell script. The usual
// body appends each argument on a line of its own and then a line "--" to calls.txt beside it, and copies face.bmp
// (beside it) to its second argument, as the real tool writes the bitmap.
class FaceToolStandIn {
public:
    explicit FaceToolStandIn(const QString& programFolder)
        : m_folder(programFolder + QStringLiteral("/Glimpra_util"))
    {
    }
    static QString RecordingBody()
    {
        return QStringLiteral("here=$(dirname \"$0\")\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$here/calls.txt\"; done\n"
                              "printf -- '--\\n' >> \"$here/calls.txt\"\n"
                              "cp \"$here/face.bmp\" \"$2\"\n");
    }
    // Writes the script with body (sh) and the bitmap it hands out; executable unless told otherwise.
    bool Install(const QString& body = RecordingBody(), bool executable = true) const
    {
        if (!QDir().mkpath(m_folder))
            return false;
        QImage bmp(122, 80, QImage::Format_RGB32);
        bmp.fill(QColor(40, 160, 90));
        if (!bmp.save(m_folder + QStringLiteral("/face.bmp"), "BMP"))
            return false;
        QFile f(Script());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray text = "#!/bin/sh\n" + body.toUtf8();
        if (f.write(text) != text.size())
            return false;
        f.close();
        QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (executable)
            p |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        return f.setPermissions(p);
    }
    QString Script() const { return m_folder + QStringLiteral("/Glimpra"); }
    QString Folder() const { return m_folder; }
    // The argument lists of every run so far, oldest first.
    std::vector<QStringList> Calls() const
    {
        std::vector<QStringList> calls;
        QFile f(m_folder + QStringLiteral("/calls.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return calls;
        QStringList current;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            if (line == QLatin1String("--")) {
                calls.push_back(current);
                current.clear();
            } else if (!line.isEmpty()) {
                current << line;
            }
        }
        return calls;
    }

private:
    QString m_folder;
};

// The scratch database, the store and the program folder.
struct ImportStore {
    SchemaDb sdb;
    CONFIG_INFO cfg;
    QTemporaryDir work;  // files a user would load from, and the DICOM source
    QString home;        // the program folder
    QString root;        // storage "0"
    QString annex;       // storage "2", connected
    QString gone;        // storage "5": not connected, and its folder is missing
    QString tempDown;
    QString dicom;       // one img2dcm file (64 x 48) that Dicom() copies where an image lies
    PATIENT_TABLE patient1, patient2;
    bool ready = false;
    QString error;

    ImportStore()
    {
        if (!sdb.ready) {
            error = QStringLiteral("scratch database: ") + sdb.tdb.error;
            return;
        }
        home = sdb.tdb.home();
        root = home + QStringLiteral("/store");
        annex = home + QStringLiteral("/annex");
        gone = home + QStringLiteral("/gone");
        tempDown = home + QStringLiteral("/TempDown");
        for (const QString& d : {root, annex, tempDown})
            QDir().mkpath(d);

        cfg.m_strAppPath = home;
        cfg.m_strImagePath = root;
        cfg.m_strTempDownPath = tempDown;
        cfg.m_nFileType = 0;
        cfg.m_arrStorageNo = QStringList{QStringLiteral("2"), QStringLiteral("5")};
        cfg.m_arrStorageNickname = QStringList{QStringLiteral("Annex"), QStringLiteral("Gone")};
        cfg.m_arrStoragePath = QStringList{annex, gone};
        cfg.m_arrStorageLocalPath = QStringList{QStringLiteral("E:\\annex"), QStringLiteral("F:\\gone")};
        cfg.m_arrStorageID = QStringList{QString(), QString()};
        cfg.m_arrStoragePwd = QStringList{QString(), QString()};
        cfg.m_arrStorageConnected = QStringList{QStringLiteral("Y"), QStringLiteral("N")};

        patient1 = MakePatient(QStringLiteral("P1"), QStringLiteral("HONG^GILDONG"));
        patient1.PATIENT_SEX = QStringLiteral("M");
        patient1.PATIENT_AGE = QStringLiteral("34");
        patient2 = MakePatient(QStringLiteral("P2"), QStringLiteral("KIM^OTHER"));
        if (!SeedTypes() || !InsertPatient(sdb.db, patient1, QStringLiteral("20240101120000"), &error) ||
            !InsertPatient(sdb.db, patient2, QStringLiteral("20240101120000"), &error))
            return;
        if (!MakeDicom() || !ProgramBitmaps())
            return;
        ready = true;
    }

    bool SeedTypes()
    {
        if (!sdb.Exec(QStringLiteral("DELETE FROM image_type"))) {
            error = QStringLiteral("cannot empty image_type");
            return false;
        }
        for (const ImportType& t : ImportTypes()) {
            if (!sdb.Exec(QStringLiteral("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB, "
                                         "TYPE_POS1, TYPE_POS2) VALUES (?, ?, ?, ?, ?, ?)"),
                          {t.code, t.sub, t.name, t.subName, t.pos1, t.pos2})) {
                error = QStringLiteral("cannot seed image_type");
                return false;
            }
        }
        return true;
    }

    // An image row of a patient (IMAGE_NUM 1, modality DX).
    static IMAGE_TABLE Image(const QString& patientId, const QString& uid, const QString& filePath,
                             const QString& fileName, const QString& code, const QString& sub, const QString& date,
                             const QString& time = QStringLiteral("101500"),
                             const QString& storage = QStringLiteral("0"))
    {
        IMAGE_TABLE r = MakeImageRow(patientId, uid, fileName, code, sub, date);
        r.FILE_PATH = filePath;
        r.STUDY_TIME = time;
        r.STORAGE_NUM = storage;
        return r;
    }
    bool Add(const IMAGE_TABLE& r)
    {
        QString why;
        if (InsertImage(sdb.db, r, &why))
            return true;
        error = QStringLiteral("insert image %1: %2").arg(r.SOPINSTANCE_UID, why);
        return false;
    }

    // A copy of the DICOM file at base/rel.
    bool Dicom(const QString& base, const QString& rel) const
    {
        const QString target = base + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        return QFile::copy(dicom, target);
    }
    // A plain bitmap at path.
    static bool Bitmap(const QString& path, const QColor& colour, int width = 96, int height = 80)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage img(width, height, QImage::Format_RGB32);
        img.fill(colour);
        return img.save(path, "BMP");
    }

private:
    bool MakeDicom()
    {
        QImage img(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixelColor(x, y, QColor(x * 4, x * 4, y * 5));
        const QString jpeg = work.filePath(QStringLiteral("source.jpg"));
        dicom = work.filePath(QStringLiteral("source.dcm"));
        if (!img.save(jpeg, "JPG")) {
            error = QStringLiteral("cannot write the source picture");
            return false;
        }
        const ToolResult r = RunTool(QStringLiteral("img2dcm"), {jpeg, dicom});
        if (r.code != 0) {
            error = QStringLiteral("img2dcm: ") + r.out;
            return false;
        }
        return true;
    }
    // The pictures the program ships for entries without an image of their own.
    bool ProgramBitmaps()
    {
        if (Bitmap(home + QStringLiteral("/ThumbCT.bmp"), Qt::darkCyan, 90, 70) &&
            Bitmap(home + QStringLiteral("/ThumbCTProj.bmp"), Qt::darkMagenta, 91, 70) &&
            Bitmap(home + QStringLiteral("/STL.bmp"), Qt::darkYellow, 92, 70))
            return true;
        error = QStringLiteral("cannot write the program bitmaps");
        return false;
    }
};

// An import dialog over the store for one patient, recording what its preview loads.
struct ImportDialog {
    CImportImgDlg dlg;
    QStringList loads;

    explicit ImportDialog(ImportStore& store, const PATIENT_TABLE& patient)
    {
        dlg.m_pDB = &store.sdb.db;
        dlg.m_pConfig = &store.cfg;
        dlg.m_patient = patient;
        dlg.m_fnOnPreviewLoad = [this](const QString& path) { loads << path; };
    }
    explicit ImportDialog(ImportStore& store) : ImportDialog(store, store.patient1) {}

    // Shown on screen (its start runs on the first show).
    bool Show()
    {
        dlg.show();
        return QTest::qWaitForWindowExposed(&dlg);
    }

    QStringList Column(int column) const
    {
        QStringList out;
        for (int r = 0; r < dlg.RowCount(); ++r)
            out << dlg.Text(r, column);
        return out;
    }
    QStringList RowTexts(int row) const
    {
        QStringList out;
        for (int c = 0; c < CImportImgDlg::kColumns; ++c)
            out << dlg.Text(row, c);
        return out;
    }
    static QStringList Items(const QComboBox* combo)
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    // A mouse click on the row's middle in the list's viewport.
    void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTreeWidget* list = dlg.List();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    // Selects exactly the given rows.
    void Select(std::initializer_list<int> rows)
    {
        dlg.List()->clearSelection();
        for (int r : rows)
            dlg.List()->topLevelItem(r)->setSelected(true);
    }
    // The 16 texts of a list row: a file loaded in this run (state and origin "NEW") or a stored one.
    static QStringList LoadedRow(const QString& folder, const QString& fileName,
                                 const QString& code = QStringLiteral("00"),
                                 const QString& name = QStringLiteral("Unknown"))
    {
        return {QString(), folder, fileName, code, name, QStringLiteral("00"), QString(), QString(), QString(),
                QStringLiteral("0"), QString(), QStringLiteral("NEW"), QString(), QString(), QString(),
                QStringLiteral("NEW")};
    }
    static QStringList StoredRow(const QString& storage, const QString& state = QStringLiteral("CURRENT"),
                                 const QString& origin = QStringLiteral("EXIST"))
    {
        return {QString(), QStringLiteral("P1\\"), QStringLiteral("x.dcm"), QStringLiteral("03"),
                QStringLiteral("PANORAMA"), QStringLiteral("00"), QString(), QString(), QString(), QString(),
                QStringLiteral("1.2"), state, QStringLiteral("1"), storage, QString(), origin};
    }
};

// The fixture's types with the kinds only the registration meets: a CT capture, an STL model and an other file.
// A dialog started as DoModal starts it, then shown without a modal loop so that the test goes on.
template <class Dlg>
bool ShowStarted(Dlg& dlg)
{
    dlg.OnInitDialog();
    dlg.show();
    return QTest::qWaitForWindowExposed(&dlg);
}

// The same, and made the active window (for keys).
template <class Dlg>
bool ShowStartedActive(Dlg& dlg)
{
    if (!ShowStarted(dlg))
        return false;
    dlg.activateWindow();
    return QTest::qWaitForWindowActive(&dlg);
}

inline std::vector<IMAGE_TYPE> RegistrationTypes()
{
    std::vector<IMAGE_TYPE> out;
    auto add = [&out](const char* code, const char* sub, const char* name, const char* subName) {
        IMAGE_TYPE t;
        t.TYPE_CODE = QLatin1String(code);
        t.TYPE_CODE_SUB = QLatin1String(sub);
        t.TYPE_NAME = QLatin1String(name);
        t.TYPE_NAME_SUB = QLatin1String(subName);
        out.push_back(t);
    };
    for (const ImportType& t : ImportTypes())
        add(t.code, t.sub, t.name, t.subName);
    add("07", "00", "CT_CAPTURE", "");
    add("11", "00", "STL", "");
    add("12", "00", "OTHER", "");
    return out;
}

// A picture made by ImageMagick: a gradient of the given size, in the format the name's suffix (or a "FMT:" prefix)
// asks for.
inline bool MakePicture(const QString& path, int width, int height)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return RunTool(QStringLiteral("convert"),
                   {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
                    QStringLiteral("gradient:navy-orange"), path})
               .code == 0;
}

// A DICOM file made by img2dcm from an ImageMagick picture, with extra attributes (img2dcm -k keys).
inline bool MakeDicomSource(const QString& path, const QStringList& keys, int width = 64, int height = 48)
{
    const QString jpeg = path + QStringLiteral(".src.jpg");
    if (!MakePicture(jpeg, width, height))
        return false;
    QStringList args{jpeg, path};
    for (const QString& k : keys)
        args << QStringLiteral("-k") << k;
    const bool ok = RunTool(QStringLiteral("img2dcm"), args).code == 0;
    QFile::remove(jpeg);
    return ok;
}

// The audit rows of the import tests go to the scratch database while it lives. idleLogout: the last action lies
// long ago and the idle logout is on, so the next audit row first shows the idle notice (the login asked for again is
// answered by reloginAnswer).
struct AuditInScratch {
    explicit AuditInScratch(ImportStore& s, bool idleLogout = false, int reloginAnswer = 1 /* QDialog::Accepted */)
    {
        s_reloginAnswer = reloginAnswer;
        SetAuditDatabase(s.sdb.tdb.database);
        SetAuditReloginHook([] { return s_reloginAnswer; });
        SetLoginSession("doc", "N");
        WritePrivateProfileString("Login", "use_auto_logout", idleLogout ? "1" : "0", GetMainIniPath());
        // The idle time counts within one day: the clock stands at 11:10, the last action was at 10:39.
        WritePrivateProfileString("Login", "acttime", idleLogout ? "20250602103900" : "-1", GetMainIniPath());
        if (idleLogout)
            SetUiClock([] { return QDateTime(QDate(2025, 6, 2), QTime(11, 10, 0)); });
    }
    ~AuditInScratch()
    {
        SetUiClock({});
        SetAuditReloginHook(nullptr);
        SetAuditDatabase("virivedoza");
        ClearLoginSession();
    }
    static inline int s_reloginAnswer = 1;
};

// The open dialog's stand-in while it lives: records each filter and hands over the given files.
struct Chooser {
    QStringList filters;
    QStringList files;
    Chooser()
    {
        SetImportFileChooser([this](QWidget*, const QString& filter) {
            filters << filter;
            return files;
        });
    }
    ~Chooser() { SetImportFileChooser({}); }
};

// CT slices by img2dcm in folder, each of its study and with the given attributes besides; their paths in order
// (empty when one could not be made).
struct CtSlice {
    const char* name;
    const char* study;
};
inline QStringList MakeCtSlices(const QString& folder, const std::vector<CtSlice>& slices, const QStringList& keys)
{
    QStringList paths;
    for (const CtSlice& sl : slices) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(sl.name);
        if (!MakeDicomSource(path, keys + QStringList{QStringLiteral("Modality=CT"),
                                                      QStringLiteral("StudyInstanceUID=") + QLatin1String(sl.study)}))
            return {};
        paths << path;
    }
    return paths;
}
