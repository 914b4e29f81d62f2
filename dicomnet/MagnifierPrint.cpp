/*
 * Prints the zoom picture a pane has saved, in two stages. OnMagnifierDicomPrint checks rights,
 * shows the printer dialog and has WriteZoomPrintFile turn the JPEG into a greyscale DICOM file.
 * It then starts a job in which DicomPrintThreadProc opens the association, sends the files and
 * reports the outcome. The job works on copies of the file list and the settings, and the handle
 * of the latest job is kept for LastDicomPrintJob.
 */
#include "MagnifierPrint.h"

#include "AppConfig.h"
#include "CDicomPrinterDlg.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "DicomAssociation.h"
#include "DicomWait.h"
#include "IkDicom.h"
#include "ImageKit.h"
#include "MessageBox.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>

namespace {

// Replaced by each new print, so only the most recent job can be reached through it.
tz::JobHandle g_lastPrint;

// The last selected pane of the grid, in grid order.
CImageWnd* SourcePane(CImageViewWnd* viewer)
{
    CImageWnd* source = nullptr;
    const int count = viewer->Columns() * viewer->Rows();
    // Later panes overwrite earlier ones: with panes 1 and 3 active the result is pane 3, and with
    // none it is null.
    for (int i = 0; i < count; ++i)
        if (CImageWnd* pane = viewer->Pane(i); pane && pane->m_bActive)
            source = pane;
    return source;
}

// Composes the print page of picture into a greyscale DICOM file at dcmPath; false when nothing was written.
bool WriteZoomPrintFile(CImageViewWnd* viewer, CImageWnd* pane, const QString& jpgPath, const QString& dcmPath,
                        const QDateTime& moment)
{
    const CONFIG_INFO* cfg = viewer->Config();
    CMedImage local;
    local.ReleaseImage(false);
    local.Reset();
    if (!local.LoadImageFile(jpgPath, QString()))
        return false;
    HIGEAR composed = 0;
    if (ik::ImageIsValid(local.m_hImage)) {
        // The page is composed on a duplicate, because the loaded picture is still needed below as
        // a source for the dataset.
        composed = ik::ImageDuplicate(local.m_hImage);
        local.ComposeDicomPrintImage(&composed, cfg ? cfg->m_strHospitalName : QString(), 10.0f);
    }
    // The header data comes from the pane's image, and must be in place before its SOP instance
    // UID is used for the query below.
    if (pane && pane->Image())
        local.m_Info = pane->Image()->m_Info;

    const QString spacing = viewer->DownloadQueryImageInfo(local.m_Info.SOPInstanceUID, false);
    // An answer of "0" leaves the spacing alone. Any other goes into both the record and the
    // loaded picture, since the dataset call below receives both.
    if (spacing != QLatin1String("0")) {
        local.m_Info.PixelSpacing = spacing;
        CMedImage::InsertDicomStringToHandle(&local.m_hImage, ik::MakeTag(0x0028, 0x0030), ik::kVrDS, spacing, true);
    }

    bool written = false;
    if (ik::ImageIsValid(composed)) {
        // Removing the old file first means the existence check after saving cannot be met by an
        // earlier print.
        ik::RemoveFile(dcmPath);
        local.ConvertRgbToGray(&composed);
        local.CreateDicomDatasetForDerivedImage(&composed, &local.m_hImage, &local.m_Info);
        // The print moment belongs in the file that is printed.
        const QString stamp = moment.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        // The stamp is cut by position: "20240305143015123" gives date "20240305" and time
        // "143015", and the milliseconds are dropped.
        CMedImage::InsertDicomStringToHandle(&composed, ik::MakeTag(0x0008, 0x0020), ik::kVrDA, stamp.left(8), true);
        CMedImage::InsertDicomStringToHandle(&composed, ik::MakeTag(0x0008, 0x0030), ik::kVrTM, stamp.mid(8, 6), true);
        written = ik::SaveFile(composed, dcmPath, ik::kFormatDicom) == 0 && QFile::exists(dcmPath);
        if (!written)
            DicomLog(viewer, QStringLiteral("DICOM print: %1 could not be written").arg(dcmPath));
        // The duplicate is freed here whether or not the save worked; the loaded picture is
        // released separately below.
        ik::ImageDelete(composed);
    } else {
        DicomLog(viewer, QStringLiteral("DICOM print: no picture in %1").arg(jpgPath));
    }
    local.ReleaseImage(false);
    return written;
}

void PrintedBox(CImageViewWnd* viewer)
{
    // Called from the print job, so starting the viewer's timer is handed to the GUI thread.
    if (viewer)
        tz::RunOnGuiThread([viewer] { viewer->SetTimer(2, 1000); });
    DicomBox(viewer, GetMultiString(19, 12), GetMultiString(19, 13));
}

} // namespace

