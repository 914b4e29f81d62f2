// A Korean patient's panorama under the Korean interface, from the PANO button on: the stored file names the Korean
// set with its empty first value and carries the name in escape sequences, and pydicom and dcmdump read the same
// Korean name from it and from the DICOM file the export dialog writes of it.
#include "ImportTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"
#include "transfer_export/ExportE2ECommon.h"

#include "AppConfig.h"
#include "CExportImgDlg.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "common/DcmDumpTags.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// What the independent readers make of a file's set and name.
struct Reading {
    QString dumpedSet;     // dcmdump, as written
    QString pydicomSet;    // pydicom's values, joined by "\"
    QString pydicomName;
    QString pydicomBytes;  // the name as stored, in hex
    QString dumpedName;    // dcmdump +U8
};

QString Bracketed(const QString& dumpLine)
{
    static const QRegularExpression value(QStringLiteral("^\\w\\w \\[(.*)\\]\\s+#"));
    const QRegularExpressionMatch m = value.match(dumpLine);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<%1>").arg(dumpLine.trimmed());
}

Reading Read(const QString& file)
{
    Reading r;
    const ToolResult py = Python(QStringLiteral("import sys, pydicom\n"
                                                "d = pydicom.dcmread(sys.argv[1])\n"
                                                "v = d.SpecificCharacterSet\n"
                                                "print('\\\\'.join([v] if isinstance(v, str) else list(v)))\n"
                                                "print(str(d.PatientName))\n"
                                                "print(d.PatientName.original_string.hex())\n"),
                                 {file});
    const QStringList lines = py.out.trimmed().split(QLatin1Char('\n'));
    if (py.code != 0 || lines.size() != 3) {
        r.pydicomName = QStringLiteral("<pydicom: %1>").arg(py.out);
    } else {
        r.pydicomSet = lines[0];
        r.pydicomName = lines[1];
        r.pydicomBytes = lines[2];
    }
    const auto raw = DumpTags(file);
    const auto utf8 = DumpTags(file, true);
    r.dumpedSet = raw.count("(0008,0005)") ? Bracketed(raw.at("(0008,0005)")) : QStringLiteral("<none>");
    r.dumpedName = utf8.count("(0010,0010)") ? Bracketed(utf8.at("(0010,0010)")) : QStringLiteral("<none>");
    return r;
}

TEST(KoreanCharsetEndToEnd, StoredAndExportedFilesReadTheSameKoreanNameEverywhere)
{
    e2e::EndToEnd e;
    const QString home = e.bdb.tdb.home();
    const launch::StandInHome standIns(home, "TeskPano.exe");
    ASSERT_TRUE(standIns.ok);

    ASSERT_TRUE(e.Build());
    tz::IniFile::WriteString(GetMainIniPath(), "LOCAL", kLanguageKey, "KOREA");
    tz::ImageSettings::Reload();
    const QString name = QString::fromUtf8("홍^길동");
    ASSERT_TRUE(e.bdb.Exec("UPDATE patient SET PATIENT_NAME = ? WHERE PATIENT_ID = 'P1'", {name}));
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);

    QTemporaryDir made;
    imp::StagePanoCapture(e.view, home, made.path());

    ASSERT_TRUE(imp::PressPanoButton(e.view));

    QString uid;
    ASSERT_TRUE(launch::WaitUntil([&] {
        uid = e.bdb.Value("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1' AND CAP_STATE = '1'");
        return uid != "<none>";
    }, 60000));
    QString path = e.bdb.Value("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uid});
    path.replace('\\', '/');
    const QString fileName = e.bdb.Value("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid});
    const QString stored = QDir(e.store.path()).filePath(path + fileName);
    ASSERT_TRUE(QFileInfo(stored).isFile()) << stored.toStdString();

    // The export dialog from the patient list's pop-up: the captured row, as DICOM, into a folder of the test's.
    ASSERT_TRUE(launch::WaitUntil([&] {
        for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
            if (r.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }));
    RecordBoxes boxes;
    QTemporaryDir out;
    QMenu* menu = nullptr;
    QAction* exportEntry = e2e::PopUpExportEntry(form, &menu);
    ASSERT_NE(exportEntry, nullptr);
    bool picked = false;
    e2e::DriveExport drive([&](CExportImgDlg& dlg) {
        int row = -1;
        for (int r = 0; r < dlg.RowCount(); ++r)
            if (dlg.Text(r, CExportImgDlg::kColFileName) == fileName)
                row = r;
        ASSERT_GE(row, 0);
        e2e::ClickRow(dlg.List(), row);
        picked = dlg.SelectedRows() == std::vector<int>{row};
        dlg.FolderEdit()->selectAll();
        QTest::keyClicks(dlg.FolderEdit(), out.path());
        QRadioButton* dicom = dlg.Radio(CExportImgDlg::IDC_RADIO_DICOM);
        QTest::mouseClick(dicom, Qt::LeftButton, {}, dicom->rect().center());
        QPushButton* exportButton = dlg.Button(CExportImgDlg::IDC_BTN_EXPORT);
        QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
        QPushButton* close = dlg.Button(CExportImgDlg::IDC_BTN_CLOSE);
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    });
    e2e::ClickEntry(menu, exportEntry);
    ASSERT_TRUE(launch::WaitUntil([&] { return drive.ran && !e2e::DriveExport::Shown(); }, 60000));
    EXPECT_TRUE(picked);
    const QStringList exportedFiles = QDir(out.path()).entryList({"*.dcm"}, QDir::Files);
    ASSERT_EQ(exportedFiles.size(), 1) << boxes.Texts().join('\n').toStdString();
    const QString exported = QDir(out.path()).filePath(exportedFiles[0]);

    // The stored file keeps the Korean set; the export writes its derived copy in UTF-8.
    const struct {
        const char* what;
        QString file, set, bytes;
    } files[] = {
        {"stored", stored, "\\ISO 2022 IR 149", "1b242943c8ab5e1b242943b1e6b5bf"},
        {"exported", exported, "ISO_IR 192", "ed998d5eeab8b8eb8f99"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const Reading r = Read(f.file);
        EXPECT_EQ(r.dumpedSet, f.set);
        EXPECT_EQ(r.pydicomSet, f.set);
        EXPECT_EQ(r.pydicomName, name);
        EXPECT_EQ(r.dumpedName, name);
        // In the Korean set each component group's run is designated on its own: ESC $ ) C, then KS X 1001 in GR
        // bytes.
        EXPECT_EQ(r.pydicomBytes, f.bytes);
    }
}

} // namespace
