/*
 * Draws a vertical strip of image thumbnails and turns mouse, wheel and scroll bar input into
 * calls on the grid and the patient form. Thumbnails added through AddThumb are borrowed pointers,
 * while those handed to ReplaceWithOwned, such as the ones made when stepping through CT slices,
 * are kept alive in m_arrOwned. The pixel offset m_nScrollY decides what is painted and which row
 * a click hits, and the scroll bar is set alongside it. A clicked row reaches the grid by its
 * number but the image list by SOP instance UID. Code that destroys a borrowed thumbnail has to
 * call ForgetThumbEverywhere first.
 */
#include "CSWThumbWnd.h"
#include "AppConfig.h"
#include "Browser3D.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CThumb.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "ImageStore.h"
#include "SysUtil.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace {
// Register of the living strips, filled by the constructor and emptied by the destructor, so that
// ForgetThumbEverywhere can reach them without knowing their parents. The function-local static is
// built on first use.
std::vector<CSWThumbWnd*>& Strips()
{
    static std::vector<CSWThumbWnd*> strips;
    return strips;
}
const QColor kBackground(219, 224, 209);
const QColor kSelectFrame(0, 255, 0);
const QColor kLabelBack(1, 0, 0);

QFont Verdana(int pixelHeight)
{
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(pixelHeight);
    f.setWeight(QFont::Bold);
    return f;
}

// Text with its top-left corner at (x, y), on an opaque background when one is given.
void DrawTextAt(QPainter& p, int x, int y, const QString& text, const QColor& fore, const QColor* back)
{
    const QFontMetrics fm(p.font());
    const QRect r(x, y, fm.horizontalAdvance(text), fm.height());
    if (back)
        p.fillRect(r, *back);
    p.setPen(fore);
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// A null thumbnail matches no type, so callers may pass list entries unchecked.
bool IsType(const CThumb* t, const char* code) { return t && t->m_strTypeCode == QLatin1String(code); }
}  // namespace

CSWThumbWnd::CSWThumbWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("SWThumbWnd");
    setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    m_pScroll = new QScrollBar(Qt::Vertical, this);
    m_pScroll->setObjectName("thumbScroll");
    m_pScroll->setSingleStep(1);
    m_pScroll->setPageStep(1);
    SetScrollRange(1);
    SetScrollPos(0);
    // Qt emits actionTriggered after the slider position has moved but before the value follows.
    // The handlers can therefore still read the old row from value() and decide the new one
    // themselves.
    connect(m_pScroll, &QAbstractSlider::actionTriggered, this, &CSWThumbWnd::OnScrollAction);
    // Read once here: a later change of this setting does not reach an existing strip, unlike the
    // settings that are fetched again at each use.
    m_nCtWheelSlice = tz::ImageSettings::Current()->browser.ctWheelSlice;
    Strips().push_back(this);
}

CSWThumbWnd::~CSWThumbWnd()
{
    auto& s = Strips();
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
}

void CSWThumbWnd::SetGrid(CImageViewWnd* grid) { m_pGrid = grid; }
CImageViewWnd* CSWThumbWnd::Grid() const { return m_pGrid.data(); }
void CSWThumbWnd::SetForm(CSelPatForm* form) { m_pForm = form; }
CSelPatForm* CSWThumbWnd::Form() const { return m_pForm.data(); }

// ---------------------------------------------------------------- contents

void CSWThumbWnd::ForgetThumbEverywhere(const CThumb* thumb)
{
    for (CSWThumbWnd* w : Strips())
        w->ForgetThumb(thumb);
}

