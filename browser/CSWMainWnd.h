#pragma once
// Main tab window (centre): a row of up to twelve tab buttons over the selected-patient panel (tab 0) or the viewer
// form (tabs 1 to 11, each a layout mode of the grid). Which category tabs exist follows [LOCAL] TABMODE as it was
// when the window was made; a bit cleared later hides its tab at the next LayoutTabs.
#include "ViewPanels.h"
#include "WindowMessage.h"

#include <QAbstractButton>
#include <QFont>
#include <QRect>
#include <QWidget>
#include <array>

class QPainter;
class CImageViewForm;
class CImageViewWnd;
class CSelPatForm;
class CViriVedozaView;

// One tab button: the "pressed" face while checked or held down, the plain face otherwise, its text over the face.
// A click never changes its checked state by itself: only the tab window's SelectTab does.
class CTabButton : public QAbstractButton {
    Q_OBJECT
public:
    CTabButton(int id, QWidget* parent);
    int CommandId() const { return m_nId; }
    QSize sizeHint() const override { return {100, 27}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void nextCheckState() override {}

private:
    int m_nId;
};

class CSWMainWnd : public QWidget, public IMainTabPanel {
    Q_OBJECT
public:
    static constexpr int kTabCount = 12;
    static constexpr int kFirstTabCommand = 10000;
    explicit CSWMainWnd(QWidget* parent = nullptr);
    ~CSWMainWnd() override;

    void SetView(CViriVedozaView* view) { m_pView = view; }

    QWidget* Widget() override { return this; }
    // Shows or hides every existing button whose tab is visible by TABMODE.
    void ShowTabs(bool show) override;
    // Whether the tab row is up (button 0 not hidden).
    bool TabsVisible() const override;
    // Switches to tab 0 to 11 and the grid to the tab's layout mode; refused with a message while the grid loads
    // or a CT import or a reconstruction runs. skipReload goes to RebuildCells (never for tab 11); user set when
    // the user chose the tab.
    void SelectTab(int index, int skipReload, int user) override;
    // Re-packs the existing buttons by the current TABMODE: a cleared bit hides its button and closes the gap.
    void LayoutTabs() override;
    int CurrentTab() const override { return m_nCurTab; }
    // The view's single-image and viewer-only modes: the viewer form fills the window while set.
    int SingleMode() const override { return m_bViewerFill; }
    void SetSingleMode(int on) override;

    // Button commands and the messages of the window: WM_COMMAND with a tab command id switches the tab as the
    // user's choice; WM_USER+100 is swallowed. Returns the message's result.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Tabs 0 and 1 always; 2 to 10 when bit n - 2 of TABMODE is set; never 11 or any other value.
    static bool IsTabVisible(int tab);
    // The grid's layout mode of a tab, -1 for none.
    static int TabMode(int tab);
    bool TabExists(int tab) const { return TabButton(tab) != nullptr; }
    // The button of tab n; null when it was not made (its bit was clear at start-up) or n is no tab.
    QAbstractButton* TabButton(int n) const;
    // Slot i of the tab row: (7 + 100 i, 7), 100 by 27.
    QRect TabSlot(int i) const { return i >= 0 && i < kTabCount ? m_rcTab[size_t(i)] : QRect(); }
    // The bold fonts of the tab labels and of the dynamic-TMJ tab for an interface language index.
    static QFont TabFont(int languageIndex, bool small);
    // The interface language index the browser's panels pick their fonts by: the selected language pack, else
    // the configured language.
    static int InterfaceLanguage();

    // The window's background: the fill, a dark outer line and a light inner one (shared with the search window).
    static void PaintPanelBackground(QPainter& p, const QRect& client);

    CImageViewForm* ImageViewForm() const { return m_viewForm; }
    CSelPatForm* SelPatForm() const { return m_selPat; }
    CImageViewWnd* Grid() const;
    // The page in front: the patient panel or the viewer form.
    QWidget* CurrentPage() const;

    int m_bViewerFill = 0;
    int m_nCurTab = -1;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void OnCreate();
    void OnSize();
    CTabButton* Button(int n) const;
    // Slot `slot` of a row of `used` tabs as placed in the window's width.
    QRect PlacedSlot(int slot, int used) const;

    bool m_bCreated = false;  // creation ran: sizing does nothing before it
    QFont m_fontTab;
    QFont m_fontTabSmall;
    std::array<CTabButton*, kTabCount> m_btnTab{};
    std::array<QRect, kTabCount> m_rcTab{};
    CSelPatForm* m_selPat = nullptr;
    CImageViewForm* m_viewForm = nullptr;
    CViriVedozaView* m_pView = nullptr;
};
