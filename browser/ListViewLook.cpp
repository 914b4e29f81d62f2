/*
 * Gives the program's list views a common look and behaviour: grid lines, column widths kept in an
 * INI file, background colour and keyboard handling. SetUpReportView installs GridLineDelegate on
 * a list and stores the callback that keyPressEvent runs after an arrow key. LoadColumnWidths and
 * SaveColumnWidths share one settings table, and WatchDividerDrags tells a caller when the user
 * has finished dragging a column divider.
 */
#include "ListViewLook.h"

#include "AppConfig.h"
#include "IniFile.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>

// The base class paints first, as its background or selection would otherwise cover the lines.
// Each cell draws just its right and bottom edge, so neighbours do not double a line, and
// save/restore keeps the grey pen out of later painting.
void GridLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QColor(192, 192, 192));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

QSize GridLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Raises rows that are too low but never shrinks one: a font height of 16 gives at least 18.
    s.setHeight(std::max(s.height(), QFontMetrics(option.font).height() + 2));
    return s;
}

namespace {
// Reports once per drag, at the button release, instead of on each sectionResized signal. A resize
// counts only between a left press and the next release, so widths set by code at other times do
// not trigger the callback.
class DividerDragWatch : public QObject {
public:
    DividerDragWatch(QHeaderView* header, std::function<void()> onDragEnded)
        : QObject(header), m_onDragEnded(std::move(onDragEnded))
    {
        connect(header, &QHeaderView::sectionResized, this, [this] {
            if (m_bPressed)
                m_bResized = true;
        });
        // Mouse events of a header arrive at its viewport.
        header->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress) {
            m_bPressed = static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
            m_bResized = false;
        } else if (e->type() == QEvent::MouseButtonRelease && m_bPressed) {
            // Both flags are reset before the callback runs, so it starts from a clean state even
            // if it resizes columns itself.
            const bool resized = m_bResized;
            m_bPressed = m_bResized = false;
            if (resized && m_onDragEnded)
                m_onDragEnded();
        }
        // The base filter returns false, so the header still handles the event.
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> m_onDragEnded;
    bool m_bPressed = false;
    bool m_bResized = false;
};
}  // namespace

void WatchDividerDrags(QHeaderView* header, std::function<void()> onDragEnded)
{
    // The header is the watcher's parent and deletes it. A second call for the same header adds a
    // second watcher, and both callbacks then run.
    new DividerDragWatch(header, std::move(onDragEnded));
}

// The position in settings is the column number, so the array needs at least count entries. A
// width missing from the INI falls back to the one in the table.
void LoadColumnWidths(QTreeView* view, const QString& iniPath, const ColumnWidthSetting* settings, int count)
{
    for (int c = 0; c < count; ++c) {
        view->setColumnWidth(c, tz::IniFile::ReadInt(iniPath, QStringLiteral("LAYOUT"),
                                                     QLatin1String(settings[c].key), settings[c].width));
    }
}

// Must be given the same table as LoadColumnWidths, or widths end up under the wrong keys.
void SaveColumnWidths(const QTreeView* view, const QString& iniPath, const ColumnWidthSetting* settings, int count)
{
    for (int c = 0; c < count; ++c) {
        tz::IniFile::WriteString(iniPath, QStringLiteral("LAYOUT"), QLatin1String(settings[c].key),
                                 QString::number(view->columnWidth(c)));
    }
}

void SetListBackground(QAbstractItemView* view, const QColor& colour)
{
    // Works on a copy of the view's palette, so its other colours stay as they are.
    QPalette pal = view->palette();
    pal.setColor(QPalette::Base, colour);
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::AlternateBase, colour);
    view->setPalette(pal);
}

void SetImportListColumns(QTreeWidget* list)
{
    // A width of 0 marks a hidden column: column 1 is hidden, column 2 is 180 wide. Hidden columns
    // still get a header text and keep their index.
    static constexpr int kWidths[kImportListColumns] = {40, 0, 180, 0, 80, 0, 80, 50, 50, 0, 0, 50, 0, 50, 0, 0};
    list->setColumnCount(kImportListColumns);
    QStringList headers;
    for (int i = 0; i < kImportListColumns; ++i)
        headers << GetMultiString(4, 6 + i);
    list->setHeaderLabels(headers);
    for (int i = 0; i < kImportListColumns; ++i) {
        list->setColumnWidth(i, kWidths[i]);
        list->setColumnHidden(i, kWidths[i] == 0);
    }
}

void ArrowPreviewList::SetUpReportView(std::function<void()> afterArrowKey, QObject* viewportFilter)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // The view does not take ownership of a delegate, so the parent given here is what frees it.
    setItemDelegate(new GridLineDelegate(this));
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_afterArrowKey = std::move(afterArrowKey);
    if (viewportFilter)
        viewport()->installEventFilter(viewportFilter);
}

// topLevelItem returns null for a row out of range, which gives an empty string here.
QString ArrowPreviewList::CellText(int row, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

// Walks the rows from top to bottom, so the indexes are ascending whatever order the user selected
// them in.
std::vector<int> ArrowPreviewList::SelectedRowIndexes() const
{
    std::vector<int> rows;
    for (int r = 0; r < topLevelItemCount(); ++r)
        if (topLevelItem(r)->isSelected())
            rows.push_back(r);
    return rows;
}

void ArrowPreviewList::keyPressEvent(QKeyEvent* e)
{
    // The base class has to move the current row first, so that the callback sees the new one. The
    // callback also runs when the key moved nothing, for example Up on the first row.
    QTreeWidget::keyPressEvent(e);
    if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && m_afterArrowKey)
        m_afterArrowKey();
}
