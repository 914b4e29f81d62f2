/*
 * Builds a row of toolbar buttons from settings in the main ini file and rearranges it between a
 * full row and a compact strip. The constructor calls OnInitDialog, which creates the controls,
 * reads the settings and then runs the layout, text, font, icon and menu steps in that order. The
 * controls sit in a map keyed by id, and the layout places them one after another from the slot of
 * the CT button. Clicks arrive in OnButtonClicked, which opens a menu or passes the id to
 * OnCommand. UpdateButtonsForView switches between the two arrangements, and the progress methods
 * may be called from worker threads.
 */
#include "CToolbarDlg.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CViriVedozaView.h"
#include "HistogramDlg.h"
#include "IniFile.h"
#include "ToolbarAcquisition.h"
#include "ToolbarMenus.h"
#include "WindowMessage.h"

#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>

// Q_INIT_RESOURCE must not be used inside a namespace, so this wrapper has to stay at global
// scope, above the anonymous one.
static void InitToolbarResources() { Q_INIT_RESOURCE(toolbar); }

namespace {

// 53 pixels is what Dlu makes of the template's 35 unit button width (52.5 rounded up), so relaid
// buttons keep their created width.
constexpr int kSlotWidth = 53;
constexpr int kViewerWidth = 63;
constexpr int kGap = 2;
constexpr int kColumnHeight = 53;
constexpr int kViewerIds[5] = {kTbViewer0, kTbViewer1, kTbViewer2, kTbViewer3, kTbViewer4};
constexpr int kModeIds[6] = {kTbSelect, kTbAdjust, kTbZoom, kTbMove, kTbDraw, kTbMeasure};
constexpr int kCaptureIds[10] = {kTbCT,  kTbCTEnhanced, kTbPano, kTbPanoMulti, kTbPenwick,
                                 kTbCeph, kTbModel,     kTbTmj,  kTbXzor,      kTbCamera};

// Shared by all toolbars. A negative value means no language was set, and ApplyFonts then asks the
// system; a new value shows up at the next ApplyFonts.
int s_primaryLanguage = -1;

// Dialog units of "MS Shell Dlg 8" in pixels.
QRect Dlu(int x, int y, int w, int h)
{
    // The four values are rounded separately: Dlu(5, 2, 35, 32) gives x 8, y 3, width 53 and
    // height 52, which is the first slot of the row.
    return QRect(qRound(x * 1.5), qRound(y * 1.625), qRound(w * 1.5), qRound(h * 1.625));
}

// The leading decimal number of a text, as the C runtime reads it ("3 viewers" 3, "x" 0).
int LeadingInt(const QString& text)
{
    // Leading spaces and one sign are skipped, then digits are gathered up to the first other
    // character. Empty text or a lone sign gives 0, and "-3" gives -3, so callers must deal with
    // negative counts.
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    long long v = 0;
    for (; i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        v = v * 10 + (text[i].unicode() - '0');
        if (v > 1000000000LL)
            break;
    }
    return int(negative ? -v : v);
}

QString Ini(const QString& section, const QString& key, const QString& def)
{
    return GetPrivateProfileString(section, key, def, GetMainIniPath());
}

int IniInt(const QString& section, const QString& key, int def)
{
    return GetPrivateProfileInt(section, key, def, GetMainIniPath());
}

// Resource 184, for example, becomes ":/tz/toolbar/184.png"; InitToolbarResources must have run
// before such a path is loaded.
QString IconPath(int resource) { return QStringLiteral(":/tz/toolbar/%1.png").arg(resource); }

// The language pack's index; English (the packs' fallback) before one is chosen.
int LanguagePack()
{
    const int i = GetSelectedLanguagePack();
    return i >= 0 ? i : 2;
}

} // namespace

// The resources are registered first because OnInitDialog loads the logo and icons from them. The
// size must also be set before that call, since OnInitDialog stores it as the full-row size: 712
// by 37 units, or 1068 by 60 pixels.
CToolbarDlg::CToolbarDlg(QWidget* parent) : QWidget(parent)
{
    InitToolbarResources();
    setObjectName(QStringLiteral("ToolbarDlg"));
    setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
    resize(Dlu(0, 0, 712, 37).size());
    OnInitDialog();
}

CToolbarDlg::~CToolbarDlg()
{
    CloseDSM();
    // The map holds the timer ids, so the timers are stopped before it is cleared.
    for (const auto& t : m_timers)
        killTimer(t.second);
    m_timers.clear();
    delete m_pHistogram;
    m_pHistogram = nullptr;
}

// Static, so it can be called before a toolbar exists; the constructor then already picks its
// fonts by this language.
void CToolbarDlg::SetInterfacePrimaryLanguage(int primaryLanguageId) { s_primaryLanguage = primaryLanguageId; }
// Null as long as no grid is set, which is a normal state here: the layout falls back to the ini
// values and the camera menu is left out.
CViriVedozaView* CToolbarDlg::View() const { return m_pGrid ? m_pGrid->View() : nullptr; }
IViewerBrowser* CToolbarDlg::Browser() const { return m_pGrid ? m_pGrid->Browser() : nullptr; }
void CToolbarDlg::SetAcquisition(std::unique_ptr<IToolbarAcquisition> a) { m_pAcquisition = std::move(a); }

