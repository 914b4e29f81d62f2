/*
 * Drives the server configuration dialog through its widgets and checks what ends up in the
 * settings file. A test seeds keys with Write, builds the dialog, which loads them in its
 * constructor, then edits controls found by numeric id and reads the file back. Seeding has to
 * come before construction, or the dialog will not have seen the keys. Refusals are judged by
 * three things together: the dialog result, the recorded message boxes and the bytes of the file.
 * The echo tests also need the DCMTK servers that DicomPeer starts.
 */
#include "CConfigDlg.h"
#include "SettingsTestEnv.h"

#include "AppConfig.h"
#include "ImageSettings.h"
#include "common/DicomPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

namespace {

// Controls carry their resource id as object name, so id 1134 is looked up as the text "1134". The
// class T has to fit as well; a QLineEdit asked for as a QCheckBox is not found.
template <class T> T* Ctl(QWidget* w, int id)
{
    T* c = w->findChild<T*>(QString::number(id));
    // ASSERT_NE cannot be used here because it returns void from the enclosing function. EXPECT_NE
    // records the failure with the id and the pointer is returned as it is.
    EXPECT_NE(c, nullptr) << id;
    return c;
}

// The position in this array is the modality number that CurrentModality() returns, and kRadios
// uses the same order. Reordering one array without the other pairs a radio button with the wrong
// section.
const char* const kSections[] = {"Dicom_CTCapture", "Dicom_Panorama", "Dicom_Cephalo", "Dicom_Intra",
                                 "Dicom_Camera",    "Dicom_TMJ",      "Dicom_CT"};
// The ids have a gap, so they cannot be computed from the index: modality 6 is button 1217, not
// 1216.
const int kRadios[] = {1210, 1211, 1212, 1213, 1214, 1215, 1217};

} // namespace

// WriteNode changes the file and SetNodeEdits changes the widgets. Keeping the two apart lets a
// test tell a stored value from one that has only been typed.
class CConfigDlgTest : public SettingsTest
{
protected:
    // Stores the four keys that make up one DICOM node in the section of modality i. Called before
    // the dialog is built, it decides what the dialog shows for that modality.
    void WriteNode(int i, const QString& ip, const QString& port, const QString& ae, const QString& myAe)
    {
        const QString s = QString::fromLatin1(kSections[i]);
        Write(s, QStringLiteral("Server IP"), ip);
        Write(s, QStringLiteral("Server Port"), port);
        Write(s, QStringLiteral("Server AETitle"), ae);
        Write(s, QStringLiteral("My AETitle"), myAe);
    }
    QString LastMessage() const
    {
        const auto calls = tz::RecordedMessageBoxes();
        return calls.empty() ? QStringLiteral("<none>") : calls.back().text;
    }
    // Types into the one set of node edits that all modalities share. Nothing reaches the file
    // until the modality is switched or the dialog is accepted.
    void SetNodeEdits(CConfigDlg& dlg, const QString& ip, const QString& port, const QString& ae, const QString& myAe)
    {
        // The ids do not follow the order of the fields: 1134 is the server address, 1009 its
        // port, 1008 its AE title and 1010 our own AE title.
        Ctl<QLineEdit>(&dlg, 1134)->setText(ip);
        Ctl<QLineEdit>(&dlg, 1009)->setText(port);
        Ctl<QLineEdit>(&dlg, 1008)->setText(ae);
        Ctl<QLineEdit>(&dlg, 1010)->setText(myAe);
    }
};

