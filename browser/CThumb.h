#pragma once
// One thumbnail of the strip: the picture the image drew of itself, its type, date label and file names, and the
// highlight that marks the image as shown. The image owns it (CMedImage::m_pThumb); the strip only points to it.
#include "CMedImage.h"

#include <QImage>
#include <QString>

class CThumb {
public:
    QImage m_Bitmap;
    int m_nWidth = 0;
    int m_nHeight = 0;
    QString m_strTypeCode;
    QString m_strTypeCodeSub;
    QString m_strDateLabel;
    QString m_strFileName;
    QString m_strProjectFile;   // 3D projects and CT projections: the project to open
    QString m_strCtFileName;    // CT volumes: the series base name
    int m_nImageNum = 0;
    int m_nImageNumHalf = 0;
    bool m_bHighlight = false;
    CMedImage* m_pImage = nullptr;

    // Makes or refreshes the image's thumbnail from what CMedImage::CreateThumbnail drew.
    static void Apply(CMedImage* image, const CMedImage::ThumbData& data);
    // Frees a thumbnail; every strip forgets it first so that none paints a freed one.
    static void Delete(CThumb* thumb);
    // Hands both to the image object; the program does it once at start-up.
    static void InstallHooks();
};
