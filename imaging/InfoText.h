// Information texts written over an image in the viewer, and the date and
// time texts shared with the print and export pages.
#pragma once

#include "ImageSettings.h"

#include <QFont>
#include <QPoint>
#include <QString>
#include <vector>

class QPainter;

namespace InfoText {

// StudyDateType: 0 YYYY MM DD, 1 MM DD YYYY, other DD MM YYYY; 3..5 act as 0..2.
QString FormatDate(const QString& yyyymmdd, const QString& separator, int order);
QString FormatTime(const QString& hhmmss, const QString& separator);

// The settings the layout follows: the information-text group of the program's settings snapshot.
using Settings = tz::InfoTextSettings;

// What the layout needs of the image.
struct ImageState {
    int clientWidth = 0, clientHeight = 0;
    double zoom = 0;
    int windowWidth = 0, defaultWindowWidth = 0, windowCenter = 0, defaultWindowCenter = 0;
    bool showWindowText = true;
    bool grayOrColoured = true; // gray image, or a colouring is on
    bool hasDataset = false;
    QString patientId, patientName, studyDate, studyTime, patientAge, patientBirthDate;
    QString kvp, tubeCurrent, doctor, modality, exposureTime, dap;
    QString hospitalName;
};

enum class Font { Info, Hospital };
struct Item {
    int x = 0, y = 0;
    QString text;
    Font font = Font::Info;
};

std::vector<Item> Layout(const Settings& s, const ImageState& st);

// White letters with a one-pixel black outline.
void DrawOutlined(QPainter& p, int x, int y, const QString& text);
// Bold "Verdana"-like font of the given pixel height.
QFont BoldFont(int pixelHeight);

} // namespace InfoText
