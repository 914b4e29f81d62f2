/*
 * Shows images as rows over an array of owned records and reports to an owner widget by messages.
 * Row i, record i and the item's user data i have to agree: adding appends to both sides, and a
 * header click sorts the rows, then rebuilds the records from the old indices the items still
 * carry. Mouse input becomes drag, double-click and popup actions, and popup choices return
 * through one command dispatcher. Work on stored files goes to a job whose progress, messages and
 * ending come back to the list. Until InitColumns has run, messages go to the parent widget and
 * column widths are not saved.
 */
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "BrowserMessages.h"
#include "BrowserResources.h"
#include "CImageViewWnd.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "ListViewLook.h"
#include "SortUtil.h"
#include "SysUtil.h"
#include "ViewerBrowser.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

// The menu pictures 270, 255 and 250 live in the viewer's resource file, which a static library registers itself.
static void InitToolbarPictures() { Q_INIT_RESOURCE(toolbar); }

namespace {

// The icon's number is kept beside the picture because a QIcon cannot be turned back into it; the
// popup asks for it to decide on the reconstruction entry.
constexpr int kIconRole = Qt::UserRole + 1;
const QColor kPanelColour(219, 224, 209);

// In column order, each key with its default width. Loading and saving share this table, so the
// optional send column, which lies past its end, is not stored.
constexpr ColumnWidthSetting kWidthKeys[CListCtrlImg::kColumns] = {
    {"image_num_w", 50}, {"image_type_w", 140}, {"image_study_w", 120}, {"image_date_w", 130}, {"image_memo_w", 200}};

// Row icons 0..3: two 18 x 18 faces from each of the two strips; RGB(0,128,128) is transparent.
const QIcon& RowIconFace(int icon)
{
    // Built at the first call rather than at program start, since a QPixmap needs the running
    // application and the resources must be registered first. Icon 3, for example, is strip 1 (3 /
    // 2) cut from x = 18 (3 % 2 = 1).
    static const std::array<QIcon, 4> faces = [] {
        InitBrowserResources();
        std::array<QIcon, 4> out;
        const QString strips[2] = {QStringLiteral(":/tz/browser/list_203.png"),
                                   QStringLiteral(":/tz/browser/list_35039.png")};
        for (int i = 0; i < 4; ++i) {
            QPixmap face = QPixmap(strips[i / 2]).copy((i % 2) * 18, 0, 18, 18);
            face.setMask(face.createMaskFromColor(QColor(0, 128, 128)));
            out[size_t(i)] = QIcon(face);
        }
        return out;
    }();
    return faces[size_t(std::clamp(icon, 0, 3))];
}

// Grid lines between the cells, as the report view draws them.

// One entry of the image popup: position, command (0: separator), text, picture.
struct PopupEntry {
    int command;
    int textIndex;     // of section 14
    int picture;       // 0: none
};
constexpr PopupEntry kPopup[] = {
    {kCmdImgEditMemo, 61, 270},     {kCmdImgEditStudyDate, 62, 269}, {kCmdImgEditExamName, 63, 271},
    {0, 0, 0},                      {kCmdImgReconstruct, 64, 0},     {kCmdImgCDRecording, 65, 268},
    {kCmdImg2DCDRecording, 68, 267}, {kCmdImgSendDicom, 66, 255},     {0, 0, 0},
    {kCmdImgDelete, 67, 250},       {kCmdImgSend3DFace, 69, 0},
};

QIcon MenuPicture(int number)
{
    if (number == 0)
        return QIcon();
    const bool viewers = number == 250 || number == 255 || number == 270;
    return QIcon(QStringLiteral(":/tz/%1/menubmp_%2.png").arg(viewers ? "toolbar" : "browser").arg(number));
}

}  // namespace

