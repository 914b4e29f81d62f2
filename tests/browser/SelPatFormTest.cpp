// The selected-patient panel: its controls and their layout, the keys, the details with their masking, filling
// the patient list, and the database switches.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CLoadingDlg.h"
#include "FileUtil.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

QString Text(const CSelPatForm& form, int id)
{
    QWidget* w = form.Control(id);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return QStringLiteral("<none>");
}

// A patient with every shown detail filled, so that a field left out or not cleared is noticed.
// Tests change single fields of their own copy.
PATIENT_TABLE FullPatient()
{
    PATIENT_TABLE p = MakePatient("C100", "Hong Gildong");
    p.PATIENT_SEX = "F";
    p.PATIENT_BIRTH_DATE = "19800101";
    p.PATIENT_ADDR = "12 Main St";
    p.PATIENT_DOCTOR = "Dr. Kim";
    p.PATIENT_PID = "8001011234567";
    p.PATIENT_PHON1 = "010-1234-5678";
    p.PATIENT_PHON2 = "0212345678";
    return p;
}

TEST(SelPatForm, ControlsSitAtTheTemplatesRectanglesWithTheirTexts)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    struct Case {
        // Template units, not pixels. They become pixels at 1.5 across and 1.625 down, each number
        // rounded on its own: 5, 8, 222, 165 gives 8, 13, 333, 268.
        int id, x, y, w, h;
    } cases[] = {
        {1061, 5, 8, 222, 165}, {1062, 233, 8, 89, 165}, {1063, 6, 192, 221, 119},
        {1020, 10, 20, 212, 146}, {1021, 237, 20, 81, 146}, {1089, 62, 291, 50, 16}, {1090, 118, 291, 50, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(form.Control(c.id), nullptr);
        EXPECT_EQ(form.Control(c.id)->geometry(),
                  QRect(qRound(c.x * 1.5), qRound(c.y * 1.625), qRound(c.w * 1.5), qRound(c.h * 1.625)));
    }
    // Texts of section 10: groups 0..2, labels 3..12; the edit button says (10,20) once the details are empty.
    const std::pair<int, int> texts[] = {{1061, 0}, {1062, 1}, {1063, 2}, {1064, 3},  {1069, 4},  {1065, 5},
                                         {1071, 6}, {1066, 7}, {1070, 8}, {1067, 9},  {1073, 10}, {1074, 11},
                                         {1068, 12}, {1090, 14}};
    for (const auto& [id, index] : texts)
        EXPECT_EQ(Text(form, id), GetMultiString(10, index)) << id;
    EXPECT_EQ(Text(form, 1089), GetMultiString(10, 20));
    for (int id : {1046, 1047, 1009, 1012, 1002, 1010, 1013, 1016, 1017, 1015})
        EXPECT_NE(form.Control(id), nullptr) << id;
    EXPECT_EQ(form.Control(1020), form.PatientList());
    EXPECT_EQ(form.Control(1021), form.ImageList());
    // An id that no control has gives null, not some default widget.
    EXPECT_EQ(form.Control(4242), nullptr);
    auto* sex = qobject_cast<QComboBox*>(form.Control(1002));
    ASSERT_NE(sex, nullptr);
    ASSERT_EQ(sex->count(), 2);
    EXPECT_EQ(sex->itemText(0), "M");
    EXPECT_EQ(sex->itemText(1), "F");
    EXPECT_TRUE(form.Control(1012)->isHidden());
    EXPECT_TRUE(form.Control(1071)->isHidden());
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(224, 224, 224));
}

