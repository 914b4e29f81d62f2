#include "CSWMainWnd.h"
#include "AppConfig.h"
#include "BrowserResources.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMsgDlg.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "ViewerMessages.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QWheelEvent>

namespace {
constexpr int kTabModes[CSWMainWnd::kTabCount] = {6, 0, 1, 2, 8, 3, 9, 4, 5, 10, 12, 11};
constexpr int kDynamicTmjTab = 10;
constexpr int kHiddenTab = 11;
const QColor kTabBackground(165, 171, 153);

int TabModeBits()
{
    return tz::ImageSettings::Current()->viewer.TabModeBits();
}

bool BitSet(int bits, int tab)
{
    return tab >= 2 && tab <= 10 && ((bits >> (tab - 2)) & 1) != 0;
}

}  // namespace

int CSWMainWnd::InterfaceLanguage()
{
    const int selected = GetSelectedLanguagePack();
    return selected >= 0 ? selected : tz::ImageSettings::Current()->language.Index();
}

// ---------------------------------------------------------------------------------------------------------------

CTabButton::CTabButton(int id, QWidget* parent) : QAbstractButton(parent), m_nId(id)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QString::number(id));
}

void CTabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kTabBackground);
    static const QPixmap pressed(QStringLiteral(":/tz/browser/tab_174.png"));
    static const QPixmap plain(QStringLiteral(":/tz/browser/tab_175.png"));
    p.drawPixmap(rect(), isChecked() || isDown() ? pressed : plain);
    // A tab narrowed to fit a small screen writes its label smaller rather than cut it.
    QFont f = font();
    const int room = width() - 4;
    while (QFontMetrics(f).horizontalAdvance(text()) > room) {
        if (f.pixelSize() > 7)
            f.setPixelSize(f.pixelSize() - 1);
        else if (f.pixelSize() < 0 && f.pointSizeF() > 5.5)
            f.setPointSizeF(f.pointSizeF() - 0.5);
        else
            break;
    }
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------------------------------------------

CSWMainWnd::CSWMainWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SWMainWnd"));
    InitBrowserResources();
    OnCreate();
}

CSWMainWnd::~CSWMainWnd()
{
    // The viewer form first: its grid may still ask the patient panel about the load in progress.
    delete m_viewForm;
    m_viewForm = nullptr;
    delete m_selPat;
    m_selPat = nullptr;
}

QFont CSWMainWnd::TabFont(int languageIndex, bool small)
{
    struct Face {
        const char* face;
        int height, smallHeight;
    };
    // By language index: KOREA, JAPAN, USA, RUSSIA, CHINA, TURKISH, TAIWAN, FRANCE, SPAIN, PORTUGAL, GERMANY,
    // VIETNAM. Heights are pixel heights; TAIWAN keeps the default face and size.
    static const Face kFaces[] = {
        {"Verdana", 12, 11},   {"MS Gothic", 10, 10}, {"Verdana", 14, 13}, {"Verdana", 13, 13},
        {"Verdana", 14, 14},   {"Verdana", 13, 13},   {nullptr, 0, 0},     {"Verdana", 12, 12},
        {"Verdana", 12, 12},   {"Verdana", 12, 12},   {"Verdana", 13, 13}, {"Verdana", 13, 13},
    };
    const Face& f = kFaces[languageIndex >= 0 && languageIndex < 12 ? languageIndex : 2];
    QFont font;
    if (f.face) {
        font.setFamily(QString::fromLatin1(f.face));
        font.setPixelSize(small ? f.smallHeight : f.height);
    }
    font.setBold(true);
    return font;
}

