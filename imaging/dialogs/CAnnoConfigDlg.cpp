/*
 * Lets the user edit the font, colours, line, arrow and magnifier settings kept in the main INI
 * file. The constructor builds the controls and then calls Load, which fills them from the file;
 * from there on the controls themselves hold the edited values. The font button passes through
 * InitialFont and ApplyChosenFont, which convert between the points shown in the label and the
 * pixel height of the QFont. Only accept writes the values back, to the same path Load remembered,
 * and then has the settings and the magnifier read again.
 */
#include "CAnnoConfigDlg.h"

#include "CColorPicker.h"
#include "AppConfig.h"
#include "ImageSettings.h"
#include "IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Pairs of {points, pixels}, the pixels being points * 96 / 72 rounded: 10 gives 13.33, so 13. No
// number occurs twice within a column, so a lookup in either direction has one answer.
const int kFontTable[][2] = {{8, 11},  {9, 12},  {10, 13}, {11, 15}, {12, 16}, {14, 19}, {16, 21}, {18, 24},
                             {20, 27}, {22, 29}, {24, 32}, {26, 35}, {28, 37}, {36, 48}, {48, 64}, {72, 96}};

// INI section names, shared by Load and accept; both must use the same ones or saved values would
// not be found again.
const QString kFont = QStringLiteral("Overlay Font");
const QString kBack = QStringLiteral("Background");
const QString kLine = QStringLiteral("Overlay Line");
const QString kArrow = QStringLiteral("Overlay Arrow");
const QString kMag = QStringLiteral("Overlay Mag");

// Stores the control number as the object name in decimal and returns the widget with its own
// type, so creation and naming fit in one expression.
template <class W> W* Named(W* w, int id)
{
    w->setObjectName(QString::number(id));
    return w;
}

void FillNumbers(QComboBox* c, int from, int to, int step)
{
    for (int v = from; v <= to; v += step)
        c->addItem(QString::number(v));
}

// The item whose whole text equals value without regard to case, else the fallback item.
void SelectOr(QComboBox* c, const QString& value, int fallback)
{
    // fallback is an index, not a value. It is used for a stored value that is not among the
    // items, so the list must be filled before this is called.
    for (int i = 0; i < c->count(); ++i)
        if (c->itemText(i).compare(value, Qt::CaseInsensitive) == 0) {
            c->setCurrentIndex(i);
            return;
        }
    c->setCurrentIndex(fallback);
}

} // namespace

CAnnoConfigDlg::CAnnoConfigDlg(QWidget* owner, std::function<void()> reloadMagnifier)
    : QDialog(owner)
    , m_reloadMagnifier(std::move(reloadMagnifier))
    , m_pOwner(owner)
{
    setObjectName(QStringLiteral("CAnnoConfigDlg"));
    auto T = [](int i) { return GetMultiString(0, i); };
    setWindowTitle(T(0));
    // The dialog's own background colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(219, 224, 209));
    setPalette(pal);
    // Without this a child widget would not paint the Window colour set above.
    setAutoFillBackground(true);

    auto label = [this](const QString& text, int id) { return Named(new QLabel(text, this), id); };
    m_fontColor = Named(new CColorPicker(this), 1000);
    m_lineColor = Named(new CColorPicker(this), 1004);
    m_backColor = Named(new CColorPicker(this), 1010);
    m_fontName = Named(new QLabel(this), 1122);
    m_fontSizeLabel = Named(new QLabel(this), 1123);
    m_bold = Named(new QCheckBox(QStringLiteral("Bold"), this), 1124);
    m_italic = Named(new QCheckBox(QStringLiteral("Italic"), this), 1125);
    auto* fontButton = Named(new QPushButton(T(2), this), 1001);
    m_arrowSize = Named(new QComboBox(this), 1002);
    m_arrowAngle = Named(new QComboBox(this), 1003);
    m_lineWidth = Named(new QComboBox(this), 1005);
    m_magShape = Named(new QComboBox(this), 1006);
    m_magWidth = Named(new QComboBox(this), 1007);
    m_magHeight = Named(new QComboBox(this), 1008);
    m_magRatio = Named(new QComboBox(this), 1009);
    connect(fontButton, &QPushButton::clicked, this, &CAnnoConfigDlg::OnFontButton);

    auto* g = new QGridLayout;
    // r is the current grid row: the left cell uses it as it is, and the right cell advances it
    // with r++. A new row must keep that order, or its two cells end up on different rows.
    int r = 0;
    g->addWidget(label(T(1), 1150), r, 0);
    g->addWidget(m_fontColor, r++, 1);
    g->addWidget(label(T(13), 1159), r, 0);
    g->addWidget(m_backColor, r++, 1);
    g->addWidget(fontButton, r, 0);
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(m_fontName);
    fontRow->addWidget(m_fontSizeLabel);
    fontRow->addWidget(m_bold);
    fontRow->addWidget(m_italic);
    g->addLayout(fontRow, r++, 1);
    g->addWidget(label(T(3), 1151), r, 0);
    g->addWidget(m_lineColor, r++, 1);
    g->addWidget(label(T(4), 1152), r, 0);
    g->addWidget(m_lineWidth, r++, 1);
    g->addWidget(label(T(5), 1153), r, 0);
    g->addWidget(m_arrowSize, r++, 1);
    g->addWidget(label(T(6), 1154), r, 0);
    g->addWidget(m_arrowAngle, r++, 1);
    g->addWidget(label(T(9), 1155), r, 0);
    g->addWidget(m_magShape, r++, 1);
    g->addWidget(label(T(10), 1158), r, 0);
    g->addWidget(m_magRatio, r++, 1);
    g->addWidget(label(T(11), 1156), r, 0);
    g->addWidget(m_magWidth, r++, 1);
    g->addWidget(label(T(12), 1157), r, 0);
    g->addWidget(m_magHeight, r++, 1);

    auto* buttons = new QDialogButtonBox(this);
    Named(buttons->addButton(T(7), QDialogButtonBox::AcceptRole), 1);
    Named(buttons->addButton(T(8), QDialogButtonBox::RejectRole), 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAnnoConfigDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAnnoConfigDlg::reject);
    auto* v = new QVBoxLayout(this);
    v->addLayout(g);
    v->addWidget(buttons);

    // Has to come last, as it writes into the controls created above.
    Load();
}

