#include "ProgramPanels.h"

#include "CImageCategoryDlg.h"
#include "COrderDesk.h"
#include "HL7Listener.h"
#include "CImageViewForm.h"
#include "CBurnCDDlg.h"
#include "CExportImgDlg.h"
#include "CImageMoveDlg.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include "CSWMainWnd.h"
#include "CSWSearchWnd.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CThumb.h"
#include "CToolbarDlg.h"
#include "CaptureHandOuts.h"
#include "CaptureImport.h"
#include "CaptureLaunch.h"
#include "CephLaunch.h"
#include "DicomSend.h"
#include "DicomStoreClient.h"
#include "Import2D.h"
#include "IpcDispatcher.h"
#include "CViriVedozaView.h"
#include "DicomOutput.h"
#include "FaceUpload.h"
#include "CtImport.h"
#include "ImageManagement.h"
#include "ViewerBrowserLink.h"
#include "Browser3DLink.h"
#include "Viewer3DJobs.h"

#include <QPointer>

namespace {
// What a view's capture imports hand out: its grid's DICOM sends, the chart programs' copies and the imported DICOM
// files (on the job's session), and the face upload hosted by its patient panel's image list.
class ViewHandOuts final : public ICaptureHandOuts {
public:
    ViewHandOuts(CImageViewWnd* grid, CSelPatForm* form) : m_grid(grid), m_form(form) {}

    bool SendStoredFile(const CJobSession&, const QString& path, int node) override
    {
        return m_grid && SendDicomFile(m_grid, path, node) == 1;
    }
    void MarkSent(const CJobSession&, const QString& uid) override
    {
        if (m_grid)
            MarkDicomSent(m_grid, uid, 0);
    }
    void ExportToCharts(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& kind,
                        int number) override
    {
        ExportToIPro(js, image, info, kind, number);
    }
    void ExportCTToCharts(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& kind,
                          const QString& extra) override
    {
        ExportCTToIPro(js, image, info, kind, extra);
    }
    bool SaveImportedDicom(const CJobSession& js, const QString& stored, const QString& prefix, int number,
                           bool enabled, const QString& name) override
    {
        return ::SaveImportedDicom(js, stored, prefix, number, enabled, name);
    }
    void StartFaceUpload(const CJobSession&, const QString& id, const QString& name, const QString& sex,
                         const QString& birth, const QString& phone, const QString& date, const QString& time,
                         const QString& base) override
    {
        tz::RunOnGuiThread([=, form = m_form] {
            if (form && form->ImageList())
                Start3DFaceUpload(form->ImageList(), id, name, sex, birth, phone, date, time, base);
        });
    }

private:
    QPointer<CImageViewWnd> m_grid;
    QPointer<CSelPatForm> m_form;
};
} // namespace

