/*
 * Checks how the calibration dialog turns a ruler and a typed length into pixel scales. A test
 * fills the public members first, calls InitDialog to load the controls from them, then types a
 * length and accepts. Scales are whole numbers in units of 1/100000 mm per pixel, so 5000 stands
 * for 0.05 mm. Members set after InitDialog would come too late for the displayed lengths.
 */
#include "CSettingCalibrationDlg.h"
#include "SettingsTestEnv.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A ruler from (x1, y1) to (x2, y2) with the given factors and divisors.
void SetRuler(CSettingCalibrationDlg& dlg, int x1, int y1, int x2, int y2, int fx = 1, int dx = 1, int fy = 1, int dy = 1)
{
    // Slots 0 to 3 hold factor and divisor for x, then for y. The defaults of 1/1 leave lengths in
    // pixels.
    dlg.m_nRulerAttr[0] = fx;
    dlg.m_nRulerAttr[1] = dx;
    dlg.m_nRulerAttr[2] = fy;
    dlg.m_nRulerAttr[3] = dy;
    // Slots 11 to 14 hold the end points, again with x before y.
    dlg.m_nRulerAttr[11] = x1;
    dlg.m_nRulerAttr[12] = y1;
    dlg.m_nRulerAttr[13] = x2;
    dlg.m_nRulerAttr[14] = y2;
}

// The lookup needs both the id as object name and a matching widget class; a miss is reported with
// the id.
template <class T> T* Ctl(QWidget* w, int id)
{
    T* c = w->findChild<T*>(QString::number(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
}

} // namespace

class CalibrationTest : public SettingsTest {};

TEST_F(CalibrationTest, UncalibratedImageGetsScaleFromTypedLength)
{
    CSettingCalibrationDlg dlg;
    SetRuler(dlg, 10, 10, 130, 170); // 120 x 160 -> 200 px
    dlg.InitDialog();
    // 1234 is the line length, 1235 and 1236 its horizontal and vertical parts. The input edit
    // 1237 starts with the measured length.
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1234)->text(), QStringLiteral("200.000"));
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1235)->text(), QStringLiteral("120.000"));
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1236)->text(), QStringLiteral("160.000"));
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1237)->text(), QStringLiteral("200.000"));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1240)->text(), QStringLiteral("px"));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1242)->text(), QStringLiteral("mm"));
    // Without a calibration there is nothing to reset. The length item stays selectable because
    // the ruler is slanted.
    EXPECT_FALSE(Ctl<QPushButton>(&dlg, 1245)->isEnabled());
    EXPECT_TRUE(Ctl<QComboBox>(&dlg, 1002)->isEnabled());
    Ctl<QLineEdit>(&dlg, 1237)->setText(QStringLiteral("10"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_bCalibrated, 1);
    // 10 mm over 200 px is 0.05 mm per pixel, stored as 0.05 * 100000 = 5000 for both axes.
    EXPECT_EQ(dlg.m_nScaleX, 5000);
    EXPECT_EQ(dlg.m_nScaleY, 5000);
    EXPECT_EQ(dlg.m_nLengthItem, 0);
    Grab(&dlg, QStringLiteral("CSettingCalibrationDlg"));
}

TEST_F(CalibrationTest, CalibratedImageScalesByRatio)
{
    CSettingCalibrationDlg dlg;
    // 300 px horizontal at 0.1 mm per pixel (factor 10000 / divisor 100000) -> 30 mm; vertical 400 px -> 40 mm.
    SetRuler(dlg, 0, 0, 300, 400, 10000, 100000, 10000, 100000);
    dlg.m_bCalibrated = 1;
    dlg.m_nScaleX = 10000;
    dlg.m_nScaleY = 12000;
    dlg.m_bBaseCalibrated = 0;
    dlg.InitDialog();
    // The parts are 30 and 40 mm, so the line is sqrt(900 + 1600) = 50 mm.
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1234)->text(), QStringLiteral("50.000"));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 1102)->text(), QStringLiteral("mm"));
    EXPECT_TRUE(Ctl<QPushButton>(&dlg, 1245)->isEnabled());
    Ctl<QLineEdit>(&dlg, 1237)->setText(QStringLiteral("100"));
    Ctl<QComboBox>(&dlg, 1002)->setCurrentIndex(2);
    dlg.accept();
    // 100 typed over 50 measured doubles each scale. The axes started apart, at 10000 and 12000,
    // and keep their proportion.
    EXPECT_EQ(dlg.m_nScaleX, 20000);
    EXPECT_EQ(dlg.m_nScaleY, 24000);
    EXPECT_EQ(dlg.m_nLengthItem, 2);
}

