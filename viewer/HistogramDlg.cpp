// The floating histogram and window-level tool.
#include "HistogramDlg.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "HistogramMath.h"
#include "ImageKit.h"
#include "IniFile.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("HISTOGRAM");

// Dialog units of the template font to pixels.
constexpr int kTemplateWidth = 491;   // 327 units
constexpr int kTemplateHeight = 289;  // 178 units
constexpr int kStrip = 20;            // the label strip under the histogram area

void WriteInt(const QString& path, const QString& key, int value)
{
    tz::IniFile::WriteString(path, kSection, key, QString::number(value));
}
} // namespace

// The most recently built dialog, through which RefreshHistogram finds a window the toolbar does
// not hold.
HistogramDlg* HistogramDlg::s_pWindow = nullptr;

HistogramDlg::HistogramDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("HistogramDlg"));
    setWindowTitle(QStringLiteral("Histogram"));
    if (!parent)
        setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Moves must arrive with no button down too, so that the cursor can change shape while
    // hovering.
    setMouseTracking(true);
    setSizeGripEnabled(false);

    m_pArea = new QFrame(this);
    m_pArea->setObjectName(QStringLiteral("1400"));
    m_pArea->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // The area and the labels let mouse events through, so presses reach the dialog in its own
    // coordinates, the ones m_rcBox uses.
    m_pArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    const auto makeLabel = [this](const char* id) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(id));
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    m_pLowLabel = makeLabel("1403");
    m_pCentreLabel = makeLabel("1404");
    m_pHighLabel = makeLabel("1405");

    resize(kTemplateWidth, kTemplateHeight);
    // Needs the labels to exist, because it places them, and must run before the box is set up,
    // because HistogramArea reads the geometry it gives the frame.
    LayoutControls();
    // The box starts 100 pixels wide in the middle of the area, clear of the label strip.
    const QRect area = HistogramArea();
    const int left = area.x() + (area.width() - 100) / 2;
    // Built from two points, so right() is exactly left + 100: at width 491 the box runs from 195
    // to 295.
    m_rcBox = QRect(QPoint(left, area.y()), QPoint(left + 100, AreaBottom() - 20));
    PlaceLabels();
    s_pWindow = this;
}

HistogramDlg::~HistogramDlg()
{
    // A later dialog may have taken the pointer over, and then it must stay.
    if (s_pWindow == this)
        s_pWindow = nullptr;
}

CMedImage* HistogramDlg::HistogramImage() const { return CMedImage::s_pHistogramImage; }

QRect HistogramDlg::HistogramArea() const { return m_pArea ? m_pArea->geometry() : QRect(); }
int HistogramDlg::AreaLeft() const { return HistogramArea().x(); }
// One past the last pixel column, unlike QRect::right(); AreaBottom follows the same convention
// for rows.
int HistogramDlg::AreaRight() const { return HistogramArea().x() + HistogramArea().width(); }
int HistogramDlg::AreaBottom() const { return HistogramArea().y() + HistogramArea().height(); }

// Chooses the image and copies its pixels; counting them is left to the next paint. With no active
// pane the previously chosen image stays, and with several the last one wins.
void HistogramDlg::UpdateHistogram()
{
    if (!m_pGrid)
        return;
    const int n = m_pGrid->m_nCols * m_pGrid->m_nRows;
    CImageWnd* active = nullptr;
    for (int i = 0; i < n; ++i)
        if (CImageWnd* pane = m_pGrid->Pane(i); pane && pane->m_bActive)
            active = pane;
    if (active)
        CMedImage::s_pHistogramImage = active->Image();
    CMedImage* image = CMedImage::s_pHistogramImage;
    if (!image) {
        m_pixels.clear();
        m_counts.clear();
        update();
        return;
    }

    const HIGEAR h = image->m_hImage;
    int minValue = 0, maxValue = 0, w = 0, ht = 0, bits = 0;
    const bool read = ik::MinMax(h, &minValue, &maxValue) && ik::ImageInfo(h, &w, &ht, &bits);
    // Colour images and images whose data cannot be read are treated alike: m_bColour stops the
    // painting, the dragging and SetRangeFromImage until a later call finds a grey image.
    if (!read || bits >= 24 || ik::ChannelCount(h) != 1) {
        m_bColour = true;
        m_pixels.clear();
        m_counts.clear();
        update();
        return;
    }
    m_bColour = false;
    m_nMin = minValue;
    m_nMax = maxValue;
    if (w <= 0 || ht <= 0)
        return;

    // Bottom row first, as the histogram always read them.
    m_counts.clear();
    // Filled with zeros first, so a row that RowGet does not deliver is counted as value 0.
    m_pixels.assign(size_t(w) * size_t(ht), 0);
    const ik::PixelFormat fmt = ik::ImageFormat(h);
    uint16_t* out = m_pixels.data();
    if (fmt == ik::PixelFormat::Gray8) {
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int y = ht - 1; y >= 0; --y, out += w)
            if (ik::RowGet(h, y, row.data()))
                std::copy(row.begin(), row.end(), out);
    } else if (fmt == ik::PixelFormat::Gray16) {
        std::vector<uint16_t> row(static_cast<size_t>(w));
        for (int y = ht - 1; y >= 0; --y, out += w)
            if (ik::RowGet(h, y, row.data()))
                std::copy(row.begin(), row.end(), out);
    }
    // Must be set before the repaint below, since paintEvent returns at once while there are no
    // bins.
    m_nBins = HistogramMath::BinCount(bits, maxValue);

    if (isVisible())
        raise();
    // For a visible window this paints before returning, so the counts and the labels are already
    // renewed when the caller goes on.
    repaint();
}

