// One stored image turned into a picture file for a chart program: loaded through the image kit, shown
// through its DICOM window and rescale (or its pixel range), saved full size or as a 240-pixel-high
// thumbnail in the format its file extension names. One image at a time, one thread.
#pragma once

#include "ImageKit.h"

#include <QDate>
#include <QString>

#include <array>

// The header values of the loaded image. Text indexes the loader fills (the others stay empty, the
// numbers 0):
struct DICOM_TAG_INFO {
    enum Field : int {
        kSopInstanceUid = 1,
        kStudyInstanceUid = 2,
        kSeriesInstanceUid = 3,
        kAccessionNumber = 4,
        kModelName = 5,
        kInstitutionName = 6,
        kPatientName = 7,
        kPatientId = 8,
        kPatientSex = 9,
        kPatientAge = 10,
        kPatientBirthDate = 11,
        kStudyDate = 13,
        kStudyTime = 14,
        kSeriesNumber = 15,
        kAcquisitionNumber = 16,
        kInstanceNumber = 17,
        kModality = 18,
        kStudyDescription = 19,
        kSeriesDescription = 20,
        kBodyPartExamined = 21,
        kImageOrientation = 22,
        kImagePosition = 23,
        kPixelSpacing = 24,
        kProtocolName = 25,
        kFlipAngle = 26,
        kNumberOfFrames = 27,
        kLossyCompression = 29,
        kLossyCompressionRatio = 30,
        kLossyCompressionMethod = 31,
    };
    static constexpr int kTextCount = 46;
    static constexpr int kNumberCount = 5;

    std::array<QString, kTextCount> text;
    std::array<int, kNumberCount> number{};

    const QString& operator[](int index) const { return text[size_t(index)]; }
    void Reset();
};

class CBridgeImage {
public:
    CBridgeImage();
    ~CBridgeImage();
    CBridgeImage(const CBridgeImage&) = delete;
    CBridgeImage& operator=(const CBridgeImage&) = delete;

    // Loads a file whose name ends in "dcm" (any case) as DICOM, and any other file (or a "dcm" that is not
    // DICOM) through the kit's general loader. A failure shows "Image loading failed. filename=<path>" and
    // returns false. second is kept as it is.
    bool LoadDicom(const QString& path, const QString& second);
    // Saves the picture as the extension says (any case): "dcm" with its dataset, "jpg" or "jpeg" (quality
    // 100), "tif" or "tiff", anything else an uncompressed BMP; grey images as 8 bits through the display
    // window, colour ones as they are. The target is replaced only by a complete new file; a failure leaves
    // the old one as it was.
    bool SaveAs(const QString& path);
    // Scales the loaded image itself to width * 240 / height by 240, then saves it like SaveAs.
    bool SaveThumbnail(const QString& path);
    void FreeImage();

    // True for 9 to 16 bits per pixel, and for 8 bits without a palette or with a grey one.
    bool IsGrayPalette() const;
    // The text of one element of the image's dataset; false and an empty value when it is absent.
    bool GetDicomTagValue(quint32 tag, QString& value) const;
    // Puts an element into the image's dataset (at most 255 bytes of text). An empty value is ignored
    // unless always is set.
    void InsertDicomTag(quint32 tag, const QString& value, bool always);

    // The steps of the load.
    void ReadDicomTags();
    void ReadPixelSpacing();
    void ApplyWindowLUT();

    bool IsLoaded() const { return m_bLoaded; }
    ik::Handle Image() const { return m_hImage; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int BitsPerPixel() const { return m_nBitsPerPixel; }
    int MinValue() const { return m_nMinValue; }
    int MaxValue() const { return m_nMaxValue; }
    int WindowCenter() const { return m_nWindowCenter; }
    int WindowWidth() const { return m_nWindowWidth; }
    double RescaleSlope() const { return m_dRescaleSlope; }
    double RescaleIntercept() const { return m_dRescaleIntercept; }
    double Gamma() const { return m_dGamma; }
    bool IsColor() const { return m_bColor; }
    bool IsMultiFrame() const { return m_bMultiFrame; }
    bool HasPixelSpacing() const { return m_bPixelSpacing; }
    // Row and column spacing in mm times 100000 (0 when unset).
    int PixelSpacingRow() const { return m_nPixelSpacingRow; }
    int PixelSpacingCol() const { return m_nPixelSpacingCol; }
    int CalibrationRow() const { return m_nCalibrationRow; }
    int CalibrationCol() const { return m_nCalibrationCol; }
    const DICOM_TAG_INFO& TagInfo() const { return m_TagInfo; }
    const QString& LastError() const { return m_strLastError; }
    const QString& FilePath() const { return m_strFilePath; }
    const QString& SecondPath() const { return m_strSecond; }

private:
    void Reset();
    bool SaveCurrent(const QString& path);
    bool WriteTo(const QString& temp, const QString& ext);

    ik::Handle m_hImage = 0;
    ik::Handle m_hColorCopy = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 0;
    int m_nMinValue = 0;
    int m_nMaxValue = 0;
    bool m_bColor = false;
    int m_nWindowCenter = 0;
    int m_nWindowWidth = 0;
    double m_dRescaleSlope = 1.0;
    double m_dRescaleIntercept = 0.0;
    double m_dGamma = 1.0;
    bool m_bPixelSpacing = false;
    int m_nPixelSpacingRow = 0;
    int m_nPixelSpacingCol = 0;
    int m_nCalibrationRow = 0;
    int m_nCalibrationCol = 0;
    bool m_bMultiFrame = false;
    QString m_strFilePath;
    QString m_strNativePath;
    QString m_strSecond;
    QString m_strLastError;
    DICOM_TAG_INFO m_TagInfo;
    bool m_bLoaded = false;
};