// Finds the model by a case-sensitive substring search in which the first hit wins. Longer names
// must stand before the names they contain: "KALSEN-C" gives 1, but would give 2 if "KALSEN" came
// first. The result selects the cases in LayoutRow and ApplyIcons, so a new index needs a case in
// both; -1 means no known model.
int CToolbarDlg::ModelIndexFor(const QString& mode)
{
    static const struct {
        const char* text;
        int index;
    } table[] = {{"FALMERO", 0},  {"KALSEN-C", 1},   {"KALSEN", 2}, {"TMJ", 3},      {"BREVON-C", 4}, {"BREVON", 5},
                 {"V-LUMA_S", 7}, {"V-LUMA_ALL", 6}, {"V-LUMA", 8}, {"ARC-Z_S", 10}, {"ARC-Z_ALL", 9}, {"ARC-Z", 11}};
    for (const auto& e : table)
        if (mode.contains(QLatin1String(e.text)))
            return e.index;
    return -1;
}

int CToolbarDlg::DrawMenuResource(int languageIndex) { return ToolbarDrawMenuResource(languageIndex); }
int CToolbarDlg::MeasureMenuResource(int languageIndex) { return ToolbarMeasureMenuResource(languageIndex); }

// Null for an unknown id. Much of the layout code uses the result unchecked, so a control has to
// be registered by CreateControls before its id is used there.
QWidget* CToolbarDlg::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Also null for an id whose control is not a tool button, such as a separator or the logo.
QToolButton* CToolbarDlg::Button(int id) const { return qobject_cast<QToolButton*>(Control(id)); }

// ---------------------------------------------------------------------------------------------------------------
// Controls

QToolButton* CToolbarDlg::AddButton(int id, const QString& text)
{
    auto* b = new QToolButton(this);
    b->setObjectName(QString::number(id));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(32, 32));
    b->setFocusPolicy(Qt::TabFocus);
    // The toolbar sees the button's events before the button does, through its own eventFilter.
    b->installEventFilter(this);
    // The id is captured by value, so one handler serves all the buttons. Only a real click or
    // click() emits this signal; setChecked does not, so the pressed flags can be changed without
    // running a command.
    connect(b, &QToolButton::clicked, this, [this, id] { OnButtonClicked(id); });
    m_controls[id] = b;
    return b;
}

void CToolbarDlg::AddSeparator(int id)
{
    auto* f = new QFrame(this);
    f->setObjectName(QString::number(id));
    f->setFrameShape(QFrame::VLine);
    f->setFrameShadow(QFrame::Sunken);
    f->setLineWidth(1);
    m_controls[id] = f;
}

void CToolbarDlg::CreateControls()
{
    // A second OnInitDialog must not create the controls again: the map would point to the new
    // ones while the old ones stayed on the toolbar as children.
    if (!m_controls.empty())
        return;
    setStyleSheet(QStringLiteral(
        "QToolButton { background-color: rgb(224,224,224); border: 1px solid rgb(190,186,172); border-radius: 3px;"
        " padding: 0px; }"
        "QToolButton:hover { border-color: rgb(80,120,180); background-color: rgb(232,236,242); }"
        "QToolButton:focus { border-color: rgb(80,120,180); }"
        "QToolButton:checked, QToolButton:pressed { background-color: rgb(196,206,222);"
        " border: 1px solid rgb(60,90,140); }"));
    // The template: every button 35 by 32 units in one row; the row layout moves the ones it shows.
    const struct {
        int id;
        const char16_t* text;
    } buttons[] = {{kTbCT, u"CT"},        {kTbCTEnhanced, u"CT-Enhanced"}, {kTbPano, u"PANO"},
                   {kTbPanoMulti, u"PANO"}, {kTbPenwick, u"Penwick"},       {kTbCeph, u"CEP"},
                   {kTbModel, u"MODEL"},  {kTbTmj, u"TMJ"},                {kTbXzor, u"X-ZOR"},
                   {kTbCamera, u"CAMERA"}, {kTbViewer0, u"3D뷰"},          {kTbViewer1, u"3D뷰"},
                   {kTbViewer2, u"3D뷰"},  {kTbViewer3, u"3D뷰"},          {kTbViewer4, u"3D뷰"},
                   {kTbLayout, u"화면모드"}, {kTbCompare, u"비교모드"},     {kTbSelect, u"선택"},
                   {kTbAdjust, u"영상 조정"}, {kTbReset, u"초기화"},        {kTbZoom, u"확대"},
                   {kTbMove, u"이동"},     {kTbDraw, u"그리기"},           {kTbMeasure, u"측정"},
                   {kTbHelp, u"Help"},     {kTbExit, u"Exit"}};
    // The step of 37 units is the button width plus 2. Most of these positions are replaced by
    // LayoutRow, but that of the CT button matters: OnInitDialog takes it as the first slot.
    int x = 5;
    for (const auto& b : buttons) {
        QToolButton* button = AddButton(b.id, QString::fromUtf16(b.text));
        button->setGeometry(Dlu(x, 2, 35, 32));
        x += 37;
    }
    // Only these six can stay pressed; the other buttons just send their command or open a menu.
    for (int id : kModeIds)
        Button(id)->setCheckable(true);
    AddSeparator(kTbSep1);
    AddSeparator(kTbSep2);
    AddSeparator(kTbSep3);

    m_pLogo = new QLabel(this);
    m_pLogo->setObjectName(QString::number(kTbLogo));
    m_pLogo->setAlignment(Qt::AlignCenter);
    m_pLogo->setGeometry(Dlu(604, 7, 101, 25));
    m_controls[kTbLogo] = m_pLogo;

    m_pProgressText = new QLabel(this);
    m_pProgressText->setObjectName(QString::number(kTbProgressText));
    m_pProgressText->setGeometry(Dlu(570, 4, 31, 11));
    m_pProgressText->hide();
    m_controls[kTbProgressText] = m_pProgressText;

    m_pProgress = new QProgressBar(this);
    m_pProgress->setObjectName(QString::number(kTbProgress));
    m_pProgress->setGeometry(Dlu(570, 21, 31, 12));
    m_pProgress->setTextVisible(false);
    m_pProgress->hide();
    m_controls[kTbProgress] = m_pProgress;

    // The toolbar filters its own events too, so eventFilter must tell them apart from those of
    // the buttons by the watched object.
    installEventFilter(this);
}

