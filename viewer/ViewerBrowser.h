#pragma once
// What the image grid uses of the patient browser: the selected-patient form (its loading-busy flag, the last
// clicked patient), the main tab window and the thumbnail strip. The browser implements it and hands it to the
// grid at start-up; without one (tests of the grid alone) the grid keeps its own small record of the strip.
#include "SharedRecords.h"

#include <QString>
#include <algorithm>
#include <vector>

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
    // Moves the scroll position so that the thumbnail shows (forward: it becomes the top row while a full page
    // follows; back: top row = index - visible rows, not below 0).
    virtual void ScrollToThumb(int index) = 0;
    virtual void RepaintThumbs() = 0;
    // Set while the strip handles a click of its own; the grid then leaves the strip where it is.
    virtual bool ThumbClickInProgress() const = 0;

    // ---- new images ----
    // Adds a newly stored image to the image list and the grid's load list and loads it.
    virtual void AddNewImageAndShow(const IMAGE_TABLE& record) = 0;

    // ---- patient list, image list and the form's flags (compare view, linked programs, capture checks) ----
    // Selected rows of the patient list: 0 none, 1 one (its record into *patient when given), 2 several.
    virtual int SelectedPatientCount(PATIENT_TABLE* patient) const = 0;
    // A current patient is set (the form shows one).
    virtual bool HasCurrentPatient() const = 0;
    // Set while a captured image is converted.
    virtual bool IsConvertingCapture() const = 0;
    // First selected row of the image list, -1 when none.
    virtual int FirstSelectedImageRow() const = 0;
    // The image list's answers: 1 with *record filled; 0 the list has no rows; -1 no matching image; -2 none
    // selected; -3 several selected. index >= 0 takes that row whatever its type; -1 asks for the selection
    // (GetCTImage: -1 also when no row has TYPE_CODE "01" or "02", and only selected CT rows count).
    virtual int GetCTImage(int index, IMAGE_TABLE* record) const = 0;
    virtual int GetImage(int index, IMAGE_TABLE* record) const = 0;
    // Opens the image-list record with that FILE_NAME in the 3D viewer.
    virtual void OpenCTProjectByFileName(const QString& fileName) = 0;
    // Opens a CT image or project in the 3D viewer of the kind code; a 2D record is shown in the grid.
    virtual void Open3DViewer(const IMAGE_TABLE& record, int kind, bool fromLinkButton) = 0;
    // The two cephalometric programs with the selected images.
    virtual void LaunchDAriv() = 0;
    virtual void LaunchTeskCeph() = 0;

    // ---- annotated save and export (a browser without these lists answers none) ----
    // Appends a copy of the record to the image list (its row shown), nothing else.
    virtual void AddImageToList(const IMAGE_TABLE& /*record*/) {}
    // The first record of the patient list whose PATIENT_ID equals patientId; false when none.
    virtual bool FindListedPatient(const QString& /*patientId*/, PATIENT_TABLE* /*patient*/) const { return false; }
    // Copies of the image list's records in row order, and of the patient list's (the 3D jobs work on copies).
    virtual std::vector<IMAGE_TABLE> ImageListRecords() const { return {}; }
    virtual std::vector<PATIENT_TABLE> PatientListRecords() const { return {}; }
    // MIGRATE_STATE of the patient list's record of patientId (the row in the database is the caller's).
    virtual void SetListedPatientMigrateState(const QString& /*patientId*/, const QString& /*state*/) {}
    // The image list's records with SOP instance UID oldUid take newUid (their file was rewritten).
    virtual void RenameListedImageUid(const QString& /*oldUid*/, const QString& /*newUid*/) {}
};

// The image list's answer rule (GetCTImage with ctOnly, GetImage without) over its rows and selected row indexes.
// With ctOnly only selected CT rows ("01", "02") count, and the one selected CT row is the answer.
inline int ImageListAnswer(const std::vector<IMAGE_TABLE>& rows, const std::vector<int>& selected, int index,
                           bool ctOnly, IMAGE_TABLE* record)
{
    if (rows.empty())
        return 0;
    const auto give = [&](int row) {
        if (record)
            *record = rows[size_t(row)];
        return 1;
    };
    if (index >= 0)
        return index < int(rows.size()) ? give(index) : -1;
    const auto isCT = [](const IMAGE_TABLE& r) {
        return r.TYPE_CODE == QLatin1String("01") || r.TYPE_CODE == QLatin1String("02");
    };
    if (ctOnly && std::none_of(rows.begin(), rows.end(), isCT))
        return -1;
    std::vector<int> counted;
    for (int row : selected)
        if (row >= 0 && row < int(rows.size()) && (!ctOnly || isCT(rows[size_t(row)])))
            counted.push_back(row);
    if (counted.empty())
        return -2;
    if (counted.size() > 1)
        return -3;
    return give(counted.front());
}
