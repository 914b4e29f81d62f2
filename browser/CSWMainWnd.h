#pragma once
// Main tab window (centre): twelve tab pages; the first holds the selected patient, the second the viewer form.
#include "ViewPanels.h"

#include <QWidget>

class QTabWidget;
class CImageViewForm;
class CSelPatForm;

class CSWMainWnd : public QWidget, public IMainTabPanel {
    Q_OBJECT
public:
    static constexpr int kTabCount = 12;
    explicit CSWMainWnd(QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    void ShowTabs(bool show) override;
    bool TabsVisible() const override;
    void SelectTab(int index, int a, int b) override;
    void LayoutTabs() override;
    int CurrentTab() const override { return m_nCurTab; }
    int SingleMode() const override { return m_bSingleMode; }
    void SetSingleMode(int on) override { m_bSingleMode = on; }

    CImageViewForm* ImageViewForm() const { return m_viewForm; }
    CSelPatForm* SelPatForm() const { return m_selPat; }

    int m_bSingleMode = 0;
    int m_nCurTab = 0;
private:
    QTabWidget* m_tabs = nullptr;
    CImageViewForm* m_viewForm = nullptr;
    CSelPatForm* m_selPat = nullptr;
};