int CAnnoConfigDlg::PointsToPixels(int points)
{
    // A size missing from the table passes through unchanged: 10 gives 13, but 13 stays 13.
    for (const auto& e : kFontTable)
        if (e[0] == points)
            return e[1];
    return points;
}

int CAnnoConfigDlg::PixelsToPoints(int pixels)
{
    for (const auto& e : kFontTable)
        if (e[1] == pixels)
            return e[0];
    return pixels;
}

void CAnnoConfigDlg::Load()
{
    // Kept for accept, so that saving goes to the file the values came from.
    m_strIniPath = GetMainIniPath();
    const QString& ini = m_strIniPath;
    auto color = [&ini](const QString& sec) {
        // With no stored keys the default is 0, 255, 0, pure green. The mask keeps each part
        // within the 0 .. 255 QColor accepts; a stored 300 becomes 44.
        return QColor(tz::IniFile::ReadInt(ini, sec, QStringLiteral("Red Color"), 0) & 0xFF,
                      tz::IniFile::ReadInt(ini, sec, QStringLiteral("Green Color"), 255) & 0xFF,
                      tz::IniFile::ReadInt(ini, sec, QStringLiteral("Blue Color"), 0) & 0xFF);
    };
    m_fontColor->SetColor(color(kFont));
    m_backColor->SetColor(color(kBack));
    m_fontName->setText(tz::IniFile::ReadString(ini, kFont, QStringLiteral("Font Name"), QStringLiteral("Arial")));
    m_nFontSize = tz::IniFile::ReadInt(ini, kFont, QStringLiteral("Font Size"), 13);
    m_fontSizeLabel->setText(QString::number(m_nFontSize));
    m_bold->setChecked(tz::IniFile::ReadInt(ini, kFont, QStringLiteral("Bold"), 0) != 0);
    m_italic->setChecked(tz::IniFile::ReadInt(ini, kFont, QStringLiteral("Italic"), 0) != 0);
    m_lineColor->SetColor(color(kLine));

    // Items are appended without clearing, so this part may run only once per dialog. The widths
    // are 2, 4, 6 and so on; a stored 3 matches none and selects index 2, which is 6.
    FillNumbers(m_lineWidth, 2, 50, 2);
    SelectOr(m_lineWidth, QString::number(tz::IniFile::ReadInt(ini, kLine, QStringLiteral("Width"), 2)), 2);
    FillNumbers(m_arrowSize, 10, 60, 2);
    SelectOr(m_arrowSize, QString::number(tz::IniFile::ReadInt(ini, kArrow, QStringLiteral("Size"), 20)), 5);
    // Index 5 is 60 here, whereas in the arrow size list above it is 20. The default angle of 20
    // is in the list and is found by its text.
    FillNumbers(m_arrowAngle, 10, 90, 10);
    SelectOr(m_arrowAngle, QString::number(tz::IniFile::ReadInt(ini, kArrow, QStringLiteral("Angle"), 20)), 5);
    m_magShape->addItems({QStringLiteral("Rectangle"), QStringLiteral("Circle")});
    // Nine ratios, 1.0 to 5.0 in steps of 0.5.
    for (int i = 0; i < 9; ++i)
        m_magRatio->addItem(QString::asprintf("%.1f", 1.0 + 0.5 * i));
    FillNumbers(m_magWidth, 100, 400, 50);
    FillNumbers(m_magHeight, 100, 400, 50);
    // Relies on the item order above: 0 is Rectangle, and any other stored number selects Circle.
    m_magShape->setCurrentIndex(tz::IniFile::ReadInt(ini, kMag, QStringLiteral("Type"), 1) == 0 ? 0 : 1);
    // The comparison is on text, so "1" does not match "1.0" and selects index 1, "1.5".
    SelectOr(m_magRatio, tz::IniFile::ReadString(ini, kMag, QStringLiteral("Ratio"), QStringLiteral("1")), 1);
    // The default of 60 lies below the smallest item, so without a stored width or height the box
    // shows 100, and accept then saves 100.
    SelectOr(m_magWidth, QString::number(tz::IniFile::ReadInt(ini, kMag, QStringLiteral("Width"), 60)), 0);
    SelectOr(m_magHeight, QString::number(tz::IniFile::ReadInt(ini, kMag, QStringLiteral("Height"), 60)), 0);
}

