/*
 * Checks the general settings dialog against the four ini files it reads and writes. Most settings
 * follow one path: the constructor or LoadSettings fills the controls, and SaveSettings writes
 * them and closes the dialog as accepted. A second group, such as the patient-info boxes and the
 * zero-fill digits, is stored on each click and so survives a cancel. Tests tell the two apart by
 * reading keys before and after saving, with "<absent>" for a key that does not exist. Changes
 * also have to reach the shared ImageSettings snapshot and the UID root.
 */
#include "CSettingDlg.h"
#include "SettingsTestEnv.h"

#include "DicomUid.h"
#include "ImageSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

namespace {

// One expected or seeded ini entry. Some key names list their choices in brackets; that text is
// part of the key and has to match exactly.
struct Key { const char* file; const char* section; const char* key; const char* value; };

// The widget's object name is its control id in decimal. A wrong id or a wrong class T gives null,
// reported here with the id.
template <class T> T* Find(QWidget* dlg, int id)
{
    T* w = dlg->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

} // namespace

// Adds nothing of its own; the name groups these tests on top of the shared settings environment.
class CSettingDlgTest : public SettingsTest {};

// Non-default values in every file survive a load and an OK unchanged.
TEST_F(CSettingDlgTest, RoundTripKeepsEveryStoredValue)
{
    // The values differ from what an empty file would produce wherever that matters, such as
    // Transparency 128 against 255. A key that is loaded but not shown, or shown but not saved,
    // then fails the comparison.
    const Key keys[] = {
        {"ViriVedoza.ini", "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", "BREVON-C"},
        {"ViriVedoza.ini", "LOCAL", "PANO_MULTI_LAYER", "1"},
        {"ViriVedoza.ini", "LOCAL", "SUB_MODE(INTRA_ORAL,CAMERA)", "INTRA_ORAL,CAMERA"},
        {"ViriVedoza.ini", "SETTING", "Digital Camera", "0"},
        {"ViriVedoza.ini", "TWAIN", "UseTwain", "1"},
        {"ViriVedoza.ini", "TWAIN", "Spacing", "0.125"},
        {"ViriVedoza.ini", "TWAIN", "Continuous", "1"},
        {"info_INTRA.ini", "Capture Info", "CS_RVG5200", "1"},
        {"ViriVedoza.ini", "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "GERMANY"},
        {"ViriVedoza.ini", "DISPLAY", "DEFAULT_DISPLAY", "70"},
        {"ViriVedoza.ini", "DISPLAY", "PANORAMA_DISPLAY", "71"},
        {"ViriVedoza.ini", "DISPLAY", "SENSOR_DISPLAY", "42"},
        {"ViriVedoza.ini", "DISPLAY", "TMJ_DISPLAY", "73"},
        {"ViriVedoza.ini", "DISPLAY", "CAMERA_DISPLAY", "74"},
        {"ViriVedoza.ini", "DISPLAY", "Hide Patient Info", "0"},
        {"ViriVedoza.ini", "DISPLAY", "Info Text Size", "18"},
        {"ViriVedoza.ini", "DISPLAY", "Grid Gap", "44"},
        {"ViriVedoza.ini", "DISPLAY", "Grid Thickness", "3"},
        {"ViriVedoza.ini", "DISPLAY", "ImageListOrder(NORMAL,DATE)", "DATE"},
        {"ViriVedoza.ini", "SETTING", "orderby", "ASC"},
        {"ViriVedoza.ini", "DISPLAY", "ToolbarLanguage(KOR,USA)", "KOR"},
        {"ViriVedoza.ini", "DISPLAY", "ImageIcon", "1"},
        {"ViriVedoza.ini", "SAVE", "PrintHospitalName", "1"},
        {"ViriVedoza.ini", "SAVE", "Ruler", "0"},
        {"ViriVedoza.ini", "PATIENT_INFO", "StudyDateType", "2"},
        {"Keyboard.ini", "Common", "ID_Keyboard", "1"},
        {"Keyboard.ini", "Common", "Name_Keyboard", "1"},
        {"Keyboard.ini", "Common", "Phone_Keyboard", "0"},
        {"Keyboard.ini", "Common", "AutoOff", "1"},
        {"Keyboard.ini", "KeyPad", "Transparency", "128"},
        {"ViriVedoza.ini", "LOCAL", "OCS(PACS,KIVO,DB,INI)", "KIVO"},
        {"ViriVedoza.ini", "Worklist", "Auto Insert", "1"},
        {"ViriVedoza.ini", "Worklist", "Image Thumbnail List", "0"},
        {"Chartcall.ini", "Chart", "ShowMessage", "0"},
        {"ViriVedoza.ini", "Dicom_Setting", "I-Pro", "1"},
        {"ViriVedoza.ini", "Dicom_Setting", "I-Pro SaveDriver", "C:"},
        {"ViriVedoza.ini", "Dicom_Setting", "Dr.Pad", "1"},
        {"ViriVedoza.ini", "Dicom_Setting", "Dr.Pad Path", "E:\\DrPad\\"},
        {"ViriVedoza.ini", "SETTING", "Save Gif Image", "1"},
        {"ViriVedoza.ini", "SETTING", "Compress", "0"},
        {"ViriVedoza.ini", "SETTING", "Exact match", "1"},
        {"ViriVedoza.ini", "SETTING", "Sharpen level(1,2,3)", "3"},
        {"ViriVedoza.ini", "DISPLAY", "ChangePanoWL", "1"},
        {"ViriVedoza.ini", "DISPLAY", "PANO_Window Width", "4000"},
        {"ViriVedoza.ini", "DISPLAY", "PANO_Window Center", "2000"},
        {"ViriVedoza.ini", "DISPLAY", "ChangeCephWL", "1"},
        {"ViriVedoza.ini", "DISPLAY", "CEPH_Window Width", "3000"},
        {"ViriVedoza.ini", "DISPLAY", "CEPH_Window Center", "1500"},
        {"ViriVedoza.ini", "SETTING", "WWLSensitivity", "2"},
        {"ViriVedoza.ini", "DISPLAY", "PatientList Text Size", "12"},
        {"ViriVedoza.ini", "3D", "0)3DVIEWER_MODULE", "{100BD519-52A7-4e42-8F34-118FC0DB624D}"},
        {"ViriVedoza.ini", "3D", "OndemandLoadingDialog", "1"},
        {"ViriVedoza.ini", "3D", "Show Dariv Menu", "0"},
        {"ViriVedoza.ini", "3D", "Show TeskCeph Menu", "1"},
        {"ViriVedoza.ini", "SETTING", "Use Refresh", "1"},
        {"ViriVedoza.ini", "SETTING", "Refresh Interval", "15"},
        {"ViriVedoza.ini", "SETTING", "UseImageRefresh", "1"},
        {"ViriVedoza.ini", "SETTING", "MouseWheelEvent", "1"},
        {"ViriVedoza.ini", "DISPLAY", "SearchTabWidth", "300"},
        {"ViriVedoza.ini", "Implant", "Rotation point", "17"},
        {"ViriVedoza.ini", "Implant", "Size point", "9"},
        {"ViriVedoza.ini", "Implant", "ContinuousImplant", "1"},
        {"ViriVedoza.ini", "Implant", "EnableSize", "0"},
        {"ViriVedoza.ini", "LOCAL", "Penwick", "1"},
    };
    // This folder below the test home plays drive C:, the drive seeded for "I-Pro SaveDriver".
    ASSERT_TRUE(QDir(Home()).mkpath(QStringLiteral("drives/C")));
    for (const Key& k : keys)
        Write(QString::fromUtf8(k.section), QString::fromUtf8(k.key), QString::fromUtf8(k.value), QString::fromUtf8(k.file));

    CSettingDlg dlg;
    // These checks cover the load half alone. Stored words and shown texts differ: GERMANY appears
    // as Deutsch, and the module id as 3D Ceph.
    EXPECT_EQ(Find<QComboBox>(&dlg, 1004)->currentText(), QStringLiteral("BREVON-C"));
    EXPECT_EQ(Find<QComboBox>(&dlg, 1002)->currentText(), QStringLiteral("Deutsch"));
    EXPECT_EQ(Find<QComboBox>(&dlg, 1016)->currentText(), QStringLiteral("3D Ceph"));
    EXPECT_EQ(Find<QComboBox>(&dlg, 1035)->currentIndex(), 2);
    // Wipe the files so that every key below must have been written by OK.
    for (const char* f : {"ViriVedoza.ini", "Keyboard.ini", "Chartcall.ini", "info_INTRA.ini"})
        QFile::remove(Ini(QString::fromUtf8(f)));
    // With the files gone, the values can only come from the controls, so the comparison below
    // cannot pass on leftovers of the seeding.
    dlg.SaveSettings();
    for (const Key& k : keys)
        EXPECT_EQ(Read(QString::fromUtf8(k.section), QString::fromUtf8(k.key), QString::fromUtf8(k.file)),
                  QString::fromUtf8(k.value))
            << k.file << " [" << k.section << "] " << k.key;
    // This key was not seeded. It is derived from the date type on saving: type 2 gives "-".
    EXPECT_EQ(Read(QStringLiteral("PATIENT_INFO"), QStringLiteral("DateSeparation")), QStringLiteral("-"));
    // SaveSettings does the work of OK as a whole, including closing the dialog with an accepted
    // result.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// Fixes the defaults twice: as the controls show them and as OK then writes them.
TEST_F(CSettingDlgTest, EmptyFileShowsDefaultsAndOkWritesThem)
{
    CSettingDlg dlg;
    // An empty mode is shown as ClientPC but is stored as an empty string, not as that text.
    EXPECT_EQ(Find<QComboBox>(&dlg, 1004)->currentText(), QStringLiteral("ClientPC"));
    EXPECT_EQ(Find<QComboBox>(&dlg, 1025)->currentIndex(), -1);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1051)->text(), QStringLiteral("8"));
    // The dependent edits start disabled because the options they belong to are off; 1051 still
    // shows its default of 8 digits.
    EXPECT_FALSE(Find<QLineEdit>(&dlg, 1051)->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(&dlg, 1027)->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(&dlg, 1018)->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(&dlg, 1020)->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(&dlg, 1416)->isChecked());
    dlg.SaveSettings();

    // The "<absent>" rows matter as much as the others: OK must not create these keys. Spacing,
    // for instance, is left out while TWAIN is off.
    const Key expected[] = {
        {"ViriVedoza.ini", "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", ""},
        {"ViriVedoza.ini", "LOCAL", "SUB_MODE(INTRA_ORAL,CAMERA)", ""},
        {"ViriVedoza.ini", "TWAIN", "UseTwain", "0"},
        {"ViriVedoza.ini", "TWAIN", "Spacing", "<absent>"},
        {"ViriVedoza.ini", "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "KOREA"},
        {"ViriVedoza.ini", "DISPLAY", "SENSOR_DISPLAY", "50"},
        {"ViriVedoza.ini", "DISPLAY", "Hide Patient Info", "1"},
        {"ViriVedoza.ini", "DISPLAY", "ImageListOrder(NORMAL,DATE)", "NORMAL"},
        {"ViriVedoza.ini", "SETTING", "orderby", "DESC"},
        {"ViriVedoza.ini", "DISPLAY", "ToolbarLanguage(KOR,USA)", "USA"},
        {"ViriVedoza.ini", "SAVE", "Ruler", "1"},
        {"ViriVedoza.ini", "PATIENT_INFO", "StudyDateType", "0"},
        {"Keyboard.ini", "KeyPad", "Transparency", "255"},
        {"ViriVedoza.ini", "LOCAL", "OCS(PACS,KIVO,DB,INI)", "INI"},
        {"Chartcall.ini", "Chart", "ShowMessage", "1"},
        {"info_INTRA.ini", "Capture Info", "CS_RVG5200", "0"},
        {"ViriVedoza.ini", "Dicom_Setting", "Dr.Pad Path", "0"},
        {"ViriVedoza.ini", "SETTING", "Compress", "1"},
        {"ViriVedoza.ini", "SETTING", "Sharpen level(1,2,3)", "<absent>"},
        {"ViriVedoza.ini", "SETTING", "WWLSensitivity", "1"},
        {"ViriVedoza.ini", "3D", "0)3DVIEWER_MODULE", "{AF03128A-1E68-4f42-A119-389F78D94BB8}"},
        {"ViriVedoza.ini", "3D", "Show Dariv Menu", "0"},
        {"ViriVedoza.ini", "Implant", "EnableSize", "1"},
        {"ViriVedoza.ini", "PATIENT_INFO", "showage", "<absent>"}, // stored only when clicked
        {"ViriVedoza.ini", "SETTING", "zerofill_digit", "<absent>"},
        {"ViriVedoza.ini", "Temperature", "Limit", "<absent>"},
    };
    for (const Key& k : expected)
        EXPECT_EQ(Read(QString::fromUtf8(k.section), QString::fromUtf8(k.key), QString::fromUtf8(k.file)),
                  QString::fromUtf8(k.value))
            << k.file << " [" << k.section << "] " << k.key;
    // Saving raised one message box; nothing before it in this test did.
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
}

// The digital camera adds the camera sub-mode and never drops the intra-oral sensor.
TEST_F(CSettingDlgTest, DigitalCameraKeepsTheOtherSubModes)
{
    struct Case { bool sensor, camera, digital; const char* subMode; };
    // All eight combinations of the three boxes. The digital box alone is enough for CAMERA, and
    // the name is not stored twice when the camera box is ticked too.
    const Case cases[] = {
        {false, false, false, ""},
        {true, false, false, "INTRA_ORAL"},
        {false, true, false, "CAMERA"},
        {true, true, false, "INTRA_ORAL,CAMERA"},
        {false, false, true, "CAMERA"},
        {true, false, true, "INTRA_ORAL,CAMERA"},
        {false, true, true, "CAMERA"},
        {true, true, true, "INTRA_ORAL,CAMERA"},
    };
    CSettingDlg dlg;
    // The same dialog is saved and reloaded in each pass. All three boxes are set anew at the top,
    // so no state carries over.
    for (const Case& c : cases) {
        Find<QCheckBox>(&dlg, 1316)->setChecked(c.sensor);
        Find<QCheckBox>(&dlg, 1317)->setChecked(c.camera);
        Find<QCheckBox>(&dlg, 1318)->setChecked(c.digital);
        dlg.SaveSettings();
        EXPECT_EQ(Read(QStringLiteral("LOCAL"), QStringLiteral("SUB_MODE(INTRA_ORAL,CAMERA)")), QString::fromUtf8(c.subMode))
            << c.sensor << c.camera << c.digital;
        EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("Digital Camera")), c.digital ? QStringLiteral("1") : QStringLiteral("0"));
        dlg.LoadSettings();
        // The camera box is not compared: {false, false, true} and {false, true, true} store the
        // same text, so the file cannot tell them apart.
        EXPECT_EQ(Find<QCheckBox>(&dlg, 1316)->isChecked(), c.sensor);
        EXPECT_EQ(Find<QCheckBox>(&dlg, 1318)->isChecked(), c.digital);
    }
}

