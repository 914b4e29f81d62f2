#pragma once
// Appearance of overlay annotations: caption colour, face, size and style, background colour, line colour and
// width, arrow size and angle, magnifier shape, ratio and size; sections "Overlay Font", "Background",
// "Overlay Line", "Overlay Arrow" and "Overlay Mag" of ViriVedoza.ini. OK writes every key, then asks the owner to
// reload its magnifier settings; Cancel writes nothing.
// Use: CAnnoConfigDlg dlg(gridWindow, [&] { grid->LoadMagnifierSettings(); }); dlg.exec();
#include <QDialog>
#include <QFont>

#include <functional>

class CColorPicker;
class QCheckBox;
class QComboBox;
class QLabel;

class CAnnoConfigDlg : public QDialog
{
    Q_OBJECT
public:
    // Without reloadMagnifier, OK calls the owner's invokable "LoadMagnifierSettings" when it has one.
    explicit CAnnoConfigDlg(QWidget* owner, std::function<void()> reloadMagnifier = {});

    // Points <-> pixel heights of the fixed font table; a value outside the table comes back unchanged.
    static int PointsToPixels(int points);
    static int PixelsToPoints(int pixels);

    // Font button 1001: the description the font dialog starts from, and taking its answer.
    QFont InitialFont();
    void ApplyChosenFont(const QFont& font);
    void OnFontButton();

    void accept() override;

    int m_nFontSize = 13;

private:
    void Load();

    std::function<void()> m_reloadMagnifier;
    QWidget* m_pOwner = nullptr;
    QString m_strIniPath;
    CColorPicker* m_fontColor = nullptr;  // 1000
    CColorPicker* m_lineColor = nullptr;  // 1004
    CColorPicker* m_backColor = nullptr;  // 1010
    QLabel* m_fontName = nullptr;         // 1122
    QLabel* m_fontSizeLabel = nullptr;    // 1123
    QCheckBox* m_bold = nullptr;          // 1124
    QCheckBox* m_italic = nullptr;        // 1125
    QComboBox* m_arrowSize = nullptr;     // 1002
    QComboBox* m_arrowAngle = nullptr;    // 1003
    QComboBox* m_lineWidth = nullptr;     // 1005
    QComboBox* m_magShape = nullptr;      // 1006
    QComboBox* m_magWidth = nullptr;      // 1007
    QComboBox* m_magHeight = nullptr;     // 1008
    QComboBox* m_magRatio = nullptr;      // 1009
};