void CToolbarDlg::ReadOptionalKeys()
{
    // Read at start and again whenever the full row returns, so a changed value takes effect then.
    // It must run before LayoutRow, ApplyTexts, ApplyFonts and ApplyIcons, which test these flags.
    const QString L = QStringLiteral("LOCAL");
    m_bPanoMultiKey = IniInt(L, QStringLiteral("PANO_MULTI_LAYER"), 0) != 0;
    m_bModelScanKey = IniInt(L, QStringLiteral("MODEL_SCAN"), 0) != 0;
    m_bPenwickKey = IniInt(L, QStringLiteral("Penwick"), 0) != 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Initialisation

bool CToolbarDlg::OnInitDialog()
{
    // The order of the steps matters. The controls must exist before anything is placed or shown,
    // the mode and option flags must be known before the row is laid out, and the logo comes last
    // because its visibility depends on where LayoutRow has put the Help button.
    CreateControls();
    m_bCompact = false;
    const QString L = QStringLiteral("LOCAL");
    m_strMode = Ini(L, QString::fromLatin1(kModeKey), QString()).left(256);
    m_strSubMode = Ini(L, QStringLiteral("SUB_MODE(INTRA_ORAL,CAMERA)"), QString()).left(256);
    m_bIntraOral = m_strSubMode.contains(QLatin1String("INTRA_ORAL"));
    m_bCamera = m_strSubMode.contains(QLatin1String("CAMERA"));
    ReadOptionalKeys();
    m_bCtEnhancedKey = IniInt(L, QStringLiteral("CT_ENHANCED"), 0) != 0;
    // Needs both the key and device mode 1. Unlike the optional keys above, this is evaluated only
    // here, so a change needs a new initialisation.
    m_bCtEnhancedShown = m_bCtEnhancedKey && GetDeviceMode(GetMainIniPath()) == 1;
    Control(kTbCTEnhanced)->setVisible(m_bCtEnhancedShown);
    m_nModel = ModelIndexFor(m_strMode);
    // Must be taken before LayoutRow. The CT button serves as the anchor of the row even for
    // models that hide it.
    m_rcFirstSlot = Control(kTbCT)->geometry();

    // The clinic logo.
    const QString logo = Ini(QStringLiteral("SETTING"), QStringLiteral("NewLogo"), QStringLiteral("0"));
    // Any value other than "0", "2" and "3" keeps 218. A missing key reads as "0" and so gives
    // 157.
    int bitmap = 218;
    if (logo == QLatin1String("0"))
        bitmap = 157;
    else if (logo == QLatin1String("2"))
        bitmap = 220;
    else if (logo == QLatin1String("3"))
        bitmap = 239;
    m_pLogo->setPixmap(QPixmap(QStringLiteral(":/tz/toolbar/logo_%1.png").arg(bitmap)));
    m_pLogo->setProperty("bitmap", bitmap);

    // The outside 3D viewers as the configuration file lists them.
    const QString S = QStringLiteral("3D");
    // Read as text so that a value such as "3 viewers" still counts as 3. The range is not checked
    // here; SetViewerButtons limits the count to 0 to 5.
    m_nInitViewerCount = LeadingInt(Ini(S, QStringLiteral("VIEWER_COUNT"), QStringLiteral("0")));
    // The keys are numbered from 0: "0)3DVIEWER_TITLE" to "4)3DVIEWER_TITLE".
    for (int i = 0; i < 5; ++i)
        m_strInitViewerTitle[i] = Ini(S, QStringLiteral("%1)3DVIEWER_TITLE").arg(i), QStringLiteral("0"));

    LayoutRow(true);
    Control(kTbSep1)->show();
    ApplyTexts();
    ApplyFonts();
    ApplyIcons();
    BuildMenus();
    m_nPressed = 0;
    SetModePressed(kTbSelect);
    // UpdateButtonsForView goes back to this size when it leaves the compact strip.
    m_rcInit = rect();
    PlaceLogoAndProgress();
    return true;
}

// Takes top and height from the first slot, so the whole row shares one line. The returned right
// edge is the start for the next control, and it advances even if the id has no control.
int CToolbarDlg::PlaceAt(int id, int x, int width)
{
    if (QWidget* w = Control(id))
        w->setGeometry(x, m_rcFirstSlot.top(), width, m_rcFirstSlot.height());
    return x + width;
}

void CToolbarDlg::SetViewerButtons(int count, const QString* titles)
{
    // Hiding all five first removes buttons left over from a longer list. The titles array must
    // hold as many entries as the limited count, at most five.
    for (int id : kViewerIds)
        Control(id)->hide();
    count = std::clamp(count, 0, 5);
    for (int i = 0; i < count; ++i) {
        Control(kViewerIds[i])->show();
        Button(kViewerIds[i])->setText(titles[i]);
    }
}

void CToolbarDlg::LayoutRow(bool atInit)
{
    // Walks from left to right, carrying the last right edge along. With model 1 and no options,
    // CT takes 8 to 61, PANO 63 to 116 and CEPH 118 to 171; the separator goes to 173 and, without
    // viewers, the layout button starts at 181.
    const QRect& r0 = m_rcFirstSlot;
    int right = -1;  // right edge of the last capture slot
    // A negative right edge means nothing is placed yet, so the first slot starts at the anchor
    // without a gap. The order of the slot calls is the order on screen.
    auto slot = [&](int id) { right = PlaceAt(id, right < 0 ? r0.left() : right + kGap, kSlotWidth); };
    auto show = [&](std::initializer_list<int> ids, bool on) {
        for (int id : ids)
            Control(id)->setVisible(on);
    };

    switch (m_nModel) {
    case 0: case 6: case 9:
        slot(kTbCT);
        show({kTbCT}, true);
        show({kTbPano, kTbCeph, kTbTmj}, false);
        break;
    case 1: case 7: case 10:
        slot(kTbCT);
        if (m_bCtEnhancedKey)
            slot(kTbCTEnhanced);
        slot(kTbPano);
        if (m_bPanoMultiKey)
            slot(kTbPanoMulti);
        slot(kTbCeph);
        show({kTbCT, kTbPano, kTbCeph}, true);
        show({kTbTmj}, false);
        break;
    case 2: case 8: case 11:
        slot(kTbCT);
        slot(kTbPano);
        if (m_bPanoMultiKey)
            slot(kTbPanoMulti);
        show({kTbCT, kTbPano}, true);
        show({kTbCeph, kTbTmj}, false);
        break;
    case 3:
        slot(kTbTmj);
        show({kTbTmj}, true);
        show({kTbCT, kTbPano, kTbCeph}, false);
        break;
    case 4:
        slot(kTbPano);
        slot(kTbCeph);
        show({kTbPano, kTbCeph}, true);
        show({kTbCT, kTbTmj}, false);
        break;
    case 5:
        slot(kTbPano);
        show({kTbPano}, true);
        show({kTbCT, kTbCeph, kTbTmj}, false);
        break;
    default:
        show({kTbCT, kTbPano, kTbPanoMulti, kTbCeph, kTbTmj}, false);
        break;
    }
    Control(kTbPanoMulti)->setVisible(m_bPanoMultiKey && m_nModel != -1);
    Control(kTbCTEnhanced)->setVisible(m_bCtEnhancedShown);

    const struct {
        int id;
        bool on;
    } extras[] = {{kTbModel, m_bModelScanKey}, {kTbPenwick, m_bPenwickKey}, {kTbXzor, m_bIntraOral},
                  {kTbCamera, m_bCamera}};
    // These do not depend on the model and so can appear even without one. A slot is used only for
    // an option that is on, which leaves no hole for the others.
    for (const auto& e : extras) {
        if (e.on)
            slot(e.id);
        Control(e.id)->setVisible(e.on);
    }

    // Separator 1189: after the capture buttons; with no model flush with the last one shown.
    int sepX = r0.left();
    if (right >= 0)
        sepX = m_nModel != -1 ? right + kGap : right;
    const bool sepShown = atInit || m_nModel != -1;
    if (sepShown)
        PlaceAt(kTbSep1, sepX, kGap);
    Control(kTbSep1)->setVisible(sepShown);
    // Can still be -1 here, when the separator is hidden and no capture slot was used; the steps
    // below then start again from the left edge.
    int prev = sepShown ? sepX + kGap : right;

    // The outside 3D viewers: from the configuration file at start, from the view's list afterwards.
    const CViriVedozaView* view = View();
    if (atInit || !view) {
        SetViewerButtons(m_nInitViewerCount, m_strInitViewerTitle);
    } else {
        SetViewerButtons(view->m_Cfg.m_nViewerCount, view->m_Cfg.m_strViewerTitle);
    }
    for (int id : kViewerIds) {
        // Tests isHidden, not isVisible: during initialisation the toolbar itself is not shown
        // yet, so isVisible would be false for every viewer button and none would be placed.
        if (Control(id)->isHidden())
            continue;
        prev = PlaceAt(id, prev < 0 ? r0.left() + kGap : prev + kGap, kViewerWidth);
    }

    // This array is the order on screen. Exit is missing on purpose of the layout: it appears only
    // in the compact strip.
    const int rest[] = {kTbSep2, kTbLayout, kTbCompare, kTbSep3, kTbSelect, kTbAdjust,
                        kTbReset, kTbZoom, kTbMove, kTbDraw, kTbMeasure, kTbHelp};
    for (int id : rest) {
        const bool separator = id == kTbSep2 || id == kTbSep3;
        prev = PlaceAt(id, prev < 0 ? r0.left() : prev + kGap, separator ? kGap : kSlotWidth);
        Control(id)->show();
    }
    Control(kTbExit)->hide();
}

void CToolbarDlg::ApplyTexts()
{
    auto setText = [this](int id, const QString& text) { Button(id)->setText(text); };
    const struct {
        int id;
        int index;
    } texts[] = {{kTbCT, 0},      {kTbPano, 1},  {kTbCeph, 2},  {kTbLayout, 4},   {kTbSelect, 5},
                 {kTbAdjust, 6},  {kTbReset, 7}, {kTbZoom, 8},  {kTbMove, 9},     {kTbDraw, 10},
                 {kTbMeasure, 11}, {kTbHelp, 12}, {kTbCompare, 13}, {kTbExit, 14}};
    // Sets the general texts first; the blocks below overwrite some of them, so they must stay
    // after this loop.
    for (const auto& t : texts)
        setText(t.id, GetMultiString(13, t.index));
    setText(kTbPanoMulti, QStringLiteral("PANO Multi-Layer"));
    setText(kTbPenwick, QStringLiteral("Penwick"));
    if (m_bModelScanKey)
        setText(kTbModel, QStringLiteral("Model Scan"));
    if (m_bCtEnhancedKey)
        setText(kTbCTEnhanced, QStringLiteral("CT\nEnhanced"));

    const bool korea = Ini(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), QStringLiteral("USA")) ==
                       QLatin1String("KOREA");
    // Both settings are needed: the language KOREA and the toolbar language KOR. The second
    // defaults to USA, so Korean labels have to be switched on.
    const bool korLabels =
        korea && Ini(QStringLiteral("DISPLAY"), QStringLiteral("ToolbarLanguage(KOR,USA)"), QStringLiteral("USA")) ==
                     QLatin1String("KOR");
    if (korLabels) {
        setText(kTbPano, QStringLiteral("파노라마"));
        setText(kTbCeph, QStringLiteral("세팔로"));
        if (m_bIntraOral)
            setText(kTbXzor, QStringLiteral("엑스레이"));
        if (m_bCamera)
            setText(kTbCamera, QStringLiteral("카메라"));
    }
    // Comes last so that it replaces the CT text from the table for these two models. It depends
    // on the language alone, not on the toolbar language.
    if (m_nModel == 6 || m_nModel == 9)
        setText(kTbCT, korea ? QStringLiteral("촬영") : QStringLiteral("Capture"));
}

