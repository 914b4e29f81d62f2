// Turning, mirroring and processing one pane's image.
#include "CImageWnd.h"

#include "CDBConnection.h"
#include "CMedImage.h"
#include "DataAccess.h"
#include "ImageData.h"
#include "ImageMarks.h"
#include "MessageBox.h"
#include "StoredFileTurn.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The picture and the marks it carries (a coloured copy shows the image's marks) turn together.
void TurnHandle(HIGEAR h, int operation)
{
    int width = 0, height = 0, bpp = 0;
    if (!ik::ImageInfo(h, &width, &height, &bpp))
        return;
    switch (operation) {
    case kTurnClockwise:
        if (ik::Rotate(h, 90) == 0)
            mk::TurnMarks(h, 90, width, height);
        break;
    case kTurnCounterClockwise:
        if (ik::Rotate(h, 270) == 0)
            mk::TurnMarks(h, 270, width, height);
        break;
    case kTurnFlipVertical:
        if (ik::FlipVertical(h) == 0)
            mk::MirrorMarks(h, true, width, height);
        break;
    default:
        if (ik::FlipHorizontal(h) == 0)
            mk::MirrorMarks(h, false, width, height);
        break;
    }
}

// A rectangle in image pixels of a width x height image, as it lies after the turn.
template <typename R>
void TurnRect(R& r, int width, int height, int operation)
{
    const R o = r;
    switch (operation) {
    case kTurnClockwise:  // (x, y) -> (height - y, x)
        r.left = height - o.bottom; r.right = height - o.top; r.top = o.left; r.bottom = o.right;
        break;
    case kTurnCounterClockwise:  // (x, y) -> (y, width - x)
        r.left = o.top; r.right = o.bottom; r.top = width - o.right; r.bottom = width - o.left;
        break;
    case kTurnFlipVertical:
        r.top = height - o.bottom; r.bottom = height - o.top;
        break;
    default:
        r.left = width - o.right; r.right = width - o.left;
        break;
    }
}

// The picture in memory follows the file: the image (with its overlay objects), every other picture the image
// keeps of itself, its print zoom-area slots and, on a quarter turn, its spacing axes.
void TurnShownImage(CMedImage* image, int operation)
{
    int width = 0, height = 0, bpp = 0;
    ik::ImageInfo(image->m_hImage, &width, &height, &bpp);
    switch (operation) {
    case kTurnClockwise: image->Rotate(true); break;
    case kTurnCounterClockwise: image->Rotate(false); break;
    case kTurnFlipVertical: image->Flip(true); break;
    default: image->Flip(false); break;
    }
    std::vector<HIGEAR> others;
    for (HIGEAR h : {image->m_hDisplayImage, image->m_hLoadedCopy, image->m_hColorBase, image->m_hZoomAreaImage})
        if (h != image->m_hImage && ik::ImageIsValid(h) && std::find(others.begin(), others.end(), h) == others.end())
            others.push_back(h);
    for (HIGEAR h : others)
        TurnHandle(h, operation);
    for (ZOOM_AREA_FRAME& slot : image->m_ZoomAreaFrame)
        if (slot.filled || slot.right > slot.left)
            TurnRect(slot, width, height, operation);
    if (operation == kTurnClockwise || operation == kTurnCounterClockwise) {
        std::swap(image->m_nPixelSpacingX, image->m_nPixelSpacingY);
        std::swap(image->m_nDicomPixelSpacingRow, image->m_nDicomPixelSpacingCol);
    }
}

// The JPEG copy beside the stored file turns the same way, keeping its read-only and hidden marks.
void TurnJpegCopy(CMedImage* image, const QString& storedPath, int operation)
{
    const QString jpeg = JpegCopyPathOf(storedPath);
    if (jpeg.isEmpty() || !QFileInfo(jpeg).isFile())
        return;
    const bool readOnly = ik::IsFileReadOnly(jpeg);
    const bool hidden = ik::IsFileHidden(jpeg);
    ik::ClearFileAttributes(jpeg);
    CMedImage::TransformImageFile(image, jpeg, operation);
    if (readOnly || hidden)
        ik::SetFileAttributes(jpeg, readOnly, hidden);
}

// A calibration stored in the image row belongs to the file's axes: a quarter turn swaps them there too, so the
// next load measures the turned file as this one does.
void SwapStoredCalibration(CImageWnd* pane, CMedImage* image)
{
    CDBConnection* db = pane->Database();
    if (!db || !db->IsConnected() || image->m_Info.SOPInstanceUID.isEmpty())
        return;
    QString x, y, error;
    if (ReadImagePixelSpacing(*db, image->m_Info.SOPInstanceUID, &x, &y, &error) != DB_FOUND)
        return;
    const double sx = x.trimmed().toDouble(), sy = y.trimmed().toDouble();
    if (sx <= 0 || sy <= 0 || sx == sy)
        return;
    if (!WriteImagePixelSpacing(*db, image->m_Info.SOPInstanceUID, sy, sx, &error))
        ::MessageBox(pane, QStringLiteral("Error::UpdateQueryImageInfo::%1").arg(error));
}

bool TurnPaneImage(CImageWnd* pane, CMedImage* image, int operation)
{
    if (!image)
        return false;
    const QString path = image->m_strFilePath;
    QString error;
    const TurnFileResult result = TurnStoredDicomFile(path, operation, &error);
    if (result != TurnFileResult::Done) {
        QString text;
        if (result == TurnFileResult::ReplaceFailed)
            text = QStringLiteral("Delete file failed\r\n%1").arg(path);
        else if (result == TurnFileResult::WriteFailed)
            text = QStringLiteral("The turned image could not be saved; the stored file is unchanged.\r\n%1").arg(error);
        else
            text = QStringLiteral("This image's stored file cannot be turned; it is unchanged.\r\n%1").arg(error);
        ::MessageBox(pane, text);
        pane->update();
        return false;
    }
    TurnShownImage(image, operation);
    TurnJpegCopy(image, path, operation);
    if (operation == kTurnClockwise || operation == kTurnCounterClockwise)
        SwapStoredCalibration(pane, image);
    pane->update();
    return true;
}

} // namespace

bool CImageWnd::RotateImage(bool clockwise)
{
    return TurnPaneImage(this, m_pImage, clockwise ? kTurnClockwise : kTurnCounterClockwise);
}

bool CImageWnd::FlipImage(bool vertical)
{
    return TurnPaneImage(this, m_pImage, vertical ? kTurnFlipVertical : kTurnFlipHorizontal);
}

void CImageWnd::ProcessImage(int kind)
{
    if (!m_pImage)
        return;
    switch (kind) {
    case kProcessSharpen: m_pImage->Sharpen(); break;
    case kProcessSmooth: m_pImage->Smooth(); break;
    case kProcessInvert: m_pImage->Invert(); break;
    case kProcessMultiColor:
        if (m_pImage->IsGrayscale())
            m_pImage->ApplyMultiColoring();
        break;
    case kProcessFilmColor:
        if (m_pImage->IsGrayscale())
            m_pImage->ApplyFilmColoring();
        break;
    default: return;
    }
    update();
}
