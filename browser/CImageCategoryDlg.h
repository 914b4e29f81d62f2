#pragma once
// Image category dialog: which category tabs the main tab window offers, one bit per category in [LOCAL] TABMODE
// of the main settings file. Apply writes the ticked bits; closing writes nothing. A cleared bit hides its tab at
// the tab window's next layout; a newly set one shows only after the program starts again.
#include <QDialog>
#include <QString>
#include <array>

class QCheckBox;
class QPushButton;

class CImageCategoryDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kBoxCount = 9;
    explicit CImageCategoryDlg(QWidget* parent = nullptr);

    // Makes the program settings dialog's category button open this dialog modally.
    static void InstallOpener();

    // Ticks the boxes from TABMODE (missing: "1023"; its leading digits, low 16 bits kept).
    bool OnInitDialog();
    // Writes the ticked bits as "%d" to TABMODE and ends the dialog with OK.
    void OnBnClickedApply();

    // Box of bit b (0 to 8), null outside.
    QCheckBox* Box(int bit) const { return bit >= 0 && bit < kBoxCount ? m_boxes[size_t(bit)] : nullptr; }
    QPushButton* ApplyButton() const { return m_apply; }
    // The sum of the bit values of the ticked boxes.
    int CheckedBits() const;

    QString m_strIniPath;

private:
    std::array<QCheckBox*, kBoxCount> m_boxes{};
    QPushButton* m_apply = nullptr;
};
