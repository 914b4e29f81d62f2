#pragma once
// Set-up shared by the media dialog tests: the import tests' store (scratch database with P1 and P2, a main root, a
// connected annex "2", a missing share "5"), P1's images with their files, the viewer kit and the implant library
// in the program folder, stand-in removable drives (temporary folders) and stand-in disc recorders (stdio files).
#include "transfer/ImportTestCommon.h"

#include "CBurnCDDlg.h"
#include "CImageWnd.h"
#include "DiscRecording.h"
#include "MessageBox.h"
#include "Paths.h"
#include "RemovableDrives.h"
#include "ViewerKit.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QDirIterator>
#include <QRandomGenerator>

// The texts of every box shown since the last call, and forgets them.
inline QStringList TakeBoxes()
{
    QStringList out;
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        out << c.text;
    tz::ClearRecordedMessageBoxes();
    return out;
}

inline bool PutFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline QByteArray RandomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : b)
        c = static_cast<char>(rng.generate());
    return b;
}

struct MediaStore {
    ImportStore s;
    QTemporaryDir drives;  // the stand-in removable drives and recorders
    QString usbA, usbB;    // two removable drives (A sorts first)
    QString kit;           // the viewer kit folder
    bool ready = false;
    QString error;

    // P1's images: panoramas on the main root, an intra-oral picture in the annex, a CT volume and projection
    // that the dialog never lists.
    MediaStore()
    {
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        SetDiscDriveScan(false);
        ClearDiscStandIns();
        if (!s.ready || !drives.isValid()) {
            error = s.ready ? QStringLiteral("no temporary folder") : s.error;
            return;
        }
        usbA = drives.filePath(QStringLiteral("usbA"));
        usbB = drives.filePath(QStringLiteral("usbB"));
        QDir().mkpath(usbA);
        QDir().mkpath(usbB);
        SetRemovableDriveStandIns({usbB, usbA});
        s.cfg.m_strHospitalName = QStringLiteral("Clinic");
        kit = ViewerKitFolder(tz::ProgramFolder());
        const bool files =
            PutFile(kit + "/viewer.bin", RandomBytes(3000, 1)) && PutFile(kit + "/ViewerLang.dat", "lang") &&
            PutFile(kit + "/ViriVedoza.ini", "[DB]\nPWD=secret\n") && PutFile(kit + "/viriVEDOZA.KEY", "key") &&
            PutFile(tz::ProgramFolder() + "/Implant/MANUFACTURE/maker.xml", "<m/>") &&
            PutFile(tz::ProgramFolder() + "/Implant/TEMPLATE/tpl.dat", "tpl") &&
            PutFile(tz::ProgramFolder() + "/Implant/USER/mine.dat", "user");
        if (!files) {
            error = QStringLiteral("cannot write the kit");
            return;
        }
        const bool rows =
            s.Add(ImportStore::Image("P1", "1.1", "P1\\20240101\\", "pano2.dcm", "03", "00", "20240101", "120000")) &&
            s.Add(ImportStore::Image("P1", "1.2", "P1\\20240101\\", "pano1.dcm", "03", "00", "20240101", "110000")) &&
            s.Add(ImportStore::Image("P1", "1.3", "P1\\20240102\\", "intra.dcm", "05", "01", "20240102", "090000",
                                     "2")) &&
            s.Add(ImportStore::Image("P1", "1.4", "P1\\20240103\\", "ct.dcm", "01", "00", "20240103")) &&
            s.Add(ImportStore::Image("P1", "1.5", "P1\\20240103\\", "proj.dcm", "02", "00", "20240103")) &&
            s.Add(ImportStore::Image("P1", "1.6", "P1\\20231201\\", "ceph.dcm", "04", "00", "20231201")) &&
            s.Add(ImportStore::Image("P2", "2.1", "P2\\20240101\\", "other.dcm", "03", "00", "20240101"));
        if (!rows || !s.Dicom(s.root, "P1/20240101/pano1.dcm") || !s.Dicom(s.root, "P1/20240101/pano2.dcm") ||
            !s.Dicom(s.annex, "P1/20240102/intra.dcm") || !s.Dicom(s.root, "P1/20231201/ceph.dcm")) {
            error = rows ? QStringLiteral("cannot write the stored files") : s.error;
            return;
        }
        ready = true;
    }
    ~MediaStore()
    {
        SetRemovableDriveStandIns({});
        ClearDiscStandIns();
        tz::SetMessageBoxRecording(false);
    }

