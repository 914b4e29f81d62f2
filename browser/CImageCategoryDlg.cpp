/*
 * Shows nine tick boxes for the bits of one number in the main INI and writes the number back on
 * Apply. The constructor builds the boxes and ticks them from the stored value. Apply adds up the
 * ticked bits, saves them and reloads the shared settings before it closes. One index serves as
 * bit number, place in the id table and place in the box array, so a changed order would change
 * the meaning of stored values.
 */
#include "CImageCategoryDlg.h"
#include "AppConfig.h"
#include "CConfigDlg.h"
#include "ImageSettings.h"
#include "IniFile.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Box ids by bit: Consultation, CT Capture, CT Project, Panorama, Cephalo, Intra-oral, Camera, TMJ, Multi-TMJ.
constexpr int kBoxIds[CImageCategoryDlg::kBoxCount] = {1202, 1194, 1195, 1196, 1197, 1200, 1198, 1199, 1209};
constexpr int kApplyId = 1201;
}  // namespace

CImageCategoryDlg::CImageCategoryDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("107"));
    setWindowTitle(QStringLiteral("Image Category Setting"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    for (int b = 0; b < kBoxCount; ++b) {
        auto* box = new QCheckBox(group);
        box->setObjectName(QString::number(kBoxIds[b]));
        grid->addWidget(box, b / 3, b % 3);
        m_boxes[size_t(b)] = box;
    }
    m_apply = new QPushButton(QStringLiteral("APPLY"), this);
    m_apply->setObjectName(QString::number(kApplyId));
    m_apply->setAutoDefault(false);
    connect(m_apply, &QPushButton::clicked, this, &CImageCategoryDlg::OnBnClickedApply);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_apply);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(group);
    lay->addLayout(buttons);

    OnInitDialog();
}

void CImageCategoryDlg::InstallOpener()
{
    // The opener captures nothing, so it can be kept for any length of time. Each call builds a
    // new dialog, which reads the INI afresh.
    CConfigDlg::SetImageCategoryOpener([](QWidget* parent) {
        CImageCategoryDlg dlg(parent);
        dlg.exec();
    });
}

bool CImageCategoryDlg::OnInitDialog()
{
    // The first eight captions are texts 2 to 9 of group 16; the last box has a fixed caption.
    for (int b = 0; b < kBoxCount - 1; ++b)
        m_boxes[size_t(b)]->setText(GetMultiString(16, b + 2));
    m_boxes[kBoxCount - 1]->setText(QStringLiteral("DYNAMIC-TMJ"));

    m_strIniPath = GetMainIniPath();
    // The same conversion the tab window uses: leading digits, low 16 bits.
    tz::ViewerSettings value;
    // The default 1023 has its ten lowest bits set, so a missing key ticks all nine boxes.
    value.tabMode = tz::IniFile::ReadString(m_strIniPath, QStringLiteral("LOCAL"), QStringLiteral("TABMODE"),
                                            QStringLiteral("1023"))
                        .left(256);
    const int bits = value.TabModeBits();
    for (int b = 0; b < kBoxCount; ++b)
        m_boxes[size_t(b)]->setChecked(((bits >> b) & 1) != 0);
    return true;
}

// Boxes 0 and 3 ticked give 1 + 8 = 9; all nine give 511, and none gives 0.
int CImageCategoryDlg::CheckedBits() const
{
    int sum = 0;
    for (int b = 0; b < kBoxCount; ++b)
        if (m_boxes[size_t(b)]->isChecked())
            sum += 1 << b;
    return sum;
}

void CImageCategoryDlg::OnBnClickedApply()
{
    WriteIniString(QStringLiteral("LOCAL"), QStringLiteral("TABMODE"),
                   QString::asprintf("%d", CheckedBits()), m_strIniPath);
    // The tab window reads the settings snapshot, not the file.
    tz::ImageSettings::Reload();
    accept();
}
