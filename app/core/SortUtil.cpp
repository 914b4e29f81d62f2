/*
 * Orders strings by a leading number and list rows by the text of a column. Both sorts are stable,
 * so entries that compare equal keep their order. The row sort empties the list view, sorts the
 * item pointers and puts the same items back, so what an item carries moves with it.
 */
#include "SortUtil.h"

#include <QHeaderView>

#include <QTreeWidget>

#include <algorithm>
#include <climits>

static long LeadingInt(const QString& s)
{
    // As the C library's conversion: leading blanks, a sign, then digits.
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        neg = s[i] == QLatin1Char('-');
        ++i;
    }
    // Out-of-range values saturate as the C library's conversion does, instead of overflowing.
    unsigned long n = 0;
    const unsigned long limit = neg ? 0UL - static_cast<unsigned long>(LONG_MIN) : static_cast<unsigned long>(LONG_MAX);
    // Tests before multiplying, since the product could wrap: n * 10 + d fits only while n <=
    // (limit - d) / 10. With a limit of 127, n = 12 and d = 8, 12 > 11 gives 127, and further
    // digits leave it there.
    for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i) {
        const unsigned long d = s[i].unicode() - '0';
        n = (n > (limit - d) / 10) ? limit : n * 10 + d;
    }
    if (!neg)
        return static_cast<long>(n);
    // The magnitude of LONG_MIN does not fit a long, so it cannot be cast and then negated.
    return n == limit ? LONG_MIN : -static_cast<long>(n);
}

void CSortStringArray::Sort()
{
    std::stable_sort(begin(), end(), [](const QString& a, const QString& b) { return LeadingInt(a) < LeadingInt(b); });
}

CSort::CSort(QTreeWidget* list, int column) : m_list(list), m_column(column) {}

CSort::~CSort() = default;

int CSort::CompareProc(const QString& a, const QString& b, int order)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    const int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return order >= 0 ? sign : -sign;
}

void CSort::SortItems(int order)
{
    if (!m_list)
        return;
    const bool wasSorting = m_list->isSortingEnabled();
    // Turning the view's sorting off also makes its header unclickable; the list's own column clicks must go on.
    const bool clickable = m_list->header()->sectionsClickable();
    // With sorting on, the view would place each added row itself and undo the order made here.
    m_list->setSortingEnabled(false);
    std::vector<QTreeWidgetItem*> rows;
    while (m_list->topLevelItemCount() > 0)
        rows.push_back(m_list->takeTopLevelItem(0));
    const int column = m_column;
    std::stable_sort(rows.begin(), rows.end(), [column, order](QTreeWidgetItem* x, QTreeWidgetItem* y) {
        return CompareProc(x->text(column), y->text(column), order) < 0;
    });
    for (QTreeWidgetItem* r : rows)
        m_list->addTopLevelItem(r);
    m_list->setSortingEnabled(wasSorting);
    // Comes after setSortingEnabled, which changes the clickable state too.
    m_list->header()->setSectionsClickable(clickable);
}