// Covers the move from a single shared [Dicom] section to one section per modality. Only two of
// the four keys are seeded, to show what happens to the others.
TEST_F(CConfigDlgTest, OldDicomSectionIsCopiedToEveryNodeAndEmptied)
{
    Write(QStringLiteral("Dicom"), QStringLiteral("Server IP"), QStringLiteral("10.0.0.9"));
    Write(QStringLiteral("Dicom"), QStringLiteral("Server AETitle"), QStringLiteral("PACS"));
    // Building the dialog is enough to run the copy; neither OK nor a modality switch is involved.
    CConfigDlg dlg;
    for (const char* s : kSections) {
        EXPECT_EQ(Read(QString::fromLatin1(s), QStringLiteral("Server IP")), QStringLiteral("10.0.0.9")) << s;
        EXPECT_EQ(Read(QString::fromLatin1(s), QStringLiteral("Server AETitle")), QStringLiteral("PACS")) << s;
        // The old section had no port, and the copy writes that as an empty value. Read would give
        // "<absent>" if the key had not been written at all.
        EXPECT_EQ(Read(QString::fromLatin1(s), QStringLiteral("Server Port")), QString()) << s;
    }
    // The old keys stay in the file with empty values. That emptiness is what keeps the next
    // opening from copying again, as the following test shows.
    EXPECT_EQ(Read(QStringLiteral("Dicom"), QStringLiteral("Server IP")), QString());
    EXPECT_EQ(Read(QStringLiteral("Dicom"), QStringLiteral("Server AETitle")), QString());
    // The edits already show the copied address, so the copy has to run before the controls are
    // loaded. Button 1217, the last modality, is the one selected at start.
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1134)->text(), QStringLiteral("10.0.0.9"));
    EXPECT_TRUE(Ctl<QRadioButton>(&dlg, 1217)->isChecked());
}

// An emptied [Dicom] section is what an earlier copy leaves behind. Copying it again would
// overwrite the nodes with blanks, so opening the dialog must not change a byte.
TEST_F(CConfigDlgTest, EmptyOldSectionLeavesNodesAlone)
{
    WriteNode(2, QStringLiteral("1.2.3.4"), QStringLiteral("104"), QStringLiteral("CEPH"), QStringLiteral("ME"));
    Write(QStringLiteral("Dicom"), QStringLiteral("Server IP"), QString());
    const QByteArray before = FileBytes();
    CConfigDlg dlg;
    EXPECT_EQ(FileBytes(), before);
}

// Switching the modality stores the node that was shown into its own section only.
TEST_F(CConfigDlgTest, SwitchingModalityStoresOnlyTheNodeShown)
{
    for (int i = 0; i < 7; ++i)
        WriteNode(i, QStringLiteral("10.0.0.%1").arg(i), QString::number(100 + i), QStringLiteral("AE%1").arg(i),
                  QStringLiteral("MY%1").arg(i));
    CConfigDlg dlg;
    // Node 6 is shown first, so the first click below stores node 6 with its own unchanged values
    // before node 0 is loaded.
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1134)->text(), QStringLiteral("10.0.0.6"));
    for (int i = 0; i < 7; ++i) {
        // From the second pass on this button is already checked, because the previous pass ended
        // by moving to it. The port check then confirms that the node was loaded by that move.
        Ctl<QRadioButton>(&dlg, kRadios[i])->click();
        EXPECT_EQ(dlg.CurrentModality(), i);
        EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1009)->text(), QString::number(100 + i));
        SetNodeEdits(dlg, QStringLiteral("192.168.1.%1").arg(i), QString::number(200 + i), QStringLiteral("NEW%1").arg(i),
                     QStringLiteral("ME%1").arg(i));
        // Leaving the node is what stores it. The modulo lets the last node be left too, by going
        // from 6 back to 0.
        Ctl<QRadioButton>(&dlg, kRadios[(i + 1) % 7])->click();
        for (int j = 0; j < 7; ++j) {
            const QString s = QString::fromLatin1(kSections[j]);
            // After pass i the sections 0 to i hold new values and the rest the seeded ones. With
            // i = 2 the ports read 200, 201, 202, 103, 104, 105, 106.
            const bool changed = j <= i;
            EXPECT_EQ(Read(s, QStringLiteral("Server IP")),
                      changed ? QStringLiteral("192.168.1.%1").arg(j) : QStringLiteral("10.0.0.%1").arg(j))
                << "after storing node " << i << ", section " << kSections[j];
            EXPECT_EQ(Read(s, QStringLiteral("Server Port")), QString::number((changed ? 200 : 100) + j));
            EXPECT_EQ(Read(s, QStringLiteral("My AETitle")), changed ? QStringLiteral("ME%1").arg(j) : QStringLiteral("MY%1").arg(j));
        }
    }
}

