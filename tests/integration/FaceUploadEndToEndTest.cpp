// The 3D-face upload in the real main window: the image list's popup entry sends the stored pair of the selected
// face to a loopback TLS server, and the result box, a real one, closes itself.
#include "FaceUploadE2ECommon.h"

#include "common/EnvVar.h"
#include "common/HttpsTestServer.h"

#include "CListCtrlImg.h"
#include "FaceUpload.h"
#include "ImageSettings.h"
#include "MessageBox.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

namespace {
using namespace e2e;

// Gives an empty array both for a file that cannot be opened and for one without content, so the
// caller's check for emptiness covers both.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FaceUploadEndToEnd, ThePopupEntrySendsThePairAndTheResultBoxClosesItself)
{
    // The server is started before the settings are written, because its port is known only then.
    // The settings are in place before Build, so the main window comes up with the upload already
    // switched on.
    EndToEnd e;
    e.images = {{"pano1.dcm", "03", "00", {640, 320}}};
    ASSERT_TRUE(e.bdb.ready);

    HttpsTestServer server;
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    EnvVar certs("SSL_CERT_FILE", server.CaFile());
    PointFaceUploadAt(QStringLiteral("localhost"), server.Port());

    ASSERT_TRUE(e.Build());
    // A face of the patient: its row, and its scan and thumbnail beside the stored name.
    ASSERT_TRUE(AddFaceRow(e));
    // The explicit length 8 keeps the NUL after "TRD"; without it the literal would end there.
    // With the filler and the last line end the scan has 8 + 20000 + 2 = 20010 bytes, and it looks
    // like multipart framing at both ends.
    const QByteArray scan = QByteArray("TRD\0\r\n--", 8) + QByteArray(20000, '\x5a') + "\r\n";
    {
        // The inner scope closes the file, so its bytes are on disk before the upload reads them.
        QFile f(e.store.filePath("P1/face01.trd"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(scan), scan.size());
    }
    ASSERT_TRUE(Pattern(QSize(64, 48), 3).save(e.store.filePath("P1/face01.bmp"), "BMP"));
    // The thumbnail is read back from disk because the body must hold the bytes of the BMP writer,
    // which the test does not know beforehand.
    const QByteArray thumb = ReadBytes(e.store.filePath("P1/face01.bmp"));
    ASSERT_FALSE(thumb.isEmpty());
    ASSERT_TRUE(e.bdb.Exec("UPDATE patient SET PATIENT_SIGN = '1', PATIENT_PHON2 = '010-9876-5432' "
                           "WHERE PATIENT_ID = 'P1'"));

    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    CListCtrlImg* list = form->ImageList();
    // The face is found by its type code, since the list also holds the panorama and no row order
    // is assumed. The -1 stays when there is none and fails the check below.
    int faceRow = -1;
    for (int r = 0; r < list->RecordCount(); ++r)
        if (list->Record(r)->TYPE_CODE == QLatin1String("10"))
            faceRow = r;
    ASSERT_GE(faceRow, 0);
    ClickRow(list, faceRow);
    ASSERT_EQ(list->SelectedRows(), std::vector<int>{faceRow});

    // The test owns the menu and the menu its actions, so the menu has to live until the entry has
    // been triggered.
    std::unique_ptr<QMenu> menu(list->BuildPopupMenu(list));
    ASSERT_NE(menu, nullptr);
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kCmdImgSend3DFace)
            entry = a;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), GetMultiString(14, 69));

    // Real boxes from here on. The result box is watched while it is up; any other box is noted and closed.
    tz::SetOffscreenMessageBoxesShown(true);
    const QString resultTitle = GetMultiString(19, 13);
    bool sawResult = false;
    bool forcedClose = false;
    QElapsedTimer resultUpFor;
    QStringList others;
    QTimer watch;
    watch.setInterval(20);
    // The watcher polls every 20 ms from the event loop, which also turns while a modal box is up.
    // It captures locals by reference, so it must be stopped before they go.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            if (box->windowTitle() == resultTitle && box->text() == GetMultiString(19, 12)) {
                // The clock starts at the first sighting only; QElapsedTimer must not be asked for
                // its elapsed time before it was started, so this step comes before the bound is
                // tested.
                if (!sawResult) {
                    box->grab().save(ShotFolder() + "/face_upload_result.png");
                    resultUpFor.start();
                }
                sawResult = true;
                // A box that does not close by itself would hold the test forever: a generous bound, then fail.
                if (resultUpFor.elapsed() > 30000) {
                    forcedClose = true;
                    box->close();
                }
            } else {
                others << box->windowTitle() + ": " + box->text();
                box->close();
            }
        }
    });
    // Started before the trigger, so that a box which comes up inside the trigger call is already
    // watched.
    watch.start();
    entry->trigger();
    // Having seen the box is part of the condition, as "no box up" is also true before it appears.
    // The limit of 60 s lies above the 30 s of the forced close, which leaves time for a stuck box
    // to be reported as such.
    const bool done = QTest::qWaitFor(
        [&] {
            bool resultUp = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                resultUp = resultUp
                           || (qobject_cast<QMessageBox*>(w) && w->isVisible() && w->windowTitle() == resultTitle);
            return sawResult && !resultUp && list->m_faceUploadJob.IsValid() && list->m_faceUploadJob.IsFinished();
        },
        60000);
    watch.stop();
    tz::SetOffscreenMessageBoxesShown(false);
    EXPECT_TRUE(done) << "result box seen: " << sawResult;
    EXPECT_FALSE(forcedClose) << "the result box did not close by itself";
    EXPECT_TRUE(others.isEmpty()) << others.join('\n').toStdString();
    EXPECT_FALSE(list->HasTimer(2));

    const auto posts = server.Posts();
    ASSERT_EQ(posts.size(), 1u);
    // The reference points into the local copy of the posts, which lives to the end of the test.
    const QByteArray& body = posts[0].body;
    const QByteArray dash = QByteArray("--") + kFaceUploadBoundary;
    EXPECT_TRUE(posts[0].head.startsWith("POST /app/upload/face HTTP/1.1\r\n"));
    EXPECT_TRUE(body.contains("name=\"userTel\"\r\n\r\n01098765432\r\n"));
    EXPECT_TRUE(body.contains("name=\"captureTime\"\r\n\r\n093000\r\n"));
    // The scan must be followed directly by a line end and the next delimiter, so a byte added or
    // lost at either end of the file fails here.
    EXPECT_TRUE(body.contains("filename=\"face.trd\"\r\n\r\n" + scan + "\r\n" + dash + "\r\n"));
    EXPECT_TRUE(body.endsWith("filename=\"thumb.bmp\"\r\n\r\n" + thumb + "\r\n" + dash + "--"));
    EXPECT_EQ(list->m_strFaceBasePath, QDir::cleanPath(e.store.filePath("P1/face01")));
}

} // namespace
