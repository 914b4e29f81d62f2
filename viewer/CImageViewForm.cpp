/*
 * Builds and runs the panel around the image grid: a 30-pixel band of controls on top, the grid
 * below. The constructor makes each control at a fixed template position and then the grid, after
 * which OnInitDialog fills in texts, the stored line colour and the orientation setting. Later
 * positions come from LayoutBand on a resize and from ShowColorPicker on a tool change. Clicks are
 * mostly passed on to the grid; the quick buttons arm an implant picture in the panes, and the
 * size fields resize the selected one. The picked colour travels through the main ini file, the
 * settings snapshot and then the panes.
 */
#include "CImageViewForm.h"
#include "AppConfig.h"
#include "CColorPicker.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CToolbarDlg.h"
#include "IAPController.h"
#include "IAPObjectKinds.h"
#include "ImageSettings.h"
#include "ImplantFile.h"
#include "IniFile.h"
#include "Paths.h"
#include "ViewerBrowser.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace {

// Section shared by OnInitDialog, which reads the colour, and OnColourChanged, which writes it;
// both must use the same name or the choice is lost at the next start.
const QString kOverlayLine = QStringLiteral("Overlay Line");

} // namespace

// Position and size are rounded separately, halves away from zero: (7, 4, 235, 13) gives x 10.5 to
// 11, y 6.5 to 7, width 352.5 to 353 and height 21.125 to 21.
QRect CImageViewForm::DialogRect(int x, int y, int width, int height)
{
    return QRect(qRound(x * 1.5), qRound(y * 1.625), qRound(width * 1.5), qRound(height * 1.625));
}

