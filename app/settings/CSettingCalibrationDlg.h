#pragma once
// Length calibration from one measured ruler line. The opener fills the ruler attributes and the base and current
// calibration before exec(), and reads the current calibration, the length item and the same-kind box after OK.
// Scales are integers in 1/100000 mm per pixel.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CSettingCalibrationDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSettingCalibrationDlg(QWidget* parent = nullptr);

    // Ruler attributes: 0..3 horizontal factor, horizontal divisor, vertical factor, vertical divisor;
    // 11..14 the end points x1, y1, x2, y2 in image pixels.
    int m_nRulerAttr[15] = {};
    // Base calibration (what the reset restores): the image's spacing source flag and its header pixel spacing.
    int m_bBaseCalibrated = 0;
    int m_nBaseScaleX = 0;
    int m_nBaseScaleY = 0;
    // Current calibration: filled by the opener, holds the result after OK.
    int m_bCalibrated = 0;
    int m_nScaleX = 0;
    int m_nScaleY = 0;
    // Results besides the scales: 0 total, 1 horizontal, 2 vertical; 1 to apply to images of the same kind.
    int m_nLengthItem = 0;
    int m_bApplySameType = 0;

    // Measured lengths of the last recompute, in pixels or millimetres.
    double m_dTotal = 0, m_dHorz = 0, m_dVert = 0;
    bool m_bUnitMm = false;

    // Opening: base scales below 1 become 100000, item 0 is selected and the lengths are computed. exec() runs it.
    void InitDialog();
    int exec() override;
    void accept() override;

    // Reset button 1245: back to the base calibration.
    void OnReset();

private:
    void Recompute();

    QLineEdit* m_total = nullptr;
    QLineEdit* m_horz = nullptr;
    QLineEdit* m_vert = nullptr;
    QLabel* m_unit[4] = {};
    QComboBox* m_items = nullptr;
    QLineEdit* m_length = nullptr;
    QCheckBox* m_sameType = nullptr;
    QPushButton* m_reset = nullptr;
};