// A node with a blank field is dropped on a switch, and the complete node stored earlier stays in
// force.
TEST_F(CConfigDlgTest, IncompleteNodeIsNotStored)
{
    WriteNode(6, QStringLiteral("10.0.0.6"), QStringLiteral("104"), QStringLiteral("CT"), QStringLiteral("ME"));
    CConfigDlg dlg;
    Ctl<QLineEdit>(&dlg, 1008)->clear();
    // Taken after construction, so the comparison covers the switch alone and not anything the
    // constructor may write.
    const QByteArray before = FileBytes();
    Ctl<QRadioButton>(&dlg, 1211)->click();
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(Read(QStringLiteral("Dicom_CT"), QStringLiteral("Server AETitle")), QStringLiteral("CT"));
}

TEST_F(CConfigDlgTest, OkWritesServerNodeWorklistAndProject)
{
    // No control is touched for this key in the test. It has to travel from the file through the
    // record and come back out as 1 on OK.
    Write(QStringLiteral("Worklist"), QStringLiteral("Auto Insert"), QStringLiteral("1"));
    CConfigDlg dlg;
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1090)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1091)->text(), QStringLiteral("3306"));
    // With the timer box 1142 clear, the interval edit is disabled and shows -1. Ticking the box
    // further down enables it.
    EXPECT_FALSE(Ctl<QLineEdit>(&dlg, 1144)->isEnabled());
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1144)->text(), QStringLiteral("-1"));
    EXPECT_EQ(dlg.GetRecord().worklistAutoInsert, 1);
    Ctl<QLineEdit>(&dlg, 1090)->setText(QStringLiteral("db.clinic.lan"));
    Ctl<QLineEdit>(&dlg, 1091)->setText(QStringLiteral("3307"));
    // setChecked() changes the state without emitting clicked(), while click() on the next button
    // behaves like a user's press and emits it.
    Ctl<QRadioButton>(&dlg, 1122)->setChecked(true);
    // Moves from the CT node to the intra-oral one. The CT node is still blank, so by the rule for
    // incomplete nodes it is not stored, and its address is expected as "<absent>" below.
    Ctl<QRadioButton>(&dlg, 1213)->click();
    SetNodeEdits(dlg, QStringLiteral("10.1.1.1"), QStringLiteral("11112"), QStringLiteral("INTRA_SCP"), QStringLiteral("TESK"));
    Ctl<QLineEdit>(&dlg, 1135)->setText(QStringLiteral("10.2.2.2"));
    Ctl<QLineEdit>(&dlg, 1013)->setText(QStringLiteral("4242"));
    Ctl<QLineEdit>(&dlg, 1012)->setText(QStringLiteral("WL"));
    Ctl<QLineEdit>(&dlg, 1014)->setText(QStringLiteral("TESKWL"));
    Ctl<QLineEdit>(&dlg, 1015)->setText(QStringLiteral("PX"));
    Ctl<QLineEdit>(&dlg, 1020)->setText(QStringLiteral("ROOM1"));
    Ctl<QCheckBox>(&dlg, 1142)->click();
    EXPECT_TRUE(Ctl<QLineEdit>(&dlg, 1144)->isEnabled());
    Ctl<QLineEdit>(&dlg, 1144)->setText(QStringLiteral("60"));
    // Ticking deletion proposes a period of 30 days, which the test then replaces with 14 to see
    // that the typed value is the one written.
    Ctl<QCheckBox>(&dlg, 1139)->click();
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1011)->text(), QStringLiteral("30"));
    Ctl<QLineEdit>(&dlg, 1011)->setText(QStringLiteral("14"));
    Grab(&dlg, QStringLiteral("CConfigDlg"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    struct Key { const char* s; const char* k; const char* v; };
    // Rows with "<absent>" demand that the key was not created. VIEWER_COUNT is written as 0
    // because no viewer was set up.
    const Key keys[] = {
        {"SERVER", "IP", "db.clinic.lan"}, {"SERVER", "DBPORT", "3307"}, {"LOCAL", "FILE_TYPE", "1"},
        {"Dicom_Intra", "Server IP", "10.1.1.1"}, {"Dicom_Intra", "Server Port", "11112"},
        {"Dicom_Intra", "Server AETitle", "INTRA_SCP"}, {"Dicom_Intra", "My AETitle", "TESK"},
        {"Dicom_CT", "Server IP", "<absent>"},
        {"Worklist", "Server IP", "10.2.2.2"}, {"Worklist", "Server Port", "4242"}, {"Worklist", "Server AETitle", "WL"},
        {"Worklist", "My AETitle", "TESKWL"}, {"Worklist", "Station Name", "ROOM1"}, {"Worklist", "Modality", "PX"},
        {"Worklist", "Use Timer", "1"}, {"Worklist", "Timer Interval", "60"}, {"Worklist", "Auto Insert", "1"},
        {"Project", "Preserve day", "14"}, {"Project", "Delete", "1"}, {"3D", "VIEWER_COUNT", "0"},
    };
    // EXPECT lets the loop go on, so one run reports all wrong keys, each with its section and
    // name.
    for (const Key& k : keys)
        EXPECT_EQ(Read(QString::fromLatin1(k.s), QString::fromLatin1(k.k)), QString::fromLatin1(k.v)) << k.s << " " << k.k;
}

// The period is checked only while the deletion box is ticked, and the check comes before any
// write.
TEST_F(CConfigDlgTest, PreserveDayMustBeAtLeastOneWhileDeletionIsOn)
{
    // Blank, zero, negative and non-numeric input are all refused alike; the smallest accepted
    // period is 1.
    const char* const refused[] = {"", "0", "-4", "abc", " "};
    for (const char* typed : refused) {
        // Starting from a fresh file gives each input the same two keys, whatever the pass before
        // left behind.
        QFile::remove(Ini());
        Write(QStringLiteral("Project"), QStringLiteral("Delete"), QStringLiteral("1"));
        Write(QStringLiteral("Project"), QStringLiteral("Preserve day"), QStringLiteral("30"));
        const QByteArray before = FileBytes();
        tz::ClearRecordedMessageBoxes();
        CConfigDlg dlg;
        EXPECT_TRUE(Ctl<QCheckBox>(&dlg, 1139)->isChecked());
        Ctl<QLineEdit>(&dlg, 1011)->setText(QString::fromLatin1(typed));
        dlg.accept();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << typed;
        EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u) << typed;
        EXPECT_EQ(FileBytes(), before) << typed;
    }
    // With deletion off the period is written empty and nothing will be deleted.
    CConfigDlg dlg;
    // The file of the last pass still says Delete=1, so the box starts ticked and this click
    // clears it. The disabled period is then not checked, and OK goes through.
    Ctl<QCheckBox>(&dlg, 1139)->click();
    EXPECT_FALSE(Ctl<QLineEdit>(&dlg, 1011)->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Read(QStringLiteral("Project"), QStringLiteral("Preserve day")), QString());
    EXPECT_EQ(Read(QStringLiteral("Project"), QStringLiteral("Delete")), QStringLiteral("0"));
}

