/*
 * Builds the patient search form from a table of dialog-unit rectangles, scrolls it and runs its
 * start-up step. The constructor files the controls by id, places them, folds the detail rows away
 * and posts OnInitDone, which fills the lists once the event loop runs and a database is
 * connected. Scrolling moves the controls themselves, so m_nScrollPos must match their offset
 * whenever positions are read. Reservation commands pass to an order desk and do nothing without
 * one. Shared steps for the connections, the busy state and the patient's age serve the searches
 * and lists.
 */
#include "CPatSearchForm.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "FormLook.h"
#include "CImageViewWnd.h"
#include "CKeyPadDlg.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "ListViewLook.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "UiClock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>

namespace {
const QColor kListBackground(219, 224, 209);
// The template's size in dialog units.
constexpr int kTemplateWidth = 136;
constexpr int kTemplateHeight = 539;
// How far the detail rows move the controls below them, and what the ID-search area adds to group 1079.
constexpr int kDetailShift = 80;
// Both this and the shift above are pixels, unlike the template's dialog units: they are added
// directly to widget sizes and positions.
constexpr int kIdSearchHeight = 50;

// Template 101 with its details shown: id, x, y, width, height in dialog units.
constexpr TemplateRect kTemplate[] = {
    {1077, 2, 2, 132, 138},
    {1033, 7, 12, 36, 11}, {1017, 45, 12, 72, 11}, {1314, 119, 12, 12, 11},
    {1034, 7, 24, 36, 11}, {1008, 45, 24, 72, 11}, {1315, 119, 24, 12, 11},
    {1043, 7, 36, 36, 11}, {1009, 45, 36, 72, 11}, {1183, 119, 36, 12, 11},
    {1046, 7, 48, 36, 11}, {1467, 45, 48, 72, 11},
    {1044, 7, 60, 36, 11}, {1010, 45, 60, 72, 11},
    {1011, 7, 72, 36, 11}, {1012, 45, 72, 72, 11},
    {1035, 7, 86, 36, 11}, {1020, 45, 86, 72, 11},
    {1088, 7, 98, 36, 11}, {1021, 45, 98, 72, 11},
    {1089, 7, 110, 36, 11}, {1002, 45, 110, 72, 11},
    {1090, 7, 122, 36, 11}, {1023, 45, 122, 72, 11},
    {1018, 2, 143, 74, 15}, {1022, 78, 143, 18, 15}, {1019, 98, 143, 36, 15},
    {1078, 2, 161, 132, 30},
    {1003, 8, 172, 58, 15}, {1004, 70, 172, 58, 15},
    {1079, 2, 194, 132, 343},
    {1045, 7, 205, 120, 10},
    {1013, 6, 217, 60, 12}, {1095, 66, 217, 5, 12}, {1016, 71, 217, 60, 12},
    {1014, 6, 232, 124, 250},
    {1015, 6, 485, 61, 16}, {1024, 69, 485, 61, 16},
    {1398, 6, 505, 124, 28},
    {1397, 12, 516, 70, 12}, {1396, 86, 515, 38, 14},
};

// The four label and field pairs that the template places at y 86 to 122.
constexpr int kDetailControls[] = {1035, 1020, 1088, 1021, 1089, 1002, 1090, 1023};
// Has to name every control the template places below the detail rows. One left out would stay
// where it is when the rows fold, and overlap its neighbours.
constexpr int kBelowDetails[] = {1018, 1022, 1019, 1078, 1003, 1004, 1079, 1045, 1013,
                                 1016, 1095, 1014, 1015, 1024, 1397, 1396, 1398};
// Statics drawn over the group colour; every other label over the label colour.
constexpr int kGroupColoured[] = {1077, 1078, 1079, 1011, 1095, 1398};

// In the order of the list's columns. Loading and saving share this table, so a width is written
// under the key it is read from.
constexpr ColumnWidthSetting kReserveColumns[] = {
    {"reserve_id_w", 80}, {"reserve_name_w", 80}, {"reserve_study_w", 180}, {"reserve_num_w", 180}};

// Rows of the reservation list are 18 pixels high, as the one-pixel-wide row image of the template makes them.
class ReserveRowDelegate : public GridLineDelegate {
public:
    using GridLineDelegate::GridLineDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = GridLineDelegate::sizeHint(option, index);
        // 18 is a minimum: a hint of 15 becomes 18, while a larger font's 22 stays 22 and its text
        // is not cut off.
        s.setHeight(std::max(s.height(), 18));
        return s;
    }
};
}  // namespace

