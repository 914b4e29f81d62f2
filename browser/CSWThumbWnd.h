#pragma once
// Thumbnail strip beside the viewer: one thumbnail a row of 100 pixels under a 20-pixel top margin, with its
// number, study date and intra-oral tooth numbers, a vertical scroll bar in rows and the green frame of the
// selected row. A click shows the image in the grid and selects its image-list row, a double click opens it, the
// wheel scrolls or steps a selected CT through its slices, a right click offers memo and delete.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class CImageViewWnd;
class CSelPatForm;
class CThumb;
class QMenu;
class QPainter;
class QScrollBar;

// The strip's popup commands.
inline constexpr int kCmdThumbDelete = 32824;
inline constexpr int kCmdThumbMemo = 33039;

class CSWThumbWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopMargin = 20;
    static constexpr int kRowHeight = 100;
    static constexpr int kThumbX = 10;
    static constexpr int kThumbWidth = 122;
    static constexpr int kThumbHeight = 80;

    // Scroll-bar requests, numbered as the bar reports them.
    enum ScrollCode { kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4, kThumbTrack = 5,
                      kEndScroll = 8 };

    explicit CSWThumbWnd(QWidget* parent = nullptr);
    ~CSWThumbWnd() override;

    // ---- wiring ----
    void SetGrid(CImageViewWnd* grid);
    CImageViewWnd* Grid() const;
    // The selected-patient panel: its image list and its 3D openings (null: nothing of it is asked).
    void SetForm(CSelPatForm* form);
    CSelPatForm* Form() const;

    // ---- contents ----
    // Appends the pointer (owned by its image) and sets the scroll range to count - visible rows; no repaint.
    // An intra-oral thumbnail gets its tooth numbers here when they are shown and a grid is set.
    void AddThumb(CThumb* thumb);
    // Puts the pointer in place of the one at index and repaints; a replaced thumbnail the strip made is freed.
    void ReplaceThumb(int index, CThumb* thumb);
    // Empties the list (frees only the thumbnails the strip made); offset 0, not scrollable, selected 0; repaints.
    void ClearThumbs();
    int Count() const { return int(m_arrThumb.size()); }
    CThumb* Thumb(int index) const;
    int IndexOf(const CThumb* thumb) const;
    // Drops every pointer to a thumbnail that is being freed, and the thumbnails the strip made of its image.
    void ForgetThumb(const CThumb* thumb);
    static void ForgetThumbEverywhere(const CThumb* thumb);
    // Thumbnails the strip made itself (slice steps) that it still holds.
    int OwnedCount() const { return int(m_arrOwned.size()); }

    // ---- selection and scrolling ----
    int CurrentIndex() const { return m_nSelected; }
    void SetCurrentIndex(int index);
    int VisibleRows() const { return m_nVisibleRows; }
    bool Scrollable() const { return m_bScrollable; }
    int ScrollY() const { return m_nScrollY; }
    // The scroll bar's position (rows), what the grid reads and writes; setting it moves the offset with it,
    // within 0 .. TopRowLimit().
    int TopRow() const;
    void SetTopRow(int row);
    int TopRowLimit() const;
    // Scrolls the thumbnail into view, after the strip's own rule; repaints.
    void EnsureVisible(int index);
    // Moves the offset towards the thumbnail and the scroll position to it; repaints.
    void ScrollToThumb(int index);
    // The top row EnsureVisible chooses for index, visible rows v and last index l of the grid's page mode.
    static int EnsureVisibleTop(int index, int v, int l);
    // The offset ScrollToThumb chooses from the scroll position p, visible rows v, count and offset.
    static int ScrollToThumbOffset(int index, int p, int v, int count, int scrollY);
    // The row a client ordinate lies on at an offset (may be outside the list).
    static int RowOfY(int y, int scrollY);
    // The row under a point of the strip, -1 outside the list.
    int RowAt(const QPoint& pos) const;
    // The rectangle a row's picture is drawn in (may lie outside the strip).
    QRect ThumbRect(int index) const;
    QScrollBar* ScrollBar() const { return m_pScroll; }
    // Set while the strip handles a press of its own; the grid then leaves the strip where it is.
    bool ClickInProgress() const { return m_bMouseDown; }

    // ---- handlers (the events call them; tests may too) ----
    void OnVScroll(int code, int nPos);
    // One wheel turn on the strip (delta as the wheel reports it).
    void OnMouseWheel(int delta);
    // The popup of the thumbnail at row as it would be shown now; null when none is shown. Each action's data is
    // its command; the caller owns the menu.
    QMenu* BuildMenu(int row);
    void OnCommand(int id);
    void OnThumbDelete();
    void OnThumbMemo();
    int MenuRow() const { return m_nMenuRow; }
    // The image-list row of a thumbnail: the record with its SOP instance UID; -1 when none.
    int ImageListRowOf(const CThumb* thumb) const;
    // Looks up the tooth numbers of the intra-oral thumbnails again and repaints (the grid's repaint request).
    void RepaintFromGrid();

protected:
    // What a click, a double click and a release ask of the grid and the image list.
    virtual void ShowImageInGrid(int row);
    virtual void ToggleSingleInGrid(int row);
    virtual void DropOnGrid(int row);
    virtual void SelectImageListRow(int row);

    // For strips built on this one: the offset and the bar's position are set as given (the bar keeps its
    // position within its range), the selected row without a repaint.
    void SetScrollY(int y) { m_nScrollY = y; }
    void SetScrollPos(int pos);
    void SelectRow(int row) { m_nSelected = row; }
    // Puts a thumbnail the strip made in place of the one at index and repaints; the strip frees it when it is
    // replaced or emptied, or with the strip.
    void ReplaceWithOwned(int index, std::unique_ptr<CThumb> thumb);
    // The background, and with at least one thumbnail the rows and the selection frame; the tooth numbers and
    // the extension labels only with browserLabels.
    void PaintStrip(QPainter& p, bool browserLabels);

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void OnLButtonDown(const QPoint& pt);
    void OnRButtonDown(const QPoint& pt);
    void OnLButtonDblClk(const QPoint& pt);
    void OnScrollAction(int action);
    // The grid's page mode has an image list of all images (the patient page).
    bool OnPatientPage() const;
    // Steps the selected CT thumbnail by ten slices; false when the slice file is not there.
    bool StepCtSlice(CThumb* thumb, bool forward);
    // The folder and name prefix of a CT's slice files.
    QString SliceBaseOf(CThumb* thumb) const;
    QString LookUpExamName(const CThumb* thumb) const;
    // Frees the thumbnail when the strip made it.
    void ReleaseIfOwned(CThumb* thumb);
    void SetScrollRange(int max);

    std::vector<CThumb*> m_arrThumb;
    std::vector<std::unique_ptr<CThumb>> m_arrOwned;  // made by the slice steps, still in m_arrThumb
    int m_nScrollY = 0;
    int m_nVisibleRows = 0;
    int m_nSelected = 0;
    bool m_bMouseDown = false;
    int m_nMenuRow = -1;
    bool m_bScrollable = false;
    int m_nCtWheelSlice = 1;
    QScrollBar* m_pScroll = nullptr;
    // Held weakly: at shutdown the strip may outlive both.
    QPointer<CImageViewWnd> m_pGrid;
    QPointer<CSelPatForm> m_pForm;
};
