/*
 * Keeps the captured pictures of the review dialog as records, lists them with thumbnails and
 * turns clicks into new settings of the selected record. A registered picture is copied into a
 * record, listed and selected, and the selection handler then sets the marks and repaints the
 * viewer. The list row is the index into m_Records and, in engine mode, into m_FilePaths, so these
 * change together; thumbnails are found by the index stored in the record. Turns, mirrors and
 * groups change settings and leave the gray samples alone. In engine mode a fetch of the selected
 * record can process it again.
 */
#include "CTwainImageManagement.h"

#include "BitmapFilters.h"
#include "CRawViewer.h"
#include "IniFile.h"
#include "LogFile.h"
#include "Paths.h"
#include "Planaris2D.h"
#include "ReviewPictures.h"
#include "ToothChart.h"

#include <QComboBox>
#include <QDateTime>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>

#include <cstring>

// Shared by all dialogs of the process, so the numbers in the labels run on when a new dialog is
// opened.
int CTwainImageManagement::s_nImageCounter = 0;
int CTwainImageManagement::s_nCheckStepMs = 100;

namespace {

// Dialog units of the template's font to pixels.
QRect Du(int x, int y, int w, int h)
{
    // Integer arithmetic that drops fractions: Du(411, 75, 44, 20) gives x 719, y 140, width 77
    // and height 37.
    return QRect(x * 7 / 4, y * 15 / 8, w * 7 / 4, h * 15 / 8);
}

void SetPictures(CBitmapButtonGp* b, const QString& text)
{
    // The pictures are drawn for the size the button has now, so its geometry must be set before
    // this call.
    const QSize s = b->size();
    b->m_pNormal = std::make_unique<QImage>(CommandPicture(text, s, ButtonState::Normal));
    b->m_pSelected = std::make_unique<QImage>(CommandPicture(text, s, ButtonState::Pressed));
    b->m_pFocus = std::make_unique<QImage>(CommandPicture(text, s, ButtonState::Focused));
    b->m_pHover = std::make_unique<QImage>(CommandPicture(text, s, ButtonState::Hover));
    b->m_pDisabled = std::make_unique<QImage>(CommandPicture(text, s, ButtonState::Disabled));
}

void SetMark(CBitmapButtonGp* b, bool marked)
{
    // Null is accepted because no tooth button may be marked yet; an unchanged mark costs no
    // repaint.
    if (b && b->m_bToggled != marked) {
        b->m_bToggled = marked;
        b->update();
    }
}

// The list's icon: the thumbnail over opaque black.
QIcon IconOf(const QImage& thumbnail)
{
    // The thumbnail is transparent where the picture does not reach, so it is laid over black to
    // give the icon a fixed background.
    QImage over(thumbnail.size(), QImage::Format_ARGB32);
    over.fill(Qt::black);
    QPainter p(&over);
    p.drawImage(0, 0, thumbnail);
    p.end();
    return QIcon(QPixmap::fromImage(over));
}

} // namespace