// The order matters: first the controls, then the grid, then OnInitDialog, which uses both. The
// grid's constructor already runs a first SetLayout, before SetForm, so that run has no form to
// report its page to.
CImageViewForm::CImageViewForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("ImageViewForm");
    // The control's number becomes its object name, and Control() maps the same numbers back to
    // the pointers. Installing the filter here sends each control's key presses through
    // eventFilter first.
    const auto place = [this](QWidget* w, int id, QRect r) {
        w->setObjectName(QString::number(id));
        w->setGeometry(r);
        w->installEventFilter(this);
    };
    // This text only fills the label until OnInitDialog replaces it.
    m_pCaption = new QLabel(QStringLiteral("홍길동 / 01234567 / CT"), this);
    m_pCaption->setAlignment(Qt::AlignCenter);
    place(m_pCaption, 1073, DialogRect(7, 4, 235, 13));
    m_pPrev = new QPushButton(QStringLiteral("<<"), this);
    place(m_pPrev, 1000, DialogRect(247, 3, 25, 14));
    m_pPageLabel = new QLabel(QStringLiteral("1 / 3"), this);
    m_pPageLabel->setAlignment(Qt::AlignCenter);
    place(m_pPageLabel, 1074, DialogRect(274, 3, 26, 13));
    m_pNext = new QPushButton(QStringLiteral(">>"), this);
    place(m_pNext, 1093, DialogRect(302, 3, 25, 14));

    // The local pointer keeps the CColorPicker type for the colorChanged connection below, because
    // the member is a plain QToolButton.
    auto* picker = new CColorPicker(this);
    picker->setIconSize(QSize(14, 14));
    picker->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pPicker = picker;
    place(m_pPicker, 1373, DialogRect(254, 23, 52, 14));
    m_pCrown = new QPushButton(QStringLiteral("Crown"), this);
    place(m_pCrown, 1452, DialogRect(250, 23, 52, 14));
    m_pCrown->hide();
    m_pImplant = new QPushButton(QStringLiteral("Implant"), this);
    place(m_pImplant, 1451, DialogRect(197, 23, 52, 14));
    m_pImplant->hide();
    m_pWidthLabel = new QLabel(QStringLiteral("WIDTH"), this);
    place(m_pWidthLabel, 1467, DialogRect(105, 26, 22, 8));
    m_pHeightLabel = new QLabel(QStringLiteral("HEIGHT"), this);
    place(m_pHeightLabel, 1468, DialogRect(149, 26, 26, 8));
    // The template's label widths were made for a smaller dialog font: a label never cuts its own text.
    for (QLabel* label : {m_pWidthLabel, m_pHeightLabel})
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    m_pHeight = new QLineEdit(this);
    place(m_pHeight, 1009, DialogRect(176, 24, 18, 12));
    m_pWidth = new QLineEdit(this);
    place(m_pWidth, 1008, DialogRect(129, 24, 19, 12));
    for (QWidget* w : {static_cast<QWidget*>(m_pWidthLabel), static_cast<QWidget*>(m_pHeightLabel),
                       static_cast<QWidget*>(m_pWidth), static_cast<QWidget*>(m_pHeight)})
        w->hide();
    static const char* const kOrientTexts[4] = {"L", "R", "H", "V"};
    static const int kOrientTemplate[4][4] = {{7, 37, 18, 14}, {28, 37, 19, 14}, {47, 39, 19, 14}, {69, 39, 19, 14}};
    // The buttons take the consecutive numbers 35047 to 35050 in the order L, R, H, V. Control()
    // and the click connections below rely on this order.
    for (int i = 0; i < 4; ++i) {
        m_pOrient[i] = new QPushButton(QString::fromLatin1(kOrientTexts[i]), this);
        const int* t = kOrientTemplate[i];
        place(m_pOrient[i], 35047 + i, DialogRect(t[0], t[1], t[2], t[3]));
    }
    // The form's own controls never take the focus away from the grid for long; the grid is the keyboard target.
    installEventFilter(this);

    m_pGrid = new CImageViewWnd(this);
    m_pGrid->SetForm(this);

    connect(m_pPrev, &QPushButton::clicked, this, [this] { OnPrevPage(); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { OnNextPage(); });
    connect(m_pImplant, &QPushButton::clicked, this, [this] { OnImplantButton(); });
    connect(m_pCrown, &QPushButton::clicked, this, [this] { OnCrownButton(); });
    // Only what the user types: the texts ShowObjectSize puts in are rounded and must not resize the object.
    connect(m_pWidth, &QLineEdit::textEdited, this, [this] { OnWidthChanged(); });
    connect(m_pHeight, &QLineEdit::textEdited, this, [this] { OnHeightChanged(); });
    connect(m_pOrient[0], &QPushButton::clicked, this, [this] { OnRotateLeft(); });
    connect(m_pOrient[1], &QPushButton::clicked, this, [this] { OnRotateRight(); });
    connect(m_pOrient[2], &QPushButton::clicked, this, [this] { OnFlipHorizontal(); });
    connect(m_pOrient[3], &QPushButton::clicked, this, [this] { OnFlipVertical(); });

    // Runs before colorChanged is connected, so putting the stored colour into the picker does not
    // write it back to the ini file.
    OnInitDialog();
    connect(picker, &CColorPicker::colorChanged, this, [this](const QColor& c) { OnColourChanged(c); });
}

// Deleting a child widget takes it off its parent's list, so QWidget's destructor does not delete
// the grid a second time. The other controls are left to that destructor.
CImageViewForm::~CImageViewForm()
{
    // The grid first: its panes and loader may still call back into the form's controls.
    delete m_pGrid;
    m_pGrid = nullptr;
}

// Reads its values from the main ini file and the text table, so it needs the controls and the
// grid to exist. The picker starts hidden and appears once a tool that uses the line colour is
// chosen.
bool CImageViewForm::OnInitDialog()
{
    m_pGrid->show();
    m_pCaption->setText(GetMultiString(20, 2));
    m_pPageLabel->setText(QStringLiteral("0/0"));

    const QString ini = GetMainIniPath();
    // The mask keeps a component within 0 to 255 whatever the file holds, so QColor gets a valid
    // value: 256 becomes 0 and -1 becomes 255.
    const auto component = [&ini](const char* key, int def) {
        return tz::IniFile::ReadInt(ini, kOverlayLine, QString::fromLatin1(key), def) & 0xFF;
    };
    m_colour = QColor(component("Red Color", 0), component("Green Color", 255), component("Blue Color", 0));
    if (auto* picker = qobject_cast<CColorPicker*>(m_pPicker)) {
        // Keeps a repeated call of OnInitDialog from reporting the loaded colour as a user's
        // choice.
        const QSignalBlocker quiet(picker);
        picker->SetColor(m_colour);
    }
    m_pPicker->setText(GetMultiString(0, 3));
    m_pPicker->hide();
    m_bPicker = false;

    if (!GetMultiString(18, 61).isEmpty())
        m_pCrown->setText(GetMultiString(23, 79));
    // A missing text leaves the English caption from the constructor.
    if (!GetMultiString(14, 44).isEmpty())
        m_pImplant->setText(GetMultiString(14, 44));

    // Read only here, so a changed setting shows after the next OnInitDialog. Any value other than
    // 0 shows the four orientation buttons.
    m_nImplantScroll = tz::IniFile::ReadInt(ini, QStringLiteral("Setting"), QStringLiteral("use_implantscroll"), 0);
    for (QPushButton* b : m_pOrient)
        b->setVisible(m_nImplantScroll != 0);
    return true;
}