CPatSearchForm::CPatSearchForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PatSearchForm"));
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    // The template's 9-point font is narrower than ours: one point less keeps the labels within their cells.
    QFont small = font();
    small.setPointSizeF(8.0);
    setFont(small);
    BuildControls();
    // The table describes the form with its details shown, matching the initial m_bDetailShown of
    // 1. The toggle that follows therefore hides them and leaves the flag at 0.
    LayoutControls();
    // Starts with the details hidden.
    OnBnClickedDetail();
    // The maker has to be set before the form is built. A form made earlier gets a desk only
    // through SetOrderDesk.
    if (const OrderDeskMaker& make = GetOrderDeskMaker())
        m_pOrderDesk = make(this);
    // Queued, so it runs after the constructor has returned and the caller has had the chance to
    // set the view or the database.
    QMetaObject::invokeMethod(this, [this] { OnInitDone(); }, Qt::QueuedConnection);
    m_editChartNo->setFocus();
    LoadExtendedSearchFilter();
    // Off unless the ini file says otherwise. When off, the three controls stay hidden and the
    // group gives up the 50 pixels they would have needed.
    if (tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("Worklist"), QStringLiteral("IDSearch"), 0) != 0) {
        for (int id : {1397, 1396, 1398})
            Control(id)->show();
    } else {
        QWidget* group = Control(1079);
        group->resize(group->width(), group->height() - kIdSearchHeight);
    }
    m_nScrollLine = 95;
    m_nScrollPos = m_nScrollPage = m_nScrollRange = 0;
    m_scrollBar->setSingleStep(m_nScrollLine);
    UpdateScrollRange();
    InstallInputHandlers();
}

CPatSearchForm::~CPatSearchForm()
{
    // Raised before anything is stopped, because OnInitDone tests it before starting its lists.
    m_bClosing = 1;
    StopRefreshThread();
    StopSearch();
    // Goes through the order desk, so it has to come before the desk is released.
    StopWorklistTimer();
    // Its background work reads this form: it ends first.
    m_pOrderDesk.reset();
}

