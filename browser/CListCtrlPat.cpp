/*
 * Keeps patient records in an array and shows them as rows of a tree widget, where each item's
 * user data holds the array index of its record. Rows can be sorted without moving the records, so
 * going from row to record runs through that index, and inserting or removing a record renumbers
 * the items behind it. Adding and updating go through one row writer, and mouse input becomes
 * messages that carry a pointer to the list's own record. InitColumns has to run before use, since
 * it sets the owner, the labels and the column widths. The last clicked index is shared by the
 * mouse handlers, the resend and the renumbering.
 */
#include "CListCtrlPat.h"

#include "AppConfig.h"
#include "BrowserMessages.h"
#include "BrowserResources.h"
#include "FileUtil.h"
#include "ImageSettings.h"
#include "IniFile.h"
#include "ListViewLook.h"
#include "SortUtil.h"

#include <QHash>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <algorithm>


namespace {

// One entry per column, in column order: the setting's key and its default width. Loading and
// saving use this same table, so a width is read back under the key it was written with.
constexpr ColumnWidthSetting kColumnDefs[CListCtrlPat::kColumns] = {
    {"patient_id_w", 80},     {"patient_name_w", 80}, {"patient_study_w", 110},   {"patient_gender_w", 50},
    {"patient_age_w", 50},    {"patient_birthday_w", 100}, {"patient_state_w", 50},
};

const QColor kBackground(219, 224, 209);
const QColor kGridLine(192, 192, 192);

// Grid lines of a report list: the right and bottom edge of every cell.

QIcon MakeCheckIcon(bool checked)
{
    // The picture comes from the compiled-in resources, which must be registered before the path
    // can be opened; otherwise the pixmap would be null and the boxes blank.
    InitBrowserResources();
    const QPixmap strip(QStringLiteral(":/tz/browser/list_201.png"));
    // The strip holds faces 18 pixels wide side by side: the empty box starts at x 0 and the
    // ticked one at x 18.
    const QPixmap face = strip.copy(checked ? 18 : 0, 0, 18, 18);
    QIcon icon;
    // The same face when selected: a tinted check box would be hard to read.
    icon.addPixmap(face, QIcon::Normal);
    icon.addPixmap(face, QIcon::Selected);
    return icon;
}

// Made once and shared by every row (a long result list would otherwise cut and keep two pixmaps per row). Never
// freed: the program's pictures may not outlive the application object.
const QIcon& CheckIcon(bool checked)
{
    // Index 0 is the empty box and index 1 the ticked one. Sharing one icon object also gives all
    // ticked rows the same cache key, which RowShowsMatch relies on.
    static const QIcon* const icons[2] = {new QIcon(MakeCheckIcon(false)), new QIcon(MakeCheckIcon(true))};
    return *icons[checked ? 1 : 0];
}

// Undoes doubled quotes: "O''Brien" becomes "O'Brien". The argument is taken by value, so the
// caller's string stays as it was.
QString CleanName(QString name) { return name.replace(QLatin1String("''"), QLatin1String("'")); }

} // namespace