    // A stand-in recorder writing into <drives>/<name>.iso.
    QString Recorder(const QString& name, int profile = IMAPI_PROFILE_TYPE_CD_RECORDABLE,
                     std::uint64_t capacity = 700000000ULL)
    {
        DISC_STAND_IN d;
        d.address = QStringLiteral("stdio:") + drives.filePath(name + QStringLiteral(".iso"));
        d.profile = profile;
        d.capacity = capacity;
        d.productId = QStringLiteral("Test ") + name;
        RegisterDiscStandIn(d);
        return d.address;
    }
    QString Staging() const { return s.root + QStringLiteral("/TempDown/QMZTESK"); }
};

// The media dialog over the store, started as DoModal starts it but shown without a modal loop.
struct MediaDialog {
    CBurnCDDlg dlg;
    QStringList loads;

    explicit MediaDialog(MediaStore& m, const QString& patientId = QStringLiteral("P1"),
                         const QString& preselected = QString())
    {
        dlg.m_pDBConn = &m.s.sdb.db;
        dlg.m_pConfig = &m.s.cfg;
        dlg.SetPatientID(patientId);
        dlg.SetPatientName(QStringLiteral("HONG^GILDONG"));
        dlg.m_strVolumeLabel += QStringLiteral("HONG");
        dlg.m_strPreselectedPath = preselected;
        dlg.m_fnOnPreviewLoad = [this](const QString& path) { loads << path; };
    }
    ~MediaDialog()
    {
        // A job still running would outlive the dialog; a failing test must not leave one behind.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !dlg.IsBusy(); }, 60000));
    }
    bool Show() { return ShowStarted(dlg); }
    QStringList Column(bool left, int column) const
    {
        QStringList out;
        for (int r = 0; r < dlg.RowCount(left); ++r)
            out << dlg.Text(left, r, column);
        return out;
    }
    QStringList Devices() const
    {
        QStringList out;
        for (int i = 0; i < dlg.DeviceCombo()->count(); ++i)
            out << dlg.DeviceCombo()->itemText(i);
        return out;
    }
    bool SelectDevice(const QString& text)
    {
        const int i = dlg.DeviceCombo()->findText(text);
        if (i < 0)
            return false;
        dlg.DeviceCombo()->setCurrentIndex(i);
        return true;
    }
    // Selects the image-list rows of these file names and presses ">>".
    void Add(const QStringList& names)
    {
        QTreeWidget* list = dlg.List(true);
        list->clearSelection();
        for (int r = 0; r < dlg.RowCount(true); ++r)
            if (names.contains(dlg.Text(true, r, CBurnCDDlg::kColFileName)))
                list->topLevelItem(r)->setSelected(true);
        Click(CBurnCDDlg::IDC_ADD);
    }
    void Click(int id)
    {
        QPushButton* b = dlg.Button(id);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    void ClickRow(bool left, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTreeWidget* list = dlg.List(left);
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, QPoint(rect.left() + 12, rect.center().y()));
    }
    bool WaitIdle() { return QTest::qWaitFor([this] { return !dlg.IsBusy(); }, 120000); }
    QString Status() const { return dlg.StaticText(CBurnCDDlg::IDC_BURN_PROGRESS_TEXT); }
};

// Every file below folder, as paths relative to it, sorted.
inline QStringList FilesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}
