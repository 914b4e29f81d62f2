// The DICOM printer settings dialog offscreen: what it shows from section "Dicom_Print", what Print stores, and the
// connection test of Check with the values shown.
#include "CDicomPrinterDlg.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "IpAddressCtrl.h"
#include "MessageBox.h"
#include "common/ProgramHome.h"
#include "app_ui/UiTestCommon.h"
#include "common/TestApp.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QString kSection = QStringLiteral("Dicom_Print");


// Each test gets its own program folder and a dialog bound to that folder's ini. The dialog is
// left unloaded on purpose: a test first writes the values it wants into the ini and then calls
// OnInitDialog, which brings them into the controls. Calling it again loads the file afresh.
class PrinterDlg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the dialog is built, because a QWidget can only be constructed once a
        // QApplication exists. A failed ASSERT in SetUp keeps the test body from running, so no
        // test meets a null dlg.
        TestApp();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(home.WriteIni(QStringLiteral("[LOCAL]\r\nFILE_TYPE=0\r\n")));
        dlg = std::make_unique<CDicomPrinterDlg>();
        dlg->SetIniPath(home.ini());
    }
    QString Stored(const QString& key) const { return tz::IniFile::ReadString(home.ini(), kSection, key, QStringLiteral("<none>")); }
    QStringList Items(QComboBox* c) const
    {
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        return items;
    }
    // Print pressed on an open dialog; true when it closed with OK.
    bool PressPrint()
    {
        // open() returns at once, where exec() would block before the click could be made. The
        // buttons are found by control id: "1" is Print, "2" Cancel and "1372" Check.
        dlg->open();
        dlg->findChild<QPushButton*>(QStringLiteral("1"))->click();
        return dlg->result() == QDialog::Accepted && !dlg->isVisible();
    }
    // Declared before dlg so that it is destroyed after it; the ini folder outlives the dialog
    // that points to it.
    ProgramHome home;
    std::unique_ptr<CDicomPrinterDlg> dlg;
};

