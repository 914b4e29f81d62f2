/*
 * Fills the registration form's doctor list and turns the form's fields into a new patient order.
 * Registering builds one record, refuses it with a message when a field is unacceptable or the
 * chart number is already in the database, and inserts it only after those checks. The order
 * number then goes to the main ini file, the frame is told, the form is emptied and the search
 * window gets the new row's texts. Reset and the clean-up after a registration share one clearing
 * step.
 */
#include "CPatInputForm.h"

#include "AppConfig.h"
#include "AppMessages.h"
#include "CDBConnection.h"
#include "CMainFrame.h"
#include "CSWSearchWnd.h"
#include "CViriVedozaView.h"
#include "DbBackend.h"
#include "Encoding.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "PatientData.h"
#include "RegistrationRules.h"
#include "StaffData.h"
#include "UiClock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

// The names are read before the box is touched, so a missing connection or a failed read leaves
// the present list and selection as they are.
void CPatInputForm::LoadStaffList()
{
    CDBConnection* db = Database();
    if (!db)
        return;
    QStringList names;
    if (!ReadStaffNames(*db, &names))
        return;
    ClearComboBox(m_comboDoctor);
    m_comboDoctor->addItems(names);
    // Adding to an empty box selects the first name; the box is meant to start without a doctor.
    m_comboDoctor->setCurrentIndex(-1);
}

QStringList CPatInputForm::StaffList() const
{
    QStringList out;
    for (int i = 0; i < m_comboDoctor->count(); ++i)
        out << m_comboDoctor->itemText(i);
    return out;
}

// Typing into an editable box does not change its current index, so the text is compared too. With
// the entries "None" and "Chest", index 0 showing "None" gives true, while index 0 with "None 2"
// typed over it gives false.
bool CPatInputForm::IsFirstEntryChosen(const QComboBox* box)
{
    return box->count() > 0 && box->currentIndex() == 0 && box->currentText() == box->itemText(0);
}

