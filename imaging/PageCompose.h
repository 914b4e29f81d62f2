// Page images built around a rendered picture: the print page, the print
// page with the information inside the picture, the export information band
// and the magnifier print image. Pure QImage work; the image object supplies
// the rendered picture and its header texts.
#pragma once

#include "ImageSettings.h"

#include <QImage>
#include <QLineF>
#include <QPoint>
#include <QString>
#include <vector>

namespace PageCompose {

struct DateSettings {
    QString separator;
    bool dateTakenCaption = true; // [PATIENT_INFO] "DateTaken=1" reads "1"
    int order = 0;
    static DateSettings FromSettings(const tz::PageSettings& v);
};

struct Patient {
    QString id, name, sex, age, birthDate, studyDate, studyTime, modality;
    QString exposureTime, kvp, tubeCurrent, dap;
    QString pixelSpacingText; // "row\col"
    int pixelSpacing = 0;     // mm per pixel x 100000
    QString windowWidthText, windowCenterText;
};

// Leading number of a "row\col" spacing text; 0 when there is none.
double LeadingNumber(const QString& text);
// Number after the backslash (the column spacing); the leading number when there is no backslash.
double ColumnSpacing(const QString& text);

// Identity lines 1 and 2 and the date line.
QString IdentityLine1(const Patient& p);
QString IdentityLine2(const Patient& p, const DateSettings& d);
// "Date Taken : 2024-03-05, 14:07:09"; compact drops the space between the caption and the date.
QString DateLine(const Patient& p, const DateSettings& d, bool compact = false);

struct Logo {
    QImage image;
    int width = 0, height = 0; // drawing size
    bool loaded() const { return !image.isNull() && height > 0; }
};
// Loads the logo file when it exists and caps its width at maxWidth (height scaled, integer division).
Logo LoadLogo(const QString& path, int maxWidth);

struct Tick {
    QLineF line;
    bool centimetre = false;
};
// Rulers along the right edge (x from W + P) and the bottom (y from T + H + P).
// P = pixels per millimetre; ticks every millimetre, centimetre ticks longer.
std::vector<Tick> RulerTicks(double W, double H, double T, double spacingMm, bool right, bool bottom);

// ---- print page ----
struct PrintRequest {
    QString hospitalName;
    bool withText = true;
    bool paperFit = false;
    unsigned paperHeightMm = 0, paperWidthMm = 0;
    int fontSize = 45;          // [PRINT] FontSize
    bool ruler = false;         // [SAVE] Ruler
    QString cephSpacingForPrint; // [SETTING] ChangeCephPixelspacingWhenPrint
    int hospitalNameGap = 0;    // [PRINT] HospitalNameGap
    int logoMaxWidth = 160;     // [Dicom_Print] Print_LogoWidth
    QString logoPath;
    static PrintRequest FromSettings(const tz::PageSettings& v);
};

struct PrintLayout {
    double W = 0, H = 0;
    int F = 45;
    double s = 0;        // spacing of the ruler (the image's own)
    double fitS = 0;     // spacing used for the paper fit
    double P = 0, C = 0;
    int R = 0;
    bool withText = true, textBand = true, bottomRuler = true, rightRuler = true;
    int T = 0;
    int addedHeight = 0, addedWidth = 0;
    int pageWidth = 0, pageHeight = 0;
    QPoint logoPos;
    double x0 = 10, y0 = 10, hospitalX = 10, hospitalY = 0;
};
PrintLayout ComputePrintLayout(int pictureWidth, int pictureHeight, const Patient& p,
                               const PrintRequest& r, int logoWidth, int logoHeight);

struct PageResult {
    QImage page; // RGB32
    int addedWidth = 0, addedHeight = 0;
    Logo logo;
};
PageResult ComposePrintPage(const QImage& picture, const Patient& p, const DateSettings& d,
                            const PrintRequest& r);

// ---- print page with the information inside the picture ----
struct InfoLayoutRequest {
    QString hospitalName;
    bool withText = true;
    unsigned paperHeightMm = 0, paperWidthMm = 0;
    float spacingMm = 0;
    int fontSize = 45;           // [Dicom_Print] PatientInfoSize
    QString logoPos = QStringLiteral("right");
    QString infoPos = QStringLiteral("left");
    int logoMaxWidth = 160;
    QString logoPath;
    static InfoLayoutRequest FromSettings(const tz::PageSettings& v);
};
// Logo corner and text origin inside a W x H picture (never outside it).
QPoint InfoLayoutLogoPos(const InfoLayoutRequest& r, int W, int H, int logoW, int logoH);
QPointF InfoLayoutTextPos(const InfoLayoutRequest& r, int W, int H, int F);
PageResult ComposeInfoLayoutPage(const QImage& picture, const Patient& p, const DateSettings& d,
                                 const InfoLayoutRequest& r);

// ---- export information band ----
struct ExportRequest {
    QString caption;
    bool withText = true;
    unsigned maxHeightMm = 0; // picture + logo; 0 = no limit
    bool plain = false;       // no logo, no ruler
    bool ruler = false;       // [SAVE] Ruler
    bool showDap = true;      // [PATIENT_INFO] ShowDap
    int logoMaxWidth = 160;   // [Dicom_Print] View_LogoWidth
    QString logoPath;
    static ExportRequest FromSettings(const tz::PageSettings& v);
};
struct ExportLayout {
    double F = 45;
    int lines = 3;
    int T = 0, R = 0;
    double s = 0;
    int addedHeight = 0, addedWidth = 0;
    int logoWidth = 0, logoHeight = 0;
};
ExportLayout ComputeExportLayout(int W, int H, const Patient& p, const ExportRequest& r,
                                 int logoFileWidth, int logoFileHeight, int logoWidth, int logoHeight);
PageResult ComposeExportOverlay(const QImage& picture, const Patient& p, const DateSettings& d,
                                const ExportRequest& r);

// ---- magnifier print image ----
struct ScaleBar {
    int centimetres = 0;
    double x = 0, y1 = 0, y2 = 0;
    std::vector<QLineF> ticks;
};
ScaleBar ComputeScaleBar(double W, double H, double spacingMm);
// The window texts read as 0 are replaced (in p) by "256" and "128" first.
QString WindowText(Patient& p);
PageResult ComposeDicomPrint(const QImage& picture, Patient& p, const DateSettings& d, float fontSize,
                             const QString& logoPath, int logoMaxWidth);

} // namespace PageCompose