TEST(SelPatForm, ResizingKeepsTheDetailBlockAtTheBottomAndTheListsBesideIt)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    form.show();
    // The reference for all sizes below. Comparing with the start, not with the previous size,
    // shows any error that adds up over several resizes.
    const QRect chartAtStart = form.Control(1046)->geometry();
    const QRect detailAtStart = form.Control(1063)->geometry();
    // Shrinks and grows in turn and ends at the first size again, so a layout that drifts does not
    // get back to its place.
    const QSize sizes[] = {{800, 700}, {600, 540}, {1200, 900}, {500, 420}, {800, 700}};
    for (const QSize& s : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(s.width()).arg(s.height()).toStdString());
        form.resize(s);
        QApplication::processEvents();
        const QRect detail = form.Control(1063)->geometry();
        // The block keeps its size and sits 10 above the lower edge. Its height is 119 * 1.625,
        // rounded to 193, so in a form 700 high it runs from 497 to 690.
        EXPECT_EQ(detail.y() + detail.height(), s.height() - 10);
        EXPECT_EQ(detail.x(), detailAtStart.x());
        EXPECT_EQ(detail.size(), detailAtStart.size());
        // Everything in the block moved by the same amount.
        const int dy = detail.y() - detailAtStart.y();
        EXPECT_EQ(form.Control(1046)->geometry(), chartAtStart.translated(0, dy));
        const QRect groupPat = form.Control(1061)->geometry();
        const QRect listPat = form.Control(1020)->geometry();
        // The group ends 15 above the detail block and its list 25 above it, which leaves 10
        // between the list and the group's lower frame. At a height of 700 these are 482 and 472.
        EXPECT_EQ(groupPat.y() + groupPat.height(), detail.y() - 15);
        EXPECT_EQ(listPat.y() + listPat.height(), detail.y() - 25);
        EXPECT_EQ(listPat.topLeft(), QPoint(15, 33));
        const QRect groupImg = form.Control(1062)->geometry();
        const QRect listImg = form.Control(1021)->geometry();
        EXPECT_EQ(groupImg.x() + groupImg.width(), s.width() - 10);
        // The image group is not shortened by the detail block: it reaches down to the block's
        // lower edge, and its list ends 10 further up.
        EXPECT_EQ(groupImg.y() + groupImg.height(), detail.y() + detail.height());
        EXPECT_EQ(listImg.x() + listImg.width(), s.width() - 20);
        EXPECT_EQ(listImg.y() + listImg.height(), detail.y() + detail.height() - 10);
        // The left and top edges stay where the template puts them, here at 356 and 33, so only
        // the right and bottom edges follow the form.
        EXPECT_EQ(listImg.topLeft(), QPoint(qRound(237 * 1.5), qRound(20 * 1.625)));
    }
}

TEST(SelPatForm, DetailsShowThePatientMaskedByTheSettingAndTheLanguage)
{
    ProgramHome home;
    EnsureApp();
    CONFIG_INFO cfg;
    struct Case {
        const char* language;
        int hide;
        const char* pid;
        const char* phone1;
        const char* phone2;
        // Masked only when hiding is on and the language is KOREA: the first six digits, a dash,
        // the seventh digit and six stars. A shorter number keeps its digits before the dash, as
        // 1234-******, and an empty one stays empty.
        const char* shownPid;
        // Phones are masked in either language when hiding is on. The first character after the
        // last dash stays and stars replace the rest, so 02-555 becomes 02-5**. Without a dash
        // only the very first character stays, and a single character is left as it is.
        const char* shownPhone1;
        const char* shownPhone2;
    } cases[] = {
        {"KOREA", 1, "8001011234567", "010-1234-5678", "0212345678", "800101-1******", "010-1234-5***", "0*********"},
        {"KOREA", 1, "1234", "", "02-555", "1234-******", "", "02-5**"},
        {"KOREA", 1, "", "-", "5", "", "-", "5"},
        {"USA", 1, "8001011234567", "010-1234-5678", "0212345678", "8001011234567", "010-1234-5***", "0*********"},
        {"USA", 1, "1234", "", "", "1234", "", ""},
        {"KOREA", 0, "8001011234567", "010-1234-5678", "0212345678", "8001011234567", "010-1234-5678", "0212345678"},
        {"USA", 0, "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 hide %2 pid %3").arg(c.language).arg(c.hide).arg(c.pid).toStdString());
        // Written before the form is made, so that the language is in place for everything the
        // form does.
        SetIni(home, "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", c.language);
        cfg.m_bHidePatientInfo = c.hide;
        CSelPatForm form;
        // The form gets a pointer to the settings, so cfg is declared outside the loop and
        // outlives each form.
        form.SetContext(nullptr, &cfg);
        PATIENT_TABLE p = FullPatient();
        p.PATIENT_PID = c.pid;
        p.PATIENT_PHON1 = c.phone1;
        p.PATIENT_PHON2 = c.phone2;
        form.ShowPatientInfo(&p);
        EXPECT_EQ(Text(form, 1012), c.shownPid);
        EXPECT_EQ(Text(form, 1016), c.shownPhone1);
        EXPECT_EQ(Text(form, 1017), c.shownPhone2);
        EXPECT_EQ(Text(form, 1046), "C100");
        EXPECT_EQ(Text(form, 1047), "Hong Gildong");
        EXPECT_EQ(Text(form, 1009), "19800101");
        // Worked out by the same function at the time of the run, because a fixed age would be
        // wrong after the next birthday.
        EXPECT_EQ(Text(form, 1010), GetAgeFromBirthDate("19800101"));
        EXPECT_EQ(Text(form, 1013), "Dr. Kim");
        EXPECT_EQ(Text(form, 1015), "12 Main St");
        EXPECT_EQ(Text(form, 1002), "F");
        EXPECT_EQ(form.CurrentPatientId(), "C100");
        EXPECT_EQ(form.CurrentPatient().PATIENT_PID, c.pid);  // the unmasked texts stay with the panel
    }
    // The rules on their own.
    EXPECT_EQ(CSelPatForm::MaskResidentNo("123456", true), "123456-******");
    EXPECT_EQ(CSelPatForm::MaskResidentNo("123456", false), "123456");
    EXPECT_EQ(CSelPatForm::MaskPhone("010-12"), "010-1*");
    // Nothing follows the dash, so there is nothing to cover.
    EXPECT_EQ(CSelPatForm::MaskPhone("010-"), "010-");
}

