// The consultation board: a cell stepped through its group by the wheel, a cell pressed (the strip shows its
// group), an image dragged onto another cell and re-filed in the database and the grid's arrays, the group buttons,
// and an image's UID by its position. Images are DICOM files made with img2dcm, their rows in the scratch database.
#include "MeasureFixture.h"
#include "AppConfig.h"
#include "IniFile.h"

#include <QPushButton>
#include <QSlider>

namespace {

struct ConsultBoard : MeasureFixture {
    // A stored image of the type, its row and its image in the grid's arrays.
    CMedImage* Add(const QString& uid, const QString& type, const QString& sub)
    {
        Dicom(uid, 40, 30);
        EXPECT_TRUE(db.Execute(QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, TYPE_CODE, TYPE_CODE_SUB, "
                                              "MODALITY, FILE_NAME, FILE_PATH, STORAGE_NUM) VALUES (?, 'P1', ?, ?, "
                                              "'DX', ?, 'P1\\\\', '0')"),
                               {uid, type, sub, uid + QStringLiteral(".dcm")}))
            << db.GetDBErrorText().toStdString();
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = uid;
        r.PATIENT_ID = QStringLiteral("P1");
        r.TYPE_CODE = type;
        r.TYPE_CODE_SUB = sub;
        r.FILE_NAME = uid + QStringLiteral(".dcm");
        r.FILE_PATH = QStringLiteral("P1\\");
        r.STORAGE_NUM = QStringLiteral("0");
        const size_t before = grid->m_arrLoaded.size();
        EXPECT_TRUE(grid->LoadImageRecord(r, false));
        if (grid->m_arrLoaded.size() == before)
            return nullptr;
        CMedImage* image = grid->m_arrLoaded.back();
        image->ReleaseImage(false);
        EXPECT_TRUE(image->EnsureImageLoaded());
        return image;
    }
    // The board filled from the arrays, as the consultation tab shows it.
    void Board()
    {
        grid->RebuildCells(kModeConsult, true);
        browser.m_ensured.clear();
        browser.m_scrolledTo.clear();
        browser.m_repaints = 0;
        browser.m_clears = 0;
    }
    QString Type(const QString& uid)
    {
        return Column(uid, "TYPE_CODE") + "/" + Column(uid, "TYPE_CODE_SUB") + "/" + Column(uid, "MODALITY");
    }
    static QString DatasetModality(CMedImage* image)
    {
        QString value;
        image->GetDicomString(0x00080060, value);
        return value.trimmed();
    }
};

TEST_F(ConsultBoard, WheelStepsACellWithinItsGroupAndTheStripFollows)
{
    CMedImage* p[3] = {Add("p1", "03", "00"), Add("p2", "03", "00"), Add("p3", "03", "00")};
    CMedImage* c[2] = {Add("c1", "06", "01"), Add("c2", "06", "01")};
    Board();
    CImageWnd* pano = grid->ConsultCell(0);
    ASSERT_EQ(pano->Image(), p[0]);

    // Towards the user: the next image of the group, highlighted; the strip is made to show it.
    grid->OnCellWheel(0, true);
    EXPECT_EQ(grid->m_nConsultShown[0], 1);
    EXPECT_EQ(pano->Image(), p[1]);
    EXPECT_TRUE(p[1]->m_bShown);
    EXPECT_FALSE(p[0]->m_bShown);
    EXPECT_EQ(browser.m_ensured, std::vector<int>{1});
    EXPECT_EQ(browser.m_scrolledTo, std::vector<int>{1});
    EXPECT_EQ(browser.m_current, 1);
    grid->OnCellWheel(0, true);
    EXPECT_EQ(pano->Image(), p[2]);

    // The group's end: nothing changes, nothing is repainted.
    const int repaints = browser.m_repaints;
    grid->OnCellWheel(0, true);
    EXPECT_EQ(grid->m_nConsultShown[0], 2);
    EXPECT_EQ(pano->Image(), p[2]);
    EXPECT_EQ(browser.m_repaints, repaints);
    // Away from the user back to the first, where a further turn away does nothing.
    grid->OnCellWheel(0, false);
    grid->OnCellWheel(0, false);
    EXPECT_EQ(pano->Image(), p[0]);
    const int atFirst = browser.m_repaints;
    grid->OnCellWheel(0, false);
    EXPECT_EQ(grid->m_nConsultShown[0], 0);
    EXPECT_EQ(browser.m_repaints, atFirst);

    // The left camera cell moves the strip's selection but never scrolls it to the thumb.
    browser.m_ensured.clear();
    browser.m_scrolledTo.clear();
    grid->OnCellWheel(16, true);
    EXPECT_EQ(grid->ConsultCell(16)->Image(), c[1]);
    EXPECT_EQ(browser.m_ensured, std::vector<int>{1});
    EXPECT_EQ(browser.m_current, 1);
    EXPECT_TRUE(browser.m_scrolledTo.empty());

    // A cell without an image changes nothing.
    const int before = browser.m_repaints;
    grid->OnCellWheel(5, true);
    EXPECT_EQ(grid->m_nConsultShown[5], -1);
    EXPECT_EQ(browser.m_repaints, before);
}

