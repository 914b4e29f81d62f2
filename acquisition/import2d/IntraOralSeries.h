#pragma once
// The DICOM series an intra-oral sensor's own acquisition program leaves in its output folder: every "P*.dcm" is
// stored as an intra-oral image of the patient, with its tooth position from the file's codes. Runs on the
// acquisition's waiting thread.
#include <QString>
#include <QStringList>

class CJobSession;

// Imports the output folder's series for the patient, then empties the folder, keeping the source files of images
// that could not be stored: all of them when the patient ID cannot be one folder of the store (refused once), and
// the whole folder as it is when the view shuts down meanwhile.
void ImportIntraOralDicomSeries(const CJobSession& js, const QString& outputFolder, const QString& patientId,
                                const QString& patientName);
// One file as the series' index-th image; the stored file's full path, or empty when it was not stored.
QString InputDicomForIntraOral(const CJobSession& js, const QString& sourcePath, const QString& baseName,
                               const QString& patientId, const QString& patientName, int index);
// The two-digit position of a region code and a tooth code (blanks already removed).
QString GetIntraOralPosition(const QString& regionCode, const QString& toothCode);