TEST_F(CSettingDlgTest, DateTypeStoresItsSeparator)
{
    // Indexed by date type: types 0 to 2 use a dash, 3 to 5 a slash.
    const char* const separators[] = {"-", "-", "-", "/", "/", "/"};
    CSettingDlg dlg;
    for (int i = 0; i < 6; ++i) {
        Find<QComboBox>(&dlg, 1046)->setCurrentIndex(i);
        // SaveSettings closes the dialog, but the object and its controls remain usable, so one
        // instance covers all six types.
        dlg.SaveSettings();
        EXPECT_EQ(Read(QStringLiteral("PATIENT_INFO"), QStringLiteral("StudyDateType")), QString::number(i));
        EXPECT_EQ(Read(QStringLiteral("PATIENT_INFO"), QStringLiteral("DateSeparation")), QString::fromLatin1(separators[i]));
    }
}

TEST_F(CSettingDlgTest, SavingTakesTheUidRootFromTheFile)
{
    CSettingDlg dlg;
    // Written after the dialog was built, so the new root can only be picked up by the save
    // itself.
    Write(QStringLiteral("DICOM"), QStringLiteral("DerivedImageUidRoot"), QStringLiteral("1.2.826.0.1.3680043.9.7777"));
    dlg.SaveSettings();
    EXPECT_EQ(tz::UidRoot(), QStringLiteral("1.2.826.0.1.3680043.9.7777"));
    // A UID may hold only digits and dots, so "1.2.x" is rejected. The root then returns to the
    // default instead of keeping the value accepted just before.
    Write(QStringLiteral("DICOM"), QStringLiteral("DerivedImageUidRoot"), QStringLiteral("1.2.x"));
    dlg.SaveSettings();
    EXPECT_EQ(tz::UidRoot(), tz::DefaultUidRoot());
}

