// The selected-patient panel's patient edit (button 1089): the first click opens the details for editing, the
// second saves them to the patient row, the DICOM files of the listed images and the patient list.
#include "CSelPatForm.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CMsgDlg.h"
#include "CONFIG_INFO.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "ImageInfo.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PatientData.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <memory>

namespace {

struct EditSaveOutcome {
    bool ok = false;
    QString error;
};

bool IdentityChanged(const PATIENT_TABLE& a, const PATIENT_TABLE& b)
{
    return a.PATIENT_ID != b.PATIENT_ID || a.PATIENT_NAME != b.PATIENT_NAME ||
           a.PATIENT_BIRTH_DATE != b.PATIENT_BIRTH_DATE || a.PATIENT_SEX != b.PATIENT_SEX ||
           a.PATIENT_AGE != b.PATIENT_AGE || a.PATIENT_DOCTOR != b.PATIENT_DOCTOR;
}

} // namespace

void CSelPatForm::InstallEditButton()
{
    connect(m_btnEdit, &QPushButton::clicked, this, &CSelPatForm::OnBnClickedEdit);
}

void CSelPatForm::OnBnClickedEdit()
{
    // A save already on its way (its rewrite included) takes no second click.
    if (m_bEditSaving)
        return;
    if (m_pView) {
        const auto [section, index] = m_pView->Session().BusyRefusalText();
        if (section >= 0) {
            ::MessageBox(this, GetMultiString(section, index));
            return;
        }
    }
    EditPatient();
}

PATIENT_TABLE CSelPatForm::EditedPatientFromFields() const
{
    PATIENT_TABLE edited = m_CurPatient;
    edited.PATIENT_ID = m_editChartNo->text();
    edited.PATIENT_NAME = m_editName->text();
    edited.PATIENT_BIRTH_DATE = GetDigitString(m_editBirth->text());
    // An age left as shown follows the birth date; one the user typed is kept.
    edited.PATIENT_AGE = GetDigitString(m_editAge->text());
    if (edited.PATIENT_AGE == m_CurPatient.PATIENT_AGE)
        edited.PATIENT_AGE = GetAgeFromBirthDate(edited.PATIENT_BIRTH_DATE);
    // The combo offers M and F only; a stored other value stays until the user picks one.
    const int sex = m_comboSex->currentIndex();
    if (sex == 0)
        edited.PATIENT_SEX = QStringLiteral("M");
    else if (sex == 1)
        edited.PATIENT_SEX = QStringLiteral("F");
    edited.PATIENT_PID = GetDigitString(m_editResidentNo->text());
    edited.PATIENT_DOCTOR = m_editDoctor->text();
    edited.PATIENT_ADDR = m_editAddress->text().replace(QLatin1Char('\''), QLatin1Char('`'));
    edited.PATIENT_PHON1 = m_editHomePhone->text();
    edited.PATIENT_PHON2 = m_editMobile->text();
    return edited;
}

void CSelPatForm::EditPatient()
{
    if (m_bEditSaving)
        return;
    const CONFIG_INFO* cfg = Config();
    if (!cfg || cfg->m_nAuthority == 0 || cfg->m_nAuthority == 2) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 24), GetMultiString(20, 25));
        return;
    }
    if (m_strCurPatientID.isEmpty()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 26), GetMultiString(20, 27));
        return;
    }
    const bool hide = cfg->m_bHidePatientInfo != 0;

    if (!m_bEditMode) {
        m_btnEdit->setText(GetMultiString(10, 21));
        SetDetailsEditable(true);
        m_bEditMode = true;
        if (hide) {
            m_editResidentNo->setText(m_strPid);
            m_editHomePhone->setText(m_strPhone1);
            m_editMobile->setText(m_strPhone2);
        }
        return;
    }

    const PATIENT_TABLE shown = m_CurPatient;
    const PATIENT_TABLE edited = EditedPatientFromFields();
    if (edited.PATIENT_ID.isEmpty()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 26), GetMultiString(20, 30));
        return;
    }
    if (edited.PATIENT_NAME.isEmpty()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 26), GetMultiString(20, 31));
        return;
    }
    // Another rewrite of the list's files would leave this one's files unchanged after the row was written.
    if (IdentityChanged(shown, edited) && m_listImg->IsRewriting()) {
        ::MessageBox(this, GetMultiString(20, 106), GetMultiString(20, 3));
        return;
    }
    CDBConnection* db = Database();
    if (!db) {
        ::MessageBox(this, GetMultiString(20, 23), GetMultiString(20, 22));
        return;
    }

    // What is being saved can no longer be typed over.
    m_bEditSaving = true;
    SetDetailsEditable(false);
    const QString shownId = m_strCurPatientID;
    auto outcome = std::make_shared<EditSaveOutcome>();
    m_editJob = tz::JobRunner::Instance().Start(
        QStringLiteral("patient-edit"),
        [db, shownId, edited, outcome](tz::JobContext&) {
            outcome->ok = UpdatePatientDetails(*db, shownId, edited, &outcome->error);
            return QVariant();
        },
        this,
        [this, shown, edited, outcome](const QVariant&) { OnEditSaved(shown, edited, outcome->ok, outcome->error); });
    if (!m_editJob.IsValid()) {
        WriteDayLog(QStringLiteral("The patient edit could not be started"), 0);
        OnEditSaved(shown, edited, false, QString());
    }
}

