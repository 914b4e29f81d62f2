#pragma once
// Sorting aids: a string list ordered by numeric value, and a column sort of a list view that keeps each row's data.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

class QTreeWidget;

// Strings sorted by the integer value of their leading digits (text without digits counts 0); stable.
class CSortStringArray : public QStringList {
public:
    using QStringList::QStringList;
    void Sort();
};

// Sorts the rows (top-level items) of a list view by the text of one column without regard to case; each row's
// own data (Qt::UserRole of column 0) stays with its row. Construct, call SortItems, destroy.
class CSort {
public:
    CSort(QTreeWidget* list, int column);
    ~CSort();
    CSort(const CSort&) = delete;
    CSort& operator=(const CSort&) = delete;

    // order >= 0 ascending, < 0 descending; rows of equal text keep their order.
    void SortItems(int order);
    // The comparison: the two column texts compared without regard to case, negated for a negative order.
    static int CompareProc(const QString& a, const QString& b, int order);

private:
    QTreeWidget* m_list;
    int m_column;
};
