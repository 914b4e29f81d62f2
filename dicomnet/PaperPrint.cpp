/*
 * Puts pictures on paper through a QPrinter: either the images of the active panes or a grab of
 * the viewer window. Both ways keep one order: gather the pictures, set the printer up from the
 * first one's size, begin a document, compose and print, end the document. Having nothing to print
 * or cancelling the dialog ends the command silently, while a document that does not begin or end
 * properly is logged and shown. Pictures composed for a pane print belong to a PrintJob, which has
 * to outlive the printing calls that use their handles.
 */
#include "PaperPrint.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "IkPrint.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PageCompose.h"
#include "ViewerMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRectF>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A function-local static is built at its first use, so a hook can be installed at any moment,
// even while other files' statics are being initialised. The reference returned is what the setter
// assigns through.
PrinterDialogHook& DialogHook()
{
    static PrinterDialogHook hook;
    return hook;
}

bool RunSystemDialog(QPrinter& printer, QWidget* owner)
{
    QPrintDialog dialog(&printer, owner);
    // The code below sends every picture it gathered and reads none of these three choices back,
    // so the dialog does not offer them.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted;
}

// The default printer (any printer the dialog offers when there is none) turned to suit the first picture, then
// the printer dialog; null on Cancel.
std::unique_ptr<QPrinter> SetUpPrinter(QWidget* owner, int firstWidth, int firstHeight)
{
    const QPrinterInfo standard = QPrinterInfo::defaultPrinter();
    auto printer = standard.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                                     : std::make_unique<QPrinter>(standard, QPrinter::HighResolution);
    // Set before the dialog so that the user sees the orientation and can still change it. Only a
    // picture wider than high turns the page: 2000 x 1500 gives landscape, 1500 x 1500 portrait.
    printer->setPageOrientation(firstWidth > firstHeight ? QPageLayout::Landscape : QPageLayout::Portrait);
    const PrinterDialogHook& hook = DialogHook();
    if (!(hook ? hook(*printer, owner) : RunSystemDialog(*printer, owner)))
        return nullptr;
    return printer;
}

void ReportPrintFailure(QWidget* owner, const QString& why, const QString& logPath)
{
    // The reason goes to the log alone; the user gets the same sentence for every failure.
    WriteLogFile(QStringLiteral("Paper print failed: ") + why, 0, logPath);
    MessageBox(owner, QStringLiteral("The picture could not be printed."), QString(), MB_OK | MB_ICONWARNING);
}

QSize PixelSize(const CMedImage* image)
{
    int w = 0, h = 0, bpp = 0;
    // The pixel data has the last word on the size. The stored fields serve when the handle cannot
    // be read, and a null image gives an invalid size of -1 x -1.
    if (image && ik::ImageInfo(image->m_hImage, &w, &h, &bpp))
        return {w, h};
    return image ? QSize(image->m_nWidth, image->m_nHeight) : QSize();
}

// The images of the selected panes that show one, in pane order.
std::vector<CMedImage*> SelectedImages(CImageViewWnd* viewer)
{
    std::vector<CImageWnd*> panes;
    // Which panes exist depends on the view mode: 19 consultation cells, two panes in the dynamic
    // mode, otherwise the grid of columns by rows. A null entry is allowed, the loop below skips
    // it.
    if (viewer->m_nViewMode == kModeConsult) {
        for (int i = 0; i < 19; ++i)
            panes.push_back(viewer->ConsultCell(i));
    } else if (viewer->m_nViewMode == kModeDynamicTmj) {
        for (int i = 0; i < 2; ++i)
            panes.push_back(viewer->DynPane(i));
    } else {
        for (int i = 0; i < viewer->Columns() * viewer->Rows(); ++i)
            panes.push_back(viewer->Pane(i));
    }
    std::vector<CMedImage*> images;
    for (CImageWnd* pane : panes) {
        if (!pane || !pane->m_bActive || !pane->Image())
            continue;
        CMedImage* image = pane->Image();
        // A page the memory window let go of comes back from its file.
        if (!ik::ImageIsValid(image->m_hImage))
            image->EnsureImageLoaded();
        // Tested again after the reload, so an image whose file gave nothing is left out and the
        // others still print.
        if (ik::ImageIsValid(image->m_hImage))
            images.push_back(image);
    }
    return images;
}

// One print job: the pictures composed for it are freed with it.
struct PrintJob {
    // Holds only handles that Keep accepted, never an image's own. A copy of the job would delete
    // them a second time, so pass it by reference.
    std::vector<HIGEAR> made;
    ~PrintJob()
    {
        for (HIGEAR h : made)
            ik::ImageDelete(h);
    }
    // The composition when it gave a picture, else the image itself (composedUsed tells which).
    HIGEAR Keep(HIGEAR composed, HIGEAR image, bool* composedUsed = nullptr)
    {
        // Only a valid composition is stored. On the fallback the caller gets a handle that still
        // belongs to its image, and the destructor must not touch that one.
        const bool ok = ik::ImageIsValid(composed);
        if (composedUsed)
            *composedUsed = ok;
        if (!ok)
            return image;
        made.push_back(composed);
        return composed;
    }
};