void RegisterProgramPanels()
{
    // The image object makes and frees the strip's thumbnails through these.
    CThumb::InstallHooks();
    // The settings dialog's category button opens the dialog that chooses the tabs.
    CImageCategoryDlg::InstallOpener();
    // The image list's 2D CD command runs the CD/DVD/USB dialog.
    InstallPatientMedia();
    // Every search form gets the order desk behind its reservation list.
    InstallOrderDesk();
    // Every search tab window listens for HL7 orders while [HL7] IP is not empty.
    InstallHL7Listener();
    // The outside 3D viewers: the grids' 3D jobs, the panel's openings and the chart bridge's request.
    InstallViewer3D();
    SetViewPanelFactory([](CViriVedozaView* view) {
        ViewPanels p;
        auto* search = new CSWSearchWnd(view);
        auto* tabs = new CSWMainWnd(view);
        auto* toolbar = new CToolbarDlg(view);
        auto* thumbs = new CSWThumbWnd(view);
        CImageViewWnd* grid = tabs->ImageViewForm()->Grid();
        tabs->SetView(view);
        CSelPatForm* selPat = tabs->SelPatForm();
        selPat->SetViewer(view, grid);
        selPat->SetTabs(tabs);
        selPat->SetThumbStrip(thumbs);
        // The image list's 3D-face upload.
        selPat->ImageList()->SetCommandHandler(
            kCmdImgSend3DFace, [list = QPointer<CListCtrlImg>(selPat->ImageList())] { OnSend3DFace(list); });
        thumbs->SetGrid(grid);
        thumbs->SetForm(selPat);
        grid->SetView(view);
        grid->SetToolbar(toolbar);
        // DICOM send, annotated save and export of the viewer; the image list's send through the grid.
        InstallDicomOutput(grid);
        toolbar->SetGrid(grid);
        // The capture buttons hand the selected patient to the capture programs.
        InstallCaptureLaunch(selPat, toolbar);
        // The texts of the capture programs, reconstructions and the chart bridge; a dispatcher without its imports
        // leaves the panels unmade, so the program does not start without them.
        IpcEntries entries;
        AddCaptureImports(entries);
        AddCtImports(entries);
        entries.open3DViewer = [grid = QPointer<CImageViewWnd>(grid)](CViriVedozaView*, const QString& id,
                                                                       const QString& file) {
            if (grid) {
                grid->m_bUse3DImageAsIs = 1;
                grid->OpenCTIn3DViewer(id, file);
            }
        };
        // Before an intra-oral import with ReleaseTwain=0 the scanner source manager that stayed loaded is let go.
        entries.releaseTwain = [toolbar = QPointer<CToolbarDlg>(toolbar)](CViriVedozaView*) {
            if (toolbar)
                toolbar->UnloadSourceManager();
        };
        if (!InstallIpcDispatcher(view, std::move(entries)))
            return ViewPanels();
        // What the session's work shows on these panels, and what its capture imports hand out.
        view->Session().SetScreen(capimport::MakePanelScreen(selPat, toolbar, tabs));
        view->Session().SetHandOuts(std::make_shared<ViewHandOuts>(grid, selPat));
        tabs->ImageViewForm()->SetToolbar(toolbar);
        // A child of the tab window, made after its pages: it outlives the grid.
        grid->SetBrowser(new ViewerBrowserLink(tabs->SelPatForm(), tabs, thumbs, tabs));
        TheBrowser3DLink().SetGrid(grid);
        // The viewer menu's cephalometric hand-offs and the TMJ retake, served with the patient panel.
        InstallCephLaunch(grid, selPat);
        // Saved projects and screenshots the 3D viewers leave behind.
        InstallViewer3DOn(view);
        // A double click on a saved project in the CT-projection grid opens it in the current viewer entry.
        grid->m_fnStart3DProject = [guard = QPointer<CImageViewWnd>(grid)](int k) {
            if (!guard || k < 0 || k >= int(guard->m_LoadList.size()))
                return;
            const IMAGE_TABLE record = guard->m_LoadList[size_t(k)];
            PATIENT_TABLE patient;
            if (guard->Browser() && guard->Browser()->FindListedPatient(record.PATIENT_ID, &patient))
                guard->m_3DPatient = patient;
            guard->m_3DImage = record;
            guard->Start3DProjectThread();
        };
        CPatSearchForm* searchForm = search->SearchForm();
        searchForm->SetView(view);
        searchForm->SetSelPatForm(selPat);
        searchForm->SetTabs(tabs);
        searchForm->SetGrid(grid);
        search->InputForm()->SetView(view);
        p.stopOrderListener = [search = QPointer<CSWSearchWnd>(search)] {
            if (search)
                search->StopOrderListener();
        };
        p.currentPatientId = [selPat = QPointer<CSelPatForm>(selPat)] {
            return selPat && selPat->HasCurrentPatient() ? selPat->CurrentPatientId() : QString();
        };
        // The patient list's image-management pop-up: import, export, move.
        InstallImageManagementCommands(view);
        ImageManagementHooks().runExportDialog = [](CViriVedozaView* v, const QString& id) { RunExportDialog(v, id); };
        ImageManagementHooks().runMoveDialog = [](CViriVedozaView* v, const QString& id) { RunImageMoveDialog(v, id); };
        p.searchWnd = search;
        p.thumbWnd = thumbs;
        p.mainWnd = tabs;
        p.toolbar = toolbar;
        p.imageViewForm = tabs->ImageViewForm();
        p.imageGrid = grid;
        p.selPatForm = tabs->SelPatForm();
        p.patSearch = search->SearchForm();
        p.patInput = search->InputForm();
        return p;
    });
}
