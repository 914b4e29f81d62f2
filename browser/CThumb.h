#pragma once
// One thumbnail: the 122 by 80 picture an image drew of itself, its type codes, file names, study date, the CT
// slice it shows, and the mark the viewer sets while its image is the current one. An image owns the thumbnail it
// made (CMedImage::m_pThumb); a strip owns only the thumbnails it made itself while stepping through CT slices.
#include "CMedImage.h"

#include <QImage>
#include <QString>
#include <memory>

class CThumb {
public:
    CThumb();
    ~CThumb();
    CThumb(const CThumb&) = delete;
    CThumb& operator=(const CThumb&) = delete;

    QImage m_bitmap;
    int m_nWidth = 0;             // 122 when made from an image
    int m_nHeight = 0;            // 80 when made from an image
    QString m_strTypeCode;
    QString m_strTypeCodeSub;
    QString m_strFileName;        // the loaded file's name without its folder
    QString m_strProjectFile;     // the project's FILE_NAME when a CT project shows the common project picture
    QString m_strDate;            // "YYYY-MM-DD HH:MM", empty without a study date
    int m_nSliceCount = 0;        // CT volumes: the number of slices
    int m_nSlice = 0;             // CT volumes: the slice shown, at first the middle one
    QString m_strSliceBase;       // CT volumes: the slice files are this followed by "_%04d.dcm"
    int m_bCurrent = 0;           // set by the viewer while its image is the current one
    QString m_strSopInstanceUid;  // the image's, to find its image-list row
    QString m_strExamName;        // intra-oral tooth numbers, looked up by the strip when it takes the thumbnail
    CMedImage* m_pImage = nullptr;  // the image the thumbnail stands for (not owned)

    // Fills the fields from what CMedImage::CreateThumbnail drew.
    void Assign(const CMedImage::ThumbData& data);
    // Makes or refreshes the image's thumbnail from what CMedImage::CreateThumbnail drew.
    static void Apply(CMedImage* image, const CMedImage::ThumbData& data);
    // Frees a thumbnail; every strip forgets it first so that none paints a freed one.
    static void Delete(CThumb* thumb);
    // Hands both to the image object; the program does it once at start-up.
    static void InstallHooks();
    // The file of a CT volume's slice: the base followed by "_%04d.dcm".
    static QString SliceFile(const QString& base, int slice);
    // A thumbnail of slice `slice` of the volume `from` shows, drawn from its slice file under base: it stands for
    // the same image as `from` and carries its type, identity and slice count; null when the file does not load.
    // The caller owns it.
    static std::unique_ptr<CThumb> MakeSliceThumb(const CThumb& from, const QString& base, int slice);
    // Thumbnails alive now (tests check that none is leaked or freed twice).
    static int LiveCount();
};