// These boxes bypass OK, so cancelling cannot take them back.
TEST_F(CSettingDlgTest, PatientInfoBoxesAreStoredAtOnceAndSurviveCancel)
{
    CSettingDlg dlg;
    dlg.show();
    Find<QCheckBox>(&dlg, 1120)->click(); // Age
    // Read straight after the click, with no save in between; m_showage has to follow as well.
    EXPECT_EQ(Read(QStringLiteral("PATIENT_INFO"), QStringLiteral("showage")), QStringLiteral("1"));
    EXPECT_EQ(dlg.m_showage, 1);
    Find<QCheckBox>(&dlg, 35043)->click(); // default ticked -> cleared
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("ct_wheel_slice")), QStringLiteral("0"));
    Find<QCheckBox>(&dlg, 35042)->click();
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("use_duplicate")), QStringLiteral("1"));
    // Cancel drops the pending settings only. Compress, which is written by OK, is still missing
    // from the file below.
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(Read(QStringLiteral("PATIENT_INFO"), QStringLiteral("showage")), QStringLiteral("1"));
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("Compress")), QStringLiteral("<absent>"));
    // A second dialog reads the file afresh, which shows that the values were stored and not just
    // kept in the first one.
    CSettingDlg again;
    EXPECT_TRUE(Find<QCheckBox>(&again, 1120)->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(&again, 35043)->isChecked());
}