CListCtrlImg::CListCtrlImg(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName("imageList");
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // The widget's own sorting would move rows without their records; OnHeaderClicked moves both.
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(18, 18));
    setItemDelegate(new GridLineDelegate(this));
    QPalette pal = palette();
    pal.setColor(QPalette::Base, kPanelColour);
    pal.setColor(QPalette::AlternateBase, kPanelColour);
    setPalette(pal);
    // A tree view's header does not report clicks by default, and without them no column would
    // sort.
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(10);  // the narrow "Send PACS" column
    connect(header(), &QHeaderView::sectionClicked, this, &CListCtrlImg::OnHeaderClicked);
    WatchDividerDrags(header(), [this] { SaveColumnWidths(); });
}

CListCtrlImg::~CListCtrlImg() = default;

void CListCtrlImg::InitColumns(const QString& iniPath, QWidget* owner)
{
    m_strIniPath = iniPath;
    m_pOwner = owner;
    InitBrowserResources();
    InitToolbarPictures();

    // The send column is appended after the record columns, so columns 0 to 4 keep their meaning
    // with or without it and a test against kColumns tells it apart.
    const bool sendColumn = tz::ImageSettings::Current()->browser.sendFlag != 0;
    QStringList headers;
    for (int c = 0; c < kColumns; ++c)
        headers << GetMultiString(12, c);
    if (sendColumn)
        headers << QStringLiteral("Send PACS");
    setColumnCount(int(headers.size()));
    setHeaderLabels(headers);
    // Sections have to exist before they can be given a width, so this follows setColumnCount.
    LoadColumnWidths(this, iniPath, kWidthKeys, kColumns);
    if (sendColumn)
        header()->resizeSection(kColumns, 10);
    for (int c = 0; c < columnCount(); ++c)
        headerItem()->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
}

void CListCtrlImg::AddImage(const IMAGE_TABLE& record)
{
    // The count before the append is the index of both the new record and the new row.
    const int n = RecordCount();
    auto owned = std::make_unique<IMAGE_TABLE>(record);
    // Icon 1 marks a record that brings a PROJECTINI, icon 0 one that does not; a tracing file
    // found below overrides either with 3.
    int icon = owned->PROJECTINI.isEmpty() ? 0 : 1;
    if (owned->TYPE_CODE == QLatin1String("04")) {
        const QString root = StorageRootOf(*owned);
        const QString tracing = root.isEmpty() ? QString() : TracingPath(root, *owned);
        if (!tracing.isEmpty() && QFileInfo::exists(tracing)) {
            icon = 3;
            // Changes the list's own copy; the caller's record keeps its PROJECTINI.
            owned->PROJECTINI = tracing;
        }
    }
    auto* item = new QTreeWidgetItem;
    item->setText(0, NumberText(n));
    item->setText(1, owned->TYPE_NAME + owned->TYPE_NAME_SUB);
    item->setText(2, owned->EXAMNAME);
    item->setText(3, owned->GetStudyDateTimeText());
    item->setText(4, owned->MEMO);
    // OnHeaderClicked reads this index to find the item's record after the rows have changed
    // places, so it must match the position in m_records.
    item->setData(0, Qt::UserRole, n);
    SetRowIcon(item, icon);
    // The record goes in before its row, so whatever reacts to the inserted row already finds a
    // record for it.
    m_records.push_back(std::move(owned));
    addTopLevelItem(item);
}

void CListCtrlImg::RemoveAllImages()
{
    // clear() deletes the items, so the held pointer is dropped first; a release that follows then
    // sees null instead of a deleted row.
    m_pDeferredClickItem = nullptr;
    clear();
    m_records.clear();
    m_nSortColumn = -1;
    m_bSortAsc.fill(false);
    m_nReconRow = -1;
}

int CListCtrlImg::GetImage(int index, IMAGE_TABLE* record) const
{
    return Answer(index, false, record);
}

int CListCtrlImg::GetCTImage(int index, IMAGE_TABLE* record) const
{
    return Answer(index, true, record);
}

// An index of 0 or more is answered here and ctOnly has no say in it; a negative one goes to the
// shared selection rule. With 5 rows, index 7 gives -1 and leaves *record untouched. For a row by
// index, record may be null when just the answer is wanted.
int CListCtrlImg::Answer(int index, bool ctOnly, IMAGE_TABLE* record) const
{
    if (topLevelItemCount() == 0)
        return 0;
    if (index >= 0) {
        // A row by its index (the strip asks for each of its images): no copy of the whole list.
        const IMAGE_TABLE* r = Record(index);
        if (r && record)
            *record = *r;
        return r ? 1 : -1;
    }
    return ImageListAnswer(RecordCopies(), SelectedRows(), index, ctOnly, record);
}

