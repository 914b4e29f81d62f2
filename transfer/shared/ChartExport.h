#pragma once
// JPEG copies of a 2D image for the outside chart programs: the I-Pro folder (with its linker started) and the Dr.Pad
// folder of the patient. The import hands each image it has just stored, the image move each image it has re-saved.
#include "ImageInfo.h"
#include "SharedRecords.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class CMedImage;

struct CHART_EXPORT_SETTINGS {
    int fileType = 0;        // [LOCAL] FILE_TYPE
    bool iPro = false;       // [Dicom_Setting] I-Pro
    bool drPad = false;      // [Dicom_Setting] Dr.Pad
    QString iProSaveDriver;  // [Dicom_Setting] "I-Pro SaveDriver" (Windows form, "D:" when unset)
    QString drPadPath;       // [Dicom_Setting] "Dr.Pad Path" (Windows form)
    QString mainRoot;        // native image store root (the I-Pro folder of a client lies there)
    bool Any() const { return iPro || drPad; }
};

struct CHART_EXPORT_RESULT {
    QStringList written;     // native paths of the JPEG files made
    QStringList errors;      // what could not be made (logged, not shown)
    bool linkerStarted = false;
};

// "CT" for "02"/"07", "PA" for "03"/"08", "DX" "04", "IO" "05", "VI" "06"; empty for other codes.
QString ChartModalityCode(const QString& typeCode);
// floor(1 / (spacing x 0.03937) + 0.5) of the first value of a pixel spacing text ("0.1\0.1"); 0 when the text holds
// no positive number (no resolution is written then).
int ChartDpiOfSpacing(const QString& pixelSpacing);
// The first free "<id><n>.jpg" in folder, n from first (at least 1): an earlier export is never overwritten. *used
// (when given) gets the n of the name returned.
QString NextIProFile(const QString& folder, const QString& patientId, int first = 1, int* used = nullptr);
// The Dr.Pad folder name of a patient (name and ID run together) as one safe folder name.
QString DrPadFolderName(const QString& patientName, const QString& patientId);
// "yyyyMMdd_hhmmsszzz.jpg" of when, the next free millisecond in folder when that name is taken.
QString DrPadFileName(const QString& folder, const QDateTime& when);
// The chart program's linker, below the program folder's drives.
QString ChartLinkerPath();

// How a capture's I-Pro copy is named and what its linker gets after the JPEG path.
struct CHART_EXPORT_NAMING {
    // > 0: "<ID><number>.jpg", moved on past names already taken (the number used is written back); 0: "<ID>.jpg"
    // (a CT capture), "<ID>_<k>.jpg" from k = 2 when that name is taken. An earlier copy is never overwritten.
    int number = 0;
    QStringList extraArgs;
};

// One 2D image as held in memory (its DICOM file already written): the exports that are switched on.
// modalityCode: the chart's modality ("PA", "DX", "IO", "VI", "CT" or empty). counter: the caller's export
// counter for this run (starts at 0 each run); the I-Pro file is "<ID><n>.jpg", n the counter after its
// increment, moved on past names already taken so an earlier file is never overwritten.
CHART_EXPORT_RESULT ExportToOutsideCharts(CMedImage& image, const IMAGE_INFO& record, const QString& modalityCode,
                                          int* counter, const CHART_EXPORT_SETTINGS& settings,
                                          const std::function<void(const QString&)>& log = {});
// A capture just imported, as held in memory (grayscale taken to 8 bits through its lookup table): the linker gets
// [ID, name, imageType, JPEG path] + naming.extraArgs. The resolution comes from the second value of the image's
// pixel spacing (the column spacing); none when it has no second value.
CHART_EXPORT_RESULT ExportCaptureToCharts(CMedImage& image, const IMAGE_INFO& record, const QString& imageType,
                                          CHART_EXPORT_NAMING naming, const CHART_EXPORT_SETTINGS& settings,
                                          const std::function<void(const QString&)>& log = {});
// The settings at the moment of the export: flags and file type from the caller, the two paths read from
// [Dicom_Setting] of the main INI (GetMainIniPath) now.
CHART_EXPORT_SETTINGS ReadChartExportSettings(int fileType, bool iPro, bool drPad, const QString& mainRoot);

// Writes the JPEG of a DICOM file: loaded as the image object loads it, a grayscale image taken to 8 bits through its
// lookup table, dpi from the pixel spacing when there is one. The DICOM file keeps its attributes.
bool WriteChartJpeg(const QString& dicomPath, const QString& jpegPath, QString* error = nullptr);

// Both exports that are switched on for one moved image (its DICOM file already holds the target patient), the I-Pro
// file before the Dr.Pad file; the linker starts after the I-Pro file was written, when it exists, with the argument
// vector [ID, name, modality code, JPEG path], and is not waited for. log gets one line per failure.
CHART_EXPORT_RESULT ExportChartImages(const QString& dicomPath, const PATIENT_TABLE& target, const QString& typeCode,
                                      const CHART_EXPORT_SETTINGS& settings,
                                      const std::function<void(const QString&)>& log = {});