TEST(SelPatForm, SexAndReadOnlyFieldsAndANullPatientEmptiesEverything)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    // The sex box offers only M and F. Any other stored value must leave it empty and not keep the
    // choice of the patient shown before, which is why O comes after F.
    const std::pair<const char*, const char*> sexes[] = {{"M", "M"}, {"F", "F"}, {"O", ""}, {"", ""}};
    for (const auto& [stored, shown] : sexes) {
        PATIENT_TABLE p = FullPatient();
        p.PATIENT_SEX = stored;
        form.ShowPatientInfo(&p);
        EXPECT_EQ(Text(form, 1002), shown) << stored;
    }
    for (int id : {1046, 1047, 1009, 1010, 1013, 1015, 1016, 1017})
        EXPECT_TRUE(qobject_cast<QLineEdit*>(form.Control(id))->isReadOnly()) << id;
    form.SetDetailsEditable(true);
    EXPECT_FALSE(qobject_cast<QLineEdit*>(form.Control(1047))->isReadOnly());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(form.Control(1046))->isReadOnly());  // the chart number never

    // Set by hand to a value other than 0, so that the reset by the null patient can be seen.
    form.m_nFaceCount = 3;
    form.ShowPatientInfo(nullptr);
    for (int id : {1046, 1047, 1009, 1012, 1010, 1013, 1016, 1017, 1015, 1002})
        EXPECT_EQ(Text(form, id), "") << id;
    EXPECT_EQ(form.CurrentPatientId(), "");
    EXPECT_FALSE(form.HasCurrentPatient());
    EXPECT_FALSE(form.HasLoadPatient());
    EXPECT_EQ(form.m_nFaceCount, 0);
    EXPECT_EQ(Text(form, 1089), GetMultiString(10, 20));
    // Emptying the details also ends the editing switched on above, so the next patient starts
    // read-only.
    EXPECT_TRUE(qobject_cast<QLineEdit*>(form.Control(1047))->isReadOnly());
}

TEST(SelPatForm, ShowingAPatientWhileImagesLoadChangesNothing)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    PATIENT_TABLE first = FullPatient();
    form.ShowPatientInfo(&first);
    IMAGE_TABLE row = MakeImageRow("C100", "1.2.3", "a.dcm", "03", "00", "20240101");
    form.ImageList()->AddImage(row);
    // Plays a load in progress. While it is set both a new patient and a null one must be refused,
    // or the images still arriving would end up under somebody else.
    form.m_bImagesLoading = true;
    PATIENT_TABLE second = MakePatient("C200", "Other");
    form.ShowPatientInfo(&second);
    form.ShowPatientInfo(nullptr);
    EXPECT_EQ(Text(form, 1046), "C100");
    EXPECT_EQ(form.ImageList()->RecordCount(), 1);
    form.m_bImagesLoading = false;
    form.ShowPatientInfo(&second);
    EXPECT_EQ(Text(form, 1046), "C200");
    EXPECT_EQ(form.ImageList()->RecordCount(), 0);  // a shown patient starts with an empty image list
}

