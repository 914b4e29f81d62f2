// Memo edits and the DICOM send hand-off of the image list.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDlgImageMemo.h"
#include "CImageViewWnd.h"
#include "ImageData.h"
#include "MessageBox.h"

namespace {
constexpr int kMemoColumn = 4;
} // namespace

bool CListCtrlImg::AskMemo(const QString& caption, QString* text)
{
    if (m_fnRunMemoDialog)
        return m_fnRunMemoDialog(this, caption, text);
    CDlgImageMemo dlg(this);
    dlg.SetTitle(caption);
    dlg.SetText(*text);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    *text = dlg.GetMemo();
    return true;
}

bool CListCtrlImg::WriteMemoOfRow(int row, const QString& uid, const QString& text)
{
    QString error;
    if (!m_pDB || !WriteImageColumn(*m_pDB, ImageColumn::Memo, uid, text, &error)) {
        // The row keeps its memo; the box carries the server's reason (the caption is the program's).
        ::MessageBox(this, error.isEmpty() && m_pDB ? m_pDB->GetDBErrorText() : error);
        return false;
    }
    IMAGE_TABLE* record = Record(row);
    if (record && record->SOPINSTANCE_UID == uid) {
        record->MEMO = text;
        if (QTreeWidgetItem* item = topLevelItem(row))
            item->setText(kMemoColumn, text);
    }
    return true;
}

void CListCtrlImg::OnEditMemo()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // The dialog starts from the memo of the last selected row; the text then goes to every selected row.
    QString text = topLevelItem(rows.back())->text(kMemoColumn);
    if (!AskMemo(GetMultiString(19, 58), &text))
        return;
    for (int row : rows)
        if (const IMAGE_TABLE* record = Record(row))
            WriteMemoOfRow(row, record->SOPINSTANCE_UID, text);
    viewport()->update();
}

bool CListCtrlImg::EditMemoOfRow(int row, const QString& uid)
{
    if (row < 0)
        return false;
    if (!uid.isEmpty()) {
        row = FindRowByUid(uid);
        if (row < 0)
            return true;  // the strip's image is no longer listed: nothing to edit
    }
    QTreeWidgetItem* item = row < topLevelItemCount() ? topLevelItem(row) : nullptr;
    const IMAGE_TABLE* record = Record(row);
    if (!item || !record)
        return false;
    const QString key = uid.isEmpty() ? record->SOPINSTANCE_UID : uid;
    QString text = item->text(kMemoColumn);
    if (!AskMemo(GetMultiString(19, 58), &text))
        return false;
    // The row is found again by its image: the list may have been sorted while the dialog was open.
    if (!WriteMemoOfRow(FindRowByUid(key), key, text))
        return false;
    viewport()->update();
    return true;
}

void CListCtrlImg::SetSendGrid(CImageViewWnd* grid)
{
    m_pSendGrid = grid;
}

CImageViewWnd* CListCtrlImg::SendGrid() const
{
    return m_pSendGrid.data();
}

void CListCtrlImg::OnSendDicom()
{
    CImageViewWnd* grid = m_pSendGrid.data();
    if (!grid)
        return;
    // The grid keeps copies: the list may change or empty while the sender works.
    grid->m_SendList.clear();
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    for (int row : rows)
        grid->m_SendList.push_back(*Record(row));
    grid->SendDicomAll();
}