// The image as printed without a composed page: with what is drawn on it burned in.
HIGEAR PlainPicture(PrintJob& job, CMedImage* image)
{
    return job.Keep(image->CreateMarkedPicture(), image->m_hImage);
}

// The page picture of a fitted print: the composed page when the hospital name is printed, else the image.
HIGEAR FittedPicture(PrintJob& job, CMedImage* image, const CONFIG_INFO* cfg)
{
    if (!cfg || !cfg->m_bPrintHospitalName)
        return PlainPicture(job, image);
    // Starts as 0 so that Keep has a defined handle to test even if the composition writes none.
    HIGEAR page = 0;
    image->PrintImagePage(&page, cfg->m_strHospitalName, true, false, 0, 0);
    return job.Keep(page, image->m_hImage);
}

}  // namespace

void SetPrinterDialogHook(PrinterDialogHook hook) { DialogHook() = std::move(hook); }

QRectF TrueSizeRect(double spacingMm, int width, int height, int addedWidth, int addedHeight, double pageWidthMm,
                    double pageHeightMm)
{
    // Written as "not greater than 0" so that a NaN is turned away together with zero and negative
    // values.
    if (!(spacingMm > 0) || !(pageWidthMm > 0) || !(pageHeightMm > 0))
        return {};
    // Whole millimetres; the small allowance keeps 0.1 x 2000 from coming out as 199.999...
    const double w = std::floor(spacingMm * (width + addedWidth) + 1e-7);
    const double h = std::floor(spacingMm * (height + addedHeight) + 1e-7);
    // A tiny picture can lose its whole size to the cut: 0.01 mm x 50 pixels is 0.5 mm, which
    // becomes 0. The caller then prints it fitted.
    if (w <= 0 || h <= 0)
        return {};
    // Example: 0.1 mm and 2000 x 1500 pixels make 200 x 150 mm; on 210 x 297 mm that is 0.952 x
    // 0.505 of the area, starting at 0.024 and 0.247. A picture larger than the area gets
    // fractions above 1 and a negative start: it stays centred and is not shrunk.
    const double fw = w / pageWidthMm, fh = h / pageHeightMm;
    return {(1 - fw) / 2, (1 - fh) / 2, fw, fh};
}

QString ConsultPrintFile() { return GetExeFolder() + QStringLiteral("TempDown/ConsultPrint.jpg"); }

