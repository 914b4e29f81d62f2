/*
 * Draws the login dialog, the password dialog and the main window, saves each as a PNG in the
 * build folder, and checks a few pixels and texts. The pictures are not compared with stored ones:
 * a background pixel shows that the window painted itself, and the texts are compared with the
 * string table.
 */
#include "UiTestCommon.h"

#include "CChangePwdDlg.h"
#include "CLoginDlg.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// Creates the folder on demand, since saving an image does not make missing folders.
QString ShotPath(const char* name)
{
    const QString dir = QStringLiteral(TZ_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir + "/" + name;
}
}  // namespace

TEST(Screenshot, LoginDialog)
{
    SchemaDb sdb;
    ASSERT_TRUE(sdb.ready) << sdb.tdb.error.toStdString();
    RecordBoxes boxes;
    CLoginDlg dlg;
    dlg.m_strMainDatabase = sdb.tdb.database;
    QImage shot;
    // exec() blocks, so the picture is taken from its own event loop: the zero timer fires once
    // the loop runs, grabs the dialog and cancels it, which gives the Rejected result.
    QTimer::singleShot(0, &dlg, [&] {
        shot = dlg.grab().toImage();
        dlg.OnCancel();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(ShotPath("login.png")));
    EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), QColor(219, 224, 209));  // the dialog's own background
    EXPECT_EQ(dlg.IdEdit()->text(), "tesk");
    EXPECT_EQ(dlg.findChild<QPushButton*>("1182")->text(), GetMultiString(5, 4));
    EXPECT_FALSE(dlg.findChild<QLabel*>("1075")->pixmap().isNull());
    EXPECT_EQ(CLoginDlg::LogoIdFor("0"), 157);
    EXPECT_EQ(CLoginDlg::LogoIdFor("3"), 239);
    // A value that is no number gets a logo as well.
    EXPECT_EQ(CLoginDlg::LogoIdFor("x"), 218);
    EXPECT_EQ(CLoginDlg::LogoPixmap(220).size(), QSize(200, 40));
}

TEST(Screenshot, PasswordDialog)
{
    TempHome home;
    CChangePwdDlg dlg;
    dlg.show();
    const QImage shot = dlg.grab().toImage();
    ASSERT_TRUE(shot.save(ShotPath("password.png")));
    EXPECT_EQ(dlg.windowTitle(), GetMultiString(1, 0));
    EXPECT_EQ(dlg.findChild<QPushButton*>("1157")->text(), GetMultiString(1, 3));
    EXPECT_EQ(dlg.NewEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(219, 224, 209));
}

TEST(Screenshot, MainWindow)
{
    SchemaDb sdb;
    ASSERT_TRUE(sdb.ready);
    QTemporaryDir store;
    sdb.Exec("update setting set IMAGE_PATH=? where SET_ID='0'", {store.path()});
    RecordBoxes boxes;
    CMainFrame frame;
    frame.m_findOutside3DModule = [] { return false; };
    // Must be set before LoadFrame, so that the view is given the scratch database's name.
    frame.m_prepareView = [&](CViriVedozaView* v) { v->m_strMainDatabase = sdb.tdb.database; };
    ASSERT_TRUE(frame.LoadFrame());
    ASSERT_TRUE(frame.m_bViewReady);
    frame.resize(1280, 900);
    frame.show();
    QCoreApplication::processEvents();
    const QImage shot = frame.grab().toImage();
    ASSERT_TRUE(shot.save(ShotPath("mainwindow.png")));
    auto* view = qobject_cast<CViriVedozaView*>(frame.centralWidget());
    ASSERT_NE(view, nullptr);
    // The view's own background shows between the panels.
    const QPoint gap = view->mapTo(&frame, QPoint(2, view->height() / 2));
    // The picture covers the whole frame, so the view's point was first mapped to frame
    // coordinates.
    EXPECT_EQ(shot.pixelColor(gap), QColor(224, 224, 224));
    EXPECT_TRUE(view->MainWnd()->Widget()->isVisible());
    frame.close();
}
