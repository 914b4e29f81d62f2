/*
 * Holds the image window's life cycle, layouts and painting. SetLayout rebuilds the grid panes and
 * fills them from the image array of the current view mode, while the 19 consult cells and the
 * dynamic pair are made once and shown only in their modes. Static functions compute rectangles
 * from sizes alone; the Layout methods apply them to the widgets and keep the frames that
 * paintEvent draws. Panes only refer to images, which the loaded-images array owns, so panes must
 * let go of them before images are freed. Timers carry the window's own numbers, mapped to Qt's.
 */
#include "CImageViewWnd.h"
#include "ImageData.h"
#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageWnd.h"
#include "CLoadingDlg.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "ImplantFile.h"
#include "IniFile.h"
#include "ViewerBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>

// Window, layouts, geometry and painting.

namespace {

constexpr QRgb kBackground = qRgb(224, 224, 224);

// A rectangle from Windows-style edges (right and bottom exclusive); inverted edges give an empty one.
QRect Edges(int left, int top, int right, int bottom)
{
    // Edges(10, 10, 5, 40) gives width 0 and height 30, which isEmpty reports, so callers can hide
    // or skip a rectangle that found no room.
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// The position in the array is the cursor's meaning, so a new entry in the middle would shift all
// cursors after it.
std::array<QCursor, 16> MakeCursors()
{
    // Window/level, zoom, pan, the eleven drawing tools, default, eraser.
    const Qt::CursorShape shapes[16] = {
        Qt::SizeAllCursor, Qt::SizeVerCursor, Qt::OpenHandCursor, Qt::ArrowCursor, Qt::UpArrowCursor,
        Qt::CrossCursor,   Qt::CrossCursor,   Qt::CrossCursor,    Qt::CrossCursor, Qt::IBeamCursor,
        Qt::CrossCursor,   Qt::CrossCursor,   Qt::CrossCursor,    Qt::DragMoveCursor, Qt::ArrowCursor,
        Qt::PointingHandCursor,
    };
    std::array<QCursor, 16> cursors;
    for (int i = 0; i < 16; ++i)
        cursors[size_t(i)] = QCursor(shapes[i]);
    return cursors;
}

// Sizes are in pixels and not points, because the label offsets in paintEvent are pixel counts
// that must fit at any screen resolution.
QFont BoldVerdana(int pixelSize)
{
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Bold);
    return f;
}

} // namespace

// The ini path must be in the own configuration before MainIniPath is first asked, since no view
// is set yet.
CImageViewWnd::CImageViewWnd(QWidget* parent) : QWidget(parent), m_pOwnConfig(std::make_unique<CONFIG_INFO>())
{
    setObjectName("ImageViewWnd");
    m_pOwnConfig->m_strIniPath = GetMainIniPath();
    m_nConsultShown.fill(-1);
    m_nPaneThumb.fill(-1);

    const QString ini = MainIniPath();
    // Read before CreateChildren, whose SetLayout can write the layout keys back. With no keys in
    // the file this gives 1 x 1, while CreateChildren starts with 2 x 2, so reading later could
    // give another answer.
    m_nSavedCols = tz::IniFile::ReadInt(ini, QStringLiteral("Layout"), QStringLiteral("LayoutX"), 1);
    m_nSavedRows = tz::IniFile::ReadInt(ini, QStringLiteral("Layout"), QStringLiteral("LayoutY"), 1);
    // Must be ready before CreateChildren, because SetLayout hands m_PaneImplant to each new pane.
    m_LastImplant = LastImplantFromConfig(ini, GetExeFolder());
    m_PaneImplant = m_LastImplant;

    CreateChildren();
}

// Takes things down in order of dependence: the load list, timers, loading thread and players stop
// first, then the panes let go of their images, and only then are the images deleted.
CImageViewWnd::~CImageViewWnd()
{
    ClearLoadList();
    for (auto& [id, qtId] : m_timers)
        killTimer(qtId);
    m_timers.clear();
    StopLoadingThread();
    StopPlayersAndFreeFrames();
    ReleaseLayerView();
    // The panes never own their images: unbind every pane (the cells and the pair go with the window's children,
    // after this body), then free the images the loaded-images array owns.
    UnbindAllPanes();
    for (CImageWnd* pane : m_pPanes)
        delete pane;
    m_pPanes.clear();
    for (CMedImage* image : m_arrLoaded)
        delete image;
    m_arrLoaded.clear();
}

// Covers the grid panes, the consult cells and the dynamic pair; call it while the images still
// exist. It does not itself clear the images' m_bShown flags, as SetLayout does.
void CImageViewWnd::UnbindAllPanes()
{
    for (CImageWnd* pane : m_pPanes)
        if (pane) pane->SetImage(nullptr, false, false);
    for (CImageWnd* cell : m_ConsultCells)
        if (cell) cell->SetImage(nullptr, false, false);
    for (CImageWnd* pane : m_DynPanes)
        if (pane) pane->SetImage(nullptr, false, false);
}