CListCtrlPat::CListCtrlPat(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName("patientList");
    setColumnCount(kColumns);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    // The widget's own sorting stays off because it would move a row as soon as its text is
    // written, while the loops here walk the rows by number. Sorting happens in OnHeaderClicked
    // instead.
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setItemDelegate(new GridLineDelegate(this));
    setIconSize(QSize(18, 18));

    QHeaderView* h = header();
    h->setSectionsMovable(true);
    h->setSectionsClickable(true);
    h->setStretchLastSection(false);
    h->setSortIndicatorShown(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setSectionResizeMode(QHeaderView::Interactive);
    connect(h, &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
    // Widths are written when a divider drag ends, not on each size change, so LoadColumnWidths
    // setting the widths does not by itself go through this path.
    WatchDividerDrags(h, [this] { SaveColumnWidths(); });
}

CListCtrlPat::~CListCtrlPat()
{
    // Widths written during teardown would be the widget's, not the user's.
    header()->viewport()->removeEventFilter(this);
}

void CListCtrlPat::InitColumns(const QString& iniPath, QWidget* owner)
{
    m_pOwner = owner;
    m_strIniPath = iniPath.isEmpty() ? GetMainIniPath() : iniPath;
    m_nClickedRecord = -1;

    QStringList labels;
    for (int c = 0; c < kColumns; ++c)
        labels << GetMultiString(11, c);
    setHeaderLabels(labels);
    LoadColumnWidths(this, m_strIniPath, kColumnDefs, kColumns);
    SetListBackground(this, kBackground);
    viewport()->setAutoFillBackground(true);

    const int tenths = tz::ImageSettings::Current()->browser.patientListTextSize;
    // The setting counts tenths of a point, so 95 gives 9.5 points. Zero leaves the widget's
    // present font alone.
    if (tenths != 0) {
        m_font = QFont(QStringLiteral("Arial"));
        m_font.setPointSizeF(tenths / 10.0);
        setFont(m_font);
    }
}

QWidget* CListCtrlPat::Owner() const { return m_pOwner ? m_pOwner : parentWidget(); }

// The message carries the address of the record the list owns. Each record is allocated
// separately, so the address survives growth and inserts of the array, but it ends when the record
// is removed or the list is cleared.
void CListCtrlPat::Send(UINT message, const PATIENT_TABLE* record)
{
    tz::SendMessage(Owner(), message, reinterpret_cast<WPARAM>(record), 0);
}

QString CListCtrlPat::SexText(const PATIENT_TABLE& record)
{
    const QString s = record.GetSexText();
    return s.isEmpty() ? QStringLiteral("ETC") : s;
}

// Padded by hand: a format string costs more than the rest of the row.
QString CListCtrlPat::AgeText(const PATIENT_TABLE& record) { return record.PATIENT_AGE.rightJustified(5); }

// Writes all seven cells. With ageFromBirth the age is worked out from the birth date and the
// check box is left untouched; without it the stored age is shown and the box follows
// PATIENT_MATCH.
void CListCtrlPat::WriteRow(QTreeWidgetItem* item, const PATIENT_TABLE& record, bool ageFromBirth)
{
    item->setText(0, record.PATIENT_ID);
    if (!ageFromBirth)
        item->setIcon(0, CheckIcon(record.PATIENT_MATCH == QLatin1String("Y")));
    item->setText(1, record.PATIENT_NAME);
    item->setText(2, record.PATIENT_EXAMNAME);
    item->setText(3, SexText(record));
    item->setText(4, ageFromBirth ? GetAgeFromBirthDate(record.PATIENT_BIRTH_DATE) : AgeText(record));
    item->setText(5, FormatBirthDate(record));
    item->setText(6, record.GetMatchStateText());
    // Left and vertically centred is the view's own alignment: none is stored per cell (a long list pays per cell).
}

// Sets the current row together with the selection, so keyboard movement continues from this row
// instead of from the one current before.
void CListCtrlPat::MakeOnlySelected(QTreeWidgetItem* item)
{
    const QModelIndex index = indexFromItem(item, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// PATIENT_ID decides between overwriting and adding. For a listed patient the index argument is
// ignored: the record is replaced in place and its row, wherever sorting has put it, is rewritten
// and selected.
bool CListCtrlPat::AddPatient(const PATIENT_TABLE& record, int index)
{
    PATIENT_TABLE copy = record;
    copy.PATIENT_NAME = CleanName(copy.PATIENT_NAME);

    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i]->PATIENT_ID != copy.PATIENT_ID)
            continue;
        *m_records[i] = copy;
        for (int row = 0; row < topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = topLevelItem(row);
            // The row number says nothing about the record after a sort, so the row is looked up
            // by its stored array index.
            if (item->data(0, Qt::UserRole).toInt() == int(i)) {
                WriteRow(item, copy, false);
                MakeOnlySelected(item);
                break;
            }
        }
        return true;
    }

    const int n = int(m_records.size());
    auto* item = new QTreeWidgetItem;
    if (index < 0 || index > n || index > topLevelItemCount()) {
        // -1 appends; a position past the rows is the caller's slip and appends too.
        m_records.push_back(std::make_unique<PATIENT_TABLE>(copy));
        item->setData(0, Qt::UserRole, n);
        WriteRow(item, copy, false);
        addTopLevelItem(item);
        return true;
    }
    // Records from the insertion point on move up by one, and the items have to follow. Inserting
    // at 1 into records 0, 1, 2 turns item data 1 and 2 into 2 and 3, and the new item gets 1. The
    // new item joins the view after this loop, so it is not shifted itself.
    m_records.insert(m_records.begin() + index, std::make_unique<PATIENT_TABLE>(copy));
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* other = topLevelItem(row);
        const int d = other->data(0, Qt::UserRole).toInt();
        if (d >= index)
            other->setData(0, Qt::UserRole, d + 1);
    }
    // The last clicked patient stays the same patient.
    if (m_nClickedRecord >= index)
        ++m_nClickedRecord;
    item->setData(0, Qt::UserRole, index);
    WriteRow(item, copy, false);
    insertTopLevelItem(index, item);
    return true;
}

