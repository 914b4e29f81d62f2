// The import in the real main view while the database server stalls (a private server, stopped with SIGSTOP): an
// insert whose answer never comes back may still be run by the server once it goes on. Afterwards every image row
// has its file and every stored file its row.
#include "ImportE2ECommon.h"
#include "ImportTestCommon.h"

#include "common/PrivateDbServer.h"

#include "AppConfig.h"
#include "AppMessages.h"
#include "AuditLog.h"
#include "CImportImgDlg.h"
#include "ImageManagement.h"
#include "IniFile.h"

#include <QComboBox>
#include <QDirIterator>
#include <QPushButton>
#include <QSet>
#include <QTimer>

namespace {
using namespace e2e;

// Sockets whose local end is the server's port and whose client has closed them (CLOSE_WAIT): while the server is
// stopped, each is a statement the client gave up on.
int LinksClosedByClient(int port)
{
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const QByteArray local = fields[1];
            const qsizetype colon = local.lastIndexOf(':');
            bool ok = false;
            if (colon > 0 && local.mid(colon + 1).toInt(&ok, 16) == port && ok && fields[3] == "08")
                ++count;
        }
    }
    return count;
}

// Paths (relative to the store, '/') of the files stored under a patient's folder.
QSet<QString> StoredFiles(const QString& store, const QString& patientId)
{
    QSet<QString> files;
    QDirIterator it(store + "/" + patientId, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(store).relativeFilePath(it.next()));
    return files;
}

// The files the patient's image rows name, as paths relative to the store.
QSet<QString> RowFiles(SchemaDb& db, const QString& patientId)
{
    QSet<QString> files;
    CDBQuery q(db.db);
    if (!q.Open("SELECT FILE_PATH, FILE_NAME FROM image WHERE PATIENT_ID = ?", {patientId}))
        return {QStringLiteral("<rows not read: %1>").arg(q.GetErrorMessage())};
    while (q.MoveNext()) {
        QString path = q.GetFieldValue(0) + q.GetFieldValue(1);
        files.insert(path.replace('\\', '/'));
    }
    return files;
}

// Stops the server once the import's insert of one file waits at the server (the test holds that row's key in a
// transaction of its own), resumes it once a client has given up on a statement, and then lets the insert go on.
struct Staller {
    Staller(PrivateDbServer& s, CDBConnection& w, CDBConnection& h, int p) : server(s), watch(w), holder(h), port(p) {}

    PrivateDbServer& server;
    CDBConnection& watch;
    CDBConnection& holder;
    int port = 0;
    enum Step { WaitingForInsert, Stopped, Resumed } step = WaitingForInsert;
    QString failure;
    QObject guard;

    void Poll()
    {
        QTimer::singleShot(20, &guard, [this] {
            if (Advance())
                Poll();
        });
    }
    // False once there is nothing left to do.
    bool Advance()
    {
        if (step == WaitingForInsert) {
            CDBQuery q(watch);
            if (!q.Open("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'INSERT INTO image%'") ||
                !q.MoveNext()) {
                failure = "process list not read: " + q.GetErrorMessage();
                return false;
            }
            if (q.GetFieldValue(0).toInt() == 0)
                return true;
            if (LinksClosedByClient(port) != 0) {
                failure = "a link was closed before the server stopped";
                return false;
            }
            if (!server.Stop()) {
                failure = "server not stopped";
                return false;
            }
            step = Stopped;
            return true;
        }
        if (step == Stopped) {
            if (LinksClosedByClient(port) == 0)
                return true;
            server.Continue();
            // The held key is let go: the insert the client gave up on runs now.
            if (!holder.Execute("ROLLBACK"))
                failure = "rollback: " + holder.GetDBErrorText();
            step = Resumed;
        }
        return false;
    }
};

} // namespace