void CToolbarDlg::ApplyFonts()
{
    // The low ten bits of a Windows language id are the primary language, without the regional
    // part: 0x0407 gives 7.
    const int primary = s_primaryLanguage >= 0 ? s_primaryLanguage : (GetSystemUILanguageId() & 0x3FF);
    int height = 0;
    switch (primary) {
    case 7: case 10: height = 9; break;
    case 12: height = 12; break;
    case 42: height = 11; break;
    default: break;
    }
    // With height 0 the buttons keep the dialog font. Otherwise a few buttons get a font of their
    // own: language 12 changes Compare, Select, Adjust and Zoom to 12 pixels, language 7 changes
    // Compare and Move to 9.
    if (height > 0) {
        m_fontLanguage = QFont(QStringLiteral("Arial"));
        m_fontLanguage.setPixelSize(height);
        m_fontLanguage.setWeight(QFont::Medium);
        m_fontLanguage.setItalic(false);
        m_fontLanguage.setUnderline(false);
        std::vector<int> ids;
        if (primary == 7 || primary == 10 || primary == 12)
            ids.push_back(kTbCompare);
        if (primary == 10 || primary == 12 || primary == 42)
            ids.push_back(kTbSelect);
        if (primary == 12 || primary == 42)
            ids.push_back(kTbAdjust);
        if (primary == 12)
            ids.push_back(kTbZoom);
        if (primary == 7)
            ids.push_back(kTbMove);
        for (int id : ids)
            Button(id)->setFont(m_fontLanguage);
    }
    auto arial12 = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(12);
        f.setWeight(QFont::Normal);
        return f;
    };
    m_fontCtEnhanced = m_fontPanoMulti = m_fontModelScan = m_fontPenwick = arial12();
    if (m_bCtEnhancedKey)
        Button(kTbCTEnhanced)->setFont(m_fontCtEnhanced);
    if (m_bPanoMultiKey)
        Button(kTbPanoMulti)->setFont(m_fontPanoMulti);
    if (m_bModelScanKey)
        Button(kTbModel)->setFont(m_fontModelScan);
    if (m_bPenwickKey)
        Button(kTbPenwick)->setFont(m_fontPenwick);
}