void OnMagnifierDicomPrint(CImageViewWnd* viewer)
{
    if (!viewer || !viewer->Config())
        return;
    if (RefuseWithoutOutputRights(viewer, viewer->Config()))
        return;
    auto* dlg = OwnedDialog<CDicomPrinterDlg>(viewer);
    dlg->SetIniPath(viewer->MainIniPath());
    if (dlg->exec() != QDialog::Accepted)
        return;

    DicomWaitCursor wait;
    CImageWnd* pane = SourcePane(viewer);
    // Only indexes 0 to 3 name a saved zoom picture; without a selected pane or such an index the
    // command ends silently, after the dialog was accepted.
    if (!pane || pane->m_nZoomAreaIndex < 0 || pane->m_nZoomAreaIndex > 3)
        return;
    const int k = pane->m_nZoomAreaIndex;
    const QDateTime moment = UiNow();
    // The list is rebuilt for each print and ends up holding the new file alone, or nothing if it
    // could not be written.
    viewer->m_arrDicomPrintFiles.clear();

    // The picture is where the pane saved it; the print file goes beside it.
    const QDir folder(CImageWnd::ZoomAreaFolder(viewer->Config()));
    const QString jpgPath = folder.filePath(QStringLiteral("zoom_%1.jpg").arg(k));
    const QString dcmPath = folder.filePath(QStringLiteral("zoom_%1.dcm").arg(k));
    if (WriteZoomPrintFile(viewer, pane, jpgPath, dcmPath, moment))
        viewer->m_arrDicomPrintFiles.append(dcmPath);

    // The job keeps its own list and settings: a second print changes neither.
    const QStringList files = viewer->m_arrDicomPrintFiles;
    const DicomPrintSettings settings = ReadDicomPrintSettings(viewer->MainIniPath());
    g_lastPrint = tz::JobRunner::Instance().Start(
        QStringLiteral("dicom print"),
        [viewer, files, settings](tz::JobContext&) { return QVariant(DicomPrintThreadProc(viewer, files, settings)); },
        viewer);
}

// Returns 1 only after all images were sent and the association released, and 0 on each failure.
int DicomPrintThreadProc(CImageViewWnd* viewer, const QStringList& files, const DicomPrintSettings& settings)
{
    if (settings.assoc.calledAeTitle.isEmpty()) {
        DicomBox(viewer, GetMultiString(19, 7), GetMultiString(19, 8));
        return 0;
    }
    std::unique_ptr<dicomkit::Association> handle;
    if (CreatePrintAssociation(settings.assoc, &handle) != 0) {
        DicomBox(viewer, GetMultiString(20, 46), GetMultiString(20, 3));
        return 0;
    }
    if (!OpenPrintAssociation(handle.get()))
        return 0;
    const int result = printImages(handle.get(), files, settings.film);
    if (result != 0) {
        // A failed print aborts the association; only a successful one is released in the orderly
        // way below.
        handle->Abort();
        DicomLog(viewer, QStringLiteral("DICOM print failed: %1 (%2)").arg(PrintFailureText(result)).arg(result));
        DicomBox(viewer, QStringLiteral("%1\n [Error Code] : %2\n").arg(PrintFailureText(result)).arg(result),
                 GetMultiString(20, 3));
        return 0;
    }
    handle->Release();
    // Destroys the association before the closing message, so that it does not live on while the
    // box is shown.
    handle.reset();
    PrintedBox(viewer);
    return 1;
}

tz::JobHandle LastDicomPrintJob()
{
    // A default handle until the first print has been started.
    return g_lastPrint;
}
