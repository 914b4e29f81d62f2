// Pixel spacing, calibration rulers, print zoom areas, dose texts and export of one pane's image.
#include "CImageWnd.h"
#include "CImageViewWnd.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CSettingCalibrationDlg.h"
#include "DataAccess.h"
#include "DicomPatch.h"
#include "DoseTable.h"
#include "IAPController.h"
#include "ImageData.h"
#include "ImageMarks.h"
#include "PixelSpacing.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <memory>

namespace {

// Number of words copied from a ruler's tool data, index 0 to 14. Words 0 and 2 carry the spacing,
// 11 to 14 the end points.
constexpr int kRulerWords = 15;

}  // namespace

// Walks up the parent chain, so the grid need not be the direct parent. Null when the pane sits
// outside a grid, which callers have to test.
CImageViewWnd* CImageWnd::Grid() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* grid = qobject_cast<CImageViewWnd*>(w))
            return grid;
    return nullptr;
}

CDBConnection* CImageWnd::Database() const
{
    CImageViewWnd* grid = Grid();
    return grid ? grid->Database() : nullptr;
}

void CImageWnd::ReadStoredPixelSpacing()
{
    DownloadQueryImageInfo(m_pImage, Database(), this);
}

// ---------------------------------------------------------------- calibration

void CImageWnd::UpdateRulerMarks()
{
    // Each ruler carries its own copy of the spacing in its tool data, so a new spacing must be
    // written into the rulers already drawn or they keep the old one.
    if (!m_pImage)
        return;
    const mk::Handle h = m_pImage->m_hImage;
    int id = -1;
    mk::MarkFirst(h, &id);
    // An id of -1 ends the walk; it is also the start value, so an image without marks skips the
    // loop.
    while (id != -1) {
        mk::MarkAttributes attr;
        mk::Mark mark;
        // MarkQuery reports success as 0, MarkGet as true. The type is tested first, so only
        // rulers are fetched in full.
        if (mk::MarkQuery(h, id, &attr) == 0 && attr.type == mk::kMarkRuler && mk::MarkGet(h, id, &mark)) {
            // The block is copied, two words are changed and the whole is written back, so the
            // remaining words keep their values.
            QByteArray block = mark.toolData;
            mk::SetBlockWord(block, 0, m_pImage->m_nPixelSpacingX);
            mk::SetBlockWord(block, 2, m_pImage->m_nPixelSpacingY);
            mk::MarkBlockCreate(h, id, mk::kBlockToolData, block.constData(), int(block.size()));
        }
        mk::MarkNext(h, &id);
    }
    m_bOverlayOnly = false;
    update();
}

