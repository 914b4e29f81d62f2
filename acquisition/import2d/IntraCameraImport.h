#pragma once
// The intra-oral and camera captures: each image file of a capture folder becomes a stored image of its patient
// with its tooth or camera position (a DICOM file, or JPEG data for a camera configured so), an image row, the
// patient marked as examined and the panels updated. Called by the 2D scan on its import job, one file at a time.
#include <QString>

class CJobSession;

// One intra-oral image (a 16-bit raw or a JPEG file); index 0 is the first image of its capture. The stored
// file's path, or an empty text when it was not stored (the reason shown and logged).
QString InputImageForIntraOral(const CJobSession& js, const QString& imagePath, const QString& baseName,
                               const QString& captureFile, int index);
// One camera photo (a bitmap). The stored file's path, or an empty text when it was not stored.
QString InputImageForCamera(const CJobSession& js, const QString& imagePath, const QString& baseName,
                            const QString& captureFile, int index);

// The list label of a camera position: "01" "[LEFT]", "02" "[CENTER]", "03" "[RIGHT]", else empty.
QString CameraPositionName(const QString& position);