TEST_F(ConsultBoard, WheelOnTheFirstDynamicPaneMovesItsSliderOnlyWhenItHasRoom)
{
    QSlider* slider = grid->m_DynSliders[0];
    ASSERT_NE(slider, nullptr);
    const struct {
        int max, value;
        bool towards;
        int want;
    } cases[] = {
        {4, 2, true, 3}, {4, 4, true, 4}, {4, 2, false, 1}, {4, 0, false, 0},
        {1, 0, true, 0},  // two frames, or nothing loaded: the range 0..1 is left alone
    };
    for (const auto& c : cases) {
        slider->setRange(0, c.max);
        slider->setValue(c.value);
        grid->OnCellWheel(19, c.towards);
        EXPECT_EQ(slider->value(), c.want) << c.max << " " << c.value << " " << c.towards;
    }
    // The frame shown is the players' business: the wheel does not bind one.
    EXPECT_EQ(grid->DynPane(0)->Image(), nullptr);
}

TEST_F(ConsultBoard, PressingACellFillsTheStripWithItsGroup)
{
    CMedImage* io[3] = {Add("i1", "05", "03"), Add("i2", "05", "03"), Add("i3", "05", "03")};
    CMedImage* cam = Add("c1", "06", "03");
    Board();
    grid->OnCellWheel(4, true);  // cell 4 shows its second image
    browser.m_current = 7;

    grid->ActivateConsultCell(4);
    EXPECT_EQ(grid->m_nActiveConsultCell, 4);
    EXPECT_EQ(browser.m_thumbs, (std::vector<CMedImage*>{io[0], io[1], io[2]}));
    EXPECT_EQ(browser.m_scroll, 1);    // the shown image's row at the top
    EXPECT_EQ(browser.m_current, 7);   // the current index is not touched
    EXPECT_EQ(browser.m_clears, 1);

    // The active cell again: cells 0 to 17 leave the strip alone ...
    grid->ActivateConsultCell(4);
    EXPECT_EQ(browser.m_clears, 1);
    // ... cell 18 rebuilds it every time.
    grid->ActivateConsultCell(18);
    grid->ActivateConsultCell(18);
    EXPECT_EQ(browser.m_clears, 3);
    EXPECT_EQ(browser.m_thumbs, std::vector<CMedImage*>{cam});

    // A dynamic-TMJ pane that is not playing only empties the strip.
    grid->ActivateConsultCell(19);
    EXPECT_EQ(grid->m_nActiveConsultCell, 19);
    EXPECT_TRUE(browser.m_thumbs.empty());
    EXPECT_EQ(grid->m_nFirstStep, 0);
}

// The pause itself belongs to the playback; it lands with it. Until then PauseSeries does nothing here.
TEST_F(ConsultBoard, PressingAPlayingDynamicPanePausesItsSeries)
{
    grid->m_FirstFrames.push_back(new CMedImage);  // owned by the grid from here on
    grid->m_nFirstStep = 1;
    grid->ActivateConsultCell(19);
    EXPECT_EQ(grid->m_nFirstStep, 0);
    EXPECT_TRUE(browser.m_thumbs.empty());
}