void CSelPatForm::OnEditSaved(const PATIENT_TABLE& shown, const PATIENT_TABLE& edited, bool ok, const QString& error)
{
    const bool stillEditing = m_bEditMode && m_bHasPatient && m_strCurPatientID == shown.PATIENT_ID;
    if (!ok) {
        m_bEditSaving = false;
        if (stillEditing) {
            SetDetailsEditable(true);
            m_btnEdit->setText(GetMultiString(10, 21));
        }
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return;
    }
    if (!IdentityChanged(shown, edited)) {
        FinishEdit(shown, edited);
        return;
    }
    // Only this patient's images take his new header values; a list that meanwhile shows someone else's is left.
    for (const IMAGE_TABLE& r : m_listImg->RecordCopies()) {
        if (r.PATIENT_ID != shown.PATIENT_ID) {
            WriteDayLog(QStringLiteral("Patient %1 edited; the image list shows another patient's images, whose "
                                       "files keep their header")
                            .arg(shown.PATIENT_ID),
                        0);
            FinishEdit(shown, edited);
            return;
        }
    }
    IMAGE_INFO info;
    info.PatientName = edited.PATIENT_NAME;
    info.PatientID = edited.PATIENT_ID;
    info.PatientSex = edited.PATIENT_SEX;
    info.PatientAge = edited.PATIENT_AGE;
    info.PatientBirthDate = edited.PATIENT_BIRTH_DATE;
    info.ReferringPhysicianName = edited.PATIENT_DOCTOR;
    if (!m_listImg->RewritePatientInfo(info, [this, shown, edited] { FinishEdit(shown, edited); })) {
        WriteDayLog(QStringLiteral("Patient %1 edited; another rewrite ran, the image files keep their header")
                        .arg(shown.PATIENT_ID),
                    0);
        ::MessageBox(this, GetMultiString(20, 106), GetMultiString(20, 3));
        FinishEdit(shown, edited);
    }
}

void CSelPatForm::FinishEdit(const PATIENT_TABLE& shown, const PATIENT_TABLE& edited)
{
    m_bEditSaving = false;
    UpdatePatientRow(shown.PATIENT_ID, edited);
    // Showing another patient (or the same again) meanwhile has already left edit mode with the stored values.
    const bool stillEditing = m_bEditMode && m_bHasPatient && m_strCurPatientID == shown.PATIENT_ID;
    if (stillEditing) {
        m_btnEdit->setText(GetMultiString(10, 20));
        SetDetailsEditable(false);
        m_bEditMode = false;
        m_strCurPatientID = edited.PATIENT_ID;
        m_CurPatient = edited;
        const CONFIG_INFO* cfg = Config();
        if (!cfg || cfg->m_bHidePatientInfo != 0) {
            m_strPhone1 = edited.PATIENT_PHON1;
            m_strPhone2 = edited.PATIENT_PHON2;
            m_strPid = edited.PATIENT_PID;
            const QString language = GetPrivateProfileString(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey),
                                                             QStringLiteral("KOREA"), GetMainIniPath());
            if (language.contains(QLatin1String("KOREA"))) {
                m_editResidentNo->setText(MaskResidentNo(m_strPid, true));
                m_editHomePhone->setText(MaskPhone(m_strPhone1));
                m_editMobile->setText(MaskPhone(m_strPhone2));
            }
        }
        for (QLineEdit* e : {m_editName, m_editBirth, m_editAge, m_editResidentNo, m_editDoctor, m_editAddress,
                             m_editHomePhone, m_editMobile})
            e->setCursorPosition(0);
    }
    CMsgDlg::ShowSelfClosing(this, GetMultiString(19, 73), GetMultiString(19, 74));
}

bool CSelPatForm::UpdatePatientRow(const QString& patientId, const PATIENT_TABLE& edited)
{
    const int row = m_listPat->FindRow(patientId);
    if (row < 0)
        return false;
    // The user may have selected another patient meanwhile: the edited one's row is selected for the update only,
    // without telling the list's listeners, and the selection put back as it was. (The model's own signals keep
    // the items' selected marks, so they stay on.)
    QItemSelectionModel* model = m_listPat->selectionModel();
    const QItemSelection kept = model->selection();
    const QModelIndex current = model->currentIndex();
    bool updated = false;
    {
        const QSignalBlocker blockList(m_listPat);
        model->select(m_listPat->model()->index(row, 0),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        updated = m_listPat->UpdateSelectedPatient(edited);
        model->select(kept, QItemSelectionModel::ClearAndSelect);
        model->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    return updated;
}