void CImageViewWnd::SetView(CViriVedozaView* view) { m_pView = view; }
// The answer changes once SetView has been called: before it the window's own configuration
// serves, afterwards the view's. Ask again instead of keeping the pointer across that call.
// Database() switches in the same way.
CONFIG_INFO* CImageViewWnd::Config() const { return m_pView ? &m_pView->m_Cfg : m_pOwnConfig.get(); }
CDBConnection* CImageViewWnd::Database() const { return m_pView ? &m_pView->m_db : m_pDb; }
// Without a view there is no session to ask, and the answer is false.
bool CImageViewWnd::CaptureImportBusy() const { return m_pView && m_pView->Session().m_bImageImportBusy.load() != 0; }
QString CImageViewWnd::DownloadQueryImageInfo(const QString& sopInstanceUid, bool scaled) const
{
    return PixelSpacingText(Database(), sopInstanceUid, scaled);
}
// Valid only until the next SetLayout that rebuilds the grid, which deletes the panes.
QWidget* CImageViewWnd::LastCreatedPane() const { return m_pPanes.empty() ? nullptr : m_pPanes.back(); }

QString CImageViewWnd::MainIniPath() const
{
    const CONFIG_INFO* cfg = Config();
    return cfg && !cfg->m_strIniPath.isEmpty() ? cfg->m_strIniPath : GetMainIniPath();
}

// Gives the standard picture when AddLastImplant is 0 or missing, or when no path is stored. It
// takes both paths as arguments and uses no window state, so the constructor can call it early.
IMPLANT_ITEM CImageViewWnd::LastImplantFromConfig(const QString& iniPath, const QString& programFolder)
{
    QString folder = programFolder;
    // Accepts the program folder with or without its final slash; an empty folder stays empty and
    // gives a relative path.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const IMPLANT_ITEM standard = ImplantItemFromPath(folder + QStringLiteral("Implant/USER/Default.png"));
    if (tz::IniFile::ReadInt(iniPath, QStringLiteral("Implant"), QStringLiteral("AddLastImplant"), 0) == 0)
        return standard;
    const QString path = tz::IniFile::ReadString(iniPath, QStringLiteral("Implant"), QStringLiteral("LastImplantPath"))
                             .left(260);
    if (path.isEmpty())
        return standard;
    return ImplantItemFromPath(path);
}

// Cursors come first because the panes made by SetLayout take them. The consult cells and the
// dynamic pair follow and stay hidden until their modes show them.
void CImageViewWnd::CreateChildren()
{
    m_Cursors = MakeCursors();
    m_fontLabel = BoldVerdana(14);
    m_fontMark = BoldVerdana(20);
    m_fontPair = BoldVerdana(20);
    m_pLoadingDlg = new CLoadingDlg(this);
    m_pLoadingDlg->hide();

    const QString ini = MainIniPath();
    const QString section = QStringLiteral("Layout");
    const int cols = tz::IniFile::ReadInt(ini, section, QStringLiteral("LayoutX"), 2);
    const int rows = tz::IniFile::ReadInt(ini, section, QStringLiteral("LayoutY"), 2);
    m_nCompCols = tz::IniFile::ReadInt(ini, section, QStringLiteral("CompLayoutX"), 2);
    m_nCompRows = tz::IniFile::ReadInt(ini, section, QStringLiteral("CompLayoutY"), 1);
    // Starting value for the previous layout. SetLayout replaces it only when a positive layout is
    // in place and keepPrevious is 0.
    m_nPrevCols = m_nPrevRows = 1;
    SetLayout(cols, rows, false, false);

    // The cell number fixes its content: 0 panorama, 1 cephalogram, 2 to 8 the upper and 9 to 15
    // the lower intra-oral row, 16 to 18 camera. ConsultRects, the ShowConsult methods and
    // paintEvent all count on it.
    for (int i = 0; i < 19; ++i) {
        auto* cell = new CImageWnd(this, this);
        cell->m_nIndex = i;
        cell->m_nGroup = kPaneConsult;
        cell->SetCursors(m_Cursors);
        cell->hide();
        m_ConsultCells[size_t(i)] = cell;
    }
    static const char* const kPairLabels[2] = {"First", "Second"};
    static const char* const kButtonTexts[6] = {"\u25C0\u25C0", "\u25C0", "\u25A0", "||", "\u25B6", "\u25B6\u25B6"};
    for (int p = 0; p < 2; ++p) {
        auto* label = new QLabel(QString::fromLatin1(kPairLabels[p]), this);
        label->hide();
        m_DynLabels[size_t(p)] = label;
        auto* pane = new CImageWnd(this, this);
        // The pair continues the cells' numbering with 19 and 20, so an index of one group does
        // not occur in the other.
        pane->m_nIndex = 19 + p;
        pane->m_nGroup = kPaneDynamic;
        pane->SetCursors(m_Cursors);
        pane->hide();
        m_DynPanes[size_t(p)] = pane;
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QStringLiteral("slider%1").arg(p == 0 ? 1324 : 1331));
        slider->setRange(0, 1);
        slider->setEnabled(false);
        slider->hide();
        // A user's move of the slider is the grid's WM_HSCROLL; the players set positions without it.
        connect(slider, &QSlider::sliderMoved, this, [this, p] { OnHScroll(p); });
        m_DynSliders[size_t(p)] = slider;
        for (int b = 0; b < 6; ++b) {
            auto* button = new QPushButton(QString::fromUtf8(kButtonTexts[b]), this);
            // The buttons are named 1325 to 1330 for the first player and 1332 to 1337 for the
            // second; the numbers before each run, 1324 and 1331, belong to the sliders.
            button->setObjectName(QStringLiteral("button%1").arg((p == 0 ? 1325 : 1332) + b));
            button->setEnabled(false);
            button->hide();  // shown with the dynamic-TMJ mode
            // The command is the player's first number plus the button's position, so each
            // player's six commands must be consecutive and in the order of kButtonTexts.
            const int id = (p == 0 ? kCmdCineFirstFastBack : kCmdCineSecondFastBack) + b;
            connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
            // The index p * 6 + b is the same one DynamicRects uses for the button rectangles.
            m_DynButtons[size_t(p * 6 + b)] = button;
        }
    }
    for (int g = 0; g < 3; ++g) {
        auto* button = new QPushButton(QStringLiteral("-"), this);
        button->setObjectName(QStringLiteral("button%1").arg(400 + g));
        button->setEnabled(false);
        button->hide();
        // The three commands must be consecutive too, in the order intra-oral, camera, panorama
        // with cephalogram, as LayoutConsultCells places them.
        connect(button, &QPushButton::clicked, this, [this, g] { OnCommand(kCmdGroupSensor + g); });
        m_GroupButtons[size_t(g)] = button;
    }

    auto* print = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    // The shortcut works while the focus is in this window or in one of its children, so it also
    // works from a pane.
    print->setContext(Qt::WidgetWithChildrenShortcut);
    connect(print, &QShortcut::activated, this, &CImageViewWnd::OnPrintAccelerator);

    // SetLayout has already run this once, but before the consult cells and the pair existed; this
    // second run gives them their settings.
    LoadMagnifierSettings();
}