// The add helper files the controls by id, which is how layout, folding and scrolling reach them.
// Creation order also matters: by default Qt's Tab key follows it.
void CPatSearchForm::BuildControls()
{
    auto add = [this](int id, QWidget* w) {
        m_controls[id] = w;
        return w;
    };
    auto group = [&](int id, int s, int i) { return static_cast<QGroupBox*>(add(id, new QGroupBox(GetMultiString(s, i), this))); };
    auto label = [&](int id, int s, int i) { return static_cast<QLabel*>(add(id, new QLabel(GetMultiString(s, i), this))); };
    auto edit = [&](int id) {
        auto* e = new QLineEdit(this);
        e->setAlignment(Qt::AlignCenter);
        return static_cast<QLineEdit*>(add(id, e));
    };
    auto button = [&](int id, const QString& text) { return static_cast<QPushButton*>(add(id, new QPushButton(text, this))); };
    auto date = [&](int id) {
        auto* d = new QDateEdit(this);
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        return static_cast<QDateEdit*>(add(id, d));
    };

    group(1077, 8, 0);
    label(1033, 8, 1);
    m_editChartNo = edit(1017);
    button(1314, QStringLiteral(">"));
    label(1034, 8, 2);
    m_editName = edit(1008);
    button(1315, QStringLiteral(">"));
    label(1043, 8, 3);
    m_editPhone = edit(1009);
    button(1183, QStringLiteral(">"));
    label(1046, 6, 3);
    m_dateBirth = date(1467);
    label(1044, 8, 4);
    m_dateStudyFrom = date(1010);
    m_checkStudyDate = static_cast<QCheckBox*>(add(1011, new QCheckBox(GetMultiString(8, 5), this)));
    m_dateStudyTo = date(1012);
    label(1035, 8, 6);
    m_editResidentNo = edit(1020);
    label(1088, 8, 7);
    m_editDoctor = edit(1021);
    label(1089, 8, 8);
    m_comboSex = static_cast<QComboBox*>(add(1002, new QComboBox(this)));
    // The blank first entry means no sex is chosen; OnBnClickedDetail returns to it by index 0.
    m_comboSex->addItems({QString(), QStringLiteral("M"), QStringLiteral("F")});
    label(1090, 8, 9);
    m_editAge = edit(1023);
    button(1018, GetMultiString(8, 10));
    button(1022, AllImagesMark());
    button(1019, GetMultiString(8, 30));
    group(1078, 8, 12);
    button(1003, GetMultiString(8, 13));
    button(1004, GetMultiString(8, 14));
    group(1079, 8, 15);
    label(1045, 8, 16);
    m_dateReserveFrom = date(1013);
    add(1095, new QLabel(QStringLiteral("~"), this));
    m_dateReserveTo = date(1016);
    m_listReserve = static_cast<QTreeWidget*>(add(1014, new QTreeWidget(this)));
    m_listReserve->setRootIsDecorated(false);
    m_listReserve->setHeaderLabels({GetMultiString(8, 19), GetMultiString(8, 20), GetMultiString(8, 21), GetMultiString(8, 22)});
    button(1015, GetMultiString(8, 17));
    button(1024, GetMultiString(8, 18));
    // The ID-search controls are made in either case and join the map, so they move with the
    // others even while hidden.
    auto* idGroup = new QGroupBox(QStringLiteral("ID ") + GetMultiString(8, 10), this);
    add(1398, idGroup)->hide();
    m_editIdSearch = edit(1397);
    m_editIdSearch->hide();
    button(1396, GetMultiString(8, 10))->hide();

    // The resident number and the age take digits only.
    const QRegularExpression digits(QStringLiteral("[0-9]*"));
    // The pattern also matches an empty text, so both fields can be left blank. A validator
    // restricts what the user enters, not what setText puts in.
    m_editResidentNo->setValidator(new QRegularExpressionValidator(digits, m_editResidentNo));
    m_editAge->setValidator(new QRegularExpressionValidator(digits, m_editAge));

    // The dates are set before the signals are connected further down; otherwise setting the
    // reservation dates would already start a list search, before an order desk exists.
    const QDate today = Today();
    for (QDateEdit* d : {m_dateStudyFrom, m_dateStudyTo, m_dateReserveFrom, m_dateReserveTo})
        d->setDate(today);
    // Matches the unticked box. From here on OnBnClickedUseStudyDate keeps the pickers in step
    // with it.
    m_dateStudyFrom->setEnabled(false);
    m_dateStudyTo->setEnabled(false);
    // Kept out of m_controls on purpose: ScrollTo moves whatever is in that map.
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->hide();

    // Reservation list: four left-aligned columns with their stored widths, grid lines, whole-row selection.
    m_listReserve->setItemsExpandable(false);
    // Lets the view measure one row and use its height for the rest, which keeps long lists quick.
    m_listReserve->setUniformRowHeights(true);
    m_listReserve->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listReserve->setAllColumnsShowFocus(true);
    m_listReserve->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listReserve->setItemDelegate(new ReserveRowDelegate(m_listReserve));
    QHeaderView* header = m_listReserve->header();
    // The user may reorder the columns on screen. Item texts go by logical column, so column 3
    // remains the order number wherever it is shown.
    header->setSectionsMovable(true);
    // A stretched last column would follow the width of the list instead of keeping its stored
    // width.
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The stored widths are applied before the divider watch is installed, so that applying them
    // is not taken for a drag and saved again.
    LoadColumnWidths(m_listReserve, GetMainIniPath(), kReserveColumns, int(std::size(kReserveColumns)));
    SetListBackground(m_listReserve, kListBackground);
    WatchDividerDrags(header, [this] { SaveReserveColumnWidths(); });

    // Labels stand on their own colour; group boxes, the check box and "~" on the form's.
    for (auto& [id, w] : m_controls) {
        auto* l = qobject_cast<QLabel*>(w);
        if (!l)
            continue;
        // Group boxes and the check box are no QLabel and were skipped above, so of the ids in
        // kGroupColoured only 1095, the "~", gets this far.
        const bool onGroup = std::find(std::begin(kGroupColoured), std::end(kGroupColoured), id) != std::end(kGroupColoured);
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, onGroup ? kFormBackground : kLabelBackground);
        l->setPalette(pal);
        l->setAutoFillBackground(!onGroup);
        l->setAlignment(onGroup ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    // paintEvent draws the background itself.
    setAutoFillBackground(false);

    // The casts check nothing: the ids used here must have been made as push buttons above.
    connect(static_cast<QPushButton*>(Control(1018)), &QPushButton::clicked, this, [this] { OnBnClickedSearch(); });
    connect(static_cast<QPushButton*>(Control(1022)), &QPushButton::clicked, this, [this] { OnBnClickedExtendedSearch(); });
    connect(static_cast<QPushButton*>(Control(1019)), &QPushButton::clicked, this, [this] { OnBnClickedDetail(); });
    connect(static_cast<QPushButton*>(Control(1003)), &QPushButton::clicked, this, [this] { OnBnClickedToday(); });
    connect(static_cast<QPushButton*>(Control(1004)), &QPushButton::clicked, this, [this] { OnBnClickedWeek(); });
    connect(static_cast<QPushButton*>(Control(1396)), &QPushButton::clicked, this, [this] { OnBnClickedIdSearch(); });
    // toggled also fires when code sets the box, so the tick in OnInitDone enables the pickers as
    // a click would.
    connect(m_checkStudyDate, &QCheckBox::toggled, this, [this] { OnBnClickedUseStudyDate(); });
    connect(static_cast<QPushButton*>(Control(1015)), &QPushButton::clicked, this, [this] { OnBnClickedReserveSearch(); });
    connect(static_cast<QPushButton*>(Control(1024)), &QPushButton::clicked, this, [this] { OnBnClickedReserveDelete(); });
    for (QDateEdit* d : {m_dateReserveFrom, m_dateReserveTo})
        connect(d, &QDateEdit::dateChanged, this, [this] { SearchReserveList(); });
    connect(m_listReserve, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { OnNMDblclkReserveList(m_listReserve->indexOfTopLevelItem(item)); });
    connect(m_dateBirth, &QDateEdit::dateChanged, this, [this] { OnDtnDatetimechangeBirthDate(); });
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int pos) { ScrollTo(pos); });
}

