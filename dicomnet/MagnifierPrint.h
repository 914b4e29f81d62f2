#pragma once
// "DICOM Print" of the magnifier menu (32983): the picked zoom area of the selected pane, composed with its
// headline, patient lines and logo into a greyscale DICOM file, printed as one film on the DICOM printer of the
// "Dicom_Print" settings by a job of its own.
#include "DicomPrintClient.h"
#include "JobRunner.h"

#include <QStringList>

class CImageViewWnd;

void OnMagnifierDicomPrint(CImageViewWnd* viewer);
// The print job's work: association, printImages, release, and the boxes. 1 when the film was printed.
// files and settings are the job's own copies.
int DicomPrintThreadProc(CImageViewWnd* viewer, const QStringList& files, const DicomPrintSettings& settings);
// The job the last command started (invalid when none).
tz::JobHandle LastDicomPrintJob();