void CImageViewWnd::OnPrintAccelerator()
{
    // The consult mode prints the whole board, other modes the selected images. A function that
    // was not set makes the shortcut do nothing.
    const std::function<void()>& print = m_nViewMode == kModeConsult ? m_printConsultScreen : m_printSelectedImages;
    if (print)
        print();
}

// Saves the layout, throws away all grid panes and builds new ones, then fills them for the view
// mode and gives them the current tool, implant item and appearance. Pane pointers kept from
// before the call are invalid afterwards, except in the consult mode, which returns early.
void CImageViewWnd::SetLayout(int cols, int rows, int keepPrevious, int temporary)
{
    m_bTempLayout = temporary != 0;

    const QString ini = MainIniPath();
    // The compare mode has its own pair of keys and saves even a temporary layout; the other modes
    // save only a lasting one.
    if (m_nViewMode == kModeCompare) {
        WriteIniString(QStringLiteral("Layout"), QStringLiteral("CompLayoutX"), QString::number(cols), ini);
        WriteIniString(QStringLiteral("Layout"), QStringLiteral("CompLayoutY"), QString::number(rows), ini);
        m_nCompCols = cols;
        m_nCompRows = rows;
    } else if (!temporary) {
        WriteIniString(QStringLiteral("Layout"), QStringLiteral("LayoutX"), QString::number(cols), ini);
        WriteIniString(QStringLiteral("Layout"), QStringLiteral("LayoutY"), QString::number(rows), ini);
    }
    // The board does not use the grid, so the new numbers are only saved; the panes, m_nCols and
    // m_nRows stay as they are.
    if (m_nViewMode == kModeConsult)
        return;

    for (CImageWnd* pane : m_pPanes) {
        if (CMedImage* image = pane->Image()) {
            // The shown flag and the thumbnail's highlight are taken back while the pane still
            // knows its image. Images that get a pane again are placed further down.
            image->m_bShown = false;
            if (m_pBrowser)
                m_pBrowser->SetThumbHighlight(image, false);
        }
        pane->SetImage(nullptr, false, false);
        delete pane;
    }
    m_pPanes.clear();
    m_pPaneRects.clear();

    // Must stand before the new numbers are stored: going from 2 x 2 to 1 x 1 remembers 2 x 2 as
    // the layout to return to. With keepPrevious set, the older memory stays.
    if (!keepPrevious && m_nCols > 0 && m_nRows > 0) {
        m_nPrevCols = m_nCols;
        m_nPrevRows = m_nRows;
    }

    m_nCols = cols;
    m_nRows = rows;
    // Negative numbers count as zero, which leaves a grid without panes.
    const int count = std::max(0, cols) * std::max(0, rows);
    m_pPanes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto* pane = new CImageWnd(this, this);
        pane->m_nIndex = i;
        pane->m_nGroup = kPaneGrid;
        pane->SetCursors(m_Cursors);
        m_pPanes.push_back(pane);
    }

    // Each shown image is fitted to its new pane below; an image not shown has no window to fit (its last one
    // may be a pane just destroyed).
    LayoutPanes();

    // At least 1, because the page arithmetic below divides by it.
    const int perPage = std::max(1, count);
    switch (m_nViewMode) {
    case kModeAll:
    case kModeCtCapture:
    case kModePano:
    case kModeIntra:
    case kModeCamera:
    case kModeCtProjection:
    case kModeCeph:
    case kModeTmj: {
        MedImageArray* array = ModeArray(m_nViewMode);
        const int total = array ? int(array->size()) : 0;
        // Rounds up: 10 images in a 2 x 2 grid give (10 + 3) / 4 = 3 pages. The first index is
        // then moved back to a page start, so index 6 becomes 4, which is page 2, and the image
        // that was first stays on the visible page.
        m_nPageCount = (total + perPage - 1) / perPage;
        m_nFirstIndex = (m_nFirstIndex / perPage) * perPage;
        m_nCurPage = m_nFirstIndex / perPage + 1;
        if (m_pForm)
            m_pForm->SetPageLabel(m_nCurPage, m_nPageCount);
        // The page's images are asked for before the loop below puts them into panes.
        if (m_bWindowedMemory && array)
            LoadPageImages(m_nFirstIndex, cols, *array, rows);
        // A chosen layer of a multi-layer panorama is shown alone: pane 0 gets it and the other
        // panes are cleared. An index outside the array falls back to normal paging.
        const bool multiLayer = m_nViewMode == kModePano && m_nMultiLayerIndex >= 0 && array
                                && m_nMultiLayerIndex < total;
        for (int i = 0; i < count; ++i) {
            CImageWnd* pane = m_pPanes[size_t(i)];
            CMedImage* image = nullptr;
            if (multiLayer)
                image = i == 0 ? (*array)[size_t(m_nMultiLayerIndex)] : nullptr;
            else if (array && m_nFirstIndex + i < total)
                image = (*array)[size_t(m_nFirstIndex + i)];
            // Also called with null, so that panes beyond the last image are handled as well.
            PlaceInPane(pane, image);
            if (image)
                image->ZoomToFit(pane, false);
            pane->update();
        }
        setFocus();
        break;
    }
    case kModeCompare:
        if (m_pForm)
            m_pForm->ShowPageControls(false);
        // The array only grows here. After a change to fewer panes the images beyond them stay in
        // it and come back with a larger layout.
        if (int(m_arrCompare.size()) < count)
            m_arrCompare.resize(size_t(count), nullptr);
        for (int i = 0; i < count; ++i)
            PlaceInPane(m_pPanes[size_t(i)], m_arrCompare[size_t(i)]);
        break;
    // Only the page count is set; the images of this mode belong in the dynamic pair, not in the
    // grid.
    case kModeDynamicTmj:
        m_nPageCount = int(m_arrDynTmj.size());
        break;
    default:  // overview and the unused mode fill nothing
        break;
    }

    // The new panes know nothing of the current mouse mode or tool, so these are given again.
    if (m_nMouseMode == kMouseDraw) {
        for (CImageWnd* pane : m_pPanes) {
            CMedImage* image = pane->Image();
            if (!image)
                continue;
            // Marks are deselected before the pane changes to the selection tool, and only if it
            // had another tool until now.
            if (m_nDrawTool == kToolSelect && pane->m_nTool != m_nDrawTool)
                DeselectMarks(image);
            pane->SetTool(m_nDrawTool, false);
        }
    } else if (m_nMouseMode == kMouseReset) {
        // Reset is a single action and not a lasting mode, so it acts on the active pane and is
        // not handed to the others.
        ClearActivePaneOverlay();
    } else {
        for (CImageWnd* pane : m_pPanes)
            pane->SetMouseMode(m_nMouseMode);
    }

    for (CImageWnd* pane : m_pPanes)
        pane->SetImplantItem(m_PaneImplant);
    ApplyOverlayAppearance(false);
    LoadMagnifierSettings();
    update();
    if (m_pForm)
        m_pForm->update();
    // The thumbnails are redrawn last, because the images' shown state changed above.
    if (m_pBrowser)
        m_pBrowser->RepaintThumbs();
}

