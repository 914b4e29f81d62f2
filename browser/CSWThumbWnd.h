#pragma once
// Thumbnail strip (right): one thumbnail a row of 100 pixels under a 20-pixel top margin, a vertical scroll bar
// in rows, the current row and the shown images' highlight. A click shows the image in the grid, a double click
// shows it alone, the wheel pages the grid.
#include <QWidget>
#include <vector>

class CImageViewWnd;
class CThumb;
class QScrollBar;

class CSWThumbWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopMargin = 20;
    static constexpr int kRowHeight = 100;

    explicit CSWThumbWnd(QWidget* parent = nullptr);
    ~CSWThumbWnd() override;

    void SetGrid(CImageViewWnd* grid) { m_pGrid = grid; }
    CImageViewWnd* Grid() const { return m_pGrid; }

    // Appends the thumbnail (owned by its image) and sets the scroll range to count - visible rows.
    void AddThumb(CThumb* thumb);
    // Empties the list; scroll position, scroll flag and current index 0; repaints.
    void ClearThumbs();
    int Count() const { return int(m_Thumbs.size()); }
    CThumb* Thumb(int index) const;
    int IndexOf(const CThumb* thumb) const;
    // Drops every pointer to a thumbnail that is being freed.
    void ForgetThumb(const CThumb* thumb);
    static void ForgetThumbEverywhere(const CThumb* thumb);

    int CurrentIndex() const { return m_nCurrent; }
    void SetCurrentIndex(int index);
    int VisibleRows() const { return m_nVisibleRows; }
    bool Scrollable() const { return m_bScrollable; }
    // Top row (rows of 100 pixels) and its limit (count - visible rows, at least 0).
    int TopRow() const { return m_nTopRow; }
    void SetTopRow(int row);
    int TopRowLimit() const;
    // Scrolls so that the thumbnail is visible, centred when possible; repaints.
    void EnsureVisible(int index);
    // Going forward the thumbnail becomes the top row while a full page still follows; going back the top row is
    // the index minus the visible rows, not below 0; repaints.
    void ScrollToThumb(int index);
    // The row under a point of the strip, -1 outside the list.
    int RowAt(const QPoint& pos) const;
    // The rectangle a row's picture is drawn in (may lie outside the strip).
    QRect ThumbRect(int index) const;
    QScrollBar* ScrollBar() const { return m_pScroll; }
    bool ClickInProgress() const { return m_bClicking; }

protected:
    // What a click, a double click, a release and the wheel ask of the grid.
    virtual void ShowImageInGrid(int row);
    virtual void ToggleSingleInGrid(int row);
    virtual void DropOnGrid(int row);
    virtual void PageGrid(bool next);

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void UpdateScrollRange();
    int StripWidth() const;

    std::vector<CThumb*> m_Thumbs;
    int m_nCurrent = -1;
    int m_nVisibleRows = 1;
    bool m_bScrollable = false;
    int m_nTopRow = 0;
    bool m_bClicking = false;
    QScrollBar* m_pScroll = nullptr;
    CImageViewWnd* m_pGrid = nullptr;
};