TEST_F(CalibrationTest, AxisAlignedRulersSelectAndLockTheirItem)
{
    struct Case { int x1, y1, x2, y2; int item; };
    // Equal y values make a horizontal ruler, item 1; equal x values make a vertical one, item 2.
    // The combo is locked in both cases.
    const Case cases[] = {{5, 7, 105, 7, 1}, {5, 7, 5, 207, 2}};
    for (const Case& c : cases) {
        CSettingCalibrationDlg dlg;
        SetRuler(dlg, c.x1, c.y1, c.x2, c.y2);
        dlg.InitDialog();
        EXPECT_EQ(Ctl<QComboBox>(&dlg, 1002)->currentIndex(), c.item);
        EXPECT_FALSE(Ctl<QComboBox>(&dlg, 1002)->isEnabled());
        Ctl<QLineEdit>(&dlg, 1237)->setText(QStringLiteral("50"));
        dlg.accept();
        EXPECT_EQ(dlg.m_nLengthItem, c.item);
    }
}

TEST_F(CalibrationTest, BadLengthsAndZeroRulerAreRefused)
{
    const char* const typed[] = {"", "0", "-3", "abc"};
    for (const char* t : typed) {
        tz::ClearRecordedMessageBoxes();
        CSettingCalibrationDlg dlg;
        // The ruler itself is valid, so the refusal can only come from the typed text.
        SetRuler(dlg, 0, 0, 100, 0);
        dlg.InitDialog();
        Ctl<QLineEdit>(&dlg, 1237)->setText(QString::fromLatin1(t));
        dlg.accept();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << t;
        EXPECT_EQ(dlg.m_bCalibrated, 0);
        EXPECT_EQ(dlg.m_nScaleX, 0);
        EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u) << t;
    }
    // A ruler of no length cannot give a ratio.
    tz::ClearRecordedMessageBoxes();
    CSettingCalibrationDlg dlg;
    // Both ends coincide. The typed length is fine, but dividing by a measured length of 0 has to
    // be prevented.
    SetRuler(dlg, 40, 40, 40, 40);
    dlg.InitDialog();
    Ctl<QLineEdit>(&dlg, 1237)->setText(QStringLiteral("10"));
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_bCalibrated, 0);
    EXPECT_EQ(dlg.m_nScaleX, 0);
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
}

TEST_F(CalibrationTest, ResetRestoresBaseAndDisablesItself)
{
    CSettingCalibrationDlg dlg;
    // 100 px at 20000/100000 gives the 20 mm checked below.
    SetRuler(dlg, 0, 0, 100, 0, 20000, 100000, 20000, 100000);
    dlg.m_bCalibrated = 1;
    dlg.m_nScaleX = dlg.m_nScaleY = 20000;
    dlg.m_bBaseCalibrated = 1;
    dlg.m_nBaseScaleX = 0; // below 1: becomes 100000
    dlg.m_nBaseScaleY = 50000;
    dlg.InitDialog();
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1234)->text(), QStringLiteral("20.000"));
    Ctl<QPushButton>(&dlg, 1245)->click();
    // Reset copies the base scales into the current ones and into the ruler factors, then measures
    // again: 100 px * 100000/100000 = 100. The button switches itself off.
    EXPECT_EQ(dlg.m_nScaleX, 100000);
    EXPECT_EQ(dlg.m_nScaleY, 50000);
    EXPECT_EQ(dlg.m_nRulerAttr[0], 100000);
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1234)->text(), QStringLiteral("100.000"));
    EXPECT_FALSE(Ctl<QPushButton>(&dlg, 1245)->isEnabled());
}