void CImageViewWnd::LoadMagnifierSettings()
{
    // The snapshot is held in a local variable so that the reference taken from it on the next
    // line stays valid.
    const auto settings = tz::ImageSettings::Current();
    const tz::ViewerSettings& v = settings->viewer;
    m_nMagType = v.magType;
    m_dMagRatio = v.magRatio;
    m_nMagWidth = v.magWidth;
    m_nMagHeight = v.magHeight;
    // Skips null entries, which occur when SetLayout calls this while the window's children are
    // still being made.
    auto give = [&](CImageWnd* pane) {
        if (pane)
            pane->SetMagnifierSettings(m_nMagType, m_dMagRatio, m_nMagWidth, m_nMagHeight);
    };
    for (CImageWnd* cell : m_ConsultCells)
        give(cell);
    for (CImageWnd* pane : m_DynPanes)
        give(pane);
    for (CImageWnd* pane : m_pPanes)
        give(pane);
}

// Makes the missing folders level by level: \"C:\\a\\b\" becomes \"C:/a/b/\", and \"C:\", \"C:/a\"
// and \"C:/a/b\" are tested in turn. An empty path does nothing.
void CImageViewWnd::CreateDirectoryTree(const QString& path)
{
    if (path.isEmpty())
        return;
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The loop handles a level when it meets the slash behind it, so without a final slash the
    // last folder would not be made.
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    QDir dir;
    // The search starts at 1 to step over the leading slash of an absolute path, whose prefix
    // would be empty.
    for (int i = p.indexOf(QLatin1Char('/'), 1); i >= 0; i = p.indexOf(QLatin1Char('/'), i + 1)) {
        const QString prefix = p.left(i);
        if (!prefix.isEmpty() && !QFileInfo(prefix).isDir())
            dir.mkdir(prefix);  // a level that cannot be made shows in the next one failing too
    }
}

// Rectangles run row by row, the same order as the pane indices. Zero or negative columns or rows
// give an empty list.
std::vector<QRect> CImageViewWnd::GridRects(int width, int height, int cols, int rows, int zoomPane)
{
    std::vector<QRect> rects;
    if (cols <= 0 || rows <= 0)
        return rects;
    rects.resize(size_t(cols) * size_t(rows));
    // A zoomed pane takes the whole window. The others keep empty rectangles, which LayoutPanes
    // turns into hidden panes.
    if (zoomPane >= 0 && zoomPane < int(rects.size())) {
        rects[size_t(zoomPane)] = QRect(0, 0, width, height);
        return rects;
    }
    // Two pixels separate neighbouring panes: 802 wide with 2 columns gives (802 - 4 + 2) / 2 =
    // 400, at 0 and 402. The division rounds down, so a few pixels may stay free at the right and
    // bottom.
    const int w = (width - 2 * cols + 2) / cols;
    const int h = (height - 2 * rows + 2) / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int left = c * (w + 2);
            const int top = r * (h + 2);
            rects[size_t(r * cols + c)] = Edges(left, top, left + w, top + h);
        }
    return rects;
}

