#pragma once
// What the image grid uses of the patient browser: the selected-patient form (its loading-busy flag, the last
// clicked patient), the main tab window and the thumbnail strip. The browser implements it and hands it to the
// grid at start-up; without one (tests of the grid alone) the grid keeps its own small record of the strip.
#include <QString>

class CMedImage;

class IViewerBrowser {
public:
    virtual ~IViewerBrowser() = default;

    // ---- selected-patient form ----
    // Set by the form before it fills the load list; cleared by the grid when a load ends, on every way out.
    virtual void SetLoadingBusy(bool busy) = 0;
    virtual bool IsLoadingBusy() const = 0;
    // The form asks the next page load to scroll the strip to the current image (cleared once used).
    virtual bool TakeScrollToCurrent() = 0;
    // Sends the selection of the last clicked patient again (the form reloads him); false when none was clicked.
    virtual bool ResendCurrentPatient() = 0;

    // ---- main tab window ----
    // Shows tab 0 to 11; the tab window switches the grid's layout mode through CImageViewWnd::RebuildCells.
    virtual void SelectTab(int tab) = 0;
    virtual int CurrentTab() const = 0;
    // Tabs 3 and 5 as the tab window reports them (CT volumes and panoramas present in the configuration).
    virtual bool IsTabVisible(int tab) const = 0;

    // ---- thumbnail strip ----
    // Empties the list (thumbnails stay owned by their images), scroll position, current index 0; repaints.
    virtual void ClearThumbs() = 0;
    // Appends the image's thumbnail (its m_pThumb) and sets the scroll range; nothing when it has none.
    virtual void AddThumb(CMedImage* image) = 0;
    virtual int ThumbCount() const = 0;
    virtual CMedImage* ThumbImage(int index) const = 0;
    virtual void SetThumbHighlight(CMedImage* image, bool on) = 0;
    virtual void SetThumbProjectFile(CMedImage* image, const QString& fileName) = 0;
    virtual int CurrentThumb() const = 0;
    virtual void SetCurrentThumb(int index) = 0;
    // Top row of the strip (rows of 100 pixels), its limit (count - visible rows, at least 0).
    virtual int ThumbScrollPos() const = 0;
    virtual void SetThumbScrollPos(int pos) = 0;
    virtual int ThumbScrollLimit() const = 0;
    virtual void EnsureThumbVisible(int index) = 0;
    virtual void RepaintThumbs() = 0;
};