TEST_F(PrinterDlg, DefaultsWithoutTheSectionAndSortedLists)
{
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("DICOM Printer"));
    EXPECT_EQ(dlg->m_edtFilmSessionLabel->text(), QStringLiteral("Dicom Printer"));
    EXPECT_EQ(dlg->m_ipServer->AddressText(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(dlg->m_edtAETitle->text(), QString());
    EXPECT_EQ(dlg->m_edtPort->text(), QString());
    EXPECT_EQ(dlg->m_edtCopies->text(), QStringLiteral("1"));

    // The lists are expected in text order, not by size: "8INX10IN" comes last because '8' sorts
    // after '1' and '2'. The default is therefore often not the first item; 11INX14IN stands at
    // index 2.
    const struct {
        QComboBox* combo;
        const char* shown;
        QStringList items;
    } cases[] = {
        {dlg->m_cmbFilmSize, "11INX14IN",
         {"10INX12IN", "10INX14IN", "11INX14IN", "14INX14IN", "14INX17IN", "24CMX24CM", "24CMX30CM", "8INX10IN"}},
        {dlg->m_cmbOrientation, "PORTRAIT", {"LANDSCAPE", "PORTRAIT"}},
        {dlg->m_cmbDisplayFormat, "STANDARD\\1,1",
         {"STANDARD\\1,1", "STANDARD\\1,2", "STANDARD\\2,1", "STANDARD\\2,2", "STANDARD\\2,3", "STANDARD\\3,3",
          "STANDARD\\3,4", "STANDARD\\4,4"}},
        {dlg->m_cmbDestination, "PROCESSOR", {"MAGAZINE", "PROCESSOR"}},
        {dlg->m_cmbMedium, "BLUE FILM", {"BLUE FILM", "CLEAR FILM", "PAPER"}},
        {dlg->m_cmbBorderDensity, "BLACK", {"BLACK", "WHITE"}},
        {dlg->m_cmbEmptyDensity, "BLACK", {"BLACK", "WHITE"}},
        {dlg->m_cmbMagnification, "CUBIC", {"BILINEAR", "CUBIC", "NONE", "REPLICATE"}},
        {dlg->m_cmbPriority, "MEDIUM", {"HIGH", "LOW", "MEDIUM"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Items(c.combo), c.items) << c.combo->objectName().toStdString();
        EXPECT_EQ(c.combo->currentText(), QLatin1String(c.shown)) << c.combo->objectName().toStdString();
        // Film size accepts free text, so the shown text alone does not prove a selection. With no
        // item selected currentIndex() is -1 and itemText(-1) is empty, which fails here.
        EXPECT_EQ(c.combo->itemText(c.combo->currentIndex()), QLatin1String(c.shown));
    }
    EXPECT_EQ(dlg->m_cmbFilmSize->itemText(0), QStringLiteral("10INX12IN"));

    // Every control carries its id as its object name.
    for (int id : {1015, 1308, 1008, 1309, 1016, 1002, 1004, 1010, 1011, 1012, 1005, 1006, 1013, 1288, 1372, 1, 2})
        EXPECT_NE(dlg->findChild<QWidget*>(QString::number(id)), nullptr) << id;
}

TEST_F(PrinterDlg, AddressPartsAreCutToEightBits)
{
    // Each part keeps its low eight bits: 300 - 256 = 44, and 256 becomes 0. Missing parts count
    // as 0, a fifth part is dropped, and a part is read up to its first non-digit, so "12x" gives
    // 12 and "a" gives 0.
    const std::pair<const char*, const char*> cases[] = {
        {"300.1.2.3", "44.1.2.3"}, {"192.168.0.20", "192.168.0.20"}, {"10.0", "10.0.0.0"},
        {"1.2.3.4.5", "1.2.3.4"},  {"", "0.0.0.0"},                  {"12x.7.a.256", "12.7.0.0"},
    };
    for (const auto& [stored, shown] : cases) {
        // One dialog serves all cases, so each load must replace the whole address of the case
        // before it.
        home.Set(kSection, QStringLiteral("Server IP"), QLatin1String(stored));
        dlg->OnInitDialog();
        EXPECT_EQ(dlg->m_ipServer->AddressText(), QLatin1String(shown)) << stored;
    }
    // The field itself shows the cut value.
    home.Set(kSection, QStringLiteral("Server IP"), QStringLiteral("300.1.2.3"));
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->m_ipServer->FieldEdit(0)->text(), QStringLiteral("44"));
}

TEST_F(PrinterDlg, PrintStoresEveryKeyAndTheyComeBack)
{
    // Every value differs from the default the dialog shows without the section. A key that is not
    // loaded would thus be stored back as its default and fail the comparison.
    const std::pair<const char*, const char*> values[] = {
        {"Film Session Label", "Clinic film"}, {"Server IP", "10.1.2.3"},       {"AE Title", "FILMPRN"},
        {"Port", "10400"},                     {"Film Size ID", "14INX17IN"},   {"Film Orientation", "LANDSCAPE"},
        {"Image Display Format", "STANDARD\\2,3"}, {"Film Destination", "MAGAZINE"}, {"Medium Type", "PAPER"},
        {"Border Density", "WHITE"},           {"Empty Image Density", "WHITE"}, {"Magnification Type", "NONE"},
        {"Print Priority", "LOW"},             {"Copies", "3"},
    };
    for (const auto& [key, value] : values)
        home.Set(kSection, QLatin1String(key), QLatin1String(value));
    // A key of the same section without a control. It survives only if Print writes its own keys
    // one by one and does not rebuild the section.
    home.Set(kSection, QStringLiteral("Memory Allocation"), QStringLiteral("2048"));
    dlg->OnInitDialog();
    // Everything shown is what is stored: wipe the file's values and let Print write them again.
    for (const auto& [key, value] : values)
        home.Set(kSection, QLatin1String(key), QStringLiteral("x"));
    // A key that Print leaves out still holds "x" afterwards.
    ASSERT_TRUE(PressPrint());
    for (const auto& [key, value] : values)
        EXPECT_EQ(Stored(QLatin1String(key)), QLatin1String(value)) << key;
    EXPECT_EQ(Stored(QStringLiteral("Memory Allocation")), QStringLiteral("2048")) << "not the dialog's";

    // Values typed into the dialog are stored as typed.
    dlg->OnInitDialog();
    // Korean text checks that the label survives the way through the ini in a script outside
    // Latin-1.
    dlg->m_edtFilmSessionLabel->setText(QStringLiteral("치과 필름"));
    dlg->m_ipServer->SetAddress(127, 0, 0, 1);
    dlg->m_edtPort->setText(QStringLiteral("104"));
    // Not one of the eight listed sizes, so it can only come from the edit text.
    dlg->m_cmbFilmSize->setEditText(QStringLiteral("9INX11IN"));
    // The list is sorted HIGH, LOW, MEDIUM, so index 0 is HIGH.
    dlg->m_cmbPriority->setCurrentIndex(0);
    dlg->m_edtCopies->setText(QStringLiteral("2"));
    ASSERT_TRUE(PressPrint());
    EXPECT_EQ(Stored(QStringLiteral("Film Session Label")), QStringLiteral("치과 필름"));
    EXPECT_EQ(Stored(QStringLiteral("Server IP")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Stored(QStringLiteral("Port")), QStringLiteral("104"));
    EXPECT_EQ(Stored(QStringLiteral("Film Size ID")), QStringLiteral("9INX11IN"));
    EXPECT_EQ(Stored(QStringLiteral("Print Priority")), QStringLiteral("HIGH"));
    EXPECT_EQ(Stored(QStringLiteral("Copies")), QStringLiteral("2"));
}

TEST_F(PrinterDlg, AValueNoItemMatchesIsShownAndKeptAsItWas)
{
    // The first two differ from a list item only in case; a match that ignored case would turn
    // "medium" into "MEDIUM" and Print would then change the stored value. The third is a film
    // size the list lacks.
    const std::pair<const char*, const char*> cases[] = {
        {"Print Priority", "medium"}, {"Film Orientation", "landscape"}, {"Film Size ID", "35CMX43CM"}};
    for (const auto& [key, value] : cases)
        home.Set(kSection, QLatin1String(key), QLatin1String(value));
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->m_cmbPriority->currentText(), QStringLiteral("medium"));
    EXPECT_EQ(dlg->m_cmbOrientation->currentText(), QStringLiteral("landscape"));
    EXPECT_EQ(dlg->m_cmbFilmSize->currentText(), QStringLiteral("35CMX43CM"));
    EXPECT_EQ(dlg->m_cmbFilmSize->count(), 8) << "the list itself is unchanged";
    ASSERT_TRUE(PressPrint());
    for (const auto& [key, value] : cases)
        EXPECT_EQ(Stored(QLatin1String(key)), QLatin1String(value)) << key;
}

TEST_F(PrinterDlg, CancelStoresNothing)
{
    home.Set(kSection, QStringLiteral("AE Title"), QStringLiteral("OLD"));
    QFile before(home.ini());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The whole file is compared, so a change to any key or to the layout shows up. The bytes are
    // taken before OnInitDialog, which means loading must not write either.
    const QByteArray bytes = before.readAll();
    before.close();
    dlg->OnInitDialog();
    dlg->m_edtAETitle->setText(QStringLiteral("NEW"));
    dlg->open();
    dlg->findChild<QPushButton*>(QStringLiteral("2"))->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    QFile after(home.ini());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(PrinterDlg, CheckTestsTheValuesShownAndStoresNothing)
{
    // Stored: a printer; shown: no AE title. The shown values are the ones tested.
    home.Set(kSection, QStringLiteral("AE Title"), QStringLiteral("STORED"));
    dlg->OnInitDialog();
    // The stored title would pass the check for a missing title, so the box below appears only if
    // Check reads the field.
    dlg->m_edtAETitle->clear();
    {
        RecordBoxes boxes;
        dlg->findChild<QPushButton*>(QStringLiteral("1372"))->click();
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(19, 7));
        EXPECT_EQ(tz::RecordedMessageBoxes()[0].caption, GetMultiString(19, 8));
    }

    // A port nobody listens on: the association is refused, (19, 16) once the test is over.
    QTcpServer closed;
    // Listening without a port number lets the system pick a free one. It must be read before
    // close(), since serverPort() returns 0 on a server that is not listening.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    dlg->m_ipServer->SetAddress(127, 0, 0, 1);
    dlg->m_edtAETitle->setText(QStringLiteral("NOBODY"));
    dlg->m_edtPort->setText(QString::number(port));
    {
        RecordBoxes boxes;
        auto* check = dlg->findChild<QPushButton*>(QStringLiteral("1372"));
        check->click();
        // The click only starts the job; the result arrives later through the event loop.
        ASSERT_TRUE(dlg->CheckJob().IsValid());
        EXPECT_FALSE(check->isEnabled()) << "one test at a time";
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->CheckJob().IsSettled(); }, 40000));
        // The box and the re-enabled button may come after the job has settled, so both are waited
        // for. The wait's own result is not asserted; the two checks below show which of them is
        // missing.
        QTest::qWaitFor([&] { return !boxes.Texts().isEmpty() && check->isEnabled(); }, 20000);
        EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(19, 16)});
        EXPECT_TRUE(check->isEnabled());
    }
    // A port that is not a port never reaches the network.
    dlg->m_edtPort->setText(QStringLiteral("70000"));
    {
        // 70000 is above 65535, the highest port. The box is expected as soon as click() returns,
        // without any wait.
        RecordBoxes boxes;
        dlg->findChild<QPushButton*>(QStringLiteral("1372"))->click();
        EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(20, 46)});
    }
    EXPECT_EQ(Stored(QStringLiteral("AE Title")), QStringLiteral("STORED"));
    EXPECT_EQ(Stored(QStringLiteral("Port")), QStringLiteral("<none>"));
}

TEST_F(PrinterDlg, GrabbedToPng)
{
    home.Set(kSection, QStringLiteral("Server IP"), QStringLiteral("192.168.10.20"));
    home.Set(kSection, QStringLiteral("AE Title"), QStringLiteral("FILMPRN"));
    home.Set(kSection, QStringLiteral("Port"), QStringLiteral("10400"));
    dlg->OnInitDialog();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const QImage shot = dlg->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // grab() returns device pixels, so the sizes agree at a device pixel ratio of 1.
    EXPECT_EQ(shot.size(), dlg->size());
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/dicom_printer_dialog.png")));
    // Every group and control lies inside the dialog.
    for (QWidget* w : dlg->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(dlg->rect().contains(w->geometry())) << w->objectName().toStdString();
    dlg->hide();
}

} // namespace