// The loop is bounded by both lists, so it is also valid when one is shorter than the other.
void CImageViewWnd::LayoutPanes()
{
    m_pPaneRects = GridRects(width(), height(), m_nCols, m_nRows, m_nZoomPane);
    // The board and the pair cover the window in their modes; the grid panes stay hidden there.
    const bool gridShown = m_nViewMode != kModeConsult && m_nViewMode != kModeDynamicTmj;
    for (size_t i = 0; i < m_pPanes.size() && i < m_pPaneRects.size(); ++i) {
        m_pPanes[i]->setGeometry(m_pPaneRects[i]);
        m_pPanes[i]->setVisible(gridShown && !m_pPaneRects[i].isEmpty());
    }
}

// Computes the consult board from the window size alone. Sub-layouts 1 to 4 show one group in the
// whole window; any other value lays out all groups, with a collapsed one reduced to a strip.
// Rectangles not set here stay empty, among them the cells of collapsed groups.
CImageViewWnd::ConsultGeometry CImageViewWnd::ConsultRects(int W, int H, int subLayout, bool sensor, bool camera,
                                                           bool panoCeph)
{
    ConsultGeometry g;
    switch (subLayout) {
    case 1: {
        // Each row holds four wide cells of 4a and three upright ones of 3b. For W = 1070 both a
        // and b are 40, so the row is 4 x 160 + 3 x 120 + 6 gaps of 5 = 1030 and runs from 20 to
        // 1050.
        const int a = (W - 55) / 25;
        const int b = (W - 70) / 25;
        const int mid = H / 2;
        for (int row = 0; row < 2; ++row) {
            int x = 20;
            for (int k = 0; k < 7; ++k) {
                const bool anterior = k >= 2 && k <= 4;
                const int cw = anterior ? 3 * b : 4 * a;
                const int ch = anterior ? 4 * a : 3 * b;
                // The upper row ends 5 pixels above the middle and the lower one starts 5 below
                // it, so cells of different height line up along the gap.
                const int top = row == 0 ? mid - 5 - ch : mid + 5;
                g.cells[size_t(2 + row * 7 + k)] = QRect(x, top, cw, ch);
                x += cw + 5;
            }
        }
        g.groupFrame = Edges(10, 10, W - 10, H - 10);
        return g;
    }
    case 2: {
        // Three squares with gaps of 5: for W = 1070 the side is 340 and they start at 20, 365 and
        // 710. They are centred on the window's height.
        const int s = (W - 50) / 3;
        for (int k = 0; k < 3; ++k)
            g.cells[size_t(16 + k)] = QRect(20 + k * (s + 5), H / 2 - s / 2, s, s);
        g.groupFrame = Edges(10, 10, W - 10, H - 10);
        return g;
    }
    case 3:
    case 4:
        g.cells[size_t(subLayout == 3 ? 0 : 1)] = Edges(20, 20, W - 20, H - 20);
        g.groupFrame = Edges(10, 10, W - 10, H - 10);
        return g;
    default:
        break;
    }

    // All groups. Sizes first; the extra height e lets the expanded groups use the room of collapsed ones.
    const int p = (W - 70) / 8;
    // The wide cells are 1.25 times as wide as the narrow ones, so four wide and three narrow make
    // 8p. For W = 1350, p is 160, m is 200 and the right frame edge R below is 1340.
    const int m = int(1.25 * p);
    // A seventh of the usable height is the basic cell height, capped by m so that a wide cell is
    // not taller than it is wide. For H = 1000 and m = 200 this gives q = 127, g0 = 158 and P =
    // 447.
    const int q = (H - 110) / 7;
    const int h0 = std::min(q, m);
    const int g0 = int(1.25 * h0);
    const int A = g0, C = h0, P = H - 110 - 2 * g0 - h0;
    int e = 0;
    if (sensor && camera && !panoCeph)
        e = P / 2 - 80;
    else if (sensor && !camera && panoCeph)
        e = C / 2 - 20;
    else if (sensor && !camera && !panoCeph)
        e = P / 2 - 20;
    else if (!sensor && camera && panoCeph)
        e = A / 2 - 20;
    else if (!sensor && camera && !panoCeph)
        e = P / 2 - 20;
    else if (!sensor && !camera && panoCeph)
        e = C + A;
    // With the intra-oral group open the cap m applies again. For H = 1000 with the panorama row
    // collapsed, e is 447 / 2 - 80 = 143, and 127 + 143 = 270 is cut to 200. The lower bound keeps
    // small windows from giving a negative height.
    const int h = std::max(0, sensor ? std::min(q + e, m) : q + e);
    const int gg = int(1.25 * h);
    const int R = 4 * m + 3 * p + 60;
    constexpr int kStrip = 20;  // a collapsed group keeps its frame as a title strip of this height

    // Groups stack from the top in the order intra-oral, camera, panorama and cephalogram; each frame starts 10
    // pixels below the one before, and a collapsed one is only its title strip.
    int top = 10;
    if (sensor) {
        const int dy = top - 10;
        // Left and right edges of the seven columns: two of width m, three of width p, two of
        // width m, with gaps of 5. The last one ends at R - 10.
        const int xs[7][2] = {{20, m + 20},
                              {m + 25, 2 * m + 25},
                              {2 * m + 30, 2 * m + 30 + p},
                              {2 * m + 35 + p, 2 * m + 35 + 2 * p},
                              {2 * m + 40 + 2 * p, 2 * m + 40 + 3 * p},
                              {2 * m + 45 + 3 * p, 3 * m + 45 + 3 * p},
                              {3 * m + 50 + 3 * p, 4 * m + 50 + 3 * p}};
        for (int k = 0; k < 7; ++k) {
            const bool anterior = k >= 2 && k <= 4;
            // Cells of the upper row share their bottom edge and those of the lower row their top
            // edge, 10 pixels apart. With h = 127 and gg = 158 the upper row ends at 218, its
            // upright cells starting at 20 and its wide ones at 91; the lower row starts at 228.
            g.cells[size_t(2 + k)] = anterior ? Edges(xs[k][0], dy + 20, xs[k][1], dy + gg + 60)
                                              : Edges(xs[k][0], dy + gg + 60 - h, xs[k][1], dy + gg + 60);
            g.cells[size_t(9 + k)] = anterior ? Edges(xs[k][0], dy + gg + 70, xs[k][1], dy + 2 * gg + 110)
                                              : Edges(xs[k][0], dy + gg + 70, xs[k][1], dy + gg + 70 + h);
        }
        g.intraFrame = Edges(10, top, R, dy + 2 * gg + 120);
    } else {
        g.intraFrame = Edges(10, top, R, top + kStrip);
    }
    top = g.intraFrame.y() + g.intraFrame.height() + 10;

    if (camera) {
        const int y = top + 10;
        // The outer camera cells stand under the second and sixth intra-oral columns, and the
        // middle one is centred in the frame.
        g.cells[16] = QRect(m + 25, y, m, h);
        g.cells[17] = QRect((3 * m + 3 * p + 70) / 2, y, m, h);
        g.cells[18] = QRect(2 * m + 3 * p + 45, y, m, h);
        g.cameraFrame = Edges(10, top, R, top + 20 + h);
    } else {
        g.cameraFrame = Edges(10, top, R, top + kStrip);
    }
    top = g.cameraFrame.y() + g.cameraFrame.height() + 10;

    // Splits the width up to R into two equal frames: for R = 1340 the panorama cell runs from 20
    // to 665 and the cephalogram from 685 to 1330.
    const int half = (R - 10) / 2;
    const int panoWidth = half - 20;
    const int cephLeft = half + 20;
    if (panoCeph) {
        // This row is the last and takes whatever height is left above the bottom margin. In a
        // window too low for it the edges cross and the cells become empty.
        g.cells[0] = Edges(20, top + 10, half, H - 20);
        g.cells[1] = Edges(cephLeft, top + 10, cephLeft + panoWidth, H - 20);
        g.panoFrame = Edges(10, top, half + 10, H - 10);
        g.cephFrame = Edges(cephLeft - 10, top, cephLeft + panoWidth + 10, H - 10);
    } else {
        g.panoFrame = Edges(10, top, half + 10, top + kStrip);
        g.cephFrame = Edges(cephLeft - 10, top, cephLeft + panoWidth + 10, top + kStrip);
    }

    const int offsets[3][2] = {{96, 5}, {66, 5}, {88, 6}};
    const QRect frames[3] = {g.intraFrame, g.cameraFrame, g.panoFrame};
    // Each button sits on the top line of its frame, beside the group label; panorama and
    // cephalogram share the third one.
    for (int b = 0; b < 3; ++b)
        g.buttons[size_t(b)] = QRect(frames[b].x() + offsets[b][0], frames[b].y() - offsets[b][1], 16, 16);
    return g;
}

