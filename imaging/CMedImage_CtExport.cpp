// File-level DICOM copies of the image object: one CT slice, or any file with patched patient fields.
#include "CMedImage.h"
#include "CMedImageHelpers.h"
#include "DicomPatch.h"

#include "ImageSettings.h"
#include "LogFile.h"

namespace {
// Gathers the patient fields that both file copies patch. A language index other than 0 asks for a
// UTF-8 name, the test BuildDataset also uses for its main and derived variants.
DicomPatch::PatientFields FieldsOf(const CMedImage* m)
{
    DicomPatch::PatientFields f;
    f.name = m->m_Info.PatientName;
    f.age = m->m_Info.PatientAge;
    f.birthDate = m->m_Info.PatientBirthDate;
    f.utf8Name = tz::ImageSettings::Current()->language.Index() != 0;
    return f;
}

// The error text is stored on success too, so it describes the latest export and not an earlier
// one. The log is written only for a failure with a log path set.
bool Report(CMedImage* m, const DicomPatch::Result& r)
{
    m->m_strLastExportError = r.error;
    if (!r.ok && !m->m_strLogPath.isEmpty())
        WriteLogFile(r.error, 0, m->m_strLogPath);
    return r.ok;
}
} // namespace

bool CMedImage::ExportCtSeries(const QString& source, const QString& destination, bool hideIdentity,
                               const QString& newSeriesUid)
{
    return Report(this, DicomPatch::ExportCtSlice(source, destination, hideIdentity, FieldsOf(this), newSeriesUid));
}

bool CMedImage::PatchDicomFilePatientInfo(const QString& source, const QString& destination, bool hideIdentity)
{
    return Report(this, DicomPatch::PatchPatientInfo(source, destination, hideIdentity, FieldsOf(this)));
}