// Moves the box to match the image's window width and centre, the opposite direction to
// ApplyToImage. It relies on m_nBins and m_bColour, so UpdateHistogram has to run first after a
// change of image.
void HistogramDlg::SetRangeFromImage()
{
    CMedImage* image = CMedImage::s_pHistogramImage;
    if (!image || m_bColour)
        return;
    const HistogramMath::Edges e = HistogramMath::BoxFromWindow(image->m_nWindowWidth, image->m_nWindowCenter,
                                                                AreaLeft(), AreaRight(), m_nBins);
    if (!e.ok)
        return;
    m_rcBox.setLeft(e.left);
    m_rcBox.setRight(e.right);
    RecomputeValues();
    update();
}

// Converts the box edges to pixel values and shows them. When the conversion fails, the old
// numbers and labels stay, but m_bValuesOk keeps ApplyToImage from using them.
void HistogramDlg::RecomputeValues()
{
    const HistogramMath::Values v =
        HistogramMath::ValuesFromBox(m_rcBox.left(), m_rcBox.right(), AreaRight(), m_nBins);
    m_bValuesOk = v.ok;
    if (!v.ok)
        return;
    m_nLowest = v.lowest;
    m_nCentre = v.centre;
    m_nHighest = v.highest;
    m_pLowLabel->setText(QString::number(m_nLowest));
    m_pCentreLabel->setText(QString::number(m_nCentre));
    m_pHighLabel->setText(QString::number(m_nHighest));
    PlaceLabels();
}

void HistogramDlg::PlaceLabels()
{
    const int top = AreaBottom();
    const int l = m_rcBox.left(), r = m_rcBox.right();
    // The outer labels sit inside the box edges and the middle one straddles the centre: a box
    // from 195 to 295 puts them at 195, 230 and 265.
    m_pLowLabel->setGeometry(l, top, 30, kStrip);
    m_pCentreLabel->setGeometry((l + r) / 2 - 15, top, 30, kStrip);
    m_pHighLabel->setGeometry(r - 30, top, 30, kStrip);
}

void HistogramDlg::LayoutControls()
{
    const int cw = width(), ch = height();
    // The height is held at 0 or above for a window lower than the label strip.
    m_pArea->setGeometry(0, 0, cw, std::max(0, ch - kStrip));
    m_rcBox.setTop(0);
    // 38 is the 20 pixel strip plus the 18 pixels that paintEvent leaves under the bars, so the
    // box ends level with their base. Change these numbers together.
    m_rcBox.setBottom(ch - 38);
    if (m_rcBox.right() >= cw)
        m_rcBox.setRight(cw);
    if (m_rcBox.left() <= 0)
        m_rcBox.setLeft(0);
    PlaceLabels();
}

