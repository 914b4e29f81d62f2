/*
 * Turns one ruler line drawn on an image into a pixel scale. exec() runs InitDialog, which
 * replaces unusable base scales and calls Recompute to work out the horizontal, vertical and total
 * length from the ruler attributes. accept() compares the typed length with that total and writes
 * the new scales into the public members; OnReset copies the base calibration over the current one
 * and recomputes. Opener and dialog exchange data only through these members, so they must be
 * filled before exec().
 */
#include "CSettingCalibrationDlg.h"

#include "SettingsEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace {
// Shared first argument of senv::Text in this dialog; the second, 75 to 85, picks the caption or
// message.
const int kText = 18;
}

CSettingCalibrationDlg::CSettingCalibrationDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CSettingCalibrationDlg"));
    setWindowTitle(senv::Text(kText, 75));
    auto name = [](QWidget* w, int id) { w->setObjectName(QString::number(id)); return w; };

    auto* measured = new QGroupBox(senv::Text(kText, 77), this);
    name(measured, 1246);
    auto* g1 = new QGridLayout(measured);
    m_total = new QLineEdit(measured);
    m_horz = new QLineEdit(measured);
    m_vert = new QLineEdit(measured);
    QLineEdit* edits[] = {m_total, m_horz, m_vert};
    const int editIds[] = {1234, 1235, 1236};
    const int labelIds[] = {1248, 1249, 1250};
    const int unitIds[] = {1240, 1102, 1241};
    for (int i = 0; i < 3; ++i) {
        edits[i]->setReadOnly(true);
        name(edits[i], editIds[i]);
        auto* label = new QLabel(senv::Text(kText, 78 + i) + QStringLiteral(" : "), measured);
        name(label, labelIds[i]);
        m_unit[i] = new QLabel(measured);
        name(m_unit[i], unitIds[i]);
        g1->addWidget(label, i, 0);
        g1->addWidget(edits[i], i, 1);
        g1->addWidget(m_unit[i], i, 2);
    }
    m_reset = new QPushButton(senv::Text(kText, 76), measured);
    name(m_reset, 1245);
    g1->addWidget(m_reset, 3, 1);
    connect(m_reset, &QPushButton::clicked, this, &CSettingCalibrationDlg::OnReset);

    auto* input = new QGroupBox(senv::Text(kText, 81), this);
    name(input, 1247);
    auto* g2 = new QGridLayout(input);
    m_items = new QComboBox(input);
    name(m_items, 1002);
    // The items use the same texts 78 to 80 as the rows above, in the order total, horizontal,
    // vertical. m_nLengthItem is this index and Recompute selects items 1 and 2 by number, so the
    // order must not change.
    for (int i = 0; i < 3; ++i)
        m_items->addItem(senv::Text(kText, 78 + i));
    m_length = new QLineEdit(input);
    name(m_length, 1237);
    m_unit[3] = new QLabel(input);
    name(m_unit[3], 1242);
    m_sameType = new QCheckBox(senv::Text(kText, 82), input);
    name(m_sameType, 1238);
    g2->addWidget(m_items, 0, 0);
    g2->addWidget(m_length, 0, 1);
    g2->addWidget(m_unit[3], 0, 2);
    g2->addWidget(m_sameType, 1, 0, 1, 3);

    auto* buttons = new QDialogButtonBox(this);
    name(buttons->addButton(senv::Text(kText, 83), QDialogButtonBox::AcceptRole), 1);
    name(buttons->addButton(senv::Text(kText, 84), QDialogButtonBox::RejectRole), 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingCalibrationDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingCalibrationDlg::reject);

    auto* v = new QVBoxLayout(this);
    v->addWidget(measured);
    v->addWidget(input);
    v->addWidget(buttons);
}

// Prepares on each run, so a dialog object opened again works from the attributes its opener has
// just set.
int CSettingCalibrationDlg::exec()
{
    InitDialog();
    return QDialog::exec();
}

void CSettingCalibrationDlg::InitDialog()
{
    if (m_nBaseScaleX < 1)
        m_nBaseScaleX = 100000;
    if (m_nBaseScaleY < 1)
        m_nBaseScaleY = 100000;
    m_items->setCurrentIndex(0);
    Recompute();
}