CTwainImageManagement::CTwainImageManagement(QWidget* parent) : QDialog(parent)
{
    // Object names are the decimal control ids throughout; Control() finds a widget by nothing
    // else, so a control without its name cannot be looked up.
    setObjectName(QString::number(IDD_TWAIN_IMAGE_MANAGEMENT));
    setWindowTitle(QStringLiteral("Twain Image Management"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    setModal(false);
    resize(Du(0, 0, 562, 390).size());

    // The text goes into the accessible name, from which OnInitDialog later draws the picture of
    // the adjustment labels.
    auto label = [this](int id, const QString& text, QRect r) {
        auto* f = new CImageFrame(this);
        f->setObjectName(QString::number(id));
        f->setGeometry(r);
        f->setAccessibleName(text);
        return f;
    };
    auto button = [this](int id, const QString& text, QRect r) {
        auto* b = new CBitmapButtonGp(this);
        b->setObjectName(QString::number(id));
        b->setText(text);
        b->setGeometry(r);
        return b;
    };
    auto check = [this](int id, const QString& text, QRect r) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::number(id));
        b->setText(text);
        b->setCheckable(true);
        b->setGeometry(r);
        return b;
    };
    auto combo = [this](int id, QRect r) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::number(id));
        // The rectangles passed in are taller than a closed combo box, so the height is capped: 30
        // units become 56 pixels and then 26.
        c->setGeometry(r.x(), r.y(), r.width(), std::min(r.height(), 26));
        return c;
    };
    auto scroll = [this](int id, QRect r) {
        auto* s = new QScrollBar(Qt::Horizontal, this);
        s->setObjectName(QString::number(id));
        s->setGeometry(r);
        s->setSingleStep(1);
        s->setPageStep(10);
        return s;
    };

    label(IDC_TWAIN_LOGO, QStringLiteral("Logo"), Du(8, 0, 97, 28));
    m_pChartFrame = label(IDC_TWAIN_CHART_FRAME, QStringLiteral("Static"), Du(146, 0, 260, 73));
    m_pChartFrame->hide();

    m_pList = new QListWidget(this);
    m_pList->setObjectName(QString::number(IDC_TWAIN_LIST));
    m_pList->setGeometry(Du(7, 76, 102, 307));
    m_pList->setViewMode(QListView::IconMode);
    m_pList->setIconSize(QSize(120, 120));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setMovement(QListView::Static);
    m_pList->setResizeMode(QListView::Adjust);
    m_pList->setWrapping(true);
    // This also fires when code changes the selection, which is how a newly added record gets its
    // marks and its first paint in the viewer.
    connect(m_pList, &QListWidget::itemSelectionChanged, this, &CTwainImageManagement::OnLvnItemchangedList);

    m_pViewer = new CRawViewer(this, this);
    m_pViewer->setObjectName(QString::number(IDC_TWAIN_VIEW));
    m_pViewer->setGeometry(Du(113, 75, 293, 308));
    m_pViewer->m_crBackground = 0xFF102040;

    // One row per command button; the loop below creates the button and connects its click to the
    // handler of the same row.
    const struct {
        int id;
        const char* text;
        QRect r;
        void (CTwainImageManagement::*handler)();
    } commands[] = {
        {IDC_TWAIN_DELETE, "Delete", Du(411, 75, 44, 20), &CTwainImageManagement::OnBnClickedDelete},
        {IDC_TWAIN_SAVE, "Save and Exit", Du(460, 75, 94, 20), &CTwainImageManagement::OnBnClickedButtonSave},
        {IDC_TWAIN_CCW, "CCW90", Du(411, 97, 35, 30), &CTwainImageManagement::OnBnClickedButtonCcw},
        {IDC_TWAIN_CW, "CW90", Du(447, 97, 35, 30), &CTwainImageManagement::OnBnClickedButtonCw},
        {IDC_TWAIN_HFLIP, "H.Flip", Du(483, 97, 35, 30), &CTwainImageManagement::OnBnClickedButtonHFlip},
        {IDC_TWAIN_VFLIP, "V.Flip", Du(519, 97, 35, 30), &CTwainImageManagement::OnBnClickedButtonVFlip},
        {IDC_TWAIN_ORIGINAL, "Original Image", Du(411, 339, 71, 20), &CTwainImageManagement::OnBnClickedOriginalImage},
        {IDC_TWAIN_DEFAULT_PARAM, "Default Param", Du(483, 339, 71, 20), &CTwainImageManagement::OnBnClickedDefaultParam},
        {IDC_TWAIN_SAVE_INFO, "Save capture info.", Du(411, 363, 143, 20),
         &CTwainImageManagement::OnBnClickedSaveCaptureInfo},
    };
    for (const auto& c : commands) {
        CBitmapButtonGp* b = button(c.id, QString::fromLatin1(c.text), c.r);
        connect(b, &QAbstractButton::clicked, this, c.handler);
    }
    // Nothing is selected yet; OnLvnItemchangedList switches the button with the selection from
    // here on.
    Button(IDC_TWAIN_DELETE)->setEnabled(false);
    Button(IDC_TWAIN_ORIGINAL)->hide();
    Button(IDC_TWAIN_DEFAULT_PARAM)->hide();

    label(IDC_TWAIN_SHARPEN_LABEL, QStringLiteral("Sharpen"), Du(412, 139, 31, 8));
    m_pSharpen = combo(IDC_TWAIN_SHARPEN, Du(411, 151, 61, 30));
    // The activated signal comes from a choice by the user, not from an index set by code, so
    // filling the box does not run the handler.
    connect(m_pSharpen, &QComboBox::activated, this, &CTwainImageManagement::OnCbnSelchangeSharpen);
    const int localX[3] = {413, 463, 514};
    const int localIds[3] = {IDC_TWAIN_PERIO, IDC_TWAIN_ENDO, IDC_TWAIN_DEJ};
    const int levelIds[3] = {IDC_TWAIN_PERIO_LEVEL, IDC_TWAIN_ENDO_LEVEL, IDC_TWAIN_DEJ_LEVEL};
    const char* localText[3] = {"Perio", "Endo", "DEJ"};
    void (CTwainImageManagement::*localHandlers[3])() = {&CTwainImageManagement::OnBnClickedPerio,
                                                          &CTwainImageManagement::OnBnClickedEndo,
                                                          &CTwainImageManagement::OnBnClickedDej};
    void (CTwainImageManagement::*levelHandlers[3])() = {&CTwainImageManagement::OnCbnSelchangePerio,
                                                          &CTwainImageManagement::OnCbnSelchangeEndo,
                                                          &CTwainImageManagement::OnCbnSelchangeDej};
    for (int i = 0; i < 3; ++i) {
        m_pLocal[i] = check(localIds[i], QString::fromLatin1(localText[i]), Du(localX[i], 172, 40, 13));
        connect(m_pLocal[i], &QAbstractButton::clicked, this, localHandlers[i]);
        m_pLevel[i] = combo(levelIds[i], Du(localX[i], 189, 40, 30));
        connect(m_pLevel[i], &QComboBox::activated, this, levelHandlers[i]);
    }
    label(IDC_TWAIN_BRIGHTNESS_LABEL, QStringLiteral("Brightness"), Du(414, 237, 33, 8));
    label(IDC_TWAIN_CONTRAST_LABEL, QStringLiteral("Contrast"), Du(414, 260, 33, 8));
    label(IDC_TWAIN_GAMMA_LABEL, QStringLiteral("Gamma"), Du(414, 284, 33, 8));
    label(IDC_TWAIN_SHARPEN_SCROLL_LABEL, QStringLiteral("Sharpen"), Du(414, 303, 33, 8));
    const int scrollIds[4] = {IDC_TWAIN_BRIGHTNESS, IDC_TWAIN_CONTRAST, IDC_TWAIN_GAMMA, IDC_TWAIN_SHARPEN_SCROLL};
    const int scrollY[4] = {236, 259, 281, 303};
    for (int i = 0; i < 4; ++i) {
        m_pScroll[i] = scroll(scrollIds[i], Du(453, scrollY[i], 101, 11));
        const int id = scrollIds[i];
        // Unlike the combo boxes, a scroll bar also reports values set by code, unless its signals
        // are blocked. The id is captured by value because it ends with this loop pass.
        connect(m_pScroll[i], &QScrollBar::valueChanged, this, [this, id] { OnHScroll(id); });
    }
    const int colourIds[5] = {IDC_TWAIN_INVERT, IDC_TWAIN_BLUE1, IDC_TWAIN_BLUE2, IDC_TWAIN_COLOR1, IDC_TWAIN_COLOR2};
    const char* colourText[5] = {"Invert", "Blue1", "Blue2", "Color1", "Color2"};
    const QRect colourRects[5] = {Du(413, 298, 43, 13), Du(413, 318, 34, 13), Du(450, 318, 34, 13),
                                  Du(487, 318, 34, 13), Du(524, 318, 34, 13)};
    void (CTwainImageManagement::*colourHandlers[5])() = {
        &CTwainImageManagement::OnBnClickedInvert, &CTwainImageManagement::OnBnClickedBlue1,
        &CTwainImageManagement::OnBnClickedBlue2, &CTwainImageManagement::OnBnClickedColor1,
        &CTwainImageManagement::OnBnClickedColor2};
    for (int i = 0; i < 5; ++i) {
        m_pColour[i] = check(colourIds[i], QString::fromLatin1(colourText[i]), colourRects[i]);
        connect(m_pColour[i], &QAbstractButton::clicked, this, colourHandlers[i]);
    }

    // All buttons of the larger FDI chart are created at once, so no entry of m_ToothButtons stays
    // unset; those past the group chart are hidden until OnInitDialog shows them. The id is the
    // first tooth id plus the index, which OnBnClickedCapturegroup turns back into the index.
    for (int i = 0; i < kToothCount; ++i) {
        auto* b = new CBitmapButtonGp(this);
        const int id = IDC_TWAIN_TOOTH_FIRST + i;
        b->setObjectName(QString::number(id));
        b->setVisible(i < kToothGroupCount);
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnBnClickedCapturegroup(id); });
        m_ToothButtons[i] = b;
    }

    // The engine controls show in engine mode only.
    SetProcessingMode(0);
    // Must come last: it looks the controls up by id and uses the results without a null check.
    OnInitDialog();
}