// ---------------------------------------------------------------- caption, page label, size fields

void CImageViewForm::ShowPatientCaption(const PATIENT_TABLE* patient)
{
    if (!patient) {
        m_pCaption->clear();
        return;
    }
    // The four texts go into one arg call, which fills all places at once. With chained calls, a
    // \"%2\" inside a patient's name would be taken for a place to fill.
    m_pCaption->setText(QStringLiteral("%1 / %2 / %3 / %4")
                            .arg(patient->PATIENT_ID, patient->PATIENT_NAME, patient->PATIENT_SEX,
                                 patient->PATIENT_AGE));
}

QString CImageViewForm::Caption() const { return m_pCaption->text(); }

// Both arguments must be -1 to hide the controls. Otherwise page 2 of 3 enables both buttons, page
// 3 of 3 disables next, and page 1 of 1 disables both.
void CImageViewForm::SetPageLabel(int current, int total)
{
    if (current == -1 && total == -1) {
        ShowPageControls(false);
        return;
    }
    ShowPageControls(true);
    m_pPageLabel->setText(total == 0 ? QStringLiteral("0 / 0") : QStringLiteral("%1 / %2").arg(current).arg(total));
    m_pNext->setEnabled(current != total);
    m_pPrev->setEnabled(current != 1);
}

QString CImageViewForm::PageLabel() const { return m_pPageLabel->text(); }

void CImageViewForm::ShowPageControls(bool show)
{
    m_pPrev->setVisible(show);
    m_pNext->setVisible(show);
    m_pPageLabel->setVisible(show);
}

// Tests the label's own hidden flag instead of isVisible, which would also be false while the form
// itself is not on screen. The other ...Shown methods do the same.
bool CImageViewForm::PageControlsShown() const { return !m_pPageLabel->isHidden(); }

// The texts are shown as given, so the caller does the formatting.
void CImageViewForm::ShowObjectSize(const QString& width, const QString& height)
{
    for (QWidget* w : {static_cast<QWidget*>(m_pWidthLabel), static_cast<QWidget*>(m_pHeightLabel),
                       static_cast<QWidget*>(m_pWidth), static_cast<QWidget*>(m_pHeight)})
        w->show();
    m_pWidth->setText(width);
    m_pHeight->setText(height);
}

// Also empties the fields, so a later ObjectWidthText or ObjectHeightText does not return the size
// of an object no longer selected. Clearing does not emit textEdited, so no object is resized.
void CImageViewForm::HideObjectSize()
{
    for (QWidget* w : {static_cast<QWidget*>(m_pWidthLabel), static_cast<QWidget*>(m_pHeightLabel),
                       static_cast<QWidget*>(m_pWidth), static_cast<QWidget*>(m_pHeight)})
        w->hide();
    m_pWidth->clear();
    m_pHeight->clear();
}

QString CImageViewForm::ObjectWidthText() const { return m_pWidth->text(); }
QString CImageViewForm::ObjectHeightText() const { return m_pHeight->text(); }
bool CImageViewForm::ObjectSizeShown() const { return !m_pWidth->isHidden(); }

// ---------------------------------------------------------------- picker and quick buttons

bool CImageViewForm::PickerFits() const
{
    // At its template place the next button ends at 453 + 38 = 491, so the form must be at least
    // 592 pixels wide for the picker.
    const QRect next = m_pNext->geometry();
    return next.x() + next.width() < width() - 100;
}