// Runs the calibration dialog on a ruler just drawn, removes the ruler and, if the dialog is
// accepted, stores the new spacing and passes it on to the rulers and the overlay or grid.
void CImageWnd::OnCalibrationRuler(int markId)
{
    CMedImage* image = m_pImage;
    if (!image)
        return;
    const mk::Handle h = image->m_hImage;
    mk::Mark mark;
    if (!mk::MarkGet(h, markId, &mark))
        return;

    CSettingCalibrationDlg dlg(this);
    for (int i = 0; i < kRulerWords; ++i)
        dlg.m_nRulerAttr[i] = mk::BlockWord(mark.toolData, i);
    // The block's end-point words are the ruler's own points.
    if (mark.points.size() >= 2) {
        dlg.m_nRulerAttr[11] = int(std::lround(mark.points[0].x()));
        dlg.m_nRulerAttr[12] = int(std::lround(mark.points[0].y()));
        dlg.m_nRulerAttr[13] = int(std::lround(mark.points[1].x()));
        dlg.m_nRulerAttr[14] = int(std::lround(mark.points[1].y()));
    }
    // The dialog gets two pairs: the spacing from the DICOM data as the base and the one in use
    // now, each with a flag telling whether it exists.
    dlg.m_bBaseCalibrated = image->m_bDicomPixelSpacing ? 1 : 0;
    dlg.m_nBaseScaleX = image->m_nDicomPixelSpacingRow;
    dlg.m_nBaseScaleY = image->m_nDicomPixelSpacingCol;
    dlg.m_bCalibrated = image->m_bHasPixelSpacing ? 1 : 0;
    dlg.m_nScaleX = image->m_nPixelSpacingX;
    dlg.m_nScaleY = image->m_nPixelSpacingY;
    const int answer = dlg.exec();

    // The ruler was only the measuring stick: it goes whatever the answer, and so does its undo entry.
    mk::MarkSelect(h, markId, true);
    mk::MarkDelete(h, markId);
    image->m_AnnotationIds.removeAll(QString::number(markId));
    m_bOverlayOnly = false;
    update();
    // A cancelled dialog leaves the spacing as it was; only the ruler is gone.
    if (answer != QDialog::Accepted)
        return;

    image->m_bHasPixelSpacing = true;
    // Item 1 changes X alone, item 2 changes Y alone, any other value changes both.
    if (dlg.m_nLengthItem != 2)
        image->m_nPixelSpacingX = dlg.m_nScaleX;
    if (dlg.m_nLengthItem != 1)
        image->m_nPixelSpacingY = dlg.m_nScaleY;
    // The image's members must hold the new spacing by now: the query update is given the image,
    // and UpdateRulerMarks reads them from it.
    UpdateQueryImageInfo(image, Database(), this);
    UpdateRulerMarks();

    CImageViewWnd* grid = Grid();
    if (dlg.m_bApplySameType && grid) {
        grid->ApplyCalibrationToType(image->m_strTypeCode, image->m_nPixelSpacingX, image->m_nPixelSpacingY);
    } else if (m_pOverlay) {
        // The spacing is kept as an integer in units of 1/100000, the overlay takes the plain
        // number: 10000 becomes 0.1.
        m_pOverlay->m_fPixelSpacingX = float(image->m_nPixelSpacingX / 100000.0);
        m_pOverlay->m_fPixelSpacingY = float(image->m_nPixelSpacingY / 100000.0);
        m_pOverlay->Redraw();
    }
}

// ---------------------------------------------------------------- print zoom areas

void CImageWnd::CheckZoomAreaHit(const QPoint& client)
{
    // Reset first, so a miss, or a pane without an image, leaves no hit from an earlier click.
    m_bZoomAreaHit = false;
    m_nZoomAreaIndex = -1;
    if (!m_pImage)
        return;
    // The zoom of the live display state wins; the image's own value serves only when there is no
    // such state.
    double zoom = m_pImage->m_dZoom;
    if (const ik::DisplayState* d = ik::Display(m_pImage->m_hImage))
        zoom = d->zoomX;
    // The test takes the image as centred in the pane. In a pane 1000 wide, an image of 3000 at
    // zoom 0.25 covers 750 and starts at 125, so a frame with left 400 begins at 225. An image
    // larger than the pane gives a negative offset.
    const double offX = (width() - m_pImage->m_nWidth * zoom) / 2.0;
    const double offY = (height() - m_pImage->m_nHeight * zoom) / 2.0;
    for (int i = 0; i < 4; ++i) {
        const ZOOM_AREA_FRAME& f = m_pImage->m_ZoomAreaFrame[i];
        if (!f.filled)
            continue;
        if (client.x() >= offX + f.left * zoom && client.x() <= offX + f.right * zoom &&
            client.y() >= offY + f.top * zoom && client.y() <= offY + f.bottom * zoom) {
            // The loop goes on after a hit, so where frames overlap the one with the highest index
            // wins.
            m_bZoomAreaHit = true;
            m_nZoomAreaIndex = i;
        }
    }
}

QString CImageWnd::ZoomAreaFolder(const CONFIG_INFO* cfg)
{
    // The view's own TempDown folder; a grid without a view uses its working folder's.
    QString folder = cfg ? cfg->m_strLocalTempDownPath : QString();
    // Without a configured folder the base is the configuration's application path, or the
    // program's folder if that is empty too.
    if (folder.isEmpty())
        folder = QDir(cfg && !cfg->m_strAppPath.isEmpty() ? cfg->m_strAppPath : GetExeFolder())
                     .filePath(QStringLiteral("TempDown"));
    return folder;
}