// Builds each half of the dynamic pair from the bottom up: buttons, slider, image pane, then the
// label at the top. For W = 1015 the frames span 5 to 500 and 505 to 1010.
CImageViewWnd::DynamicGeometry CImageViewWnd::DynamicRects(int W, int H)
{
    DynamicGeometry d;
    d.frames[0] = Edges(5, 5, (W - 15) / 2, H - 10);
    d.frames[1] = Edges((W - 15) / 2 + 5, 5, W - 5, H - 10);
    for (int p = 0; p < 2; ++p) {
        const QRect f = d.frames[size_t(p)];
        const int left = f.x();
        const int bottom = f.y() + f.height();
        // Six buttons with gaps of 5 and the margins fill the frame: a frame 495 wide gives (495 -
        // 35) / 6 = 76. The lower bound serves frames narrower than the gaps.
        const int bw = std::max(0, (f.width() - 35) / 6);
        for (int b = 0; b < 6; ++b)
            d.buttons[size_t(p * 6 + b)] = Edges(left + 5 + b * (bw + 5), bottom - 55, left + 5 + b * (bw + 5) + bw,
                                                 bottom - 5);
        // Slider, pane and label end where the last button ends and not at the frame, so all four
        // line up despite the rounding.
        const int right = left + 5 + 5 * (bw + 5) + bw;
        d.sliders[size_t(p)] = Edges(left + 5, bottom - 110, right, bottom - 60);
        d.panes[size_t(p)] = Edges(left + 5, f.y() + 25, right, bottom - 115);
        d.labels[size_t(p)] = Edges(left + 5, f.y() + 5, right, f.y() + 25);
    }
    return d;
}