// Places the picker and the quick buttons without touching the size fields. With a form 800 wide
// and Crown 78 wide, the picker goes to 700, Crown to 700 - 5 - 78 = 617 and Implant to 534.
// LayoutBand uses fixed steps of 100 instead, so the next resize moves the two buttons.
void CImageViewForm::ShowColorPicker(bool show)
{
    // A window too narrow for the picker keeps it hidden whatever the tool, as the layout does.
    const int right = width();
    const int buttonWidth = m_pCrown->width();
    if (show && PickerFits()) {
        m_pPicker->move(right - 100, 5);
        m_pPicker->show();
        m_pCrown->move(m_pPicker->x() - 5 - buttonWidth, m_pPicker->y());
        m_pImplant->move(m_pCrown->x() - 5 - buttonWidth, m_pCrown->y());
        m_pCrown->update();
        m_pImplant->update();
        m_bPicker = true;
        return;
    }
    // Reached when the tool needs no colour or when the form is too narrow. Crown takes the
    // picker's room, at 695 in a form 800 wide, and Implant follows at 612.
    m_pPicker->hide();
    m_pCrown->move(right - 105, m_pCrown->y());
    m_pImplant->move(m_pCrown->x() - 5 - buttonWidth, m_pImplant->y());
    m_bPicker = false;
}

bool CImageViewForm::ColorPickerShown() const { return !m_pPicker->isHidden(); }

void CImageViewForm::ShowImplantButtons(bool show)
{
    m_pImplant->setVisible(show);
    m_pCrown->setVisible(show);
}

bool CImageViewForm::ImplantButtonsShown() const { return !m_pImplant->isHidden() && !m_pCrown->isHidden(); }

// Resolves the stored path in steps: ini value or default, native separators, program folder for a
// relative path, and at last Default.png. It is static and takes the ini path as an argument, so
// it depends on no form state.
IMPLANT_ITEM CImageViewForm::QuickImplantItem(const QString& iniPath, const QString& key, const QString& defaultPath)
{
    // At most 260 characters of the stored path are used.
    const QString stored = tz::IniFile::ReadString(iniPath, QStringLiteral("Implant"), key, defaultPath).left(260);
    QString path = tz::ToNativePath(stored);
    // Library paths are kept relative to the program folder, never to wherever the program was started from.
    if (!path.isEmpty() && QDir::isRelativePath(path))
        path = GetExeFolder() + path;
    // A folder does not count as a file here, so it falls back as a missing picture does. The
    // paths are joined without adding a separator, which needs GetExeFolder to end with one.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        path = GetExeFolder() + QStringLiteral("Implant/USER/Default.png");
    IMPLANT_ITEM item = ImplantItemFromPath(path);
    item.Number = 0;
    return item;
}

// Shared by both quick buttons; they differ only in ini key and default file. The toolbar's
// implant command runs first and the panes are set afterwards, so the quick button's item is the
// last one given to them. The consult board is left alone.
void CImageViewForm::RunQuickImplant(const QString& key, const QString& defaultPath)
{
    if (m_pGrid->m_nViewMode == kModeConsult)
        return;
    // The toolbar set on the form comes first, then the grid's own. Without either, the panes
    // below are still armed.
    if (CToolbarDlg* toolbar = m_pToolbar ? m_pToolbar : m_pGrid->Toolbar())
        toolbar->OnToolImplant();
    const IMPLANT_ITEM item = QuickImplantItem(GetMainIniPath(), key, defaultPath);
    // Takes the smaller of the real pane count and columns times rows, so the index stays valid if
    // the two differ.
    const int panes = std::min(m_pGrid->PaneCount(), m_pGrid->Columns() * m_pGrid->Rows());
    for (int i = 0; i < panes; ++i) {
        CImageWnd* pane = m_pGrid->Pane(i);
        if (!pane || !pane->Image())
            continue;
        pane->SetTool(kToolImplant, true);
        pane->SetMouseMode(kMouseDraw);
        pane->SetImplantItem(item);
    }
    // The two panes of the dynamic pair take the tool and the drawing mode; the item goes to the
    // grid panes alone.
    for (int i = 0; i < 2; ++i) {
        CImageWnd* pane = m_pGrid->DynPane(i);
        if (!pane || !pane->Image())
            continue;
        pane->SetTool(kToolImplant, true);
        pane->SetMouseMode(kMouseDraw);
    }
    if (IViewerBrowser* browser = m_pGrid->Browser())
        browser->RepaintThumbs();
}