CTwainImageManagement::~CTwainImageManagement()
{
    WriteLog(QStringLiteral("~CTwainImageManagement : 1"));
    DestroyImageProcessor();
    WriteLog(QStringLiteral("~CTwainImageManagement : 2"));
    // The confirmation wait reaches the dialog only through posted calls, dropped once it is gone; still, it is
    // stopped and joined here so that nothing of this save outlives the dialog.
    m_checkJob.Cancel();
    m_checkJob.Wait(5000);
}

// Second half of the construction: reads the settings file, draws the pictures of the controls and
// fixes the start size. The chart kind comes first, because the group count, the button layout and
// the visible controls all depend on it.
void CTwainImageManagement::OnInitDialog()
{
    const QString ini = InfoIni();
    // Without the entry the value is 0, which selects the tooth group chart; any other number
    // selects the single-tooth FDI chart.
    m_nFdiUi = GetPrivateProfileInt(QStringLiteral("Setting"), QStringLiteral("FDI_UI"), 0, ini);
    m_nGroupCount = m_nFdiUi ? kToothCount : kToothGroupCount;
    const struct {
        int id;
        const char* text;
    } pictures[] = {{IDC_TWAIN_CW, "CW90"},           {IDC_TWAIN_CCW, "CCW90"},
                    {IDC_TWAIN_HFLIP, "H.Flip"},      {IDC_TWAIN_VFLIP, "V.Flip"},
                    {IDC_TWAIN_SAVE, "Save and Exit"}, {IDC_TWAIN_DELETE, "Delete"},
                    {IDC_TWAIN_SAVE_INFO, "Save capture info."}, {IDC_TWAIN_ORIGINAL, "Original Image"},
                    {IDC_TWAIN_DEFAULT_PARAM, "Default Param"}};
    for (const auto& p : pictures)
        SetPictures(Button(p.id), QString::fromLatin1(p.text));
    // Needs m_nGroupCount and the chart frame's position, both set by now.
    LayoutToothGroupButtons();
    GetTwainSpacing(m_strSpacing);
    for (const int id : {IDC_TWAIN_SHARPEN_LABEL, IDC_TWAIN_BRIGHTNESS_LABEL, IDC_TWAIN_CONTRAST_LABEL,
                         IDC_TWAIN_GAMMA_LABEL, IDC_TWAIN_SHARPEN_SCROLL_LABEL}) {
        auto* f = static_cast<CImageFrame*>(Control(id));
        f->m_pImage = std::make_unique<QImage>(LabelPicture(f->accessibleName(), f->size()));
    }
    auto* logo = static_cast<CImageFrame*>(Control(IDC_TWAIN_LOGO));
    logo->m_pImage = std::make_unique<QImage>(LogoPicture(logo->size()));
    m_pChartFrame->m_pImage = std::make_unique<QImage>(ChartPicture(m_nFdiUi != 0, ButtonState::Normal));
    // A positive start width also switches on the layout in resizeEvent, which leaves the controls
    // alone until then. The present size is the smallest allowed, since the controls are placed
    // for it.
    m_nInitWidth = m_nPrevWidth = width();
    m_nInitHeight = m_nPrevHeight = height();
    setMinimumSize(m_nInitWidth, m_nInitHeight);
    // One entry per group, Rotate0, Rotate1 and so on, in quarter turns clockwise; a missing entry
    // means no turn. RegisterImage and OnBnClickedCapturegroup copy the value into the record.
    for (int i = 0; i < m_nGroupCount; ++i)
        m_GroupRotation[i] = GetPrivateProfileInt(QStringLiteral("Capture Info"), QStringLiteral("Rotate%1").arg(i), 0, ini);
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InitProcessingControls();
    // Runs after InitProcessingControls, so that the state given here to the adjustment controls
    // is the one that stays.
    if (m_nFdiUi) {
        for (int i = kToothGroupCount; i < kToothCount; ++i)
            m_ToothButtons[i]->show();
        for (const int id : {IDC_TWAIN_BRIGHTNESS_LABEL, IDC_TWAIN_CONTRAST_LABEL, IDC_TWAIN_GAMMA_LABEL,
                             IDC_TWAIN_SHARPEN_SCROLL_LABEL, IDC_TWAIN_BRIGHTNESS, IDC_TWAIN_CONTRAST, IDC_TWAIN_GAMMA,
                             IDC_TWAIN_SHARPEN_SCROLL}) {
            Control(id)->setEnabled(true);
            Control(id)->show();
        }
    }
}

