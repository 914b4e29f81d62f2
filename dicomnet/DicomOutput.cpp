#include "DicomOutput.h"

#include "AnnotatedSave.h"
#include "CImageViewWnd.h"
#include "ImageExport.h"

void InstallDicomOutput(CImageViewWnd* grid)
{
    if (!grid)
        return;
    grid->m_fnSaveAnnotatedImage = [grid] { OnImageSave(grid); };
    grid->m_fnExportImages = [grid] { OnImageExport(grid); };
}

void InstallDicomSender() {}