// Removes the thumbnail and the owned slice thumbnails of the same image. The argument is
// dereferenced for its image, so it must still be alive when this is called.
void CSWThumbWnd::ForgetThumb(const CThumb* thumb)
{
    if (!thumb)
        return;
    // A slice step's thumbnail stands for the same image: it goes with the image's own one.
    const CMedImage* image = thumb->m_pImage;
    bool changed = false;
    // Runs backwards so that erasing entry i does not shift the entries still to be visited.
    for (int i = Count() - 1; i >= 0; --i) {
        CThumb* t = m_arrThumb[size_t(i)];
        // Only owned entries may go by image alone; a different borrowed thumbnail of the same
        // image stays in the strip.
        const bool owned = std::any_of(m_arrOwned.begin(), m_arrOwned.end(),
                                       [t](const std::unique_ptr<CThumb>& o) { return o.get() == t; });
        if (t != thumb && !(owned && image && t->m_pImage == image))
            continue;
        m_arrThumb.erase(m_arrThumb.begin() + i);
        // Keeps the selection on the same thumbnail: with row 5 selected, removing row 2 makes it
        // 4, and removing row 5 itself leaves nothing selected (-1).
        if (m_nSelected > i)
            --m_nSelected;
        else if (m_nSelected == i)
            m_nSelected = -1;
        // May free t, which can be the argument itself. That is why the image pointer was copied
        // before the loop and only addresses are compared afterwards.
        ReleaseIfOwned(t);
        changed = true;
    }
    if (!changed)
        return;
    m_bScrollable = Count() - m_nVisibleRows >= 0 && Count() > 0;
    SetScrollRange(std::max(Count() - m_nVisibleRows, 0));
    update();
}

// Frees the thumbnail if this strip owns it and does nothing for a borrowed one. Callers take it
// out of m_arrThumb first, so the list never points at freed memory.
void CSWThumbWnd::ReleaseIfOwned(CThumb* thumb)
{
    const auto it = std::find_if(m_arrOwned.begin(), m_arrOwned.end(),
                                 [thumb](const std::unique_ptr<CThumb>& o) { return o.get() == thumb; });
    if (it != m_arrOwned.end())
        m_arrOwned.erase(it);
}

// Appends without taking ownership and without repainting. Null is ignored.
void CSWThumbWnd::AddThumb(CThumb* thumb)
{
    if (!thumb)
        return;
    m_arrThumb.push_back(thumb);
    if (m_pGrid && IsType(thumb, "05") && tz::ImageSettings::Current()->browser.useIntraoralNumber)
        thumb->m_strExamName = LookUpExamName(thumb);
    // The range is the number of rows that do not fit: 10 thumbnails with 4 visible rows give 0 to
    // 6. With fewer thumbnails than rows the wheel does not scroll at all.
    if (Count() - m_nVisibleRows < 0) {
        m_bScrollable = false;
        SetScrollRange(0);
    } else {
        m_bScrollable = true;
        SetScrollRange(Count() - m_nVisibleRows);
    }
}

void CSWThumbWnd::ReplaceThumb(int index, CThumb* thumb)
{
    if (index < 0 || index >= Count() || !thumb)
        return;
    CThumb* old = m_arrThumb[size_t(index)];
    m_arrThumb[size_t(index)] = thumb;
    // Putting the same pointer back must not release it, or the entry just stored would dangle.
    if (old != thumb)
        ReleaseIfOwned(old);
    repaint();
}

void CSWThumbWnd::ReplaceWithOwned(int index, std::unique_ptr<CThumb> thumb)
{
    if (index < 0 || index >= Count() || !thumb)
        return;
    CThumb* raw = thumb.get();
    // Ownership is taken before the swap, so the raw pointer in the list has an owner from the
    // start. On the refusals above, the unique_ptr frees the thumbnail on return.
    m_arrOwned.push_back(std::move(thumb));
    ReplaceThumb(index, raw);
}

void CSWThumbWnd::ClearThumbs()
{
    // The raw list is emptied before the owners, so no entry outlives its thumbnail. Selection
    // goes back to row 0, so the first thumbnail added next appears framed.
    m_arrThumb.clear();
    m_arrOwned.clear();
    m_nScrollY = 0;
    m_bScrollable = false;
    m_nSelected = 0;
    SetScrollPos(0);
    repaint();
}

CThumb* CSWThumbWnd::Thumb(int index) const
{
    return index >= 0 && index < Count() ? m_arrThumb[size_t(index)] : nullptr;
}

int CSWThumbWnd::IndexOf(const CThumb* thumb) const
{
    const auto it = std::find(m_arrThumb.begin(), m_arrThumb.end(), thumb);
    return it == m_arrThumb.end() ? -1 : int(it - m_arrThumb.begin());
}

// Asks the grid for the exam name by file name; without a grid or a file name the result is empty,
// and painting then draws no label.
QString CSWThumbWnd::LookUpExamName(const CThumb* thumb) const
{
    if (!m_pGrid || !thumb || thumb->m_strFileName.isEmpty())
        return {};
    return m_pGrid->QueryExamName(QStringLiteral("FILE_NAME"), thumb->m_strFileName);
}