// Pins down the order inside accept(): viewer entries are written first, then checked for
// completeness, and only after that come the server, worklist and project keys.
TEST_F(CConfigDlgTest, IncompleteViewerBlocksOkButWritesTheEntries)
{
    Write(QStringLiteral("3D"), QStringLiteral("VIEWER_COUNT"), QStringLiteral("2"));
    Write(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_TITLE"), QStringLiteral("Viewer A"));
    Write(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_PATH"), QStringLiteral("C:\\A\\OnDemand3DApp.exe"));
    Write(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_OPTION"), QStringLiteral("2"));
    // Entry 1 gets a path but no title, which makes it the incomplete one. The number before the
    // bracket is the zero-based entry index.
    Write(QStringLiteral("3D"), QStringLiteral("1)3DVIEWER_PATH"), QStringLiteral("C:\\B\\b.exe"));
    CConfigDlg dlg;
    EXPECT_EQ(Ctl<QTabBar>(&dlg, 1253)->count(), 2);
    // The combo holds the count minus one: two viewers give index 1.
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 1254)->currentIndex(), 1);
    // The dialog is never shown in this test, so isVisible() would be false for every page.
    // isVisibleTo() asks whether the page would be visible if the dialog were.
    EXPECT_TRUE(dlg.Page(0)->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.Page(0)->m_nOption, 2);
    // The kind comes from the path, here 0 for OnDemand3DApp, and together with option 2 it yields
    // the module id. Both are worked out on loading; neither was seeded.
    EXPECT_EQ(dlg.GetRecord().viewers[0].kind, 0);
    EXPECT_EQ(dlg.GetRecord().viewers[0].module, QStringLiteral("{BD3B7987-BCA3-484a-885C-FE48C50C2B17}"));
    // Gives the complete entry a new title, so the file can show whether the refused OK wrote the
    // entries.
    dlg.Page(0)->m_editTitle->setText(QStringLiteral("Renamed"));
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(LastMessage(), QStringLiteral("Viewer ") + GetMultiString(20, 45));
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_TITLE")), QStringLiteral("Renamed"));
    // Nothing was seeded for the output folder; writing the entry fills in this default.
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("1)3DVIEWER_OUTPUT")), QStringLiteral("<CurFolder>\\TempDown"));
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_OPTION")), QStringLiteral("2"));
    // The derived module id stays in the record and is not stored with the entry by this dialog.
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_MODULE")), QStringLiteral("<absent>"));
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("VIEWER_COUNT")), QStringLiteral("2"));
    // These three keys belong to the steps after the viewer check, so the refusal leaves them
    // uncreated.
    EXPECT_EQ(Read(QStringLiteral("SERVER"), QStringLiteral("IP")), QStringLiteral("<absent>"));
    EXPECT_EQ(Read(QStringLiteral("Worklist"), QStringLiteral("Server IP")), QStringLiteral("<absent>"));
    EXPECT_EQ(Read(QStringLiteral("Project"), QStringLiteral("Delete")), QStringLiteral("<absent>"));

    // Completing the entry on its tab lets OK through and writes the count.
    Ctl<QTabBar>(&dlg, 1253)->setCurrentIndex(1);
    EXPECT_TRUE(dlg.Page(1)->isVisibleTo(&dlg));
    dlg.Page(1)->m_editTitle->setText(QStringLiteral("Viewer B"));
    // The same dialog is accepted again: a refusal leaves it usable, with the edits kept.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("1)3DVIEWER_TITLE")), QStringLiteral("Viewer B"));
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("VIEWER_COUNT")), QStringLiteral("2"));
}

