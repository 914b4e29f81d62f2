#include "CListCtrlImg.h"
// Contract only; the list's behaviour is being written.
#include <QMenu>

CListCtrlImg::CListCtrlImg(QWidget* parent) : QTreeWidget(parent) { setObjectName("imageList"); }
CListCtrlImg::~CListCtrlImg() = default;
void CListCtrlImg::InitColumns(const QString& iniPath, QWidget* owner) { m_strIniPath = iniPath; m_pOwner = owner; }
void CListCtrlImg::AddImage(const IMAGE_TABLE& record) { m_records.push_back(std::make_unique<IMAGE_TABLE>(record)); }
void CListCtrlImg::RemoveAllImages() { m_records.clear(); clear(); }
int CListCtrlImg::GetImage(int, IMAGE_TABLE*) const { return 0; }
int CListCtrlImg::GetCTImage(int, IMAGE_TABLE*) const { return 0; }
IMAGE_TABLE* CListCtrlImg::FindImageByFileName(const QString&) const { return nullptr; }
int CListCtrlImg::FindRowByUid(const QString&) const { return -1; }
IMAGE_TABLE* CListCtrlImg::Record(int row) const
{
    return row >= 0 && row < RecordCount() ? m_records[size_t(row)].get() : nullptr;
}
std::vector<IMAGE_TABLE> CListCtrlImg::RecordCopies() const
{
    std::vector<IMAGE_TABLE> out;
    for (const auto& r : m_records)
        out.push_back(*r);
    return out;
}
std::vector<int> CListCtrlImg::SelectedRows() const { return {}; }
void CListCtrlImg::SelectOnlyRow(int) {}
QString CListCtrlImg::NumberText(int n) { return QString::number(n + 1); }
QString CListCtrlImg::TracingPath(const QString&, const IMAGE_TABLE&) { return {}; }
QMenu* CListCtrlImg::BuildPopupMenu(QWidget*) { return nullptr; }
void CListCtrlImg::OnCommand(int id)
{
    auto it = m_handlers.find(id);
    if (it != m_handlers.end() && it->second)
        it->second();
}
void CListCtrlImg::EditMemoOfImage(int row, const QString& uid) { if (m_fnEditMemoOfImage) m_fnEditMemoOfImage(row, uid); }
void CListCtrlImg::DeleteImageAtRow(int row) { if (m_fnDeleteImageAtRow) m_fnDeleteImageAtRow(row); }
void CListCtrlImg::SaveColumnWidths() {}
void CListCtrlImg::mousePressEvent(QMouseEvent* e) { QTreeWidget::mousePressEvent(e); }
void CListCtrlImg::mouseReleaseEvent(QMouseEvent* e) { QTreeWidget::mouseReleaseEvent(e); }
void CListCtrlImg::mouseDoubleClickEvent(QMouseEvent* e) { QTreeWidget::mouseDoubleClickEvent(e); }
void CListCtrlImg::contextMenuEvent(QContextMenuEvent*) {}
void CListCtrlImg::OnHeaderClicked(int) {}
QWidget* CListCtrlImg::Owner() const { return m_pOwner ? m_pOwner : parentWidget(); }
