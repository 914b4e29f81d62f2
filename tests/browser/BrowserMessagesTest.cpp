// The browser's window messages to the selected-patient panel: selection by tab, drags and the drop gate, the
// image list's double click and CD command, and the two reconstruction requests.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CSWMainWnd.h"
#include "IniFile.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Sends the browser's window messages straight to a CSelPatForm and checks what follows: the
// details shown, the images loaded, the drag flags, the 3D requests and the grid's order. Records
// travel as addresses in WPARAM, so each one has to live until tz::SendMessage returns with the
// handler's result. Settings reach the form through SetContext or the ini file in the test's
// ProgramHome and must be in place before the message goes out. Recording3D and RecordBoxes
// collect the outcome, and are created before the first message whose effect they should catch.
QString ChartShown(const CSelPatForm& form)
{
    return qobject_cast<QLineEdit*>(form.Control(1046))->text();
}

TEST(BrowserMessages, SelectingAPatientActsOnlyOnThePatientPage)
{
    ProgramHome home;
    EnsureApp();
    CSWMainWnd tabs;
    CSelPatForm* form = tabs.SelPatForm();
    // The form has to know the tab window, because the same message is ignored or obeyed depending
    // on the current page.
    form->SetTabs(&tabs);
    PATIENT_TABLE p = MakePatient("T1", "Tabbed");

    tabs.SelectTab(5, 0, 1);
    ASSERT_EQ(tabs.CurrentTab(), 5);
    // On page 5 the message returns 0 and leaves both the chart field and the current patient
    // empty.
    EXPECT_EQ(tz::SendMessage(form, WM_SELECT_PATIENT, WPARAM(&p), 0), 0);
    EXPECT_EQ(ChartShown(*form), "");
    EXPECT_FALSE(form->HasCurrentPatient());

    tabs.SelectTab(0, 0, 1);
    tz::SendMessage(form, WM_SELECT_PATIENT, WPARAM(&p), 0);
    EXPECT_EQ(ChartShown(*form), "T1");
    // A null patient empties the details and loads nothing.
    EXPECT_EQ(tz::SendMessage(form, WM_SELECT_PATIENT, 0, 0), 0);
    EXPECT_EQ(ChartShown(*form), "");
    EXPECT_FALSE(form->HasLoadPatient());
}

TEST(BrowserMessages, SelectingAPatientLoadsHisImagesAndSaysSo)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    // The row goes into the database before the message, because the images are loaded during the
    // send and checked right after it.
    ASSERT_TRUE(fx.AddImage(Row("1.5.1", "pano.dcm", "03", "00", "20240102")));
    PATIENT_TABLE p = MakePatient("P1", "Loaded");
    // A selection that loads answers 1, where the wrong page and a null patient answer 0.
    EXPECT_EQ(tz::SendMessage(&fx.form, WM_SELECT_PATIENT, WPARAM(&p), 0), 1);
    EXPECT_EQ(fx.form.CurrentPatientId(), "P1");
    EXPECT_EQ(fx.form.LoadPatient().PATIENT_ID, "P1");
    EXPECT_EQ(fx.LoadedFiles(), QStringList{"pano.dcm"});
    EXPECT_FALSE(fx.form.m_bImagesLoading);  // no grid: nothing to wait for
}