TEST_F(CConfigDlgTest, ViewerCountChangeSavesListAndReloads)
{
    CConfigDlg dlg;
    EXPECT_EQ(Ctl<QTabBar>(&dlg, 1253)->count(), 0);
    // The argument is the index in the count combo, not the count: 2 means three viewers.
    dlg.OnViewerCountChanged(2);
    EXPECT_EQ(Ctl<QTabBar>(&dlg, 1253)->count(), 3);
    // Tab captions count from one and are padded with four leading spaces.
    EXPECT_EQ(Ctl<QTabBar>(&dlg, 1253)->tabText(2), QStringLiteral("    3"));
    for (int i = 0; i < 3; ++i) {
        dlg.Page(i)->m_editTitle->setText(QStringLiteral("T%1").arg(i));
        dlg.Page(i)->m_editPath->setText(QStringLiteral("/opt/v%1/Tesk3D").arg(i));
    }
    dlg.Page(1)->m_radio2->click();
    EXPECT_EQ(dlg.Page(1)->m_nOption, 2);
    // The change from three entries to one saves the old list before reloading. The file therefore
    // says 3 while the dialog shows a single tab, until a later save.
    dlg.OnViewerCountChanged(0); // saves three complete entries first
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("VIEWER_COUNT")), QStringLiteral("3"));
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("1)3DVIEWER_OPTION")), QStringLiteral("2"));
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("2)3DVIEWER_TITLE")), QStringLiteral("T2"));
    EXPECT_EQ(Ctl<QTabBar>(&dlg, 1253)->count(), 1);
    // The path typed for entry 0, /opt/v0/Tesk3D, contains "Tesk3D", so the reloaded record has
    // kind 8. The forward slashes do not matter to the match.
    EXPECT_EQ(dlg.GetRecord().viewers[0].kind, 8);
    EXPECT_EQ(dlg.GetRecord().viewers[0].maker, QStringLiteral("QMZTESK"));
}

