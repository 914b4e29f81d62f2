#include "CThumb.h"
#include "CSWThumbWnd.h"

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