// The comparison is exact, including case. The pointer survives a sort, which moves the owning
// pointers and not the records, but not RemoveAllImages.
IMAGE_TABLE* CListCtrlImg::FindImageByFileName(const QString& fileName) const
{
    for (const auto& r : m_records)
        if (r->FILE_NAME == fileName)
            return r.get();
    return nullptr;
}

int CListCtrlImg::FindRowByUid(const QString& sopInstanceUid) const
{
    for (int i = 0; i < RecordCount(); ++i)
        if (m_records[size_t(i)]->SOPINSTANCE_UID == sopInstanceUid)
            return i;
    return -1;
}

// Accepts any number, so callers can pass on the -1 of a failed row look-up and test for null.
IMAGE_TABLE* CListCtrlImg::Record(int row) const
{
    return row >= 0 && row < RecordCount() ? m_records[size_t(row)].get() : nullptr;
}

std::vector<IMAGE_TABLE> CListCtrlImg::RecordCopies() const
{
    std::vector<IMAGE_TABLE> out;
    out.reserve(m_records.size());
    for (const auto& r : m_records)
        out.push_back(*r);
    return out;
}

std::vector<IMAGE_TABLE> CListCtrlImg::RecordCopies(const std::vector<int>& rows) const
{
    std::vector<IMAGE_TABLE> out;
    for (int row : rows)
        if (const IMAGE_TABLE* r = Record(row))
            out.push_back(*r);
    return out;
}

std::vector<int> CListCtrlImg::SelectedRows() const
{
    std::vector<int> rows;
    // While a row is being added or the list emptied, the two counts differ for a moment; the
    // smaller one is valid for both.
    const int count = std::min(topLevelItemCount(), RecordCount());
    for (int i = 0; i < count; ++i)
        if (topLevelItem(i)->isSelected())
            rows.push_back(i);
    return rows;
}

// A row outside the list leaves the present selection as it is.
void CListCtrlImg::SelectOnlyRow(int row)
{
    QTreeWidgetItem* item = row >= 0 && row < topLevelItemCount() ? topLevelItem(row) : nullptr;
    if (!item)
        return;
    clearSelection();
    setCurrentItem(item);
    item->setSelected(true);
    scrollToItem(item);
}

// The blanks pad short numbers to a common width: row 0 gives "   1", row 9 gives "  10" and row
// 100 gives " 101". The format is chosen by the zero-based n, the number printed is n + 1.
QString CListCtrlImg::NumberText(int n)
{
    const char* format = n <= 0 ? "   %1d" : n <= 99 ? "  %2d" : n <= 999 ? " %3d" : "%4d";
    return QString::asprintf(format, n + 1);
}

QString CListCtrlImg::TracingPath(const QString& root, const IMAGE_TABLE& record)
{
    // Only the extension changes: a name like "dcm_01.dcm" keeps its own "dcm".
    static const QLatin1String dcm(".dcm");
    if (!record.FILE_NAME.endsWith(dcm, Qt::CaseInsensitive))
        return QString();  // without a DICOM extension the "tracing" would be the image itself
    // Cuts exactly the four characters matched above, in whatever case: "A1.DCM" has 6, keeps 2
    // and becomes "A1.auto".
    const QString name = record.FILE_NAME.left(record.FILE_NAME.size() - dcm.size()) + QStringLiteral(".auto");
    QString folder = record.FILE_PATH;
    // Either kind of slash counts as an ending separator. An empty folder stays empty, since a
    // slash alone would turn the relative part into an absolute-looking one.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('\\')) && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return tz::store::StoredPath(root, folder, name);
}