void CSWMainWnd::OnCreate()
{
    const int language = InterfaceLanguage();
    m_fontTab = TabFont(language, false);
    m_fontTabSmall = TabFont(language, true);

    for (int i = 0; i < kTabCount; ++i)
        m_rcTab[size_t(i)] = QRect(7 + 100 * i, 7, 100, 27);

    // A category tab whose bit is clear now does not exist for the rest of the run.
    const int bits = TabModeBits();
    int slot = 0;
    for (int n = 0; n < kTabCount; ++n) {
        if (n >= 2 && n <= 10 && !BitSet(bits, n))
            continue;
        auto* button = new CTabButton(kFirstTabCommand + n, this);
        if (n <= 9)
            button->setText(GetMultiString(16, n));
        else if (n == kDynamicTmjTab)
            button->setText(QStringLiteral("DYNAMIC-TMJ"));
        button->setFont(n == kDynamicTmjTab ? m_fontTabSmall : m_fontTab);
        button->setGeometry(m_rcTab[size_t(slot++)]);
        button->setVisible(n != kHiddenTab);
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { tz::SendMessage(this, WM_COMMAND, WPARAM(button->CommandId()), 0); });
        m_btnTab[size_t(n)] = button;
    }
    m_btnTab[0]->setChecked(true);

    m_selPat = new CSelPatForm(this);
    m_selPat->show();
    m_viewForm = new CImageViewForm(this);
    m_viewForm->hide();
    m_nCurTab = 0;
    m_bViewerFill = 0;
    m_bCreated = true;
    OnSize();
}

CTabButton* CSWMainWnd::Button(int n) const
{
    return n >= 0 && n < kTabCount ? m_btnTab[size_t(n)] : nullptr;
}

QAbstractButton* CSWMainWnd::TabButton(int n) const
{
    return Button(n);
}

CImageViewWnd* CSWMainWnd::Grid() const
{
    return m_viewForm ? m_viewForm->Grid() : nullptr;
}

QWidget* CSWMainWnd::CurrentPage() const
{
    if (m_selPat && !m_selPat->isHidden())
        return m_selPat;
    return m_viewForm;
}

bool CSWMainWnd::IsTabVisible(int tab)
{
    if (tab == 0 || tab == 1)
        return true;
    return BitSet(TabModeBits(), tab);
}

int CSWMainWnd::TabMode(int tab)
{
    return tab >= 0 && tab < kTabCount ? kTabModes[tab] : -1;
}

void CSWMainWnd::ShowTabs(bool show)
{
    for (int n = 0; n < kTabCount; ++n)
        if (CTabButton* b = Button(n); b && IsTabVisible(n))
            b->setVisible(show);
}

bool CSWMainWnd::TabsVisible() const
{
    return m_btnTab[0] && !m_btnTab[0]->isHidden();
}

void CSWMainWnd::SetSingleMode(int on)
{
    m_bViewerFill = on;
    OnSize();
}

LRESULT CSWMainWnd::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND) {
        const int id = int(wParam & 0xFFFF);
        // Only the tab buttons' own ids switch; anything else is no tab.
        if (id >= kFirstTabCommand && id < kFirstTabCommand + kTabCount)
            SelectTab(id - kFirstTabCommand, 0, 1);
        return 0;
    }
    return 0;  // WM_USER+100 and everything else: nothing to do here
}

bool CSWMainWnd::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
        return true;
    }
    return QWidget::event(e);
}

