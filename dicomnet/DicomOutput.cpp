/*
 * Fills the grid's command slots with lambdas that forward to free functions, and registers one
 * static sender that hands the image list's records to the send. Each lambda holds the raw grid
 * pointer, so none may be called once the grid is gone.
 */
#include "DicomOutput.h"

#include "AnnotatedSave.h"
#include "CImageViewWnd.h"
#include "DicomSend.h"
#include "DicomSendService.h"
#include "ImageExport.h"
#include "MagnifierPrint.h"
#include "PaperPrint.h"
#include "dicom_print.h"

namespace {
// The image list hands its records to the grid, which hands them here: the send runs as a job.
class JobDicomSender final : public IDicomSender
{
public:
    void SendAll(QWidget* owner, const std::vector<IMAGE_TABLE>& records) override
    {
        // The cast yields null for a null owner or one that is no CImageViewWnd, and then nothing
        // is sent.
        if (auto* grid = qobject_cast<CImageViewWnd*>(owner))
            StartDicomSendAll(grid, records);
    }
};

JobDicomSender g_sender;
} // namespace

void InstallDicomOutput(CImageViewWnd* grid)
{
    if (!grid)
        return;
    grid->m_fnDicomSend = [grid] { OnImageDicomSend(grid); };
    grid->m_fnSaveAnnotatedImage = [grid] { OnImageSave(grid); };
    grid->m_fnExportImages = [grid] { OnImageExport(grid); };
    grid->m_fnZoomAreaPrint = [grid] { OnMagnifierDicomPrint(grid); };
    grid->m_fnDicomPrinter = [grid] { OnImageDicomPrinter(grid); };
    grid->m_printSelectedImages = [grid] { OnImagePrint(grid); };
    grid->m_printConsultScreen = [grid] { PrintConsultScreen(grid); };
    InstallDicomSender();
}

void InstallDicomSender()
{
    SetDicomSender(&g_sender);
}