// LastImplantPath is also the key from which the grid takes its starting implant in
// LastImplantFromConfig.
void CImageViewForm::OnImplantButton()
{
    RunQuickImplant(QStringLiteral("LastImplantPath"),
                    QStringLiteral(".\\Implant\\USER\\0001_Implant_4.50_8.50_0.00_0.00_4.50_8.50"));
}

void CImageViewForm::OnCrownButton()
{
    RunQuickImplant(QStringLiteral("LastCrownPath"),
                    QStringLiteral(".\\Implant\\USER\\0008_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png"));
}

// ---------------------------------------------------------------- size fields, orientation, colour

void CImageViewForm::ApplyObjectSize(bool widthField, const QString& text)
{
    bool ok = false;
    const double mm = text.trimmed().toDouble(&ok);
    if (text.trimmed().isEmpty() || !ok || mm <= 0.00001)
        return;
    // The first active pane decides: if it has no selected implant picture, nothing is resized and
    // no further pane is tried.
    for (CImageWnd* pane : m_pGrid->ModePanes()) {
        if (!pane->m_bActive)
            continue;
        IAPController* overlay = CImageViewWnd::PaneOverlay(pane);
        IAPObject* object = overlay ? overlay->m_pCurrentObject : nullptr;
        // Both tests are needed: the object must carry the implant mark and really be a picture
        // object.
        if (!object || !object->m_bImplant || !dynamic_cast<IAPImage*>(object))
            return;
        // Each direction has its own pixel spacing in mm per pixel. A spacing of zero or less
        // means no scale is known, and it would spoil the division below.
        const float spacing = widthField ? overlay->m_fPixelSpacingX : overlay->m_fPixelSpacingY;
        if (spacing <= 0.0f)
            return;
        // Millimetres become image pixels: 4.5 mm at a spacing of 0.1 gives 45. The other side
        // keeps its value, so the proportions may change.
        if (widthField)
            object->m_rect.Width = float(mm / spacing);
        else
            object->m_rect.Height = float(mm / spacing);
        // The path is rebuilt from the changed rectangle before the repaint, so that the drawing
        // shows the new size.
        object->UpdatePath();
        overlay->Invalidate();
        return;
    }
}

void CImageViewForm::OnWidthChanged() { ApplyObjectSize(true, m_pWidth->text()); }
void CImageViewForm::OnHeightChanged() { ApplyObjectSize(false, m_pHeight->text()); }

// Gives the focus back to the grid, because the click has moved it to the button and the grid is
// the keyboard target.
void CImageViewForm::OnPrevPage()
{
    m_pGrid->PrevPage();
    m_pGrid->setFocus();
}

void CImageViewForm::OnNextPage()
{
    m_pGrid->NextPage();
    m_pGrid->setFocus();
}

void CImageViewForm::OnRotateLeft() { m_pGrid->OnRotateCounterClockwise(); }
void CImageViewForm::OnRotateRight() { m_pGrid->OnRotateClockwise(); }
void CImageViewForm::OnFlipHorizontal() { m_pGrid->OnFlipHorizontal(); }
void CImageViewForm::OnFlipVertical() { m_pGrid->OnFlipVertical(); }

// The order is fixed: write the three components, reload the settings, then apply them. The panes
// read the snapshot and not m_colour, so applying before the reload would show the old colour.
void CImageViewForm::OnColourChanged(const QColor& colour)
{
    m_colour = colour;
    const QString ini = GetMainIniPath();
    WriteIniString(kOverlayLine, QStringLiteral("Red Color"), QString::asprintf("%d", colour.red()), ini);
    WriteIniString(kOverlayLine, QStringLiteral("Green Color"), QString::asprintf("%d", colour.green()), ini);
    WriteIniString(kOverlayLine, QStringLiteral("Blue Color"), QString::asprintf("%d", colour.blue()), ini);
    // The panes take their appearance from the settings snapshot: load the file just written.
    tz::ImageSettings::Reload();
    m_pGrid->ApplyOverlayAppearance(false);
}