TEST_F(CSettingDlgTest, ZeroFillSpinNeverGoesBelowOneAndStoresEachChange)
{
    Write(QStringLiteral("SETTING"), QStringLiteral("zerofill_flag"), QStringLiteral("1"));
    Write(QStringLiteral("SETTING"), QStringLiteral("zerofill_digit"), QStringLiteral("2"));
    CSettingDlg dlg;
    EXPECT_TRUE(Find<QLineEdit>(&dlg, 1051)->isEnabled());
    // The direction is reversed: a positive step lowers the count, here from 2 to 1. The next
    // positive step stops at 1.
    dlg.OnSpinStep(1);
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("zerofill_digit")), QStringLiteral("1"));
    dlg.OnSpinStep(1);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1051)->text(), QStringLiteral("1"));
    for (int i = 0; i < 30; ++i)
        dlg.OnSpinStep(-1);
    // Thirty steps of -1 from 1 give 31, so there is no upper limit below that value.
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("zerofill_digit")), QStringLiteral("31"));
    Find<QCheckBox>(&dlg, 1461)->click(); // clears the flag at once
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("zerofill_flag")), QStringLiteral("0"));
    EXPECT_FALSE(Find<QLineEdit>(&dlg, 1051)->isEnabled());
}

// A module id outside the list selects nothing, and saving without a selection must leave the
// stored id alone.
TEST_F(CSettingDlgTest, ReloadKeepsListsAndUnknownModuleLeavesKeyAlone)
{
    Write(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_MODULE"), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    CSettingDlg dlg;
    EXPECT_EQ(Find<QComboBox>(&dlg, 1016)->currentIndex(), -1);
    dlg.SaveSettings();
    EXPECT_EQ(Read(QStringLiteral("3D"), QStringLiteral("0)3DVIEWER_MODULE")), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    // Changes the selection in the control only; the file still holds the unknown id.
    Find<QComboBox>(&dlg, 1016)->setCurrentIndex(0); // DVR, not saved
    // Loaded twice to catch lists that grow with each load: combo 1050 must still have 2 entries.
    // The unknown id matches no entry, so the selection made above stays.
    dlg.LoadSettings();
    dlg.LoadSettings();
    EXPECT_EQ(Find<QComboBox>(&dlg, 1016)->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>(&dlg, 1050)->count(), 2);
}

TEST_F(CSettingDlgTest, TwainOffKeepsPixelPitchAndHidesItsControls)
{
    Write(QStringLiteral("TWAIN"), QStringLiteral("UseTwain"), QStringLiteral("1"));
    Write(QStringLiteral("TWAIN"), QStringLiteral("Spacing"), QStringLiteral("0.2"));
    CSettingDlg dlg;
    // isVisible() is true only when the window itself is shown, so the checks below depend on this
    // call.
    dlg.show();
    EXPECT_TRUE(Find<QLineEdit>(&dlg, 1047)->isVisible());
    Find<QRadioButton>(&dlg, 1416)->click();
    EXPECT_FALSE(Find<QLineEdit>(&dlg, 1047)->isVisible());
    EXPECT_FALSE(Find<QComboBox>(&dlg, 1050)->isVisible());
    // Typed while TWAIN is off, so saving ignores it and the stored 0.2 survives for the next time
    // TWAIN is switched on.
    Find<QLineEdit>(&dlg, 1047)->setText(QStringLiteral("9"));
    dlg.SaveSettings();
    EXPECT_EQ(Read(QStringLiteral("TWAIN"), QStringLiteral("UseTwain")), QStringLiteral("0"));
    EXPECT_EQ(Read(QStringLiteral("TWAIN"), QStringLiteral("Spacing")), QStringLiteral("0.2"));
}

// The caption language is fixed when a dialog is built. A change takes effect in the next
// instance, not in the open one.
TEST_F(CSettingDlgTest, CaptionsFollowTheLanguageOfCreation)
{
    {
        CSettingDlg dlg;
        // No language is stored yet, and the default is Korean.
        EXPECT_TRUE(dlg.IsKoreanCaptions());
        EXPECT_EQ(Find<QGroupBox>(&dlg, 1340)->title(), QStringLiteral("장비 설정"));
        EXPECT_EQ(Find<QComboBox>(&dlg, 1043)->itemText(1), QStringLiteral("사용"));
        Grab(&dlg, QStringLiteral("CSettingDlg_ko"));
        Find<QComboBox>(&dlg, 1002)->setCurrentIndex(1); // English
        dlg.SaveSettings();
        EXPECT_EQ(Read(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)")), QStringLiteral("USA"));
        // Reloads after USA was stored; the captions still have to be the Korean ones.
        dlg.LoadSettings();
        EXPECT_EQ(Find<QGroupBox>(&dlg, 1340)->title(), QStringLiteral("장비 설정"));
    }
    // Built after the save, so it reads USA and takes the English captions, including the texts
    // inside the combos.
    CSettingDlg english;
    EXPECT_FALSE(english.IsKoreanCaptions());
    EXPECT_EQ(Find<QGroupBox>(&english, 1340)->title(), QStringLiteral("Equipment settings"));
    EXPECT_EQ(Find<QComboBox>(&english, 1043)->itemText(1), QStringLiteral("On"));
    Grab(&english, QStringLiteral("CSettingDlg_en"));
}

TEST_F(CSettingDlgTest, TemperatureGroupOnlyForChineseKalsenLocal)
{
    struct Case { const char* lang; const char* mode; const char* fileType; bool shown; };
    // Only the first row meets all three conditions. Each of the others breaks a single one: file
    // type, language or mode.
    const Case cases[] = {
        {"CHINA", "KALSEN", "0", true},
        {"CHINA", "KALSEN", "1", false},
        {"USA", "KALSEN", "0", false},
        {"CHINA", "", "0", false},
    };
    for (const Case& c : cases) {
        QFile::remove(Ini());
        Write(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QString::fromLatin1(c.lang));
        Write(QStringLiteral("LOCAL"), QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"), QString::fromLatin1(c.mode));
        Write(QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), QString::fromLatin1(c.fileType));
        CSettingDlg dlg;
        // The temperature has to be set before LoadSettings, which copies it into edit 1053.
        dlg.SetLastMaxTemperature(61);
        dlg.LoadSettings();
        dlg.show();
        auto* group = dlg.findChild<QGroupBox*>(QStringLiteral("Temperature"));
        // The group exists even when it is hidden, so a null pointer means a wrong object name and
        // ends the test.
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->isVisible(), c.shown) << c.lang << c.mode << c.fileType;
        if (c.shown) {
            // 53 is shown although the file has no Temperature section.
            EXPECT_EQ(Find<QLineEdit>(&dlg, 1052)->text(), QStringLiteral("53"));
            EXPECT_EQ(Find<QLineEdit>(&dlg, 1053)->text(), QStringLiteral("61"));
            Find<QLineEdit>(&dlg, 1054)->setText(QStringLiteral("50"));
        }
        dlg.SaveSettings();
        // Release is saved only when the group is shown. Max is a measured reading for display and
        // is not stored in either case.
        EXPECT_EQ(Read(QStringLiteral("Temperature"), QStringLiteral("Release")), c.shown ? QStringLiteral("50") : QStringLiteral("<absent>"));
        EXPECT_EQ(Read(QStringLiteral("Temperature"), QStringLiteral("Max")), QStringLiteral("<absent>"));
    }
}

TEST_F(CSettingDlgTest, StoredValuesOutsideTheListsFollowTheirFallbacks)
{
    // stored goes into the file, index is the combo selection expected after loading, and written
    // is what OK then makes of it.
    struct Case { const char* section; const char* key; const char* stored; int combo; int index; const char* written; };
    // Unknown words in the first three lists fall back to entry 0, though "English" is understood
    // and stored as USA. The match is case-sensitive: "ini" is not INI and ends up as PACS.
    // Numbers out of range leave the combo without a selection, and each such key has its own
    // result on saving.
    const Case cases[] = {
        {"LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", "UNKNOWN", 1004, 0, ""},
        {"LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "English", 1002, 1, "USA"},
        {"LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "KLINGON", 1002, 0, "KOREA"},
        {"SAVE", "Ruler", "7", 1048, -1, "1"},
        {"DISPLAY", "Hide Patient Info", "5", 1007, -1, "-1"},
        {"LOCAL", "OCS(PACS,KIVO,DB,INI)", "ini", 1003, 0, "PACS"},
        {"SETTING", "WWLSensitivity", "9", 1427, -1, "2"},
    };
    for (const Case& c : cases) {
        // Leaves the case's own key as the only one in the main file.
        QFile::remove(Ini());
        Write(QString::fromLatin1(c.section), QString::fromUtf8(c.key), QString::fromUtf8(c.stored));
        CSettingDlg dlg;
        EXPECT_EQ(Find<QComboBox>(&dlg, c.combo)->currentIndex(), c.index) << c.key << "=" << c.stored;
        dlg.SaveSettings();
        EXPECT_EQ(Read(QString::fromLatin1(c.section), QString::fromUtf8(c.key)), QString::fromUtf8(c.written)) << c.key;
    }
}

TEST_F(CSettingDlgTest, ControlsEnableTheirDependentsWhileOpen)
{
    CSettingDlg dlg;
    auto* ipro = Find<QComboBox>(&dlg, 1017);
    ipro->setCurrentIndex(1);
    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the signal is
    // sent by hand to run the handler.
    emit ipro->activated(1);
    EXPECT_TRUE(Find<QComboBox>(&dlg, 1018)->isEnabled());
    ipro->setCurrentIndex(0);
    emit ipro->activated(0);
    EXPECT_FALSE(Find<QComboBox>(&dlg, 1018)->isEnabled());
    auto* drpad = Find<QComboBox>(&dlg, 1019);
    drpad->setCurrentIndex(1);
    emit drpad->activated(1);
    EXPECT_TRUE(Find<QLineEdit>(&dlg, 1020)->isEnabled());
    Find<QCheckBox>(&dlg, 1319)->click();
    EXPECT_TRUE(Find<QLineEdit>(&dlg, 1027)->isEnabled());
    // The box 1319 enables 1027 but not 1029, which has to stay disabled at this point.
    EXPECT_FALSE(Find<QLineEdit>(&dlg, 1029)->isEnabled());
    Find<QCheckBox>(&dlg, 1364)->click();
    EXPECT_TRUE(Find<QLineEdit>(&dlg, 1038)->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>(&dlg, 1387)->isEnabled());
    // The spin's arrows: up raises the digit count at once.
    Find<QCheckBox>(&dlg, 1461)->click();
    dlg.findChild<QToolButton*>(QStringLiteral("1463up"))->click();
    // No digit count was stored, so the arrows start from the default of 8: up stores 9 and down
    // returns to 8, each without OK.
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("zerofill_digit")), QStringLiteral("9"));
    dlg.findChild<QToolButton*>(QStringLiteral("1463down"))->click();
    EXPECT_EQ(Read(QStringLiteral("SETTING"), QStringLiteral("zerofill_digit")), QStringLiteral("8"));
}

TEST_F(CSettingDlgTest, SaveAndPatientInfoBoxesReloadTheSettingsSnapshot)
{
    // Seeded as ShowAge, while the dialog's key is read as showage in the tests above. Both
    // spellings have to reach the same setting.
    Write(QStringLiteral("PATIENT_INFO"), QStringLiteral("ShowAge"), QStringLiteral("0"));
    // Loads the snapshot with the old value before the counter is read. Without it, the first load
    // would be counted as a reload.
    EXPECT_FALSE(tz::ImageSettings::Current()->infoText.showAge);
    CSettingDlg dlg;
    dlg.show();
    const auto loads = tz::ImageSettings::FileLoads();
    Find<QCheckBox>(&dlg, 1120)->click(); // Age: written at once, shown at once
    // A box that is stored at once also reloads the snapshot at once, so other users of the
    // settings see the change while the dialog is still open.
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 1);
    EXPECT_TRUE(tz::ImageSettings::Current()->infoText.showAge);

    Find<QComboBox>(&dlg, 1046)->setCurrentIndex(4);
    dlg.SaveSettings();
    // One more load for the whole save, however many keys it writes.
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 2);
    const auto s = tz::ImageSettings::Current();
    // The date type appears in two parts of the snapshot, page and infoText, and both have to
    // follow. Type 4 brings the slash as separator.
    EXPECT_EQ(s->page.studyDateType, 4);
    EXPECT_EQ(s->page.dateSeparation, QStringLiteral("/"));
    EXPECT_EQ(s->infoText.studyDateType, 4);
    // Reading the snapshot did not touch the file again.
    EXPECT_EQ(tz::ImageSettings::FileLoads(), loads + 2);
}
