#include "CThumb.h"
#include "CSWThumbWnd.h"

void CThumb::Apply(CMedImage* image, const CMedImage::ThumbData& data)
{
    if (!image)
        return;
    if (!image->m_pThumb)
        image->m_pThumb = new CThumb;
    CThumb* t = image->m_pThumb;
    t->m_Bitmap = data.bitmap;
    t->m_nWidth = data.width;
    t->m_nHeight = data.height;
    t->m_strTypeCode = data.typeCode;
    t->m_strTypeCodeSub = data.typeCodeSub;
    t->m_strDateLabel = data.dateLabel;
    t->m_strFileName = data.fileName;
    t->m_strCtFileName = data.ctFileName;
    t->m_nImageNum = data.imageNum;
    t->m_nImageNumHalf = data.imageNumHalf;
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