void CImageWnd::CaptureZoomArea()
{
    CMedImage* image = m_pImage;
    if (!image || !m_pOverlay || !ik::ImageIsValid(image->m_hImage))
        return;
    // The bitmap belongs to this method; the unique_ptr frees it on each return below.
    std::unique_ptr<QImage> picture(image->CreateGdiplusBitmap());
    if (!picture)
        return;
    CImageViewWnd* grid = Grid();
    // The larger side of the grid is noted: 3 columns and 2 rows give 3.
    if (grid)
        image->m_nZoomAreaLayout = std::max(grid->Columns(), grid->Rows());

    const QString folder = ZoomAreaFolder(grid ? grid->Config() : nullptr);
    QDir().mkpath(folder);
    // The four slots are used in turn, 0, 1, 2, 3, then 0 again, so a fifth capture takes over the
    // first frame and its zoom_0.jpg. The clamp keeps the index inside the array.
    const int slot = std::clamp(image->m_nZoomAreaNext, 0, 3);
    ZOOM_AREA_FRAME& frame = image->m_ZoomAreaFrame[slot];
    m_pOverlay->m_strZoomAreaFile = QDir(folder).filePath(QStringLiteral("zoom_%1.jpg").arg(slot));
    m_pOverlay->m_rcZoomArea = QRect(frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
    frame.filled = 1;
    m_pOverlay->SaveMagnifierArea(picture.get());
    // The slot is used up before the composite is built, so a composite that fails does not give
    // it back.
    image->m_nZoomAreaNext = (slot + 1) % 4;

    // The composite is what printing and the annotated save use; the image itself keeps its pixels, its
    // companion and its dataset.
    HIGEAR composite = ik::FromQImage(*picture);
    if (!ik::ImageIsValid(composite))
        return;
    // Both calls get the address of the local handle, so what is stored below is the handle as
    // they leave it.
    image->ConvertRgbToGray(&composite);
    image->CreateDicomDatasetForHandle(&composite, &image->m_Info);
    // The former composite is deleted only once the new one is complete; a capture that fails
    // earlier keeps it.
    if (ik::ImageIsValid(image->m_hZoomAreaImage))
        ik::ImageDelete(image->m_hZoomAreaImage);
    image->m_hZoomAreaImage = composite;
    m_bOverlayOnly = false;
    update();
}

// ---------------------------------------------------------------- image row, export and dose

QString CImageWnd::QueryImageColumn(const QString& column, const QString& sopInstanceUid)
{
    // A name that is no known column ends here, before the database is asked. The empty result
    // also stands for no connection and no row, so a caller cannot tell these apart.
    ImageColumn which;
    if (!ImageColumnFromName(column, &which))
        return {};
    CDBConnection* db = Database();
    if (!db || !db->IsConnected())
        return {};
    QString value;
    if (ReadImageColumn(*db, which, sopInstanceUid, &value) != DB_FOUND)
        return {};
    return value;
}

// Kinds 1 to 3 write a picture file, 4 a DICOM file; any other kind fails. The text, value and
// flag arguments count only for the picture files.
bool CImageWnd::ExportImage(const QString& pathWithoutExtension, int kind, const QString& text, int value,
                            bool flag)
{
    CMedImage* image = m_pImage;
    if (!image || !ik::ImageIsValid(image->m_hImage) || pathWithoutExtension.isEmpty())
        return false;
    switch (kind) {
    case 1:
    case 2:
    case 3: {
        // In the order of the kinds: kind 2 takes entry 1, ".bmp". A new picture kind needs its
        // entry at the same place.
        static const char* const kExt[] = {".jpg", ".bmp", ".tif"};
        const QString path = pathWithoutExtension + QLatin1String(kExt[kind - 1]);
        return image->ExportImageFile(path, value != 0, text, flag, false, false);
    }
    case 4:
        // A plain copy at the export path; the stored file is not the target and keeps its attributes.
        return image->SaveDicomFile(pathWithoutExtension + QStringLiteral(".dcm"), false, false, false, false);
    default:
        return false;
    }
}

namespace {
// The image's own dose values and what its row or the dose table give for those it lacks.
DoseTexts LookUpDose(CMedImage* image, CDBConnection* db, DoseInputs* in)
{
    // Trimmed, so a value of blanks alone counts as missing. Both callers look at these fields
    // again to decide what may be filled in.
    in->dap = image->m_Info.ImageAndFluoroscopyAreaDoseProduct.trimmed();
    in->exposureTime = image->m_Info.ExposureTime.trimmed();
    in->kvp = image->m_Info.KVP.trimmed();
    in->tubeCurrent = image->m_Info.XZorTubeCurrent.trimmed();
    in->typeCode = image->m_strTypeCode;
    const bool connected = db && db->IsConnected();
    const QString uid = image->m_Info.SOPInstanceUID;
    // The row is read only for a value the image lacks. A failed read is no error here:
    // ResolveDoseTexts works with what the inputs hold.
    if (in->dap.isEmpty() && connected)
        ReadImageColumn(*db, ImageColumn::XrayDose, uid, &in->rowDose);
    if (in->exposureTime.isEmpty() && connected)
        ReadImageColumn(*db, ImageColumn::ExposureTime, uid, &in->rowExposure);
    const QString table = GetExeFolder() + QStringLiteral("Value.ini");
    return ResolveDoseTexts(
        *in, [&table](const QString& section, const QString& key) { return ReadDoseTable(table, section, key); });
}
} // namespace

// Fills the image's record in memory alone; ApplyDoseInfo does the same for an exported file and
// its image. Values the image already has are never replaced.
void CImageWnd::ApplyDoseInfoToImage(CMedImage* image, CDBConnection* db)
{
    if (!image || !image->m_bLoaded)
        return;
    DoseInputs in;
    const DoseTexts texts = LookUpDose(image, db, &in);
    // Only numbers go into the record, which also builds datasets.
    bool number = false;
    // The comma makes the conversion's success the condition, not its result, so a dose of "0" is
    // accepted while a text such as "n/a" is not.
    if (in.dap.isEmpty() && (texts.dap.toDouble(&number), number))
        image->m_Info.ImageAndFluoroscopyAreaDoseProduct = texts.dap;
    if (in.exposureTime.isEmpty() && (texts.exposureTime.toDouble(&number), number))
        image->m_Info.ExposureTime = texts.exposureTime;
}

bool CImageWnd::ApplyDoseInfo(CMedImage* image, CDBConnection* db, const QString& exportedFile)
{
    if (!image || exportedFile.isEmpty() || !QFileInfo::exists(exportedFile))
        return false;
    // Must come before LookUpDose, which takes its values from m_Info.
    image->ReadDicomInfo();
    DoseInputs in;
    const DoseTexts texts = LookUpDose(image, db, &in);

    // Only what the image lacked is filled in; a text that is no number stays out of the numeric elements.
    std::vector<DicomPatch::NumericText> values;
    // The tags are those of the DICOM dictionary: (0018,115E) is the area dose product,
    // (0018,1150) the exposure time. With both present in the image the list stays empty.
    if (in.dap.isEmpty())
        values.push_back({0x0018, 0x115E, texts.dap});
    if (in.exposureTime.isEmpty())
        values.push_back({0x0018, 0x1150, texts.exposureTime});
    const DicomPatch::Result r = DicomPatch::PutNumericTexts(exportedFile, values);
    // The image object keeps the numbers for its information texts; its record also builds datasets, so a text
    // that is no number is not kept there.
    for (const DicomPatch::NumericText& v : values) {
        // PutNumericTexts marks the entries it wrote, so the record takes over only what really
        // went into the file.
        if (!v.written)
            continue;
        if (v.element == 0x115E)
            image->m_Info.ImageAndFluoroscopyAreaDoseProduct = v.text;
        else
            image->m_Info.ExposureTime = v.text;
    }
    return r.ok;
}
