#pragma once
// The 2D capture import: every finished capture waiting in the incoming folder becomes stored images (a DICOM file
// in the image store, an image row, the patient marked as examined), optionally sent to its storage node; the
// capture program gets "[IPC_TESK_END]" or "[IPC_TESK_FAIL]", the capture is counted and the panels show it.
#include "JobRunner.h"

#include <QString>


class CJobSession;
struct IpcEntries;

// The 2D and multi TMJ imports as the dispatcher's entries.
void AddCaptureImports(IpcEntries& entries);

// One run over the incoming folder; stops between captures when token is cancelled. 0 after a run that stored
// images and ended with "[IPC_TESK_END]"; -1 when nothing was found or an image failed.
int SearchIncomeFolderForPanoCepIntraCamera(const CJobSession& js, const tz::CancelToken& token = tz::CancelToken());

// Stores one panoramic (2026), cephalometric (2027) or TMJ (2029) image of a capture; the stored file's path, or
// an empty text when it was not stored (the reason shown and logged). imageNumber 0: the program's own
// reconstructed panorama in the incoming folder.
QString InputImageForPanoCepTMJ(const CJobSession& js, const QString& imagePath, const QString& baseName,
                                const QString& captureFile, int imageNumber, int kind);

// The texts of a 2D capture's memo: "%dkV, %dmA, %.2fs, DAP %.2fdGy*cm2" with a dose, "%dkV, %dmA, %.2fs" with
// show2DInfo, else empty; "Auto Panorama" in place of it for an automatic panorama; " Multi-Layer" appended.
QString CaptureMemo(const QString& kvp, const QString& ma, const QString& exposure, const QString& dap, bool show2DInfo,
                    bool autoPanorama, bool multiLayer);
// The reconstruction text of (8587,0001): "PInit/Traj/Count/ProjWidth/TeethMode", TeethMode "-1" taken as "1" above
// 2700 frames; empty when the count is at most 2500 and TeethMode is not "1".
QString CaptureGeometryText(const QString& pInit, const QString& traj, const QString& imageCount,
                            const QString& projWidth, QString teethMode);
// The series number of a capture from the stored [PACS_SEND] pair: last + 1 for the same accession number, else 1.
int NextSeriesNumber(const QString& lastAccession, int lastSeries, const QString& applyNo);
