#pragma once
// What the browser's list views share: grid lines between cells, the column widths kept in [LAYOUT] of an INI,
// the end of a column-divider drag by the user (the moment their widths are written; resizes made by the program
// never count), and the list's background.
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QAbstractItemView;
class QColor;
class QHeaderView;
class QTreeView;

class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // At least the font's height and two pixels, so that a larger list font gets taller rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Calls onDragEnded when a left-button press on the header has resized a section and is released.
void WatchDividerDrags(QHeaderView* header, std::function<void()> onDragEnded);

// A column's width key in [LAYOUT] and its width when the key is missing.
struct ColumnWidthSetting {
    const char* key;
    int width;
};
// Columns 0..count-1 take their widths from [LAYOUT] of the INI.
void LoadColumnWidths(QTreeView* view, const QString& iniPath, const ColumnWidthSetting* settings, int count);
// Writes the widths of columns 0..count-1 as decimal text.
void SaveColumnWidths(const QTreeView* view, const QString& iniPath, const ColumnWidthSetting* settings, int count);

// The colour behind the rows, in every role a report view fills with it.
void SetListBackground(QAbstractItemView* view, const QColor& colour);

// The image lists of the import dialog and its kin (16 columns): the headers from section 4 of the language pack,
// the widths, and the data columns (width 0) hidden.
inline constexpr int kImportListColumns = 16;
void SetImportListColumns(QTreeWidget* list);

// The image list of a transfer dialog: once an arrow key has moved the selection, m_afterArrowKey runs (the dialog
// previews the row then).
class ArrowPreviewList : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
    std::function<void()> m_afterArrowKey;
    // A flat report view: several rows selectable, whole rows, grid lines, left-aligned headings, no stretched last
    // column; afterArrowKey runs after Up and Down, and the dialog's filter (when given) sees the viewport's events.
    void SetUpReportView(std::function<void()> afterArrowKey, QObject* viewportFilter = nullptr);
    // The text of a cell; empty for a row that is not there.
    QString CellText(int row, int column) const;
    // The selected rows, top to bottom.
    std::vector<int> SelectedRowIndexes() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};