// The panel takes these keys before the control that has the focus. A line edit would otherwise
// use Delete on its own text and report Return.
TEST(SelPatForm, EnterIsSwallowedDeleteGoesToTheImageListF11ToTheGrid)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    form.resize(800, 700);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* name = qobject_cast<QLineEdit*>(form.Control(1047));
    // A line edit emits this signal for both Return and Enter, so a count of 0 shows that neither
    // key got through to it.
    QSignalSpy returns(name, &QLineEdit::returnPressed);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    QTest::keyClick(name, Qt::Key_Enter);
    EXPECT_EQ(returns.count(), 0);

    int deletes = 0;
    form.ImageList()->SetCommandHandler(kCmdImgDelete, [&] { ++deletes; });
    QTest::keyClick(name, Qt::Key_Delete);
    QTest::keyClick(form.ImageList(), Qt::Key_Delete);
    // One call for the key pressed in the name box and one for the key pressed in the list itself.
    // A third would mean that the list and the panel both acted on the same key.
    EXPECT_EQ(deletes, 2);
    // F11 without a grid does nothing and is still taken by the panel.
    QTest::keyClick(name, Qt::Key_F11);
    EXPECT_EQ(deletes, 2);
}

TEST(SelPatForm, ArrowKeysInThePatientListShowTheNewlySelectedPatient)
{
    // Needs the patient list's rows, selection and NotifySelectedPatient.
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    form.resize(800, 700);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Position -1 appends, so the rows stand in the order A1, A2, A3 and each arrow key has a
    // known target.
    for (const char* id : {"A1", "A2", "A3"})
        form.PatientList()->AddPatient(MakePatient(id, QStringLiteral("Name %1").arg(id)), -1);
    ASSERT_EQ(form.PatientList()->topLevelItemCount(), 3);
    // Starts from the first row without relying on a shown patient. The details are checked only
    // after the keys, so A2 has to come from the key press.
    form.PatientList()->SelectOnlyRow(0);
    form.PatientList()->setFocus();
    QTest::keyClick(form.PatientList(), Qt::Key_Down);
    EXPECT_EQ(form.CurrentPatientId(), "A2");
    QTest::keyClick(form.PatientList(), Qt::Key_Down);
    EXPECT_EQ(form.CurrentPatientId(), "A3");
    QTest::keyClick(form.PatientList(), Qt::Key_Up);
    EXPECT_EQ(form.CurrentPatientId(), "A2");
}

TEST(SelPatForm, FillReplacesThePatientsKeepsTheLaterOfTwoAndSelectsNobody)
{
    // Needs the patient list's AddPatient.
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    PATIENT_TABLE shown = FullPatient();
    // A patient, his details and an image are put in first, so that the checks after the fill
    // prove that all three were cleared.
    fx.form.PatientList()->AddPatient(shown, -1);
    fx.form.ShowPatientInfo(&shown);
    fx.form.ImageList()->AddImage(MakeImageRow("C100", "1.2.3", "a.dcm", "03", "00", "20240101"));

    PATIENT_TABLE a = MakePatient("D1", "First");
    PATIENT_TABLE b = MakePatient("D2", "Second");
    PATIENT_TABLE again = MakePatient("D1", "First again");
    // Three records with two chart numbers. The later D1 takes over the row of the first, so row 0
    // reads "First again", D2 stays in row 1 and no third row appears.
    fx.form.FillPatientList({a, b, again});
    CListCtrlPat* list = fx.form.PatientList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    ASSERT_EQ(list->RecordCount(), 2);
    EXPECT_EQ(list->RecordOfRow(0)->PATIENT_NAME, "First again");
    EXPECT_EQ(list->RecordOfRow(1)->PATIENT_ID, "D2");
    // The function returns how many rows are selected, not a row number.
    EXPECT_EQ(list->GetSelectedPatient(), 0);
    EXPECT_EQ(fx.form.CurrentPatientId(), "");  // details emptied, nobody shown
    EXPECT_EQ(fx.form.ImageList()->RecordCount(), 0);
    EXPECT_TRUE(fx.bdb.db.IsConnected());  // reconnected
    CLoadingDlg* loading = fx.form.findChild<CLoadingDlg*>();
    ASSERT_NE(loading, nullptr);
    EXPECT_FALSE(loading->isVisible());
    // The progress counts the records handed in, here 3 with the repeated one, and not the 2 rows
    // they leave.
    EXPECT_EQ(loading->ProgressMaximum(), 3);

    // An empty result still clears the old rows and must not leave the loading dialog open.
    fx.form.FillPatientList({});
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(list->RecordCount(), 0);
    EXPECT_FALSE(loading->isVisible());
}