TEST(BrowserMessages, DropOfDraggedImagesNeedsAnAuthority)
{
    ProgramHome home;
    EnsureApp();
    CONFIG_INFO cfg;
    CSelPatForm form;
    form.SetContext(nullptr, &cfg);
    int moves = 0;
    form.m_fnMoveDroppedImages = [&] { ++moves; };
    RecordBoxes boxes;
    // One button release per row. Only a drag under way with authority 0 is refused; without a
    // drag the release neither moves images nor shows a box, whatever the authority.
    struct Case {
        int authority;
        bool dragged;
        int moves;
        bool refused;
    } cases[] = {{0, true, 0, true}, {1, true, 1, false}, {2, true, 1, false}, {1, false, 0, false},
                 {0, false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("authority %1 dragged %2").arg(c.authority).arg(c.dragged).toStdString());
        tz::ClearRecordedMessageBoxes();
        moves = 0;
        // The form keeps the pointer given to SetContext, so a change made here counts for the
        // next message without another call.
        cfg.m_nAuthority = c.authority;
        if (c.dragged) {
            EXPECT_EQ(tz::SendMessage(&form, WM_IMAGEDRAG_BEGIN, 0, 0), 0);
            EXPECT_TRUE(form.m_bImageDrag);
            EXPECT_TRUE(form.PatientList()->m_bImageDragWatch);
        }
        EXPECT_EQ(tz::SendMessage(&form, WM_PATIENTLIST_LBUTTONUP, 0, 0), 0);
        // The release ends the drag in the refused case as well, so a second release could not
        // drop the same images again.
        EXPECT_FALSE(form.m_bImageDrag);
        EXPECT_FALSE(form.PatientList()->m_bImageDragWatch);
        EXPECT_EQ(moves, c.moves);
        const auto calls = boxes.calls();
        if (c.refused) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, GetMultiString(20, 25));
            EXPECT_EQ(calls[0].caption, GetMultiString(20, 24));
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
    // The drag ends by the image list's button-up or a press in the patient list: a later release drops nothing.
    cfg.m_nAuthority = 1;
    // The count is still 0 from the last table row. Authority 1 would let a live drag through, so
    // a count that stays 0 shows that the ending message itself cancelled the drag.
    for (UINT end : {WM_IMAGEDRAG_END, WM_PATIENTLIST_LBUTTONDOWN}) {
        tz::SendMessage(&form, WM_IMAGEDRAG_BEGIN, 0, 0);
        tz::SendMessage(&form, end, 0, 0);
        EXPECT_FALSE(form.m_bImageDrag);
        EXPECT_FALSE(form.PatientList()->m_bImageDragWatch);
        tz::SendMessage(&form, WM_PATIENTLIST_LBUTTONUP, 0, 0);
    }
    EXPECT_EQ(moves, 0);
}

TEST(BrowserMessages, DoubleClickOpens3DRecordsAndTheCdCommandTheDefaultViewer)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CSelPatForm form;
    PATIENT_TABLE p = MakePatient("P9", "Three D");
    // The shown patient supplies the ID in the requests: the messages carry only the image record,
    // yet the log reads "open P9 ...".
    form.ShowPatientInfo(&p);
    form.m_nFaceCount = 2;
    // These five types open the 3D viewer on a double click. Type 01 makes the file name ct01 and
    // so the entry "open P9 ct01 1 -1 2", where the closing 2 is the face count set above.
    for (const char* type : {"01", "02", "10", "11", "12"}) {
        IMAGE_TABLE r = MakeImageRow("P9", "1.9", QStringLiteral("ct%1").arg(type), type, "00", "20240101");
        tz::SendMessage(&form, WM_IMAGELIST_DBLCLK, WPARAM(&r), 0);
    }
    IMAGE_TABLE flat = MakeImageRow("P9", "1.9.2", "pano.dcm", "03", "00", "20240101");
    tz::SendMessage(&form, WM_IMAGELIST_DBLCLK, WPARAM(&flat), 0);  // a 2D image: the grid's (none here)
    // The CD command goes to the default viewer even for this type 03 record, which the double
    // click did not open in 3D.
    tz::SendMessage(&form, WM_IMAGELIST_CDREC, WPARAM(&flat), 0);
    EXPECT_EQ(rec.calls, (QStringList{"open P9 ct01 1 -1 2", "open P9 ct02 1 -1 2", "open P9 ct10 1 -1 2",
                                      "open P9 ct11 1 -1 2", "open P9 ct12 1 -1 2", "default P9 pano.dcm"}));
}

