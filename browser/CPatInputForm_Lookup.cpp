/*
 * Looks up existing patients by the chart number and name typed in the form and copies one of them
 * into the fields. OnBnClickedSearch turns the two texts into query conditions and branches on the
 * number of rows found. Several rows go through ChooseFoundPatient, which lets the user pick one
 * in a dialog, and a single row goes straight on. Both paths end in FillFromPatient, which
 * overwrites the fields, writes the summary and moves the focus to the register button.
 */
#include "CPatInputForm.h"
#include "CPatSelDlg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "RegistrationRules.h"
#include "UiClock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// A typed '*' stands for any run of characters; without one the text must match whole.
PATIENT_CONDITION Condition(PatientColumn column, const QString& text)
{
    return {column, text, text.contains(QLatin1Char('*')) ? TextMatch::Star : TextMatch::Equal};
}
}  // namespace

void CPatInputForm::SetBoxText(QComboBox* box, const QString& text)
{
    // Keeping the chosen entry in step with the text: the month and day boxes read the entry when left.
    const int index = text.isEmpty() ? -1 : box->findText(text, Qt::MatchExactly);
    // Must come before setEditText: choosing an index, -1 included, rewrites the edit text of an
    // editable box, so text typed in earlier would be lost.
    box->setCurrentIndex(index);
    if (index < 0)
        box->setEditText(text);
}

void CPatInputForm::OnBnClickedSearch()
{
    // Emptied first, so a failed query, a missing connection or a cancelled choice leaves no
    // summary of an earlier patient.
    ShowResult(QString());
    const QString id = m_editChartNo->text();
    const QString name = m_editName->text();
    if (id.isEmpty() && name.isEmpty()) {
        ShowResult(GetMultiString(19, 68));
        return;
    }
    m_labelResult->setText(GetMultiString(19, 69));

    CDBConnection* db = Database();
    if (!db)
        return;
    PATIENT_SEARCH search;
    search.order = PATIENT_SEARCH::NoOrder;
    if (!id.isEmpty())
        search.conditions.push_back(Condition(PatientColumn::Id, id));
    if (!name.isEmpty())
        search.conditions.push_back(Condition(PatientColumn::Name, name));
    std::vector<PATIENT_TABLE> found;
    QString error;
    if (!SearchPatients(*db, search, &found, &error)) {
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22), MB_OK);
        return;
    }

    if (found.size() > 1) {
        PATIENT_TABLE chosen;
        if (ChooseFoundPatient(found, &chosen))
            FillFromPatient(chosen);
    } else if (found.size() == 1) {
        FillFromPatient(found.front());
    } else {
        QString text = GetMultiString(19, 45);
        // The extra text is added only when the chart number alone was searched.
        if (!id.isEmpty() && name.isEmpty())
            text += GetMultiString(19, 71);
        ShowResult(text);
    }
}

bool CPatInputForm::ChooseFoundPatient(const std::vector<PATIENT_TABLE>& found, PATIENT_TABLE* chosen)
{
    CPatSelDlg dialog(window());
    // Read once, so that every row's age is reckoned for the same day.
    const QDate today = UiNow().date();
    for (const PATIENT_TABLE& p : found)
        dialog.AddPatientRow(p.PATIENT_ID, p.PATIENT_NAME, p.PATIENT_SEX, p.PATIENT_BIRTH_DATE,
                             reg::AgeOnDay(p.PATIENT_BIRTH_DATE, today), p.PATIENT_PID, p.LAST_STUDY_DATE,
                             p.PATIENT_ADDR, p.PATIENT_DOCTOR, p.PATIENT_PHON1, p.PATIENT_PHON2, p.PATIENT_EXAMNAME);
    const int result = m_fnRunChoice ? m_fnRunChoice(dialog) : dialog.exec();
    // Only Rejected counts as cancelling; the caller's record is then left untouched, and so are
    // the form's fields.
    if (result == QDialog::Rejected)
        return false;
    chosen->PATIENT_ID = dialog.m_strID;
    chosen->PATIENT_NAME = dialog.m_strName;
    chosen->PATIENT_SEX = dialog.m_strSex;
    chosen->PATIENT_AGE = dialog.m_strAge;
    chosen->PATIENT_BIRTH_DATE = dialog.m_strBirthDate;
    chosen->PATIENT_ADDR = dialog.m_strAddress;
    chosen->PATIENT_PID = dialog.m_strPID;
    chosen->PATIENT_DOCTOR = dialog.m_strDoctor;
    chosen->PATIENT_PHON1 = dialog.m_strPhone1;
    chosen->PATIENT_PHON2 = dialog.m_strPhone2;
    chosen->LAST_STUDY_DATE = dialog.m_strLastStudyDate;
    chosen->PATIENT_EXAMNAME = dialog.m_strExamName;
    return true;
}

