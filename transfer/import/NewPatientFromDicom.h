#pragma once
// The import with no patient selected: the user picks DICOM files, the patient they name is stored (unless his
// chart number exists already) and selected in the patient panel, and the files wait in the view's pending list for
// the import dialog to take over.
#include "SharedRecords.h"

#include <QString>

class CViriVedozaView;

// The patient record of a file's header (ID, name, birth date, sex, age; the rest as a cleared record). False when
// the file does not load as an image.
bool PatientFromDicomFile(const QString& path, PATIENT_TABLE* patient, QString* error = nullptr);

// True when files were chosen and their patient is stored and selected; false (with a message for every failure)
// when the dialog was cancelled, the last file does not load, names no usable Patient ID, or cannot be stored.
bool CreatePatientFromDicomFiles(CViriVedozaView* view);
