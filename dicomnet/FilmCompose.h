#pragma once
// The film of the film print dialog as one greyscale picture: the cells' pictures as shown (zoom and pan) side by
// side with 5-pixel gaps, each marked with its magnification, and a band of patient lines, hospital name and logo
// above or below. The geometry is pure arithmetic on the cells' sizes; ComposeFilm paints it; WriteFilmDicom stores
// the page as an 8-bit MONOCHROME2 DICOM file with the header of a given record.
#include "ImageInfo.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

namespace film {

// Layout items of the dialog's layout list: "1X1", "1X2", "2X1", "3x1", "3X2".
enum Layout : int { k1x1 = 0, k1x2 = 1, k2x1 = 2, k3x1 = 3, k3x2 = 4 };
// Cells a layout fills: 1, 2, 2, 4, 6 (0 for anything else).
int CellCount(int layout);

// One cell as the dialog shows it.
struct CellInput {
    QImage picture;           // the cell copy rendered as displayed (window/level), at its own pixel size
    int cellWidth = 0;        // cw, ch: the cell copy's display rectangle
    int cellHeight = 0;
    int sourceWidth = 0;      // iw, ih: the pixel size of the cell's working JPEG
    int sourceHeight = 0;
    double zoom = 1.0;        // the cell's zoom factor (1.0 = fitted)
    int scrollX = 0;          // the cell copy's scroll offsets (client pixels)
    int scrollY = 0;
};

// What the film takes of one cell, in the units of the rendered bitmap.
struct CellGeometry {
    bool valid = false;       // false when the cell or the source has no size: the cell is left blank
    int iw = 0, ih = 0;       // the source size after the layout's reduction
    double s = 0;             // fitted scale
    double W = 0, H = 0;      // the part of the picture the cell shows
    double z = 1.0;           // the zoom, at most 3.0
    int bw = 0, bh = 0;       // the rendered bitmap: int(iw * z) by int(ih * z)
    double sx = 0, sy = 0;    // where the shown part starts in the rendered bitmap (pan applied)
};
CellGeometry CellGeometryOf(int layout, int cellIndex, const CellInput& cell);

// The film: its size, where each cell goes and where its label goes.
struct FilmGeometry {
    int width = 0;
    int height = 0;
    QVector<QPointF> origins;  // cell destinations (x_i, y_i)
    QVector<QPointF> labels;   // top-left corners of the "X%0.1f" labels
};
// The film's size truncates the sums of the cells' W and H (with the 5-pixel gaps); origins and label points keep
// the fractions, the labels fs above the cells' bottoms as each layout sums them.
// "1X1" stretches its trimmed part over the whole film like the other layouts, label at (width / 2, height - fs).
FilmGeometry FilmGeometryOf(int layout, const QVector<CellGeometry>& cells, int fontSize);

// [PATIENT_INFO] switches of the patient lines.
struct LineSwitches {
    bool name = true, id = true, hospital = false, date = true, age = true, birth = true;
};
struct PatientText {
    QString name, id, age, birthDate, studyDate, hospitalName;
};
// The lines in collecting order (name, ID, hospital, study date, age, birth date), each when switched on.
QStringList CollectLines(const LineSwitches& show, const PatientText& text);
// "YYYY_MM_DD" of a study date cut by position (first four, fifth and sixth, last two characters).
QString StudyDateText(const QString& studyDate);

// Positions: 0 top left, 1 top center, 2 top right, 3 bottom left, 4 bottom center, 5 bottom right; the hospital
// name also 6, inside the patient block. A box without a selection (-1) counts as 0.
struct Positions {
    int logo = 0;
    int patient = 0;
    int hospital = 0;
};

// Everything one composition needs.
struct FilmRequest {
    int layout = k1x1;
    QVector<CellInput> cells;  // one per cell of the layout, in cell order
    int sideCut = 0;           // [Dicom_Print] side_cut_size
    int fontSize = 52;         // [Dicom_Print] fontsize: labels and patient lines
    int hospitalSize = 52;     // [Dicom_Print] hosnamesize
    LineSwitches show;
    PatientText text;
    Positions positions;
    QString logoPath;          // decoded only as an image; missing or unreadable: no logo
};

// Where the band's parts go on the page.
struct PageGeometry {
    int textHeight = 0;        // tH
    int textWidth = 0;         // tW
    int logoWidth = 0;         // lw', lh'
    int logoHeight = 0;
    int width = 0;             // page size
    int height = 0;
    int filmY = 0;             // the film's top on the page
    QRect logoRect;            // the logo's rectangle (empty: no logo drawn)
    int textX = 0;             // the patient block's slot
    int hospitalX = 0;         // the hospital name's slot
    int lineOffset = 0;        // o
    bool hospitalInBand = false;  // the hospital name on a band of its own (switched on, position 0 to 5)
    QPoint hospitalPoint;         // its top-left corner there
    // Top-left corners of the patient block's lines in drawing order: ID, name, study date, age, birth date (those
    // switched on), then the hospital name when its position is 6.
    QVector<QPoint> linePoints;
};
PageGeometry PageGeometryOf(const FilmGeometry& film, const FilmRequest& request, int lineCount, int longestLine,
                            int logoWidth, int logoHeight);

struct FilmResult {
    QImage page;               // Format_Grayscale8, (R+G+B)/3 of the composed page on black
    FilmGeometry film;
    PageGeometry geometry;
    QVector<CellGeometry> cells;
};
FilmResult ComposeFilm(const FilmRequest& request);

// The composition's settings from the main INI file: side_cut_size, fontsize, hosnamesize of "Dicom_Print" and the
// six switches of "PATIENT_INFO" (positions, texts, cells and logo path stay the caller's).
void ReadFilmSettings(const QString& iniPath, FilmRequest* request);

// Writes the page as an 8-bit MONOCHROME2 DICOM file with the header of info at path, replacing a file there (also
// a read-only one). False, with *error, when nothing was written.
bool WriteFilmDicom(const QImage& page, const IMAGE_INFO& info, const QString& path, QString* error);

} // namespace film
