// The drop of image rows on the patient list and the end of a move.
#include "CSelPatForm.h"

#include "AppConfig.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "MessageBox.h"

void CSelPatForm::DropImagesOnPatient()
{
    if (!m_listPat || !m_listImg)
        return;
    const std::vector<int> imageRows = m_listImg->SelectedRows();
    // The row the images were let go on; without one, the first selected patient row, in row order.
    const PATIENT_TABLE* target = m_listPat->m_nDropRow >= 0 ? m_listPat->RecordOfRow(m_listPat->m_nDropRow) : nullptr;
    for (int row = 0; row < m_listPat->topLevelItemCount() && !target; ++row)
        if (m_listPat->topLevelItem(row)->isSelected())
            target = m_listPat->RecordOfRow(row);
    if (imageRows.empty() || !target)
        return;
    const IMAGE_TABLE* image = m_listImg->Record(imageRows.front());
    if (!image || image->PATIENT_ID == target->PATIENT_ID)
        return;
    const PATIENT_TABLE copy = *target;
    const QString text = QStringLiteral("%1[%2]%3").arg(GetMultiString(18, 54), copy.PATIENT_NAME, GetMultiString(18, 55));
    if (MessageBox(this, text, QString(), MB_OKCANCEL) != IDOK)
        return;
    m_listImg->StartMoveImages(copy);
}

void CSelPatForm::OnImagesMoved(const PATIENT_TABLE& target)
{
    RefreshPatientMatchStates();
    PATIENT_TABLE copy = target;
    WindowProc(WM_PATIENT_DBLCLK, reinterpret_cast<WPARAM>(&copy), 0);
}