void CSWThumbWnd::RepaintFromGrid()
{
    // Names are cached in the thumbnails because painting only reads them; this refreshes the
    // cache before the redraw.
    if (tz::ImageSettings::Current()->browser.useIntraoralNumber)
        for (CThumb* t : m_arrThumb)
            if (IsType(t, "05"))
                t->m_strExamName = LookUpExamName(t);
    repaint();
}

// ---------------------------------------------------------------- selection and scrolling

void CSWThumbWnd::SetCurrentIndex(int index)
{
    m_nSelected = index;
    update();
}

void CSWThumbWnd::SetScrollRange(int max)
{
    const QSignalBlocker block(m_pScroll);
    m_pScroll->setRange(0, std::max(max, 0));
}

void CSWThumbWnd::SetScrollPos(int pos)
{
    // With tracking on, setSliderPosition itself raises actionTriggered with SliderMove. Without
    // the blocker each call would come back through OnScrollAction.
    const QSignalBlocker block(m_pScroll);
    m_pScroll->setSliderPosition(pos);
    m_pScroll->setValue(pos);
}

int CSWThumbWnd::TopRow() const { return m_pScroll->value(); }

int CSWThumbWnd::TopRowLimit() const { return std::max(0, Count() - m_nVisibleRows); }

void CSWThumbWnd::SetTopRow(int row)
{
    // Out-of-range rows are clamped: with 10 thumbnails and 4 visible rows, row 9 becomes 6.
    // Offset and bar then both stand on that row.
    row = std::clamp(row, 0, TopRowLimit());
    m_nScrollY = row * kRowHeight;
    SetScrollPos(row);
    update();
}

// Picks the top row that brings index into view, where v is the number of visible rows and l the
// last index, not the count. With v = 4 and l = 20, index 3 gives 0, index 10 gives 7 + 2 = 9
// (rows 9 to 12), and index 18 gives the last page.
int CSWThumbWnd::EnsureVisibleTop(int index, int v, int l)
{
    int top = std::max(index - v + 1, 0);
    if (l <= v || index <= v)
        top = 0;
    else if (index + v / 2 < l)
        top = std::max(index - v + 1, 0) + v / 2;
    else if (index >= l - v)
        top = l - v;
    // As l is the last index, the last full page starts one row further down: with l = 20 and v =
    // 4, top 17 shows rows 17 to 20.
    if (top == l - v)
        top = l - v + 1;
    return top;
}

void CSWThumbWnd::EnsureVisible(int index)
{
    // The grid's image count for its current mode takes precedence over the strip's own; one less
    // gives the last index that EnsureVisibleTop expects.
    const int l = (m_pGrid ? m_pGrid->GetTypeImageCount(m_pGrid->m_nViewMode) : Count()) - 1;
    const int top = EnsureVisibleTop(index, m_nVisibleRows, l);
    m_nScrollY = top * kRowHeight;
    SetScrollPos(top);
    repaint();
}

// Computes the offset for a jump from top row p. An index above p goes to the start if it is less
// than v, else to index - v rows. Otherwise index becomes the top row if a full page still
// follows: with v = 4 and count = 20, index 12 gives 12 rows, while index 18 is past 16 and keeps
// scrollY.
int CSWThumbWnd::ScrollToThumbOffset(int index, int p, int v, int count, int scrollY)
{
    if (index < p)
        return index < v ? 0 : std::max((index - v) * kRowHeight, 0);
    return index <= count - v ? index * kRowHeight : scrollY;
}

void CSWThumbWnd::ScrollToThumb(int index)
{
    // Has to come before SetScrollPos, because TopRow reads the bar and would otherwise return the
    // new position.
    m_nScrollY = ScrollToThumbOffset(index, TopRow(), m_nVisibleRows, Count(), m_nScrollY);
    SetScrollPos(index);
    update();
}

// Adding the two quotients works because scrolling moves the offset by whole rows. The result is
// not checked against the list: a point below the last thumbnail gives a row of Count() or more,
// so callers test it.
int CSWThumbWnd::RowOfY(int y, int scrollY)
{
    // Both divisions truncate toward zero: the top margin belongs to the first visible row.
    return (y - kTopMargin) / kRowHeight + scrollY / kRowHeight;
}

int CSWThumbWnd::RowAt(const QPoint& pos) const
{
    const int row = RowOfY(pos.y(), m_nScrollY);
    return row >= 0 && row < Count() ? row : -1;
}

