/*
 * Turns what an image drew of itself into a thumbnail that strips can show. The image code reaches
 * Apply and Delete through the function pointers set by InstallHooks, so these must be set before
 * thumbnails are made or freed that way. Apply refreshes the thumbnail an image already has, while
 * MakeSliceThumb detaches one from a temporary image and gives it to the caller. A shared counter
 * follows every construction and destruction.
 */
#include "CThumb.h"
#include "CSWThumbWnd.h"
#include "ImageKit.h"

#include <atomic>

namespace {
std::atomic<int> g_liveThumbs{0};
}

CThumb::CThumb() { ++g_liveThumbs; }

CThumb::~CThumb() { --g_liveThumbs; }

int CThumb::LiveCount() { return g_liveThumbs.load(); }

void CThumb::Assign(const CMedImage::ThumbData& data)
{
    m_bitmap = data.bitmap;
    m_nWidth = data.width;
    m_nHeight = data.height;
    m_strTypeCode = data.typeCode;
    m_strTypeCodeSub = data.typeCodeSub;
    m_strDate = data.dateLabel;
    m_strFileName = data.fileName;
    // Only type "01" writes the slice fields; refreshing with another type leaves their earlier
    // values in place.
    if (data.typeCode == QLatin1String("01")) {
        m_strSliceBase = data.ctFileName;
        m_nSliceCount = data.imageNum;
        m_nSlice = data.imageNumHalf;
    }
}

void CThumb::Apply(CMedImage* image, const CMedImage::ThumbData& data)
{
    if (!image)
        return;
    // An existing thumbnail is refilled, not replaced, so pointers that strips hold to it stay
    // valid.
    if (!image->m_pThumb)
        image->m_pThumb = new CThumb;
    CThumb* t = image->m_pThumb;
    t->Assign(data);
    // The image's drawing keeps its last label; an image without a study date shows none.
    if (image->m_Info.StudyDate.isEmpty())
        t->m_strDate.clear();
    t->m_strSopInstanceUid = image->m_Info.SOPInstanceUID;
    t->m_pImage = image;
}

QString CThumb::SliceFile(const QString& base, int slice)
{
    // The number is padded to four digits: slice 7 of base "vol" is "vol_0007.dcm".
    return base + QString::asprintf("_%04d.dcm", slice);
}

std::unique_ptr<CThumb> CThumb::MakeSliceThumb(const CThumb& from, const QString& base, int slice)
{
    CMedImage temporary;
    if (!temporary.LoadImageFile(SliceFile(base, slice), QString()) || !ik::ImageIsValid(temporary.m_hImage))
        return nullptr;
    temporary.m_strTypeCode = QStringLiteral("01");
    temporary.m_strTypeCodeSub = from.m_strTypeCodeSub;
    temporary.m_strFileName = base;
    temporary.m_nImageNum = from.m_nSliceCount;
    temporary.m_nImageNumHalf = slice;
    temporary.m_Info.SOPInstanceUID = from.m_strSopInstanceUid;
    temporary.CreateThumbnail();
    // The thumbnail outlives the temporary image, which must not free it.
    std::unique_ptr<CThumb> made(temporary.m_pThumb ? temporary.m_pThumb : new CThumb);
    temporary.m_pThumb = nullptr;
    // The second Assign also fills the empty thumbnail made when CreateThumbnail left none. The
    // lines after it then overwrite the slice fields, so base and slice are the requested ones.
    made->Assign(temporary.m_ThumbData);
    made->m_strSliceBase = base;
    made->m_nSliceCount = from.m_nSliceCount;
    made->m_nSlice = slice;
    made->m_strSopInstanceUid = from.m_strSopInstanceUid;
    made->m_strProjectFile = from.m_strProjectFile;
    made->m_strExamName = from.m_strExamName;
    made->m_bCurrent = from.m_bCurrent;
    // Freeing the image then takes this one off every strip too.
    made->m_pImage = from.m_pImage;
    if (made->m_strDate.isEmpty())
        made->m_strDate = from.m_strDate;
    return made;
}

void CThumb::Delete(CThumb* thumb)
{
    if (!thumb)
        return;
    CSWThumbWnd::ForgetThumbEverywhere(thumb);
    delete thumb;
}

void CThumb::InstallHooks()
{
    CMedImage::s_pfnApplyThumb = &CThumb::Apply;
    CMedImage::s_pfnDeleteThumb = &CThumb::Delete;
}
