/*
 * Implements the viewer's browser interface without any window: queries are answered from public
 * fields, and commands either change those fields or are logged in counters and vectors. A test
 * sets the answers, drives the grid, then reads the logs. Logs keep growing until the test clears
 * them, so a check on one step needs its vector or counter reset first. Images are held as bare
 * pointers that are never dereferenced or freed here.
 */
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
    // One-shot: the exchange hands back the flag and clears it, so a second call gives false until
    // a test sets it again.
    bool TakeScrollToCurrent() override { return std::exchange(m_scrollToCurrent, false); }
    bool ResendCurrentPatient() override { ++m_resends; return m_hasClickedPatient; }
    void SelectTab(int tab) override { m_tab = tab; }
    int CurrentTab() const override { return m_tab; }
    bool IsTabVisible(int) const override { return true; }
    void ClearThumbs() override
    {
        // Only the strip's own state is reset. The logs and m_project survive, so they can still
        // name images that have left the strip.
        m_thumbs.clear();
        m_current = 0;
        m_scroll = 0;
        ++m_clears;
    }
    void AddThumb(CMedImage* image) override { m_thumbs.push_back(image); }
    int ThumbCount() const override { return int(m_thumbs.size()); }
    // The range check comes before the cast, since -1 as size_t would become a huge index. With 3
    // thumbs, -1 and 3 both give null.
    CMedImage* ThumbImage(int i) const override { return i >= 0 && i < ThumbCount() ? m_thumbs[size_t(i)] : nullptr; }
    void SetThumbHighlight(CMedImage* image, bool on) override
    {
        // Only switching off is logged; switching a highlight on leaves no trace.
        if (!on)
            m_unhighlighted.push_back(image);
    }
    void SetThumbProjectFile(CMedImage* image, const QString& name) override { m_project[image] = name; }
    int CurrentThumb() const override { return m_current; }
    // Stored without a range check, so the index may point past the strip's end.
    void SetCurrentThumb(int i) override { m_current = i; }
    int ThumbScrollPos() const override { return m_scroll; }
    void SetThumbScrollPos(int pos) override { m_scroll = pos; }
    // 6 thumbs with 4 visible rows give 2; 3 thumbs would give -1, which max turns into 0.
    int ThumbScrollLimit() const override { return std::max(0, ThumbCount() - m_visibleRows); }
    // Logged only: m_scroll stays as it was.
    void EnsureThumbVisible(int index) override { m_ensured.push_back(index); }
    void ScrollToThumb(int index) override { m_scrolledTo.push_back(index); }
    void RepaintThumbs() override { ++m_repaints; }
    bool ThumbClickInProgress() const override { return m_clickInProgress; }
    void AddNewImageAndShow(const IMAGE_TABLE& record) override { m_newImages.push_back(record); }
    // ---- patient list, image list and the form's flags: settable answers, recorded calls ----
    int SelectedPatientCount(PATIENT_TABLE* patient) const override
    {
        // The record is written only for exactly one selected patient; for 0 or 2 the caller's
        // copy stays untouched, and null is accepted.
        if (patient && m_selectedPatients == 1)
            *patient = m_selectedPatient;
        return m_selectedPatients;
    }
    bool HasCurrentPatient() const override { return m_hasCurrentPatient; }
    bool IsConvertingCapture() const override { return m_converting; }
    int FirstSelectedImageRow() const override { return m_selectedImageRows.empty() ? -1 : m_selectedImageRows.front(); }
    // The image list's rules over m_imageRows and m_selectedImageRows.
    int GetCTImage(int index, IMAGE_TABLE* record) const override
    {
        // Logged before the answer is worked out, so queries that find nothing are recorded too.
        m_imageQueries.push_back({true, index});
        return ListAnswer(index, true, record);
    }
    int GetImage(int index, IMAGE_TABLE* record) const override
    {
        m_imageQueries.push_back({false, index});
        return ListAnswer(index, false, record);
    }
    void OpenCTProjectByFileName(const QString& fileName) override { m_openedProjects.push_back(fileName); }
    void Open3DViewer(const IMAGE_TABLE& record, int kind, bool fromLinkButton) override
    {
        m_opened3D.push_back({record, kind, fromLinkButton});
    }
    void LaunchDAriv() override { ++m_dArivLaunches; }
    void LaunchTeskCeph() override { ++m_teskCephLaunches; }

    int ListAnswer(int index, bool ctOnly, IMAGE_TABLE* record) const
    {
        return ImageListAnswer(m_imageRows, m_selectedImageRows, index, ctOnly, record);
    }

    struct ImageQuery {
        bool ct;
        int index;
    };
    struct Opened3D {
        IMAGE_TABLE record;
        int kind;
        bool fromLinkButton;
    };
    int m_selectedPatients = 0;           // 0 none, 1 one (m_selectedPatient), 2 several
    PATIENT_TABLE m_selectedPatient;
    bool m_hasCurrentPatient = false;
    bool m_converting = false;
    std::vector<IMAGE_TABLE> m_imageRows;
    std::vector<int> m_selectedImageRows;
    // Mutable because the const getters append to it.
    mutable std::vector<ImageQuery> m_imageQueries;
    std::vector<QString> m_openedProjects;
    std::vector<Opened3D> m_opened3D;
    int m_dArivLaunches = 0, m_teskCephLaunches = 0;
    // ---- end patient list, image list and flags ----

    bool m_busy = true;
    bool m_scrollToCurrent = false;
    bool m_hasClickedPatient = true;
    int m_visibleRows = 4;
    int m_tab = 0, m_current = 0, m_scroll = 0;
    int m_resends = 0, m_clears = 0, m_repaints = 0;
    bool m_clickInProgress = false;
    std::vector<int> m_ensured, m_scrolledTo;  // EnsureThumbVisible and ScrollToThumb calls, in order
    std::vector<IMAGE_TABLE> m_newImages;      // AddNewImageAndShow calls
    std::vector<CMedImage*> m_thumbs;
    std::vector<CMedImage*> m_unhighlighted;
    // Holds the last name set for each image; a repeated call overwrites the earlier one.
    std::map<CMedImage*, QString> m_project;
};