// Draws the whole chart once for each of the five button states and cuts every button's own piece
// out of it. Put side by side, the pieces look like one chart, so the cut and the button must use
// the same rectangle.
void CTwainImageManagement::LayoutToothGroupButtons()
{
    const bool fdi = m_nFdiUi != 0;
    const QImage states[5] = {ChartPicture(fdi, ButtonState::Normal), ChartPicture(fdi, ButtonState::Pressed),
                              ChartPicture(fdi, ButtonState::Focused), ChartPicture(fdi, ButtonState::Hover),
                              ChartPicture(fdi, ButtonState::Disabled)};
    // The tooth rectangles count from the chart's corner, while the buttons are children of the
    // dialog, hence the shift by the frame's position.
    const QPoint origin = m_pChartFrame->geometry().topLeft();
    for (int i = 0; i < m_nGroupCount; ++i) {
        const QRect r = fdi ? FdiToothRect(i) : ToothGroupRect(i);
        CBitmapButtonGp* b = m_ToothButtons[i];
        b->m_pNormal = std::make_unique<QImage>(states[0].copy(r).convertToFormat(QImage::Format_ARGB32));
        b->m_pSelected = std::make_unique<QImage>(states[1].copy(r).convertToFormat(QImage::Format_ARGB32));
        b->m_pFocus = std::make_unique<QImage>(states[2].copy(r).convertToFormat(QImage::Format_ARGB32));
        b->m_pHover = std::make_unique<QImage>(states[3].copy(r).convertToFormat(QImage::Format_ARGB32));
        b->m_pDisabled = std::make_unique<QImage>(states[4].copy(r).convertToFormat(QImage::Format_ARGB32));
        b->setGeometry(r.translated(origin));
    }
}