void CToolbarDlg::ApplyIcons()
{
    // Chooses between two icon sets for CT, PANO, CEPH and X-ZOR; the other buttons have one icon
    // for both settings.
    const bool second = IniInt(QStringLiteral("DISPLAY"), QStringLiteral("ImageIcon"), 0) != 0;
    auto setIcon = [this](int id, int resource) { Button(id)->setIcon(QIcon(IconPath(resource))); };
    bool ct = false, pano = false, ceph = false, tmj = false;
    // These groups must match those in LayoutRow, or a shown capture button would be left without
    // its icon.
    switch (m_nModel) {
    case 0: case 6: case 9: ct = true; break;
    case 1: case 7: case 10: ct = pano = ceph = true; break;
    case 2: case 8: case 11: ct = pano = true; break;
    case 3: tmj = true; break;
    case 4: pano = ceph = true; break;
    case 5: pano = true; break;
    default: break;
    }
    if (ct)
        setIcon(kTbCT, second ? 233 : 184);
    if (pano)
        setIcon(kTbPano, second ? 229 : 185);
    if (ceph)
        setIcon(kTbCeph, second ? 234 : 186);
    if (tmj)
        setIcon(kTbTmj, 187);
    if (m_bIntraOral)
        setIcon(kTbXzor, second ? 230 : 188);
    if (m_bCamera)
        setIcon(kTbCamera, 189);
    if (m_bCtEnhancedKey)
        setIcon(kTbCTEnhanced, 184);
    if (m_bPanoMultiKey)
        setIcon(kTbPanoMulti, 185);
    if (m_bModelScanKey)
        setIcon(kTbModel, 185);
    if (m_bPenwickKey)
        setIcon(kTbPenwick, 185);
    for (int id : kViewerIds)
        setIcon(id, 164);
    const struct {
        int id;
        int resource;
    } fixed[] = {{kTbLayout, 167}, {kTbCompare, 167}, {kTbSelect, 171}, {kTbAdjust, 172}, {kTbZoom, 173},
                 {kTbMove, 169},   {kTbDraw, 165},    {kTbMeasure, 168}, {kTbHelp, 166},  {kTbReset, 170},
                 {kTbExit, 210}};
    for (const auto& f : fixed)
        setIcon(f.id, f.resource);
}