// The leading :: in the call picks the free function of the same name; without it the name would
// resolve to this member. An empty result makes AddImage skip the tracing check.
QString CListCtrlImg::StorageRootOf(const IMAGE_TABLE& record) const
{
    if (!m_pConfig)
        return QString();
    // A storage that cannot be reached only means no tracing icon: no message while rows are added.
    return ::StorageRootOf(*m_pConfig, record.STORAGE_NUM);
}

// An item without the role reads as 0, the same as icon 0.
int CListCtrlImg::RowIcon(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kIconRole).toInt() : 0;
}

// The one place that writes number and picture, so that RowIcon agrees with what the row shows.
void CListCtrlImg::SetRowIcon(QTreeWidgetItem* item, int icon)
{
    item->setData(0, kIconRole, icon);
    item->setIcon(0, RowIconFace(icon));
}

QMenu* CListCtrlImg::BuildPopupMenu(QWidget* parent)
{
    const std::vector<int> selected = SelectedRows();
    if (selected.empty())
        return nullptr;
    InitBrowserResources();
    InitToolbarPictures();

    // allCT needs every selected row to be "01", while the other two flags need one row. A
    // selection of "01" and "02" gives allCT false and anyProjection true.
    bool allCT = true, anyProjection = false, anyFace = false;
    for (int row : selected) {
        const QString& type = m_records[size_t(row)]->TYPE_CODE;
        allCT = allCT && type == QLatin1String("01");
        anyProjection = anyProjection || type == QLatin1String("02");
        anyFace = anyFace || type == QLatin1String("10");
    }
    const bool faceEntry = anyFace && tz::ImageSettings::Current()->browser.trdSendPopupMenu == 1;
    // Without a configuration the kind is -1, which matches no viewer, so the 2D recording entry
    // is offered.
    const int viewerKind = m_pConfig ? m_pConfig->GetFirstViewerKind() : -1;
    // Exactly one of the two recording entries appears, as kept() tests this value and its
    // opposite.
    const bool ctRecording = (allCT || anyProjection) && viewerKind == 0;
    const bool reconstruct = selected.size() == 1 && RowIcon(topLevelItem(selected.front())) != 0;
    // The choice arrives after this method has returned, so the row is remembered for OnCommand; a
    // sort in between carries it along.
    m_nReconRow = reconstruct ? selected.front() : -1;

    const auto kept = [&](int command) {
        switch (command) {
        case kCmdImgEditStudyDate:
        case kCmdImgEditExamName:
            return !anyProjection;
        case kCmdImgReconstruct:
            return reconstruct;
        case kCmdImgCDRecording:
            return ctRecording;
        case kCmdImg2DCDRecording:
            return !ctRecording;
        case kCmdImgSend3DFace:
            return faceEntry;
        default:
            return true;
        }
    };

    auto* menu = new QMenu(parent);
    menu->setObjectName("imageListMenu");
    // Qt menus have no title row: a disabled first entry carries it.
    QAction* title = menu->addAction(GetMultiString(14, 60));
    title->setEnabled(false);
    for (const PopupEntry& e : kPopup) {
        if (e.command == 0) {
            menu->addSeparator();
            continue;
        }
        if (!kept(e.command))
            continue;
        QAction* a = menu->addAction(MenuPicture(e.picture), GetMultiString(14, e.textIndex));
        // OnCommand receives this number. The title carries no data, which is what the isValid
        // test on the triggered action looks for.
        a->setData(e.command);
    }
    QPointer<CListCtrlImg> self(this);
    // The menu's parent may be another widget and outlive the list; the list as context object and
    // the weak pointer keep a late choice from reaching a deleted list.
    connect(menu, &QMenu::triggered, this, [self](QAction* a) {
        if (self && a->data().isValid())
            self->OnCommand(a->data().toInt());
    });
    return menu;
}

void CListCtrlImg::SetTimer(int id, int periodMs)
{
    // Ends a running timer of the same id first, so that its period starts afresh and no Qt timer
    // is left without an entry in the map.
    KillTimer(id);
    const int started = startTimer(periodMs);
    // startTimer returns 0 on failure; nothing is recorded then and HasTimer stays false.
    if (started != 0)
        m_timers[id] = started;
}