void CPatInputForm::FillFromPatient(const PATIENT_TABLE& patient)
{
    m_editChartNo->setText(patient.PATIENT_ID);
    m_editName->setText(patient.PATIENT_NAME);
    // Anything but "M" or "m", an empty value included, selects the second entry.
    m_comboSex->setCurrentIndex(patient.PATIENT_SEX.compare(QLatin1String("M"), Qt::CaseInsensitive) == 0 ? 0 : 1);

    const QString& birth = patient.PATIENT_BIRTH_DATE;
    QString age;
    // Only an eight-character date is split: "19850412" gives "1985", "04" and "12". Any other
    // length empties the three boxes and leaves the age in the summary blank.
    if (birth.size() == 8) {
        SetBoxText(m_comboYear, birth.left(4));
        SetBoxText(m_comboMonth, birth.mid(4, 2));
        SetBoxText(m_comboDay, birth.right(2));
        age = reg::AgeOnDay(birth, UiNow().date());
    } else {
        for (QComboBox* c : {m_comboYear, m_comboMonth, m_comboDay})
            SetBoxText(c, QString());
    }

    m_editAddress->setPlainText(patient.PATIENT_ADDR);

    // Their change handlers derive sex and birth date from a valid number, over what was set above.
    const QString& pid = patient.PATIENT_PID;
    // The front part goes in first because the back part's handler reads month and day from it.
    // With "8504121234567" the front becomes "850412" and the back "1234567", and the handler then
    // looks for "04" and "12" in the lists. A number shorter than 13 characters empties both
    // parts.
    m_editResidentFront->setText(pid.size() >= 13 ? pid.left(6) : QString());
    m_editResidentBack->setText(pid.size() >= 13 ? pid.mid(6) : QString());

    SetBoxText(m_comboDoctor, patient.PATIENT_DOCTOR);

    const QStringList home = reg::SplitPhone(patient.PATIENT_PHON1);
    // value() gives an empty string for a part that is not there, so a short or empty number
    // clears the leftover boxes.
    SetBoxText(m_comboHomeArea, home.value(0));
    m_editHomeMiddle->setText(home.value(1));
    m_editHomeLast->setText(home.value(2));
    const QStringList mobile = reg::SplitPhone(patient.PATIENT_PHON2);
    SetBoxText(m_comboMobile, mobile.value(0));
    m_editMobileMiddle->setText(mobile.value(1));
    m_editMobileLast->setText(mobile.value(2));

    SetBoxText(m_comboExam, patient.PATIENT_EXAMNAME);

    const QString sex = patient.GetSexText();
    ShowResult(GetMultiString(19, 70) + QLatin1String("\r\n") + patient.PATIENT_ID + GetMultiString(8, 1)
               + QLatin1String("\r\n") + patient.PATIENT_NAME + GetMultiString(8, 2) + QLatin1String("\r\n") + sex
               + GetMultiString(8, 8) + QLatin1String("\r\n") + age + GetMultiString(8, 9));
    m_btnRegister->setFocus();
}