// The thumbnail's place in window coordinates, which lies outside the window when the row is
// scrolled away.
QRect CSWThumbWnd::ThumbRect(int index) const
{
    return QRect(kThumbX, kTopMargin + kRowHeight * index - m_nScrollY, kThumbWidth, kThumbHeight);
}

void CSWThumbWnd::OnScrollAction(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: OnVScroll(kLineUp, 0); break;
    case QAbstractSlider::SliderSingleStepAdd: OnVScroll(kLineDown, 0); break;
    case QAbstractSlider::SliderPageStepSub: OnVScroll(kPageUp, 0); break;
    case QAbstractSlider::SliderPageStepAdd: OnVScroll(kPageDown, 0); break;
    // While dragging, the value has not caught up yet, so the target row is taken from the slider
    // position.
    case QAbstractSlider::SliderMove: OnVScroll(kThumbTrack, m_pScroll->sliderPosition()); break;
    default:
        // Home and end are not rows of the strip's rules: the bar stays where it was.
        SetScrollPos(m_pScroll->value());
        break;
    }
}

void CSWThumbWnd::OnVScroll(int code, int nPos)
{
    // Still the row from before the action. Each case below sets offset and bar itself, and a page
    // step moves one row just like a line step.
    const int p = m_pScroll->value();
    switch (code) {
    case kLineUp:
    case kPageUp: {
        int pos = p - 1;
        if (pos * kRowHeight <= 0)
            pos = 0;
        m_nScrollY = pos * kRowHeight;
        SetScrollPos(pos);
        repaint();
        break;
    }
    case kLineDown:
    case kPageDown:
        m_nScrollY = (p + 1) * kRowHeight;
        SetScrollPos(p + 1);
        repaint();
        break;
    case kThumbPosition:
    case kThumbTrack:
        m_nScrollY = nPos * kRowHeight;
        SetScrollPos(nPos);
        repaint();
        break;
    default:
        // Whatever the bar did on its own is undone: the offset did not move.
        SetScrollPos(p);
        break;
    }
}

// ---------------------------------------------------------------- painting

void CSWThumbWnd::resizeEvent(QResizeEvent*)
{
    const int sw = m_pScroll->sizeHint().width();
    m_pScroll->setGeometry(width() - sw, 0, sw, height());
    // Counts whole rows only; a partly visible row at the bottom is left out. The scroll range
    // depends on this number and is recomputed with it.
    m_nVisibleRows = height() / kRowHeight;
    SetScrollRange(std::max(Count() - m_nVisibleRows, 0));
}

void CSWThumbWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintStrip(p, true);
}