void CListCtrlImg::KillTimer(int id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CListCtrlImg::OnTimer(int id)
{
    // Leaves before the KillTimer below, so a timer with another id keeps repeating.
    if (id != 1 && id != 2)
        return;
    CImageViewWnd::CloseOwnWindowTitled(CImageViewWnd::SelfClosingBoxTitle(id));
    KillTimer(id);
}

void CListCtrlImg::timerEvent(QTimerEvent* e)
{
    for (const auto& [id, started] : m_timers)
        if (started == e->timerId()) {
            OnTimer(id);
            // Must leave the loop here: OnTimer may have erased the very map entry the loop stands
            // on.
            return;
        }
    // The view's own timers (scrolling, layout).
    QTreeWidget::timerEvent(e);
}

// The copy is freed when the call returns, so a handler that needs the record longer has to copy
// it. A null record arrives as a zero WPARAM.
void CListCtrlImg::SendToOwner(UINT message, const IMAGE_TABLE* record)
{
    // The handler gets a copy: should it empty the list, its pointer still stays valid to the end of the call.
    std::unique_ptr<IMAGE_TABLE> copy = record ? std::make_unique<IMAGE_TABLE>(*record) : nullptr;
    tz::SendMessage(Owner(), message, reinterpret_cast<WPARAM>(copy.get()), 0);
}

void CListCtrlImg::OnCommand(int id)
{
    // Reconstruction and CD recording are settled before the handler map is looked at, so a
    // handler installed for either id is not called.
    if (id == kCmdImgReconstruct) {
        // The remembered row may be -1 or gone by now; Record checks the range and gives null,
        // which ends the command.
        const IMAGE_TABLE* record = SelectedRows().empty() ? nullptr : Record(m_nReconRow);
        if (!record)
            return;
        if (record->TYPE_CODE == QLatin1String("01"))
            SendToOwner(WM_IMAGELIST_CTRECON, record);
        else if (record->TYPE_CODE == QLatin1String("03"))
            SendToOwner(WM_IMAGELIST_PANORECON, record);
        return;
    }
    if (id == kCmdImgCDRecording) {
        const std::vector<int> rows = SelectedRows();
        // The request carries one record, that of the topmost selected row, even when several are
        // selected.
        if (!rows.empty())
            SendToOwner(WM_IMAGELIST_CDREC, Record(rows.front()));
        return;
    }
    auto it = m_handlers.find(id);
    // An empty function in the map counts as not installed and falls through to the list's own
    // command.
    if (it != m_handlers.end() && it->second) {
        it->second();
        return;
    }
    switch (id) {
    case kCmdImgEditMemo:
        OnEditMemo();
        break;
    case kCmdImgSendDicom:
        OnSendDicom();
        break;
    case kCmdImgDelete:
        OnDeleteImage();
        break;
    case kCmdImgEditStudyDate:
        OnEditStudyDate();
        break;
    case kCmdImgEditExamName:
        OnEditExamName();
        break;
    case kCmdImg2DCDRecording:
        OnRecord2DCD();
        break;
    case kCmdImgLaunchDAriv:
        LaunchDAriv();
        break;
    case kCmdImgLaunchTeskCeph:
        LaunchTeskCeph();
        break;
    default:
        break;
    }
}

void CListCtrlImg::EditMemoOfImage(int row, const QString& uid)
{
    if (m_fnEditMemoOfImage)
        m_fnEditMemoOfImage(row, uid);
    else
        EditMemoOfRow(row, uid);
}

// Callers that should respect the installed hook come through here; DeleteImageOfRow goes straight
// to the list's own deletion.
void CListCtrlImg::DeleteImageAtRow(int row)
{
    if (m_fnDeleteImageAtRow)
        m_fnDeleteImageAtRow(row);
    else
        DeleteImageOfRow(row);
}

void CListCtrlImg::SaveColumnWidths()
{
    if (m_strIniPath.isEmpty())
        return;
    ::SaveColumnWidths(this, m_strIniPath, kWidthKeys, kColumns);
}


void CListCtrlImg::mousePressEvent(QMouseEvent* e)
{
    m_bDragPressed = false;
    m_pDeferredClickItem = nullptr;
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && item) {
        m_bDragPressed = true;
        // Sent at the press, before any movement, so a plain click on a row also produces a begin
        // and, at the release, an end.
        tz::SendMessage(Owner(), WM_IMAGEDRAG_BEGIN, 0, 0);
        // Returning without the base class keeps the whole group selected, which its handling of a
        // plain press would reduce to this row. With a modifier key or a single selected row the
        // press passes through at once.
        if (item->isSelected() && e->modifiers() == Qt::NoModifier && selectedItems().size() > 1) {
            m_pDeferredClickItem = item;
            m_deferredPressAt = e->position();
            return;
        }
    }
    QTreeWidget::mousePressEvent(e);
}