TEST(SelPatForm, AddPatientAndSelectShowsHimOrOnlyMarksTheFirstRow)
{
    // Needs the patient list's AddPatient, FindRow and selection.
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(InsertPatient(fx.bdb.db, MakePatient("E1", "Ordered"), QString()));
    // With false the new row is selected but the details stay empty, so the selection and the
    // shown patient can differ on purpose.
    fx.form.AddPatientAndSelect(MakePatient("E0", "Quiet"), false);
    EXPECT_EQ(fx.form.CurrentPatientId(), "");  // not shown
    EXPECT_EQ(fx.form.PatientList()->GetSelectedPatient(), 1);

    // E1 goes to the top and becomes the only selected row: the count stays 1, so the selection of
    // E0 was dropped. Unlike E0, this patient is also stored in the database.
    fx.form.AddPatientAndSelect(MakePatient("E1", "Ordered"), true);
    ASSERT_EQ(fx.form.PatientList()->topLevelItemCount(), 2);
    EXPECT_EQ(fx.form.PatientList()->RecordOfRow(0)->PATIENT_ID, "E1");  // at the top
    PATIENT_TABLE selected;
    EXPECT_EQ(fx.form.PatientList()->GetSelectedPatient(&selected), 1);
    EXPECT_EQ(selected.PATIENT_ID, "E1");
    EXPECT_EQ(fx.form.CurrentPatientId(), "E1");
    EXPECT_TRUE(fx.form.HasLoadPatient());
    EXPECT_EQ(fx.form.LoadPatient().PATIENT_ID, "E1");
}

TEST(SelPatForm, ReconnectEmptiesThePatientsAndTheDetails)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    PATIENT_TABLE p = FullPatient();
    fx.form.ShowPatientInfo(&p);
    fx.form.ImageList()->AddImage(MakeImageRow("C100", "1.2.3", "a.dcm", "03", "00", "20240101"));
    fx.form.ReconnectDatabase();
    EXPECT_TRUE(fx.bdb.db.IsConnected());
    EXPECT_EQ(fx.form.CurrentPatientId(), "");
    EXPECT_EQ(Text(fx.form, 1046), "");
    EXPECT_EQ(fx.form.PatientList()->RecordCount(), 0);
    // The reconnect leaves the images; the reload clears them too.
    EXPECT_EQ(fx.form.ImageList()->RecordCount(), 1);
    fx.form.ReloadDatabase();
    EXPECT_EQ(fx.form.ImageList()->RecordCount(), 0);
    EXPECT_TRUE(fx.bdb.db.IsConnected());
}

TEST(SelPatForm, DestroyingThePanelStopsTheOutside3DModuleWatch)
{
    ProgramHome home;
    EnsureApp();
    // Declared outside the inner block, so it is still there to record the call made by the
    // panel's destructor.
    Recording3D rec;
    {
        CSelPatForm form;
    }
    // The list is compared as a whole: making the panel records no call, and destroying it records
    // exactly one.
    EXPECT_EQ(rec.calls, QStringList{"stop"});
}

TEST(SelPatForm, PanelPicturesInKoreanAndEnglish)
{
    ProgramHome home;
    EnsureApp();
    const QString dir = QCoreApplication::applicationDirPath() + "/browser_shots";
    // Saving an image does not create missing folders, so the folder is made first.
    QDir().mkpath(dir);
    CONFIG_INFO cfg;
    cfg.m_bHidePatientInfo = 1;
    for (const auto& [language, index] : {std::pair<QString, int>{"KOREA", 0}, {"USA", 2}}) {
        SetIni(home, "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", language);
        // The INI entry and the language index are changed together, so that the masking and the
        // texts of the panel agree on one language.
        InitLangKind(index);
        CSelPatForm form;
        form.SetContext(nullptr, &cfg);
        form.resize(700, 620);
        PATIENT_TABLE p = FullPatient();
        form.ShowPatientInfo(&p);
        const QImage shot = form.grab().toImage();
        ASSERT_TRUE(shot.save(dir + "/selpat_" + language + ".png"));
        EXPECT_EQ(Text(form, 1061), GetMultiString(10, 0));
        // (2, 2) lies outside the first group, which starts at (8, 13), so the pixel shows the
        // bare panel colour.
        EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(224, 224, 224));
        EXPECT_EQ(Text(form, 1012), language == "KOREA" ? "800101-1******" : "8001011234567");
    }
    InitLangKind(2);
}

}  // namespace