QFont CAnnoConfigDlg::InitialFont()
{
    // The label is the source of the size. Its number is looked up as points, and from here until
    // the font is applied or saved m_nFontSize holds the pixel height.
    const int height = PointsToPixels(m_fontSizeLabel->text().toInt());
    m_nFontSize = height;
    QFont font(m_fontName->text());
    // setPixelSize does not take zero or less, which a label text that is no number would give.
    font.setPixelSize(qMax(1, height));
    font.setItalic(m_italic->isChecked());
    font.setWeight(m_bold->isChecked() ? QFont::Bold : QFont::Normal);
    return font;
}

void CAnnoConfigDlg::ApplyChosenFont(const QFont& font)
{
    if (font.family().isEmpty())
        return;
    m_fontName->setText(font.family());
    // Heights are screen pixels at 96 dots per inch, as the font table counts them.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 96.0 / 72.0));
    // A 12 point font is 16 pixels high and comes back as 12. A height missing from the table
    // stays in pixels, in which case m_nFontSize is left alone and only the label changes.
    const int points = PixelsToPoints(pixels);
    if (points != pixels)
        m_nFontSize = points;
    m_fontSizeLabel->setText(QString::number(points));
    m_italic->setChecked(font.italic());
    // Only the exact Bold weight ticks the box; a lighter or heavier one, such as DemiBold or
    // Black, leaves it clear.
    m_bold->setChecked(font.weight() == QFont::Bold);
}

void CAnnoConfigDlg::OnFontButton()
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, InitialFont(), this);
    if (ok)
        ApplyChosenFont(chosen);
}

void CAnnoConfigDlg::accept()
{
    const QString& ini = m_strIniPath;
    auto writeColor = [&ini](const QString& sec, const QColor& c) {
        tz::IniFile::WriteString(ini, sec, QStringLiteral("Red Color"), QString::number(c.red()));
        tz::IniFile::WriteString(ini, sec, QStringLiteral("Green Color"), QString::number(c.green()));
        tz::IniFile::WriteString(ini, sec, QStringLiteral("Blue Color"), QString::number(c.blue()));
    };
    writeColor(kFont, m_fontColor->GetColor());
    writeColor(kBack, m_backColor->GetColor());
    tz::IniFile::WriteString(ini, kFont, QStringLiteral("Font Name"), m_fontName->text());
    tz::IniFile::WriteString(ini, kFont, QStringLiteral("Font Size"), m_fontSizeLabel->text());
    // Brings the member back in line with the label, whose text is what was just saved.
    m_nFontSize = m_fontSizeLabel->text().toInt();
    tz::IniFile::WriteString(ini, kFont, QStringLiteral("Bold"), m_bold->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    tz::IniFile::WriteString(ini, kFont, QStringLiteral("Italic"), m_italic->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    writeColor(kLine, m_lineColor->GetColor());
    tz::IniFile::WriteString(ini, kLine, QStringLiteral("Width"), m_lineWidth->currentText());
    tz::IniFile::WriteString(ini, kArrow, QStringLiteral("Size"), m_arrowSize->currentText());
    tz::IniFile::WriteString(ini, kArrow, QStringLiteral("Angle"), m_arrowAngle->currentText());
    tz::IniFile::WriteString(ini, kMag, QStringLiteral("Type"),
                             m_magShape->currentText().contains(QLatin1String("Rectangle")) ? QStringLiteral("0") : QStringLiteral("1"));
    tz::IniFile::WriteString(ini, kMag, QStringLiteral("Ratio"), m_magRatio->currentText());
    tz::IniFile::WriteString(ini, kMag, QStringLiteral("Width"), m_magWidth->currentText());
    tz::IniFile::WriteString(ini, kMag, QStringLiteral("Height"), m_magHeight->currentText());
    // Must follow the last write, so that the reload sees all the new values, and precede the
    // magnifier calls below.
    tz::ImageSettings::Reload();

    // The callback given to the constructor takes precedence. Otherwise the owner is asked by
    // name, and only if its meta-object knows the method, meaning a slot or an invokable one. The
    // direct connection runs it before the dialog closes.
    if (m_reloadMagnifier)
        m_reloadMagnifier();
    else if (m_pOwner && m_pOwner->metaObject()->indexOfMethod("LoadMagnifierSettings()") >= 0)
        QMetaObject::invokeMethod(m_pOwner, "LoadMagnifierSettings", Qt::DirectConnection);
    // Closes the dialog with the Accepted result, after everything is stored and reloaded.
    QDialog::accept();
}