TEST(BrowserMessages, OpeningTheSelectedImageIn3DWantsOneCtRow)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CSelPatForm form;
    RecordBoxes boxes;
    form.OpenSelectedImageIn3D();  // an empty list
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 15));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 14));
    EXPECT_TRUE(rec.calls.isEmpty());
}

TEST(BrowserMessages, OpeningTheSelectedImageIn3DAnswersEachSelection)
{
    // Needs the image list's rows, selection and GetCTImage.
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CSelPatForm form;
    PATIENT_TABLE p = MakePatient("P9", "Three D");
    form.ShowPatientInfo(&p);
    RecordBoxes boxes;
    CListCtrlImg* list = form.ImageList();
    // A list holding only a type 03 row gets the same answer as an empty one: text 15, no CT to
    // open.
    list->AddImage(MakeImageRow("P9", "1.1", "pano.dcm", "03", "00", "20240101"));
    form.OpenSelectedImageIn3D();  // no CT row
    list->AddImage(MakeImageRow("P9", "1.2", "ct_a", "01", "00", "20240101"));
    list->AddImage(MakeImageRow("P9", "1.3", "ct_b", "01", "00", "20240101"));
    list->clearSelection();
    form.OpenSelectedImageIn3D();  // none selected
    // Rows count from 0 in the order added: pano.dcm is 0, ct_a is 1 and ct_b is 2.
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    form.OpenSelectedImageIn3D();  // several
    list->SelectOnlyRow(2);
    form.OpenSelectedImageIn3D();
    const auto calls = boxes.calls();
    // The first three attempts are refused with texts 15, 16 and 17 in turn; the fourth, with ct_b
    // alone selected, shows no box.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 15));
    EXPECT_EQ(calls[1].text, GetMultiString(20, 16));
    EXPECT_EQ(calls[2].text, GetMultiString(20, 17));
    EXPECT_EQ(rec.calls, QStringList{"open P9 ct_b 1 -1 0"});
}