// A batch of DICOM files imported from the dialog; part-way the server stops while one file's insert waits there and
// goes on only after the program gave up on it. Whether the server then runs that insert or the program ends it
// first, its file and its row stay together, and the rest of the batch is stored too.
TEST(StalledServerImport, AnInsertTheServerRanAfterItsTimeOutKeepsItsFile)
{
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    EndToEnd e(server.FactsPath());
    ASSERT_TRUE(e.bdb.ready) << e.bdb.tdb.error.toStdString();
    // Statements give up after two seconds; no search window listens for orders.
    WritePrivateProfileString("SERVER", "DBTIMEOUT", "2", GetMainIniPath());
    WritePrivateProfileString("HL7", "IP", "", GetMainIniPath());
    SetAuditDatabase(e.bdb.tdb.database);
    struct AuditBack {
        ~AuditBack() { SetAuditDatabase(QStringLiteral("virivedoza")); }
    } auditBack;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    const int row2 = form->PatientList()->FindRow("P2");
    ASSERT_GE(row2, 0);
    form->PatientList()->SelectOnlyRow(row2);

    constexpr int kFiles = 24;
    constexpr int kHeld = 9;  // the file whose insert meets the stalled server
    QTemporaryDir sources;
    QStringList chosen, uids;
    for (int i = 0; i < kFiles; ++i) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.89.%1").arg(i + 1);
        const QString path = sources.filePath(QStringLiteral("pano%1.dcm").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(MakeDicomSource(path, {"SOPInstanceUID=" + uid, "PatientID=P2", "Modality=PX"})) << i;
        chosen << path;
        uids << uid;
    }

    CDBConnection watch(DB_KIND_MYSQL), holder(DB_KIND_MYSQL);
    ASSERT_TRUE(e.bdb.tdb.Connect(watch));
    ASSERT_TRUE(e.bdb.tdb.Connect(holder));
    ASSERT_TRUE(holder.Execute("START TRANSACTION"));
    ASSERT_TRUE(holder.Execute("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME) VALUES (?, 'HOLD', 'hold')",
                               {uids[kHeld]}));
    Staller staller(server, watch, holder, e.bdb.tdb.port);

    Chooser chooser;
    chooser.files = chosen;
    RecordBoxes boxes;
    QStringList states;
    DriveDialog<CImportImgDlg> drive(
        [&](CImportImgDlg& dlg) {
            ASSERT_EQ(dlg.GetPatientId(), "P2");
            dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
            ASSERT_EQ(dlg.RowCount(), kFiles);
            QComboBox* types = dlg.TypeCombo();
            const int pano = types->findText("PANORAMA");
            ASSERT_GE(pano, 0);
            types->setCurrentIndex(pano);
            emit types->activated(pano);
            staller.Poll();
            QPushButton* input = dlg.Button(CImportImgDlg::IDC_BTN_INPUT);
            QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
            states.clear();
            for (int r = 0; r < dlg.RowCount(); ++r)
                states << dlg.Text(r, CImportImgDlg::kColState);
        },
        [](CImportImgDlg& dlg) { dlg.Button(CImportImgDlg::IDC_BTN_CLOSE)->click(); });
    e.view->OnCommand(ID_IMAGE_IMPORT);
    ASSERT_TRUE(drive.ran);
    ASSERT_TRUE(Settled(e, form));
    // Whatever happened, the server runs and the held key is free before the checks.
    server.Continue();
    holder.Execute("ROLLBACK");
    ASSERT_TRUE(staller.failure.isEmpty()) << staller.failure.toStdString();
    ASSERT_EQ(staller.step, Staller::Resumed) << "the server was not stopped during the held insert";

    // Once the program has ended what was left of its lost insert, that insert either ran (the row is there and
    // the file kept) or did not (no row, no file, and the one failure told); never one without the other.
    const bool heldStored = e.bdb.Value("SELECT PATIENT_ID FROM image WHERE SOPINSTANCE_UID = ?", {uids[kHeld]}) == "P2";
    const QSet<QString> files = StoredFiles(e.store.path(), "P2");
    const QSet<QString> rows = RowFiles(e.bdb, "P2");
    for (const QString& f : rows - files)
        ADD_FAILURE() << "a row names a file that is not stored: " << f.toStdString();
    for (const QString& f : files - rows)
        ADD_FAILURE() << "a stored file has no row: " << f.toStdString();
    EXPECT_EQ(rows.size(), heldStored ? kFiles : kFiles - 1);
    EXPECT_EQ(states.count("CURRENT"), heldStored ? kFiles : kFiles - 1) << states.join(',').toStdString();
    if (heldStored) {
        for (const auto& call : boxes.calls())
            ADD_FAILURE() << "box: " << call.text.toStdString();
    } else {
        EXPECT_EQ(boxes.calls().size(), 1u);
    }
}