// Writes absolute template positions, which are right only while the form is unscrolled and its
// details are shown. That is why the constructor calls it before the first toggle.
void CPatSearchForm::LayoutControls()
{
    for (const TemplateRect& r : kTemplate) {
        if (QWidget* w = Control(r.id))
            w->setGeometry(Dlu(r.x, r.y, r.w, r.h));
    }
    const QRect whole = Dlu(0, 0, kTemplateWidth, kTemplateHeight);
    // The bar's width is added to the template's, so the bar has room beside the controls when it
    // appears.
    setMinimumWidth(whole.width() + m_scrollBar->sizeHint().width());
    resize(whole.width() + m_scrollBar->sizeHint().width(), whole.height());
}

QWidget* CPatSearchForm::Control(int id) const
{
    // Uses find because operator[] would add a null entry for an unknown id, and the loop in
    // ScrollTo would then dereference it.
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

CDBConnection* CPatSearchForm::Database() const
{
    if (m_pView)
        return &m_pView->m_db;
    return m_pDB;
}

CDBConnection* CPatSearchForm::ReservationDatabase() const
{
    // With a view, its connection alone decides: while that is down the result is null, and
    // m_pReservationDB is not used instead.
    if (m_pView)
        return m_pView->m_bReservationConnected ? &m_pView->m_dbReservation : nullptr;
    return m_pReservationDB;
}

namespace {
OrderDeskMaker& DeskMaker()
{
    // Built on first use, so a maker can be set even during static initialisation of another
    // source file.
    static OrderDeskMaker maker;
    return maker;
}
} // namespace

void SetOrderDeskMaker(OrderDeskMaker maker) { DeskMaker() = std::move(maker); }
const OrderDeskMaker& GetOrderDeskMaker() { return DeskMaker(); }

void CPatSearchForm::OnInitDone()
{
    // Posted at construction: before the view has its connection there is nothing to list, and a failed today
    // list would only greet the user with an error box.
    CDBConnection* db = Database();
    if (m_bClosing || !db || !db->IsConnected())
        return;
    // A search started before this step is the user's and keeps the list (a today list would replace it).
    if (!IsSearchRunning()) {
        // Ticked for the today list, so that a kind filter counts only today's images (the pickers hold today).
        m_checkStudyDate->setChecked(true);
        OnBnClickedToday();
        m_checkStudyDate->setChecked(false);
        m_dateStudyFrom->setEnabled(false);
        m_dateStudyTo->setEnabled(false);
    }
    // Runs even when a user's search kept the patient list, because it fills a different list.
    SearchReserveList();
}

void CPatSearchForm::OnBnClickedUseStudyDate()
{
    const bool on = m_checkStudyDate->isChecked();
    m_dateStudyFrom->setEnabled(on);
    m_dateStudyTo->setEnabled(on);
}

// The moves are relative to the present positions, so folding works at whatever scroll position
// the form has. Hiding takes 80 pixels off the group and showing adds them back; m_bDetailShown
// must therefore match what is on screen, or the shifts would add up.
void CPatSearchForm::OnBnClickedDetail()
{
    const bool hide = m_bDetailShown != 0;
    for (int id : kDetailControls)
        Control(id)->setVisible(!hide);
    // Text 30 is the caption while the details are hidden, 31 while they are shown.
    static_cast<QPushButton*>(Control(1019))->setText(GetMultiString(8, hide ? 30 : 31));
    const int shift = hide ? -kDetailShift : kDetailShift;
    QWidget* group = Control(1077);
    group->resize(group->width(), group->height() + shift);
    for (int id : kBelowDetails)
        Control(id)->move(Control(id)->pos() + QPoint(0, shift));
    // The detail fields are emptied in both directions, so no value remains in a field the user
    // cannot see.
    m_editResidentNo->clear();
    m_editDoctor->clear();
    m_editAge->clear();
    m_comboSex->setCurrentIndex(0);
    m_bDetailShown = !m_bDetailShown;
    // ContentHeight reads the position of button 1015, which has just moved.
    UpdateScrollRange();
    update();
}

// A date picker holds a date even when nobody chose one, so this flag records that the birth date
// was changed.
void CPatSearchForm::OnDtnDatetimechangeBirthDate() { m_bBirthDateChanged = 1; }

void CPatSearchForm::SaveReserveColumnWidths()
{
    SaveColumnWidths(m_listReserve, GetMainIniPath(), kReserveColumns, int(std::size(kReserveColumns)));
}

int CPatSearchForm::ContentHeight() const
{
    // The bottom of button 1015 as it lies unscrolled.
    return Control(1015)->geometry().bottom() + 1 + m_nScrollPos;
}

void CPatSearchForm::UpdateScrollRange()
{
    // A resize can arrive before the bar exists. BuildControls makes the bar after button 1015, so
    // once there is a bar, ContentHeight finds its button.
    if (!m_scrollBar)
        return;
    m_nScrollRange = ContentHeight();
    int pos = 0;
    m_nScrollPage = PlaceFormScrollBar(m_scrollBar, this, m_nScrollRange, m_nScrollPos, &pos);
    ScrollTo(pos);
}

void CPatSearchForm::ScrollTo(int pos)
{
    // With a range of 900 and a page of 600 the last position is 300, so a request for 350 gives
    // 300. When the page covers the whole range, only 0 remains.
    pos = std::clamp(pos, 0, std::max(0, m_nScrollRange - m_nScrollPage));
    const int delta = pos - m_nScrollPos;
    // Also ends the echo between the bar and this method: a position reported a second time moves
    // nothing.
    if (delta == 0)
        return;
    m_nScrollPos = pos;
    // The controls move, the bar stays.
    for (auto& [id, w] : m_controls)
        w->move(w->pos() - QPoint(0, delta));
    update();
}

void CPatSearchForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    UpdateScrollRange();
}

void CPatSearchForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintFormBackground(p, rect());
}

// ---- IPatSearchPanel ----

void CPatSearchForm::StartWorklistTimer(int seconds)
{
    if (m_pOrderDesk)
        m_pOrderDesk->StartWorklistTimer(seconds);
}

void CPatSearchForm::StopWorklistTimer()
{
    if (m_pOrderDesk)
        m_pOrderDesk->StopWorklistTimer();
}

bool CPatSearchForm::IsWorklistTimerActive() const { return m_pOrderDesk && m_pOrderDesk->IsWorklistTimerActive(); }
int CPatSearchForm::WorklistIntervalMs() const { return m_pOrderDesk ? m_pOrderDesk->WorklistIntervalMs() : 0; }
bool CPatSearchForm::IsRefreshActive() const { return m_bRefreshRunning != 0; }
int CPatSearchForm::RefreshIntervalMs() const { return m_nRefreshIntervalMs; }

void CPatSearchForm::ShowOrdersByApplyNo(const QString& applyNoList)
{
    if (m_pOrderDesk)
        m_pOrderDesk->ShowOrdersByApplyNo(applyNoList);
}

bool CPatSearchForm::SearchReserveList() { return m_pOrderDesk && m_pOrderDesk->SearchReserveList(); }

void CPatSearchForm::OnBnClickedReserveDelete()
{
    if (m_pOrderDesk)
        m_pOrderDesk->OnBnClickedReserveDelete();
}

void CPatSearchForm::OnNMDblclkReserveList(int item)
{
    if (m_pOrderDesk)
        m_pOrderDesk->OnNMDblclkReserveList(item);
}