TEST_F(ConsultBoard, IntraOralMovedFromPositionThreeToSevenIsRefiledByIdentity)
{
    CMedImage* x = Add("x1", "05", "01");
    CMedImage* a = Add("a1", "05", "03");
    CMedImage* b = Add("b1", "05", "03");
    CMedImage* c = Add("c1", "05", "07");
    // Two images with one companion path: the type array must lose the moved one, not the first look-alike.
    x->m_strCompanionPath = a->m_strCompanionPath = QStringLiteral("same");
    Board();
    grid->ConsultCell(4)->SetTool(kToolLength, false);
    grid->ConsultCell(4)->SetMouseMode(kMouseZoom);

    ASSERT_TRUE(grid->ChangeImageType(4, 8));
    EXPECT_EQ(Type("a1"), "05/07/IO");
    EXPECT_EQ(Type("b1"), "05/03/DX");
    EXPECT_EQ(a->m_strTypeCode, "05");
    EXPECT_EQ(a->m_strTypeCodeSub, "07");
    EXPECT_EQ(a->m_Info.Modality, "IO");
    EXPECT_EQ(DatasetModality(a), "IO");

    EXPECT_EQ(grid->m_arrIntraPos[2], std::vector<CMedImage*>{b});
    EXPECT_EQ(grid->m_arrIntraPos[6], (std::vector<CMedImage*>{c, a}));
    EXPECT_EQ(grid->m_arrIntra, (std::vector<CMedImage*>{x, b, c, a}));
    EXPECT_EQ(grid->m_arrAll.size(), 4u);

    // Both cells show the first image of their group; the target is active and the strip shows its group.
    EXPECT_EQ(grid->ConsultCell(4)->Image(), b);
    EXPECT_EQ(grid->ConsultCell(8)->Image(), c);
    EXPECT_EQ(grid->m_nConsultShown[4], 0);
    EXPECT_EQ(grid->m_nConsultShown[8], 0);
    EXPECT_EQ(grid->m_nActiveConsultCell, 8);
    EXPECT_EQ(browser.m_thumbs, (std::vector<CMedImage*>{c, a}));
    // The target cell takes over the source cell's tool and mouse mode.
    EXPECT_EQ(grid->ConsultCell(8)->m_nTool, int(kToolLength));
    EXPECT_EQ(grid->ConsultCell(8)->m_nMouseMode, int(kMouseZoom));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(ConsultBoard, CameraImageMovedToThePanoramaCellLeavesItsCellEmpty)
{
    CMedImage* pano = Add("p1", "03", "00");
    CMedImage* cam = Add("m1", "06", "01");
    CMedImage* other = Add("m2", "06", "02");
    Board();
    ASSERT_EQ(grid->ConsultCell(16)->Image(), cam);

    ASSERT_TRUE(grid->ChangeImageType(16, 0));
    EXPECT_EQ(Type("m1"), "03/00/PX");
    EXPECT_EQ(cam->m_strTypeCode, "03");
    EXPECT_EQ(cam->m_strTypeCodeSub, "00");
    EXPECT_EQ(DatasetModality(cam), "PX");
    EXPECT_EQ(grid->m_arrCamera, std::vector<CMedImage*>{other});
    EXPECT_TRUE(grid->m_arrCameraPos[0].empty());
    EXPECT_EQ(grid->m_arrPano, (std::vector<CMedImage*>{pano, cam}));
    // The only image gone: the cell is empty.
    EXPECT_EQ(grid->ConsultCell(16)->Image(), nullptr);
    EXPECT_EQ(grid->m_nConsultShown[16], -1);
    EXPECT_EQ(grid->ConsultCell(0)->Image(), pano);
    EXPECT_EQ(grid->m_nActiveConsultCell, 0);
}

TEST_F(ConsultBoard, RefusedTypeChangesLeaveRowsAndArraysAsTheyWere)
{
    CMedImage* a = Add("a1", "05", "03");
    Board();
    // Not a cell, and a source cell without an image.
    EXPECT_FALSE(grid->ChangeImageType(4, 19));
    EXPECT_FALSE(grid->ChangeImageType(5, 8));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    // The database refuses: its error text and (19,6), captioned (20,22); nothing else moves.
    ASSERT_TRUE(db.Execute(QStringLiteral("RENAME TABLE image TO image_away")));
    EXPECT_FALSE(grid->ChangeImageType(4, 8));
    ASSERT_TRUE(db.Execute(QStringLiteral("RENAME TABLE image_away TO image")));
    const auto boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.endsWith(GetMultiString(19, 6))) << boxes[0].text.toStdString();
    EXPECT_GT(boxes[0].text.size(), GetMultiString(19, 6).size());
    EXPECT_EQ(boxes[0].caption, GetMultiString(20, 22));

    EXPECT_EQ(Type("a1"), "05/03/DX");
    EXPECT_EQ(a->m_strTypeCodeSub, "03");
    EXPECT_EQ(grid->m_arrIntraPos[2], std::vector<CMedImage*>{a});
    EXPECT_TRUE(grid->m_arrIntraPos[6].empty());
    EXPECT_EQ(grid->ConsultCell(4)->Image(), a);
}