void CToolbarDlg::BuildMenus()
{
    auto onCommand = [this](int id) { OnCommand(id); };
    const int language = LanguagePack();
    // The null checks keep the menus over repeated calls, so these three stay in the language pack
    // that was selected when they were first built.
    if (!m_pDrawMenu)
        m_pDrawMenu = BuildToolbarMenu(DrawMenuResource(language), true, this, onCommand);
    if (!m_pMeasureMenu)
        m_pMeasureMenu = BuildToolbarMenu(MeasureMenuResource(language), true, this, onCommand);
    if (!m_pLayoutMenu)
        m_pLayoutMenu = BuildToolbarMenu(182, true, this, onCommand);
    UpdateCameraMenu();
}

bool CToolbarDlg::DigitalCameraMenuWanted() const
{
    const CViriVedozaView* view = View();
    return view && view->m_Cfg.m_bDigitalCamera != 0;
}

// Keeps the camera menu in step with the view's setting: it is created when wanted and deleted
// when not. It runs again before the camera button uses the menu, so a changed setting takes
// effect at the next click.
void CToolbarDlg::UpdateCameraMenu()
{
    const bool wanted = DigitalCameraMenuWanted();
    if (wanted && !m_pCameraMenu) {
        m_pCameraMenu = BuildToolbarMenu(ToolbarCameraMenuResource(LanguagePack()), false, this,
                                         [this](int id) { OnCommand(id); });
    } else if (!wanted && m_pCameraMenu) {
        delete m_pCameraMenu;
        m_pCameraMenu = nullptr;
    }
}