void CListCtrlImg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        const bool dragged = m_bDragPressed;
        m_bDragPressed = false;
        // The drop goes to the patient list while the panel still knows a drag is on.
        if (dragged && m_fnDragReleasedAt)
            m_fnDragReleasedAt(e->globalPosition().toPoint());
        tz::SendMessage(Owner(), WM_IMAGEDRAG_END, 0, 0);
        // Fetched after the drop and the message on purpose: if either emptied the list,
        // RemoveAllImages has set the pointer to null and no deleted item is touched. The exchange
        // also forgets it for the next click.
        QTreeWidgetItem* deferred = std::exchange(m_pDeferredClickItem, nullptr);
        if (deferred && itemAt(e->position().toPoint()) == deferred) {
            // A click after all: the held-back press goes to the list now, so selection and range anchor come out
            // as after any click.
            QMouseEvent press(QEvent::MouseButtonPress, m_deferredPressAt, mapToGlobal(m_deferredPressAt.toPoint()),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QTreeWidget::mousePressEvent(&press);
        }
    }
    // Comes after the replayed press, so the base class sees press and release in their normal
    // order.
    QTreeWidget::mouseReleaseEvent(e);
}

void CListCtrlImg::mouseDoubleClickEvent(QMouseEvent* e)
{
    QTreeWidget::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    // Becomes -1 when the double click hit no row; Record then gives null and no message goes out.
    m_nDblClickRow = indexOfTopLevelItem(itemAt(e->position().toPoint()));
    if (const IMAGE_TABLE* record = Record(m_nDblClickRow))
        SendToOwner(WM_IMAGELIST_DBLCLK, record);
}

void CListCtrlImg::contextMenuEvent(QContextMenuEvent* e)
{
    // A menu opened by the keyboard has no meaningful mouse position, so it belongs to the current
    // row and opens at that row's centre.
    const bool byMouse = e->reason() == QContextMenuEvent::Mouse;
    const int row = byMouse ? indexOfTopLevelItem(itemAt(e->pos())) : indexOfTopLevelItem(currentItem());
    if (row < 0 || row >= RecordCount())
        return;
    QMenu* menu = BuildPopupMenu(this);
    if (!menu)
        return;
    // popup() returns at once, so the menu cannot be deleted here and has to free itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(byMouse ? e->globalPos() : viewport()->mapToGlobal(visualItemRect(topLevelItem(row)).center()));
}