void CSWMainWnd::SelectTab(int index, int skipReload, int user)
{
    if (index < 0 || index >= kTabCount || index == m_nCurTab)
        return;
    CImageViewWnd* grid = Grid();
    if (grid)
        grid->ClearActivePaneOverlay();
    // The grid's arrays are filled by the loader: no rebuild while it runs.
    if (grid && grid->IsLoading()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 3), GetMultiString(20, 4));
        return;
    }
    if (m_pView && m_pView->Session().m_bCTImportBusy) {
        ::MessageBox(this, GetMultiString(20, 5));
        return;
    }
    if (m_pView && (m_pView->Session().m_bCTReconBusy || m_pView->Session().m_bPanoReconBusy)) {
        ::MessageBox(this, GetMultiString(20, 6));
        return;
    }
    if (grid) {
        // Still in the compare view (the view did not leave it first): back to the normal grid it kept.
        if (grid->m_bViewerOnly && grid->m_nViewMode == kModeCompare) {
            int cols = grid->m_nSavedCols, rows = grid->m_nSavedRows;
            if (m_pView && m_pView->m_nSavedLayoutX > 0 && m_pView->m_nSavedLayoutY > 0) {
                cols = m_pView->m_nSavedLayoutX;
                rows = m_pView->m_nSavedLayoutY;
            }
            grid->SetLayout(cols, rows, 0, 0);
        }
        if (CImageWnd* first = grid->Pane(0))
            first->m_bMultiLayerActive = false;
        if (user)
            grid->m_bToggleInConsult = false;
    }
    if (m_viewForm)
        m_viewForm->ShowImplantButtons(false);

    if (index == 0) {
        m_selPat->show();
        if (grid)
            grid->RebuildCells(TabMode(0), skipReload != 0);
        m_viewForm->hide();
        m_selPat->setFocus();
    } else {
        if (index == 2 && grid) {
            grid->m_bToggleInConsult = true;
            grid->m_nPendingSubLayout = -1;  // no consultation cell zoomed
        }
        m_selPat->hide();
        if (grid)
            grid->RebuildCells(TabMode(index), index == kHiddenTab ? false : skipReload != 0);
        m_viewForm->show();
        if (grid)
            grid->setFocus();
        // The implant and crown quick buttons belong to the panorama tab.
        if (index == 5)
            m_viewForm->ShowImplantButtons(true);
    }
    for (int n = 0; n < kTabCount; ++n)
        if (CTabButton* b = Button(n)) {
            b->setChecked(n == index);
            b->update();
        }
    m_nCurTab = index;
}

void CSWMainWnd::LayoutTabs()
{
    const int bits = TabModeBits();
    // While the viewer fills the window the row stays hidden; the slots are kept up to date all the same.
    const bool show = !m_bViewerFill;
    int used = 0;
    for (int n = 0; n <= 10; ++n)
        if (Button(n) && (n < 2 || BitSet(bits, n)))
            ++used;
    int slot = 0;
    for (int n = 0; n <= 10; ++n) {
        CTabButton* b = Button(n);
        if (!b)
            continue;
        if (n >= 2 && !BitSet(bits, n)) {
            b->hide();
            continue;
        }
        b->setGeometry(PlacedSlot(slot++, used));
        if (show)
            b->show();
    }
    if (CTabButton* b = Button(kHiddenTab))
        b->hide();
}

QRect CSWMainWnd::PlacedSlot(int slot, int used) const
{
    const QRect r = m_rcTab[size_t(slot)];
    // On a narrow screen the row would run past the window's edge: the tabs share its width instead.
    const int room = width() - 14;
    if (used <= 0 || room >= r.width() * used || room <= 0)
        return r;
    const int w = room / used;
    return QRect(7 + w * slot, r.top(), w, r.height());
}

void CSWMainWnd::OnSize()
{
    if (!m_bCreated)
        return;
    const int w = width(), h = height();
    if (m_bViewerFill) {
        m_viewForm->setGeometry(0, 0, w, h);
        m_viewForm->raise();
        return;
    }
    const QRect page(7, 34, w - 14, h - 41);
    m_selPat->setGeometry(page);
    m_viewForm->setGeometry(page);
    LayoutTabs();
}

void CSWMainWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSize();
}

void CSWMainWnd::PaintPanelBackground(QPainter& p, const QRect& client)
{
    p.fillRect(client, kTabBackground);
    // Right and bottom as the window system gives them: one past the last pixel, so the outer line shows only
    // along the top and the left and the inner one closes the frame on the right and at the bottom.
    const int l = client.left(), t = client.top(), r = l + client.width(), b = t + client.height();
    auto frame = [&p](int x0, int y0, int x1, int y1) {
        const QPoint pts[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
        p.drawPolyline(pts, 5);
    };
    p.setPen(QPen(QColor(91, 86, 70), 1));
    frame(l, t, r, b);
    p.setPen(QPen(QColor(196, 199, 184), 1));
    frame(l + 1, t + 1, r - 1, b - 1);
}

void CSWMainWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintPanelBackground(p, rect());
}

void CSWMainWnd::wheelEvent(QWheelEvent* e)
{
    CImageViewWnd* grid = Grid();
    const int dy = e->angleDelta().y();
    if (grid && dy > 0)
        grid->PrevPage();
    else if (grid && dy < 0)
        grid->NextPage();
    e->accept();
}