// Paints background, thumbnails, labels and selection frame. With browserLabels false the exam
// names and file extensions are left out, while row numbers and dates are still drawn.
void CSWThumbWnd::PaintStrip(QPainter& p, bool browserLabels)
{
    p.fillRect(rect(), kBackground);
    if (m_arrThumb.empty())
        return;
    // A snapshot of the settings, never the file itself.
    const auto settings = tz::ImageSettings::Current();
    const bool showDate = settings->browser.showThumbnailDate;
    const bool toothNumbers = browserLabels && settings->browser.useIntraoralNumber;
    const QFont windowFont = font();
    const QFont label = Verdana(15);
    const QFont extension = Verdana(30);
    const QColor white(Qt::white);
    const QColor paper = palette().color(QPalette::Base);
    const QColor ink = palette().color(QPalette::Text);
    for (int i = 0; i < Count(); ++i) {
        const CThumb* t = m_arrThumb[size_t(i)];
        const int y = kTopMargin + kRowHeight * i - m_nScrollY;
        // Rows wholly above or below the window are skipped, so a long strip costs little more
        // than its visible part.
        if (!t || y + kRowHeight < 0 || y > height())
            continue;
        p.drawImage(QRect(kThumbX, y, kThumbWidth, kThumbHeight), t->m_bitmap,
                    QRect(0, 0, kThumbWidth, kThumbHeight));
        p.setFont(windowFont);
        DrawTextAt(p, 13, y + 2, QString::number(i + 1), ink, &paper);
        if (toothNumbers && IsType(t, "05") && !t->m_strExamName.isEmpty()) {
            p.setFont(label);
            DrawTextAt(p, 12, y + 63, t->m_strExamName, white, &kLabelBack);
        }
        if (browserLabels && IsType(t, "12")) {
            // The label is the text after the last dot: "a.b.pdf" gives "pdf", and a name without
            // a dot is shown whole.
            const int dot = t->m_strFileName.lastIndexOf(QLatin1Char('.'));
            p.setFont(extension);
            DrawTextAt(p, 50, y + 25, dot >= 0 ? t->m_strFileName.mid(dot + 1) : t->m_strFileName, white,
                       &kLabelBack);
        }
        if (showDate) {
            p.setFont(windowFont);
            DrawTextAt(p, 14, y + 80, t->m_strDate, ink, nullptr);
        }
    }
    // Drawn after all thumbnails so that neither images nor labels cover the frame.
    if (m_nSelected >= 0) {
        const int top = kTopMargin + kRowHeight * m_nSelected - m_nScrollY;
        p.setPen(QPen(kSelectFrame, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        // The frame grows from 80 to 100 pixels when dates are shown, to take in the date line
        // that starts at y + 80.
        p.drawRect(QRect(QPoint(kThumbX, top), QPoint(kThumbX + kThumbWidth, top + (showDate ? 100 : 80))));
    }
}

// ---------------------------------------------------------------- grid and image list

void CSWThumbWnd::ShowImageInGrid(int row)
{
    // The strip's row number goes to the grid unchanged as the image number.
    if (m_pGrid) {
        m_pGrid->GoToImage(row);
        m_pGrid->SelectImageInMode11(row);
    }
}

void CSWThumbWnd::ToggleSingleInGrid(int row)
{
    if (m_pGrid)
        m_pGrid->ToggleSingleView(row);
}

void CSWThumbWnd::DropOnGrid(int row)
{
    if (m_pGrid)
        m_pGrid->OnDropOnCell(row);
}

void CSWThumbWnd::SelectImageListRow(int row)
{
    // A row of -1, meaning the image is not in the list, leaves the list's selection as it is.
    if (m_pForm && m_pForm->ImageList() && row >= 0)
        m_pForm->ImageList()->SelectOnlyRow(row);
}

// Finds the image-list row with the same SOP instance UID, or -1. Any other result also proves
// that the form and its list exist, which the delete, memo and download code relies on when it
// dereferences them without a check.
int CSWThumbWnd::ImageListRowOf(const CThumb* thumb) const
{
    if (!thumb || thumb->m_strSopInstanceUid.isEmpty() || !m_pForm || !m_pForm->ImageList())
        return -1;
    // Row i of the list shows record i; the rows and the strip need not be in the same order.
    const auto& records = m_pForm->ImageList()->Records();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i] && records[i]->SOPINSTANCE_UID == thumb->m_strSopInstanceUid)
            return int(i);
    return -1;
}

bool CSWThumbWnd::OnPatientPage() const { return m_pGrid && m_pGrid->m_nViewMode == kModeOverview; }

// ---------------------------------------------------------------- mouse

void CSWThumbWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(e->position().toPoint());
    else if (e->button() == Qt::RightButton)
        OnRButtonDown(e->position().toPoint());
}

void CSWThumbWnd::OnLButtonDown(const QPoint& pt)
{
    // The drag starts on the strip: a pick of the compare view comes from no pane.
    if (m_pGrid)
        m_pGrid->m_nCompareSource = -1;
    m_bMouseDown = true;
    setFocus();
    // Stored before the range check, so a press below the last thumbnail leaves an out-of-range
    // selection. Code that indexes the list by m_nSelected has to test it first, as OnMouseWheel
    // does.
    m_nSelected = RowOfY(pt.y(), m_nScrollY);
    if (m_nSelected < 0 || m_nSelected >= Count()) {
        m_bMouseDown = false;
        return;
    }
    if (CThumb* t = m_arrThumb[size_t(m_nSelected)]) {
        // Type "01" is not shown in the grid by a click; its image-list row is still selected.
        if (!IsType(t, "01"))
            ShowImageInGrid(m_nSelected);
        // Going to the image may select the compare pane under the pointer; the pick still comes from the strip.
        if (m_pGrid)
            m_pGrid->m_nCompareSource = -1;
        SelectImageListRow(ImageListRowOf(t));
    }
    // Takes the keyboard focus back in case the grid or list calls moved it.
    setFocus();
    m_bMouseDown = false;
    repaint();
}