TEST_F(CConfigDlgTest, ViewerKindAndModuleRules)
{
    struct Case { const char* path; int kind; const char* maker; };
    // The match looks at the whole path, so a folder name is enough, and it is case-sensitive:
    // lower-case "ondemand3dapp" gives -1. ProjectViewer turns kind 0 into 1, and R2Gate and
    // MEGAGEN share kind 4.
    const Case cases[] = {
        {"C:\\OnDemand3DApp\\ProjectViewer.exe", 1, "CYBERMED"},
        {"C:\\OnDemand3DApp\\App.exe", 0, "CYBERMED"},
        {"C:\\Tesk3D\\Tesk3D.exe", 8, "QMZTESK"},
        {"C:\\Xelis\\x.exe", 2, "INFINITT"},
        {"C:\\VURA\\v.exe", 3, "KODAK"},
        {"C:\\R2Gate\\r.exe", 4, "MEGAGEN"},
        {"C:\\MEGAGEN\\m.exe", 4, "MEGAGEN"},
        {"C:\\DAriv\\d.exe", 5, "OSSTEM"},
        {"C:\\InVivoDental\\i.exe", 6, "INVIVO"},
        {"C:\\TeskCeph\\c.exe", 7, "QMZTESK"},
        {"C:\\Other\\viewer.exe", -1, ""},
        {"C:\\ondemand3dapp\\lower.exe", -1, ""},
    };
    for (const Case& c : cases) {
        int kind = -1;
        QString maker;
        CConfigDlg::DeriveViewerKind(QString::fromLatin1(c.path), &kind, &maker);
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(maker, QString::fromLatin1(c.maker)) << c.path;
    }
    struct M { int kind, option; const char* module; };
    // An empty module means that no default exists for the pair. Kind 0 has one for option 1 but
    // none for option 0, while kind 2 has one for option 0.
    const M modules[] = {
        {0, 1, "{AF03128A-1E68-4f42-A119-389F78D94BB8}"}, {1, 2, "{BD3B7987-BCA3-484a-885C-FE48C50C2B17}"},
        {0, 0, ""}, {2, 0, "{21BE1398-3992-4753-809D-730630778181}"}, {3, 1, ""}, {8, 2, ""}, {-1, 1, ""},
    };
    for (const M& m : modules)
        EXPECT_EQ(CConfigDlg::DefaultViewerModule(m.kind, m.option), QString::fromLatin1(m.module)) << m.kind << "/" << m.option;
}