void OnImagePrint(CImageViewWnd* viewer)
{
    if (!viewer)
        return;
    const std::vector<CMedImage*> images = SelectedImages(viewer);
    if (images.empty())
        return;
    // The first picture decides the orientation, and its log path takes the failures of the whole
    // print.
    CMedImage* first = images.front();
    const QSize firstSize = PixelSize(first);
    const std::unique_ptr<QPrinter> printer = SetUpPrinter(viewer, firstSize.width(), firstSize.height());
    if (!printer)
        return;
    ik::PrintDocument doc;
    if (!doc.Begin(*printer, QStringLiteral("Print"))) {
        ReportPrintFailure(viewer, QStringLiteral("the document did not start"), first->m_strLogPath);
        return;
    }
    // Read after the dialog, where paper and orientation may have changed. It is the printable
    // area, not the sheet, that the fractions of TrueSizeRect refer to.
    const QRectF pageMm = printer->pageLayout().paintRect(QPageLayout::Millimeter);
    const CONFIG_INFO* cfg = viewer->Config();
    const bool composed = cfg && cfg->m_bPrintHospitalName;
    const QString hospital = cfg ? cfg->m_strHospitalName : QString();

    // Lives until the function returns, which is after doc.End(), so the composed handles stay
    // valid for as long as the document may use them.
    PrintJob job;
    if (images.size() == 1) {
        bool trueSize = false;
        // Without a known pixel spacing there is no true size, so the question is not asked and
        // the image is fitted.
        if (first->m_nPixelSpacingX > 0) {
            QString question = GetMultiString(23, 67);
            if (question.isEmpty())
                question = QStringLiteral("Print the image at its true size?");
            trueSize = MessageBox(viewer, question, QString(), MB_YESNO | MB_ICONQUESTION) == IDYES;
        }
        if (trueSize) {
            tz::IniFile::Contents ini;
            ini.Load(viewer->MainIniPath());
            // The field counts hundred-thousandths of a millimetre: 10000 is 0.1 mm.
            const double imageSpacing = first->m_nPixelSpacingX / 100000.0;
            const unsigned pageW = unsigned(std::lround(pageMm.width()));
            const unsigned pageH = unsigned(std::lround(pageMm.height()));
            // Made before the page composition because it is also the fallback when that gives no
            // picture.
            HIGEAR picture = PlainPicture(job, first);
            bool withPage = false;
            if (composed) {
                HIGEAR page = 0;
                if (ini.String(QStringLiteral("Dicom_Print"), QStringLiteral("InfoInImage"), QStringLiteral("0"))
                    == QLatin1String("0"))
                    first->PrintImagePage(&page, hospital, true, true, pageH, pageW);
                else
                    first->PrintImagePageWithInfoLayout(&page, hospital, true, pageH, pageW, float(imageSpacing));
                picture = job.Keep(page, picture, &withPage);
            }
            // When filled in, this setting replaces the image's own spacing for the printed size,
            // whatever kind of image it is. The page composition above still gets the image's own
            // value.
            const QString cephSpacing =
                ini.String(QStringLiteral("SETTING"), QStringLiteral("ChangeCephPixelspacingWhenPrint")).trimmed();
            const double spacing = cephSpacing.isEmpty() ? imageSpacing : PageCompose::LeadingNumber(cephSpacing);
            // What a composition added counts only for the composition printed now, not for an earlier one.
            const QRectF rect = TrueSizeRect(spacing, firstSize.width(), firstSize.height(),
                                             withPage ? first->m_nAddedPageWidth : 0,
                                             withPage ? first->m_nAddedPageHeight : 0, pageMm.width(), pageMm.height());
            // A spacing that reads as 0 or an empty image: fitted rather than nothing.
            if (!rect.isEmpty())
                ik::PrintImages(doc, {picture}, {rect});
            else
                ik::PrintImage(doc, picture);
        } else {
            HIGEAR picture = FittedPicture(job, first, cfg);
            first->ApplySaveDpi(&picture);
            ik::PrintImage(doc, picture);
        }
    } else {
        std::vector<HIGEAR> pictures;
        for (CMedImage* image : images)
            pictures.push_back(FittedPicture(job, image, cfg));
        // One rectangle for each picture, matched by position. 0, 0, 1, 1 is the whole printable
        // area in the same fractions that TrueSizeRect returns.
        ik::PrintImages(doc, pictures, std::vector<QRectF>(pictures.size(), QRectF(0, 0, 1, 1)));
    }
    if (!doc.End())
        ReportPrintFailure(viewer, QStringLiteral("the printer reported an error"), first->m_strLogPath);
}

void PrintConsultScreen(CImageViewWnd* viewer)
{
    if (!viewer)
        return;
    // The board's outer frame with a margin of 10 pixels, from the window's corner (the frame starts 10 pixels in).
    QRect frame;
    for (const QRect& r : {viewer->m_rcIntraFrame, viewer->m_rcCameraFrame, viewer->m_rcPanoFrame,
                           viewer->m_rcCephFrame, viewer->m_rcGroupFrame})
        if (!r.isEmpty())
            frame |= r;
    // Frames that together measure 1200 x 800 give a grab of 1220 x 820. Without a frame the whole
    // window is taken, and the next step cuts off what lies outside it.
    QRect area = frame.isEmpty() ? viewer->rect() : QRect(0, 0, frame.width() + 20, frame.height() + 20);
    area &= viewer->rect();
    if (area.isEmpty())
        return;

    const QString file = ConsultPrintFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QImage screen = viewer->grab(area).toImage();
    if (screen.isNull() || !screen.save(file, "JPG", 95)) {
        ReportPrintFailure(viewer, QStringLiteral("cannot write ") + file, QString());
        return;
    }
    CMedImage picture;
    // The printing calls take an image handle, not a QImage, so the grab makes its way through the
    // JPEG file. The file stays there until the next consultation print writes over it.
    if (!picture.LoadImageFile(file, QString()) || !ik::ImageIsValid(picture.m_hImage)) {
        ReportPrintFailure(viewer, QStringLiteral("cannot read ") + file
            + (picture.m_strMessage.isEmpty() ? QString() : QStringLiteral("\r\n") + picture.m_strMessage), QString());
        return;
    }
    const QSize size = PixelSize(&picture);
    const std::unique_ptr<QPrinter> printer = SetUpPrinter(viewer, size.width(), size.height());
    if (!printer)
        return;
    ik::PrintDocument doc;
    if (!doc.Begin(*printer, QStringLiteral("Print"))) {
        ReportPrintFailure(viewer, QStringLiteral("the document did not start"), picture.m_strLogPath);
        return;
    }
    picture.ApplySaveDpi(&picture.m_hImage);
    ik::PrintImage(doc, picture.m_hImage);
    if (!doc.End())
        ReportPrintFailure(viewer, QStringLiteral("the printer reported an error"), picture.m_strLogPath);
}
