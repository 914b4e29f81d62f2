#pragma once
// Selected-patient panel: the image list of the patient in view and the start of the viewer's load of his images.
// A right click in its image list asks the view for the image-management menu.
#include "SharedRecords.h"
#include "WindowMessage.h"

#include <QWidget>
#include <vector>

class CImageViewWnd;
class CViriVedozaView;
class QListWidget;

// wParam: the PATIENT_TABLE* of the patient to show; lParam 0.
inline constexpr UINT WM_SELECT_PATIENT = WM_USER + 120;

class CSelPatForm : public QWidget {
    Q_OBJECT
public:
    explicit CSelPatForm(QWidget* parent = nullptr);

    void SetViewer(CViriVedozaView* view, CImageViewWnd* grid);
    CImageViewWnd* Grid() const { return m_pGrid; }

    // Reads the patient's image rows, hands them to the grid's load list and starts its loader. Refused (false)
    // while a load runs or without a grid and database; false too when the rows cannot be read.
    bool LoadPatientImages(const PATIENT_TABLE& patient);
    // Selects the last patient again through WM_SELECT_PATIENT; false when none was selected.
    bool ResendCurrentPatient();
    // A newly stored image of the patient in view: into the image list and the grid, loaded and shown at once.
    void AddNewImageAndShow(const IMAGE_TABLE& record);
    bool HasCurrentPatient() const { return m_bHasPatient; }
    const PATIENT_TABLE& CurrentPatient() const { return m_CurPatient; }
    // The image list's records of the patient in view, in the order they were queued.
    const std::vector<IMAGE_TABLE>& Images() const { return m_Images; }

    // ---- image list answers (compare view and linked programs) ----
    // Selected rows of the image list, in row order. None until the image list with its selection exists.
    std::vector<int> SelectedImageRows() const { return {}; }
    // The image list's answer over rows and their selection: 1 with *record filled; 0 no rows; -1 no matching
    // image (ctOnly: no row of TYPE_CODE "01" or "02"; or index past the rows); -2 none selected; -3 several.
    // index >= 0 takes that row whatever its type; -1 asks for the selection.
    static int ImageListAnswer(const std::vector<IMAGE_TABLE>& rows, const std::vector<int>& selected, int index,
                               bool ctOnly, IMAGE_TABLE* record);
    // ---- end image list answers ----

    // Set before the load list is filled; the grid clears it when its load ends, on every way out.
    bool m_bImagesLoading = false;
    // Set while a captured image is converted.
    bool m_bConverting = false;
    // The next page load scrolls the strip to the current image.
    bool m_bScrollToCurrent = false;

protected:
    bool event(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QListWidget* m_pList = nullptr;
    CViriVedozaView* m_pView = nullptr;
    CImageViewWnd* m_pGrid = nullptr;
    PATIENT_TABLE m_CurPatient;
    bool m_bHasPatient = false;
    std::vector<IMAGE_TABLE> m_Images;
};