void CSettingCalibrationDlg::Recompute()
{
    m_bUnitMm = m_bCalibrated != 0;
    // A calibrated length is pixels times factor over divisor: x from 10 to 210 with factor 10000
    // and divisor 100000 gives 200 * 10000 / 100000 = 20 mm. A zero divisor counts as 1 to keep
    // the division defined.
    const double hDiv = m_bUnitMm && m_nRulerAttr[1] != 0 ? m_nRulerAttr[1] : 1.0;
    const double vDiv = m_bUnitMm && m_nRulerAttr[3] != 0 ? m_nRulerAttr[3] : 1.0;
    // The first end point is widened to double, so neither the difference nor the product with the
    // factor can overflow an int.
    m_dHorz = std::abs(double(m_nRulerAttr[11]) - m_nRulerAttr[13]) * m_nRulerAttr[0] / hDiv;
    m_dVert = std::abs(double(m_nRulerAttr[12]) - m_nRulerAttr[14]) * m_nRulerAttr[2] / vDiv;
    m_dTotal = std::sqrt(m_dHorz * m_dHorz + m_dVert * m_dVert);

    // A line without horizontal extent can only be measured vertically, so the list is locked on
    // item 2, and on item 1 in the opposite case. A line of no length also ends here on item 2 and
    // is refused by accept().
    if (!(m_dHorz > 0)) {
        m_items->setCurrentIndex(2);
        m_items->setEnabled(false);
    } else if (!(m_dVert > 0)) {
        m_items->setCurrentIndex(1);
        m_items->setEnabled(false);
    } else {
        m_items->setEnabled(true);
    }
    const QString total = QString::asprintf("%.3f", m_dTotal);
    m_total->setText(total);
    m_length->setText(total);
    m_horz->setText(QString::asprintf("%.3f", m_dHorz));
    m_vert->setText(QString::asprintf("%.3f", m_dVert));
    const QString unit = m_bUnitMm ? QStringLiteral("mm") : QStringLiteral("px");
    for (int i = 0; i < 3; ++i)
        m_unit[i]->setText(unit);
    // The typed length is in millimetres even while the measured ones are still in pixels.
    m_unit[3]->setText(QStringLiteral("mm"));
    if (!m_bCalibrated)
        m_reset->setEnabled(false);
}

void CSettingCalibrationDlg::OnReset()
{
    m_bCalibrated = m_bBaseCalibrated;
    m_nScaleX = m_nBaseScaleX;
    m_nScaleY = m_nBaseScaleY;
    m_nRulerAttr[0] = m_nBaseScaleX;
    m_nRulerAttr[2] = m_nBaseScaleY;
    Recompute();
    m_reset->setEnabled(false);
}

void CSettingCalibrationDlg::accept()
{
    bool ok = false;
    const QString text = m_length->text().trimmed();
    const double length = text.toDouble(&ok);
    // Written as !(length > 0) so that NaN, for which every ordered comparison is false, is
    // refused too.
    if (text.isEmpty() || !ok || !(length > 0)) {
        senv::ShowMessage(this, senv::Text(kText, 85));
        return;
    }
    // A ruler without length gives no ratio; scaling by the typed length alone would store a wrong calibration.
    if (!(m_dTotal > 0)) {
        senv::ShowMessage(this, senv::LocalText("자의 길이가 0입니다. 자를 다시 그려 주십시오.",
                                                "The ruler has no length. Draw the ruler again."));
        return;
    }
    const double r = length / m_dTotal;
    double x, y;
    // Without a calibration both axes get the same new scale: 20 mm typed for 200 px gives r = 0.1
    // and a scale of 10000, which is 0.1 mm per pixel.
    if (m_bCalibrated != 1) {
        x = y = std::trunc(r * 100000.0);
    } else {
        // An existing calibration is corrected by the ratio, which keeps the proportion of the two
        // axes: 25 mm typed for a measured 20 mm gives r = 1.25, so 10000 becomes 12500.
        x = std::trunc(m_nScaleX * r);
        y = std::trunc(m_nScaleY * r);
    }
    // Tested while still double, because converting a value beyond int range is undefined. A value
    // below 1 would be stored as scale 0.
    if (x < 1 || y < 1 || x > INT_MAX || y > INT_MAX) {
        senv::ShowMessage(this, senv::Text(kText, 85));
        return;
    }
    // The first write to the members: refused input returns earlier and leaves them unchanged with
    // the dialog still open.
    m_nScaleX = int(x);
    m_nScaleY = int(y);
    m_bCalibrated = 1;
    m_nLengthItem = m_items->currentIndex();
    m_bApplySameType = m_sameType->isChecked() ? 1 : 0;
    QDialog::accept();
}