void CPatSearchForm::OnBnClickedReserveSearch()
{
    if (m_pOrderDesk)
        m_pOrderDesk->OnBnClickedReserveSearch();
}

bool CPatSearchForm::SelectPatientFromChart() { return m_pOrderDesk && m_pOrderDesk->SelectPatientFromChart(); }

// A caller that gets true must call EndReserveRun on every way out, or later runs stay refused.
bool CPatSearchForm::TryBeginReserveRun()
{
    int idle = 0;
    // Changes 0 to 1 in one step, so of two threads arriving together only one succeeds. The
    // atomic_ref allows this on a member that is otherwise a plain int.
    return std::atomic_ref<int>(m_bReserveSearching).compare_exchange_strong(idle, 1);
}

// For the run that took the flag only; a refused caller would release somebody else's run.
void CPatSearchForm::EndReserveRun() { std::atomic_ref<int>(m_bReserveSearching).store(0); }

// The form takes ownership, and the desk it had before is destroyed.
void CPatSearchForm::SetOrderDesk(std::unique_ptr<IOrderDesk> desk) { m_pOrderDesk = std::move(desk); }

void CPatSearchForm::FillReserveList(const std::vector<ORDER_ROW>& rows)
{
    // Deletes the old items, so item pointers kept from before a refill are no longer valid.
    m_listReserve->clear();
    // The column order is relied on elsewhere: ListedOrders and UpdateReserveItem read the order
    // number from column 3.
    for (const ORDER_ROW& o : rows)
        m_listReserve->insertTopLevelItem(0, new QTreeWidgetItem({o.patientId, o.name, o.examName, o.applyNo}));
}

QStringList CPatSearchForm::ListedOrders() const
{
    QStringList out;
    for (int i = 0; i < m_listReserve->topLevelItemCount(); ++i)
        out << m_listReserve->topLevelItem(i)->text(3);
    return out;
}

// ---- shared steps ----

bool CPatSearchForm::PassBusyGate()
{
    if (!m_pView)
        return true;
    // A negative first number means nothing stands in the way; otherwise the pair selects the
    // message to show. Without a view there is no busy state, and the gate is open.
    const std::pair<int, int> text = m_pView->Session().BusyRefusalText();
    if (text.first < 0)
        return true;
    ::MessageBox(this, GetMultiString(text.first, text.second));
    return false;
}

void CPatSearchForm::WriteBackAge(PATIENT_TABLE& record, const QDate& today)
{
    const QString& birth = record.PATIENT_BIRTH_DATE;
    // Only eight digits of a real date give an age; anything else would store a nonsense age (the year itself).
    // Read by hand: a long result runs this once per row, and a format-string parse is slow.
    if (birth.size() != 8)
        return;
    // The digit check is needed because toInt accepts signs: "2000+1+1" has eight characters and
    // would otherwise pass as 1 January 2000.
    for (const QChar c : birth) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return;
    }
    // Eight digits need not make a date: 20230230 would be 30 February and is left alone.
    if (!QDate(birth.left(4).toInt(), birth.mid(4, 2).toInt(), birth.right(2).toInt()).isValid())
        return;
    const QString age = GetAgeFromBirthDate(birth, today);
    // An unchanged age ends here, which spares a database update for that row.
    if (age == record.PATIENT_AGE)
        return;
    record.PATIENT_AGE = age;
    if (CDBConnection* db = Database())
        SetPatientAge(*db, record.PATIENT_ID, age);  // a failure leaves the stored age; the list shows the new one
}

void CPatSearchForm::ResetPatientPanel()
{
    if (!m_pSelPat)
        return;
    m_pSelPat->ReconnectDatabase();
    m_pSelPat->ClearImages();
}

void CPatSearchForm::ShowPatientPage()
{
    if (m_pTabs)
        m_pTabs->SelectTab(0, 0, 0);
}

QDate CPatSearchForm::Today()
{
    return UiNow().date();
}

// ---- reservation rows ----

void CPatSearchForm::UpdateReserveItem(const QString& id, const QString& name, const QString& examName,
                                       const QString& applyNo)
{
    for (int i = 0; i < m_listReserve->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_listReserve->topLevelItem(i);
        // Matched by the order number because the patient's id, name and exam are the texts being
        // replaced.
        if (item->text(3) != applyNo)
            continue;
        item->setText(0, id);
        item->setText(1, name);
        item->setText(2, examName);
        item->setText(3, applyNo);
        return;
    }
}