void HistogramDlg::paintEvent(QPaintEvent*)
{
    // Nothing has been read yet, so there is no scale to draw with.
    if (m_nBins <= 0)
        return;
    if (m_bColour) {
        m_pixels.clear();
        m_counts.clear();
        return;
    }
    const QRect area = HistogramArea();
    if (area.isEmpty())
        return;
    QPixmap memory(area.size());
    memory.fill(Qt::white);
    CMedImage* image = CMedImage::s_pHistogramImage;
    if (image) {
        QPainter mp(&memory);
        // Shifts the origin so that the drawing below can use dialog coordinates, as m_rcBox does,
        // although the pixmap covers just the area.
        mp.translate(-area.topLeft());
        const int cw = width(), ch = height(), hb = AreaBottom();
        // The copy is counted once and released; the counts stay for every later paint of the same image.
        if (!m_pixels.empty()) {
            // Asks for room up to the highest pixel value even when that lies beyond the bins:
            // 4096 bins and a maximum of 5000 ask for 5001 counts. Emptying m_pixels afterwards
            // marks the counts as current until UpdateHistogram fills it again.
            m_counts = HistogramMath::CountValues(m_pixels, std::max(m_nBins, m_nMax + 1));
            m_pixels.clear();
            m_pixels.shrink_to_fit();
        }
        if (!m_counts.empty()) {
            // The tallest bar sets the scale for the others; when the maximum is 0 there is
            // nothing to scale and the bars are left out.
            const uint32_t maxCount = HistogramMath::MaxCount(m_counts, m_nBins);
            if (maxCount > 0) {
                QPen bar(Qt::black, HistogramMath::BarPenWidth(cw), Qt::SolidLine, Qt::FlatCap);
                mp.setPen(bar);
                for (int i = 0; i < m_nBins && i < int(m_counts.size()); ++i) {
                    const int x = HistogramMath::BarX(i, cw, m_nBins);
                    const int top = HistogramMath::BarTop(hb, m_counts[size_t(i)], maxCount);
                    // A bar whose top falls on the base line has no height and is skipped.
                    if (top != hb - 18)
                        mp.drawLine(x, hb - 18, x, top);
                }
            }
            mp.setPen(QPen(Qt::black, 1));
            // The axis lies 8 pixels below the bars' base, and its five ticks reach 5 pixels above
            // and below it.
            mp.drawLine(3, ch - 30, cw - 6, ch - 30);
            for (int k = 0; k <= 4; ++k) {
                const int x = HistogramMath::TickX(k, cw);
                mp.drawLine(x, ch - 35, x, ch - 25);
            }
        }
        mp.setPen(QPen(QColor(255, 0, 0), 1));
        mp.setBrush(Qt::NoBrush);
        // A one pixel outline covers one pixel more than the size given to drawRect, so the size
        // is reduced by one to end on the box's own right and bottom edges.
        mp.drawRect(QRect(m_rcBox.topLeft(), QSize(m_rcBox.width() - 1, m_rcBox.height() - 1)));
    }
    QPainter p(this);
    p.drawPixmap(area.topLeft(), memory);
    // UpdateHistogram can change m_nBins without touching the box, so the values are worked out
    // again for the labels.
    if (image)
        RecomputeValues();
}

// Writes the box's values to the image as its window. The centre goes through the static because
// SetWindowCenter takes no argument, so it has to be stored before that call.
void HistogramDlg::ApplyToImage()
{
    CMedImage* image = CMedImage::s_pHistogramImage;
    if (!image || !m_bValuesOk)
        return;
    image->SetWindowWidth(m_nHighest - m_nLowest);
    CMedImage::s_nHistogramCenter = m_nCentre;
    image->SetWindowCenter();
}

void HistogramDlg::RepaintGrid()
{
    if (!m_pGrid)
        return;
    m_pGrid->update();
    // One image may be shown in several panes, so each pane holding it is redrawn.
    for (CImageWnd* pane : m_pGrid->m_pPanes)
        if (pane && pane->Image() == CMedImage::s_pHistogramImage)
            pane->update();
}

bool HistogramDlg::BoxHit(const QPoint& pt) const
{
    // The right and bottom edges do not belong to the box, so a press exactly on the right edge
    // takes hold of that edge.
    return pt.x() >= m_rcBox.left() && pt.x() < m_rcBox.right() && pt.y() >= m_rcBox.top() &&
           pt.y() < m_rcBox.bottom();
}

