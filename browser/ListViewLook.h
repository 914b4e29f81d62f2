#pragma once
// What the browser's two list views share: grid lines between cells, and the end of a column-divider drag by the
// user (the moment their widths are written; resizes made by the program never count).
#include <QStyledItemDelegate>

#include <functional>

class QHeaderView;

class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // At least the font's height and two pixels, so that a larger list font gets taller rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Calls onDragEnded when a left-button press on the header has resized a section and is released.
void WatchDividerDrags(QHeaderView* header, std::function<void()> onDragEnded);