void CImageViewWnd::LayoutConsultCells()
{
    // A copy and not a reference, because the settings object returned by Current() is not held
    // here.
    const tz::ViewerSettings v = tz::ImageSettings::Current()->viewer;
    const ConsultGeometry g = ConsultRects(width(), height(), m_nConsultSubLayout, v.consultSensor, v.consultCamera,
                                           v.consultPanoCeph);
    // Cells and frames are stored because paintEvent draws its marks and outlines from them.
    m_ConsultRects = g.cells;
    m_rcIntraFrame = g.intraFrame;
    m_rcCameraFrame = g.cameraFrame;
    m_rcPanoFrame = g.panoFrame;
    m_rcCephFrame = g.cephFrame;
    m_rcGroupFrame = g.groupFrame;
    for (int i = 0; i < 19; ++i)
        if (CImageWnd* cell = m_ConsultCells[size_t(i)])
            cell->setGeometry(m_ConsultRects[size_t(i)]);
    const bool expanded[3] = {v.consultSensor, v.consultCamera, v.consultPanoCeph};
    for (int b = 0; b < 3; ++b)
        if (QPushButton* button = m_GroupButtons[size_t(b)]) {
            // The offsets fit the label in its intended face; a wider substitute font pushes the button right.
            static const char* const kGroupLabels[3] = {"INTRA-ORAL", "CAMERA", "PANORAMA"};
            QRect r = g.buttons[size_t(b)];
            const QRect frame = b == 0 ? g.intraFrame : b == 1 ? g.cameraFrame : g.panoFrame;
            // The label is drawn 10 pixels inside the frame; its measured width plus 4 is the
            // first place where the button does not cover it.
            const int labelEnd = frame.x() + 10 + QFontMetrics(m_fontLabel).horizontalAdvance(
                                                      QString::fromLatin1(kGroupLabels[b])) + 4;
            if (r.x() < labelEnd)
                r.moveLeft(labelEnd);
            button->setGeometry(r);
            button->setText(expanded[b] ? QStringLiteral("-") : QStringLiteral("+"));
        }
    UpdateGroupButtons();
}

// The collapse buttons belong to the board with all groups only. paintEvent calls this as well, so
// a changed view mode takes effect at the next repaint.
void CImageViewWnd::UpdateGroupButtons()
{
    const bool shown = m_nViewMode == kModeConsult && m_nConsultSubLayout == 0;
    for (QPushButton* button : m_GroupButtons)
        if (button) {
            button->setEnabled(shown);
            button->setVisible(shown);
        }
}

void CImageViewWnd::LayoutDynamicPair()
{
    const DynamicGeometry d = DynamicRects(width(), height());
    m_DynFrames = d.frames;
    for (int p = 0; p < 2; ++p) {
        if (m_DynPanes[size_t(p)])
            m_DynPanes[size_t(p)]->setGeometry(d.panes[size_t(p)]);
        if (m_DynLabels[size_t(p)])
            m_DynLabels[size_t(p)]->setGeometry(d.labels[size_t(p)]);
        if (m_DynSliders[size_t(p)])
            m_DynSliders[size_t(p)]->setGeometry(d.sliders[size_t(p)]);
    }
    for (int b = 0; b < 12; ++b)
        if (m_DynButtons[size_t(b)])
            m_DynButtons[size_t(b)]->setGeometry(d.buttons[size_t(b)]);
}

// Lays out all three sets whatever the mode, so that a mode switch finds its widgets already in
// place.
void CImageViewWnd::OnSizeLayout()
{
    LayoutPanes();
    LayoutConsultCells();
    LayoutDynamicPair();
    LayoutPanes();
}

// Shows the cells from first to last, both included, and hides the rest. The sub-layout must be
// stored before OnSizeLayout, which computes the rectangles from it.
void CImageViewWnd::ShowConsultGroup(int subLayout, int first, int last)
{
    m_nConsultSubLayout = subLayout;
    m_bConsultOverview = subLayout == 0;
    for (int i = 0; i < 19; ++i) {
        CImageWnd* cell = m_ConsultCells[size_t(i)];
        if (!cell)
            continue;
        const bool in = i >= first && i <= last;
        // Marks a cell as part of a single enlarged group; on the board with all groups no cell
        // has the mark.
        cell->m_bGroupView = in && subLayout != 0;
        cell->setVisible(in);
    }
    OnSizeLayout();
}

void CImageViewWnd::ShowConsultAllGroups() { ShowConsultGroup(0, 0, 18); }
void CImageViewWnd::ShowConsultIntraOral() { ShowConsultGroup(1, 2, 15); }
void CImageViewWnd::ShowConsultCamera() { ShowConsultGroup(2, 16, 18); }
void CImageViewWnd::ShowConsultPano() { ShowConsultGroup(3, 0, 0); }
void CImageViewWnd::ShowConsultCeph() { ShowConsultGroup(4, 1, 1); }

// Starting a number that is already running replaces the old timer, so each number has at most
// one.
void CImageViewWnd::SetTimer(int id, int periodMs)
{
    KillTimer(id);
    m_timers[id] = startTimer(periodMs);
}

// A number that is not running is ignored, so callers need not check first.
void CImageViewWnd::KillTimer(int id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    killTimer(it->second);
    m_timers.erase(it);
}

bool CImageViewWnd::CloseOwnWindowTitled(const QString& title)
{
    // Only this program's own windows are looked at, and an empty title (a missing text) matches none of them.
    // A hidden window of the same title (the export's progress window, say) is not the box to close.
    if (title.isEmpty())
        return false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->isVisible() && w->windowTitle() == title) {
            // The close is queued and runs after the current event has been handled. With the
            // window as context, Qt drops the call if the window is gone by then. Only the first
            // matching window is closed.
            QTimer::singleShot(0, w, &QWidget::close);
            return true;
        }
    }
    return false;
}

