#pragma once
// Main tab window (centre): a row of twelve tab buttons over the selected-patient panel (tab 0) or the viewer
// form (tabs 1 to 11, each a layout mode of the grid). Which category tabs exist follows [LOCAL] TABMODE.
#include "ViewPanels.h"

#include <QWidget>
#include <array>

class QStackedWidget;
class QTabBar;
class CImageViewForm;
class CImageViewWnd;
class CSelPatForm;
class CViriVedozaView;

class CSWMainWnd : public QWidget, public IMainTabPanel {
    Q_OBJECT
public:
    static constexpr int kTabCount = 12;
    explicit CSWMainWnd(QWidget* parent = nullptr);
    ~CSWMainWnd() override;

    void SetView(CViriVedozaView* view) { m_pView = view; }

    QWidget* Widget() override { return this; }
    void ShowTabs(bool show) override;
    bool TabsVisible() const override;
    // Switches to tab 0 to 11 and the grid to the tab's layout mode; refused with a message while the grid loads
    // or a CT import or a reconstruction runs. skipReload goes to RebuildCells (never for tab 11); user set when
    // the user chose the tab.
    void SelectTab(int index, int skipReload, int user) override;
    void LayoutTabs() override;
    int CurrentTab() const override { return m_nCurTab; }
    int SingleMode() const override { return m_bSingleMode; }
    void SetSingleMode(int on) override { m_bSingleMode = on; }

    // Tabs 0 and 1 always; 2 to 10 when bit n - 2 of TABMODE is set; never 11 or any other value.
    static bool IsTabVisible(int tab);
    // The grid's layout mode of a tab, -1 for none.
    static int TabMode(int tab);
    bool TabExists(int tab) const { return tab >= 0 && tab < kTabCount && m_bTabExists[size_t(tab)]; }

    CImageViewForm* ImageViewForm() const { return m_viewForm; }
    CSelPatForm* SelPatForm() const { return m_selPat; }
    CImageViewWnd* Grid() const;
    QTabBar* TabBar() const { return m_tabBar; }
    // The page in front: the patient panel or the viewer form.
    QWidget* CurrentPage() const;

    int m_bSingleMode = 0;
    int m_nCurTab = 0;

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    void SyncTabBar();

    QTabBar* m_tabBar = nullptr;
    QStackedWidget* m_pages = nullptr;
    CImageViewForm* m_viewForm = nullptr;
    CSelPatForm* m_selPat = nullptr;
    CViriVedozaView* m_pView = nullptr;
    std::array<bool, kTabCount> m_bTabExists{};
    bool m_bSyncing = false;
};