void CToolbarDlg::OnButtonClicked(int id)
{
    // A click toggles a checkable button by itself; the pressed flags decide what is drawn pressed.
    const int pressed = m_nPressed;
    // Clears m_nPressed as well, which is why the value was saved first. If Zoom is pressed and
    // Move is clicked, Qt checks Move; this undoes it and presses Zoom again, and it is left to
    // the command to change the mode.
    ReleaseModeButtons();
    if (pressed)
        SetModePressed(pressed);
    QMenu* menu = nullptr;
    if (id == kTbDraw)
        menu = m_pDrawMenu;
    else if (id == kTbMeasure)
        menu = m_pMeasureMenu;
    else if (id == kTbLayout)
        menu = m_pLayoutMenu;
    else if (id == kTbCamera) {
        UpdateCameraMenu();
        menu = m_pCameraMenu;
    }
    if (menu) {
        QWidget* b = Control(id);
        // popup returns at once; the chosen entry arrives later through the OnCommand callback
        // given to the menu.
        menu->popup(b->mapToGlobal(QPoint(0, b->height())));
        return;
    }
    // These buttons have no command of their own, so without a menu the click ends here. The
    // camera button differs: without its menu it goes on to OnCommand.
    if (id == kTbDraw || id == kTbMeasure || id == kTbLayout)
        return;
    OnCommand(id);
}

// ---------------------------------------------------------------------------------------------------------------
// Re-layout

bool CToolbarDlg::CompactInColumn() const
{
    const CViriVedozaView* view = View();
    // Without a view the strip is a column.
    return !view || view->m_Cfg.m_strFullScreenToolbarPos == QLatin1String("LEFT");
}

void CToolbarDlg::UpdateButtonsForView(int full, int showLayoutButton, int showExitButton)
{
    // Set before the resize below, because the resize can lead to PlaceLogoAndProgress, which does
    // nothing while this flag is on.
    m_bCompact = !full;
    if (full) {
        resize(m_rcInit.size());
        // Still the anchor of the full row: PlaceCompact hides the CT button but does not move it.
        // Moving it there would shift the whole row on the way back.
        m_rcFirstSlot = Control(kTbCT)->geometry();
        Control(kTbExit)->hide();
        for (int id : {kTbLogo, kTbSep2, kTbSep3, kTbLayout, kTbCompare})
            Control(id)->show();
        ReadOptionalKeys();
        LayoutRow(false);
        ApplyTexts();
        ApplyFonts();
        ApplyIcons();
        Control(kTbHelp)->show();
        UpdateCameraMenu();
    } else {
        PlaceCompact(showLayoutButton, showExitButton);
    }
    PlaceLogoAndProgress();
    update();
}

void CToolbarDlg::PlaceCompact(int showLayoutButton, int showExitButton)
{
    for (int id : {kTbLogo, kTbProgress, kTbProgressText, kTbSep1, kTbSep2, kTbCompare, kTbSep3, kTbHelp})
        Control(id)->hide();
    for (int id : kCaptureIds)
        Control(id)->hide();
    for (int id : kViewerIds)
        Control(id)->hide();
    const bool layout = showLayoutButton > 0;
    // A shown layout button brings the exit button with it. With both arguments 0, just the seven
    // tools from Select to Measure remain.
    const bool exit = showLayoutButton > 0 || showExitButton != 0;
    Control(kTbLayout)->setVisible(layout);
    Control(kTbExit)->setVisible(exit);

    std::vector<int> order;
    if (layout)
        order.push_back(kTbLayout);
    for (int id : {kTbSelect, kTbAdjust, kTbReset, kTbZoom, kTbMove, kTbDraw, kTbMeasure})
        order.push_back(id);
    if (exit)
        order.push_back(kTbExit);

    const QRect ct = Control(kTbCT)->geometry();
    // The column uses 53 pixel high slots with a gap, so with the top at 3 the buttons start at 3,
    // 58 and 113. The horizontal strip has no gap: from 8 the next ones start at 61 and 114.
    QRect r(ct.left(), ct.top(), ct.width(), CompactInColumn() ? kColumnHeight : ct.height());
    for (int id : order) {
        Control(id)->setGeometry(r);
        Control(id)->show();
        if (CompactInColumn())
            r.moveTop(r.top() + r.height() + kGap);
        else
            r.translate(kSlotWidth, 0);
    }
}