// Qt sends the release to the widget that received the press, so the pointer may be far outside
// the strip by now. In compare mode the drop is passed on even then, with a row that may not
// exist; in other modes only a real row counts.
void CSWThumbWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int row = RowOfY(int(e->position().y()), m_nScrollY);
    if ((row >= 0 && row < Count()) || (m_pGrid && m_pGrid->m_nViewMode == kModeCompare))
        DropOnGrid(row);
}

void CSWThumbWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDblClk(e->position().toPoint());
}

// Chooses the action by type code: "01" opens in 3D, "02" opens a CT project, "10" starts a face
// download, and the rest toggle the grid's single view. The first press of the double click has
// already selected the row.
void CSWThumbWnd::OnLButtonDblClk(const QPoint& pt)
{
    const int row = RowOfY(pt.y(), m_nScrollY);
    if (row < 0 || row >= Count())
        return;
    if (CThumb* t = m_arrThumb[size_t(row)]) {
        if (IsType(t, "01")) {
            if (m_pForm)
                m_pForm->OpenSelectedImageIn3D();
        } else if (IsType(t, "02")) {
            // When the file name is the placeholder picture "ThumbCTProj.bmp", the project's name
            // is in m_strProjectFile; otherwise the file name itself identifies it.
            if (m_pForm)
                m_pForm->OpenCTProjectByFileName(t->m_strFileName == QLatin1String("ThumbCTProj.bmp")
                                                     ? t->m_strProjectFile
                                                     : t->m_strFileName);
        } else if (IsType(t, "10")) {
            const int listRow = ImageListRowOf(t);
            if (listRow >= 0) {
                // Copied, so the data passed on does not depend on the list keeping its record.
                const IMAGE_TABLE record = *m_pForm->ImageList()->Record(listRow);
                Browser3D().StartFaceDownload(record);
            }
        } else {
            ToggleSingleInGrid(row);
        }
    }
    // Runs after any type's action: with a one-cell grid and the view's direct full-screen flag
    // set, the single cell's zoom is toggled as well.
    if (m_pGrid && m_pGrid->m_nCols == 1 && m_pGrid->m_nRows == 1 && m_pGrid->View()
        && m_pGrid->View()->m_bDirectFullScreen)
        m_pGrid->ToggleCellZoom(0);
}

void CSWThumbWnd::OnRButtonDown(const QPoint& pt)
{
    m_bMouseDown = true;
    setFocus();
    m_nSelected = RowOfY(pt.y(), m_nScrollY);
    repaint();
    if (m_nSelected < 0 || m_nSelected >= Count()) {
        m_bMouseDown = false;
        return;
    }
    // A local copy, so the steps below and the menu keep to the clicked row even if the grid calls
    // change the selection.
    const int row = m_nSelected;
    if (CThumb* t = m_arrThumb[size_t(row)]) {
        // Type "02" is brought up in the grid but not selected in mode 11, and type "01" does
        // neither.
        if (!IsType(t, "01") && m_pGrid) {
            m_pGrid->GoToImage(row);
            if (!IsType(t, "02"))
                m_pGrid->SelectImageInMode11(row);
        }
        SelectImageListRow(ImageListRowOf(t));
    }
    m_nMenuRow = row;
    m_bMouseDown = false;
    if (QMenu* menu = BuildMenu(row)) {
        // popup() returns at once, so the menu cannot be deleted here; it deletes itself when
        // closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(QCursor::pos());
    }
    setFocus();
}

// Returns null for a row outside the list or when the thumbDelete setting is off; that setting
// governs the memo entry too. The delete entry is added only on the patient page.
QMenu* CSWThumbWnd::BuildMenu(int row)
{
    if (row < 0 || row >= Count() || !tz::ImageSettings::Current()->browser.thumbDelete)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName("thumbMenu");
    const auto add = [this, menu, row](int id, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setData(id);
        // The row is captured with the entry and restored before the command runs, so the command
        // acts on the row the menu was built for.
        connect(a, &QAction::triggered, this, [this, id, row] {
            m_nMenuRow = row;
            OnCommand(id);
        });
    };
    add(kCmdThumbMemo, GetMultiString(14, 61));
    if (OnPatientPage())
        add(kCmdThumbDelete, GetMultiString(14, 11));
    return menu;
}