void HistogramDlg::mousePressEvent(QMouseEvent* e)
{
    // The right button restores the default size at the screen's top left corner. The resize event
    // that follows stores the new size.
    if (e->button() == Qt::RightButton) {
        const QSize size = DefaultSize();
        m_nWidth = size.width();
        m_nHeight = size.height();
        const QScreen* s = screen();
        move(s ? s->geometry().topLeft() : QPoint(0, 0));
        resize(size);
        return;
    }
    if (e->button() != Qt::LeftButton || !CMedImage::s_pHistogramImage || m_bColour)
        return;
    const QPoint pt = e->position().toPoint();
    // Drag modes: 1 moves the whole box, 2 its right edge, 3 its left edge. An edge can be taken
    // from any distance: with a box from 195 to 295, a press at 400 selects mode 2. Mode 0 is a
    // press within the box's width but above or below it.
    if (BoxHit(pt)) {
        setCursor(Qt::PointingHandCursor);
        m_nDrag = 1;
    } else if (pt.x() >= m_rcBox.right()) {
        setCursor(Qt::CrossCursor);
        m_nDrag = 2;
    } else if (pt.x() <= m_rcBox.left()) {
        setCursor(Qt::CrossCursor);
        m_nDrag = 3;
    } else {
        m_nDrag = 0;
    }
    m_nLastX = pt.x();
}

void HistogramDlg::mouseMoveEvent(QMouseEvent* e)
{
    if (!CMedImage::s_pHistogramImage || m_bColour || m_rcBox.isNull())
        return;
    const QPoint pt = e->position().toPoint();
    // The hit test comes first, so the 5 pixel margins inside the edges matter just above or below
    // the box.
    if (BoxHit(pt))
        setCursor(Qt::PointingHandCursor);
    else if (pt.x() >= m_rcBox.right() - 5 || pt.x() <= m_rcBox.left() + 5)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    // The step is measured from the previous event, not from the press, so m_nLastX has to be
    // updated on every move, hovering included.
    const int dx = pt.x() - m_nLastX;
    m_nLastX = pt.x();
    HistogramMath::Edges edges;
    switch (m_nDrag) {
    case 1:
        edges = HistogramMath::DragBox(m_rcBox.left(), m_rcBox.right(), dx, AreaLeft(), AreaRight());
        break;
    case 2:
        edges = HistogramMath::DragRightEdge(m_rcBox.left(), m_rcBox.right(), dx, AreaRight());
        break;
    case 3:
        edges = HistogramMath::DragLeftEdge(m_rcBox.left(), m_rcBox.right(), dx, AreaLeft());
        break;
    default:
        // Plain hovering ends here and leaves the image alone.
        return;
    }
    m_rcBox.setLeft(edges.left);
    m_rcBox.setRight(edges.right);
    // The order matters: reading the image renews m_nBins, the values are computed with it, the
    // image takes those values, and then the panes are redrawn with the new window.
    UpdateHistogram();
    RecomputeValues();
    ApplyToImage();
    RepaintGrid();
}

void HistogramDlg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // If the image went away or turned out to be colour during the drag, the drag ends without
    // writing a window.
    if (!CMedImage::s_pHistogramImage || m_bColour) {
        m_nDrag = 0;
        return;
    }
    if (m_nDrag != 0)
        UpdateHistogram();
    // Runs for a press that started no drag too, so releasing the left button applies the current
    // box in any case.
    RecomputeValues();
    ApplyToImage();
    RepaintGrid();
    m_nDrag = 0;
}

int HistogramDlg::CaptionAndFrameHeight() const
{
    // The window system's own frame when the window has one; the style's caption and frame otherwise.
    const int framed = geometry().top() - frameGeometry().top();
    if (isVisible() && framed > 0)
        return framed;
    return style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) +
           style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
}

QSize HistogramDlg::DefaultSize() const
{
    const QScreen* s = screen();
    // The virtual desktop spans all monitors, so the default size follows their combined extent;
    // without a screen 1024 by 768 is assumed.
    const QRect desktop = s ? s->virtualGeometry() : QRect(0, 0, 1024, 768);
    return {HistogramMath::DefaultWidth(desktop.width()), HistogramMath::DefaultHeight(desktop.height())};
}