// New records enter m_records at once but their items wait in fresh until the end. Until then
// RecordCount runs ahead of the row count, so the progress callback must not add, remove or look
// up rows.
void CListCtrlPat::AppendPatients(const std::vector<PATIENT_TABLE>& records, const std::function<void(int)>& progress)
{
    // One lookup table instead of a scan per record, and one insertion instead of one per row: a search result
    // of thousands of patients stays quick to list.
    QHash<QString, int> recordOfId;
    recordOfId.reserve(int(m_records.size() + records.size()));
    for (size_t i = 0; i < m_records.size(); ++i)
        recordOfId.insert(m_records[i]->PATIENT_ID, int(i));
    QList<QTreeWidgetItem*> fresh;
    std::vector<int> freshRecord;
    int done = 0;
    for (const PATIENT_TABLE& record : records) {
        const auto known = recordOfId.constFind(record.PATIENT_ID);
        if (known != recordOfId.constEnd()) {
            // Listed before: as AddPatient does, the row stays where it is with the later record.
            const int i = *known;
            // Records whose items are still waiting sit at the end of the array. With 5 listed and
            // 2 fresh ones the array has 7, so indexes below 7 - 2 = 5 have a row in the view and
            // 5 and 6 do not.
            const bool listedNow = i < int(m_records.size()) - int(fresh.size());
            if (listedNow) {
                AddPatient(record, -1);
            } else {
                *m_records[size_t(i)] = record;
                m_records[size_t(i)]->PATIENT_NAME = CleanName(record.PATIENT_NAME);
                // freshRecord runs parallel to fresh, so the position of the array index in one is
                // the position of its item in the other. AddPatient would not find this row, as it
                // searches the view.
                WriteRow(fresh[int(std::find(freshRecord.begin(), freshRecord.end(), i) - freshRecord.begin())],
                         *m_records[size_t(i)], false);
            }
        } else {
            const int n = int(m_records.size());
            m_records.push_back(std::make_unique<PATIENT_TABLE>(record));
            m_records.back()->PATIENT_NAME = CleanName(record.PATIENT_NAME);
            auto* item = new QTreeWidgetItem;
            item->setData(0, Qt::UserRole, n);
            WriteRow(item, *m_records.back(), false);
            fresh.append(item);
            freshRecord.push_back(n);
            recordOfId.insert(record.PATIENT_ID, n);
        }
        if (progress)
            progress(++done);
    }
    // From here the tree owns the new items.
    addTopLevelItems(fresh);
}

// The topmost selected row is the one updated, even when several are selected. The record is
// overwritten whole, including its PATIENT_ID, and the row keeps its position and its check box.
bool CListCtrlPat::UpdateSelectedPatient(const PATIENT_TABLE& record)
{
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        if (!item->isSelected())
            continue;
        PATIENT_TABLE* stored = Record(item->data(0, Qt::UserRole).toInt());
        if (!stored)
            return false;
        // The caller may hand in the stored record itself.
        const PATIENT_TABLE copy = record;
        *stored = copy;
        WriteRow(item, copy, true);
        return true;
    }
    return false;
}

// The index must be within the array, and the row of this record must be gone already, or it would
// keep an index that now means the next patient. Removing 1 from 0, 1, 2 turns item data 2 into 1.
void CListCtrlPat::ForgetRecord(int arrayIndex)
{
    m_records.erase(m_records.begin() + arrayIndex);
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        const int d = item->data(0, Qt::UserRole).toInt();
        if (d > arrayIndex)
            item->setData(0, Qt::UserRole, d - 1);
    }
    // Keep the last clicked index on its patient; a removed one is no longer there to resend.
    if (m_nClickedRecord == arrayIndex)
        m_nClickedRecord = -1;
    else if (m_nClickedRecord > arrayIndex)
        --m_nClickedRecord;
}

bool CListCtrlPat::RemovePatientRow(const PATIENT_TABLE& record)
{
    if (topLevelItemCount() == 0)
        return true;
    // A copy: the record handed in may be the one about to be freed.
    const QString id = record.PATIENT_ID;
    const int row = FindRow(id);
    if (row >= 0) {
        // Taking the item out hands its ownership over here, so it has to be deleted. Its index is
        // read before that, and the record goes after the row, as ForgetRecord expects.
        QTreeWidgetItem* item = takeTopLevelItem(row);
        const int d = item->data(0, Qt::UserRole).toInt();
        delete item;
        if (d >= 0 && d < RecordCount())
            ForgetRecord(d);
    }
    viewport()->update();
    return true;
}

