// Where the export dialog starts: the user's documents (or home) when no folder was ever chosen or only the old
// drive default is stored, the folder the user chose otherwise; the export lands in the folder shown.
#include "ExportE2ECommon.h"

#include "CExportImgDlg.h"
#include "Registry.h"
#include "common/EnvVar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>

namespace {
using namespace e2e;
}  // namespace

// Runs one export per table row in a single session, each after resetting the folders and the
// stored setting, then checks the folder first shown, where the JPEG landed and that the stored
// setting is unchanged.
TEST(ExportDefaultFolder, TheDialogStartsInTheUsersDocumentsUnlessTheUserChoseAFolder)
{
    QTemporaryDir user;
    QTemporaryDir chosen;
    // Set before the program is built, so that home, the documents folder and the stored settings
    // all resolve inside the temporary folder instead of the account running the test.
    EnvVar home("HOME", user.path());
    EnvVar config("XDG_CONFIG_HOME", user.filePath(".config"));
    EnvVar registry("TESK_ZIRURE_REGISTRY", user.filePath("registry.ini"));
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);

    const struct {
        const char* name;
        bool documentsExist;
        QString stored;  // null: nothing stored
        QString expected;
    } rows[] = {
        {"nothing stored", true, QString(), user.filePath("Documents")},
        {"the old drive default", true, QStringLiteral("C:\\"), user.filePath("Documents")},
        {"a bare drive, no documents folder", false, QStringLiteral("D:"), user.path()},
        {"a folder the user chose", true, chosen.path(), chosen.path()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows create this folder, so the row without documents depends on its removal:
        // there "D:" is stored, nothing recreates the folder, and home itself is expected.
        QDir(user.filePath("Documents")).removeRecursively();
        if (row.documentsExist) {
            ASSERT_TRUE(QDir().mkpath(user.filePath("Documents")));
            ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), user.filePath("Documents"));
        }
        QFile::remove(user.filePath("registry.ini"));
        // Cleared beforehand so that a drive folder found after the export can only come from this
        // row.
        for (const char* drive : {"C", "D"})
            QDir(e.bdb.tdb.home() + QStringLiteral("/drives/") + QLatin1String(drive)).removeRecursively();
        // A null string skips the write, leaving the key absent; Qt treats null and empty strings
        // as equal, so the final comparison also accepts an empty read.
        if (!row.stored.isNull())
            ASSERT_TRUE(tz::WriteProfileString(QStringLiteral("Folder"), QStringLiteral("Export"), row.stored));

        QMenu* menu = nullptr;
        QAction* exportEntry = PopUpExportEntry(form, &menu);
        ASSERT_NE(exportEntry, nullptr);

        QString shown;
        // Set up before the entry is clicked, because the click opens the dialog this drives. The
        // folder is read before any other action, so it is the starting value. A failed ASSERT
        // inside leaves only the lambda, not the test.
        DriveExport drive([&](CExportImgDlg& dlg) {
            shown = dlg.FolderEdit()->text();
            ClickRow(dlg.List(), 0);
            QRadioButton* jpg = dlg.Radio(CExportImgDlg::IDC_RADIO_JPG);
            QTest::mouseClick(jpg, Qt::LeftButton, {}, jpg->rect().center());
            QPushButton* exportButton = dlg.Button(CExportImgDlg::IDC_BTN_EXPORT);
            QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
            ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
            QPushButton* close = dlg.Button(CExportImgDlg::IDC_BTN_CLOSE);
            QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        });
        ClickEntry(menu, exportEntry);
        ASSERT_TRUE(drive.ran);
        EXPECT_EQ(shown, row.expected);
        // One selected image gives one file; the filter skips registry.ini when the folder is
        // home.
        const QStringList written = QDir(row.expected).entryList({QStringLiteral("*.jpg")}, QDir::Files);
        EXPECT_EQ(written.size(), 1) << written.join(' ').toStdString();
        // Home and the chosen folder are not wiped between rows, so the exported file is removed
        // here.
        for (const QString& name : written)
            QFile::remove(QDir(row.expected).filePath(name));
        // Nothing went to the hidden drive folders below the program folder.
        EXPECT_FALSE(QFileInfo::exists(e.bdb.tdb.home() + QStringLiteral("/drives/C")));
        EXPECT_FALSE(QFileInfo::exists(e.bdb.tdb.home() + QStringLiteral("/drives/D")));
        // What is stored stays as it was: the dialog only starts elsewhere.
        EXPECT_EQ(tz::GetProfileString(QStringLiteral("Folder"), QStringLiteral("Export")), row.stored);
    }
}