TEST(BrowserMessages, CtReconstructionFollowsTheModeRule)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CONFIG_INFO cfg;
    cfg.m_strImagePath = home.filePath("store");
    QDir().mkpath(cfg.m_strImagePath + "/P1");
    // The FALMERO project file: new-style sections.
    const QString project = cfg.m_strImagePath + "/P1/proj.ini";
    ASSERT_TRUE(tz::IniFile::WriteString(project, "Recon", "NewRecon", "1"));
    // Four different values, so a setting read from the wrong key shows up in the checks below.
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"SHARPEN_MODE", "3"},
                                     {"MEDIAN_MODE", "4"}, {"MEDIAN_MODE1", "5"}, {"IterValue", "6"}})
        ASSERT_TRUE(tz::IniFile::WriteString(project, "Reconsettings", key, value));
    // The old-style section differs from the new one only by a space in its name. Its 9 would
    // appear in place of 3 if the wrong section were read.
    ASSERT_TRUE(tz::IniFile::WriteString(project, "Recon settings", "SHARPEN_MODE", "9"));
    CSelPatForm form;
    form.SetContext(nullptr, &cfg);

    // One mode text per row with the engine it selects. A text naming both FALMERO and KALSEN goes
    // to Falmero, and choice 0 is a real answer that starts the work; only -1 cancels.
    struct Case {
        const char* mode;
        CtReconEngine engine;
        int choice;  // the dialog's answer; -1 cancels
        bool started;
    } cases[] = {
        {"FALMERO", CtReconEngine::Falmero, 1, true},
        {"FALMERO KALSEN", CtReconEngine::Falmero, 0, true},
        {"KALSEN-C", CtReconEngine::Kalsen, 1, true},
        {"KALSEN", CtReconEngine::Kalsen, 0, true},
        {"V-LUMA_S", CtReconEngine::VLuma, 1, true},
        {"V-LUMA_ALL", CtReconEngine::VLuma, 1, true},
        {"ARC-Z", CtReconEngine::ArcZ, 1, true},
        {"ARC-Z_ALL", CtReconEngine::ArcZ, 0, true},
        {"KALSEN", CtReconEngine::Kalsen, -1, false},
        {"BREVON-C", CtReconEngine::None, 1, false},
        {"", CtReconEngine::None, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 choice %2").arg(c.mode).arg(c.choice).toStdString());
        EXPECT_EQ(CSelPatForm::ReconEngineOf(c.mode), c.engine);
        // One form serves all the rows, so the mode has to be read from the ini file again at each
        // request, not once at construction.
        SetIni(home, "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", c.mode);
        rec.calls.clear();
        rec.ctRequests.clear();
        rec.ctChoice = c.choice;
        {
            IMAGE_TABLE ct = MakeImageRow("P1", "1.7", "vol", "01", "00", "20240101");
            // The name leads to the project file written above: storage root, then patient folder
            // P1, then proj with .ini added.
            ct.PROJECTINI = "proj";
            EXPECT_EQ(tz::SendMessage(&form, WM_IMAGELIST_CTRECON, WPARAM(&ct), 0), 0);
            ct.FILE_NAME = "changed after the request";  // the worker holds its own copy
        }
        ASSERT_EQ(rec.ctRequests.size(), c.started ? 1u : 0u);
        // The dialog appears whenever the mode names an engine, even if it is then cancelled:
        // KALSEN with -1 logs the dialog but starts nothing. Without an engine there is no dialog.
        EXPECT_EQ(rec.calls.contains("ct dialog"), c.engine != CtReconEngine::None);
        if (!c.started)
            continue;
        const CT_RECON_REQUEST& r = rec.ctRequests[0];
        EXPECT_EQ(r.record.FILE_NAME, "vol");
        EXPECT_EQ(r.engine, c.engine);
        EXPECT_EQ(r.choice, c.choice);
        EXPECT_EQ(form.m_nReconChoice, c.choice);
        EXPECT_EQ(r.storageRoot, cfg.m_strImagePath);
        EXPECT_EQ(form.m_ReconRequest.record.FILE_NAME, "vol");
        // Only Falmero takes the four values from the project file; the other engines get zeros
        // although the same file is there.
        const bool falmero = c.engine == CtReconEngine::Falmero;
        EXPECT_EQ(r.sharpenMode, falmero ? 3 : 0);
        EXPECT_EQ(r.medianMode, falmero ? 4 : 0);
        EXPECT_EQ(r.medianMode1, falmero ? 5 : 0);
        EXPECT_EQ(r.iterValue, falmero ? 6 : 0);
    }

    // Old-style sections when NewRecon is not 1.
    ASSERT_TRUE(tz::IniFile::WriteString(project, "Recon", "NewRecon", "0"));
    SetIni(home, "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", "FALMERO");
    rec.ctRequests.clear();
    rec.ctChoice = 1;
    IMAGE_TABLE ct = MakeImageRow("P1", "1.7", "vol", "01", "00", "20240101");
    ct.PROJECTINI = "proj";
    tz::SendMessage(&form, WM_IMAGELIST_CTRECON, WPARAM(&ct), 0);
    ASSERT_EQ(rec.ctRequests.size(), 1u);
    EXPECT_EQ(rec.ctRequests[0].sharpenMode, 9);
    // The old-style section has no IterValue, so the result is 0 and not the 6 that stands in the
    // new-style section.
    EXPECT_EQ(rec.ctRequests[0].iterValue, 0);
}

