/*
 * Turns DICOM files picked by the user into a stored and selected patient. The header of the last
 * file fills a patient record, which is checked, inserted if absent and then selected in the
 * patient panel. The chosen paths join the view's pending list before the record is read.
 */
#include "NewPatientFromDicom.h"

#include "AppConfig.h"
#include "CImportImgDlg.h"
#include "CMedImage.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "ImportRun.h"
#include "MessageBox.h"
#include "PatientData.h"

#include <QDateTime>

bool PatientFromDicomFile(const QString& path, PATIENT_TABLE* patient, QString* error)
{
    // Filled locally and copied out at the end, so the caller's record stays untouched when the
    // load fails.
    PATIENT_TABLE p;
    CMedImage image;
    if (!image.LoadImageFile(path, QString())) {
        if (error)
            *error = image.m_strMessage;
        return false;
    }
    p.PATIENT_ID = image.m_Info.PatientID;
    p.PATIENT_NAME = image.m_Info.PatientName;
    p.PATIENT_BIRTH_DATE = image.m_Info.PatientBirthDate;
    p.PATIENT_SEX = image.m_Info.PatientSex;
    p.PATIENT_AGE = image.m_Info.PatientAge;
    *patient = p;
    return true;
}

bool CreatePatientFromDicomFiles(CViriVedozaView* view)
{
    if (!view)
        return false;
    const QStringList chosen = ChooseImportFiles(view, QStringLiteral("Dicom File (dcm)|*.dcm|"));
    if (chosen.isEmpty())
        return false;
    view->m_arrPendingDicomFiles << chosen;

    // The patient comes from the last file; nothing is stored for a file that names nobody.
    PATIENT_TABLE patient;
    QString loadError;
    if (!PatientFromDicomFile(chosen.last(), &patient, &loadError)) {
        ::MessageBox(view, loadError.isEmpty() ? GetMultiString(20, 71) + QLatin1Char('=') + chosen.last() : loadError);
        return false;
    }
    // Tested ahead of the usable check so that a blank ID gets a message of its own.
    if (patient.PATIENT_ID.trimmed().isEmpty()) {
        ::MessageBox(view, GetMultiString(19, 19), GetMultiString(19, 20));
        return false;
    }
    if (!IsUsablePatientId(patient.PATIENT_ID)) {
        ::MessageBox(view, GetMultiString(19, 39) + patient.PATIENT_ID, GetMultiString(19, 20));
        return false;
    }

    QString statement, error;
    // Failed is the one result that stops here; a chart number that already exists goes on to the
    // selection below.
    if (InsertPatientIfAbsent(view->m_db, patient, QDateTime::currentDateTime(), &statement, &error) ==
        PatientInsert::Failed) {
        view->WriteLog(statement, 0);
        ::MessageBox(view, GetMultiString(20, 82) + error, GetMultiString(20, 22));
        return false;
    }

    auto* tabs = dynamic_cast<CSWMainWnd*>(view->MainWnd());
    CSelPatForm* form = tabs ? tabs->SelPatForm() : nullptr;
    if (!form)
        return false;
    form->AddPatientAndSelect(patient, true);
    return true;
}