QString CImageViewWnd::SelfClosingBoxTitle(int id)
{
    return id == 1 ? GetMultiString(20, 61) : id == 2 ? GetMultiString(19, 13) : QString();
}

// Timers 1 and 2 fire once: the timer is stopped whether or not a box was found. Other numbers are
// ignored.
void CImageViewWnd::OnTimer(int id)
{
    if (id != 1 && id != 2)
        return;
    CloseOwnWindowTitled(SelfClosingBoxTitle(id));
    KillTimer(id);
}

bool CImageViewWnd::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        // The result is stored in the event, where the sender can read it after a synchronous
        // send.
        m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
        return true;
    }
    if (e->type() == QEvent::Timer) {
        const int qtId = static_cast<QTimerEvent*>(e)->timerId();
        // Translates Qt's timer number back to the window's own; a Qt timer not in the map goes on
        // to QWidget.
        for (const auto& [id, started] : m_timers)
            if (started == qtId) {
                // OnTimer may erase this very entry from m_timers, so the loop must be left right
                // after the call.
                OnTimer(id);
                return true;
            }
    }
    return QWidget::event(e);
}

void CImageViewWnd::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), QColor(kBackground));
    dc.setBrush(Qt::NoBrush);
    dc.setPen(Qt::black);
    // Text is drawn on an opaque background, so a group label interrupts the frame line behind it.
    // This needs the outline to be drawn before the text.
    dc.setBackground(QColor(kBackground));
    dc.setBackgroundMode(Qt::OpaqueMode);

    // Outlines stay inside their rectangle, as a Windows rectangle outline does.
    auto outline = [&](const QRect& r) {
        if (!r.isEmpty())
            dc.drawRect(r.adjusted(0, 0, -1, -1));
    };
    // Takes y as the top of the text, whereas drawText wants the baseline, hence the added ascent.
    auto text = [&](int x, int y, const QString& s) {
        const QFontMetrics fm(dc.font());
        dc.drawText(QPoint(x, y + fm.ascent()), s);
    };

    if (m_nViewMode == kModeDynamicTmj) {
        dc.setFont(m_fontPair);
        static const char* const kTitles[2] = {"FIRST", "SECOND"};
        for (int p = 0; p < 2; ++p) {
            const QRect f = m_DynFrames[size_t(p)];
            outline(f);
            const QString t = QString::fromLatin1(kTitles[p]);
            // Centres the title by counting 10 pixels for half of each letter: the five letters of
            // FIRST start 50 pixels left of the middle.
            text(f.x() + f.width() / 2 - 10 * int(t.size()), f.y() + 5, t);
        }
    }
    UpdateGroupButtons();
    if (m_nViewMode != kModeConsult)
        return;

    dc.setFont(m_fontMark);
    dc.setPen(Qt::red);
    // The marks stand above cells 2 and 8, the ends of the upper row. An empty cell, as in a
    // collapsed group, gets none.
    if (m_nConsultSubLayout == 0 || m_nConsultSubLayout == 1) {
        const QRect first = m_ConsultRects[2];
        const QRect last = m_ConsultRects[8];
        if (!first.isEmpty())
            text(first.x(), first.y() - 20, QStringLiteral("R"));
        if (!last.isEmpty())
            text(last.x() + last.width() - 10, last.y() - 20, QStringLiteral("L"));
    } else if (m_nConsultSubLayout == 2) {
        // The camera row is marked L, M, R from left to right, while the intra-oral row has R on
        // the left.
        const QRect l = m_ConsultRects[16], mid = m_ConsultRects[17], r = m_ConsultRects[18];
        text(l.x(), l.y() - 20, QStringLiteral("L"));
        text(mid.x() + mid.width() / 2 - 10, mid.y() - 20, QStringLiteral("M"));
        text(r.x() + r.width() - 10, r.y() - 20, QStringLiteral("R"));
    }

    dc.setFont(m_fontLabel);
    dc.setPen(Qt::black);
    if (m_nConsultSubLayout == 0) {
        const std::pair<QRect, const char*> groups[4] = {{m_rcIntraFrame, "INTRA-ORAL"},
                                                         {m_rcCameraFrame, "CAMERA"},
                                                         {m_rcPanoFrame, "PANORAMA"},
                                                         {m_rcCephFrame, "CEPHALO"}};
        for (const auto& [frame, label] : groups) {
            outline(frame);
            text(frame.x() + 10, frame.y() - 5, QString::fromLatin1(label));
        }
    } else {
        // Indexed by the sub-layout number; the first entry is a filler, because 0 is handled in
        // the branch above.
        static const char* const kLabels[5] = {"", "INTRA-ORAL", "CAMERA", "PANORAMA", "CEPHALO"};
        outline(m_rcGroupFrame);
        if (m_nConsultSubLayout >= 1 && m_nConsultSubLayout <= 4)
            text(m_rcGroupFrame.x() + 14, m_rcGroupFrame.y() - 5, QString::fromLatin1(kLabels[m_nConsultSubLayout]));
    }
}

void CImageViewWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSizeLayout();
}

// Records the click, then lets QWidget handle the press, which by default passes it on to the
// parent.
void CImageViewWnd::mousePressEvent(QMouseEvent* e)
{
    m_bClicked = true;
    QWidget::mousePressEvent(e);
}
