#pragma once
// The chart of the dentition above the review dialog's picture: 14 tooth groups, or 32 teeth in FDI numbering
// (the patient's right on the left). Rectangles are in pixels from the chart's origin.
#include <QRect>
#include <QString>

class CSortStringArray;

constexpr int kToothGroupCount = 14;
constexpr int kToothCount = 32;

// Tooth index 0..31 as decimal text -> FDI number (0 -> 18, 8 -> 21, 16 -> 48, 24 -> 31); 0 for other texts.
int ToothIndexToFdi(const QString& toothIndex);
// The button rectangle of a tooth group (index 0..13) or of a tooth (index 0..31); empty out of range.
QRect ToothGroupRect(int index);
QRect FdiToothRect(int index);
// The tooth group number 1..14 that holds a tooth index (its lowest tooth decides an image's position).
int ToothGroupOfTooth(int toothIndex);
// The FDI numbers of the teeth in ascending tooth index, joined with "," ("18,15"); the array is not changed.
QString TeethStudyName(const CSortStringArray& teeth);
// The lowest tooth index of the teeth, -1 without any.
int LowestTooth(const CSortStringArray& teeth);