void CListCtrlImg::OnHeaderClicked(int column)
{
    m_nSortColumn = column;
    if (column <= 0 || column >= kColumns)
        return;  // the number column (and the send column) never sorts
    if (topLevelItemCount() == 0)
        return;
    // Each column keeps its own direction, and all start as false, so the first click sorts
    // ascending. Clicking column 1, then 2, then 1 again sorts column 1 descending the second
    // time.
    bool& ascending = m_bSortAsc[size_t(column)];
    ascending = !ascending;

    // Holds items rather than row numbers, because the sort changes the numbers.
    std::vector<QTreeWidgetItem*> selected;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected())
            selected.push_back(topLevelItem(i));
    QTreeWidgetItem* current = currentItem();
    {
        CSort sort(this, column);
        sort.SortItems(ascending ? 2 : -2);
    }

    std::vector<std::unique_ptr<IMAGE_TABLE>> reordered;
    reordered.reserve(m_records.size());
    int reconRow = -1;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        // The old index must be read before it is overwritten below. If the sorted items carry 2,
        // 0, 1, the new records are old 2, old 0 and old 1, and the items are renumbered 0, 1, 2.
        // Each old index may occur once, as its record is moved out.
        const int was = item->data(0, Qt::UserRole).toInt();
        if (was == m_nReconRow)
            reconRow = i;
        reordered.push_back(std::move(m_records[size_t(was)]));
        item->setData(0, Qt::UserRole, i);
        item->setText(0, NumberText(i));
    }
    m_records = std::move(reordered);
    // Stays -1 when no reconstruction row was remembered, since no item carries -1.
    m_nReconRow = reconRow;

    // Taking the rows out dropped the selection; it stays with the same images.
    if (current)
        setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected)
        item->setSelected(true);

    // Sent last, when rows, records and selection agree again, with the record now in the first
    // row.
    SendToOwner(WM_IMAGELIST_SORTED, Record(0));
}

// The owner given to InitColumns wins; with none, the parent widget gets the messages.
QWidget* CListCtrlImg::Owner() const { return m_pOwner ? m_pOwner : parentWidget(); }

CSelPatForm* CListCtrlImg::Panel() const
{
    for (QWidget* w = Owner(); w; w = w->parentWidget())
        if (auto* panel = qobject_cast<CSelPatForm*>(w))
            return panel;
    return nullptr;
}

tz::JobHandle CListCtrlImg::StartStoreJob(
    const QString& name, const STORE_CONTEXT& storeForTexts, const QString& label, int total, bool waitCursor,
    std::function<void(const StoreJobProgress&, const StoreJobMessageSink&, const tz::CancelToken&)> work,
    std::function<void()> after)
{
    CSelPatForm* panel = Panel();
    CImageViewWnd* grid = panel ? panel->Grid() : nullptr;
    // Held weakly because the toolbar may be destroyed while the job runs. Without a panel or grid
    // it is null and the job runs without a progress display.
    QPointer<CToolbarDlg> toolbar = grid ? grid->Toolbar() : nullptr;
    if (toolbar)
        toolbar->BeginProgress(total, QStringLiteral("%1 ( 0 / %2 )").arg(label).arg(total));
    if (waitCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    // Shared by the normal end and the failed start. Override cursors stack in Qt, so the one set
    // above has to be restored exactly once on either path.
    auto done = [toolbar, waitCursor] {
        if (waitCursor)
            QApplication::restoreOverrideCursor();
        if (toolbar)
            toolbar->ShowProgress(false);
    };

    QPointer<CListCtrlImg> self(this);
    // Captures by value, because the job outlives this call and its arguments; the list is held
    // weakly and is used just for showing messages.
    auto run = [work, self, storeForTexts](tz::JobContext& job) -> QVariant {
        // The middle number is dropped, as the toolbar was given its total in BeginProgress.
        auto progress = [&job](int value, int, const QString& caption) { job.Progress(value, caption); };
        auto message = [&job, self, storeForTexts](const STORE_JOB_MESSAGE& m) {
            // The message is copied into the posted call, since the reference is good for this
            // callback alone and the box is shown later.
            job.Post([self, storeForTexts, m] { ShowStoreJobMessage(self, storeForTexts, m); });
        };
        work(progress, message, job.Token());
        return QVariant();
    };
    auto finish = [done, after](const QVariant&) {
        // Cursor and progress go first, so anything that after() opens appears with the normal
        // cursor.
        done();
        if (after)
            after();
    };
    auto onProgress = [toolbar](int value, const QString& caption) {
        if (toolbar)
            toolbar->SetProgress(value, caption);
    };
    tz::JobHandle job = tz::JobRunner::Instance().Start(name, run, this, finish, onProgress);
    // A job that did not start does not reach finish, so the display is undone here and after() is
    // not run; the caller sees it by the invalid handle.
    if (!job.IsValid())
        done();
    return job;
}