TEST(BrowserMessages, CtReconstructionOnAnotherStorageUsesThatStoragesFolder)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CONFIG_INFO cfg;
    cfg.m_strImagePath = home.filePath("store");
    const QString second = home.filePath("second");
    QDir().mkpath(second);
    // These lists run in parallel: index 0 of each one describes storage 3, so they must stay the
    // same length.
    cfg.m_arrStorageNo = QStringList{"3"};
    cfg.m_arrStoragePath = QStringList{second};
    cfg.m_arrStorageNickname = QStringList{"Second"};
    cfg.m_arrStorageLocalPath = QStringList{second};
    cfg.m_arrStorageID = QStringList{""};
    cfg.m_arrStoragePwd = QStringList{""};
    cfg.m_arrStorageConnected = QStringList{"Y"};
    CSelPatForm form;
    form.SetContext(nullptr, &cfg);
    SetIni(home, "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", "KALSEN");
    IMAGE_TABLE ct = MakeImageRow("P1", "1.7", "vol", "01", "00", "20240101");
    // This number is looked up in m_arrStorageNo and replaces the default image path as the root
    // of the request.
    ct.STORAGE_NUM = "3";
    tz::SendMessage(&form, WM_IMAGELIST_CTRECON, WPARAM(&ct), 0);
    ASSERT_EQ(rec.ctRequests.size(), 1u);
    // The root of a listed storage comes back with a closing backslash, unlike the default path,
    // which is passed on as configured.
    EXPECT_EQ(rec.ctRequests[0].storageRoot, second + "\\");
}

TEST(BrowserMessages, PanoramaReconstructionRunsTheDialogsChoice)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CSelPatForm form;
    // Choice 0 starts a reconstruction just as 2 does; -1 leaves only the dialog in the log. For 2
    // the second entry is "pano pano 2", where the second word is the file name.
    for (int choice : {2, 0, -1}) {
        SCOPED_TRACE(choice);
        rec.calls.clear();
        rec.panoChoice = choice;
        IMAGE_TABLE pano = MakeImageRow("P1", "1.8", "pano", "03", "00", "20240101");
        EXPECT_EQ(tz::SendMessage(&form, WM_IMAGELIST_PANORECON, WPARAM(&pano), 0), 0);
        QStringList expected{"pano dialog"};
        if (choice >= 0)
            expected << QStringLiteral("pano pano %1").arg(choice);
        EXPECT_EQ(rec.calls, expected);
    }
}

TEST(BrowserMessages, SortedImageListGivesTheGridTheNewOrder)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    CImageViewWnd grid;
    grid.SetDatabase(&fx.bdb.db);
    fx.form.SetViewer(nullptr, &grid);
    // File i0 gets the date 20240101, i1 the next day and i2 the day after, so the order of names
    // is also the order of dates.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fx.AddImage(Row(QStringLiteral("1.6.%1").arg(i), QStringLiteral("i%1.dcm").arg(i), "05", "01",
                                    QStringLiteral("2024010%1").arg(i + 1))));
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Sorted")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid.IsLoading(); }, 20000));  // no files: a short load
    // The form's own loading flag is reset by hand once the grid has finished, so the sort message
    // meets an idle panel.
    fx.form.m_bImagesLoading = false;
    ASSERT_EQ(grid.m_LoadList.size(), 3u);
    // The list's rows in another order, as a column sort leaves them.
    std::vector<IMAGE_TABLE> rows = fx.form.Images();
    // The load lists the newest image first, i2 to i0, so turning the rows round gives i0, i1, i2.
    std::reverse(rows.begin(), rows.end());
    fx.form.ImageList()->RemoveAllImages();
    for (const IMAGE_TABLE& r : rows)
        fx.form.ImageList()->AddImage(r);
    // The message carries no data: the new order comes from the rows now in the image list, so
    // they must be rebuilt before it is sent.
    tz::SendMessage(&fx.form, WM_IMAGELIST_SORTED, 0, 0);
    ASSERT_EQ(grid.m_LoadList.size(), 3u);
    QStringList order;
    for (const IMAGE_TABLE& r : grid.m_LoadList)
        order << r.FILE_NAME;
    EXPECT_EQ(order, (QStringList{"i0.dcm", "i1.dcm", "i2.dcm"}));  // oldest first now
}

}  // namespace