// A new control needs its number both in the constructor's place call and here; an unknown number
// gives null.
QWidget* CImageViewForm::Control(int id) const
{
    switch (id) {
    case 1073: return m_pCaption;
    case 1000: return m_pPrev;
    case 1074: return m_pPageLabel;
    case 1093: return m_pNext;
    case 1373: return m_pPicker;
    case 1451: return m_pImplant;
    case 1452: return m_pCrown;
    case 1467: return m_pWidthLabel;
    case 1468: return m_pHeightLabel;
    case 1008: return m_pWidth;
    case 1009: return m_pHeight;
    case 35047: case 35048: case 35049: case 35050: return m_pOrient[id - 35047];
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- layout, painting, focus and keys

void CImageViewForm::LayoutBand()
{
    const QRect client = rect();
    const int right = client.x() + client.width();
    m_rcBand = QRect(client.x(), client.y(), client.width(), 30);
    // The grid starts at 32, which leaves two pixels below the 30-pixel band. In a form lower than
    // that its height is 0 and not negative.
    m_rcGrid = QRect(client.x(), client.y() + 32, client.width(), std::max(0, client.height() - 32));
    if (!m_pGrid)
        return;
    // Here only the picker, Crown and Implant are moved. The size fields and orientation buttons
    // keep the places from the last layout without a picker.
    if (PickerFits() && ToolUsesLineColour(m_pGrid->m_nDrawTool)) {
        m_pPicker->move(right - 100, client.y() + 5);
        m_pPicker->show();
        m_pCrown->move(m_pPicker->x() - 100, m_pPicker->y());
        m_pImplant->move(m_pCrown->x() - 100, m_pCrown->y());
        m_bPicker = true;
    } else {
        m_pPicker->hide();
        m_bPicker = false;
        // Each control takes its place from the one placed just before it, right to left.
        m_pCrown->move(right - 100, client.y() + 5);
        // In a form 800 wide with Crown at 700, this gives Implant 600, height field 550, its
        // label 500, width field 450, its label 400 and L 365. The small y steps cancel out:
        // labels sit 3 pixels below their fields.
        m_pImplant->move(m_pCrown->x() - 100, m_pCrown->y());
        m_pHeight->move(m_pImplant->x() - 50, m_pImplant->y() + 1);
        m_pHeightLabel->move(m_pHeight->x() - 50, m_pHeight->y() + 3);
        m_pWidth->move(m_pHeightLabel->x() - 50, m_pHeightLabel->y() - 3);
        m_pWidthLabel->move(m_pWidth->x() - 50, m_pWidth->y() + 3);
        m_pOrient[0]->move(m_pWidthLabel->x() - 35, m_pWidthLabel->y() - 3);
        // R, H and V continue to the left of L in steps of 35, at 330, 295 and 260 in the same
        // example.
        for (int i = 1; i < 4; ++i)
            m_pOrient[i]->move(m_pOrient[i - 1]->x() - 35, m_pOrient[i - 1]->y());
    }
    // A changed size makes the grid lay out its own panes through its resizeEvent.
    m_pGrid->setGeometry(m_rcGrid);
}

void CImageViewForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    LayoutBand();
}

void CImageViewForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(224, 224, 224));
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect covers one pixel more than the rectangle's size, so it is
    // shrunk to keep the right and bottom lines inside.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!m_rcBand.isEmpty())
        p.drawRect(m_rcBand.adjusted(0, 0, -1, -1));
}

// The form keeps no focus of its own; it hands it to the grid, where the keyboard commands are
// handled.
void CImageViewForm::focusInEvent(QFocusEvent*)
{
    m_pGrid->setFocus();
}

// Sees the keys of the form and of each control passed to place. Keys the grid leaves unhandled
// climb to the form and arrive here too.
bool CImageViewForm::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(e)->key()) {
        // Swallowed before the control sees them, so Enter in a size field or on a button does
        // nothing more.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        case Qt::Key_F11:
            m_pGrid->ToggleActivePaneView();
            return true;
        case Qt::Key_Escape:
        case Qt::Key_Space:
            // They reach their control first; what comes back up to the form goes no further.
            if (watched == this) {
                // Qt passes an ignored key on to the parent widget even when a filter returned
                // true, so the event must be accepted as well.
                e->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}
