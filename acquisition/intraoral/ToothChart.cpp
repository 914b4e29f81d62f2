/*
 * Holds the geometry and numbering of the dental chart as fixed tables and small functions without
 * shared state. Callers pass zero-based indices, or a tooth array whose texts are such indices.
 * LowestTooth and ToothGroupOfTooth work as a pair to turn an image's teeth into one group number.
 */
#include "ToothChart.h"

#include "IntraOralNumber.h"
#include "SortUtil.h"

#include <QStringList>

namespace {

const QRect kGroupRects[kToothGroupCount] = {
    {21, 12, 39, 38},  {61, 12, 37, 38},  {99, 4, 32, 46},   {132, 4, 58, 46}, {191, 4, 31, 46},
    {223, 12, 35, 38}, {258, 12, 34, 38}, {24, 58, 41, 39},  {66, 58, 36, 43}, {103, 58, 30, 43},
    {134, 58, 50, 43}, {185, 58, 30, 43}, {216, 58, 35, 43}, {252, 58, 38, 39},
};

const QRect kToothRects[kToothCount] = {
    {11, 6, 24, 51},   {35, 6, 27, 51},   {68, 6, 29, 51},   {97, 6, 19, 51},   {121, 6, 19, 51},  {140, 0, 23, 57},
    {168, 6, 19, 51},  {187, 0, 22, 57},  {209, 0, 23, 57},  {232, 6, 18, 51},  {255, 0, 22, 57},  {277, 8, 18, 49},
    {300, 8, 18, 49},  {318, 9, 29, 48},  {351, 13, 25, 44}, {376, 18, 22, 39}, {11, 71, 27, 54},  {38, 71, 28, 54},
    {72, 71, 29, 54},  {101, 71, 21, 54}, {125, 71, 20, 54}, {145, 71, 21, 54}, {169, 71, 19, 54}, {189, 71, 16, 54},
    {206, 71, 16, 54}, {223, 71, 16, 54}, {245, 71, 21, 54}, {266, 71, 20, 54}, {291, 71, 20, 54}, {311, 71, 28, 54},
    {344, 71, 27, 54}, {371, 71, 25, 54},
};

} // namespace

int ToothIndexToFdi(const QString& toothIndex)
{
    bool ok = false;
    const int t = toothIndex.trimmed().toInt(&ok);
    // The chart's tooth order is the tooth picker's permanent dentition.
    const int fdi = ok ? IntraOralNumber::ToothNumber(false, t) : -1;
    return fdi < 0 ? 0 : fdi;
}

QRect ToothGroupRect(int index)
{
    return index >= 0 && index < kToothGroupCount ? kGroupRects[index] : QRect();
}

QRect FdiToothRect(int index)
{
    return index >= 0 && index < kToothCount ? kToothRects[index] : QRect();
}

// Each limit is the first tooth of the next group: tooth 7 passes 2, 4 and 6, stops at 10 and is
// in group 4. From 30 on it is group 14; the -1 of LowestTooth would give group 1, so an empty
// array must be caught before.
int ToothGroupOfTooth(int t)
{
    static const int kLimits[] = {2, 4, 6, 10, 12, 14, 16, 18, 20, 22, 26, 28, 30};
    int group = 1;
    for (const int limit : kLimits) {
        if (t < limit)
            return group;
        ++group;
    }
    return 14;
}

QString TeethStudyName(const CSortStringArray& teeth)
{
    // Sorting works on a copy, which leaves the caller's order alone.
    CSortStringArray sorted = teeth;
    sorted.Sort();
    QStringList fdi;
    for (const QString& t : sorted)
        fdi << QString::number(ToothIndexToFdi(t));
    return fdi.join(QLatin1Char(','));
}

int LowestTooth(const CSortStringArray& teeth)
{
    int lowest = -1;
    for (const QString& t : teeth) {
        // Text that is not a number converts to 0 and so counts as tooth 0.
        const int v = t.toInt();
        if (lowest < 0 || v < lowest)
            lowest = v;
    }
    return lowest;
}