QWidget* CTwainImageManagement::Control(int id) const
{
    // Direct children only, so that a widget inside the list or the viewer cannot be taken for a
    // control. The result is null for an unknown id.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

CBitmapButtonGp* CTwainImageManagement::Button(int id) const
{
    // Null as well when the id belongs to a control of another class.
    return qobject_cast<CBitmapButtonGp*>(Control(id));
}

void CTwainImageManagement::WriteLog(const QString& text) const
{
    WriteLogFile(text, 2, m_strLogPath);
}

QString CTwainImageManagement::InfoIni()
{
    return tz::JoinPath(tz::ProgramFolder(), QStringLiteral("info_INTRA.ini"));
}

QString CTwainImageManagement::NextLabel()
{
    // The counter is padded to four digits, so 7 gives "[0007]"; a longer number such as 12345 is
    // kept whole.
    return QStringLiteral("[%1] %2")
        .arg(s_nImageCounter, 4, 10, QLatin1Char('0'))
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")));
}

void CTwainImageManagement::SetPatientInfo(const QString& chartNo, const QString& name, const QString& sex,
                                           const QString& age, const QString& saveFolder)
{
    m_strChartNo = chartNo;
    m_strName = name;
    m_strSex = sex;
    m_strAge = age;
    m_strSaveFolder = saveFolder;
    // The patient lines are drawn by the dialog's own paintEvent, so new data needs a repaint to
    // appear.
    update();
}

void CTwainImageManagement::SetLogPath(const QString& path)
{
    m_strLogPath = path;
    m_pViewer->SetLogPath(path);
}

// Gives the lowest selected row, or -1 when nothing is selected or the row has no record. Callers
// may use any result from 0 up as an index into m_Records.
int CTwainImageManagement::SelectedIndex() const
{
    int first = -1;
    for (const QListWidgetItem* item : m_pList->selectedItems()) {
        const int row = m_pList->row(item);
        if (first < 0 || row < first)
            first = row;
    }
    return first < int(m_Records.size()) ? first : -1;
}

// ---- images ----

void CTwainImageManagement::RegisterImage(const uint16_t* samples, int width, int height, const uint16_t* unprocessed,
                                          int unprocessedWidth, int unprocessedHeight)
{
    WriteLog(QStringLiteral("Twain : RegisterImage - Start"));
    // Both pictures are required; when either is missing or has an empty size, nothing is added
    // and no number is used up.
    if (!samples || width <= 0 || height <= 0 || !unprocessed || unprocessedWidth <= 0 || unprocessedHeight <= 0)
        return;
    auto record = std::make_unique<BitmapEx>(width, height, QImage::Format_Grayscale16);
    auto second = std::make_unique<QImage>(unprocessedWidth, unprocessedHeight, QImage::Format_Grayscale16);
    if (record->isNull() || second->isNull())
        return;
    for (int y = 0; y < height; ++y)
        std::memcpy(record->scanLine(y), samples + size_t(y) * size_t(width), size_t(width) * 2);
    for (int y = 0; y < unprocessedHeight; ++y)
        std::memcpy(second->scanLine(y), unprocessed + size_t(y) * size_t(unprocessedWidth),
                    size_t(unprocessedWidth) * 2);
    // The second picture is the one shown in engine mode; the record itself holds the samples for
    // the other mode.
    record->m_pSecond = std::move(second);
    // Read before AddRecord, because selecting the new record changes the marks on the tooth
    // buttons, from which this answer comes.
    const int group = GetSelectedCategory();
    record->m_nGroup = group;
    // With the group chart the picture starts with the turn set for its group; with the FDI chart
    // it starts with the current start values of the adjustments instead.
    if (!m_nFdiUi) {
        record->m_nRotation = m_GroupRotation[group];
    } else {
        record->m_nBrightness = m_nStartBrightness;
        record->m_nContrast = m_nStartContrast;
        record->m_nGamma = m_nStartGamma;
        record->m_nSharpen = m_nStartSharpen;
    }
    AddRecord(std::move(record), QString(), NextLabel());
    // The new image keeps the group it took its rotation from.
    if (!m_nFdiUi)
        ToggleButtongroup(group);
    WriteLog(QStringLiteral("Twain : RegisterImage - End"));
    // Counted after the label was made, so the first picture carries 0000.
    ++s_nImageCounter;
}

// Takes over the record and adds it to every parallel list. The record and its path must be stored
// before the item is selected, because the selection handler runs inside setCurrentItem and uses
// the row as an index into m_Records.
void CTwainImageManagement::AddRecord(std::unique_ptr<BitmapEx> record, const QString& filePath, const QString& label)
{
    const QImage thumbnail = MakeThumbnailPicture(MakeDisplayBitmap(*record));
    // The size before the push is the index the thumbnail is about to get.
    record->m_nImageListIndex = int(m_Thumbnails.size());
    m_Thumbnails.push_back(thumbnail);
    auto* item = new QListWidgetItem(IconOf(thumbnail), label);
    m_Records.push_back(std::move(record));
    // Paths are kept in engine mode alone, so this list can be shorter than m_Records and is
    // checked against its own size wherever it is read.
    if (IsEngineMode())
        m_FilePaths << filePath;
    m_pList->addItem(item);
    m_pList->scrollToItem(item);
    m_pList->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
}

// The picture a thumbnail starts from, without the record's turn, mirrors or adjustments;
// UpdateThumbnail adds those. In engine mode it is null while the record has no second picture.
QImage CTwainImageManagement::MakeDisplayBitmap(const BitmapEx& record) const
{
    if (IsEngineMode())
        return record.m_pSecond ? *record.m_pSecond : QImage();
    return GrayToDisplay(record);
}

// Builds the thumbnail anew from the record's picture instead of changing the old one, so that
// repeated adjustments do not add up. Null is ignored.
void CTwainImageManagement::UpdateThumbnail(BitmapEx* record)
{
    if (!record)
        return;
    WriteLog(QStringLiteral("Twain : UpdateThumbnail - Start"));
    QImage thumbnail = MakeThumbnailPicture(MakeDisplayBitmap(*record));
    // In engine mode GetSelectedImage hands the orientation to the engine, so turning the result
    // here would apply it twice. The thumbnail is square, so a quarter turn keeps its size.
    if (!IsEngineMode())
        RotateFlipByState(thumbnail, record->m_nHFlip, record->m_nVFlip, record->m_nRotation);
    if (m_nFdiUi) {
        AdjustBrightnessArgb(thumbnail, record->m_nBrightness);
        AdjustContrastArgb(thumbnail, record->m_nContrast);
        AdjustGammaArgb(thumbnail, record->m_nGamma);
    }
    // The stored index is not the list row: deleting a record moves the rows but leaves
    // m_Thumbnails as it is. Of three pictures with the first deleted, the one now in row 1 still
    // has index 2.
    const int index = record->m_nImageListIndex;
    if (index >= 0 && index < int(m_Thumbnails.size()))
        m_Thumbnails[size_t(index)] = thumbnail;
    // The item holds an icon of its own, so the row is found by comparing record pointers; a
    // record that was removed matches none and changes no icon.
    for (size_t n = 0; n < m_Records.size(); ++n)
        if (m_Records[n].get() == record)
            if (QListWidgetItem* item = m_pList->item(int(n)))
                item->setIcon(IconOf(thumbnail));
    m_pList->viewport()->update();
    WriteLog(QStringLiteral("Twain : UpdateThumbnail - End"));
}

// More than a lookup: in engine mode it loads the selected file, applies the settings and the
// orientation, and takes the result into the record. The viewer calls it on every paint, so it
// must not repaint the viewer itself, or the painting would never end. The pointer stays owned by
// the dialog.
BitmapEx* CTwainImageManagement::GetSelectedImage()
{
    WriteLog(QStringLiteral("Twain : GetSelectedImage - Start"));
    const int n = SelectedIndex();
    if (n < 0)
        return nullptr;
    BitmapEx* record = m_Records[size_t(n)].get();
    // Processing is skipped for a row without a path and for a file already noted as failed, which
    // keeps each repaint from trying a bad file again. The record is returned all the same, with
    // the picture it had before.
    if (IsEngineMode() && n < m_FilePaths.size() && !m_FailedFiles.contains(m_FilePaths[n]) &&
        LoadSelectedIntoProcessor(n)) {
        ApplyProcessorSettings();
        ApplyEngineOrientation(m_pEngine.get(), m_hProcessor, record->m_nHFlip, record->m_nVFlip, record->m_nRotation);
        // The thumbnail is renewed only when a new picture was really taken.
        if (TakeProcessedPicture(record))
            UpdateThumbnail(record);
    }
    WriteLog(QStringLiteral("Twain : GetSelectedImage - End"));
    return record;
}

// Brings buttons, scroll bars, viewer and tooth marks in line with the selected row. It runs on
// the list's signal, and DeleteSelectedImage calls it directly after working with signals blocked.
void CTwainImageManagement::OnLvnItemchangedList()
{
    WriteLog(QStringLiteral("Twain : OnLvnItemchangedList - Start"));
    // A file that failed is tried again once the user comes back to it.
    m_FailedFiles.clear();
    const int n = SelectedIndex();
    if (n < 0) {
        Button(IDC_TWAIN_DELETE)->setEnabled(false);
        m_pViewer->update();
        // The pointer is kept and just its mark is cleared; the next ToggleButtongroup clears it
        // again without harm and replaces it.
        if (!m_nFdiUi)
            SetMark(m_pMarked, false);
        return;
    }
    WriteLog(QStringLiteral("Twain : %1 is image selected").arg(n));
    Button(IDC_TWAIN_DELETE)->setEnabled(true);
    BitmapEx* record = m_Records[size_t(n)].get();
    if (m_nFdiUi)
        SetScrollPositions(record->m_nBrightness, record->m_nContrast, record->m_nGamma, record->m_nSharpen);
    m_pViewer->update();
    // With the FDI chart -1 asks for the marks to be redrawn from the record's teeth; passing a
    // tooth would add or remove it. With the group chart the record's own group is marked again.
    ToggleButtongroup(m_nFdiUi ? -1 : record->m_nGroup);
    WriteLog(QStringLiteral("Twain : OnLvnItemchangedList - End"));
}

void CTwainImageManagement::Rotate(int quarterTurns, const char* name)
{
    WriteLog(QStringLiteral("Twain : %1 - Start").arg(QLatin1String(name)));
    BitmapEx* record = GetSelectedImage();
    if (!record)
        return;
    // A turn to the left arrives as three to the right: from 1, 1 + 3 = 4 gives 0. A negative
    // start value from the settings file may stay negative, which RotateFlipByState accepts.
    record->m_nRotation = (record->m_nRotation + quarterTurns) % 4;
    // update() just schedules the paint, so the thumbnail below is made first. In engine mode the
    // new turn therefore reaches the picture with that later paint, which runs GetSelectedImage
    // and renews the thumbnail again.
    m_pViewer->update();
    UpdateThumbnail(record);
    WriteLog(QStringLiteral("Twain : %1 - End").arg(QLatin1String(name)));
}

void CTwainImageManagement::OnBnClickedButtonCw() { Rotate(1, "OnBnClickedButtonCw"); }
void CTwainImageManagement::OnBnClickedButtonCcw() { Rotate(3, "OnBnClickedButtonCcw"); }

void CTwainImageManagement::Mirror(bool vertical)
{
    const QLatin1String name(vertical ? "OnBnClickedButtonVFlip" : "OnBnClickedButtonHFlip");
    WriteLog(QStringLiteral("Twain : %1 - Start").arg(name));
    BitmapEx* record = GetSelectedImage();
    if (!record)
        return;
    // A reference, so that the change lands in the record; any value other than 0 counts as
    // mirrored and goes back to 0.
    int& flag = vertical ? record->m_nVFlip : record->m_nHFlip;
    flag = flag ? 0 : 1;
    SetMark(Button(vertical ? IDC_TWAIN_VFLIP : IDC_TWAIN_HFLIP), flag != 0);
    m_pViewer->update();
    UpdateThumbnail(record);
    WriteLog(QStringLiteral("Twain : %1 - End").arg(name));
}

void CTwainImageManagement::OnBnClickedButtonHFlip() { Mirror(false); }
void CTwainImageManagement::OnBnClickedButtonVFlip() { Mirror(true); }

void CTwainImageManagement::OnBnClickedDelete() { DeleteSelectedImage(); }

void CTwainImageManagement::DeleteSelectedImage()
{
    const int n = SelectedIndex();
    if (n < 0)
        return;
    {
        // Between taking the item and removing the record, rows and records do not match. With
        // signals blocked the selection handler cannot run in that gap and pick the wrong record.
        const QSignalBlocker block(m_pList);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete m_pList->takeItem(n);
        RemoveRecordAt(n);
        m_pList->clearSelection();
        m_pList->setCurrentItem(nullptr);
    }
    // Stands in for the blocked signals: nothing is selected now, so this disables Delete and
    // clears the viewer.
    OnLvnItemchangedList();
}

void CTwainImageManagement::RemoveRecordAt(int n)
{
    if (n < 0 || n >= int(m_Records.size()))
        return;
    // The record is moved aside, not destroyed, so a pointer to it obtained earlier stays valid.
    // The slot left empty is erased next, which moves later records up one row, as in the list.
    m_Removed.push_back(std::move(m_Records[size_t(n)]));
    m_Records.erase(m_Records.begin() + n);
    if (n < m_FilePaths.size())
        m_FilePaths.removeAt(n);
}

// ---- tooth chart ----

void CTwainImageManagement::OnBnClickedCapturegroup(int id)
{
    WriteLog(QStringLiteral("Twain : OnBnClickedCapturegroup - Start"));
    // Has to come before the rotation is looked up, since GetSelectedCategory reads the mark this
    // call sets. Without a selected picture the click changes nothing.
    ToggleButtongroup(id - IDC_TWAIN_TOOTH_FIRST);
    if (BitmapEx* record = GetSelectedImage()) {
        // Choosing a group sets the turn of that group and so replaces any turn made by hand.
        if (!m_nFdiUi)
            record->m_nRotation = m_GroupRotation[GetSelectedCategory()];
        m_pViewer->update();
        UpdateThumbnail(record);
    }
    WriteLog(QStringLiteral("Twain : OnBnClickedCapturegroup - End"));
}

// Does three jobs, chosen by chart and index. With the group chart it moves the single mark to the
// given group. With the FDI chart an index from 0 up adds the tooth to the selected record or
// takes it off again, and a negative one redraws all marks from the record. It returns at once
// when nothing is selected.
void CTwainImageManagement::ToggleButtongroup(int index)
{
    WriteLog(QStringLiteral("Twain : ToggleButtongroup - Start"));
    const int n = SelectedIndex();
    if (n < 0)
        return;
    BitmapEx* record = m_Records[size_t(n)].get();
    record->m_nGroup = index;
    const bool inRange = index >= 0 && index < m_nGroupCount;
    // The old mark goes before the new one is set, so at most one group is marked through this
    // pointer; an index outside the chart leaves none.
    if (!m_nFdiUi) {
        SetMark(m_pMarked, false);
        m_pMarked = inRange ? m_ToothButtons[index] : nullptr;
        SetMark(m_pMarked, true);
    } else if (index >= 0) {
        const QString tooth = QString::number(index);
        // Teeth are stored as decimal text. With "3" and "7" stored, a click on 3 leaves "7" and a
        // second click appends "3" again, now as the last one.
        if (record->m_Teeth.contains(tooth)) {
            record->m_Teeth.removeAll(tooth);
            if (inRange)
                SetMark(m_ToothButtons[index], false);
        } else if (inRange) {
            SetMark(m_ToothButtons[index], true);
            record->m_Teeth << tooth;
        }
    } else {
        // All marks are cleared first, because they may still show the teeth of the picture
        // selected before.
        for (int i = 0; i < m_nGroupCount; ++i)
            SetMark(m_ToothButtons[i], false);
        for (const QString& t : record->m_Teeth) {
            const int i = t.toInt();
            if (i >= 0 && i < m_nGroupCount)
                SetMark(m_ToothButtons[i], true);
        }
        // The tooth added last stands for the group: "3" then "7" gives 7, and no teeth give -1.
        // This replaces the negative index stored above.
        record->m_nGroup = record->m_Teeth.isEmpty() ? -1 : record->m_Teeth.last().toInt();
    }
    WriteLog(QStringLiteral("Twain : ToggleButtongroup - End"));
}

int CTwainImageManagement::GetSelectedCategory()
{
    WriteLog(QStringLiteral("Twain : GetSelectedCategory - Start"));
    // The answer comes from the marks on the buttons, not from the record; with several teeth
    // marked the lowest index wins.
    for (int i = 0; i < m_nGroupCount; ++i)
        if (m_ToothButtons[i]->m_bToggled)
            return i;
    WriteLog(QStringLiteral("Twain : GetSelectedCategory - End"));
    // No mark counts as group 0, so the result can be used as an index into m_GroupRotation
    // without a test.
    return 0;
}

// ---- window ----

void CTwainImageManagement::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole background is painted on each pass; without a chart number it stays plain black.
    p.fillRect(rect(), Qt::black);
    if (m_strChartNo.isEmpty())
        return;
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    const QString text = QStringLiteral("%1\n%2 (%3, %4)").arg(m_strChartNo, m_strName, m_strSex, m_strAge);
    p.drawText(QRect(25, 82, width() - 25, 60), Qt::AlignLeft | Qt::AlignTop, text);
}

