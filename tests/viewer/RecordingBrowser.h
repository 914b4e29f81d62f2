#pragma once
// The grid's view of the browser, recorded: what the grid asked of the strip, the tabs and the selected-patient
// form. The browser itself is our own interface; these tests look at the grid alone.
#include "ViewerBrowser.h"

#include <QString>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

class RecordingBrowser : public IViewerBrowser {
public:
    void SetLoadingBusy(bool busy) override { m_busy = busy; }
    bool IsLoadingBusy() const override { return m_busy; }
    bool TakeScrollToCurrent() override { return std::exchange(m_scrollToCurrent, false); }
    bool ResendCurrentPatient() override { ++m_resends; return m_hasClickedPatient; }
    void SelectTab(int tab) override { m_tab = tab; }
    int CurrentTab() const override { return m_tab; }
    bool IsTabVisible(int) const override { return true; }
    void ClearThumbs() override
    {
        m_thumbs.clear();
        m_current = 0;
        m_scroll = 0;
        ++m_clears;
    }
    void AddThumb(CMedImage* image) override { m_thumbs.push_back(image); }
    int ThumbCount() const override { return int(m_thumbs.size()); }
    CMedImage* ThumbImage(int i) const override { return i >= 0 && i < ThumbCount() ? m_thumbs[size_t(i)] : nullptr; }
    void SetThumbHighlight(CMedImage* image, bool on) override
    {
        if (!on)
            m_unhighlighted.push_back(image);
    }
    void SetThumbProjectFile(CMedImage* image, const QString& name) override { m_project[image] = name; }
    int CurrentThumb() const override { return m_current; }
    void SetCurrentThumb(int i) override { m_current = i; }
    int ThumbScrollPos() const override { return m_scroll; }
    void SetThumbScrollPos(int pos) override { m_scroll = pos; }
    int ThumbScrollLimit() const override { return std::max(0, ThumbCount() - m_visibleRows); }
    void EnsureThumbVisible(int) override {}
    void RepaintThumbs() override { ++m_repaints; }
    int SelectedPatientCount(PATIENT_TABLE*) const override { return 0; }
    bool HasCurrentPatient() const override { return m_hasCurrentPatient; }
    bool IsConvertingCapture() const override { return m_converting; }
    int FirstSelectedImageRow() const override { return -1; }
    int GetCTImage(int, IMAGE_TABLE*) const override { return 0; }
    int GetImage(int, IMAGE_TABLE*) const override { return 0; }
    void OpenCTProjectByFileName(const QString&) override {}
    void Open3DViewer(const IMAGE_TABLE&, int, bool) override {}
    void LaunchDAriv() override {}
    void LaunchTeskCeph() override {}

    bool m_busy = true;
    bool m_scrollToCurrent = false;
    bool m_hasClickedPatient = true;
    bool m_hasCurrentPatient = false;
    bool m_converting = false;
    int m_visibleRows = 4;
    int m_tab = 0, m_current = 0, m_scroll = 0;
    int m_resends = 0, m_clears = 0, m_repaints = 0;
    std::vector<CMedImage*> m_thumbs;
    std::vector<CMedImage*> m_unhighlighted;
    std::map<CMedImage*, QString> m_project;
};