// Clears both halves of the box, the chosen entry and the edit text, so that neither remains. The
// second call has no effect on a box that is not editable.
void CPatInputForm::EmptyBox(QComboBox* box)
{
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

void CPatInputForm::OnBnClickedRegister()
{
    CDBConnection* db = Database();
    if (!db)
        return;
    // The clock is read once, so the order number, the age and the input date agree even when
    // midnight passes during the registration.
    const QDateTime now = UiNow();
    PATIENT_TABLE rec;
    rec.PATIENT_APPLYNO = reg::MakeOrderNumber(now);

    const QString typedId = m_editChartNo->text();
    const tz::IniFile::Contents ini = tz::IniFile::ReadAll(GetMainIniPath());
    const QString setting = QStringLiteral("SETTING");
    // Only a value of 1 turns zero-filling on; a missing entry counts as 0, and a missing digit
    // count as 8.
    const bool zeroFill = ParseLeadingInt(ini.String(setting, QStringLiteral("zerofill_flag"), QStringLiteral("0"))) == 1;
    const int zeroDigits = ParseLeadingInt(ini.String(setting, QStringLiteral("zerofill_digit"), QStringLiteral("8")));
    rec.PATIENT_ID = reg::ZeroFillChartNumber(typedId, zeroFill, zeroDigits);

    rec.PATIENT_NAME = m_editName->text();
    if (IsEnglishLayout())
        rec.PATIENT_NAME += QLatin1Char(' ') + m_editLastName->text();
    // A pasted name can hold control characters; the name goes on into DICOM files, hand-off files and XML.
    rec.PATIENT_NAME = tz::WithoutControlChars(rec.PATIENT_NAME);

    const int sex = m_comboSex->currentIndex();
    // An index other than 0 or 1, including -1 for no selection, stores an empty sex.
    rec.PATIENT_SEX = sex == 0 ? QStringLiteral("M") : sex == 1 ? QStringLiteral("F") : QString();

    rec.PATIENT_BIRTH_DATE =
        reg::JoinBirthDate(m_comboYear->currentText(), m_comboMonth->currentText(), m_comboDay->currentText());
    if (!reg::IsAcceptableBirthDate(rec.PATIENT_BIRTH_DATE)) {
        ::MessageBox(this, GetMultiString(19, 63), GetMultiString(20, 28), MB_OK);
        return;
    }
    rec.PATIENT_AGE = GetAgeFromBirthDate(rec.PATIENT_BIRTH_DATE, now.date());

    QString address = m_editAddress->toPlainText();
    address.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    rec.PATIENT_ADDR = reg::NormalizeAddress(address);

    // Only the Korean layout splits a number over three boxes; otherwise the last box holds it
    // whole.
    if (IsKoreanLayout()) {
        rec.PATIENT_PHON1 =
            reg::JoinHomePhone(m_comboHomeArea->currentText(), m_editHomeMiddle->text(), m_editHomeLast->text());
        rec.PATIENT_PHON2 =
            reg::JoinMobilePhone(m_comboMobile->currentText(), m_editMobileMiddle->text(), m_editMobileLast->text());
    } else {
        rec.PATIENT_PHON1 = m_editHomeLast->text();
        rec.PATIENT_PHON2 = m_editMobileLast->text();
    }

    // Tested on the box as typed: zero-filling an empty box would register a chart number nobody typed.
    if (typedId.isEmpty()) {
        ::MessageBox(this, GetMultiString(20, 92), GetMultiString(20, 28), MB_OK);
        return;
    }
    if (rec.PATIENT_NAME.isEmpty()) {
        ::MessageBox(this, GetMultiString(20, 93), GetMultiString(20, 28), MB_OK);
        return;
    }

    // The look-up shows its own caption there.
    m_labelResult->setText(GetMultiString(7, 16));

    PATIENT_TABLE existing;
    QString error;
    // Looked up by the number as it would be stored, after zero-filling, not by the text in the
    // box.
    const int found = ReadPatient(*db, rec.PATIENT_ID, &existing, &error);
    if (found == DB_READ_ERROR) {
        ShowResult(error.isEmpty() ? db->GetDBErrorText() : error);
        ::MessageBox(this, GetMultiString(20, 94), GetMultiString(20, 3), MB_OK);
        return;
    }
    if (found == DB_FOUND) {
        ::MessageBox(this, GetMultiString(20, 95), GetMultiString(20, 3), MB_OK);
        return;
    }

    rec.PATIENT_PID = m_editResidentFront->text() + m_editResidentBack->text();
    // An empty number is accepted. In the Korean layout a filled one is reduced by GetDigitString
    // before it is tested, and that reduced form is stored; other layouts store it as typed.
    if (IsKoreanLayout() && !rec.PATIENT_PID.isEmpty()) {
        rec.PATIENT_PID = GetDigitString(rec.PATIENT_PID);
        if (!reg::IsValidResidentNumber(rec.PATIENT_PID)) {
            ::MessageBox(this, GetMultiString(20, 96), GetMultiString(20, 3), MB_OK);
            return;
        }
    }

    rec.PATIENT_DOCTOR = m_comboDoctor->currentText();
    rec.INPUT_DATE = now.date().toString(QStringLiteral("yyyyMMdd"));
    // The first exam title stands for "no exam"; typed text that differs from it is taken as typed.
    rec.PATIENT_EXAMNAME = IsFirstEntryChosen(m_comboExam) ? QString() : m_comboExam->currentText();

    // Drops what the look-up may have left, so the text shown below comes from the insert.
    error.clear();
    bool duplicate = false;
    if (!InsertOrder(*db, rec, &error, &duplicate)) {
        if (duplicate)
            ShowResult(GetMultiString(19, 66)
                       + QStringLiteral("\r\nInput failed : ID - %1 / Name - %2").arg(rec.PATIENT_ID, rec.PATIENT_NAME));
        else
            ShowResult(QStringLiteral("%1 : ID - %2 / Name - %3\r\n")
                           .arg(GetMultiString(19, 67), rec.PATIENT_ID, rec.PATIENT_NAME)
                       + error);
        return;
    }

    // The frame reads the number back from the file, so it is written before the frame is told.
    WriteIniString(QStringLiteral("New Exam"), QStringLiteral("ApplyNO"), rec.PATIENT_APPLYNO, GetMainIniPath());
    if (m_pView && m_pView->m_pFrame)
        m_pView->m_pFrame->OnCopyData(0, COPYDATA_NEW_EXAM, QByteArray());
    ShowResult(GetMultiString(19, 64) + rec.PATIENT_ID + GetMultiString(19, 65) + rec.PATIENT_NAME);
    ClearAfterRegistration();
    // The texts come from rec, because the form's own fields were emptied just above.
    if (m_pSearchWnd) {
        m_pSearchWnd->SelectSearchTab(0);
        m_pSearchWnd->UpdateReserveItem(rec.PATIENT_ID, rec.PATIENT_NAME, rec.PATIENT_EXAMNAME, rec.PATIENT_APPLYNO);
    }
}

// Leaves out the last name and the sex box, which ClearAfterRegistration sets itself.
void CPatInputForm::EmptyTypedFields()
{
    for (QLineEdit* e : {m_editChartNo, m_editName, m_editResidentFront, m_editResidentBack, m_editHomeMiddle,
                         m_editHomeLast, m_editMobileMiddle, m_editMobileLast})
        e->clear();
    m_editAddress->clear();
    for (QComboBox* c : {m_comboYear, m_comboMonth, m_comboDay, m_comboDoctor, m_comboHomeArea, m_comboMobile,
                         m_comboExam})
        EmptyBox(c);
}

void CPatInputForm::OnBnClickedReset()
{
    EmptyTypedFields();
    m_editChartNo->setFocus();
}

// Only proposes a number. Another workstation may take it before the user registers, which is why
// OnBnClickedRegister looks the number up again. On a failed read the box keeps its text.
void CPatInputForm::SetAutoChartNumber()
{
    CDBConnection* db = Database();
    if (!db)
        return;
    QStringList ids;
    if (!ReadAllPatientIds(*db, &ids))
        return;
    m_editChartNo->setText(reg::NextFreeChartNumber(ids));
}

void CPatInputForm::ClearAfterRegistration()
{
    // The exam box goes through "none" first: choosing the entry already chosen would leave a typed text standing.
    EmptyTypedFields();
    m_editLastName->clear();
    // Index 0 registers as M, so that is the next patient's sex unless the user changes it.
    m_comboSex->setCurrentIndex(0);
    if (m_comboExam->count() > 0)
        m_comboExam->setCurrentIndex(0);
}