TEST_F(ConsultBoard, DropOnAnotherCellAsksFirstAndNamesBothCells)
{
    Add("a1", "05", "03");
    Board();
    const struct {
        int from, to;
        bool overview;
        int answer;
        const char* names;  // null: no question
        const char* type;
    } cases[] = {
        {4, 8, false, IDYES, nullptr, "05/03/DX"},                        // one group shown: no move
        {4, 4, true, IDYES, nullptr, "05/03/DX"},                         // the same cell
        {4, 8, true, IDNO, "[ IntraOral [3] ] -> [ IntraOral [7] ]", "05/03/DX"},
        {4, 8, true, IDYES, "[ IntraOral [3] ] -> [ IntraOral [7] ]", "05/07/IO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names ? c.names : "none");
        tz::ClearRecordedMessageBoxes();
        const int answer = c.answer;
        tz::SetMessageBoxRecording(true, [answer](const tz::MessageBoxCall&) { return answer; });
        grid->m_bConsultOverview = c.overview;
        grid->m_bDropPending = true;
        grid->m_nPressedCell = c.from;
        grid->OnDropOnCell(c.to);
        EXPECT_FALSE(grid->m_bDropPending);
        const auto boxes = tz::RecordedMessageBoxes();
        if (!c.names) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, GetMultiString(18, 67) + "\n" + c.names);
            EXPECT_EQ(boxes[0].type & 0xF, MB_YESNO);
        }
        EXPECT_EQ(Type("a1"), c.type);
    }
    // A release without a press on the board does nothing; an abandoned press forgets the pressed cell.
    tz::ClearRecordedMessageBoxes();
    grid->OnDropOnCell(8);
    grid->m_bDropPending = true;
    grid->m_nPressedCell = -1;
    grid->OnDropOnCell(8);
    EXPECT_EQ(grid->m_nPressedCell, -1);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(ConsultBoard, CellNames)
{
    const struct {
        int cell;
        const char* name;
    } cases[] = {{0, "Panorama"},         {1, "Cephalo"},          {2, "IntraOral [1]"}, {15, "IntraOral [14]"},
                 {16, "Camera [LEFT]"},   {17, "Camera [MIDDLE]"}, {18, "Camera [RIGHT]"}, {19, ""}, {-1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(CImageViewWnd::ConsultCellName(c.cell), QLatin1String(c.name)) << c.cell;
}

TEST_F(ConsultBoard, GroupButtonsFoldAndShowTheirGroups)
{
    grid->resize(1200, 800);
    grid->show();
    Board();
    const struct {
        int command, button;
        const char* key;
    } cases[] = {{kCmdGroupSensor, 0, "Sensor"}, {kCmdGroupCamera, 1, "Camera"}, {kCmdGroupPanoCeph, 2, "PanoCeph"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QPushButton* button = grid->m_GroupButtons[size_t(c.button)];
        ASSERT_EQ(button->text(), "-");
        const auto rectsBefore = grid->m_ConsultRects;
        grid->OnCommand(c.command);
        EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "Consultation", c.key), "0");
        EXPECT_EQ(button->text(), "+");
        EXPECT_NE(grid->m_ConsultRects, rectsBefore);  // the board was laid out again without the group
        for (QPushButton* b : grid->m_GroupButtons)
            EXPECT_TRUE(b->isVisible());  // hidden by the press, placed and shown again by the layout
        QDir().mkpath(QCoreApplication::applicationDirPath() + "/consult_shots");
        grid->grab().save(QCoreApplication::applicationDirPath() + "/consult_shots/folded_" + c.key + ".png");

        grid->OnCommand(c.command);
        EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "Consultation", c.key), "1");
        EXPECT_EQ(button->text(), "-");
        EXPECT_EQ(grid->m_ConsultRects, rectsBefore);
    }
}

TEST_F(ConsultBoard, ImageUidByPositionInTheModesArray)
{
    Add("p1", "03", "00");
    Add("p2", "03", "00");
    Add("i1", "05", "02");
    Add("m1", "06", "01");
    const struct {
        int mode, n;
        const char* uid;
    } cases[] = {
        {kModePano, 1, "p2"}, {kModePano, 2, ""},   {kModeIntra, 0, "i1"}, {kModeCamera, 0, "m1"},
        {kModeAll, 3, "m1"},  {kModeAll, -1, ""},   {kModeConsult, 0, ""}, {kModeOverview, 0, ""},
        {kModeCompare, 0, ""}, {kModeCeph, 0, ""},
    };
    for (const auto& c : cases) {
        grid->m_nViewMode = c.mode;
        EXPECT_EQ(grid->GetImageUid(c.n), QLatin1String(c.uid)) << c.mode << " " << c.n;
    }
}

} // namespace