void CToolbarDlg::PlaceLogoAndProgress()
{
    QWidget* help = Control(kTbHelp);
    // A resize can arrive before the controls exist, so missing ones are tolerated. The compact
    // strip has neither logo nor progress.
    if (!Control(kTbSelect) || m_bCompact || !m_pLogo || !help)
        return;
    const int w = width();
    const QRect logo = m_pLogo->geometry();
    int x = w - 10 - logo.width();
    if (w < 800)
        x += 800;  // out of view
    m_pLogo->move(x, logo.top());
    const QRect h = help->geometry();
    const int helpRight = h.left() + h.width();
    m_pLogo->setVisible(w >= helpRight);
    const int left = helpRight + 10;
    // The progress takes the room between Help and the logo, 10 pixels away from both. At width
    // 1068 the 152 pixel logo starts at 906; with Help ending at 733, the band starts at 743 and
    // is 153 wide. If there is no room the width becomes 0, not negative.
    const int bandWidth = std::max(0, x - 10 - left);
    const int upper = h.height() / 2;
    m_pProgressText->setGeometry(left, h.top(), bandWidth, upper);
    // The lower part gets the remainder, so an odd height loses no pixel: 53 splits into 26 and
    // 27.
    m_pProgress->setGeometry(left, h.top() + upper, bandWidth, h.height() - upper);
    m_pLogo->update();
}

void CToolbarDlg::ShowProgress(bool show)
{
    // Widgets may be touched only on the GUI thread. A call from another thread is queued with
    // copies of its arguments and returns before the bar has changed; Qt drops the queued call if
    // the toolbar is destroyed first. The other progress methods work the same way.
    if (!tz::IsGuiThread()) {
        QMetaObject::invokeMethod(this, [this, show] { ShowProgress(show); }, Qt::QueuedConnection);
        return;
    }
    m_pProgress->setVisible(show);
    m_pProgressText->setVisible(show);
}

void CToolbarDlg::BeginProgress(int total, const QString& caption)
{
    if (!tz::IsGuiThread()) {
        QMetaObject::invokeMethod(this, [this, total, caption] { BeginProgress(total, caption); }, Qt::QueuedConnection);
        return;
    }
    // A total of 0 gives the range 0 to 0, which Qt shows as a busy indicator without a
    // percentage.
    m_pProgress->setRange(0, std::clamp(total, 0, 0xFFFF));
    m_pProgress->setValue(0);
    m_pProgressText->setText(caption);
    ShowProgress(true);
}

void CToolbarDlg::SetProgress(int value, const QString& caption)
{
    if (!tz::IsGuiThread()) {
        QMetaObject::invokeMethod(this, [this, value, caption] { SetProgress(value, caption); }, Qt::QueuedConnection);
        return;
    }
    // QProgressBar ignores a value above its maximum, so without the limit an overshoot would
    // leave the bar where it was instead of full.
    m_pProgress->setValue(std::min(value, m_pProgress->maximum()));
    m_pProgressText->setText(caption);
}

void CToolbarDlg::StepProgress(const QString& caption)
{
    if (!tz::IsGuiThread()) {
        QMetaObject::invokeMethod(this, [this, caption] { StepProgress(caption); }, Qt::QueuedConnection);
        return;
    }
    // The old value is read on the GUI thread, so several queued steps add up and do not start
    // from the same value.
    SetProgress(m_pProgress->value() + 1, caption);
}

QString CToolbarDlg::ProgressText(const QString& label, int index, int count)
{
    // Label "Load" with 3 and 10 gives "Load ( 3 / 10 )".
    return QStringLiteral("%1 ( %2 / %3 )").arg(label).arg(index).arg(count);
}

// ---------------------------------------------------------------------------------------------------------------
// Pressed flags

void CToolbarDlg::ReleaseModeButtons()
{
    m_nPressed = 0;
    for (int id : kModeIds)
        if (QToolButton* b = Button(id)) {
            b->setChecked(false);
            b->update();
        }
}

void CToolbarDlg::SetModePressed(int id)
{
    // An id that is not a mode button leaves the present state untouched, so a caller may pass any
    // command id. To clear the state, use ReleaseModeButtons.
    if (std::find(std::begin(kModeIds), std::end(kModeIds), id) == std::end(kModeIds))
        return;
    m_nPressed = id;
    // Goes through all six buttons, so at most one is drawn pressed and it agrees with m_nPressed.
    for (int other : kModeIds)
        if (QToolButton* b = Button(other))
            b->setChecked(other == id);
}

// ---------------------------------------------------------------------------------------------------------------
// Painting and sizing

void CToolbarDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(224, 224, 224));
    // The two lines along the bottom edge belong to the full row. UpdateButtonsForView asks for a
    // repaint because the result depends on this flag.
    if (m_bCompact)
        return;
    const int bottom = height();
    p.setPen(Qt::white);
    p.drawLine(5, bottom - 1, width(), bottom - 1);
    p.setPen(QColor(172, 168, 153));
    p.drawLine(5, bottom - 2, width(), bottom - 2);
}

void CToolbarDlg::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The logo is aligned to the right edge, so it and the progress band have to follow each new
    // width.
    PlaceLogoAndProgress();
}
