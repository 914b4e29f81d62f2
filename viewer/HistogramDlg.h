#pragma once
// The floating histogram (dialog 273): the grey-value histogram of the image in the grid's selected pane, with a
// red range box whose edges set that image's window (lowest and highest displayed value). The toolbar owns it and
// shows it from Adjust; the grid refreshes it after paging, selection and drops. Its placement lives in
// [HISTOGRAM] of the main configuration file.
#include <QDialog>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

class CImageViewWnd;
class CMedImage;
class QLabel;
class QFrame;

class HistogramDlg : public QDialog {
    Q_OBJECT
public:
    explicit HistogramDlg(QWidget* parent = nullptr);
    ~HistogramDlg() override;

    void SetGrid(CImageViewWnd* grid) { m_pGrid = grid; }
    void SetOwner(QWidget* owner) { m_pOwner = owner; }
    CImageViewWnd* Grid() const { return m_pGrid; }

    // Takes the image of the last active pane (the previous one when none is active), copies its grey values,
    // finds the bins and repaints. A colour or unreadable image sets the colour flag and shows an empty window.
    void UpdateHistogram();
    // Places the range box at the histogram image's current window.
    void SetRangeFromImage();
    // Transparency, position and size from the file (nothing while no owner is set).
    void LoadPlacement(const QString& iniPath);
    void ApplyPlacement();
    void SavePlacement(const QString& iniPath);

    // ---- state (tests read it) ----
    CMedImage* HistogramImage() const;
    int Bins() const { return m_nBins; }
    bool IsColour() const { return m_bColour; }
    QRect RangeBox() const { return m_rcBox; }
    QRect HistogramArea() const;  // control 1400 in client coordinates
    int Lowest() const { return m_nLowest; }
    int Centre() const { return m_nCentre; }
    int Highest() const { return m_nHighest; }
    int StoredWidth() const { return m_nWidth; }
    int StoredHeight() const { return m_nHeight; }
    int PositionX() const { return m_nPosX; }
    int PositionY() const { return m_nPosY; }
    int Transparency() const { return m_nAlpha; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    CImageViewWnd* m_pGrid = nullptr;
    QWidget* m_pOwner = nullptr;
    QFrame* m_pArea = nullptr;             // 1400
    QLabel* m_pLowLabel = nullptr;         // 1403
    QLabel* m_pCentreLabel = nullptr;      // 1404
    QLabel* m_pHighLabel = nullptr;        // 1405
    std::vector<uint16_t> m_pixels;        // released by the paint that counts it
    std::vector<uint32_t> m_counts;        // per grey value, kept until the next update
    bool m_bColour = false;
    bool m_bFirstSize = true;
    int m_nBins = 0;
    int m_nMin = 0, m_nMax = 0;
    QRect m_rcBox;
    int m_nLowest = 0, m_nCentre = 0, m_nHighest = 0;
    int m_nDrag = 0;  // 0 none, 1 whole box, 2 right edge, 3 left edge
    int m_nLastX = 0;
    int m_nMoves = 0;
    int m_nPosX = 0, m_nPosY = 0, m_nWidth = 0, m_nHeight = 0, m_nAlpha = 127;

    // ---- the histogram window's own helpers (HistogramDlg.cpp) ----
    // The grid's refresh finds the one histogram window bound to it when the toolbar holds none.
    friend class CImageViewWnd;
    static HistogramDlg* s_pWindow;
    int AreaLeft() const;
    int AreaRight() const;   // left + width
    int AreaBottom() const;  // top + height
    void LayoutControls();
    void PlaceLabels();
    void RecomputeValues();
    void ApplyToImage();
    void RepaintGrid();
    bool BoxHit(const QPoint& pt) const;
    int CaptionAndFrameHeight() const;
    QSize DefaultSize() const;
    bool m_bValuesOk = false;  // the three values belong to the current box and area
    QSize m_sizeLast;          // client size of the last resize handled
};