// Runs both connection tests against live servers, a refusing server and a port without a
// listener, and checks that pressing the buttons never stores the typed values.
TEST_F(CConfigDlgTest, EchoTestsShowTheRightMessageAndWriteNothing)
{
    QTemporaryDir store;
    DicomPeer storescp;
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), store.path()}));
    DicomPeer refusing;
    ASSERT_TRUE(refusing.Start(QStringLiteral("storescp"), {QStringLiteral("--refuse"), QStringLiteral("-od"), store.path()}));
    QTemporaryDir wlDir;
    // wlmscpfs serves each called AE title from a folder of that name below its data path, so the
    // title WLMSCP used below needs this folder.
    ASSERT_TRUE(QDir(wlDir.path()).mkpath(QStringLiteral("WLMSCP")));
    DicomPeer wlm;
    ASSERT_TRUE(wlm.Start(QStringLiteral("wlmscpfs"), {QStringLiteral("-dfp"), wlDir.path()}));
    // Picked once the servers are running; with no listener behind it, it plays a server that is
    // down.
    const int closed = DicomPeer::FreePort();

    Write(QStringLiteral("SERVER"), QStringLiteral("IP"), QStringLiteral("10.9.9.9"));
    const QByteArray before = FileBytes();
    CConfigDlg dlg;
    // index is the number of the expected text in message group 20. withCode says that the box
    // adds a line with an error code after that text.
    struct Case { bool worklist; const char* ip; int port; const char* ae; int index; bool withCode; };
    // A blank address or title gives 45 and port 0 gives 46, even with a running server. Past
    // those checks a node test ends in 49 or in 47 with a code, and a worklist test in 52 or 51.
    const Case cases[] = {
        {false, "127.0.0.1", storescp.Port(), "STORESCP", 49, false},
        {false, "127.0.0.1", refusing.Port(), "STORESCP", 47, true},
        {false, "127.0.0.1", closed, "STORESCP", 47, true},
        {false, "", storescp.Port(), "STORESCP", 45, false},
        {false, "127.0.0.1", storescp.Port(), "", 45, false},
        {false, "127.0.0.1", 0, "STORESCP", 46, false},
        {true, "127.0.0.1", wlm.Port(), "WLMSCP", 52, false},
        {true, "127.0.0.1", closed, "WLMSCP", 51, false},
        {true, "127.0.0.1", refusing.Port(), "WLMSCP", 51, false},
        {true, "", wlm.Port(), "WLMSCP", 45, false},
    };
    for (const Case& c : cases) {
        // One dialog serves all cases, so old boxes have to go before the count of exactly one can
        // hold.
        tz::ClearRecordedMessageBoxes();
        if (c.worklist) {
            Ctl<QLineEdit>(&dlg, 1135)->setText(QString::fromLatin1(c.ip));
            Ctl<QLineEdit>(&dlg, 1013)->setText(QString::number(c.port));
            Ctl<QLineEdit>(&dlg, 1012)->setText(QString::fromLatin1(c.ae));
            Ctl<QLineEdit>(&dlg, 1014)->setText(QStringLiteral("TESK"));
            Ctl<QPushButton>(&dlg, 1006)->click();
        } else {
            SetNodeEdits(dlg, QString::fromLatin1(c.ip), QString::number(c.port), QString::fromLatin1(c.ae), QStringLiteral("TESK"));
            Ctl<QPushButton>(&dlg, 1005)->click();
        }
        const auto calls = tz::RecordedMessageBoxes();
        // An ASSERT, because calls[0] is read below and must exist.
        ASSERT_EQ(calls.size(), 1u);
        const QString expected = GetMultiString(20, c.index);
        // Guards the comparison itself: with a missing text, an empty box would count as a match.
        ASSERT_FALSE(expected.isEmpty());
        if (c.withCode) {
            EXPECT_TRUE(calls[0].text.startsWith(expected + QStringLiteral("\nError Code = "))) << calls[0].text.toStdString();
            // A failure reported with code 0 would carry no cause, so that value is ruled out.
            EXPECT_NE(calls[0].text, expected + QStringLiteral("\nError Code = 0"));
        } else {
            EXPECT_EQ(calls[0].text, expected) << c.worklist << " " << c.ip << ":" << c.port;
        }
        EXPECT_EQ(calls[0].caption, GetMultiString(20, 3));
    }
    dlg.reject();
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(CConfigDlgTest, DatabaseTestReportsTheServerError)
{
    CConfigDlg dlg;
    Ctl<QLineEdit>(&dlg, 1090)->setText(QStringLiteral("127.0.0.1"));
    // Nothing listens on a free port, so the connection attempt fails without a database being
    // needed.
    Ctl<QLineEdit>(&dlg, 1091)->setText(QString::number(DicomPeer::FreePort()));
    Ctl<QPushButton>(&dlg, 1000)->click();
    const auto calls = tz::RecordedMessageBoxes();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 23)));
    EXPECT_GT(calls[0].text.size(), GetMultiString(20, 23).size()); // the server's own error follows
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 22));
}

// Saving has to refresh the shared settings snapshot once, and a refused OK must not cause a
// reload.
TEST_F(CConfigDlgTest, OkReloadsTheSettingsSnapshotOnceARefusedOkDoesNot)
{
    Write(QStringLiteral("Project"), QStringLiteral("Delete"), QStringLiteral("1"));
    Write(QStringLiteral("DISPLAY"), QStringLiteral("Grid Gap"), QStringLiteral("19"));
    // This call makes sure the snapshot is loaded before the counter is read, so a first load
    // cannot be mistaken for a reload.
    EXPECT_EQ(tz::ImageSettings::Current()->grid.gap, 19);
    CConfigDlg dlg;
    const auto loads = tz::ImageSettings::FileLoads();
    Ctl<QLineEdit>(&dlg, 1011)->setText(QStringLiteral("0"));
    dlg.accept(); // refused before any write
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads);
    Ctl<QLineEdit>(&dlg, 1011)->setText(QStringLiteral("10"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The counter has risen before Current() is called, so accept() itself does the reload. The
    // same count after Current() shows that it reuses the snapshot.
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 1);
    EXPECT_EQ(tz::ImageSettings::Current()->grid.gap, 19);
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 1);
}