void CSWThumbWnd::OnCommand(int id)
{
    if (id == kCmdThumbDelete)
        OnThumbDelete();
    else if (id == kCmdThumbMemo)
        OnThumbMemo();
}

void CSWThumbWnd::OnThumbDelete()
{
    // The list row is looked up only now, so an image that has left the list since the menu opened
    // gives -1 and nothing is deleted.
    const int row = ImageListRowOf(Thumb(m_nMenuRow));
    if (row >= 0)
        m_pForm->ImageList()->DeleteImageAtRow(row);
}

void CSWThumbWnd::OnThumbMemo()
{
    const CThumb* t = Thumb(m_nMenuRow);
    const int row = ImageListRowOf(t);
    if (row >= 0)
        m_pForm->ImageList()->EditMemoOfImage(row, t->m_strSopInstanceUid);
}

// ---------------------------------------------------------------- wheel

void CSWThumbWnd::wheelEvent(QWheelEvent* e)
{
    OnMouseWheel(e->angleDelta().y());
    // Accepting the event keeps it from going on to the parent widget.
    e->accept();
}

// Nothing happens without a valid selection, not even scrolling. A selected "01" thumbnail with
// slices takes the wheel first if the setting allows; only when that step fails does the strip
// scroll by one row within its limits.
void CSWThumbWnd::OnMouseWheel(int delta)
{
    if (m_nSelected < 0 || m_nSelected >= Count() || delta == 0)
        return;
    CThumb* t = m_arrThumb[size_t(m_nSelected)];
    if (m_nCtWheelSlice != 0 && IsType(t, "01") && t->m_nSliceCount > 0 && StepCtSlice(t, delta > 0))
        return;
    if (!m_bScrollable)
        return;
    if (delta > 0)
        m_nScrollY = std::max(m_nScrollY - kRowHeight, 0);
    else
        m_nScrollY = std::min(m_nScrollY + kRowHeight, std::max(Count() - m_nVisibleRows, 0) * kRowHeight);
    SetScrollPos(m_nScrollY / kRowHeight);
    repaint();
}

// Returns the full path from which slice file names are built. A base with a slash or backslash
// counts as complete; otherwise the path is built from the image-list record and stored in the
// thumbnail, so later steps skip the lookup. Empty means the path cannot be found.
QString CSWThumbWnd::SliceBaseOf(CThumb* thumb) const
{
    const QString& base = thumb->m_strSliceBase;
    if (base.contains(QLatin1Char('/')) || base.contains(QLatin1Char('\\')))
        return base;
    // The image keeps only the file name: the folder comes from the image-list record of the same image.
    const int row = ImageListRowOf(thumb);
    CONFIG_INFO* cfg = m_pForm ? m_pForm->Config() : nullptr;
    if (row < 0 || !cfg)
        return {};
    const IMAGE_TABLE& rec = *m_pForm->ImageList()->Record(row);
    const QString root = ::StorageRootOf(*cfg, rec.STORAGE_NUM);
    const QString full = tz::store::StoredPath(root, rec.FILE_PATH, rec.FILE_NAME);
    if (!full.isEmpty())
        thumb->m_strSliceBase = full;
    return full;
}

// Moves ten slices per wheel event, forward meaning towards slice 0. With 95 slices, 88 goes back
// to 94 and 4 goes forward to 0. The thumbnail must be the selected one, because the replacement
// is put at m_nSelected.
bool CSWThumbWnd::StepCtSlice(CThumb* thumb, bool forward)
{
    const int slice = forward ? std::max(thumb->m_nSlice - 10, 0) : std::min(thumb->m_nSlice + 10, thumb->m_nSliceCount - 1);
    // Stored before the file check, so the next wheel event continues from here even if this
    // slice's file is missing.
    thumb->m_nSlice = slice;
    const QString base = SliceBaseOf(thumb);
    // False hands the wheel event back to OnMouseWheel, which then scrolls the strip.
    if (base.isEmpty() || !QFileInfo::exists(CThumb::SliceFile(base, slice)))
        return false;
    // An unreadable slice file keeps the old thumbnail.
    if (std::unique_ptr<CThumb> made = CThumb::MakeSliceThumb(*thumb, base, slice))
        ReplaceWithOwned(m_nSelected, std::move(made));  // may free thumb: not read below
    repaint();
    // Also reached at the first or last slice and after an unreadable file, so the strip does not
    // scroll in those cases.
    return true;
}