void CListCtrlPat::RemoveByApplyNo(const QString& applyNo)
{
    const QString key = applyNo;
    for (int i = 0; i < RecordCount(); ++i) {
        if (m_records[i]->PATIENT_APPLYNO != key)
            continue;
        // Walked from the end because taking a row out moves the later ones up. The outer loop
        // stops after the first matching record, since ForgetRecord has shifted the indexes it was
        // counting with.
        for (int row = topLevelItemCount() - 1; row >= 0; --row) {
            if (topLevelItem(row)->data(0, Qt::UserRole).toInt() == i)
                delete takeTopLevelItem(row);
        }
        ForgetRecord(i);
        break;
    }
    viewport()->update();
}

void CListCtrlPat::ClearPatients()
{
    clear();
    m_records.clear();
    m_nSortColumn = -1;
    // A column's next header click turns its false into true, so after clearing, sorting starts
    // again with direction 1.
    m_bSortAsc.fill(false);
}

// A null record asks for the count alone. With none or several rows selected, *record keeps what
// it held.
int CListCtrlPat::GetSelectedPatient(PATIENT_TABLE* record) const
{
    const QList<QTreeWidgetItem*> rows = selectedItems();
    if (rows.isEmpty())
        return 0;
    if (rows.size() > 1)
        return 2;
    if (record) {
        if (const PATIENT_TABLE* r = Record(rows.front()->data(0, Qt::UserRole).toInt()))
            *record = *r;
    }
    return 1;
}

PATIENT_TABLE* CListCtrlPat::SelectedRecord() const
{
    const QList<QTreeWidgetItem*> rows = selectedItems();
    return rows.size() == 1 ? Record(rows.front()->data(0, Qt::UserRole).toInt()) : nullptr;
}

void CListCtrlPat::NotifySelectedPatient()
{
    if (PATIENT_TABLE* r = SelectedRecord())
        Send(WM_SELECT_PATIENT, r);
}

bool CListCtrlPat::ResendCurrentPatient()
{
    // Capture imports call this from their workers: the list and its records are read on the GUI thread only.
    if (!tz::IsGuiThread())
        return tz::RunOnGuiThreadResult<bool>([this] { return ResendCurrentPatient(); });
    // The index may have gone stale, for instance after ClearPatients, so it goes through Record,
    // which gives null outside the array.
    PATIENT_TABLE* r = Record(m_nClickedRecord);
    if (!r)
        return false;
    Send(WM_SELECT_PATIENT, r);
    return true;
}

PATIENT_TABLE* CListCtrlPat::Record(int arrayIndex) const
{
    return arrayIndex >= 0 && arrayIndex < RecordCount() ? m_records[size_t(arrayIndex)].get() : nullptr;
}

int CListCtrlPat::RecordIndexOfRow(int row) const
{
    const QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

PATIENT_TABLE* CListCtrlPat::RecordOfRow(int row) const { return Record(RecordIndexOfRow(row)); }

// Compares the text shown in the cell and returns a row number. FindRecord returns an array index;
// after a sort the two differ for the same patient and must not be mixed up.
int CListCtrlPat::FindRow(const QString& patientId) const
{
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->text(0) == patientId)
            return row;
    }
    return -1;
}

int CListCtrlPat::FindRecord(const QString& patientId) const
{
    for (int i = 0; i < RecordCount(); ++i) {
        const PATIENT_TABLE* record = Record(i);
        if (record && record->PATIENT_ID == patientId)
            return i;
    }
    return -1;
}

void CListCtrlPat::SelectOnlyRow(int row)
{
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    if (!item)
        return;
    MakeOnlySelected(item);
    scrollToItem(item);
}

void CListCtrlPat::SaveColumnWidths()
{
    ::SaveColumnWidths(this, m_strIniPath.isEmpty() ? GetMainIniPath() : m_strIniPath, kColumnDefs, kColumns);
}

void CListCtrlPat::OnHeaderClicked(int column)
{
    if (column < 0 || column >= kColumns)
        return;
    // The column is remembered even when the list is empty, but the direction is flipped only when
    // there are rows to sort. A first click passes 1 to the sort, a second on the same column -1.
    m_nSortColumn = column;
    if (topLevelItemCount() == 0)
        return;
    m_bSortAsc[size_t(column)] = !m_bSortAsc[size_t(column)];
    {
        CSort sort(this, column);
        sort.SortItems(m_bSortAsc[size_t(column)] ? 1 : -1);
    }
}


