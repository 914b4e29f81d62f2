/*
 * Moves an image's pixel spacing between its database row and the integer fields of the image
 * object. Reading falls back to the header value for each axis on its own, then derives both flags
 * from the result; writing turns the integers back into millimetres.
 */
#include "PixelSpacing.h"

#include "CDBConnection.h"
#include "CMedImage.h"
#include "DataAccess.h"
#include "ImageData.h"
#include "MessageBox.h"

namespace {

// A stored text in millimetres per pixel as the integer unit; the header's value when it is none or not above 0.
int SpacingFromText(const QString& text, int headerValue)
{
    const double mm = text.trimmed().toDouble();
    return mm > 0 ? int(mm * 100000.0) : headerValue;
}

}  // namespace

void DownloadQueryImageInfo(CMedImage* image, CDBConnection* db, QWidget* messageParent)
{
    if (!image || !db || !db->IsConnected())
        return;
    QString x, y, error;
    const int found = ReadImagePixelSpacing(*db, image->m_Info.SOPInstanceUID, &x, &y, &error);
    if (found == DB_READ_ERROR) {
        ::MessageBox(messageParent, QStringLiteral("Error::DownloadQueryImageInfo::%1").arg(error));
        // A failed query leaves the image's spacings and flags as they were.
        return;
    }
    if (found == DB_FOUND) {
        image->m_nPixelSpacingX = SpacingFromText(x, image->m_nDicomPixelSpacingRow);
        image->m_nPixelSpacingY = SpacingFromText(y, image->m_nDicomPixelSpacingCol);
    } else {
        image->m_nPixelSpacingX = image->m_nDicomPixelSpacingRow;
        image->m_nPixelSpacingY = image->m_nDicomPixelSpacingCol;
    }
    // One axis at 0 is enough to clear both flags.
    const bool calibrated = image->m_nPixelSpacingX != 0 && image->m_nPixelSpacingY != 0;
    image->m_bHasPixelSpacing = calibrated;
    image->m_bDicomPixelSpacing = calibrated;
}

void UpdateQueryImageInfo(CMedImage* image, CDBConnection* db, QWidget* messageParent)
{
    if (!image || !db || !db->IsConnected())
        return;
    QString error;
    if (!WriteImagePixelSpacing(*db, image->m_Info.SOPInstanceUID, image->m_nPixelSpacingX / 100000.0,
                                image->m_nPixelSpacingY / 100000.0, &error))
        ::MessageBox(messageParent, QStringLiteral("Error::UpdateQueryImageInfo::%1").arg(error));
}