// Shifts and stretches controls by the change since the last call, not from fixed positions, so
// the remembered size must match the present layout exactly.
void CTwainImageManagement::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_nInitWidth <= 0)
        return;
    // Sizes below the start size are treated as the start size, so the controls never shrink past
    // their first layout.
    const int cx = std::max(event->size().width(), m_nInitWidth);
    const int cy = std::max(event->size().height(), m_nInitHeight);
    // Old minus new, so growth is negative: from 983 to 1083 wide dx is -100, and subtracting it
    // widens the viewer and moves the buttons right by 100.
    const int dx = m_nPrevWidth - cx;
    const int dy = m_nPrevHeight - cy;
    if (dx == 0 && dy == 0)
        return;
    m_pList->resize(m_pList->width(), m_pList->height() - dy);
    m_pViewer->resize(m_pViewer->width() - dx, m_pViewer->height() - dy);
    for (const int id : {IDC_TWAIN_SAVE, IDC_TWAIN_DELETE, IDC_TWAIN_CW, IDC_TWAIN_CCW, IDC_TWAIN_HFLIP, IDC_TWAIN_VFLIP}) {
        QWidget* w = Control(id);
        w->move(w->x() - dx, w->y());
    }
    // The limited size is stored, not the one of the event, because the controls were moved for
    // the limited one.
    m_nPrevWidth = cx;
    m_nPrevHeight = cy;
    update();
}

// QDialog calls this for the Escape key too, so every such way out also releases the image
// processor.
void CTwainImageManagement::reject()
{
    OnCancel();
}

void CTwainImageManagement::OnCancel()
{
    // The base class is named on purpose: a plain reject() would come back here through the
    // override and never end.
    QDialog::reject();
    // Released after the dialog has been hidden. The destructor calls this again, so it has to
    // cope with a processor that is already gone.
    DestroyImageProcessor();
}