// The owner hears of the press before the base class handles it, so at that moment the selection
// is still the earlier one. The pressed row is kept for comparison at the release.
void CListCtrlPat::mousePressEvent(QMouseEvent* e)
{
    m_nPressedRow = -1;
    if (e->button() == Qt::LeftButton) {
        Send(WM_PATIENTLIST_LBUTTONDOWN);
        if (QTreeWidgetItem* item = itemAt(e->position().toPoint()))
            m_nPressedRow = indexOfTopLevelItem(item);
    }
    QTreeWidget::mousePressEvent(e);
}

void CListCtrlPat::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QTreeWidget::mouseReleaseEvent(e);
        return;
    }
    if (!m_bMouseOutside)
        Send(WM_PATIENTLIST_LBUTTONUP);
    QTreeWidget::mouseReleaseEvent(e);

    // Taken and reset before the early returns, so a release that selects nobody does not leave a
    // row behind for a later one.
    const int pressed = m_nPressedRow;
    m_nPressedRow = -1;
    // Shift and Ctrl clicks only build a multiple selection.
    if (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
        return;
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    const int row = item ? indexOfTopLevelItem(item) : -1;
    // A click counts when it is pressed and released on the same row. A drag from one row to
    // another, or a release below the last row, sends no patient.
    if (row < 0 || row != pressed)
        return;
    const int d = RecordIndexOfRow(row);
    if (PATIENT_TABLE* r = Record(d)) {
        // Set before the message goes out, so a handler that calls ResendCurrentPatient gets this
        // patient and not the one clicked earlier.
        m_nClickedRecord = d;
        Send(WM_SELECT_PATIENT, r);
    }
}

// A double click arrives as press, release, double click, release. The first release has already
// sent WM_SELECT_PATIENT, and with the pressed row at -1 the last one matches no row and sends
// nothing more.
void CListCtrlPat::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The release that follows a double click is no second click.
    m_nPressedRow = -1;
    QTreeWidget::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    const int d = item ? RecordIndexOfRow(indexOfTopLevelItem(item)) : -1;
    if (PATIENT_TABLE* r = Record(d)) {
        m_nClickedRecord = d;
        Send(WM_PATIENT_DBLCLK, r);
    }
}

void CListCtrlPat::mouseMoveEvent(QMouseEvent* e)
{
    // While images are dragged, a held button can keep move events coming from beyond the list, so
    // the position is compared with the rows area. Without the watch the flag keeps its last
    // value.
    if (m_bImageDragWatch)
        m_bMouseOutside = !viewport()->rect().contains(e->position().toPoint());
    QTreeWidget::mouseMoveEvent(e);
}

void CListCtrlPat::leaveEvent(QEvent* e)
{
    if (m_bImageDragWatch)
        m_bMouseOutside = true;
    QTreeWidget::leaveEvent(e);
}

void CListCtrlPat::enterEvent(QEnterEvent* e)
{
    if (m_bImageDragWatch)
        m_bMouseOutside = false;
    QTreeWidget::enterEvent(e);
}

void CListCtrlPat::ImageDragReleasedAt(const QPoint& global)
{
    if (!isVisible())
        return;
    // The point is given in screen coordinates, while itemAt expects those of the rows area.
    const QPoint at = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(at))
        return;
    // The images go to the patient they were let go on: the mouse stayed with the image list, so this list's
    // selection never followed it.
    m_nDropRow = indexOfTopLevelItem(itemAt(at));
    Send(WM_PATIENTLIST_LBUTTONUP);
    // The drop row holds during the message alone; at other times it is -1, so a handler can tell
    // a dropped image from an ordinary button release.
    m_nDropRow = -1;
}

// ---- match state ----

bool CListCtrlPat::ShowMatchState(int arrayIndex, bool match, const QString& stateText)
{
    // The argument is an array index, not a row. Only the cells are changed here; the record's own
    // match fields stay as the caller left them.
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (RecordIndexOfRow(row) != arrayIndex)
            continue;
        QTreeWidgetItem* item = topLevelItem(row);
        item->setIcon(0, CheckIcon(match));
        item->setText(6, stateText);
        viewport()->update(visualItemRect(item));
        return true;
    }
    return false;
}

bool CListCtrlPat::RowShowsMatch(int row) const
{
    const QTreeWidgetItem* item = row >= 0 && row < topLevelItemCount() ? topLevelItem(row) : nullptr;
    // Icons are compared by cache key, which copies of one icon share. This holds as long as the
    // boxes come from CheckIcon; a freshly made icon with the same picture would not match.
    return item && item->icon(0).cacheKey() == CheckIcon(true).cacheKey();
}
