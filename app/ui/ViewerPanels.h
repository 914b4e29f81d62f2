#pragma once
// The image viewer's panels as the main view creates them: the toolbar, the pane grid, its form and panes.
#include <QWidget>
#include <vector>

class QToolButton;
class QGridLayout;
class CMainFrame;

// One image pane of the grid.
class CImageWnd : public QWidget {
    Q_OBJECT
public:
    explicit CImageWnd(QWidget* parent = nullptr);
protected:
    void paintEvent(QPaintEvent*) override;
};

// The grid of image panes.
class CImageViewWnd : public QWidget {
    Q_OBJECT
public:
    explicit CImageViewWnd(QWidget* parent = nullptr);
    void SetLayout(int cols, int rows, int flag1, int flag2);

    int m_nCols = 1;
    int m_nRows = 1;
    int m_nRememberX = -1;  // remembered layout, -1 when none
    int m_nRememberY = -1;
    int m_nTab11X = 1;      // layout kept for tab page 11
    int m_nTab11Y = 1;
    int m_bTab2 = 0;        // the main tab window selected tab 2
private:
    QGridLayout* m_grid = nullptr;
    std::vector<CImageWnd*> m_panes;
};

// The form that embeds the pane grid.
class CImageViewForm : public QWidget {
    Q_OBJECT
public:
    explicit CImageViewForm(QWidget* parent = nullptr);
    CImageViewWnd* Grid() const { return m_pGrid; }
private:
    CImageViewWnd* m_pGrid = nullptr;
};

// The viewer toolbar (dialog 154).
class CToolbarDlg : public QWidget {
    Q_OBJECT
public:
    explicit CToolbarDlg(QWidget* parent = nullptr);
    // Shows, hides and moves the buttons for the view's layout: (1,0,0) normal, (0,0,1) single image,
    // (0,1,0) viewer-only, (1,1,0) viewer-only ended.
    void UpdateButtonsForView(int normal, int viewerOnly, int single);
    int LastLayoutNormal() const { return m_nLastNormal; }
    int LastLayoutViewerOnly() const { return m_nLastViewerOnly; }
    int LastLayoutSingle() const { return m_nLastSingle; }
private:
    std::vector<QToolButton*> m_buttons;
    int m_nLastNormal = 1, m_nLastViewerOnly = 0, m_nLastSingle = 0;
};

// The frame that registers the panels; null before the frame exists.
CMainFrame* FindMainFrame(QWidget* w);