// Needs the owner, whose position supplies the defaults, and reads nothing without one. The values
// take effect on screen when ApplyPlacement is called, except for the opacity, which is set here.
void HistogramDlg::LoadPlacement(const QString& iniPath)
{
    if (!m_pOwner)
        return;
    m_nAlpha = tz::IniFile::ReadInt(iniPath, kSection, QStringLiteral("Transparency"), 127);
    // Just the opacity is limited to 0..255; m_nAlpha keeps the number as read. The default 127
    // gives about 0.5.
    setWindowOpacity(std::clamp(m_nAlpha, 0, 255) / 255.0);
    const QPoint ownerTop = m_pOwner->mapToGlobal(QPoint(0, 0));
    const QSize size = DefaultSize();
    m_nPosX = tz::IniFile::ReadInt(iniPath, kSection, QStringLiteral("WindowPositionX"), ownerTop.x());
    // The position is the client area's, so the caption height is added to keep this window's
    // title bar below the owner.
    m_nPosY = tz::IniFile::ReadInt(iniPath, kSection, QStringLiteral("WindowPositionY"),
                                   ownerTop.y() + m_pOwner->height() + CaptionAndFrameHeight());
    m_nWidth = tz::IniFile::ReadInt(iniPath, kSection, QStringLiteral("WindowWidth"), size.width());
    m_nHeight = tz::IniFile::ReadInt(iniPath, kSection, QStringLiteral("WindowHeight"), size.height());
}

void HistogramDlg::ApplyPlacement()
{
    // The stored position and size are the client area's; the window system adds the frame around it.
    setGeometry(m_nPosX, m_nPosY, m_nWidth, m_nHeight);
}

// Writes the remembered members, not the present geometry; the move and resize handlers keep them
// up to date.
void HistogramDlg::SavePlacement(const QString& iniPath)
{
    WriteInt(iniPath, QStringLiteral("WindowPositionX"), m_nPosX);
    WriteInt(iniPath, QStringLiteral("WindowPositionY"), m_nPosY);
    WriteInt(iniPath, QStringLiteral("WindowWidth"), m_nWidth);
    WriteInt(iniPath, QStringLiteral("WindowHeight"), m_nHeight);
}

void HistogramDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // A hidden window's grab repeats the size it has: only a change counts.
    if (e->size() == m_sizeLast)
        return;
    m_sizeLast = e->size();
    // The first size comes from opening the window, so it is laid out but not written to the ini
    // file.
    if (m_bFirstSize) {
        m_bFirstSize = false;
        LayoutControls();
        return;
    }
    const int cw = width(), ch = height();
    m_nWidth = HistogramMath::StoredWidth(cw);
    m_nHeight = ch;
    if (cw <= 220)
        UpdateHistogram();
    const QString ini = GetMainIniPath();
    WriteInt(ini, QStringLiteral("WindowWidth"), m_nWidth);
    WriteInt(ini, QStringLiteral("WindowHeight"), m_nHeight);
    // The area must have its new geometry and the bins must be fresh before SetRangeFromImage,
    // which places the box from both. The box thus follows the image's window instead of keeping
    // its old pixel position.
    LayoutControls();
    UpdateHistogram();
    SetRangeFromImage();
}

void HistogramDlg::moveEvent(QMoveEvent* e)
{
    QDialog::moveEvent(e);
    // The first three moves are passed over, so they do not replace the stored position.
    if (m_nMoves < 3) {
        ++m_nMoves;
        return;
    }
    const QPoint origin = geometry().topLeft();
    // Equal origins mean that no frame offset is known, and such a position is not recorded.
    if (origin == frameGeometry().topLeft())
        return;
    m_nPosX = origin.x();
    m_nPosY = origin.y();
    const QString ini = GetMainIniPath();
    WriteInt(ini, QStringLiteral("WindowPositionX"), m_nPosX);
    WriteInt(ini, QStringLiteral("WindowPositionY"), m_nPosY);
}

void HistogramDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    UpdateHistogram();
}

void HistogramDlg::closeEvent(QCloseEvent* e)
{
    SavePlacement(GetMainIniPath());
    QDialog::closeEvent(e);
}

void HistogramDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    // QDialog would close on Escape and press a default button on Enter, so these keys are
    // swallowed here.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

// The grid's histogram refresh: the toolbar's window, or the one window that follows this grid.
void CImageViewWnd::RefreshHistogram()
{
    // The toolbar's window comes first; the static one is used just when it follows this grid, so
    // another grid's histogram is left alone.
    HistogramDlg* dlg = m_pToolbar ? m_pToolbar->Histogram() : nullptr;
    if (!dlg && HistogramDlg::s_pWindow && HistogramDlg::s_pWindow->Grid() == this)
        dlg = HistogramDlg::s_pWindow;
    if (!dlg)
        return;
    // The first call renews the bins and the colour flag that SetRangeFromImage depends on; the
    // last one repaints with the box in its new place.
    dlg->UpdateHistogram();
    dlg->SetRangeFromImage();
    dlg->UpdateHistogram();
}
