/*
 * Writes a CT series slice by slice through one DICOM object kept in the session.
 * CreateDicomCommonInfo fills it with what the slices share, then SaveCTSliceDicom is called for
 * each slice. The object is shared, so the caller holds m_dcmWorkLock over the whole series.
 */
#include "CtImport.h"

#include "AppConfig.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CtSeriesDicom.h"
#include "CtWorkObject.h"

#include <QDateTime>

namespace {

const char* StatusText(ctdicom::SliceStatus status)
{
    switch (status) {
    case ctdicom::SliceStatus::Written:
        return "written";
    case ctdicom::SliceStatus::SourceMissing:
        return "source missing";
    case ctdicom::SliceStatus::SourceShort:
        return "source short";
    case ctdicom::SliceStatus::SourceUnreadable:
        return "source unreadable";
    case ctdicom::SliceStatus::NotEncodable:
        return "cannot be encoded";
    case ctdicom::SliceStatus::WriteFailed:
        return "write failed";
    }
    return "?";
}

} // namespace

bool CreateDicomCommonInfo(const CJobSession& js, IMAGE_INFO& info)
{
    // The object is created once and then used again, so each series has to put its own common
    // values into it before its first slice.
    if (!js.Session().m_dcmWorkFile)
        js.Session().m_dcmWorkFile = ctdicom::NewWorkObject();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    ctdicom::PutCommonInfo(*js.Session().m_dcmWorkFile, info, GetDicomCharacterSet(), stamp,
                           [&js](const QString& line) { js.WriteLog(line, 2); });
    return true;
}

bool SaveCTSliceDicom(const CJobSession& js, IMAGE_INFO& info, const QString& rawPath, const QString& dicomPath,
                      int index, int width, int height)
{
    // Covers only a missing object; one still holding an earlier series is used as it is.
    if (!js.Session().m_dcmWorkFile)
        CreateDicomCommonInfo(js, info);
    QString error;
    const ctdicom::SliceStatus status =
        ctdicom::SaveSlice(*js.Session().m_dcmWorkFile, info, rawPath, dicomPath, index, width, height, &error);
    if (status == ctdicom::SliceStatus::Written)
        return true;
    // The index is filled in first and the four texts in one call, so a "%" followed by a digit in
    // a path is not taken for a marker.
    capimport::LogError(js, QStringLiteral("CT slice %1 not written (%2): %3 -> %4 %5")
                                  .arg(index)
                                  .arg(QLatin1String(StatusText(status)), rawPath, dicomPath, error));
    // Trouble with the source is only logged here; the import tells the user about the failed
    // capture.
    if (status == ctdicom::SliceStatus::WriteFailed || status == ctdicom::SliceStatus::NotEncodable)
        capimport::ShowBox(js, QStringLiteral("Error dicom(save)\n%1").arg(dicomPath));
    return false;
}

int MakeCephProjectionsFromCT(const CJobSession& js, const QString& sliceFolder)
{
    int slices = 0;
    // Raw slices (the face scan and 3D CT captures) are read with the size of the series just stored.
    const int made = ctdicom::MakeCephProjections(sliceFolder, js.Session().m_CTHeader.ImageWidth,
                                                  js.Session().m_CTHeader.ImageHeight, &slices,
                                                  [&js](const QString& line) { js.WriteLog(line, 0); });
    // When nothing was made, the session keeps its former count.
    if (made)
        js.Session().m_nCTSliceCount = slices;
    return made;
}
