/*
 * Lets the user pick one patient from a list and hands the choice back as public strings. Callers
 * queue patients first; the queue is one flat run of texts, cut into rows when the dialog is first
 * shown. OK and a left double-click both end in the same step, which copies the row's columns into
 * the result strings and accepts. An event filter supplies the double-click and swallows the keys
 * that would otherwise close the dialog.
 */
#include "CPatSelDlg.h"

#include "AppConfig.h"
#include "ListViewLook.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

namespace {
// Also the stride of the queue: every patient takes exactly this many texts, in column order.
constexpr int kColumns = 12;
// Columns 7 to 11 are carried for the hand-back only and never shown.
constexpr int kColumnWidths[kColumns] = {80, 80, 40, 80, 40, 100, 80, 0, 0, 0, 0, 0};
const QColor kBackground(219, 224, 209);

// Dialog units of the template to pixels.
QRect DluRect(int x, int y, int w, int h)
{
    // Each edge is rounded on its own: the list's (7, 7, 348, 158) becomes (11, 11, 522, 257)
    // pixels.
    return QRect(qRound(x * 1.5), qRound(y * 1.625), qRound(w * 1.5), qRound(h * 1.625));
}

bool IsInertKey(const QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}
}  // namespace

CPatSelDlg::CPatSelDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PatSelDlg"));
    const QRect frame = DluRect(0, 0, 362, 196);
    resize(frame.size());
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1129"));
    m_list->setGeometry(DluRect(7, 7, 348, 158));
    // The template's own texts: the language pack has none for these two buttons.
    m_okButton = new QPushButton(QStringLiteral("확인"), this);
    m_okButton->setObjectName(QStringLiteral("1"));
    m_okButton->setGeometry(DluRect(251, 173, 50, 15));
    m_cancelButton = new QPushButton(QStringLiteral("취소"), this);
    m_cancelButton->setObjectName(QStringLiteral("2"));
    m_cancelButton->setGeometry(DluRect(305, 173, 50, 15));
    // Enter presses no button by itself: the key filter keeps it from the dialog.
    for (QPushButton* b : {m_okButton, m_cancelButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_okButton, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog filters itself, so the filter sees a key before QDialog's own key handling does.
    // Mouse events of an item view arrive at its viewport, hence the second filter there.
    installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
}

CPatSelDlg::~CPatSelDlg() = default;

void CPatSelDlg::AddPatientRow(const QString& id, const QString& name, const QString& sex, const QString& birthDate,
                               const QString& age, const QString& pid, const QString& lastStudyDate,
                               const QString& address, const QString& doctor, const QString& phone1,
                               const QString& phone2, const QString& examName)
{
    // The order here fixes the column numbers that TakeRow reads back, so the two must change
    // together. A patient queued after the list was filled does not appear in it.
    m_queue << id << name << sex << birthDate << age << pid << lastStudyDate << address << doctor << phone1 << phone2
            << examName;
}

void CPatSelDlg::OnInitDialog()
{
    // Keeps a later show from filling the list a second time.
    m_bInitDone = true;
    setWindowTitle(QString());

    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setItemDelegate(new GridLineDelegate(m_list));
    // The selection stays visible while the buttons have the focus.
    QPalette pal = m_list->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    m_list->setPalette(pal);

    m_list->setColumnCount(kColumns);
    QStringList headers;
    for (int i = 0; i < kColumns; ++i)
        headers << GetMultiString(6, i);
    m_list->setHeaderLabels(headers);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < kColumns; ++i) {
        m_list->setColumnWidth(i, kColumnWidths[i]);
        // A hidden column still holds its text, so TakeRow can read it from the item.
        m_list->setColumnHidden(i, kColumnWidths[i] == 0);
    }

    QList<QTreeWidgetItem*> rows;
    // With 24 texts queued, rows start at 0 and 12; a tail shorter than a full row would be left
    // out.
    for (int first = 0; first + kColumns <= m_queue.size(); first += kColumns)
        rows << new QTreeWidgetItem(m_queue.mid(first, kColumns));
    m_list->addTopLevelItems(rows);
}

void CPatSelDlg::OnBnClickedOk()
{
    // Several rows may be selected, but only one patient is returned: the topmost selected row
    // wins.
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        if (m_list->topLevelItem(row)->isSelected()) {
            TakeRow(row);
            return;
        }
    }
    // Nothing selected: the chosen patient stays empty, and the dialog still ends with OK.
    accept();
}

void CPatSelDlg::OnNMDblclkPatientList(int row)
{
    // The event filter passes -1 for a double-click on the empty area below the rows.
    if (row < 0 || row >= m_list->topLevelItemCount())
        return;
    TakeRow(row);
}

void CPatSelDlg::TakeRow(int row)
{
    // The caller must pass a valid row, as the item is used unchecked. The texts are stored before
    // accept() ends the dialog.
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    m_strID = item->text(0);
    m_strName = item->text(1);
    m_strSex = item->text(2);
    m_strAge = item->text(4);
    m_strBirthDate = item->text(3);
    m_strAddress = item->text(7);
    m_strPID = item->text(5);
    m_strDoctor = item->text(8);
    m_strPhone1 = item->text(9);
    m_strPhone2 = item->text(10);
    m_strLastStudyDate = item->text(6);
    m_strExamName = item->text(11);
    accept();
}

bool CPatSelDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Key events reach the focused widget first; what it leaves unhandled would come up to the dialog, where
    // Enter takes the default button and Esc cancels. Neither may close this dialog.
    if (watched == this && e->type() == QEvent::KeyPress && IsInertKey(static_cast<QKeyEvent*>(e)))
        return true;
    if (watched == m_list->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
            // The list is flat, so the index's row is also the top-level item number.
            OnNMDblclkPatientList(index.isValid() ? index.row() : -1);
        }
    }
    // The double-click is not consumed: the list still gets it afterwards.
    return QDialog::eventFilter(watched, e);
}

void CPatSelDlg::showEvent(QShowEvent* e)
{
    if (!m_bInitDone)
        OnInitDialog();
    QDialog::showEvent(e);
}

void CPatSelDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}
